/* Starting the factory reset from the push button: the module's consent,
 * the ownership steps (owners, store leftovers, share certificates, the
 * claim window) and the hand-over to the MCU phase, in an ownership
 * sandbox with a real owner store and certificates. */
#include "FactoryResetTestSupport.h"

#include "../../Libs/OwnerTrust/OwnerTrustTestSupport.h"
#include "LogCapture.h"

#include "Libs/Hardware/Hardware.h"
#include "Libs/Linux/StatusLed.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fr;
using namespace ot;

namespace {

int s_Consent;
// Answers both admit and resetAllowed, so one value decides whether the module agrees.
int Consent(void *) { return s_Consent; }
int SaveNothing(void *, uint8_t *, int32_t) { return 0; }
void RestoreNothing(void *, const uint8_t *, int) {}
// -2 says that the listener was not called, -1 that the window opened last, and another value is
// the reason of the last close.
int32_t s_ClosedWith;
void Listen(int open, int32_t reason, void *) { s_ClosedWith = open ? -1 : reason; }
// Put in place of fsync through g_File_Sync, it makes a store write fail with an I/O error. The
// pointer is global, so the tests that use it set fsync back right after the call under test.
int FailSync(int) { errno = EIO; return -1; }

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

struct ResetStart : ::testing::Test {
    void SetUp() override
    {
        OwnerTrust_Module_ResetForTest();
        FactoryResetMcu_ResetForTest();
        ResetSeams();
        s_ClosedWith = -2;
        // With no hardware the MCU phase hands over at once, so these tests need no clock; the one
        // that needs a running phase sets a board of its own.
        g_Hardware = nullptr;
    }
    void TearDown() override
    {
        OwnerTrust_UM_SetListener(nullptr, nullptr);
        OwnerTrust_Module_ResetForTest();
        FactoryResetMcu_ResetForTest();
        // The board it may point to was local to the test body and is gone by now.
        g_Hardware = nullptr;
    }
    void Register(int consent)
    {
        s_Consent = consent;
        OwnerTrustModule m;
        memset(&m, 0, sizeof m);
        ASSERT_EQ(0, uuid_Parse(&m.deviceType, VARURORI_DEVICE_TYPE));
        m.permissive = 1;
        m.multiOwner = 1;
        m.admit = Consent;
        m.resetAllowed = Consent;
        ASSERT_EQ(0, OwnerTrust_RegisterModule(&m));
        ASSERT_EQ(0, OwnerTrust_Module_SetPersistence(SaveNothing, RestoreNothing));
    }
    void Own()
    {
        Record key(OwnerKey(OWNER_A, 1)), cert(OwnerCert(OWNER_A, 1));
        ASSERT_EQ(0, OwnerTrust_SetPendingOwner(key.record));
        ASSERT_EQ(0, OwnerTrust_SetVerifiedOwner(cert.record));
    }
    /* An owned unit with store leftovers, a device certificate and a
     * shared user's certificate. */
    void Furnish()
    {
        Own();
        WriteWholeFile(trust.Store(".bak"), "old");
        WriteWholeFile(trust.Store(".tmp"), "torn");
        // The device's own certificate has to survive a reset and the stranger's has to go, which
        // shows that the reset does not remove certificates wholesale.
        WriteBytes(trust.place.Public(DEVICE_ID), DeviceCert());
        WriteBytes(trust.place.Public(STRANGER), OwnerCert(STRANGER, 3, 4));
    }
    bool LedsShowTheReset() const
    {
        // Compares the whole list, so LED calls made while the test was set up have to be cleared
        // first.
        std::vector<std::pair<int32_t, int32_t>> want = {{0, STATUSLED_ON}, {1, STATUSLED_OFF}, {2, STATUSLED_OFF}};
        return g_Seams.leds == want;
    }
    Trust trust;
    LogCapture log;
};

} // namespace

