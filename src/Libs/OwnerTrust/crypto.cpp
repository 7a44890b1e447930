/*
 * Wraps mbedTLS into calls on fixed-size byte arrays: random bytes, hashes, key derivation,
 * AES-CCM and P-256 arithmetic, key agreement and signatures. Two pieces of state outlive a call,
 * the seeded random generator and the loaded curve; each is set up by the first operation that
 * needs it and released by MatterCrypto_Dispose. The P-256 calls share one path: begin a work set,
 * read and check the inputs, compute, write the result, end the work set. Results are 0 for
 * success and negative for failure, with -1 for unusable arguments, -2 for a library failure, -3
 * where a P-256 call cannot seed the generator and -4 for a failed tag or signature check.
 */
#include "Libs/OwnerTrust/crypto.h"

#include <mbedtls/ccm.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/hkdf.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/sha256.h>

#include <string.h>

// Mixed into the seed beside the entropy, so it need not be secret; it sets this generator's
// stream apart from others seeded from the same source.
static const char MATTERCRYPTO_PERSONALISATION[] = "VexaMatter.crypto";

// Set only after seeding succeeded. While it is 0 the two contexts below hold nothing that has to
// be freed.
static uint8_t s_seeded;
static mbedtls_entropy_context s_entropy;
static mbedtls_ctr_drbg_context s_ctr_drbg;
/* The curve, loaded on first use and kept: loading it anew for every
 * operation cost more than some operations themselves, and a fresh group
 * also loses the table of base-point multiples the library builds on the
 * first multiplication by G and reuses after. It holds only public
 * constants and that table. */
static uint8_t s_curveLoaded;
static mbedtls_ecp_group s_curve;

/* A pointer that must be there unless its length says there is nothing. */
static int MatterCrypto_Missing(const void *data, size_t length)
{
    return !data && length != 0;
}

// Safe to repeat, since a seeded generator returns at once; the operations that need randomness
// call it themselves, so an explicit call only moves the cost of seeding to an earlier moment.
int MatterCrypto_Initialize(void)
{
    if (s_seeded)
        return 0;
    mbedtls_entropy_init(&s_entropy);
    mbedtls_ctr_drbg_init(&s_ctr_drbg);
    int result = mbedtls_ctr_drbg_seed(&s_ctr_drbg, mbedtls_entropy_func, &s_entropy,
                                       (const unsigned char *)MATTERCRYPTO_PERSONALISATION,
                                       sizeof(MATTERCRYPTO_PERSONALISATION) - 1);
    // Both contexts are freed and the flag stays 0, so the next call starts again from fresh
    // contexts.
    if (result != 0) {
        mbedtls_ctr_drbg_free(&s_ctr_drbg);
        mbedtls_entropy_free(&s_entropy);
        return -2;
    }
    s_seeded = 1;
    return 0;
}

void MatterCrypto_Dispose(void)
{
    // The curve has its own flag because it can be loaded without the generator: adding points or
    // verifying a signature never seeds. It is therefore released before the early return for an
    // unseeded module. A later operation sets up again whatever it needs.
    if (s_curveLoaded) {
        mbedtls_ecp_group_free(&s_curve);
        s_curveLoaded = 0;
    }
    if (!s_seeded)
        return;
    mbedtls_ctr_drbg_free(&s_ctr_drbg);
    mbedtls_entropy_free(&s_entropy);
    s_seeded = 0;
}

int MatterCrypto_RandomBytes(uint8_t *out, size_t n)
{
    if (MatterCrypto_Missing(out, n))
        return -1;
    if (MatterCrypto_Initialize() != 0)
        return -2;
    /* The generator hands out at most MBEDTLS_CTR_DRBG_MAX_REQUEST per call. */
    while (n > 0) {
        // With a limit of 1024, a request for 2500 bytes is served as 1024, 1024 and 452. If a
        // later chunk fails, the earlier ones are already in the buffer, so the content counts
        // only when the result is 0.
        size_t chunk = n < MBEDTLS_CTR_DRBG_MAX_REQUEST ? n : MBEDTLS_CTR_DRBG_MAX_REQUEST;
        if (mbedtls_ctr_drbg_random(&s_ctr_drbg, out, chunk) != 0)
            return -2;
        out += chunk;
        n -= chunk;
    }
    return 0;
}

