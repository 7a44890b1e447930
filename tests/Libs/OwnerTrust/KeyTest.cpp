/*
 * Feeds packed key records to the functions that peek at them, check certificates, take in an
 * enrolling owner's key and match a certificate with a pending key. The tests mostly walk a table
 * of named cases, each pairing a record with the code it must get, so a failure prints the case
 * name. The codes also pin the order of the checks, because many records break more than one rule.
 * A Trust object comes first in every test; its clock is what the expiry cases are dated against.
 */
#include "OwnerTrustTestSupport.h"

using namespace ot;

namespace {

/* Signature bytes changed after signing, the frame made whole again so
 * only the signature check can notice. */
Bytes WithBrokenSignature(Bytes record)
{
    // One flipped bit leaves length and layout alone, so the record still parses, which
    // ChainCheckCodes asserts before it verifies.
    record[record.size() - 3] ^= 0x01;
    // Has to follow the change: the checksum covers the altered bytes, and a stale one would stop
    // the record at parsing.
    keyrecord::Reframe(record, COMPUBLICKEY_CRC_SEED);
    return record;
}

} // namespace

TEST(OwnerTrustKey, PeekReadsIdentityWithoutTheKeyAndRefusesDamagedRecords)
{
    Trust trust;
    Bytes signedV3 = OwnerCert(OWNER_A, 1, 3);
    Bytes unsignedV2 = Pack(OWNER_B, "two@example.com", 0, 2, 0, Key(1024));
    Bytes v1 = Pack(OWNER_B, "", 0, 1, 0, Key(1024));
    Bytes badCrc = signedV3;
    // Damages the stored checksum and nothing it covers.
    badCrc.back() ^= 0xFF;
    Bytes version4 = signedV3;
    // The checksum no longer fits either, yet -2 is expected and not -4: the version is looked at
    // first.
    version4[0] = 4;
    Bytes longBody = signedV3;
    // Makes the stated body length larger than the buffer. This too must be caught before the
    // checksum, with -3.
    longBody[1] = 0xFF;
    /* A body cut before the signature is complete: a field runs past it. */
    Bytes cut(signedV3.begin(), signedV3.end() - 12);
    // With length and checksum correct for the shortened body, the walk over the fields is what
    // fails (-10), not the frame.
    keyrecord::Reframe(cut, COMPUBLICKEY_CRC_SEED);
    // 65 characters is one over the limit. Version 3 refuses such a mail with -11, while the same
    // mail in version 2 is accepted and read as empty.
    Bytes longMail = Pack(OWNER_B, std::string(65, 'm').c_str(), 2, 3, 0, Key(2048, 1));
    Bytes longMailV2 = Pack(OWNER_B, std::string(65, 'm').c_str(), 2, 2, 0, Key(2048, 1));

    // The fields after code have defaults so that refused records can leave them out; they are
    // compared for code 0 only.
    struct Case {
        const char *name;
        Bytes bytes;
        int code;
        int version = 0, keyType = 0, isSigned = 0;
        const char *id = nullptr, *mail = nullptr;
    } cases[] = {
        {"signed v3", signedV3, 0, 3, 3, 1, OWNER_A, "owner@example.com"},
        {"unsigned v2", unsignedV2, 0, 2, 0, 0, OWNER_B, "two@example.com"},
        {"v1 without mail", v1, 0, 1, 0, 0, OWNER_B, ""},
        {"v2 mail over 64 left empty", longMailV2, 0, 2, 0, 0, OWNER_B, ""},
        {"short", Bytes(signedV3.begin(), signedV3.begin() + 4), -1},
        {"version 4", version4, -2},
        {"body length past the end", longBody, -3},
        {"crc", badCrc, -4},
        {"field past the body", cut, -10},
        {"v3 mail over 64", longMail, -11},
    };
    for (const Case &c : cases) {
        OwnerTrustKeySummary summary;
        EXPECT_EQ(c.code, OwnerTrust_Key_Peek(c.bytes.data(), (uint32_t)c.bytes.size(), &summary)) << c.name;
        // The expected id is still null for a refused record, so the comparisons below must not be
        // reached.
        if (c.code != 0)
            continue;
        EXPECT_EQ(c.version, summary.version) << c.name;
        EXPECT_EQ(c.keyType, summary.keyType) << c.name;
        EXPECT_EQ(c.isSigned, summary.isSigned) << c.name;
        EXPECT_STREQ(c.id, summary.id.text) << c.name;
        EXPECT_STREQ(c.mail, summary.mail) << c.name;
    }
    OwnerTrustKeySummary summary;
    // The length is not zero, so it is the null pointer that earns the -1.
    EXPECT_EQ(-1, OwnerTrust_Key_Peek(nullptr, 100, &summary));
}

