/*
 * Runs both sides of a SPAKE2+ exchange over P-256 and derives the scalars it starts from. Each
 * side is a caller-owned state driven in order: Begin, then the prover's MakeShare, the verifier's
 * Process, the prover's Process and the verifier's Confirm, after which SessionKeys gives both the
 * same 48 bytes. The two sides share the key schedule, the share arithmetic and a one-entry cache
 * of blinding points, so they can only differ in how they reach Z and V. Secret intermediates held
 * in local buffers are wiped before return, on failure too.
 */
#include "Libs/OwnerTrust/spake2p.h"

#include "Libs/Codec/Memory.h"
#include "Libs/OwnerTrust/crypto.h"

#include <mbedtls/platform_util.h>

#include <string.h>

// M blinds the prover's share and N the verifier's. Both arrays also go into the transcript, so a
// peer holding different bytes ends up with different keys.
const uint8_t Spake2p_M[SPAKE2P_POINT_SIZE] = {
    0x04, 0x88, 0x6e, 0x2f, 0x97, 0xac, 0xe4, 0x6e, 0x55, 0xba, 0x9d, 0xd7, 0x24, 0x25, 0x79, 0xf2, 0x99,
    0x3b, 0x64, 0xe1, 0x6e, 0xf3, 0xdc, 0xab, 0x95, 0xaf, 0xd4, 0x97, 0x33, 0x3d, 0x8f, 0xa1, 0x2f,
    0x5f, 0xf3, 0x55, 0x16, 0x3e, 0x43, 0xce, 0x22, 0x4e, 0x0b, 0x0e, 0x65, 0xff, 0x02, 0xac, 0x8e,
    0x5c, 0x7b, 0xe0, 0x94, 0x19, 0xc7, 0x85, 0xe0, 0xca, 0x54, 0x7d, 0x55, 0xa1, 0x2e, 0x2d, 0x20};

const uint8_t Spake2p_N[SPAKE2P_POINT_SIZE] = {
    0x04, 0xd8, 0xbb, 0xd6, 0xc6, 0x39, 0xc6, 0x29, 0x37, 0xb0, 0x4d, 0x99, 0x7f, 0x38, 0xc3, 0x77, 0x07,
    0x19, 0xc6, 0x29, 0xd7, 0x01, 0x4d, 0x49, 0xa2, 0x4b, 0x4f, 0x98, 0xba, 0xa1, 0x29, 0x2b, 0x49,
    0x07, 0xd6, 0x0a, 0xa6, 0xbf, 0xad, 0xe4, 0x50, 0x08, 0xa6, 0x36, 0x33, 0x7f, 0x51, 0x68, 0xc6,
    0x4d, 0x9b, 0xd3, 0x60, 0x34, 0x80, 0x8c, 0xd5, 0x64, 0x49, 0x0b, 0x1e, 0x65, 0x6e, 0xdb, 0xe7};

// These labels are hashed without their terminating zero, hence the sizeof minus 1 at each use:
// this one counts as 16 bytes, not 17. Changing a character breaks agreement with every peer that
// keeps the old text.
static const char SPAKE2P_CONFIRMATION_INFO[] = "ConfirmationKeys";
static const char SPAKE2P_SESSION_INFO[] = "SessionKeys";
static const char SPAKE2P_CONTEXT_PREFIX[] = "CHIP PAKE V1 Commissioning";

/* Ten length-prefixed fields: context, two empty identities, M, N, X, Y,
 * Z, V, w0. */
constexpr size_t SPAKE2P_TRANSCRIPT_SIZE = 10 * 8 + SPAKE2P_CONTEXT_SIZE + 6 * SPAKE2P_POINT_SIZE + SPAKE2P_SCALAR_SIZE;

static Spake2pTranscriptHook s_TranscriptHook;
static void *s_TranscriptHookContext;

void Spake2p_SetTranscriptHook(Spake2pTranscriptHook hook, void *context)
{
    s_TranscriptHook = hook;
    // Clearing the hook drops its context as well, so no stale pointer is kept.
    s_TranscriptHookContext = hook ? context : NULL;
}

/* Non-zero when the confirmations differ; every byte is looked at, so the
 * time taken does not tell how many leading bytes a guess got right. */
static int Spake2p_Differs(const uint8_t *a, const uint8_t *b, size_t length)
{
    // A bit once set is never cleared: 0x41 against 0x40 leaves 0x01 whatever the later bytes
    // hold.
    uint8_t difference = 0;
    for (size_t i = 0; i < length; i++)
        difference |= (uint8_t)(a[i] ^ b[i]);
    return difference != 0;
}

