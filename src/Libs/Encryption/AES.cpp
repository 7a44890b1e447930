/*
 * Derives AES keys from secrets or passphrases with PBKDF2 and runs AES in CBC mode over data that
 * arrives in pieces, with padding that fills the last block. A stream handle is initialized from a
 * key record, fed through the encrypt or decrypt step as often as needed, closed by the matching
 * finish call and then disposed. Between calls the handle carries the CBC chain and the bytes that
 * do not yet make a releasable block, so pieces must come in order and one handle serves one
 * direction. The quick functions run that whole sequence over a single buffer. Output lengths go
 * in as room and come back as bytes written.
 */
#include "Libs/Encryption/AES.h"

#include "Libs/Encryption/ComKey.h"
#include "Libs/WAllocator/WAllocator.h"

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <string.h>

struct YRL_AESStream {
    symmetric_CBC cbc;
    uint8_t block[YRL_AES_BLOCK];      /* input waiting for a whole block */
    // Bytes held in block. After a successful encrypt step it is 0 to 15, since a full block is
    // sent at once; after a successful decrypt step it is 1 to 16, since a full block waits there
    // until more input or the finish call.
    uint32_t fill;
    // The last decrypted block stays here until its padding is checked, so padding bytes do not
    // reach the caller's buffer.
    uint8_t outBlock[YRL_AES_BLOCK];
    uint64_t given;                    /* input bytes seen, to refuse an empty encryption */
};

static constexpr uint32_t PBKDF2_KEY_SIZE = 32;

/* The index of the registered AES. Yarrow registers the same cipher under
 * the name "rijndael" first, and a second registration of the same cipher
 * returns that slot, so the index is taken from the registration rather
 * than looked up by name. */
static int AES_CipherIndex(void)
{
    return register_cipher(&aes_desc);
}

/* PBKDF2-HMAC-MD5 into a key record. */
static int AES_DeriveMD5(const uint8_t *secret, uint32_t secretLength, const uint8_t *salt, uint32_t saltLength,
                         uint32_t iterations, YRL_AESKey *key)
{
    // A null salt is accepted only with length 0. Only the key bytes and keyLength are written
    // below; the iv in the record is left as it was and has to be set before a stream is started
    // with it.
    if (!key || !secret || (!salt && saltLength) || iterations == 0)
        return 1;
    // Registering the same hash again returns its existing slot, so each derivation can do this
    // without a separate setup step.
    int hashIndex = register_hash(&md5_desc);
    if (hashIndex < 0)
        return 1;
    // In: the bytes wanted; out: the bytes produced. Both the error code and this length are
    // checked, and a partly derived key is wiped.
    unsigned long length = PBKDF2_KEY_SIZE;
    int err = pkcs_5_alg2(secret, secretLength, salt, saltLength, (int)iterations, hashIndex, key->key, &length);
    if (err != CRYPT_OK || length != PBKDF2_KEY_SIZE) {
        mbedtls_platform_zeroize(key->key, sizeof(key->key));
        return 1;
    }
    key->keyLength = PBKDF2_KEY_SIZE;
    return 0;
}

int YRL_AESKeyGenerateKey(const uint8_t secret[32], const uint8_t *salt, uint32_t saltLength, uint32_t iterations,
                          YRL_AESKey *key)
{
    return AES_DeriveMD5(secret, 32, salt, saltLength, iterations, key);
}

int YRL_AESKeyGenerateKeyFromPassphrase(const char *passphrase, const uint8_t *salt, uint32_t saltLength,
                                        uint32_t iterations, YRL_AESKey *key)
{
    if (!passphrase)
        return 1;
    // The terminating NUL is not part of the secret.
    return AES_DeriveMD5((const uint8_t *)passphrase, (uint32_t)strlen(passphrase), salt, saltLength, iterations,
                         key);
}

