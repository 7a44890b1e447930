/*
 * Checks who may send which request in each ownership state, how denials are logged, and how an
 * owner's stored key becomes a parsed one. MakeState rebuilds the global ownership state from
 * nothing, Allowed builds one request and returns the decision for it, and the tests compare that
 * with a table or with the log. State 0 has no owner, state 1 a pending one, state 2 a verified
 * owner and a pending co-owner. The log limiter works on the test clock and keeps its window
 * between tests, so time has to be moved on before counting lines.
 */
#include "OwnerTrustTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"
#include "Libs/WAllocator/WAllocator.h"

using namespace ot;

namespace {

const char *const GRANTEE = "d4d4d4d4-0000-4000-8000-00000000000d";

/* A received request as the session layer hands it over: the signer only
 * counts when the signature was validated. */
struct Request {
    // A null signer leaves the message unsigned. With validated false the signer's id is still
    // filled in, so a decision that looked at the id alone would let the request through.
    Request(const char *signer, bool validated = true)
    {
        ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
        ComMessage_SetMethodString(&message, "read");
        ComValue_Parse("UI16(7)", &message.src);
        if (signer) {
            message.cryptography.RSA_Signed = 1;
            message.cryptography.RSA_Validated = validated;
            memcpy(message.signerId, U(signer)->data, 16);
        }
    }
    ~Request() { ComMessage_Dispose(&message); }
    ComMessage message;
};

int Allowed(const char *signer, int scope, bool validated = true)
{
    Request request(signer, validated);
    return OwnerTrust_AuthorizeMessage(&request.message, scope);
}

void MakeState(int state)
{
    // Dispose and Reset both come first so that no owner from the previous state survives into
    // this one.
    OwnerTrust_Dispose();
    ASSERT_EQ(0, OwnerTrust_Initialize());
    ASSERT_EQ(0, OwnerTrust_Reset());
    if (state == 0)
        return;
    if (state == 1) {
        Record key(OwnerKey(OWNER_A, 1));
        ASSERT_EQ(0, OwnerTrust_SetPendingOwner(key.record));
    } else {
        // The signed certificate makes A a verified owner, while B is added by a bare key record
        // and stays pending. The order also fixes their slots: A is owners[0], B is owners[1].
        Record cert(OwnerCert(OWNER_A, 1));
        ASSERT_EQ(0, OwnerTrust_AddOwner(cert.record));
        Record key(OwnerKey(OWNER_B, 2));
        ASSERT_EQ(0, OwnerTrust_AddOwner(key.record));
    }
    // The rights entry is written in states 1 and 2 only, as state 0 has returned by now.
    ASSERT_EQ(0, OwnerTrust_Rights_SetString((std::string(GRANTEE) + "#!R!!!;").c_str()));
}

} // namespace

