/* The forecast poller against the loopback TLS stand-in of the forecast
 * service, and the "Weather" service that keeps it running: what it asks
 * for, when, and what failures leave. */
#include "WeatherTestSupport.h"

#include "Libs/Services/Services.h"
#include "Libs/Weather/WeatherService.h"

#include <sys/stat.h>

static const char *const kQuery =
    "/v1/forecast?latitude=59.3293&longitude=18.0686&current=temperature_2m,apparent_temperature,"
    "relative_humidity_2m,pressure_msl,rain,snowfall,wind_speed_10m,wind_direction_10m,visibility,cloud_cover,"
    "uv_index,precipitation_probability&hourly=temperature_2m,apparent_temperature,relative_humidity_2m,"
    "pressure_msl,rain,snowfall,wind_speed_10m,wind_direction_10m,visibility,cloud_cover,uv_index,"
    "precipitation_probability&forecast_days=3&timezone=%s&timeformat=unixtime&wind_speed_unit=ms";

struct WeatherPeerTest : WeatherFixture {
    WebPeer peer;

    void SetUp() override
    {
        WeatherFixture::SetUp();
        ASSERT_TRUE(peer.Start(root.dir.path));
        Weather_SetHost(peer.Host().c_str());
        mkdir((peer.Folder() + "/v1").c_str(), 0755);
        WriteWholeFile(peer.Folder() + "/v1/forecast", ReadWholeFile(WriteAnswer("answer.json", 75, 3600)));
    }
    std::string Query(const char *zone)
    {
        char text[1024];
        snprintf(text, sizeof(text), kQuery, zone);
        return text;
    }
    /* Lets the poll task's next run come (the other tasks take their
     * turns too). */
    void NextPoll()
    {
        uint64_t due = g_Weather->pollTask->suspendUntilMono;
        clock.SetMono(due);
        for (int i = 0; i < 20 && g_Weather->pollTask->suspendUntilMono == due; i++)
            Turn();
    }
};

TEST_F(WeatherPeerTest, AsksForTheConfiguredLocationInItsTimeZone)
{
    struct Case {
        json_t *timezone;        /* taken over; NULL removes it */
        const char *zone;
    };
    const Case cases[] = {
        {json_pack("{s:s}", "region", "Europe/Stockholm"), "Europe/Stockholm"},
        {json_pack("{s:s}", "region", "Europe/Stock holm"), "auto"},
        {json_pack("{s:s}", "region", "Etc/GMT+1"), "Etc/GMT+1"},
        {json_pack("{s:s}", "region", std::string(64, 'A').c_str()), "auto"},
        {json_pack("{s:i}", "region", 5), "auto"},
        {nullptr, "auto"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        if (c.timezone) {
            json_object_set_new(g_VaruRori.config, "timezone", c.timezone);
        } else {
            json_object_del(g_VaruRori.config, "timezone");
        }
        ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
        size_t asked = peer.Requests().size();
        NextPoll();
        ASSERT_TRUE(RunUntil([&] { return Weather_GetTime() != 0; }));
        ASSERT_EQ(peer.Requests().size(), asked + 1);
        EXPECT_EQ(peer.Requests().back(), Query(c.zone));
        EXPECT_EQ(g_Weather->requestInFlight, 0);
        EXPECT_EQ(g_Weather->hourCount, 75);
        Weather_DisposeGlobal(&user);
    }
}

TEST_F(WeatherPeerTest, AMissingLocationIsAnErrorEveryMinute)
{
    struct Case {
        const char *name;
        json_t *location;
    };
    const Case cases[] = {{"none", json_null()},
                          {"latitude 0", json_pack("{s:f,s:f}", "lat", 0.0, "lon", 5.0)},
                          {"longitude 0", json_pack("{s:f,s:i}", "lat", 59.3, "lon", 0)},
                          {"coordinates as texts", json_pack("{s:s,s:s}", "lat", "59.3", "lon", "18.1")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        json_object_set_new(g_VaruRori.config, "location", c.location);
        ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
        for (int poll = 0; poll < 2; poll++) {
            log.lines.clear();
            NextPoll();
            EXPECT_TRUE(Logged(NLOG_LEVEL_ERR, "Weather_Work: No valid location (lat/lon) in config"));
            EXPECT_EQ(Weather_HasError(), 1);
            EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + 60000);
        }
        Weather_DisposeGlobal(&user);
    }
    EXPECT_TRUE(peer.Requests(200).empty());
}

TEST_F(WeatherPeerTest, FailedAndHungPollsKeepTheForecastAndRaiseTheError)
{
    ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
    NextPoll();
    ASSERT_TRUE(RunUntil([&] { return Weather_GetTime() != 0; }));
    float value = 0;
    struct Case {
        const char *mode;
        uint64_t waitMs;
    };
    for (const Case &c : {Case{"fail", 0}, Case{"junk", 0}, Case{"hang", WEATHER_FETCH_TIMEOUT_MS + 1000}}) {
        SCOPED_TRACE(c.mode);
        peer.SetMode(c.mode);
        size_t asked = peer.Requests().size();
        NextPoll();
        ASSERT_TRUE(RunUntil([&] { return peer.Requests().size() > asked; }));
        if (c.waitMs) {
            EXPECT_EQ(g_Weather->requestInFlight, 1);
            clock.Advance(c.waitMs);
        }
        ASSERT_TRUE(RunUntil([&] { return g_Weather->requestInFlight == 0; }));
        EXPECT_EQ(Weather_HasError(), 1);
        EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + 60000);
        EXPECT_EQ(Weather_GetTime(), kWeatherNow);
        EXPECT_GE(Weather_GetValueAt(0, 0, 0, &value), 0);
    }
    EXPECT_TRUE(Logged(NLOG_LEVEL_ERR, "Weather_Callback: Fetch failed: "));
    peer.SetMode("serve");
    NextPoll();
    ASSERT_TRUE(RunUntil([&] { return Weather_HasError() == 0; }));
}