int MatterCrypto_SHA256(const uint8_t *data, size_t n, uint8_t out[32])
{
    if (MatterCrypto_Missing(data, n) || !out)
        return -1;
    // The last argument 0 selects SHA-256; 1 would select SHA-224.
    return mbedtls_sha256_ret(data, n, out, 0) == 0 ? 0 : -2;
}

int MatterCrypto_HMAC_SHA256(const uint8_t *key, size_t keyLength, const uint8_t *data, size_t n, uint8_t out[32])
{
    if (MatterCrypto_Missing(key, keyLength) || MatterCrypto_Missing(data, n) || !out)
        return -1;
    const mbedtls_md_info_t *sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    return mbedtls_md_hmac(sha256, key, keyLength, data, n, out) == 0 ? 0 : -2;
}

int MatterCrypto_HKDF_SHA256(const uint8_t *key, size_t keyLength, const uint8_t *salt, size_t saltLength,
                             const uint8_t *info, size_t infoLength, uint8_t *out, size_t outLength)
{
    if (MatterCrypto_Missing(key, keyLength) || MatterCrypto_Missing(salt, saltLength) ||
        MatterCrypto_Missing(info, infoLength) || MatterCrypto_Missing(out, outLength))
        return -1;
    const mbedtls_md_info_t *sha256 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    // The library takes the salt before the key, the reverse of this function's own order. HKDF
    // yields at most 255 hash blocks, 255 * 32 = 8160 bytes for SHA-256, and a longer request ends
    // in -2.
    return mbedtls_hkdf(sha256, salt, saltLength, key, keyLength, info, infoLength, out, outLength) == 0 ? 0 : -2;
}

int MatterCrypto_PBKDF2_HMAC_SHA256(const uint8_t *password, size_t passwordLength, const uint8_t *salt,
                                    size_t saltLength, uint32_t iterations, uint8_t *out, size_t outLength)
{
    // The library takes the output length as 32 bits, so a larger size_t is refused here rather
    // than cut by the cast below. Zero iterations are refused as well.
    if (MatterCrypto_Missing(password, passwordLength) || MatterCrypto_Missing(salt, saltLength) ||
        MatterCrypto_Missing(out, outLength) || iterations == 0 || outLength > UINT32_MAX)
        return -1;
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The 1 asks for HMAC buffers in the context, which PBKDF2 needs for its keyed rounds.
    int result = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
    if (result == 0)
        result = mbedtls_pkcs5_pbkdf2_hmac(&md, password, passwordLength, salt, saltLength, iterations,
                                           (uint32_t)outLength, out);
    mbedtls_md_free(&md);
    return result == 0 ? 0 : -2;
}

// Shared by both directions: the key and the tag must be there, while the nonce, the extra data
// and the text may be null when their length is 0. The length ranges are left to the library,
// whose refusal becomes -2.
static int MatterCrypto_CCM_Missing(const uint8_t *key, const uint8_t *nonce, size_t nonceLength, const uint8_t *aad,
                                    size_t aadLength, const uint8_t *in, const uint8_t *out, size_t n,
                                    const uint8_t *tag)
{
    return !key || MatterCrypto_Missing(nonce, nonceLength) || MatterCrypto_Missing(aad, aadLength) ||
           MatterCrypto_Missing(in, n) || MatterCrypto_Missing(out, n) || !tag;
}

// CCM loses its protection when a nonce is used twice under one key, and nothing here remembers
// nonces, so the caller must supply a fresh one for each message. The ciphertext is as long as the
// plaintext; the tag goes to its own buffer.
int MatterCrypto_AES128CCM_Encrypt(const uint8_t key[16], const uint8_t *nonce, size_t nonceLength,
                                   const uint8_t *aad, size_t aadLength, const uint8_t *plaintext, size_t n,
                                   uint8_t *ciphertext, uint8_t *tag, size_t tagLength)
{
    if (MatterCrypto_CCM_Missing(key, nonce, nonceLength, aad, aadLength, plaintext, ciphertext, n, tag))
        return -1;
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int result = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
    if (result == 0)
        result = mbedtls_ccm_encrypt_and_tag(&ccm, n, nonce, nonceLength, aad, aadLength, plaintext, ciphertext,
                                             tag, tagLength);
    mbedtls_ccm_free(&ccm);
    return result == 0 ? 0 : -2;
}

