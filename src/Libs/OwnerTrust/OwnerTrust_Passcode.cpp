/*
 * Turns a typed 16-character code into a SPAKE2+ verifier record, keeps that record in memory or
 * in a CRC-checked file, and runs the verifier's side of the passcode exchange. Text is normalised
 * before derivation, and a record must pass OwnerTrust_Passcode_Validate before it is armed,
 * written or used. An armed record in memory takes precedence over the file. A session goes from
 * begin through one step for the prover's share and one for its confirmation; only then does
 * OwnerTrust_Passcode_SessionKey give a key. Buffers that held the code, scalars or records are
 * wiped on the way out.
 */
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Encryption/KeyFile.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/crypto.h"
#include "Platform/Platform.h"
#include "VaruRori.h"

#include <mbedtls/platform_util.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static const char *TAG = "OwnerTrust";

const char *const OWNERTRUST_VERIFIER_PATH = "/etc/vexa/certs/commissioning.verifier";
static const char OWNERTRUST_VERIFIER_FOLDER[] = "/etc/vexa/certs";

// 32 symbols, so 16 of them carry 80 bits. I, L and O are absent because Passcode_Fold turns them
// into 1 and 0; U is absent too and is refused.
static const char PASSCODE_ALPHABET[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
static const char PASSCODE_CONTEXT_LABEL[] = "VaruRori OwnerTrust PAKE v1";
static const char PASSCODE_SESSION_KEY_INFO[] = "VaruRori OwnerTrust v1 session key";
constexpr uint16_t PASSCODE_FILE_CRC_SEED = 0x5AC3;
// 4 single bytes, 4 of iterations, 32 of w0 and 65 of L make 105. Passcode_Parse uses the same
// layout with fixed offsets, so both must change together.
constexpr size_t PASSCODE_FILE_HEADER = 105;    /* everything before the salt */
constexpr size_t PASSCODE_CONTEXT_INPUT_LIMIT = 165;
constexpr size_t PASSCODE_SHORT_ID_LENGTH = 21;

/* Faults of a verifier file beyond those of the record itself. */
constexpr int PASSCODE_FILE_SIZE_MISMATCH = -8;
constexpr int PASSCODE_FILE_CRC_MISMATCH = -9;

// Meaningful only while the armed flag is 1. It lives in memory alone and is lost when the process
// ends.
static OwnerTrustVerifier s_SessionVerifier;
static uint8_t s_SessionVerifierArmed;

/* ---- the code ----------------------------------------------------------- */

static int Passcode_InAlphabet(char c)
{
    // strchr also finds the terminating zero, so it is excluded first. Otherwise a code that is
    // too short would count as valid and OwnerTrust_Passcode_IsCanonical would read past its end.
    return c != 0 && strchr(PASSCODE_ALPHABET, c) != NULL;
}

static int Passcode_IsSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-';
}

/* Upper case, then the look-alikes a reader types for 1 and 0. */
static char Passcode_Fold(char c)
{
    if (c >= 'a' && c <= 'z')
        c = (char)(c - 'a' + 'A');
    if (c == 'I' || c == 'L')
        return '1';
    if (c == 'O')
        return '0';
    return c;
}

// Spaces, line breaks and dashes may stand anywhere: "1o23-4567 89ab-cdef" gives
// "1023456789ABCDEF". Whenever out is given, a failure leaves it all zero, never a partial code.
int OwnerTrust_Passcode_Normalize(const char *text, char out[17])
{
    if (!out)
        return -1;
    memset(out, 0, OWNERTRUST_CODE_LENGTH + 1);
    if (!text)
        return -1;
    size_t n = 0;
    for (const char *p = text; *p; p++) {
        if (Passcode_IsSeparator(*p))
            continue;
        char c = Passcode_Fold(*p);
        // A 17th symbol is an error rather than cut off. Separators after the 16th still pass, as
        // they are skipped above.
        if (!Passcode_InAlphabet(c) || n == OWNERTRUST_CODE_LENGTH) {
            mbedtls_platform_zeroize(out, OWNERTRUST_CODE_LENGTH + 1);
            return -1;
        }
        out[n++] = c;
    }
    if (n == OWNERTRUST_CODE_LENGTH)
        return 0;
    mbedtls_platform_zeroize(out, OWNERTRUST_CODE_LENGTH + 1);
    return -1;
}

