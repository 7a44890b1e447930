/* A serial port used raw and non-blocking: the carrier under the I/O
 * board's wCom link, the front panel's I2C bridge and the logic engine's
 * serial carrier block.
 *
 * The line runs exactly the settings it was given. A baud rate without a
 * termios speed, a parity other than 'n' (none) or 'y' (even), data bits
 * outside 5..8, stop bits other than 1 or 2, or a setting the device does
 * not take make the open fail with a logged error: a line silently run at
 * another rate or framing talks garbage to its peer and nobody finds out
 * why.
 *
 * Reads and writes never wait. A read that finds the line hung up
 * (end-of-stream, EIO) answers -1, so that a wCom link over the port ends
 * and reopens it; a write that cannot move yet answers 0. Writes never
 * raise SIGPIPE.
 *
 * Single thread: a port is used from its owner's tasks only. */
#pragma once

#include "Libs/wString/wString.h"

#include <stdint.h>

typedef struct Serial {
    wString path;           /* as configured; opened through Platform_Path */
    int32_t baud;
    char parity;            /* 'n' none, 'y' even */
    uint8_t dataBits;       /* 5..8 */
    uint8_t stopBits;       /* 1 or 2 */
    int32_t fd;             /* -1 when closed */
    uint8_t open;
} Serial;

/* Input discarded by one FlushRX at most: a peer that never stops sending
 * must not hold the single thread in the drain. */
constexpr uint32_t SERIAL_DRAIN_LIMIT = 4096;

int Serial_Initialize(Serial *port, const char *path, int32_t baud, char parity, uint8_t dataBits,
                      uint8_t stopBits);                                  /* 0, -1 no port or no memory */
int Serial_InitializePtr(const char *path, int32_t baud, char parity, uint8_t dataBits, uint8_t stopBits,
                         Serial **port);                                  /* 0, -1 no memory */

/* 0 opened; -1 the device cannot be opened, -2 its attributes cannot be
 * read, -3 the baud rate has no speed or the device did not take it, -4
 * the parity, data bits or stop bits are not possible or not taken. Already open: 0. The input
 * is flushed afterwards either way. */
int Serial_Open(Serial *port);
/* Bytes read; 0 nothing waiting; -1 closed, hung up or another error. */
int Serial_Read(Serial *port, uint8_t *buffer, int capacity);
/* Bytes written; 0 nothing could move yet (or open without a descriptor);
 * -1 closed or the write failed. */
int Serial_Write(Serial *port, const uint8_t *data, int length);
int Serial_WriteByte(Serial *port, uint8_t byte);                         /* as Serial_Write */
int Serial_FlushTX(Serial *port);          /* 0 unsent output and unread input discarded, -1 closed */
/* 0 the same discard, then input that arrives meanwhile is read and dropped,
 * at most SERIAL_DRAIN_LIMIT bytes; -1 closed. */
int Serial_FlushRX(Serial *port);
int32_t Serial_GetBaudRate(const Serial *port);
int Serial_Close(Serial *port);            /* 1; a closed port is left as it is */
void Serial_Dispose(Serial *port);
void Serial_DisposePtr(Serial **port);     /* nothing for an empty pointer */

/* Opens and configures the device: *fd set and 0, or the codes of
 * Serial_Open with nothing left open. */
int Serial_SetupComPort(int32_t *fd, const char *path, int32_t baud, char parity, uint8_t dataBits,
                        uint8_t stopBits);
/* One write with SIGPIPE held back for the call: the write's result, or -1
 * when the signal mask cannot be handled. */
int Serial_safe_write(int fd, const void *data, int length);

/* The same operations as carrier slots (context: the Serial record), for
 * wComLinkCarrier and CarrierLine. */
inline int Serial_CarrierOpen(void *port) { return Serial_Open((Serial *)port); }
inline int Serial_CarrierRead(void *port, uint8_t *buffer, int max) { return Serial_Read((Serial *)port, buffer, max); }
inline int Serial_CarrierWrite(void *port, const uint8_t *bytes, int count)
{
    return Serial_Write((Serial *)port, bytes, count);
}
inline int Serial_CarrierClose(void *port) { return Serial_Close((Serial *)port); }
inline int Serial_CarrierFlushRX(void *port) { return Serial_FlushRX((Serial *)port); }
inline int Serial_CarrierFlushTX(void *port) { return Serial_FlushTX((Serial *)port); }
inline int32_t Serial_CarrierGetBaudRate(void *port) { return Serial_GetBaudRate((const Serial *)port); }