int MatterCrypto_AES128CCM_Decrypt(const uint8_t key[16], const uint8_t *nonce, size_t nonceLength,
                                   const uint8_t *aad, size_t aadLength, const uint8_t *ciphertext, size_t n,
                                   const uint8_t *tag, size_t tagLength, uint8_t *plaintext)
{
    if (MatterCrypto_CCM_Missing(key, nonce, nonceLength, aad, aadLength, ciphertext, plaintext, n, tag)) {
        // Even a call refused for its arguments clears the output, so a caller that overlooks the
        // result finds zeros rather than old content.
        if (plaintext && n)
            mbedtls_platform_zeroize(plaintext, n);
        return -1;
    }
    mbedtls_ccm_context ccm;
    mbedtls_ccm_init(&ccm);
    int result = mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key, 128);
    if (result == 0)
        result = mbedtls_ccm_auth_decrypt(&ccm, n, nonce, nonceLength, aad, aadLength, ciphertext, plaintext, tag,
                                          tagLength);
    mbedtls_ccm_free(&ccm);
    if (result == 0)
        return 0;
    // Whatever the failure, no unauthenticated plaintext stays in the buffer. The wipe covers a
    // failed key setup too, where the library's decrypt never ran.
    if (n)
        mbedtls_platform_zeroize(plaintext, n);
    // -4 means that the tag does not match the key, nonce, extra data and ciphertext; -2 covers
    // the rest, such as a tag length CCM does not allow.
    return result == MBEDTLS_ERR_CCM_AUTH_FAILED ? -4 : -2;
}

/* ---- P-256 ---------------------------------------------------------- */

static mbedtls_ecp_group *P256_Curve(void)
{
    if (s_curveLoaded)
        return &s_curve;
    mbedtls_ecp_group_init(&s_curve);
    // A failed load is undone and the flag stays 0, so the next operation tries again instead of
    // using half a curve.
    if (mbedtls_ecp_group_load(&s_curve, MBEDTLS_ECP_DP_SECP256R1) != 0) {
        mbedtls_ecp_group_free(&s_curve);
        return NULL;
    }
    s_curveLoaded = 1;
    return &s_curve;
}

/* What one P-256 operation needs besides the curve, built and torn down as
 * a whole so that every path frees everything (mbedTLS wipes the numbers as
 * it frees them). */
typedef struct P256Work {
    // Borrowed from the module's kept curve, not owned by the work set.
    mbedtls_ecp_group *group;
    mbedtls_ecp_point a;
    mbedtls_ecp_point b;
    mbedtls_ecp_point result;
    mbedtls_mpi m;
    mbedtls_mpi k;
} P256Work;

// All numbers and points are initialised before the curve is fetched, so P256Work_End may and must
// follow even when this returns -2.
static int P256Work_Begin(P256Work *w)
{
    mbedtls_ecp_point_init(&w->a);
    mbedtls_ecp_point_init(&w->b);
    mbedtls_ecp_point_init(&w->result);
    mbedtls_mpi_init(&w->m);
    mbedtls_mpi_init(&w->k);
    w->group = P256_Curve();
    return w->group ? 0 : -2;
}

static void P256Work_End(P256Work *w)
{
    mbedtls_mpi_free(&w->k);
    mbedtls_mpi_free(&w->m);
    mbedtls_ecp_point_free(&w->result);
    mbedtls_ecp_point_free(&w->b);
    mbedtls_ecp_point_free(&w->a);
    // Only the pointer is dropped. Freeing the group here would leave s_curveLoaded set over an
    // empty curve, and the next operation would compute with it.
    w->group = NULL;
}

/* Only the uncompressed form is taken; the library would accept the point
 * at infinity as a one-byte 0x00, which is no public key. */
