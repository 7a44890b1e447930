#include "Libs/Serial/Serial.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char *TAG = "Serial";

constexpr uint32_t SERIAL_PATH_CAPACITY = 32;
constexpr int SERIAL_DRAIN_CHUNK = 8;

typedef struct SerialSpeed {
    int32_t baud;
    speed_t speed;
} SerialSpeed;

/* Every speed termios has on Linux; a rate between two of them is refused,
 * never rounded. */
static const SerialSpeed SERIAL_SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

static int Serial_FindSpeed(int32_t baud, speed_t *speed)
{
    for (const SerialSpeed &entry : SERIAL_SPEEDS) {
        if (entry.baud == baud) {
            *speed = entry.speed;
            return 0;
        }
    }
    return -1;
}

/* The control flags of a character format: 0, or -1 when the line cannot
 * take it. */
static int Serial_FormatFlags(char parity, uint8_t dataBits, uint8_t stopBits, tcflag_t *flags)
{
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    if (dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) || (parity != 'n' && parity != 'y'))
        return -1;
    *flags = sizes[dataBits - 5];
    if (stopBits == 2)
        *flags |= CSTOPB;
    if (parity == 'y')
        *flags |= PARENB;       /* even: PARODD stays clear */
    return 0;
}

int Serial_Initialize(Serial *port, const char *path, int32_t baud, char parity, uint8_t dataBits, uint8_t stopBits)
{
    if (port == nullptr)
        return -1;
    memset(port, 0, sizeof(*port));
    port->fd = -1;
    port->baud = baud;
    port->parity = parity;
    port->dataBits = dataBits;
    port->stopBits = stopBits;
    if (wString_Initialize(&port->path, SERIAL_PATH_CAPACITY) != 0 || wString_Set(&port->path, path) != 0) {
        wString_Dispose(&port->path);
        return -1;
    }
    return 0;
}

int Serial_InitializePtr(const char *path, int32_t baud, char parity, uint8_t dataBits, uint8_t stopBits,
                         Serial **port)
{
    if (port == nullptr)
        return -1;
    Serial *created = (Serial *)WAllocator_Alloc(sizeof(Serial));
    if (created == nullptr)
        return -1;
    if (Serial_Initialize(created, path, baud, parity, dataBits, stopBits) != 0) {
        WAllocator_Free(created);
        return -1;
    }
    *port = created;
    return 0;
}

static void Serial_MakeRaw(struct termios *options, tcflag_t format)
{
    options->c_cflag &= ~(tcflag_t)(CRTSCTS | PARENB | PARODD | CSTOPB | CSIZE);
    options->c_cflag |= CLOCAL | CREAD | format;
    options->c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                     IXANY | IXOFF);
    options->c_oflag = 0;
    options->c_lflag = 0;
    options->c_cc[VMIN] = 1;
    options->c_cc[VTIME] = 1;
}

/* tcsetattr succeeds when any part of the change was made, and drivers
 * drop what they cannot do (a pseudo terminal keeps 8 data bits and no
 * parity, some adapters a rate): what the line runs is read back. */
static int Serial_CheckTaken(int fd, speed_t speed, tcflag_t format, const char *path)
{
    struct termios taken;
    if (tcgetattr(fd, &taken) != 0)
        return -2;
    if (cfgetispeed(&taken) != speed || cfgetospeed(&taken) != speed) {
        NLOG_ERR(TAG, "Serialport \"%s\" did not take its baud rate", path);
        return -3;
    }
    if ((taken.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB)) != format) {
        NLOG_ERR(TAG, "Serialport \"%s\" did not take its parity, data bits or stop bits", path);
        return -4;
    }
    return 0;
}

static int Serial_Configure(int fd, speed_t speed, tcflag_t format, const char *path)
{
    struct termios options;
    if (tcgetattr(fd, &options) != 0)
        return -2;
    if (cfsetispeed(&options, speed) != 0 || cfsetospeed(&options, speed) != 0)
        return -3;
    Serial_MakeRaw(&options, format);
    tcsetattr(fd, TCSAFLUSH, &options);
    return Serial_CheckTaken(fd, speed, format, path);
}

