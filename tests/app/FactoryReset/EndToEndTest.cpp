/* Five presses on an owned controller in a sandbox root, with the stand-in
 * I/O board and its MCU's bootloader side on a pty: the owners and the
 * shared users' certificates go, the board takes its EEPROM reset, the
 * bootloader client erases the MCU's application (a ROM image is there to
 * put it back), the detached script runs against stub tools to the reboot
 * and stages a keep archive that brings back only the unit's identity. */
#include "FactoryResetTestSupport.h"

#include "../../Libs/Hardware/HWFS/MemoryStore.h"
#include "../../Libs/OwnerTrust/OwnerTrustTestSupport.h"
#include "LogCapture.h"
#include "Peers.h"

#include "Libs/Daemon/Args.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/JSON/JSON.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/Quintara/Bootloader/QuintaraBootloaderClient.h"
#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fr;
using namespace ot;

namespace {

int Consent(void *) { return 1; }
int SaveNothing(void *, uint8_t *, int32_t) { return 0; }
void RestoreNothing(void *, const uint8_t *, int) {}

/* The stand-in board with its MCU on a pty, the controller's line and
 * board object, all on the test clock. */
struct Board {
    Board(TestClock &testClock, const SandboxRoot &sandbox) : clock(testClock), root(sandbox)
    {
        HardwareMemory_Initialize(&memory, &store, 0x8000, MemoryStore::Read, MemoryStore::Write);
        HWFS_Initialize(&fs, &memory);
    }
    ~Board()
    {
        g_Hardware = nullptr;
        Hardware_DisposePtr(&hardware);
        wComLink_Dispose(&link);
        Serial_Dispose(&port);
        HWFS_Dispose(&fs);
        HardwareMemory_Dispose(&memory);
    }
    bool Start()
    {
        if (!peer.Start("mcu_board.py", scratch.File("board.sock"), {"--channels", "[]"}))
            return false;
        Command("time " + std::to_string(clock.mono));
        /* Device paths go under the sandbox root: the pty is reached there. */
        mkdir(root.Path("/dev").c_str(), 0755);
        mkdir(root.Path("/dev/pts").c_str(), 0755);
        if (symlink(peer.pty.c_str(), root.Path(peer.pty).c_str()) != 0)
            return false;
        Serial_Initialize(&port, peer.pty.c_str(), 115200, 'n', 8, 1);
        wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite,
                            Serial_CarrierClose);
        return Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &fs, &hardware) == 0;
    }
    std::string Command(const std::string &line) { return peer.Command(line); }
    /* A main-loop pass: the link, the board object, the factory reset. */
    void Step(uint64_t ms)
    {
        clock.Advance(ms);
        wComLink_Work(&link, clock.mono);
        Hardware_Work(hardware, clock.mono);
        FactoryResetMcu_Work(clock.mono);
        Command("time " + std::to_string(clock.mono));
    }

    TestClock &clock;
    const SandboxRoot &root;
    TempDir scratch;
    MemoryStore store;
    HardwareMemory memory;
    HWFS fs;
    ControlledPeer peer;
    Serial port;
    wComLink link;
    Hardware *hardware = nullptr;
};

} // namespace

