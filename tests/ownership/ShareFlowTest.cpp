/* Shares from start to finish over the stand-in router and auth server: a
 * bare-key owner is promoted once the auth server holds its master-signed
 * certificate; the owner installs a grant; the invited user enrols a bare
 * key, its signed "Read" is answered and an owner-level request refused;
 * its mail certificate is fetched, its mail joins the alarm list and the
 * owner is mailed; all of it survives a restart; a revocation ends the
 * access. Instructions are packed by SharePacker.py and signed by openssl. */
#include "OwnershipFixture.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"
#include "Libs/SystemTime/SystemTime.h"

#include <jansson.h>

namespace {

const char *kOwner = "0a0a0a0a-2222-4000-8000-0000000000a1";
const char *kFriend = "e5e5e5e5-0000-4000-8000-00000000000e";
const char *kGrant = "11111111-0000-4000-8000-000000000001";

class ShareFlowTest : public OwnershipTest {
protected:
    std::string Tool(const std::string &script, const std::string &arguments)
    {
        std::string out = Oracle("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/" + script + " " + arguments);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }
    /* An unsigned version-3 record of the key, type 2. */
    std::string Record(const char *id, const char *mail, const OracleKey &key)
    {
        WriteBytes(scratch.File(std::string(id) + ".der"), key.publicDer);
        return Tool("KeyPacker.py", std::string(id) + " " + mail + " 2 3 0 " + scratch.File(std::string(id) + ".der"));
    }
    std::string B64(const std::string &hex)
    {
        return Trim(RunCommand("/usr/bin/python3 -c \"import base64; print(base64.urlsafe_b64encode(bytes.fromhex('" +
                               hex + "')).decode())\""));
    }
    static std::string Trim(std::string s)
    {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        return s;
    }
    std::string Device() const
    {
        uuid id;
        ComID_ToUUID(&g_VaruRori.deviceId, &id);
        return id.text;
    }

    /* A JSON request to the "OwnerTrust" session, as a signer sends it. */
    std::string Share(json_t *request, const char *signer = nullptr, const std::string &pem = "")
    {
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_Request, -1));
        ComMessage_SetMethodString(&message, "share");
        char *text = json_dumps(request, JSON_COMPACT);
        if (signer)
            Sign(&message, signer, pem, ToBytes(text));
        free(text);
        json_t *reply = nullptr;
        int code = OwnerTrust_Share_JSON_Received(nullptr, &message, request, &reply, clock.mono);
        std::string out = std::to_string(code);
        if (reply) {
            char *dumped = json_dumps(reply, JSON_COMPACT | JSON_SORT_KEYS);
            out += std::string(" ") + dumped;
            free(dumped);
        }
        json_decref(reply);
        json_decref(request);
        ComMessage_Dispose(&message);
        return out;
    }

    /* The core session's answer code to a signed request. */
    int Core(const char *method, const char *signer, const std::string &pem)
    {
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_Request, -1));
        ComMessage_SetMethodString(&message, method);
        Sign(&message, signer, pem, ToBytes("{}"));
        json_t *request = json_object();
        json_t *reply = nullptr;
        int code = VaruRori_JSONMessageReceived(nullptr, &message, request, &reply, clock.mono);
        json_decref(reply);
        json_decref(request);
        ComMessage_Dispose(&message);
        return code;
    }

    /* The "OwnerTrust" session among the core session's children. */
    static bool SessionSpawned()
    {
        wComSession *core = VaruRori_GetCoreSession();
        for (LinkedListNode *node = core ? LinkedList_GetFirstNode(&core->children) : nullptr; node; node = node->next)
            if (((wComSession *)node->data)->handlers.JSONMessageReceived == OwnerTrust_Share_JSON_Received)
                return true;
        return false;
    }

    std::string AlertMails()
    {
        char list[512];
        VaruRori_GetAlertMailList(list, sizeof list);
        return list;
    }
};

