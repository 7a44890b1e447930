/*
 * Keeps one I/O channel as a versioned record with an optional settings block that depends on its
 * type, and mirrors it in three places: a file on the board file system, the peer across the
 * session, and a virtual point on the master. Files and sync messages share one codec, and tables
 * indexed by type supply the settings functions. Save times settle a sync: the newer record is
 * taken and stored by the side with the older one. Initialization loads or creates the file before
 * any sync; after that Peripheral_Work is called repeatedly to start syncs and move values between
 * channel and point.
 */
#include "Libs/Hardware/Peripheral.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualDevice.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "Hardware";

// The position in this table is the type number stored in files and messages, and the tables below
// are indexed by it too. Inserting a type in the middle would change the meaning of stored records
// and shift every table.
const char *const Peripheral_Type_Names[Peripheral_Type_COUNT] = {
    "None", "Data", "DigitalInput", "DigitalOutput", "DigitalInternal", "AnalogInput",
    "AnalogOutput", "AnalogInternal", "Serial", "RGB", "RTC"};
const char *const Peripheral_Direction_Names[Peripheral_Direction_COUNT] = {"MWSW", "MRSW", "MWSR"};
// The value type a channel's virtual point is created with, by channel type; DigitalInput gives
// BOOL and AnalogInput gives FLOAT, for example.
const uint8_t Peripheral_ComValueType[Peripheral_Type_COUNT] = {NONE, BUFFER, BOOL, BOOL, BOOL, FLOAT,
                                                                 FLOAT, FLOAT, BUFFER, BUFFER, UI64};
// Bytes allowed for each type's settings block on top of the common fields when Peripheral_Save
// sizes its buffer. A type whose write function puts out more must have its entry raised as well.
const uint32_t Peripheral_Function_FileSize[Peripheral_Type_COUNT] = {0, 0, 34, 34, 0, 64, 31, 0, 0, 1, 3};

/* The tables hold the typed functions through casts to the common
 * signatures: every settings object begins with its Peripheral pointer
 * and is passed as an opaque pointer. */
#define PERIPHERAL_FN(type, fn) ((type)(void *)(fn))

// A NULL entry means the type has no settings object: None, Data, DigitalInternal, AnalogInternal
// and Serial. Callers check both the range and the entry before calling.
const Peripheral_InitFunc Peripheral_Functions_Init[Peripheral_Type_COUNT] = {
    NULL, NULL, PERIPHERAL_FN(Peripheral_InitFunc, Peripheral_DigitalInput_InitializePtr),
    PERIPHERAL_FN(Peripheral_InitFunc, Peripheral_DigitalOutput_InitializePtr), NULL,
    PERIPHERAL_FN(Peripheral_InitFunc, Peripheral_AnalogInput_InitializePtr),
    PERIPHERAL_FN(Peripheral_InitFunc, Peripheral_AnalogOutput_InitializePtr), NULL, NULL,
    PERIPHERAL_FN(Peripheral_InitFunc, Peripheral_RGB_InitializePtr),
    PERIPHERAL_FN(Peripheral_InitFunc, Peripheral_RTC_InitializePtr)};
// DigitalOutput has its own initialize and dispose functions but shares read, write and JSON with
// DigitalInput, so the two settings objects must keep a layout those shared functions can work on.
const Peripheral_ReadFunc Peripheral_Functions_Read[Peripheral_Type_COUNT] = {
    NULL, NULL, PERIPHERAL_FN(Peripheral_ReadFunc, Peripheral_DigitalInput_Read),
    PERIPHERAL_FN(Peripheral_ReadFunc, Peripheral_DigitalInput_Read), NULL,
    PERIPHERAL_FN(Peripheral_ReadFunc, Peripheral_AnalogInput_Read),
    PERIPHERAL_FN(Peripheral_ReadFunc, Peripheral_AnalogOutput_Read), NULL, NULL,
    PERIPHERAL_FN(Peripheral_ReadFunc, Peripheral_RGB_Read), PERIPHERAL_FN(Peripheral_ReadFunc, Peripheral_RTC_Read)};
const Peripheral_WriteFunc Peripheral_Functions_Write[Peripheral_Type_COUNT] = {
    NULL, NULL, PERIPHERAL_FN(Peripheral_WriteFunc, Peripheral_DigitalInput_Write),
    PERIPHERAL_FN(Peripheral_WriteFunc, Peripheral_DigitalInput_Write), NULL,
    PERIPHERAL_FN(Peripheral_WriteFunc, Peripheral_AnalogInput_Write),
    PERIPHERAL_FN(Peripheral_WriteFunc, Peripheral_AnalogOutput_Write), NULL, NULL,
    PERIPHERAL_FN(Peripheral_WriteFunc, Peripheral_RGB_Write), PERIPHERAL_FN(Peripheral_WriteFunc, Peripheral_RTC_Write)};

