/* A stand-in Modbus daemon for the tests, on libmodbus.
 *
 *   --master DEVICE BAUD PARITY DATA STOP SOCKET
 *   --master --tcp HOST PORT SOCKET
 *   --slave DEVICE BAUD PARITY DATA STOP NB_BITS NB_INPUT_BITS NB_REGS NB_INPUT_REGS SOCKET
 *   --slave --tcp BIND PORT NB_BITS NB_INPUT_BITS NB_REGS NB_INPUT_REGS SOCKET
 *
 * It appends its arguments, one line per start, to $MODBUS_PEER_LOG, opens
 * the AF_UNIX socket, serves one controller connection and exits when that
 * connection closes or on SIGTERM. Frames: type, 16-bit length, payload,
 * big-endian. As master it polls each subscription into value frames (4),
 * sends writes (3) with function 5, 6, 15 or 16, reports failures as error
 * frames (5, errno as the code) and each slave id's state as status frames
 * (6). As slave it keeps tables of the sizes given, fills them from
 * set-register frames (7) and reports every remote write as a
 * registers-written frame (8) with the table's reading function code (1
 * coils, 3 holding registers). */
#include <modbus.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Set by the signal handler and by lost connections alike; Loop tests it between steps, so a stop
// takes effect after the current step, not in the middle of a frame.
volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// Monotonic milliseconds, so a change of the wall clock can neither delay nor rush the polls.
uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

struct Subscription {
    uint8_t slave, function;
    uint16_t start, count;
    uint32_t interval;
    // Time of the next poll on the NowMs scale; 0 in a new subscription makes it due at once.
    uint64_t due;
};

struct Peer {
    bool slave = false, tcp = false;
    std::string device, host, socketPath;
    int baud = 9600, dataBits = 8, stopBits = 1, port = 502;
    char parity = 'N';
    // Table sizes in command-line order: coils, input bits, holding registers, input registers.
    // modbus_mapping_new takes them in the same order.
    int nb[4] = {0, 0, 0, 0};
    modbus_t *ctx = nullptr;
    // Used by the master only: true while ctx has an open connection that polls and writes can
    // share.
    bool connected = false;
    modbus_mapping_t *map = nullptr;
    int client = -1;
    int listenFd = -1;
    // Descriptors on which Modbus requests arrive as slave: one per accepted TCP connection, or
    // the single serial port.
    std::vector<int> remotes;
    std::vector<Subscription> subs;
    // Bytes received from the controller that do not yet form a whole frame.
    std::vector<uint8_t> in;
    // Last state reported for each slave id, indexed by the full 8-bit range. main fills it with
    // -1, meaning nothing reported yet.
    int online[256];
};

void Put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

uint16_t Get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

// The length field counts the payload only: a 2-byte payload gives a 5-byte frame with length 00
// 02. send may accept part of a frame, so the loop continues from what was taken; a failure stops
// the program, since the controller could no longer find the frame boundaries.
void SendFrame(Peer &peer, uint8_t type, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> frame = {type};
    Put16(frame, (uint16_t)payload.size());
    frame.insert(frame.end(), payload.begin(), payload.end());
    size_t sent = 0;
    while (sent < frame.size()) {
        ssize_t n = send(peer.client, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            g_stop = 1;
            return;
        }
        sent += (size_t)n;
    }
}

void SendError(Peer &peer, uint8_t slave, uint8_t function, uint16_t address, int32_t code)
{
    std::vector<uint8_t> p = {slave, function};
    Put16(p, address);
    // The code needs 32 bits because libmodbus numbers its own errors far above errno: EMBXILADD
    // is 112345680, sent as 06B2 4250. A code of -1 goes out as FFFF FFFF.
    Put16(p, (uint16_t)((uint32_t)code >> 16));
    Put16(p, (uint16_t)code);
    SendFrame(peer, 5, p);
}

// Reports changes only, so a slave that keeps answering causes one status frame, not one per poll.
// The initial -1 differs from both 0 and 1, so the first result is reported whichever it is.
void SetOnline(Peer &peer, uint8_t slave, int state)
{
    if (peer.online[slave] == state)
        return;
    peer.online[slave] = state;
    SendFrame(peer, 6, {slave, (uint8_t)state});
}

