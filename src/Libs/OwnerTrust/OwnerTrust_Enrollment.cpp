/*
 * Answers an app that enrols with a passcode: OtParams hands out the salt and iteration count,
 * OtPake1 and OtPake3 run the PAKE, and its session key then seals further requests such as
 * OtClaim. OwnerTrust_Enrollment_MessageReceived takes one request and leaves its answer in a
 * single slot or a segment buffer; OwnerTrust_Enrollment_NextMessage must be called to drain them,
 * one message per call. One exchange exists at a time, held in s_Enroll, and OtParams starts a new
 * one. A malformed, out-of-order or unverifiable message ends it through
 * OwnerTrust_Enrollment_Fail, while a well-formed request that is refused gets a status byte
 * instead. State sits in plain statics with no locking, so calls must not overlap.
 */
#include "Libs/OwnerTrust/OwnerTrust_Enrollment.h"

#include "Libs/Communication/Buffer.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Attest.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/OwnerTrust/crypto.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <jansson.h>
#include <mbedtls/platform_util.h>

#include <string.h>

static const char *TAG = "OwnerTrust";

// Longest method name without its terminator. "OtSetNetworkAck" is exactly 15 characters, so a
// longer answer name needs this raised, or the queue functions refuse it.
constexpr uint32_t ENROLL_METHOD_MAX = 15;
constexpr uint32_t ENROLL_STACK_SCRATCH = 448;
constexpr uint32_t ENROLL_SEGMENTS_MIN = 2;
constexpr uint32_t ENROLL_SEGMENTS_MAX = 5;
// The failure count stops here so that it cannot wrap; the delay has already reached its ceiling
// at the sixth failure.
constexpr uint32_t ENROLL_PAKE_FAILS_MAX = 31;
constexpr uint64_t ENROLL_BACKOFF_FIRST_MS = 10000;
constexpr uint64_t ENROLL_BACKOFF_MAX_MS = 300000;
constexpr uint32_t ENROLL_BACKOFF_DOUBLINGS = 5;
// First nonce byte, so a message sealed one way can never share a nonce with one sealed the other
// way.
constexpr uint8_t ENROLL_DIRECTION_IN = 1;
constexpr uint8_t ENROLL_DIRECTION_OUT = 2;
constexpr uint32_t ENROLL_NONCE_SIZE = 13;
constexpr uint32_t ENROLL_TAG_SIZE = 16;

// Everything that belongs to one exchange. It is cleared with memset, so whatever must outlive an
// exchange (MTU, slot, back-off, failure count) is kept in separate statics, and the owned segment
// buffers have to be freed before the clearing.
typedef struct OwnerTrustEnroll {
    int32_t state;
    OwnerTrustPasscodeSession passcode;
    uint8_t inKey[16];
    uint8_t outKey[16];
    uint8_t keysReady;
    uint64_t outCounter;
    // Lowest counter still accepted. Gaps are allowed, repeats are not: after 9 is accepted the
    // next must be 10 or more, even if 6 to 8 never arrived.
    uint64_t inNext;
    uint8_t inExhausted;            /* 2^64-1 was accepted: nothing further is */
    uint64_t lastActivity;
    // Set once the keys are ready; NextMessage then sends one unrequested, empty OtAttest after
    // the secured status has gone out.
    uint8_t attestPending;
    // Set by the first OtClaim whatever its outcome, so one exchange gets a single attempt and a
    // later claim is answered with status 2.
    uint8_t claimDone;
    // Lets OtSetNetwork through after the enrolment window has closed, which a successful
    // single-owner claim itself brings about.
    uint8_t ownerAdded;
    struct {
        uint8_t *payload;           /* s_TxSlot */
        uint32_t length;            /* 0 nothing queued */
        char method[ENROLL_METHOD_MAX + 1];
    } queued;
    // Set when the app sends OtAttestReq or a complete segmented request. From then until the
    // exchange is reset or fails, answers larger than the MTU may go out as OtSeg parts.
    uint8_t largeEgress;
    struct {
        uint8_t *buffer;
        uint32_t total;
        uint32_t sent;
        uint8_t next;
        uint8_t count;
    } segOut;
    struct {
        uint8_t *buffer;
        uint32_t received;
        uint32_t capacity;
        uint8_t next;
        uint8_t total;
    } segIn;
} OwnerTrustEnroll;

static int32_t s_Mtu = OWNERTRUST_ENROLL_MTU_MIN;
// Exactly s_Mtu bytes long; the two must change together because the wipe in
// OwnerTrust_Enrollment_Zeroize uses s_Mtu as the length.
static uint8_t *s_TxSlot;
static OwnerTrustEnrollPredicate s_TransportPredicate;
static void *s_TransportCtx;
// Kept outside s_Enroll so that starting over with OtParams does not shorten the wait or forget
// earlier failures.
static uint64_t s_BackoffTill;
static uint32_t s_PakeFails;
static uint8_t s_Initialized;
static OwnerTrustEnroll s_Enroll;

// Names accepted only in sealed form. Each one except OtAttestReq needs its own branch in
// Enroll_DispatchSealed, whose last line treats whatever is left as the attestation request.
static const char *const ENROLL_SEALED[] = {
    "OtClaim", "OtWifiConnect", "OtInfo", "OtOwnerAdd", "OtOwnerRemove", "OtSetNetwork", "OtAttestReq",
};

/* Scratch for plaintext: on the stack up to 448 bytes, else the heap;
 * zeroed before it is released either way. */
typedef struct EnrollScratch {
    uint8_t stack[ENROLL_STACK_SCRATCH];
    uint8_t *data;
    uint32_t size;
} EnrollScratch;

// After success data may point into the struct itself, so an EnrollScratch must not be copied or
// outlive its frame. Only the heap variant starts out zeroed; the stack variant holds leftover
// bytes. Returns -1 when the heap allocation fails.
static int Scratch_Take(EnrollScratch *scratch, uint32_t size)
{
    scratch->size = size;
    scratch->data = size <= sizeof scratch->stack ? scratch->stack : (uint8_t *)WAllocator_Calloc(size);
    return scratch->data ? 0 : -1;
}

// Clears only the size bytes that were taken, then drops the pointer, so a second call does
// nothing.
static void Scratch_Release(EnrollScratch *scratch)
{
    if (!scratch->data)
        return;
    mbedtls_platform_zeroize(scratch->data, scratch->size);
    if (scratch->data != scratch->stack)
        WAllocator_Free(scratch->data);
    scratch->data = NULL;
}

// Takes the address of the pointer so the owner's copy becomes NULL. The size must not exceed the
// allocation, since it is the length that gets wiped.
static void Enroll_FreeZeroed(uint8_t **buffer, uint32_t size)
{
    if (!*buffer)
        return;
    mbedtls_platform_zeroize(*buffer, size);
    WAllocator_Free(*buffer);
    *buffer = NULL;
}

