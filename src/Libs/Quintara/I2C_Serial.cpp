/*
 * Runs a request-and-reply protocol over a byte carrier as a state machine: closed, opened,
 * waiting for the hello, running. The worker task calls the step function, which arms deadlines,
 * takes input and settles what is pending, while the write and read calls only send a frame and
 * mark it pending for later steps. Results come back through callbacks looked up by device address
 * in a small table. The carrier's functions have to be filled in before the link leaves the closed
 * state.
 */
#include "Libs/Quintara/I2C_Serial.h"

#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *TAG = "I2C_Serial";

// The position in this table is the code reported with the input event: 0x0A gives 0, 0xAD gives
// 4, 0x0F gives 8. Reordering the entries renumbers the inputs for the event handler.
static const uint8_t INPUT_CODES[] = {0x0A, 0x0B, 0x0C, 0x0D, 0xAD, 0xBD, 0xCD, 0x0E, 0x0F};

int I2C_Serial_Initialize(I2C_SerialEventFunc eventFunc, void *eventContext, I2C_Serial **out)
{
    I2C_Serial *bridge = (I2C_Serial *)WAllocator_Alloc(sizeof(I2C_Serial));
    if (bridge == NULL)
        return -1;
    // Zeroing puts the link in the closed state with an empty device table, no deadline armed and
    // no carrier functions, so steps open nothing until the carrier is filled in.
    memset(bridge, 0, sizeof(*bridge));
    bridge->eventFunc = eventFunc;
    bridge->eventContext = eventContext;
    bridge->task = StateMachineWorker_CreatePrio(bridge, I2C_Serial_Work);
    if (bridge->task == NULL) {
        WAllocator_Free(bridge);
        return -1;
    }
    *out = bridge;
    return 0;
}

static void I2C_Serial_Event(I2C_Serial *bridge, int kind, int code)
{
    if (bridge->eventFunc != NULL)
        bridge->eventFunc(bridge, kind, code, bridge->eventContext);
}

static I2C_SerialDevice *I2C_Serial_FindAck(I2C_Serial *bridge, uint8_t address)
{
    for (I2C_SerialDevice &d : bridge->devices)
        if (d.used && d.address == address && d.ackFunc != NULL)
            return &d;
    return NULL;
}

static I2C_SerialDevice *I2C_Serial_FindReader(I2C_Serial *bridge, uint8_t address)
{
    for (I2C_SerialDevice &d : bridge->devices)
        if (d.used && d.address == address && d.readFunc != NULL)
            return &d;
    return NULL;
}

static void I2C_Serial_SettleAck(I2C_Serial *bridge, uint8_t acked)
{
    if (!bridge->ackPending)
        return;
    // Cleared before the callback: a write made inside it sets the flag again, and clearing
    // afterwards would lose that write's acknowledgement.
    bridge->ackPending = 0;
    I2C_SerialDevice *d = I2C_Serial_FindAck(bridge, bridge->lastWriteAddress);
    if (d != NULL)
        d->ackFunc(d->ackContext, d->address, acked);
}

static void I2C_Serial_FailRead(I2C_Serial *bridge)
{
    if (!bridge->readPending)
        return;
    bridge->readPending = 0;
    bridge->replyPhase = 0;
    I2C_SerialDevice *d = I2C_Serial_FindReader(bridge, bridge->readAddress);
    if (d != NULL)
        d->readFunc(d->readContext, d->address, NULL, 0);
}

static void I2C_Serial_DeliverRead(I2C_Serial *bridge)
{
    bridge->ready = 1;
    bridge->readPending = 0;
    bridge->replyPhase = 0;
    I2C_SerialDevice *d = I2C_Serial_FindReader(bridge, bridge->readAddress);
    if (d == NULL) {
        NLOG_ERR(TAG, "I2C_Serial read reply for 0x%02X dropped: no registered read handler", bridge->readAddress);
        return;
    }
    // The handler gets a pointer into the bridge's own reply buffer, which the next read reply
    // overwrites, so data needed later has to be copied. The length is the announced one and can
    // be smaller than the length requested.
    d->readFunc(d->readContext, d->address, bridge->reply, bridge->replyAnnounced);
}

static void I2C_Serial_ClearPending(I2C_Serial *bridge)
{
    bridge->ackPending = 0;
    bridge->readPending = 0;
    bridge->replyPhase = 0;
}

