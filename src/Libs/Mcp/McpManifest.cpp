/*
 * Decides whether a token gives access to this device, working from signed manifests that list
 * sites and hashed token secrets. A manifest goes from JSON to a record, then to a fixed byte
 * transcript whose signature is checked against the owners' pinned keys; after that, installing it
 * updates its row in the seen table and fills a cache slot. Authorization reads the cache, so a
 * manifest has to be sent again after a restart, a cache clear or an eviction. The seen table
 * holds version high-water marks and blocks, and is what export and import carry. The tables and
 * the transcript buffer are statics used without a lock here, so calls must not overlap.
 */
#include "Libs/Mcp/McpManifest.h"

#include <string.h>

#include "Libs/Checksum/sha256.h"
#include "Libs/Codec/Memory.h"
#include "Libs/Codec/base64.h"
#include "Libs/Codec/hex.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/Encryption/ComKey.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

static const char *TAG = "McpManifest";

// Exactly 16 characters with no terminating zero, so sizeof gives the bytes that go into the
// transcript. A signature covers them: changing one makes existing manifests fail verification.
static const char TRANSCRIPT_TAG[16] = {'V', 'e', 'x', 'a', 'M', 'c', 'p', 'M',
                                        'a', 'n', 'i', 'f', 'e', 's', 't', '1'};
// 1 (v) + 16 (manifest id) + 4 (version) + 16 (signer id) + 1 (site count) + 1 (token count) = 39.
static const uint32_t TRANSCRIPT_HEADER = 39;       /* after the tag */
// 48 bytes of zero-padded name, then the 16-byte network id.
static const uint32_t TRANSCRIPT_SITE = 64;
// 32 (hash) + 4 (scope) + 8 (expiry) + 48 (zero-padded label) = 92.
static const uint32_t TRANSCRIPT_TOKEN = 92;

// What authorization needs from an installed manifest. Site names and token labels are left out,
// as no check reads them.
typedef struct McpCachedManifest {
    uint8_t inUse;
    uuid manifestId;
    uuid signer;
    uint32_t version;
    uint8_t siteCount;
    uint8_t siteNetworks[MCP_MANIFEST_SITES][UUID_SIZE];
    uint8_t tokenCount;
    struct {
        // SHA-256 of the token's 32-byte secret; the secret itself is not in the manifest.
        uint8_t hash[32];
        uint32_t scope;
        // Unix-style seconds as compared with the system time; 0 means the token does not expire.
        uint64_t expiresAt;
    } tokens[MCP_MANIFEST_TOKENS];
    // Value of s_CacheTick at the last install or successful authorization; the lower one is
    // evicted first.
    uint64_t tick;
} McpCachedManifest;

// A remembered match between a secret's digest and a token of one manifest. Misses are not stored,
// and the expiry is kept rather than judged, so it is compared with the clock again on each use.
typedef struct McpVerdict {
    uint8_t inUse;
    uint8_t manifestId[UUID_SIZE];
    uint8_t digest[32];
    uint32_t scope;
    uint64_t expiresAt;
    uint64_t tick;
} McpVerdict;

// Rows 0 to s_SeenCount - 1 are in use, without gaps: a row is overwritten when the table is full,
// but not removed on its own.
static McpSeenRow s_Seen[MCP_SEEN_ROWS];
static int32_t s_SeenCount;
static McpCachedManifest s_Cache[MCP_CACHE_SLOTS];
static uint64_t s_CacheTick;
static McpVerdict s_Verdicts[MCP_VERDICTS];
static uint64_t s_VerdictTick;

static const struct {
    int32_t code;
    const char *text;
} s_Reasons[] = {
    {-17, "internal"},     {-16, "manifestsFull"},  {-15, "scope"},          {-14, "expired"},
    {-13, "timeUnknown"},  {-12, "unknownSecret"},  {-11, "wrongSite"},      {-10, "blocked"},
    {-9, "badSignature"},  {-8, "notVerified"},     {-7, "noOwnerKey"},      {-6, "wrongSigner"},
    {-5, "staleManifest"}, {-4, "manifestFormat"},  {-3, "manifestNeeded"},  {-2, "badEncoding"},
    {-1, "badFormat"},     {0, ""},
};

// Gives a constant string that the caller must not free. Code 0 gives "", and a code outside the
// table gives "refused", so the result is not NULL.
const char *McpManifest_ReasonString(int32_t code)
{
    for (const auto &reason : s_Reasons)
        if (reason.code == code)
            return reason.text;
    return "refused";
}

// Hands the code back unchanged, so a caller can log and return in one statement.
int McpManifest_Refuse(int32_t code, const uuid *manifestId)
{
    // An empty id has nothing useful to print, so it is logged like a missing one.
    if (manifestId && !uuid_IsEmpty(manifestId->data))
        NLOG_WRN(TAG, "MCP request refused: %s (%s)", McpManifest_ReasonString(code), manifestId->text);
    else
        NLOG_WRN(TAG, "MCP request refused: %s", McpManifest_ReasonString(code));
    return code;
}

static uint64_t McpManifest_NowSeconds(void)
{
    // 0 stands for "clock not set" and ends up as such in firstSeen.
    return g_SystemTimeMS_IsSet ? SystemTimeMS(NULL) / 1000 : 0;
}

/* ---- Base64 ---- */

static int McpManifest_Base64Char(char c)
{
    // Takes both the standard alphabet and the URL form, which has '-' and '_' in place of '+' and
    // '/'.
    return base64_is_base64(c) || c == '-' || c == '_';
}