// Wipes the secrets and frees the segment buffers but leaves the state, flags and counters alone;
// callers set those. The TX slot is cleared yet stays allocated for the next exchange.
static void OwnerTrust_Enrollment_Zeroize(void)
{
    OwnerTrust_Passcode_EndSession(&s_Enroll.passcode);
    mbedtls_platform_zeroize(s_Enroll.inKey, sizeof s_Enroll.inKey);
    mbedtls_platform_zeroize(s_Enroll.outKey, sizeof s_Enroll.outKey);
    if (s_TxSlot)
        mbedtls_platform_zeroize(s_TxSlot, (size_t)s_Mtu);
    s_Enroll.keysReady = 0;
    Enroll_FreeZeroed(&s_Enroll.segOut.buffer, OWNERTRUST_ENROLL_JOINED_MAX);
    Enroll_FreeZeroed(&s_Enroll.segIn.buffer, s_Enroll.segIn.capacity);
}

static void Enroll_EmptyQueue(void)
{
    s_Enroll.queued.length = 0;
    s_Enroll.queued.method[0] = 0;
}

// Returns -1 so that handlers can end the exchange and report it in one statement. With the keys
// gone and the state FAILED, later steps and sealed requests are refused until OtParams resets
// everything. It also drops a queued answer, so anything the app should still hear must be queued
// after this call.
static int OwnerTrust_Enrollment_Fail(void)
{
    OwnerTrust_Enrollment_Zeroize();
    s_Enroll.state = OWNERTRUST_ENROLL_FAILED;
    Enroll_EmptyQueue();
    s_Enroll.attestPending = 0;
    s_Enroll.largeEgress = 0;
    memset(&s_Enroll.segOut, 0, sizeof s_Enroll.segOut);
    memset(&s_Enroll.segIn, 0, sizeof s_Enroll.segIn);
    return -1;
}

int OwnerTrust_Enrollment_Init(void)
{
    // The slot may already exist, because OwnerTrust_Enrollment_SetMtu can allocate it before the
    // first initialisation.
    if (!s_TxSlot) {
        s_TxSlot = (uint8_t *)WAllocator_Calloc((size_t)s_Mtu);
        if (!s_TxSlot) {
            NLOG_ERR(TAG, "Enrollment: could not allocate the %i byte TX slot", (int)s_Mtu);
            return -1;
        }
    }
    // Has to run before the memset: it frees the segment buffers through pointers that the memset
    // would erase.
    OwnerTrust_Enrollment_Zeroize();
    memset(&s_Enroll, 0, sizeof s_Enroll);
    s_Enroll.queued.payload = s_TxSlot;
    s_Initialized = 1;
    return 0;
}

// Forgets the exchange, including a queued answer, but keeps the MTU, the slot, the back-off and
// the failure count.
void OwnerTrust_Enrollment_Reset(void)
{
    OwnerTrust_Enrollment_Zeroize();
    memset(&s_Enroll, 0, sizeof s_Enroll);
    s_Enroll.queued.payload = s_TxSlot;
}

// A range test, so it depends on the numeric order of the states: every state from PARAMS_SENT to
// CLAIM_ANSWERED counts as active, and a new state's value decides whether it does too.
int OwnerTrust_Enrollment_SessionActive(void)
{
    return s_Enroll.state >= OWNERTRUST_ENROLL_PARAMS_SENT && s_Enroll.state <= OWNERTRUST_ENROLL_CLAIM_ANSWERED;
}

int32_t OwnerTrust_Enrollment_GetState(void)
{
    return s_Enroll.state;
}

// The predicate is asked at each OtParams only; a result of 0 refuses the exchange. Passing NULL
// removes the check and drops the context with it.
int OwnerTrust_Enrollment_SetTransportPredicate(OwnerTrustEnrollPredicate fn, void *context)
{
    s_TransportPredicate = fn;
    s_TransportCtx = fn ? context : NULL;
    return 0;
}

// Returns 0, -1 for a size out of range, -2 while an exchange is active (the slot may hold its
// answer) and -3 when memory runs out. An answer still queued outside an active exchange is
// discarded.
int OwnerTrust_Enrollment_SetMtu(int32_t size)
{
    if (size < OWNERTRUST_ENROLL_MTU_MIN || size > OWNERTRUST_ENROLL_MTU_MAX)
        return -1;
    if (OwnerTrust_Enrollment_SessionActive())
        return -2;
    if (size == s_Mtu && s_TxSlot)
        return 0;
    // The new slot is obtained before the old one is released, so a failed allocation leaves the
    // old slot and MTU usable.
    uint8_t *slot = (uint8_t *)WAllocator_Calloc((size_t)size);
    if (!slot)
        return -3;
    Enroll_FreeZeroed(&s_TxSlot, (uint32_t)s_Mtu);
    s_TxSlot = slot;
    s_Mtu = size;
    s_Enroll.queued.payload = s_TxSlot;
    Enroll_EmptyQueue();
    return 0;
}

int32_t OwnerTrust_Enrollment_GetMtu(void)
{
    return s_Mtu;
}

// Largest plaintext an answer may carry now. Sealing adds 24 bytes, so an MTU of 2048 leaves 2024;
// with largeEgress set the limit rises to OWNERTRUST_ENROLL_LARGE_PLAIN if that is more.
uint32_t OwnerTrust_Enrollment_EgressPlainMax(void)
{
    uint32_t max = (uint32_t)s_Mtu - OWNERTRUST_ENROLL_SEAL_OVERHEAD;
    if (s_Enroll.largeEgress && max < OWNERTRUST_ENROLL_LARGE_PLAIN)
        max = OWNERTRUST_ENROLL_LARGE_PLAIN;
    return max;
}

uint32_t OwnerTrust_Enrollment_PakeFails(void)
{
    return s_PakeFails;
}

uint64_t OwnerTrust_Enrollment_BackoffTill(void)
{
    return s_BackoffTill;
}

/* Queueing */

static int Enroll_QueuePlain(const char *method, const uint8_t *payload, uint32_t length)
{
    // There is one slot, so an unsent answer is overwritten by the next one. Nothing is written
    // until every check has passed.
    size_t nameLength = strlen(method);
    if (!s_TxSlot || length > (uint32_t)s_Mtu || nameLength > ENROLL_METHOD_MAX)
        return -1;
    if (s_Enroll.segOut.buffer)
        return -1;      /* a segmented answer is still going out */
    memcpy(s_TxSlot, payload, length);
    memcpy(s_Enroll.queued.method, method, nameLength + 1);
    s_Enroll.queued.length = length;
    s_Enroll.queued.payload = s_TxSlot;
    return 0;
}

// Layout: the direction byte, eight counter bytes, then four zero bytes, 13 in total. The app has
// to build the same bytes or the tag will not verify.
static void Enroll_Nonce(uint8_t direction, uint64_t counter, uint8_t nonce[ENROLL_NONCE_SIZE])
{
    memset(nonce, 0, ENROLL_NONCE_SIZE);
    nonce[0] = direction;
    Memory_UInt64ToBuffer(&counter, nonce + 1);
}

