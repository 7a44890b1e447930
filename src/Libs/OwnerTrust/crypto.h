/* MatterCrypto: the one door through which the enrolment code (code
 * derivation, SPAKE2+, sealed messages) reaches mbedTLS. Everything is a
 * function over byte arrays of fixed sizes, so no caller ever holds a
 * library context; every context a function builds is freed before it
 * returns, on every path.
 *
 * Sizes: scalars and private keys 32 bytes big-endian; points 65 bytes
 * uncompressed (0x04, x, y) on NIST P-256; digests and MACs 32 bytes; AES
 * keys 16 bytes; ECDSA signatures 64 bytes (r then s). A compressed or
 * hybrid encoding is refused outright: the peer must send the full point,
 * so no square root is ever taken on its behalf.
 *
 * The only state is the process-wide CTR-DRBG, seeded once from the mbedTLS
 * entropy collector (point multiplications use it for side-channel
 * blinding), and the P-256 curve, loaded once with the library's table of
 * base-point multiples; MatterCrypto_Dispose frees both.
 * Main thread only: the generator is shared without a lock.
 *
 * Result codes, common to all: 0 success; -1 a required pointer is null (a
 * null data pointer with length 0 is allowed) or an input point does not
 * decode or is not on the curve; -2 the library call failed (also: a point
 * result that is not a 65-byte affine point, such as the point at infinity);
 * -3 the random generator could not be started (multiplications); -4 as
 * noted beside the function. */
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t MATTERCRYPTO_SCALAR_SIZE = 32;
constexpr size_t MATTERCRYPTO_POINT_SIZE = 65;
constexpr size_t MATTERCRYPTO_HASH_SIZE = 32;
constexpr size_t MATTERCRYPTO_AES_KEY_SIZE = 16;
constexpr size_t MATTERCRYPTO_SIGNATURE_SIZE = 64;

/* The random generator */
int MatterCrypto_Initialize(void);              /* 0, -2; nothing once seeded */
void MatterCrypto_Dispose(void);
int MatterCrypto_RandomBytes(uint8_t *out, size_t n);   /* seeds on first use */

/* Digests and key derivation */
int MatterCrypto_SHA256(const uint8_t *data, size_t n, uint8_t out[32]);
int MatterCrypto_HMAC_SHA256(const uint8_t *key, size_t keyLength, const uint8_t *data, size_t n, uint8_t out[32]);
/* RFC 5869; the salt may be absent (null, length 0). */
int MatterCrypto_HKDF_SHA256(const uint8_t *key, size_t keyLength, const uint8_t *salt, size_t saltLength,
                             const uint8_t *info, size_t infoLength, uint8_t *out, size_t outLength);
/* 0 iterations is -1. */
int MatterCrypto_PBKDF2_HMAC_SHA256(const uint8_t *password, size_t passwordLength, const uint8_t *salt,
                                    size_t saltLength, uint32_t iterations, uint8_t *out, size_t outLength);

/* AES-128-CCM. Decrypt: -4 when the tag does not verify; on every failure
 * the plaintext output is zeroed, so nothing unauthenticated is released. */
int MatterCrypto_AES128CCM_Encrypt(const uint8_t key[16], const uint8_t *nonce, size_t nonceLength,
                                   const uint8_t *aad, size_t aadLength, const uint8_t *plaintext, size_t n,
                                   uint8_t *ciphertext, uint8_t *tag, size_t tagLength);
int MatterCrypto_AES128CCM_Decrypt(const uint8_t key[16], const uint8_t *nonce, size_t nonceLength,
                                   const uint8_t *aad, size_t aadLength, const uint8_t *ciphertext, size_t n,
                                   const uint8_t *tag, size_t tagLength, uint8_t *plaintext);

/* P-256. Input points are decoded and checked first (-1). Scalars given to
 * the multiplications must lie in [1, n-1] (else -2). */
int MatterCrypto_P256_MulG(const uint8_t scalar[32], uint8_t out[65]);
int MatterCrypto_P256_Mul(const uint8_t scalar[32], const uint8_t point[65], uint8_t out[65]);
int MatterCrypto_P256_PointAdd(const uint8_t a[65], const uint8_t b[65], uint8_t out[65]);    /* a + b */
int MatterCrypto_P256_PointSub(const uint8_t a[65], const uint8_t b[65], uint8_t out[65]);    /* a - b */
/* The big-endian integer of length bytes modulo the group order n. */
int MatterCrypto_P256_ScalarReduce(const uint8_t *bytes, size_t length, uint8_t out[32]);
int MatterCrypto_P256_PointValid(const uint8_t point[65]);     /* 0 valid, -1 not, -2 */
int MatterCrypto_P256_RandomScalar(uint8_t out[32]);           /* uniform in [1, n-1] */
int MatterCrypto_P256_GenerateKeypair(uint8_t out[97]);        /* private 32, then public 65 */
int MatterCrypto_P256_ECDH(const uint8_t privateKey[32], const uint8_t peer[65], uint8_t out[32]);   /* x of the shared point */
/* Deterministic ECDSA (RFC 6979) over SHA-256 of the message. */
int MatterCrypto_P256_ECDSA_Sign(const uint8_t privateKey[32], const uint8_t *message, size_t n,
                                 uint8_t signature[64]);
/* 0 valid, -1, -4 the signature does not verify. */
int MatterCrypto_P256_ECDSA_Verify(const uint8_t publicKey[65], const uint8_t *message, size_t n,
                                   const uint8_t signature[64]);
