/*
 * Keeps a growable byte buffer with a known length and builds appending, searching, splitting,
 * script lookup and JSON escaping on it. Appends of bytes run through wString_AppendBytes, which
 * asks wString_ExtendBuffer for room, copies, then moves length and terminator together;
 * wString_sprintf and wString_ConvertEncoding ask for room themselves. Growth replaces the buffer,
 * so a pointer taken from text may be stale after such a call. wString_ReplaceAll and
 * wString_ToJSONSafe build their result in a scratch string and swap it in at the end, so a
 * failure leaves the original intact. A string must pass wString_Initialize before its first use.
 */
#include "Libs/wString/wString.h"

#include "Libs/wString/StringHelpers.h"
#include "Libs/WAllocator/WAllocator.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

// Sets the fields without reading them, so a string that still owns a buffer must be disposed
// first or that buffer is lost.
int wString_Initialize(wString *string, uint32_t capacity)
{
    /* A step of 0 could never grow the buffer. */
    if (capacity == 0)
        capacity = 1;
    string->length = 0;
    string->lineFile = NULL;
    string->encoding = 0;
    string->growthStep = capacity;
    /* The terminator's byte must fit a 32-bit size_t: the largest capacity
     * is the one wString_ExtendBuffer grows to. */
    string->text = capacity < UINT32_MAX ? (char *)WAllocator_Calloc((size_t)capacity + 1) : NULL;
    if (!string->text) {
        string->capacity = 0;
        return -1;
    }
    string->capacity = capacity;
    return 0;
}

void wString_Dispose(wString *string)
{
    WAllocator_Free(string->text);
    string->text = NULL;
    string->capacity = 0;
    string->length = 0;
}

int wString_ExtendBuffer(wString *string, uint32_t wanted)
{
    /* Two spare bytes beside the terminator, so an append never ends flush
     * with the buffer. */
    if ((uint64_t)string->capacity - string->length >= (uint64_t)wanted + 2)
        return 0;
    // Growth is the smallest multiple of the step above wanted: with step 64, wanted 10 adds 64
    // and wanted 130 adds 64 * 3 = 192. The sums are 64-bit so that they cannot wrap before the
    // limit test.
    uint64_t step = string->growthStep ? string->growthStep : 1;
    uint64_t growth = wanted < step ? step : step * (wanted / step + 1);
    uint64_t capacity = string->capacity + growth;
    if (capacity >= UINT32_MAX)
        return -1;
    // The new block is obtained before the old one is freed, so a failure leaves the string as it
    // was. Only length bytes are copied; the terminator comes from the zeroed block.
    char *text = (char *)WAllocator_Calloc((size_t)capacity + 1);
    if (!text)
        return -1;
    if (string->text)
        memcpy(text, string->text, string->length);
    WAllocator_Free(string->text);
    string->text = text;
    string->capacity = (uint32_t)capacity;
    return 0;
}

/* Appends exactly count bytes (count 0 appends nothing). */
static int wString_AppendBytes(wString *string, const void *bytes, uint32_t count)
{
    // bytes must not point into this string: growth frees the old buffer before the copy below.
    if (wString_ExtendBuffer(string, count) != 0)
        return -1;
    if (count)
        memcpy(string->text + string->length, bytes, count);
    string->length += count;
    string->text[string->length] = 0;
    return 0;
}

int wString_Append(wString *string, const void *bytes, uint32_t count)
{
    if (!bytes)
        return 0;
    if (count == 0)
        count = (uint32_t)strlen((const char *)bytes);
    return wString_AppendBytes(string, bytes, count);
}

int wString_Put(wString *string, const char *text)
{
    return wString_Append(string, text, 0);
}

int wString_Concat(wString *string, const wString *other)
{
    if (!other->text)
        return 0;
    return wString_AppendBytes(string, other->text, other->length);
}