// Writes the counter (8 bytes), the ciphertext (n bytes) and the tag (16 bytes), so out needs n +
// 24. The method name is authenticated as associated data: a payload moved under another name
// fails to open.
static int Enroll_Seal(const char *method, const uint8_t *plain, uint32_t n, uint8_t *out)
{
    uint8_t nonce[ENROLL_NONCE_SIZE];
    Enroll_Nonce(ENROLL_DIRECTION_OUT, s_Enroll.outCounter, nonce);
    Memory_UInt64ToBuffer(&s_Enroll.outCounter, out);
    int result = MatterCrypto_AES128CCM_Encrypt(s_Enroll.outKey, nonce, sizeof nonce, (const uint8_t *)method,
                                                strlen(method), plain, n, out + 8, out + 8 + n, ENROLL_TAG_SIZE);
    if (result != 0)
        return -1;
    // Must advance after each successful seal, since CCM loses its protection when a nonce is used
    // twice under one key. It restarts at 0 only through a reset, which also discards the key.
    s_Enroll.outCounter++;
    return 0;
}

// Builds one joined message (name length, name, sealed payload) that Enroll_EmitSegment later cuts
// into parts. The payload is sealed once as a whole, so the parts carry no tags of their own. For
// "OtAttest" with 3000 plaintext bytes the joined length is 1 + 8 + 3000 + 24 = 3033.
static int Enroll_QueueSegmented(const char *method, const uint8_t *plain, uint32_t n)
{
    size_t nameLength = strlen(method);
    uint32_t joined = 1 + (uint32_t)nameLength + n + OWNERTRUST_ENROLL_SEAL_OVERHEAD;
    if (s_Enroll.segOut.buffer || joined > OWNERTRUST_ENROLL_JOINED_MAX)
        return -1;
    // Allocated at the full maximum rather than at joined, because the places that free it wipe
    // OWNERTRUST_ENROLL_JOINED_MAX bytes.
    uint8_t *buffer = (uint8_t *)WAllocator_Calloc(OWNERTRUST_ENROLL_JOINED_MAX);
    if (!buffer)
        return -1;
    buffer[0] = (uint8_t)nameLength;
    memcpy(buffer + 1, method, nameLength);
    if (Enroll_Seal(method, plain, n, buffer + 1 + nameLength) != 0) {
        Enroll_FreeZeroed(&buffer, OWNERTRUST_ENROLL_JOINED_MAX);
        return -1;
    }
    s_Enroll.segOut.buffer = buffer;
    s_Enroll.segOut.total = joined;
    s_Enroll.segOut.sent = 0;
    s_Enroll.segOut.next = 0;
    // Rounds up, so a last, partly filled segment is counted.
    s_Enroll.segOut.count = (uint8_t)((joined + OWNERTRUST_ENROLL_SEGMENT_DATA - 1) / OWNERTRUST_ENROLL_SEGMENT_DATA);
    return 0;
}

static int Enroll_QueueSealed(const char *method, const uint8_t *plain, uint32_t n)
{
    if (!s_Enroll.keysReady || n > OwnerTrust_Enrollment_EgressPlainMax() || strlen(method) > ENROLL_METHOD_MAX)
        return -1;
    // The test means n + 24 > MTU. At an MTU of 2048, 2024 plaintext bytes still go out as one
    // message and 2025 are segmented.
    if (s_Enroll.largeEgress && n + OWNERTRUST_ENROLL_SEAL_OVERHEAD - 1 >= (uint32_t)s_Mtu)
        return Enroll_QueueSegmented(method, plain, n);
    if (s_Enroll.segOut.buffer || !s_TxSlot)
        return -1;
    if (Enroll_Seal(method, plain, n, s_TxSlot) != 0)
        return -1;
    memcpy(s_Enroll.queued.method, method, strlen(method) + 1);
    s_Enroll.queued.length = n + OWNERTRUST_ENROLL_SEAL_OVERHEAD;
    s_Enroll.queued.payload = s_TxSlot;
    return 0;
}

/* A queueing failure ends the exchange; a queued answer makes the call handled. */
static int Enroll_AnswerSealed(const char *method, const uint8_t *plain, uint32_t n)
{
    return Enroll_QueueSealed(method, plain, n) == 0 ? 1 : OwnerTrust_Enrollment_Fail();
}

static int Enroll_AnswerStatus(const char *method, uint8_t status, const uint8_t *id16)
{
    // Always 17 bytes; without an id the remaining 16 stay zero from the initialiser.
    uint8_t answer[1 + UUID_SIZE] = {status};
    if (id16)
        memcpy(answer + 1, id16, UUID_SIZE);
    return Enroll_AnswerSealed(method, answer, sizeof answer);
}

/* Opening: the plaintext (n - 24 bytes) goes to out. 0, -1 refused. */
static int Enroll_Open(const char *method, const uint8_t *sealed, uint32_t n, uint8_t *out)
{
    if (!s_Enroll.keysReady || n < OWNERTRUST_ENROLL_SEAL_OVERHEAD || s_Enroll.inExhausted)
        return -1;
    uint64_t counter;
    Memory_ParseUInt64(sealed, &counter);
    // Rejects a replayed or older message before any decryption is done.
    if (counter < s_Enroll.inNext)
        return -1;
    uint32_t plainLength = n - OWNERTRUST_ENROLL_SEAL_OVERHEAD;
    uint8_t nonce[ENROLL_NONCE_SIZE];
    Enroll_Nonce(ENROLL_DIRECTION_IN, counter, nonce);
    // The counter bookkeeping below runs only after the tag has verified, so a forged message
    // cannot move inNext.
    if (MatterCrypto_AES128CCM_Decrypt(s_Enroll.inKey, nonce, sizeof nonce, (const uint8_t *)method, strlen(method),
                                       sealed + 8, plainLength, sealed + 8 + plainLength, ENROLL_TAG_SIZE, out) != 0)
        return -1;
    /* counter + 1 would wrap to 0 and accept every counter again */
    if (counter == UINT64_MAX)
        s_Enroll.inExhausted = 1;
    else
        s_Enroll.inNext = counter + 1;
    return 0;
}

static int Enroll_SingleOwner(void)
{
    return !OwnerTrust_Module_MultiOwner();
}

