/*
 * Decides which public-key records the ownership code may accept, and converts and compares them.
 * Certificates go through a chain check: owner, share-mail and device certificates must be signed
 * by the master key, Share certificates by this unit's own device key. Keys offered by a would-be
 * owner go through the intake checks instead, which look at the fields and verify no signature.
 * OwnerTrust_Key_Peek reads a summary straight from the bytes without building a key. The checks
 * return 0 or a negative reason, but the numbers differ between the families: -8 is an expired
 * certificate in a chain check and a wrong key type at intake.
 */
#include "Libs/OwnerTrust/OwnerTrust_Key.h"

#include "Libs/Communication/ComKeyRecord.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Attest.h"
#include "Libs/SystemTime/SystemTime.h"

#include <string.h>

static const char *const TAG = "OwnerTrust";

int OwnerTrust_Key_IsOwnerType(uint8_t keyType)
{
    return keyType == OWNERTRUST_KEY_OWNER || keyType == OWNERTRUST_KEY_ACCOUNT || keyType == OWNERTRUST_KEY_TEAM;
}

static int OwnerTrust_Key_IsMaster(const uuid *id)
{
    uuid master;
    return ComPublicKey_GetMasterUUID(&master) == 0 && uuid_Compare(&master, id) == 0;
}

/* Master-signed expiries are milliseconds and hold through their own
 * millisecond. */
static int OwnerTrust_Key_CheckExpiryMs(uint64_t expiry)
{
    // An expiry of 0 means no end, and such a record passes even while the clock is not set. A
    // dated one cannot be judged without the clock and is refused with -9.
    if (expiry == 0)
        return 0;
    if (!g_SystemTimeMS_IsSet)
        return -9;
    // With an expiry of 1000 the certificate still holds at 1000 ms and is expired at 1001 ms.
    return expiry < SystemTimeMS(nullptr) ? -8 : 0;
}

// Loads the master key for this one check and releases it again on every path. -4 means the key
// could not be had, -5 that the signature does not match it.
static int OwnerTrust_Key_VerifyWithMaster(ComPublicKey *record)
{
    uuid master;
    // The result is not looked at here, because the caller has already read the same UUID
    // successfully and compared it with the signer.
    ComPublicKey_GetMasterUUID(&master);
    ComPublicKey *masterKey = nullptr;
    int result = ComPublicKey_InitializePtr(master.text, 0, &masterKey);
    if (result != 1 || !ComPublicKey_IsValid(masterKey)) {
        NLOG_ERR(TAG, "Master public key (%s) unavailable (result=%i) — cannot verify certs", master.text, result);
        ComPublicKey_DisposePtr(&masterKey);
        return -4;
    }
    result = ComPublicKey_Verify(record, ComPublicKey_GetKey(masterKey));
    ComPublicKey_DisposePtr(&masterKey);
    if (result != 0) {
        NLOG_WRN(TAG, "Cert signature rejected: %i", result);
        return -5;
    }
    return 0;
}

// The tests run from cheap to costly: the fields first, then loading the master key and verifying
// the signature. Key type and expiry come last, so -11, -8 and -9 are reported only for a
// certificate the master really signed. The label is used in the log alone.
int OwnerTrust_VerifyCertChainSet(ComPublicKey *record, uint32_t mask, const char *label)
{
    if (!ComPublicKey_IsValid(record))
        return -1;
    if (!record->isSigned)
        return -2;
    uuid master;
    if (ComPublicKey_GetMasterUUID(&master) != 0)
        return -4;
    // This compares only the name the record claims as its signer. The proof is the signature
    // check further down.
    if (uuid_Compare(&master, &record->signerId) != 0)
        return -3;
    // Older records carry no key type, so the mask could not be applied to them.
    if (record->version < 3)
        return -6;
    // Device certificates must have no mail and all others must have one, which keeps a device
    // certificate from passing as a person's and the reverse. The comparison is with the exact
    // device mask; a mask that combines it with other types falls under the second rule.
    if (mask == OWNERTRUST_MASK_DEVICE && record->mail[0])
        return -10;
    if (mask != OWNERTRUST_MASK_DEVICE && !record->mail[0])
        return -7;
    int result = OwnerTrust_Key_VerifyWithMaster(record);
    if (result != 0)
        return result;
    // Bit n of the mask admits key type n, so type 3 needs the bit with value 8. The test against
    // 32 comes first because a shift by 32 or more is undefined.
    if (record->keyType >= 32 || !(mask & (1u << record->keyType))) {
        NLOG_WRN(TAG, "Cert %s: keyType %u refused by the %s predicate", record->id.text, record->keyType,
                 label ? label : "");
        return -11;
    }
    return OwnerTrust_Key_CheckExpiryMs(record->expiry);
}