// Returns the decoder's result, which callers compare with a byte count, or a negative code: -1
// missing or empty text, -2 padding only, -3 not exactLength, -4 too large, -5 no memory, -6 bad
// character or length. An exactLength of 0 accepts any size up to capacity.
int McpManifest_DecodeBase64(const char *text, uint8_t *out, uint32_t capacity, uint32_t exactLength)
{
    if (!text || !out)
        return -1;
    size_t length = strlen(text);
    while (length && text[length - 1] == '=')
        length--;
    // The length is 0 here for "" and for text made only of '='; the first character tells them
    // apart.
    if (length == 0)
        return text[0] ? -2 : -1;
    // A coarse bound that stops very long text before it is scanned or copied. The exact test
    // against capacity comes further down.
    if (length > base64_length(capacity) + 8)
        return -4;
    for (size_t i = 0; i < length; i++)
        if (!McpManifest_Base64Char(text[i]))
            return -6;
    // One character left over after the groups of four carries 6 bits, too few for a byte.
    if (length % 4 == 1)
        return -6;
    /* Tokens and signatures fit on the stack; only an unusual capacity
     * needs the heap, so authorizing a token allocates nothing. */
    char local[512];
    // The copy has no terminating zero; the decoder is given the length instead.
    char *mapped = length <= sizeof(local) ? local : (char *)WAllocator_Alloc(length);
    if (!mapped)
        return -5;
    for (size_t i = 0; i < length; i++)
        mapped[i] = text[i] == '-' ? '+' : text[i] == '_' ? '/' : text[i];
    // Size without padding: 64 characters give 48 bytes, and 43 give 10 * 3 + 2 = 32.
    uint32_t decoded = (uint32_t)(length / 4 * 3 + (length % 4 == 3 ? 2 : length % 4 == 2 ? 1 : 0));
    // Stays -3 when the decoded size fits but differs from exactLength.
    int result = -3;
    if (decoded > capacity)
        result = -4;
    else if (!exactLength || decoded == exactLength)
        result = base64_decode_s(mapped, (uint32_t)length, out, (int)capacity);
    if (mapped != local)
        WAllocator_Free(mapped);
    return result;
}

/* ---- Parsing ---- */

static int McpManifest_ParseUuid(json_t *object, const char *key, uuid *out)
{
    // Jansson gives NULL for a missing key, a value that is not a string, or an object that is not
    // one, so a single test covers them all.
    const char *text = json_string_value(json_object_get(object, key));
    if (!text || !uuid_Validate(text) || uuid_Parse(out, text) != 0)
        return -4;
    // The empty id is refused because elsewhere it means "none", as in a seen row whose signer is
    // not known yet.
    return uuid_IsEmpty(out->data) ? -4 : 0;
}

/* An optional text of at most 48 characters; absent gives "". */
static int McpManifest_ParseText(json_t *object, const char *key, int required, char *out)
{
    json_t *value = json_object_get(object, key);
    // An absent optional text leaves out untouched; its "" comes from the memset in
    // McpManifest_Parse. A required text must be present but may be empty.
    if (!value)
        return required ? -4 : 0;
    const char *text = json_string_value(value);
    // 48 characters are accepted, so out needs room for 49 bytes with the terminator.
    if (!text || strlen(text) > MCP_MANIFEST_TEXT)
        return -4;
    strcpy(out, text);
    return 0;
}

// An absent key succeeds with 0; a present one must be an integer from 0 to max, otherwise the
// result is -4 and out is not written.
static int McpManifest_ParseUnsigned(json_t *object, const char *key, uint64_t max, uint64_t *out)
{
    json_t *value = json_object_get(object, key);
    if (!value) {
        *out = 0;
        return 0;
    }
    // JSON integers are signed, so the sign is tested before the cast: -1 would turn into a huge
    // unsigned value.
    if (!json_is_integer(value) || json_integer_value(value) < 0 || (uint64_t)json_integer_value(value) > max)
        return -4;
    *out = (uint64_t)json_integer_value(value);
    return 0;
}

static int McpManifest_ParseSite(json_t *site, McpManifestSite *out)
{
    if (!json_is_object(site) || McpManifest_ParseText(site, "name", 1, out->name) != 0)
        return -4;
    // Unlike the name, the network id must be a non-empty UUID, because it is what authorization
    // compares.
    return McpManifest_ParseUuid(site, "network", &out->network);
}

static int McpManifest_ParseToken(json_t *token, McpManifestToken *out)
{
    if (!json_is_object(token))
        return -4;
    const char *hash = json_string_value(json_object_get(token, "hash"));
    if (!hash || strlen(hash) != 64)
        return -4;
    // Checked digit by digit, so hex_parse gets exactly 64 hex digits, both cases being a matter
    // for hex_DigitValue.
    for (int i = 0; i < 64; i++)
        if (hex_DigitValue(hash[i]) < 0)
            return -4;
    if (hex_parse(hash, 64, out->hash, 32) != 32)
        return -4;
    json_t *scope = json_object_get(token, "scope");
    // The scope is a set of two bits, so 1, 2 and 3 are the valid values; a scope of 0 would grant
    // nothing.
    if (!json_is_integer(scope) || json_integer_value(scope) < 1 || json_integer_value(scope) > 3)
        return -4;
    out->scope = (uint32_t)json_integer_value(scope);
    // A token without "expiresAt" gets 0 and does not expire.
    if (McpManifest_ParseUnsigned(token, "expiresAt", INT64_MAX, &out->expiresAt) != 0)
        return -4;
    return McpManifest_ParseText(token, "label", 0, out->label);
}