// Answers OtClaimAck with a status and 16 id bytes: 0 accepted, 1 window not open, 2 already tried
// or already owned, 3 key refused, 4 could not be stored. The id is zero unless the key was
// parsed, and it is then sent even when storing failed. With several owners allowed the key is
// added at once; otherwise it becomes the pending owner and the window closes.
static int Enroll_Claim(const uint8_t *payload, uint32_t n)
{
    static const uint8_t zero[UUID_SIZE] = {0};
    int multi = OwnerTrust_Module_MultiOwner();
    uint8_t status = 0;
    const uint8_t *id = zero;
    ComPublicKey *record = NULL;
    if (s_Enroll.claimDone || (!multi && OwnerTrust_GetState() != OWNERTRUST_STATE_UNOWNED)) {
        status = 2;
    } else if (!OwnerTrust_UM_IsOpen()) {
        status = 1;
    } else if (ComPublicKey_InitializePtr(NULL, 0, &record) < 0) {
        status = 4;
    } else {
        int result = OwnerTrust_Key_ParseOwnerKey(record, payload, (int32_t)n, multi);
        if (result != 0) {
            NLOG_WRN(TAG, "Enrollment: owner key intake refused (%i)", result);
            status = 3;
        } else {
            id = record->id.data;
            if (multi) {
                result = OwnerTrust_AddOwner(record);
                // A result of -3 falls through to status 0 here, whereas OtOwnerAdd reports the
                // same result as status 3.
                if (result == -4 || result == -6) {
                    status = 3;
                } else if (result != 0 && result != -3) {
                    NLOG_ERR(TAG, "Enrollment: could not add the owner (%i)", result);
                    status = 4;
                }
            } else if ((result = OwnerTrust_SetPendingOwner(record)) != 0) {
                NLOG_ERR(TAG, "Enrollment: could not persist the pending owner (%i)", result);
                status = 4;
            } else {
                OwnerTrust_UM_CloseOnClaim();
            }
        }
    }
    s_Enroll.claimDone = 1;
    if (status == 0)
        s_Enroll.ownerAdded = 1;
    // The id points into the record, so it is copied into the answer before the record is
    // disposed.
    uint8_t answer[1 + UUID_SIZE] = {status};
    memcpy(answer + 1, id, UUID_SIZE);
    ComPublicKey_DisposePtr(&record);
    // Set before the answer is queued: if queueing fails, OwnerTrust_Enrollment_Fail must have the
    // last word on the state. Both values still admit sealed requests, but CLAIM_ANSWERED holds
    // back the unrequested OtAttest.
    s_Enroll.state = multi ? OWNERTRUST_ENROLL_SECURED : OWNERTRUST_ENROLL_CLAIM_ANSWERED;
    return Enroll_AnswerSealed("OtClaimAck", answer, sizeof answer);
}

// Maps an OwnerTrust_AddOwner result to the OtOwnerAck status. Success is split in two by reading
// the owner back: 0 when its state is 2, otherwise 1. Failures become 6 for -7, 2 for -4 and -6, 3
// for -3, and 7 for the rest.
static uint8_t Enroll_AddStatus(int result, const uuid *id)
{
    if (result == 0) {
        OwnerTrustOwnerInfo info;
        s_Enroll.ownerAdded = 1;
        int slot = OwnerTrust_FindOwner(id);
        return slot >= 0 && OwnerTrust_GetOwner(slot, &info) == 0 && info.state == 2 ? 0 : 1;
    }
    uint8_t status = result == -7 ? 6 : (result == -4 || result == -6) ? 2 : result == -3 ? 3 : 7;
    NLOG_WRN(TAG, "Enrollment: OtOwnerAdd for %s refused (%i -> status %i)", id->text, result, (int)status);
    return status;
}

static int Enroll_OwnerAdd(const uint8_t *payload, uint32_t n)
{
    // A payload of impossible size ends the exchange; the refusals below it only answer with a
    // status, and the app may go on.
    if (n < 1 || n > 1024)
        return OwnerTrust_Enrollment_Fail();
    if (Enroll_SingleOwner())
        return Enroll_AnswerStatus("OtOwnerAck", 4, NULL);
    if (!OwnerTrust_UM_IsOpen())
        return Enroll_AnswerStatus("OtOwnerAck", 5, NULL);
    ComPublicKey *record = NULL;
    if (ComPublicKey_InitializePtr(NULL, 0, &record) < 0)
        return Enroll_AnswerStatus("OtOwnerAck", 7, NULL);
    int result = OwnerTrust_Key_ParseOwnerKey(record, payload, (int32_t)n, 1);
    if (result != 0) {
        NLOG_WRN(TAG, "Enrollment: OtOwnerAdd intake refused (%i)", result);
        ComPublicKey_DisposePtr(&record);
        return Enroll_AnswerStatus("OtOwnerAck", 2, NULL);
    }
    // Copied out because the record is disposed before the acknowledgement, which carries the id,
    // is built.
    uuid id = record->id;
    uint8_t status = Enroll_AddStatus(OwnerTrust_AddOwner(record), &id);
    ComPublicKey_DisposePtr(&record);
    return Enroll_AnswerStatus("OtOwnerAck", status, id.data);
}

static int Enroll_OwnerRemove(const uint8_t *payload, uint32_t n)
{
    if (n != UUID_SIZE)
        return OwnerTrust_Enrollment_Fail();
    if (Enroll_SingleOwner())
        return Enroll_AnswerStatus("OtOwnerAck", 4, payload);
    if (!OwnerTrust_UM_IsOpen())
        return Enroll_AnswerStatus("OtOwnerAck", 5, payload);
    uuid id;
    uuid_Set(&id, payload);
    int result = OwnerTrust_RemoveOwner(&id);
    // Removal reports -1 as status 8 and any other failure as 7. The id in the answer is the one
    // the app sent.
    uint8_t status = result == 0 ? 0 : result == -1 ? 8 : 7;
    if (status != 0)
        NLOG_WRN(TAG, "Enrollment: OtOwnerRemove for %s refused (%i -> status %i)", id.text, result, (int)status);
    return Enroll_AnswerStatus("OtOwnerAck", status, payload);
}

/* The config "name", cut to 64 bytes; 0 bytes when there is none. */
static uint32_t Enroll_ConfigName(uint8_t *out)
{
    json_t *name = g_VaruRori.config ? json_object_get(g_VaruRori.config, "name") : NULL;
    // jansson returns NULL both for a missing value and for one that is not a string, so a single
    // check covers both cases.
    const char *text = json_string_value(name);
    if (!text)
        return 0;
    size_t length = strlen(text);
    if (length > OWNERTRUST_MAIL_MAX)
        length = OWNERTRUST_MAIL_MAX;
    memcpy(out, text, length);
    return (uint32_t)length;
}

// Fixed layout: device id at 0, network id at 16 (zeros unless its type is UUID), ownership state
// at 32, name length at 33, name from 34. The caller provides 34 + OWNERTRUST_MAIL_MAX bytes; the
// return value is the length used.
static uint32_t Enroll_InfoHead(uint8_t *out)
{
    uuid device;
    memset(&device, 0, sizeof device);
    ComID_ToUUID(&g_VaruRori.deviceId, &device);
    memcpy(out, device.data, UUID_SIZE);
    memset(out + 16, 0, UUID_SIZE);
    if (g_VaruRori.networkId.type == UUID)
        memcpy(out + 16, g_VaruRori.networkId.value, UUID_SIZE);
    out[32] = (uint8_t)OwnerTrust_GetState();
    uint32_t nameLength = Enroll_ConfigName(out + 34);
    out[33] = (uint8_t)nameLength;
    return 34 + nameLength;
}