static int P256_ReadPoint(P256Work *w, const uint8_t in[65], mbedtls_ecp_point *point)
{
    if (!in || in[0] != 0x04)
        return -1;
    if (mbedtls_ecp_point_read_binary(w->group, point, in, MATTERCRYPTO_POINT_SIZE) != 0)
        return -1;
    // Reading checks the form of the bytes, not that they describe a point of the curve; this call
    // checks the curve equation. Every point from outside passes here before it is used, since
    // multiplying a private scalar with a point off the curve can reveal parts of the scalar.
    return mbedtls_ecp_check_pubkey(w->group, point) == 0 ? 0 : -1;
}

static int P256_WritePoint(P256Work *w, const mbedtls_ecp_point *point, uint8_t out[65])
{
    size_t length = 0;
    int result = mbedtls_ecp_point_write_binary(w->group, point, MBEDTLS_ECP_PF_UNCOMPRESSED, &length, out,
                                                MATTERCRYPTO_POINT_SIZE);
    // The point at infinity is written as a single byte, so the length test turns it into -2 and a
    // zeroed output. Subtracting a point from itself ends here.
    if (result == 0 && length == MATTERCRYPTO_POINT_SIZE)
        return 0;
    memset(out, 0, MATTERCRYPTO_POINT_SIZE);
    return -2;
}

static int P256_WriteScalar(const mbedtls_mpi *value, uint8_t out[32])
{
    // Big-endian and padded with leading zeros to 32 bytes: the value 5 becomes 31 zero bytes and
    // 0x05.
    return mbedtls_mpi_write_binary(value, out, MATTERCRYPTO_SCALAR_SIZE) == 0 ? 0 : -2;
}

/* scalar * point (the base point when point is null), blinded by the
 * shared generator. */
static int P256_Multiply(const uint8_t scalar[32], const uint8_t *point, uint8_t out[65])
{
    if (!scalar || !out)
        return -1;
    if (MatterCrypto_Initialize() != 0)
        return -3;
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0 && point)
        result = P256_ReadPoint(&w, point, &w.a);
    if (result == 0 && mbedtls_mpi_read_binary(&w.m, scalar, MATTERCRYPTO_SCALAR_SIZE) != 0)
        result = -2;
    // The library accepts scalars from 1 to n-1 only, n being the order of the curve, so a scalar
    // of 0 or n ends in -2. The random function blinds the calculation and does not change the
    // result.
    if (result == 0 && mbedtls_ecp_mul(w.group, &w.result, &w.m, point ? &w.a : &w.group->G,
                                       mbedtls_ctr_drbg_random, &s_ctr_drbg) != 0)
        result = -2;
    if (result == 0)
        result = P256_WritePoint(&w, &w.result, out);
    P256Work_End(&w);
    return result;
}

int MatterCrypto_P256_MulG(const uint8_t scalar[32], uint8_t out[65])
{
    return P256_Multiply(scalar, NULL, out);
}

int MatterCrypto_P256_Mul(const uint8_t scalar[32], const uint8_t point[65], uint8_t out[65])
{
    // Without this check a null point would reach P256_Multiply, where it stands for the base
    // point, and the call would succeed with the wrong product.
    if (!point)
        return -1;
    return P256_Multiply(scalar, point, out);
}

/* a + factor * b with factor 1 or -1. The library takes -1 as a negation
 * of b (y replaced by p - y), the same point as (n-1)*b without a full
 * multiplication: a SPAKE2+ step does one of these per share. */
static int P256_Combine(const uint8_t a[65], const uint8_t b[65], int negate, uint8_t out[65])
{
    if (!a || !b || !out)
        return -1;
    // No generator is needed here, so this path works without seeding and never returns -3.
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0)
        result = P256_ReadPoint(&w, a, &w.a);
    if (result == 0)
        result = P256_ReadPoint(&w, b, &w.b);
    if (result == 0 && mbedtls_mpi_lset(&w.m, 1) != 0)
        result = -2;
    if (result == 0 && mbedtls_mpi_lset(&w.k, negate ? -1 : 1) != 0)
        result = -2;
    if (result == 0 && mbedtls_ecp_muladd(w.group, &w.result, &w.m, &w.a, &w.k, &w.b) != 0)
        result = -2;
    if (result == 0)
        result = P256_WritePoint(&w, &w.result, out);
    P256Work_End(&w);
    return result;
}

