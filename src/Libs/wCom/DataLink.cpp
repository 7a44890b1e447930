#include "Libs/wCom/DataLink.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *const DataLink_TAG = "DataLink";

constexpr uint64_t DataLink_RETRY_WAIT_MS = 100;
constexpr uint64_t DataLink_RECONNECT_WAIT_MS = 1000;

static const char *const DataLink_StateNames[] = {
    "Idle", "Connecting", "Connected", "NothingToDo", "Disconnect", "Disconnected", "Timeout", "Error",
};

static const char *const DataLink_ReadStateNames[] = {
    "Idle", "Preamble", "Header", "Body", "CRC", "CRCFailed",
};

const char *DataLink_StateToString(int32_t state)
{
    if (state < 0 || state >= (int32_t)(sizeof(DataLink_StateNames) / sizeof(DataLink_StateNames[0])))
        return "Unknown";
    return DataLink_StateNames[state];
}

const char *DataLink_ReadStateToString(int32_t readState)
{
    if (readState < 0 || readState >= (int32_t)(sizeof(DataLink_ReadStateNames) / sizeof(DataLink_ReadStateNames[0])))
        return "Unknown";
    return DataLink_ReadStateNames[readState];
}

static uint32_t DataLink_FrameSize(uint16_t length)
{
    return length == 0 ? wComLink_HEADER_SIZE : length + wComLink_HEADER_SIZE + wComLink_CRC_SIZE;
}

/* Empties the frame; the bytes themselves are overwritten by the next one.
 * A body the layer above swapped in for the frame's own is freed. */
static void DataLink_ClearFrame(DataLinkFrame *frame)
{
    ComMessage_Dispose(&frame->message);
    frame->marker = 0;
    frame->length = 0;
    frame->cursor = 0;
    ComMessage_Clear(&frame->message);
    frame->message.proto = ComMessage_ProtoType_WCOM;
    Buffer_Set(&frame->message.body, frame->bytes, sizeof(frame->bytes));
}

static void DataLink_ResetFrame(DataLinkFrame *frame)
{
    memset(frame->bytes, 0, sizeof(frame->bytes));
    DataLink_ClearFrame(frame);
}

/* Marker, length, header CRC and, for a body, its CRC around bytes[5..). */
static void DataLink_FinishFrame(DataLinkFrame *frame, uint8_t marker, uint16_t length)
{
    uint8_t *bytes = frame->bytes;
    bytes[0] = marker;
    bytes[1] = (uint8_t)(length >> 8);
    bytes[2] = (uint8_t)length;
    uint16_t headerCrc = wComLink_FrameCRC(bytes, 3);
    bytes[3] = (uint8_t)(headerCrc >> 8);
    bytes[4] = (uint8_t)headerCrc;
    if (length != 0) {
        uint16_t bodyCrc = wComLink_FrameCRC(bytes + wComLink_HEADER_SIZE, length);
        bytes[wComLink_HEADER_SIZE + length] = (uint8_t)(bodyCrc >> 8);
        bytes[wComLink_HEADER_SIZE + length + 1] = (uint8_t)bodyCrc;
    }
    frame->marker = marker;
    frame->length = length;
    frame->cursor = 0;
}

int DataLink_Initialize(DataLink *link)
{
    if (link == nullptr)
        return -1;
    memset(link, 0, sizeof(*link));
    DataLink_ResetFrame(&link->rx);
    DataLink_ResetFrame(&link->tx);
    link->state = DataLink_State_Idle;
    link->readState = wComLink_ReadState_Idle;
    return 0;
}

int DataLink_InitializePtr(DataLink **link)
{
    if (link == nullptr)
        return -1;
    DataLink *created = (DataLink *)WAllocator_Alloc(sizeof(DataLink));
    if (created == nullptr)
        return -1;
    DataLink_Initialize(created);
    *link = created;
    return 0;
}

int DataLink_Setup(DataLink *link, const DataLinkCarrier *carrier)
{
    if (link == nullptr)
        return -1;
    if (carrier != nullptr)
        link->carrier = *carrier;
    else
        memset(&link->carrier, 0, sizeof(link->carrier));
    if (link->carrier.Connect == nullptr)
        link->state = DataLink_State_Connected;
    return 0;
}

int DataLink_GetMaxSize(void *context, struct ComMessage *message)
{
    (void)context;
    (void)message;
    return (int)wComLink_MAX_BODY;
}

static void DataLink_HandleFrame(DataLink *link, uint64_t now)
{
    DataLinkFrame *rx = &link->rx;
    uint16_t length = (uint16_t)(((uint16_t)rx->bytes[1] << 8) | rx->bytes[2]);
    rx->marker = rx->bytes[0];
    rx->length = length;
    link->deadAt = now + DataLink_DEAD_MS;
    if (rx->marker != wComLink_MARKER_DATA || length == 0)
        return;
    ComMessage_Clear(&rx->message);
    rx->message.proto = ComMessage_ProtoType_WCOM;
    Buffer_Set(&rx->message.body, rx->bytes, sizeof(rx->bytes));
    Buffer_ForwardWrite(&rx->message.body, DataLink_FrameSize(length));
    Buffer_ForwardRead(&rx->message.body, wComLink_HEADER_SIZE);
    Buffer_ReverseWrite(&rx->message.body, wComLink_CRC_SIZE);
    if (link->upper.MessageReceived != nullptr)
        link->upper.MessageReceived(link->upper.context, &rx->message, now);
}