// Nothing is folded here, so lower case or a dash fails. The loop stops at the first zero byte, so
// a shorter string is not read beyond its end.
int OwnerTrust_Passcode_IsCanonical(const char *code)
{
    if (!code)
        return 0;
    for (size_t i = 0; i < OWNERTRUST_CODE_LENGTH; i++)
        if (!Passcode_InAlphabet(code[i]))
            return 0;
    return code[OWNERTRUST_CODE_LENGTH] == 0;
}

// Takes only a normalised code. The result is -1 for arguments out of range and -5 for any failure
// in the cryptography; the finer cause is only logged.
int OwnerTrust_Passcode_Derive(const char *code, const uint8_t *salt, size_t saltLength, uint32_t iterations,
                               uint8_t w0[32], uint8_t L[65])
{
    if (!code || !salt || !w0 || !L || saltLength < OWNERTRUST_VERIFIER_MIN_SALT ||
        saltLength > OWNERTRUST_VERIFIER_MAX_SALT || iterations < OWNERTRUST_VERIFIER_MIN_ITERATIONS ||
        !OwnerTrust_Passcode_IsCanonical(code))
        return -1;
    // Used only to compute L = w1*G and then wiped. The SPAKE2+ verifier works from w0 and L, so
    // w1 never enters a record.
    uint8_t w1[SPAKE2P_SCALAR_SIZE];
    int result = Spake2p_DeriveW0W1FromPassword((const uint8_t *)code, OWNERTRUST_CODE_LENGTH, salt, saltLength,
                                                iterations, w0, w1);
    if (result == -2)
        NLOG_ERR(TAG, "Passcode PBKDF2 failed: %i", result);
    else if (result != 0)
        NLOG_ERR(TAG, "Passcode scalar reduction failed");
    else if (MatterCrypto_P256_MulG(w1, L) != 0) {
        NLOG_ERR(TAG, "Passcode L = w1*G failed");
        result = -5;
    }
    mbedtls_platform_zeroize(w1, sizeof(w1));
    if (result == 0)
        return 0;
    // A failure may come after w0 has been written, so both outputs are cleared and the caller
    // cannot go on with half a result.
    mbedtls_platform_zeroize(w0, SPAKE2P_SCALAR_SIZE);
    mbedtls_platform_zeroize(L, SPAKE2P_POINT_SIZE);
    return -5;
}

/* ---- the record --------------------------------------------------------- */

static int Passcode_AllZero(const uint8_t *bytes, size_t length)
{
    // All bytes are combined without an early exit, because the input is the secret w0.
    uint8_t any = 0;
    for (size_t i = 0; i < length; i++)
        any |= bytes[i];
    return any == 0;
}

// The code names the first failing field and ends up in the logs. The salt bounds matter beyond
// this check: Passcode_Serialize and Passcode_ContextHash copy saltLength bytes on the strength of
// them.
int OwnerTrust_Passcode_Validate(const OwnerTrustVerifier *record)
{
    if (!record)
        return -1;
    if (record->version != 1)
        return -2;
    // Version is already known to be 1 here, so kind must be 1 as well.
    if (record->kind != record->version)
        return -3;
    if (record->saltLength < OWNERTRUST_VERIFIER_MIN_SALT || record->saltLength > OWNERTRUST_VERIFIER_MAX_SALT)
        return -4;
    if (record->iterations < OWNERTRUST_VERIFIER_MIN_ITERATIONS)
        return -5;
    if (Passcode_AllZero(record->w0, sizeof(record->w0)))
        return -6;
    if (MatterCrypto_P256_PointValid(record->L) != 0)
        return -7;
    return 0;
}