int Serial_SetupComPort(int32_t *fd, const char *path, int32_t baud, char parity, uint8_t dataBits, uint8_t stopBits)
{
    speed_t speed;
    tcflag_t format;
    if (Serial_FindSpeed(baud, &speed) != 0) {
        NLOG_ERR(TAG, "Serialport \"%s\": %i baud is not a rate the line can run", path, (int)baud);
        return -3;
    }
    if (Serial_FormatFlags(parity, dataBits, stopBits, &format) != 0) {
        NLOG_ERR(TAG, "Serialport \"%s\": parity '%c', %u data bits, %u stop bits cannot be set", path,
                 parity ? parity : '?', (unsigned)dataBits, (unsigned)stopBits);
        return -4;
    }
    /* Opened non-blocking so that a modem line without carrier does not
     * hold the open, and without becoming the process's controlling
     * terminal, whose hang-up would signal the daemon. */
    int descriptor = open(Platform_Path(path), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        NLOG_ERR(TAG, "Opening of the serialport \"%s\" failed!", path);
        return -1;
    }
    int result = Serial_Configure(descriptor, speed, format, path);
    if (result != 0) {
        close(descriptor);
        return result;
    }
    *fd = descriptor;
    return 0;
}

int Serial_Open(Serial *port)
{
    if (port == nullptr)
        return -1;
    if (port->open)
        return 0;
    int32_t fd = -1;
    int result = Serial_SetupComPort(&fd, port->path.text ? port->path.text : "", port->baud, port->parity,
                                     port->dataBits, port->stopBits);
    if (result == 0) {
        port->fd = fd;
        port->open = 1;
    } else {
        port->fd = -1;
        port->open = 0;
    }
    Serial_FlushRX(port);
    return result;
}

int Serial_Read(Serial *port, uint8_t *buffer, int capacity)
{
    if (port == nullptr || !port->open || port->fd < 0)
        return -1;
    if (capacity <= 0)
        return 0;
    ssize_t count = read(port->fd, buffer, (size_t)capacity);
    if (count > 0)
        return (int)count;
    /* A raw line that is still there never reads 0 bytes: 0 is the peer
     * gone, and the link above must hear that as the end of the stream. */
    if (count == 0)
        return -1;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    return -1;
}

int Serial_safe_write(int fd, const void *data, int length)
{
    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) != 0)
        return -1;
    if (sigpending(&pending) != 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return -1;
    }
    int wasPending = sigismember(&pending, SIGPIPE);
    if (wasPending < 0) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return -1;
    }
    ssize_t result = write(fd, data, (size_t)length);
    int writeError = errno;
    if (result < 0 && writeError == EPIPE && !wasPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = writeError;
    return (int)result;
}

int Serial_Write(Serial *port, const uint8_t *data, int length)
{
    if (port == nullptr || !port->open)
        return -1;
    if (port->fd < 0 || length <= 0)
        return 0;
    int written = Serial_safe_write(port->fd, data, length);
    /* A full output queue is not a broken line: nothing moved yet. */
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    return written;
}

int Serial_WriteByte(Serial *port, uint8_t byte)
{
    return Serial_Write(port, &byte, 1);
}

int Serial_FlushTX(Serial *port)
{
    if (port == nullptr || !port->open || port->fd < 0)
        return -1;
    tcflush(port->fd, TCIOFLUSH);
    return 0;
}

int Serial_FlushRX(Serial *port)
{
    if (Serial_FlushTX(port) != 0)
        return -1;
    uint8_t scratch[SERIAL_DRAIN_CHUNK];
    for (uint32_t drained = 0; drained < SERIAL_DRAIN_LIMIT; drained += SERIAL_DRAIN_CHUNK) {
        if (read(port->fd, scratch, sizeof(scratch)) <= 0)
            break;
    }
    return 0;
}

int32_t Serial_GetBaudRate(const Serial *port)
{
    return port ? port->baud : 0;
}

int Serial_Close(Serial *port)
{
    if (port == nullptr || !port->open)
        return 1;
    if (port->fd >= 0)
        close(port->fd);
    port->fd = -1;
    port->open = 0;
    return 1;
}

void Serial_Dispose(Serial *port)
{
    if (port == nullptr)
        return;
    Serial_Close(port);
    wString_Dispose(&port->path);
}

void Serial_DisposePtr(Serial **port)
{
    if (port == nullptr || *port == nullptr)
        return;
    Serial_Dispose(*port);
    WAllocator_Free(*port);
    *port = nullptr;
}
