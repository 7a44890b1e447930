/* AES-CBC with PKCS #7 padding over libtomcrypt, and the PBKDF2 key
 * derivations the key locks and sessions use.
 *
 * The one-call forms are what the program uses; the stream functions are
 * underneath them. A key record's IV is the CBC IV of the next operation
 * and is never advanced by these functions: callers draw a fresh IV before
 * each encryption, or the same plaintext encrypts to the same ciphertext.
 *
 * Padding is always added (a whole block of 16 when the input ends on a
 * block boundary), so the ciphertext is (length / 16 + 1) * 16 bytes; an
 * empty input is refused, which is why sessions encrypt 15 random bytes in
 * place of an empty body. */
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint32_t YRL_AES_BLOCK = 16;
constexpr uint32_t YRL_AES_KEY_SIZE = 32;

typedef struct YRL_AESKey {
    uint8_t key[YRL_AES_KEY_SIZE];
    uint32_t keyLength;                 /* 32 for every key the program makes */
    uint8_t iv[YRL_AES_BLOCK];
} YRL_AESKey;

/* PBKDF2 (PKCS #5 v2) with HMAC-MD5 over the 32 secret bytes / the text's
 * bytes without its NUL: 32 key bytes, keyLength 32, IV untouched.
 * 0, 1 failed (no record, MD5 not registered, derivation failed). */
int YRL_AESKeyGenerateKey(const uint8_t secret[32], const uint8_t *salt, uint32_t saltLength, uint32_t iterations,
                          YRL_AESKey *key);
int YRL_AESKeyGenerateKeyFromPassphrase(const char *passphrase, const uint8_t *salt, uint32_t saltLength,
                                        uint32_t iterations, YRL_AESKey *key);
/* PBKDF2-HMAC-SHA256 (mbedTLS) of length bytes: 0, -1 failed. */
int YRL_PBKDF2_HMAC_SHA256(const uint8_t *password, size_t passwordLength, const uint8_t *salt, size_t saltLength,
                           uint32_t iterations, uint8_t *out, uint32_t length);

void YRL_AESKey_Clear(YRL_AESKey *key);                 /* wipes the whole record */

/* Stream state, allocated by YRL_AESEncrypt_Initialize and wiped and freed
 * by YRL_AESEncrypt_Dispose. One handle encrypts or decrypts, not both. */
typedef struct YRL_AESStream YRL_AESStream;

/* 0, non-zero on failure (*handle stays NULL). */
int YRL_AESEncrypt_Initialize(YRL_AESStream **handle, const YRL_AESKey *key);
/* *outLength: room in, bytes written out.
 * 0; 1 cipher failure; 3 the output is full. */
int YRL_AESEncrypt_EncryptBytes(YRL_AESStream *handle, const uint8_t *input, uint32_t length, uint8_t *out,
                                uint32_t *outLength);
/* 0; 1 padding failed (nothing was ever given); 2 cipher failure; 3 output too small. */
int YRL_AESEncrypt_FinishEncryption(YRL_AESStream *handle, uint8_t *out, uint32_t *outLength);
/* The last full block is held back while it ends the input: it carries the
 * padding. 0; 1 no input or cipher failure; 3 the output is full. */
int YRL_AESEncrypt_DecryptBytes(YRL_AESStream *handle, const uint8_t *input, uint32_t length, uint8_t *out,
                                uint32_t *outLength);
/* 0; 1 cipher failure (also a ciphertext that is not whole blocks);
 * 2 invalid padding; 3 output too small. */
int YRL_AESEncrypt_FinishDecryption(YRL_AESStream *handle, uint8_t *out, uint32_t *outLength);
int YRL_AESEncrypt_Dispose(YRL_AESStream **handle);    /* 0, 1 no state */

/* The key record's IV is the CBC IV; the record is left as it was.
 * *outLength: room in, ciphertext (plaintext) length out.
 * 0; -1 initialising failed; -2 encrypting (decrypting) failed; -3
 * finishing failed (every empty input to encrypt, bad padding, partial
 * blocks, too little room); -4 disposing failed. */
int YRL_AESEncryption_QuickEncrypt(const YRL_AESKey *key, const uint8_t *input, uint32_t length, uint8_t *out,
                                   uint32_t *outLength);
int YRL_AESEncryption_QuickDecrypt(const YRL_AESKey *key, const uint8_t *input, uint32_t length, uint8_t *out,
                                   uint32_t *outLength);
