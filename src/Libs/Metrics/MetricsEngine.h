/* The metrics engine: every computed metric of the controller
 * (MetricsDefinition.h), loaded from the folder "metrics" at start and run
 * in turn on every main-loop pass within a shared budget of 512 slot
 * reads, whose first metric moves one place along the list every pass so
 * that a long catch-up cannot starve the others. Each metric gets a live
 * point "metrics/%s/live" (DOUBLE output with the metric's unit) and a
 * trigger point "metrics/%s/trigger" (BOOL input) on the one device of the
 * model "metrics", whose id is the MD5 of "metrics-device". Clients list,
 * read, create, change and delete metrics.
 *
 * The engine is the shared definition engine (DefinitionEngine.h) told
 * what a metric is; the functions here are its names for this service.
 * Disposing the engine leaves the model registered with no context, so
 * its handlers do nothing until the next engine takes it over. */
#pragma once

#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/Metrics/MetricsDefinition.h"

typedef DefinitionEngine MetricsEngine;

constexpr uint32_t METRICSENGINE_PASS_BUDGET = 512;
constexpr const char *METRICSENGINE_MODEL = "metrics";
constexpr const char *METRICSENGINE_DEVICE_SEED = "metrics-device";

extern const DefinitionEngineKind g_MetricsEngineKind;

/* 0; -1 no out; -2 no memory; -3 the folder "metrics" cannot be made
 * (logged). A failed device set-up is logged and leaves no points. */
int MetricsEngine_Initialize(MetricsEngine **out);
int MetricsEngine_LoadAll(MetricsEngine *engine);          /* metrics loaded */
void MetricsEngine_Work(MetricsEngine *engine, uint64_t now);
/* -1 no engine, message or reply out; -2 "Missing 'method'"; -3 "Unknown
 * method"; else 0 with {"ok": true, ...} or {"ok": false, "error"}. */
int MetricsEngine_HandleMessage(MetricsEngine *engine, struct ComMessage *message, json_t *request, json_t **reply);
/* 0; -1 no engine or metric; -2 no device; -3 a name is empty; -4 no live
 * point afterwards; -5 no trigger point afterwards. */
int MetricsEngine_EnsurePoint(MetricsEngine *engine, MetricsDefinition *definition);
void MetricsEngine_RemovePoint(MetricsEngine *engine, MetricsDefinition *definition);
void MetricsEngine_SyncAll(MetricsEngine *engine);
void MetricsEngine_Dispose(MetricsEngine **engine);

int MetricsEngine_DeviceCreate(struct VirtualManagerModel *model, void *context, json_t *data,
                               struct VirtualDevice *device);      /* 0, -1 no engine or device */
json_t *MetricsEngine_DeviceGet(void *context);
int MetricsEngine_DeviceDestroy(void *context, const char *deviceId);   /* 0 */