/* The keys one transcript gives both sides. */
typedef struct Spake2pKeys {
    // Keys the MAC over Y, which the prover sends as cA; KcB keys the MAC over X, which the
    // verifier sends as cB. Each side thus proves itself over the share it received.
    uint8_t KcA[16];
    uint8_t KcB[16];
    uint8_t Ke[SPAKE2P_KE_SIZE];
} Spake2pKeys;

/* The shares and shared points as the transcript names them. */
typedef struct Spake2pPoints {
    // X and Y are borrowed from the state or the caller and must outlive this struct. Z and V are
    // secret and held by value, so wiping the struct wipes them.
    const uint8_t *X;
    const uint8_t *Y;
    uint8_t Z[SPAKE2P_POINT_SIZE];
    uint8_t V[SPAKE2P_POINT_SIZE];
} Spake2pPoints;

// Writes an 8-byte little-endian length, then the bytes, and returns the space used: a 65-byte
// point takes 73. An empty field is just eight zero bytes, and memcpy is skipped because its
// source may then be null.
static size_t Spake2p_AppendField(uint8_t *at, const uint8_t *bytes, size_t length)
{
    uint64_t n = length;
    Memory_UInt64ToBufferLE(&n, at);
    if (length)
        memcpy(at + 8, bytes, length);
    return 8 + length;
}

// Hashes the transcript and splits the digest: the first 16 bytes feed HKDF for KcA and KcB, the
// last 16 become Ke. Both sides must append the same fields in the same order, since one differing
// byte changes all three keys. The keys are written only on success.
static int Spake2p_KeySchedule(const uint8_t context[32], const Spake2pPoints *points, const uint8_t w0[32],
                               Spake2pKeys *keys)
{
    // Filled exactly: 80 bytes of lengths, 32 of context, 390 for six points and 32 for w0 make
    // 534. A new field needs the size constant raised with it.
    uint8_t tt[SPAKE2P_TRANSCRIPT_SIZE];
    size_t n = 0;
    n += Spake2p_AppendField(tt + n, context, SPAKE2P_CONTEXT_SIZE);
    // The identities are empty but still contribute their length prefixes; leaving them out would
    // change the hash.
    n += Spake2p_AppendField(tt + n, NULL, 0);
    n += Spake2p_AppendField(tt + n, NULL, 0);
    n += Spake2p_AppendField(tt + n, Spake2p_M, SPAKE2P_POINT_SIZE);
    n += Spake2p_AppendField(tt + n, Spake2p_N, SPAKE2P_POINT_SIZE);
    n += Spake2p_AppendField(tt + n, points->X, SPAKE2P_POINT_SIZE);
    n += Spake2p_AppendField(tt + n, points->Y, SPAKE2P_POINT_SIZE);
    n += Spake2p_AppendField(tt + n, points->Z, SPAKE2P_POINT_SIZE);
    n += Spake2p_AppendField(tt + n, points->V, SPAKE2P_POINT_SIZE);
    n += Spake2p_AppendField(tt + n, w0, SPAKE2P_SCALAR_SIZE);
    // The hook sees the whole transcript, including Z, V and w0, and only for the length of the
    // call: the buffer is wiped below.
    if (s_TranscriptHook)
        s_TranscriptHook(s_TranscriptHookContext, tt, n);

    uint8_t h[32];
    uint8_t kc[32];
    int result = MatterCrypto_SHA256(tt, n, h);
    if (result == 0)
        result = MatterCrypto_HKDF_SHA256(h, 16, NULL, 0, (const uint8_t *)SPAKE2P_CONFIRMATION_INFO,
                                          sizeof(SPAKE2P_CONFIRMATION_INFO) - 1, kc, sizeof(kc));
    if (result == 0) {
        memcpy(keys->KcA, kc, 16);
        memcpy(keys->KcB, kc + 16, 16);
        memcpy(keys->Ke, h + 16, SPAKE2P_KE_SIZE);
    }
    mbedtls_platform_zeroize(tt, sizeof(tt));
    mbedtls_platform_zeroize(h, sizeof(h));
    mbedtls_platform_zeroize(kc, sizeof(kc));
    return result == 0 ? 0 : -2;
}

/* w0*M and w0*N of the last w0 seen: they depend on nothing else, so a
 * verifier that answers share after share (the armed session verifier, the
 * one on file) pays for them once instead of in every step. */