TEST_F(ResetStart, OnlyFivePressesWithTheModulesConsentStartIt)
{
    struct {
        const char *name;
        int32_t presses;
        int module;       /* -1 none, else its consent */
        // Both flags false mean a press count other than five: no refusal is logged and no LED
        // changes.
        bool started;
        bool refused;
    } cases[] = {
        {"four presses", 4, 1, false, false},
        {"six presses", 6, 1, false, false},
        {"one press", 1, 1, false, false},
        {"no module", 5, -1, false, true},
        {"module refuses", 5, 0, false, true},
        {"module answers 2", 5, 2, false, true},
        {"consent", 5, 1, true, false},
    };
    for (const auto &c : cases) {
        SetUp();
        // A case that did not start the reset leaves its owner behind, which the next one must not
        // inherit.
        OwnerTrust_Reset();
        if (c.module >= 0)
            Register(c.module);
        Furnish();
        // Cleared after the furnishing, so that just the button's own effects are counted.
        log.lines.clear();
        g_Seams.leds.clear();
        VexaController_ButtonEvent(nullptr, c.presses, 0);
        EXPECT_EQ(c.started, OwnerTrust_GetState() == OWNERTRUST_STATE_UNOWNED) << c.name;
        EXPECT_EQ(c.started, !Exists(trust.Store(".bak")) && !Exists(trust.Store(".tmp"))) << c.name;
        EXPECT_EQ(c.started, !Exists(trust.place.Public(STRANGER))) << c.name << ": the shared user's certificate";
        EXPECT_TRUE(Exists(trust.place.Public(DEVICE_ID))) << c.name;
        // HandOver counts as Done here: with no hardware the phase has handed over, and its finish
        // waits for a Work pass that this test does not make. Where the reset did not start, the
        // phase must still be Idle.
        EXPECT_EQ(c.started ? FactoryResetMcu_Done : FactoryResetMcu_Idle,
                  FactoryResetMcu_GetState() == FactoryResetMcu_HandOver ? FactoryResetMcu_Done
                                                                          : FactoryResetMcu_GetState())
            << c.name;
        EXPECT_EQ(c.refused ? 1 : 0, log.Count(NLOG_LEVEL_WRN, "FactoryReset", "Factory reset refused by the module"))
            << c.name;
        if (c.refused)
            EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, STATUSLED_BLINK_FAST}}), g_Seams.leds) << c.name;
        else if (c.started)
            EXPECT_TRUE(LedsShowTheReset()) << c.name;
        else
            EXPECT_TRUE(g_Seams.leds.empty()) << c.name;
    }
    // The log is emptied in every case, so this sees the last one alone; the case that starts the
    // reset has to stay at the end of the table.
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset",
                           "Factory reset: MCU phase over (no hardware), handing over to the storage/OS reset"));
}

TEST_F(ResetStart, OpenClaimWindowIsClosedAsExternal)
{
    Register(1);
    ASSERT_EQ(0, OwnerTrust_UM_SetListener(Listen, nullptr));
    // One press opens the window, and the reset, called directly here, then has to close it
    // itself.
    ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
    ASSERT_EQ(1, OwnerTrust_UM_IsOpen());
    EXPECT_EQ(0, VexaController_FactoryReset());
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    EXPECT_EQ(OWNERTRUST_UM_CLOSED_EXTERNAL, s_ClosedWith);
}

TEST_F(ResetStart, SecondBurstRepeatsTheOwnershipStepsAndLeavesTheMcuPhaseAlone)
{
    Register(1);
    Hardware board;
    // Online and in mode 2, the board lets the phase enter the EEPROM reset, where it stays
    // because nothing here steps it.
    memset(&board, 0, sizeof(board));
    board.peerOnline = 1;
    board.mcuInfo.mode = 2;
    g_Hardware = &board;
    Own();
    ASSERT_EQ(0, VexaController_FactoryReset());
    ASSERT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState());
    // Owned again, so that the second call has something to remove; otherwise the UNOWNED check
    // below would prove nothing.
    Own();
    ASSERT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
    EXPECT_EQ(0, VexaController_FactoryReset());
    EXPECT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset",
                           "Factory reset: MCU phase already running (state 1), ignoring"));
    EXPECT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState());
}