// Answers with the head, an owner count and one entry per owner. A list that does not fit ends the
// exchange rather than being shortened, because the count byte would no longer match.
static int Enroll_Info(void)
{
    uint32_t max = OwnerTrust_Enrollment_EgressPlainMax();
    EnrollScratch scratch;
    if (Scratch_Take(&scratch, max) != 0)
        return OwnerTrust_Enrollment_Fail();
    uint8_t *out = scratch.data;
    // Built apart from the answer because its length is known only afterwards and may exceed what
    // the carrier allows.
    uint8_t head[34 + OWNERTRUST_MAIL_MAX];
    uint32_t at = Enroll_InfoHead(head);
    int32_t count = OwnerTrust_OwnerCount();
    int fits = at + 1 <= max;
    if (fits) {
        memcpy(out, head, at);
        out[at++] = (uint8_t)count;
    }
    for (int32_t i = 0; fits && i < count; i++) {
        OwnerTrustOwnerInfo info;
        // Cleared first so that a slot OwnerTrust_GetOwner does not fill becomes an empty entry
        // and the count stays right.
        memset(&info, 0, sizeof info);
        OwnerTrust_GetOwner(i, &info);
        uint32_t mailLength = (uint32_t)strlen(info.mail);
        // An entry is 16 id bytes, key type, state, mail length and the mail: with a 20 character
        // mail, 39 bytes.
        if (at + UUID_SIZE + 3 + mailLength > max) {
            fits = 0;
            break;
        }
        memcpy(out + at, info.uuid.data, UUID_SIZE);
        at += UUID_SIZE;
        out[at++] = info.keyType;
        out[at++] = (uint8_t)info.state;
        out[at++] = (uint8_t)mailLength;
        memcpy(out + at, info.mail, mailLength);
        at += mailLength;
    }
    if (!fits) {
        Scratch_Release(&scratch);
        return OwnerTrust_Enrollment_Fail();
    }
    // The trailing byte is optional. It comes last so that leaving it out does not shift any
    // earlier field; the app can tell by the length.
    if (at + 1 <= max)
        out[at++] = (uint8_t)(OwnerTrust_Module_Capabilities() | 0x10);
    else
        NLOG_WRN(TAG, "Enrollment: OtInfoRsp capabilities byte omitted — no room after the owner list");
    int result = Enroll_AnswerSealed("OtInfoRsp", out, at);
    Scratch_Release(&scratch);
    return result;
}

static int Enroll_SetNetwork(const uint8_t *payload, uint32_t n)
{
    uint8_t status = 0;
    // Allowed while the window is open, or later in the same exchange once it has added an owner.
    // Status 2 means neither holds, 1 an unusable id, 3 that the id could not be stored. Unlike
    // the owner requests, a wrong size is answered and does not end the exchange.
    if (!OwnerTrust_UM_IsOpen() && !s_Enroll.ownerAdded) {
        status = 2;
    } else if (n != UUID_SIZE) {
        NLOG_WRN(TAG, "Enrollment: OtSetNetwork refused — %i byte payload, expected %i", (int)n, (int)UUID_SIZE);
        status = 1;
    } else if (uuid_IsEmpty(payload)) {
        NLOG_WRN(TAG, "Enrollment: OtSetNetwork refused — all-zero network id");
        status = 1;
    } else {
        uuid id;
        uuid_Set(&id, payload);
        status = VaruRori_SetNetworkId(&id) == 0 ? 0 : 3;
    }
    int result = Enroll_AnswerSealed("OtSetNetworkAck", &status, 1);
    // The acknowledgement is only queued at this point, so the reboot is requested with a delay,
    // and not at all when queueing failed.
    if (result == 1 && status == 0)
        VaruRori_Reboot(OWNERTRUST_ENROLL_NETWORK_REBOOT_MS, VARURORI_REBOOT_NETWORK);
    return result;
}

static int Enroll_WifiConnect(uint8_t *payload, uint32_t n)
{
    // Guarantees that the key length byte lies inside the payload before it is read. The form is
    // name length, name, key length, key: with a 4 byte name and an 8 byte key, keyAt is 5 and n
    // must be 5 + 1 + 8 = 14.
    if (n < 1 || payload[0] > 32 || (uint32_t)payload[0] + 2 > n)
        return OwnerTrust_Enrollment_Fail();
    uint32_t keyAt = 1u + payload[0];
    uint32_t keyLength = payload[keyAt];
    if (keyLength > 64 || keyAt + 1 + keyLength != n)
        return OwnerTrust_Enrollment_Fail();
    // The key is never used, so it is wiped at once instead of waiting for the scratch buffer's
    // release.
    mbedtls_platform_zeroize(payload + keyAt + 1, keyLength);
    uint8_t answer = 2;     /* not configured: the controller never joins a Wi-Fi network on request */
    return Enroll_AnswerSealed("OtWifiAck", &answer, 1);
}

static int Enroll_Attest(void)
{
    // Has to come before the limit is read, since it raises the result of
    // OwnerTrust_Enrollment_EgressPlainMax.
    s_Enroll.largeEgress = 1;
    uint32_t max = OwnerTrust_Enrollment_EgressPlainMax();
    const uint8_t *cert = NULL;
    uint32_t length = 0;
    if (OwnerTrust_Attest_GetCertBytes(&cert, &length) != 0 || !cert)
        length = 0;
    // The same as length + 4 > max: the answer holds a 2 byte length, the certificate and 2 zero
    // bytes. Without a certificate it shrinks to four zero bytes, which is what NextMessage sends
    // unasked.
    if (length && length + 3 >= max) {
        NLOG_WRN(TAG, "Enrollment: the attestation cert (%i B) does not fit this carrier — answering without it",
                 (int)length);
        length = 0;
    }
    EnrollScratch scratch;
    if (Scratch_Take(&scratch, length + 4) != 0)
        return OwnerTrust_Enrollment_Fail();
    memset(scratch.data, 0, length + 4);
    uint16_t m = (uint16_t)length;
    Memory_UInt16ToBuffer(&m, scratch.data);
    if (length)
        memcpy(scratch.data + 2, cert, length);
    int result = Enroll_AnswerSealed("OtAttest", scratch.data, length + 4);
    Scratch_Release(&scratch);
    return result;
}

// Relies on the caller having checked the name against ENROLL_SEALED; there is no branch for
// unknown names. The plaintext is writable because Enroll_WifiConnect wipes the key inside it.
static int Enroll_DispatchSealed(const char *method, uint8_t *plain, uint32_t n)
{
    if (strcmp(method, "OtClaim") == 0)
        return Enroll_Claim(plain, n);
    if (strcmp(method, "OtOwnerAdd") == 0)
        return Enroll_OwnerAdd(plain, n);
    if (strcmp(method, "OtOwnerRemove") == 0)
        return Enroll_OwnerRemove(plain, n);
    if (strcmp(method, "OtInfo") == 0)
        return Enroll_Info();
    if (strcmp(method, "OtSetNetwork") == 0)
        return Enroll_SetNetwork(plain, n);
    if (strcmp(method, "OtWifiConnect") == 0)
        return Enroll_WifiConnect(plain, n);
    return Enroll_Attest();
}

