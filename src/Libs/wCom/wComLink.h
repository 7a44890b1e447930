/* Link framing over an open/read/write/close byte stream (a serial port, a
 * TCP client): one network-layer message per frame, every received frame
 * checked by two CRCs, a keep-alive 1000 ms after the last frame sent, a
 * hello handshake the peer can switch on, and the carrier closed and
 * reopened after 6000 ms without a received frame.
 *
 * Frame (big-endian): marker, 16-bit body length N (0..500), CRC-16/X-25
 * of those three bytes, the body, and the body's CRC-16/X-25 when N is not
 * 0; 5 bytes when N is 0, else N + 7. The same frame, one per datagram, is
 * what the UDP endpoints carry; they build it with wComLink_ResetBuffer and
 * wComLink_PrepareBuffer. DataLink (DataLink.h) reads the same frames
 * through wComLink_ReadFrame.
 *
 * Single thread: a link is stepped by one task; the carrier functions are
 * non-blocking and the upper layer is called from inside the step. */
#pragma once

#include "Libs/wCom/wComLayer.h"

#include <stdint.h>

struct ComMessage;

/* Frame markers; any other byte never starts a frame. */
constexpr uint8_t wComLink_MARKER_DATA = 0xFF;
constexpr uint8_t wComLink_MARKER_KEEPALIVE = 0xAA;
constexpr uint8_t wComLink_MARKER_HELLO = 0xAB;
constexpr uint8_t wComLink_MARKER_HELLO_ANSWER = 0xAC;

constexpr uint32_t wComLink_HEADER_SIZE = 5;        /* marker, length, header CRC */
constexpr uint32_t wComLink_CRC_SIZE = 2;
constexpr uint32_t wComLink_MAX_BODY = 500;         /* what a frame carries at most */
constexpr uint32_t wComLink_MAX_FRAME = wComLink_MAX_BODY + wComLink_HEADER_SIZE + wComLink_CRC_SIZE; /* 507 */
constexpr uint32_t wComLink_BUFFER_SIZE = 509;
/* The largest body the receive buffer can hold; maxBody is never used above it. */
constexpr int32_t wComLink_RX_BODY_LIMIT = (int32_t)(wComLink_BUFFER_SIZE - wComLink_HEADER_SIZE - wComLink_CRC_SIZE);

constexpr uint64_t wComLink_DEAD_MS = 6000;         /* no frame received: the link is dead */
constexpr uint64_t wComLink_KEEPALIVE_MS = 1000;
constexpr uint64_t wComLink_HELLO_MS = 1000;
/* After the carrier reported end-of-stream or an error: time until it is
 * opened again, so that a peer that refuses at once is not hammered on
 * every worker step. */
constexpr uint64_t wComLink_REOPEN_AFTER_FAILURE_MS = 1000;

/* Frame reader, shared by both link engines. */
enum wComLink_ReadState : int32_t {
    wComLink_ReadState_Idle = 0,
    wComLink_ReadState_Preamble = 1,
    wComLink_ReadState_Header = 2,
    wComLink_ReadState_Body = 3,
    wComLink_ReadState_CRC = 4,
    wComLink_ReadState_CRCFailed = 5
};

/* What one byte did. */
enum wComLink_ReadResult {
    wComLink_Read_Pending = 0,          /* consumed; no frame ended here */
    wComLink_Read_Complete = 1,         /* frame[0..held) is a checked frame */
    wComLink_Read_HeaderCRCFailed = 2,  /* frame[0..5) is the refused header */
    wComLink_Read_BodyCRCFailed = 3,
    wComLink_Read_TooLong = 4           /* frame[1..3) holds the refused length */
};

/* Feeds bytes through the reader until a frame ends (Complete or refused)
 * or the bytes run out; *used gets the count consumed, and the caller
 * feeds the rest after handling the result. frame has room for maxBody + 7
 * bytes and *held counts those collected; both persist between calls, so a
 * frame may span any number of reads. A Complete frame stays in frame
 * until more bytes are fed. maxBody is the caller's limit, already within
 * its buffer. */
int wComLink_ReadFrame(int32_t *readState, uint8_t *frame, uint32_t *held, uint32_t maxBody, const uint8_t *bytes,
                       uint32_t count, uint32_t *used);

/* CRC-16/X-25 (crc16 seeded 0xFFFF), the check of both frame parts. */
uint16_t wComLink_FrameCRC(const uint8_t *bytes, uint32_t length);

/* Carrier: Open 0 open, 2 still opening, anything else failed; Read bytes
 * read, 0 nothing yet, negative end-of-stream or error (the link ends);
 * Write bytes taken, 0 none yet, negative error (the link ends). Any slot
 * but ctx may be empty. */