int wString_Set(wString *string, const char *text)
{
    if (!text)
        return 0;
    // The wipe comes before the copy, so text must not lie in this string's buffer, and a failed
    // append leaves the string empty.
    wString_Clear(string);
    return wString_Append(string, text, 0);
}

int wString_SetBuffer(wString *string, const void *bytes, uint32_t count)
{
    if (!bytes)
        return 0;
    wString_Clear(string);
    return wString_Append(string, bytes, count);
}

void wString_Clear(wString *string)
{
    if (string->text)
        memset(string->text, 0, (size_t)string->capacity + 1);
    string->length = 0;
}

int wString_sprintf(wString *string, const char *format, ...)
{
    // room includes the NUL that vsnprintf writes: capacity 64 and length 60 give 3, enough for
    // two characters. If 10 are needed, growth by a step of 64 makes room 67 for the second
    // attempt.
    uint32_t room = string->capacity > string->length + 1 ? string->capacity - string->length - 1 : 0;
    va_list args;
    va_start(args, format);
    int needed = vsnprintf(string->text + string->length, room, format, args);
    va_end(args);
    if (needed < 0) {
        memset(string->text + string->length, 0, room);
        return -2;
    }
    if ((uint32_t)needed >= room) {
        /* The cut-off attempt overwrote the terminator; undo it before a
         * failed growth leaves the text as it was. */
        memset(string->text + string->length, 0, room);
        if (wString_ExtendBuffer(string, (uint32_t)needed) != 0)
            return -1;
        room = string->capacity - string->length - 1;
        // The first vsnprintf used up args, so the list is started afresh.
        va_start(args, format);
        needed = vsnprintf(string->text + string->length, room, format, args);
        va_end(args);
        if (needed < 0 || (uint32_t)needed >= room) {
            memset(string->text + string->length, 0, room);
            return -2;
        }
    }
    string->length += (uint32_t)needed;
    string->text[string->length] = 0;
    return 0;
}

void wString_TrimStart(wString *string, uint32_t count)
{
    if (count > string->length)
        count = string->length;
    if (count == 0)
        return;
    // The ranges can overlap, hence memmove. "abcdef" less 2 moves "cdef" to the front and zeroes
    // the two bytes left behind, which also ends the text.
    memmove(string->text, string->text + count, string->length - count);
    memset(string->text + string->length - count, 0, count);
    string->length -= count;
}

void wString_TrimEnd(wString *string, uint32_t count)
{
    if (count > string->length)
        count = string->length;
    string->length -= count;
    memset(string->text + string->length, 0, count);
}

int32_t wString_FindChar(const wString *string, char c)
{
    const char *found = (const char *)memchr(string->text, c, string->length);
    return found ? (int32_t)(found - string->text) : -1;
}

int wString_Contains(const wString *string, const char *text)
{
    return strstr(string->text, text) != NULL;
}

int wString_StartsWith(const wString *string, const char *text)
{
    size_t n = strlen(text);
    return n <= string->length && memcmp(string->text, text, n) == 0;
}

int wString_EndsWith(const wString *string, const char *text)
{
    size_t n = strlen(text);
    return n <= string->length && memcmp(string->text + string->length - n, text, n) == 0;
}

int wString_Compare(const wString *string, const char *text)
{
    return strcmp(string->text, text);
}

int wString_CaseCompare(const wString *string, const char *text)
{
    /* The text's terminator differs from any pattern byte, so a shorter
     * text stops the walk before its end. */
    for (size_t i = 0; text[i]; i++) {
        if (toupper((unsigned char)string->text[i]) != toupper((unsigned char)text[i]))
            return (int)(i + 1);
    }
    return 0;
}

static int wString_MatchesAt(const wString *string, uint32_t at, const char *pattern, uint32_t n)
{
    return at + n <= string->length && memcmp(string->text + at, pattern, n) == 0;
}

