#include "Libs/wCom/wComLink.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

constexpr int wComLink_READ_SIZE = 512;

/* ---- frames, shared with DataLink ---- */

uint16_t wComLink_FrameCRC(const uint8_t *bytes, uint32_t length)
{
    return crc16(0xFFFF, bytes, length);
}

static int wComLink_IsMarker(uint8_t byte)
{
    return byte == wComLink_MARKER_DATA || byte == wComLink_MARKER_KEEPALIVE ||
           byte == wComLink_MARKER_HELLO || byte == wComLink_MARKER_HELLO_ANSWER;
}

static uint32_t wComLink_ReadLength(const uint8_t *frame)
{
    return ((uint32_t)frame[1] << 8) | frame[2];
}

static uint16_t wComLink_ReadCRC(const uint8_t *at)
{
    return (uint16_t)(((uint16_t)at[0] << 8) | at[1]);
}

/* One byte in a state that looks at bytes one at a time. */
static int wComLink_ReadOneByte(int32_t *readState, uint8_t *frame, uint32_t *held, uint32_t maxBody, uint8_t byte)
{
    for (;;) {
        switch (*readState) {
        case wComLink_ReadState_Idle:
            *held = 0;
            *readState = wComLink_ReadState_Preamble;
            continue;
        case wComLink_ReadState_Preamble:
            if (!wComLink_IsMarker(byte))
                return wComLink_Read_Pending;
            frame[0] = byte;
            *held = 1;
            *readState = wComLink_ReadState_Header;
            return wComLink_Read_Pending;
        case wComLink_ReadState_Header: {
            frame[(*held)++] = byte;
            if (*held < wComLink_HEADER_SIZE)
                return wComLink_Read_Pending;
            if (wComLink_ReadCRC(frame + 3) != wComLink_FrameCRC(frame, 3)) {
                *readState = wComLink_ReadState_CRCFailed;
                return wComLink_Read_HeaderCRCFailed;
            }
            uint32_t length = wComLink_ReadLength(frame);
            if (length > maxBody) {
                *readState = wComLink_ReadState_Idle;
                return wComLink_Read_TooLong;
            }
            *readState = length == 0 ? wComLink_ReadState_Idle : wComLink_ReadState_Body;
            return length == 0 ? wComLink_Read_Complete : wComLink_Read_Pending;
        }
        case wComLink_ReadState_CRC: {
            uint32_t length = wComLink_ReadLength(frame);
            uint32_t bodyEnd = wComLink_HEADER_SIZE + length;
            frame[(*held)++] = byte;
            if (*held < bodyEnd + wComLink_CRC_SIZE)
                return wComLink_Read_Pending;
            if (wComLink_ReadCRC(frame + bodyEnd) != wComLink_FrameCRC(frame + wComLink_HEADER_SIZE, length)) {
                *readState = wComLink_ReadState_CRCFailed;
                return wComLink_Read_BodyCRCFailed;
            }
            *readState = wComLink_ReadState_Idle;
            return wComLink_Read_Complete;
        }
        case wComLink_ReadState_CRCFailed:
            /* The current byte is looked at again as a possible marker; the
             * bytes of the failed frame are not searched again. */
        default:
            *held = 0;
            *readState = wComLink_ReadState_Idle;
            continue;
        }
    }
}

int wComLink_ReadFrame(int32_t *readState, uint8_t *frame, uint32_t *held, uint32_t maxBody, const uint8_t *bytes,
                       uint32_t count, uint32_t *used)
{
    uint32_t at = 0;
    while (at < count) {
        if (*readState == wComLink_ReadState_Body || *readState == wComLink_ReadState_CRC) {
            /* The length was checked when the header arrived; checking it
             * again keeps a limit lowered mid-frame from letting the frame
             * run past the caller's buffer. */
            if (wComLink_ReadLength(frame) > maxBody) {
                *readState = wComLink_ReadState_Idle;
                *used = at;
                return wComLink_Read_TooLong;
            }
        }
        if (*readState == wComLink_ReadState_Body) {
            /* The body is taken as a whole run of bytes. */
            uint32_t bodyEnd = wComLink_HEADER_SIZE + wComLink_ReadLength(frame);
            if (*held > bodyEnd) {
                *readState = wComLink_ReadState_Idle;
                continue;
            }
            uint32_t take = bodyEnd - *held;
            if (take > count - at)
                take = count - at;
            memcpy(frame + *held, bytes + at, take);
            *held += take;
            at += take;
            if (*held == bodyEnd)
                *readState = wComLink_ReadState_CRC;
            continue;
        }
        int result = wComLink_ReadOneByte(readState, frame, held, maxBody, bytes[at++]);
        if (result != wComLink_Read_Pending) {
            *used = at;
            return result;
        }
    }
    *used = at;
    return wComLink_Read_Pending;
}

