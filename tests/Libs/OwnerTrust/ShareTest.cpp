/* Share grants, recipients, the "OwnerTrust" session's commands and the
 * owner-certificate sync. */
#include "ShareTestSupport.h"

using namespace sharetest;

namespace {

// Each refused case changes one field of an otherwise valid grant, so its code belongs to that
// rule. An expiry equal to the current second already counts as expired. Installing the same grant
// twice succeeds but stores it once, which lets a sender repeat a request.
TEST_F(Shares, InstallAnswersEachRuleWithItsCode)
{
    struct Case {
        const char *name;
        GrantSpec grant;
        int expected;
    } cases[] = {
        {"another device", [] { GrantSpec g; g.device = STRANGER; return g; }(), -2},
        {"scope 0", [] { GrantSpec g; g.scope = 0; return g; }(), -3},
        {"scope 4", [] { GrantSpec g; g.scope = 4; return g; }(), -3},
        {"no mail", [] { GrantSpec g; g.mail = "-"; return g; }(), -1},
        {"all-zero grant id", [] { GrantSpec g; g.grantId = ZERO; return g; }(), -1},
        {"signature code 3", [] { GrantSpec g; g.code = 3; return g; }(), -1},
        {"expired", [] { GrantSpec g; g.expires = NOW_S; return g; }(), -8},
        {"signed by no owner", [] { GrantSpec g; g.signer = 2; return g; }(), -4},
        {"a later epoch", [] { GrantSpec g; g.epoch = 1; return g; }(), -7},
        {"valid", GrantSpec(), 0},
        {"the same again", GrantSpec(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Install(Grant(c.grant))) << c.name;
    EXPECT_EQ(1, OwnerTrust_Share_Count()) << "stored once";
    // The bytes are those of a valid grant and just the stated length is short, so the length is
    // checked before the content can be accepted.
    EXPECT_EQ(-1, OwnerTrust_Share_Install(Grant(GrantSpec()).data(), 415));

    /* the region survives a reload of the owner store */
    std::string before = Snapshot();
    // 40 hex digits are the first 20 bytes of the grant, enough to find it again in the snapshot.
    EXPECT_NE(before.find(Hex(Grant(GrantSpec())).substr(0, 40)), std::string::npos);
}

// An expiry cannot be judged without a set clock, so such a grant is refused with -9 and not taken
// on trust. The flag is set again before the loop, whose first grant also has an expiry.
TEST_F(Shares, AGrantWithAnExpiryNeedsTheClockAndANinthGrantIsRefused)
{
    GrantSpec timed;
    timed.expires = NOW_S + 3600;
    g_SystemTimeMS_IsSet = 0;
    EXPECT_EQ(-9, Install(Grant(timed)));
    g_SystemTimeMS_IsSet = 1;
    for (int i = 0; i < 8; i++) {
        char id[40];
        // The digit i runs from 0 to 7 and gives eight distinct grant ids, so none is taken for a
        // repetition of another.
        snprintf(id, sizeof id, "3333333%d-0000-4000-8000-000000000003", i);
        GrantSpec g;
        g.grantId = id;
        g.expires = i == 0 ? NOW_S + 1 : 0;
        ASSERT_EQ(0, Install(Grant(g))) << i;
    }
    // 5000 ms take the clock 4 seconds past the first grant's expiry. An expired grant still
    // occupies its place, so the ninth gets -10.
    trust.clock.wall += 5000;   /* the first grant expires; the table stays full */
    GrantSpec ninth;
    ninth.grantId = GRANT_2;
    EXPECT_EQ(-10, Install(Grant(ninth)));
    EXPECT_TRUE(log.Has("WRN OwnerTrust: Share table is full (8 grants) — refusing the install (never evicting)"));
}

// A grant id revokes one grant and leaves a tombstone, while the all-zero id revokes everything
// and sets the epoch. The steps build on each other: epoch 0 until the jump to 2, then grants of
// epoch 0 are refused.
TEST_F(Shares, RevocationsTombstoneAndRevokeAllRaisesTheEpoch)
{
    // The tombstone matters when a revocation arrives before its grant: the later install finds it
    // and gets -6.
    EXPECT_EQ(0, RevokeIt(Revoke(GRANT_2, 0))) << "never installed: still a tombstone";
    GrantSpec second;
    second.grantId = GRANT_2;
    EXPECT_EQ(-6, Install(Grant(second)));
    EXPECT_EQ(0, RevokeIt(Revoke(GRANT_2, 0))) << "already revoked";
    EXPECT_EQ(-4, RevokeIt(Revoke(GRANT_1, 0, 2))) << "a stranger's signature";
    EXPECT_EQ(-2, RevokeIt(Revoke(GRANT_1, 0, 1, STRANGER)));

    ASSERT_EQ(0, Install(Grant(GrantSpec())));
    EXPECT_EQ(-7, RevokeIt(Revoke(ZERO, 0))) << "the current epoch while grants exist";
    // The epoch has to rise but need not go up by one: 0 to 2 is accepted.
    EXPECT_EQ(0, RevokeIt(Revoke(ZERO, 2)));
    EXPECT_EQ(0, OwnerTrust_Share_Count());
    EXPECT_EQ(2u, OwnerTrust_Share_GetEpoch());
    // Repeating the same revoke-all is harmless when no grant is left to remove, so a sender may
    // try again after losing the answer.
    EXPECT_EQ(0, RevokeIt(Revoke(ZERO, 2))) << "the current epoch on an empty table";
    EXPECT_EQ(-7, Install(Grant(GrantSpec()))) << "a grant of the old epoch";
    GrantSpec fresh;
    fresh.epoch = 2;
    // The id that was refused with -6 above. Dropping its tombstone revives no old grant, because
    // those carry a lower epoch.
    fresh.grantId = GRANT_2;
    EXPECT_EQ(0, Install(Grant(fresh))) << "revoke-all cleared the tombstones too";
}

// A region that cannot be parsed counts as no grants at epoch 0, and the log tells which check
// failed. The checks are on the total length, the version in byte 0, the counts, the length that
// follows from them, and then each grant.
TEST_F(Shares, ADamagedRegionLoadsEmpty)
{
    ASSERT_EQ(0, Install(Grant(GrantSpec())));
    // A copy is needed, since setting a region below replaces the one these pointers refer to.
    Bytes good(g_OwnerTrust.shares, g_OwnerTrust.shares + g_OwnerTrust.sharesLength);
    struct Case {
        const char *name;
        Bytes region;
        const char *line;
    } cases[] = {
        {"15 bytes", Bytes(15, 0), "WRN OwnerTrust: Shares region has an impossible length (15) — loading empty"},
        {"17 bytes", [] { Bytes b(17, 0); b[0] = 1; return b; }(),
         "WRN OwnerTrust: Shares region length 17 does not match its counts (16) — loading empty"},
        {"version 2", [&] { Bytes b = good; b[0] = 2; return b; }(),
         "WRN OwnerTrust: Shares region version 2 is not 1 — loading empty"},
        {"nine grants", [&] { Bytes b = good; b[5] = 9; return b; }(),
         "WRN OwnerTrust: Shares region declares 9 grants / 0 tombstones — over the bound, loading empty"},
        {"mail without terminator", [&] { Bytes b = good; memset(&b[16 + 53], 'a', 65); return b; }(),
         "WRN OwnerTrust: Shares region grant 0 is unparseable — loading empty"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(0, OwnerTrust_SetSharesRegion(c.region.data(), (uint32_t)c.region.size())) << c.name;
        // The parsed table is cached. The last three damaged regions are as long as the good one,
        // so their length would not give the change away.
        OwnerTrust_Share_Invalidate();      /* as every commit does */
        EXPECT_EQ(0, OwnerTrust_Share_Count()) << c.name;
        EXPECT_EQ(0u, OwnerTrust_Share_GetEpoch()) << c.name;
        EXPECT_TRUE(log.Has(c.line)) << c.name;
    }
    // No invalidation from here on: a changed length alone must cause a new parse. The 17 bytes
    // hold the good header, which declares one grant, and so do not match their counts.
    ASSERT_EQ(0, OwnerTrust_SetSharesRegion(good.data(), 17));
    EXPECT_EQ(0, OwnerTrust_Share_Count());
    ASSERT_EQ(0, OwnerTrust_SetSharesRegion(good.data(), (uint32_t)good.size()));
    EXPECT_EQ(1, OwnerTrust_Share_Count()) << "a region of another length is parsed again";
}

// A transfer may change the owner's key but not the owner: another uuid gets -20, and the key
// already in use -14.
TEST_F(Shares, OnlyASameUuidKeyRotationIsAccepted)
{
    const std::string ownerKey = Hex(OwnerKey(OWNER_A, 1));
    // The request is signed with key pair 1, the current owner's, in each call, so the refusals
    // are not about the signature.
    auto transfer = [&](const char *id, const std::string &key) {
        Bytes b = Packer(std::string("transfer ") + GRANT_1 + " " + DEVICE_ID + " " + id + " owner@example.com " + key +
                         " 0 0 2 " + Pem(1));
        return OwnerTrust_Share_Transfer(b.data(), (uint32_t)b.size());
    };
    EXPECT_EQ(-20, transfer(STRANGER, Hex(OwnerKey(STRANGER, 3))));
    EXPECT_EQ(-14, transfer(OWNER_A, ownerKey)) << "the owner's current key";
    // The uuid stays and key pair 3 takes over from 1.
    EXPECT_EQ(0, transfer(OWNER_A, Hex(OwnerKey(OWNER_A, 3))));
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState()) << "an unsigned new key lands pending";
}

// There are two ways to fail. An install or enroll that was carried out and refused makes Run
// return 0 and puts its code in the reply; a caller without the right or an unknown command gives
// Run a negative code and leaves no reply.
TEST_F(Shares, TheSessionAnswersWithResultObjectsAndGuardsOwnerCommands)
{
    {
        Request r("share", json_pack("{s:s}", "cmd", "install"));
        EXPECT_EQ(0, r.Run());
        EXPECT_EQ("{\"error\":\"bad format\",\"result\":-1}", r.Reply());
    }
    {
        Request r("share", json_pack("{s:s s:s}", "cmd", "install", "grant", Trim(B64(Grant(GrantSpec()))).c_str()));
        EXPECT_EQ(0, r.Run());
        EXPECT_EQ("{\"result\":0}", r.Reply());
    }
    struct Case {
        const char *name;
        const char *cmd;
        const char *signer;
        int expected;
    } refused[] = {
        {"list unsigned", "list", nullptr, -403},
        {"list by the recipient", "list", RECIPIENT, -403},
        {"setnetwork by a stranger", "setnetwork", STRANGER, -403},
        {"unknown command", "nothing", OWNER_A, -1},
    };
    for (const Case &c : refused) {
        // Each case carries a network, so setnetwork is refused for its signer and not for a
        // missing argument.
        Request r("share", json_pack("{s:s s:s}", "cmd", c.cmd, "network", OWNER_B), c.signer);
        EXPECT_EQ(c.expected, r.Run()) << c.name;
        EXPECT_EQ("-", r.Reply()) << c.name;
    }
    {
        Request r("share", json_pack("{s:s}", "cmd", "list"), OWNER_A);
        EXPECT_EQ(0, r.Run());
        json_t *grants = json_object_get(r.reply, "grants");
        ASSERT_EQ(1u, json_array_size(grants)) << r.Reply();
        EXPECT_STREQ(GRANT_1, json_string_value(json_object_get(json_array_get(grants, 0), "grantId")));
        // Installing stores the invitation alone; the recipient's key is not bound yet.
        EXPECT_FALSE(json_is_true(json_object_get(json_array_get(grants, 0), "enrolled")));
    }
    {
        Request r("other", json_object());
        EXPECT_EQ(-1, r.Run());
    }
}

// Follows one recipient from the invitation through enrolment to access and revocation. Enrolment
// needs a grant, a recent enough invitation and proof of the private key, in that order of the
// steps here, and each refusal leaves the way open for the next attempt.
TEST_F(Shares, ARecipientEnrolsABareKeyThatTheDeviceSigns)
{
    InstallDevice(trust.place, DeviceCert());
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    Recipient who;
    const uuid recipient = Uuid(RECIPIENT);
    auto enroll = [&](const Bytes &proof) {
        return OwnerTrust_Share_Enroll(&recipient, who.key.data(), (uint32_t)who.key.size(), proof.data(),
                                       (uint32_t)proof.size());
    };
    EXPECT_EQ(-17, enroll(who.proof)) << "no invitation yet";
    GrantSpec invite;
    // 604800 is 7 * 86400 seconds, so at exactly seven days the invitation no longer serves to
    // enrol.
    invite.issued = NOW_S - 604800;
    ASSERT_EQ(0, Install(Grant(invite)));
    EXPECT_EQ(-18, enroll(who.proof)) << "7 days after the invitation";
    // Clears the stale invitation, so that the fresh one is the one grant the recipient can match.
    // It also moves the epoch to 1, which the new grant has to carry.
    ASSERT_EQ(0, RevokeIt(Revoke(ZERO, 1)));
    GrantSpec fresh;
    fresh.epoch = 1;
    fresh.grantId = GRANT_2;
    fresh.expires = NOW_S + 86400;
    ASSERT_EQ(0, Install(Grant(fresh)));
    Bytes wrong = who.proof;
    wrong[10] ^= 1;
    EXPECT_EQ(-4, enroll(wrong)) << "no possession";
    EXPECT_EQ(0, enroll(who.proof));
    EXPECT_EQ(-19, enroll(who.proof)) << "a valid binding is not replaced";

    Record bound(ReadBytes(trust.place.Public(RECIPIENT)));
    ASSERT_GT(bound.parsed, 0);
    EXPECT_EQ(OWNERTRUST_KEY_SHARE, bound->keyType);
    EXPECT_STREQ("friend@example.com", bound->mail);
    // The bound certificate ends with the grant, one day from now, so it does not outlive the
    // access it was made for.
    EXPECT_EQ(NOW_S + 86400, bound->expiry);
    EXPECT_EQ(0, OwnerTrust_VerifyShareCert(bound.record));
    EXPECT_EQ(1, OwnerTrust_Share_IsEnrolled(&OwnerTrust_Share_GetTable()->grants[0]));

    /* resolution: the signer's key as the session layer validated it (the
     * auth client's record) must be the bound certificate's own */
    EXPECT_EQ(0, OwnerTrust_Authorize(&recipient, 0)) << "no record of the signer's key";
    // A certificate on file is not enough for access: the key that validated the signer must be
    // known too, and this call supplies its record.
    Auth_ClientKey *record = nullptr;
    ASSERT_EQ(0, Auth_Client_AddKey(RECIPIENT, 1, &record));
    EXPECT_EQ(1, OwnerTrust_Authorize(&recipient, 0));
    EXPECT_EQ(1, OwnerTrust_Authorize(&recipient, 0)) << "a cache hit";
    EXPECT_EQ(0, OwnerTrust_Authorize(&recipient, 1)) << "a shared user is no owner";
    // The result of the two calls above is cached; without this the changed key might not be
    // looked at.
    OwnerTrust_Share_DropCache();
    Record other(Pack(RECIPIENT, "friend@example.com", 4, 3, 0, Key(2048, 3)));
    // Puts key pair 3 under the recipient's uuid in the auth client's record, while the bound
    // certificate holds the recipient's own key.
    ASSERT_EQ(0, ComPublicKey_Copy(&record->publicKey, other.record));
    EXPECT_EQ(0, OwnerTrust_Authorize(&recipient, 0)) << "the validating key is not the certificate's";
    // Throws away the altered record. The pointer is dead from here until the next AddKey fills it
    // again.
    Auth_Client_DisposeGlobal();
    ASSERT_EQ(0, RevokeIt(Revoke(GRANT_2, 1)));
    // With a good key record back in place, the refusal that follows comes from the revocation and
    // not from a missing key.
    ASSERT_EQ(0, Auth_Client_AddKey(RECIPIENT, 1, &record));
    EXPECT_EQ(0, OwnerTrust_Authorize(&recipient, 0)) << "a revoked grant";
    Auth_Client_DisposeGlobal();

    /* a session request from the recipient's uuid enrols only when that
     * uuid signed it */
    Request r("share", json_pack("{s:s s:s s:s s:s}", "cmd", "enroll", "uuid", RECIPIENT, "pubkey",
                                 Trim(B64(who.key)).c_str(), "selfSig", Trim(B64(who.proof)).c_str()),
              STRANGER);
    // The proof is the recipient's own, but the request was signed by another uuid, so it is
    // refused all the same, with the code in the reply.
    EXPECT_EQ(0, r.Run());
    EXPECT_EQ("{\"error\":\"bad signature\",\"result\":-4}", r.Reply());
}

// The grant alone can be installed, and the rule takes effect at enrolment. Registration, which
// does both at once, refuses such a grant with the same -21.
TEST_F(Shares, AnOwnerCannotBeInvited)
{
    GrantSpec self;
    self.recipient = OWNER_A;
    ASSERT_EQ(0, Install(Grant(self)));
    Bytes key = OwnerKey(OWNER_A, 1);
    // A correct proof for the owner's real key, so that -21 is about being an owner and not about
    // possession.
    Bytes proof = Packer(std::string("possession ") + OWNER_A + " " + Hex(Key(2048, 1).publicDer) + " " + Pem(1));
    EXPECT_EQ(-21, OwnerTrust_Share_Enroll(U(OWNER_A), key.data(), (uint32_t)key.size(), proof.data(),
                                           (uint32_t)proof.size()));
}

// A message that arrived unencrypted is refused even from the owner, and a recipient's access does
// not extend to this command. The last two cases meet both conditions and fail on the network
// text, with -1 and not -403.
TEST_F(Shares, SetNetworkNeedsAnOwnerAndADecryptedMessage)
{
    GrantSpec g;
    ASSERT_EQ(0, Install(Grant(g)));
    struct Case {
        const char *name;
        const char *signer;
        bool decrypted;
        const char *network;
        int expected;
    } cases[] = {
        {"not decrypted", OWNER_A, false, OWNER_B, -403},
        {"a share recipient", RECIPIENT, true, OWNER_B, -403},
        {"all zero", OWNER_A, true, ZERO, -1},
        {"not a uuid", OWNER_A, true, "network", -1},
    };
    for (const Case &c : cases) {
        Request r("share", json_object(), c.signer, c.decrypted);
        EXPECT_EQ(c.expected, OwnerTrust_Share_SetNetwork(&r.message, c.network)) << c.name;
    }
}

TEST_F(Shares, ACertificateForAPendingOwnerPromotesItOnlyWhenItCarriesItsKey)
{
    OwnerTrust_Dispose();
    // Dropping the fixture's owner and setting the flag by hand gives an empty, usable store, in
    // which the pending owner is the one owner.
    g_OwnerTrust.initialized = 1;
    Record pending(OwnerKey(OWNER_B, 2));
    ASSERT_EQ(0, OwnerTrust_SetPendingOwner(pending.record));
    // The refused certificates must leave the owner pending, or the fourth case could not promote
    // it. The denied count is a running total: the two -3 answers raise it to 1 and 2, while an
    // unsigned record and a repeated certificate leave it alone.
    struct Case {
        const char *name;
        Bytes cert;
        int expected;
        int denied;
    } cases[] = {
        {"no owner", OwnerCert(STRANGER, 2), -3, 1},
        {"another key", OwnerCert(OWNER_B, 3), -3, 2},
        {"unsigned", OwnerKey(OWNER_B, 2), -2, 2},
        {"the pending key", OwnerCert(OWNER_B, 2), 0, 2},
        {"again", OwnerCert(OWNER_B, 2), -1, 2},
    };
    for (const Case &c : cases) {
        Record cert(c.cert);
        EXPECT_EQ(c.expected, OwnerTrust_PromotePendingWithCert(cert.record)) << c.name;
        EXPECT_EQ(c.denied, OwnerTrust_CloudSync_GetDeniedCerts()) << c.name;
    }
    EXPECT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
}

// A check that cannot be made is not a rejection: without the master key the answer is -2 and the
// owner keeps its state.
TEST_F(Shares, BootVerificationDowngradesOnlyOnADefiniteRejection)
{
    EXPECT_EQ(1, OwnerTrust_CloudSync_BootVerify());
    /* without the master key nothing can be said about the certificate */
    ComPublicKey_SetMasterRecord(nullptr, 0);
    EXPECT_EQ(-2, OwnerTrust_CloudSync_BootVerify());
    EXPECT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
    // The master record is global, so it is put back for later tests as well as for the check that
    // the next call can now make.
    ComPublicKey_SetMasterRecord(MasterRecord().data(), (uint32_t)MasterRecord().size());
    OwnerTrust_CloudSync_Work(0);
    EXPECT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
}

/* An owner whose check was deferred (its certificate carries an expiry and
 * the clock is not set) stays pending re-verification although another
 * owner was downgraded in the same pass; once the clock is set its check
 * runs and ends with an answer: here the certificate has expired by then. */
TEST_F(Shares, ADeferredOwnerIsCheckedOnceTheClockIsSetWhateverElseWasDowngraded)
{
    OwnerTrust_Dispose();
    g_OwnerTrust.initialized = 1;
    // The expiry of a certificate is in milliseconds, one hour from now; grants count theirs in
    // seconds.
    Record timed(OwnerCert(OWNER_A, 1, 2, (NOW_S + 3600) * 1000));
    Record second(OwnerCert(OWNER_B, 2));
    ASSERT_EQ(0, OwnerTrust_AddOwner(timed.record));
    ASSERT_EQ(0, OwnerTrust_AddOwner(second.record));
    // Both certificates pass while the clock is set, so what changes below comes from the damaged
    // byte and the clock alone.
    ASSERT_EQ(1, OwnerTrust_CloudSync_BootVerify());
    OwnerTrustOwnerRecord &b = g_OwnerTrust.owners[1];
    // The signed record may be held as the certificate or as the key, so the damage goes to
    // whichever one is present.
    uint8_t *blob = b.cert && b.certLength ? b.cert : b.key;
    uint16_t length = b.cert && b.certLength ? b.certLength : b.keyLength;
    ASSERT_NE(nullptr, blob);
    // XOR with a nonzero value always changes the byte, whatever the signature happens to hold
    // there.
    blob[length - 3] ^= 0x5a;   /* inside the signature: a definite rejection */

    g_SystemTimeMS_IsSet = 0;
    // One owner is refused and the other put off in the same pass; -1 reports the refusal, and the
    // states below tell the two apart: 1 is pending, 2 is owned.
    EXPECT_EQ(-1, OwnerTrust_CloudSync_BootVerify());
    OwnerTrustOwnerInfo info;
    ASSERT_EQ(0, OwnerTrust_GetOwner(1, &info));
    EXPECT_EQ(1, info.state) << "the second owner's certificate is refused";
    ASSERT_EQ(0, OwnerTrust_GetOwner(0, &info));
    EXPECT_EQ(2, info.state) << "nothing is known yet about the first";

    // The time moves two hours on while the flag still says the clock is unset. The deferral has
    // to follow the flag, not the value.
    trust.clock.wall = (NOW_S + 7200) * 1000;
    OwnerTrust_CloudSync_Work(1000);
    ASSERT_EQ(0, OwnerTrust_GetOwner(0, &info));
    EXPECT_EQ(2, info.state) << "still deferred while the clock is unset";
    g_SystemTimeMS_IsSet = 1;
    OwnerTrust_CloudSync_Work(2000);
    ASSERT_EQ(0, OwnerTrust_GetOwner(0, &info));
    EXPECT_EQ(1, info.state) << "checked once the clock is set: its certificate expired an hour ago";
}

} // namespace

namespace {

/* The poll schedule of a pending owner on the test clock. No request can
 * leave here (the auth client has no session), so a due poll waits the
 * long period. */
TEST_F(Shares, APendingOwnerIsPolledThirtySecondsInThenEveryFifteenMinutes)
{
    OwnerTrust_Dispose();
    g_OwnerTrust.initialized = 1;
    Record pending(OwnerKey(OWNER_B, 2));
    ASSERT_EQ(0, OwnerTrust_SetPendingOwner(pending.record));
    EXPECT_EQ(0u, OwnerTrust_CloudSync_Work(1000)) << "no auth client";
    ASSERT_EQ(0, Auth_Client_InitializeGlobal());
    EXPECT_EQ(0u, OwnerTrust_CloudSync_Work(1000)) << "no encrypted auth session";
    static uint8_t standIn;
    g_AuthClient->encryptedSession = (wComSession *)&standIn;   /* only its presence is read */
    // 1000 + 30000 = 31000. The call at 30999 gives the same time, so calling often does not push
    // the poll back.
    EXPECT_EQ(31000u, OwnerTrust_CloudSync_Work(1000));
    EXPECT_EQ(31000u, OwnerTrust_CloudSync_Work(30999));
    // The poll is due at exactly 31000, and the next one follows at 31000 + 900000 = 931000.
    EXPECT_EQ(31000u + 900000u, OwnerTrust_CloudSync_Work(31000)) << "sending failed: the long period";
    g_AuthClient->encryptedSession = nullptr;
    EXPECT_EQ(0u, OwnerTrust_CloudSync_Work(32000)) << "the session went: the schedule is cleared";
    g_AuthClient->encryptedSession = (wComSession *)&standIn;
    // Counted from the return of the session, 32000 + 30000 = 62000; the 931000 planned before is
    // forgotten.
    EXPECT_EQ(62000u, OwnerTrust_CloudSync_Work(32000)) << "30 s after it came back";
    // The pointer leads to a single byte and not to a session, so it is taken out before the
    // client is disposed of.
    g_AuthClient->encryptedSession = nullptr;
    Auth_Client_DisposeGlobal();
}

} // namespace