static int McpManifest_ParseLists(McpManifestData *record, json_t *document)
{
    json_t *sites = json_object_get(document, "sites");
    // At least one site is needed, while tokens may be absent or an empty array.
    if (!json_is_array(sites) || json_array_size(sites) < 1 || json_array_size(sites) > MCP_MANIFEST_SITES)
        return -4;
    // Narrowed only after the size was checked against the limit of the array. A failure further
    // on leaves the record partly filled, so it must not be used after -4.
    record->siteCount = (uint8_t)json_array_size(sites);
    for (uint8_t i = 0; i < record->siteCount; i++)
        if (McpManifest_ParseSite(json_array_get(sites, i), &record->sites[i]) != 0)
            return -4;
    json_t *tokens = json_object_get(document, "tokens");
    if (!tokens)
        return 0;
    if (!json_is_array(tokens) || json_array_size(tokens) > MCP_MANIFEST_TOKENS)
        return -4;
    record->tokenCount = (uint8_t)json_array_size(tokens);
    for (uint8_t i = 0; i < record->tokenCount; i++)
        if (McpManifest_ParseToken(json_array_get(tokens, i), &record->tokens[i]) != 0)
            return -4;
    return 0;
}

// Both fields may be absent at this stage. A missing signSize becomes 0, which McpManifest_Install
// turns down, since it takes 1 or 2.
static int McpManifest_ParseSignature(McpManifestData *record, json_t *document)
{
    uint64_t signSize;
    if (McpManifest_ParseUnsigned(document, "signSize", UINT32_MAX, &signSize) != 0)
        return -4;
    record->signSize = (uint32_t)signSize;
    json_t *signature = json_object_get(document, "signature");
    if (!signature)
        return 0;
    const char *text = json_string_value(signature);
    if (!text)
        return -4;
    // Any size from 1 byte to the buffer's is taken; bytes beyond a shorter signature remain zero.
    int length = McpManifest_DecodeBase64(text, record->signature, MCP_SIGNATURE_MAX, 0);
    return length >= 1 ? 0 : -4;
}

int McpManifest_Parse(McpManifestData *record, json_t *document)
{
    if (!record)
        return -4;
    // Clearing first gives absent optional fields their defaults: no tokens, empty labels, expiry
    // 0.
    memset(record, 0, sizeof(*record));
    if (!json_is_object(document))
        return -4;
    json_t *v = json_object_get(document, "v");
    if (!json_is_integer(v) || json_integer_value(v) != 1)
        return -4;
    record->v = 1;
    // Version 0 is refused because a seen row uses 0 for "no version accepted yet".
    uint64_t version;
    if (McpManifest_ParseUuid(document, "manifestId", &record->manifestId) != 0 ||
        McpManifest_ParseUuid(document, "signerId", &record->signerId) != 0 ||
        !json_is_integer(json_object_get(document, "version")) ||
        McpManifest_ParseUnsigned(document, "version", UINT32_MAX, &version) != 0 || version == 0)
        return -4;
    record->version = (uint32_t)version;
    if (McpManifest_ParseLists(record, document) != 0)
        return -4;
    return McpManifest_ParseSignature(record, document);
}

/* ---- Transcript and signature ---- */

int McpManifest_Transcript(const McpManifestData *record, uint8_t *out, uint32_t capacity)
{
    // Builds the exact bytes the signature covers and returns their count, or -17. The signer must
    // produce the same layout, so order, widths and padding cannot change without invalidating
    // signatures. The counts are checked first because they bound the loops over the record's
    // arrays.
    if (!record || !out || record->siteCount > MCP_MANIFEST_SITES || record->tokenCount > MCP_MANIFEST_TOKENS)
        return -17;
    // For 2 sites and 3 tokens: 16 + 39 + 2 * 64 + 3 * 92 = 459 bytes.
    uint32_t total = sizeof(TRANSCRIPT_TAG) + TRANSCRIPT_HEADER + TRANSCRIPT_SITE * record->siteCount +
                     TRANSCRIPT_TOKEN * record->tokenCount;
    if (total > capacity)
        return -17;
    // Texts are copied without padding, so the bytes after a short name or label are zero only
    // because of this.
    memset(out, 0, total);
    uint32_t at = 0;
    memcpy(out, TRANSCRIPT_TAG, sizeof(TRANSCRIPT_TAG));
    at += sizeof(TRANSCRIPT_TAG);
    at += Memory_UInt8ToBuffer(record->v, out + at);
    memcpy(out + at, record->manifestId.data, UUID_SIZE);
    at += UUID_SIZE;
    // Integers are written little-endian, so the transcript is the same on any processor.
    at += Memory_UInt32ToBufferLE(&record->version, out + at);
    memcpy(out + at, record->signerId.data, UUID_SIZE);
    at += UUID_SIZE;
    at += Memory_UInt8ToBuffer(record->siteCount, out + at);
    at += Memory_UInt8ToBuffer(record->tokenCount, out + at);
    // Catches a header field added or resized without adjusting TRANSCRIPT_HEADER, before the site
    // and token entries are placed after it.
    if (at != sizeof(TRANSCRIPT_TAG) + TRANSCRIPT_HEADER) {
        NLOG_ERR(TAG, "Manifest header length mismatch: %i", (int)at);
        return -17;
    }
    for (uint8_t i = 0; i < record->siteCount; i++) {
        // strnlen caps the copy at the 48-byte field; a text of 48 characters fills it with no
        // terminator. A shorter one ends in zeros.
        memcpy(out + at, record->sites[i].name, strnlen(record->sites[i].name, MCP_MANIFEST_TEXT));
        memcpy(out + at + MCP_MANIFEST_TEXT, record->sites[i].network.data, UUID_SIZE);
        at += TRANSCRIPT_SITE;
    }
    for (uint8_t i = 0; i < record->tokenCount; i++) {
        const McpManifestToken *token = &record->tokens[i];
        // Offsets inside one entry: hash at 0, scope at 32, expiry at 36, label at 44.
        memcpy(out + at, token->hash, 32);
        Memory_UInt32ToBufferLE(&token->scope, out + at + 32);
        Memory_UInt64ToBufferLE(&token->expiresAt, out + at + 36);
        memcpy(out + at + 44, token->label, strnlen(token->label, MCP_MANIFEST_TEXT));
        at += TRANSCRIPT_TOKEN;
    }
    if (at != total) {
        NLOG_ERR(TAG, "Manifest transcript length mismatch: %i", (int)at);
        return -17;
    }
    return (int)total;
}