// Derives length bytes into out; 0 on success, -1 otherwise. Unlike the MD5 derivation it takes no
// key record, so the caller picks the output size. A null password or salt passes only with length
// 0.
int YRL_PBKDF2_HMAC_SHA256(const uint8_t *password, size_t passwordLength, const uint8_t *salt, size_t saltLength,
                           uint32_t iterations, uint8_t *out, uint32_t length)
{
    if ((!password && passwordLength) || (!salt && saltLength) || !out || iterations == 0)
        return -1;
    const mbedtls_md_info_t *info = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    if (!info)
        return -1;
    mbedtls_md_context_t context;
    mbedtls_md_init(&context);
    // The 1 asks for HMAC buffers, which the PBKDF2 call needs.
    int err = mbedtls_md_setup(&context, info, 1);
    if (err == 0)
        err = mbedtls_pkcs5_pbkdf2_hmac(&context, password, passwordLength, salt, saltLength, iterations, length,
                                        out);
    /* Frees and wipes the HMAC pads, which are as good as the password. */
    mbedtls_md_free(&context);
    if (err != 0) {
        mbedtls_platform_zeroize(out, length);
        return -1;
    }
    return 0;
}

void YRL_AESKey_Clear(YRL_AESKey *key)
{
    if (key)
        mbedtls_platform_zeroize(key, sizeof(*key));
}

// 0 on success; 1 bad handle or key, 2 no cipher, 3 no memory, 4 the key was refused. On every
// failure past the handle check, *handle is null.
int YRL_AESEncrypt_Initialize(YRL_AESStream **handle, const YRL_AESKey *key)
{
    if (!handle)
        return 1;
    *handle = nullptr;
    if (!key || key->keyLength > sizeof(key->key))
        return 1;
    int cipher = AES_CipherIndex();
    if (cipher < 0)
        return 2;
    YRL_AESStream *state = (YRL_AESStream *)WAllocator_Calloc(sizeof(YRL_AESStream));
    if (!state)
        return 3;
    // The length check above only bounds the read of the key array; whether the length is a valid
    // AES key size (16, 24 or 32) is decided here. The 0 selects the cipher's default number of
    // rounds.
    if (cbc_start(cipher, key->iv, key->key, (int)key->keyLength, 0, &state->cbc) != CRYPT_OK) {
        mbedtls_platform_zeroize(state, sizeof(*state));
        WAllocator_Free(state);
        return 4;
    }
    *handle = state;
    return 0;
}

// Writes as many whole blocks as the input completes and keeps the rest for the next call. With 5
// bytes held and 30 given, 11 fill the block, 16 go straight through and 3 stay, so 32 bytes are
// written. A return of 3 means too little room, with *outLength telling what was already written.
int YRL_AESEncrypt_EncryptBytes(YRL_AESStream *handle, const uint8_t *input, uint32_t length, uint8_t *out,
                                uint32_t *outLength)
{
    if (!handle || !outLength || (!input && length))
        return 1;
    uint32_t room = out ? *outLength : 0;
    uint32_t written = 0;
    handle->given += length;
    while (length > 0) {
        if (handle->fill == 0 && length >= YRL_AES_BLOCK) {
            /* Whole blocks straight from the input: one call, no copying. */
            uint32_t bulk = length / YRL_AES_BLOCK * YRL_AES_BLOCK;
            // Rounded down to whole blocks. With room 40 and 48 bytes of input, 32 are written,
            // then 8 bytes of room give 0 and the call returns 3.
            uint32_t fits = (room - written) / YRL_AES_BLOCK * YRL_AES_BLOCK;
            if (bulk > fits)
                bulk = fits;
            if (bulk == 0) {
                *outLength = written;
                return 3;
            }
            if (cbc_encrypt(input, out + written, bulk, &handle->cbc) != CRYPT_OK)
                return 1;
            input += bulk;
            length -= bulk;
            written += bulk;
            continue;
        }
        uint32_t take = YRL_AES_BLOCK - handle->fill;
        if (take > length)
            take = length;
        memcpy(handle->block + handle->fill, input, take);
        handle->fill += take;
        input += take;
        length -= take;
        if (handle->fill < YRL_AES_BLOCK)
            break;
        if (room - written < YRL_AES_BLOCK) {
            *outLength = written;
            return 3;
        }
        if (cbc_encrypt(handle->block, out + written, YRL_AES_BLOCK, &handle->cbc) != CRYPT_OK)
            return 1;
        written += YRL_AES_BLOCK;
        handle->fill = 0;
    }
    *outLength = written;
    return 0;
}

