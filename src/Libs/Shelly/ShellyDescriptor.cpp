/*
 * Holds the product catalog as one parsed JSON document and answers questions from it. A load
 * replaces the catalog and both generic descriptors, which are file-wide state without locking.
 * Matching scores each catalog entry against an identity and falls back to a generic; the
 * descriptor it returns is borrowed and must not be released by the caller. The other half works
 * on plain arguments: URL templates are filled piece by piece into a bounded buffer, and replies
 * are walked along a path, with the node found there turned into a typed value.
 */
#include "Libs/Shelly/ShellyDescriptor.h"

#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"

#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *TAG = "ShellyDescriptor";

// Both generics describe one switch with a command and a polled state. Generation 1 spells the
// command as on/off in a query, the later ones as true/false in an RPC call, so the two texts are
// not interchangeable.
static const char *const GENERIC_GEN1 =
    "{\"name\":\"Shelly (generic)\",\"image\":\"shelly_generic\",\"points\":[{\"name\":\"relay0\","
    "\"out\":{\"type\":9,\"set\":\"/relay/0?turn={on:off}\"},"
    "\"in\":{\"type\":9,\"poll\":\"/status\",\"path\":\"relays/0/ison\",\"interval\":2000}}]}";
static const char *const GENERIC_LATER =
    "{\"name\":\"Shelly (generic)\",\"image\":\"shelly_generic\",\"points\":[{\"name\":\"switch0\","
    "\"out\":{\"type\":9,\"set\":\"/rpc/Switch.Set?id=0&on={true:false}\"},"
    "\"in\":{\"type\":9,\"poll\":\"/rpc/Switch.GetStatus?id=0\",\"path\":\"output\",\"interval\":2000}}]}";

// An owned reference: either NULL or a document whose "devices" was checked to be an array.
static json_t *s_Catalog;
static json_t *s_Generic[2];    /* generation 1, later generations */

/* ---- loading ---- */

void ShellyDescriptor_Dispose(void)
{
    json_decref(s_Catalog);
    s_Catalog = NULL;
    // The loop variable refers to the slot itself, so setting it to NULL clears the array. That
    // makes a second dispose harmless and lets ShellyDescriptor_Match see that the generics are
    // gone.
    for (json_t *&generic : s_Generic) {
        json_decref(generic);
        generic = NULL;
    }
}

int ShellyDescriptor_LoadString(const char *text)
{
    // The generics are rebuilt before the catalog text is looked at, so a failed load still leaves
    // them for matching. Descriptors handed out earlier become invalid here, even when the new
    // text turns out to be unusable.
    ShellyDescriptor_Dispose();
    s_Generic[0] = json_loads(GENERIC_GEN1, 0, NULL);
    s_Generic[1] = json_loads(GENERIC_LATER, 0, NULL);
    // NULL text takes the same path as text that does not parse.
    json_t *catalog = text ? json_loads(text, 0, NULL) : NULL;
    if (!catalog) {
        NLOG_ERR(TAG, "Failed to parse catalog");
        return -1;
    }
    if (!json_is_array(json_object_get(catalog, "devices"))) {
        NLOG_ERR(TAG, "Catalog has no 'devices' array");
        json_decref(catalog);
        return -2;
    }
    s_Catalog = catalog;
    return 0;
}

int ShellyDescriptor_Load(void)
{
    return ShellyDescriptor_LoadString(ShellyDescriptor_CatalogText());
}

json_t *ShellyDescriptor_Catalog(void)
{
    return s_Catalog;
}

/* ---- matching ---- */

/* A text criterion: 0 absent (or not a text), -1 differs, else its weight. */
static int ShellyDescriptor_ScoreText(json_t *match, const char *key, const char *have, int weight)
{
    // jansson gives NULL both for a missing key and for a value that is not a string, so neither
    // counts for or against the descriptor. The comparison is case-sensitive.
    const char *want = json_string_value(json_object_get(match, key));
    if (!want)
        return 0;
    return strcmp(want, have) == 0 ? weight : -1;
}

/* The descriptor's score, or -1 when a criterion rules it out. */
static int ShellyDescriptor_Score(json_t *match, const ShellyIdentity *identity)
{
    // Weights add up over all criteria that agree. A match on "gen" and "type" gives 1 + 4 = 5,
    // one on "gen" and "model" gives 1 + 8 = 9, so the second entry is preferred. An empty "match"
    // object scores 0 and fits every identity.
    int score = 0;
    json_t *gen = json_object_get(match, "gen");
    if (json_is_integer(gen)) {
        if (json_integer_value(gen) != identity->gen)
            return -1;
        score += 1;
    }
    const struct {
        const char *key;
        const char *have;
        int weight;
    } texts[] = {{"type", identity->type, 4}, {"app", identity->app, 3}, {"model", identity->model, 8},
                 {"profile", identity->profile, 2}};
    for (const auto &t : texts) {
        int s = ShellyDescriptor_ScoreText(match, t.key, t.have, t.weight);
        if (s < 0)
            return -1;
        score += s;
    }
    return score;
}