typedef struct Spake2pBlinding {
    uint8_t w0[SPAKE2P_SCALAR_SIZE];
    uint8_t w0M[SPAKE2P_POINT_SIZE];
    uint8_t w0N[SPAKE2P_POINT_SIZE];
    uint8_t ready;
} Spake2pBlinding;

// A single entry serves provers and verifiers alike, so two w0 values used in turn recompute both
// points each time. There is no lock, in keeping with the main-thread rule of the crypto layer.
static Spake2pBlinding s_Blinding;

void Spake2p_ForgetBlinding(void)
{
    mbedtls_platform_zeroize(&s_Blinding, sizeof(s_Blinding));
}

/* The kept points for w0, computed first when they belong to another. */
static const Spake2pBlinding *Spake2p_BlindingFor(const uint8_t w0[32])
{
    // w0 is secret, so it is compared without an early exit.
    if (s_Blinding.ready && !Spake2p_Differs(s_Blinding.w0, w0, SPAKE2P_SCALAR_SIZE))
        return &s_Blinding;
    // The old entry goes first and ready is set last, so a failure between the two multiplications
    // cannot leave points of one w0 filed under another. The returned pointer refers to the cache
    // itself and holds good only until the next lookup with a different w0 or a call to
    // Spake2p_ForgetBlinding.
    Spake2p_ForgetBlinding();
    if (MatterCrypto_P256_Mul(w0, Spake2p_M, s_Blinding.w0M) != 0 ||
        MatterCrypto_P256_Mul(w0, Spake2p_N, s_Blinding.w0N) != 0) {
        Spake2p_ForgetBlinding();
        return NULL;
    }
    memcpy(s_Blinding.w0, w0, SPAKE2P_SCALAR_SIZE);
    s_Blinding.ready = 1;
    return &s_Blinding;
}

int Spake2p_PrepareBlinding(const uint8_t w0[32])
{
    // Fills the cache ahead of time so that the first share need not wait for two multiplications.
    // A w0 of zero gives -2, as the multiplication refuses it.
    if (!w0)
        return -1;
    return Spake2p_BlindingFor(w0) ? 0 : -2;
}

/* scalar*G + blinding (w0*M or w0*N): a share. */
static int Spake2p_Share(const uint8_t scalar[32], const uint8_t blinding[65], uint8_t out[65])
{
    // Wiped after use because the share minus this point is the blinding, which depends on w0
    // alone.
    uint8_t a[SPAKE2P_POINT_SIZE];
    int result = MatterCrypto_P256_MulG(scalar, a);
    if (result == 0)
        result = MatterCrypto_P256_PointAdd(a, blinding, out);
    mbedtls_platform_zeroize(a, sizeof(a));
    return result == 0 ? 0 : -2;
}

/* share - blinding: the other side's blinding taken off. */
static int Spake2p_Unblind(const uint8_t share[65], const uint8_t blinding[65], uint8_t out[65])
{
    // A share equal to the blinding would leave the point at infinity, which the subtraction
    // reports as a failure, so Z and V are never built from it.
    return MatterCrypto_P256_PointSub(share, blinding, out) == 0 ? 0 : -2;
}

static int Spake2p_Mac(const uint8_t key[16], const uint8_t point[65], uint8_t out[32])
{
    return MatterCrypto_HMAC_SHA256(key, 16, point, SPAKE2P_POINT_SIZE, out) == 0 ? 0 : -2;
}

static int Spake2p_SessionKeysFrom(const uint8_t Ke[16], uint8_t out[48])
{
    return MatterCrypto_HKDF_SHA256(Ke, SPAKE2P_KE_SIZE, NULL, 0, (const uint8_t *)SPAKE2P_SESSION_INFO,
                                    sizeof(SPAKE2P_SESSION_INFO) - 1, out, SPAKE2P_SESSION_KEYS_SIZE) == 0
               ? 0
               : -2;
}

/* ---- verifier --------------------------------------------------------- */

int Spake2p_Verifier_Begin(Spake2pVerifier *state, const uint8_t context[32], const uint8_t w0[32],
                           const uint8_t L[65])
{
    if (!state)
        return -1;
    // Wiping before the other checks means a refused Begin leaves an empty state with processed at
    // 0. The inputs must therefore not point into the state.
    mbedtls_platform_zeroize(state, sizeof(*state));
    // L is checked once here, before it is stored for the later y*L.
    if (!context || !w0 || !L || MatterCrypto_P256_PointValid(L) != 0)
        return -1;
    memcpy(state->context, context, SPAKE2P_CONTEXT_SIZE);
    memcpy(state->w0, w0, SPAKE2P_SCALAR_SIZE);
    memcpy(state->L, L, SPAKE2P_POINT_SIZE);
    return 0;
}

