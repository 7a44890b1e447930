/* Five presses on an owned controller in a sandbox root, with the stand-in
 * I/O board on a pty: the owners and the shared users' certificates go,
 * the board takes its EEPROM reset, the application erase is asked for,
 * the detached script runs against stub tools to the reboot and stages a
 * keep archive that brings back only the unit's identity. */
#include "FactoryResetTestSupport.h"

#include "../../Libs/Hardware/HWFS/MemoryStore.h"
#include "../../Libs/OwnerTrust/OwnerTrustTestSupport.h"
#include "LogCapture.h"
#include "Peers.h"

#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace fr;
using namespace ot;

namespace {

int Consent(void *) { return 1; }
int SaveNothing(void *, uint8_t *, int32_t) { return 0; }
void RestoreNothing(void *, const uint8_t *, int) {}

/* The stand-in board on a pty, the controller's line and board object. */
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
        if (control >= 0) {
            Command("quit");
            close(control);
        }
        peer.Stop();
        wComLink_Dispose(&link);
        Serial_Dispose(&port);
        HWFS_Dispose(&fs);
        HardwareMemory_Dispose(&memory);
    }
    bool Start()
    {
        std::string path = scratch.File("board.sock");
        if (!peer.Start({"/usr/bin/python3", std::string(VEXA_SOURCE_DIR) + "/tests/peers/io_board.py", "--control",
                         path, "--channels", "[]"}))
            return false;
        std::string pty = peer.WaitForLine("PTY ");
        if (pty.empty() || peer.WaitForLine("CONTROL ").empty())
            return false;
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
        if (connect(control, (struct sockaddr *)&a, sizeof(a)) != 0)
            return false;
        Command("time " + std::to_string(clock.mono));
        /* Device paths go under the sandbox root: the pty is reached there. */
        std::string device = pty.substr(4);
        mkdir((root.dir.path + "/dev").c_str(), 0755);
        mkdir((root.dir.path + "/dev/pts").c_str(), 0755);
        if (symlink(device.c_str(), root.Path(device).c_str()) != 0)
            return false;
        Serial_Initialize(&port, device.c_str(), 115200, 'n', 8, 1);
        wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite,
                            Serial_CarrierClose);
        return Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &fs, &hardware) == 0;
    }
    std::string Command(const std::string &line)
    {
        std::string out = line + "\n";
        if (write(control, out.data(), out.size()) != (ssize_t)out.size())
            return "";
        std::string reply;
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }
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
    PeerProcess peer;
    int control = -1;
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
    Board board(trust.clock, trust.place.root);
    ASSERT_TRUE(board.Start());
    g_Hardware = board.hardware;
    for (int i = 0; i < 500 && !board.hardware->peerOnline; i++)
        board.Step(10);
    ASSERT_TRUE(board.hardware->peerOnline) << "the board's heartbeats\n" << Join(log.Texts());
    strcpy(board.hardware->mcuInfo.modelName, "PT");   /* the stand-in bootloader reports no identity */
    g_Seams.romResult = 0;

    VexaController_ButtonEvent(nullptr, 5, 0);
    EXPECT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());
    EXPECT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState());
    for (int i = 0; i < 4000 && FactoryResetMcu_GetState() != FactoryResetMcu_Done; i++)
        board.Step(20);
    ASSERT_EQ(FactoryResetMcu_Done, FactoryResetMcu_GetState()) << ::testing::PrintToString(log.Texts());

    std::string stats = board.Command("stats");
    EXPECT_NE(std::string::npos, stats.find("\"eraseRequests\": 1")) << stats;
    EXPECT_EQ((uint32_t)Hardware_Erase_Done, board.hardware->eraseState);
    EXPECT_EQ(1, g_Seams.eraseCalls) << "the application's erase was asked for";
    EXPECT_EQ(1, board.hardware->bootloader->hold);
    /* The stand-in bootloader never reports bootloader mode, so the wait for it runs out. */
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset",
                           "Factory reset: MCU phase over (no bootloader-mode heartbeat after Erase), handing over to "
                           "the storage/OS reset"));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "VexaController",
                           "Factory reset: handing over to the embedded reset script (/tmp)"));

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
}
