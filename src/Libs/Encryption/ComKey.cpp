#if VEXA_MATH_GMP
#define GMP_DESC
#endif
#include "Libs/Encryption/ComKey.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <bsd/stdlib.h>
#include <mbedtls/platform_util.h>
#include <string.h>
#include <tommath.h>
#if VEXA_MATH_GMP
#include <gmp.h>
#endif

const uint16_t ComKey_Size_Value[COMKEY_SIZE_COUNT] = {0, 1024, 2048};
const uint16_t ComKey_Sign_Size_Value[COMKEY_SIZE_COUNT] = {0, 128, 256};
const char *const ComKey_Size_Pri[COMKEY_SIZE_COUNT] = {"None", "1024", "2048"};

uint8_t g_YRL_RSALib_Initialized;
YRL_Internal g_YRL_Internal;

static constexpr long COMKEY_EXPONENT = 65537;
static constexpr uint32_t SHA256_SIZE = 32;
static constexpr uint32_t YARROW_SEED_SIZE = 16;

int s_read_YRL_ChosenRandomFunc(void *buffer, uint32_t length)
{
    if (buffer && length)
        arc4random_buf(buffer, length);
    return 0;
}

/* libtommath's hook: Miller-Rabin bases and mp_rand draw from the same
 * source as the rest of the program. */
static mp_err ComKey_MathRandom(void *out, size_t size)
{
    uint8_t *at = (uint8_t *)out;
    while (size > 0) {
        uint32_t chunk = size > UINT32_MAX ? UINT32_MAX : (uint32_t)size;
        s_read_YRL_ChosenRandomFunc(at, chunk);
        at += chunk;
        size -= chunk;
    }
    return MP_OKAY;
}

#if VEXA_MATH_GMP
/* GMP's own test rejects composites quickly: with this few rounds it is
 * trial division and Baillie-PSW, which never calls a prime composite. A
 * candidate that passes is judged as libtommath judges it, with the
 * Miller-Rabin bases drawn from the program's random source rather than
 * from GMP's fixed-seed generator. */
static int ComKey_GmpIsPrime(void *a, int rounds, int *answer)
{
    if (!a || !answer)
        return CRYPT_INVALID_ARG;
    *answer = LTC_MP_NO;
    mpz_srcptr n = (mpz_srcptr)a;
    if (mpz_sgn(n) <= 0 || mpz_probab_prime_p(n, 1) == 0)
        return CRYPT_OK;
    size_t size = (mpz_sizeinbase(n, 2) + 7) / 8;
    uint8_t *bytes = (uint8_t *)WAllocator_Alloc(size);
    if (!bytes)
        return CRYPT_MEM;
    mpz_export(bytes, &size, 1, 1, 1, 0, n);
    mp_int m;
    mp_bool prime = MP_NO;
    int err = mp_init(&m) == MP_OKAY ? CRYPT_OK : CRYPT_MEM;
    if (err == CRYPT_OK && (mp_from_ubin(&m, bytes, size) != MP_OKAY ||
                            mp_prime_is_prime(&m, rounds > 0 ? rounds : LTC_MILLER_RABIN_REPS, &prime) != MP_OKAY))
        err = CRYPT_ERROR;
    mp_clear(&m);
    mbedtls_platform_zeroize(bytes, size);
    WAllocator_Free(bytes);
    if (err == CRYPT_OK && prime == MP_YES)
        *answer = LTC_MP_YES;
    return err;
}

/* A number of exactly digits limbs from the program's random source. */
static int ComKey_GmpRandom(void *a, int digits)
{
    if (!a || digits <= 0)
        return CRYPT_INVALID_ARG;
    size_t size = (size_t)digits * sizeof(mp_limb_t);
    uint8_t *bytes = (uint8_t *)WAllocator_Alloc(size);
    if (!bytes)
        return CRYPT_MEM;
    do
        s_read_YRL_ChosenRandomFunc(bytes, 1);
    while (bytes[0] == 0);
    s_read_YRL_ChosenRandomFunc(bytes + 1, (uint32_t)(size - 1));
    mpz_import((mpz_ptr)a, size, 1, 1, 1, 0, bytes);
    mbedtls_platform_zeroize(bytes, size);
    WAllocator_Free(bytes);
    return CRYPT_OK;
}
#endif

const char *ComKey_MathName(void)
{
#if VEXA_MATH_GMP
    return "GMP";
#else
    return "libtommath";
#endif
}

static void ComKey_InstallMath(void)
{
#if VEXA_MATH_GMP
    ltc_mp = gmp_desc;
    ltc_mp.isprime = ComKey_GmpIsPrime;
    ltc_mp.rand = ComKey_GmpRandom;
#else
    ltc_mp = ltm_desc;
#endif
    /* Also under GMP: the prime test above ends in libtommath. */
    mp_rand_source(ComKey_MathRandom);
    NLOG_WRN("ComKey", "RSA arithmetic: %s", ComKey_MathName());
}

