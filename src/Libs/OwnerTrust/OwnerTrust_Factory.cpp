/*
 * Turns one console line into one operation on the unit and a short text reply.
 * OwnerTrust_Factory_Execute trims the line, looks the command word up in a table and calls its
 * handler. Handlers that take an argument decode it from Base64 first, and every outcome goes
 * through Factory_Reply, which writes the text and hands back the same code. Two things outlast a
 * call: the SPAKE2+ session, which factory.pake.begin opens and factory.pake.step advances, and
 * the flag that a wipe was started. A unit that already holds a verifier must be wiped before it
 * takes another.
 */
#include "Libs/OwnerTrust/OwnerTrust_Factory.h"

#include "Libs/Codec/base64.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Attest.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Platform/Platform.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *TAG = "OwnerTrust";

static uint8_t g_FactoryWiped;
// One exchange spans several console lines, so its state lives here between them. There is a
// single session: beginning a new one discards the old.
static OwnerTrustPasscodeSession g_FactoryPake;

static const char *const FACTORY_HELP =
    "help ? factory.pubkey factory.root factory.cert <b64> factory.verifier <b64> factory.pake.begin "
    "factory.pake.step <b64> factory.wipe factory.audit";
static const char *const FACTORY_AUDIT =
    "audit secure_boot=0 secure_boot_release=0 flash_enc=0 flash_enc_mode=HOST flash_enc_release=0";

/* Big enough for the Base64 of a 1024-byte blob and the "OK " before it. */
typedef char FactoryText[1400];

int OwnerTrust_Factory_Initialize(void)
{
    g_FactoryWiped = 0;
    return 0;
}

int OwnerTrust_Factory_WipedThisBoot(void)
{
    return g_FactoryWiped ? 1 : 0;
}

/* The whole text must be Base64 (padding only at the end): the decoder on
 * its own stops quietly at the first foreign character. Bytes decoded, or
 * -1 when the text is not Base64 or decodes to more than capacity. */
static int Factory_Decode(const char *text, uint8_t *out, size_t capacity)
{
    // The argument "QUI=" has length 4 and one pad character, so 4 / 4 * 3 - 1 = 2 bytes come out.
    // The size is checked against capacity before the decoder writes anything.
    size_t length = strlen(text);
    // Refusing the empty text here also keeps the padding loop in bounds: at least four characters
    // exist, and it looks at the last two at most.
    if (length == 0 || length % 4 != 0)
        return -1;
    size_t pad = 0;
    while (pad < 2 && text[length - 1 - pad] == '=')
        pad++;
    for (size_t i = 0; i < length - pad; i++)
        if (!base64_is_base64(text[i]))
            return -1;
    if (length / 4 * 3 - pad > capacity)
        return -1;
    return base64_decode_s(text, (uint32_t)(length - pad), out, (int)capacity);
}

static int Factory_Reply(char *reply, size_t size, int code, const char *text)
{
    // The reply buffer is optional; without one the caller still gets the code. Text that does not
    // fit is cut by snprintf and does not change the code.
    if (reply && size) {
        if (code != 0)
            snprintf(reply, size, "ERR %i", code);
        else if (text && text[0])
            snprintf(reply, size, "OK %s", text);
        else
            snprintf(reply, size, "OK");
    }
    return code;
}

/* "OK" and the Base64 of the bytes. */
static int Factory_ReplyBytes(char *reply, size_t size, const uint8_t *bytes, size_t length)
{
    // A full 1024-byte blob encodes to 342 groups of four, 1368 characters, which leaves room for
    // the terminator.
    FactoryText text;
    if (base64_encode_s(bytes, (uint32_t)length, text, (int)sizeof(text)) < 0)
        return Factory_Reply(reply, size, -5, nullptr);
    return Factory_Reply(reply, size, 0, text);
}

static int Factory_PubKey(char *reply, size_t size)
{
    uint8_t record[OWNERTRUST_FACTORY_BLOB_MAX];
    uint32_t length = sizeof(record);
    if (OwnerTrust_Attest_GetDevicePublicKey(record, &length) != 0)
        return Factory_Reply(reply, size, -5, nullptr);
    return Factory_ReplyBytes(reply, size, record, length);
}

static int Factory_Root(char *reply, size_t size)
{
    uuid master;
    if (ComPublicKey_GetMasterUUID(&master) != 0)
        return Factory_Reply(reply, size, -5, nullptr);
    return Factory_Reply(reply, size, 0, master.text);
}

static int Factory_Cert(const char *argument, char *reply, size_t size)
{
    uint8_t cert[OWNERTRUST_FACTORY_BLOB_MAX];
    int length = Factory_Decode(argument, cert, sizeof(cert));
    // A decoded length of 0 is refused together with -1, so an empty certificate never reaches the
    // store.
    if (length <= 0)
        return Factory_Reply(reply, size, -4, nullptr);
    int result = OwnerTrust_Attest_StoreCert(cert, (uint32_t)length);
    return Factory_Reply(reply, size, result == 0 ? 0 : -5, nullptr);
}