static int Enroll_IsSealedName(const char *method)
{
    for (const char *name : ENROLL_SEALED)
        if (strcmp(method, name) == 0)
            return 1;
    return 0;
}

static int Enroll_Secured(void)
{
    return s_Enroll.state == OWNERTRUST_ENROLL_SECURED || s_Enroll.state == OWNERTRUST_ENROLL_CLAIM_ANSWERED;
}

/* Opens a sealed payload into scratch and hands it on; scratch is zeroed in every outcome. */
static int Enroll_OpenAndDispatch(const char *method, const uint8_t *sealed, uint32_t n, uint64_t now)
{
    EnrollScratch scratch;
    // Callers must have checked that n is at least 24, or this unsigned subtraction wraps to a
    // huge length.
    uint32_t plainLength = n - OWNERTRUST_ENROLL_SEAL_OVERHEAD;
    if (Scratch_Take(&scratch, plainLength ? plainLength : 1) != 0)
        return OwnerTrust_Enrollment_Fail();
    if (Enroll_Open(method, sealed, n, scratch.data) != 0) {
        Scratch_Release(&scratch);
        return OwnerTrust_Enrollment_Fail();
    }
    // Updated only after the message has been authenticated, so a sealed message that fails to
    // open does not extend the exchange.
    s_Enroll.lastActivity = now;
    int result = Enroll_DispatchSealed(method, scratch.data, plainLength);
    Scratch_Release(&scratch);
    return result;
}

static int Enroll_SealedRequest(const char *method, const uint8_t *payload, uint32_t n, uint64_t now)
{
    // A sealed name sent before the PAKE has finished ends the exchange, as does a payload too
    // short to hold a counter and a tag.
    if (!Enroll_Secured() || n > (uint32_t)s_Mtu || n < OWNERTRUST_ENROLL_SEAL_OVERHEAD)
        return OwnerTrust_Enrollment_Fail();
    return Enroll_OpenAndDispatch(method, payload, n, now);
}

/* Segments */

static int Enroll_SegmentFirst(uint8_t count)
{
    if (count < ENROLL_SEGMENTS_MIN || count > ENROLL_SEGMENTS_MAX)
        return -1;
    // Segment 0 always starts afresh, dropping a half received message.
    Enroll_FreeZeroed(&s_Enroll.segIn.buffer, s_Enroll.segIn.capacity);
    uint32_t capacity = count * OWNERTRUST_ENROLL_SEGMENT_DATA;
    if (capacity > OWNERTRUST_ENROLL_JOINED_MAX)
        capacity = OWNERTRUST_ENROLL_JOINED_MAX;
    s_Enroll.segIn.buffer = (uint8_t *)WAllocator_Calloc(capacity);
    if (!s_Enroll.segIn.buffer)
        return -1;
    s_Enroll.segIn.capacity = capacity;
    s_Enroll.segIn.received = 0;
    s_Enroll.segIn.next = 0;
    s_Enroll.segIn.total = count;
    return 0;
}

/* The joined message is complete: 1 byte name length, the name, the sealed payload. */
static int Enroll_SegmentsJoined(uint64_t now)
{
    // Only names from ENROLL_SEALED are let through, so a joined message cannot contain OtParams,
    // a PAKE step or another OtSeg.
    const uint8_t *joined = s_Enroll.segIn.buffer;
    uint32_t length = s_Enroll.segIn.received;
    char method[ENROLL_METHOD_MAX + 1];
    uint8_t nameLength = joined[0];
    int result = -1;
    if (nameLength >= 1 && nameLength <= ENROLL_METHOD_MAX && 1u + nameLength <= length) {
        memcpy(method, joined + 1, nameLength);
        method[nameLength] = 0;
        uint32_t sealedLength = length - 1 - nameLength;
        if (Enroll_IsSealedName(method) && sealedLength >= OWNERTRUST_ENROLL_SEAL_OVERHEAD) {
            // An app that sends segments is taken to be able to receive them, so the answer may be
            // segmented as well. Set before dispatch because the handler's size limit depends on
            // it.
            s_Enroll.largeEgress = 1;
            result = Enroll_OpenAndDispatch(method, joined + 1 + nameLength, sealedLength, now);
        }
    }
    // A handler that failed has already ended the exchange and freed the segment buffer; this
    // covers the refusals made here. Enroll_FreeZeroed below then finds NULL and does nothing.
    if (result < 0 && s_Enroll.state != OWNERTRUST_ENROLL_FAILED)
        result = OwnerTrust_Enrollment_Fail();
    Enroll_FreeZeroed(&s_Enroll.segIn.buffer, s_Enroll.segIn.capacity);
    s_Enroll.segIn.capacity = 0;
    s_Enroll.segIn.received = 0;
    return result;
}

static int Enroll_Segment(const uint8_t *payload, uint32_t n, uint64_t now)
{
    // Segments are accepted only in multi-owner mode. Two header bytes, index and count, precede
    // the data, and n < 3 rules out a segment without any.
    if (!Enroll_Secured() || !OwnerTrust_Module_MultiOwner() || n < 3 || n - 2 > OWNERTRUST_ENROLL_SEGMENT_DATA)
        return OwnerTrust_Enrollment_Fail();
    uint8_t index = payload[0], count = payload[1];
    uint32_t dataLength = n - 2;
    if (index == 0) {
        // Segments must arrive strictly in order with an unchanged count; a gap, repeat or changed
        // count ends the exchange. There is no reordering.
        if (Enroll_SegmentFirst(count) != 0)
            return OwnerTrust_Enrollment_Fail();
    } else if (!s_Enroll.segIn.buffer || index != s_Enroll.segIn.next || count != s_Enroll.segIn.total) {
        return OwnerTrust_Enrollment_Fail();
    }
    int last = index + 1 == count;
    // Each segment but the last must be full. With a count of 3, indexes 0 and 1 carry
    // OWNERTRUST_ENROLL_SEGMENT_DATA bytes and index 2 the rest. The capacity test protects the
    // copy below, because capacity may have been cut to the joined maximum.
    if ((!last && dataLength != OWNERTRUST_ENROLL_SEGMENT_DATA) ||
        s_Enroll.segIn.received + dataLength > s_Enroll.segIn.capacity)
        return OwnerTrust_Enrollment_Fail();
    memcpy(s_Enroll.segIn.buffer + s_Enroll.segIn.received, payload + 2, dataLength);
    s_Enroll.segIn.received += dataLength;
    s_Enroll.segIn.next = (uint8_t)(index + 1);
    s_Enroll.lastActivity = now;
    // An intermediate segment counts as handled although no answer is queued for it.
    return last ? Enroll_SegmentsJoined(now) : 1;
}

