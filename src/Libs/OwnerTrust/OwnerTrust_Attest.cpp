#include "Libs/OwnerTrust/OwnerTrust_Attest.h"

#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <errno.h>
#include <string.h>

OwnerTrustAttest g_Attest;

static const char *const TAG = "OwnerTrust";
static const char TRANSCRIPT_LABEL[] = "VaruRori-Attest-v1";
static constexpr uint32_t TRANSCRIPT_LABEL_LENGTH = 18;

/* The device id text, "" when the core has none yet. */
static const char *OwnerTrust_Attest_DeviceIdText(void)
{
    const char *text = ComID_ToString(&g_VaruRori.deviceId);
    return text ? text : "";
}

static int OwnerTrust_Attest_LoadKey(void)
{
    if (g_Attest.key)
        return 0;
    char id[80];
    snprintf(id, sizeof(id), "%s", OwnerTrust_Attest_DeviceIdText());
    if (!id[0]) {
        NLOG_ERR(TAG, "Attestation: no device identity — cannot load the device keypair");
        return -7;
    }
    if (uuid_Parse(&g_Attest.device, id) != 0) {
        NLOG_ERR(TAG, "Attestation: device id \"%s\" is not a uuid", id);
        return -7;
    }
    ComPrivateKey *key = nullptr;
    int result = ComPrivateKey_InitializePtr(id, OWNERTRUST_KEY_DEVICE, &key);
    if (result != 1) {
        NLOG_ERR(TAG, "Attestation: device private key unavailable (%i)", result);
        ComPrivateKey_DisposePtr(&key);
        return -7;
    }
    if (!ComPrivateKey_SoftUnlock(key)) {
        NLOG_ERR(TAG, "❌ OwnerTrust: device private key will not unlock — manufacturing-grade fault");
        ComPrivateKey_DisposePtr(&key);
        return -7;
    }
    g_Attest.key = key;
    return 0;
}

static void OwnerTrust_Attest_DropCert(void)
{
    WAllocator_Free(g_Attest.cert);
    g_Attest.cert = nullptr;
    g_Attest.certLength = 0;
}

/* The four acceptance rules: -3 does not parse, -4 fails the master chain,
 * -5 names another device, -6 not this key pair. */
static int OwnerTrust_Attest_Accept(const uint8_t *bytes, uint32_t length)
{
    ComPublicKey record = {};
    ComPublicKey_Initialize(&record, nullptr, 0);
    uint32_t used = length;
    int result = ComPublicKey_FromBytes(&record, bytes, &used);
    if (result < 0 || !ComPublicKey_IsValid(&record)) {
        NLOG_ERR(TAG, "factory.cert: refused — does not parse (%i)", result);
        ComPublicKey_Dispose(&record);
        return -3;
    }
    result = OwnerTrust_VerifyDeviceCert(&record);
    if (result != 0) {
        NLOG_ERR(TAG, "factory.cert: refused — fails the masterkey chain (%i)", result);
        ComPublicKey_Dispose(&record);
        return -4;
    }
    if (uuid_Compare(&record.id, &g_Attest.device) != 0) {
        NLOG_ERR(TAG, "factory.cert: refused — names %s, this device is %s", record.id.text, g_Attest.device.text);
        ComPublicKey_Dispose(&record);
        return -5;
    }
    uint8_t certDer[512], ownDer[512];
    uint32_t certLength = 0, ownLength = 0;
    int same = ComKey_ToBytes(record.key, ComKey_Export_PUBLIC, certDer, sizeof(certDer), &certLength) == 0 &&
               ComKey_ToBytes(ComPrivateKey_SoftUnlock(g_Attest.key), ComKey_Export_PUBLIC, ownDer, sizeof(ownDer),
                              &ownLength) == 0 &&
               certLength == ownLength && memcmp(certDer, ownDer, certLength) == 0;
    ComPublicKey_Dispose(&record);
    if (!same) {
        NLOG_ERR(TAG, "factory.cert: refused — the cert is not for this device's keypair");
        return -6;
    }
    return 0;
}

static int OwnerTrust_Attest_SelfCheck(void)
{
    OwnerTrust_Attest_DropCert();
    if (!g_Attest.key)
        return -7;
    const char *id = OwnerTrust_Attest_DeviceIdText();
    if (!id[0])
        return -2;
    size_t size = 0;
    uint8_t *bytes = (uint8_t *)File_ReadAllToHeap(ComPublicKey_GetPath(id), OWNERTRUST_ATTEST_CERT_MAX, &size);
    if (!bytes)
        return -2;
    int result = OwnerTrust_Attest_Accept(bytes, (uint32_t)size);
    if (result != 0) {
        WAllocator_Free(bytes);
        return result;
    }
    g_Attest.cert = bytes;
    g_Attest.certLength = (uint32_t)size;
    return 0;
}

