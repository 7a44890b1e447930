/* Link framing over a connection-oriented carrier (the cloud client's TCP
 * connection): the frames of wComLink.h, one network-layer message each,
 * a keep-alive 2000 ms after the last frame built, and the connection's
 * whole life: connect, connected, disconnect, wait, reconnect. A link that
 * received no frame for 6000 ms, that made no write progress for 6000 ms,
 * or whose carrier reported end-of-stream or an error is dropped and
 * connected again.
 *
 * The message handed up is a view of the receive bytes, valid only during
 * the upper layer's MessageReceived call; nothing is copied or allocated
 * per frame. Single thread: stepped by its owner's priority task. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/wComLayer.h"
#include "Libs/wCom/wComLink.h"

#include <stdint.h>

constexpr uint64_t DataLink_DEAD_MS = 6000;
constexpr uint64_t DataLink_KEEPALIVE_MS = 2000;
constexpr uint64_t DataLink_WRITE_STALL_MS = 6000;
constexpr uint32_t DataLink_READ_SIZE = 507;        /* bytes asked of one Read */
constexpr uint32_t DataLink_WRITE_SIZE = 200;       /* bytes offered to one Write */

/* Connect 0 connected (or connecting: the link counts as up), 1 give up and
 * disconnect, 2 not yet (asked again in 100 ms), 3 failed. Read bytes read,
 * 0 nothing yet, negative end-of-stream or error. Write bytes taken, 0 none
 * yet, negative error. Tick and Disconnect may be empty. */
typedef int (*DataLinkCarrier_ConnectFunc)(void *ctx, uint64_t now);
typedef int (*DataLinkCarrier_ReadFunc)(void *ctx, uint8_t *buffer, int max);
typedef int (*DataLinkCarrier_WriteFunc)(void *ctx, const uint8_t *bytes, int count);
typedef void (*DataLinkCarrier_TickFunc)(void *ctx, uint64_t now);
typedef int (*DataLinkCarrier_DisconnectFunc)(void *ctx);

typedef struct DataLinkCarrier {
    void *ctx;
    DataLinkCarrier_ConnectFunc Connect;
    DataLinkCarrier_ReadFunc Read;
    DataLinkCarrier_WriteFunc Write;
    void *reserved;                     /* never called by the link */
    DataLinkCarrier_TickFunc Tick;      /* after every DataLink_Work step */
    DataLinkCarrier_DisconnectFunc Disconnect;
} DataLinkCarrier;

enum DataLink_State : int32_t {
    DataLink_State_Idle = 0,
    DataLink_State_Connecting = 1,
    DataLink_State_Connected = 2,
    DataLink_State_NothingToDo = 3,
    DataLink_State_Disconnect = 4,
    DataLink_State_Disconnected = 5,
    DataLink_State_Timeout = 6,
    DataLink_State_Error = 7
};

/* One direction's frame. The message's body is a Buffer over bytes, so the
 * received message handed up is a view of the frame. */
typedef struct DataLinkFrame {
    uint8_t marker;                     /* 0: no frame held */
    uint16_t length;                    /* body length */
    uint32_t cursor;                    /* receive: bytes collected; send: bytes written */
    uint8_t bytes[wComLink_MAX_FRAME];
    ComMessage message;                 /* protocol WCOM */
} DataLinkFrame;

typedef struct DataLink {
    DataLinkCarrier carrier;
    int32_t state;                      /* DataLink_State */
    int32_t readState;                  /* wComLink_ReadState */
    wComUpperLayer upper;
    uint64_t waitUntil;                 /* DataLink_Work does nothing before it; 0 no wait */
    uint64_t deadAt;                    /* no frame received by then: dead; 0 not armed */
    uint64_t keepAliveAt;
    uint64_t lastWriteProgress;         /* carrier took bytes or nothing was pending; 0 none yet */
    DataLinkFrame rx;
    DataLinkFrame tx;
} DataLink;

/* 0; -1 no link. State Idle. */
int DataLink_Initialize(DataLink *link);
/* 0; -1 no memory or no pointer. */
int DataLink_InitializePtr(DataLink **link);
/* 0, -1 no link. Copies the carrier; without Connect the link is Connected at once. */
int DataLink_Setup(DataLink *link, const DataLinkCarrier *carrier);

void DataLink_Work(DataLink *link, uint64_t now);
/* From Connecting, Connected or NothingToDo: drop the wait and disconnect. */
void DataLink_Reconnect(DataLink *link);

/* 500: what the network layer may put in one frame. */
int DataLink_GetMaxSize(void *context, struct ComMessage *message);

const char *DataLink_StateToString(int32_t state);          /* "Unknown" outside the table */
const char *DataLink_ReadStateToString(int32_t readState);  /* "Unknown" outside the table */

/* Calls Disconnect when set and empties the record. */
void DataLink_Dispose(DataLink *link);
void DataLink_DisposePtr(DataLink **link);
