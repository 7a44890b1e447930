/*
 * Runs the device attestation calls against a scratch device directory: the self-check at start,
 * storing a new certificate, signing a challenge, and checking share certificates signed by the
 * device. Each test builds a Trust first, which supplies the directory and the test clock, then
 * puts certificate and key files in place before OwnerTrust_Attest_Initialize reads them. The
 * self-check result from that call decides what the later calls return, so a test that changes the
 * files has to do it before initializing. Certificates are packed by the support code, and results
 * are compared as hex so that a mismatch is readable.
 */
#include "OwnerTrustTestSupport.h"

using namespace ot;

TEST(OwnerTrustAttest, ValidCertificatePassesTheSelfCheckAndLendsTheKey)
{
    Trust trust;
    InstallDevice(trust.place, DeviceCert());
    // Before Initialize has run, the result is -2, the same code a unit without a certificate
    // gets, so an unchecked unit never reads as valid here.
    EXPECT_EQ(-2, OwnerTrust_Attest_SelfCheckResult());
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    EXPECT_EQ(1, OwnerTrust_Attest_IsValid());
    EXPECT_EQ(0, OwnerTrust_Attest_SelfCheckResult());
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(0, OwnerTrust_Attest_GetCertBytes(&bytes, &length));
    EXPECT_EQ(Hex(DeviceCert()), Hex(bytes, length));
    ComKey *key = nullptr;
    uuid device;
    ASSERT_EQ(0, OwnerTrust_Attest_GetDeviceSigner(&key, &device));
    EXPECT_EQ(1, ComKey_IsPrivate(key));
    EXPECT_STREQ(DEVICE_ID, device.text);
    EXPECT_EQ(-1, OwnerTrust_Attest_GetDeviceSigner(nullptr, nullptr));
    uint8_t out[1024];
    // size goes in as the room in out and comes back as the length written. What arrives is the
    // whole stored certificate record, not a bare key.
    uint32_t size = sizeof(out);
    ASSERT_EQ(0, OwnerTrust_Attest_GetDevicePublicKey(out, &size));
    EXPECT_EQ(Hex(DeviceCert()), Hex(out, size));
    ComPublicKey loaded{};
    // The record is initialized empty before LoadCert fills it, and disposed once its id has been
    // compared.
    ComPublicKey_Initialize(&loaded, nullptr, 0);
    EXPECT_EQ(0, OwnerTrust_Attest_LoadCert(&loaded));
    EXPECT_STREQ(DEVICE_ID, loaded.id.text);
    ComPublicKey_Dispose(&loaded);
}

TEST(OwnerTrustAttest, RefusedCertificatesChangeNothing)
{
    Trust trust;
    InstallDevice(trust.place, DeviceCert());
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    Bytes garbage = DeviceCert();
    // One flipped bit is enough to make the record unreadable, which gives -3 before signer,
    // device or key are looked at.
    garbage[30] ^= 1;
    // Each case breaks one rule and has its own place in the codes: -3 for form, -4 for a signer
    // or content a device certificate may not have, -5 for the wrong device id, -6 for a key that
    // does not match the private key on the unit.
    struct Case {
        const char *name;
        Bytes cert;
        int code;
    } cases[] = {
        {"does not parse", garbage, -3},
        {"not master-signed", Pack(DEVICE_ID, "", 1, 3, 0, DeviceKey(), &Key(2048, 2), STRANGER), -4},
        {"carries a mail", DeviceCert(DEVICE_ID, 5, "x@example.com"), -4},
        {"another device", DeviceCert(STRANGER), -5},
        {"another key pair", DeviceCert(DEVICE_ID, 6), -6},
    };
    keyrecord::KeyRecordLog log;
    for (const Case &c : cases) {
        EXPECT_EQ(c.code, OwnerTrust_Attest_StoreCert(c.cert.data(), (uint32_t)c.cert.size())) << c.name;
        // A refusal must leave the file on disk, the validity flag and the bytes in memory as they
        // were, so all three are looked at after every case.
        EXPECT_EQ(Hex(DeviceCert()), Hex(ReadBytes(trust.place.Public(DEVICE_ID)))) << c.name;
        EXPECT_EQ(1, OwnerTrust_Attest_IsValid()) << c.name;
        const uint8_t *bytes = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(0, OwnerTrust_Attest_GetCertBytes(&bytes, &length)) << c.name;
    }
    EXPECT_TRUE(log.Has("ERR OwnerTrust: factory.cert: refused — names " + std::string(STRANGER) +
                        ", this device is " + DEVICE_ID));
    EXPECT_TRUE(log.Has("ERR OwnerTrust: factory.cert: refused — the cert is not for this device's keypair"));
    EXPECT_EQ(-1, OwnerTrust_Attest_StoreCert(garbage.data(), 0));
    // The length alone must cause this refusal: the record fitted a 1024-byte buffer in the first
    // test, so reading 1025 bytes would run past its end. Parsing it would have given -3 instead
    // of -1.
    EXPECT_EQ(-1, OwnerTrust_Attest_StoreCert(garbage.data(), 1025));
}