static void OwnerTrust_Attest_RecordSelfCheck(int result)
{
    g_Attest.selfCheck = result;
    g_Attest.valid = result == 0;
}

int OwnerTrust_Attest_Initialize(void)
{
    OwnerTrust_Attest_Dispose();
    g_Attest.initialized = 1;
    int result = OwnerTrust_Attest_LoadKey();
    if (result != 0) {
        g_Attest.selfCheck = result;
        NLOG_ERR(TAG, "❌ OwnerTrust: device attestation cert missing/invalid — unit is outside PP §15 assurance");
        return result;
    }
    result = OwnerTrust_Attest_SelfCheck();
    OwnerTrust_Attest_RecordSelfCheck(result);
    if (result != 0)
        NLOG_ERR(TAG, "❌ OwnerTrust: device attestation cert missing/invalid (%i) — unit is outside PP §15 assurance",
                 result);
    return result;
}

int OwnerTrust_Attest_GetCertBytes(const uint8_t **bytes, uint32_t *length)
{
    if (!bytes || !length)
        return -1;
    if (!g_Attest.valid || !g_Attest.cert)
        return -2;
    *bytes = g_Attest.cert;
    *length = g_Attest.certLength;
    return 0;
}

int OwnerTrust_Attest_GetDeviceSigner(ComKey **key, uuid *device)
{
    if (!key && !device)
        return -1;
    if (OwnerTrust_Attest_LoadKey() != 0)
        return -7;
    ComKey *unlocked = ComPrivateKey_SoftUnlock(g_Attest.key);
    if (!unlocked)
        return -7;
    if (key)
        *key = unlocked;
    if (device)
        uuid_Copy(device, &g_Attest.device);
    return 0;
}

int OwnerTrust_Attest_GetDevicePublicKey(uint8_t *buffer, uint32_t *length)
{
    if (!buffer || !length || *length == 0)
        return -1;
    ComPublicKey *record = nullptr;
    int result = ComPublicKey_InitializePtr(OwnerTrust_Attest_DeviceIdText(), 0, &record);
    if (result != 1 || !ComPublicKey_IsValid(record)) {
        NLOG_ERR(TAG, "factory.pubkey: device public key unavailable (%i)", result);
        ComPublicKey_DisposePtr(&record);
        return -7;
    }
    result = ComPublicKey_ToBytes(record, buffer, length);
    ComPublicKey_DisposePtr(&record);
    return result < 0 ? -3 : 0;
}

/* The new certificate takes the old one's place by one rename, never by a
 * remove first, so a power cut leaves the old certificate or the new one. */
static int OwnerTrust_Attest_WriteCert(const uint8_t *bytes, uint32_t length)
{
    Folder_CreateRecursive(COMPUBLICKEY_FOLDER, 0700);
    const char *id = OwnerTrust_Attest_DeviceIdText();
    int result = File_WriteAtomic(ComPublicKey_GetPath(id), bytes, length, 0600, 0);
    if (result == 0)
        return 0;
    const char *why = strerror(errno);
    if (result == -1)
        NLOG_ERR(TAG, "factory.cert: could not open the scratch file: %s", why);
    else if (result == -4)
        NLOG_ERR(TAG, "factory.cert: could not promote the scratch file: %s", why);
    else
        NLOG_ERR(TAG, "factory.cert: short write to the scratch file");
    return -9;
}

int OwnerTrust_Attest_StoreCert(const uint8_t *bytes, uint32_t length)
{
    if (!bytes || length == 0 || length > OWNERTRUST_ATTEST_CERT_MAX)
        return -1;
    if (!g_Attest.initialized || OwnerTrust_Attest_LoadKey() != 0)
        return -7;
    int result = OwnerTrust_Attest_Accept(bytes, length);
    if (result != 0)
        return result;
    result = OwnerTrust_Attest_WriteCert(bytes, length);
    if (result != 0)
        return result;
    result = OwnerTrust_Attest_SelfCheck();
    OwnerTrust_Attest_RecordSelfCheck(result);
    if (result != 0)
        NLOG_ERR(TAG, "❌ factory.cert stored but the self-check refused it (%i)", result);
    return result;
}