int OwnerTrust_VerifyOwnerCert(ComPublicKey *record)
{
    return OwnerTrust_VerifyCertChainSet(record, OWNERTRUST_MASK_OWNER, "owner-class");
}

int OwnerTrust_VerifyShareMailCert(ComPublicKey *record)
{
    return OwnerTrust_VerifyCertChainSet(record, OWNERTRUST_MASK_SHARE_MAIL, "share-mail");
}

int OwnerTrust_VerifyDeviceCert(ComPublicKey *record)
{
    return OwnerTrust_VerifyCertChainSet(record, OWNERTRUST_MASK_DEVICE, "device");
}

/* What both Share checks test before any key is touched. */
static int OwnerTrust_Key_SharePrecheck(ComPublicKey *record, uuid *device)
{
    if (!ComPublicKey_IsValid(record))
        return -1;
    if (!record->isSigned)
        return -2;
    // Only the UUID of the unit's signing identity is fetched. It is handed back through device,
    // so that the caller can find or check the matching public key; callers use it only after a
    // result of 0.
    if (OwnerTrust_Attest_GetDeviceSigner(nullptr, device) != 0)
        return -4;
    if (uuid_Compare(device, &record->signerId) != 0)
        return -3;
    if (record->version < 3)
        return -6;
    if (!record->mail[0])
        return -7;
    return 0;
}

static int OwnerTrust_Key_VerifyShareSigned(ComPublicKey *record, ComPublicKey *deviceKey, const uuid *device)
{
    // The key may come from outside, so it must carry the unit's own UUID. Otherwise a certificate
    // would be checked against some other device's key.
    if (!ComPublicKey_IsValid(deviceKey) || uuid_Compare(&deviceKey->id, device) != 0) {
        NLOG_ERR(TAG, "Share cert: device public key (%s) not supplied — cannot verify", device->text);
        return -4;
    }
    int result = ComPublicKey_Verify(record, ComPublicKey_GetKey(deviceKey));
    if (result != 0) {
        NLOG_WRN(TAG, "Share cert %s: device-signature verify rejected (%i)", record->id.text, result);
        return -5;
    }
    if (record->keyType != OWNERTRUST_KEY_SHARE) {
        NLOG_WRN(TAG, "Share cert %s: keyType %u is not Share", record->id.text, record->keyType);
        return -11;
    }
    // As with master-signed certificates, 0 means no end. An expiry of 100 is still good at 99999
    // ms, where the division gives 99, and is refused from 100000 ms on.
    if (record->expiry == 0)
        return 0;
    if (!g_SystemTimeMS_IsSet)
        return -9;
    /* Share expiries are whole seconds: the certificate ends as the second
     * begins. */
    return SystemTimeMS(nullptr) / 1000 >= record->expiry ? -8 : 0;
}

// For callers that already hold the device's public key. The key stays theirs: it is neither kept
// nor released here.
int OwnerTrust_VerifyShareCertWith(ComPublicKey *record, ComPublicKey *deviceKey)
{
    uuid device;
    int result = OwnerTrust_Key_SharePrecheck(record, &device);
    if (result != 0)
        return result;
    return OwnerTrust_Key_VerifyShareSigned(record, deviceKey, &device);
}