// Stands in for types with settings but no periodic work. It must return 0, because any other
// result makes Peripheral_Work stop before it exchanges values with the point.
static int Peripheral_NoWork(void *, uint64_t) { return 0; }

const Peripheral_WorkFunc Peripheral_Functions_Work[Peripheral_Type_COUNT] = {
    NULL, NULL, Peripheral_NoWork, Peripheral_NoWork, NULL, Peripheral_NoWork, Peripheral_NoWork, NULL, NULL,
    Peripheral_NoWork, Peripheral_NoWork};
const Peripheral_DisposeFunc Peripheral_Functions_Dispose[Peripheral_Type_COUNT] = {
    NULL, NULL, PERIPHERAL_FN(Peripheral_DisposeFunc, Peripheral_DigitalInput_DisposePtr),
    PERIPHERAL_FN(Peripheral_DisposeFunc, Peripheral_DigitalOutput_DisposePtr), NULL,
    PERIPHERAL_FN(Peripheral_DisposeFunc, Peripheral_AnalogInput_DisposePtr),
    PERIPHERAL_FN(Peripheral_DisposeFunc, Peripheral_AnalogOutput_DisposePtr), NULL, NULL,
    PERIPHERAL_FN(Peripheral_DisposeFunc, Peripheral_RGB_DisposePtr),
    PERIPHERAL_FN(Peripheral_DisposeFunc, Peripheral_RTC_DisposePtr)};
const Peripheral_ToJSONFunc Peripheral_Functions_ToJSON[Peripheral_Type_COUNT] = {
    NULL, NULL, PERIPHERAL_FN(Peripheral_ToJSONFunc, Peripheral_DigitalInput_ToJSON),
    PERIPHERAL_FN(Peripheral_ToJSONFunc, Peripheral_DigitalInput_ToJSON), NULL,
    PERIPHERAL_FN(Peripheral_ToJSONFunc, Peripheral_AnalogInput_ToJSON),
    PERIPHERAL_FN(Peripheral_ToJSONFunc, Peripheral_AnalogOutput_ToJSON), NULL, NULL,
    PERIPHERAL_FN(Peripheral_ToJSONFunc, Peripheral_RGB_ToJSON),
    PERIPHERAL_FN(Peripheral_ToJSONFunc, Peripheral_RTC_ToJSON)};
const Peripheral_FromJSONFunc Peripheral_Functions_FromJSON[Peripheral_Type_COUNT] = {
    NULL, NULL, Peripheral_DigitalInput_FromJSON, Peripheral_DigitalInput_FromJSON, NULL,
    Peripheral_AnalogInput_FromJSON, Peripheral_AnalogOutput_FromJSON, NULL, NULL, Peripheral_RGB_FromJSON,
    Peripheral_RTC_FromJSON};

// An unknown or NULL name gives 0, the same as the first entry, so callers cannot tell a misspelt
// name from "None" or "MWSW". "RGB" gives 9 and "MRSW" gives 1.
static uint8_t Peripheral_FindName(const char *const *names, uint8_t count, const char *name)
{
    for (uint8_t i = 0; name && i < count; i++)
        if (strcmp(names[i], name) == 0)
            return i;
    return 0;
}

uint8_t Peripheral_Type_FromName(const char *name)
{
    return Peripheral_FindName(Peripheral_Type_Names, Peripheral_Type_COUNT, name);
}

uint8_t Peripheral_Direction_FromName(const char *name)
{
    return Peripheral_FindName(Peripheral_Direction_Names, Peripheral_Direction_COUNT, name);
}

/* ---- Record codec */

int Peripheral_ReadRecord(Buffer *buffer, PeripheralRecord *out)
{
    // Filled locally and copied out only at the end, so a record that breaks off leaves the
    // caller's copy untouched. Each negative result names the field that failed, and on success
    // the read position stands at the settings block.
    PeripheralRecord record = {};
    if (Buffer_ReadUInt8(buffer, &record.version) != 0)
        return -1;
    if (record.version != 2 && record.version != PERIPHERAL_RECORD_VERSION)
        return -2;
    if (Buffer_ReadUInt64(buffer, &record.saveTime) != 0)
        return -3;
    if (Buffer_ReadUInt8(buffer, &record.type) != 0)
        return -4;
    if (Buffer_ReadUInt8(buffer, &record.id) != 0)
        return -5;
    if (Buffer_ReadUInt8(buffer, &record.direction) != 0)
        return -6;
    if (Buffer_ReadUInt8(buffer, &record.flags) != 0)
        return -7;
    char *name = NULL;
    if (Buffer_ReadString(buffer, &name) != 0 || !name)
        return -8;
    // A name longer than the field is cut, not refused.
    snprintf(record.name, sizeof(record.name), "%s", name);
    // Version 2 records have no log interval; the zeroed local leaves it at 0 for them, and the
    // bytes that follow are already the settings block.
    if (record.version >= 3 && Buffer_ReadUInt32(buffer, &record.logInterval) != 0)
        return -9;
    *out = record;
    return 0;
}