static int OwnerTrust_Attest_Transcript(const uint8_t *challenge, uint32_t length, const uuid *device, uint8_t *out)
{
    memcpy(out, TRANSCRIPT_LABEL, TRANSCRIPT_LABEL_LENGTH);
    memcpy(out + TRANSCRIPT_LABEL_LENGTH, challenge, length);
    memcpy(out + TRANSCRIPT_LABEL_LENGTH + length, device->data, UUID_SIZE);
    return (int)(TRANSCRIPT_LABEL_LENGTH + length + UUID_SIZE);
}

static int OwnerTrust_Attest_ChallengeFits(const uint8_t *challenge, uint32_t length)
{
    return challenge && length >= OWNERTRUST_ATTEST_CHALLENGE_MIN && length <= OWNERTRUST_ATTEST_CHALLENGE_MAX;
}

int OwnerTrust_Attest_SignChallenge(const uint8_t *challenge, uint32_t length, uint8_t *signature,
                                    uint32_t *signatureLength)
{
    if (!OwnerTrust_Attest_ChallengeFits(challenge, length) || !signature || !signatureLength)
        return -1;
    ComKey *key = nullptr;
    uuid device;
    if (OwnerTrust_Attest_GetDeviceSigner(&key, &device) != 0)
        return -7;
    uint8_t transcript[TRANSCRIPT_LABEL_LENGTH + OWNERTRUST_ATTEST_CHALLENGE_MAX + UUID_SIZE];
    int size = OwnerTrust_Attest_Transcript(challenge, length, &device, transcript);
    int result = ComKey_CreateSignature(key, transcript, (uint32_t)size, signature, signatureLength);
    if (result != 0) {
        NLOG_WRN(TAG, "Attestation challenge: signing failed (%i)", result);
        return -8;
    }
    return 0;
}

int OwnerTrust_Attest_VerifyChallenge(ComPublicKey *record, const uuid *device, const uint8_t *challenge,
                                      uint32_t length, const uint8_t *signature, uint32_t signatureLength)
{
    if (!ComPublicKey_IsValid(record) || !device || !OwnerTrust_Attest_ChallengeFits(challenge, length) ||
        !signature || signatureLength == 0)
        return -1;
    uint8_t transcript[TRANSCRIPT_LABEL_LENGTH + OWNERTRUST_ATTEST_CHALLENGE_MAX + UUID_SIZE];
    int size = OwnerTrust_Attest_Transcript(challenge, length, device, transcript);
    return ComKey_VerifySignature(ComPublicKey_GetKey(record), transcript, (uint32_t)size, signature,
                                  signatureLength) == 0
               ? 0
               : -8;
}

int OwnerTrust_Attest_IsValid(void)
{
    return g_Attest.valid;
}

int32_t OwnerTrust_Attest_SelfCheckResult(void)
{
    return g_Attest.initialized ? g_Attest.selfCheck : -2;
}

int OwnerTrust_Attest_LoadCert(ComPublicKey *record)
{
    if (!record)
        return -1;
    const char *id = OwnerTrust_Attest_DeviceIdText();
    if (!id[0])
        return -2;
    FILE *file = nullptr;
    if (File_Open(&file, ComPublicKey_GetPath(id), "rb") != 0)
        return -2;
    int64_t size = File_GetSize(file);
    if (size < 1 || size > (int64_t)OWNERTRUST_ATTEST_CERT_MAX) {
        NLOG_ERR(TAG, "Device cert has an impossible size (%u bytes)", (unsigned)(size < 0 ? 0 : size));
        File_Close(file);
        return -3;
    }
    uint8_t bytes[OWNERTRUST_ATTEST_CERT_MAX];
    size_t got = File_Read(file, bytes, (size_t)size);
    File_Close(file);
    if ((int64_t)got != size) {
        NLOG_ERR(TAG, "Short read on the device cert (%i of %u)", (int)got, (unsigned)size);
        return -3;
    }
    uint32_t used = (uint32_t)size;
    int result = ComPublicKey_FromBytes(record, bytes, &used);
    if (result < 0) {
        NLOG_ERR(TAG, "Device cert does not parse (%i)", result);
        return -3;
    }
    return 0;
}

void OwnerTrust_Attest_Dispose(void)
{
    OwnerTrust_Attest_DropCert();
    ComPrivateKey_DisposePtr(&g_Attest.key);
    memset(&g_Attest, 0, sizeof(g_Attest));
}
