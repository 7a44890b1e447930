/* The structured identifier of a device on the wCom networks. It packs into
 * 16 bytes that read as a UUID, so one identity serves as a UUID ComValue in
 * message headers, as the uuid of keys and certificates and as text in
 * configuration and logs.
 *
 * Packed form: prefix (4), index big-endian (2), kind (1), value type (1),
 * 0 (1), flags in bits 0..2 (1), address (6). Two ids are the same identity
 * exactly when their packed forms are equal. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/uuid/uuid.h"

#include <stdint.h>

constexpr uint32_t COMID_PACKED_SIZE = 16;
constexpr uint32_t COMID_STRING_SIZE = 37;
constexpr uint32_t COMID_KIND_COUNT = 10;             /* kinds 0..9; 0 is a device itself */

typedef struct ComID {
    uint8_t prefix[4];          /* class of device: first bytes of a device-type uuid */
    uint16_t index;             /* index within the device */
    uint32_t kind;
    uint32_t valueType;         /* ComValue_Type; 0 when kind is 0 */
    uint8_t reserved;           /* not carried in the packed form */
    uint8_t flagFirst : 1;
    uint8_t flagSecond : 1;
    uint8_t flagThird : 1;
    uint8_t address[6];         /* hardware address */
} ComID;

static_assert(sizeof(ComID) == 24, "ComID keeps its field layout");

/* Shared text area of ComID_ToString and ComID_ToShortString. */
extern char g_ComID_StringBuffer[COMID_STRING_SIZE];

void ComID_Clear(ComID *id);
void ComID_Set(ComID *destination, const ComID *source);   /* nothing when either is absent */
/* Note the order: source first. Nothing when either is absent. */
void ComID_Copy(const ComID *source, ComID *destination);

void ComID_Pack(const ComID *id, uint8_t out[COMID_PACKED_SIZE]);        /* nothing for an absent id */
/* 1 accepted, 0 refused (kind above 9, a value type above 17 or one with
 * kind 0, byte 8 not 0, byte 9 of 8 or more); a refused form may leave
 * the id half written. */
int ComID_Unpack(const uint8_t in[COMID_PACKED_SIZE], ComID *id);
/* 1 for exactly 36 characters of the long text form that unpack; else 0. */
int ComID_Parse(const char *text, ComID *id);

/* "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" and "prefix-address" (lower-case
 * hex) in g_ComID_StringBuffer; the empty text for an absent id. */
char *ComID_ToString(const ComID *id);
char *ComID_ToShortString(const ComID *id);

void ComID_ToUUID(const ComID *id, uuid *out);             /* nothing when either is absent */
/* "UUID(<long text>)" built in g_StringBuffer and parsed into the value:
 * the ComValue_Parse result (42), -1 for an absent id. */
int ComID_ToComValue(const ComID *id, ComValue *value);
/* 0; -1 either absent, -2 not a UUID value, -3 its bytes do not unpack. */
int ComID_FromComValue(ComID *id, const ComValue *value);

/* 1 when the packed forms are equal, 0 when they differ (or either is
 * absent); unlike the other comparisons, which give 0 for equal. */
int ComID_Compare(const ComID *a, const ComID *b);
void ComID_Printf(const ComID *id);                        /* writes nothing */