TEST(OwnerTrustAuthorize, DecisionByStateSignerAndScope)
{
    Trust trust;
    struct Signer {
        const char *name, *id;
        bool validated;
    } signers[] = {
        {"unsigned", nullptr, true},       {"owner A", OWNER_A, true},   {"co-owner B", OWNER_B, true},
        {"rights grantee", GRANTEE, true}, {"stranger", STRANGER, true}, {"A, not validated", OWNER_A, false},
    };
    // Columns of the table below. Scope 3 and the out-of-range -1 are denied for everyone in every
    // state. Reading one entry: expected[2][2] is co-owner B on an owned device, {1, 0, 0, 0, 0},
    // so a pending co-owner gets scope 0 but not scopes 1 and 2, which A has.
    const int scopes[] = {0, 1, 2, 3, -1};
    /* [state][signer][scope] */
    const int expected[3][6][5] = {
        {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
        /* Pending: A is the pending owner, B is none. */
        {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        /* Owned: A verified, B a pending co-owner. */
        {{0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    for (int state = 0; state < 3; state++) {
        MakeState(state);
        // An ASSERT that fails inside MakeState leaves that function only, not the test, so the
        // state is confirmed here before the table is used.
        ASSERT_EQ(state, OwnerTrust_GetState());
        for (int s = 0; s < 6; s++)
            for (int k = 0; k < 5; k++)
                EXPECT_EQ(expected[state][s][k], Allowed(signers[s].id, scopes[k], signers[s].validated))
                    << "state " << state << ", " << signers[s].name << ", scope " << scopes[k];
    }
    EXPECT_EQ(0, OwnerTrust_AuthorizeMessage(nullptr, 0));
    // The rights entry that lets the grantee through at scope 0 is no share, so the share lookup
    // denies the same id.
    EXPECT_EQ(0, OwnerTrust_Share_Authorizes(U(GRANTEE), 0));
}

TEST(OwnerTrustAuthorize, DenialsAreLoggedAtMostOnceASecond)
{
    Trust trust;
    MakeState(2);
    /* One denial to start from a closed window, whatever ran before. */
    trust.clock.Advance(100000);
    Allowed(nullptr, 1);
    trust.clock.Advance(2000);
    keyrecord::KeyRecordLog log;
    // Ten denials 30 ms apart take 300 ms and stay inside one window: the first is logged, the
    // other nine are counted.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(0, Allowed(nullptr, 1));
        trust.clock.Advance(30);
    }
    const std::string first = "WRN OwnerTrust: Denied: signer (unsigned), scope 1, ownership state 2, method read, src "
                              "UI16(7) — the request carried no validated signature";
    EXPECT_TRUE(log.Has(first));
    EXPECT_EQ(1, log.CountTag("OwnerTrust"));
    // 1300 ms after the logged denial the window is over, so the next one is written and reports
    // the nine held back.
    trust.clock.Advance(1000);
    EXPECT_EQ(0, Allowed(STRANGER, 0));
    EXPECT_TRUE(log.Has("WRN OwnerTrust: Denied: signer " + std::string(STRANGER) +
                        ", scope 0, ownership state 2, method read, src UI16(7) (+9 denials suppressed)"));

    /* With warnings off a denial still restarts the window and the count. */
    trust.clock.Advance(2000);
    NLog_SetGlobalLevel(NLOG_LEVEL_ERR);
    EXPECT_EQ(0, Allowed(STRANGER, 0));
    NLog_SetGlobalLevel(NLOG_LEVEL_WRN);
    // 500 ms after the unprinted denial the window is still closed, so this one is only counted
    // and the total stays at 2. After 600 ms more, 1100 ms in all, the next is logged with a count
    // of 1.
    trust.clock.Advance(500);
    EXPECT_EQ(0, Allowed(STRANGER, 0));
    EXPECT_EQ(2, log.CountTag("OwnerTrust"));
    trust.clock.Advance(600);
    EXPECT_EQ(0, Allowed(STRANGER, 0));
    EXPECT_EQ(3, log.CountTag("OwnerTrust"));
    EXPECT_TRUE(log.lines.back().message.find("(+1 denials suppressed)") != std::string::npos);

    /* A method that is not a text names its type. */
    trust.clock.Advance(2000);
    Request numeric(STRANGER);
    ComValue_Parse("UI8(3)", &numeric.message.method);
    EXPECT_EQ(0, OwnerTrust_AuthorizeMessage(&numeric.message, 0));
    EXPECT_TRUE(log.lines.back().message.find("method UI8, src") != std::string::npos);
}

TEST(OwnerTrustAuthorize, PinsFollowTheStoredBlob)
{
    Trust trust;
    MakeState(2);
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(nullptr, OwnerTrust_GetPinnedSignerKey(U(STRANGER)));
    EXPECT_EQ(nullptr, OwnerTrust_GetPinnedSignerKey(nullptr));
    // An unknown or null signer is an ordinary answer, not an error, and must not reach the log.
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(0, OwnerTrust_IsOwnerUuid(U(STRANGER)));
    // Being pending is enough to count as an owner by id, though not for the higher scopes.
    EXPECT_EQ(1, OwnerTrust_IsOwnerUuid(U(OWNER_B)));

    auto der = [](ComKey *key) {
        uint8_t out[600];
        uint32_t length = 0;
        EXPECT_EQ(0, ComKey_ToBytes(key, ComKey_Export_PUBLIC, out, sizeof(out), &length));
        return Bytes(out, out + length);
    };
    ComKey *a = OwnerTrust_GetPinnedSignerKey(U(OWNER_A));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(Hex(Key(2048, 1).publicDer), Hex(der(a)));
    // Equal pointers show that the second lookup returned the key already parsed. The key belongs
    // to the module, so the test does not dispose it.
    EXPECT_EQ(a, OwnerTrust_GetPinnedSignerKey(U(OWNER_A))) << "parsed once";

    /* A rotation rewrites the blob; the pin follows without being dropped. */
    uint8_t *old = g_OwnerTrust.owners[0].cert;
    Bytes rotated = OwnerCert(OWNER_A, 3);
    // The new blob is allocated while the old one still exists, so their addresses differ. It
    // comes from WAllocator because the old one in this slot is released with WAllocator_Free.
    g_OwnerTrust.owners[0].cert = (uint8_t *)WAllocator_Alloc((uint32_t)rotated.size());
    memcpy(g_OwnerTrust.owners[0].cert, rotated.data(), rotated.size());
    g_OwnerTrust.owners[0].certLength = (uint16_t)rotated.size();
    WAllocator_Free(old);
    ComKey *b = OwnerTrust_GetPinnedSignerKey(U(OWNER_A));
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(Hex(Key(2048, 3).publicDer), Hex(der(b)));

    /* Damaged material gives no key, logged. */
    g_OwnerTrust.owners[1].key[5] ^= 1;
    // B is pending, so the material comes from the slot's bare key and not from a certificate.
    EXPECT_EQ(nullptr, OwnerTrust_GetPinnedSignerKey(U(OWNER_B)));
    EXPECT_TRUE(log.Has("ERR OwnerTrust: Could not parse the stored owner key for pinning: -4"));
}
