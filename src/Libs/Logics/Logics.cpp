/*
 * Builds the container that holds the running logic programs and connects it to the device model,
 * a message session and a worker task. Programs enter through the model's create handler, which
 * builds one for a device, appends it to the list and links the two; the destroy handler finds it
 * by device id and undoes this. The list and the devices' owner pointers are the shared state, and
 * a program leaves both before it is disposed. Set-up goes folder, session, task, model; teardown
 * starts with the model.
 */
#include "Libs/Logics/Logics.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Logics/Logic.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <string.h>

// Also serves a half-built container: the memory starts zeroed, so the session is null until one
// is spawned. It disposes neither programs nor the task, which Logics_Dispose deals with first.
static void Logics_Free(Logics *container)
{
    if (container->session)
        VaruRori_UnSpawnSession(container->session);
    LinkedList_Dispose(&container->programs);
    wString_Dispose(&container->folder);
    WAllocator_Free(container);
}

static int Logics_OpenSession(Logics *container)
{
    // Without a cloud device the container runs with a null session, and this counts as success.
    if (!VaruRori_GetCloudDevice())
        return 0;
    ComValue channel;
    if (ComValue_Parse(LOGICS_SESSION_CHANNEL, &channel) <= 0 ||
        VaruRori_SpawnSession(&channel, LOGICS_SESSION_UTILIZER, &container->session) != 0) {
        // Logics_Free takes a non-null session for a live one, so a failed spawn has to leave null
        // here.
        container->session = nullptr;
        NLOG_ERR(LOGIC_TAG, "Failed to initialize session for Logics!");
        return -5;
    }
    container->session->handlers = {container, nullptr, nullptr, Logics_JSONMessageReceived};
    return 0;
}

/* Last, so that the device model never hands a device to a container that
 * is still being built or has failed. */
static void Logics_RegisterModel(Logics *container)
{
    VirtualManagerModel *model =
        VirtualManager_RegisterModel(container, LOGICS_MODEL_CATEGORY, LOGICS_MODEL_ID, LOGICS_MODEL_NAME);
    // Set-up still succeeds without a model; the container then has no handlers through which
    // devices create programs.
    if (!model)
        return;
    model->selfManaged = 1;
    /* Programs open links and make requests, and bundles are signed. */
    model->ownerLevel = 1;
    model->create = Logics_CreateHandle;
    model->get = Logics_GetHandle;
    model->destroy = Logics_DestroyHandle;
}

int Logics_Initialize(Logics **out)
{
    Logics *container = (Logics *)WAllocator_Calloc(sizeof(Logics));
    if (!container)
        return -1;
    LinkedList_Initialize(&container->programs);
    if (wString_Initialize(&container->folder, 64) != 0 || wString_Set(&container->folder, LOGICS_STORAGE_FOLDER) != 0) {
        Logics_Free(container);
        return -1;
    }
    if (Folder_Create(container->folder.text) < 0) {
        Logics_Free(container);
        return -4;
    }
    int result = Logics_OpenSession(container);
    if (result != 0) {
        Logics_Free(container);
        return result;
    }
    container->task = StateMachineWorker_CreateTask(container, Logics_Work, LOGICS_TASK_NAME, LOGICS_TASK_NAME);
    if (!container->task) {
        Logics_Free(container);
        return -6;
    }
    Logics_RegisterModel(container);
    *out = container;
    return 0;
}

/* The model record stays with the device model while devices still name
 * it, but without this container or its handlers. */
static void Logics_UnregisterModel(Logics *container)
{
    VirtualManagerModel *model = VirtualManager_GetModel(LOGICS_MODEL_ID);
    // Only a record that still points to this container is taken back; one with another context is
    // left alone.
    if (model && model->context == container)
        VirtualManager_UnregisterModel(model);
}

int Logics_Dispose(Logics *container)
{
    if (!container)
        return 0;
    Logics_UnregisterModel(container);
    if (container->task)
        StateMachineWorker_DeleteTask(container->task);
    Logic *program;
    while ((program = (Logic *)LinkedList_RemoveFirst(&container->programs)) != nullptr) {
        // The device outlives its program here, so its owner pointer is cleared first and cannot
        // dangle.
        if (program->device)
            program->device->owner = nullptr;
        Logic_Dispose(program);
    }
    Logics_Free(container);
    return 0;
}