void wComLink_ResetBuffer(wComLinkBuffer *buffer)
{
    buffer->ready = 0;
    buffer->marker = 0;
    buffer->cursor = 0;
    buffer->length = 0;
}

void wComLink_PrepareBuffer(wComLinkBuffer *buffer, uint8_t marker)
{
    uint32_t length = buffer->length;
    if (length > wComLink_MAX_BODY) {
        /* Would put the body CRC past the buffer and break the frame limit. */
        wComLink_ResetBuffer(buffer);
        return;
    }
    uint8_t *bytes = buffer->bytes;
    bytes[0] = marker;
    bytes[1] = (uint8_t)(length >> 8);
    bytes[2] = (uint8_t)length;
    uint16_t headerCrc = wComLink_FrameCRC(bytes, 3);
    bytes[3] = (uint8_t)(headerCrc >> 8);
    bytes[4] = (uint8_t)headerCrc;
    uint32_t size = wComLink_HEADER_SIZE;
    if (length != 0) {
        uint16_t bodyCrc = wComLink_FrameCRC(bytes + wComLink_HEADER_SIZE, length);
        bytes[wComLink_HEADER_SIZE + length] = (uint8_t)(bodyCrc >> 8);
        bytes[wComLink_HEADER_SIZE + length + 1] = (uint8_t)bodyCrc;
        size += length + wComLink_CRC_SIZE;
    }
    buffer->marker = marker;
    buffer->length = (uint16_t)size;
    buffer->ready = 1;
    buffer->cursor = 0;
}

/* ---- the link ---- */

int wComLink_Initialize(wComLink *link, void *ctx, wComLinkCarrier_OpenFunc open, wComLinkCarrier_ReadFunc read,
                        wComLinkCarrier_WriteFunc write, wComLinkCarrier_CloseFunc close)
{
    if (link == nullptr)
        return -1;
    memset(link, 0, sizeof(*link));
    uint64_t now = SystemMonotonicMS(nullptr);
    link->carrier.ctx = ctx;
    link->carrier.Open = open;
    link->carrier.Read = read;
    link->carrier.Write = write;
    link->carrier.Close = close;
    link->readState = wComLink_ReadState_Idle;
    link->maxBody = (int32_t)wComLink_MAX_BODY;
    link->rx.enabled = 1;
    link->tx.enabled = 1;
    link->txPaused = 0;
    link->keepAliveAt = now;
    if (open == nullptr) {
        link->open = 1;
        link->deadAt = now + wComLink_DEAD_MS;
    }
    return 0;
}

int wComLink_InitializePtr(void *ctx, wComLinkCarrier_OpenFunc open, wComLinkCarrier_ReadFunc read,
                           wComLinkCarrier_WriteFunc write, wComLinkCarrier_CloseFunc close, wComLink **link)
{
    if (link == nullptr)
        return -1;
    wComLink *created = (wComLink *)WAllocator_Alloc(sizeof(wComLink));
    if (created == nullptr)
        return -1;
    wComLink_Initialize(created, ctx, open, read, write, close);
    *link = created;
    return 0;
}

static uint32_t wComLink_BodyLimit(const wComLink *link)
{
    if (link->maxBody < 0)
        return 0;
    if (link->maxBody > wComLink_RX_BODY_LIMIT)
        return (uint32_t)wComLink_RX_BODY_LIMIT;
    return (uint32_t)link->maxBody;
}

int wComLink_SetMaxBody(wComLink *link, int32_t maxBody)
{
    if (maxBody < 0) {
        link->maxBody = 0;
        return 1;
    }
    if (maxBody > wComLink_RX_BODY_LIMIT) {
        link->maxBody = wComLink_RX_BODY_LIMIT;
        return 1;
    }
    link->maxBody = maxBody;
    return 0;
}

int wComLink_GetMaxSize(void *context, struct ComMessage *message)
{
    wComLink *link = (wComLink *)context;
    if (link->sizeOverride.GetMaxSize != nullptr)
        return link->sizeOverride.GetMaxSize(link->sizeOverride.context, message);
    uint32_t limit = wComLink_BodyLimit(link);
    return (int)(limit < wComLink_MAX_BODY ? limit : wComLink_MAX_BODY);
}