int MatterCrypto_P256_PointAdd(const uint8_t a[65], const uint8_t b[65], uint8_t out[65])
{
    return P256_Combine(a, b, 0, out);
}

int MatterCrypto_P256_PointSub(const uint8_t a[65], const uint8_t b[65], uint8_t out[65])
{
    return P256_Combine(a, b, 1, out);
}

// Takes the bytes as one big-endian number and keeps its remainder modulo the curve order n, so
// the input may be longer than 32 bytes: n + 5 becomes 5. The result lies in 0..n-1; a result of 0
// is possible, and the multiplications refuse it.
int MatterCrypto_P256_ScalarReduce(const uint8_t *bytes, size_t length, uint8_t out[32])
{
    if (MatterCrypto_Missing(bytes, length) || !out)
        return -1;
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0 && mbedtls_mpi_read_binary(&w.m, bytes, length) != 0)
        result = -2;
    if (result == 0 && mbedtls_mpi_mod_mpi(&w.k, &w.m, &w.group->N) != 0)
        result = -2;
    if (result == 0)
        result = P256_WriteScalar(&w.k, out);
    P256Work_End(&w);
    return result;
}

// 0 means valid, so the result must not be used as a truth value. -1 is a bad point, -2 a curve
// that could not be loaded, which says nothing about the point.
int MatterCrypto_P256_PointValid(const uint8_t point[65])
{
    if (!point)
        return -1;
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0)
        result = P256_ReadPoint(&w, point, &w.a);
    P256Work_End(&w);
    return result;
}

int MatterCrypto_P256_RandomScalar(uint8_t out[32])
{
    if (!out)
        return -1;
    if (MatterCrypto_Initialize() != 0)
        return -3;
    P256Work w;
    int result = P256Work_Begin(&w);
    // The library draws the scalar in 1..n-1, so unlike a reduced one it is never 0 and can go
    // straight into a multiplication.
    if (result == 0 && mbedtls_ecp_gen_privkey(w.group, &w.m, mbedtls_ctr_drbg_random, &s_ctr_drbg) != 0)
        result = -2;
    if (result == 0)
        result = P256_WriteScalar(&w.m, out);
    P256Work_End(&w);
    return result;
}

int MatterCrypto_P256_GenerateKeypair(uint8_t out[97])
{
    if (!out)
        return -1;
    if (MatterCrypto_Initialize() != 0)
        return -3;
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0 &&
        mbedtls_ecp_gen_keypair(w.group, &w.m, &w.result, mbedtls_ctr_drbg_random, &s_ctr_drbg) != 0)
        result = -2;
    // The layout is the private scalar in bytes 0..31, then the public point in 32..96: 0x04, X in
    // 33..64 and Y in 65..96.
    if (result == 0)
        result = P256_WriteScalar(&w.m, out);
    if (result == 0)
        result = P256_WritePoint(&w, &w.result, out + MATTERCRYPTO_SCALAR_SIZE);
    // The scalar is written before the point, so a failure at the point would otherwise leave a
    // private key behind in the buffer.
    if (result != 0)
        mbedtls_platform_zeroize(out, MATTERCRYPTO_SCALAR_SIZE + MATTERCRYPTO_POINT_SIZE);
    P256Work_End(&w);
    return result;
}

int MatterCrypto_P256_ECDH(const uint8_t privateKey[32], const uint8_t peer[65], uint8_t out[32])
{
    if (!privateKey || !peer || !out)
        return -1;
    if (MatterCrypto_Initialize() != 0)
        return -3;
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0)
        result = P256_ReadPoint(&w, peer, &w.a);
    if (result == 0 && mbedtls_mpi_read_binary(&w.m, privateKey, MATTERCRYPTO_SCALAR_SIZE) != 0)
        result = -2;
    // The shared value is the X coordinate of privateKey * peer, without the 0x04 byte or Y. It is
    // a raw number rather than evenly distributed key bytes, so it is normally put through a key
    // derivation such as HKDF.
    if (result == 0 &&
        mbedtls_ecdh_compute_shared(w.group, &w.k, &w.a, &w.m, mbedtls_ctr_drbg_random, &s_ctr_drbg) != 0)
        result = -2;
    if (result == 0)
        result = P256_WriteScalar(&w.k, out);
    P256Work_End(&w);
    return result;
}