TEST(OwnerTrustKey, ChainCheckCodes)
{
    Trust trust;
    // Expiry counts in milliseconds and the stated one is still valid: a certificate dated now
    // passes, one dated now - 1 gets -8.
    const uint64_t now = trust.clock.wall;
    // Carries the owner's id and mail but is signed with key 2 in the name of STRANGER, so the
    // issuer is refused (-3) before the signature matters (-5).
    Bytes stranger = Pack(OWNER_A, "owner@example.com", 2, 3, 0, Key(2048, 1), &Key(2048, 2), STRANGER);
    // One record goes through three checks that differ in what they admit. Type 4 is refused as
    // owner (-11) but passes for share mail, and a device record without mail passes the device
    // check alone.
    struct Case {
        const char *name;
        Bytes bytes;
        int owner, shareMail, device;
    } cases[] = {
        /* A device check refuses any mail before it looks at the signature. */
        {"owner", OwnerCert(OWNER_A, 1), 0, 0, -10},
        {"account", OwnerCert(OWNER_A, 1, 3), 0, 0, -10},
        {"team", OwnerCert(OWNER_A, 1, 5), 0, 0, -10},
        {"share type", OwnerCert(OWNER_A, 1, 4), -11, 0, -10},
        {"unsigned", OwnerKey(OWNER_A, 1), -2, -2, -2},
        {"signed by another", stranger, -3, -3, -3},
        {"bad signature", WithBrokenSignature(OwnerCert(OWNER_A, 1)), -5, -5, -10},
        {"version 2", Pack(OWNER_A, "owner@example.com", 2, 2, 0, Key(2048, 1), &MasterKey()), -6, -6, -6},
        {"no mail", Pack(OWNER_A, "", 2, 3, 0, Key(2048, 1), &MasterKey()), -7, -7, -11},
        {"device", Pack(DEVICE_ID, "", 1, 3, 0, Key(2048, 5), &MasterKey()), -7, -7, 0},
        {"expired", OwnerCert(OWNER_A, 1, 2, now - 1), -8, -8, -10},
        {"expires this millisecond", OwnerCert(OWNER_A, 1, 2, now), 0, 0, -10},
    };
    for (const Case &c : cases) {
        Record record(c.bytes);
        // Stops here if a record does not parse, since the codes below would then say nothing
        // about the chain.
        ASSERT_GT(record.parsed, 0) << c.name;
        EXPECT_EQ(c.owner, OwnerTrust_VerifyOwnerCert(record.record)) << c.name;
        EXPECT_EQ(c.shareMail, OwnerTrust_VerifyShareMailCert(record.record)) << c.name;
        EXPECT_EQ(c.device, OwnerTrust_VerifyDeviceCert(record.record)) << c.name;
    }
    EXPECT_EQ(-1, OwnerTrust_VerifyOwnerCert(nullptr));
}

TEST(OwnerTrustKey, ExpiryNeedsTheClockAndAMissingMasterFailsClosed)
{
    Trust trust;
    Record forever(OwnerCert(OWNER_A, 1));
    Record dated(OwnerCert(OWNER_A, 1, 2, trust.clock.wall + 60000));
    // Without a set clock an expiry date cannot be judged, so the dated certificate is refused
    // with -9 though it has a minute left. The one without a date does not need the clock.
    g_SystemTimeMS_IsSet = 0;
    EXPECT_EQ(0, OwnerTrust_VerifyOwnerCert(forever.record));
    EXPECT_EQ(-9, OwnerTrust_VerifyOwnerCert(dated.record));
    g_SystemTimeMS_IsSet = 1;
    EXPECT_EQ(0, OwnerTrust_VerifyOwnerCert(dated.record));

    /* A build without a master record has no chain at all. */
    ComPublicKey_SetMasterRecord(nullptr, 0);
    EXPECT_EQ(-4, OwnerTrust_VerifyOwnerCert(forever.record));
    /* A master record that does not load is logged and refuses. */
    Bytes broken = MasterRecord();
    // The sum is 41. Overwriting that byte and remaking the frame lets the damage get past the
    // checksum and surface when the key is loaded, as the result=-2 in the log line.
    broken[3 + 16 + 1 + 12 + 1 + 8] = 0x10;
    keyrecord::Reframe(broken, COMPUBLICKEY_CRC_SEED);
    ComPublicKey_SetMasterRecord(broken.data(), (uint32_t)broken.size());
    // Opened after the master record is set: the error is logged by the verification that needs
    // the master, not by the setter.
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(-4, OwnerTrust_VerifyOwnerCert(forever.record));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "OwnerTrust", "Master public key (" + std::string(MASTER_ID) +
                                                               ") unavailable (result=-2) — cannot verify certs"));
}