int YRL_RSA_InitializeLib(void)
{
    if (g_YRL_RSALib_Initialized)
        return 0;
    ComKey_InstallMath();
    memset(&g_YRL_Internal, 0, sizeof(g_YRL_Internal));
    if (register_prng(&yarrow_desc) == -1)
        return -1;
    if (register_hash(&sha1_desc) == -1)
        return -2;
    g_YRL_Internal.prngIndex = find_prng("yarrow");
    g_YRL_Internal.hashIndex = find_hash("sha1");
    if (g_YRL_Internal.prngIndex < 0)
        return -1;
    if (g_YRL_Internal.hashIndex < 0)
        return -2;

    uint8_t seed[YARROW_SEED_SIZE];
    s_read_YRL_ChosenRandomFunc(seed, sizeof(seed));
    int err = yarrow_start(&g_YRL_Internal.yarrow);
    if (err == CRYPT_OK)
        err = yarrow_add_entropy(seed, sizeof(seed), &g_YRL_Internal.yarrow);
    if (err == CRYPT_OK)
        err = yarrow_ready(&g_YRL_Internal.yarrow);
    mbedtls_platform_zeroize(seed, sizeof(seed));
    if (err != CRYPT_OK)
        return -1;
    g_YRL_RSALib_Initialized = 1;
    return 0;
}

static void ComKey_Release(ComKey *key)
{
    if (!key->held)
        return;
    rsa_free(&key->key);
    memset(&key->key, 0, sizeof(key->key));
    key->held = 0;
}

int ComKey_Initialize(ComKey *key)
{
    if (!key)
        return -1;
    uint8_t heap = key->heap;
    memset(key, 0, sizeof(*key));
    key->heap = heap;
    return YRL_RSA_InitializeLib() == 0 ? 0 : -1;
}

int ComKey_InitializePtr(ComKey **key)
{
    if (!key)
        return -1;
    *key = nullptr;
    ComKey *made = (ComKey *)WAllocator_Calloc(sizeof(ComKey));
    if (!made)
        return -1;
    made->heap = 1;
    if (ComKey_Initialize(made) != 0) {
        WAllocator_Free(made);
        return -2;
    }
    *key = made;
    return 0;
}

int ComKey_IsValid(const ComKey *key)
{
    return key && key->held ? 1 : 0;
}

int ComKey_IsPrivate(const ComKey *key)
{
    return ComKey_IsValid(key) && key->key.type == PK_PRIVATE ? 1 : 0;
}

int ComKey_GetSizeIndex(const ComKey *key)
{
    if (!ComKey_IsValid(key))
        return ComKey_Size_NONE;
    int bits = rsa_get_size((rsa_key *)&key->key) * 8;
    for (int i = ComKey_Size_1024; i < COMKEY_SIZE_COUNT; i++)
        if (bits == ComKey_Size_Value[i])
            return i;
    return ComKey_Size_NONE;
}

int ComKey_Generate(ComKey *key, int sizeIndex)
{
    if (!key || sizeIndex < 0 || sizeIndex >= COMKEY_SIZE_COUNT)
        return -1;
    if (sizeIndex == ComKey_Size_NONE)
        return -2;
    /* 1024-bit keys are still read, but no longer made: a new identity has
     * to last, and 1024-bit moduli are within reach of a determined party. */
    if (sizeIndex != ComKey_Size_2048)
        return -1;
    ComKey_Release(key);
    int err = rsa_make_key(&g_YRL_Internal.yarrow, g_YRL_Internal.prngIndex, ComKey_Size_Value[sizeIndex] / 8,
                           COMKEY_EXPONENT, &key->key);
    if (err != CRYPT_OK) {
        memset(&key->key, 0, sizeof(key->key));
        return -1;
    }
    key->held = 1;
    return 0;
}

int ComKey_FromBytes(ComKey *key, const uint8_t *der, uint32_t length)
{
    if (!key)
        return -1;
    ComKey_Release(key);
    if (!der || length == 0)
        return -1;
    if (rsa_import(der, length, &key->key) != CRYPT_OK) {
        memset(&key->key, 0, sizeof(key->key));
        return -1;
    }
    key->held = 1;
    return 0;
}

int ComKey_ToBytes(const ComKey *key, int which, uint8_t *out, uint32_t capacity, uint32_t *length)
{
    if (which != ComKey_Export_PUBLIC && which != ComKey_Export_PRIVATE)
        return -1;
    if (!ComKey_IsValid(key))
        return -2;
    if (which == ComKey_Export_PRIVATE && key->key.type != PK_PRIVATE)
        return -3;
    if (!out)
        return -3;
    unsigned long outLength = capacity;
    /* Without PK_STD the public part is the bare PKCS #1 RSAPublicKey. */
    int type = which == ComKey_Export_PUBLIC ? PK_PUBLIC : PK_PRIVATE;
    if (rsa_export(out, &outLength, type, (rsa_key *)&key->key) != CRYPT_OK)
        return -3;
    if (length)
        *length = (uint32_t)outLength;
    return 0;
}

