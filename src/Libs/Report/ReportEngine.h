/* The report engine: every report of the controller (ReportDefinition.h),
 * loaded from the folder "reports" at start and run in turn on every
 * main-loop pass within a shared budget of 512 slot reads, whose first
 * report moves one place along the list every pass. Each report gets a
 * trigger point "reports/%s/trigger" (BOOL input) and a point
 * "reports/%s/lastGenerated" (UI64 output, wall ms of the last output
 * written) on the one device of the model "reports", whose id is the MD5
 * of "reports-device". Clients list, read, create, change and delete
 * reports; deleting one removes its outputs too.
 *
 * The engine is the shared definition engine (DefinitionEngine.h) told
 * what a report is. Disposing it leaves the model registered with no
 * context, so its handlers do nothing until the next engine takes over. */
#pragma once

#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/Report/ReportDefinition.h"

typedef DefinitionEngine ReportEngine;

constexpr uint32_t REPORTENGINE_PASS_BUDGET = 512;
constexpr const char *REPORTENGINE_MODEL = "reports";
constexpr const char *REPORTENGINE_DEVICE_SEED = "reports-device";

extern const DefinitionEngineKind g_ReportEngineKind;

/* 0; -1 no out; -2 no memory; -3 the folder "reports" cannot be made
 * (logged). A failed "reports/output" or device set-up is only logged. */
int ReportEngine_Initialize(ReportEngine **out);
int ReportEngine_LoadAll(ReportEngine *engine);            /* reports loaded */
void ReportEngine_Work(ReportEngine *engine, uint64_t now);
/* -1 no engine, message or reply out; -2 "Missing 'method'"; -3 "Unknown
 * method"; else 0 with {"ok": true, ...} or {"ok": false, "error"}. */
int ReportEngine_HandleMessage(ReportEngine *engine, struct ComMessage *message, json_t *request, json_t **reply);
/* 0; -1 no engine or report; -2 no device; -3 a name is empty; -4 no
 * trigger point afterwards; -5 no lastGenerated point afterwards. */
int ReportEngine_EnsurePoint(ReportEngine *engine, ReportDefinition *report);
void ReportEngine_RemovePoint(ReportEngine *engine, ReportDefinition *report);
void ReportEngine_Dispose(ReportEngine **engine);

int ReportEngine_DeviceCreate(struct VirtualManagerModel *model, void *context, json_t *data,
                              struct VirtualDevice *device);       /* 0, -1 no engine or device */
json_t *ReportEngine_DeviceGet(void *context);
int ReportEngine_DeviceDestroy(void *context, const char *deviceId);    /* 0 */
