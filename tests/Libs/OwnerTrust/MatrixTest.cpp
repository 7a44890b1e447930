/* Every remote method that asks ownership today, against every kind of
 * sender, as real requests: signed by the sender's key on one stack, carried
 * as link frames over a socketpair, checked by the controller's session
 * layer (owners only against their pinned key) and answered by the handler
 * on the other stack. A cell allows or answers -403. */
#include "../wCom/wComSessionTestSupport.h"

#include "OwnerTrustTestSupport.h"

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wScheduleV2/wSchedulesV2.h"

using namespace ot;

namespace {

const char *const CONTROLLER = "1a2b3c4d-0000-4000-8000-0000000000c1";
const char *const CLIENT = "1a2b3c4d-0000-4000-8000-0000000000c2";
const char *const GRANTEE = "d4d4d4d4-0000-4000-8000-00000000000d";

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

    void Own(int state)
    {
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
        if (state)
            ASSERT_EQ(0, OwnerTrust_Rights_SetString((std::string(GRANTEE) + "#!R!!!;").c_str()));
    }

    /* The code the controller answered, or 1000 when no reply came. */
    int Ask(const char *method, const char *signer)
    {
        json_t *document = json_loads("{}", 0, nullptr);
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method, document, &message));
        json_decref(document);
        sessiontest::ReplyLog log;
        if (signer) {
            Auth_ClientKey *key = nullptr;
            EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
            EXPECT_EQ(0, wComSession_SendSignedMessage(client, &key->privateKey, message, 2000, 1,
                                                       sessiontest::ReplyLog::Callback, &log));
        } else {
            EXPECT_EQ(0, wComSession_SendMessage(client, message, 2000, 1, sessiontest::ReplyLog::Callback, &log));
        }
        pair.Run(trust.clock, 1000, [&] { return !log.replies.empty(); });
        if (log.replies.empty())
            return 1000;
        json_t *reply = json_loads(log.replies[0].c_str(), 0, nullptr);
        int code = (int)json_integer_value(json_object_get(reply, "code"));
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
