/* From the configured target to the installed program with the
 * controller's own download-and-restart routine, on a copy of the program
 * in the test's working folder; and the remote shell answering an owner's
 * signed, encrypted request while refusing a shared user's, with ownership
 * deciding for itself. */
#include "OTATestSupport.h"

#include "../OwnerTrust/OwnerTrustTestSupport.h"

#include "LogCapture.h"
#include "VexaController.h"

#include "Libs/Bash/Bash.h"
#include "Libs/WAllocator/WAllocator.h"

using namespace otatest;

extern bool g_OTATest_RealOwnership;
extern wComSession *g_OTATest_Core;

namespace {

struct SoftwareUpdate : ::testing::Test, Controller {
    LogCapture log;
    Hooks hooks;
    const std::string program = VEXA_BINARY_DIR "/src/VexaController";

    void SetUp() override
    {
        RunCommand("mkdir -p '" + root.Path("/tmp") + "'");
        RunCommand("cp '" + program + "' '" + work.dir.File("VexaController") + "'");
        ASSERT_EQ(ReadWholeFile(program), ReadWholeFile(work.dir.File("VexaController")));
        hooks.then = VexaController_OTAStart;
    }
    void Begin(DownloadServer &server)
    {
        Trust(server);
        Configure("{\"version\": 0, \"channel\": \"stable\"}");
        ASSERT_EQ(0, OTA_Initialize());
        hooks.s_current = &hooks;
        g_OTA->Start = Hooks::OnStart;
        g_OTA->Status = Hooks::OnStatus;
        g_VaruRori.restartDeadline = 0;
    }
};

}  // namespace

TEST_F(SoftwareUpdate, TargetZeroInstallsTheNewestImageAndAFailureRevertsTheTarget)
{
    DownloadServer server;
    ASSERT_TRUE(server.Start());
    server.AddImage(132388);
    server.AddImage(132390);
    std::string newest = server.AddImage(132391);
    Begin(server);

    ASSERT_TRUE(Turn([&] { return g_VaruRori.restartDeadline != 0; }, 30000));
    Turn(nullptr, 20);      /* the download's client is freed in the turn after its end */
    EXPECT_EQ((std::vector<std::string>{LIST_PATH + "stable/?json=true", LIST_PATH + "stable/132391.bin"}),
              server.Requests(100));
    ASSERT_EQ(1u, hooks.starts.size());
    EXPECT_EQ("https://localhost:" + std::to_string(server.port) + LIST_PATH + "stable/132391.bin", hooks.starts[0].url);
    EXPECT_EQ(Md5Sum(newest), hooks.starts[0].md5);
    EXPECT_EQ(Md5Hex(newest), Md5Hex(work.dir.File("VexaController")));
    EXPECT_EQ(0, access(work.dir.File("VexaController").c_str(), X_OK));
    EXPECT_EQ(VARURORI_REBOOT_SOFTWARE, g_VaruRori.restartReason);

    /* the update did not arrive (the restart did not happen): its Status
     * reports the failure and the target goes back to what runs */
    hooks.state = OTA_STATE_FAILED;
    ASSERT_TRUE(Turn([&] { return g_OTA->running == 0; }, 2000));
    EXPECT_EQ("{\"channel\":\"stable\",\"version\":132389}", StoredSoftware());
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "ota",
                             "OTA to version 132391 failed — reverting config target to running version 132389"));
}

TEST_F(SoftwareUpdate, AnImageThatDoesNotMatchItsListEntryIsNeverInstalled)
{
    DownloadServer server;
    ASSERT_TRUE(server.Start("wrong-image"));
    server.AddImage(132391);
    Begin(server);
    ASSERT_TRUE(Turn([&] { return log.Contains("OTA_CheckLatestCallback: HTTP error"); }, 30000));
    Turn(nullptr, 20);
    EXPECT_EQ(2u, server.Requests(100).size());
    EXPECT_EQ(ReadWholeFile(program), ReadWholeFile(work.dir.File("VexaController")));
    EXPECT_EQ(0u, g_VaruRori.restartDeadline);
}