static void DataLink_ReadResult(DataLink *link, int result, uint64_t now)
{
    const uint8_t *bytes = link->rx.bytes;
    switch (result) {
    case wComLink_Read_Complete:
        DataLink_HandleFrame(link, now);
        return;
    case wComLink_Read_HeaderCRCFailed:
        NLOG_ERR(DataLink_TAG, "DataLink Header CRC Failed! crc_in: 0x%04X crc_calc: 0x%04X",
                 (unsigned)(((unsigned)bytes[3] << 8) | bytes[4]), (unsigned)wComLink_FrameCRC(bytes, 3));
        return;
    case wComLink_Read_BodyCRCFailed:
        NLOG_ERR(DataLink_TAG, "DataLink Body CRC Failed");
        return;
    case wComLink_Read_TooLong:
        NLOG_WRN(DataLink_TAG, "Warning! wComLink RX exceeded ComMessage_MAX_SIZE (%i)! > %u",
                 (int)wComLink_MAX_BODY, (unsigned)(((unsigned)bytes[1] << 8) | bytes[2]));
        return;
    default:
        return;
    }
}

/* 1 while the link stays up. */
static int DataLink_Read(DataLink *link, uint64_t now)
{
    if (link->carrier.Read == nullptr)
        return 1;
    uint8_t chunk[DataLink_READ_SIZE];
    int count = link->carrier.Read(link->carrier.ctx, chunk, (int)DataLink_READ_SIZE);
    if (count < 0) {
        /* End-of-stream or a broken connection: waiting out the dead time
         * would only delay the reconnect. */
        NLOG_WRN(DataLink_TAG, "DataLink: carrier read failed (%i), dropping the link", count);
        return 0;
    }
    if (count > (int)DataLink_READ_SIZE)
        count = (int)DataLink_READ_SIZE;
    uint32_t at = 0;
    while (at < (uint32_t)count) {
        uint32_t used = 0;
        int result = wComLink_ReadFrame(&link->readState, link->rx.bytes, &link->rx.cursor, wComLink_MAX_BODY,
                                        chunk + at, (uint32_t)count - at, &used);
        at += used;
        DataLink_ReadResult(link, result, now);
    }
    return 1;
}

/* Asks the layer above for the next data frame, else a keep-alive when due. */
static void DataLink_BuildFrame(DataLink *link, uint64_t now)
{
    DataLinkFrame *tx = &link->tx;
    DataLink_ClearFrame(tx);
    /* Room for exactly 500 body bytes after the header, so the body CRC
     * always fits behind what the layer above writes. */
    uint8_t *bytes = tx->bytes;
    Buffer_Set(&tx->message.body, bytes, wComLink_HEADER_SIZE + wComLink_MAX_BODY);
    Buffer_ForwardWrite(&tx->message.body, wComLink_HEADER_SIZE);
    int produced = 0;
    if (link->upper.NextMessage != nullptr)
        produced = link->upper.NextMessage(link->upper.context, &tx->message, now);
    if (produced == 1) {
        uint32_t end = Buffer_GetWriteAddress(&tx->message.body);
        if (tx->message.body.data == bytes && end >= wComLink_HEADER_SIZE &&
            end <= wComLink_HEADER_SIZE + wComLink_MAX_BODY) {
            DataLink_FinishFrame(tx, wComLink_MARKER_DATA, (uint16_t)(end - wComLink_HEADER_SIZE));
            link->keepAliveAt = now + DataLink_KEEPALIVE_MS;
            return;
        }
        DataLink_ClearFrame(tx);
    }
    if (now >= link->keepAliveAt) {
        DataLink_ClearFrame(tx);
        DataLink_FinishFrame(tx, wComLink_MARKER_KEEPALIVE, 0);
        link->keepAliveAt = now + DataLink_KEEPALIVE_MS;
    }
}