/* 1 verified owner's key verified, 2 a pending owner's did, 0 a key was
 * tried and failed, -1 nothing to try. */
static int McpManifest_TryOwner(int32_t index, const uint8_t *transcript, uint32_t length,
                                const McpManifestData *record, uuid *signer)
{
    // The index is that of the owner list, while the key is looked up by the owner's UUID. An
    // owner without a pinned key counts as nothing to try, which the caller reports differently
    // from a failed signature.
    OwnerTrustOwnerInfo info;
    if (OwnerTrust_GetOwner(index, &info) != 0 || OwnerTrust_FindOwner(&info.uuid) < 0)
        return -1;
    ComKey *key = OwnerTrust_GetPinnedSignerKey(&info.uuid);
    if (!key)
        return -1;
    // signSize is a table index here; McpManifest_VerifySignature has limited it to 1 or 2.
    uint32_t size = ComKey_Sign_Size_Value[record->signSize];
    if (ComKey_VerifySignature(key, transcript, length, record->signature, size) != 0)
        return 0;
    // State 2 is a verified owner. For another state a good signature is reported but signer is
    // left alone, so such an owner cannot install a manifest.
    if (info.state != 2)
        return 2;
    uuid_Copy(signer, &info.uuid);
    return 1;
}

// Returns 0 with the owner whose key matched, or -4, -7, -8, -9 or -17. The signerId in the
// manifest only decides which key is tried first: signer may come back as a different owner, and
// it is this one that the tables record.
int McpManifest_VerifySignature(const McpManifestData *record, uuid *signer)
{
    if (!record || !signer || (record->signSize != 1 && record->signSize != 2))
        return -4;
    int32_t owners = OwnerTrust_OwnerCount();
    if (owners <= 0)
        return -7;
    // Static to keep a large buffer off the stack; a second call must not start while one is
    // running.
    static uint8_t transcript[MCP_TRANSCRIPT_MAX];
    int length = McpManifest_Transcript(record, transcript, sizeof(transcript));
    if (length < 0)
        return length;
    int tried = 0, pending = 0;
    /* The owner the manifest names first: usually the only key to try. */
    for (int pass = 0; pass < 2; pass++) {
        // With owners A, B, C and a manifest naming B, the first pass tries B and the second A and
        // C.
        for (int32_t i = 0; i < owners; i++) {
            OwnerTrustOwnerInfo info;
            if (OwnerTrust_GetOwner(i, &info) != 0)
                continue;
            int named = uuid_Compare(&info.uuid, &record->signerId) == 0;
            // Pass 0 skips owners that are not named and pass 1 skips the named one, so no owner
            // is tried twice.
            if (named != (pass == 0))
                continue;
            int result = McpManifest_TryOwner(i, transcript, (uint32_t)length, record, signer);
            // A verified owner's match ends the search, even if a pending owner matched earlier.
            if (result == 1)
                return 0;
            tried |= result >= 0;
            pending |= result == 2;
        }
    }
    // The most telling reason wins: a pending owner's good signature (-8), then a key that did not
    // match (-9), then no key to try (-7).
    return pending ? -8 : tried ? -9 : -7;
}

/* ---- Tables ---- */

int McpManifest_FindSeen(const uuid *manifestId)
{
    // The loop condition includes the pointer, so a NULL id finds nothing and gives -1. The index
    // holds until the table is imported, reset or has that row reused.
    for (int32_t i = 0; manifestId && i < s_SeenCount; i++)
        if (memcmp(s_Seen[i].manifestId.data, manifestId->data, UUID_SIZE) == 0)
            return i;
    return -1;
}

// Needed whenever a manifest's cached tokens change or go away, since a secret found among the
// verdicts is not compared with the token list again.
static void McpManifest_DropVerdicts(const uint8_t *manifestId)
{
    for (McpVerdict &verdict : s_Verdicts)
        if (verdict.inUse && memcmp(verdict.manifestId, manifestId, UUID_SIZE) == 0)
            memset(&verdict, 0, sizeof(verdict));
}

static void McpManifest_DropCached(McpCachedManifest *slot)
{
    // Must come before the memset, which erases the id the verdicts are found by.
    McpManifest_DropVerdicts(slot->manifestId.data);
    memset(slot, 0, sizeof(*slot));
}

static McpCachedManifest *McpManifest_FindCached(const uint8_t *manifestId)
{
    // Cleared slots have an all-zero id, so inUse is what marks a slot as real.
    for (McpCachedManifest &slot : s_Cache)
        if (slot.inUse && memcmp(slot.manifestId.data, manifestId, UUID_SIZE) == 0)
            return &slot;
    return NULL;
}

/* The row to (re)use: the next free one, else the unblocked row used
 * longest ago, whose high-water mark is given up; NULL when all are
 * blocked. The row is cleared and named. */
