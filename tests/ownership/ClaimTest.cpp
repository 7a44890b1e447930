/* A claim from start to finish: the core runs against the stand-in cloud
 * router and auth server; the test does the enrolment window's part (the
 * press, the verifier armed from a known code, the enrolment session
 * opened), and an app process joins the temporary network through the
 * router, runs the SPAKE2+ exchange and claims the controller with a key of
 * its own. After a restart the owner comes back from the store and a
 * request signed with its key is authorized. */
#include "../app/AppFixture.h"

#include "../Libs/Encryption/KeyOracle.h"
#include "../Libs/wCom/Client/CloudRouterPeer.h"

#include "ControllerModule.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Daemon/Args.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/wCom/Client/CloudClient.h"
#include "Libs/wCom/wComSessionSecurity.h"

#include <poll.h>

using namespace cloudtest;

namespace {

const char *kCode = "7K3MQ9TVXW2HJ4RP";
const char *kApp = "aaaaaaaa-1111-4000-8000-00000000000a";
const char *kOwner = "0a0a0a0a-2222-4000-8000-0000000000a1";

class ClaimTest : public AppTest {
protected:
    RouterPeer router;
    StandInPeer server;
    Bytes master;   /* held by reference while installed */
    TempDir scratch;

    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(router.Start());
        ASSERT_TRUE(server.Launch("auth_server.py", {"--router-port", std::to_string(router.port)},
                                  {"master", "control", "ready"}));
        master = FromHex(server.start["master"]);
        ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());
        Args_Dispose();
        Args_Add("rp-router", "127.0.0.1");
        Args_Add("rp-router-port", std::to_string(router.port).c_str());
    }

    void TearDown() override
    {
        OwnerTrust_EnrollSession_Close();
        OwnerTrust_Passcode_DisarmSessionVerifier();
        AppTest::TearDown();
        OwnerTrust_Module_ResetForTest();
        ComPublicKey_SetMasterRecord(NULL, 0);
        Args_Dispose();
    }

    /* One start as the controller's own start does it: the core, then the
     * controller's ownership module. */
    void Start()
    {
        OwnerTrust_Module_ResetForTest();
        Boot();
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, ControllerModule_Register());
        testing::internal::GetCapturedStdout();
    }

    /* Core passes with the enrolment session's step, 10 ms of test time
     * each with a moment of real time for the peers. */
    template <typename Done> bool RunUntil(Done done, uint64_t ms)
    {
        uint64_t end = clock.mono + ms;
        while (!done() && clock.mono < end) {
            int fd = g_CloudClient && g_CloudClient->tcp.socket ? g_CloudClient->tcp.socket->fd : -1;
            if (fd >= 0) {
                struct pollfd p = {fd, POLLIN, 0};
                poll(&p, 1, 2);
            }
            VaruRori_Work();
            OwnerTrust_EnrollSession_Work(clock.mono);
            clock.Advance(10);
        }
        return done();
    }

    /* The packed device id, as the app's prover context wants it. */
    std::string DeviceIdHex() const
    {
        uint8_t packed[COMID_PACKED_SIZE];
        ComID_Pack(&g_VaruRori.deviceId, packed);
        return Hex(packed, sizeof packed);
    }
};

TEST_F(ClaimTest, AnAppThatKnowsTheCodeClaimsThroughTheRouterAndItsKeyIsTheOwnersAfterARestart)
{
    Start();
    ASSERT_TRUE(RunUntil([] { return VaruRori_AuthSessionUp() == 1; }, 60000)) << "no encrypted auth session";
    ASSERT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());

    ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
    ASSERT_EQ(0, OwnerTrust_Passcode_ArmFromCode(kCode, 10000));
    ASSERT_EQ(0, OwnerTrust_EnrollSession_Open(kCode));
    uuid network;
    ASSERT_EQ(0, OwnerTrust_EnrollSession_GetNetworkId(&network));

    const std::string pem = scratch.File("owner.pem");
    PeerProcess app;
    ASSERT_TRUE(app.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/enrol_app.py", "--router-port",
                           std::to_string(router.port), "--network", network.text, "--code", kCode, "--device-id",
                           DeviceIdHex(), "--app-id", kApp, "--owner-id", kOwner, "--mail", "owner@example.com",
                           "--key-out", pem}));
    std::vector<std::string> lines;
    auto collect = [&] {
        struct pollfd p = {app.out, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            std::string line = app.WaitForLine("", 10);
            if (!line.empty())
                lines.push_back(line);
        }
        for (const std::string &l : lines)
            if (l.rfind("claimack ", 0) == 0 || l.rfind("error ", 0) == 0 || l.rfind("status 1", 0) == 0)
                return true;
        return false;
    };
    ASSERT_TRUE(RunUntil(collect, 120000)) << "the app did not finish";
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    EXPECT_NE(all.find("params "), std::string::npos) << all;
    EXPECT_NE(all.find("status 0\n"), std::string::npos) << all;
    EXPECT_NE(all.find("attest 0 00000000\n"), std::string::npos) << "the unsolicited notice, counter 0\n" << all;
    ASSERT_NE(all.find(std::string("claimack 0 ") + kOwner + "\n"), std::string::npos) << all;
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState()) << "an unsigned key claims pending";

    /* the controller allows several owners: the window stays open for
     * them until the enrolment window closes the session */
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
    OwnerTrust_EnrollSession_Close();

    Shutdown();
    Start();
    ASSERT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState());
    uuid ownerId;
    ASSERT_EQ(0, uuid_Parse(&ownerId, kOwner));
    ASSERT_EQ(0, OwnerTrust_FindOwner(&ownerId));

    /* a request body as the session layer receives it: signer, signature
     * length (0 for 256), signature over the payload, payload */
    const Bytes payload = ToBytes("{\"method\": \"list\"}");
    OracleKey key;
    key.pem = pem;
    const Bytes signature = Oracle_Sign(scratch, key, payload);
    ASSERT_EQ(256u, signature.size());
    struct Case {
        const char *name;
        bool tamper;
        int scope;
        int allowed;
    } cases[] = {
        {"signed by the owner, ordinary access", false, 0, 1},
        {"signed by the owner, owner level while pending", false, 1, 0},
        {"payload changed after signing", true, 0, 0},
    };
    for (const Case &c : cases) {
        ComMessage message;
        ASSERT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_Request, -1));
        Buffer_AddBuffer(&message.body, ownerId.data, 16);
        Buffer_AddUInt8(&message.body, 0);
        Buffer_AddBuffer(&message.body, signature.data(), (uint32_t)signature.size());
        Bytes sent = payload;
        if (c.tamper)
            sent[2] ^= 1;
        Buffer_AddBuffer(&message.body, sent.data(), (uint32_t)sent.size());
        message.cryptography.RSA_Signed = 1;
        EXPECT_EQ(0, wComSession_VerifySignature(&message, 0)) << c.name;
        EXPECT_EQ(c.allowed, OwnerTrust_AuthorizeMessage(&message, c.scope)) << c.name;
        ComMessage_Dispose(&message);
    }
}

} // namespace
