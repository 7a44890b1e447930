/* A claim from start to finish: the core runs against the stand-in cloud
 * router and auth server; the test does the enrolment window's part (the
 * press, the verifier armed from a known code, the enrolment session
 * opened), and an app process joins the temporary network through the
 * router, runs the SPAKE2+ exchange and claims the controller with a key of
 * its own. After a restart the owner comes back from the store and a
 * request signed with its key is authorized. */
#include "OwnershipFixture.h"

namespace {

const char *kCode = "7K3MQ9TVXW2HJ4RP";
const char *kApp = "aaaaaaaa-1111-4000-8000-00000000000a";
const char *kOwner = "0a0a0a0a-2222-4000-8000-0000000000a1";

using ClaimTest = OwnershipTest;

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

    const Bytes payload = ToBytes("{\"method\": \"list\"}");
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

} // namespace
