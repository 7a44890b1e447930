/* The enrolment engine: how someone who can read the one-time code becomes
 * an owner. The app and the controller run SPAKE2+ keyed by the code
 * ("OtParams", "OtPake1", "OtPake3"); every later request ("OtClaim",
 * "OtOwnerAdd", "OtOwnerRemove", "OtInfo", "OtSetNetwork", "OtWifiConnect",
 * "OtAttestReq") travels sealed with AES-128-CCM under the session key.
 *
 * It knows nothing of transports: it takes one received message at a time
 * and gives at most one outgoing message per call. One engine in the
 * process, one peer at a time.
 *
 * Every body is a version byte 1 and the payload. A sealed payload is a
 * big-endian u64 counter, the ciphertext and a 16-byte tag; the nonce is
 * the direction (1 app to controller, 2 controller to app), the counter and
 * four zero bytes; the associated data the method name. Inbound counters
 * may skip but never repeat or go back, and once 2^64-1 was accepted
 * nothing further is.
 *
 * Single thread: receive from the transport's handler, produce from its
 * work step. */
#pragma once

#include <stdint.h>

struct ComMessage;

enum OwnerTrustEnrollState {
    OWNERTRUST_ENROLL_IDLE = 0,
    OWNERTRUST_ENROLL_PARAMS_SENT = 1,     /* waiting for "OtPake1" */
    OWNERTRUST_ENROLL_PAKE2_SENT = 2,      /* waiting for "OtPake3" */
    OWNERTRUST_ENROLL_SECURED = 3,         /* sealed requests accepted */
    OWNERTRUST_ENROLL_CLAIM_ANSWERED = 4,  /* single-owner claim answered; still secured */
    OWNERTRUST_ENROLL_FAILED = 5           /* only a new "OtParams" starts again */
};

enum OwnerTrustEnrollStatus {
    OWNERTRUST_ENROLL_STATUS_SECURED = 0,
    OWNERTRUST_ENROLL_STATUS_CONFIRM_FAILED = 1,
    OWNERTRUST_ENROLL_STATUS_BACKOFF = 2,
    OWNERTRUST_ENROLL_STATUS_NO_VERIFIER = 3
};

constexpr int32_t OWNERTRUST_ENROLL_MTU_MIN = 448;
constexpr int32_t OWNERTRUST_ENROLL_MTU_MAX = 4096;
constexpr uint32_t OWNERTRUST_ENROLL_SEAL_OVERHEAD = 24;       /* counter and tag */
constexpr uint32_t OWNERTRUST_ENROLL_LARGE_PLAIN = 2008;
constexpr uint32_t OWNERTRUST_ENROLL_SEGMENT_DATA = 445;
constexpr uint32_t OWNERTRUST_ENROLL_JOINED_MAX = 2048;
constexpr uint64_t OWNERTRUST_ENROLL_IDLE_MS = 60000;
constexpr uint64_t OWNERTRUST_ENROLL_NETWORK_REBOOT_MS = 3000;

typedef int (*OwnerTrustEnrollPredicate)(void *context);

int OwnerTrust_Enrollment_Init(void);            /* 0, -1 the TX slot cannot be allocated (logged) */
void OwnerTrust_Enrollment_Reset(void);          /* wipes the session; Idle */
int OwnerTrust_Enrollment_SessionActive(void);   /* 1 in states 1 to 4 */
int32_t OwnerTrust_Enrollment_GetState(void);    /* OwnerTrustEnrollState */
/* Asked before a new exchange starts; 0 refuses it. 0; NULL clears. */
int OwnerTrust_Enrollment_SetTransportPredicate(OwnerTrustEnrollPredicate fn, void *context);
/* 0; -1 outside 448..4096; -2 a session is active; -3 no memory for the slot. */
int OwnerTrust_Enrollment_SetMtu(int32_t size);
int32_t OwnerTrust_Enrollment_GetMtu(void);
uint32_t OwnerTrust_Enrollment_EgressPlainMax(void);  /* the largest sealed answer's plaintext */
/* 0 not for the engine (null, method not a STRING or not an enrolment
 * name); 1 handled (also when answered with a refusal status); -1 the
 * exchange failed. Reads the method and the body only. */
int OwnerTrust_Enrollment_MessageReceived(struct ComMessage *message, void *reserved, uint64_t now);
/* 1 when it set the method and appended the body of one outgoing message, else 0. */
int OwnerTrust_Enrollment_NextMessage(struct ComMessage *message, void *reserved, uint64_t now);

/* Consecutive failed confirmations and the back-off they armed; they
 * survive resets, only a good confirmation clears them. */
uint32_t OwnerTrust_Enrollment_PakeFails(void);
uint64_t OwnerTrust_Enrollment_BackoffTill(void);
/* Tests only: the engine as at the start of the process (back-off too). */
void OwnerTrust_Enrollment_ResetForTest(void);

/* A one-holder arbiter of the radio role (1 or 2); nothing calls it.
 * Acquire: 0 taken or already held, -1 refused (logged). */
int VaruRori_BleRoleAcquire(int32_t role);
void VaruRori_BleRoleRelease(int32_t role);
int32_t VaruRori_BleRoleHolder(void);            /* the role, or 0 */
