/* The forecast poller's answers and readers without the network: answers
 * handed over as the HTTP client hands them, day figures against python3
 * recomputing them from the same fixture. */
#include "WeatherTestSupport.h"

#include <math.h>

struct WeatherTest : WeatherFixture {
    json_t *answer = nullptr;

    void TearDown() override
    {
        json_decref(answer);
        WeatherFixture::TearDown();
    }
    /* Starts the poller and gives it the fixture answer. */
    void Answer(int hours = 75, int offset = 3600, const std::string &interval = "900")
    {
        if (!g_Weather) {
            ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
        }
        std::string path = WriteAnswer("answer.json", hours, offset, interval);
        json_decref(answer);
        answer = json_loads(ReadWholeFile(path).c_str(), 0, nullptr);
        ASSERT_NE(answer, nullptr);
        Deliver(ReadWholeFile(path));
        ASSERT_EQ(g_Weather->error, 0);
    }
    std::string Changed(void (*change)(json_t *))
    {
        json_t *copy = json_deep_copy(answer);
        change(copy);
        char *text = json_dumps(copy, 0);
        std::string body = text;
        free(text);
        json_decref(copy);
        return body;
    }
    uint64_t HourTime(int i) { return (uint64_t)json_integer_value(json_array_get(json_object_get(json_object_get(answer, "hourly"), "time"), (size_t)i)); }
    double Hourly(const char *name, int i) { return json_number_value(json_array_get(json_object_get(json_object_get(answer, "hourly"), name), (size_t)i)); }
};

TEST_F(WeatherTest, DayFiguresMatchARecomputationFromTheFixture)
{
    for (int offset : {3600, -18000}) {
        SCOPED_TRACE(offset);
        Answer(75, offset);
        std::string path = work.dir.File("answer.json");
        struct Query {
            int variable;     /* 11: the probability */
            int aggregation;
            uint64_t t;
        };
        std::vector<Query> queries;
        uint64_t times[] = {0, NowSeconds() + 86400, NowSeconds() + 2 * 86400 + 7200, HourTime(0) - 60};
        for (int v : {0, 4, 9, 11})
            for (int a = 1; a <= 4; a++)
                for (uint64_t t : times)
                    queries.push_back({v, a, t});
        std::string script = "import json\na = json.load(open('" + path + "'))\n"
            "names = ['temperature_2m', 'apparent_temperature', 'relative_humidity_2m', 'pressure_msl', 'rain',"
            " 'snowfall', 'wind_speed_10m', 'wind_direction_10m', 'visibility', 'cloud_cover', 'uv_index',"
            " 'precipitation_probability']\n"
            "off = a['utc_offset_seconds']\nhours = a['hourly']['time'][:75]\nnow = " + std::to_string(NowSeconds()) + "\n"
            "def inside(t):\n    return any(h <= t < h + 3600 for h in hours)\n"
            "for v, agg, t in [";
        for (const Query &q : queries)
            script += "(" + std::to_string(q.variable) + "," + std::to_string(q.aggregation) + "," + std::to_string(q.t) + "),";
        script += "]:\n"
            "    if t and not inside(t):\n        print('outside'); continue\n"
            "    day = ((t or now) + off) // 86400\n"
            "    vals = [x for h, x in zip(hours, a['hourly'][names[v]][:75]) if x is not None and h and (h + off) // 86400 == day]\n"
            "    agg = 1 if (v == 11 and agg == 4) else agg\n"
            "    if not vals:\n        print('none'); continue\n"
            "    print(repr({1: max(vals), 2: sum(vals) / len(vals), 3: min(vals), 4: sum(vals)}[agg]))\n";
        TempDir dir;
        WriteWholeFile(dir.File("oracle.py"), script);
        int status = -1;
        std::vector<std::string> oracle = SplitLines(RunCommand("/usr/bin/python3 " + dir.File("oracle.py"), &status));
        ASSERT_EQ(status, 0);
        ASSERT_EQ(oracle.size(), queries.size());
        int none = 0;
        for (size_t i = 0; i < queries.size(); i++) {
            const Query &q = queries[i];
            SCOPED_TRACE(testing::Message() << "variable " << q.variable << " aggregation " << q.aggregation << " t " << q.t);
            float value = -12345.0f;
            int r = q.variable == 11 ? Weather_GetProbabilityAt(q.aggregation, q.t, &value)
                                     : Weather_GetValueAt(q.variable, q.aggregation, q.t, &value);
            if (oracle[i] == "outside") {
                EXPECT_EQ(r, WeatherResult_OutsideHours);
            } else if (oracle[i] == "none") {
                EXPECT_EQ(r, WeatherResult_NoValue);
                none++;
            } else {
                ASSERT_EQ(r, WeatherResult_Fresh);
                EXPECT_NEAR(value, atof(oracle[i].c_str()), 1e-3 * (1 + fabs(atof(oracle[i].c_str()))));
            }
        }
        EXPECT_GT(none, 0);     /* the day without rain values is among them */
    }
}