/* ---- the session verifier ---------------------------------------------- */

int OwnerTrust_Passcode_ArmSessionVerifier(const OwnerTrustVerifier *record)
{
    // Validation also rejects a null record, so the copy below needs no test of its own. A refused
    // record leaves an earlier armed one in place.
    int valid = OwnerTrust_Passcode_Validate(record);
    if (valid != 0) {
        NLOG_ERR(TAG, "Refusing to arm an invalid session verifier (%i)", valid);
        return -1;
    }
    memcpy(&s_SessionVerifier, record, sizeof(s_SessionVerifier));
    s_SessionVerifierArmed = 1;
    /* Ahead of the first share; a failure here only means that step
     * computes them itself. */
    Spake2p_PrepareBlinding(s_SessionVerifier.w0);
    return 0;
}

// The prepared blinding goes too, since it was made from this record's w0. A session already begun
// holds its own copy of the record.
void OwnerTrust_Passcode_DisarmSessionVerifier(void)
{
    mbedtls_platform_zeroize(&s_SessionVerifier, sizeof(s_SessionVerifier));
    s_SessionVerifierArmed = 0;
    Spake2p_ForgetBlinding();
}

int OwnerTrust_Passcode_SessionVerifierArmed(void)
{
    return s_SessionVerifierArmed;
}

// A fresh random salt makes the same code give a different record each time. On -5 the record may
// be partly filled, and the caller has to wipe it.
static int Passcode_BuildFromCode(const char *code, uint32_t iterations, OwnerTrustVerifier *record)
{
    record->version = 1;
    record->kind = 1;
    record->saltLength = OWNERTRUST_VERIFIER_MIN_SALT;
    record->iterations = iterations;
    if (MatterCrypto_RandomBytes(record->salt, record->saltLength) != 0)
        return -5;
    return OwnerTrust_Passcode_Derive(code, record->salt, record->saltLength, iterations, record->w0, record->L) == 0
               ? 0
               : -5;
}

// Arms a verifier from typed text without touching the file. The result is -1 for a bad code, too
// few iterations or a record that is refused, and -5 when the random source or the derivation
// fails.
int OwnerTrust_Passcode_ArmFromCode(const char *text, uint32_t iterations)
{
    if (!text || iterations < OWNERTRUST_VERIFIER_MIN_ITERATIONS)
        return -1;
    char code[OWNERTRUST_CODE_LENGTH + 1];
    OwnerTrustVerifier scratch;
    // Also gives the reserved byte and any salt bytes beyond saltLength a defined value, as
    // Passcode_BuildFromCode does not set them.
    memset(&scratch, 0, sizeof(scratch));
    int result = OwnerTrust_Passcode_Normalize(text, code) == 0 ? 0 : -1;
    if (result == 0)
        result = Passcode_BuildFromCode(code, iterations, &scratch);
    if (result == 0 && OwnerTrust_Passcode_ArmSessionVerifier(&scratch) != 0)
        result = -1;
    mbedtls_platform_zeroize(code, sizeof(code));
    mbedtls_platform_zeroize(&scratch, sizeof(scratch));
    return result;
}

/* ---- the verifier file ------------------------------------------------- */

static size_t Passcode_FileLength(uint8_t saltLength)
{
    // The 2 is the CRC at the end: a 16-byte salt gives 105 + 16 + 2 = 123 bytes.
    return PASSCODE_FILE_HEADER + saltLength + 2;
}

/* The record's file form into out (OWNERTRUST_VERIFIER_FILE_MAX bytes):
 * its length. */
