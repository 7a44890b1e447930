/* The point exchange between controllers of one cloud network: a point
 * connection may name a point of another controller's device, and the
 * values then travel as "rpoint" messages on the manager's point-exchange
 * session. It lives inside the device manager, which creates it on that
 * session, steps it in its work and tells it of local device changes. */
#pragma once

#include "Libs/Communication/ComValue.h"

#include <stdint.h>

struct wComSession;

/* 0; -1 no session; -2 no memory (logged). An existing instance goes first. */
int RemotePoints_Initialize(struct wComSession *session);
void RemotePoints_Dispose(void);            /* clears the session's handlers, frees the record */
void RemotePoints_Work(uint64_t now);
void RemotePoints_NotifyLocalChange(void);  /* the next announcement goes out within 1000 ms */
/* 0 queued or dropped; -1 an argument NULL; -2 no instance; -3 not a point id. */
int RemotePoints_Send(const char *pointId, const ComValue *value);
/* 0 a value younger than 10000 ms; -100 none, stale or no instance; -1 an
 * argument NULL; -2 not a point id. */
int RemotePoints_GetCached(const char *pointId, ComValue *out);
