/* The metrics service "Metrics" (off by default): the metrics engine
 * (MetricsEngine.h) as an optional application service. The engine exists
 * while the service runs; stopping it flushes every output series and
 * disposes the metrics, whose definitions stay on the card. Requests
 * reach the engine through the service's own session, decrypted and
 * authorized by the service framework. */
#pragma once

#include "Libs/Metrics/MetricsEngine.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct Service;

extern const char *const METRICSSERVICE_UUID;  /* "d6e86843-9806-4f5d-8dca-a9db067be64d" */

typedef struct MetricsService {
    struct Service *service;
    MetricsEngine *engine;              /* while the service runs */
} MetricsService;

/* NULL before MetricsService_Initialize and after MetricsService_Dispose. */
extern MetricsService *g_MetricsService;

/* Registers the service and fills its callbacks: 0 (also when it exists
 * already), -1 no memory, -2 registration failed (logged). */
int MetricsService_Initialize(void);
/* Stops the engine, unregisters the service and frees the record. */
void MetricsService_Dispose(void);

/* The service's callbacks (context: the record). */
int MetricsService_Start(void *context);    /* 0, -1 no record, -2 the engine could not be made (logged) */
int MetricsService_Stop(void *context);     /* 0, -1 no record */
int MetricsService_Work(void *context, uint64_t now);     /* 0: called again on the next pass */
/* MetricsEngine_HandleMessage's result; -1 without engine. */
int MetricsService_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                            uint64_t now);