static int Passcode_Serialize(const OwnerTrustVerifier *record, uint8_t *out)
{
    size_t n = 0;
    out[n++] = record->version;
    out[n++] = record->kind;
    out[n++] = record->saltLength;
    out[n++] = record->reserved;
    n += (size_t)Memory_UInt32ToBufferLE(&record->iterations, out + n);
    memcpy(out + n, record->w0, sizeof(record->w0));
    n += sizeof(record->w0);
    memcpy(out + n, record->L, sizeof(record->L));
    n += sizeof(record->L);
    memcpy(out + n, record->salt, record->saltLength);
    n += record->saltLength;
    // Covers everything written so far, header included, and is itself stored little-endian after
    // the salt.
    uint16_t crc = crc16(PASSCODE_FILE_CRC_SEED, out, (uint32_t)n);
    n += (size_t)Memory_UInt16ToBufferLE(&crc, out + n);
    return (int)n;
}

/* A record from the file's bytes: 0, or the fault (the record's own
 * validation code, or a size or CRC mismatch). */
static int Passcode_Parse(const uint8_t *bytes, size_t length, OwnerTrustVerifier *record)
{
    // Read before the length is compared, so it relies on the lower size limit in
    // Passcode_ReadFile. It is range-checked first because it decides both the expected length and
    // the size of the salt copy.
    uint8_t saltLength = bytes[2];
    if (saltLength < OWNERTRUST_VERIFIER_MIN_SALT || saltLength > OWNERTRUST_VERIFIER_MAX_SALT)
        return -4;
    // The length must match exactly, so a file with extra bytes at the end is refused as well as a
    // short one.
    if (length != Passcode_FileLength(saltLength))
        return PASSCODE_FILE_SIZE_MISMATCH;
    // With a 16-byte salt the CRC covers bytes 0 to 120 and is stored in bytes 121 and 122.
    size_t covered = PASSCODE_FILE_HEADER + saltLength;
    uint16_t stored = 0;
    Memory_ParseUInt16LE(bytes + covered, &stored);
    if (stored != crc16(PASSCODE_FILE_CRC_SEED, bytes, (uint32_t)covered))
        return PASSCODE_FILE_CRC_MISMATCH;
    record->version = bytes[0];
    record->kind = bytes[1];
    record->saltLength = saltLength;
    record->reserved = bytes[3];
    Memory_ParseUInt32LE(bytes + 4, &record->iterations);
    memcpy(record->w0, bytes + 8, sizeof(record->w0));
    memcpy(record->L, bytes + 40, sizeof(record->L));
    memcpy(record->salt, bytes + PASSCODE_FILE_HEADER, saltLength);
    // A matching CRC shows only that the bytes are as they were written; the values still have to
    // pass the record's own rules.
    return OwnerTrust_Passcode_Validate(record);
}

/* The whole file into bytes: 0 with its length, or -3 (logged). */
static int Passcode_ReadFile(FILE *file, uint8_t *bytes, size_t *length)
{
    struct stat status;
    memset(&status, 0, sizeof(status));
    // The size is taken from the open handle, so it belongs to the file being read. The upper
    // limit keeps fread inside the caller's buffer of OWNERTRUST_VERIFIER_FILE_MAX bytes.
    if (fstat(fileno(file), &status) != 0 || status.st_size < (off_t)OWNERTRUST_VERIFIER_FILE_MIN ||
        status.st_size > (off_t)OWNERTRUST_VERIFIER_FILE_MAX) {
        NLOG_ERR(TAG, "Commissioning verifier has an impossible size (%u bytes)", (unsigned)status.st_size);
        return -3;
    }
    size_t size = (size_t)status.st_size;
    size_t got = fread(bytes, 1, size, file);
    if (got != size) {
        NLOG_ERR(TAG, "Short read on the commissioning verifier (%i of %u)", (int)got, (unsigned)size);
        return -3;
    }
    *length = size;
    return 0;
}

