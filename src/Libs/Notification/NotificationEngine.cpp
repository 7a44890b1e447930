#include "Libs/Notification/NotificationEngine.h"

#include "Libs/Communication/ComValue.h"

static int NotificationEngine_Create(json_t *document, void **out)
{
    return NotificationDefinition_InitializePtr(document, (NotificationDefinition **)out);
}

static void NotificationEngine_DisposeDefinition(void **definition)
{
    NotificationDefinition_DisposePtr((NotificationDefinition **)definition);
}

static const uuid *NotificationEngine_Id(void *definition)
{
    return &((NotificationDefinition *)definition)->id;
}

static const char *NotificationEngine_Name(void *definition)
{
    return ((NotificationDefinition *)definition)->name;
}

static json_t *NotificationEngine_Document(void *definition)
{
    return ((NotificationDefinition *)definition)->document;
}

static int NotificationEngine_Save(void *definition)
{
    return NotificationDefinition_Save((NotificationDefinition *)definition);
}

static void NotificationEngine_WorkDefinition(void *definition, uint64_t now, uint32_t *budget)
{
    (void)budget;
    NotificationDefinition_Work((NotificationDefinition *)definition, now);
}

static json_t *NotificationEngine_Summary(void *definition)
{
    return NotificationDefinition_ToSummaryJSON((NotificationDefinition *)definition);
}

static json_t *NotificationEngine_Details(void *definition, json_t *request)
{
    (void)request;
    return NotificationDefinition_ToDetailsJSON((NotificationDefinition *)definition);
}

static void NotificationEngine_PointName(void *context, int32_t index, char *buffer, int size)
{
    NotificationDefinition *notification = (NotificationDefinition *)context;
    if (index == 0)
        NotificationDefinition_TriggerPointName(notification, buffer, size);
    else if (index == 1)
        NotificationDefinition_LastSentPointName(notification, buffer, size);
    else
        NotificationDefinition_LastStatusPointName(notification, buffer, size);
}

static VirtualPoint **NotificationEngine_Point(void *context, int32_t index)
{
    NotificationDefinition *notification = (NotificationDefinition *)context;
    return index == 0 ? &notification->triggerPoint
         : index == 1 ? &notification->lastSentPoint
                      : &notification->lastStatusPoint;
}

static void NotificationEngine_Publish(void *definition)
{
    NotificationDefinition_PublishStatus((NotificationDefinition *)definition);
}

const DefinitionEngineKind g_NotificationEngineKind = {
    "NotificationEngine",
    NOTIFICATIONDEFINITION_FOLDER,
    "notification",
    "Notification",
    NOTIFICATIONENGINE_MODEL,
    "Notifications",
    NOTIFICATIONENGINE_DEVICE_SEED,
    "Auto-generated Notifications device",
    3,
    {{0, BOOL, "BOOL(0)"}, {1, UI64, "UI64(0)"}, {1, I32, "I32(0)"}},
    0,
    0,
    NotificationEngine_Create,
    NotificationEngine_DisposeDefinition,
    NotificationEngine_Id,
    NotificationEngine_Name,
    NotificationEngine_Document,
    NotificationEngine_Save,
    NotificationEngine_WorkDefinition,
    NotificationEngine_Summary,
    NotificationEngine_Details,
    nullptr,
    nullptr,
    nullptr,
    NotificationEngine_PointName,
    NotificationEngine_Point,
    nullptr,
    NotificationEngine_Publish,
};

int NotificationEngine_Initialize(NotificationEngine **out)
{
    return DefinitionEngine_Initialize(&g_NotificationEngineKind, out);
}

int NotificationEngine_LoadAll(NotificationEngine *engine)
{
    return DefinitionEngine_LoadAll(engine);
}

void NotificationEngine_Work(NotificationEngine *engine, uint64_t now)
{
    DefinitionEngine_Work(engine, now);
}

int NotificationEngine_HandleMessage(NotificationEngine *engine, ComMessage *message, json_t *request, json_t **reply)
{
    return DefinitionEngine_HandleMessage(engine, message, request, reply);
}

int NotificationEngine_EnsurePoint(NotificationEngine *engine, NotificationDefinition *notification)
{
    return DefinitionEngine_EnsurePoint(engine, notification);
}

void NotificationEngine_RemovePoint(NotificationEngine *engine, NotificationDefinition *notification)
{
    DefinitionEngine_RemovePoint(engine, notification);
}

void NotificationEngine_Dispose(NotificationEngine **engine)
{
    DefinitionEngine_Dispose(engine);
}

int NotificationEngine_DeviceCreate(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    return DefinitionEngine_DeviceCreate(model, context, data, device);
}

json_t *NotificationEngine_DeviceGet(void *context)
{
    return DefinitionEngine_DeviceGet(context);
}

int NotificationEngine_DeviceDestroy(void *context, const char *deviceId)
{
    return DefinitionEngine_DeviceDestroy(context, deviceId);
}