// Connects on first use and again after Poll has dropped a broken connection. On false, errno
// still holds the reason, which the callers pass on.
bool EnsureConnected(Peer &peer)
{
    if (peer.connected)
        return true;
    if (modbus_connect(peer.ctx) != 0)
        return false;
    peer.connected = true;
    return true;
}

// Returns the number of values read, or -1 with errno set. Bits are widened to one 16-bit value
// each, so Poll can build the same frame for all four functions.
int ReadBlock(Peer &peer, const Subscription &s, uint16_t *values)
{
    uint8_t bits[2000];
    int rc = -1;
    modbus_set_slave(peer.ctx, s.slave);
    switch (s.function) {
    case 1:
    case 2:
        rc = s.function == 1 ? modbus_read_bits(peer.ctx, s.start, s.count, bits)
                             : modbus_read_input_bits(peer.ctx, s.start, s.count, bits);
        // A failed read leaves rc at -1, so nothing is copied.
        for (int i = 0; i < rc; i++)
            values[i] = bits[i];
        return rc;
    case 3:
        return modbus_read_registers(peer.ctx, s.start, s.count, values);
    case 4:
        return modbus_read_input_registers(peer.ctx, s.start, s.count, values);
    default:
        errno = EINVAL;
        return -1;
    }
}

void Poll(Peer &peer, Subscription &s)
{
    uint16_t values[2000];
    // Set before anything can fail, so a dead slave is retried once per interval and not on every
    // pass of Loop.
    s.due = NowMs() + s.interval;
    // 125 is the protocol's limit for one register read; it is applied to bit reads too. A count
    // outside 1 to 125 gives an error frame but leaves the slave's online state alone, as the
    // slave was never asked.
    if (s.count == 0 || s.count > 125) {
        SendError(peer, s.slave, s.function, s.start, EINVAL);
        return;
    }
    if (!EnsureConnected(peer)) {
        SendError(peer, s.slave, s.function, s.start, errno);
        SetOnline(peer, s.slave, 0);
        return;
    }
    int rc = ReadBlock(peer, s, values);
    if (rc < 0) {
        // Saved first, because modbus_close and the sends below may change errno.
        int code = errno;
        // Only errors that mean the connection is gone close it, and the next poll then
        // reconnects. After a timeout or an exception reply it stays open.
        if (code == ECONNRESET || code == EPIPE || code == EBADF) {
            modbus_close(peer.ctx);
            peer.connected = false;
        }
        SendError(peer, s.slave, s.function, s.start, code);
        SetOnline(peer, s.slave, 0);
        return;
    }
    SetOnline(peer, s.slave, 1);
    std::vector<uint8_t> p = {s.slave, s.function};
    Put16(p, s.start);
    Put16(p, s.count);
    for (int i = 0; i < s.count; i++)
        Put16(p, values[i]);
    SendFrame(peer, 4, p);
}

// Reads the 6-byte head without checking, so the caller must have made sure of that length.
// Success sends nothing back; only failures produce a frame.
void MasterWrite(Peer &peer, const uint8_t *p, uint16_t length)
{
    uint8_t slave = p[0], function = p[1];
    uint16_t start = Get16(p + 2), count = Get16(p + 4);
    // Each value takes two bytes, whatever the function: two values need a length of 6 + 2 * 2 =
    // 10. The sum is done in int, so a large count cannot wrap round to a matching length.
    if (length != 6 + 2 * count || count == 0) {
        SendError(peer, slave, function, start, EINVAL);
        return;
    }
    std::vector<uint16_t> values(count);
    // Both forms are prepared because functions 5 and 15 write bits, where any nonzero value means
    // on, while 6 and 16 write the values as they are.
    std::vector<uint8_t> bits(count);
    for (int i = 0; i < count; i++) {
        values[i] = Get16(p + 6 + 2 * i);
        bits[i] = values[i] ? 1 : 0;
    }
    if (!EnsureConnected(peer)) {
        SendError(peer, slave, function, start, errno);
        return;
    }
    modbus_set_slave(peer.ctx, slave);
    int rc = -1;
    if (function == 5)
        rc = modbus_write_bit(peer.ctx, start, values[0] ? 1 : 0);
    else if (function == 6)
        rc = modbus_write_register(peer.ctx, start, values[0]);
    else if (function == 15)
        rc = modbus_write_bits(peer.ctx, start, count, bits.data());
    else if (function == 16)
        rc = modbus_write_registers(peer.ctx, start, count, values.data());
    else
        errno = EINVAL;
    if (rc < 0)
        SendError(peer, slave, function, start, errno);
}