TEST_F(WeatherTest, ValuesAtATimeComeFromTheCurrentOrTheHour)
{
    Answer();
    struct Case {
        const char *name;
        int variable, aggregation;
        uint64_t t;
        int result;
        double value;
    };
    const Case cases[] = {
        {"now", 0, 0, 0, 0, 100.0},
        {"a time in the hour of now", 2, 0, NowSeconds() + 60, 0, 103.0},
        {"a later hour", 0, 0, HourTime(5) + 1800, 0, Hourly("temperature_2m", 5)},
        {"the last hour's end", 6, 0, HourTime(74) + 3599, 0, Hourly("wind_speed_10m", 74)},
        {"an hour without a value", 0, 0, HourTime(11) + 10, -3, 0},
        {"a minute before the first hour", 0, 0, HourTime(0) - 60, -4, 0},
        {"after the last hour", 0, 0, HourTime(74) + 3600, -4, 0},
        {"variable 11", 11, 0, 0, -2, 0},
        {"a negative variable", -1, 0, 0, -2, 0},
        {"aggregation 5", 0, 5, 0, -2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float value = -12345.0f;
        EXPECT_EQ(Weather_GetValueAt(c.variable, c.aggregation, c.t, &value), c.result);
        EXPECT_NEAR(value, c.result == 0 ? c.value : -12345.0, 1e-4);
    }
    float p = 0;
    EXPECT_EQ(Weather_GetProbabilityAt(0, 0, &p), 0);
    EXPECT_NEAR(p, 116.5, 1e-4);
    EXPECT_EQ(Weather_GetProbabilityAt(5, 0, &p), -2);
    EXPECT_EQ(Weather_GetValueAt(0, 0, 0, nullptr), 0);
    /* A current value missing from the answer has none. */
    Deliver(Changed([](json_t *a) { json_object_set_new(json_object_get(a, "current"), "rain", json_null()); }));
    EXPECT_EQ(Weather_GetValueAt(4, 0, 0, &p), -3);
    Weather_DisposeGlobal(&user);
    EXPECT_EQ(Weather_GetValueAt(0, 0, 0, &p), -1);
    EXPECT_EQ(Weather_GetProbabilityAt(0, 0, &p), -1);
    EXPECT_EQ(Weather_GetInterval(), 900);
    EXPECT_EQ(Weather_GetTime(), 0u);
}

TEST_F(WeatherTest, AnswerLimitsAreApplied)
{
    struct Case {
        const char *interval;
        int hours;
        int64_t interval_kept;
        int32_t hours_kept;
    };
    const Case cases[] = {{"30", 75, 60, 75}, {"7200", 75, 3600, 75}, {"-", 100, 900, 75}, {"600", 12, 600, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        Answer(c.hours, 7200, c.interval);
        EXPECT_EQ(g_Weather->interval, c.interval_kept);
        EXPECT_EQ(Weather_GetInterval(), c.interval_kept);
        EXPECT_EQ(g_Weather->hourCount, c.hours_kept);
        EXPECT_EQ(g_Weather->hourTimes[c.hours_kept - 1], HourTime(c.hours_kept - 1));
        EXPECT_EQ(g_Weather->utcOffset, 7200);
        EXPECT_EQ(Weather_GetTime(), kWeatherNow);
    }
    Deliver(Changed([](json_t *a) { json_object_del(a, "utc_offset_seconds"); }));
    EXPECT_EQ(g_Weather->utcOffset, 0);
}

TEST_F(WeatherTest, AnAnswerWithoutAForecastSetsTheErrorAndKeepsTheLastOne)
{
    Answer();
    struct Case {
        const char *name;
        std::string body;
        int event;
        const char *message;     /* the start of the line, "" none */
    };
    const Case cases[] = {
        {"no current", Changed([](json_t *a) { json_object_del(a, "current"); }), 0,
         "Weather_Parse: Response is missing 'current'/'hourly'"},
        {"no hourly", Changed([](json_t *a) { json_object_set_new(a, "hourly", json_array()); }), 0,
         "Weather_Parse: Response is missing 'current'/'hourly'"},
        {"current time 0", Changed([](json_t *a) { json_object_set_new(json_object_get(a, "current"), "time", json_integer(0)); }),
         0, "Weather_Parse: Response is missing 'current/time'"},
        {"current time a text", Changed([](json_t *a) { json_object_set_new(json_object_get(a, "current"), "time", json_string("now")); }),
         0, "Weather_Parse: Response is missing 'current/time'"},
        {"no hourly times", Changed([](json_t *a) { json_object_set_new(json_object_get(a, "hourly"), "time", json_array()); }),
         0, "Weather_Parse: Response is missing 'hourly/time'"},
        {"not JSON", "<html>", 0, ""},
        {"an empty body", "", 0, ""},
        {"a failed fetch", "", 1, "Weather_Callback: Fetch failed: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_Weather->error = 0;
        log.lines.clear();
        Deliver(c.body, c.event, 1);
        EXPECT_EQ(Weather_HasError(), 1);
        EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + 60000);
        if (*c.message) {
            EXPECT_TRUE(Logged(NLOG_LEVEL_ERR, c.message));
        } else {
            EXPECT_TRUE(log.lines.empty());
        }
        EXPECT_EQ(Weather_GetTime(), kWeatherNow);
        float v = 0;
        EXPECT_EQ(Weather_GetValueAt(0, 0, 0, &v), 0);
        EXPECT_NEAR(v, 100.0, 1e-4);
    }
    Deliver(ReadWholeFile(work.dir.File("answer.json")));
    EXPECT_EQ(Weather_HasError(), 0);
}

TEST_F(WeatherTest, FreshForTwoIntervalsAndAMinute)
{
    ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
    EXPECT_EQ(Weather_IsFresh(), 0);      /* never before the first answer */
    Answer();
    float v = 0;
    clock.SetWall((kWeatherNow + 2 * 900 + 60) * 1000);
    EXPECT_EQ(Weather_GetValueAt(0, 1, 0, &v), 0);
    EXPECT_EQ(Weather_IsFresh(), 1);
    clock.SetWall((kWeatherNow + 2 * 900 + 61) * 1000);
    EXPECT_EQ(Weather_GetValueAt(0, 1, 0, &v), 1);
    EXPECT_EQ(Weather_GetProbabilityAt(0, 0, &v), 1);
    EXPECT_EQ(Weather_IsFresh(), 0);
}

TEST_F(WeatherTest, TheNextPollFollowsTheForecastInterval)
{
    Answer();
    struct Case {
        int64_t dataTimeFromNow;
        int64_t interval;
        uint64_t waitSeconds;
    };
    /* target = min(data time + interval + 15, now + 2 intervals); at least 60 s */
    const Case cases[] = {{-100, 900, 815}, {-900, 900, 60}, {-5000, 900, 60}, {0, 3600, 3615}, {5000, 900, 1800}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dataTimeFromNow);
        int64_t dataTime = (int64_t)NowSeconds() + c.dataTimeFromNow;
        json_t *copy = json_deep_copy(answer);
        json_object_set_new(json_object_get(copy, "current"), "time", json_integer(dataTime));
        json_object_set_new(json_object_get(copy, "current"), "interval", json_integer(c.interval));
        char *text = json_dumps(copy, 0);
        Deliver(text);
        free(text);
        json_decref(copy);
        EXPECT_EQ(g_Weather->pollTask->suspendUntilMono, clock.mono + c.waitSeconds * 1000);
    }
}

TEST_F(WeatherTest, AnAnswerForAPollerThatIsGoneIsDropped)
{
    ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
    uint32_t first = g_Weather->id;
    std::string body = ReadWholeFile(WriteAnswer("answer.json", 75, 3600));
    Weather_DisposeGlobal(&user);
    EXPECT_EQ(g_Weather, nullptr);
    ASSERT_EQ(Weather_InitializeGlobal(&user), 0);
    g_Weather->requestInFlight = 1;
    SimpleHTTPClient client{};
    client.response.readPtr = (uint8_t *)body.data();
    client.response.unread = (uint32_t)body.size();
    Weather_Callback((void *)(uintptr_t)first, 0, &client);
    EXPECT_EQ(Weather_GetTime(), 0u);
    EXPECT_EQ(g_Weather->requestInFlight, 1);
    /* The first poll comes 30 to 90 s after the poller is made. */
    EXPECT_GE(g_Weather->pollTask->suspendUntilMono, clock.mono + 30000);
    EXPECT_LT(g_Weather->pollTask->suspendUntilMono, clock.mono + 90000);
    EXPECT_EQ(Weather_InitializeGlobal(nullptr), -1);
}