// Writes the current record version whatever version was loaded, so an older file is upgraded by
// its next save. Both the stored file and the sync messages are built here, so a change of format
// reaches the peer too.
int Peripheral_BuildBuffer(Peripheral *peripheral, Buffer *buffer)
{
    uint8_t flags = (uint8_t)((peripheral->configured ? PERIPHERAL_FLAG_CONFIGURED : 0) |
                              (peripheral->enabled ? PERIPHERAL_FLAG_ENABLED : 0));
    int failed = Buffer_AddUInt8(buffer, PERIPHERAL_RECORD_VERSION) | Buffer_AddUInt64(buffer, peripheral->saveTime) |
                 Buffer_AddUInt8(buffer, peripheral->type) | Buffer_AddUInt8(buffer, peripheral->id) |
                 Buffer_AddUInt8(buffer, peripheral->direction) | Buffer_AddUInt8(buffer, flags) |
                 Buffer_AddString(buffer, peripheral->name) | Buffer_AddUInt32(buffer, peripheral->logInterval);
    if (failed)
        return -1;
    // A channel without a settings object ends after the common fields, which
    // Peripheral_ApplyRecord accepts as a record with no block.
    if (peripheral->settings && peripheral->type < Peripheral_Type_COUNT && Peripheral_Functions_Write[peripheral->type])
        return Peripheral_Functions_Write[peripheral->type](peripheral->settings, buffer) == 0 ? 0 : -1;
    return 0;
}

/* ---- Settings object */

static void Peripheral_DisposeSettings(Peripheral *peripheral)
{
    if (!peripheral->settings)
        return;
    // The dispose function is chosen by peripheral->type, so the type must still be the one the
    // settings were created for.
    if (peripheral->type < Peripheral_Type_COUNT && Peripheral_Functions_Dispose[peripheral->type])
        Peripheral_Functions_Dispose[peripheral->type](&peripheral->settings);
    else
        WAllocator_Free(peripheral->settings);
    peripheral->settings = NULL;
}

// Makes the settings object fit the given type and, if a buffer is given, reads the block into it.
// The object survives when the type is unchanged, so its values are kept unless the block replaces
// them. It does not set peripheral->type: the caller does so afterwards, since disposal needs the
// old type. -1 means no object could be made, -2 that the block was refused; a type without table
// entries succeeds with no settings.
int Peripheral_SetupType(Peripheral *peripheral, uint8_t type, Buffer *buffer)
{
    if (type != peripheral->type)
        Peripheral_DisposeSettings(peripheral);
    // With the same type and an existing object nothing is created; this also creates the object
    // if an earlier attempt left none.
    if (type < Peripheral_Type_COUNT && Peripheral_Functions_Init[type] && !peripheral->settings &&
        Peripheral_Functions_Init[type](peripheral, &peripheral->settings) != 0)
        return -1;
    if (buffer && peripheral->settings && type < Peripheral_Type_COUNT && Peripheral_Functions_Read[type] &&
        Peripheral_Functions_Read[type](peripheral->settings, buffer) != 0)
        return -2;
    return 0;
}

/* A record's fields, after its settings block was applied. */
static void Peripheral_TakeRecord(Peripheral *peripheral, const PeripheralRecord *record)
{
    // The save time is taken over unchanged, not stamped anew, so both sides hold equal times
    // after a sync and the next comparison is a tie.
    peripheral->saveTime = record->saveTime;
    peripheral->type = record->type;
    peripheral->id = record->id;
    peripheral->direction = record->direction;
    peripheral->configured = (record->flags & PERIPHERAL_FLAG_CONFIGURED) ? 1 : 0;
    peripheral->enabled = (record->flags & PERIPHERAL_FLAG_ENABLED) ? 1 : 0;
    snprintf(peripheral->name, sizeof(peripheral->name), "%s", record->name);
    peripheral->logInterval = record->logInterval;
}

/* Reads a record and its settings block and takes them: 0, -3 the record
 * does not read (nothing taken). A settings block that is missing or
 * refused leaves the settings object as it was (fresh for a new type):
 * the record's own fields are still the board's and are not lost over
 * it. */
static int Peripheral_ApplyRecord(Peripheral *peripheral, Buffer *buffer)
{
    PeripheralRecord record;
    if (Peripheral_ReadRecord(buffer, &record) != 0)
        return -3;
    // No bytes left after the common fields means there is no settings block, and NULL then skips
    // the read instead of letting it fail.
    int result = Peripheral_SetupType(peripheral, record.type, buffer->unread ? buffer : NULL);
    if (result == -1)
        return -3;
    if (result != 0)
        NLOG_WRN(TAG, "Hardware.Peripheral: %u: settings block of type %u refused, defaults kept",
                 (unsigned)peripheral->index, (unsigned)record.type);
    // Comes after Peripheral_SetupType because that compares the new type with the old one still
    // in the channel.
    Peripheral_TakeRecord(peripheral, &record);
    return 0;
}