int32_t wString_SplitCount(const wString *string, const char *separator)
{
    uint32_t n = (uint32_t)strlen(separator);
    int32_t count = 1;
    if (n == 0)
        return count;
    // Steps one byte at a time, so "aaa" holds "aa" twice and gives 3, where wString_Split makes 2
    // pieces. The two counts are not interchangeable.
    for (uint32_t i = 0; i + n <= string->length; i++)
        count += wString_MatchesAt(string, i, separator, n);
    return count;
}

/* Finds " var <name><assign>" before limit; the index just past it, or -1. */
static int64_t wString_FindDeclaration(const wString *string, const char *name, const char *assign, int64_t limit)
{
    uint32_t nameLength = (uint32_t)strlen(name);
    uint32_t assignLength = (uint32_t)strlen(assign);
    for (int64_t i = 0; i < limit; i++) {
        char before = string->text[i];
        // A blank must stand before "var", so a declaration at index 0 is not found. In a script
        // starting " var id = 42;" the blank is at 0, "var " at 1, the name at 5 and " = " at 7,
        // so the value starts at 10. The spacing must match exactly.
        if (before != ' ' && before != '\t' && before != '\n')
            continue;
        uint32_t at = (uint32_t)i + 1;
        if (!wString_MatchesAt(string, at, "var ", 4))
            continue;
        at += 4;
        if (!wString_MatchesAt(string, at, name, nameLength))
            continue;
        at += nameLength;
        if (!wString_MatchesAt(string, at, assign, assignLength))
            continue;
        return at + assignLength;
    }
    return -1;
}

/* The first index in [from, limit) where end starts, or -1. */
static int64_t wString_FindBefore(const wString *string, int64_t from, const char *end, int64_t limit)
{
    uint32_t n = (uint32_t)strlen(end);
    for (int64_t i = from; i < limit; i++) {
        if (wString_MatchesAt(string, (uint32_t)i, end, n))
            return i;
    }
    return -1;
}

/* Scanning stops this far before the end, so a declaration closing in the
 * last few bytes of a text is not found; callers' scripts always carry more
 * after their declarations. */
static int64_t wString_ScriptLimit(const wString *string, const char *name)
{
    // Signed 64-bit, so a short text gives a negative limit and the scans end at once: length 10
    // and a two-letter name give -3.
    return (int64_t)string->length - (int64_t)strlen(name) - 11;
}

int wString_GetJSStringValue(const wString *string, const char *name, wString *result)
{
    int64_t limit = wString_ScriptLimit(string, name);
    int64_t value = wString_FindDeclaration(string, name, " = \"", limit);
    if (value < 0)
        return 1;
    // The value ends at the first quote followed by a semicolon, so a quote alone stays part of
    // it. The bytes are copied raw, without decoding backslash escapes.
    int64_t end = wString_FindBefore(string, value, "\";", limit);
    if (end < 0)
        return 1;
    // result is left alone until the value is found, and must not be the string searched, because
    // clearing wipes it. Running out of memory also returns 1, then with result empty.
    wString_Clear(result);
    if (wString_AppendBytes(result, string->text + value, (uint32_t)(end - value)) != 0)
        return 1;
    return 0;
}

int wString_GetJSIntValue(const wString *string, const char *name, int32_t *result)
{
    int64_t limit = wString_ScriptLimit(string, name);
    int64_t value = wString_FindDeclaration(string, name, " = ", limit);
    if (value < 0)
        return 1;
    // The semicolon only has to exist; strtoll finds the end of the digits itself. Text that is no
    // number yields 0 and still counts as found.
    if (wString_FindBefore(string, value, ";", limit) < 0)
        return 1;
    /* Like atoi, without its undefined overflow. */
    long long number = strtoll(string->text + value, NULL, 10);
    if (number > INT32_MAX)
        number = INT32_MAX;
    if (number < INT32_MIN)
        number = INT32_MIN;
    *result = (int32_t)number;
    return 0;
}

static void wString_DisposeArray(wString *array, int32_t count)
{
    for (int32_t i = 0; i < count; i++)
        wString_Dispose(&array[i]);
    WAllocator_Free(array);
}

