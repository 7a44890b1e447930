/* Both web services stood in for on loopback, both services enabled and a
 * program with a SpotpriceSelector and a Weather block on its device, run
 * hour by hour through the day summer time ends (25 hours, 100 quarters):
 * the spot-price device's points, the selector's maps and output and the
 * weather block's value follow the fixtures, and so do the program's own
 * points. */
#include "LogicTestSupport.h"

#include "../Spotprice/SpotpriceTestSupport.h"
#include "../Weather/WeatherTestSupport.h"

#include "Libs/Services/Services.h"
#include "Libs/Spotprice/SpotpriceService.h"
#include "Libs/Weather/WeatherService.h"

#include <sys/stat.h>

#include <algorithm>
#include <math.h>
#include <set>

using namespace logictest;

namespace {

constexpr int SELECTOR = 1403, WEATHER = 1601, BOOLEAN_OUTPUT = 3, DECIMAL_OUTPUT = 5;

const std::string PROGRAM = Program({
    Block(1, SELECTOR, "{\"Quarters\": 8}"),
    Block(2, WEATHER, "{\"Type\": 0, \"TimeDisplacement\": 7200}"),
    Block(3, BOOLEAN_OUTPUT, "{\"Scope\": 3, \"Name\": \"Cheap\"}", "[" + Wire("BOOL", "Input", "Output", 1) + "]"),
    Block(4, DECIMAL_OUTPUT, "{\"Scope\": 3, \"Name\": \"Temperature\"}",
          "[" + Wire("DEC", "Input", "Output", 2) + "]"),
});

struct PricesAndWeatherTest : LogicTest {
    SandboxRoot root;
    WebPeer prices;
    WebPeer weather;
    std::vector<PriceRow> rows;
    json_t *forecast = nullptr;

    void SetUp() override
    {
        LogicTest::SetUp();
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        g_VaruRori.timeZoneApplied = 1;
        g_VaruRori.config = json_pack("{s:i, s:{s:f,s:f}, s:{s:s}}", "area", 3, "location", "lat", 59.3293, "lon",
                                      18.0686, "timezone", "region", "Europe/Stockholm");
        ASSERT_TRUE(prices.Start(root.dir.path));
        ASSERT_TRUE(weather.Start(root.dir.path));
        /* Each stand-in has its own test CA; the bundle trusts both. */
        WriteWholeFile(root.Path("/etc/ssl/certs/ca-certificates.crt"),
                       ReadWholeFile(prices.dir.File("ca.pem")) + ReadWholeFile(weather.dir.File("ca.pem")));
        Spotprice_SetHost(prices.Host().c_str());
        Weather_SetHost(weather.Host().c_str());
        mkdir((weather.Folder() + "/v1").c_str(), 0755);
        rows = SpotpriceAnswers_Write(prices.Folder(), 3, {"2025-10-26", "2025-10-27"});
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(SpotpriceService_Initialize(), 0);
        ASSERT_EQ(WeatherService_Initialize(), 0);
    }
    void TearDown() override
    {
        for (Logic *logic : std::vector<Logic *>(programs))
            Dispose(logic);
        SpotpriceService_Dispose();
        WeatherService_Dispose();
        Services_DisposeGlobal();
        EXPECT_EQ(g_Spotprice, nullptr);
        EXPECT_EQ(g_Weather, nullptr);
        WebPeer_EndRequests(&clock.mono);
        LogicTest::TearDown();
        json_decref(forecast);
        Spotprice_SetHost(nullptr);
        Weather_SetHost(nullptr);
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
        g_VaruRori.timeZoneApplied = 0;
        unsetenv("TZ");
        tzset();
    }