void MasterFrame(Peer &peer, uint8_t type, const uint8_t *p, uint16_t length)
{
    // The interval is 32 bits sent as two halves: 0000 03E8 is 1000 ms. The final 0 is the due
    // time.
    if (type == 1 && length == 10) {
        Subscription s = {p[0], p[1], Get16(p + 2), Get16(p + 4),
                          ((uint32_t)Get16(p + 6) << 16) | Get16(p + 8), 0};
        peer.subs.push_back(s);
    } else if (type == 2 && length == 6) {
        for (size_t i = 0; i < peer.subs.size(); i++) {
            const Subscription &s = peer.subs[i];
            // The interval is not compared. Of several equal subscriptions only the first is
            // removed, so each needs its own removal.
            if (s.slave == p[0] && s.function == p[1] && s.start == Get16(p + 2) && s.count == Get16(p + 4)) {
                peer.subs.erase(peer.subs.begin() + (long)i);
                break;
            }
        }
    } else if (type == 3 && length >= 6) {
        MasterWrite(peer, p, length);
    } else {
        // Unknown types and wrong lengths are answered with code -1; an empty payload has no slave
        // byte to read, so 0 stands in.
        SendError(peer, length ? p[0] : 0, 0, 0, -1);
    }
}

/* The table a reading function code names, with its size. */
bool Table(Peer &peer, uint8_t function, uint8_t **bits, uint16_t **regs, int *size)
{
    *bits = nullptr;
    *regs = nullptr;
    // size is set only for codes 1 to 4, so callers must look at the result before using it.
    switch (function) {
    case 1: *bits = peer.map->tab_bits; *size = peer.map->nb_bits; return true;
    case 2: *bits = peer.map->tab_input_bits; *size = peer.map->nb_input_bits; return true;
    case 3: *regs = peer.map->tab_registers; *size = peer.map->nb_registers; return true;
    case 4: *regs = peer.map->tab_input_registers; *size = peer.map->nb_input_registers; return true;
    default: return false;
    }
}

void SlaveFrame(Peer &peer, uint8_t type, const uint8_t *p, uint16_t length)
{
    uint8_t *bits;
    uint16_t *regs;
    int size = 0;
    if (type != 7 || length < 5) {
        SendError(peer, 0, 0, 0, -1);
        return;
    }
    uint8_t function = p[0];
    uint16_t start = Get16(p + 1), count = Get16(p + 3);
    // The order matters: Table must succeed before size means anything. With a table of 10, start
    // 8 and count 2 pass since 10 is not above 10, while count 3 is refused. Nothing is written
    // unless the whole range fits.
    if (length != 5 + 2 * count || !Table(peer, function, &bits, &regs, &size) || start + count > size) {
        SendError(peer, 0, function, start, EINVAL);
        return;
    }
    for (int i = 0; i < count; i++) {
        uint16_t v = Get16(p + 5 + 2 * i);
        if (bits)
            bits[start + i] = v ? 1 : 0;
        else
            regs[start + i] = v;
    }
}

// The socket is a byte stream, so one recv may bring half a frame or several. Bytes collect in
// peer.in and whole frames are taken off its front; a rest waits for the next call.
void ControllerInput(Peer &peer)
{
    uint8_t buf[4096];
    ssize_t n = recv(peer.client, buf, sizeof(buf), 0);
    if (n <= 0) {
        g_stop = 1;
        return;
    }
    peer.in.insert(peer.in.end(), buf, buf + n);
    while (peer.in.size() >= 3) {
        // Example: a type 7 frame setting one register has payload length 5 + 2 = 7, so it is
        // handled once 3 + 7 = 10 bytes are there.
        uint16_t length = Get16(peer.in.data() + 1);
        if (peer.in.size() < 3u + length)
            break;
        if (peer.slave)
            SlaveFrame(peer, peer.in[0], peer.in.data() + 3, length);
        else
            MasterFrame(peer, peer.in[0], peer.in.data() + 3, length);
        // Erased only after the handler returns, because the handler reads its payload directly
        // from this buffer.
        peer.in.erase(peer.in.begin(), peer.in.begin() + 3 + length);
    }
}

