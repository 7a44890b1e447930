/* The device manager: the one registry through which every value of the
 * controller passes. Components that own hardware or produce values
 * register a device model (VirtualManagerModel) with handlers; devices
 * (VirtualDevice.h) belong to a model and carry points (VirtualPoint.h).
 *
 * The manager keeps the models and devices, loads each model's device
 * files once, 1000 ms after the model registered (so the component can
 * fill its handlers first), resolves point ids, runs the work of every
 * device and point in its task "VirtualManager" on every turn of the task
 * worker, answers clients on the session "STRING(VirtualDevice)" spawned
 * from the core session, pushes changed values to watching clients and
 * hands the point-exchange session to RemotePoints.
 *
 * Ids: a device id is the text of its uuid, compared with the canonical
 * lower-case text; a point id is "<device uuid>.<point name>", whose uuid
 * part is parsed, so the hex digits may be of either case.
 *
 * Client access: reading, writing and pulsing points needs ordinary
 * access; methods that change or destroy devices, connections, sensors or
 * firmware need owner level, and secrets in a device's "data" (passwords,
 * tokens) are left out of replies below owner level.
 *
 * Ownership: the manager owns its models, devices and sessions; a model's
 * component fills context, selfManaged and the handler slots right after
 * VirtualManager_RegisterModel. Other components walk g_VirtualManager's
 * device list and each device's point list directly. Single thread. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"
#include "Libs/VirtualDevice/VirtualDevice.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct StateMachineTask;
struct wComSession;
struct wComDevice;
struct VirtualManagerModel;

constexpr const char *VIRTUALMANAGER_FOLDER = "virtual";
constexpr const char *VIRTUALMANAGER_TASK_NAME = "VirtualManager";
constexpr const char *VIRTUALMANAGER_CLIENT_CHANNEL = "STRING(VirtualDevice)";
constexpr const char *VIRTUALMANAGER_CLIENT_UTILIZER = "7374f867-4d7e-4414-8ac9-11c5ff4b213c";
constexpr const char *VIRTUALMANAGER_EXCHANGE_FUNCTION = "STRING(VirtualDevice)";
constexpr const char *VIRTUALMANAGER_EXCHANGE_CHANNEL = "UI8(0)";
constexpr const char *VIRTUALMANAGER_EXCHANGE_UTILIZER = "0f7b1fae-fb55-4c0b-b3b4-515a8a312e9b";
constexpr uint64_t VIRTUALMANAGER_LOAD_DELAY = 1000;
constexpr uint64_t VIRTUALMANAGER_HEARTBEAT_TIMEOUT = 30000;

/* Client updates (VirtualManager_PumpUpdates): queued in a ring, coalesced
 * by point id; at most 4 pushes outstanding, 10 ms apart, and only while a
 * client made an authorized request in the last 15000 ms. */
constexpr int32_t VIRTUALMANAGER_UPDATE_QUEUE = 256;
constexpr uint32_t VIRTUALMANAGER_UPDATE_TEXT = 128;
constexpr int32_t VIRTUALMANAGER_UPDATE_IN_FLIGHT = 4;
constexpr uint64_t VIRTUALMANAGER_UPDATE_SPACING = 10;
constexpr uint64_t VIRTUALMANAGER_CLIENT_ACTIVE = 15000;

/* Handlers of a model; a NULL slot means the model does not offer the
 * operation. Borrowed JSON is not released by the handler; a returned
 * document is a new reference for the caller. */
typedef int (*VirtualModel_CreateFunc)(struct VirtualManagerModel *model, void *context, json_t *data,
                                       VirtualDevice *device);     /* 0 success */
