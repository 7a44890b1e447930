/* A program on a device holding a simulated room: a first-order heat
 * model stepped by the test is written to a DecimalInput point, a
 * PIDRegulator's output heats it, a Thermostat boosts while the room is
 * cold and a Timer with a MinOnMinOff gates a pump by the boost; after a
 * restart the ToggleSwitch, OnOff, Memory and MinOnMinOff blocks resume
 * from their storage. */
#include "LogicTestSupport.h"

#include <math.h>

using namespace logictest;

namespace {

const std::string PROGRAM = Program({
    Block(1, 4, R"J({"Scope": 3, "Name": "Room"})J"),
    Block(2, 1003, R"J({"SetPoint": 21, "Proportional": 4, "Integral": 120, "Damping": 0})J",
          "[" + Wire("DEC", "Temperature", "Output", 1) + "]"),
    Block(3, 5, R"J({"Scope": 3, "Name": "Heat"})J", "[" + Wire("DEC", "Input", "Output", 2) + "]"),
    Block(4, 1001, R"J({"SetPoint": 18, "Hysteresis": 1})J", "[" + Wire("DEC", "Temperature", "Output", 1) + "]"),
    Block(5, 601, R"J({"Type": 2, "Time": 60})J", "[" + Wire("BOOL", "Enabled", "Active", 4) + "]"),
    Block(6, 614, R"J({"MinOn": 600, "MinOff": 120})J", "[" + Wire("BOOL", "Input", "Active", 5) + "]"),
    Block(7, 3, R"J({"Scope": 3, "Name": "Pump"})J", "[" + Wire("BOOL", "Input", "Output", 6) + "]"),
    Block(8, 2, R"J({"Scope": 3, "Name": "Button"})J"),
    Block(9, 301, R"J({"MinTime": 0.1})J", "[" + Wire("BOOL", "Input", "Output", 8) + "]"),
    Block(10, 3, R"J({"Scope": 3, "Name": "Light"})J", "[" + Wire("BOOL", "Input", "Output", 9) + "]"),
    Block(11, 308, "{}", "[" + Wire("BOOL", "On", "Output", 8) + "]"),
    Block(12, 505, "{}", "[" + Wire("DEC", "Value", "Output", 1) + ", " + Wire("BOOL", "Store", "Output", 8) + "]"),
});

} // namespace