/* The next state: Connected, Timeout or Error. */
static int32_t DataLink_Write(DataLink *link, uint64_t now)
{
    DataLinkFrame *tx = &link->tx;
    uint32_t pending = tx->marker != 0 ? DataLink_FrameSize(tx->length) - tx->cursor : 0;
    if (pending == 0) {
        link->lastWriteProgress = now;
        DataLink_BuildFrame(link, now);
        return DataLink_State_Connected;
    }
    if (link->carrier.Write == nullptr) {
        tx->marker = 0;
        link->lastWriteProgress = now;
        return DataLink_State_Connected;
    }
    uint32_t offer = pending < DataLink_WRITE_SIZE ? pending : DataLink_WRITE_SIZE;
    int taken = link->carrier.Write(link->carrier.ctx, tx->bytes + tx->cursor, (int)offer);
    if (taken < 0) {
        NLOG_WRN(DataLink_TAG, "DataLink: carrier write failed (%i), dropping the link", taken);
        return DataLink_State_Error;
    }
    if (taken > 0) {
        tx->cursor += (uint32_t)taken < offer ? (uint32_t)taken : offer;
        if (tx->cursor >= DataLink_FrameSize(tx->length))
            tx->marker = 0;
        link->lastWriteProgress = now;
        return DataLink_State_Connected;
    }
    if (link->lastWriteProgress == 0)
        link->lastWriteProgress = now;
    if (now - link->lastWriteProgress >= DataLink_WRITE_STALL_MS) {
        NLOG_WRN(DataLink_TAG, "DataLink: no write progress for %u ms (%u bytes pending), dropping the link",
                 (unsigned)(now - link->lastWriteProgress), (unsigned)pending);
        return DataLink_State_Timeout;
    }
    return DataLink_State_Connected;
}

static int32_t DataLink_ConnectedStep(DataLink *link, uint64_t now)
{
    if (link->deadAt == 0)
        link->deadAt = now + DataLink_DEAD_MS;
    if (now >= link->deadAt)
        return DataLink_State_Timeout;
    if (!DataLink_Read(link, now))
        return DataLink_State_Error;
    return DataLink_Write(link, now);
}

static int32_t DataLink_ConnectingStep(DataLink *link, uint64_t now)
{
    if (link->carrier.Connect == nullptr)
        return DataLink_State_Connected;
    switch (link->carrier.Connect(link->carrier.ctx, now)) {
    case 0:
        link->deadAt = now + DataLink_DEAD_MS;
        link->lastWriteProgress = now;
        link->readState = wComLink_ReadState_Idle;
        return DataLink_State_Connected;
    case 1:
        return DataLink_State_Disconnect;
    case 2:
        link->waitUntil = now + DataLink_RETRY_WAIT_MS;
        return DataLink_State_Connecting;
    default:
        return DataLink_State_Error;
    }
}

static int32_t DataLink_Step(DataLink *link, uint64_t now)
{
    switch (link->state) {
    case DataLink_State_Idle:
        return link->carrier.Connect != nullptr ? DataLink_State_Connecting : DataLink_State_Connected;
    case DataLink_State_Connecting:
        return DataLink_ConnectingStep(link, now);
    case DataLink_State_Connected:
        return DataLink_ConnectedStep(link, now);
    case DataLink_State_NothingToDo:
        return DataLink_State_Connected;
    case DataLink_State_Disconnect:
        if (link->carrier.Disconnect != nullptr)
            link->carrier.Disconnect(link->carrier.ctx);
        return DataLink_State_Disconnected;
    case DataLink_State_Disconnected:
        link->waitUntil = now + DataLink_RECONNECT_WAIT_MS;
        DataLink_ResetFrame(&link->rx);
        DataLink_ResetFrame(&link->tx);
        link->deadAt = 0;
        link->readState = wComLink_ReadState_Idle;
        return DataLink_State_Idle;
    case DataLink_State_Timeout:
    case DataLink_State_Error:
    default:
        link->waitUntil = now + DataLink_RETRY_WAIT_MS;
        return DataLink_State_Disconnect;
    }
}

void DataLink_Work(DataLink *link, uint64_t now)
{
    if (link->waitUntil != 0) {
        if (now < link->waitUntil)
            return;
        link->waitUntil = 0;
    }
    int32_t before = link->state;
    int32_t next = DataLink_Step(link, now);
    /* A DataLink_Reconnect made by the layer above during the step wins. */
    if (link->state == before)
        link->state = next;
    if (link->carrier.Tick != nullptr)
        link->carrier.Tick(link->carrier.ctx, now);
}

void DataLink_Reconnect(DataLink *link)
{
    if (link->state == DataLink_State_Connecting || link->state == DataLink_State_Connected ||
        link->state == DataLink_State_NothingToDo) {
        link->waitUntil = 0;
        link->state = DataLink_State_Disconnect;
    }
}

void DataLink_Dispose(DataLink *link)
{
    if (link == nullptr)
        return;
    if (link->carrier.Disconnect != nullptr)
        link->carrier.Disconnect(link->carrier.ctx);
    link->waitUntil = 0;
    link->deadAt = 0;
    link->keepAliveAt = 0;
    link->lastWriteProgress = 0;
    link->state = DataLink_State_Idle;
    link->readState = wComLink_ReadState_Idle;
    DataLink_ResetFrame(&link->rx);
    DataLink_ResetFrame(&link->tx);
    memset(&link->carrier, 0, sizeof(link->carrier));
}

void DataLink_DisposePtr(DataLink **link)
{
    if (link == nullptr || *link == nullptr)
        return;
    DataLink_Dispose(*link);
    WAllocator_Free(*link);
    *link = nullptr;
}
