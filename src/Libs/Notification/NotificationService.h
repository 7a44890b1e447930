/* The notification service "Notification" (off by default): the
 * notification engine (NotificationEngine.h) as an optional application
 * service. The engine exists while the service runs; stopping it disposes
 * the notifications, whose definitions stay on the card (the send state
 * starts again at the next start). Requests reach the engine through the
 * service's own session, decrypted and authorized by the service framework. */
#pragma once

#include "Libs/Notification/NotificationEngine.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct Service;

extern const char *const NOTIFICATIONSERVICE_UUID;  /* "6eb71068-c92a-44ee-84c8-47803afdd9ab" */

typedef struct NotificationService {
    struct Service *service;
    NotificationEngine *engine;              /* while the service runs */
} NotificationService;

/* NULL before NotificationService_Initialize and after NotificationService_Dispose. */
extern NotificationService *g_NotificationService;

/* Registers the service and fills its callbacks: 0 (also when it exists
 * already), -1 no memory, -2 registration failed (logged). */
int NotificationService_Initialize(void);
/* Stops the engine, unregisters the service and frees the record. */
void NotificationService_Dispose(void);

/* The service's callbacks (context: the record). */
int NotificationService_Start(void *context);    /* 0, -1 no record, -2 the engine could not be made (logged) */
int NotificationService_Stop(void *context);     /* 0, -1 no record */
int NotificationService_Work(void *context, uint64_t now);     /* 0: called again on the next pass */
/* NotificationEngine_HandleMessage's result; -1 without engine. */
int NotificationService_Received(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                            uint64_t now);