    void Enable(const char *uuid)
    {
        Service *service = nullptr;
        ASSERT_EQ(Services_Get(uuid, &service), 0);
        ASSERT_EQ(Service_Enable(service), 0);
    }
    /* The forecast service's answer: the fixture's hours from the day's
     * first hour, so that each hour of the day reads another value, with
     * the current values of now; the oracle keeps its copy. */
    void ServeForecast(uint64_t firstHourMs)
    {
        std::string path = weather.Folder() + "/v1/forecast";
        int status = -1;
        RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/weather_fixture.py '" + path + "' " +
                       std::to_string(firstHourMs / 1000 + 3600) + " 75 3600",
                   &status);
        ASSERT_EQ(status, 0);
        json_decref(forecast);
        forecast = json_load_file(path.c_str(), 0, nullptr);
        ASSERT_NE(forecast, nullptr);
        uint64_t now = clock.wall / 1000;
        json_object_set_new(json_object_get(forecast, "current"), "time", json_integer((json_int_t)(now - now % 900)));
        ASSERT_EQ(json_dump_file(forecast, path.c_str(), 0), 0);
    }
    double Hourly(uint64_t t)
    {
        json_t *hourly = json_object_get(forecast, "hourly");
        json_t *times = json_object_get(hourly, "time");
        for (size_t i = 0; i < json_array_size(times); i++) {
            uint64_t start = (uint64_t)json_integer_value(json_array_get(times, i));
            if (start <= t && t < start + 3600) {
                json_t *value = json_array_get(json_object_get(hourly, "temperature_2m"), i);
                return json_is_number(value) ? json_number_value(value) : NAN;   /* a gap */
            }
        }
        return NAN;
    }
    /* Worker turns 2 s apart for ms (each turn steps one task), waiting
     * for the requests they start to come back. */
    void Settle(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 2000) {
            clock.Advance(2000);
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            if (WebPeer_RequestsRunning()) {
                EXPECT_TRUE(WebPeer_RunUntil(&clock.mono, [] { return !WebPeer_RequestsRunning(); }, 20000));
            }
        }
    }
    std::string PointText(const std::string &id)
    {
        VirtualPoint *point = nullptr;
        if (VirtualManager_GetPoint(id.c_str(), &point) != 0)
            return "missing";
        return ComValue_ToString(&point->currentValue);
    }
    float PointFloat(const std::string &id)
    {
        VirtualPoint *point = nullptr;
        return VirtualManager_GetPoint(id.c_str(), &point) == 0 ? ComValue_ToFloat(&point->currentValue) : NAN;
    }
    std::string Map(Logic *logic, const char *name)
    {
        wString *map = (wString *)Output(logic, 1, "STRING", name);
        return map && map->text ? map->text : "none";
    }
    /* The prices of the rows in [from, to), by quarter. */
    std::vector<double> Prices(uint64_t from, uint64_t to)
    {
        std::vector<double> out;
        for (const PriceRow &r : rows)
            if (r.ms >= from && r.ms < to)
                out.push_back(r.sek * 100.0);
        return out;
    }
    /* The map's "1"s are the n cheapest prices of the day. */
    void ExpectCheapest(const std::string &map, const std::vector<double> &day, size_t n)
    {
        ASSERT_EQ(map.size(), day.size());
        std::vector<double> chosen, sorted = day;
        for (size_t i = 0; i < map.size(); i++)
            if (map[i] == '1')
                chosen.push_back(day[i]);
        std::sort(chosen.begin(), chosen.end());
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(chosen.size(), n) << map;
        for (size_t i = 0; i < n; i++)
            EXPECT_NEAR(chosen[i], sorted[i], 1e-3) << map;
    }
};

} // namespace