static void I2C_Serial_OnHelloWhileRunning(I2C_Serial *bridge)
{
    // Dropped without a callback because the loop below reports 0 to each device with an
    // acknowledgement handler, including the one last written; settling it here too would tell
    // that device twice.
    bridge->ackPending = 0;
    I2C_Serial_FailRead(bridge);
    for (I2C_SerialDevice &d : bridge->devices)
        if (d.used && d.ackFunc != NULL)
            d.ackFunc(d.ackContext, d.address, 0);
    bridge->state = I2C_SERIAL_WAIT_HELLO;
}

static void I2C_Serial_ReplyByte(I2C_Serial *bridge, uint8_t byte)
{
    bridge->ready = 1;
    if (bridge->replyPhase == 1) {
        // The announced length has to fit both the buffer and the request: after a read of 4
        // bytes, 2 is accepted as a short reply, while 0 or 6 fails the read. This bound also
        // keeps the index used below inside reply.
        if (byte >= 1 && byte <= I2C_SERIAL_READ_MAX && byte <= bridge->readLength) {
            bridge->replyAnnounced = byte;
            bridge->replyCollected = 0;
            bridge->replyPhase = 2;
        } else {
            I2C_Serial_FailRead(bridge);
        }
        return;
    }
    bridge->reply[bridge->replyCollected++] = byte;
    if (bridge->replyCollected >= bridge->replyAnnounced)
        I2C_Serial_DeliverRead(bridge);
}

static void I2C_Serial_OtherByte(I2C_Serial *bridge, uint8_t byte)
{
    switch (byte) {
    case ',':
        bridge->ready = 1;
        if (bridge->readPending)
            bridge->replyPhase = 1;
        return;
    case '.':
    case '/':
        bridge->ready = 1;
        I2C_Serial_SettleAck(bridge, byte == '/');
        return;
    case '-':
        I2C_Serial_OnHelloWhileRunning(bridge);
        return;
    }
    for (int code = 0; code < (int)sizeof(INPUT_CODES); code++)
        if (INPUT_CODES[code] == byte)
            I2C_Serial_Event(bridge, I2C_SERIAL_EVENT_INPUT, code);
}

static void I2C_Serial_Running(I2C_Serial *bridge, uint64_t now)
{
    // The write and read calls have no clock, so they leave the deadline at 0 and the first
    // running step after them arms it: a request seen at 5000 expires at 5250.
    if (bridge->ackPending && bridge->ackDeadline == 0)
        bridge->ackDeadline = now + I2C_SERIAL_REPLY_MS;
    if (bridge->readPending && bridge->readDeadline == 0)
        bridge->readDeadline = now + I2C_SERIAL_REPLY_MS;
    // Sent only while nothing is pending. A frame sent through I2C_Serial_Send also restarts the
    // interval, by zeroing keepAliveDue for the next step to arm.
    if (!bridge->ackPending && !bridge->readPending && now >= bridge->keepAliveDue) {
        uint8_t keepAlive = 0x1F;
        bridge->carrier.write(bridge->carrier.context, &keepAlive, 1);
        bridge->keepAliveDue = now + I2C_SERIAL_KEEPALIVE_MS;
    }
    uint8_t byte = 0;
    int got = bridge->carrier.read(bridge->carrier.context, &byte, 1) == 1;
    /* A lost "/" or "." would leave the link busy until the next hello. It
     * is lost only when the input is empty: after a pass longer than the
     * deadline it may wait there, behind other bytes, one taken per turn. */
    if (bridge->ackPending && !got && now >= bridge->ackDeadline)
        I2C_Serial_SettleAck(bridge, 0);
    if (bridge->readPending && now >= bridge->readDeadline)
        I2C_Serial_FailRead(bridge);
    if (!got)
        return;
    // While a reply is being collected each byte is a length or data, so a data byte equal to '/'
    // or '-' must not reach the switch in I2C_Serial_OtherByte.
    if (bridge->replyPhase != 0)
        I2C_Serial_ReplyByte(bridge, byte);
    else
        I2C_Serial_OtherByte(bridge, byte);
}

static void I2C_Serial_Drain(I2C_Serial *bridge, uint64_t now)
{
    uint8_t scratch[8];
    // The count advances by a whole chunk even after a shorter read, so this step makes at most
    // 4096 / 8 = 512 reads.
    for (int drained = 0; drained < I2C_SERIAL_DRAIN_LIMIT; drained += (int)sizeof(scratch))
        if (bridge->carrier.read(bridge->carrier.context, scratch, (int)sizeof(scratch)) <= 0)
            break;
    bridge->ready = 0;
    I2C_Serial_ClearPending(bridge);
    bridge->holdOff = now + I2C_SERIAL_HOLDOFF_MS;
    bridge->state = I2C_SERIAL_WAIT_HELLO;
    I2C_Serial_Event(bridge, I2C_SERIAL_EVENT_OPENED, 0);
}