TEST_F(LogicTest, ARegulatorHoldsASimulatedRoomAndBlocksResumeAfterARestart)
{
    json_t *definition = Json(std::string("{\"id\": \"") + vmtest::DEV_A +
                              "\", \"name\": \"Room\", \"model\": \"LOGIC\", \"data\": " + PROGRAM + "}");
    VirtualDevice *device = nullptr;
    ASSERT_EQ(VirtualManager_CreateDevice("LOGIC", definition, &device), 0);
    Logic *logic = (Logic *)device->owner;
    auto id = [](const char *name) { return std::string(vmtest::DEV_A) + "." + name; };
    auto Get = [&](const char *name) {
        json_t *reply = Json(Ask("point", "{\"cmd\": \"get\", \"id\": \"" + id(name) + "\"}"));
        std::string value = Text(json_object_get(json_object_get(reply, "data"), "value"));
        json_decref(reply);
        return value;
    };
    auto Write = [&](const char *name, const std::string &value) {
        std::string answer = Ask("point", "{\"cmd\": \"write\", \"id\": \"" + id(name) + "\", \"value\": \"" + value + "\"}");
        EXPECT_TRUE(answer.rfind("{\"code\":0,", 0) == 0 || answer.rfind("{\"code\":1,", 0) == 0) << name << " " << answer;
    };
    auto Number = [&](const char *name) {
        std::string text = Get(name);
        return atof(text.c_str() + text.find('(') + 1);
    };
    /* The reading is there before the regulator's first compute (a first
     * reading of 0 would wind its integral down for an hour). */
    Write("Room", "DOUBLE(15)");
    LiveTurn(logic, 0);

    /* The room: 0.03 K/s at full heat, losses of 0.001/s of the difference
     * to 5 °C outside; it starts at 15 °C. */
    double room = 15, worst = 0;
    uint64_t pumpOn = 0, pumpOff = 0, boostOff = 0;
    const uint64_t start = clock.wall / 1000, step = 5;
    for (uint64_t t = 0; t <= 4 * 3600; t += step) {
        char value[48];
        snprintf(value, sizeof(value), "DOUBLE(%.4f)", room);
        Write("Room", value);
        LiveTurn(logic, step);
        double heat = Number("Heat");
        room += step * (0.03 * heat / 100 - 0.001 * (room - 5));
        if (t >= 2 * 3600)
            worst = fmax(worst, fabs(room - 21));
        bool pump = Get("Pump") == "\"BOOL(True)\"";
        if (pump && !pumpOn)
            pumpOn = t;
        if (!pump && pumpOn && !pumpOff)
            pumpOff = t;
        if (!boostOff && *(uint8_t *)Output(logic, 4, "BOOL", "Active") == 0)
            boostOff = t;
    }
    EXPECT_LT(worst, 0.3) << "the room stays near 21 °C from the second hour on";
    EXPECT_NEAR((double)pumpOn, 60, 10) << "the pump follows the boost after the on-delay";
    ASSERT_GT(boostOff, 0u);
    EXPECT_LT(boostOff, pumpOn + 500) << "the boost ends at 19 °C within minutes";
    EXPECT_NEAR((double)pumpOff, (double)pumpOn + 600, 10) << "but the pump runs its minimum 600 s";

    /* Before the restart: a press toggles the light, sets OnOff and stores
     * the room's reading; the pump is held off (MinOff) from its last change. */
    Write("Button", "BOOL(True)");
    LiveTurn(logic, 1);
    LiveTurn(logic, 1);
    Write("Button", "BOOL(False)");
    LiveTurn(logic, 1);
    const double stored = *(double *)Output(logic, 12, "DEC", "Value");
    EXPECT_NEAR(stored, room, 0.01);
    Write("Room", "DOUBLE(99)");
    LiveTurn(logic, 1);
    EXPECT_EQ(*(double *)Output(logic, 12, "DEC", "Value"), stored) << "Store is 0 now";
    LiveTurn(logic, 61);                /* the interval writes of storage */
    LiveTurn(logic, 1);

    Dispose(logic);
    ASSERT_EQ(VirtualManager_DestroyDevice(&device, 0), 0);
    ASSERT_EQ(VirtualManager_CreateDevice("LOGIC", definition, &device), 0);
    logic = (Logic *)device->owner;
    json_decref(definition);
    EXPECT_EQ(*(uint8_t *)Output(logic, 9, "BOOL", "Output"), 1) << "the light stays toggled on";
    EXPECT_EQ(*(uint8_t *)Output(logic, 11, "BOOL", "Output"), 1) << "OnOff keeps what On set";
    EXPECT_EQ(*(double *)Output(logic, 12, "DEC", "Value"), stored) << "Memory keeps its number";
    /* MinOnMinOff: a pump change made just now holds across the restart. */
    Write("Room", "DOUBLE(10)");        /* the boost comes back on: the pump follows after 60 s */
    for (int i = 0; i < 14; i++)
        LiveTurn(logic, 5);
    ASSERT_EQ(Get("Pump"), "\"BOOL(True)\"");
    Write("Room", "DOUBLE(25)");
    LiveTurn(logic, 5);
    LiveTurn(logic, 1);                 /* writes the hold end */
    Dispose(logic);
    ASSERT_EQ(VirtualManager_DestroyDevice(&device, 0), 0);
    definition = Json(std::string("{\"id\": \"") + vmtest::DEV_A + "\", \"name\": \"Room\", \"model\": \"LOGIC\", \"data\": " +
                      PROGRAM + "}");
    ASSERT_EQ(VirtualManager_CreateDevice("LOGIC", definition, &device), 0);
    json_decref(definition);
    logic = (Logic *)device->owner;
    EXPECT_EQ(*(uint8_t *)Output(logic, 6, "BOOL", "Output"), 1) << "the pump's output comes back";
    Write("Room", "DOUBLE(25)");
    LiveTurn(logic, 1);
    LiveTurn(logic, 1);
    EXPECT_EQ(*(uint8_t *)Output(logic, 6, "BOOL", "Blocked"), 1) << "and its minimum on time still holds";
    EXPECT_GT(*(double *)Output(logic, 6, "DEC", "Time"), 500);
    (void)start;
}