TEST_F(ResetStart, OwnersCannotSurviveAFailedOwnershipReset)
{
    Register(1);
    Own();
    /* The empty store cannot be written: the old one goes instead. */
    g_File_Sync = FailSync;
    EXPECT_EQ(0, VexaController_FactoryReset());
    g_File_Sync = fsync;
    EXPECT_FALSE(Exists(trust.Store())) << "the keep set must not carry the old owners into the next boot";
    // The middle of the line is left open here, so its two ends are looked for; both have to be in
    // the same line.
    int warned = 0;
    for (const std::string &line : log.Texts())
        warned += line.find("FactoryReset: OwnerTrust_Reset: ") != std::string::npos &&
                  line.find(" — enrollment may need one power cycle") != std::string::npos;
    EXPECT_EQ(1, warned);
    EXPECT_EQ(FactoryResetMcu_HandOver, FactoryResetMcu_GetState());

    /* Neither written nor removable: the reset stops before the MCU phase. */
    SetUp();
    OwnerTrust_Dispose();
    g_OwnerTrust.initialized = 1;
    Register(1);
    Own();
    g_Seams.leds.clear();
    // A folder in the store's place cannot be unlinked: Linux answers errno 21 (is a directory).
    // The file put inside makes rmdir fail as well, so no plain removal works.
    ASSERT_EQ(0, unlink(trust.Store().c_str()));
    ASSERT_EQ(0, mkdir(trust.Store().c_str(), 0700));
    WriteWholeFile(trust.Store() + "/pinned", "x");
    g_File_Sync = FailSync;
    EXPECT_EQ(-1, VexaController_FactoryReset());
    g_File_Sync = fsync;
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "FactoryReset",
                           "Factory reset stopped: /etc/vexa/owner.trust cannot be removed (errno=21), the old owners "
                           "would come back"));
    EXPECT_EQ(FactoryResetMcu_Idle, FactoryResetMcu_GetState());
    // LEDs may have been set before the reset stopped, so the last call is the one that counts.
    EXPECT_EQ(std::make_pair(0, (int32_t)STATUSLED_BLINK_FAST), g_Seams.leds.back());
    RunCommand("rm -rf '" + trust.Store() + "'");
}

/* The loader takes the newest valid copy among the store, its ".bak" and
 * its ".tmp": a copy that cannot be removed stops the reset, whether the
 * empty store was written or not, so the next boot cannot load it. */
TEST_F(ResetStart, AStoreCopyThatCannotBeRemovedStopsTheReset)
{
    struct Case {
        const char *suffix;
        // False makes the sync fail, true lets the empty store be written; the reset has to stop
        // either way.
        bool storeWritable;
    } cases[] = {{".bak", false}, {".tmp", false}, {".bak", true}, {".tmp", true}};
    for (const Case &c : cases) {
        SetUp();
        OwnerTrust_Dispose();
        g_OwnerTrust.initialized = 1;
        log.lines.clear();
        Register(1);
        Own();
        g_Seams.leds.clear();
        const std::string copy = trust.Store(c.suffix);
        // A real copy may or may not be there; either way the name must be free for mkdir.
        unlink(copy.c_str());
        ASSERT_EQ(0, mkdir(copy.c_str(), 0700));
        WriteWholeFile(copy + "/pinned", "x");
        if (!c.storeWritable)
            g_File_Sync = FailSync;
        EXPECT_EQ(-1, VexaController_FactoryReset()) << c.suffix << " " << c.storeWritable;
        g_File_Sync = fsync;
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "FactoryReset",
                               "Factory reset stopped: /etc/vexa/owner.trust" + std::string(c.suffix) +
                                   " cannot be removed (errno=21), the old owners would come back"))
            << c.suffix << " " << c.storeWritable;
        EXPECT_EQ(FactoryResetMcu_Idle, FactoryResetMcu_GetState()) << c.suffix;
        EXPECT_EQ(std::make_pair(0, (int32_t)STATUSLED_BLINK_FAST), g_Seams.leds.back()) << c.suffix;
        // The table uses each suffix twice, and mkdir would fail on a folder left by the first
        // round.
        RunCommand("rm -rf '" + copy + "'");
    }
}
