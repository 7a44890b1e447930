/* The container of the running logic programs, and the "LOGIC" device
 * model through which each top-level program exists as a virtual device.
 *
 * A program is made by the model's create handler when a "LOGIC" device is
 * created (by the logic service's install, or any other creation through
 * the device model) from the device definition's "data", and disposed by
 * its destroy handler when the device goes. A program is found by its
 * device, never by its document's "id": a device always takes its own
 * program with it, whatever the document says.
 *
 * The model is registered only once the container is whole and taken back
 * before the container goes, so no handler ever reaches a freed container.
 * Its devices stay with the device model after that (without programs); a
 * "LOGIC" device is never loaded from its file (self-managed).
 *
 * The session "Logics" (spawned from the core session, only while the cloud
 * network's device exists) answers "Commit"; the container's task "Logics"
 * does nothing. Single thread. */
#pragma once

#include "Libs/File/File.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/wString/wString.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct wComSession;
struct StateMachineTask;
struct VirtualDevice;
struct VirtualManagerModel;
struct Logic;

constexpr const char *LOGICS_STORAGE_FOLDER = "storage";
constexpr const char *LOGICS_MODEL_ID = "LOGIC";
constexpr const char *LOGICS_MODEL_CATEGORY = "process";
constexpr const char *LOGICS_MODEL_NAME = "Logic application";
constexpr const char *LOGICS_SESSION_CHANNEL = "STRING(Logics)";
constexpr const char *LOGICS_SESSION_UTILIZER = "f2ded3eb-ff9f-47fb-8fc4-ef01bf704fff";
constexpr const char *LOGICS_TASK_NAME = "Logics";
constexpr int32_t LOGICS_COMMIT_VERSION = 1;
constexpr int32_t LOGICS_GET_VERSION = 6;

typedef struct Logics {
    wString folder;                     /* "storage": block storage files, relative to the working directory */
    struct wComSession *session;        /* the "Logics" session, or NULL */
    struct StateMachineTask *task;      /* the container's task */
    LinkedList programs;                /* top-level Logic, order of creation */
    FileRetry storageRetry;             /* block storage the card refuses: logged once, retried after a back-off */
} Logics;

/* 0 (the container through out); -1 no memory; -4 the folder cannot be
 * made; -5 the session cannot be spawned (logged); -6 no task. Nothing is
 * left behind on failure. Without the device manager there is no model. */
int Logics_Initialize(Logics **out);
/* The model first, then the task, every program, the session. 0. */
int Logics_Dispose(Logics *container);
int Logics_Work(struct StateMachineTask *task, uint64_t now);  /* 0; nothing to do */

/* A top-level program on device, appended to programs: 0, -1 not built. */
int Logics_LoadApplication(Logics *container, struct VirtualDevice *device, json_t *document, struct Logic **out);
/* The first program whose uuid text equals the text, or NULL. */
struct Logic *Logics_GetApplication(Logics *container, const char *uuidText);
/* The program of that device, or NULL. */
struct Logic *Logics_GetApplicationByDevice(Logics *container, const char *deviceId);
/* Takes a program out of the list without disposing it. 0. */
int Logics_RemoveApplication(Logics *container, struct Logic *program);

/* The "LOGIC" model's handlers. Create: 0, -1 the program was not built.
 * Get: a new {"version": 6}. Destroy: 0 disposed, 1 no program on it. */
int Logics_CreateHandle(struct VirtualManagerModel *model, void *context, json_t *data, struct VirtualDevice *device);
json_t *Logics_GetHandle(void *context);
int Logics_DestroyHandle(void *context, const char *deviceId);

/* The session: "Commit" authorized for ordinary access (-403), then -1
 * "Unknown request version!", -2 "No uuid in request!", -3 "Failed to find
 * app!", -4 "Failed to commit .save file!" (nothing changes); any other
 * method 0 without a reply. */
int Logics_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                               uint64_t now);