// -2 means the file could not be opened, and is not logged here; -3 means it was unreadable or
// invalid, and is. After either one the record is all zero.
int OwnerTrust_Passcode_LoadVerifier(OwnerTrustVerifier *record)
{
    if (!record)
        return -1;
    memset(record, 0, sizeof(*record));
    FILE *file = fopen(Platform_Path(OWNERTRUST_VERIFIER_PATH), "rb");
    if (!file)
        return -2;
    uint8_t bytes[OWNERTRUST_VERIFIER_FILE_MAX];
    size_t length = 0;
    int result = Passcode_ReadFile(file, bytes, &length);
    fclose(file);
    if (result == 0) {
        int fault = Passcode_Parse(bytes, length, record);
        if (fault != 0) {
            NLOG_ERR(TAG, "Commissioning verifier is invalid (%i) — this unit cannot be enrolled", fault);
            result = -3;
        }
    }
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    if (result != 0)
        mbedtls_platform_zeroize(record, sizeof(*record));
    return result;
}

// Without an armed verifier the file is read and validated in full at each call, so a damaged file
// counts as not provisioned and logs its fault every time.
int OwnerTrust_Passcode_IsProvisioned(void)
{
    if (s_SessionVerifierArmed)
        return 1;
    OwnerTrustVerifier record;
    int loaded = OwnerTrust_Passcode_LoadVerifier(&record);
    mbedtls_platform_zeroize(&record, sizeof(record));
    return loaded == 0;
}

static int Passcode_WriteFile(const uint8_t *bytes, size_t length)
{
    // The result is not looked at; a folder that could not be made shows up as a failed write
    // below.
    Folder_CreateRecursive(OWNERTRUST_VERIFIER_FOLDER, 0700);
    int written = KeyFile_Write(OWNERTRUST_VERIFIER_PATH, bytes, length, 0);
    if (written == 0)
        return 0;
    if (written == -1)
        NLOG_ERR(TAG, "Could not open the verifier scratch file: %s", strerror(errno));
    else if (written == -2 || written == -3)
        NLOG_ERR(TAG, "Short write to the verifier scratch file");
    else
        NLOG_ERR(TAG, "Could not promote the verifier scratch file: %s", strerror(errno));
    // The different write faults are told apart only in the log; the caller sees one code.
    return -8;
}

int OwnerTrust_Passcode_WriteVerifier(const OwnerTrustVerifier *record)
{
    int valid = OwnerTrust_Passcode_Validate(record);
    if (valid != 0) {
        NLOG_ERR(TAG, "Refusing to provision an invalid commissioning verifier (%i)", valid);
        return -1;
    }
    int32_t state = OwnerTrust_GetState();
    // An owned device keeps a verifier that is armed or loads correctly. If none is armed and the
    // file is missing or invalid, writing is allowed in any state.
    if (state != OWNERTRUST_STATE_UNOWNED && OwnerTrust_Passcode_IsProvisioned()) {
        NLOG_ERR(TAG, "Refusing to replace the commissioning verifier: the device is owned (state %i)", (int)state);
        return -7;
    }
    uint8_t bytes[OWNERTRUST_VERIFIER_FILE_MAX];
    int length = Passcode_Serialize(record, bytes);
    int expected = (int)Passcode_FileLength(record->saltLength);
    int result = 0;
    // Catches Passcode_Serialize and Passcode_FileLength drifting apart. Passcode_Parse would
    // refuse a file of any other length, so it must not replace the present one.
    if (length != expected) {
        NLOG_ERR(TAG, "Verifier serialize length mismatch: %i vs %i", length, expected);
        NLOG_ERR(TAG, "Could not serialize the commissioning verifier: %i", -1);
        result = -1;
    }
    if (result == 0)
        result = Passcode_WriteFile(bytes, (size_t)length);
    mbedtls_platform_zeroize(bytes, sizeof(bytes));
    return result;
}

/* ---- the passcode session ---------------------------------------------- */

/* SHA-256(label || device short id || salt || iterations LE32): both sides
 * bind the exchange to this controller and this verifier. */