static void I2C_Serial_WaitHello(I2C_Serial *bridge, uint64_t now)
{
    uint8_t byte = 0;
    // Set on each attempt, so waiting takes one byte per 100 ms; the attempt that finds the hello
    // also delays the first running step. Bytes other than '-' are consumed and dropped.
    bridge->holdOff = now + I2C_SERIAL_HOLDOFF_MS;
    if (bridge->carrier.read(bridge->carrier.context, &byte, 1) != 1 || byte != '-')
        return;
    bridge->ready = 1;
    I2C_Serial_ClearPending(bridge);
    // The state changes before the event, so the handler can already write: I2C_Serial_Write
    // refuses unless the link is running.
    bridge->state = I2C_SERIAL_RUNNING;
    I2C_Serial_Event(bridge, I2C_SERIAL_EVENT_HELLO, 0);
}

void I2C_Serial_Step(I2C_Serial *bridge, uint64_t now)
{
    if (bridge->keepAliveDue == 0)
        bridge->keepAliveDue = now + I2C_SERIAL_KEEPALIVE_MS;
    if (bridge->holdOff != 0 && now < bridge->holdOff)
        return;
    const I2C_SerialCarrier *c = &bridge->carrier;
    switch (bridge->state) {
    case I2C_SERIAL_CLOSED:
        if (c->open != NULL && c->read != NULL && c->write != NULL && c->close != NULL) {
            c->open(c->context);
            bridge->state = I2C_SERIAL_OPENED;
        }
        break;
    case I2C_SERIAL_OPENED:
        I2C_Serial_Drain(bridge, now);
        break;
    case I2C_SERIAL_WAIT_HELLO:
        I2C_Serial_WaitHello(bridge, now);
        break;
    case I2C_SERIAL_RUNNING:
        I2C_Serial_Running(bridge, now);
        break;
    }
}

int I2C_Serial_Work(StateMachineTask *task, uint64_t now)
{
    I2C_Serial_Step((I2C_Serial *)task->ctx, now);
    return 0;
}

int I2C_Serial_Ready(I2C_Serial *bridge)
{
    return bridge->ready && !bridge->ackPending && !bridge->readPending;
}

/* One frame in one carrier write; a short write is reported and not
 * repeated. 1 the carrier took it all. */
static int I2C_Serial_Send(I2C_Serial *bridge, const uint8_t *frame, int length)
{
    int sent = bridge->carrier.write(bridge->carrier.context, frame, length);
    bridge->keepAliveDue = 0;
    bridge->ready = 0;
    if (sent == length)
        return 1;
    I2C_Serial_Event(bridge, I2C_SERIAL_EVENT_SHORT_WRITE, 0);
    return 0;
}

int I2C_Serial_Write(I2C_Serial *bridge, uint8_t address, const uint8_t *data, int length)
{
    if (bridge->state != I2C_SERIAL_RUNNING || bridge->readPending || length < 0 || length > I2C_SERIAL_WRITE_MAX ||
        (length > 0 && data == NULL))
        return -1;
    // Three leading bytes, the data and the closing 0x1F, hence length + 4. Writing 00 AE to 0x78
    // sends FF 02 78 00 AE 1F; an empty write sends FF 00 78 1F.
    uint8_t frame[I2C_SERIAL_WRITE_MAX + 4];
    frame[0] = 0xFF;
    frame[1] = (uint8_t)length;
    frame[2] = address & 0xFE;
    if (length > 0)
        memcpy(frame + 3, data, (size_t)length);
    frame[3 + length] = 0x1F;
    if (I2C_Serial_Send(bridge, frame, length + 4)) {
        bridge->lastWriteAddress = address & 0xFE;
        bridge->ackPending = 1;
        bridge->ackDeadline = 0;
    }
    return 0;
}

// One slot per address holds both an acknowledgement handler and a read handler. isReader tells
// which pair is replaced in an existing slot, so registering one kind keeps the other.
static int I2C_Serial_Register(I2C_Serial *bridge, uint8_t address, I2C_SerialAckFunc ackFunc, void *ackContext,
                               I2C_SerialReadFunc readFunc, void *readContext, int isReader)
{
    address &= 0xFE;
    I2C_SerialDevice *free = NULL;
    for (I2C_SerialDevice &d : bridge->devices) {
        if (d.used && d.address == address) {
            if (isReader) {
                d.readFunc = readFunc;
                d.readContext = readContext;
            } else {
                d.ackFunc = ackFunc;
                d.ackContext = ackContext;
            }
            return 0;
        }
        // The first free slot is only remembered, because the address may sit in a later one. With
        // slot 0 freed and 0x78 in slot 1, taking slot 0 at once would give 0x78 two slots.
        if (!d.used && free == NULL)
            free = &d;
    }
    if (free == NULL)
        return -1;
    memset(free, 0, sizeof(*free));
    free->used = 1;
    free->address = address;
    free->ackFunc = ackFunc;
    free->ackContext = ackContext;
    free->readFunc = readFunc;
    free->readContext = readContext;
    return 0;
}

