/* The notification engine: every notification of the controller
 * (NotificationDefinition.h), loaded from the folder "notifications" at
 * start and run in list order on every main-loop pass (no read budget: a
 * send reads one report output). Each notification gets a trigger point
 * "notifications/%s/trigger" (BOOL input) and the status points
 * "notifications/%s/lastSent" (UI64) and "notifications/%s/lastStatus"
 * (I32) on the one device of the model "notifications", whose id is the
 * MD5 of "notifications-device". Clients list, read, create, change and
 * delete notifications.
 *
 * The engine is the shared definition engine (DefinitionEngine.h) told
 * what a notification is. Disposing it leaves the model registered with no
 * context, so its handlers do nothing until the next engine takes over. */
#pragma once

#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/Notification/NotificationDefinition.h"

typedef DefinitionEngine NotificationEngine;

constexpr const char *NOTIFICATIONENGINE_MODEL = "notifications";
constexpr const char *NOTIFICATIONENGINE_DEVICE_SEED = "notifications-device";

extern const DefinitionEngineKind g_NotificationEngineKind;

/* 0; -1 no out; -2 no memory; -3 the folder "notifications" cannot be made
 * (logged). A failed device set-up is only logged. */
int NotificationEngine_Initialize(NotificationEngine **out);
int NotificationEngine_LoadAll(NotificationEngine *engine);            /* notifications loaded */
void NotificationEngine_Work(NotificationEngine *engine, uint64_t now);
/* -1 no engine, message or reply out; -2 "Missing 'method'"; -3 "Unknown
 * method"; else 0 with {"ok": true, ...} or {"ok": false, "error"}. */
int NotificationEngine_HandleMessage(NotificationEngine *engine, struct ComMessage *message, json_t *request, json_t **reply);
/* 0; -1 no engine or notification; -2 no device; -3 a name is empty; -4,
 * -5, -6 no trigger, lastSent or lastStatus point afterwards (the last
 * missing one deciding). */
int NotificationEngine_EnsurePoint(NotificationEngine *engine, NotificationDefinition *notification);
void NotificationEngine_RemovePoint(NotificationEngine *engine, NotificationDefinition *notification);
void NotificationEngine_Dispose(NotificationEngine **engine);

int NotificationEngine_DeviceCreate(struct VirtualManagerModel *model, void *context, json_t *data,
                              struct VirtualDevice *device);       /* 0, -1 no engine or device */
json_t *NotificationEngine_DeviceGet(void *context);
int NotificationEngine_DeviceDestroy(void *context, const char *deviceId);    /* 0 */