TEST(OwnerTrustKey, IntakeOfAnEnrollingOwnersKey)
{
    Trust trust;
    Bytes garbage = OwnerKey(OWNER_A, 1);
    // The frame is not remade here, so parsing itself fails and the later rules are never asked.
    garbage[10] ^= 0x55;
    struct Case {
        const char *name;
        Bytes bytes;
        int allowSigned, code;
    } cases[] = {
        {"unsigned owner", OwnerKey(OWNER_A, 1), 0, 0},
        {"account", OwnerKey(OWNER_A, 1, 3), 0, 0},
        {"does not parse", garbage, 0, -2},
        {"version 2", Pack(OWNER_A, "owner@example.com", 2, 2, 0, Key(2048, 1)), 0, -3},
        {"signed not allowed", OwnerCert(OWNER_A, 1), 0, -4},
        {"signed allowed", OwnerCert(OWNER_A, 1), 1, 0},
        {"no mail", Pack(OWNER_A, "", 2, 3, 0, Key(2048, 1)), 0, -5},
        {"1024 bits", Pack(OWNER_A, "owner@example.com", 2, 3, 0, Key(1024)), 0, -6},
        {"zero uuid", OwnerKey("00000000-0000-0000-0000-000000000000", 1), 0, -7},
        {"the master's uuid", OwnerKey(MASTER_ID, 1), 0, -7},
        {"share type", OwnerKey(OWNER_A, 1, 4), 0, -8},
        {"device type", OwnerKey(OWNER_A, 1, 1), 0, -8},
    };
    for (const Case &c : cases) {
        // A fresh, empty target for every case, so nothing parsed earlier can influence the
        // result.
        Record record(Bytes{});
        EXPECT_EQ(c.code, OwnerTrust_Key_ParseOwnerKey(record.record, c.bytes.data(), (int32_t)c.bytes.size(),
                                                       c.allowSigned))
            << c.name;
    }
    Record record(Bytes{});
    EXPECT_EQ(-1, OwnerTrust_Key_ParseUnsignedOwnerKey(record.record, nullptr, 10));
    // These bytes are accepted in the table above, so the zero length alone causes the refusal.
    EXPECT_EQ(-1, OwnerTrust_Key_ParseUnsignedOwnerKey(record.record, cases[0].bytes.data(), 0));
}

TEST(OwnerTrustKey, CertificateMatchesItsPendingKeyOnlyByIdMailAndKey)
{
    Trust trust;
    Record pending(OwnerKey(OWNER_A, 1));
    // Each refused certificate differs from the pending key in one respect. The mail differs just
    // in the case of its first letter, so the comparison is exact.
    struct Case {
        const char *name;
        Bytes cert;
        int match;
    } cases[] = {
        {"same key certified", OwnerCert(OWNER_A, 1), 1},
        {"another key", OwnerCert(OWNER_A, 2), 0},
        {"another id", OwnerCert(OWNER_B, 1), 0},
        {"another mail", Pack(OWNER_A, "Owner@example.com", 2, 3, 0, Key(2048, 1), &MasterKey()), 0},
    };
    for (const Case &c : cases) {
        Record cert(c.cert);
        EXPECT_EQ(c.match, OwnerTrust_CertMatchesPending(cert.record, pending.record)) << c.name;
    }
    EXPECT_EQ(0, OwnerTrust_CertMatchesPending(nullptr, pending.record));
}