// Same check as OwnerTrust_VerifyShareCertWith, but it loads the device key itself by UUID and
// releases it before returning. The precheck runs first, so a record with wrong fields costs no
// key load.
int OwnerTrust_VerifyShareCert(ComPublicKey *record)
{
    uuid device;
    int result = OwnerTrust_Key_SharePrecheck(record, &device);
    if (result != 0)
        return result;
    ComPublicKey *deviceKey = nullptr;
    if (ComPublicKey_InitializePtr(device.text, 0, &deviceKey) != 1 || !ComPublicKey_IsValid(deviceKey)) {
        NLOG_ERR(TAG, "Share cert: device public key (%s) unavailable — cannot verify", device.text);
        // Released on failure too, since the call may have produced a record that is merely not
        // valid.
        ComPublicKey_DisposePtr(&deviceKey);
        return -4;
    }
    result = OwnerTrust_Key_VerifyShareSigned(record, deviceKey, &device);
    ComPublicKey_DisposePtr(&deviceKey);
    return result;
}

// These codes are separate from those of the chain checks; -3 here is an old version, not a
// foreign signer. Passing with allowSigned set says nothing about the signature, which is not
// verified here.
static int OwnerTrust_Key_CheckIntake(ComPublicKey *record, int allowSigned)
{
    if (record->version < 3)
        return -3;
    if (!OwnerTrust_Key_IsOwnerType(record->keyType)) {
        NLOG_WRN(TAG, "Owner key intake: keyType %u is not owner-class (Owner/Account/Team)", record->keyType);
        return -8;
    }
    if (record->isSigned && !allowSigned)
        return -4;
    if (!record->mail[0])
        return -5;
    if (ComKey_GetSizeIndex(record->key) != ComKey_Size_2048)
        return -6;
    // An empty UUID identifies nobody, and the master's own must not enter the owner list as if it
    // were an ordinary owner.
    if (uuid_IsEmpty(record->id.data) || OwnerTrust_Key_IsMaster(&record->id))
        return -7;
    return 0;
}

int OwnerTrust_Key_ParseOwnerKey(ComPublicKey *record, const uint8_t *bytes, int32_t length, int allowSigned)
{
    if (!record || !bytes || length <= 0)
        return -1;
    uint32_t used = (uint32_t)length;
    int result = ComPublicKey_FromBytes(record, bytes, &used);
    // Only negative results are failures; the validity test that follows catches a record that was
    // parsed but is not usable.
    if (result < 0) {
        NLOG_WRN(TAG, "Owner key intake: parse refused (%i)", result);
        return -2;
    }
    if (!ComPublicKey_IsValid(record))
        return -1;
    return OwnerTrust_Key_CheckIntake(record, allowSigned);
}

int OwnerTrust_Key_ParseUnsignedOwnerKey(ComPublicKey *record, const uint8_t *bytes, int32_t length)
{
    return OwnerTrust_Key_ParseOwnerKey(record, bytes, length, 0);
}

static int OwnerTrust_Key_PeekIdentity(ComKeyRecordReader *body, uint8_t version, OwnerTrustKeySummary *summary)
{
    const uint8_t *id;
    if (ComKeyRecordReader_Bytes(body, &id, UUID_SIZE) != 0)
        return -10;
    uuid_Set(&summary->id, id);
    // The layout grows with the version: the UUID alone at first, the mail from version 2, the key
    // type in version 3. What a record does not carry keeps the zero that OwnerTrust_Key_Peek put
    // there.
    if (version < 2)
        return 0;
    uint8_t mailLength;
    const uint8_t *mail;
    if (ComKeyRecordReader_UInt8(body, &mailLength) != 0 || ComKeyRecordReader_Bytes(body, &mail, mailLength) != 0)
        return -10;
    // The mail bytes have been consumed by now, so the reader is in the right place either way. A
    // mail that is too long refuses a version 3 record, while a version 2 record goes on with an
    // empty mail in the summary.
    if (mailLength > OWNERTRUST_MAIL_MAX) {
        if (version == 3)
            return -11;
    } else {
        memcpy(summary->mail, mail, mailLength);
        summary->mail[mailLength] = 0;
    }
    if (version == 3 && ComKeyRecordReader_UInt8(body, &summary->keyType) != 0)
        return -10;
    return 0;
}

/* The signature-size field holds the signing key's bits (0, 1024 or 2048),
 * as the records are written; the signature is that many bits long. */