/* After a remote write the tables hold what was written: report it. */
void ReportWrite(Peer &peer, const uint8_t *query, int headerLength)
{
    // The header length depends on the transport: 7 bytes on TCP, 1 on serial, so the function
    // code is at query[7] or query[1].
    int function = query[headerLength];
    uint16_t start = Get16(query + headerLength + 1);
    uint16_t count = 1;
    if (function == 15 || function == 16)
        count = Get16(query + headerLength + 3);
    else if (function != 5 && function != 6)
        return;
    bool coils = function == 5 || function == 15;
    int size = coils ? peer.map->nb_bits : peer.map->nb_registers;
    // modbus_reply also succeeds when it has sent an exception, for example for an address outside
    // the table. Such a write changed nothing and must not be reported or read back here.
    if (start + count > size)
        return;
    std::vector<uint8_t> p = {(uint8_t)(coils ? 1 : 3)};
    Put16(p, start);
    Put16(p, count);
    for (int i = 0; i < count; i++)
        Put16(p, coils ? peer.map->tab_bits[start + i] : peer.map->tab_registers[start + i]);
    SendFrame(peer, 8, p);
}

void ServeRemote(Peer &peer, int fd)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    // One context serves all remotes, so it must be pointed at the right descriptor before the
    // receive and the reply.
    modbus_set_socket(peer.ctx, fd);
    int rc = modbus_receive(peer.ctx, query);
    // libmodbus returns 0 for a serial request addressed to another slave id; it gets no answer.
    if (rc == 0)
        return;
    if (rc < 0) {
        close(fd);
        // The descriptor must leave the list once closed, or Loop would go on polling a number
        // that may later belong to another connection.
        for (size_t i = 0; i < peer.remotes.size(); i++)
            if (peer.remotes[i] == fd)
                peer.remotes.erase(peer.remotes.begin() + (long)i);
        // A serial slave has just this one descriptor, so losing it ends the program; on TCP other
        // remotes can still connect.
        if (!peer.tcp)
            g_stop = 1;
        return;
    }
    if (modbus_reply(peer.ctx, query, rc, peer.map) >= 0)
        ReportWrite(peer, query, modbus_get_header_length(peer.ctx));
}

int OpenSocket(const std::string &path)
{
    struct sockaddr_un address;
    memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    // A socket file left by an earlier run would make bind fail.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, (struct sockaddr *)&address, sizeof(address)) != 0 || listen(fd, 1) != 0)
        return -1;
    return fd;
}

bool ParseArguments(Peer &peer, int argc, char **argv)
{
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty() || (a[0] != "--master" && a[0] != "--slave"))
        return false;
    peer.slave = a[0] == "--slave";
    peer.tcp = a.size() > 1 && a[1] == "--tcp";
    // Counts the mode word and, on TCP, --tcp as well: master 5 or 7, slave 9 or 11. The exact
    // match is what lets the code below index without further checks.
    size_t want = (peer.tcp ? 5u : 7u) + (peer.slave ? 4u : 0u);
    if (a.size() != want)
        return false;
    size_t i = 1;
    if (peer.tcp) {
        peer.host = a[2];
        peer.port = atoi(a[3].c_str());
        i = 4;
    } else {
        peer.device = a[1];
        peer.baud = atoi(a[2].c_str());
        peer.parity = a[3].empty() ? 'N' : a[3][0];
        peer.dataBits = atoi(a[4].c_str());
        peer.stopBits = atoi(a[5].c_str());
        i = 6;
    }
    if (peer.slave)
        for (int t = 0; t < 4; t++)
            peer.nb[t] = atoi(a[i++].c_str());
    // i now stands at the last argument in all four forms, for instance 4 + 4 = 8 of 9 for a TCP
    // slave.
    peer.socketPath = a[i];
    return true;
}

void LogArguments(int argc, char **argv)
{
    const char *log = getenv("MODBUS_PEER_LOG");
    if (!log)
        return;
    FILE *f = fopen(log, "a");
    if (!f)
        return;
    // The program name is included.
    for (int i = 0; i < argc; i++)
        fprintf(f, "%s%s", i ? " " : "", argv[i]);
    fprintf(f, "\n");
    fclose(f);
}

