/* The controller's end of the link to its own I/O board (the MCU on
 * "/dev/ttyUSB4"): a private wCom stack over the serial line, the board's
 * settings record, the list of its channels (Peripheral.h), heartbeats,
 * both sides' settings kept in step by save time, channel values sent to
 * the board in turn, the board's EEPROM reset and its firmware client.
 * One object per process (g_Hardware), made by the hardware service's
 * start in the master role and stepped from the panel master's task
 * right after the link's own step.
 *
 * Settings record "device" (32 bytes, big-endian; also the body of
 * "Device" messages): version 4, u64 saveTime (wall-clock ms), u16
 * peripheralCount, i32 fwTarget (0 follow the latest firmware, -1 not
 * set, 1 no automatic update, 2 or more that version), fwRelease (16
 * characters, NUL-filled to 17 bytes).
 *
 * Messages on the board's session: value (no method: u16 channel index,
 * a wire ComValue), "Heartbeat" every 1000 ms, "Device" and "Peripheral"
 * requests and their replies (an i8 code, then the record when the
 * answering side's is newer), "EraseEEPROM", "Firmware" (read and dropped)
 * and the bootloader's function "QRA-BTL".
 *
 * The board is online while its last heartbeat is under 3000 ms old. When
 * it goes offline the quiet hold keeps the line silent (not even link
 * keep-alives) until a good frame arrives again; nothing is queued
 * meanwhile. No value message, device sync or channel sync goes out while
 * the hold is on or while the bootloader client is in an update state.
 *
 * Single thread: Hardware_Work, Hardware_NextMessage,
 * Hardware_MessageReceived and the reply callbacks run in the panel
 * master's task; logic blocks and the factory reset call in between
 * steps. */
#pragma once

#include "Libs/Hardware/Peripheral.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/Quintara/Bootloader/QuintaraBootloaderClient.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComTransport.h"

#include <jansson.h>
#include <stdint.h>

struct HWFS;
struct wComLink;
struct wComDevice;
struct wComSession;
struct VirtualDevice;
struct VirtualManagerModel;

constexpr int32_t HARDWARE_ROLE_MASTER = 1;
constexpr uint8_t HARDWARE_RECORD_VERSION = 4;
constexpr uint32_t HARDWARE_RECORD_SIZE = 32;
constexpr int HARDWARE_RELEASE_MAX = 16;
constexpr const char *HARDWARE_DEVICE_FILE = "device";
constexpr const char *HARDWARE_PIO_FOLDER = "/PIO";
constexpr const char *HARDWARE_DEVICE_TYPE = "a3d1e733-06cb-4741-8570-15393e262402";
constexpr int32_t HARDWARE_REVISION = 1;
constexpr const char *HARDWARE_MODEL_ID = "IO";
constexpr const char *HARDWARE_MODEL_NAME = "I/O Controller";
/* Under the download server (the software update's host setting), by the
 * board's device type and hardware revision. */
constexpr const char *HARDWARE_FIRMWARE_PATH = "/devices/%s/hw%i/firmware";
constexpr const char *HARDWARE_FIRMWARE_FOLDER = "HW";

constexpr uint64_t HARDWARE_HEARTBEAT_MS = 1000;
constexpr uint64_t HARDWARE_ONLINE_MS = 3000;
constexpr uint64_t HARDWARE_DEVICE_SYNC_FIRST_MS = 1000;
constexpr uint64_t HARDWARE_DEVICE_SYNC_RETRY_MS = 6000;
constexpr uint64_t HARDWARE_DEVICE_SYNC_TIMEOUT = 5000;
constexpr uint64_t HARDWARE_ERASE_SEND_DELAY = 300;
constexpr uint64_t HARDWARE_ERASE_TIMEOUT = 2000;
constexpr uint64_t HARDWARE_ERASE_OFFLINE_MS = 15000;     /* the MCU must go down within this */
constexpr uint64_t HARDWARE_ERASE_RETURN_MS = 600000;     /* and come back within this */
constexpr uint64_t HARDWARE_ERASE_RESYNC_MS = 120000;     /* and be re-synced within this */
/* A board after its EEPROM reset reports its defaults with a save time
 * before 2000-01-01; such a record's "follow the latest" is not taken as
 * the owner's wish. */