static int OwnerTrust_Key_PeekSignature(ComKeyRecordReader *body, OwnerTrustKeySummary *summary)
{
    uint16_t signatureBits;
    if (ComKeyRecordReader_UInt16(body, &signatureBits) != 0)
        return -10;
    summary->isSigned = signatureBits != 0;
    if (!summary->isSigned)
        return 0;
    // The signer's UUID and the signature are read only to prove that they are there. 2048 bits
    // make (2048 + 7) / 8 = 256 bytes, 1024 make 128. So isSigned means that a signature is
    // present, not that it is good.
    const uint8_t *skipped;
    if (ComKeyRecordReader_Bytes(body, &skipped, UUID_SIZE) != 0 ||
        ComKeyRecordReader_Bytes(body, &skipped, (uint32_t)(signatureBits + 7) / 8) != 0)
        return -10;
    return 0;
}

// The summary is cleared first and then filled field by field, so after an error it may be half
// filled; use it only when the result is 0. Nothing in it is authenticated.
int OwnerTrust_Key_Peek(const uint8_t *bytes, uint32_t length, OwnerTrustKeySummary *summary)
{
    if (!bytes || !summary || length < COMKEYRECORD_FRAME)
        return -1;
    memset(summary, 0, sizeof(*summary));
    uuid_Clear(&summary->id);
    ComKeyRecordReader body;
    int result = ComKeyRecord_OpenBody(bytes, length, COMPUBLICKEY_CRC_SEED, &summary->version, &body);
    if (result != 0)
        return result;
    result = OwnerTrust_Key_PeekIdentity(&body, summary->version, summary);
    if (result != 0)
        return result;
    // Expiry and key are read just to step over them, because the fields have no index and the
    // signature comes after.
    uint64_t expiry;
    uint16_t keyBits, keyLength;
    const uint8_t *key;
    if (ComKeyRecordReader_UInt64(&body, &expiry) != 0 || ComKeyRecordReader_UInt16(&body, &keyBits) != 0 ||
        ComKeyRecordReader_UInt16(&body, &keyLength) != 0 || ComKeyRecordReader_Bytes(&body, &key, keyLength) != 0)
        return -10;
    return OwnerTrust_Key_PeekSignature(&body, summary);
}

// Compares the exported public parts, so a key pair equals its own public key. If either export
// fails the answer is 0, and the test for zero length keeps two empty exports from counting as
// equal.
int OwnerTrust_Key_SameKey(ComKey *a, ComKey *b)
{
    uint8_t da[512], db[512];
    uint32_t la = 0, lb = 0;
    if (!a || !b || ComKey_ToBytes(a, ComKey_Export_PUBLIC, da, sizeof da, &la) != 0 ||
        ComKey_ToBytes(b, ComKey_Export_PUBLIC, db, sizeof db, &lb) != 0 || la == 0)
        return 0;
    return la == lb && memcmp(da, db, la) == 0;
}

// Ties a certificate to the owner waiting for it: same UUID, exactly the same mail (case matters)
// and the same key. It verifies no signature, so a match alone does not make the certificate
// valid.
int OwnerTrust_CertMatchesPending(ComPublicKey *certificate, ComPublicKey *pending)
{
    if (!ComPublicKey_IsValid(certificate) || !ComPublicKey_IsValid(pending))
        return 0;
    if (uuid_Compare(&certificate->id, &pending->id) != 0 || strcmp(certificate->mail, pending->mail) != 0)
        return 0;
    return OwnerTrust_Key_SameKey(ComPublicKey_GetKey(certificate), ComPublicKey_GetKey(pending));
}

int OwnerTrust_Key_ToBlob(ComPublicKey *record, uint8_t *buffer, uint32_t *size)
{
    if (!record || !buffer || !size)
        return -1;
    return ComPublicKey_ToBytes(record, buffer, size);
}

// Plain parsing with none of the owner rules that OwnerTrust_Key_ParseOwnerKey applies. The
// parser's result is passed on as it is, and a negative one is a failure.
int OwnerTrust_Key_FromBlob(ComPublicKey *record, const uint8_t *bytes, int32_t length)
{
    if (!record || !bytes || length <= 0)
        return -1;
    uint32_t used = (uint32_t)length;
    return ComPublicKey_FromBytes(record, bytes, &used);
}
