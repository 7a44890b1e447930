/* Private-key records: an RSA key pair with its key id, mail and key type,
 * stored as a key blob that is the plain DER (PKCS #1 RSAPrivateKey) or its
 * AES-256-CBC encryption under a key derived from the wrap key or from a
 * passphrase. Files: "/etc/vexa/certs/<id>.private"; passphrase files
 * "<id>.pwd" in the working folder.
 *
 * Byte form: version (written 3; 1..3 read), u16 body length L, body,
 * u16 crc16(0xFAFA, body). Body: id[16]; v2+: mail length, mail; v3: key
 * type; lock type; u16 key bits; u16 blob length (<= 1224), blob; lock types
 * 1 and 2: IV[16], salt[64]; lock type 2: u32 iterations (>= 10000).
 *
 * Lock types: 255 new (plain), 0 plain, 1 PBKDF2-HMAC-MD5 x1024 of the wrap
 * key (or of a passphrase), 2 PBKDF2-HMAC-SHA256 of a passphrase with the
 * stored count. Any other lock type is refused when a record is read, and a
 * record is written to a file only when it is locked (1 or 2).
 *
 * Derived keys, decrypted blobs and passphrase texts are wiped as soon as
 * they have been used. */
#pragma once

#include <stdint.h>

#include "Libs/Encryption/AES.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/uuid/uuid.h"

struct Buffer;
struct ComPublicKey;

constexpr uint32_t COMPRIVATEKEY_MAIL_MAX = 64;
constexpr uint32_t COMPRIVATEKEY_BLOB_MAX = 1224;
constexpr uint32_t COMPRIVATEKEY_FILE_MAX = 4096;
constexpr uint32_t COMPRIVATEKEY_IV_SIZE = 16;
constexpr uint32_t COMPRIVATEKEY_SALT_SIZE = 64;
constexpr uint32_t COMPRIVATEKEY_LOCK_ITERATIONS = 1024;        /* lock type 1 */
constexpr uint32_t COMPRIVATEKEY_MIN_ITERATIONS = 10000;        /* lock type 2 */
constexpr uint32_t COMPRIVATEKEY_DEFAULT_ITERATIONS = 200000;   /* lock type 2, count 0 */
constexpr uint16_t COMPRIVATEKEY_CRC_SEED = 0xFAFA;
extern const char *const COMPRIVATEKEY_FOLDER;                  /* "/etc/vexa/certs" */

enum ComPrivateKey_LockType {
    ComPrivateKey_Lock_PLAIN = 0,
    ComPrivateKey_Lock_WRAP = 1,          /* wrap key, or a passphrase, MD5 x1024 */
    ComPrivateKey_Lock_PASSPHRASE = 2,    /* passphrase, SHA-256 x iterations */
    ComPrivateKey_Lock_NEW = 255,         /* never locked: plain */
};

/* The passphrase alphabet: "!" to "}" without '"', '%', '\' and '`' (89). */
extern const char ComPrivateKey_CharacterSet[];
constexpr uint32_t COMPRIVATEKEY_CHARACTER_COUNT = 89;

typedef struct ComPrivateKey {
    uint8_t heap;
    uuid id;
    char mail[COMPRIVATEKEY_MAIL_MAX + 1];
    uint8_t keyType;              /* OwnerTrustKeyType, 1 device, 0 unset */
    uint8_t sizeIndex;            /* 1 or 2, 0 no key */
    uint8_t blob[COMPRIVATEKEY_BLOB_MAX];
    uint16_t blobLength;
    ComKey *unlocked;             /* the private key in memory, or NULL */
    uint8_t lockType;             /* ComPrivateKey_LockType */
    uint8_t iv[COMPRIVATEKEY_IV_SIZE];
    uint8_t salt[COMPRIVATEKEY_SALT_SIZE];
    uint32_t iterations;          /* lock type 2 */
} ComPrivateKey;

/* Records */
/* 1 loaded from the record's file, 0 nothing loaded, -1 library set-up
 * failed, -2 the id is not a uuid, -4 the loaded key type differs. */
int ComPrivateKey_Initialize(ComPrivateKey *record, const char *id, uint8_t expectedKeyType);
/* 0 or 1, -1 no memory, -2 initialising failed (record freed). */
int ComPrivateKey_InitializePtr(const char *id, uint8_t expectedKeyType, ComPrivateKey **record);
char *ComPrivateKey_GetPath(const char *id);                  /* "/etc/vexa/certs/<id>.private", g_StringBuffer */
char *ComPrivateKey_GetPassphrasePath(const char *id);        /* "<id>.pwd", g_StringBuffer */
int ComPrivateKey_SetMail(ComPrivateKey *record, const char *mail);  /* 0, -1 over 64 characters */
uint32_t ComPrivateKey_GetBytesSize(const ComPrivateKey *record);    /* body length L */
int ComPrivateKey_IsValid(const ComPrivateKey *record);       /* 1 for size index 1 or 2 */
int ComPrivateKey_IsUnlocked(const ComPrivateKey *record);    /* 1 a key is in memory */