constexpr uint64_t HARDWARE_EARLIEST_SAVE_TIME = 946684800000ULL;

enum Hardware_EraseState : uint32_t {
    Hardware_Erase_Idle = 0,
    Hardware_Erase_Sent = 1,
    Hardware_Erase_Rebooting = 2,
    Hardware_Erase_Syncing = 3,
    Hardware_Erase_Done = 4,
    Hardware_Erase_Failed = 5,
};

enum Hardware_EraseError : uint32_t {
    Hardware_EraseError_None = 0,
    Hardware_EraseError_Offline = 1,
    Hardware_EraseError_Updating = 2,
    Hardware_EraseError_NotQueued = 3,
    Hardware_EraseError_NoRestart = 4,
    Hardware_EraseError_NoReturn = 5,
    Hardware_EraseError_NoResync = 6,
};

typedef struct HardwareDeviceRecord {
    uint64_t saveTime;                  /* wall-clock ms of the last change */
    uint16_t peripheralCount;
    int32_t fwTarget;
    char fwRelease[HARDWARE_RELEASE_MAX + 1];
} HardwareDeviceRecord;

typedef struct Hardware {
    int32_t role;                       /* 1 master (the controller) */
    struct HWFS *hwfs;                  /* borrowed */
    HardwareDeviceRecord record;
    uint32_t deviceSyncStage;           /* 0 not started, 1 running */
    uint8_t synced;
    uint64_t nextDeviceSync;
    uint32_t eraseState;                /* Hardware_EraseState */
    uint32_t eraseError;                /* Hardware_EraseError */
    uint64_t eraseDeadline;
    uint8_t eraseSendPending;
    uint64_t eraseSendTime;
    uint8_t eraseResync;
    uint8_t eraseAdopt;                 /* our record was zeroed by a reset: the board's is still to be taken */
    uint8_t hold;                       /* the quiet hold */
    uint32_t holdFrames;                /* the link's received-frame count when the hold began */
    uint64_t nextHeartbeat;
    uint64_t peerHeartbeat;             /* monotonic ms of the board's last heartbeat; 0 none yet */
    uint8_t peerHeartbeatSeen;
    uint8_t peerOnline;
    struct wComLink *link;              /* borrowed */
    wComNetwork network;
    wComTransport transport;
    struct wComDevice *device;          /* on the transport, owned by it */
    struct wComSession *session;
    Peripheral *syncing;                /* the channel whose "Peripheral" request is in flight */
    LinkedList peripherals;             /* Peripheral, owned */
    LinkedListNode *cursor;             /* value-message cursor; NULL before the head */
    QuintaraBootloader_HWInfo mcuInfo;
    QuintaraBootloaderClient *bootloader;
    struct VirtualManagerModel *model;  /* master only */
    struct VirtualDevice *ioDevice;     /* master only, NULL when it could not be made */
} Hardware;

/* NULL while there is none. */
extern Hardware *g_Hardware;

/* Texts: "Idle" .. "Failed" and "" .. the six errors; "" outside. */
const char *Hardware_EraseState_Str(uint32_t state);
const char *Hardware_EraseError_Str(uint32_t error);

/* Life. InitializeGlobal: 0, 1 g_Hardware exists already, -1 failure.
 * InitializePtr: 0, -1 no memory, -2 initialization failed. Initialize:
 * 0, -1 the default settings could not be saved. */
int Hardware_InitializeGlobal(int32_t role, struct wComLink *link, struct HWFS *hwfs);
int Hardware_InitializePtr(int32_t role, struct wComLink *link, struct HWFS *hwfs, Hardware **out);
int Hardware_Initialize(Hardware *hardware, int32_t role, struct wComLink *link, struct HWFS *hwfs);
void Hardware_Dispose(Hardware *hardware);
void Hardware_DisposePtr(Hardware **hardware);
void Hardware_DisposeGlobal(void);

/* One step, after the link's step. */
void Hardware_Work(Hardware *hardware, uint64_t now);
/* The transport's upper layer: NextMessage 1 when it filled the message;
 * MessageReceived 1 taken, 0 not (also the session's handler). */
int Hardware_NextMessage(void *hardware, struct ComMessage *message, uint64_t now);
int Hardware_MessageReceived(void *hardware, struct ComMessage *message, uint64_t now);