TEST_F(WeatherPeerTest, NoPollWithoutAValidClockAndAnErrorFromTheTenth)
{
    clock.SetWall(1500000000000ULL);
    ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
    for (int poll = 1; poll <= 10; poll++) {
        NextPoll();
        EXPECT_EQ(g_Weather->invalidClockCount, poll);
        EXPECT_EQ(Weather_HasError(), poll >= 10) << poll;
        EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + 60000);
    }
    EXPECT_TRUE(peer.Requests(200).empty());
    clock.SetWall(kWeatherNow * 1000ULL);
    NextPoll();
    EXPECT_EQ(g_Weather->invalidClockCount, 0);
    ASSERT_TRUE(RunUntil([&] { return Weather_GetTime() != 0; }));
    EXPECT_EQ(Weather_HasError(), 0);
}

struct WeatherServiceTest : WeatherPeerTest {
    void SetUp() override
    {
        WeatherPeerTest::SetUp();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(WeatherService_Initialize(), 0);
    }
    void TearDown() override
    {
        WeatherService_Dispose();
        Services_DisposeGlobal();
        WeatherPeerTest::TearDown();
    }
};

TEST_F(WeatherServiceTest, WhileEnabledThePollerRunsAndAnotherUserKeepsIt)
{
    Service *service = nullptr;
    ASSERT_EQ(Services_Get(WEATHERSERVICE_UUID, &service), 0);
    EXPECT_STREQ(service->name, "Weather");
    EXPECT_EQ(service->enabled, 0);
    EXPECT_EQ(g_Weather, nullptr);
    ASSERT_EQ(Service_Enable(service), 0);
    ASSERT_NE(g_Weather, nullptr);
    NextPoll();
    ASSERT_TRUE(RunUntil([&] { return Weather_GetTime() != 0; }));

    /* A block that uses the poller keeps it when the service goes. */
    int block = 0;
    ASSERT_EQ(Weather_InitializeGlobal(&block), 0);
    ASSERT_EQ(Service_Disable(service), 0);
    ASSERT_NE(g_Weather, nullptr);
    EXPECT_EQ(Weather_GetTime(), kWeatherNow);
    Weather_DisposeGlobal(&block);
    EXPECT_EQ(g_Weather, nullptr);

    /* Without a location the enabled service's poller reports an error every minute. */
    json_object_del(g_VaruRori.config, "location");
    ASSERT_EQ(Service_Enable(service), 0);
    NextPoll();
    EXPECT_TRUE(Logged(NLOG_LEVEL_ERR, "Weather_Work: No valid location (lat/lon) in config"));
    EXPECT_EQ(Weather_HasError(), 1);
    EXPECT_EQ(WeatherService_Work(g_WeatherService, 0), 1);
    EXPECT_EQ(WeatherService_Start(nullptr), -1);
    EXPECT_EQ(WeatherService_Stop(nullptr), -1);
    /* Disposing the service stops it and lets the poller go. */
    WeatherService_Dispose();
    EXPECT_EQ(g_Weather, nullptr);
    EXPECT_EQ(Services_Get(WEATHERSERVICE_UUID, &service), 1);
}

TEST_F(WeatherPeerTest, WhileARequestRunsThePollTaskLooksAgainEveryFiveSeconds)
{
    peer.SetMode("hang");
    ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
    NextPoll();
    ASSERT_TRUE(RunUntil([&] { return !peer.Requests().empty(); }));
    ASSERT_EQ(g_Weather->requestInFlight, 1);
    EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + 900 * 1000 + 60000);
    /* Woken early (by hand here) while the answer is still out: no second request. */
    StateMachineWorker_ResumeTask(g_Weather->pollTask);
    uint64_t before = g_Weather->pollTask->suspendUntilMono;
    for (int i = 0; i < 20 && g_Weather->pollTask->suspendUntilMono == before; i++)
        Turn();
    EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + WEATHER_IN_FLIGHT_MS);
    EXPECT_EQ(peer.Requests(300).size(), 1u);
}