/* 0; -1 size index above 2 or an id that is not a uuid; -2 no key object;
 * -3 generation failed (index 0 or 1: new keys are 2048 bits); -4 the DER
 * does not fit 1224 bytes; -5 key type 0. The key stays unlocked. */
int ComPrivateKey_Generate(ComPrivateKey *record, int sizeIndex, const char *id, uint8_t keyType);
/* 0; -1 does not unlock; -2 public DER failed; -3 no key object; -4 the DER
 * does not import. */
int ComPrivateKey_ExportPublicKey(ComPrivateKey *record, struct ComPublicKey *publicRecord);

/* L + 5 (also in *capacity); -1 size index not 1 or 2 (or a lock type that
 * cannot be written); -3 capacity too small; -4 written length differs. */
int ComPrivateKey_ToBytes(const ComPrivateKey *record, uint8_t *out, uint32_t *capacity);
/* 0, or -1 to -6 as ComPublicKey_ToBuffer. */
int ComPrivateKey_ToBuffer(const ComPrivateKey *record, struct Buffer *buffer, uint32_t *length);
/* Bytes used (also in *length), or: -1 fewer than 5 bytes; -2 version 0 or
 * above 3; -3 no room for the trailer; -4 CRC mismatch; -5 key size not
 * 1024/2048; -6 blob over 1224 bytes; -7 a plain blob does not import;
 * -8 a lock-type-2 record too short for its parameters; -9 iterations below
 * 10000; -10 a field runs past the body; -11 unknown lock type. */
int ComPrivateKey_FromBytes(ComPrivateKey *record, const uint8_t *bytes, uint32_t *length);
int ComPrivateKey_FromBuffer(ComPrivateKey *record, struct Buffer *buffer);   /* 0, -1 parse, -2 no buffer */

/* Read-only; a broken file stays where it is. 0; -1 does not open; -2
 * empty; -3 no memory; -4 short read; -5 does not parse. */
int ComPrivateKey_LoadFromFile(ComPrivateKey *record, const char *path);
int ComPrivateKey_Load(ComPrivateKey *record);
/* Crash-safe (".tmp", sync, rename), mode 0600. 0; -1 does not open; -2
 * byte form failed (must fit 4096 bytes); -3 write error; -4 short write;
 * -5 the record is not locked (a private key never reaches a file in the
 * clear). */
int ComPrivateKey_SaveToFile(ComPrivateKey *record, const char *path);
int ComPrivateKey_Save(ComPrivateKey *record);

int ComPrivateKey_GetHash(const ComPrivateKey *record, uint8_t out[16]);       /* 0, -1 */
int ComPrivateKey_GetHashFromFile(const char *id, uint8_t out[16]);           /* File_Hash's result */
int ComPrivateKey_ValidateHashFromFile(const char *id, const uint8_t md5[16]); /* 0 equal, -1 */
void ComPrivateKey_Printf(void *ignored, const ComPrivateKey *record);        /* debug dump */

void ComPrivateKey_Dispose(ComPrivateKey *record);            /* wipes it; frees when heap */
void ComPrivateKey_DisposePtr(ComPrivateKey **record);

/* Locking and unlocking */
/* Wrap key of the key id, lock type 1. 0; -1 already locked; -2 no unlocked
 * key; -3 no wrap key; -4 derivation failed; -5 encryption failed. */
int ComPrivateKey_Lock(ComPrivateKey *record);
/* Lock type 1 from a passphrase. 0; -1 already locked; -2 no unlocked key;
 * -3 empty or no passphrase; -4 derivation failed; -5 encryption failed. */
int ComPrivateKey_LockWithPassphrase(ComPrivateKey *record, const char *passphrase);
/* Type 1 as above; type 2 with iterations (0 means 200000). 0; -6 type not
 * 1 or 2, or iterations 1..9999; -1 already locked; -2 no unlocked key;
 * -3 empty passphrase; -7 derivation failed; -5 encryption failed. */
int ComPrivateKey_LockWithPassphraseType(ComPrivateKey *record, const char *passphrase, uint8_t type,
                                         uint32_t iterations);
/* The key in memory (owned by the record), or NULL; blob and lock type stay. */
ComKey *ComPrivateKey_SoftUnlock(ComPrivateKey *record);
/* As SoftUnlock, but a locked record becomes plain (blob = DER, lock type 0). */
ComKey *ComPrivateKey_Unlock(ComPrivateKey *record);
void ComPrivateKey_SoftLock(ComPrivateKey *record);           /* frees the key in memory */
/* With the given passphrase; soft 1 leaves the blob as it is. */
ComKey *ComPrivateKey_UnlockWithPassphrase(ComPrivateKey *record, const char *passphrase, int soft);
/* The AES key of the record's lock from a passphrase: 0, -1 failed. */
int ComPrivateKey_DeriveFromPassphrase(const ComPrivateKey *record, const char *passphrase, YRL_AESKey *key);
/* length - 1 characters of the alphabet and a NUL. */
void ComPrivateKey_GeneratePassphrase(char *out, uint32_t length);
/* Writes "<id>.pwd" crash-safe with mode 0600: 0, -1 no id or passphrase,
 * else KeyFile_Write's failure. */
int ComPrivateKey_WritePassphraseFile(const char *id, const char *passphrase);
