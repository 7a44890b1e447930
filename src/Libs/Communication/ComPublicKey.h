/* Public-key records: an RSA public key with its key id, its holder's mail,
 * a key type, an expiry and, for a certificate, the signer's id and
 * signature. They travel in one compact big-endian byte form with a CRC-16
 * trailer (seed 0xAFAF) and are stored one per key id as
 * "/etc/vexa/certs/<id>.public".
 *
 * Byte form: version (1..3), u16 body length L, body, u16 crc16(0xAFAF, body).
 * Body: id[16]; v2+: mail length, mail; v3: key type; u64 expiry; u16 key
 * bits; u16 DER length, DER (PKCS #1 RSAPublicKey); u16 signature bits;
 * when signed: signer id[16], signature.
 *
 * The signature covers id, (v3: mail length, mail, key type), expiry and
 * the DER, so version-2 certificates do not cover mail and key type.
 *
 * One record is built into the program: the master record, the root of every
 * certificate chain. It comes with the build (see ComMasterRecord.cpp); a
 * build without one has no master key and every chain check fails. */
#pragma once

#include <stdint.h>

#include "Libs/Encryption/ComKey.h"
#include "Libs/uuid/uuid.h"

struct Buffer;

constexpr uint32_t COMPUBLICKEY_MAIL_MAX = 64;
constexpr uint32_t COMPUBLICKEY_FILE_MAX = 4096;      /* bytes read from / written to a key file */
constexpr uint16_t COMPUBLICKEY_CRC_SEED = 0xAFAF;
constexpr uint8_t COMPUBLICKEY_TYPE_MASTER = 255;
extern const char *const COMPUBLICKEY_FOLDER;         /* "/etc/vexa/certs" */

typedef struct ComPublicKey {
    uint8_t heap;                 /* made by ComPublicKey_InitializePtr */
    uint8_t version;              /* 2 or 3; a version-1 record is held as 2 */
    uuid id;
    char mail[COMPUBLICKEY_MAIL_MAX + 1];
    uint8_t keyType;              /* OwnerTrustKeyType, 255 master, 0 unset */
    uint64_t expiry;              /* 0 none; signed with the record */
    uint8_t sizeIndex;            /* ComKey_Size_* of the key */
    uint16_t derLength;
    ComKey *key;                  /* public key object, or NULL */
    uuid signerId;
    uint8_t signSizeIndex;        /* 0 unsigned, 1 128 bytes, 2 256 bytes */
    uint8_t signature[COMKEY_MAX_MODULUS_BYTES];
    uint8_t isSigned;
    uint8_t isValidated;          /* the signature verified with a signer's key */
    uint8_t isSelfSigned;         /* signer id equals key id */
} ComPublicKey;

/* Loads the master record when the id is the master id, else the id's file.
 * 1 loaded, 0 nothing loaded (no id, file missing or unusable), -1 library
 * set-up failed, -2 the id is not a uuid, -3 the master record does not
 * parse, -4 the loaded key type differs from the expected one (key freed). */
int ComPublicKey_Initialize(ComPublicKey *record, const char *id, uint8_t expectedKeyType);
/* 0 or 1 as above, -1 no memory, -2 initialising failed (record freed). */
int ComPublicKey_InitializePtr(const char *id, uint8_t expectedKeyType, ComPublicKey **record);

/* "/etc/vexa/certs/<id>.public" in g_StringBuffer, valid until its next use. */
char *ComPublicKey_GetPath(const char *id);
/* 0 and the master id; -1 when the build carries no master record (the
 * output is then the all-zero uuid, which no record may claim). */
int ComPublicKey_GetMasterUUID(uuid *out);
/* Replaces the built-in master record (tests make their own root key). The
 * bytes are referenced, not copied; NULL or 0 removes it. */
void ComPublicKey_SetMasterRecord(const uint8_t *bytes, uint32_t length);

