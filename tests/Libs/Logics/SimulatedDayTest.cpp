/* One simulated day of a program on a device, 2024-06-21 in Stockholm, on
 * the test clock: a client writes temperature and humidity points, a
 * Dewpoint drives an AnalogAlarm, Solar's night turns at ephem's sunset, a
 * MultiStage steps its ring, and a TimeCounter of daylight survives a
 * restart of the program at noon. */
#include "LogicTestSupport.h"

using namespace logictest;

namespace {

// Blocks 1 and 2 hold the points the client writes, and block 3 turns them into a dew point for
// the alarm in block 4. Block 6 supplies night and day, and its IsDay drives the counter in block
// 10. Blocks 5, 7, 9 and 11 publish results as points that the test can read. Only the first three
// stages of block 8 have a time, so its ring is 1, 2, 3.
const std::string PROGRAM = Program({
    Block(1, 4, R"J({"Scope": 3, "Name": "Temperature"})J"),
    Block(2, 4, R"J({"Scope": 3, "Name": "Humidity"})J"),
    Block(3, 707, "{}", "[" + Wire("DEC", "Temperature", "Output", 1) + ", " + Wire("DEC", "Humidity", "Output", 2) + "]"),
    Block(4, 1303, R"J({"Type": 0, "Reference": 15, "Differential": 1, "DelayTime": 60})J",
          "[" + Wire("DEC", "Input", "Output", 3) + "]"),
    Block(5, 3, R"J({"Scope": 3, "Name": "DewAlarm"})J", "[" + Wire("BOOL", "Input", "Status", 4) + "]"),
    Block(6, 609, R"J({"Latitude": 59.33, "Longitude": 18.07})J"),
    Block(7, 3, R"J({"Scope": 3, "Name": "Night"})J", "[" + Wire("BOOL", "Input", "IsNight", 6) + "]"),
    Block(8, 610, R"J({"Stage1Time": 600, "Stage2Time": 600, "Stage3Time": 600, "Stage4Time": 0, "Stage5Time": 0,
                       "Stage6Time": 0, "Stage7Time": 0, "Stage8Time": 0, "Delay": 60})J"),
    Block(9, 5, R"J({"Scope": 3, "Name": "Stage"})J", "[" + Wire("DEC", "Input", "CurrentStage", 8) + "]"),
    Block(10, 611, "{}", "[" + Wire("BOOL", "Active", "IsDay", 6) + "]"),
    Block(11, 5, R"J({"Scope": 3, "Name": "Daylight"})J", "[" + Wire("DEC", "Input", "Time", 10) + "]"),
});

// In seconds, while the test clock takes milliseconds, hence the factors of 1000 below.
const uint64_t MIDNIGHT = 1718928000;   /* 2024-06-21 00:00 UTC */

} // namespace