json_t *ShellyDescriptor_Match(const ShellyIdentity *identity)
{
    json_t *best = NULL;
    // Starting at -1 lets an entry with score 0 still be chosen, while one that is ruled out, also
    // -1, never passes the strict comparison below.
    int bestScore = -1;
    size_t index;
    json_t *descriptor;
    // Without a catalog the lookup gives NULL and the loop runs zero times, which leads straight
    // to the generics.
    json_array_foreach(json_object_get(s_Catalog, "devices"), index, descriptor) {
        json_t *match = json_object_get(descriptor, "match");
        if (!json_is_object(match))
            continue;
        int score = ShellyDescriptor_Score(match, identity);
        if (score > bestScore) {
            best = descriptor;
            bestScore = score;
        }
    }
    if (best)
        return best;
    // The first slot speaks for both, since the two are loaded and released together.
    if (!s_Generic[0]) {
        /* Before any load: the generics are still there for the caller. */
        s_Generic[0] = json_loads(GENERIC_GEN1, 0, NULL);
        s_Generic[1] = json_loads(GENERIC_LATER, 0, NULL);
    }
    // Only generation 1 takes the first slot; every other number, 0 included, gets the descriptor
    // for later generations.
    return s_Generic[identity->gen == 1 ? 0 : 1];
}

/* ---- URL templates ---- */

static void ShellyDescriptor_ValueText(const ComValue *value, char *out, uint32_t size)
{
    // The conversions work on a local copy, which keeps the caller's const value untouched.
    ComValue copy = *value;
    switch (value->type) {
    case BOOL: snprintf(out, size, "%s", ComValue_ToBool(&copy) ? "true" : "false"); break;
    case FLOAT:
    case DOUBLE: snprintf(out, size, "%g", ComValue_ToDouble(&copy)); break;
    case STRING: snprintf(out, size, "%s", ComValue_ToString_ex(&copy)); break;
    default: snprintf(out, size, "%lld", (long long)ComValue_ToInt64(&copy)); break;
    }
}

/* What one placeholder's text becomes. */
static void ShellyDescriptor_FillPlaceholder(const char *name, const ComValue *value, char *out, uint32_t size)
{
    out[0] = 0;
    // Only "{value}" is percent-encoded, because its text can hold characters with a meaning in a
    // URL. The words of an "{a:b}" pair come from the template and are copied as written.
    if (strcmp(name, "value") == 0) {
        char text[COMVALUE_STRING_MAX + 1];
        ShellyDescriptor_ValueText(value, text, sizeof(text));
        SimpleHTTPClient_PercentEncode(text, out, size);
        return;
    }
    const char *colon = strchr(name, ':');
    if (!colon)
        return;
    // With the name "on:off" the colon is at offset 2, so a true value prints the first two
    // characters, "on", and a false one the text after the colon, "off".
    ComValue copy = *value;
    if (ComValue_ToBool(&copy))
        snprintf(out, size, "%.*s", (int)(colon - name), name);
    else
        snprintf(out, size, "%s", colon + 1);
}

static void ShellyDescriptor_Append(char *out, uint32_t size, uint32_t *used, const char *text, uint32_t length)
{
    // One byte is kept back for the terminator: with size 4 at most three characters are stored.
    // Text beyond that is dropped silently, and size must be at least 1, which
    // ShellyDescriptor_FormatURL checks.
    for (uint32_t i = 0; i < length && *used + 1 < size; i++)
        out[(*used)++] = text[i];
    out[*used] = 0;
}

int ShellyDescriptor_FormatURL(char *out, uint32_t size, const char *templ, const ComValue *value)
{
    if (!out || size == 0 || !templ)
        return -1;
    ComValue none;
    ComValue_Clear(&none);
    if (!value)
        value = &none;
    uint32_t used = 0;
    out[0] = 0;
    for (const char *p = templ; *p;) {
        // A "{" opens a placeholder only when a "}" follows somewhere later; any other character
        // is copied singly. "/relay/0?turn={on:off}" with a true value thus becomes
        // "/relay/0?turn=on".
        const char *close = *p == '{' ? strchr(p + 1, '}') : NULL;
        if (!close) {
            ShellyDescriptor_Append(out, size, &used, p, 1);
            p++;
            continue;
        }
        char name[SHELLYDESCRIPTOR_PLACEHOLDER_MAX + 1];
        uint32_t length = (uint32_t)(close - p - 1);
        snprintf(name, sizeof(name), "%.*s", (int)(length > SHELLYDESCRIPTOR_PLACEHOLDER_MAX ?
                                                    SHELLYDESCRIPTOR_PLACEHOLDER_MAX : length), p + 1);
        // Percent-encoding turns one byte into at most three characters, hence the factor 3.
        char filled[3 * COMVALUE_STRING_MAX + 1];
        ShellyDescriptor_FillPlaceholder(name, value, filled, sizeof(filled));
        ShellyDescriptor_Append(out, size, &used, filled, (uint32_t)strlen(filled));
        p = close + 1;
    }
    return 0;
}