/* ---- Storage */

static const char *Peripheral_Path(Peripheral *peripheral, char *path, size_t size)
{
    // The file is named by the channel's index, not its id, so changing the id keeps the same
    // file; index 7 gives "7.pio" in the folder.
    snprintf(path, size, "%s/%u.pio", HARDWARE_PIO_FOLDER, (unsigned)peripheral->index);
    return path;
}

// Reads at most PERIPHERAL_RECORD_MAX bytes, the size the caller's array must have; anything
// beyond that is ignored. -1 means the file did not open, -2 that fewer bytes came than its size
// promised. count is set only on success.
static int Peripheral_ReadFile(HWFS *fs, const char *path, uint8_t *bytes, uint32_t *count)
{
    int handle = HWFS_Open(fs, path, "r");
    if (handle < 0)
        return -1;
    uint32_t size = HWFS_GetSize(fs, handle);
    uint32_t wanted = size < PERIPHERAL_RECORD_MAX ? size : PERIPHERAL_RECORD_MAX;
    int32_t got = HWFS_Read(fs, handle, bytes, wanted);
    HWFS_Close(fs, handle);
    if (got < 0 || (uint32_t)got < wanted)
        return -2;
    *count = (uint32_t)got;
    return 0;
}

int Peripheral_Load(Peripheral *peripheral)
{
    char path[32];
    uint8_t bytes[PERIPHERAL_RECORD_MAX];
    uint32_t count = 0;
    int result = Peripheral_ReadFile(peripheral->hardware->hwfs, Peripheral_Path(peripheral, path, sizeof(path)), bytes,
                                     &count);
    if (result != 0)
        return result;
    uint8_t storage[PERIPHERAL_RECORD_MAX];
    Buffer buffer;
    Buffer_Set(&buffer, storage, sizeof(storage));
    Buffer_AddBuffer(&buffer, bytes, count);
    PeripheralRecord record;
    // The record is read twice: here only to check it, then again from the start to apply it. A
    // bad type is thus refused before the channel's settings are touched, which matters because
    // Peripheral_SetupType lets an unknown type through.
    if (Peripheral_ReadRecord(&buffer, &record) != 0)
        return -3;
    if (record.type >= Peripheral_Type_COUNT) {
        NLOG_ERR(TAG, "Hardware.Peripheral: PIO: %s > Invalid type: %u", path, (unsigned)record.type);
        return -4;
    }
    Buffer_ResetRead(&buffer);
    return Peripheral_ApplyRecord(peripheral, &buffer);
}

int Peripheral_Save(Peripheral *peripheral)
{
    uint8_t bytes[PERIPHERAL_RECORD_MAX];
    // Room for the largest common part plus this type's settings. An AnalogInput gets 64 bytes on
    // top, an RTC 3, and a type beyond the table none.
    uint32_t room = PERIPHERAL_RECORD_COMMON_MAX +
                    (peripheral->type < Peripheral_Type_COUNT ? Peripheral_Function_FileSize[peripheral->type] : 0);
    Buffer buffer;
    Buffer_Set(&buffer, bytes, room);
    // Built in memory before the file is opened for writing, so a record that does not build
    // leaves the stored file alone.
    if (Peripheral_BuildBuffer(peripheral, &buffer) != 0)
        return -2;
    char path[32];
    HWFS *fs = peripheral->hardware->hwfs;
    int handle = HWFS_Open(fs, Peripheral_Path(peripheral, path, sizeof(path)), "w");
    if (handle < 0)
        return -1;
    int written = HWFS_Write(fs, handle, buffer.data, buffer.length);
    HWFS_Close(fs, handle);
    return written == 0 ? 0 : -1;
}

// Configures a channel locally and stores it. With an unchanged type the existing settings are
// kept. It alters neither syncState nor the virtual point. -1 means the settings object could not
// be made and nothing else was changed; -2 means the new values are in memory but were not saved.
int Peripheral_Setup(Peripheral *peripheral, uint8_t id, uint8_t type, uint8_t direction, const char *name)
{
    if (Peripheral_SetupType(peripheral, type, NULL) != 0)
        return -1;
    peripheral->type = type;
    peripheral->id = id;
    peripheral->direction = direction;
    snprintf(peripheral->name, sizeof(peripheral->name), "%s", name ? name : "");
    // Stamping the present time makes this record win the next sync against a peer whose record is
    // older.
    peripheral->saveTime = SystemTimeMS(NULL);
    return Peripheral_Save(peripheral) == 0 ? 0 : -2;
}

/* ---- Life */