int MatterCrypto_P256_ECDSA_Sign(const uint8_t privateKey[32], const uint8_t *message, size_t n,
                                 uint8_t signature[64])
{
    if (!privateKey || MatterCrypto_Missing(message, n) || !signature)
        return -1;
    if (MatterCrypto_Initialize() != 0)
        return -3;
    uint8_t digest[MATTERCRYPTO_HASH_SIZE];
    // The message is hashed here, so a caller passes the message itself; passing a digest would
    // sign the hash of that digest.
    if (MatterCrypto_SHA256(message, n, digest) != 0)
        return -2;
    P256Work w;
    // A third number is needed because w.m and w.k receive the two halves of the signature, r and
    // s, while the private key is still in use. It is initialised before any step can fail, so the
    // free at the end holds on every path.
    mbedtls_mpi d;
    mbedtls_mpi_init(&d);
    int result = P256Work_Begin(&w);
    if (result == 0 && mbedtls_mpi_read_binary(&d, privateKey, MATTERCRYPTO_SCALAR_SIZE) != 0)
        result = -2;
    // The per-signature secret is derived from the key and the digest, so the same key and message
    // give the same signature. The generator serves only for blinding.
    if (result == 0 && mbedtls_ecdsa_sign_det_ext(w.group, &w.m, &w.k, &d, digest, sizeof(digest),
                                                  MBEDTLS_MD_SHA256, mbedtls_ctr_drbg_random, &s_ctr_drbg) != 0)
        result = -2;
    // The signature is r in bytes 0..31 and s in 32..63, each padded to full width, not the DER
    // form that many tools expect.
    if (result == 0)
        result = P256_WriteScalar(&w.m, signature);
    if (result == 0)
        result = P256_WriteScalar(&w.k, signature + MATTERCRYPTO_SCALAR_SIZE);
    if (result != 0)
        memset(signature, 0, MATTERCRYPTO_SIGNATURE_SIZE);
    mbedtls_mpi_free(&d);
    P256Work_End(&w);
    return result;
}

// Only 0 accepts the signature. An unusable public key gives -1 and a signature that does not
// match gives -4, so callers can tell a bad key from a bad signature. Everything used here is
// public, so no random generator is involved.
int MatterCrypto_P256_ECDSA_Verify(const uint8_t publicKey[65], const uint8_t *message, size_t n,
                                   const uint8_t signature[64])
{
    if (!publicKey || MatterCrypto_Missing(message, n) || !signature)
        return -1;
    uint8_t digest[MATTERCRYPTO_HASH_SIZE];
    if (MatterCrypto_SHA256(message, n, digest) != 0)
        return -2;
    P256Work w;
    int result = P256Work_Begin(&w);
    if (result == 0)
        result = P256_ReadPoint(&w, publicKey, &w.a);
    if (result == 0 && (mbedtls_mpi_read_binary(&w.m, signature, MATTERCRYPTO_SCALAR_SIZE) != 0 ||
                        mbedtls_mpi_read_binary(&w.k, signature + MATTERCRYPTO_SCALAR_SIZE,
                                                MATTERCRYPTO_SCALAR_SIZE) != 0))
        result = -2;
    if (result == 0) {
        // An r or s outside 1..n-1 also counts as a failed verification, so an all-zero signature,
        // which signing leaves behind when its calculation fails, gives -4.
        int verified = mbedtls_ecdsa_verify(w.group, digest, sizeof(digest), &w.a, &w.m, &w.k);
        if (verified == MBEDTLS_ERR_ECP_VERIFY_FAILED)
            result = -4;
        else if (verified != 0)
            result = -2;
    }
    P256Work_End(&w);
    return result;
}
