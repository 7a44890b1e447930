/* The ownership module registry and the claim window on the test clock. */
#include "OwnerTrustTestSupport.h"

#include "ControllerModule.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"

#include <gtest/gtest.h>

#include <string.h>
#include <vector>

namespace {

int Yes(void *) { return 1; }
int No(void *) { return 0; }

// Builds a module that registers without complaint unless the flags conflict. The device type must
// be this build's own, and both callbacks must be set. Tests spoil single fields afterwards.
OwnerTrustModule Module(uint8_t permissive, uint8_t multiOwner, uint8_t alwaysOpen)
{
    OwnerTrustModule m;
    memset(&m, 0, sizeof m);
    EXPECT_EQ(0, uuid_Parse(&m.deviceType, VARURORI_DEVICE_TYPE));
    m.permissive = permissive;
    m.multiOwner = multiOwner;
    m.alwaysOpen = alwaysOpen;
    m.admit = Yes;
    m.resetAllowed = Yes;
    return m;
}

// Persistence callbacks that keep nothing. Setting them is what lets the module count as restored.
int SaveNothing(void *, uint8_t *, int32_t) { return 0; }
void RestoreNothing(void *, const uint8_t *, int) {}

struct Event {
    int open;
    int32_t reason;
};

// The listener: context is the test's vector of events, so the order and number of notifications
// can be checked.
void Record(int open, int32_t reason, void *context)
{
    ((std::vector<Event> *)context)->push_back({open, reason});
}

// A plain static because the predicate is a bare function pointer. SetUp clears it so that one
// test's hold does not carry over.
int s_Hold;
int Hold(void *) { return s_Hold; }

struct ClaimWindow : ::testing::Test {
    void SetUp() override
    {
        // The module registry is global, and a second registration is refused, so it is emptied
        // before and after each test.
        OwnerTrust_Module_ResetForTest();
        s_Hold = 0;
    }
    void TearDown() override { OwnerTrust_Module_ResetForTest(); }
    // m lives only for this call, so later steps depend on the registry not holding on to its
    // address. Without the persistence step every press would be refused as not restored.
    void Register(OwnerTrustModule m)
    {
        ASSERT_EQ(0, OwnerTrust_RegisterModule(&m));
        ASSERT_EQ(0, OwnerTrust_Module_SetPersistence(SaveNothing, RestoreNothing));
    }
    ot::Trust trust;
    std::vector<Event> events;
};

TEST_F(ClaimWindow, RegistrationRefusesEachFaultWithItsCodeAndLine)
{
    OwnerTrustModule good = Module(1, 1, 0);
    // Each variant departs from a module that would register in one respect, so the code returned
    // can be tied to that one fault.
    OwnerTrustModule noAdmit = good, noReset = good, otherType = good, multiStrict = Module(0, 1, 0),
                     openSingle = Module(1, 0, 1);
    noAdmit.admit = nullptr;
    noReset.resetAllowed = nullptr;
    otherType.deviceType.data[15] ^= 1;
    struct Case {
        const char *name;
        const OwnerTrustModule *module;
        int code;
        const char *line;
    } cases[] = {
        {"null", nullptr, -1, "admit/resetAllowed are mandatory (PP §8.4)"},
        {"no admit", &noAdmit, -1, "admit/resetAllowed are mandatory (PP §8.4)"},
        {"no reset consent", &noReset, -1, "admit/resetAllowed are mandatory (PP §8.4)"},
        {"other device type", &otherType, -3, "deviceType does not match this build (PP §18.7)"},
        {"multi-owner, not permissive", &multiStrict, -4, "multiOwner requires permissive (C8, OwnerTrustKZ PRD01)"},
        {"always open, single owner", &openSingle, -5, "alwaysOpen requires multiOwner (C9, PP §8.1-A2)"},
    };
    for (const Case &c : cases) {
        // The refusal is printed to stdout. Capturing anew for each case lets the whole output be
        // compared, which also shows that nothing else was printed.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.code, OwnerTrust_RegisterModule(c.module)) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ("❌ OwnerTrust: module registration refused — " + std::string(c.line) + "\n", out) << c.name;
        // Nothing may stay registered after a refusal, otherwise the next case would meet -2
        // instead of its own code.
        EXPECT_EQ(nullptr, OwnerTrust_GetModule()) << c.name;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, OwnerTrust_RegisterModule(&good));
    EXPECT_EQ(-2, OwnerTrust_RegisterModule(&good));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("✅ OwnerTrust: module registered for type a3d1e733-06cb-4741-8570-15393e262402"
                                          " — PERMISSIVE admission (PP §8.4 explicit) — MULTI-OWNER session UM"));
    EXPECT_NE(std::string::npos, out.find("a module is already registered"));
    EXPECT_EQ(3u, OwnerTrust_Module_Capabilities());
}