int I2C_Serial_RegisterDevice(I2C_Serial *bridge, uint8_t address, I2C_SerialAckFunc ackFunc, void *ackContext)
{
    if (I2C_Serial_Register(bridge, address, ackFunc, ackContext, NULL, NULL, 0) == 0)
        return 0;
    NLOG_ERR(TAG, "I2C_Serial registry full (%d slots); device 0x%02X NOT registered", I2C_SERIAL_DEVICES, address);
    return -1;
}

int I2C_Serial_SetReadHandler(I2C_Serial *bridge, uint8_t address, I2C_SerialReadFunc readFunc, void *readContext)
{
    if (I2C_Serial_Register(bridge, address, NULL, NULL, readFunc, readContext, 1) == 0)
        return 0;
    NLOG_ERR(TAG, "I2C_Serial registry full (%d slots); read handler for 0x%02X NOT set", I2C_SERIAL_DEVICES, address);
    return -1;
}

// Removes both handlers of the address and frees the slot. A read reply still on its way then
// finds no reader and is logged and dropped.
void I2C_Serial_UnregisterDevice(I2C_Serial *bridge, uint8_t address)
{
    for (I2C_SerialDevice &d : bridge->devices)
        if (d.used && d.address == (address & 0xFE))
            memset(&d, 0, sizeof(d));
}

static int I2C_Serial_Request(I2C_Serial *bridge, uint8_t address, const uint8_t *frame, int frameLength, int length,
                              const char *what)
{
    if (bridge->state != I2C_SERIAL_RUNNING || length < 1 || length > I2C_SERIAL_READ_MAX || bridge->ackPending ||
        bridge->readPending)
        return -1;
    // Checked before sending, since I2C_Serial_DeliverRead could only drop a reply that has no
    // handler.
    if (I2C_Serial_FindReader(bridge, address & 0xFE) == NULL) {
        NLOG_ERR(TAG, "%s(0x%02X): no read handler registered; refusing read", what, address);
        return -1;
    }
    if (I2C_Serial_Send(bridge, frame, frameLength)) {
        bridge->readAddress = address & 0xFE;
        bridge->readPending = 1;
        bridge->readLength = length;
        bridge->replyPhase = 0;
        bridge->readDeadline = 0;
    }
    return 0;
}

int I2C_Serial_Read(I2C_Serial *bridge, uint8_t address, int length)
{
    // The cast may shorten an out-of-range length, 300 becoming 44, but the full value is passed
    // along and refused there before the frame is sent. Reading 4 bytes from 0x78 sends FE 79 04.
    uint8_t frame[3] = {0xFE, (uint8_t)(address | 0x01), (uint8_t)length};
    return I2C_Serial_Request(bridge, address, frame, 3, length, "I2C_Serial_Read");
}

int I2C_Serial_ReadFromReg(I2C_Serial *bridge, uint8_t address, uint8_t reg, int length)
{
    uint8_t frame[4] = {0xFD, (uint8_t)(address & 0xFE), reg, (uint8_t)length};
    return I2C_Serial_Request(bridge, address, frame, 4, length, "I2C_Serial_ReadFromReg");
}

void I2C_Serial_Dispose(I2C_Serial *bridge)
{
    if (bridge == NULL)
        return;
    // The task goes first because its step works on this memory.
    if (bridge->task != NULL)
        StateMachineWorker_DeleteTask(bridge->task);
    WAllocator_Free(bridge);
}

int I2C_Serial_ReadyVoid(void *bridge) { return I2C_Serial_Ready((I2C_Serial *)bridge); }

int I2C_Serial_WriteVoid(void *bridge, uint8_t address, const uint8_t *data, int count)
{
    return I2C_Serial_Write((I2C_Serial *)bridge, address, data, count);
}

// The result is dropped, so a full table shows only in the log.
void I2C_Serial_RegisterDeviceVoid(void *bridge, uint8_t address, I2C_SerialAckFunc ackFunc, void *ackContext)
{
    (void)I2C_Serial_RegisterDevice((I2C_Serial *)bridge, address, ackFunc, ackContext);
}
