/*
 * Plugs reports into the generic definition engine. The static functions cast the engine's untyped
 * pointers back to ReportDefinition and forward to its functions; g_ReportEngineKind gathers them
 * in one table, which ReportEngine_Initialize hands over. The ReportEngine_ calls made from
 * outside then go to the matching DefinitionEngine_ calls, and the engine reaches a report again
 * through the table. No state is kept here: it lives in the engine and in the records.
 */
#include "Libs/Report/ReportEngine.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"

static const char *TAG = "ReportEngine";

static int ReportEngine_Create(json_t *document, void **out)
{
    // The codes -1 to -12 pass through unchanged, and on failure no record is held, so there is
    // nothing to dispose.
    return ReportDefinition_InitializePtr(document, (ReportDefinition **)out);
}

static void ReportEngine_DisposeDefinition(void **definition)
{
    ReportDefinition_DisposePtr((ReportDefinition **)definition);
}

static const uuid *ReportEngine_Id(void *definition)
{
    // Points into the record, so it is valid only as long as the record is.
    return &((ReportDefinition *)definition)->id;
}

static const char *ReportEngine_Name(void *definition)
{
    return ((ReportDefinition *)definition)->name;
}

static json_t *ReportEngine_Document(void *definition)
{
    // The reference stays the record's own; whoever keeps the document longer than the record must
    // take another.
    return ((ReportDefinition *)definition)->document;
}

static int ReportEngine_Save(void *definition)
{
    return ReportDefinition_Save((ReportDefinition *)definition);
}

static void ReportEngine_WorkDefinition(void *definition, uint64_t now, uint32_t *budget)
{
    // The budget goes on as a pointer: what this report reads is subtracted from what the next
    // ones in the same pass may use.
    ReportDefinition_Work((ReportDefinition *)definition, now, budget);
}

static json_t *ReportEngine_Summary(void *definition)
{
    return ReportDefinition_ToSummaryJSON((ReportDefinition *)definition);
}

static json_t *ReportEngine_Details(void *definition, json_t *request)
{
    (void)request;
    return ReportDefinition_ToDetailsJSON((ReportDefinition *)definition);
}

static int ReportEngine_DeleteOutput(void *definition)
{
    return ReportDefinition_DeleteOutput((ReportDefinition *)definition);
}

static void ReportEngine_PointName(void *definition, int32_t index, char *buffer, int size)
{
    // The index follows the point rows of g_ReportEngineKind: 0 is the BOOL trigger, 1 the UI64
    // lastGenerated. ReportEngine_Point must keep the same order, or names and points would be
    // crossed.
    if (index == 0)
        ReportDefinition_TriggerPointName((ReportDefinition *)definition, buffer, size);
    else
        ReportDefinition_LastGeneratedPointName((ReportDefinition *)definition, buffer, size);
}

static VirtualPoint **ReportEngine_Point(void *context, int32_t index)
{
    ReportDefinition *report = (ReportDefinition *)context;
    // Gives the address of the record's field, not the point in it, so the field itself can be set
    // or cleared through the result.
    return index == 0 ? &report->triggerPoint : &report->lastGeneratedPoint;
}

static void ReportEngine_Publish(void *definition)
{
    ReportDefinition_PublishLastGenerated((ReportDefinition *)definition);
}

// The values are matched to members by position alone. Document and Summary have the same
// signature, as do Save and DeleteOutput, so exchanging two of them would still compile and call
// the wrong one. A nullptr leaves that callback unset.
const DefinitionEngineKind g_ReportEngineKind = {
    "ReportEngine",
    REPORTDEFINITION_FOLDER,
    "report",
    "Report",
    REPORTENGINE_MODEL,
    "Reports",
    REPORTENGINE_DEVICE_SEED,
    "Auto-generated Reports device",
    2,
    {{0, BOOL, "BOOL(0)"}, {1, UI64, "UI64(0)"}, {0, 0, nullptr}},
    REPORTENGINE_PASS_BUDGET,
    0,
    ReportEngine_Create,
    ReportEngine_DisposeDefinition,
    ReportEngine_Id,
    ReportEngine_Name,
    ReportEngine_Document,
    ReportEngine_Save,
    ReportEngine_WorkDefinition,
    ReportEngine_Summary,
    ReportEngine_Details,
    nullptr,
    ReportEngine_DeleteOutput,
    nullptr,
    ReportEngine_PointName,
    ReportEngine_Point,
    nullptr,
    ReportEngine_Publish,
};

int ReportEngine_Initialize(ReportEngine **out)
{
    if (!out)
        return -1;
    // The output folder lies inside "reports", so it is tried only once the parent is there. Its
    // failure does not stop the engine: reports still load, and writing an output reports a
    // missing folder by its own code.
    if (Folder_Create(REPORTDEFINITION_FOLDER) >= 0 && Folder_Create(REPORTDEFINITION_OUTPUT_FOLDER) < 0)
        NLOG_ERR(TAG, "ReportEngine: Failed to create folder '%s'", REPORTDEFINITION_OUTPUT_FOLDER);
    return DefinitionEngine_Initialize(&g_ReportEngineKind, out);
}

int ReportEngine_LoadAll(ReportEngine *engine)
{
    return DefinitionEngine_LoadAll(engine);
}

void ReportEngine_Work(ReportEngine *engine, uint64_t now)
{
    DefinitionEngine_Work(engine, now);
}

int ReportEngine_HandleMessage(ReportEngine *engine, ComMessage *message, json_t *request, json_t **reply)
{
    return DefinitionEngine_HandleMessage(engine, message, request, reply);
}

int ReportEngine_EnsurePoint(ReportEngine *engine, ReportDefinition *report)
{
    return DefinitionEngine_EnsurePoint(engine, report);
}

void ReportEngine_RemovePoint(ReportEngine *engine, ReportDefinition *report)
{
    DefinitionEngine_RemovePoint(engine, report);
}

void ReportEngine_Dispose(ReportEngine **engine)
{
    DefinitionEngine_Dispose(engine);
}

int ReportEngine_DeviceCreate(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    return DefinitionEngine_DeviceCreate(model, context, data, device);
}

json_t *ReportEngine_DeviceGet(void *context)
{
    return DefinitionEngine_DeviceGet(context);
}

int ReportEngine_DeviceDestroy(void *context, const char *deviceId)
{
    return DefinitionEngine_DeviceDestroy(context, deviceId);
}