/* EEPROM reset. ResetEx: 0 started or already running, -1 firmware update
 * in progress, -2 MCU offline. Reset re-syncs afterwards, ResetNoSync
 * (the factory reset) does not. */
int Hardware_ResetEx(Hardware *hardware, int resync);
int Hardware_Reset(Hardware *hardware);
int Hardware_ResetNoSync(Hardware *hardware);

/* Settings record. Save: 0, -2 not opened, -3 not written; stamp 1 sets
 * saveTime to the wall clock first; the label names the caller. Load: 0,
 * -1 no file, -2 not 32 bytes, -3 unreadable record. */
int Hardware_Save(Hardware *hardware, const char *label, int stamp);
int Hardware_Load(Hardware *hardware);
/* 32 bytes into the buffer: 0, -1 it took no more. Read: 0, -1 no byte,
 * -2 another version, -3 .. -6 cut short at saveTime, count, fwTarget,
 * fwRelease. */
int Hardware_WriteRecord(const HardwareDeviceRecord *record, Buffer *buffer);
/* Copies fwTarget and fwRelease of the record into mcuInfo. */
void Hardware_MirrorFirmware(Hardware *hardware);
int Hardware_ReadRecord(Buffer *buffer, HardwareDeviceRecord *out);

/* Channels. Configure: 0, -1 a channel could not be made, -2 it could not
 * be registered (or, off the master, the count could not be saved). */
int Hardware_ConfigurePeripherals(Hardware *hardware);
/* Zeroes every save time on the controller and forces a re-sync, so that
 * the board's records win the next sync. */
void Hardware_EraseConfig(Hardware *hardware);
Peripheral *Hardware_GetPeripheral(Hardware *hardware, uint16_t index);
int Hardware_RegisterPeripheral(Hardware *hardware, Peripheral *peripheral);     /* 0, 1 index present */
void Hardware_UnregisterPeripheral(Hardware *hardware, Peripheral *peripheral);
/* The first in list order with that type, id and direction / that name. */
Peripheral *Hardware_SearchPeripheral(Hardware *hardware, uint8_t type, uint8_t id, uint8_t direction);
Peripheral *Hardware_SearchPeripheralByName(Hardware *hardware, const char *name);

/* The "IO" model: the device data document (new reference) and its
 * refresh into the device's definition. */
json_t *Hardware_GetHandle(void *hardware);
void Hardware_RefreshVirtualData(Hardware *hardware);
/* The model's other handlers. CreateHandle applies a settings document
 * ("hardware": fwTarget, fwRelease; "peripherals": name, direction,
 * enabled, logInterval and settings by index) and answers 0; Reset is
 * Hardware_Reset's result; SensorInstall and SensorDelete the curve
 * registry's, the device data refreshed on 0; FirmwareStart sets
 * fwTarget to the request's "version" and starts the bootloader client's
 * update, 0. */
int Hardware_CreateHandle(struct VirtualManagerModel *model, void *hardware, json_t *data,
                          struct VirtualDevice *device);
int Hardware_DestroyHandle(void *hardware, const char *deviceId);
int Hardware_ResetHandle(void *hardware, const char *deviceId);
json_t *Hardware_ResetStatus(void *hardware);
int Hardware_SensorInstall(void *hardware, const char *name, json_t *curve);
int Hardware_SensorDelete(void *hardware, const char *name);
json_t *Hardware_FirmwareStatus(void *hardware);
int Hardware_FirmwareStart(void *hardware, const char *deviceId, json_t *request);
/* Registers the model and creates its device: 0, -1 no model, -2 no
 * device (logged; the link runs without it). */
int Hardware_RegisterModel(Hardware *hardware);
void Hardware_UnregisterModel(Hardware *hardware);
/* Forgets the device and the channels' points when the device manager no
 * longer holds the device (it was taken down first). */
void Hardware_ForgetLostDevice(Hardware *hardware);

/* The reply callbacks of our requests (context: the Hardware). */
int Hardware_Sync_Device_Callback(void *hardware, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                                  uint64_t now);
int Hardware_EraseEEPROM_Callback(void *hardware, int32_t event, struct ComMessage *message, struct ComMessage *reply,
                                  uint64_t now);