typedef json_t *(*VirtualModel_GetFunc)(void *context);
typedef int (*VirtualModel_DeviceFunc)(void *context, const char *deviceId);   /* destroy, reset: 0 success */
typedef json_t *(*VirtualModel_StatusFunc)(void *context);         /* resetStatus, firmwareStatus */
/* Appends the devices found to devices; sets *done to 0 while still scanning. */
typedef void (*VirtualModel_ScanFunc)(void *context, json_t *request, json_t *devices, uint8_t *done);
typedef int (*VirtualModel_SensorInstallFunc)(void *context, const char *name, json_t *curve);
typedef int (*VirtualModel_SensorDeleteFunc)(void *context, const char *name);
typedef int (*VirtualModel_FirmwareStartFunc)(void *context, const char *deviceId, json_t *request);

typedef struct VirtualManagerModel {
    void *context;                      /* passed back to every handler */
    char *category;                     /* "device" or "process" */
    char *modelId;                      /* file extension of its devices, "model" of requests */
    char *displayName;
    uint8_t selfManaged;                /* 1: its component re-creates its devices; no files loaded, no "data" saved */
    uint8_t ownerLevel;                 /* 1: a client's "create" or "delete" of its devices needs owner level */
    VirtualModel_CreateFunc create;
    VirtualModel_GetFunc get;
    VirtualModel_DeviceFunc destroy;
    VirtualModel_DeviceFunc reset;
    VirtualModel_StatusFunc resetStatus;
    VirtualModel_ScanFunc scan;
    VirtualModel_SensorInstallFunc sensorInstall;
    VirtualModel_SensorDeleteFunc sensorDelete;
    VirtualModel_StatusFunc firmwareStatus;
    VirtualModel_FirmwareStartFunc firmwareStart;
} VirtualManagerModel;

typedef struct VirtualManagerUpdate {
    char pointId[VIRTUALMANAGER_UPDATE_TEXT];
    char value[VIRTUALMANAGER_UPDATE_TEXT];
    uint32_t kind;                      /* 0 "value", else "point" */
    VirtualPoint *point;                /* the point that queued it, NULL for a text producer */
} VirtualManagerUpdate;

typedef struct VirtualManager {
    char *folder;                       /* "virtual", relative to the working directory */
    struct wComSession *exchangeSession;    /* on the cloud network's device, for RemotePoints */
    struct wComSession *clientSession;      /* spawned from the core session */
    struct StateMachineTask *task;
    LinkedList models;                  /* VirtualManagerModel, registration order */
    LinkedList devices;                 /* VirtualDevice, creation order */
    LinkedList retiredModels;           /* unregistered models devices still name; freed with the manager */
    uint64_t heartbeatTime;             /* monotonic ms of the last "heartbeat"; 0 none watching */
    uint64_t authorizedTime;            /* monotonic ms of the last authorized request */
    uint32_t hash;                      /* device-list hash */
    uint8_t hashDirty;
    VirtualManagerUpdate queue[VIRTUALMANAGER_UPDATE_QUEUE];
    int32_t queueHead;
    int32_t queueTail;
    int32_t queueCount;
    int32_t inFlight;
    uint64_t lastPushTime;
    /* The sender of the last authorized request, asked again before each
     * push, so that a client whose rights were withdrawn hears no more. */
    uint8_t authorizedSigned;
    uint8_t authorizedSigner[UUID_SIZE];
    ComValue authorizedSource;          /* its src: the pushes' destination (NONE: none yet) */
    uint8_t pumping;                    /* a push's callback must not push the same entry again */
} VirtualManager;

/* NULL until created and after disposal; never set to a manager whose
 * start-up failed. */
extern VirtualManager *g_VirtualManager;

/* Life cycle. Initialize: 1 exists already; 0; -1 no memory, or the
 * point-exchange session or RemotePoints could not be set up on an
 * existing cloud device; -2 the client session was not spawned; -3 no
 * folder name; -4 the folder cannot be made (logged). On failure nothing
 * is left behind. Without a cloud network device the manager runs without
 * the point exchange. */
int VirtualManager_Initialize(void);
/* Devices are disposed without their handlers and keep their files. */
void VirtualManager_Dispose(void);
int VirtualManager_TaskWork(struct StateMachineTask *task, uint64_t now);   /* 0 */
int VirtualManager_Work(uint64_t now);      /* 0; heartbeat expiry, devices, pushes, point exchange */