TEST_F(PricesAndWeatherTest, AProgramFollowsThePricesAndTheForecastThroughTheDay)
{
    const uint64_t midnight = LocalMs("2025-10-26 00:00");
    const uint64_t tomorrow = LocalMs("2025-10-27 00:00");
    const uint64_t release = LocalMs("2025-10-26 16:15");
    std::vector<double> today = Prices(midnight, tomorrow);
    std::vector<double> next = Prices(tomorrow, LocalMs("2025-10-28 00:00"));
    ASSERT_EQ(today.size(), 100u);
    ASSERT_EQ(next.size(), 96u);
    clock.SetWall(midnight + 20 * 60000);
    ServeForecast(midnight);
    Logic *logic = LoadOnDevice(PROGRAM);
    ASSERT_NE(logic, nullptr);
    Enable(SPOTPRICESERVICE_UUID);
    Enable(WEATHERSERVICE_UUID);
    char deviceId[UUID_STRING_SIZE];
    ASSERT_EQ(SpotpriceService_DeviceId(deviceId), 0);
    const std::string spot = std::string(deviceId) + ".";
    const std::string own = std::string(vmtest::DEV_A) + ".";
    std::set<double> seen;
    int gaps = 0;
    double last = 0.0;
    /* The weather poller's first poll comes 30 to 90 s after its start. */
    Settle(300000);
    ASSERT_NE(g_SpotpriceService->device, nullptr);
    ASSERT_EQ(g_Spotprice->subscribers.count, 2);      /* the service and the selector */
    ASSERT_EQ(g_Weather->users.count, 2);

    for (int hour = 0; hour < 25; hour++) {
        uint64_t wall = clock.wall;
        SCOPED_TRACE("local " + std::to_string((wall - midnight) / 3600000) + " h after midnight");
        size_t quarter = (wall - midnight) / 900000;
        ASSERT_LT(quarter, 100u);

        /* The spot-price device. */
        EXPECT_NEAR(PointFloat(spot + "now"), today[quarter], 0.01);
        EXPECT_NEAR(PointFloat(spot + "today_min"), *std::min_element(today.begin(), today.end()), 0.01);
        EXPECT_NEAR(PointFloat(spot + "today_max"), *std::max_element(today.begin(), today.end()), 0.01);
        EXPECT_EQ(PointText(spot + "area"), "UI8(3)");

        /* The selector and the program's point it drives. */
        std::string map = Map(logic, "MapToday");
        ExpectCheapest(map, today, 8);
        EXPECT_EQ(Bool(logic, 1, "Output"), map[quarter] == '1');
        EXPECT_EQ(PointText(own + "Cheap"), map[quarter] == '1' ? "BOOL(True)" : "BOOL(False)");
        EXPECT_EQ(Bool(logic, 1, "Error"), 0);
        if (wall < release) {
            EXPECT_EQ(Map(logic, "MapTomorrow"), std::string(96, '?'));
        } else {
            ExpectCheapest(Map(logic, "MapTomorrow"), next, 8);
        }

        /* The weather block two hours ahead, and its point; an hour the
         * forecast has no value for keeps the last one, not valid. */
        double expected = Hourly(wall / 1000 + 7200);
        double *output = (double *)Output(logic, 2, "DEC", "Output");
        if (isnan(expected)) {
            gaps++;
            EXPECT_EQ(*output, last);
            EXPECT_EQ(Bool(logic, 2, "Valid"), 0);
        } else {
            seen.insert(expected);
            EXPECT_NEAR(*output, expected, 1e-4);
            EXPECT_EQ(Bool(logic, 2, "Valid"), 1);
        }
        last = *output;
        EXPECT_EQ(Bool(logic, 2, "Error"), 0);
        EXPECT_NEAR(PointFloat(own + "Temperature"), *output, 1e-4);

        if (hour == 24)
            break;
        clock.Advance(3600000 - 300000);
        ServeForecast(midnight);
        Settle(300000);
    }
    EXPECT_GT(seen.size(), 10u) << "the hours read differ";
    EXPECT_GE(gaps, 1);
    std::vector<std::string> asked = prices.Requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "/api/v1/prices/2025/10-27_SE3.json"), asked.end());
    EXPECT_GE(weather.Requests().size(), 25u);
}
