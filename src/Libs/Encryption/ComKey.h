/* The one RSA key object of the program, over libtomcrypt, and the
 * process's source of random bytes. The big-number arithmetic is GMP where
 * the build found it (VEXA_MATH_GMP), libtommath otherwise; nothing outside
 * the arithmetic differs between the two.
 *
 * Signatures are PKCS #1 v1.5 over the bare SHA-256 digest of the data, with
 * no DigestInfo around it: signed messages, certificates, bundles and
 * manifests all use this form, so a tool that wraps the digest produces
 * signatures this program refuses. Encryption is PKCS #1 v1.5 (type 2).
 *
 * Keys are exported as PKCS #1 DER: RSAPublicKey (270 bytes at 2048 bits) or
 * RSAPrivateKey. New keys are 2048 bits; 1024-bit keys are still imported
 * and used where peers or stored records carry them.
 *
 * Single thread: the Yarrow state is shared by the whole process. */
#pragma once

#include <stdint.h>

#ifndef LTM_DESC
#define LTM_DESC
#endif
#include <tomcrypt.h>

/* Indexed by the size index that key records store. */
enum ComKey_Size {
    ComKey_Size_NONE = 0,
    ComKey_Size_1024 = 1,
    ComKey_Size_2048 = 2,
};
constexpr uint8_t COMKEY_SIZE_COUNT = 3;
extern const uint16_t ComKey_Size_Value[COMKEY_SIZE_COUNT];       /* bits: 0, 1024, 2048 */
extern const uint16_t ComKey_Sign_Size_Value[COMKEY_SIZE_COUNT];  /* signature bytes: 0, 128, 256 */
extern const char *const ComKey_Size_Pri[COMKEY_SIZE_COUNT];      /* "None", "1024", "2048" */

constexpr uint32_t COMKEY_MAX_MODULUS_BYTES = 256;
constexpr uint32_t COMKEY_PKCS1_OVERHEAD = 11;    /* an encrypted block holds modulus - 11 bytes */

/* ComKey_ToBytes: which part to export. */
enum ComKey_Export {
    ComKey_Export_PUBLIC = 1,
    ComKey_Export_PRIVATE = 2,
};

typedef struct ComKey {
    uint8_t heap;          /* made by ComKey_InitializePtr: Dispose frees the record */
    uint8_t held;          /* 1 while key holds an imported or generated key */
    rsa_key key;           /* key.type PK_PUBLIC or PK_PRIVATE while held */
} ComKey;

/* Library state, one per process. */
typedef struct YRL_Internal {
    prng_state yarrow;
    int prngIndex;         /* "yarrow" */
    int hashIndex;         /* "sha1" */
} YRL_Internal;

extern uint8_t g_YRL_RSALib_Initialized;
extern YRL_Internal g_YRL_Internal;

/* Once per process; every ComKey_Initialize and key record set-up calls it.
 * 0 (also when already done), -1 registering the generator failed (or it
 * would not start), -2 registering the hash failed. */
int YRL_RSA_InitializeLib(void);

/* arc4random_buf: the source of every random value the program draws
 * (session keys, IVs, tokens, salts, wrap keys) and of the arithmetic's
 * (prime-test bases, random numbers) under either back end. 0. */
int s_read_YRL_ChosenRandomFunc(void *buffer, uint32_t length);

/* "GMP" or "libtommath": what YRL_RSA_InitializeLib installs and logs. */
const char *ComKey_MathName(void);

int ComKey_Initialize(ComKey *key);                   /* 0, -1 library set-up failed */
int ComKey_InitializePtr(ComKey **key);               /* 0, -1 no memory, -2 set-up failed */

/* 1 when a key is held, else 0; 1 for a private key object, else 0. */
int ComKey_IsValid(const ComKey *key);
int ComKey_IsPrivate(const ComKey *key);
/* The size index of the held key's modulus (ComKey_Size_*), 0 for none or
 * another size. */
int ComKey_GetSizeIndex(const ComKey *key);

/* 0; -1 index above 2 or generation failed; -2 index 0. Exponent 65537. */
int ComKey_Generate(ComKey *key, int sizeIndex);
/* 0, -1 not importable. */
int ComKey_FromBytes(ComKey *key, const uint8_t *der, uint32_t length);
/* 0; -1 which is neither ComKey_Export_PUBLIC nor _PRIVATE; -2 no key held;
 * -3 export failed (also when capacity is too small). */
int ComKey_ToBytes(const ComKey *key, int which, uint8_t *out, uint32_t capacity, uint32_t *length);

/* PKCS #1 v1.5 type 2. The input is at most modulus - 11 bytes, the output
 * as long as the modulus; *outLength gives the room in and the bytes out.
 * 0, -1 no key held, -2 failed. */
int ComKey_Encrypt(ComKey *key, const uint8_t *input, uint32_t length, uint8_t *out, uint32_t *outLength);
/* 0, -1 no key held, -2 failed (also a public key object), -3 the padding
 * was invalid. */
int ComKey_Decrypt(ComKey *key, const uint8_t *input, uint32_t length, uint8_t *out, uint32_t *outLength);

/* SHA-256 of the data, signed without DigestInfo. *outLength gives the room
 * in and the signature length (the modulus size) out.
 * 0, -1 not a private key object, -2/-3/-4 SHA-256 init/update/final,
 * -5 signing failed. */
int ComKey_CreateSignature(ComKey *key, const uint8_t *data, uint32_t length, uint8_t *out, uint32_t *outLength);
/* 0 valid, -1 not a public key object (a private key object does not
 * verify: the records export the public part for checking), -2/-3/-4
 * SHA-256, -5 the check itself failed, -6 no match. */
int ComKey_VerifySignature(ComKey *key, const uint8_t *data, uint32_t length, const uint8_t *signature,
                           uint32_t signatureLength);

void ComKey_Dispose(ComKey *key);                     /* frees the key; the record when heap */
void ComKey_DisposePtr(ComKey **key);                 /* dispose and clear; NULL ignored */

/* A stored key type of 0 takes the expected one; otherwise the expected
 * type 0 accepts any. 0 or -1 when they differ. */
int ComKey_KeyType_Reconcile(uint8_t stored, uint8_t expected);