TEST_F(ClaimWindow, RefusalsComeInOrderAndKeepTheWindowShut)
{
    // The reasons appear one at a time as each is removed: no module, then state not restored,
    // then nullptr, which means a press may open the window.
    EXPECT_STREQ("no module registered (PP §18.7)", OwnerTrust_UM_Refusal());
    OwnerTrustModule single = Module(1, 0, 0);
    ASSERT_EQ(0, OwnerTrust_RegisterModule(&single));
    EXPECT_STREQ("module state not restored yet (PP §8.2(4))", OwnerTrust_UM_Refusal());
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(1, 0));
    ASSERT_EQ(0, OwnerTrust_Module_SetPersistence(SaveNothing, RestoreNothing));
    EXPECT_EQ(nullptr, OwnerTrust_UM_Refusal());
    EXPECT_EQ(4u, OwnerTrust_Module_Capabilities());
    /* a single-owner module refuses an owned device */
    ot::Record owner(ot::OwnerKey(ot::OWNER_A, 1));
    // A pending owner already counts as owned here. A multi-owner module would not be stopped by
    // this.
    ASSERT_EQ(0, OwnerTrust_SetPendingOwner(owner.record));
    EXPECT_STREQ("device is owned", OwnerTrust_UM_Refusal());
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(1, 0));
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
}

TEST_F(ClaimWindow, AdmissionDeclinedKeepsItShut)
{
    OwnerTrustModule m = Module(1, 1, 0);
    m.admit = No;
    Register(m);
    // Module and state are in order, so the admit callback's 0 is the only reason left.
    EXPECT_STREQ("admission policy declined (PP §8.2)", OwnerTrust_UM_Refusal());
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(1, 0));
}

TEST_F(ClaimWindow, PressOpensForTwoMinutesAndAFurtherPressMovesTheCloseTime)
{
    Register(Module(1, 1, 0));
    OwnerTrust_UM_SetListener(Record, &events);
    // The default pattern wants exactly one click, so more clicks do not count as a press. A long
    // hold does no harm: one click held for 3000 ms opens the window.
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(2, 0)) << "two clicks";
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(5, 0)) << "the factory reset's five";
    uint64_t t0 = trust.clock.mono;
    EXPECT_EQ(1, OwnerTrust_UM_OnButton(1, 3000));
    trust.clock.Advance(60000);
    EXPECT_EQ(1, OwnerTrust_UM_OnButton(1, 0)) << "re-armed";
    ASSERT_EQ(1u, events.size()) << "opening notifies once";
    EXPECT_EQ(1, events[0].open);
    EXPECT_EQ(0, events[0].reason);
    // OnButton reads the test clock, while Work takes the time as an argument. The first press
    // would close at t0 + 120000, the second, at t0 + 60000, moves that to t0 + 180000. Hence open
    // here and at t0 + 179999, and closed on the exact millisecond t0 + 180000.
    OwnerTrust_UM_Work(t0 + 120000);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen()) << "the second press moved the close time";
    OwnerTrust_UM_Work(t0 + 60000 + 119999);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
    OwnerTrust_UM_Work(t0 + 60000 + 120000);
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(0, events[1].open);
    EXPECT_EQ(OWNERTRUST_UM_CLOSED_TIMEOUT, events[1].reason);
    OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    EXPECT_EQ(2u, events.size()) << "closing a closed window notifies no one";
}

TEST_F(ClaimWindow, HoldPredicateSlidesTheWindowUntilItLetsGo)
{
    Register(Module(1, 1, 0));
    OwnerTrust_UM_SetHoldPredicate(Hold, nullptr);
    uint64_t t0 = trust.clock.mono;
    ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
    s_Hold = 1;
    // Passes every 50 s for ten minutes, each well inside the 120 s window. While the predicate
    // holds, each pass moves the close time on, so the window outlives its first two minutes.
    for (uint64_t t = t0; t < t0 + 600000; t += 50000)
        OwnerTrust_UM_Work(t);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
    uint64_t last = t0 + 600000;
    // This last pass under the hold sets the final close time, last + 120000. The predicate must
    // let go after it, not before, or the count would start from the pass 50 s earlier.
    OwnerTrust_UM_Work(last);
    s_Hold = 0;
    OwnerTrust_UM_Work(last + 119999);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
    OwnerTrust_UM_Work(last + 120000);
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
}

