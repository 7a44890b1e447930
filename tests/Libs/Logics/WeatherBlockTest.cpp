/* The Weather block in a program, on forecast answers from the fixture:
 * values at now, at a displaced or chosen time and outside the forecast,
 * staleness, the poller's error, and the outputs kept in block storage
 * across a restart. */
#include "LogicTestSupport.h"

#include "../Weather/WeatherTestSupport.h"

#include <math.h>

using namespace logictest;

namespace {

constexpr int WEATHER = 1601, DECIMAL_INPUT = 4;

struct WeatherBlockTest : LogicTest {
    json_t *answer = nullptr;           /* the fixture as the oracle reads it */

    void SetUp() override
    {
        LogicTest::SetUp();
        clock.SetWall(kWeatherNow * 1000ULL + 120000);
        g_VaruRori.config = json_pack("{s:{s:f,s:f},s:{s:s}}", "location", "lat", 59.3293, "lon", 18.0686, "timezone",
                                      "region", "Europe/Stockholm");
    }
    void TearDown() override
    {
        LogicTest::TearDown();
        EXPECT_EQ(g_Weather, nullptr);       /* the blocks were its only users */
        json_decref(answer);
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
    }

    void DeliverForecast()
    {
        std::string path = WeatherAnswers_Write(dir.dir.File("forecast.json"), 75, 3600);
        answer = json_load_file(path.c_str(), 0, nullptr);
        ASSERT_NE(answer, nullptr);
        WeatherAnswers_Deliver(ReadWholeFile(path));
        ASSERT_NE(Weather_GetTime(), 0u);
    }
    /* The fixture's hourly value of name for the hour holding t. */
    double Hourly(const char *name, uint64_t t)
    {
        json_t *hourly = json_object_get(answer, "hourly");
        json_t *times = json_object_get(hourly, "time");
        for (size_t i = 0; i < json_array_size(times); i++) {
            uint64_t start = (uint64_t)json_integer_value(json_array_get(times, i));
            if (start <= t && t < start + 3600)
                return json_number_value(json_array_get(json_object_get(hourly, name), i));
        }
        return NAN;
    }
    double Current(const char *name)
    {
        return json_number_value(json_object_get(json_object_get(answer, "current"), name));
    }
};

std::string WeatherBlock(int id, const std::string &constant, const std::string &input = "[]")
{
    return Block(id, WEATHER, constant, input);
}

} // namespace

TEST_F(WeatherBlockTest, TheVariableIsReadAtNowAtADisplacedOrChosenTimeOrNotAtAll)
{
    Logic *logic = Load(Program({
        Block(50, DECIMAL_INPUT, "{\"Scope\": 0}"),
        Block(51, DECIMAL_INPUT, "{\"Scope\": 0}"),
        WeatherBlock(1, "{\"Type\": 0}"),
        WeatherBlock(2, "{\"Type\": 0, \"TimeDisplacement\": 3600}"),
        WeatherBlock(3, "{\"Type\": 2}", DecWires({{"Time", 50}})),
        WeatherBlock(4, "{\"Type\": 2, \"TimeDisplacement\": 3600}", DecWires({{"Time", 51}, {"TimeDisplacement", 51}})),
        WeatherBlock(5, "{\"Type\": 0}", DecWires({{"Time", 50}})),
        WeatherBlock(6, "{\"Type\": 11}"),
    }));
    ASSERT_NE(logic, nullptr);
    DeliverForecast();
    uint64_t now = clock.wall / 1000;
    SetDec(logic, 50, (double)(now + 5 * 3600 + 10));
    SetDec(logic, 51, -5000.0);         /* time + displacement below 0: now */
    Tick(logic);
    struct Case {
        uint32_t id;
        double output;
        uint8_t valid;
    };
    const Case cases[] = {
        {1, Current("temperature_2m"), 1},
        {2, Hourly("temperature_2m", now + 3600), 1},
        {3, Hourly("relative_humidity_2m", now + 5 * 3600 + 10), 1},
        {4, Current("relative_humidity_2m"), 1},
        {6, 0.0, 0},                      /* no such variable */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_FALSE(isnan(c.output));
        EXPECT_NEAR(Dec(logic, c.id, "Output"), c.output, 1e-4);
        EXPECT_EQ(Bool(logic, c.id, "Valid"), c.valid);
        EXPECT_EQ(Bool(logic, c.id, "Error"), 0);
        EXPECT_EQ(Dec(logic, c.id, "Time"), (double)json_integer_value(json_object_get(json_object_get(answer, "current"), "time")));
        EXPECT_EQ(Dec(logic, c.id, "Interval"), 900.0);
    }
    EXPECT_NEAR(Dec(logic, 1, "Probability"), Current("precipitation_probability"), 1e-4);
    EXPECT_NEAR(Dec(logic, 3, "Probability"), Hourly("precipitation_probability", now + 5 * 3600 + 10), 1e-4);

    /* Outside the forecast hours the value stays and is not valid. */
    double before = Dec(logic, 5, "Output");
    SetDec(logic, 50, (double)(now + 10 * 86400));
    Tick(logic);
    EXPECT_EQ(Dec(logic, 5, "Output"), before);
    EXPECT_EQ(Bool(logic, 5, "Valid"), 0);

    /* Stale: the value is still read, but not valid. */
    clock.SetWall(clock.wall + 3 * 900000ULL);
    Tick(logic);
    EXPECT_NEAR(Dec(logic, 1, "Output"), Current("temperature_2m"), 1e-4);
    EXPECT_EQ(Bool(logic, 1, "Valid"), 0);

    /* A failed poll raises the poller's error on every block. */
    WeatherAnswers_Deliver("", SimpleHTTPClient_Event_Error, 503);
    Tick(logic);
    EXPECT_EQ(Bool(logic, 1, "Error"), 1);
    EXPECT_NEAR(Dec(logic, 1, "Output"), Current("temperature_2m"), 1e-4) << "the last forecast is kept";
}

