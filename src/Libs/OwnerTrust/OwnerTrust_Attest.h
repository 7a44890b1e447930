/* Device attestation: the controller's key pair and its master-signed
 * device certificate ("/etc/vexa/certs/<device id>.public"). At start the
 * key pair is loaded and unlocked in memory and the certificate is
 * self-checked against the master key and the key pair; a unit without a
 * valid certificate still runs, it only cannot prove itself genuine. The
 * unlocked key signs and checks Share certificates. */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

struct ComKey;
struct ComPublicKey;
struct ComPrivateKey;

constexpr uint32_t OWNERTRUST_ATTEST_CERT_MAX = 1024;
constexpr uint32_t OWNERTRUST_ATTEST_CHALLENGE_MIN = 16;
constexpr uint32_t OWNERTRUST_ATTEST_CHALLENGE_MAX = 64;

typedef struct OwnerTrustAttest {
    uint8_t initialized;
    uint8_t valid;                  /* the stored certificate passed the self-check */
    int32_t selfCheck;              /* 0 good, else its code */
    uuid device;                    /* from the device id text */
    struct ComPrivateKey *key;      /* unlocked in memory, or NULL */
    uint8_t *cert;                  /* kept while valid */
    uint32_t certLength;
} OwnerTrustAttest;

extern OwnerTrustAttest g_Attest;

/* 0, or the key's -7 or the self-check's code. Start-up goes on either way. */
int OwnerTrust_Attest_Initialize(void);
/* 0 and the kept certificate (owned here, valid until the next self-check);
 * -1 null arguments; -2 not valid or nothing kept. */
int OwnerTrust_Attest_GetCertBytes(const uint8_t **bytes, uint32_t *length);
/* 0 and the unlocked device key (owned here) and/or the device uuid; -1
 * both outputs null; -7 no device key or it is locked. */
int OwnerTrust_Attest_GetDeviceSigner(struct ComKey **key, uuid *device);
/* 0 and the device's serialised public-key record; -1 bad arguments; -3
 * serialisation failed; -7 the record is unavailable. */
int OwnerTrust_Attest_GetDevicePublicKey(uint8_t *buffer, uint32_t *length);
/* 0 stored and self-checked; -1 bad arguments; -7 not initialized or no
 * device key; -3 does not parse, -4 fails the master chain, -5 names another
 * device, -6 not this key pair; -9 file error; or the self-check's code. */
int OwnerTrust_Attest_StoreCert(const uint8_t *bytes, uint32_t length);
/* Signs "VaruRori-Attest-v1" | challenge | device uuid. 0; -1 bad
 * arguments (challenge 16..64 bytes); -7 key locked; -8 signing failed. */
int OwnerTrust_Attest_SignChallenge(const uint8_t *challenge, uint32_t length, uint8_t *signature,
                                    uint32_t *signatureLength);
/* 0 valid; -1 bad arguments; -8 invalid. */
int OwnerTrust_Attest_VerifyChallenge(struct ComPublicKey *record, const uuid *device, const uint8_t *challenge,
                                      uint32_t length, const uint8_t *signature, uint32_t signatureLength);
int OwnerTrust_Attest_IsValid(void);
int32_t OwnerTrust_Attest_SelfCheckResult(void);      /* -2 before initialisation */
/* The stored certificate into the record: 0; -1 null; -2 no device id or no
 * file; -3 impossible size, short read or no parse. */
int OwnerTrust_Attest_LoadCert(struct ComPublicKey *record);
void OwnerTrust_Attest_Dispose(void);