int Peripheral_Initialize(Peripheral *peripheral, Hardware *hardware, uint16_t index)
{
    // Overwrites the settings pointer without freeing it, so a channel already in use must be
    // disposed before it is initialized again.
    memset(peripheral, 0, sizeof(*peripheral));
    peripheral->hardware = hardware;
    peripheral->index = index;
    // Only the master starts out needing a sync; the other role begins as done and just answers
    // requests.
    peripheral->syncState = hardware->role == HARDWARE_ROLE_MASTER ? Peripheral_Sync_Needed : Peripheral_Sync_Done;
    int result = 0;
    if (Peripheral_Load(peripheral) != 0) {
        /* An unreadable, missing or foreign file: a fresh record with save
         * time 0, which loses the first sync to the board's. */
        Peripheral_DisposeSettings(peripheral);
        uint16_t keep = peripheral->index;
        uint32_t state = peripheral->syncState;
        // Also wipes fields a failed load may have filled. The result is a disabled channel of
        // type 0 without settings, and only hardware, index and sync state are put back.
        memset(peripheral, 0, sizeof(*peripheral));
        peripheral->hardware = hardware;
        peripheral->index = keep;
        peripheral->syncState = state;
        if (Peripheral_Save(peripheral) != 0)
            return -3;
        result = 1;
    }
    peripheral->remoteSeen = 0;
    // Needs the loaded name, unit and enabled flag, so it follows the load; the channel is
    // registered with the hardware only when it is complete.
    Peripheral_SyncVirtualPoint(peripheral);
    Hardware_RegisterPeripheral(hardware, peripheral);
    return result;
}

// Passes on 0 for a loaded channel and 1 for a freshly written one; both hand the caller an object
// to release with Peripheral_DisposePtr. On a negative result nothing is handed over and out is
// not written.
int Peripheral_InitializePtr(Hardware *hardware, uint16_t index, Peripheral **out)
{
    Peripheral *peripheral = (Peripheral *)WAllocator_Calloc(sizeof(Peripheral));
    if (!peripheral)
        return -1;
    int result = Peripheral_Initialize(peripheral, hardware, index);
    if (result < 0) {
        Peripheral_Dispose(peripheral);
        WAllocator_Free(peripheral);
        return -2;
    }
    *out = peripheral;
    return result;
}

void Peripheral_Dispose(Peripheral *peripheral)
{
    if (!peripheral)
        return;
    Hardware *hardware = peripheral->hardware;
    /* A request in flight must not call back into a freed channel. */
    if (hardware && hardware->session)
        wComSession_RemoveCallbacks(hardware->session, peripheral);
    // Without this the hardware would keep pointing at a channel that is about to be freed.
    if (hardware && hardware->syncing == peripheral)
        hardware->syncing = NULL;
    if (peripheral->point && hardware && hardware->ioDevice)
        VirtualDevice_DestroyPoint(hardware->ioDevice, &peripheral->point);
    peripheral->point = NULL;
    // Last, because the steps above still use the channel; the structure itself is not freed here,
    // which lets it be part of a larger object.
    Peripheral_DisposeSettings(peripheral);
}

void Peripheral_DisposePtr(Peripheral **peripheral)
{
    if (!peripheral || !*peripheral)
        return;
    Peripheral_Dispose(*peripheral);
    WAllocator_Free(*peripheral);
    *peripheral = NULL;
}

/* ---- Ownership and values */

int Peripheral_TakeOwnership(Peripheral *peripheral, void **settings, const void *token)
{
    if (!peripheral || !token)
        return -1;
    if (peripheral->owner == token)
        return 1;
    if (peripheral->owner)
        return -1;
    peripheral->owner = token;
    if (settings)
        *settings = peripheral->settings;
    return 0;
}

// Only the token that took the channel can release it. The caller's settings pointer is cleared
// because the object belongs to the channel and may be replaced when the type changes.
int Peripheral_ReleaseOwnership(Peripheral *peripheral, void **settings, const void *token)
{
    if (!peripheral || !token || peripheral->owner != token)
        return -1;
    peripheral->owner = NULL;
    if (settings)
        *settings = NULL;
    return 0;
}

int Peripheral_SetValue(Peripheral *peripheral, const ComValue *value)
{
    // An equal value returns 1 and leaves nextSend alone; only a real change resets it to 0.
    // Peripheral_Work relies on this, as it hands over the point's value on every step.
    if (ComValue_Compare(value, &peripheral->value) == 0)
        return 1;
    peripheral->value = *value;
    peripheral->nextSend = 0;
    return 0;
}

int Peripheral_GetValue(Peripheral *peripheral, uint8_t type, ComValue *out, int clear)
{
    // Reads the value last received from the peer, not the channel's own, and demands exactly the
    // given type without converting. With clear set the value is consumed.
    if (peripheral->remoteValue.type != type)
        return -1;
    if (out)
        *out = peripheral->remoteValue;
    if (clear)
        ComValue_Clear(&peripheral->remoteValue);
    return 0;
}

