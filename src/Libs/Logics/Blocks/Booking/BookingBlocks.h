/* The booking and preheat block types.
 *
 * KQZBokning (608, divider 1) follows the next booking of one calendar on
 * a booking server on the local network: every "UpdateInterval" seconds
 * it POSTs {"method":"getNext","uuid":<"UUID">} over plain HTTP to
 * "Address":"Port" at the path "URL", and shows once a tick whether a
 * booking is coming or running, the seconds to its start and end, its
 * title, a setpoint chosen by the booking's heat code and a status text.
 * An "Address" or "URL" holding spaces or control characters is refused
 * at creation (logged once) and the block never polls. The HTTP client
 * cannot be cancelled, so a request's callback gets a small record of its
 * own that the block's disposal detaches; a late reply then frees it and
 * touches nothing else.
 *
 * PreheatPlanner (615, divider 0) keeps the plan file "PH/<uuid>.ph" open
 * for its life and offers its terminals; it computes nothing yet, so its
 * outputs stay 0. */
#pragma once

#include "Libs/Logics/LogicBlock.h"

/* Replies and texts of the booking server and the block. */
constexpr const char *KQZBOKNING_TAG = "KQZBokning";
constexpr const char *KQZBOKNING_NO_BOOKING = "Ingen bokning";
constexpr const char *KQZBOKNING_EXTERNAL = "Extern bokning";
constexpr const char *KQZBOKNING_COMING = "Bokad om: ";
constexpr const char *KQZBOKNING_RUNNING = "Avslutas om ";
constexpr uint64_t KQZBOKNING_TIMEOUT_MS = 20000;
constexpr double KQZBOKNING_FIRST_POLL = 2.0;       /* seconds after creation */
constexpr double KQZBOKNING_RETRY = 10.0;           /* a poll put off by a request still out or not started */
constexpr uint32_t KQZBOKNING_NONE = 0xFFFFFFFFu;   /* start or end: no booking */

int Logics_KQZBokning_Initialize(LogicBlock *block, void **instance);
int Logics_KQZBokning_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_KQZBokning_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_KQZBokning_Work(void *instance, double now, int32_t tick);
void Logics_KQZBokning_Dispose(void *instance);
/* The HTTP client's callback; context: the request's own record. */
void Logics_KQZBokning_PostStatus(void *context, int event, struct SimpleHTTPClient *client);

int Logics_PreheatPlanner_Initialize(LogicBlock *block, void **instance);
int Logics_PreheatPlanner_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_PreheatPlanner_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_PreheatPlanner_Work(void *instance, double now, int32_t tick);
void Logics_PreheatPlanner_Dispose(void *instance);