static int Passcode_ContextHash(const OwnerTrustVerifier *record, uint8_t out[32])
{
    uint8_t input[PASSCODE_CONTEXT_INPUT_LIMIT];
    size_t label = sizeof(PASSCODE_CONTEXT_LABEL) - 1;
    // The label has 27 bytes, the id 21 and the iterations 4, so a 16-byte salt gives 68 in total.
    size_t total = label + PASSCODE_SHORT_ID_LENGTH + record->saltLength + 4;
    if (total >= sizeof(input)) {
        NLOG_ERR(TAG, "PAKE context inputs do not fit (%i bytes)", (int)total);
        return -5;
    }
    const char *shortId = ComID_ToShortString(&g_VaruRori.deviceId);
    size_t n = 0;
    memcpy(input, PASSCODE_CONTEXT_LABEL, label);
    n += label;
    // Copied as 21 raw characters without a terminator, so the short form must be at least that
    // long. The prover has to hash the same bytes, or the confirmations will not match.
    memcpy(input + n, shortId, PASSCODE_SHORT_ID_LENGTH);
    n += PASSCODE_SHORT_ID_LENGTH;
    memcpy(input + n, record->salt, record->saltLength);
    n += record->saltLength;
    n += (size_t)Memory_UInt32ToBufferLE(&record->iterations, input + n);
    int result = MatterCrypto_SHA256(input, n, out) == 0 ? 0 : -5;
    mbedtls_platform_zeroize(input, sizeof(input));
    return result;
}

// The session is wiped before the record is read, so record must not point into the same session.
// The result is -3 for an invalid record and -5 for a cryptographic failure, after which the
// session is all zero again.
int OwnerTrust_Passcode_BeginSessionWith(OwnerTrustPasscodeSession *session, const OwnerTrustVerifier *record)
{
    if (!session || !record)
        return -1;
    mbedtls_platform_zeroize(session, sizeof(*session));
    if (OwnerTrust_Passcode_Validate(record) != 0)
        return -3;
    memcpy(&session->verifier, record, sizeof(session->verifier));
    if (Passcode_ContextHash(record, session->contextHash) != 0) {
        OwnerTrust_Passcode_EndSession(session);
        return -5;
    }
    if (Spake2p_Verifier_Begin(&session->pake, session->contextHash, record->w0, record->L) != 0) {
        NLOG_ERR(TAG, "SPAKE2+ verifier could not be started");
        OwnerTrust_Passcode_EndSession(session);
        return -5;
    }
    session->state = OWNERTRUST_PASSCODE_BEGUN;
    return 0;
}

int OwnerTrust_Passcode_BeginSession(OwnerTrustPasscodeSession *session)
{
    if (!session)
        return -1;
    // OwnerTrust_Passcode_BeginSessionWith wipes too, but is not reached when loading fails;
    // without this line an older session would survive that failure.
    mbedtls_platform_zeroize(session, sizeof(*session));
    OwnerTrustVerifier record;
    int result = 0;
    if (s_SessionVerifierArmed)
        memcpy(&record, &s_SessionVerifier, sizeof(record));
    else
        result = OwnerTrust_Passcode_LoadVerifier(&record);
    if (result == 0)
        result = OwnerTrust_Passcode_BeginSessionWith(session, &record);
    mbedtls_platform_zeroize(&record, sizeof(record));
    return result;
}

// Ends the exchange for good: the secrets go at once, and OwnerTrust_Passcode_Step then answers -4
// until a new session is begun. The code is handed back so that callers can fail in one statement.
static int Passcode_Poison(OwnerTrustPasscodeSession *session, int code)
{
    mbedtls_platform_zeroize(&session->pake, sizeof(session->pake));
    mbedtls_platform_zeroize(session->verifier.w0, sizeof(session->verifier.w0));
    mbedtls_platform_zeroize(session->verifier.L, sizeof(session->verifier.L));
    session->state = OWNERTRUST_PASSCODE_POISONED;
    return code;
}

