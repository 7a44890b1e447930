/* SPAKE2+ on P-256 with SHA-256, HKDF-SHA256 and HMAC-SHA256, with empty
 * prover and verifier identities: the controller (verifier) holds only w0
 * and L = w1*G, so what it keeps from a code cannot be turned back into
 * something that passes as the prover.
 *
 * Verifier: Begin with the context hash, w0 and L; Process the prover's
 * share X (gives Y and the verifier's confirmation cB); Confirm the
 * prover's cA; then Ke (the upper half of the transcript hash) is the
 * shared secret the caller derives its keys from.
 *
 *   Y = y*G + w0*N,  Z = y*(X - w0*M),  V = y*L
 *   TT = for each of context, idProver, idVerifier, M, N, X, Y, Z, V, w0:
 *        8-byte little-endian length, then the bytes
 *   H = SHA-256(TT); Ka = H[0..15]; Ke = H[16..31]
 *   KcA || KcB = HKDF(Ka, no salt, "ConfirmationKeys", 32)
 *   cA = HMAC(KcA, Y); cB = HMAC(KcB, X)
 *
 * The prover side is the same exchange from the app's end (X = x*G + w0*M,
 * Z = x*(Y - w0*N), V = w1*(Y - w0*N)); the controller itself never runs it.
 *
 * All arithmetic goes through MatterCrypto; every scalar, point and key
 * that is only needed inside a call is wiped before the call returns. */
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t SPAKE2P_CONTEXT_SIZE = 32;
constexpr size_t SPAKE2P_SCALAR_SIZE = 32;
constexpr size_t SPAKE2P_POINT_SIZE = 65;
constexpr size_t SPAKE2P_CONFIRM_SIZE = 32;
constexpr size_t SPAKE2P_KE_SIZE = 16;
constexpr size_t SPAKE2P_SESSION_KEYS_SIZE = 48;
constexpr size_t SPAKE2P_CONTEXT_INPUT_MAX = 256;

/* The fixed points M and N for P-256, uncompressed. */
extern const uint8_t Spake2p_M[SPAKE2P_POINT_SIZE];
extern const uint8_t Spake2p_N[SPAKE2P_POINT_SIZE];

typedef struct Spake2pVerifier {
    uint8_t context[SPAKE2P_CONTEXT_SIZE];
    uint8_t w0[SPAKE2P_SCALAR_SIZE];
    uint8_t L[SPAKE2P_POINT_SIZE];
    uint8_t X[SPAKE2P_POINT_SIZE];          /* the prover's share */
    uint8_t Y[SPAKE2P_POINT_SIZE];          /* ours */
    uint8_t cA[SPAKE2P_CONFIRM_SIZE];       /* what the prover must answer */
    uint8_t cB[SPAKE2P_CONFIRM_SIZE];
    uint8_t Ke[SPAKE2P_KE_SIZE];
    uint8_t processed;
} Spake2pVerifier;

typedef struct Spake2pProver {
    uint8_t context[SPAKE2P_CONTEXT_SIZE];
    uint8_t w0[SPAKE2P_SCALAR_SIZE];
    uint8_t w1[SPAKE2P_SCALAR_SIZE];
    uint8_t x[SPAKE2P_SCALAR_SIZE];
    uint8_t X[SPAKE2P_POINT_SIZE];
    uint8_t Ke[SPAKE2P_KE_SIZE];
    uint8_t shared;                         /* MakeShare ran */
    uint8_t processed;                      /* Process accepted cB */
} Spake2pProver;

/* Verifier. Begin: 0, -1 (null, or L not a point); the state is reset. */
int Spake2p_Verifier_Begin(Spake2pVerifier *state, const uint8_t context[32], const uint8_t w0[32],
                           const uint8_t L[65]);
/* y may be null for a fresh random one. 0; -1 bad arguments or X not on the
 * curve; -2 arithmetic failure (including a y outside [1, n-1]). */
int Spake2p_Verifier_Process(Spake2pVerifier *state, const uint8_t X[65], const uint8_t *y, uint8_t Y[65],
                             uint8_t cB[32]);
/* 0 match; -1; -3 mismatch; -4 not processed. All 32 bytes are compared. */
int Spake2p_Verifier_Confirm(Spake2pVerifier *state, const uint8_t cA[32]);
/* HKDF(Ke, no salt, "SessionKeys", 48): 0, -1, -4 not processed. */
int Spake2p_Verifier_SessionKeys(const Spake2pVerifier *state, uint8_t out[48]);

/* w0*M and w0*N are kept for the last w0 a step used and reused while the
 * steps keep to it. Prepare computes them ahead for a verifier about to be
 * used (0, -1 null, -2 arithmetic failure); Forget zeroes them, with the
 * copy of w0, when that verifier is retired. */
int Spake2p_PrepareBlinding(const uint8_t w0[32]);
void Spake2p_ForgetBlinding(void);

/* Prover. Begin: 0, -1. */
int Spake2p_Prover_Begin(Spake2pProver *state, const uint8_t context[32], const uint8_t w0[32], const uint8_t w1[32]);
/* x may be null for a fresh random one. 0, -1, -2. */
int Spake2p_Prover_MakeShare(Spake2pProver *state, const uint8_t *x, uint8_t X[65]);
/* Checks the verifier's cB and gives cA: 0; -1 bad arguments or Y not on
 * the curve; -2 arithmetic failure; -3 cB mismatch; -4 no share made. */
int Spake2p_Prover_Process(Spake2pProver *state, const uint8_t Y[65], const uint8_t cB[32], uint8_t cA[32]);
int Spake2p_Prover_SessionKeys(const Spake2pProver *state, uint8_t out[48]);   /* 0, -1, -4 */

/* SHA-256("CHIP PAKE V1 Commissioning" || a || b): 0, -1 (also when the
 * whole input passes SPAKE2P_CONTEXT_INPUT_MAX bytes), -2. */
int Spake2p_Context(const uint8_t *a, size_t aLength, const uint8_t *b, size_t bLength, uint8_t out[32]);
/* PBKDF2-HMAC-SHA256 of the password, 80 bytes, each half of 40 reduced
 * modulo n into w0 and w1: 0; -1 bad arguments; -2 PBKDF2 failed; -3 the
 * reduction failed. The outputs are zeroed on failure. */
int Spake2p_DeriveW0W1FromPassword(const uint8_t *password, size_t passwordLength, const uint8_t *salt,
                                   size_t saltLength, uint32_t iterations, uint8_t w0[32], uint8_t w1[32]);
/* w0 and w1 from a 32-bit passcode (its 4 little-endian bytes are the
 * password): PBKDF2 80 bytes, each half of 40 reduced modulo n. 0, -1, -2. */
int Spake2p_DeriveW0W1(uint32_t passcode, const uint8_t *salt, size_t saltLength, uint32_t iterations,
                       uint8_t w0[32], uint8_t w1[32]);
int Spake2p_DeriveW0L(uint32_t passcode, const uint8_t *salt, size_t saltLength, uint32_t iterations,
                      uint8_t w0[32], uint8_t L[65]);

/* For tests only: sees each transcript TT as it is hashed (it holds w0 and
 * the shared points, so nothing else may install it). Null removes it. */
typedef void (*Spake2pTranscriptHook)(void *context, const uint8_t *transcript, size_t length);
void Spake2p_SetTranscriptHook(Spake2pTranscriptHook hook, void *context);
