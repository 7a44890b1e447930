/*
 * Compares, splits, trims, copies and case-maps NUL-terminated texts. Two case rules live side by
 * side: strToLower and strcmpi go byte by byte through tolower, while strncmpi, toLowerCase and
 * toUpperCase also map the UTF-8 forms of Å, Ä and Ö. The mapping can work in place because both
 * forms of a letter take two bytes, so a text keeps its length. Splitting and trimming also write
 * into the caller's text, which must therefore be writable.
 */
#include "Libs/wString/StringHelpers.h"

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/WAllocator/WAllocator.h"

#include <ctype.h>
#include <string.h>

/* The UTF-8 forms of the three Swedish letters, upper and lower in the same
 * order, so the same index maps one to the other. */
static const char *const s_CaseUpper[] = {"\xC3\x85", "\xC3\x84", "\xC3\x96"}; /* Å Ä Ö */
static const char *const s_CaseLower[] = {"\xC3\xA5", "\xC3\xA4", "\xC3\xB6"}; /* å ä ö */
static const int32_t s_CaseUpperLength[] = {2, 2, 2};
static const int32_t s_CaseLowerLength[] = {2, 2, 2};
static const int c_CaseLetters = 3;

void strToLower(char *text)
{
    for (; *text; text++)
        *text = (char)tolower((unsigned char)*text);
}

int strcmpi(const char *a, const char *b)
{
    for (;; a++, b++) {
        int ca = tolower((unsigned char)*a);
        int cb = tolower((unsigned char)*b);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
}

/* The lowered byte at index i; the second byte of "Å" "Ä" "Ö" becomes the
 * second byte of its lower form. */
static int strncmpi_Lower(const char *text, int32_t i)
{
    unsigned char c = (unsigned char)text[i];
    // Both cases share the lead byte 0xC3, so the difference sits in the second byte: "Å" is C3
    // 85, and 0x85 + 0x20 = 0xA5 gives "å". The i > 0 test keeps text[i - 1] inside the text.
    if (i > 0 && (unsigned char)text[i - 1] == 0xC3 && (c == 0x84 || c == 0x85 || c == 0x96))
        return c + 0x20;
    return tolower(c);
}

int strncmpi(const char *a, const char *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        int ca = strncmpi_Lower(a, i);
        int cb = strncmpi_Lower(b, i);
        if (ca != cb || ca == 0)
            return ca - cb;
    }
    return 0;
}

int32_t strspl(char *text, const char *separator, LinkedList *list)
{
    size_t n = strlen(separator);
    int32_t pieces = 0;
    char *piece = text;
    for (;;) {
        // An empty separator would match without advancing, so it counts as not found and the
        // whole text becomes one piece. Neighbouring separators give empty pieces: "a,,b" adds
        // "a", "" and "b".
        char *found = n ? strstr(piece, separator) : NULL;
        if (found)
            *found = 0;
        // On failure the pieces added before stay in the list and the text stays cut.
        if (LinkedList_AddLast(list, piece) != 0)
            return -1;
        pieces++;
        if (!found)
            return pieces;
        piece = found + n;
    }
}

int32_t strtrim_all(char *text, const char *pattern)
{
    size_t n = strlen(pattern);
    size_t length = strlen(text);
    if (n == 0)
        return (int32_t)length;
    size_t kept = 0;
    for (size_t i = 0; i < length;) {
        // The source is passed once, so a pattern that forms through a removal stays: "aabb"
        // without "ab" becomes "ab".
        if (i + n <= length && memcmp(text + i, pattern, n) == 0) {
            i += n;
            continue;
        }
        text[kept++] = text[i++];
    }
    text[kept] = 0;
    return (int32_t)kept;
}