TEST_F(ShareFlowTest, AnOwnerSharesTheControllerWithAnInvitedUserUntilItRevokesTheGrant)
{
    Start();
    ASSERT_TRUE(AuthUp()) << "no encrypted auth session";
    EXPECT_TRUE(SessionSpawned());
    g_SystemTimeMS_IsSet = 1;      /* the cloud's time has come */
    const uint64_t now = SystemTimeMS(NULL) / 1000;

    /* a bare-key owner, promoted once the auth server certifies its key */
    OracleKey owner = Oracle_MakeKey(scratch, 2048, "owner");
    const std::string ownerRecord = Record(kOwner, "owner@example.com", owner);
    {
        Bytes bytes = FromHex(ownerRecord);
        ComPublicKey *key = nullptr;
        ASSERT_EQ(0, ComPublicKey_InitializePtr(nullptr, 0, &key));
        uint32_t length = (uint32_t)bytes.size();
        ASSERT_GT(ComPublicKey_FromBytes(key, bytes.data(), &length), 0);
        ASSERT_EQ(0, OwnerTrust_SetPendingOwner(key));
        ComPublicKey_DisposePtr(&key);
    }
    ASSERT_TRUE(server.Command("store " + ownerRecord));
    ASSERT_TRUE(server.Command(std::string("certify ") + kOwner));
    ASSERT_TRUE(RunUntil([] { return OwnerTrust_GetState() == OWNERTRUST_STATE_OWNED; }, 45000))
        << "the pending owner was not promoted";
    EXPECT_TRUE(server.WaitFor(std::string("getpublickey ") + kOwner + " found"));

    /* the owner installs a grant for the invited user */
    const std::string grant = Tool("SharePacker.py", std::string("grant ") + kGrant + " 0 " + Device() + " " + kFriend +
                                                         " friend@example.com - 1 " + std::to_string(now - 60) +
                                                         " 0 2 " + owner.pem);
    EXPECT_EQ("0 {\"result\":0}", Share(json_pack("{s:s s:s}", "cmd", "install", "grant", B64(grant).c_str())));

    /* the invited user enrols a bare key; the auth server knows that key,
     * so the controller can check the request's signature */
    OracleKey friendKey = Oracle_MakeKey(scratch, 2048, "friend");
    const std::string friendRecord = Record(kFriend, "friend@example.com", friendKey);
    ASSERT_TRUE(server.Command("store " + friendRecord));
    EXPECT_EQ(-403, Core("Read", kFriend, friendKey.pem)) << "not enrolled yet";
    ASSERT_TRUE(RunUntil(
        [] {
            Auth_ClientKey *key = nullptr;
            return Auth_Client_GetKey(kFriend, &key) == 0 && key && ComPublicKey_IsValid(&key->publicKey);
        },
        20000))
        << "the auth client did not fetch the user's key";
    const std::string proof = Tool("SharePacker.py", std::string("possession ") + kFriend + " " +
                                                          Hex(friendKey.publicDer) + " " + friendKey.pem);
    json_t *enroll = json_pack("{s:s s:s s:s s:s}", "cmd", "enroll", "uuid", kFriend, "pubkey",
                               B64(friendRecord).c_str(), "selfSig", B64(proof).c_str());
    EXPECT_EQ("0 {\"result\":0}", Share(enroll, kFriend, friendKey.pem));
    EXPECT_NE(-403, Core("Read", kFriend, friendKey.pem)) << "a live grant gives ordinary access";
    EXPECT_EQ(-403, Core("GetRights", kFriend, friendKey.pem)) << "but not owner level";
    EXPECT_EQ("-403", Share(json_pack("{s:s}", "cmd", "list"), kFriend, friendKey.pem));
    EXPECT_EQ("-403", Share(json_pack("{s:s s:s}", "cmd", "setnetwork", "network", kGrant), kFriend, friendKey.pem));

    /* its mail is confirmed by a master-signed certificate of the same key */
    ASSERT_TRUE(server.Command(std::string("certify ") + kFriend));
    char path[200];
    snprintf(path, sizeof path, "%s/%s.mail", root.Path("/etc/vexa/certs").c_str(), kFriend);
    ASSERT_TRUE(RunUntil([&] { return access(path, F_OK) == 0; }, 45000)) << "no mail certificate stored";
    EXPECT_TRUE(server.WaitFor(std::string("getpublickey ") + kFriend + " found"));
    EXPECT_TRUE(RunUntil([&] { return !server.Lines("mail ").empty(); }, 5000)) << "the owner is told";
    const std::vector<std::string> mails = server.Lines("mail ");
    ASSERT_FALSE(mails.empty());
    EXPECT_NE(mails[0].find("\"to\": \"owner@example.com\""), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("A shared user now receives alarms"), std::string::npos) << mails[0];
    EXPECT_NE(mails[0].find("\\\"friend@example.com\\\" has confirmed their email address"), std::string::npos)
        << mails[0];
    EXPECT_EQ("friend@example.com;owner@example.com", AlertMails());

    /* a restart keeps it all */
    Shutdown();
    Start();
    ASSERT_TRUE(AuthUp());
    EXPECT_TRUE(SessionSpawned()) << "spawned again on the new core session";
    EXPECT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
    EXPECT_EQ(1, OwnerTrust_Share_Count());
    EXPECT_EQ("friend@example.com;owner@example.com", AlertMails());
    EXPECT_NE(-403, Core("Read", kFriend, friendKey.pem));

    /* a revocation ends it */
    const std::string revoke = Tool("SharePacker.py", "revoke " + Device() + " " + kGrant + " 0 1 2 " + owner.pem);
    EXPECT_EQ("0 {\"result\":0}", Share(json_pack("{s:s s:s}", "cmd", "revoke", "instruction", B64(revoke).c_str())));
    EXPECT_EQ(-403, Core("Read", kFriend, friendKey.pem));
    EXPECT_EQ("owner@example.com", AlertMails()) << "a revoked grant's mail leaves the alarm list";
}

} // namespace