static McpSeenRow *McpManifest_NewSeenRow(const uuid *manifestId, uint64_t now)
{
    McpSeenRow *row = NULL;
    if (s_SeenCount < MCP_SEEN_ROWS) {
        row = &s_Seen[s_SeenCount++];
    } else {
        // Blocked rows are passed over, so filling the table cannot lift a block. A row not used
        // since it was made has lastUse 0 and goes before used ones; on a tie the lower index
        // goes.
        for (McpSeenRow &candidate : s_Seen)
            if (!candidate.blocked && (!row || candidate.lastUse < row->lastUse))
                row = &candidate;
        if (!row)
            return NULL;
        NLOG_WRN(TAG, "The manifest table is full: dropping %s (its version high-water mark goes with it)",
                 row->manifestId.text);
        McpManifest_DropVerdicts(row->manifestId.data);
    }
    memset(row, 0, sizeof(*row));
    uuid_Copy(&row->manifestId, manifestId);
    uuid_Update(&row->signer);
    row->firstSeen = now;
    return row;
}

// NULL when the id is new and the table is full of blocked rows.
static McpSeenRow *McpManifest_FindOrMakeRow(const uuid *manifestId, uint64_t now)
{
    int index = McpManifest_FindSeen(manifestId);
    return index >= 0 ? &s_Seen[index] : McpManifest_NewSeenRow(manifestId, now);
}

// Prefers the slot that already holds this manifest, so one id does not occupy two slots, then a
// free slot, then the one used longest ago. The result may still hold old contents, which
// McpManifest_FillCache clears.
static McpCachedManifest *McpManifest_ChooseSlot(const uint8_t *manifestId)
{
    McpCachedManifest *slot = McpManifest_FindCached(manifestId);
    if (slot)
        return slot;
    if (!s_Cache[0].inUse)
        return &s_Cache[0];
    if (!s_Cache[1].inUse)
        return &s_Cache[1];
    // With ticks 7 and 5, slot 1 is evicted; equal ticks evict slot 0.
    slot = s_Cache[0].tick <= s_Cache[1].tick ? &s_Cache[0] : &s_Cache[1];
    McpManifest_DropCached(slot);
    return slot;
}

static void McpManifest_FillCache(const McpManifestData *record, const uuid *signer)
{
    // A new version may drop a token or change its scope. A verdict left from the previous version
    // would go on granting the old one.
    McpManifest_DropVerdicts(record->manifestId.data);
    McpCachedManifest *slot = McpManifest_ChooseSlot(record->manifestId.data);
    memset(slot, 0, sizeof(*slot));
    slot->inUse = 1;
    uuid_Copy(&slot->manifestId, &record->manifestId);
    uuid_Copy(&slot->signer, signer);
    slot->version = record->version;
    slot->siteCount = record->siteCount;
    for (uint8_t i = 0; i < record->siteCount; i++)
        memcpy(slot->siteNetworks[i], record->sites[i].network.data, UUID_SIZE);
    slot->tokenCount = record->tokenCount;
    for (uint8_t i = 0; i < record->tokenCount; i++) {
        memcpy(slot->tokens[i].hash, record->tokens[i].hash, 32);
        slot->tokens[i].scope = record->tokens[i].scope;
        slot->tokens[i].expiresAt = record->tokens[i].expiresAt;
    }
    slot->tick = ++s_CacheTick;
}

// Repeats limits the parser applies, because McpManifest_Install takes a finished record that need
// not come from McpManifest_Parse.
static int McpManifest_CheckShape(const McpManifestData *record)
{
    if (record->v != 1 || uuid_IsEmpty(record->manifestId.data) || record->version == 0 ||
        record->siteCount < 1 || record->siteCount > MCP_MANIFEST_SITES ||
        record->tokenCount > MCP_MANIFEST_TOKENS || (record->signSize != 1 && record->signSize != 2))
        return -4;
    for (uint8_t i = 0; i < record->siteCount; i++)
        if (uuid_IsEmpty(record->sites[i].network.data))
            return -4;
    for (uint8_t i = 0; i < record->tokenCount; i++)
        if (record->tokens[i].scope < 1 || record->tokens[i].scope > 3)
            return -4;
    return 0;
}

/* The table's verdict on an accepted signature: 0, or -6, -5, -10, -16. */
static int McpManifest_Admit(const McpManifestData *record, const uuid *signer, uint32_t *mark, int *changed)
{
    // The order of tests decides the code: another signer (-6), then an older version (-5), then a
    // block (-10). A refused manifest leaves an existing row as it was.
    int index = McpManifest_FindSeen(&record->manifestId);
    McpSeenRow *row;
    if (index < 0) {
        row = McpManifest_NewSeenRow(&record->manifestId, McpManifest_NowSeconds());
        if (!row)
            return -16;
        *changed = 1;
    } else {
        row = &s_Seen[index];
        // An empty signer, from a block placed before any install or an import without one,
        // accepts the first signer that verifies. From then on the manifest id is bound to that
        // signer.
        if (!uuid_IsEmpty(row->signer.data) && uuid_Compare(&row->signer, signer) != 0)
            return -6;
        // With a mark of 5, version 4 is stale, 5 passes as a re-send and 6 raises the mark.
        if (record->version < row->version)
            return -5;
        if (row->blocked)
            return -10;
    }
    *mark = row->version;
    if (uuid_Compare(&row->signer, signer) != 0)
        *changed = 1;       /* a row made by "block" learns its signer */
    uuid_Copy(&row->signer, signer);
    // The mark only rises here, which is what keeps an older signed manifest from being installed
    // again.
    if (row->version < record->version) {
        row->version = record->version;
        *changed = 1;
    }
    return 0;
}