namespace {

const char *const CONTROLLER = "1a2b3c4d-0000-4000-8000-0000000000e1";
const char *const CLIENT = "1a2b3c4d-0000-4000-8000-0000000000e2";
const char *const SHARED = "d4d4d4d4-0000-4000-8000-0000000000dd";

struct RemoteShell {
    ot::Trust trust;
    AuthReset authReset;
    SocketPair pair{CLIENT, CONTROLLER};
    wComSession *core = nullptr, *client = nullptr;

    RemoteShell()
    {
        InstallKeyPair(CLIENT, ot::Key(2048, 5));
        InstallKeyPair(CONTROLLER, ot::Key(2048, 6));
        InstallKeyPair(ot::OWNER_A, ot::Key(2048, 1));
        InstallKeyPair(SHARED, ot::Key(2048, 4));
        EXPECT_EQ(0, StateMachineWorker_Initialize());
        ComValue coreName = Value("STRING(Core)"), bash = Value("STRING(BASH)"), remote = UuidValue(CONTROLLER);
        EXPECT_EQ(0, wComDevice_CreateSession(pair.b.device, nullptr, &coreName, &coreName, nullptr, &core));
        EXPECT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &coreName, &bash, &remote, &client));
        g_OTATest_Core = core;
        g_OTATest_RealOwnership = true;
        EXPECT_EQ(0, OwnerTrust_Initialize());
        ot::Record cert(ot::OwnerCert(ot::OWNER_A, 1));
        EXPECT_EQ(0, OwnerTrust_AddOwner(cert.record));
        EXPECT_EQ(0, OwnerTrust_Rights_SetString((std::string(SHARED) + "#!R!!!;").c_str()));
    }
    ~RemoteShell()
    {
        g_OTATest_RealOwnership = false;
        if (g_Bash && g_Bash->session)
            wComSession_Unspawn(core, g_Bash->session);
        WAllocator_Free(g_Bash);
        g_Bash = nullptr;
        g_OTATest_Core = nullptr;
        wComDevice_DestroySession(pair.a.device, client);
        wComDevice_DestroySession(pair.b.device, core);
        StateMachineWorker_Dispose();
    }

    /* The reply to a "run" signed by signer, or "" when none came: the
     * shell's task answers in the worker's steps once the command ended. */
    std::string Run(const char *signer, const std::string &command)
    {
        json_t *document = json_pack("{s:s}", "cmd", command.c_str());
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, "run", document, &message));
        json_decref(document);
        Auth_ClientKey *key = nullptr;
        EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
        ReplyLog log;
        EXPECT_EQ(0, wComSession_SendSignedMessage(client, &key->privateKey, message, 5000, 1, ReplyLog::Callback, &log));
        for (int i = 0; i < 3000 && log.replies.empty(); i++) {
            pair.Run(trust.clock, 1, [&] { return !log.replies.empty(); });
            uint64_t now = trust.clock.mono;
            StateMachineWorker_Work(&now);
            if (log.replies.empty())
                usleep(1000);
        }
        return log.replies.empty() ? "" : log.replies[0];
    }
};

}  // namespace

TEST(RemoteShell, AnOwnersRunIsAnsweredAndASharedUsersIsRefused)
{
    RemoteShell shell;
    ASSERT_EQ(0, Bash_Init());
    ASSERT_NE(nullptr, g_Bash->session);
    ASSERT_EQ(0, wComSession_Encrypt(shell.client));
    shell.pair.Run(shell.trust.clock, 3000, [&] { return shell.client->encryptState == wComSessionEncrypt_CHILD; });
    ASSERT_EQ(wComSessionEncrypt_CHILD, shell.client->encryptState);

    const std::string marker = shell.trust.place.work.File("ran");
    const std::string command = "touch '" + marker + "'; yes x | head -c 5000";
    EXPECT_EQ("{\"code\":-403}", shell.Run(SHARED, command));
    EXPECT_NE(0, access(marker.c_str(), F_OK)) << "nothing ran for the shared user";

    std::string answer = shell.Run(ot::OWNER_A, command);
    json_t *expected = json_pack("{s:i, s:{s:s, s:s}}", "code", 0, "data", "output",
                                 RunCommand("yes x | head -c 5000").c_str(), "status", "ok");
    EXPECT_EQ(Dump(expected), answer);
    json_decref(expected);
    EXPECT_EQ(0, access(marker.c_str(), F_OK));
}