TEST_F(ClaimWindow, WithoutListenerStateStillChangesAndClaimClosesWithReasonZero)
{
    Register(Module(1, 1, 0));
    ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
    EXPECT_EQ(1, OwnerTrust_UM_GetState());
    // The listener arrives after the opening, so it sees the close alone and events holds one
    // entry, not two.
    OwnerTrust_UM_SetListener(Record, &events);
    OwnerTrust_UM_CloseOnClaim();
    EXPECT_EQ(0, OwnerTrust_UM_GetState());
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(OWNERTRUST_UM_CLOSED_CLAIM, events[0].reason);
}

TEST_F(ClaimWindow, ButtonPatternNeedsItsClicksAndHold)
{
    Register(Module(1, 1, 0));
    // Zero clicks is no pattern and is refused.
    EXPECT_EQ(-1, OwnerTrust_UM_SetButtonPattern(0, 0));
    ASSERT_EQ(0, OwnerTrust_UM_SetButtonPattern(2, 1500));
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(1, 2000));
    // Both parts must match: one click fails however long the hold, and 1499 ms falls just short.
    // The hold limit is inclusive, so 1500 ms opens.
    EXPECT_EQ(0, OwnerTrust_UM_OnButton(2, 1499));
    EXPECT_EQ(1, OwnerTrust_UM_OnButton(2, 1500));
}

TEST_F(ClaimWindow, AlwaysOpenModuleOpensAfterAMinuteAndReopensAfterAClose)
{
    Register(Module(1, 1, 1));
    // No button is pressed in this test; Work alone opens the window once the time it is given
    // reaches 60000.
    OwnerTrust_UM_Work(59999);
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    OwnerTrust_UM_Work(60000);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
    OwnerTrust_UM_Work(60000 + 10 * 120000);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen()) << "never times out";
    OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    // An outside close lasts only until the next pass, here one millisecond later, with no second
    // minute to wait.
    OwnerTrust_UM_Work(60000 + 10 * 120000 + 1);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
}

TEST_F(ClaimWindow, NoModuleBannerOnceTenSecondsAfterTheFirstPass)
{
    const char *banner =
        "❌ OwnerTrust: NO MODULE REGISTERED — UnsafeMode permanently closed, enrollment impossible (PP §18.7)\n";
    testing::internal::CaptureStdout();
    // With the first pass taken as 1 ms, the banner is due at 10001: at 10000 only 9999 ms have
    // gone by. The pass at 50000 shows that it is not printed twice.
    OwnerTrust_UM_Work(0);          /* recorded as 1 ms */
    OwnerTrust_UM_Work(10000);
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    testing::internal::CaptureStdout();
    OwnerTrust_UM_Work(10001);
    OwnerTrust_UM_Work(50000);
    EXPECT_EQ(banner, testing::internal::GetCapturedStdout());
}

TEST_F(ClaimWindow, ControllerModuleRegistersMultiOwnerAndRestored)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, ControllerModule_Register());
    EXPECT_EQ(-2, ControllerModule_Register()) << "a second registration is refused";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, OwnerTrust_Module_MultiOwner());
    EXPECT_EQ(0, OwnerTrust_Module_AlwaysOpen());
    // Registering the controller's module also settles its persistence, so unlike the modules
    // above it needs no separate call before a press can be accepted.
    EXPECT_EQ(1, OwnerTrust_Module_IsRestored());
    EXPECT_EQ(1, ControllerModule_IsRestored());
    EXPECT_EQ(nullptr, OwnerTrust_UM_Refusal());
    uint8_t state[64];
    // Filled with 0xee so that the zeros checked below must have been written by Save. It returns
    // 1 but clears the rest of the 64 bytes too.
    memset(state, 0xee, sizeof state);
    EXPECT_EQ(-1, ControllerModule_Save(nullptr, nullptr, 64));
    EXPECT_EQ(-1, ControllerModule_Save(nullptr, state, 0));
    EXPECT_EQ(1, ControllerModule_Save(nullptr, state, 64));
    EXPECT_EQ(1, state[0]);
    for (int i = 1; i < 64; i++)
        EXPECT_EQ(0, state[i]) << i;
    // StateChanged has the module's state saved into the ownership store; reading it back must
    // give the same 64 bytes as the direct Save.
    EXPECT_EQ(0, OwnerTrust_Module_StateChanged());
    uint8_t stored[64];
    EXPECT_EQ(1, OwnerTrust_GetModuleState(stored));
    EXPECT_EQ(0, memcmp(state, stored, 64));
}

} // namespace
