/* Share recipients: registration together with the recipient's key,
 * identity certificates, key pins, the resolution cache, mail
 * certificates and the lists built from them. */
#include "ShareTestSupport.h"

using namespace sharetest;

namespace {

// Adds a device certificate and attestation to the share fixture, because enrolling a bare key
// makes the device sign a certificate for it.
class Recipients : public Shares {
protected:
    void SetUp() override
    {
        Shares::SetUp();
        InstallDevice(trust.place, DeviceCert());
        ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    }
    // Access() and the grants under test fill the global auth client, so it is dropped before the
    // base fixture goes and no key record reaches the next test.
    void TearDown() override
    {
        Auth_Client_DisposeGlobal();
        Shares::TearDown();
    }
    int Register(const Bytes &grant, const Bytes &key, const Bytes &proof)
    {
        return OwnerTrust_Share_RegisterShare(grant.data(), (uint32_t)grant.size(), key.data(), (uint32_t)key.size(),
                                              proof.data(), (uint32_t)proof.size());
    }
    /* Authorization of the signer as the session layer leaves it: the
     * signer's key looked up by the auth client first. */
    int Access(const char *signer)
    {
        Auth_ClientKey *record = nullptr;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns int.
        EXPECT_EQ(0, Auth_Client_AddKey(signer, 1, &record));
        return OwnerTrust_Authorize(U(signer), 0);
    }
    // Joins the result code and the text, so \"0 \" is success with an empty list and \"-2 \" a
    // failure that emptied the buffer. The 'x' filling keeps an untouched buffer from passing for
    // an empty one.
    std::string Mails(size_t size = 256)
    {
        std::vector<char> buffer(size, 'x');
        int result = OwnerTrust_Share_GetVerifiedMailList(buffer.data(), size);
        return std::to_string(result) + " " + buffer.data();
    }
    // Holds a bare key and the matching proof of possession. Its key pair is number 4, which is
    // why the tests below use 4 for the enrolled key and 3 or 6 for a different one.
    Recipient who;
};

// The refusals come first, so that the count and the missing file can show that a failed
// registration leaves neither a grant nor a binding. After the success the same call gives -19,
// since a valid binding is in place.
TEST_F(Recipients, AnOwnerRegistersAGrantWithTheRecipientsKey)
{
    GrantSpec g;
    Bytes grant = Grant(g);
    Bytes bad = who.proof;
    // One flipped bit is enough to spoil the proof; grant and key stay valid, so -4 can come from
    // the proof alone.
    bad[0] ^= 1;
    GrantSpec self;
    self.recipient = OWNER_A;
    GrantSpec mailOnly;
    mailOnly.recipient = ZERO;
    EXPECT_EQ(-21, Register(Grant(self), who.key, who.proof));
    EXPECT_EQ(-1, Register(Grant(mailOnly), who.key, who.proof));
    EXPECT_EQ(-4, Register(grant, who.key, bad));
    EXPECT_EQ(0, OwnerTrust_Share_Count()) << "refusals install nothing";
    EXPECT_NE(0, access(trust.place.Public(RECIPIENT).c_str(), F_OK)) << "and bind nothing";
    EXPECT_EQ(0, Register(grant, who.key, who.proof));
    EXPECT_EQ(1, OwnerTrust_Share_Count());
    EXPECT_EQ(1, OwnerTrust_Share_IsEnrolled(&OwnerTrust_Share_GetTable()->grants[0]));
    EXPECT_EQ(-19, Register(grant, who.key, who.proof));
    EXPECT_EQ(1, Access(RECIPIENT));
}

TEST_F(Recipients, AnIdentityCertificateReplacesAnotherButABareKeyDoesNot)
{
    ASSERT_EQ(0, Install(Grant(GrantSpec())));
    const uuid recipient = Uuid(RECIPIENT);
    // The proof covers the recipient's uuid and the public key of pair \"which\" and is signed by
    // that pair, so key and number have to belong together for the proof to hold.
    auto enroll = [&](const Bytes &key, int which) {
        Bytes proof = Packer(std::string("possession ") + RECIPIENT + " " + Hex(Key(2048, which).publicDer) + " " +
                             Pem(which));
        return OwnerTrust_Share_Enroll(&recipient, key.data(), (uint32_t)key.size(), proof.data(),
                                       (uint32_t)proof.size());
    };
    ASSERT_EQ(0, enroll(OwnerCert(RECIPIENT, 4), 4));
    EXPECT_EQ(Hex(OwnerCert(RECIPIENT, 4)), Hex(ReadBytes(trust.place.Public(RECIPIENT)))) << "stored unchanged";
    EXPECT_EQ(-19, enroll(who.key, 4)) << "a bare key over an identity certificate";
    EXPECT_EQ(0, enroll(OwnerCert(RECIPIENT, 6), 6)) << "an identity certificate over another";
    // The file now carries key 6, so the second certificate really took the place of the first and
    // was not just accepted.
    EXPECT_EQ(Hex(OwnerCert(RECIPIENT, 6)), Hex(ReadBytes(trust.place.Public(RECIPIENT))));
    // Possession of key 6 is proven, but the certificate names another uuid than the one being
    // enrolled.
    EXPECT_EQ(-1, enroll(OwnerCert(STRANGER, 6), 6)) << "someone else's identity certificate";
    EXPECT_EQ(-4, enroll(Pack(RECIPIENT, "friend@example.com", 2, 3, 0, Key(2048, 6), &Key(2048, 3)), 6))
        << "an owner-class key signed by no master";
}

// An all-zero recipient makes the grant match by mail address, and the address is taken from the
// certificate on file. The file is written directly here, so no enrolment is involved.
TEST_F(Recipients, AnIdentityCertificateIsResolvedByAMailOnlyGrantInAnyLetterCase)
{
    WriteBytes(trust.place.Public(RECIPIENT), OwnerCert(RECIPIENT, 4));   /* mail owner@example.com */
    GrantSpec byMail;
    byMail.recipient = ZERO;
    byMail.mail = "Owner@Example.COM";
    ASSERT_EQ(0, Install(Grant(byMail)));
    EXPECT_EQ(1, Access(RECIPIENT));
    EXPECT_EQ(0, Access(STRANGER)) << "no certificate on file";
}

// A failed pin refuses that grant but does not end the search: the pinned grant stays in the table
// and the open one behind it still gives access.
TEST_F(Recipients, AGrantWhosePinDoesNotMatchIsSkippedForALaterOne)
{
    WriteBytes(trust.place.Public(RECIPIENT), OwnerCert(RECIPIENT, 4));
    GrantSpec pinned;
    // A well-formed pin of 32 hex digits, the length of a 16-byte hash, that is simply the wrong
    // one.
    pinned.pin = std::string(32, 'a');
    ASSERT_EQ(0, Install(Grant(pinned)));
    EXPECT_EQ(0, Access(RECIPIENT));
    EXPECT_TRUE(log.Has(std::string("WRN OwnerTrust: Share grant ") + GRANT_1 + " matched " + RECIPIENT +
                        " but its key pin does not — refusing"));
    GrantSpec open;
    open.grantId = GRANT_2;
    ASSERT_EQ(0, Install(Grant(open)));
    EXPECT_EQ(1, Access(RECIPIENT));

    /* the right pin: the MD5 of the record */
    uint8_t hash[16];
    Record cert(OwnerCert(RECIPIENT, 4));
    ASSERT_EQ(0, ComPublicKey_GetHash(cert.record, hash));
    // Revoking everything at epoch 1 removes the open grant, which would otherwise give access
    // whatever the pin. The next grant has to carry epoch 1 to be accepted.
    ASSERT_EQ(0, RevokeIt(Revoke(ZERO, 1)));
    GrantSpec right;
    right.epoch = 1;
    right.pin = Hex(hash, 16);
    ASSERT_EQ(0, Install(Grant(right)));
    EXPECT_EQ(1, Access(RECIPIENT));
}

TEST_F(Recipients, AReplacedCertificateFileIsResolvedAfreshNotFromTheCache)
{
    WriteBytes(trust.place.Public(RECIPIENT), OwnerCert(RECIPIENT, 4));
    ASSERT_EQ(0, Install(Grant(GrantSpec())));
    EXPECT_EQ(1, Access(RECIPIENT));
    EXPECT_EQ(1, OwnerTrust_Authorize(U(RECIPIENT), 0)) << "a hit";
    // Same uuid and same key pair, so the signer's key record still fits. What has gone is the
    // signature, and an answer kept from the former file would still be 1.
    WriteBytes(trust.place.Public(RECIPIENT), OwnerKey(RECIPIENT, 4));    /* unsigned now */
    EXPECT_EQ(0, OwnerTrust_Authorize(U(RECIPIENT), 0));
}

// A registered mail address counts as verified once a master-signed certificate for the enrolled
// key is stored. Until then the grant is reported by the cursor and missing from the mail list.
TEST_F(Recipients, MailCertificatesConfirmOnlyTheEnrolledKey)
{
    const char *second = "e6e6e6e6-0000-4000-8000-00000000000f";
    GrantSpec a;
    ASSERT_EQ(0, Register(Grant(a), who.key, who.proof));
    GrantSpec b;
    b.grantId = GRANT_2;
    b.recipient = second;
    b.mail = "second@example.com";
    Bytes key2 = Pack(second, "", 2, 3, 0, Key(2048, 6));
    Bytes proof2 = Packer(std::string("possession ") + second + " " + Hex(Key(2048, 6).publicDer) + " " + Pem(6));
    ASSERT_EQ(0, Register(Grant(b), key2, proof2));

    // The cursor starts at 0 and is carried between calls. Both grants are returned in the order
    // they were registered, and at the end it stands at 2, the number of grants.
    int32_t cursor = 0;
    uuid next;
    ASSERT_EQ(1, OwnerTrust_Share_NextUnverifiedMail(&cursor, &next));
    EXPECT_STREQ(RECIPIENT, next.text);
    ASSERT_EQ(1, OwnerTrust_Share_NextUnverifiedMail(&cursor, &next));
    EXPECT_STREQ(second, next.text);
    EXPECT_EQ(0, OwnerTrust_Share_NextUnverifiedMail(&cursor, &next));
    EXPECT_EQ(2, cursor);
    EXPECT_EQ("0 ", Mails());

    // The accepted certificate has to be last: the refused cases check that no mail certificate of
    // the recipient exists, which would fail once one had been stored.
    struct Case {
        const char *name;
        Bytes cert;
        int expected;
    } cases[] = {
        {"another key", Pack(RECIPIENT, "friend@example.com", 4, 3, 0, Key(2048, 3), &MasterKey()), -4},
        {"not master-signed", Pack(RECIPIENT, "friend@example.com", 4, 3, 0, Key(2048, 4), &Key(2048, 3)), -4},
        {"no grant names it", Pack(STRANGER, "x@example.com", 4, 3, 0, Key(2048, 4), &MasterKey()), -17},
        {"the enrolled key", Pack(RECIPIENT, "friend@example.com", 4, 3, 0, Key(2048, 4), &MasterKey()), 0},
    };
    for (const Case &c : cases) {
        Record cert(c.cert);
        EXPECT_EQ(c.expected, OwnerTrust_Share_StoreMailCert(cert.record)) << c.name;
        if (c.expected != 0) {
            EXPECT_NE(0, access(trust.place.Cert(std::string(RECIPIENT) + ".mail").c_str(), F_OK)) << c.name;
        }
    }
    EXPECT_EQ("0 friend@example.com", Mails());
    // Going back to 0 starts a new pass, which now steps over the first grant.
    cursor = 0;
    ASSERT_EQ(1, OwnerTrust_Share_NextUnverifiedMail(&cursor, &next)) << "only the second still needs one";
    EXPECT_STREQ(second, next.text);

    Record cert2(Pack(second, "second@example.com", 4, 3, 0, Key(2048, 6), &MasterKey()));
    ASSERT_EQ(0, OwnerTrust_Share_StoreMailCert(cert2.record));
    const std::string both = "friend@example.com;second@example.com";
    EXPECT_EQ("0 " + both, Mails());
    // Two addresses of 18 characters and the ';' make 37, so 38 bytes hold the list with its
    // terminator and 37 do not. The list is not shortened to the addresses that would fit.
    EXPECT_EQ("0 " + both, Mails(both.size() + 1)) << "just fits";
    EXPECT_EQ("-2 ", Mails(both.size())) << "one byte short: emptied";
}

TEST_F(Recipients, OwnerCommandsOfTheSessionAreForVerifiedOwners)
{
    Record pending(OwnerKey(OWNER_B, 2));
    // An owner key without a signature is added as pending, next to the verified owner of the
    // fixture. Being in the owner table is not enough for the command.
    ASSERT_EQ(0, OwnerTrust_AddOwner(pending.record));
    {
        Request r("share", json_pack("{s:s}", "cmd", "list"), OWNER_B);
        EXPECT_EQ(-403, r.Run()) << "a pending owner of an owned device";
    }
    GrantSpec expired;
    expired.expires = NOW_S + 10;
    ASSERT_EQ(0, Install(Grant(expired)));
    // The clock counts milliseconds: 20000 is 20 seconds, which puts it 10 seconds past the
    // expiry.
    trust.clock.wall += 20000;
    {
        Request r("share", json_pack("{s:s}", "cmd", "list"), OWNER_A);
        EXPECT_EQ(0, r.Run());
        EXPECT_EQ(1u, json_array_size(json_object_get(r.reply, "grants"))) << "expired grants are listed";
    }
    /* the current network, as a bare uuid and as a UUID value text */
    ASSERT_GT(ComValue_Parse(("UUID(" + std::string(STRANGER) + ")").c_str(), &g_VaruRori.networkId), 0);
    // Both spellings name the network that is already set, so both must end in -22. A comparison
    // of the texts would miss one of them.
    for (const std::string &text : {std::string(STRANGER), "UUID(" + std::string(STRANGER) + ")"}) {
        Request r("share", json_object(), OWNER_A);
        EXPECT_EQ(-22, OwnerTrust_Share_SetNetwork(&r.message, text.c_str())) << text;
    }
    // The network id is global and would otherwise still be set for later tests.
    ComValue_Clear(&g_VaruRori.networkId);
}

} // namespace