int Peripheral_SetRemote(Peripheral *peripheral, const ComValue *value)
{
    peripheral->remoteValue = *value;
    // The peer's value becomes the channel's own only in the direction where the peer is the
    // source: MRSW on the master, MWSR in the other role. Otherwise it is kept in remoteValue
    // alone and the local value stands.
    uint8_t follows = peripheral->hardware->role == HARDWARE_ROLE_MASTER ? Peripheral_Direction_MRSW
                                                                         : Peripheral_Direction_MWSR;
    if (peripheral->direction == follows)
        Peripheral_SetValue(peripheral, value);
    // Lets Peripheral_Work publish an input; until the first remote value arrives, the point is
    // not overwritten with an empty one.
    peripheral->remoteSeen = 1;
    return 0;
}

/* ---- One step */

static int Peripheral_SendSync(Peripheral *peripheral)
{
    ComMessage *message = NULL;
    if (wComSession_CreateMessage(peripheral->hardware->session, NULL, ComMessage_Type_Request, "Peripheral", -1,
                                  &message) != 0)
        return -1;
    if (Buffer_AddUInt16(&message->body, peripheral->index) != 0 || Peripheral_BuildBuffer(peripheral, &message->body) != 0 ||
        wComSession_SendMessage(peripheral->hardware->session, message, PERIPHERAL_SYNC_TIMEOUT, 1,
                                Peripheral_Sync_Callback, peripheral) != 0) {
        // A message that was not sent still belongs to this function and has to be destroyed here.
        wComSession_DestroyMessage(peripheral->hardware->session, message);
        return -1;
    }
    peripheral->syncState = Peripheral_Sync_InFlight;
    return 0;
}

/* What an input publishes: the converted reading of an analog input, the
 * timed state of a digital input, else the current value. */
static ComValue Peripheral_InputValue(Peripheral *peripheral, uint64_t now)
{
    ComValue value = peripheral->value;
    if (!peripheral->settings)
        return value;
    // The analog reading is converted from the raw remote value on each call, so changed settings
    // take effect without a new reading. A remote value that is not a number falls back to the
    // current value.
    if (peripheral->type == Peripheral_Type_AnalogInput && ComValue_IsNumber(&peripheral->remoteValue)) {
        float reading = Peripheral_AnalogInput_Convert((Peripheral_AnalogInput *)peripheral->settings,
                                                       ComValue_ToDouble(&peripheral->remoteValue));
        ComValue_Clear(&value);
        ComValue_SetFloat(&value, reading, 1);
    } else if (peripheral->type == Peripheral_Type_DigitalInput) {
        // Called on each step with the time, even if the input has not changed, so that a timed
        // state can still move on.
        uint8_t state = Peripheral_DigitalInput_Apply((Peripheral_DigitalInput *)peripheral->settings,
                                                      ComValue_ToBool(&peripheral->value), now);
        ComValue_Clear(&value);
        value.type = BOOL;
        value.value[0] = state;
        ComValue_GetSize(&value);
    }
    return value;
}

// Returns 1 while a sync is in flight or was just started, 2 when the type's work function
// returned nonzero, else 0. No values move while a sync is in flight, because the record may be
// about to change. mayStart lets the caller hold back new requests.
int Peripheral_Work(Peripheral *peripheral, uint64_t now, int mayStart)
{
    if (peripheral->syncState == Peripheral_Sync_InFlight)
        return 1;
    if (peripheral->syncState == Peripheral_Sync_Needed && mayStart && Peripheral_SendSync(peripheral) == 0)
        return 1;
    // Checked after the sync, so a disabled channel is still synced and can be enabled by the
    // peer's record.
    if (!peripheral->enabled)
        return 0;
    Peripheral_WorkFunc work = peripheral->type < Peripheral_Type_COUNT ? Peripheral_Functions_Work[peripheral->type] : NULL;
    if (work && work(peripheral->settings, now) != 0)
        return 2;
    if (!peripheral->point) {
        NLOG_ERR(TAG, "Hardware: Peripheral %s has no virtual point", peripheral->name);
        return 0;
    }
    // For MRSW the channel drives the point; for the other directions the point drives the
    // channel, unless an owner has taken it.
    if (peripheral->direction == Peripheral_Direction_MRSW) {
        if (peripheral->remoteSeen) {
            ComValue value = Peripheral_InputValue(peripheral, now);
            VirtualPoint_SetValue(peripheral->point, &value);
        }
        return 0;
    }
    ComValue value;
    if (!peripheral->owner && VirtualPoint_GetValue(peripheral->point, &value) == 0)
        Peripheral_SetValue(peripheral, &value);
    return 0;
}

/* ---- Sync exchange */