int ComPublicKey_IsValid(const ComPublicKey *record);          /* 1 holds a key, else 0 */
ComKey *ComPublicKey_GetKey(const ComPublicKey *record);       /* owned by the record, or NULL */
int ComPublicKey_SetVersion(ComPublicKey *record, uint8_t version);   /* 0 for 2 or 3, else -1 */
int ComPublicKey_SetMail(ComPublicKey *record, const char *mail);     /* 0, -1 over 64 characters */
uint32_t ComPublicKey_GetBytesSize(const ComPublicKey *record);       /* body length L */

/* 0; -1 no key; -2 DER failed; -3 signing failed; -4 signature neither
 * 128 nor 256 bytes. Sets the expiry, signer id, flags. */
int ComPublicKey_Sign(ComPublicKey *record, uint64_t expiry, const uuid *signerId, ComKey *signerPrivateKey);
/* 0 valid (validated set, self-signed refreshed); -1 no key; -2 DER
 * failed; -5 not signed; -6 does not verify. */
int ComPublicKey_Verify(ComPublicKey *record, ComKey *signerPublicKey);

/* The byte form; the length L + 5, also stored in *capacity.
 * -1 no key; -3 capacity too small; -4 DER failed; -5 the written length
 * differs from the computed one (the held DER length is updated). */
int ComPublicKey_ToBytes(ComPublicKey *record, uint8_t *out, uint32_t *capacity);
/* At the buffer's write position, growing an owned growing buffer.
 * 0; -1 no key; -3 too small and fixed; -4 growing failed; -5 writing
 * failed; -6 the buffer did not take the bytes. */
int ComPublicKey_ToBuffer(ComPublicKey *record, struct Buffer *buffer, uint32_t *length);
/* Bytes used (also in *length), or: -1 fewer than 5 bytes; -2 version 0 or
 * above 3; -3 body length leaves no room for the trailer; -4 CRC mismatch;
 * -5 key size not 1024/2048; -6 no key object; -7 DER does not import;
 * -8 signature size not 0/1024/2048; -10 a field runs past the body;
 * -11 a version-3 mail over 64 bytes. A self-signed record is verified with
 * its own key at once. */
int ComPublicKey_FromBytes(ComPublicKey *record, const uint8_t *bytes, uint32_t *length);
/* At the read position, advancing it: 0, -1 parse failure, -2 no buffer. */
int ComPublicKey_FromBuffer(ComPublicKey *record, struct Buffer *buffer);
/* Through the byte form, key type included: 0, or the failing step's code. */
int ComPublicKey_Copy(ComPublicKey *destination, ComPublicKey *source);

/* The record's own file when path is NULL. Read-only. 0; -1 does not open;
 * -2 empty (removed); -4 short read; -5 does not parse (removed). */
int ComPublicKey_LoadFromFile(ComPublicKey *record, const char *path);
int ComPublicKey_Load(ComPublicKey *record);
/* Crash-safe (".tmp", sync, rename), mode 0600. 0; -1 does not open; -2
 * byte form failed (must fit 4096 bytes); -3 write error; -4 short write. */
int ComPublicKey_SaveToFile(ComPublicKey *record, const char *path);
int ComPublicKey_Save(ComPublicKey *record);

/* MD5 of the byte form: 0, -1 not serialisable (output all zero). */
int ComPublicKey_GetHash(ComPublicKey *record, uint8_t out[16]);
int ComPublicKey_GetHashFromFile(const char *id, uint8_t out[16]);          /* File_Hash's result */
int ComPublicKey_ValidateHashFromFile(const char *id, const uint8_t md5[16]); /* 0 equal, else -1 */
/* The key id of the first ".public" file in the certs folder with this mail:
 * 0 found, 1 none, -1 the scratch record failed. */
int ComPublicKey_MailToID(const char *mail, uuid *out);

void ComPublicKey_Printf(void *ignored, const ComPublicKey *record);       /* debug dump */
void ComPublicKey_Dispose(ComPublicKey *record);
void ComPublicKey_DisposePtr(ComPublicKey **record);