namespace {

/* A registration whose grant cannot be stored takes its binding back, but
 * leaves an identity certificate that was on file before (it may back
 * another grant). The store's scratch path taken by a folder makes the
 * commit fail. */
TEST_F(Recipients, AFailedCommitRollsTheBindingBackUnlessAnIdentityCertificateWasOnFile)
{
    const std::string scratch = trust.Store(".tmp");
    ASSERT_EQ(0, mkdir(scratch.c_str(), 0700));
    EXPECT_EQ(-15, Register(Grant(GrantSpec()), who.key, who.proof));
    // No certificate was on file before, so undoing the registration means deleting the one just
    // bound.
    EXPECT_NE(0, access(trust.place.Public(RECIPIENT).c_str(), F_OK)) << "the bound certificate is removed again";
    EXPECT_EQ(0, OwnerTrust_Share_Count());
    EXPECT_TRUE(log.Has("ERR OwnerTrust: RegisterShare: grant commit failed (-15) — rolled back the bound cert"));

    WriteBytes(trust.place.Public(RECIPIENT), OwnerCert(RECIPIENT, 4));
    Bytes proof = Packer(std::string("possession ") + RECIPIENT + " " + Hex(Key(2048, 6).publicDer) + " " + Pem(6));
    // mkdir fails on an existing folder, so its success also shows that the failed commit cleared
    // the scratch path.
    ASSERT_EQ(0, mkdir(scratch.c_str(), 0700));
    EXPECT_EQ(-15, Register(Grant(GrantSpec()), OwnerCert(RECIPIENT, 6), proof));
    // The certificate that stays is the new one with key 6: the earlier one with key 4 is neither
    // restored nor is the file deleted.
    EXPECT_EQ(Hex(OwnerCert(RECIPIENT, 6)), Hex(ReadBytes(trust.place.Public(RECIPIENT))));
    EXPECT_TRUE(log.Has(std::string("ERR OwnerTrust: RegisterShare: grant commit failed (-15) — the identity cert for ") +
                        RECIPIENT + " stays on file (it may back another grant)"));
    EXPECT_EQ(0, Register(Grant(GrantSpec()), OwnerCert(RECIPIENT, 6), proof)) << "the store works again";
}

} // namespace