bool OpenModbus(Peer &peer)
{
    peer.ctx = peer.tcp ? modbus_new_tcp(peer.host.c_str(), peer.port)
                        : modbus_new_rtu(peer.device.c_str(), peer.baud, peer.parity, peer.dataBits, peer.stopBits);
    if (!peer.ctx)
        return false;
    // 0 seconds and 500000 microseconds: a silent slave holds up the single-threaded loop for
    // about half a second per request.
    modbus_set_response_timeout(peer.ctx, 0, 500000);
    if (!peer.slave)
        return true;
    // As slave it answers to id 1.
    modbus_set_slave(peer.ctx, 1);
    peer.map = modbus_mapping_new(peer.nb[0], peer.nb[1], peer.nb[2], peer.nb[3]);
    if (!peer.map)
        return false;
    if (peer.tcp) {
        peer.listenFd = modbus_tcp_listen(peer.ctx, 4);
        return peer.listenFd >= 0;
    }
    if (modbus_connect(peer.ctx) != 0)
        return false;
    // The open serial port is treated like an accepted remote, so Loop and ServeRemote need no
    // separate path for it.
    peer.remotes.push_back(modbus_get_socket(peer.ctx));
    return true;
}

// Waits until the nearest due poll, at most 200 ms: due in 50 ms gives 50, overdue gives 0, and a
// 0 survives the later minimums. The cap also bounds how long a stop flag set just before poll
// goes unseen.
int PollTimeout(const Peer &peer)
{
    uint64_t now = NowMs();
    int timeout = 200;
    for (const Subscription &s : peer.subs)
        timeout = s.due <= now ? 0 : (int)std::min<uint64_t>((uint64_t)timeout, s.due - now);
    return timeout;
}

void Loop(Peer &peer)
{
    while (!g_stop) {
        // Rebuilt on each turn because remotes come and go. Order: controller, then the listener
        // if there is one, then the remotes; the index arithmetic below relies on it.
        std::vector<struct pollfd> fds = {{peer.client, POLLIN, 0}};
        if (peer.listenFd >= 0)
            fds.push_back({peer.listenFd, POLLIN, 0});
        for (int fd : peer.remotes)
            fds.push_back({fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), PollTimeout(peer)) < 0 && errno != EINTR)
            break;
        if (fds[0].revents)
            ControllerInput(peer);
        size_t next = 1;
        // next moves past the listener's entry only if that entry exists, so it ends at the first
        // remote in either case.
        if (peer.listenFd >= 0 && fds[next++].revents) {
            int fd = accept(peer.listenFd, nullptr, nullptr);
            if (fd >= 0)
                peer.remotes.push_back(fd);
        }
        // Walks the copy in fds, so ServeRemote may remove entries from peer.remotes meanwhile. A
        // remote accepted just above is not in the copy and is served next turn.
        for (; next < fds.size() && !g_stop; next++)
            if (fds[next].revents)
                ServeRemote(peer, fds[next].fd);
        uint64_t now = NowMs();
        // g_stop is checked again here because a poll that cannot send its frame sets it.
        for (size_t i = 0; i < peer.subs.size() && !g_stop; i++)
            if (peer.subs[i].due <= now)
                Poll(peer, peer.subs[i]);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // Done before parsing, so that a start with bad arguments is logged too.
    LogArguments(argc, argv);
    Peer peer;
    // Filling all bytes with FF makes every int -1.
    memset(peer.online, -1, sizeof(peer.online));
    if (!ParseArguments(peer, argc, argv)) {
        fprintf(stderr, "modbus_daemon_peer: bad arguments\n");
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    // Writing to a closed connection then returns an error instead of killing the process.
    signal(SIGPIPE, SIG_IGN);
    if (!OpenModbus(peer)) {
        fprintf(stderr, "modbus_daemon_peer: %s\n", modbus_strerror(errno));
        return 1;
    }
    // Opened only after the Modbus side is ready, so a controller that can connect finds it set
    // up.
    int server = OpenSocket(peer.socketPath);
    if (server < 0)
        return 1;
    peer.client = accept(server, nullptr, nullptr);
    if (peer.client >= 0) {
        // The slave announces itself with id 0 and state 1 before it handles any controller frame.
        if (peer.slave)
            SendFrame(peer, 6, {0, 1});
        Loop(peer);
    }
    unlink(peer.socketPath.c_str());
    return 0;
}