typedef int (*wComLinkCarrier_OpenFunc)(void *ctx);
typedef int (*wComLinkCarrier_ReadFunc)(void *ctx, uint8_t *buffer, int max);
typedef int (*wComLinkCarrier_WriteFunc)(void *ctx, const uint8_t *bytes, int count);
typedef int (*wComLinkCarrier_CloseFunc)(void *ctx);

typedef struct wComLinkCarrier {
    void *ctx;
    wComLinkCarrier_OpenFunc Open;
    wComLinkCarrier_ReadFunc Read;
    wComLinkCarrier_WriteFunc Write;
    wComLinkCarrier_CloseFunc Close;
} wComLinkCarrier;

/* One direction's frame. */
typedef struct wComLinkBuffer {
    uint8_t enabled;                    /* 1: this direction works */
    uint8_t ready;                      /* send: a built frame waits to be written */
    uint8_t marker;                     /* marker of the frame held */
    uint8_t bytes[wComLink_BUFFER_SIZE];/* marker first, body at bytes[5] */
    uint32_t cursor;                    /* receive: next free byte; send: next byte to write */
    uint16_t length;                    /* body length, then whole frame length after
                                         * wComLink_PrepareBuffer, then bytes still to write */
} wComLinkBuffer;

/* The owner's answer to wComLink_GetMaxSize. */
typedef struct wComLinkSizeOverride {
    void *context;
    wComLowerLayer_GetMaxSizeFunc GetMaxSize;
} wComLinkSizeOverride;

typedef struct wComLink {
    int32_t readState;                  /* wComLink_ReadState */
    wComLinkCarrier carrier;
    wComUpperLayer upper;               /* written directly by the owner */
    wComLinkSizeOverride sizeOverride;  /* empty: maxBody */
    int32_t maxBody;                    /* largest body accepted, 500; see wComLink_SetMaxBody */
    uint8_t open;                       /* 1 while the carrier is open */
    uint8_t txPaused;                   /* owner: while 1 nothing is sent, a waiting frame is dropped */
    uint32_t framesReceived;            /* checked frames, any marker */
    wComLinkBuffer rx;
    wComLinkBuffer tx;
    uint64_t deadAt;                    /* closed: next open attempt; open: dead time-out */
    uint64_t keepAliveAt;               /* next keep-alive (or hello) may go */
    uint8_t peerUsesHello;              /* a hello was received; never cleared */
    uint8_t helloSent;                  /* our hello waits for its answer */
    uint8_t helloDue;                   /* the peer's hello waits for our answer */
    uint8_t helloAnswered;              /* our hello was answered: one data frame may go */
    uint64_t helloAt;                   /* the current hello exchange expires */
} wComLink;

/* 0, -1 no link. now for the first keep-alive and dead time-out is taken
 * from the monotonic clock. Without Open the link is open at once. */
int wComLink_Initialize(wComLink *link, void *ctx, wComLinkCarrier_OpenFunc open, wComLinkCarrier_ReadFunc read,
                        wComLinkCarrier_WriteFunc write, wComLinkCarrier_CloseFunc close);
/* 0, -1 no memory or no pointer. */
int wComLink_InitializePtr(void *ctx, wComLinkCarrier_OpenFunc open, wComLinkCarrier_ReadFunc read,
                           wComLinkCarrier_WriteFunc write, wComLinkCarrier_CloseFunc close, wComLink **link);

/* Sets the largest body accepted: 0 set as given, 1 held to 0..502 (what
 * the receive buffer holds). */
int wComLink_SetMaxBody(wComLink *link, int32_t maxBody);

/* One step: open or reopen the carrier, one read, one frame out. */
void wComLink_Work(wComLink *link, uint64_t now);

/* The size override's answer, else maxBody (at most 500, the send body). */
int wComLink_GetMaxSize(void *link, struct ComMessage *message);

/* Frame building: reset empties the buffer; prepare writes the frame around
 * a body already at bytes[5] with its length in length, then length is the
 * whole frame, ready 1, cursor 0. A length above 500 builds nothing (the
 * buffer is reset), so that no frame runs past the buffer. */
void wComLink_ResetBuffer(wComLinkBuffer *buffer);
void wComLink_PrepareBuffer(wComLinkBuffer *buffer, uint8_t marker);

/* Offers the layer above a message whose body is buffer's body area (500
 * bytes, protocol WCOM) and builds the data frame around what it wrote:
 * 1 a frame is ready in buffer, 0 nothing to send (no NextMessage, none
 * produced, or a body written elsewhere). Links and UDP endpoints share it. */
int wComLink_ProduceFrame(const wComUpperLayer *upper, wComLinkBuffer *buffer, uint64_t now);

/* Neither closes the carrier: its owner does. */
void wComLink_Dispose(wComLink *link);
void wComLink_DisposePtr(wComLink **link);
