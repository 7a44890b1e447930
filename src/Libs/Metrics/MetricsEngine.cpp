/*
 * Plugs computed metrics into the shared definition engine by describing them in one table of
 * callbacks, g_MetricsEngineKind, which MetricsEngine_Initialize hands over. The engine knows a
 * metric as a plain void pointer; each callback casts it back to MetricsDefinition and passes the
 * call on to the record's own functions. Callbacks that take an index agree that 0 is the live
 * point and anything else the trigger point. The public functions at the end forward to the
 * DefinitionEngine function of the same name, and the file keeps no changing state of its own.
 */
#include "Libs/Metrics/MetricsEngine.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/JSON/JSON.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"

// Used when a request gives no count of its own. The upper limit belongs with
// METRICSDEFINITION_HISTORY_READS, which is sized for 10000 stored slots, so raise the two
// together.
constexpr int32_t METRICSENGINE_HISTORY_DEFAULT = 100;
constexpr int32_t METRICSENGINE_HISTORY_MAX = 10000;

static int MetricsEngine_Create(json_t *document, void **out)
{
    return MetricsDefinition_InitializePtr(document, (MetricsDefinition **)out);
}

static void MetricsEngine_DisposeDefinition(void **definition)
{
    MetricsDefinition_DisposePtr((MetricsDefinition **)definition);
}

static const uuid *MetricsEngine_Id(void *definition)
{
    return &((MetricsDefinition *)definition)->id;
}

static const char *MetricsEngine_Name(void *definition)
{
    return ((MetricsDefinition *)definition)->name;
}

// Lends the record's own reference without adding one, unlike the summary and details callbacks,
// which return new references.
static json_t *MetricsEngine_Document(void *definition)
{
    return ((MetricsDefinition *)definition)->document;
}

static int MetricsEngine_Save(void *definition)
{
    return MetricsDefinition_Save((MetricsDefinition *)definition);
}

// The budget travels as a pointer, so what one metric reads is gone for the metrics that follow it
// in the same pass.
static void MetricsEngine_WorkDefinition(void *definition, uint64_t now, uint32_t *budget)
{
    MetricsDefinition_Work((MetricsDefinition *)definition, now, budget);
}

static json_t *MetricsEngine_Summary(void *definition)
{
    return MetricsDefinition_ToSummaryJSON((MetricsDefinition *)definition);
}

static json_t *MetricsEngine_Details(void *definition, json_t *request)
{
    int32_t count = METRICSENGINE_HISTORY_DEFAULT;
    // The result is ignored, so the preset 100 stands unless the lookup writes a count. The clamps
    // then turn -5 into 0 and 50000 into 10000.
    jansson_extend_getIntValueByName(request, "history", &count);
    if (count < 0)
        count = 0;
    if (count > METRICSENGINE_HISTORY_MAX)
        count = METRICSENGINE_HISTORY_MAX;
    return MetricsDefinition_ToDetailsJSON((MetricsDefinition *)definition, count);
}

/* A new metric without a start time starts at the slot in progress, and
 * its document says so. */
static void MetricsEngine_Created(void *context)
{
    MetricsDefinition *definition = (MetricsDefinition *)context;
    if (definition->startTime)
        return;
    // The time is aligned down to a slot start: with 15-minute slots, a metric created at 10:07
    // starts at 10:00.
    MetricsDefinition_SetStartTime(definition, SystemTimeMS(nullptr));
}

/* A metric that never got ready (a source missing) has not opened its
 * output, but a series of an earlier run may be on the card: left there,
 * a new metric of the same id would go on from its stale values. */
static int MetricsEngine_DeleteOutput(void *context)
{
    MetricsDefinition *definition = (MetricsDefinition *)context;
    // An output that is already open is held by the record as writer, so it is deleted through
    // that hold and not acquired a second time.
    if (definition->output)
        return MetricsDefinition_DeleteOutput(definition);
    TimeSeries *series = nullptr;
    int result = TimeSeriesRegistry_Acquire(definition->outputId.text, 1, &series);
    if (result < 0)
        return -1;
    result = TimeSeries_Delete(series);
    // Release gets the same uuid text and flag as Acquire and runs whether or not the delete
    // worked, so the hold taken here does not outlive the call.
    TimeSeriesRegistry_Release(definition->outputId.text, 1);
    return result;
}