int YRL_AESEncrypt_FinishEncryption(YRL_AESStream *handle, uint8_t *out, uint32_t *outLength)
{
    if (!handle || !outLength)
        return 1;
    // Nothing was fed, or a full block is still held because a step ran out of room; padding needs
    // at least one free byte.
    if (handle->given == 0 || handle->fill >= YRL_AES_BLOCK)
        return 1;
    // Checked before any state changes, so the call can be repeated with a larger buffer.
    if (!out || *outLength < YRL_AES_BLOCK)
        return 3;
    // Each padding byte holds the padding length: with 5 bytes held, eleven bytes of value 11
    // follow. With none held a whole block of 16s is added, so the end can always be told from the
    // data.
    uint8_t pad = (uint8_t)(YRL_AES_BLOCK - handle->fill);
    memset(handle->block + handle->fill, pad, pad);
    int err = cbc_encrypt(handle->block, out, YRL_AES_BLOCK, &handle->cbc);
    mbedtls_platform_zeroize(handle->block, sizeof(handle->block));
    handle->fill = 0;
    if (err != CRYPT_OK)
        return 2;
    *outLength = YRL_AES_BLOCK;
    return 0;
}

// Decrypts all but the last block, which is held for the finish call. For 32 bytes on a new
// handle, 16 are written and 16 held. Empty input is an error here, unlike in the encrypt step.
int YRL_AESEncrypt_DecryptBytes(YRL_AESStream *handle, const uint8_t *input, uint32_t length, uint8_t *out,
                                uint32_t *outLength)
{
    if (!handle || !outLength || !input || length == 0)
        return 1;
    uint32_t room = out ? *outLength : 0;
    uint32_t written = 0;
    handle->given += length;
    while (length > 0) {
        if (handle->fill == YRL_AES_BLOCK) {
            /* More input follows, so the held block is not the last one. */
            if (room - written < YRL_AES_BLOCK) {
                *outLength = written;
                return 3;
            }
            if (cbc_decrypt(handle->block, out + written, YRL_AES_BLOCK, &handle->cbc) != CRYPT_OK)
                return 1;
            written += YRL_AES_BLOCK;
            handle->fill = 0;
        }
        if (handle->fill == 0 && length > YRL_AES_BLOCK) {
            /* Whole blocks, keeping back at least one byte so that a final
             * whole block stays for the padding check. */
            uint32_t bulk = (length - 1) / YRL_AES_BLOCK * YRL_AES_BLOCK;
            uint32_t fits = (room - written) / YRL_AES_BLOCK * YRL_AES_BLOCK;
            if (bulk > fits)
                bulk = fits;
            if (bulk == 0) {
                *outLength = written;
                return 3;
            }
            if (cbc_decrypt(input, out + written, bulk, &handle->cbc) != CRYPT_OK)
                return 1;
            input += bulk;
            length -= bulk;
            written += bulk;
            continue;
        }
        uint32_t take = YRL_AES_BLOCK - handle->fill;
        if (take > length)
            take = length;
        memcpy(handle->block + handle->fill, input, take);
        handle->fill += take;
        input += take;
        length -= take;
    }
    *outLength = written;
    return 0;
}

/* Both checks run over the whole block whatever the byte says, so the time
 * taken does not tell how much of the padding was right. */
static int AES_PaddingLength(const uint8_t block[YRL_AES_BLOCK])
{
    uint8_t pad = block[YRL_AES_BLOCK - 1];
    // The bitwise operators evaluate both sides, where || could stop after the first.
    uint8_t bad = (uint8_t)((pad == 0) | (pad > YRL_AES_BLOCK));
    for (uint32_t i = 0; i < YRL_AES_BLOCK; i++) {
        // 1 for the last pad positions: with pad 3 these are 13, 14 and 15, and a differing byte
        // there sets bad.
        uint8_t inPad = (uint8_t)(YRL_AES_BLOCK - i <= pad);
        bad |= (uint8_t)(inPad & (block[i] != pad));
    }
    return bad ? -1 : pad;
}