// Returns 0 or a refusal code that has been logged. changed, which may be NULL, is set to 1 when
// the seen table gained a row, a signer or a higher version, and stays 0 for a plain re-send.
int McpManifest_Install(const McpManifestData *record, int *changed)
{
    int ignored;
    if (!changed)
        changed = &ignored;
    *changed = 0;
    if (!record)
        return McpManifest_Refuse(-4, NULL);
    if (McpManifest_CheckShape(record) != 0)
        return McpManifest_Refuse(-4, &record->manifestId);
    uuid signer;
    uuid_Clear(&signer);
    // Verified before the seen table is touched, so a manifest with a bad signature can neither
    // take up a row nor raise a mark.
    int result = McpManifest_VerifySignature(record, &signer);
    if (result != 0)
        return McpManifest_Refuse(result, &record->manifestId);
    uint32_t mark = 0;
    result = McpManifest_Admit(record, &signer, &mark, changed);
    if (result != 0)
        return McpManifest_Refuse(result, &record->manifestId);
    // Reached only once the row admits the manifest, so blocked and stale ones do not enter the
    // cache through here.
    McpManifest_FillCache(record, &signer);
    // mark is the version before this install: 0 gives "installed", 3 followed by version 5
    // "upgraded", 5 followed by 5 "re-sent".
    const char *what = mark == 0 ? "installed" : mark < record->version ? "upgraded" : "re-sent";
    NLOG_WRN(TAG, "MCP manifest %s: %s v%u (was v%u, %i sites, %i tokens, signer %.8s)", what,
             record->manifestId.text, (unsigned)record->version, (unsigned)mark, (int)record->siteCount,
             (int)record->tokenCount, signer.text);
    return 0;
}

/* ---- Authorization ---- */

static int McpManifest_OnSite(const McpCachedManifest *slot)
{
    // A network id of another type cannot equal a site's UUID, so the manifest does not apply.
    if (g_VaruRori.networkId.type != UUID)
        return 0;
    for (uint8_t i = 0; i < slot->siteCount; i++)
        if (memcmp(slot->siteNetworks[i], g_VaruRori.networkId.value, UUID_SIZE) == 0)
            return 1;
    return 0;
}

/* A signer removed or downgraded since the install takes its grants with
 * it: the slot is dropped, so the manifest must be sent (and verified)
 * again. 0, -7 or -8. */
static int McpManifest_SignerStillOwner(McpCachedManifest *slot)
{
    // Looked up by UUID on each authorization, because the owner list may have changed since the
    // signature was checked.
    int index = OwnerTrust_FindOwner(&slot->signer);
    OwnerTrustOwnerInfo info;
    int result = 0;
    if (index < 0 || OwnerTrust_GetOwner(index, &info) != 0)
        result = -7;
    else if (info.state != 2)
        result = -8;
    // This clears the slot the caller points to, so the caller must not read it after a non-zero
    // result. The seen row stays, with its mark and block.
    if (result != 0)
        McpManifest_DropCached(slot);
    return result;
}

// The manifest id is part of the key, as two manifests may list the same secret with different
// scopes.
static McpVerdict *McpManifest_FindVerdict(const uint8_t *manifestId, const uint8_t *digest)
{
    for (McpVerdict &verdict : s_Verdicts)
        if (verdict.inUse && memcmp(verdict.manifestId, manifestId, UUID_SIZE) == 0 &&
            memcmp(verdict.digest, digest, 32) == 0)
            return &verdict;
    return NULL;
}

/* The scope and expiry of the secret's digest: 0, or -12 no token has it. */
static int McpManifest_LookUpSecret(const McpCachedManifest *slot, const uint8_t *digest, uint32_t *scope,
                                    uint64_t *expiresAt)
{
    McpVerdict *verdict = McpManifest_FindVerdict(slot->manifestId.data, digest);
    if (!verdict) {
        int found = -1;
        // The first matching entry wins if a hash is listed twice.
        for (int i = 0; i < slot->tokenCount && found < 0; i++)
            if (memcmp(slot->tokens[i].hash, digest, 32) == 0)
                found = i;
        // Returned before a verdict is claimed, so wrong secrets do not push remembered good ones
        // out.
        if (found < 0)
            return -12;
        // Takes the first free entry, otherwise the one with the lowest tick.
        verdict = &s_Verdicts[0];
        for (McpVerdict &candidate : s_Verdicts) {
            if (!candidate.inUse) {
                verdict = &candidate;
                break;
            }
            if (candidate.tick < verdict->tick)
                verdict = &candidate;
        }
        verdict->inUse = 1;
        memcpy(verdict->manifestId, slot->manifestId.data, UUID_SIZE);
        memcpy(verdict->digest, digest, 32);
        verdict->scope = slot->tokens[found].scope;
        verdict->expiresAt = slot->tokens[found].expiresAt;
    }
    // Refreshed on a hit as well as on a new entry, so secrets in regular use stay remembered.
    verdict->tick = ++s_VerdictTick;
    *scope = verdict->scope;
    *expiresAt = verdict->expiresAt;
    return 0;
}

static int McpManifest_CheckExpiry(uint64_t expiresAt)
{
    // Tested before the clock, so a token without expiry works even while the time is unknown.
    if (expiresAt == 0)
        return 0;
    if (!g_SystemTimeMS_IsSet)
        return -13;
    // The expiry second itself is already too late: with expiresAt 1000, second 999 passes and
    // 1000 gives -14.
    return SystemTimeMS(NULL) / 1000 < expiresAt ? 0 : -14;
}