static void wComLink_ClearHello(wComLink *link)
{
    link->helloSent = 0;
    link->helloDue = 0;
    link->helloAnswered = 0;
}

static void wComLink_CloseCarrier(wComLink *link)
{
    if (link->carrier.Close != nullptr)
        link->carrier.Close(link->carrier.ctx);
    link->open = 0;
    /* A frame half collected from the old stream must not be completed
     * with bytes of the new one. */
    link->readState = wComLink_ReadState_Idle;
    link->rx.cursor = 0;
}

/* End-of-stream or an error: the link ends now rather than at the dead
 * time-out, and the carrier is opened again a little later. */
static void wComLink_EndLink(wComLink *link, uint64_t now)
{
    wComLink_ClearHello(link);
    wComLink_CloseCarrier(link);
    link->deadAt = now + wComLink_REOPEN_AFTER_FAILURE_MS;
}

static void wComLink_OpenCarrier(wComLink *link, uint64_t now)
{
    int result = link->carrier.Open != nullptr ? link->carrier.Open(link->carrier.ctx) : 0;
    if (result == 0) {
        link->open = 1;
        link->deadAt = now + wComLink_DEAD_MS;
        return;
    }
    if (result == 2)
        return;
    wComLink_CloseCarrier(link);
    link->deadAt = now + wComLink_DEAD_MS;
}

static void wComLink_HandleFrame(wComLink *link, uint64_t now)
{
    wComLinkBuffer *rx = &link->rx;
    uint8_t marker = rx->bytes[0];
    uint16_t length = (uint16_t)wComLink_ReadLength(rx->bytes);
    rx->marker = marker;
    rx->length = length;
    link->framesReceived++;
    link->deadAt = now + wComLink_DEAD_MS;
    switch (marker) {
    case wComLink_MARKER_DATA: {
        if (link->upper.MessageReceived == nullptr)
            return;
        ComMessage message;
        ComMessage_Clear(&message);
        message.state = ComMessage_State_RECEIVED;
        Buffer_Set(&message.body, rx->bytes + wComLink_HEADER_SIZE, length);
        Buffer_ForwardWrite(&message.body, length);
        link->upper.MessageReceived(link->upper.context, &message, now);
        return;
    }
    case wComLink_MARKER_HELLO_ANSWER:
        link->helloAnswered = 1;
        link->helloAt = now + wComLink_HELLO_MS;
        return;
    case wComLink_MARKER_HELLO:
        link->peerUsesHello = 1;
        link->helloDue = 1;
        return;
    default:
        return;
    }
}

/* 1 when the link is still open afterwards. */
static int wComLink_Read(wComLink *link, uint64_t now)
{
    if (link->carrier.Read == nullptr)
        return 1;
    uint8_t chunk[wComLink_READ_SIZE];
    int count = link->carrier.Read(link->carrier.ctx, chunk, wComLink_READ_SIZE);
    if (count < 0) {
        wComLink_EndLink(link, now);
        return 0;
    }
    if (count > wComLink_READ_SIZE)
        count = wComLink_READ_SIZE;
    uint32_t at = 0;
    while (at < (uint32_t)count) {
        uint32_t used = 0;
        int result = wComLink_ReadFrame(&link->readState, link->rx.bytes, &link->rx.cursor, wComLink_BodyLimit(link),
                                        chunk + at, (uint32_t)count - at, &used);
        at += used;
        if (result == wComLink_Read_Complete)
            wComLink_HandleFrame(link, now);
        if (!link->open)
            return 0;
    }
    return 1;
}

static void wComLink_Write(wComLink *link, uint64_t now)
{
    wComLinkBuffer *tx = &link->tx;
    if (!tx->ready)
        return;
    if (link->carrier.Write == nullptr) {
        wComLink_ResetBuffer(tx);
        return;
    }
    int taken = link->carrier.Write(link->carrier.ctx, tx->bytes + tx->cursor, tx->length);
    if (taken < 0) {
        wComLink_EndLink(link, now);
        return;
    }
    if (taken > 0) {
        if ((uint32_t)taken > tx->length)
            taken = tx->length;
        tx->cursor += (uint32_t)taken;
        tx->length = (uint16_t)(tx->length - taken);
        /* A send-only link stays up on its own traffic. */
        if (!link->rx.enabled)
            link->deadAt = now + wComLink_DEAD_MS;
    }
    if (tx->length == 0)
        wComLink_ResetBuffer(tx);
}