// The output takes the verifier's share first and its confirmation directly after it, so it needs
// room for OWNERTRUST_PASSCODE_STEP_MAX bytes.
static int Passcode_AnswerShare(OwnerTrustPasscodeSession *session, const uint8_t *X, uint8_t *output,
                                size_t *outputLength)
{
    if (Spake2p_Verifier_Process(&session->pake, X, NULL, output, output + SPAKE2P_POINT_SIZE) != 0) {
        // The whole buffer is cleared, as part of an answer may have been written before the
        // failure.
        mbedtls_platform_zeroize(output, OWNERTRUST_PASSCODE_STEP_MAX);
        NLOG_WRN(TAG, "PAKE: the prover share was rejected");
        return Passcode_Poison(session, -5);
    }
    *outputLength = OWNERTRUST_PASSCODE_STEP_MAX;
    session->state = OWNERTRUST_PASSCODE_ANSWERED;
    return 0;
}

// A matching confirmation shows that the prover derived the same secrets from the code. A mismatch
// poisons the session, so each session allows a single guess.
static int Passcode_CheckConfirmation(OwnerTrustPasscodeSession *session, const uint8_t *cA)
{
    if (Spake2p_Verifier_Confirm(&session->pake, cA) != 0) {
        NLOG_WRN(TAG, "PAKE: prover confirmation mismatch — session refused");
        return Passcode_Poison(session, -6);
    }
    session->state = OWNERTRUST_PASSCODE_CONFIRMED;
    return 0;
}

// State and input length together choose the action. The output arguments are required in both
// steps, but the confirmation step writes no answer and leaves the length 0.
int OwnerTrust_Passcode_Step(OwnerTrustPasscodeSession *session, const uint8_t *input, size_t inputLength,
                             uint8_t *output, size_t *outputLength)
{
    if (!session || !input || !output || !outputLength)
        return -1;
    *outputLength = 0;
    if (session->state == OWNERTRUST_PASSCODE_BEGUN && inputLength == SPAKE2P_POINT_SIZE)
        return Passcode_AnswerShare(session, input, output, outputLength);
    if (session->state == OWNERTRUST_PASSCODE_ANSWERED && inputLength == SPAKE2P_CONFIRM_SIZE)
        return Passcode_CheckConfirmation(session, input);
    // A message of the wrong length in mid-exchange costs the session; the prover cannot simply
    // send it again.
    if (session->state == OWNERTRUST_PASSCODE_BEGUN || session->state == OWNERTRUST_PASSCODE_ANSWERED)
        return Passcode_Poison(session, -4);
    // Reached when no message is expected, for example after confirmation. The state is left
    // alone, so a stray message does not undo a confirmed session.
    return -4;
}

// Refused with -4 before the prover is confirmed, because until then Ke may not be shared with
// anyone who knows the code. The derivation has no random part, so repeated calls give the same
// key.
int OwnerTrust_Passcode_SessionKey(const OwnerTrustPasscodeSession *session, uint8_t key[32])
{
    if (!session || !key)
        return -1;
    if (session->state != OWNERTRUST_PASSCODE_CONFIRMED)
        return -4;
    if (MatterCrypto_HKDF_SHA256(session->pake.Ke, sizeof(session->pake.Ke), session->contextHash,
                                 sizeof(session->contextHash), (const uint8_t *)PASSCODE_SESSION_KEY_INFO,
                                 sizeof(PASSCODE_SESSION_KEY_INFO) - 1, key, 32) != 0) {
        mbedtls_platform_zeroize(key, 32);
        NLOG_ERR(TAG, "PAKE session-key derivation failed");
        return -5;
    }
    return 0;
}

// A confirmed session still holds Ke and the verifier, so it must end here once the key is taken.
// Null and repeated calls do no harm.
void OwnerTrust_Passcode_EndSession(OwnerTrustPasscodeSession *session)
{
    if (session)
        mbedtls_platform_zeroize(session, sizeof(*session));
}