// A token is 48 bytes, the 16-byte manifest id followed by the 32-byte secret, written as base64
// with or without padding.
static int McpManifest_DecodeToken(const char *token, uint8_t *decoded)
{
    if (!token)
        return -2;
    size_t length = strlen(token);
    while (length && token[length - 1] == '=')
        length--;
    if (length != MCP_TOKEN_TEXT)
        return -2;
    return McpManifest_DecodeBase64(token, decoded, 48, 48) == 48 ? 0 : -2;
}

// Needs grant->manifestId filled in already. The checks run in the order block, site, secret,
// expiry, and the first to fail gives the code; the rest of the grant is written only when all
// have passed.
static int McpManifest_AuthorizeCached(McpCachedManifest *slot, const uint8_t *secret, McpGrant *grant)
{
    int index = McpManifest_FindSeen(&grant->manifestId);
    if (index >= 0 && s_Seen[index].blocked)
        return -10;
    if (!McpManifest_OnSite(slot))
        return -11;
    uint8_t digest[32];
    sha256_hash_context context;
    if (sha256_hash_init(&context) != 0 || sha256_hash_update(&context, secret, 32) != 0 ||
        sha256_hash_final(&context, digest) != 0)
        return -17;
    uint32_t scope;
    uint64_t expiresAt;
    int result = McpManifest_LookUpSecret(slot, digest, &scope, &expiresAt);
    // The digest is wiped as soon as the lookup is done, before the result is examined.
    memset(digest, 0, sizeof(digest));
    if (result != 0)
        return result;
    result = McpManifest_CheckExpiry(expiresAt);
    if (result != 0)
        return result;
    // Counted only on success, so refused requests do not keep a manifest from being evicted.
    slot->tick = ++s_CacheTick;
    uuid_Copy(&grant->signer, &slot->signer);
    grant->version = slot->version;
    grant->scope = scope;
    grant->expiresAt = expiresAt;
    return 0;
}

// Returns 0 with a filled grant, -3 when the manifest has to be sent first, or a logged refusal.
// It does not count the call; McpManifest_NoteUse does that. grant and held may be NULL.
int McpManifest_Authorize(const char *token, uint32_t heldByAgent, McpGrant *grant, uint32_t *held)
{
    McpGrant ignored;
    if (!grant)
        grant = &ignored;
    // Cleared at the start, so after a refusal the grant has scope 0 and allows nothing.
    memset(grant, 0, sizeof(*grant));
    uuid_Update(&grant->manifestId);
    uuid_Update(&grant->signer);
    if (held)
        *held = 0;
    uint8_t decoded[48];
    if (McpManifest_DecodeToken(token, decoded) != 0)
        return McpManifest_Refuse(-2, NULL);
    // Looks at the first 16 bytes, the manifest id.
    if (uuid_IsEmpty(decoded)) {
        memset(decoded, 0, sizeof(decoded));
        return McpManifest_Refuse(-1, NULL);
    }
    uuid_Set(&grant->manifestId, decoded);
    McpCachedManifest *slot = McpManifest_FindCached(decoded);
    // A caller that knows a newer version than the cached one is asked for it: with version 4
    // cached and heldByAgent 6, the result is -3 with *held 4. With heldByAgent 3 the cached
    // version is used. *held is 0 when nothing is cached.
    if (!slot || slot->version < heldByAgent) {
        memset(decoded, 0, sizeof(decoded));
        if (held)
            *held = slot ? slot->version : 0;
        // Returned without McpManifest_Refuse, so this request for the manifest is not logged as a
        // refusal.
        return -3;
    }
    int result = McpManifest_SignerStillOwner(slot);
    if (result == 0)
        result = McpManifest_AuthorizeCached(slot, decoded + UUID_SIZE, grant);
    memset(decoded, 0, sizeof(decoded));
    return result == 0 ? 0 : McpManifest_Refuse(result, &grant->manifestId);
}

// Each requested bit must be present: scope 3 satisfies 1, 2 and 3, while scope 1 does not satisfy
// 3. A NULL grant has no scope.
int McpManifest_HasScope(const McpGrant *grant, uint32_t bits)
{
    return grant && (grant->scope & bits) == bits ? 1 : 0;
}

// Meant for a grant that McpManifest_Authorize filled in. Returns -1 without a grant and -2 if no
// row can be had; a row that was given up in the meantime is made anew with the grant's signer and
// version. now should be in seconds, like the times other callers store.
int McpManifest_NoteUse(const McpGrant *grant, uint64_t now)
{
    if (!grant)
        return -1;
    McpSeenRow *row = McpManifest_FindOrMakeRow(&grant->manifestId, now);
    if (!row)
        return -2;
    uuid_Copy(&row->signer, &grant->signer);
    if (row->version < grant->version)
        row->version = grant->version;
    // Also the eviction order of the seen table, so it must grow with time.
    row->lastUse = now;
    row->calls++;
    return 0;
}

// Works for a manifest that was never installed: the new row has version 0 and no signer, and
// refuses a later install with -10. The cached copy stays, but authorization checks the block
// first.
int McpManifest_Block(const uuid *manifestId)
{
    if (!manifestId || uuid_IsEmpty(manifestId->data))
        return -1;
    McpSeenRow *row = McpManifest_FindOrMakeRow(manifestId, McpManifest_NowSeconds());
    if (!row) {
        NLOG_WRN(TAG, "Every manifest row is already blocked (%i) - refusing; the escape is unblock",
                 (int)s_SeenCount);
        return -16;
    }
    row->blocked = 1;
    McpManifest_DropVerdicts(manifestId->data);
    return 0;
}

