/* Owner keys and certificate checks. Identities are public-key records; one
 * signed by the built-in master key is a certificate, one signed by the
 * device itself a Share certificate. The checks here are pure: at most a
 * temporary master or device key record is made and freed again.
 *
 * Expiry units differ by signer: master-signed certificates carry
 * milliseconds since 1970 (still valid in the very millisecond of their
 * expiry), device-signed Share certificates seconds (expired as soon as the
 * current second reaches it). 0 means none; any other expiry cannot be
 * judged while the wall clock is unset (-9). */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

struct ComKey;
struct ComPublicKey;

/* Type masks over the key type, bit n for type n. */
constexpr uint32_t OWNERTRUST_MASK_OWNER = 0x2C;        /* 2, 3, 5 */
constexpr uint32_t OWNERTRUST_MASK_SHARE_MAIL = 0x3C;   /* 2, 3, 4, 5 */
constexpr uint32_t OWNERTRUST_MASK_DEVICE = 0x02;       /* 1; the one mask that wants no mail */
constexpr uint32_t OWNERTRUST_BLOB_MAX = 1024;          /* a stored key or certificate */

/* The identity fields of a serialised record, read without its RSA key. */
typedef struct OwnerTrustKeySummary {
    uint8_t version;                /* as stored, 1..3 */
    uuid id;
    char mail[64 + 1];              /* empty when absent or a version-2 mail over 64 */
    uint8_t keyType;                /* 0 below version 3 */
    uint8_t isSigned;
} OwnerTrustKeySummary;

/* 0 valid; -1 null or no RSA key; -2 unsigned; -3 signer is not the master
 * key; -4 master key unavailable; -5 signature rejected; -6 record version
 * below 3; -7 mail missing; -10 mail on a device certificate; -11 key type
 * not in the mask; -8 expired; -9 wall clock not set. */
int OwnerTrust_VerifyCertChainSet(struct ComPublicKey *record, uint32_t mask, const char *label);
int OwnerTrust_VerifyShareMailCert(struct ComPublicKey *record);
int OwnerTrust_VerifyDeviceCert(struct ComPublicKey *record);
/* A device-signed Share certificate: 0 valid; -1 null or no RSA key; -2
 * unsigned; -3 signer is not this device; -4 the device's key or identity
 * unavailable; -5 signature rejected; -6 version below 3; -7 no mail; -11
 * not type Share; -8 expired; -9 wall clock not set. */
int OwnerTrust_VerifyShareCert(struct ComPublicKey *record);
int OwnerTrust_VerifyShareCertWith(struct ComPublicKey *record, struct ComPublicKey *deviceKey);

/* Intake of a key an enrolling owner submits. 0 accepted; -1 bad arguments
 * or no RSA key; -2 does not parse; -3 version below 3; -4 signed while not
 * allowed; -5 no mail; -6 a 1024-bit key; -7 all-zero or the master's uuid;
 * -8 not owner-class. */
int OwnerTrust_Key_ParseOwnerKey(struct ComPublicKey *record, const uint8_t *bytes, int32_t length, int allowSigned);
int OwnerTrust_Key_ParseUnsignedOwnerKey(struct ComPublicKey *record, const uint8_t *bytes, int32_t length);

/* 0; -1 null or shorter than 5 bytes; -2 version not 1..3; -3 body length
 * not below length - 4; -4 CRC mismatch; -10 a field runs past the body;
 * -11 a version-3 mail over 64. */
int OwnerTrust_Key_Peek(const uint8_t *bytes, uint32_t length, OwnerTrustKeySummary *summary);
/* 1 when both keys export the same public DER, else 0 (also for NULL). */
int OwnerTrust_Key_SameKey(struct ComKey *a, struct ComKey *b);
/* 1 when both hold RSA keys, the same uuid, the same mail and byte-identical
 * public keys; else 0. */
int OwnerTrust_CertMatchesPending(struct ComPublicKey *certificate, struct ComPublicKey *pending);
/* ComPublicKey_ToBytes / ComPublicKey_FromBytes; -1 for a null argument
 * (and, parsing, a length of 0 or less). */
int OwnerTrust_Key_ToBlob(struct ComPublicKey *record, uint8_t *buffer, uint32_t *size);
int OwnerTrust_Key_FromBlob(struct ComPublicKey *record, const uint8_t *bytes, int32_t length);
