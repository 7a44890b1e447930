/* The cloud client: the controller's one TCP connection to the cloud
 * router and the entry to every cloud network. It builds the path
 * TCPClient -> DataLink -> wComNetwork -> bus interface "Cloud" on
 * "MainBus", whose far side is the bus transport with the controller's
 * devices and sessions, and on top of it offers:
 *  - cloud networks (CloudClientNetwork): one wComDevice per network id on
 *    the bus transport, all with the controller's device id;
 *  - sessions on them (CloudClientSession), each holding one wComSession
 *    whose handlers its owner fills;
 *  - its own conversation with the central server: a "Heartbeat" every
 *    10 s carrying the MD5 of the central-data document, and the document
 *    itself ("Data") when the server's answer asks for it;
 *  - a forced reconnect when the link is up but nothing gets through end
 *    to end (no heartbeat answer and no auth session for 30 s), held off
 *    30, 60, 120, 240 and then 300 s, back to 30 s after 120 s of health.
 *
 * A dropped connection shows at once: the TCP client reports end-of-stream
 * and the link reconnects by itself (1000 ms later); a link on which no
 * frame arrives for 6000 ms is dropped the same way.
 *
 * Start and stop: BridgeHandler_Initialize first (the bus registry with
 * "MainBus"), then CloudClient_InitializeGlobal(host, port, deviceId) and
 * CloudClientNetwork_InitializeGlobal(provisioned network id). Every
 * main-loop pass calls CloudClient_CheckLink(g_CloudClient, authUp, now).
 * CloudClientNetwork_DisposeGlobal, then CloudClient_DisposeGlobal, which
 * also ends the bus registry.
 *
 * Ownership: the client owns its networks (CloudClient_NewNetwork), a
 * network owns its sessions; g_CloudNetwork is owned by the caller of
 * CloudClientNetwork_InitializeGlobal and is not in the networks list.
 * Single thread: the priority task, the link check and the bus task run
 * one after another on the task worker. */
#pragma once

#include "Libs/Bridge/Bridge.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TCP/TCPClient.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComSession.h"

#include <stdint.h>

typedef struct json_t json_t;
struct CloudClientNetwork;
struct CloudClientSession;

constexpr const char *CloudClient_CENTRAL_NETWORK = "UUID(0511f1e8-1169-4bcb-a59b-a6ef7c3eeb38)";
constexpr const char *CloudClient_CENTRAL_FUNCTION = "STRING(Central)";
constexpr const char *CloudClient_CENTRAL_CHANNEL = "UI8(0)";
constexpr const char *CloudClient_CENTRAL_SERVER = "UUID(53455256-0000-0000-0000-345a606ee010)";

constexpr uint64_t CloudClient_WORK_PERIOD = 100;
constexpr uint64_t CloudClient_FIRST_HEARTBEAT = 1000;        /* after the first work period */
constexpr uint64_t CloudClient_HEARTBEAT_PERIOD = 10000;
constexpr uint64_t CloudClient_HEARTBEAT_TIMEOUT = 5000;
constexpr uint64_t CloudClient_DATA_TIMEOUT = 10000;
constexpr uint64_t CloudClient_SILENT_LIMIT = 30000;          /* T of the link check */
constexpr uint64_t CloudClient_BACKOFF_MIN = 30000;
constexpr uint64_t CloudClient_BACKOFF_MAX = 300000;
constexpr uint64_t CloudClient_HEALTHY_RESET = 120000;        /* healthy this long after a reconnect: back to 30 s */

typedef struct CloudClient {
    uint8_t initialized;
    TCPClient tcp;                      /* the connection to the router */
    DataLink link;                      /* over tcp */
    wComNetwork network;                /* over link */
    BridgeInterface *cloudInterface;    /* "Cloud" on "MainBus"; NULL when it could not be made */
    ComValue clientId;                  /* the device id of every cloud network */
    LinkedList networks;                /* CloudClientNetwork, owned */
    StateMachineTask *task;             /* priority task: CloudClient_Work */
    uint64_t nextWorkAt;
    json_t *centralData;                /* the central-data document, owned */
    uint8_t centralDataMd5[16];         /* all zero until first computed */
    struct CloudClientNetwork *centralNetwork;
    struct CloudClientSession *centralSession;
    uint64_t nextHeartbeatAt;           /* 0 before the first */
    uint64_t lastReplyAt;               /* last "Heartbeat" response */
    uint8_t sendData;                   /* 1: the server asked for the document */
    uint64_t linkUpSince;               /* 0 while the link is not Connected or NothingToDo */
    uint64_t authDownSince;             /* 0 while the auth session is up */
    uint64_t reconnectNotBefore;
    uint64_t backoff;                   /* ms of the next forced-reconnect hold-off */
    uint64_t lastReconnectAt;
    uint32_t reconnectCount;
} CloudClient;

typedef struct CloudClientNetwork {
    uint8_t initialized;
    CloudClient *client;
    ComValue networkId;
    wComDevice *device;                 /* on the "MainBus" transport; NULL once removed */
    LinkedList sessions;                /* CloudClientSession, owned */
} CloudClientNetwork;

typedef struct CloudClientSession {
    uint8_t initialized;
    CloudClientNetwork *network;
    wComSession *session;               /* on the network's device, no utilizer; handlers filled by the owner */
} CloudClientSession;

extern CloudClient *g_CloudClient;
extern CloudClientNetwork *g_CloudNetwork;

/* Client */
/* 0. A step that fails leaves the later wiring undone (logged) but the
 * client is still made: an unreachable router is only a link that never
 * comes up. Needs "MainBus" (BridgeHandler_Initialize) for the bus side. */
