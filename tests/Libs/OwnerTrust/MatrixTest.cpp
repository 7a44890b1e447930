/* Every remote method that asks ownership today, against every kind of
 * sender (owners, a rights grantee, shared users with live, expired and
 * revoked grants, strangers), as real requests: signed by the sender's key on one stack, carried
 * as link frames over a socketpair, checked by the controller's session
 * layer (owners only against their pinned key) and answered by the handler
 * on the other stack. A cell allows or answers -403. */
#include "../wCom/wComSessionTestSupport.h"

#include "ShareTestSupport.h"

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wScheduleV2/wSchedulesV2.h"

using namespace ot;
using sharetest::GrantSpec;

namespace {

const char *const CONTROLLER = "1a2b3c4d-0000-4000-8000-0000000000c1";
const char *const CLIENT = "1a2b3c4d-0000-4000-8000-0000000000c2";
const char *const GRANTEE = "d4d4d4d4-0000-4000-8000-00000000000d";
/* Shared users: a bare key the device signed, identity certificates named
 * by uuid and by mail only, and users whose grants expired or were revoked. */
const char *const SHARED_DEVICE = "5a5a5a5a-0000-4000-8000-000000000001";
const char *const SHARED_ID = "5a5a5a5a-0000-4000-8000-000000000002";
const char *const SHARED_MAIL = "5a5a5a5a-0000-4000-8000-000000000003";
const char *const SHARED_EXPIRED = "5a5a5a5a-0000-4000-8000-000000000004";
const char *const SHARED_REVOKED = "5a5a5a5a-0000-4000-8000-000000000005";

/* The schedules spawn their session from the core session; here the
 * controller's stack gives it (function and channel the schedules' own,
 * as the client asks), and nothing else spawns. */
wComDevice *s_SpawnDevice;

} // namespace

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *,
                                                                           wComSession **out)
{
    if (!s_SpawnDevice)
        return -2;
    return wComDevice_CreateSession(s_SpawnDevice, nullptr, channel, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    if (session && session->device)
        wComDevice_DestroySession(session->device, session);
}

namespace {

struct Matrix {
    Trust trust;
    sessiontest::AuthReset authReset;
    sessiontest::SocketPair pair{CLIENT, CONTROLLER};
    wComSession *client = nullptr, *server = nullptr;
    wSchedulesV2 *schedules = nullptr;
    int owned = -1;
    std::set<std::string> proven;   /* senders that answered the controller's challenge */

    Matrix()
    {
        /* Later than any denial line an earlier test in this process wrote. */
        trust.clock.SetMono(100000000);
        sessiontest::InstallKeyPair(OWNER_A, Key(2048, 1));
        sessiontest::InstallKeyPair(OWNER_B, Key(2048, 2));
        sessiontest::InstallKeyPair(STRANGER, Key(2048, 3));
        sessiontest::InstallKeyPair(GRANTEE, Key(2048, 4));
        EXPECT_EQ(0, StateMachineWorker_Initialize());
        s_SpawnDevice = pair.b.device;
        EXPECT_EQ(0, wSchedulesV2_Initialize(&schedules));
        ComValue name = sessiontest::Value("STRING(wSchedulesV2)"), remote = sessiontest::UuidValue(CONTROLLER);
        EXPECT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &name, &name, &remote, &client));
        server = schedules ? schedules->session : nullptr;
        EXPECT_NE(nullptr, server);
        EXPECT_EQ(0, OwnerTrust_Initialize());
    }
    ~Matrix()
    {
        wComDevice_DestroySession(pair.a.device, client);
        wSchedulesV2_Dispose(schedules);
        s_SpawnDevice = nullptr;
        /* The auth client's task lives on the worker. */
        Auth_Client_DisposeGlobal();
        StateMachineWorker_Dispose();
    }

    /* Requests change nothing, so columns of one state share one set-up. */
    void Own(int state)
    {
        if (state == owned)
            return;
        owned = state;
        ASSERT_EQ(0, OwnerTrust_Reset());
        if (state == 1) {
            Record key(OwnerKey(OWNER_A, 1));
            ASSERT_EQ(0, OwnerTrust_SetPendingOwner(key.record));
        } else if (state == 2) {
            Record cert(OwnerCert(OWNER_A, 1));
            ASSERT_EQ(0, OwnerTrust_AddOwner(cert.record));
            Record key(OwnerKey(OWNER_B, 2));
            ASSERT_EQ(0, OwnerTrust_AddOwner(key.record));
        }
        if (state) {
            ASSERT_EQ(0, OwnerTrust_Rights_SetString((std::string(GRANTEE) + "#!R!!!;").c_str()));
        }
        if (state == 2)
            Share();
    }

    int Install(const GrantSpec &g)
    {
        Bytes grant = sharetest::Grant(g);
        return OwnerTrust_Share_Install(grant.data(), (uint32_t)grant.size());
    }

    /* An identity certificate on file for id, with its own mail. */
    void Identity(const char *id, int which, const char *mail)
    {
        sessiontest::InstallKeyPair(id, Key(2048, which));
        WriteBytes(trust.place.Public(id), Pack(id, mail, 2, 3, 0, Key(2048, which), &MasterKey()));
    }

    /* One grant each; the device-signed user enrols its bare key. */
    void Share()
    {
        /* the same wall clock at every set-up, so every record is packed once */
        const uint64_t now = 1700000000;
        trust.clock.SetWall(now * 1000);
        static const char *const ids[] = {"1", "2", "3", "4", "5"};
        GrantSpec g[5];
        const char *recipients[] = {SHARED_DEVICE, SHARED_ID, "00000000-0000-0000-0000-000000000000", SHARED_EXPIRED,
                                    SHARED_REVOKED};
        const char *mails[] = {"device@example.com", "id@example.com", "Mail@Example.com", "expired@example.com",
                               "revoked@example.com"};
        std::string grantIds[5];
        for (int i = 0; i < 5; i++) {
            grantIds[i] = std::string("6b6b6b6b-0000-4000-8000-00000000000") + ids[i];
            g[i].grantId = grantIds[i].c_str();
            g[i].recipient = recipients[i];
            g[i].mail = mails[i];
            g[i].issued = now - 60;
        }
        g[3].expires = now + 1;
        InstallDevice(trust.place, DeviceCert());
        ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
        sessiontest::InstallKeyPair(SHARED_DEVICE, Key(2048, 7));
        Identity(SHARED_ID, 8, "id@example.com");
        Identity(SHARED_MAIL, 10, "mail@example.com");
        Identity(SHARED_EXPIRED, 11, "expired@example.com");
        Identity(SHARED_REVOKED, 12, "revoked@example.com");
        for (const GrantSpec &grant : g)
            ASSERT_EQ(0, Install(grant)) << grant.grantId;
        Bytes key = Pack(SHARED_DEVICE, "", 2, 3, 0, Key(2048, 7));
        Bytes proof = sharetest::Packer(std::string("possession ") + SHARED_DEVICE + " " +
                                        Hex(Key(2048, 7).publicDer) + " " + Key(2048, 7).pem);
        ASSERT_EQ(0, OwnerTrust_Share_Enroll(U(SHARED_DEVICE), key.data(), (uint32_t)key.size(), proof.data(),
                                             (uint32_t)proof.size()));
        Bytes revoke = sharetest::Revoke(g[4].grantId, 0);
        ASSERT_EQ(0, OwnerTrust_Share_Revoke(revoke.data(), (uint32_t)revoke.size()));
        trust.clock.wall += 2000;
        Auth_Client_DisposeGlobal();    /* the signers' records are read again from the files */
    }

    /* The code the controller answered, or 1000 when no reply came; the
     * reply's data in *data when asked for. */
    int Ask(const char *method, const char *signer, const char *body = "{}", wComSession *to = nullptr,
            std::string *data = nullptr)
    {
        json_t *document = json_loads(body, 0, nullptr);
        ComMessage *message = nullptr;
        wComSession *session = to ? to : client;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(session, nullptr, ComMessage_Type_Request, method, document, &message));
        json_decref(document);
        sessiontest::ReplyLog log;
        if (signer)
            sessiontest::SendAs(session, signer, proven, [&] { pair.Run(trust.clock, 1000); });
        else
            session->device->deviceId = sessiontest::UuidValue(CLIENT);
        if (signer) {
            Auth_ClientKey *key = nullptr;
            EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
            EXPECT_EQ(0, wComSession_SendSignedMessage(session, &key->privateKey, message, 2000, 1,
                                                       sessiontest::ReplyLog::Callback, &log));
        } else {
            EXPECT_EQ(0, wComSession_SendMessage(session, message, 2000, 1, sessiontest::ReplyLog::Callback, &log));
        }
        pair.Run(trust.clock, 1000, [&] { return !log.replies.empty(); });
        if (log.replies.empty())
            return 1000;
        json_t *reply = json_loads(log.replies[0].c_str(), 0, nullptr);
        int code = (int)json_integer_value(json_object_get(reply, "code"));
        if (data) {
            char *text = json_dumps(json_object_get(reply, "data"), JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
            *data = text ? text : "";
            free(text);
        }
        json_decref(reply);
        return code;
    }
};

} // namespace