static void MetricsEngine_Sync(void *definition)
{
    MetricsDefinition_Sync((MetricsDefinition *)definition);
}

static void MetricsEngine_PointName(void *definition, int32_t index, char *buffer, int size)
{
    if (index == 0)
        MetricsDefinition_LivePointName((MetricsDefinition *)definition, buffer, size);
    else
        MetricsDefinition_TriggerPointName((MetricsDefinition *)definition, buffer, size);
}

// Returns the address of the record's field, not the point itself, so the caller can set or clear
// the pointer as well as read it.
static VirtualPoint **MetricsEngine_Point(void *context, int32_t index)
{
    MetricsDefinition *definition = (MetricsDefinition *)context;
    return index == 0 ? &definition->livePoint : &definition->triggerPoint;
}

static const char *MetricsEngine_PointUnit(void *definition, int32_t index)
{
    // The unit text lies inside the record and is valid only as long as the record is; the trigger
    // has an empty unit, not a null one.
    return index == 0 ? ((MetricsDefinition *)definition)->outputUnit : "";
}

static void MetricsEngine_Publish(void *definition)
{
    MetricsDefinition_PublishValue((MetricsDefinition *)definition);
}

// The entries are matched to the fields of DefinitionEngineKind by position. Several callbacks
// share a signature, such as Created, Sync and Publish, so swapping two of them still compiles.
// The point rows follow the index convention: row 0 is the live DOUBLE, row 1 the trigger BOOL.
const DefinitionEngineKind g_MetricsEngineKind = {
    "MetricsEngine",
    METRICSDEFINITION_FOLDER,
    "metric",
    "Metric",
    METRICSENGINE_MODEL,
    "Metrics",
    METRICSENGINE_DEVICE_SEED,
    "Auto-generated Metrics device",
    2,
    {{1, DOUBLE, "DOUBLE(0.00)"}, {0, BOOL, "BOOL(0)"}, {0, 0, nullptr}},
    METRICSENGINE_PASS_BUDGET,
    1,
    MetricsEngine_Create,
    MetricsEngine_DisposeDefinition,
    MetricsEngine_Id,
    MetricsEngine_Name,
    MetricsEngine_Document,
    MetricsEngine_Save,
    MetricsEngine_WorkDefinition,
    MetricsEngine_Summary,
    MetricsEngine_Details,
    MetricsEngine_Created,
    MetricsEngine_DeleteOutput,
    MetricsEngine_Sync,
    MetricsEngine_PointName,
    MetricsEngine_Point,
    MetricsEngine_PointUnit,
    MetricsEngine_Publish,
};

int MetricsEngine_Initialize(MetricsEngine **out)
{
    // The table has static storage, so the pointer stays valid for the whole life of the engine.
    return DefinitionEngine_Initialize(&g_MetricsEngineKind, out);
}

int MetricsEngine_LoadAll(MetricsEngine *engine)
{
    return DefinitionEngine_LoadAll(engine);
}

void MetricsEngine_Work(MetricsEngine *engine, uint64_t now)
{
    DefinitionEngine_Work(engine, now);
}

int MetricsEngine_HandleMessage(MetricsEngine *engine, ComMessage *message, json_t *request, json_t **reply)
{
    return DefinitionEngine_HandleMessage(engine, message, request, reply);
}

int MetricsEngine_EnsurePoint(MetricsEngine *engine, MetricsDefinition *definition)
{
    return DefinitionEngine_EnsurePoint(engine, definition);
}

void MetricsEngine_RemovePoint(MetricsEngine *engine, MetricsDefinition *definition)
{
    DefinitionEngine_RemovePoint(engine, definition);
}

void MetricsEngine_SyncAll(MetricsEngine *engine)
{
    DefinitionEngine_SyncAll(engine);
}

void MetricsEngine_Dispose(MetricsEngine **engine)
{
    DefinitionEngine_Dispose(engine);
}

int MetricsEngine_DeviceCreate(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    return DefinitionEngine_DeviceCreate(model, context, data, device);
}

json_t *MetricsEngine_DeviceGet(void *context)
{
    return DefinitionEngine_DeviceGet(context);
}

int MetricsEngine_DeviceDestroy(void *context, const char *deviceId)
{
    return DefinitionEngine_DeviceDestroy(context, deviceId);
}