int YRL_AESEncrypt_FinishDecryption(YRL_AESStream *handle, uint8_t *out, uint32_t *outLength)
{
    if (!handle || !outLength)
        return 1;
    // Anything but a full held block means that the input was empty or not a multiple of 16 bytes.
    if (handle->fill != YRL_AES_BLOCK)
        return 1;
    int err = cbc_decrypt(handle->block, handle->outBlock, YRL_AES_BLOCK, &handle->cbc);
    // The held block is spent before the room is checked, so after a return of 3 a second call
    // gives 1. Room for 15 bytes is always enough.
    handle->fill = 0;
    if (err != CRYPT_OK)
        return 1;
    int pad = AES_PaddingLength(handle->outBlock);
    int result = 0;
    // Padding of 16 leaves 0 bytes, a valid result for which out may be null.
    uint32_t keep = pad < 0 ? 0 : YRL_AES_BLOCK - (uint32_t)pad;
    if (pad < 0)
        result = 2;
    else if (keep && (!out || *outLength < keep))
        result = 3;
    else {
        if (keep)
            memcpy(out, handle->outBlock, keep);
        *outLength = keep;
    }
    mbedtls_platform_zeroize(handle->outBlock, sizeof(handle->outBlock));
    return result;
}

int YRL_AESEncrypt_Dispose(YRL_AESStream **handle)
{
    if (!handle || !*handle)
        return 1;
    // Must come before the wipe, since it reads the cipher index from the CBC state. The wipe then
    // clears the key schedule and held data before the memory is released.
    cbc_done(&(*handle)->cbc);
    mbedtls_platform_zeroize(*handle, sizeof(YRL_AESStream));
    WAllocator_Free(*handle);
    *handle = nullptr;
    return 0;
}

// Both directions share these signatures, so one routine can drive either; step and finish must be
// of the same direction.
typedef int (*AES_StepFunc)(YRL_AESStream *, const uint8_t *, uint32_t, uint8_t *, uint32_t *);
typedef int (*AES_FinishFunc)(YRL_AESStream *, uint8_t *, uint32_t *);

// Returns 0, or -1 for setup, -2 for the step, -3 for the finish and -4 for the disposal.
// *outLength changes only on success. Encrypting 20 bytes needs room for 32: the step writes 16
// and the finish another 16.
static int AES_Quick(const YRL_AESKey *key, const uint8_t *input, uint32_t length, uint8_t *out, uint32_t *outLength,
                     AES_StepFunc step, AES_FinishFunc finish)
{
    if (!outLength)
        return -1;
    YRL_AESStream *stream;
    if (YRL_AESEncrypt_Initialize(&stream, key) != 0)
        return -1;
    uint32_t room = *outLength;
    uint32_t first = room;
    int result = 0;
    if (step(stream, input, length, out, &first) != 0)
        result = -2;
    // The room left after the step's output, which the finish call appends to.
    uint32_t last = room - (result == 0 ? first : room);
    if (result == 0 && finish(stream, out ? out + first : nullptr, &last) != 0)
        result = -3;
    // Runs after a failure too, so the key state is wiped on every path; an earlier error code is
    // kept.
    if (YRL_AESEncrypt_Dispose(&stream) != 0 && result == 0)
        result = -4;
    if (result == 0)
        *outLength = first + last;
    return result;
}

int YRL_AESEncryption_QuickEncrypt(const YRL_AESKey *key, const uint8_t *input, uint32_t length, uint8_t *out,
                                   uint32_t *outLength)
{
    return AES_Quick(key, input, length, out, outLength, YRL_AESEncrypt_EncryptBytes,
                     YRL_AESEncrypt_FinishEncryption);
}

int YRL_AESEncryption_QuickDecrypt(const YRL_AESKey *key, const uint8_t *input, uint32_t length, uint8_t *out,
                                   uint32_t *outLength)
{
    return AES_Quick(key, input, length, out, outLength, YRL_AESEncrypt_DecryptBytes,
                     YRL_AESEncrypt_FinishDecryption);
}
