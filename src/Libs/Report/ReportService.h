/* The report service "Report" (off by default): the report engine
 * (ReportEngine.h) as an optional application service. The engine exists
 * while the service runs; stopping it disposes the reports (generations
 * under way are dropped unwritten), whose definitions and outputs stay on
 * the card. Requests reach the engine through the service's own session,
 * decrypted and authorized by the service framework. */
#pragma once

#include "Libs/Report/ReportEngine.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct Service;

extern const char *const REPORTSERVICE_UUID;  /* "ae9796d5-a4dd-40d0-aa40-31c2339b97f4" */

typedef struct ReportService {
    struct Service *service;
    ReportEngine *engine;              /* while the service runs */
} ReportService;

/* NULL before ReportService_Initialize and after ReportService_Dispose. */
extern ReportService *g_ReportService;

/* Registers the service and fills its callbacks: 0 (also when it exists
 * already), -1 no memory, -2 registration failed (logged). */
int ReportService_Initialize(void);
/* Stops the engine, unregisters the service and frees the record. */
void ReportService_Dispose(void);

/* The service's callbacks (context: the record). */
int ReportService_Start(void *context);    /* 0, -1 no record, -2 the engine could not be made (logged) */
int ReportService_Stop(void *context);     /* 0, -1 no record */
int ReportService_Work(void *context, uint64_t now);     /* 0: called again on the next pass */
/* ReportEngine_HandleMessage's result; -1 without engine. */
int ReportService_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                            uint64_t now);
