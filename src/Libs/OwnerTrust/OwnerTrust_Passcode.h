/* The one-time code and the SPAKE2+ verifier built from it.
 *
 * A code is 16 characters of Crockford Base32 ("0123456789ABCDEFGHJKMNPQRS
 * TVWXYZ"). The controller never keeps the code: it keeps a verifier record
 * (salt, iteration count, w0 and L = w1*G), from which no one can act as
 * the app, only check an app that knows the code.
 *
 * Where the verifier comes from: a session verifier armed in memory for one
 * claim window (from a freshly made code), else the file
 * "/etc/vexa/certs/commissioning.verifier" a unit may carry from
 * manufacturing. While a session verifier is armed the file is not read.
 * The session verifier is never written to disk.
 *
 * A passcode session (owned by its caller) runs the verifier's side of one
 * exchange: begun (0 -> 1), the prover's share answered with Y and cB
 * (-> 2), the prover's confirmation accepted (-> 3); any refusal poisons it
 * (-> 4) and wipes its keys. Only a confirmed session gives a session key.
 *
 * Verifier file, little-endian, 107 + s bytes (123..139): version (1),
 * kind (1), salt length s (16..32), reserved 0, u32 iterations, w0 (32),
 * L (65), salt (s), then u16 crc16 seed 0x5AC3 over everything before it. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Libs/OwnerTrust/spake2p.h"

constexpr size_t OWNERTRUST_CODE_LENGTH = 16;
constexpr uint32_t OWNERTRUST_VERIFIER_MIN_ITERATIONS = 10000;
constexpr uint8_t OWNERTRUST_VERIFIER_MIN_SALT = 16;
constexpr uint8_t OWNERTRUST_VERIFIER_MAX_SALT = 32;
constexpr size_t OWNERTRUST_VERIFIER_FILE_MIN = 107 + OWNERTRUST_VERIFIER_MIN_SALT;
constexpr size_t OWNERTRUST_VERIFIER_FILE_MAX = 107 + OWNERTRUST_VERIFIER_MAX_SALT;
constexpr size_t OWNERTRUST_PASSCODE_STEP_MAX = SPAKE2P_POINT_SIZE + SPAKE2P_CONFIRM_SIZE;   /* Y || cB */
extern const char *const OWNERTRUST_VERIFIER_PATH;   /* "/etc/vexa/certs/commissioning.verifier" */

/* Zero-filled before use. */
typedef struct OwnerTrustVerifier {
    uint8_t version;            /* 1 */
    uint8_t kind;               /* equals version */
    uint8_t saltLength;         /* 16..32 */
    uint8_t reserved;           /* 0 */
    uint32_t iterations;        /* at least 10000 */
    uint8_t w0[32];             /* big-endian, not all zero */
    uint8_t L[65];              /* uncompressed P-256 point */
    uint8_t salt[32];           /* the first saltLength bytes count */
} OwnerTrustVerifier;

enum OwnerTrustPasscodeState {
    OWNERTRUST_PASSCODE_NONE = 0,
    OWNERTRUST_PASSCODE_BEGUN = 1,      /* waiting for the prover's share */
    OWNERTRUST_PASSCODE_ANSWERED = 2,   /* waiting for the confirmation */
    OWNERTRUST_PASSCODE_CONFIRMED = 3,
    OWNERTRUST_PASSCODE_POISONED = 4
};

typedef struct OwnerTrustPasscodeSession {
    int32_t state;                      /* OwnerTrustPasscodeState */
    OwnerTrustVerifier verifier;        /* a copy */
    uint8_t contextHash[32];
    Spake2pVerifier pake;
} OwnerTrustPasscodeSession;

/* The code */
int OwnerTrust_Passcode_Normalize(const char *text, char out[17]);   /* 0, -1 (out zeroed) */
int OwnerTrust_Passcode_IsCanonical(const char *code);               /* 1/0 */
/* 0; -1 bad arguments (null, salt length outside 16..32, fewer than 10000
 * iterations, code not canonical); -5 derivation failed (outputs zeroed). */
int OwnerTrust_Passcode_Derive(const char *code, const uint8_t *salt, size_t saltLength, uint32_t iterations,
                               uint8_t w0[32], uint8_t L[65]);

/* The verifier record: 0 valid; -1 null; -2 version not 1; -3 kind differs
 * from version; -4 salt length outside 16..32; -5 fewer than 10000
 * iterations; -6 w0 all zero; -7 L not a valid point. */
int OwnerTrust_Passcode_Validate(const OwnerTrustVerifier *record);

/* The session verifier */
/* 0; -1 (null, fewer than 10000 iterations, text does not normalise, record
 * refused); -5 random or derivation failure. */
int OwnerTrust_Passcode_ArmFromCode(const char *text, uint32_t iterations);
int OwnerTrust_Passcode_ArmSessionVerifier(const OwnerTrustVerifier *record);   /* 0, -1 invalid */
void OwnerTrust_Passcode_DisarmSessionVerifier(void);
int OwnerTrust_Passcode_SessionVerifierArmed(void);                            /* 1/0 */

/* The verifier file */
/* 0; -1 null; -2 the file does not open; -3 any other fault (logged;
 * the output zeroed). */
int OwnerTrust_Passcode_LoadVerifier(OwnerTrustVerifier *record);
int OwnerTrust_Passcode_IsProvisioned(void);         /* 1 armed, or the file loads and validates */
/* Only the factory console writes it. 0; -1 invalid or not serialisable;
 * -7 refused: a verifier exists and the controller is not unowned; -8 file
 * error. */
int OwnerTrust_Passcode_WriteVerifier(const OwnerTrustVerifier *record);

/* The passcode session */
/* 0; -1 null; the LoadVerifier code; -3 record invalid; -5 context or
 * SPAKE2+ start failed. */
int OwnerTrust_Passcode_BeginSession(OwnerTrustPasscodeSession *session);
int OwnerTrust_Passcode_BeginSessionWith(OwnerTrustPasscodeSession *session, const OwnerTrustVerifier *record);
/* Begun + 65 bytes (X): output Y || cB (97 bytes; output must hold
 * OWNERTRUST_PASSCODE_STEP_MAX). Answered + 32 bytes (cA): confirmed,
 * output empty. 0; -1 bad arguments; -4 wrong state or input length;
 * -5 prover share rejected; -6 confirmation mismatch. */
int OwnerTrust_Passcode_Step(OwnerTrustPasscodeSession *session, const uint8_t *input, size_t inputLength,
                             uint8_t *output, size_t *outputLength);
/* HKDF(Ke, salt context hash, "VaruRori OwnerTrust v1 session key", 32):
 * 0; -1 null; -4 not confirmed; -5 derivation failed (zeroed). */
int OwnerTrust_Passcode_SessionKey(const OwnerTrustPasscodeSession *session, uint8_t key[32]);
void OwnerTrust_Passcode_EndSession(OwnerTrustPasscodeSession *session);       /* wipes it: state 0 */