/* Models. RegisterModel: the model (loads its files 1000 ms later), NULL
 * without memory or manager. GetModel: the first with that id, or NULL.
 * Unregistering keeps its devices: a model they still name stays as a
 * record without context or handlers until the manager goes, so such a
 * device keeps its id and file but offers no model operation. LoadDevices: 0. LoadDevice: 0; -1 the
 * file does not read as JSON; -2 creation failed; -4 no create handler;
 * -5 no "data" object (each logged). */
VirtualManagerModel *VirtualManager_RegisterModel(void *context, const char *category, const char *modelId,
                                                  const char *displayName);
VirtualManagerModel *VirtualManager_GetModel(const char *modelId);
void VirtualManager_UnregisterModel(VirtualManagerModel *model);
int VirtualManager_LoadDevices(VirtualManagerModel *model);
int VirtualManager_LoadDevice(VirtualManagerModel *model, const char *deviceId);

/* Devices. CreateDevice: 0 created; 1 an existing device of that id (or,
 * without id, of that name) is returned instead; -1 no such model; -2 no
 * valid "id" and no "name"; -3 initialisation failed (logged). The device
 * takes its own reference on the definition. DestroyDevice: 0; -1 no
 * device; -2 the file could not be removed (device kept). No handler is
 * called. GetDeviceByID / ByName: 0 found, 1 not. */
int VirtualManager_CreateDevice(const char *modelId, json_t *definition, VirtualDevice **out);
int VirtualManager_DestroyDevice(VirtualDevice **device, int deleteFile);
int VirtualManager_GetDeviceByID(const char *deviceId, VirtualDevice **out);
int VirtualManager_GetDeviceByName(const char *name, VirtualDevice **out);
void VirtualManager_InvalidateHash(void);

/* Points. ParseDestination: 0 with the uuid and the name after the first
 * "." (pointing into id); -1 no id; -4 no "."; -5 no leading uuid (the two
 * logged under the caller's name). GetPoint: 0; -1 the id does not parse;
 * -2 the device has no such point; -3 no local device of that uuid. */
int VirtualManager_ParseDestination(const char *caller, const char *pointId, uuid *deviceId,
                                    const char **pointName);
int VirtualManager_GetPoint(const char *pointId, VirtualPoint **out);

/* Routing between points. TransmitPoint: 0 (also for a NULL target and a
 * remote target the point exchange took); -2 the target does not parse;
 * -3 the local target refused it; -4 no such local point; -5 the point
 * exchange refused it. ReceivePoint: 0 and the source's value; -1 no out;
 * -2 the id does not parse or no such local point; for a remote source
 * RemotePoints_GetCached's result (-100 none or stale). PointUpdate: 0
 * queued (and pumped), else the queue's refusal. */
int VirtualManager_TransmitPoint(VirtualPoint *point, const char *target, const ComValue *value);
int VirtualManager_ReceivePoint(const char *source, ComValue *out);
int VirtualManager_PointUpdate(VirtualPoint *point, const ComValue *value);

/* The client session. */
int VirtualManager_JSON_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                                 uint64_t now);
uint32_t VirtualManager_GetHash(void);              /* device-list hash, 0 without manager */
uint32_t VirtualManager_GetCombinedPointsHash(void);
json_t *VirtualManager_Scan(json_t *request);       /* new {"done", "devices"} or NULL */
/* The hashes' one form: CRC-32 of the compact, key-sorted text; 0 when the
 * text cannot be made. */
uint32_t VirtualManager_HashDocument(json_t *document);

/* Client updates. EnqueueUpdate: 0 queued (an entry of the same point id
 * takes the new value), -1 a NULL text, -2 the queue is full. */
int VirtualManager_EnqueueUpdate(const char *pointId, const char *value, uint32_t kind);
int VirtualManager_PumpUpdates(void);               /* 0 */
int VirtualManager_PointUpdateCallback(void *context, int32_t event, struct ComMessage *message,
                                       struct ComMessage *reply, uint64_t now);   /* 0 */
