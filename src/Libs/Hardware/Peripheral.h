/* One channel of the I/O board: a digital or analog input or output, an
 * RGB LED, the real-time clock or an internal signal. The board owns the
 * list of its channels and their types; the controller keeps a copy of
 * each channel's record in the board file system ("/PIO/<index>.pio"),
 * keeps it in step with the board by save time (the newer record wins),
 * publishes each enabled channel as a point of the "IO" device, moves
 * values between the point and the board, and lets a logic block take a
 * channel over from its point.
 *
 * Record (big-endian; the body of "Peripheral" messages after their u16
 * index, of their replies after the code byte, and the whole channel
 * file): version 3 (2 is also read), u64 saveTime (wall-clock ms), type,
 * id, direction, flags (bit 0 configured, bit 1 enabled), the name
 * NUL-terminated (at most 32 characters), u32 logInterval (absent in
 * version 2), then the settings block of the type (PeripheralTypes.h).
 * The longest record is 114 bytes.
 *
 * The Hardware object (Hardware.h) creates, steps and disposes channels;
 * logic blocks find them with Hardware_SearchPeripheral and take them over
 * with Peripheral_TakeOwnership between steps. Single thread. */
#pragma once

#include "Libs/Communication/Buffer.h"
#include "Libs/Communication/ComValue.h"

#include <jansson.h>
#include <stdint.h>

struct Hardware;
struct ComMessage;
struct VirtualPoint;

enum Peripheral_Type : uint8_t {
    Peripheral_Type_None = 0,
    Peripheral_Type_Data = 1,
    Peripheral_Type_DigitalInput = 2,
    Peripheral_Type_DigitalOutput = 3,
    Peripheral_Type_DigitalInternal = 4,
    Peripheral_Type_AnalogInput = 5,
    Peripheral_Type_AnalogOutput = 6,
    Peripheral_Type_AnalogInternal = 7,
    Peripheral_Type_Serial = 8,
    Peripheral_Type_RGB = 9,
    Peripheral_Type_RTC = 10,
    Peripheral_Type_COUNT = 11
};

enum Peripheral_Direction : uint8_t {
    Peripheral_Direction_MWSW = 0,  /* both sides write */
    Peripheral_Direction_MRSW = 1,  /* the board writes: inputs */
    Peripheral_Direction_MWSR = 2,  /* the controller writes: outputs */
    Peripheral_Direction_COUNT = 3
};

enum Peripheral_SyncState : uint32_t {
    Peripheral_Sync_Needed = 0,
    Peripheral_Sync_InFlight = 1,
    Peripheral_Sync_Done = 2,
};

constexpr uint8_t PERIPHERAL_RECORD_VERSION = 3;
constexpr int PERIPHERAL_NAME_MAX = 32;
constexpr uint32_t PERIPHERAL_RECORD_COMMON_MAX = 50;  /* the common fields with the longest name */
constexpr uint32_t PERIPHERAL_RECORD_MAX = 114;
constexpr uint8_t PERIPHERAL_FLAG_CONFIGURED = 0x01;
constexpr uint8_t PERIPHERAL_FLAG_ENABLED = 0x02;
constexpr uint64_t PERIPHERAL_SYNC_TIMEOUT = 1000;
constexpr uint64_t PERIPHERAL_RESEND_MS = 10000;        /* an unchanged value goes to the board this often */

extern const char *const Peripheral_Type_Names[Peripheral_Type_COUNT];
extern const char *const Peripheral_Direction_Names[Peripheral_Direction_COUNT];
extern const uint8_t Peripheral_ComValueType[Peripheral_Type_COUNT];     /* ComValue type of the values */
extern const uint32_t Peripheral_Function_FileSize[Peripheral_Type_COUNT]; /* settings bytes reserved */

/* Per-type function tables, indexed by the type code; empty slots for the
 * types without settings. */
typedef int (*Peripheral_InitFunc)(struct Peripheral *peripheral, void **settings);    /* 0, else failure */
typedef int (*Peripheral_ReadFunc)(void *settings, Buffer *buffer);   /* 0, -1 nothing to read, -2 unknown version */
typedef int (*Peripheral_WriteFunc)(void *settings, Buffer *buffer);  /* 0 */
typedef int (*Peripheral_WorkFunc)(void *settings, uint64_t now);     /* 0; non-zero skips the value exchange */
typedef void (*Peripheral_DisposeFunc)(void **settings);
typedef json_t *(*Peripheral_ToJSONFunc)(void *settings);
typedef int (*Peripheral_FromJSONFunc)(json_t *settings, Buffer *buffer);               /* 0 */

extern const Peripheral_InitFunc Peripheral_Functions_Init[Peripheral_Type_COUNT];
extern const Peripheral_ReadFunc Peripheral_Functions_Read[Peripheral_Type_COUNT];
extern const Peripheral_WriteFunc Peripheral_Functions_Write[Peripheral_Type_COUNT];
extern const Peripheral_WorkFunc Peripheral_Functions_Work[Peripheral_Type_COUNT];
extern const Peripheral_DisposeFunc Peripheral_Functions_Dispose[Peripheral_Type_COUNT];
extern const Peripheral_ToJSONFunc Peripheral_Functions_ToJSON[Peripheral_Type_COUNT];
extern const Peripheral_FromJSONFunc Peripheral_Functions_FromJSON[Peripheral_Type_COUNT];

/* The common fields of a record as read; the settings block stays unread
 * in the buffer. */