static void wComLink_BuildControl(wComLink *link, uint8_t marker)
{
    wComLink_ResetBuffer(&link->tx);
    wComLink_PrepareBuffer(&link->tx, marker);
}

int wComLink_ProduceFrame(const wComUpperLayer *upper, wComLinkBuffer *buffer, uint64_t now)
{
    if (upper->NextMessage == nullptr)
        return 0;
    wComLink_ResetBuffer(buffer);
    uint8_t *area = buffer->bytes + wComLink_HEADER_SIZE;
    ComMessage message;
    ComMessage_Clear(&message);
    message.proto = ComMessage_ProtoType_WCOM;
    Buffer_Set(&message.body, area, wComLink_MAX_BODY);
    int produced = upper->NextMessage(upper->context, &message, now);
    uint32_t written = Buffer_GetWriteAddress(&message.body);
    /* The layer above must have written into the frame's own body area. */
    int usable = produced == 1 && message.body.data == area && written <= wComLink_MAX_BODY;
    ComMessage_Dispose(&message);   /* frees only a body the layer above swapped in */
    if (!usable)
        return 0;
    buffer->length = (uint16_t)written;
    wComLink_PrepareBuffer(buffer, wComLink_MARKER_DATA);
    return 1;
}

static void wComLink_TryDataFrame(wComLink *link, uint64_t now)
{
    if (!wComLink_ProduceFrame(&link->upper, &link->tx, now))
        return;
    link->keepAliveAt = now + wComLink_KEEPALIVE_MS;
    link->helloSent = 0;
    link->helloAnswered = 0;
    link->helloAt = now + wComLink_HELLO_MS;
}

/* Hello mode: every data frame needs a fresh hello and its answer. */
static void wComLink_HelloStep(wComLink *link, uint64_t now)
{
    if (link->helloDue) {
        wComLink_BuildControl(link, wComLink_MARKER_HELLO_ANSWER);
        link->helloDue = 0;
        link->keepAliveAt = now + wComLink_KEEPALIVE_MS;
    } else if (link->helloAnswered) {
        if (now >= link->helloAt) {
            link->helloSent = 0;
            link->helloAnswered = 0;
        }
        wComLink_TryDataFrame(link, now);
    } else if (link->helloSent) {
        if (now >= link->helloAt)
            link->helloSent = 0;
    } else {
        wComLink_BuildControl(link, wComLink_MARKER_HELLO);
        link->helloSent = 1;
        link->helloAnswered = 0;
        link->helloAt = now + wComLink_HELLO_MS;
        link->keepAliveAt = now + wComLink_KEEPALIVE_MS;
    }
}

void wComLink_Work(wComLink *link, uint64_t now)
{
    if (!link->rx.enabled && !link->tx.enabled) {
        if (link->open)
            wComLink_CloseCarrier(link);
        return;
    }
    if (now >= link->deadAt) {
        wComLink_ClearHello(link);
        if (link->open) {
            wComLink_CloseCarrier(link);
            link->deadAt = now + wComLink_DEAD_MS;
        }
        wComLink_OpenCarrier(link, now);
    }
    if (!link->open)
        return;
    if (link->rx.enabled && !wComLink_Read(link, now))
        return;
    if (link->txPaused) {
        if (link->tx.ready)
            wComLink_ResetBuffer(&link->tx);
        return;
    }
    if (!link->tx.enabled)
        return;
    if (link->tx.ready) {
        wComLink_Write(link, now);
        return;
    }
    if (now >= link->keepAliveAt) {
        link->keepAliveAt = now + wComLink_KEEPALIVE_MS;
        if (link->peerUsesHello)
            wComLink_ClearHello(link);
        else
            wComLink_BuildControl(link, wComLink_MARKER_KEEPALIVE);
    } else if (!link->peerUsesHello) {
        wComLink_TryDataFrame(link, now);
    } else {
        wComLink_HelloStep(link, now);
    }
    wComLink_Write(link, now);
}

void wComLink_Dispose(wComLink *link)
{
    (void)link;
}

void wComLink_DisposePtr(wComLink **link)
{
    if (link == nullptr || *link == nullptr)
        return;
    wComLink_Dispose(*link);
    WAllocator_Free(*link);
    *link = nullptr;
}