static void Peripheral_Reply(Peripheral *peripheral, ComMessage *request, int8_t code)
{
    wComSession *session = peripheral->hardware->session;
    ComMessage *reply = NULL;
    if (wComSession_CreateResponseMessage(session, -1, request, &reply) != 0 || !reply) {
        NLOG_ERR(TAG, "Hardware.Peripheral: Sync: Failed to create response message");
        return;
    }
    int failed = Buffer_AddInt8(&reply->body, code);
    // Only code 2 carries a record, the replier's own newer one; the other codes are a single
    // byte. 1 means equal, 0 that the request was taken and -1 that it could not be saved.
    if (code == 2)
        failed |= Peripheral_BuildBuffer(peripheral, &reply->body);
    if (failed || wComSession_SendMessage(session, reply, 0, 0, NULL, NULL) != 0)
        wComSession_DestroyMessage(session, reply);
}

int Peripheral_MessageReceived(Peripheral *peripheral, ComMessage *message, uint64_t)
{
    // The record begins at the current read position, so the index in front of it must already
    // have been read. The position is kept because the record is read once to compare save times
    // and again to apply it.
    uint32_t start = Buffer_GetReadAddress(&message->body);
    PeripheralRecord record;
    if (Peripheral_ReadRecord(&message->body, &record) != 0)
        return 0;
    /* A tie with a record an EEPROM reset zeroed: the board's, which this
     * request carries, is taken. */
    if (record.saveTime == peripheral->saveTime && !peripheral->eraseAdopt) {
        peripheral->syncState = Peripheral_Sync_Done;
        Peripheral_Reply(peripheral, message, 1);
        return 0;
    }
    // Times of 100 here and 90 in the request get answer 2 with the local record; 110 in the
    // request goes on to be applied below. A request that cannot be read or applied gets no answer
    // at all.
    if (record.saveTime < peripheral->saveTime) {
        Peripheral_Reply(peripheral, message, 2);
        return 0;
    }
    Buffer_SetReadAddress(&message->body, start);
    if (Peripheral_ApplyRecord(peripheral, &message->body) != 0)
        return 0;
    peripheral->eraseAdopt = 0;
    // Saved before the answer goes out, so that 0 tells the peer the record is stored and not
    // merely held in memory.
    if (Peripheral_Save(peripheral) != 0) {
        Peripheral_Reply(peripheral, message, -1);
        return 0;
    }
    peripheral->syncState = Peripheral_Sync_Done;
    Hardware_RefreshVirtualData(peripheral->hardware);
    Peripheral_Reply(peripheral, message, 0);
    return 0;
}

// Takes the peer's newer record after answer 2. If it does not apply or cannot be saved, syncState
// is not set to Done, and the REMOVED event then turns it back to Needed.
static void Peripheral_AdoptReply(Peripheral *peripheral, ComMessage *reply)
{
    if (Peripheral_ApplyRecord(peripheral, &reply->body) != 0)
        return;
    peripheral->eraseAdopt = 0;
    if (Peripheral_Save(peripheral) != 0) {
        NLOG_ERR(TAG, "Hardware.Peripheral: Peripheral_Sync_Callback: Failed to save");
        return;
    }
    peripheral->syncState = Peripheral_Sync_Done;
    // The adopted record may have renamed the channel, changed its unit or switched it on or off,
    // so the point is matched to it again.
    Peripheral_SyncVirtualPoint(peripheral);
    Hardware_RefreshVirtualData(peripheral->hardware);
}

static void Peripheral_SyncResponse(Peripheral *peripheral, ComMessage *reply)
{
    int8_t code;
    if (!reply || Buffer_ReadInt8(&reply->body, &code) != 0)
        return;
    // 0 and 1 both mean that the two sides now agree, whether the peer took the record or already
    // had it.
    if (code == 0 || code == 1)
        peripheral->syncState = Peripheral_Sync_Done;
    else if (code < 0) {
        NLOG_ERR(TAG, "Hardware.Peripheral: Sync peripheral response error: %i", (int)code);
        peripheral->syncState = Peripheral_Sync_Needed;
    } else if (code == 2)
        Peripheral_AdoptReply(peripheral, reply);
    else
        NLOG_ERR(TAG, "Hardware.Peripheral: Sync peripheral response unknown code: %i", (int)code);
}

int Peripheral_Sync_Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
{
    Peripheral *peripheral = (Peripheral *)context;
    switch (event) {
    case ComMessage_Event_RESPONSE:
        Peripheral_SyncResponse(peripheral, reply);
        /* Sent to no one in particular: the first answer ends the request. */
        return 1;
    case ComMessage_Event_TIMEOUT:
        peripheral->syncState = Peripheral_Sync_Needed;
        return 0;
    case ComMessage_Event_REMOVED:
        // Only a request still open goes back to Needed; a Done set by the response must survive
        // the removal, or the channel would sync forever.
        if (peripheral->syncState == Peripheral_Sync_InFlight)
            peripheral->syncState = Peripheral_Sync_Needed;
        return 0;
    default:
        return 0;
    }
}

/* ---- The point */