/* ---- extraction ---- */

/* The member or element one piece of a path names, or NULL. */
static json_t *ShellyDescriptor_Step(json_t *node, const char *piece)
{
    if (json_is_array(node)) {
        char *end = NULL;
        // Checking the first character keeps out the signs and leading blanks that strtoul would
        // accept; the end check below refuses trailing characters, so "0" is an index and "0x" is
        // not.
        if (piece[0] < '0' || piece[0] > '9')
            return NULL;
        unsigned long index = strtoul(piece, &end, 10);
        return *end ? NULL : json_array_get(node, index);
    }
    return json_is_object(node) ? json_object_get(node, piece) : NULL;
}

static json_t *ShellyDescriptor_Walk(json_t *reply, const char *path)
{
    char copy[SHELLYDESCRIPTOR_PATH_MAX + 1];
    // strtok_r writes into its input, so it works on a copy.
    snprintf(copy, sizeof(copy), "%s", path);
    json_t *node = reply;
    char *save = NULL;
    // Empty pieces are skipped, so "/a//b" equals "a/b" and an empty path gives the reply itself.
    // "relays/0/ison" goes from object to array element 0 to its member. The node returned is
    // borrowed from the reply.
    for (char *piece = strtok_r(copy, "/", &save); piece && node; piece = strtok_r(NULL, "/", &save))
        node = ShellyDescriptor_Step(node, piece);
    return node;
}

/* A real cut toward zero, held to the 64-bit range (a device may send
 * anything; a cast of a value outside it is undefined). */
static long long ShellyDescriptor_Truncate(double number)
{
    if (!(number == number))
        return 0;
    // The limit lies a little below 2 to the power of 63, about 9.223e18, so whatever reaches the
    // cast fits.
    if (number >= 9.2e18)
        return LLONG_MAX;
    if (number <= -9.2e18)
        return LLONG_MIN;
    return (long long)number;
}

/* The bare value text of the found node in the requested kind. */
static void ShellyDescriptor_NodeText(json_t *node, uint8_t type, char *out, uint32_t size)
{
    if (type == BOOL) {
        // Nodes that are neither a boolean nor a number, such as null or a text, end as false here
        // and as 0 in the numeric branches.
        int on = json_is_true(node) || (json_is_integer(node) && json_integer_value(node) != 0) ||
                 (json_is_real(node) && json_real_value(node) != 0.0);
        snprintf(out, size, "%s", on ? "true" : "false");
    } else if (type == FLOAT || type == DOUBLE) {
        double number = json_is_number(node) ? json_number_value(node) : json_is_true(node) ? 1.0 : 0.0;
        snprintf(out, size, "%g", number);
    } else {
        // A real is cut, not rounded: 21.7 gives 21.
        long long number = json_is_integer(node) ? (long long)json_integer_value(node)
                           : json_is_real(node)  ? ShellyDescriptor_Truncate(json_real_value(node))
                           : json_is_true(node)  ? 1
                                                 : 0;
        snprintf(out, size, "%lld", number);
    }
}

int ShellyDescriptor_ExtractFromJSON(json_t *reply, const char *path, uint8_t type, ComValue *out)
{
    if (!reply || !path)
        return -1;
    json_t *node = ShellyDescriptor_Walk(reply, path);
    if (!node)
        return -2;
    // Type codes outside the known range are handled as text too. A node that is not a string
    // gives an empty text rather than an error.
    if (type < UI8 || type > STRING || type == STRING) {
        /* Set directly: the text form ends at the first ")", which a
         * device's text may well hold. */
        const char *text = json_string_value(node);
        ComValue value;
        ComValue_Clear(&value);
        ComValue_SetString(&value, text ? text : "", 1);
        *out = value;
        return 0;
    }
    char bare[64];
    ShellyDescriptor_NodeText(node, type, bare, sizeof(bare));
    char text[96];
    // Numbers and booleans go through the text form, type name plus value in parentheses, so that
    // ComValue_Parse does the conversion to the exact type. Its non-negative results are all
    // reported as 0.
    snprintf(text, sizeof(text), "%s(%s)", ComValue_Type_ToString(type), bare);
    int result = ComValue_Parse(text, out);
    return result < 0 ? result : 0;
}

int ShellyDescriptor_ExtractValue(const char *reply, const char *path, uint8_t type, ComValue *out)
{
    if (!reply || !path)
        return -1;
    // JSON_DECODE_ANY also accepts a reply that is a bare number, text or boolean, which an empty
    // path can then address.
    json_t *document = json_loads(reply, JSON_DECODE_ANY, NULL);
    if (!document)
        return -2;
    int result = ShellyDescriptor_ExtractFromJSON(document, path, type, out);
    json_decref(document);
    return result;
}
