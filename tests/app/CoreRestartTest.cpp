/* The interactive loop's restart, armed from inside a pass: the loop ends
 * after the pass in which the deadline is reached, everything is disposed,
 * and the caller is told to execute the program again. */
#include "AppFixture.h"
#include "NetNamespace.h"

#include "VexaController.h"

#include "Libs/Services/Services.h"

namespace {

/* Passes seen by the claim-window step, and the one that arms the restart. */
int g_Passes;
int g_ArmAt;
uint64_t g_ArmDelay;
TestClock *g_Clock;         /* moved on by 10 ms a pass */

}  // namespace

#define VEXA_UM_WORK_SYMBOL "_Z18OwnerTrust_UM_Work" VEXA_CXX_UINT64

extern "C" int RealUMWork(uint64_t now) __asm__("__real_" VEXA_UM_WORK_SYMBOL);
extern "C" int WrapUMWork(uint64_t now) __asm__("__wrap_" VEXA_UM_WORK_SYMBOL);
extern "C" int WrapUMWork(uint64_t now)
{
    if (++g_Passes == g_ArmAt)
        VaruRori_Reboot(g_ArmDelay, VARURORI_REBOOT_SOFTWARE);
    if (g_Clock)
        g_Clock->Advance(10);
    return RealUMWork(now);
}

TEST_F(AppTest, InteractiveLoopEndsForARestartArmedInsideAPassAndDisposesEverything)
{
    struct Case {
        int armAt;
        uint64_t delay;
    } cases[] = {{5, 0}, {3, 40}};
    for (const Case &c : cases) {
        int result = NetNamespace_Run("02:11:22:33:44:55", [&] {
            g_Passes = 0;
            g_ArmAt = c.armAt;
            g_ArmDelay = c.delay;
            g_Clock = &clock;
            int restart = VexaController_RunInteractive(0);
            g_Clock = nullptr;
            if (restart != 1)
                return 10;
            if (g_VaruRori.restartReason != VARURORI_REBOOT_SOFTWARE)
                return 11;
            if (g_Services != nullptr || g_VaruRori.config != nullptr)
                return 12;      /* disposed before returning */
            /* The pass that reaches the deadline is the last one. */
            if (c.delay == 0 && g_Passes > c.armAt + 1)
                return 13;
            if (c.delay > 0 && (g_Passes < c.armAt + 4 || g_Passes > c.armAt + 6))
                return 14;      /* it ran until its deadline, 40 ms of passes */
            return 0;
        });
        if (result == -1)
            GTEST_SKIP() << NETNS_SKIP_MESSAGE;
        EXPECT_EQ(result, 0) << "armed at pass " << c.armAt << " with " << c.delay << " ms";
    }
}