TEST(OwnerTrustMatrix, EveryReachableMethodAgainstEverySender)
{
    Matrix m;
    const char *methods[] = {"discover", "list", "read", "create", "write", "delete", "item.events"};
    struct Column {
        const char *name;
        int state;
        const char *signer;
        bool allowed;
    } columns[] = {
        {"unowned device, stranger", 0, STRANGER, true},
        {"unowned device, unsigned", 0, nullptr, true},
        {"pending device, its pending owner", 1, OWNER_A, true},
        {"pending device, rights grantee", 1, GRANTEE, true},
        {"pending device, stranger", 1, STRANGER, false},
        {"verified owner", 2, OWNER_A, true},
        {"pending co-owner", 2, OWNER_B, true},
        {"rights grantee", 2, GRANTEE, true},
        {"stranger, validly signed", 2, STRANGER, false},
        {"unsigned", 2, nullptr, false},
        {"shared user, device-signed", 2, SHARED_DEVICE, true},
        {"shared user, identity certificate", 2, SHARED_ID, true},
        {"shared user, mail-only grant", 2, SHARED_MAIL, true},
        {"shared user, expired grant", 2, SHARED_EXPIRED, false},
        {"shared user, revoked grant", 2, SHARED_REVOKED, false},
    };
    for (const Column &c : columns) {
        m.Own(c.state);
        for (const char *method : methods) {
            int code = m.Ask(method, c.signer);
            EXPECT_NE(1000, code) << c.name << ", " << method << ": no reply";
            if (c.allowed)
                EXPECT_NE(-403, code) << c.name << ", " << method;
            else
                EXPECT_EQ(-403, code) << c.name << ", " << method;
        }
    }
}