static uint32_t Factory_ReadU32LE(const uint8_t *p)
{
    // The bytes are widened before the shift, because a top byte of 0x80 or more shifted by 24
    // would not fit a signed int. The bytes 10 27 00 00 (hex) give 10000.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* 0 and the record, -4 when the bytes are not one. */
static int Factory_ParseVerifier(const uint8_t *bytes, size_t length, OwnerTrustVerifier *record)
{
    // Bounding the length first makes sure that the salt length byte and the fixed fields can be
    // read.
    if (length < OWNERTRUST_FACTORY_VERIFIER_FIXED + OWNERTRUST_VERIFIER_MIN_SALT ||
        length > OWNERTRUST_FACTORY_VERIFIER_FIXED + OWNERTRUST_VERIFIER_MAX_SALT)
        return -4;
    uint8_t salt = bytes[1];
    // The salt has to fill the rest exactly: a salt length byte of n needs 103 + n bytes in all,
    // so both truncated and trailing data are refused.
    if (salt < OWNERTRUST_VERIFIER_MIN_SALT || salt > OWNERTRUST_VERIFIER_MAX_SALT ||
        length != OWNERTRUST_FACTORY_VERIFIER_FIXED + salt)
        return -4;
    memset(record, 0, sizeof(*record));
    // The version is set here because the argument does not carry one. The layout read below is
    // kind at 0, salt length at 1, iterations at 2, w0 at 6 (32 bytes), L at 38 (65 bytes) and the
    // salt at 103.
    record->version = 1;
    record->kind = bytes[0];
    record->saltLength = salt;
    record->iterations = Factory_ReadU32LE(bytes + 2);
    memcpy(record->w0, bytes + 6, sizeof(record->w0));
    memcpy(record->L, bytes + 38, sizeof(record->L));
    memcpy(record->salt, bytes + OWNERTRUST_FACTORY_VERIFIER_FIXED, salt);
    return 0;
}

static int Factory_Verifier(const char *argument, char *reply, size_t size)
{
    // Tested before the argument is decoded, so a provisioned unit answers -3 even to a malformed
    // verifier and its record is never overwritten from here.
    if (OwnerTrust_Passcode_IsProvisioned()) {
        NLOG_ERR(TAG, "factory.verifier: refused — this unit is already provisioned (run factory.wipe first; "
                      "re-commissioning is re-manufacture, PP §14)");
        return Factory_Reply(reply, size, -3, nullptr);
    }
    uint8_t bytes[OWNERTRUST_FACTORY_VERIFIER_FIXED + OWNERTRUST_VERIFIER_MAX_SALT];
    int length = Factory_Decode(argument, bytes, sizeof(bytes));
    OwnerTrustVerifier record;
    if (length <= 0 || Factory_ParseVerifier(bytes, (size_t)length, &record) != 0)
        return Factory_Reply(reply, size, -4, nullptr);
    int result = OwnerTrust_Passcode_WriteVerifier(&record);
    // The record holds w0, so the copy on the stack is cleared whether or not the write succeeded.
    memset(&record, 0, sizeof(record));
    return Factory_Reply(reply, size, result == 0 ? 0 : -5, nullptr);
}

static int Factory_PakeBegin(char *reply, size_t size)
{
    // Ending the previous session first lets the rig begin again at any point, also in the middle
    // of an exchange.
    OwnerTrust_Passcode_EndSession(&g_FactoryPake);
    if (OwnerTrust_Passcode_BeginSession(&g_FactoryPake) != 0) {
        OwnerTrust_Passcode_EndSession(&g_FactoryPake);
        return Factory_Reply(reply, size, -5, nullptr);
    }
    return Factory_Reply(reply, size, 0, nullptr);
}

static int Factory_PakeStep(const char *argument, char *reply, size_t size)
{
    uint8_t input[OWNERTRUST_FACTORY_BLOB_MAX];
    int length = Factory_Decode(argument, input, sizeof(input));
    // Text that cannot be decoded gives -4 and leaves the session as it was, so the step can be
    // sent again. A refusal by the exchange itself, below, ends the session and needs a new
    // factory.pake.begin.
    if (length <= 0)
        return Factory_Reply(reply, size, -4, nullptr);
    uint8_t output[OWNERTRUST_PASSCODE_STEP_MAX];
    size_t outputLength = 0;
    if (OwnerTrust_Passcode_Step(&g_FactoryPake, input, (size_t)length, output, &outputLength) != 0) {
        OwnerTrust_Passcode_EndSession(&g_FactoryPake);
        return Factory_Reply(reply, size, -5, nullptr);
    }
    // The rig tells the end of the exchange by the bare "OK". Earlier steps answer "OK" and the
    // Base64 of the message it must process next.
    if (g_FactoryPake.state == OWNERTRUST_PASSCODE_CONFIRMED) {
        OwnerTrust_Passcode_EndSession(&g_FactoryPake);
        return Factory_Reply(reply, size, 0, nullptr);
    }
    return Factory_ReplyBytes(reply, size, output, outputLength);
}

// An unowned unit may be wiped without asking anyone. Otherwise the module decides, and with no
// module or no resetAllowed callback the answer is no.
static int Factory_WipeAllowed(void)
{
    if (OwnerTrust_GetState() == OWNERTRUST_STATE_UNOWNED)
        return 1;
    const OwnerTrustModule *module = OwnerTrust_GetModule();
    return module && module->resetAllowed && module->resetAllowed(module->context) != 0;
}

static int Factory_Wipe(char *reply, size_t size)
{
    if (!Factory_WipeAllowed()) {
        NLOG_ERR(TAG, "factory.wipe: refused — the module's reset conditions are not met (PP §13)");
        return Factory_Reply(reply, size, -3, nullptr);
    }
    // Set before the reset runs, so a wipe that fails part way also counts as one for
    // OwnerTrust_Factory_WipedThisBoot. A refused wipe does not.
    g_FactoryWiped = 1;
    int result = OwnerTrust_Reset();
    // When the reset fails the verifier files are left in place, so the unit still counts as
    // provisioned and the wipe can be repeated.
    if (result != 0) {
        NLOG_ERR(TAG, "factory.wipe: OwnerTrust_Reset failed (%i)", result);
        return Factory_Reply(reply, size, -5, nullptr);
    }
    char path[512];
    snprintf(path, sizeof(path), "%s.tmp", OWNERTRUST_VERIFIER_PATH);
    // The results of both unlinks are ignored, since a unit that was never provisioned has no such
    // files and its wipe should still answer "OK".
    unlink(Platform_Path(OWNERTRUST_VERIFIER_PATH));
    unlink(Platform_Path(path));
    return Factory_Reply(reply, size, 0, nullptr);
}

/* The command word matches when the end of the line, a blank or a tab
 * follows it; *argument is then the rest after blanks and tabs. */
static int Factory_Match(const char *line, const char *word, const char **argument)
{
    size_t length = strlen(word);
    if (strncmp(line, word, length) != 0)
        return 0;
    const char *rest = line + length;
    // Without this test a word would match any longer one that starts with it, such as "helper"
    // for "help". Because the whole word must match, the order of the command table does not
    // matter.
    if (*rest && *rest != ' ' && *rest != '\t')
        return 0;
    rest += strspn(rest, " \t");
    *argument = rest;
    return 1;
}

typedef int (*FactoryPlain)(char *reply, size_t size);
typedef int (*FactoryWithArgument)(const char *argument, char *reply, size_t size);

// A row sets exactly one of the two handlers. Execute calls withArgument whenever plain is null,
// so a row with neither would call a null pointer.
typedef struct FactoryCommand {
    const char *word;
    FactoryPlain plain;
    FactoryWithArgument withArgument;
} FactoryCommand;

static int Factory_Help(char *reply, size_t size)
{
    return Factory_Reply(reply, size, 0, FACTORY_HELP);
}

static int Factory_Audit(char *reply, size_t size)
{
    return Factory_Reply(reply, size, 0, FACTORY_AUDIT);
}

static const FactoryCommand FACTORY_COMMANDS[] = {
    {"help", Factory_Help, nullptr},
    {"?", Factory_Help, nullptr},
    {"factory.pubkey", Factory_PubKey, nullptr},
    {"factory.root", Factory_Root, nullptr},
    {"factory.cert", nullptr, Factory_Cert},
    {"factory.verifier", nullptr, Factory_Verifier},
    {"factory.pake.begin", Factory_PakeBegin, nullptr},
    {"factory.pake.step", nullptr, Factory_PakeStep},
    {"factory.wipe", Factory_Wipe, nullptr},
    {"factory.audit", Factory_Audit, nullptr},
};

int OwnerTrust_Factory_Execute(const char *line, char *reply, size_t replySize)
{
    // The limit applies to the line as received, blanks included. It guarantees that the trimmed
    // copy and its terminator fit into text.
    if (!line || strlen(line) > OWNERTRUST_FACTORY_LINE_MAX)
        return Factory_Reply(reply, replySize, -1, nullptr);
    char text[OWNERTRUST_FACTORY_LINE_MAX + 1];
    const char *start = line + strspn(line, " \t");
    size_t length = strlen(start);
    // Carriage return and newline are dropped at the end only, so a line may arrive with its line
    // ending. A line of nothing but blanks and line endings comes down to length 0 and gets -1.
    while (length && strchr(" \t\r\n", start[length - 1]))
        length--;
    if (length == 0)
        return Factory_Reply(reply, replySize, -1, nullptr);
    memcpy(text, start, length);
    text[length] = 0;
    for (const FactoryCommand &command : FACTORY_COMMANDS) {
        const char *argument = nullptr;
        if (!Factory_Match(text, command.word, &argument))
            continue;
        // Commands without an argument ignore whatever follows the word, so "factory.root x"
        // answers like "factory.root".
        if (command.plain)
            return command.plain(reply, replySize);
        if (!*argument)
            return Factory_Reply(reply, replySize, -1, nullptr);
        return command.withArgument(argument, reply, replySize);
    }
    return Factory_Reply(reply, replySize, -2, nullptr);
}