int32_t strtrim(char *text, const char *pattern)
{
    size_t n = strlen(pattern);
    size_t length = strlen(text);
    if (n == 0)
        return (int32_t)length;
    size_t start = 0;
    // The subtraction cannot wrap, since start grows by n only while n bytes remain. Whole copies
    // are removed: "---" trimmed of "--" leaves "-".
    while (length - start >= n && memcmp(text + start, pattern, n) == 0)
        start += n;
    size_t end = length;
    while (end - start >= n && memcmp(text + end - n, pattern, n) == 0)
        end -= n;
    memmove(text, text + start, end - start);
    text[end - start] = 0;
    return (int32_t)(end - start);
}

int strEndsWith(const char *text, const char *suffix)
{
    if (!text || !suffix)
        return 0;
    size_t length = strlen(text);
    size_t n = strlen(suffix);
    return n <= length && memcmp(text + length - n, suffix, n) == 0;
}

char *strdup_(const char *text)
{
    if (!text)
        return NULL;
    size_t n = strlen(text) + 1;
    char *copy = (char *)WAllocator_Alloc(n);
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

void strcpy_utf8(char *out, const char *text, unsigned max)
{
    if (!text)
        text = "";
    size_t length = strlen(text);
    if (length > max) {
        length = max;
        // text[length] is the first byte cut off; while it is a continuation byte, the cut lies
        // inside a character. With max 2, "aÅ" (61 C3 85) backs up to 1 and gives "a".
        while (length > 0 && ((unsigned char)text[length] & 0xC0) == 0x80)
            length--;
    }
    memcpy(out, text, length);
    out[length] = 0;
}

uint32_t utf8_SequenceLength(const uint8_t *text, uint32_t left)
{
    if (!text || left == 0)
        return 0;
    uint8_t first = text[0];
    if (first < 0x80)
        return 1;
    uint32_t length = first >= 0xC2 && first <= 0xDF ? 2 : first >= 0xE0 && first <= 0xEF ? 3
                      : first >= 0xF0 && first <= 0xF4 ? 4 : 0;
    if (length == 0 || length > left)
        return 0;
    for (uint32_t i = 1; i < length; i++)
        if ((text[i] & 0xC0) != 0x80)
            return 0;
    uint8_t second = text[1];
    // These lead bytes narrow the second byte: after E0 and F0 a lower one is overlong, after ED a
    // higher one is a surrogate, after F4 a higher one passes U+10FFFF.
    if ((first == 0xE0 && second < 0xA0) || (first == 0xED && second > 0x9F) || (first == 0xF0 && second < 0x90) ||
        (first == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

void strset(char **target, const char *text)
{
    if (!target || !text)
        return;
    char *copy = strdup_(text);
    if (!copy)
        return;
    // Freed only once the copy exists, so text may point into the old *target.
    WAllocator_Free(*target);
    *target = copy;
}

static int32_t caseLookupChar(char *position, int32_t *changed, const char *const *from,
                              const int32_t *fromLength, const char *const *to, int (*map)(int))
{
    for (int i = 0; i < c_CaseLetters; i++) {
        // strncmp stops at the terminator, so a lone 0xC3 at the end of the text is not read past.
        if (strncmp(position, from[i], (size_t)fromLength[i]) == 0) {
            memcpy(position, to[i], (size_t)fromLength[i]);
            if (changed)
                (*changed)++;
            return fromLength[i];
        }
    }
    int c = map((unsigned char)*position);
    if (c != (unsigned char)*position) {
        *position = (char)c;
        if (changed)
            (*changed)++;
    }
    return 1;
}

int32_t caseLowerLookupChar(char *position, int32_t *changed)
{
    return caseLookupChar(position, changed, s_CaseUpper, s_CaseUpperLength, s_CaseLower, tolower);
}

int32_t caseUpperLookupChar(char *position, int32_t *changed)
{
    return caseLookupChar(position, changed, s_CaseLower, s_CaseLowerLength, s_CaseUpper, toupper);
}

int32_t toLowerCase(char *text)
{
    int32_t changed = 0;
    while (*text)
        text += caseLowerLookupChar(text, &changed);
    return changed;
}

int32_t toUpperCase(char *text)
{
    int32_t changed = 0;
    while (*text)
        text += caseUpperLookupChar(text, &changed);
    return changed;
}