TEST(OwnerTrustMatrix, AnOwnerIsCheckedOnlyAgainstTheKeyInTheStore)
{
    Matrix m;
    m.Own(2);
    EXPECT_EQ(0, m.Ask("list", OWNER_A));
    /* Someone plants a key pair under the owner's id in certs/ and signs as
     * the owner: the controller checks against the pinned key and refuses
     * (no match, or a signature too large for the pinned modulus). */
    sessiontest::InstallKeyPair(OWNER_A, Key(2048, 6));
    Auth_Client_DisposeGlobal();
    m.trust.clock.Advance(2000);    /* past the window of the earlier denial line */
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(-403, m.Ask("list", OWNER_A));
    EXPECT_TRUE(log.Contains("Owner signature failed against the pinned key: "));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_WRN, "OwnerTrust", "Denied: signer (unsigned), scope 0, ownership state 2"));

    /* An owner whose stored key no longer parses has no pin: its signature
     * is not looked up anywhere else, so the request counts as unsigned. */
    EXPECT_EQ(0, m.Ask("list", OWNER_B));
    g_OwnerTrust.owners[1].key[8] ^= 1;
    m.trust.clock.Advance(2000);
    EXPECT_EQ(-403, m.Ask("list", OWNER_B));
    EXPECT_TRUE(log.Contains("Could not parse the stored owner key for pinning"));
    EXPECT_TRUE(log.Contains("Owner " + std::string(OWNER_B) + " has no pinned key"));
}

/* The "OwnerTrust" session: its share commands carry their own proof and
 * are answered to anyone; "list" needs a verified owner, and "setnetwork"
 * an owner too and a decrypted request (these are not encrypted). */
TEST(OwnerTrustMatrix, TheOwnerTrustSessionAgainstEverySender)
{
    Matrix m;
    m.Own(2);
    ASSERT_EQ(0, OwnerTrust_Share_Initialize());
    ComValue name = sessiontest::Value("STRING(OwnerTrust)"), remote = sessiontest::UuidValue(CONTROLLER);
    wComSession *session = nullptr;
    ASSERT_EQ(0, wComDevice_CreateSession(m.pair.a.device, nullptr, &name, &name, &remote, &session));
    struct Column {
        const char *name;
        const char *signer;
        bool lists;
    } columns[] = {
        {"verified owner", OWNER_A, true},
        {"pending co-owner", OWNER_B, false},
        {"rights grantee", GRANTEE, false},
        {"shared user", SHARED_ID, false},
        {"stranger", STRANGER, false},
        {"unsigned", nullptr, false},
    };
    for (const Column &c : columns) {
        std::string data;
        int code = m.Ask("share", c.signer, "{\"cmd\": \"list\"}", session, &data);
        EXPECT_EQ(c.lists ? 0 : -403, code) << c.name << ", list";
        if (c.lists) {
            EXPECT_NE(std::string::npos, data.find("\"epoch\":0,\"grants\":[{")) << data;
        }
        const std::string setnetwork = std::string("{\"cmd\": \"setnetwork\", \"network\": \"") + CLIENT + "\"}";
        EXPECT_EQ(-403, m.Ask("share", c.signer, setnetwork.c_str(), session)) << c.name << ", setnetwork";
        EXPECT_EQ(0, m.Ask("share", c.signer, "{\"cmd\": \"install\"}", session, &data)) << c.name << ", install";
        EXPECT_EQ("{\"error\":\"bad format\",\"result\":-1}", data) << c.name;
        EXPECT_EQ(-1, m.Ask("share", c.signer, "{\"cmd\": \"nothing\"}", session)) << c.name;
    }
    wComDevice_DestroySession(m.pair.a.device, session);
    OwnerTrust_Share_Dispose();
}
