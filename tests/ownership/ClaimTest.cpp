/* A claim from start to finish: the core runs against the stand-in cloud
 * router and auth server; the test does the enrolment window's part (the
 * press, the verifier armed from a known code, the enrolment session
 * opened), and an app process joins the temporary network through the
 * router, runs the SPAKE2+ exchange and claims the controller with a key of
 * its own. After a restart the owner comes back from the store and a
 * request signed with its key is authorized. */
#include "OwnershipFixture.h"

#include "Libs/OwnerTrust/OwnerTrust_Attest.h"
#include "Libs/OwnerTrust/OwnerTrust_Enrollment.h"

namespace {

const char *kCode = "7K3MQ9TVXW2HJ4RP";
const char *kApp = "aaaaaaaa-1111-4000-8000-00000000000a";
const char *kOwner = "0a0a0a0a-2222-4000-8000-0000000000a1";

class ClaimTest : public OwnershipTest {
protected:
    /* The press, the verifier armed from the code, the session opened: the
     * enrolment window's part. */
    void OpenWindow()
    {
        ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
        ASSERT_EQ(0, OwnerTrust_Passcode_ArmFromCode(kCode, 10000));
        ASSERT_EQ(0, OwnerTrust_EnrollSession_Open(kCode));
        ASSERT_EQ(0, OwnerTrust_EnrollSession_GetNetworkId(&network));
    }

    /* Runs the app until it ends while the core passes; its output. */
    std::string RunApp(const std::vector<std::string> &extra, const char *code = kCode)
    {
        std::vector<std::string> args = {"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/enrol_app.py",
                                         "--router-port", std::to_string(router.port), "--network", network.text,
                                         "--code", code, "--device-id", DeviceIdHex(), "--app-id", kApp,
                                         "--owner-id", kOwner, "--mail", "owner@example.com", "--key-out", pem};
        args.insert(args.end(), extra.begin(), extra.end());
        PeerProcess app;
        EXPECT_TRUE(app.Start(args));
        std::string all;
        bool ended = false;
        RunUntil(
            [&] {
                struct pollfd p = {app.out, POLLIN, 0};
                if (poll(&p, 1, 0) > 0) {
                    char buffer[4096];
                    ssize_t n = read(app.out, buffer, sizeof buffer);
                    if (n <= 0)
                        ended = true;
                    else
                        all.append(buffer, (size_t)n);
                }
                return ended;
            },
            120000);
        return all;
    }

    uuid network;
    std::string pem = scratch.File("owner.pem");
};

TEST_F(ClaimTest, AnAppThatKnowsTheCodeClaimsThroughTheRouterAndItsKeyIsTheOwnersAfterARestart)
{
    Start();
    ASSERT_TRUE(AuthUp()) << "no encrypted auth session";
    ASSERT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());

    /* the device's certificate, signed by the auth server's master key */
    uuid device;
    ComID_ToUUID(&g_VaruRori.deviceId, &device);
    ASSERT_TRUE(RunUntil([&] { return !server.Lines(std::string("setpublickey ") + device.text).empty(); }, 10000));
    ASSERT_TRUE(server.Command(std::string("certify ") + device.text));
    ASSERT_TRUE(server.Command(std::string("show ") + device.text));
    ASSERT_TRUE(server.WaitFor(std::string("record ") + device.text));
    const std::string record = server.Lines(std::string("record ") + device.text)[0];
    const Bytes cert = FromHex(record.substr(record.rfind(' ') + 1));
    ASSERT_EQ(0, OwnerTrust_Attest_StoreCert(cert.data(), (uint32_t)cert.size()));

    OpenWindow();
    const std::string all = RunApp({"--attest", "--replay"});
    char length[8];
    snprintf(length, sizeof length, "%04x", (unsigned)cert.size());
    EXPECT_NE(all.find("params "), std::string::npos) << all;
    EXPECT_NE(all.find("status 0\n"), std::string::npos) << all;
    EXPECT_NE(all.find("attest 0 00000000\n"), std::string::npos) << "the unsolicited notice, counter 0\n" << all;
    EXPECT_NE(all.find("attest 1 " + std::string(length) + Hex(cert) + "0000\n"), std::string::npos)
        << "the certificate, in segments\n" << all;
    ASSERT_NE(all.find(std::string("claimack 0 ") + kOwner + "\n"), std::string::npos) << all;
    ASSERT_NE(all.find("replayed\n"), std::string::npos) << all;
    EXPECT_TRUE(RunUntil([] { return OwnerTrust_Enrollment_GetState() == OWNERTRUST_ENROLL_FAILED; }, 5000))
        << "a counter used twice ends the exchange";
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

    const Bytes payload = ToBytes("{\"method\": \"list\"}");
    ASSERT_EQ(0, access(pem.c_str(), F_OK));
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
        Sign(&message, kOwner, pem, payload, c.tamper);
        EXPECT_EQ(c.allowed, OwnerTrust_AuthorizeMessage(&message, c.scope)) << c.name;
        ComMessage_Dispose(&message);
    }
}

/* A wrong code is answered "OtStatus" 1; a second try within 10 s meets
 * the back-off ("OtStatus" 2); after it a right code claims. */
TEST_F(ClaimTest, AWrongCodeMeetsTheBackOff)
{
    Start();
    ASSERT_TRUE(AuthUp());
    OpenWindow();
    const uint64_t started = clock.mono;
    const std::string wrong = RunApp({"--tries", "2"}, "7K3MQ9TVXW2HJ4RQ");
    EXPECT_NE(wrong.find("status 1\nstatus 2\n"), std::string::npos) << wrong;
    EXPECT_EQ(1u, OwnerTrust_Enrollment_PakeFails());
    EXPECT_GE(OwnerTrust_Enrollment_BackoffTill(), started + 10000);
    EXPECT_LE(OwnerTrust_Enrollment_BackoffTill(), clock.mono + 10000);
    EXPECT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());
    ASSERT_TRUE(RunUntil([&] { return clock.mono >= OwnerTrust_Enrollment_BackoffTill(); }, 11000));
    const std::string right = RunApp({});
    EXPECT_NE(right.find(std::string("claimack 0 ") + kOwner), std::string::npos) << right;
}

} // namespace