/* Z = y*(X - w0*M), V = y*L. */
static int Spake2p_Verifier_SharedPoints(const Spake2pVerifier *state, const Spake2pBlinding *blinding,
                                         const uint8_t y[32], Spake2pPoints *points)
{
    // With an honest prover X - w0*M is x*G, so Z becomes y*x*G.
    uint8_t unblinded[SPAKE2P_POINT_SIZE];
    int result = Spake2p_Unblind(state->X, blinding->w0M, unblinded);
    if (result == 0 && MatterCrypto_P256_Mul(y, unblinded, points->Z) != 0)
        result = -2;
    if (result == 0 && MatterCrypto_P256_Mul(y, state->L, points->V) != 0)
        result = -2;
    mbedtls_platform_zeroize(unblinded, sizeof(unblinded));
    return result;
}

// Needs state->X in place; Y is made first because the transcript and cA both cover it. Each step
// runs only if the one before succeeded, and clearing partial results in the state is left to
// Spake2p_Verifier_Process.
static int Spake2p_Verifier_Compute(Spake2pVerifier *state, const uint8_t y[32])
{
    Spake2pPoints points;
    Spake2pKeys keys;
    points.X = state->X;
    points.Y = state->Y;
    const Spake2pBlinding *blinding = Spake2p_BlindingFor(state->w0);
    int result = blinding ? Spake2p_Share(y, blinding->w0N, state->Y) : -2;
    if (result == 0)
        result = Spake2p_Verifier_SharedPoints(state, blinding, y, &points);
    if (result == 0)
        result = Spake2p_KeySchedule(state->context, &points, state->w0, &keys);
    if (result == 0)
        result = Spake2p_Mac(keys.KcA, state->Y, state->cA);
    if (result == 0)
        result = Spake2p_Mac(keys.KcB, state->X, state->cB);
    if (result == 0)
        memcpy(state->Ke, keys.Ke, SPAKE2P_KE_SIZE);
    mbedtls_platform_zeroize(&points, sizeof(points));
    mbedtls_platform_zeroize(&keys, sizeof(keys));
    return result;
}

int Spake2p_Verifier_Process(Spake2pVerifier *state, const uint8_t X[65], const uint8_t *y, uint8_t Y[65],
                             uint8_t cB[32])
{
    if (!state || !X || !Y || !cB || MatterCrypto_P256_PointValid(X) != 0)
        return -1;
    // Cleared before any work, so a failed run cannot leave an earlier run's keys available
    // through SessionKeys.
    state->processed = 0;
    uint8_t scalar[SPAKE2P_SCALAR_SIZE];
    int result = 0;
    // A caller may fix y, which must lie in [1, n-1] or the multiplication fails with -2; with
    // null a fresh random scalar is drawn.
    if (y)
        memcpy(scalar, y, sizeof(scalar));
    else if (MatterCrypto_P256_RandomScalar(scalar) != 0)
        result = -2;
    memcpy(state->X, X, SPAKE2P_POINT_SIZE);
    if (result == 0)
        result = Spake2p_Verifier_Compute(state, scalar);
    mbedtls_platform_zeroize(scalar, sizeof(scalar));
    if (result != 0) {
        mbedtls_platform_zeroize(state->cA, sizeof(state->cA));
        mbedtls_platform_zeroize(state->cB, sizeof(state->cB));
        mbedtls_platform_zeroize(state->Ke, sizeof(state->Ke));
        return -2;
    }
    // The caller's buffers are written only once everything has succeeded.
    memcpy(Y, state->Y, SPAKE2P_POINT_SIZE);
    memcpy(cB, state->cB, SPAKE2P_CONFIRM_SIZE);
    state->processed = 1;
    return 0;
}

int Spake2p_Verifier_Confirm(Spake2pVerifier *state, const uint8_t cA[32])
{
    if (!state || !cA)
        return -1;
    // The expected cA exists only after a successful Process; before that the answer is -4, kept
    // apart from -3 for a mismatch.
    if (!state->processed)
        return -4;
    return Spake2p_Differs(state->cA, cA, SPAKE2P_CONFIRM_SIZE) == 0 ? 0 : -3;
}

