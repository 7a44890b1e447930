/* The controller's side of the front-panel bridge: a small microcontroller
 * on a serial line that carries I2C writes and reads to the devices on its
 * bus (the display at 0x78), answers every write with an acknowledgement
 * byte, and reports the knob and the push button as single input bytes.
 *
 * Bytes on the line:
 *   to the bridge    FF n addr&FE <n bytes> 1F   write of n (0..255) bytes
 *                    FE addr|01 n               read of n (1..32) bytes
 *                    FD addr&FE register n      read of n bytes from a register
 *                    1F                         keep-alive, once a second when idle
 *   from the bridge  "-" hello; "/" acknowledged; "." not acknowledged;
 *                    "," n <n bytes> read reply;
 *                    0A 0B 0C 0D AD BD CD 0E 0F input codes 0..8.
 *
 * The link opens the carrier, drains its input, waits for the hello and
 * then runs; a hello while running (the bridge restarted) tells every
 * registered device "not acknowledged" and waits for the next hello. Only
 * one write or read is in the air: a write's acknowledgement and a read's
 * reply are each settled after 250 ms, as "not acknowledged" or as a
 * failed read, so that a lost answer never leaves the link busy. An
 * acknowledgement counts as lost only on a turn that finds the input empty:
 * on a board whose pass took longer, it may still be waiting there.
 *
 * Single thread: the prioritized task steps the link, at most one input
 * byte per turn; the callbacks run inside that step and may write. */
#pragma once

#include <stdint.h>

struct StateMachineTask;
struct I2C_Serial;

typedef struct I2C_SerialCarrier {
    void *context;                                            /* first argument of every call */
    int (*open)(void *context);
    int (*read)(void *context, uint8_t *buffer, int count);   /* bytes read, 0 nothing, negative error */
    int (*write)(void *context, const uint8_t *bytes, int count);   /* bytes written */
    int (*close)(void *context);
    int (*flushRX)(void *context);                            /* never called by the link */
    int (*flushTX)(void *context);
} I2C_SerialCarrier;

/* kind 0 opened and drained, 1 hello (running), 3 the carrier took less
 * than a whole frame, 4 an input byte with its code 0..8. */
typedef void (*I2C_SerialEventFunc)(struct I2C_Serial *bridge, int kind, int code, void *context);
typedef void (*I2C_SerialAckFunc)(void *context, uint8_t address, uint8_t acked);
/* data NULL and length 0: the read failed (time-out, bad length, hello). */
typedef void (*I2C_SerialReadFunc)(void *context, uint8_t address, const uint8_t *data, int length);

enum { I2C_SERIAL_CLOSED = 0, I2C_SERIAL_OPENED = 1, I2C_SERIAL_WAIT_HELLO = 2, I2C_SERIAL_RUNNING = 3 };
enum { I2C_SERIAL_EVENT_OPENED = 0, I2C_SERIAL_EVENT_HELLO = 1, I2C_SERIAL_EVENT_SHORT_WRITE = 3,
       I2C_SERIAL_EVENT_INPUT = 4 };

constexpr int I2C_SERIAL_DEVICES = 8;
constexpr int I2C_SERIAL_READ_MAX = 32;
constexpr int I2C_SERIAL_WRITE_MAX = 255;
constexpr uint64_t I2C_SERIAL_KEEPALIVE_MS = 1000;
constexpr uint64_t I2C_SERIAL_REPLY_MS = 250;       /* read reply and write acknowledgement */
constexpr uint64_t I2C_SERIAL_HOLDOFF_MS = 100;
/* Bytes drained at most when the port opens: a bridge that never stops
 * talking must not hold the single thread. */
constexpr int I2C_SERIAL_DRAIN_LIMIT = 4096;

typedef struct I2C_SerialDevice {
    uint8_t used;
    uint8_t address;                  /* 8-bit form, bit 0 clear */
    I2C_SerialAckFunc ackFunc;
    void *ackContext;
    I2C_SerialReadFunc readFunc;
    void *readContext;
} I2C_SerialDevice;

typedef struct I2C_Serial {
    I2C_SerialCarrier carrier;
    I2C_SerialEventFunc eventFunc;
    void *eventContext;
    int32_t state;
    uint8_t ready;                    /* the bridge answered since the last write or read request */
    I2C_SerialDevice devices[I2C_SERIAL_DEVICES];
    uint8_t lastWriteAddress;
    uint8_t ackPending;
    uint64_t ackDeadline;             /* monotonic ms; 0 = armed at the next step */
    uint8_t readAddress;
    uint8_t readPending;
    int32_t readLength;               /* requested, 1..32 */
    uint64_t readDeadline;            /* monotonic ms; 0 = armed at the next step */
    int32_t replyPhase;               /* 0 none, 1 awaiting the length byte, 2 collecting */
    int32_t replyAnnounced;
    int32_t replyCollected;
    uint8_t reply[I2C_SERIAL_READ_MAX];
    uint64_t keepAliveDue;            /* 0 = not armed */
    uint64_t holdOff;                 /* 0 = none */
    struct StateMachineTask *task;
} I2C_Serial;

int I2C_Serial_Initialize(I2C_SerialEventFunc eventFunc, void *eventContext, I2C_Serial **out);  /* 0, -1 no memory */
int I2C_Serial_Work(struct StateMachineTask *task, uint64_t now);
void I2C_Serial_Step(I2C_Serial *bridge, uint64_t now);                  /* one step of the task */
int I2C_Serial_Ready(I2C_Serial *bridge);   /* 1 answered and nothing pending, else 0 */
/* 0 sent (or a short write, reported as event 3); -1 not running, a read
 * pending or more than 255 bytes (nothing sent). */
int I2C_Serial_Write(I2C_Serial *bridge, uint8_t address, const uint8_t *data, int length);
/* 0, -1 the table is full (logged) */
int I2C_Serial_RegisterDevice(I2C_Serial *bridge, uint8_t address, I2C_SerialAckFunc ackFunc, void *ackContext);
int I2C_Serial_SetReadHandler(I2C_Serial *bridge, uint8_t address, I2C_SerialReadFunc readFunc, void *readContext);
void I2C_Serial_UnregisterDevice(I2C_Serial *bridge, uint8_t address);
/* 0 requested; -1 not running, length outside 1..32, something pending or
 * no read handler for the address (logged) */
int I2C_Serial_Read(I2C_Serial *bridge, uint8_t address, int length);
int I2C_Serial_ReadFromReg(I2C_Serial *bridge, uint8_t address, uint8_t reg, int length);
void I2C_Serial_Dispose(I2C_Serial *bridge);

/* The same with the bridge as an untyped context, for the display driver. */
int I2C_Serial_ReadyVoid(void *bridge);
int I2C_Serial_WriteVoid(void *bridge, uint8_t address, const uint8_t *data, int count);
void I2C_Serial_RegisterDeviceVoid(void *bridge, uint8_t address, I2C_SerialAckFunc ackFunc, void *ackContext);