int32_t wString_Split(const wString *string, const char *separator, wString **result)
{
    uint32_t n = (uint32_t)strlen(separator);
    int32_t count = 1;
    // Counts without overlap, in the same steps as the second pass, so the array has one element
    // for each piece. "a,b," has two separators and gives "a", "b" and "".
    for (uint32_t i = 0; n && i + n <= string->length;) {
        if (wString_MatchesAt(string, i, separator, n)) {
            count++;
            i += n;
        } else {
            i++;
        }
    }
    wString *array = (wString *)WAllocator_Alloc(sizeof(wString) * (size_t)count);
    if (!array)
        return -1;
    uint32_t start = 0;
    uint32_t i = 0;
    for (int32_t piece = 0; piece < count; piece++) {
        uint32_t end = string->length;
        while (n && i + n <= string->length) {
            if (wString_MatchesAt(string, i, separator, n)) {
                end = i;
                break;
            }
            i++;
        }
        // wString_Append would not do here: an empty piece has count 0, which it takes as a C
        // string, copying the rest of the text.
        if (wString_Initialize(&array[piece], 64) != 0 ||
            wString_AppendBytes(&array[piece], string->text + start, end - start) != 0) {
            // piece + 1 takes in the failing element, whose fields wString_Initialize has set
            // either way; the elements after it are raw memory and must not be disposed.
            wString_DisposeArray(array, piece + 1);
            *result = NULL;
            return -2;
        }
        i = end + n;
        start = i;
    }
    *result = array;
    return count;
}

int32_t wString_ReplaceChar(wString *string, char c, char replacement, int32_t which)
{
    int32_t found = 0;
    int32_t last = -1;
    for (uint32_t i = 0; i < string->length; i++) {
        if (string->text[i] != c)
            continue;
        found++;
        if (which == 0) {
            string->text[i] = replacement;
        } else if (which > 0 && found == which) {
            string->text[i] = replacement;
            return (int32_t)i;
        }
        // Kept for a negative which, where the last match is known only after the scan. In
        // "a-b-c", which 2 and which -1 both change the '-' at index 3.
        last = (int32_t)i;
    }
    if (which == 0)
        return found;
    if (which < 0 && last >= 0) {
        string->text[last] = replacement;
        return last;
    }
    return -1;
}

/* Hands the scratch string's buffer to the string; the growth step stays. */
static void wString_TakeBuffer(wString *string, wString *scratch)
{
    // The string drops its own buffer and becomes the owner of the scratch one; scratch->text is
    // then set to NULL so that the buffer has one owner. lineFile and encoding stay as they are.
    WAllocator_Free(string->text);
    string->text = scratch->text;
    string->capacity = scratch->capacity;
    string->length = scratch->length;
    scratch->text = NULL;
}

int32_t wString_ReplaceAll(wString *string, const char *search, const char *replacement)
{
    uint32_t n = (uint32_t)strlen(search);
    uint32_t replacementLength = (uint32_t)strlen(replacement);
    if (n == 0)
        return 0;
    wString scratch;
    if (wString_Initialize(&scratch, string->length + 1) != 0)
        return -1;
    int32_t replaced = 0;
    uint32_t start = 0;
    // Matches are sought in the old text, so a replacement that contains the search text is not
    // replaced again. "aXbX" with "X" to "--" gives "a--b--" and returns 2.
    for (uint32_t i = 0; i + n <= string->length;) {
        if (!wString_MatchesAt(string, i, search, n)) {
            i++;
            continue;
        }
        if (wString_AppendBytes(&scratch, string->text + start, i - start) != 0 ||
            wString_AppendBytes(&scratch, replacement, replacementLength) != 0) {
            wString_Dispose(&scratch);
            return -1;
        }
        replaced++;
        i += n;
        start = i;
    }
    if (wString_AppendBytes(&scratch, string->text + start, string->length - start) != 0) {
        wString_Dispose(&scratch);
        return -1;
    }
    wString_TakeBuffer(string, &scratch);
    return replaced;
}