TEST_F(WeatherBlockTest, AfterARestartTheStoredOutputsShowUntilThePollerAnswers)
{
    const std::string program = Program({WeatherBlock(1, "{\"Type\": 0}")});
    Logic *logic = Load(program);
    ASSERT_NE(logic, nullptr);
    DeliverForecast();
    Tick(logic);
    Tick(logic);                           /* the first run's changes are written at the next */
    json_t *stored = json_load_file((std::string(LOGICS_STORAGE_FOLDER) + "/" + U(1) + ".json").c_str(), 0, nullptr);
    ASSERT_NE(stored, nullptr);
    EXPECT_NEAR(json_number_value(json_object_get(stored, "Output")), Current("temperature_2m"), 1e-4);
    EXPECT_TRUE(json_is_true(json_object_get(stored, "Valid")));
    json_decref(stored);
    double output = Dec(logic, 1, "Output");
    double time = Dec(logic, 1, "Time");
    double probability = Dec(logic, 1, "Probability");
    Dispose(logic);
    ASSERT_EQ(g_Weather, nullptr);

    /* A new poller without an answer yet: the stored values, no error. */
    logic = Load(program);
    ASSERT_NE(logic, nullptr);
    EXPECT_EQ(Dec(logic, 1, "Output"), output);
    EXPECT_EQ(Bool(logic, 1, "Valid"), 1);
    Tick(logic);
    EXPECT_EQ(Dec(logic, 1, "Output"), output);
    EXPECT_EQ(Dec(logic, 1, "Time"), time);
    EXPECT_EQ(Dec(logic, 1, "Probability"), probability);
    EXPECT_EQ(Bool(logic, 1, "Valid"), 0);
    EXPECT_EQ(Bool(logic, 1, "Error"), 0);
    WeatherAnswers_Deliver("junk", SimpleHTTPClient_Event_Done);
    Tick(logic);
    EXPECT_EQ(Bool(logic, 1, "Error"), 1) << "once the poller reports an error";
    EXPECT_EQ(Dec(logic, 1, "Output"), output);

    /* Blocks that could not become a user are left out; every block is one. */
    EXPECT_EQ(g_Weather->users.count, 1);
    EXPECT_EQ(Logic_GetBlock(logic, 1)->divider, 1);
    void *address = nullptr;
    EXPECT_EQ(LogicBlock_GetOutput(Logic_GetBlock(logic, 1), "BOOL", "Output", &address), 0);
    EXPECT_EQ(LogicBlock_GetInput(Logic_GetBlock(logic, 1), "DEC", "Type", &address), 0);
}