int Logics_Work(StateMachineTask *task, uint64_t now)
{
    (void)task;
    (void)now;
    return 0;
}

int Logics_LoadApplication(Logics *container, VirtualDevice *device, json_t *document, Logic **out)
{
    Logic *program = nullptr;
    if (!container || Logic_Initialize(container, device, document, nullptr, &program) != 0)
        return -1;
    // A program that is not in the list could not be found or disposed later, so it is disposed at
    // once.
    if (LinkedList_AddLast(&container->programs, program) != 0) {
        Logic_Dispose(program);
        return -1;
    }
    if (out)
        *out = program;
    return 0;
}

Logic *Logics_GetApplication(Logics *container, const char *uuidText)
{
    // A null text stops the loop before its first pass and gives null.
    for (LinkedListNode *node = container->programs.head; uuidText && node; node = node->next)
        if (strcmp(((Logic *)node->data)->uuid.text, uuidText) == 0)
            return (Logic *)node->data;
    return nullptr;
}

Logic *Logics_GetApplicationByDevice(Logics *container, const char *deviceId)
{
    for (LinkedListNode *node = container->programs.head; deviceId && node; node = node->next) {
        Logic *program = (Logic *)node->data;
        if (program->device && strcmp(program->device->id.text, deviceId) == 0)
            return program;
    }
    return nullptr;
}

int Logics_RemoveApplication(Logics *container, Logic *program)
{
    // The caller now owns the program and has to dispose it, as Logics_DestroyHandle does.
    LinkedList_Remove(&container->programs, program);
    return 0;
}

int Logics_CreateHandle(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    (void)model;
    Logic *program = nullptr;
    if (!context || !device || Logics_LoadApplication((Logics *)context, device, data, &program) != 0)
        return -1;
    // Set only once the program is built and listed, so a failed create leaves the owner as it
    // was.
    device->owner = program;
    return 0;
}

json_t *Logics_GetHandle(void *context)
{
    (void)context;
    // json_pack makes a new reference, which the caller has to release.
    return json_pack("{s:i}", "version", LOGICS_GET_VERSION);
}

int Logics_DestroyHandle(void *context, const char *deviceId)
{
    Logics *container = (Logics *)context;
    Logic *program = container ? Logics_GetApplicationByDevice(container, deviceId) : nullptr;
    if (!program)
        return 1;
    // Taken off the list first, so that no lookup returns a program being disposed. The owner is
    // cleared next, while program->device can still be read.
    Logics_RemoveApplication(container, program);
    program->device->owner = nullptr;
    Logic_Dispose(program);
    return 0;
}

static int Logics_Reply(json_t **reply, const char *text, int code)
{
    *reply = json_string(text);
    return code;
}

int Logics_JSONMessageReceived(void *context, ComMessage *message, json_t *request, json_t **reply, uint64_t now)
{
    (void)now;
    Logics *container = (Logics *)context;
    // The value is read as text only once its type is known to be STRING. The comparison is
    // case-sensitive, so "commit" is ignored with 0.
    if (!message || !reply || message->method.type != STRING ||
        strcmp((const char *)message->method.value, "Commit") != 0)
        return 0;
    // Decided before the request body is read; a refusal sets no reply.
    if (OwnerTrust_AuthorizeMessage(message, OWNERTRUST_SCOPE_ACCESS) != 1)
        return -403;
    if (JSON_getInt(request, "version", 0, nullptr) != LOGICS_COMMIT_VERSION)
        return Logics_Reply(reply, "Unknown request version!", -1);
    json_t *uuid = json_object_get(request, "uuid");
    if (!json_is_string(uuid))
        return Logics_Reply(reply, "No uuid in request!", -2);
    if (!container || !Logics_GetApplication(container, json_string_value(uuid)))
        return Logics_Reply(reply, "Failed to find app!", -3);
    /* What a program's pending ".save" data would be is not defined; the
     * request is refused rather than reported as done. */
    return Logics_Reply(reply, "Failed to commit .save file!", -4);
}