TEST(FactoryResetEndToEnd, FivePressesReturnAnOwnedUnitToItsShippedState)
{
    ASSERT_EQ(0, system("/usr/bin/unshare -rm /bin/true")) << "the sandbox needs user and mount namespaces";
    OwnerTrust_Module_ResetForTest();
    FactoryResetMcu_ResetForTest();
    ResetSeams();
    g_Seams.real = true;
    Args_Dispose();
    ASSERT_EQ(0, Args_Add("download_host", "localhost:1"));   /* the MCU's firmware listing stays here */
    Trust trust;
    LogCapture log;
    InstallDevice(trust.place, DeviceCert());
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    OwnerTrustModule m;
    memset(&m, 0, sizeof m);
    ASSERT_EQ(0, uuid_Parse(&m.deviceType, VARURORI_DEVICE_TYPE));
    m.admit = Consent;
    m.resetAllowed = Consent;
    ASSERT_EQ(0, OwnerTrust_RegisterModule(&m));
    ASSERT_EQ(0, OwnerTrust_Module_SetPersistence(SaveNothing, RestoreNothing));
    {
        Record key(OwnerKey(OWNER_A, 1)), cert(OwnerCert(OWNER_A, 1));
        ASSERT_EQ(0, OwnerTrust_SetPendingOwner(key.record));
        ASSERT_EQ(0, OwnerTrust_SetVerifiedOwner(cert.record));
    }
    WriteBytes(trust.place.Public(STRANGER), OwnerCert(STRANGER, 3, 4));
    WriteBytes(trust.place.Public(OWNER_B), OwnerCert(OWNER_B, 2, 4));
    std::string wrapKey = ReadWholeFile(trust.place.WrapKey());
    ASSERT_FALSE(wrapKey.empty());

    ResetSandbox box(trust.place.root);
    ASSERT_EQ(0, FactoryReset_SetShell(box.Shell().c_str()));
    /* The ROM image that could put the MCU's application back (its name is
     * what the lookup reads). */
    RunCommand("mkdir -p '" + box.Path("/usr/lib/vexa/firmware") + "'");
    WriteWholeFile(box.Path("/usr/lib/vexa/firmware/PT_v3_production_9.ofw"), "");
    Board board(trust.clock, trust.place.root);
    ASSERT_TRUE(board.Start());
    g_Hardware = board.hardware;
    /* Online, and the MCU's identity from its bootloader heartbeats. */
    for (int i = 0; i < 500 && !(board.hardware->peerOnline && board.hardware->mcuInfo.modelName[0]); i++)
        board.Step(10);
    ASSERT_TRUE(board.hardware->peerOnline) << "the board's heartbeats\n" << Join(log.Texts());
    ASSERT_STREQ("PT", board.hardware->mcuInfo.modelName);
    ASSERT_EQ(2, board.hardware->mcuInfo.mode);

    VexaController_ButtonEvent(nullptr, 5, 0);
    EXPECT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());
    EXPECT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState());
    EXPECT_EQ("PT 3 0", g_Seams.romQuery);
    for (int i = 0; i < 4000 && FactoryResetMcu_GetState() != FactoryResetMcu_Done; i++)
        board.Step(20);
    ASSERT_EQ(FactoryResetMcu_Done, FactoryResetMcu_GetState()) << ::testing::PrintToString(log.Texts());

    /* What the board itself saw: one EEPROM reset, then one erase that left
     * its MCU in the bootloader with nothing programmed. */
    std::string stats = board.Command("stats");
    EXPECT_NE(std::string::npos, stats.find("\"eraseRequests\": 1")) << stats;
    std::string reply = board.Command("btl");
    json_t *btl = reply.compare(0, 3, "ok ") == 0 ? json_loads(reply.c_str() + 3, 0, nullptr) : nullptr;
    ASSERT_NE(nullptr, btl) << reply;
    EXPECT_EQ(1, JSON_getInt(btl, "counts/Erase", -1, nullptr)) << reply;
    EXPECT_EQ(0, JSON_getInt(btl, "counts/Program", -1, nullptr)) << reply;
    EXPECT_EQ(1, JSON_getInt(btl, "mode", -1, nullptr)) << reply;
    EXPECT_EQ(0, JSON_getInt(btl, "imageBytes", -1, nullptr)) << reply;
    json_decref(btl);
    EXPECT_EQ((uint32_t)Hardware_Erase_Done, board.hardware->eraseState);
    EXPECT_EQ(1, g_Seams.eraseCalls);
    EXPECT_EQ(1, board.hardware->bootloader->hold);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset",
                           "Factory reset: MCU application erased, the MCU is in its bootloader"));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset",
                           "Factory reset: MCU phase over (done), handing over to the storage/OS reset"));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "VexaController",
                           "Factory reset: handing over to the embedded reset script (/tmp)"));
    /* Held, the client starts no programming of the empty MCU in the time
     * the script takes to stop the controller. */
    for (int i = 0; i < 500; i++)
        board.Step(20);
    EXPECT_TRUE(board.hardware->bootloader->state == QuintaraBootloaderClient_State_Idle)
        << QuintaraBootloaderClient_State_Str(board.hardware->bootloader->state);

    ASSERT_TRUE(box.WaitForReboot()) << Join(box.Log());
    struct stat st;
    EXPECT_NE(0, stat(trust.place.Public(STRANGER).c_str(), &st));
    EXPECT_NE(0, stat(trust.place.Public(OWNER_B).c_str(), &st));
    EXPECT_TRUE(InOrder(box.Log(), {"logger -t vexa-factory-reset keep set saved (etc/vexa etc/wrap.key)",
                                    "VexaController stop", "mkfs.ext4 -F -L Vexa " + box.Path("/dev/sda1"),
                                    "jffs2reset -y", "reboot"}));

    TempDir restored;
    int status = -1;
    RunCommand("tar -xzf '" + box.Path("/overlay/sysupgrade.tgz") + "' -C '" + restored.path + "'", &status);
    ASSERT_EQ(0, status);
    Bytes store = ToBytes(ReadWholeFile(restored.File("etc/vexa/owner.trust")));
    OwnerTrustStoreRecord record;
    ASSERT_EQ(0, OwnerTrust_Store_Deserialize(&record, store.data(), (uint32_t)store.size()));
    EXPECT_EQ(OWNERTRUST_STATE_UNOWNED, record.state);
    EXPECT_EQ(0, record.ownerCount);
    EXPECT_EQ(Hex(DeviceCert()),
              Hex(ToBytes(ReadWholeFile(restored.File(std::string("etc/vexa/certs/") + DEVICE_ID + ".public")))));
    EXPECT_NE(0, stat(restored.File(std::string("etc/vexa/certs/") + STRANGER + ".public").c_str(), &st));
    EXPECT_EQ(wrapKey, ReadWholeFile(restored.File("etc/wrap.key")));

    FactoryReset_SetShell(NO_HOST_SHELL);
    OwnerTrust_Module_ResetForTest();
    FactoryResetMcu_ResetForTest();
    ResetSeams();
    Args_Dispose();
}