int CloudClient_Initialize(CloudClient *client, const char *host, uint16_t port, ComValue *clientId);
/* 0, -1 no memory, -2 failed. */
int CloudClient_InitializePtr(const char *host, uint16_t port, ComValue *clientId, CloudClient **client);
/* 1 g_CloudClient exists, 0 created, -1 failed. */
int CloudClient_InitializeGlobal(const char *host, uint16_t port, ComValue *clientId);

/* 0, -1 no client, -2 failed. */
int CloudClient_NewNetwork(CloudClient *client, ComValue *networkId, CloudClientNetwork **out);
/* The listed networks only: 0 found, 1 none, -1 no client. */
int CloudClient_GetNetwork(CloudClient *client, ComValue *networkId, CloudClientNetwork **out);
/* Unlinks, disposes and frees the network, clears the pointer. */
void CloudClient_RemoveNetwork(CloudClient *client, CloudClientNetwork **network);
void CloudClient_WorkNetworks(CloudClient *client);
void CloudClient_SetNetworkID(CloudClient *client, ComValue *networkId);

/* The priority task's step (context: the client). */
int CloudClient_Work(StateMachineTask *task, uint64_t now);
/* The step itself, for a caller that holds the client. */
void CloudClient_Step(CloudClient *client, uint64_t now);
/* Recomputes centralDataMd5 after a change of the document: 0, -1 the
 * document cannot be dumped. */
int CloudClient_CentralData_Updated(CloudClient *client);
/* ms: 0 while the link is not up; else now minus the later of linkUpSince
 * and lastReplyAt. */
uint64_t CloudClient_ServerSilentFor(CloudClient *client, uint64_t now);
/* Every main-loop pass; authUp 1 while the auth client's encrypted session
 * exists. */
void CloudClient_CheckLink(CloudClient *client, int authUp, uint64_t now);
/* 0 reconnect forced, 1 held off, -1 no client or no link. */
int CloudClient_Reconnect(CloudClient *client, const char *reason, uint64_t now);
/* The heartbeat's message callback (context: the client): 0. */
int VexaCentralHeartbeat_Callback(void *context, int32_t event, ComMessage *request, ComMessage *reply, uint64_t now);

/* Closes the central session, removes every network, unhooks the bus side,
 * closes the link and ends the bus registry (BridgeHandler_Dispose). */
void CloudClient_Dispose(CloudClient *client);
void CloudClient_DisposePtr(CloudClient **client);
void CloudClient_DisposeGlobal(void);

/* Networks */
/* 0, -1 the device could not be created. */
int CloudClientNetwork_Initialize(CloudClientNetwork *network, CloudClient *client, ComValue *networkId);
/* 0, -1 no memory, -2 failed. */
int CloudClientNetwork_InitializePtr(CloudClient *client, ComValue *networkId, CloudClientNetwork **out);
/* g_CloudNetwork on g_CloudClient: 0 created, 1 exists, -1 no g_CloudClient, -2 failed. */
int CloudClientNetwork_InitializeGlobal(ComValue *networkId);
void CloudClientNetwork_SetID(CloudClientNetwork *network, ComValue *networkId);
/* 0, -1. Function, channel and remote may be NULL (NONE). */
int CloudClientNetwork_OpenSession(CloudClientNetwork *network, ComValue *function, ComValue *channel,
                                   ComValue *remote, CloudClientSession **out);
/* Unlinks, disposes and frees the session. */
void CloudClientNetwork_CloseSession(CloudClientNetwork *network, CloudClientSession *session);
/* 0 the first session of that function (any session for NULL), 1 none. */
int CloudClientNetwork_GetSession(CloudClientNetwork *network, ComValue *function, CloudClientSession **out);
/* Unlinks only. */
void CloudClientNetwork_RemoveSession(CloudClientNetwork *network, CloudClientSession *session);
void CloudClientNetwork_Work(CloudClientNetwork *network);
/* Disposes every session and has the transport remove the device. */
void CloudClientNetwork_Dispose(CloudClientNetwork *network);
void CloudClientNetwork_DisposePtr(CloudClientNetwork **network);
void CloudClientNetwork_DisposeGlobal(void);

/* Sessions */
/* 0, -1. */
int CloudClientSession_Initialize(CloudClientSession *session, CloudClientNetwork *network, ComValue *function,
                                  ComValue *channel, ComValue *remote);
/* 0, -1 no memory, -2 failed. */
int CloudClientSession_InitializePtr(CloudClientNetwork *network, ComValue *function, ComValue *channel,
                                     ComValue *remote, CloudClientSession **out);
/* 0 set, 1 no session, -1 the text is not a uuid (logged). */
int CloudClientSession_SetUtilizer(CloudClientSession *session, const char *utilizer);
/* The JSON handler with its context; no NextMessage, no MessageReceived. */
void CloudClientSession_OnMessage(CloudClientSession *session, void *context,
                                  wComSession_JSONMessageReceivedFunc JSONMessageReceived);
/* To the session's remote: 0, -1. */
int CloudClientSession_CreateMessage(CloudClientSession *session, int32_t type, const char *method,
                                     int32_t bodySize, ComMessage **out);
/* 0, -1 (the message is still the caller's to destroy). */
int CloudClientSession_SendMessage(CloudClientSession *session, ComMessage *message, uint64_t timeout,
                                   int32_t tries, ComMessageCallbackFunc callback, void *context);
int CloudClientSession_Work(CloudClientSession *session);       /* 0 */
/* Destroys the wComSession on the network's device. */
void CloudClientSession_Dispose(CloudClientSession *session);
void CloudClientSession_DisposePtr(CloudClientSession **session);
