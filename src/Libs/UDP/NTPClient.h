/* A one-shot SNTP client (RFC 4330): one request at a time, a 48-byte
 * client packet to the time server, and the server's transmit time handed
 * to the caller's callback as Unix milliseconds.
 *
 * A request runs as its own task "NTPClient" with its own UDPClient; both
 * exist only while it runs. A reply is taken only when it is a server's
 * answer to this request: mode 4, a stratum other than 0 (a kiss-o'-death
 * is no time), a leap indicator other than 3 (an unsynchronised clock), a
 * transmit time other than 0 and the 64-bit nonce the request carried in
 * its transmit field echoed as the origin time. Anything else is ignored
 * while the request waits. Every request ends with exactly one callback:
 * status 0 with the time, or status 1 when the server could not be reached
 * or no acceptable reply came in time.
 *
 * The time server's name and port are settings (NTPClient_SetServer).
 * Single thread: the callback runs inside the task's step and may start the
 * next request or dispose the client with NTPClient_Dispose. */
#pragma once

#include <stdint.h>

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/UDP/UDPClient.h"

constexpr const char *NTPClient_DEFAULT_SERVER = "pool.ntp.org";
constexpr uint16_t NTPClient_DEFAULT_PORT = 123;
constexpr uint32_t NTPClient_SERVER_SIZE = 256;     /* a name of at most 255 characters */
constexpr uint32_t NTPClient_PACKET_SIZE = 48;
constexpr uint8_t NTPClient_REQUEST_FLAGS = 0x1B;   /* leap 0, version 3, mode 3 (client) */
constexpr uint32_t NTPClient_UNIX_OFFSET = 2208988800u;     /* seconds from 1900 to 1970 */
/* From the send of the request to its reply. */
constexpr uint64_t NTPClient_REPLY_TIMEOUT_MS = 5000;
/* From the request's first step to its send: longer than one name query
 * (10 s), so that an unresolvable server ends the request instead of
 * holding it for good. */
constexpr uint64_t NTPClient_CONNECT_TIMEOUT_MS = 15000;

enum NTPClient_State : int32_t {
    NTPClient_State_Idle = 0,
    NTPClient_State_Connect = 1,
    NTPClient_State_Send = 2,
    NTPClient_State_Wait = 3,
    NTPClient_State_Finish = 4,
    NTPClient_State_Disposed = 5
};

struct NTPClient;

/* status 0 a reply (time: its transmit time in Unix ms), 1 none (time 0). */
typedef void (*NTPClientCallback)(struct NTPClient *client, uint64_t now, int32_t status, void *context, uint64_t time);

typedef struct NTPClient {
    UDPClient *udp;                     /* while a request runs */
    int32_t state;                      /* NTPClient_State */
    StateMachineTask *task;             /* "NTPClient", while a request runs */
    uint8_t packet[NTPClient_PACKET_SIZE];  /* the request, then the reply */
    uint8_t nonce[8];                   /* the request's transmit field, echoed as the reply's origin */
    uint64_t deadline;                  /* monotonic ms the current phase ends at; 0 not started */
    void *context;
    NTPClientCallback callback;
} NTPClient;

/* NULL until NTPClient_InitializeGlobal. */
extern NTPClient *g_NTPClient;

/* The time server every later request asks. 0, -1 no name or longer than 255. */
int NTPClient_SetServer(const char *host, uint16_t port);

int NTPClient_Initialize(NTPClient *client);        /* 0: idle, no UDP client, no task */
int NTPClient_InitializePtr(NTPClient **out);       /* 0, -1 no memory, -2 initialisation failed */
int NTPClient_InitializeGlobal(void);               /* 0 created, 1 already there, -1 failed */

/* client NULL: g_NTPClient. 0 started; 1 a request is already running
 * (nothing changes); -1 the UDP client could not be created; -2 no client;
 * -3 the task could not be created. */
int NTPClient_Get(NTPClient *client, void *context, NTPClientCallback callback);

/* The task step. */
int NTPClient_Work(StateMachineTask *task, uint64_t now);

/* Marks the client disposed; its task frees it on its next turn (at once
 * when no request runs). Safe from the callback; the caller forgets its
 * pointer (g_NTPClient is cleared when it was this client). */
void NTPClient_Dispose(NTPClient *client);
/* Frees at once: task, UDP client, record; clears the pointer. Not from
 * inside the client's own callback (use NTPClient_Dispose there). */
void NTPClient_DisposePtr(NTPClient **client);
void NTPClient_DisposeGlobal(void);
/* Deletes the task, frees the UDP client and the record. */
void NTPClient_Internal_Dispose(NTPClient *client);