namespace {

/* Two pending owners are asked about 30 s after the auth session is up and
 * 10 s apart; the one the auth server has no certificate for stays
 * pending, and the count of refused certificates stays 0. */
TEST_F(ShareFlowTest, PendingOwnersAreAskedThirtySecondsInAndTenSecondsApart)
{
    const char *second = "0b0b0b0b-2222-4000-8000-0000000000b2";
    Start();
    ASSERT_TRUE(AuthUp());
    OracleKey a = Oracle_MakeKey(scratch, 2048, "a"), b = Oracle_MakeKey(scratch, 2048, "b");
    const std::string first = Record(kOwner, "owner@example.com", a);
    for (const std::string &hex : {first, Record(second, "second@example.com", b)}) {
        Bytes bytes = FromHex(hex);
        ComPublicKey *key = nullptr;
        ASSERT_EQ(0, ComPublicKey_InitializePtr(nullptr, 0, &key));
        uint32_t length = (uint32_t)bytes.size();
        ASSERT_GT(ComPublicKey_FromBytes(key, bytes.data(), &length), 0);
        ASSERT_EQ(0, OwnerTrust_IsOwned() ? OwnerTrust_AddOwner(key) : OwnerTrust_SetPendingOwner(key));
        ComPublicKey_DisposePtr(&key);
    }
    ASSERT_TRUE(server.Command("store " + first));
    ASSERT_TRUE(server.Command(std::string("certify ") + kOwner));
    const uint64_t start = clock.mono;
    uint64_t asked[2] = {0, 0};
    ASSERT_TRUE(RunUntil(
        [&] {
            size_t n = server.Lines("getpublickey ").size();
            for (size_t i = 0; i < 2 && i < n; i++)
                if (!asked[i])
                    asked[i] = clock.mono;
            return n >= 2;
        },
        60000));
    EXPECT_NEAR((double)(asked[0] - start), 30000.0, 200.0);
    EXPECT_NEAR((double)(asked[1] - asked[0]), 10000.0, 200.0);
    const std::vector<std::string> lines = server.Lines("getpublickey ");
    EXPECT_EQ(std::string("getpublickey ") + kOwner + " found", lines[0]);
    EXPECT_EQ(std::string("getpublickey ") + second + " none", lines[1]);
    ASSERT_TRUE(RunUntil([] { return OwnerTrust_GetState() == OWNERTRUST_STATE_OWNED; }, 1000));
    OwnerTrustOwnerInfo info;
    ASSERT_EQ(0, OwnerTrust_GetOwner(1, &info));
    EXPECT_EQ(1, info.state) << "no certificate: still pending";
    EXPECT_EQ(0, OwnerTrust_CloudSync_GetDeniedCerts());
}

} // namespace