/* The escape letter of a byte JSON writes as a backslash pair, else 0. */
static char wString_JSONEscapeLetter(unsigned char c)
{
    switch (c) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    case '"': return '"';
    case '/': return '/';
    case '\\': return '\\';
    default: return 0;
    }
}

int wString_ToJSONSafe(wString *string)
{
    wString scratch;
    if (wString_Initialize(&scratch, string->length + 16) != 0)
        return -1;
    static const char hex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < string->length; i++) {
        unsigned char c = (unsigned char)string->text[i];
        char letter = wString_JSONEscapeLetter(c);
        char escaped[6] = {'\\', letter, 0, 0, 0, 0};
        uint32_t n = 2;
        if (!letter && (c < 0x20 || c == 0x7F)) {
            /* Any other control byte would make the result invalid JSON. */
            memcpy(escaped, "\\u00", 4);
            escaped[4] = hex[c >> 4];
            escaped[5] = hex[c & 0x0F];
            n = 6;
        } else if (!letter) {
            escaped[0] = (char)c;
            n = 1;
        }
        if (wString_AppendBytes(&scratch, escaped, n) != 0) {
            wString_Dispose(&scratch);
            return -1;
        }
    }
    wString_TakeBuffer(string, &scratch);
    return 0;
}

/* Tested per byte, so the bytes of "°", "Å", "Ä", "Ö", "å", "ä", "ö" pass
 * wherever they stand. */
static const char s_JSONAllowed[] =
    " !$#%&'()*+'-,./°0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZÅÄÖ[]_abcdefghijklmnopqrstuvwxyzåäö{|}~";

void wString_RemoveJSONUnsafe(wString *string)
{
    uint8_t allowed[256] = {0};
    for (const char *p = s_JSONAllowed; *p; p++)
        allowed[(unsigned char)*p] = 1;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < string->length; i++) {
        // Bytes outside the table, among them the double quote and the backslash, are dropped, not
        // escaped. kept never passes i, so no unread byte is overwritten: a"b\c becomes abc.
        if (allowed[(unsigned char)string->text[i]])
            string->text[kept++] = string->text[i];
    }
    memset(string->text + kept, 0, string->length - kept);
    string->length = kept;
}

int32_t wString_toLower(wString *string)
{
    // Works on the C string, so it stops at an embedded NUL; length stays right because both forms
    // of a letter have the same size.
    return toLowerCase(string->text);
}

int32_t wString_toUpper(wString *string)
{
    return toUpperCase(string->text);
}

int wString_ConvertEncoding(wString *string, int32_t flag)
{
    if (string->encoding != 1 || flag != 0)
        return 1;
    uint64_t converted = 0;
    for (uint32_t i = 0; i < string->length; i++)
        converted += (unsigned char)string->text[i] < 0x80 ? 1 : 2;
    if (converted > string->capacity) {
        if (converted >= UINT32_MAX ||
            wString_ExtendBuffer(string, (uint32_t)(converted - string->length)) != 0)
            return -1;
    }
    /* Backwards, so every source byte is read before its place is written. */
    uint32_t to = (uint32_t)converted;
    for (uint32_t from = string->length; from > 0;) {
        unsigned char c = (unsigned char)string->text[--from];
        if (c < 0x80) {
            string->text[--to] = (char)c;
        } else {
            // The tail byte goes in first because the write runs backwards: 0xE5 gives 0x80 | 0x25
            // = 0xA5, then 0xC0 | 0x03 = 0xC3, which reads as C3 A5, "å".
            string->text[--to] = (char)(0x80 | (c & 0x3F));
            string->text[--to] = (char)(0xC0 | (c >> 6));
        }
    }
    string->length = (uint32_t)converted;
    string->text[string->length] = 0;
    /* The text is UTF-8 now; converting it again would garble it. */
    string->encoding = 0;
    return 0;
}

void wString_Print(const wString *string)
{
    (void)string;
}