typedef struct PeripheralRecord {
    uint8_t version;
    uint64_t saveTime;
    uint8_t type;
    uint8_t id;
    uint8_t direction;
    uint8_t flags;
    char name[PERIPHERAL_NAME_MAX + 1];
    uint32_t logInterval;
} PeripheralRecord;

typedef struct Peripheral {
    struct Hardware *hardware;
    uint16_t index;                     /* the channel's number on the board */
    uint32_t syncState;                 /* Peripheral_SyncState */
    uint8_t eraseAdopt;                 /* zeroed by an EEPROM reset: the board's record is still to be taken */
    ComValue value;                     /* what the controller wants (outputs) or took from the board (inputs) */
    ComValue remoteValue;               /* the last value the board sent */
    uint64_t nextSend;                  /* monotonic ms of the next value message; 0 due */
    /* the persisted record */
    uint64_t saveTime;                  /* wall-clock ms of the last change */
    uint8_t type;                       /* Peripheral_Type */
    uint8_t id;                         /* the channel number within its type */
    uint8_t direction;                  /* Peripheral_Direction */
    uint8_t configured;
    uint8_t enabled;
    char name[PERIPHERAL_NAME_MAX + 1];
    uint32_t logInterval;               /* handed to the point unchanged */
    void *settings;                     /* PeripheralTypes.h object of the type, or NULL */
    const void *owner;                  /* the owner's token, NULL when free */
    struct VirtualPoint *point;         /* on the "IO" device, or NULL */
    uint8_t remoteSeen;                 /* the board has reported a value */
} Peripheral;

/* Name lookups: the code of the name, 0 for an unknown name or NULL. */
uint8_t Peripheral_Type_FromName(const char *name);
uint8_t Peripheral_Direction_FromName(const char *name);

/* Record codec. Read: 0, -1 no version byte, -2 a version other than 2 or
 * 3, -3 .. -9 the record ends at saveTime, type, id, direction, flags,
 * name, logInterval. Build: 0, -1 the settings writer failed (or the
 * buffer took no more). */
int Peripheral_ReadRecord(Buffer *buffer, PeripheralRecord *out);
int Peripheral_BuildBuffer(Peripheral *peripheral, Buffer *buffer);

/* Life. InitializePtr: 0 loaded, 1 created with a fresh record, -1 no
 * memory, -2 initialization failed (freed). Initialize: 0, 1, -3 a fresh
 * record could not be saved. Both register the channel with its
 * Hardware. Dispose destroys the point, the settings object and the
 * channel's callbacks on messages in flight. */
int Peripheral_InitializePtr(struct Hardware *hardware, uint16_t index, Peripheral **out);
int Peripheral_Initialize(Peripheral *peripheral, struct Hardware *hardware, uint16_t index);
void Peripheral_Dispose(Peripheral *peripheral);
void Peripheral_DisposePtr(Peripheral **peripheral);

/* Storage in "/PIO/<index>.pio". Load: 0, -1 no file, -2 fewer bytes than
 * its size (at most 114) read, -3 unreadable record, -4 a type above 10
 * (a missing or refused settings block keeps the object's defaults).
 * Save: 0, -1 not opened or not written, -2 the record cannot be built. */
int Peripheral_Load(Peripheral *peripheral);
int Peripheral_Save(Peripheral *peripheral);
/* Settings object for the type, the block applied when a buffer is given:
 * 0, -1 the object could not be created, -2 the block was refused. The
 * type field itself is set by the caller. */
int Peripheral_SetupType(Peripheral *peripheral, uint8_t type, Buffer *buffer);
/* Sets type, id, direction and name, re-creates the settings object,
 * stamps and saves: 0, -1, -2 as Save. */
int Peripheral_Setup(Peripheral *peripheral, uint8_t id, uint8_t type, uint8_t direction, const char *name);

/* Ownership. Take: 1 the token owns it already, -1 another token does,
 * else 0 (the settings object is handed out). A NULL token never owns.
 * Release: 0, -1 the token is not the owner. */
int Peripheral_TakeOwnership(Peripheral *peripheral, void **settings, const void *token);
int Peripheral_ReleaseOwnership(Peripheral *peripheral, void **settings, const void *token);

/* Values. SetValue: 1 equal to the current value, else 0 (copied, sent
 * the next time the value cursor reaches the channel). GetValue: -1 the
 * board-reported value is not of that type, else 0 (copied; with clear it
 * is cleared afterwards). SetRemote: 0; the board-reported value, which
 * also becomes the current value of an input of the master (an output on
 * the board's side). */
int Peripheral_SetValue(Peripheral *peripheral, const ComValue *value);
int Peripheral_GetValue(Peripheral *peripheral, uint8_t type, ComValue *out, int clear);
int Peripheral_SetRemote(Peripheral *peripheral, const ComValue *value);

/* Sync and points. Work: 1 a sync request is in flight or was just sent,
 * 2 a type hook asked to skip, else 0. MessageReceived: 0, the board's
 * "Peripheral" request with the body read past its index.
 * SyncVirtualPoint: 0 or the device model's error. */
int Peripheral_Work(Peripheral *peripheral, uint64_t now, int mayStart);
int Peripheral_MessageReceived(Peripheral *peripheral, struct ComMessage *message, uint64_t now);
int Peripheral_Sync_Callback(void *peripheral, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                             uint64_t now);
int Peripheral_SyncVirtualPoint(Peripheral *peripheral);
/* The "peripherals" entry of the device data (new reference). */
json_t *Peripheral_ToJSON(Peripheral *peripheral);