/* The exchange */

static int Enroll_Params(uint64_t now)
{
    if (s_TransportPredicate && s_TransportPredicate(s_TransportCtx) == 0)
        return OwnerTrust_Enrollment_Fail();
    // OtParams is valid in any state and drops a running exchange together with its keys, counters
    // and queued answer.
    OwnerTrust_Enrollment_Reset();
    s_Enroll.lastActivity = now;
    uint8_t status;
    if (!OwnerTrust_Passcode_IsProvisioned()) {
        status = OWNERTRUST_ENROLL_STATUS_NO_VERIFIER;
    } else if (s_BackoffTill && now < s_BackoffTill) {
        status = OWNERTRUST_ENROLL_STATUS_BACKOFF;
    } else {
        int result = OwnerTrust_Passcode_BeginSession(&s_Enroll.passcode);
        if (result == 0) {
            const OwnerTrustVerifier *v = &s_Enroll.passcode.verifier;
            // Salt length, salt, then the iteration count in 4 bytes: a 16 byte salt gives a 21
            // byte answer.
            uint8_t answer[1 + OWNERTRUST_VERIFIER_MAX_SALT + 4];
            answer[0] = v->saltLength;
            memcpy(answer + 1, v->salt, v->saltLength);
            Memory_UInt32ToBuffer(&v->iterations, answer + 1 + v->saltLength);
            if (Enroll_QueuePlain("OtParamsRsp", answer, 1u + v->saltLength + 4) != 0)
                return OwnerTrust_Enrollment_Fail();
            s_Enroll.state = OWNERTRUST_ENROLL_PARAMS_SENT;
            return 1;
        }
        NLOG_WRN(TAG, "Enrollment: BeginSession refused (%i)", result);
        // Clears whatever the refused session left behind. The reset also zeroes lastActivity,
        // hence the assignment after it.
        OwnerTrust_Enrollment_Reset();
        s_Enroll.lastActivity = now;
        status = OWNERTRUST_ENROLL_STATUS_NO_VERIFIER;
    }
    if (Enroll_QueuePlain("OtStatus", &status, 1) != 0)
        return OwnerTrust_Enrollment_Fail();
    return 1;
}

static int Enroll_Pake1(const uint8_t *payload, uint32_t n, uint64_t now)
{
    uint8_t answer[OWNERTRUST_PASSCODE_STEP_MAX];
    size_t length = 0;
    // The order matters: state and size are checked before the passcode step runs, and the answer
    // is queued only if that step gave the full expected length. Any miss wipes the partial answer
    // and ends the exchange.
    if (s_Enroll.state != OWNERTRUST_ENROLL_PARAMS_SENT || n != SPAKE2P_POINT_SIZE ||
        OwnerTrust_Passcode_Step(&s_Enroll.passcode, payload, n, answer, &length) != 0 ||
        length != OWNERTRUST_PASSCODE_STEP_MAX || Enroll_QueuePlain("OtPake2", answer, (uint32_t)length) != 0) {
        mbedtls_platform_zeroize(answer, sizeof answer);
        return OwnerTrust_Enrollment_Fail();
    }
    s_Enroll.state = OWNERTRUST_ENROLL_PAKE2_SENT;
    s_Enroll.lastActivity = now;
    return 1;
}

// Doubles from 10 s: 10, 20, 40, 80 and 160 s for one to five failures. The sixth would give 320 s
// and is cut to 300 s, where it stays.
static uint64_t Enroll_BackoffDelay(uint32_t fails)
{
    uint32_t doublings = fails > 1 ? fails - 1 : 0;
    if (doublings > ENROLL_BACKOFF_DOUBLINGS)
        doublings = ENROLL_BACKOFF_DOUBLINGS;
    uint64_t delay = ENROLL_BACKOFF_FIRST_MS << doublings;
    return delay > ENROLL_BACKOFF_MAX_MS ? ENROLL_BACKOFF_MAX_MS : delay;
}

static int Enroll_ConfirmFailed(int code, uint64_t now)
{
    if (s_PakeFails < ENROLL_PAKE_FAILS_MAX)
        s_PakeFails++;
    uint64_t delay = Enroll_BackoffDelay(s_PakeFails);
    s_BackoffTill = now + delay;
    NLOG_WRN(TAG, "Enrollment: PAKE confirmation failed (%i); backing off %u s", code, (unsigned)(delay / 1000));
    // Must precede the queueing below, as it empties the queue and wipes the slot. The status
    // still reaches the app although this returns -1, because NextMessage looks at the queue and
    // not at the state.
    OwnerTrust_Enrollment_Fail();
    uint8_t status = OWNERTRUST_ENROLL_STATUS_CONFIRM_FAILED;
    Enroll_QueuePlain("OtStatus", &status, 1);
    s_Enroll.lastActivity = now;
    return -1;
}

// Checks the app's confirmation and turns on sealing. Only a refusal by the passcode step itself
// raises the failure count and starts a back-off.
static int Enroll_Pake3(const uint8_t *payload, uint32_t n, uint64_t now)
{
    if (s_Enroll.state != OWNERTRUST_ENROLL_PAKE2_SENT || n != SPAKE2P_CONFIRM_SIZE)
        return OwnerTrust_Enrollment_Fail();
    uint8_t none[1];
    size_t length = 0;
    int result = OwnerTrust_Passcode_Step(&s_Enroll.passcode, payload, n, none, &length);
    if (result != 0)
        return Enroll_ConfirmFailed(result, now);
    uint8_t key[32];
    if (OwnerTrust_Passcode_SessionKey(&s_Enroll.passcode, key) != 0) {
        mbedtls_platform_zeroize(key, sizeof key);
        return OwnerTrust_Enrollment_Fail();
    }
    // The first half opens what the app sends, the second half seals what goes back; the app uses
    // them the other way round. Both counters are still 0 from the reset in Enroll_Params.
    memcpy(s_Enroll.inKey, key, 16);
    memcpy(s_Enroll.outKey, key + 16, 16);
    mbedtls_platform_zeroize(key, sizeof key);
    // Besides the test reset, only a confirmed passcode clears the back-off.
    s_PakeFails = 0;
    s_BackoffTill = 0;
    s_Enroll.keysReady = 1;
    uint8_t status = OWNERTRUST_ENROLL_STATUS_SECURED;
    // Sent unsealed; the state changes only once it is queued.
    if (Enroll_QueuePlain("OtStatus", &status, 1) != 0)
        return OwnerTrust_Enrollment_Fail();
    s_Enroll.state = OWNERTRUST_ENROLL_SECURED;
    s_Enroll.attestPending = 1;
    s_Enroll.lastActivity = now;
    return 1;
}

static int Enroll_IsName(const char *method)
{
    static const char *const names[] = {"OtParams", "OtPake1", "OtPake3", "OtSeg"};
    for (const char *name : names)
        if (strcmp(method, name) == 0)
            return 1;
    return Enroll_IsSealedName(method);
}

