/*
 * Stores, returns and evaluates the rights list, a text of subjects with their permission slots,
 * kept in the region that OwnerTrust_SetRightsRegion writes and OwnerTrust_GetRights reads. A new
 * list is rebuilt entry by entry in a scratch buffer and replaces the region only once the whole
 * of it has been accepted, so a refused list leaves the old one in force. Authorization scans the
 * stored text in place.
 */
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/Rights.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *const TAG = "OwnerTrust";

static int OwnerTrust_Rights_SlotsValid(const char *slots)
{
    // Each position takes its own letter, 'X' or '!'; a letter that belongs to another position is
    // refused.
    for (uint32_t i = 0; i < RIGHTS_SLOTS; i++)
        if (slots[i] != RIGHTS_LETTERS[i] && slots[i] != 'X' && slots[i] != '!')
            return 0;
    return 1;
}

/* The list in stored form: canonical subjects, one entry each, the last
 * entry of a subject winning. 0, -1 malformed slot, -2 does not fit. */
static int OwnerTrust_Rights_Normalise(const char *list, char *out)
{
    out[0] = 0;
    uuid subject;
    char slots[RIGHTS_SLOTS + 1];
    const char *at = list;
    while ((at = Rights_GetNext(at, &subject, slots)) != nullptr) {
        if (!OwnerTrust_Rights_SlotsValid(slots)) {
            NLOG_WRN(TAG, "SetRights refused: malformed permission slot in the ACL");
            return -1;
        }
        if (Rights_Set(out, OWNERTRUST_RIGHTS_MAX, subject.text, slots) != 0)
            return -2;
    }
    return 0;
}

int OwnerTrust_Rights_SetString(const char *list)
{
    if (!list || !list[0])
        return OwnerTrust_SetRightsRegion(nullptr, 0) == 0 ? 0 : -3;
    if (strlen(list) >= OWNERTRUST_RIGHTS_MAX)
        return -2;
    char *normal = (char *)WAllocator_Alloc(OWNERTRUST_RIGHTS_MAX);
    if (!normal)
        return -3;
    int result = OwnerTrust_Rights_Normalise(list, normal);
    if (result == 0) {
        uint32_t length = (uint32_t)strlen(normal);
        // The terminator is stored too, because Authorizes refuses a region whose last byte is not
        // zero: 20 characters become 21 bytes, while a list without entries becomes length 0.
        result = OwnerTrust_SetRightsRegion((const uint8_t *)normal, length ? length + 1 : 0) == 0 ? 0 : -3;
    }
    WAllocator_Free(normal);
    return result;
}

int OwnerTrust_Rights_GetString(char *buffer, int32_t capacity)
{
    if (!buffer || capacity <= 0)
        return -1;
    const char *text = nullptr;
    uint32_t length = 0;
    OwnerTrust_GetRights(&text, &length);
    if (!text || length == 0) {
        buffer[0] = 0;
        return 0;
    }
    size_t size = strnlen(text, length);
    if (size + 1 > (size_t)capacity)
        return -2;
    memcpy(buffer, text, size);
    buffer[size] = 0;
    return 0;
}

int OwnerTrust_Rights_Authorizes(const uuid *signer, int32_t scope)
{
    // The list speaks for scope 0 alone; another scope gets 0 before the text is read.
    if (scope != 0 || !signer || uuid_IsEmpty(signer->data))
        return 0;
    const char *text = nullptr;
    uint32_t length = 0;
    OwnerTrust_GetRights(&text, &length);
    /* Only a terminated region is scanned: the text must not run on. */
    if (!text || length == 0 || text[length - 1] != 0)
        return 0;
    int results[RIGHTS_SLOTS];
    Rights_MatchAll(signer, text, results);
    // One granted slot is enough, whichever it is.
    for (uint32_t index = 0; index < RIGHTS_SLOTS; index++)
        if (results[index] == RIGHTS_GRANTED)
            return 1;
    return 0;
}
