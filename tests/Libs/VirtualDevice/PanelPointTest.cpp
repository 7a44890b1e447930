/* The front panel reads device points for its pages: an output as its
 * owner published it, any other point as its owner reads it, with the
 * point's unit. */
#include "Libs/Quintara/Oled/OledService.h"
#include "VirtualTestSupport.h"

using namespace vmtest;

TEST_F(ManagerTest, ThePanelReadsPointsWithTheirUnits)
{
    Device(DEV_A, R"J([{"name": "Temp", "direction": 1, "type": 11, "unit": "°C"},
                       {"name": "Setpoint", "direction": 0, "type": 11}])J");
    ComValue published = Value("DOUBLE(21.5)");
    ASSERT_EQ(0, VirtualPoint_SetValue(Point(std::string(DEV_A) + ".Temp"), &published));
    ComValue written = Value("DOUBLE(19.0)");
    ASSERT_GE(VirtualPoint_ReceivedValue(Point(std::string(DEV_A) + ".Setpoint"), &written), 0);

    struct {
        std::string id;
        int found;
        const char *value, *unit;
    } cases[] = {
        {std::string(DEV_A) + ".Temp", 1, "DOUBLE(21.5000)", "°C"},
        {std::string(DEV_A) + ".Setpoint", 1, "DOUBLE(19.0000)", ""},
        {std::string(DEV_A) + ".Missing", 0, nullptr, ""},
        {std::string(DEV_B) + ".Temp", 0, nullptr, ""},
        {"not a point", 0, nullptr, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.id);
        ComValue value;
        ComValue_Clear(&value);
        char unit[16] = "stale";
        EXPECT_EQ(c.found, OledService_ReadModelPoint(c.id.c_str(), &value, unit, sizeof unit));
        if (c.value) {
            EXPECT_STREQ(c.value, ComValue_ToString(&value));
        }
        EXPECT_STREQ(c.unit, unit);
    }
    EXPECT_EQ(0, OledService_ReadModelPoint(nullptr, nullptr, nullptr, 0));
}