/* The idle rule: an exchange quiet for over a minute is forgotten. 1 when it reset. */
static int Enroll_IdleCheck(uint64_t now)
{
    // The second test also keeps the unsigned subtraction from wrapping when now is earlier than
    // the last activity.
    if (!OwnerTrust_Enrollment_SessionActive() || now <= s_Enroll.lastActivity ||
        now - s_Enroll.lastActivity <= OWNERTRUST_ENROLL_IDLE_MS)
        return 0;
    OwnerTrust_Enrollment_Reset();
    return 1;
}

static const char *Enroll_MethodName(ComMessage *message)
{
    if (!message || message->method.type != STRING)
        return NULL;
    return (const char *)message->method.value;
}

// Returns 0 when the message is not an enrolment message and may belong to someone else, 1 when it
// was handled, and -1 when it was refused, which normally also ends the exchange.
int OwnerTrust_Enrollment_MessageReceived(ComMessage *message, void *reserved, uint64_t now)
{
    (void)reserved;
    const char *method = Enroll_MethodName(message);
    if (!method || !Enroll_IsName(method))
        return 0;
    if (!s_Initialized && OwnerTrust_Enrollment_Init() != 0)
        return -1;
    Buffer *body = &message->body;
    const uint8_t *bytes = Buffer_GetReadPtr(body);
    uint32_t n = body->unread;
    // The first body byte must be 1, the same byte Enroll_Emit puts in front of each answer. An
    // empty body or another value ends the exchange.
    if (n < 1 || !bytes || bytes[0] != 1)
        return OwnerTrust_Enrollment_Fail();
    const uint8_t *payload = bytes + 1;
    n--;
    // Runs before the dispatch so that a late message meets the reset state: an OtPake3 arriving
    // after the idle limit is refused as out of order.
    Enroll_IdleCheck(now);
    if (strcmp(method, "OtParams") == 0)
        return Enroll_Params(now);
    if (strcmp(method, "OtPake1") == 0)
        return Enroll_Pake1(payload, n, now);
    if (strcmp(method, "OtPake3") == 0)
        return Enroll_Pake3(payload, n, now);
    if (strcmp(method, "OtSeg") == 0)
        return Enroll_Segment(payload, n, now);
    return Enroll_SealedRequest(method, payload, n, now);
}

// Returns 1 when the message was filled. On 0 it may be partly written and should not be sent.
static int Enroll_Emit(ComMessage *message, const char *method, const uint8_t *head, uint32_t headLength,
                       const uint8_t *payload, uint32_t length)
{
    if (ComMessage_SetMethodString(message, method) != 0 || Buffer_AddUInt8(&message->body, 1) != 0 ||
        (headLength && Buffer_AddBuffer(&message->body, head, headLength) != 0) ||
        (length && Buffer_AddBuffer(&message->body, payload, length) != 0))
        return 0;
    return 1;
}

static int Enroll_EmitSegment(ComMessage *message, uint64_t now)
{
    uint32_t remaining = s_Enroll.segOut.total - s_Enroll.segOut.sent;
    uint32_t part = remaining < OWNERTRUST_ENROLL_SEGMENT_DATA ? remaining : OWNERTRUST_ENROLL_SEGMENT_DATA;
    uint8_t head[2] = {s_Enroll.segOut.next, s_Enroll.segOut.count};
    // The position moves only after a successful emit, so the same segment is offered again on the
    // next call.
    if (!Enroll_Emit(message, "OtSeg", head, 2, s_Enroll.segOut.buffer + s_Enroll.segOut.sent, part))
        return 0;
    s_Enroll.segOut.sent += part;
    s_Enroll.segOut.next++;
    if (s_Enroll.segOut.sent >= s_Enroll.segOut.total) {
        Enroll_FreeZeroed(&s_Enroll.segOut.buffer, OWNERTRUST_ENROLL_JOINED_MAX);
        memset(&s_Enroll.segOut, 0, sizeof s_Enroll.segOut);
    }
    s_Enroll.lastActivity = now;
    return 1;
}

// Returns 1 when message was filled and should be sent, 0 when there is nothing to send. Call it
// repeatedly to drain a segmented answer, which yields one part per call.
int OwnerTrust_Enrollment_NextMessage(ComMessage *message, void *reserved, uint64_t now)
{
    (void)reserved;
    if (!s_Initialized || !message)
        return 0;
    if (Enroll_IdleCheck(now))
        return 0;
    // Waits until the queue and the segment buffer are empty, since sealing into the slot would
    // overwrite the secured status the app needs first.
    if (s_Enroll.queued.length == 0 && !s_Enroll.segOut.buffer && s_Enroll.state == OWNERTRUST_ENROLL_SECURED &&
        s_Enroll.attestPending) {
        static const uint8_t empty[4] = {0};
        s_Enroll.attestPending = 0;
        if (Enroll_QueueSealed("OtAttest", empty, sizeof empty) != 0) {
            OwnerTrust_Enrollment_Fail();
            return 0;
        }
    }
    if (s_Enroll.queued.length) {
        int emitted = Enroll_Emit(message, s_Enroll.queued.method, NULL, 0, s_TxSlot, s_Enroll.queued.length);
        // The slot is wiped and emptied whether or not the emit worked, so a queued answer is
        // offered once, unlike a segment.
        mbedtls_platform_zeroize(s_TxSlot, s_Enroll.queued.length);
        Enroll_EmptyQueue();
        s_Enroll.lastActivity = now;
        return emitted;
    }
    if (s_Enroll.segOut.buffer)
        return Enroll_EmitSegment(message, now);
    return 0;
}

// Goes further than a normal reset by also forgetting the back-off, the failure count and the
// transport predicate. The MTU and its slot remain.
void OwnerTrust_Enrollment_ResetForTest(void)
{
    OwnerTrust_Enrollment_Reset();
    s_PakeFails = 0;
    s_BackoffTill = 0;
    s_TransportPredicate = NULL;
    s_TransportCtx = NULL;
}

/* The radio role arbiter */

static int32_t s_BleRole;

// Gives the BLE host to role 1 or 2, one at a time. Asking again for a role already held succeeds
// but is not counted, so a single release frees it.
int VaruRori_BleRoleAcquire(int32_t role)
{
    if (role != 1 && role != 2)
        return -1;
    if (s_BleRole == 0 || s_BleRole == role) {
        s_BleRole = role;
        return 0;
    }
    NLOG_WRN(TAG, "BLE role %i refused: role %i holds the NimBLE host", (int)role, (int)s_BleRole);
    return -1;
}

void VaruRori_BleRoleRelease(int32_t role)
{
    // A release by a role that is not the holder is ignored and cannot take the host away from the
    // other one.
    if (s_BleRole == role)
        s_BleRole = 0;
}

// 0 when no role holds the host.
int32_t VaruRori_BleRoleHolder(void)
{
    return s_BleRole;
}