TEST_F(LogicTest, ASimulatedDayRunsDewAlarmSunStagesAndCounter)
{
    int status = -1;
    // The expected sunset comes from an independent library. The horizon of -0:34 with pressure 0
    // replaces the library's own refraction, and use_center=False times the upper edge of the sun.
    std::string sunset = RunCommand("/usr/bin/python3 -c 'import ephem\n"
                                    "o = ephem.Observer(); o.lat = \"59.33\"; o.lon = \"18.07\"; o.pressure = 0\n"
                                    "o.horizon = \"-0:34\"; o.date = \"2024/6/21\"\n"
                                    "import calendar\n"
                                    "print(calendar.timegm(o.next_setting(ephem.Sun(), use_center=False).datetime().timetuple()))'",
                                    &status);
    ASSERT_EQ(status, 0);
    const uint64_t oracleSunset = strtoull(sunset.c_str(), nullptr, 10);

    // The definition is used twice, for the first creation and for the rebuild at noon, so it may
    // only be released after the loop.
    json_t *definition = Json(std::string("{\"id\": \"") + vmtest::DEV_A +
                              "\", \"name\": \"Day\", \"model\": \"LOGIC\", \"data\": " + PROGRAM + "}");
    VirtualDevice *device = nullptr;
    clock.SetWall(MIDNIGHT * 1000);
    ASSERT_EQ(VirtualManager_CreateDevice("LOGIC", definition, &device), 0);
    Logic *logic = (Logic *)device->owner;
    auto id = [](const char *name) { return std::string(vmtest::DEV_A) + "." + name; };
    // The value comes back as JSON text with its quotes, which is why the comparisons below look
    // for "BOOL(True)" with the quotes included.
    auto Get = [&](const char *name) {
        json_t *reply = Json(Ask("point", "{\"cmd\": \"get\", \"id\": \"" + id(name) + "\"}"));
        std::string value = Text(json_object_get(json_object_get(reply, "data"), "value"));
        json_decref(reply);
        return value;
    };
    // Both code 0 and code 1 count as an accepted write.
    auto Write = [&](const char *name, const char *value) {
        std::string answer = Ask("point", "{\"cmd\": \"write\", \"id\": \"" + id(name) + "\", \"value\": \"" + value + "\"}");
        EXPECT_TRUE(answer.rfind("{\"code\":0,", 0) == 0 || answer.rfind("{\"code\":1,", 0) == 0) << name << " " << answer;
    };
    Turn(logic, clock.mono);
    Write("Temperature", "DOUBLE(20)");
    Write("Humidity", "DOUBLE(50)");

    std::vector<std::string> stages;
    uint64_t nightFrom = 0, alarmAt = 0;
    double daylightBeforeRestart = 0;
    uint64_t step = 0;
    // step still holds the length of the interval that led to t, and it is 0 on the first turn.
    // The tests for t == 6 h and t == 12 h need t to land on those instants exactly. It does,
    // because the step stays 5 until shortly before sunset.
    for (uint64_t t = MIDNIGHT; t < MIDNIGHT + 86400; t += step) {
        clock.SetWall(t * 1000 - step * 1000);
        LiveTurn(logic, step);
        if (t == MIDNIGHT + 6 * 3600)
            Write("Humidity", "DOUBLE(90)");       /* dew point 18.3 °C, over the limit of 15 */
        if (!alarmAt && Get("DewAlarm") == "\"BOOL(True)\"")
            alarmAt = t;
        // A stage is noted only when it differs from the last one. One ring of three stages takes
        // about half an hour, so three hours give more than the seven changes checked below.
        if (t < MIDNIGHT + 3 * 3600 && (stages.empty() || stages.back() != Get("Stage")))
            stages.push_back(Get("Stage"));
        // It is also night just after midnight, so the search for dusk starts only after noon.
        if (t > MIDNIGHT + 12 * 3600 && !nightFrom && Get("Night") == "\"BOOL(True)\"")
            nightFrom = t;
        if (t == MIDNIGHT + 12 * 3600) {
            /* A restart at noon: the program is rebuilt from its device file. */
            daylightBeforeRestart = *(double *)Output(logic, 10, "DEC", "Time");
            // One more turn, a second later, runs before the program is taken down.
            Turn(logic, clock.mono + 1000);
            Dispose(logic);
            ASSERT_EQ(VirtualManager_DestroyDevice(&device, 0), 0);
            ASSERT_EQ(VirtualManager_CreateDevice("LOGIC", definition, &device), 0);
            // The old program is gone, so the pointer must be taken again from the new device.
            logic = (Logic *)device->owner;
            Turn(logic, clock.mono);
            // The inputs are written again for the rebuilt program, with the humidity at the 90 %
            // it has had since six o'clock.
            Write("Temperature", "DOUBLE(20)");
            Write("Humidity", "DOUBLE(90)");
        }
        // 120 is added to both sides, not subtracted, so the unsigned values can't wrap. Steps of
        // 1 s near sunset time the change closely, and 5 s elsewhere keeps the number of turns
        // down.
        bool nearSunset = t + 120 > oracleSunset && t < oracleSunset + 120;
        step = nearSunset ? 1 : 5;
    }
    json_decref(definition);

    EXPECT_NEAR((double)nightFrom, (double)oracleSunset, 60) << "night turns at the sunset";
    EXPECT_GE(alarmAt, MIDNIGHT + 6 * 3600 + 60) << "the alarm waits its delay";
    // The ten seconds of slack cover the 5 s steps, since the humidity is written only after the
    // turn at six o'clock has run.
    EXPECT_LE(alarmAt, MIDNIGHT + 6 * 3600 + 70);
    const char *const ring[] = {"1", "2", "3", "1", "2", "3", "1"};
    // This has to stop the test, because the loop below indexes seven entries.
    ASSERT_GE(stages.size(), 7u);
    for (size_t i = 0; i < 7; i++)
        EXPECT_EQ(stages[i], std::string("\"DOUBLE(") + ring[i] + ".0000)\"") << "stage change " << i;
    /* Daylight from sunrise (about 01:31 UT) to noon, then on after the restart. */
    EXPECT_NEAR(daylightBeforeRestart, 12 * 3600 - 5490, 120);
    // logic now points to the rebuilt program. A counter that had started from 0 at noon would
    // show only the afternoon, about 29000 s, far from the 67000 s or so expected.
    double daylight = *(double *)Output(logic, 10, "DEC", "Time");
    EXPECT_NEAR(daylight, (double)oracleSunset - MIDNIGHT - 5490, 180) << "the count went on from storage";
}