int ComKey_Encrypt(ComKey *key, const uint8_t *input, uint32_t length, uint8_t *out, uint32_t *outLength)
{
    if (!ComKey_IsValid(key))
        return -1;
    if (!input || !out || !outLength)
        return -2;
    unsigned long produced = *outLength;
    int err = rsa_encrypt_key_ex(input, length, out, &produced, nullptr, 0, &g_YRL_Internal.yarrow,
                                 g_YRL_Internal.prngIndex, g_YRL_Internal.hashIndex, LTC_PKCS_1_V1_5, &key->key);
    if (err != CRYPT_OK)
        return -2;
    *outLength = (uint32_t)produced;
    return 0;
}

int ComKey_Decrypt(ComKey *key, const uint8_t *input, uint32_t length, uint8_t *out, uint32_t *outLength)
{
    if (!ComKey_IsValid(key))
        return -1;
    /* A public key holds a key but cannot decrypt: that is a failure, not
     * an empty key object. */
    if (!ComKey_IsPrivate(key) || !input || !out || !outLength)
        return -2;
    if (length != (uint32_t)rsa_get_size(&key->key))
        return -2;
    unsigned long produced = *outLength;
    int valid = 0;
    int err = rsa_decrypt_key_ex(input, length, out, &produced, nullptr, 0, g_YRL_Internal.hashIndex,
                                 LTC_PKCS_1_V1_5, &valid, &key->key);
    /* A block of the right length that does not unpad is reported by the
     * library as an invalid packet with the status left 0. */
    if (!valid)
        return err == CRYPT_OK || err == CRYPT_INVALID_PACKET ? -3 : -2;
    if (err != CRYPT_OK)
        return -2;
    *outLength = (uint32_t)produced;
    return 0;
}

/* -2/-3/-4 for the init, update and final step, as the signature calls
 * report them. */
static int ComKey_Digest(const uint8_t *data, uint32_t length, uint8_t digest[SHA256_SIZE])
{
    hash_state state;
    if (sha256_init(&state) != CRYPT_OK)
        return -2;
    if (length && sha256_process(&state, data, length) != CRYPT_OK)
        return -3;
    if (sha256_done(&state, digest) != CRYPT_OK)
        return -4;
    return 0;
}

int ComKey_CreateSignature(ComKey *key, const uint8_t *data, uint32_t length, uint8_t *out, uint32_t *outLength)
{
    if (!ComKey_IsPrivate(key))
        return -1;
    if ((!data && length) || !out || !outLength)
        return -5;
    uint8_t digest[SHA256_SIZE];
    int result = ComKey_Digest(data, length, digest);
    if (result != 0)
        return result;
    unsigned long produced = *outLength;
    int err = rsa_sign_hash_ex(digest, sizeof(digest), out, &produced, LTC_PKCS_1_V1_5_NA1,
                               &g_YRL_Internal.yarrow, g_YRL_Internal.prngIndex, g_YRL_Internal.hashIndex, 0,
                               &key->key);
    if (err != CRYPT_OK)
        return -5;
    *outLength = (uint32_t)produced;
    return 0;
}

int ComKey_VerifySignature(ComKey *key, const uint8_t *data, uint32_t length, const uint8_t *signature,
                           uint32_t signatureLength)
{
    if (!ComKey_IsValid(key) || key->key.type != PK_PUBLIC)
        return -1;
    if ((!data && length) || !signature)
        return -5;
    uint8_t digest[SHA256_SIZE];
    int result = ComKey_Digest(data, length, digest);
    if (result != 0)
        return result;
    if (signatureLength != (uint32_t)rsa_get_size(&key->key))
        return -5;
    int valid = 0;
    int err = rsa_verify_hash_ex(signature, signatureLength, digest, sizeof(digest), LTC_PKCS_1_V1_5_NA1,
                                 g_YRL_Internal.hashIndex, 0, &valid, &key->key);
    /* A forged or damaged signature of the right length decodes to a
     * block without valid padding, which the library reports as an invalid
     * packet: to the caller it is a signature that does not match. */
    if (err == CRYPT_OK || err == CRYPT_INVALID_PACKET)
        return valid ? 0 : -6;
    return -5;
}

void ComKey_Dispose(ComKey *key)
{
    if (!key)
        return;
    ComKey_Release(key);
    if (key->heap)
        WAllocator_Free(key);
}

void ComKey_DisposePtr(ComKey **key)
{
    if (!key || !*key)
        return;
    ComKey_Dispose(*key);
    *key = nullptr;
}

int ComKey_KeyType_Reconcile(uint8_t stored, uint8_t expected)
{
    if (stored == 0 || expected == 0 || stored == expected)
        return 0;
    return -1;
}