// Succeeds for an unknown id too. Only the block is lifted; the version mark remains, so older
// versions are still refused.
int McpManifest_Unblock(const uuid *manifestId)
{
    if (!manifestId || uuid_IsEmpty(manifestId->data))
        return -1;
    int index = McpManifest_FindSeen(manifestId);
    if (index >= 0)
        s_Seen[index].blocked = 0;
    McpManifest_DropVerdicts(manifestId->data);
    return 0;
}

int32_t McpManifest_SeenCount(void)
{
    return s_SeenCount;
}

// Gives a copy, so later table changes do not show in out. Valid indexes run from 0 to
// McpManifest_SeenCount() - 1.
int McpManifest_GetSeen(int32_t index, McpSeenRow *out)
{
    if (!out || index < 0 || index >= s_SeenCount)
        return -1;
    *out = s_Seen[index];
    return 0;
}

// Answers from the cache: -1 means not cached, even if the manifest has a seen row. Either output
// may be NULL.
int McpManifest_CachedCounts(const uuid *manifestId, int32_t *sites, int32_t *tokens)
{
    McpCachedManifest *slot = manifestId ? McpManifest_FindCached(manifestId->data) : NULL;
    if (!slot)
        return -1;
    if (sites)
        *sites = slot->siteCount;
    if (tokens)
        *tokens = slot->tokenCount;
    return 0;
}

/* ---- State ---- */

static json_t *McpManifest_RowToJson(const McpSeenRow *row)
{
    // The casts are required, as "I" takes a json_int_t from the variable arguments. An unknown
    // signer is written as "", which import reads back as no signer.
    return json_pack("{s:s, s:s, s:I, s:b, s:I, s:I, s:I}", "manifestId", row->manifestId.text, "signerId",
                     uuid_IsEmpty(row->signer.data) ? "" : row->signer.text, "version", (json_int_t)row->version,
                     "blocked", row->blocked ? 1 : 0, "firstSeen", (json_int_t)row->firstSeen, "lastUse",
                     (json_int_t)row->lastUse, "calls", (json_int_t)row->calls);
}

// On success the caller owns the new document and releases it with json_decref; on failure
// *document is NULL.
int McpManifest_ExportState(json_t **document)
{
    if (!document)
        return -1;
    *document = NULL;
    json_t *rows = json_array();
    if (!rows)
        return -2;
    for (int32_t i = 0; i < s_SeenCount; i++) {
        // Jansson refuses to append NULL, so a row that could not be packed also ends up here.
        if (json_array_append_new(rows, McpManifest_RowToJson(&s_Seen[i])) != 0) {
            json_decref(rows);
            return -3;
        }
    }
    *document = json_pack("{s:o}", "manifests", rows);
    return *document ? 0 : -2;
}

// Missing, negative and non-integer values become 0, so one bad number does not cost the whole
// row.
static uint64_t McpManifest_ReadNumber(json_t *object, const char *key)
{
    json_t *value = json_object_get(object, key);
    return json_is_integer(value) && json_integer_value(value) > 0 ? (uint64_t)json_integer_value(value) : 0;
}

// Replaces the seen table rather than merging into it, and empties the cache so that no manifest
// admitted under the old rows stays usable. A NULL document changes nothing; one without a
// "manifests" array leaves the table empty.
int McpManifest_ImportState(json_t *document)
{
    if (!document)
        return -1;
    memset(s_Seen, 0, sizeof(s_Seen));
    s_SeenCount = 0;
    McpManifest_ClearCache();
    size_t index;
    json_t *entry;
    json_array_foreach(json_object_get(document, "manifests"), index, entry) {
        if (s_SeenCount >= MCP_SEEN_ROWS)
            break;
        McpSeenRow row;
        memset(&row, 0, sizeof(row));
        // An entry without a usable id is skipped and the others are still read.
        if (McpManifest_ParseUuid(entry, "manifestId", &row.manifestId) != 0)
            continue;
        // The row is kept without its signer, so its block and version mark survive; the next
        // verified signer is then bound to it.
        if (McpManifest_ParseUuid(entry, "signerId", &row.signer) != 0)
            uuid_Clear(&row.signer);
        uint64_t version = McpManifest_ReadNumber(entry, "version");
        // Capped instead of cut: 5000000000 becomes 4294967295, where a plain cast would give
        // 705032704 and lower the mark.
        row.version = version > UINT32_MAX ? UINT32_MAX : (uint32_t)version;
        row.blocked = json_is_true(json_object_get(entry, "blocked")) ? 1 : 0;
        row.firstSeen = McpManifest_ReadNumber(entry, "firstSeen");
        row.lastUse = McpManifest_ReadNumber(entry, "lastUse");
        uint64_t calls = McpManifest_ReadNumber(entry, "calls");
        row.calls = calls > UINT32_MAX ? UINT32_MAX : (uint32_t)calls;
        s_Seen[s_SeenCount++] = row;
    }
    return 0;
}

// Leaves the seen table alone, so blocks and version marks outlast it. Manifests must be installed
// again before their tokens work.
void McpManifest_ClearCache(void)
{
    memset(s_Cache, 0, sizeof(s_Cache));
    memset(s_Verdicts, 0, sizeof(s_Verdicts));
}

// Also forgets blocks and version marks. The ticks can restart at 0 because no slot or verdict
// with an older tick remains to be compared with.
void McpManifest_Reset(void)
{
    McpManifest_ClearCache();
    memset(s_Seen, 0, sizeof(s_Seen));
    s_SeenCount = 0;
    s_CacheTick = 0;
    s_VerdictTick = 0;
}