TEST(OwnerTrustAttest, StoringReplacesTheCertificateInOneStep)
{
    Trust trust;
    /* A unit that left the factory without a certificate. */
    InstallDevice(trust.place, {});
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(-2, OwnerTrust_Attest_Initialize());
    EXPECT_EQ(0, OwnerTrust_Attest_IsValid());
    EXPECT_TRUE(log.Has("ERR OwnerTrust: ❌ OwnerTrust: device attestation cert missing/invalid (-2) — unit is "
                        "outside PP §15 assurance"));
    const uint8_t *bytes = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(-2, OwnerTrust_Attest_GetCertBytes(&bytes, &length));
    Bytes cert = DeviceCert();
    // Storing succeeds although the self-check failed with -2: a missing certificate is what this
    // call repairs. The unit turns valid at once, without a second Initialize.
    ASSERT_EQ(0, OwnerTrust_Attest_StoreCert(cert.data(), (uint32_t)cert.size()));
    EXPECT_EQ(1, OwnerTrust_Attest_IsValid());
    EXPECT_EQ(Hex(cert), Hex(ReadBytes(trust.place.Public(DEVICE_ID))));
    // No temporary neighbour may stay behind after a successful store, and the final file is
    // readable and writable by its owner only.
    EXPECT_FALSE(keyrecord::Exists(trust.place.Public(DEVICE_ID) + ".tmp"));
    EXPECT_EQ(0600u, keyrecord::ModeOf(trust.place.Public(DEVICE_ID)));
}

TEST(OwnerTrustAttest, WithoutItsPrivateKeyTheUnitCannotSign)
{
    Trust trust;
    // Only the public file is written, so the certificate is in order and the self-check gets as
    // far as the private key, failing there with -7.
    WriteBytes(trust.place.Public(DEVICE_ID), DeviceCert());
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(-7, OwnerTrust_Attest_Initialize());
    EXPECT_EQ(-7, OwnerTrust_Attest_SelfCheckResult());
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "OwnerTrust", "Attestation: device private key unavailable"));
    ComKey *key = nullptr;
    EXPECT_EQ(-7, OwnerTrust_Attest_GetDeviceSigner(&key, nullptr));
    Bytes cert = DeviceCert();
    // Even the very certificate already on disk is refused, since without the private key nothing
    // can show that the two belong together.
    EXPECT_EQ(-7, OwnerTrust_Attest_StoreCert(cert.data(), (uint32_t)cert.size()));
    uint8_t challenge[32] = {0};
    uint8_t signature[256];
    uint32_t size = sizeof(signature);
    EXPECT_EQ(-7, OwnerTrust_Attest_SignChallenge(challenge, 32, signature, &size));
}