int Spake2p_Verifier_SessionKeys(const Spake2pVerifier *state, uint8_t out[48])
{
    if (!state || !out)
        return -1;
    if (!state->processed)
        return -4;
    // A failed derivation is reported as -1 here, the same code as a null argument.
    return Spake2p_SessionKeysFrom(state->Ke, out) == 0 ? 0 : -1;
}

/* ---- prover ----------------------------------------------------------- */

int Spake2p_Prover_Begin(Spake2pProver *state, const uint8_t context[32], const uint8_t w0[32], const uint8_t w1[32])
{
    // The prover holds w1 itself, where the verifier holds only L = w1*G.
    if (!state)
        return -1;
    mbedtls_platform_zeroize(state, sizeof(*state));
    if (!context || !w0 || !w1)
        return -1;
    memcpy(state->context, context, SPAKE2P_CONTEXT_SIZE);
    memcpy(state->w0, w0, SPAKE2P_SCALAR_SIZE);
    memcpy(state->w1, w1, SPAKE2P_SCALAR_SIZE);
    return 0;
}

int Spake2p_Prover_MakeShare(Spake2pProver *state, const uint8_t *x, uint8_t X[65])
{
    if (!state || !X)
        return -1;
    // A new share invalidates the old one and any keys built on it. The scalar stays in the state
    // because Process needs the same x to compute Z.
    state->shared = 0;
    state->processed = 0;
    if (x)
        memcpy(state->x, x, SPAKE2P_SCALAR_SIZE);
    else if (MatterCrypto_P256_RandomScalar(state->x) != 0)
        return -2;
    const Spake2pBlinding *blinding = Spake2p_BlindingFor(state->w0);
    if (!blinding || Spake2p_Share(state->x, blinding->w0M, state->X) != 0)
        return -2;
    memcpy(X, state->X, SPAKE2P_POINT_SIZE);
    state->shared = 1;
    return 0;
}

/* Z = x*(Y - w0*N), V = w1*(Y - w0*N). */
static int Spake2p_Prover_SharedPoints(const Spake2pProver *state, const uint8_t Y[65], Spake2pPoints *points)
{
    // Y - w0*N is y*G, so Z is x*y*G and V is w1*y*G, which equals the verifier's y*L. The
    // blinding is looked up again because another w0 may have taken the cache since the share was
    // made.
    uint8_t unblinded[SPAKE2P_POINT_SIZE];
    const Spake2pBlinding *blinding = Spake2p_BlindingFor(state->w0);
    int result = blinding ? Spake2p_Unblind(Y, blinding->w0N, unblinded) : -2;
    if (result == 0 && MatterCrypto_P256_Mul(state->x, unblinded, points->Z) != 0)
        result = -2;
    if (result == 0 && MatterCrypto_P256_Mul(state->w1, unblinded, points->V) != 0)
        result = -2;
    mbedtls_platform_zeroize(unblinded, sizeof(unblinded));
    return result;
}

int Spake2p_Prover_Process(Spake2pProver *state, const uint8_t Y[65], const uint8_t cB[32], uint8_t cA[32])
{
    if (!state || !Y || !cB || !cA || MatterCrypto_P256_PointValid(Y) != 0)
        return -1;
    if (!state->shared)
        return -4;
    Spake2pPoints points;
    Spake2pKeys keys;
    uint8_t expected[SPAKE2P_CONFIRM_SIZE];
    points.X = state->X;
    points.Y = Y;
    int result = Spake2p_Prover_SharedPoints(state, Y, &points);
    if (result == 0)
        result = Spake2p_KeySchedule(state->context, &points, state->w0, &keys);
    if (result == 0)
        result = Spake2p_Mac(keys.KcB, state->X, expected);
    // The verifier's proof is checked before cA is computed, so a peer with the wrong w0 or L gets
    // -3 and no confirmation to work with.
    if (result == 0 && Spake2p_Differs(expected, cB, SPAKE2P_CONFIRM_SIZE) != 0)
        result = -3;
    if (result == 0)
        result = Spake2p_Mac(keys.KcA, Y, cA);
    // Ke is stored and processed set only after cB has matched and cA has been made.
    if (result == 0) {
        memcpy(state->Ke, keys.Ke, SPAKE2P_KE_SIZE);
        state->processed = 1;
    }
    mbedtls_platform_zeroize(&points, sizeof(points));
    mbedtls_platform_zeroize(&keys, sizeof(keys));
    mbedtls_platform_zeroize(expected, sizeof(expected));
    return result;
}

