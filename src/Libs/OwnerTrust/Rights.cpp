/*
 * Reads and edits rights lists directly as text, without building a table. Rights_GetNext and
 * Rights_MatchAll walk the text through one shared scanner that drops malformed entries, and
 * Rights_Match picks one value out of a full match. Rights_Remove cuts the raw text at each ";"
 * instead, and Rights_Set calls it before it appends.
 */
#include "Libs/OwnerTrust/Rights.h"

#include <stdio.h>
#include <string.h>

const char RIGHTS_LETTERS[RIGHTS_SLOTS + 1] = "LRWCD";
const char *const RIGHTS_EVERYONE = "00000000-0000-0000-0000-000000000000";

/* One entry as the scan collected it. */
typedef struct RightsEntry {
    // A uuid text has 36 characters, so 38 leaves room for a two-character prefix; the extra byte
    // stays zero from the scan's memset and ends the string.
    char subject[RIGHTS_SUBJECT_MAX + 1];
    uint32_t subjectLength;
    int subjectTooLong;
    char slots[RIGHTS_SLOTS + 1];
    uint32_t slotCount;
} RightsEntry;

// The result points into the entry and lives only as long. A uuid text has its first dash at
// position 8, so a dash at position 1 marks a prefix.
static const char *RightsEntry_Subject(const RightsEntry *entry)
{
    const char *s = entry->subject;
    if ((s[0] == 'A' || s[0] == 'G' || s[0] == 'N' || s[0] == 'U') && s[1] == '-')
        return s + 2;
    return s;
}

/* The next complete entry with five slots: the position after it, or NULL
 * at the end of the text (an entry left open there is ignored). A subject
 * over 38 characters spoils only its own entry. */
static const char *Rights_Scan(const char *at, RightsEntry *entry)
{
    for (;;) {
        memset(entry, 0, sizeof(*entry));
        int slotPhase = 0, ended = 0;
        while (*at && !ended) {
            char c = *at++;
            if (!slotPhase) {
                if (c == '#')
                    slotPhase = 1;
                else if (c == ';')
                    continue;
                else if (entry->subjectLength < RIGHTS_SUBJECT_MAX)
                    entry->subject[entry->subjectLength++] = c;
                else
                    entry->subjectTooLong = 1;
            } else if (c == ';' || entry->slotCount == RIGHTS_SLOTS) {
                // In "u#LR;" the ";" ends the entry with two slots, and the check after the loop
                // drops it.
                ended = 1;
            } else {
                entry->slots[entry->slotCount++] = c;
            }
        }
        if (!ended)
            return nullptr;
        if (entry->slotCount == RIGHTS_SLOTS && !entry->subjectTooLong)
            return at;
    }
}

const char *Rights_GetNext(const char *text, uuid *subject, char slots[RIGHTS_SLOTS + 1])
{
    if (!text || !subject || !slots)
        return nullptr;
    RightsEntry entry;
    while ((text = Rights_Scan(text, &entry)) != nullptr) {
        if (uuid_tryParse(subject, RightsEntry_Subject(&entry))) {
            memcpy(slots, entry.slots, RIGHTS_SLOTS + 1);
            return text;
        }
    }
    return nullptr;
}

void Rights_MatchAll(const uuid *id, const char *text, int results[RIGHTS_SLOTS])
{
    for (uint32_t i = 0; i < RIGHTS_SLOTS; i++)
        results[i] = RIGHTS_NO_GRANT;
    if (!id || !text)
        return;
    RightsEntry entry;
    while ((text = Rights_Scan(text, &entry)) != nullptr) {
        const char *subject = RightsEntry_Subject(&entry);
        if (strcmp(subject, RIGHTS_EVERYONE) != 0 && strcmp(subject, id->text) != 0)
            continue;
        // "LX!!!" for everyone followed by "LRW!!" for the id gives 2, 0, 2, 1, 1: the later R
        // does not lift the deny.
        for (uint32_t i = 0; i < RIGHTS_SLOTS; i++) {
            if (entry.slots[i] == 'X')
                results[i] = RIGHTS_DENIED;
            else if (entry.slots[i] == RIGHTS_LETTERS[i] && results[i] != RIGHTS_DENIED)
                results[i] = RIGHTS_GRANTED;
        }
    }
}

int Rights_Match(const uuid *id, const char *text, int32_t index)
{
    if (index < 0 || index >= (int32_t)RIGHTS_SLOTS)
        return RIGHTS_NO_GRANT;
    int results[RIGHTS_SLOTS];
    Rights_MatchAll(id, text, results);
    return results[index];
}

// The subject is compared as given, prefix included: removing a bare uuid leaves its "A-" entry.
int Rights_Remove(char *text, const char *subject)
{
    if (!text || !subject)
        return 0;
    size_t subjectLength = strlen(subject);
    char *read = text, *write = text;
    int removed = 0;
    while (*read) {
        const char *end = strchr(read, ';');
        size_t length = end ? (size_t)(end - read) + 1 : strlen(read);
        if (length > subjectLength && strncmp(read, subject, subjectLength) == 0 && read[subjectLength] == '#') {
            removed++;
        } else {
            // The ranges can overlap once an entry was dropped, hence memmove.
            memmove(write, read, length);
            write += length;
        }
        read += length;
    }
    *write = 0;
    return removed;
}

int Rights_Set(char *text, uint32_t capacity, const char *subject, const char *slots)
{
    if (!text || !subject || !slots || capacity == 0)
        return -1;
    // Removing first frees room for the new entry. With 10 characters left in a capacity of 60, at
    // most 49 more fit beside the NUL.
    Rights_Remove(text, subject);
    size_t used = strlen(text);
    int written = snprintf(text + used, capacity - used, "%s#%s;", subject, slots);
    return written < 0 || (size_t)written >= capacity - used ? -1 : 0;
}
