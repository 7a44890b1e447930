#include "Libs/Communication/ComID.h"

#include "Libs/Codec/StringBuffer.h"

#include <stdio.h>
#include <string.h>

char g_ComID_StringBuffer[COMID_STRING_SIZE];

void ComID_Clear(ComID *id)
{
    if (id)
        memset(id, 0, sizeof(*id));
}

void ComID_Set(ComID *destination, const ComID *source)
{
    if (!destination || !source)
        return;
    memcpy(destination->prefix, source->prefix, sizeof(destination->prefix));
    destination->index = source->index;
    destination->kind = source->kind;
    destination->valueType = source->valueType;
    destination->reserved = source->reserved;
    destination->flagFirst = source->flagFirst;
    destination->flagSecond = source->flagSecond;
    destination->flagThird = source->flagThird;
    memcpy(destination->address, source->address, sizeof(destination->address));
}

void ComID_Copy(const ComID *source, ComID *destination)
{
    if (!destination || !source)
        return;
    memmove(destination, source, sizeof(*destination));
}

void ComID_Pack(const ComID *id, uint8_t out[COMID_PACKED_SIZE])
{
    if (!id || !out)
        return;
    memcpy(out, id->prefix, 4);
    out[4] = (uint8_t)(id->index >> 8);
    out[5] = (uint8_t)id->index;
    out[6] = (uint8_t)id->kind;
    out[7] = (uint8_t)id->valueType;
    out[8] = 0;
    out[9] = (uint8_t)(id->flagFirst | id->flagSecond << 1 | id->flagThird << 2);
    memcpy(out + 10, id->address, 6);
}

int ComID_Unpack(const uint8_t in[COMID_PACKED_SIZE], ComID *id)
{
    if (!in || !id)
        return 0;
    memcpy(id->prefix, in, 4);
    id->index = (uint16_t)(in[4] << 8 | in[5]);
    if (in[6] >= COMID_KIND_COUNT)
        return 0;
    id->kind = in[6];
    /* A device itself (kind 0) carries no value type. */
    if (in[7] >= COMVALUE_TYPE_COUNT || (id->kind == 0 && in[7] != 0))
        return 0;
    id->valueType = in[7];
    if (in[8] != 0)
        return 0;
    id->flagFirst = in[9] & 1;
    id->flagSecond = (in[9] >> 1) & 1;
    id->flagThird = (in[9] >> 2) & 1;
    if (in[9] >= 8)
        return 0;
    memcpy(id->address, in + 10, 6);
    return 1;
}

/* Only the exact long form is an id: hex digits, dashes at 8, 13, 18 and 23. */
int ComID_Parse(const char *text, ComID *id)
{
    if (!text || !id || !uuid_Validate(text))
        return 0;
    uuid parsed;
    if (uuid_Parse(&parsed, text) != 0)
        return 0;
    return ComID_Unpack(parsed.data, id);
}

char *ComID_ToString(const ComID *id)
{
    g_ComID_StringBuffer[0] = 0;
    if (!id)
        return g_ComID_StringBuffer;
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(id, packed);
    uuid_ToString(packed, g_ComID_StringBuffer);
    return g_ComID_StringBuffer;
}

char *ComID_ToShortString(const ComID *id)
{
    g_ComID_StringBuffer[0] = 0;
    if (!id)
        return g_ComID_StringBuffer;
    uint8_t p[COMID_PACKED_SIZE];
    ComID_Pack(id, p);
    snprintf(g_ComID_StringBuffer, COMID_STRING_SIZE, "%02x%02x%02x%02x-%02x%02x%02x%02x%02x%02x",
             p[0], p[1], p[2], p[3], p[10], p[11], p[12], p[13], p[14], p[15]);
    return g_ComID_StringBuffer;
}

void ComID_ToUUID(const ComID *id, uuid *out)
{
    if (!id || !out)
        return;
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(id, packed);
    uuid_Set(out, packed);
}

int ComID_ToComValue(const ComID *id, ComValue *value)
{
    if (!id)
        return -1;
    snprintf(g_StringBuffer, STRING_BUFFER_SIZE, "UUID(%s)", ComID_ToString(id));
    return ComValue_Parse(g_StringBuffer, value);
}

int ComID_FromComValue(ComID *id, const ComValue *value)
{
    if (!id || !value)
        return -1;
    if (value->type != UUID)
        return -2;
    return ComID_Unpack(value->value, id) ? 0 : -3;
}

int ComID_Compare(const ComID *a, const ComID *b)
{
    if (!a || !b)
        return 0;
    uint8_t packedA[COMID_PACKED_SIZE];
    uint8_t packedB[COMID_PACKED_SIZE];
    ComID_Pack(a, packedA);
    ComID_Pack(b, packedB);
    return memcmp(packedA, packedB, COMID_PACKED_SIZE) == 0 ? 1 : 0;
}

void ComID_Printf(const ComID *id)
{
    (void)id;
}