static const char *Peripheral_UnitText(Peripheral *peripheral)
{
    // Only analog channels have a unit. The others give an empty string and not NULL, since the
    // result goes into strcmp and json_pack.
    if (!peripheral->settings)
        return "";
    if (peripheral->type == Peripheral_Type_AnalogInput)
        return ComUnit_ToString(((Peripheral_AnalogInput *)peripheral->settings)->unit);
    if (peripheral->type == Peripheral_Type_AnalogOutput)
        return ComUnit_ToString(((Peripheral_AnalogOutput *)peripheral->settings)->unit);
    return "";
}

static int Peripheral_DestroyPoint(Peripheral *peripheral, VirtualDevice *device)
{
    int result = VirtualDevice_DestroyPoint(device, &peripheral->point);
    // Cleared even when the device reports an error, so the channel never keeps using the old
    // point and a new one can be created.
    peripheral->point = NULL;
    if (result != 0)
        NLOG_ERR(TAG, "VirtualDevice_DestroyPoint failed: %i", result);
    return result;
}

static int Peripheral_CreatePoint(Peripheral *peripheral, VirtualDevice *device, const char *unit)
{
    uint8_t type = peripheral->type < Peripheral_Type_COUNT ? Peripheral_ComValueType[peripheral->type] : (uint8_t)NONE;
    // The "I" format reads a json_int_t from the variable arguments, hence the cast of the 32-bit
    // interval. json_pack gives NULL if a string argument is NULL, which ends in -2.
    json_t *definition = json_pack(
        "{s:s, s:i, s:i, s:s, s:s, s:s, s:s, s:b, s:s, s:I}", "name", peripheral->name, "direction",
        peripheral->direction == Peripheral_Direction_MRSW ? 1 : 0, "type", (int)type, "pulse", "NONE()", "default",
        "NONE()", "value", ComValue_ToString(&peripheral->value), "description", "", "mcp", 0, "unit", unit,
        "logInterval", (json_int_t)peripheral->logInterval);
    if (!definition)
        return -2;
    int result = VirtualDevice_CreatePoint(device, definition, &peripheral->point);
    if (result != 0) {
        // The definition is released here only on failure; after a success this function no longer
        // touches it.
        json_decref(definition);
        peripheral->point = NULL;
        NLOG_ERR(TAG, "VirtualDevice_CreatePoint failed: %i", result);
    }
    return result;
}

// Brings the point in line with the record: none while disabled, one while enabled. Safe to
// repeat, since a matching point is left as it is. Outside the master role, or without an I/O
// device, it does nothing and returns 0.
int Peripheral_SyncVirtualPoint(Peripheral *peripheral)
{
    Hardware *hardware = peripheral->hardware;
    if (hardware->role != HARDWARE_ROLE_MASTER || !hardware->ioDevice)
        return 0;
    if (!peripheral->enabled)
        return peripheral->point ? Peripheral_DestroyPoint(peripheral, hardware->ioDevice) : 0;
    const char *unit = Peripheral_UnitText(peripheral);
    VirtualPoint *point = peripheral->point;
    // A point whose name or unit differs is destroyed and not altered; that clears
    // peripheral->point, so the code below creates its replacement.
    if (point && (strcmp(point->name, peripheral->name) != 0 || strcmp(point->unit, unit) != 0))
        Peripheral_DestroyPoint(peripheral, hardware->ioDevice);
    if (peripheral->point)
        return 0;
    return Peripheral_CreatePoint(peripheral, hardware->ioDevice, unit);
}

json_t *Peripheral_ToJSON(Peripheral *peripheral)
{
    // Numbers outside the tables are shown as "None" and "MWSW", the entries at 0, which
    // Peripheral_FindName also gives for unknown names.
    const char *type = peripheral->type < Peripheral_Type_COUNT ? Peripheral_Type_Names[peripheral->type] : "None";
    const char *direction =
        peripheral->direction < Peripheral_Direction_COUNT ? Peripheral_Direction_Names[peripheral->direction] : "MWSW";
    Peripheral_ToJSONFunc toJSON = peripheral->type < Peripheral_Type_COUNT ? Peripheral_Functions_ToJSON[peripheral->type]
                                                                            : NULL;
    json_t *settings = peripheral->settings && toJSON ? toJSON(peripheral->settings) : json_object();
    // The "o" format hands the settings reference over to the new object, so it is not released
    // here. It must not be NULL, or the whole pack would fail; a channel without settings
    // therefore shows an empty object.
    return json_pack("{s:i, s:i, s:s, s:s, s:s, s:b, s:b, s:I, s:o}", "index", (int)peripheral->index, "id",
                     (int)peripheral->id, "type", type, "direction", direction, "name", peripheral->name, "enabled",
                     (int)peripheral->enabled, "configured", (int)peripheral->configured, "logInterval",
                     (json_int_t)peripheral->logInterval, "settings", settings ? settings : json_object());
}