int Spake2p_Prover_SessionKeys(const Spake2pProver *state, uint8_t out[48])
{
    if (!state || !out)
        return -1;
    if (!state->processed)
        return -4;
    return Spake2p_SessionKeysFrom(state->Ke, out) == 0 ? 0 : -1;
}

/* ---- helpers of the code-based variant ------------------------------- */

int Spake2p_Context(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength, uint8_t out[32])
{
    size_t prefix = sizeof(SPAKE2P_CONTEXT_PREFIX) - 1;
    uint8_t data[SPAKE2P_CONTEXT_INPUT_MAX];
    // Subtracting from the capacity instead of adding the lengths keeps huge values from wrapping
    // round. The test on aLength comes first, so the second subtraction cannot go below zero.
    if ((!a && aLength) || (!b && bLength) || !out || aLength > sizeof(data) - prefix ||
        bLength > sizeof(data) - prefix - aLength)
        return -1;
    memcpy(data, SPAKE2P_CONTEXT_PREFIX, prefix);
    if (aLength)
        memcpy(data + prefix, a, aLength);
    if (bLength)
        memcpy(data + prefix + aLength, b, bLength);
    size_t total = prefix + aLength + bLength;
    int result = MatterCrypto_SHA256(data, total, out) == 0 ? 0 : -2;
    // Only the bytes written are wiped; the rest of the buffer was never filled.
    mbedtls_platform_zeroize(data, total);
    return result;
}

int Spake2p_DeriveW0W1FromPassword(const uint8_t *password, size_t passwordLength, const uint8_t *salt,
                                   size_t saltLength, uint32_t iterations, uint8_t w0[32], uint8_t w1[32])
{
    if ((!password && passwordLength) || !salt || !w0 || !w1 || iterations == 0)
        return -1;
    // Two halves of 40 bytes, the first for w0 and the second for w1. Each is 320 bits, 64 more
    // than the group order, which makes the bias left by the reduction negligible.
    uint8_t ws[80];
    int result = 0;
    if (MatterCrypto_PBKDF2_HMAC_SHA256(password, passwordLength, salt, saltLength, iterations, ws, sizeof(ws)) != 0)
        result = -2;
    else if (MatterCrypto_P256_ScalarReduce(ws, 40, w0) != 0 || MatterCrypto_P256_ScalarReduce(ws + 40, 40, w1) != 0)
        result = -3;
    mbedtls_platform_zeroize(ws, sizeof(ws));
    // Both outputs are cleared even if only the second reduction failed, so no half-made pair is
    // left behind.
    if (result != 0) {
        mbedtls_platform_zeroize(w0, SPAKE2P_SCALAR_SIZE);
        mbedtls_platform_zeroize(w1, SPAKE2P_SCALAR_SIZE);
    }
    return result;
}

int Spake2p_DeriveW0W1(uint32_t passcode, const uint8_t *salt, size_t saltLength, uint32_t iterations,
                       uint8_t w0[32], uint8_t w1[32])
{
    // Least significant byte first on any machine: 12345678 (0x00BC614E) becomes 4E 61 BC 00.
    uint8_t password[4] = {(uint8_t)passcode, (uint8_t)(passcode >> 8), (uint8_t)(passcode >> 16),
                           (uint8_t)(passcode >> 24)};
    int result = Spake2p_DeriveW0W1FromPassword(password, sizeof(password), salt, saltLength, iterations, w0, w1);
    mbedtls_platform_zeroize(password, sizeof(password));
    // Folds the reduction failure -3 into -2, while -1 for bad arguments passes through.
    return result < -1 ? -2 : result;
}

int Spake2p_DeriveW0L(uint32_t passcode, const uint8_t *salt, size_t saltLength, uint32_t iterations,
                      uint8_t w0[32], uint8_t L[65])
{
    if (!L)
        return -1;
    // w1 never leaves this function: the verifier's record is w0 and L alone, and L does not give
    // w1 back.
    uint8_t w1[SPAKE2P_SCALAR_SIZE];
    int result = Spake2p_DeriveW0W1(passcode, salt, saltLength, iterations, w0, w1);
    // If L cannot be made, w0 is wiped too, so the caller is not left with a w0 that has no
    // matching L.
    if (result == 0 && MatterCrypto_P256_MulG(w1, L) != 0) {
        mbedtls_platform_zeroize(w0, SPAKE2P_SCALAR_SIZE);
        result = -2;
    }
    mbedtls_platform_zeroize(w1, sizeof(w1));
    return result;
}