TEST(OwnerTrustAttest, ChallengeSignaturesCoverLabelChallengeAndDevice)
{
    Trust trust;
    InstallDevice(trust.place, DeviceCert());
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    uint8_t signature[256];
    uint32_t size = sizeof(signature);
    Bytes challenge(32, 0x5C);
    // 15 and 65 bytes fall outside the accepted challenge length and 32 falls inside. A refused
    // call returns -1, and size still holds 256 for the call that succeeds.
    EXPECT_EQ(-1, OwnerTrust_Attest_SignChallenge(challenge.data(), 15, signature, &size));
    EXPECT_EQ(-1, OwnerTrust_Attest_SignChallenge(challenge.data(), 65, signature, &size));
    ASSERT_EQ(0, OwnerTrust_Attest_SignChallenge(challenge.data(), 32, signature, &size));
    // The signed bytes are rebuilt by hand: the label, the 32 challenge bytes, then the 16 raw id
    // bytes, not the id's text form. A change to this order would break every verifier that builds
    // the same transcript.
    Bytes transcript = ToBytes("VaruRori-Attest-v1");
    transcript.insert(transcript.end(), challenge.begin(), challenge.end());
    const uuid *device = U(DEVICE_ID);
    transcript.insert(transcript.end(), device->data, device->data + 16);
    // An outside verifier is asked first, so a mistake made alike in signing and verifying cannot
    // pass unseen.
    EXPECT_TRUE(Oracle_Verify(trust.place.scratch, DeviceKey(), transcript, Bytes(signature, signature + size)));

    Record cert(DeviceCert());
    EXPECT_EQ(0, OwnerTrust_Attest_VerifyChallenge(cert.record, device, challenge.data(), 32, signature, size));
    signature[9] ^= 1;
    EXPECT_EQ(-8, OwnerTrust_Attest_VerifyChallenge(cert.record, device, challenge.data(), 32, signature, size));
    // The signature is still the damaged one here, so -1 instead of -8 shows that the length is
    // checked before the signature.
    EXPECT_EQ(-1, OwnerTrust_Attest_VerifyChallenge(cert.record, device, challenge.data(), 65, signature, size));
}

TEST(OwnerTrustAttest, ShareCertificatesAreSignedByThisDeviceInSeconds)
{
    Trust trust;
    InstallDevice(trust.place, DeviceCert());
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    // The test clock counts milliseconds while certificate expiry counts seconds, hence the
    // division.
    uint64_t second = trust.clock.wall / 1000;
    auto share = [&](int type, uint64_t expiry, const OracleKey &signer = DeviceKey(), const char *by = DEVICE_ID) {
        return Pack(STRANGER, "friend@example.com", type, 3, expiry, Key(2048, 6), &signer, by);
    };
    // An expiry of 0 means none. Otherwise the certificate holds while the current second is below
    // the expiry: second + 1 passes, and second itself is already expired with -8. A signature by
    // the master does not help, because a share has to be signed by this device.
    struct Case {
        const char *name;
        Bytes cert;
        int code;
    } cases[] = {
        {"no expiry", share(4, 0), 0},
        {"next second", share(4, second + 1), 0},
        {"this second", share(4, second), -8},
        {"not a share", share(2, 0), -11},
        {"signed by another", share(4, 0, Key(2048, 2), STRANGER), -3},
        {"signed by the master", OwnerCert(STRANGER, 6, 4), -3},
        {"no mail", Pack(STRANGER, "", 4, 3, 0, Key(2048, 6), &DeviceKey(), DEVICE_ID), -7},
        {"unsigned", OwnerKey(STRANGER, 6, 4), -2},
    };
    for (const Case &c : cases) {
        Record record(c.cert);
        EXPECT_EQ(c.code, OwnerTrust_VerifyShareCert(record.record)) << c.name;
    }
    Record good(share(4, 0));
    Record wrongKey(DeviceCert(STRANGER));
    // The caller names the signer's record here: another device's record gives -4, this device's
    // own gives 0.
    EXPECT_EQ(-4, OwnerTrust_VerifyShareCertWith(good.record, wrongKey.record));
    Record own(DeviceCert());
    EXPECT_EQ(0, OwnerTrust_VerifyShareCertWith(good.record, own.record));
    // Without a set clock an expiry cannot be judged, so a certificate with 100 seconds left is
    // refused with -9, not accepted.
    g_SystemTimeMS_IsSet = 0;
    Record dated(share(4, second + 100));
    EXPECT_EQ(-9, OwnerTrust_VerifyShareCert(dated.record));
}
