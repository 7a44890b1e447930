/* One device of a model (VirtualManager.h): an I/O board, a logic program,
 * a Modbus slave, a Shelly relay. It holds its definition, a JSON object
 * that is also the content of its device file, and its points.
 *
 * Definition keys: "id" (the device uuid text), "type" (the model's
 * category), "model", "name", "data" (the model's own configuration, handed
 * to its create handler and never interpreted here), "connections" (every
 * connection as "<point name>><target id>"), "values" (per point name
 * {"value": text form, "settings": object}; a plain string is the old form
 * of the value), "bindings" (kept for clients). Other keys stay as they are.
 *
 * Files in the manager's folder: the device file "<uuid>.<model id>" (the
 * whole definition; without "data" for a self-managed model) and the
 * pending-data file "<uuid>.save" (data a client sent with "set" and has
 * not committed). Both are replaced crash-safely (".tmp", sync, rename).
 *
 * Saving: a client write, a connection, settings or a definition change is
 * saved at the next work step; values set by the owner or received within
 * 600000 ms. A save that fails is tried again after a back-off that grows
 * from 1000 ms to 60000 ms, not on every pass.
 *
 * The owner slot belongs to the model's component; nothing here reads or
 * frees it. Create and destroy handlers run inside initialisation and
 * commit; they may create and destroy points of the device but must not
 * destroy the device. Single thread. */
#pragma once

#include "Libs/File/File.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

#include <jansson.h>
#include <stdint.h>

struct VirtualManagerModel;

constexpr uint64_t VIRTUALDEVICE_VALUE_SAVE_DELAY = 600000;

typedef struct VirtualDevice {
    struct VirtualManagerModel *model;
    json_t *definition;                 /* own reference */
    uuid id;                            /* its text is the device id everywhere */
    json_t *bindings;                   /* own reference or NULL */
    uint32_t pendingChangeKind;         /* VirtualChangeKind at device level, 0 after a save */
    uint64_t lastSaveTime;              /* monotonic ms of the last good save; 0 until the first work step */
    LinkedList points;                  /* VirtualPoint, creation order */
    uint32_t pointHash;
    uint8_t hashDirty;
    void *owner;                        /* the model component's; never touched here */
    FileRetry saveRetry;                /* a card that refuses the file: logged once, retried with a back-off */
} VirtualDevice;

/* Life cycle. InitializePtr: 0, -1 no memory, -2 initialisation failed
 * (logged, freed). Initialize: 0 (also when the card refuses the new
 * device's first file: it stays a pending save); -2 the file was missing
 * and could not be saved for another reason; -3 the model's create handler
 * failed. */
int VirtualDevice_InitializePtr(struct VirtualManagerModel *model, json_t *definition, VirtualDevice **out);
int VirtualDevice_Initialize(VirtualDevice *device, struct VirtualManagerModel *model, json_t *definition);
/* Points, bindings and definition; no file is touched, no handler called. */
void VirtualDevice_Dispose(VirtualDevice *device);
void VirtualDevice_DisposePtr(VirtualDevice **device);

/* Files, read through jansson_load_store: one that does not load is set
 * aside, never written over or removed, and a whole ".tmp" a cut save left
 * beside it takes its place. LoadFile: 0 (connections, values and bindings
 * taken from the file), 1 no whole file (Initialize then writes a new one).
 * SaveFile: 0; -1 kind outside 1..5; -2 no definition; -3 not written (the
 * changes stay pending). Delete: 0, -1 the device file cannot be removed
 * (logged). */
int VirtualDevice_LoadFile(VirtualDevice *device);
int VirtualDevice_SaveFile(VirtualDevice *device, uint32_t kind);
int VirtualDevice_Delete(VirtualDevice *device);
int VirtualDevice_Work(VirtualDevice *device, uint64_t now);      /* 0; now = monotonic ms */

/* Pending data. GetData: a new object, the pending data with "commited":
 * false or a copy of the committed data with "commited": true; NULL when
 * there is none. SetData: 0 written, -1 not. CommitData: 0; -1 no pending
 * file; -2 it does not load (set aside); -3 destroy failed; -4 create failed
 * on the new data (the old data re-created); -5 the device file cannot be
 * written (rolled back). */
json_t *VirtualDevice_GetData(VirtualDevice *device);
int VirtualDevice_SetData(VirtualDevice *device, json_t *data);
int VirtualDevice_CommitData(VirtualDevice *device);

json_t *VirtualDevice_GetBindings(VirtualDevice *device);                 /* borrowed or NULL */
int VirtualDevice_SetBindings(VirtualDevice *device, json_t *bindings);  /* SaveFile(device, 5) */

/* Points. CreatePoint: 0; -1 no "name" (the definition stays the
 * caller's); -2 the point cannot be made (logged). On 0 the point has the
 * caller's reference on the definition. DestroyPoint: 0, -1 no point.
 * GetPoint: 0 found, 1 none; a name holding ">" is matched by the text
 * before its first ">". */
int VirtualDevice_CreatePoint(VirtualDevice *device, json_t *definition, VirtualPoint **out);
int VirtualDevice_DestroyPoint(VirtualDevice *device, VirtualPoint **point);
int VirtualDevice_GetPoint(VirtualDevice *device, const char *name, VirtualPoint **out);

/* Connections: ConnectPoints makes every stored connection whose point
 * exists and returns how many were new. Connect/Disconnect: -1 no such
 * point, else VirtualPoint_Connect's / VirtualPoint_Disconnect's result. */
int VirtualDevice_ConnectPoints(VirtualDevice *device);
int VirtualDevice_ConnectPoint(VirtualDevice *device, const char *pointName, const char *target);
int VirtualDevice_DisconnectPoint(VirtualDevice *device, const char *pointName, const char *target);

void VirtualDevice_InvalidateHash(VirtualDevice *device);   /* NULL ignored */
uint32_t VirtualDevice_GetHash(VirtualDevice *device);      /* the point hash, 0 for NULL */

/* The points' routes to the manager (VirtualManager_TransmitPoint,
 * VirtualManager_PointUpdate, VirtualManager_ReceivePoint), unchanged. */
int VirtualDevice_TransmitPoint(VirtualDevice *device, VirtualPoint *point, const char *target, const ComValue *value);
int VirtualDevice_PointUpdate(VirtualDevice *device, VirtualPoint *point, const ComValue *value);
int VirtualDevice_ReceivePoint(VirtualDevice *device, const char *source, ComValue *out);

/* The device's name ("" when it has none) and model id. */
const char *VirtualDevice_GetName(VirtualDevice *device);
