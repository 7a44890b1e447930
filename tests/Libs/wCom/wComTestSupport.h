/* What the link and network tests share: a scripted carrier that plays the
 * peer byte by byte, a frame builder and splitter for the test side, the
 * CRC-16/X-25 oracle from Debian's python3-crcmod, and (from LogCapture.h)
 * the log capture. */
#pragma once

#include "Libs/Checksum/crc16.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/wComLayer.h"
#include "Libs/NLog/NLog.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string Hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

/* The test side's own frame: marker, length, CRCs big-endian. */
inline Bytes MakeFrame(uint8_t marker, const Bytes &body)
{
    Bytes frame = {marker, (uint8_t)(body.size() >> 8), (uint8_t)body.size()};
    uint16_t header = crc16(0xFFFF, frame.data(), 3);
    frame.push_back((uint8_t)(header >> 8));
    frame.push_back((uint8_t)header);
    if (!body.empty()) {
        frame.insert(frame.end(), body.begin(), body.end());
        uint16_t crc = crc16(0xFFFF, body.data(), (uint32_t)body.size());
        frame.push_back((uint8_t)(crc >> 8));
        frame.push_back((uint8_t)crc);
    }
    return frame;
}

struct SplitFrame {
    uint8_t marker;
    Bytes body;
};

/* Cuts what a link wrote into frames; the link writes nothing between them. */
inline std::vector<SplitFrame> SplitFrames(const Bytes &stream)
{
    std::vector<SplitFrame> frames;
    size_t at = 0;
    while (at + 5 <= stream.size()) {
        size_t length = ((size_t)stream[at + 1] << 8) | stream[at + 2];
        size_t size = length == 0 ? 5 : length + 7;
        if (at + size > stream.size())
            break;
        frames.push_back({stream[at], Bytes(stream.begin() + at + 5, stream.begin() + at + 5 + length)});
        at += size;
    }
    EXPECT_EQ(at, stream.size()) << "bytes after the last whole frame";
    return frames;
}

inline std::vector<uint8_t> Markers(const Bytes &stream)
{
    std::vector<uint8_t> markers;
    for (const SplitFrame &frame : SplitFrames(stream))
        markers.push_back(frame.marker);
    return markers;
}

/* Frames built by python3-crcmod's 'x-25', one hex text per (marker, body). */
inline std::vector<std::string> OracleFrames(const std::vector<std::pair<uint8_t, Bytes>> &frames)
{
    TempDir dir;
    std::string script =
        "import sys, crcmod.predefined\n"
        "crc = crcmod.predefined.mkCrcFun('x-25')\n"
        "for line in sys.stdin:\n"
        "    marker, body = line.split()[0], bytes.fromhex(line.split()[1][1:])\n"
        "    head = bytes([int(marker, 16), len(body) >> 8, len(body) & 255])\n"
        "    out = head + crc(head).to_bytes(2, 'big')\n"
        "    if body:\n"
        "        out += body + crc(body).to_bytes(2, 'big')\n"
        "    print(out.hex())\n";
    WriteWholeFile(dir.File("frames.py"), script);
    std::string input;
    for (const auto &frame : frames) {
        char marker[8];
        snprintf(marker, sizeof(marker), "%02x", frame.first);
        input += std::string(marker) + " x" + Hex(frame.second) + "\n";
    }
    WriteWholeFile(dir.File("input"), input);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("frames.py") + " < " + dir.File("input"), &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/* The peer at the other end of the carrier: what each Read returns, in
 * order, and everything the link wrote. Serves both carrier kinds. */
struct ScriptedCarrier {
    std::deque<Bytes> reads;        /* one entry per Read, cut to the link's max */
    int readWhenEmpty = 0;          /* 0 nothing yet, negative end-of-stream */
    Bytes written;
    int writeLimit = 1 << 30;       /* bytes taken per Write; 0 takes nothing */
    int writeResult = 0;            /* negative: every Write fails with it */
    std::vector<int> offers;        /* count offered by each Write */
    int connectResult = 0;
    int openResult = 0;
    int connects = 0, disconnects = 0, opens = 0, closes = 0, ticks = 0, readCalls = 0;

    /* Queues bytes cut into chunks of the given sizes, repeating the list. */
    void Feed(const Bytes &bytes, const std::vector<size_t> &chunks = {1 << 20})
    {
        size_t at = 0, i = 0;
        while (at < bytes.size()) {
            size_t n = std::min(chunks[i++ % chunks.size()], bytes.size() - at);
            reads.push_back(Bytes(bytes.begin() + at, bytes.begin() + at + n));
            at += n;
        }
    }

    Bytes TakeWritten()
    {
        Bytes out;
        out.swap(written);
        return out;
    }

    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        ScriptedCarrier *self = (ScriptedCarrier *)ctx;
        self->readCalls++;
        if (self->reads.empty())
            return self->readWhenEmpty;
        Bytes &chunk = self->reads.front();
        int n = std::min((int)chunk.size(), max);
        memcpy(buffer, chunk.data(), (size_t)n);
        chunk.erase(chunk.begin(), chunk.begin() + n);
        if (chunk.empty())
            self->reads.pop_front();
        return n;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        ScriptedCarrier *self = (ScriptedCarrier *)ctx;
        self->offers.push_back(count);
        if (self->writeResult < 0)
            return self->writeResult;
        int n = std::min(count, self->writeLimit);
        self->written.insert(self->written.end(), bytes, bytes + n);
        return n;
    }
    static int Connect(void *ctx, uint64_t)
    {
        ScriptedCarrier *self = (ScriptedCarrier *)ctx;
        self->connects++;
        return self->connectResult;
    }
    static int Disconnect(void *ctx)
    {
        ((ScriptedCarrier *)ctx)->disconnects++;
        return 1;
    }
    static void Tick(void *ctx, uint64_t)
    {
        ((ScriptedCarrier *)ctx)->ticks++;
    }
    static int Open(void *ctx)
    {
        ScriptedCarrier *self = (ScriptedCarrier *)ctx;
        self->opens++;
        return self->openResult;
    }
    static int Close(void *ctx)
    {
        ((ScriptedCarrier *)ctx)->closes++;
        return 1;
    }
};

/* A deterministic byte source for bodies and noise. */
struct TestRandom {
    uint32_t state;
    explicit TestRandom(uint32_t seed) : state(seed) {}
    uint32_t Next()
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
    Bytes Take(size_t n)
    {
        Bytes out(n);
        for (uint8_t &b : out)
            b = (uint8_t)Next();
        return out;
    }
};

struct Received {
    Bytes body;
    int32_t state;
};

/* The layer above a link: hands out queued bodies, keeps what arrives. */
struct UpperRecorder {
    std::deque<Bytes> outgoing;
    std::vector<Received> received;

    static int NextMessage(void *ctx, ComMessage *message, uint64_t)
    {
        UpperRecorder *self = (UpperRecorder *)ctx;
        if (self->outgoing.empty())
            return 0;
        Bytes body = self->outgoing.front();
        self->outgoing.pop_front();
        EXPECT_EQ(message->proto, ComMessage_ProtoType_WCOM);
        EXPECT_EQ(Buffer_AddBuffer(&message->body, body.data(), (uint32_t)body.size()), 0);
        return 1;
    }
    static int MessageReceived(void *ctx, ComMessage *message, uint64_t)
    {
        UpperRecorder *self = (UpperRecorder *)ctx;
        uint8_t *at = Buffer_GetReadPtr(&message->body);
        self->received.push_back({Bytes(at, at + message->body.unread), message->state});
        return 1;
    }
    wComUpperLayer Layer() { return {this, NextMessage, MessageReceived, nullptr}; }
};

/* A file descriptor as a carrier, as the serial port and TCP client are:
 * end-of-stream and errors are negative, would-block is 0. */
struct FdCarrier {
    int fd = -1;
    bool socket = false;
    int closes = 0;
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        ssize_t n = read(((FdCarrier *)ctx)->fd, buffer, (size_t)max);
        if (n > 0)
            return (int)n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        FdCarrier *self = (FdCarrier *)ctx;
        /* A socket whose peer is gone must fail the write, not raise SIGPIPE. */
        ssize_t n = self->socket ? send(self->fd, bytes, (size_t)count, MSG_NOSIGNAL)
                                 : write(self->fd, bytes, (size_t)count);
        if (n >= 0)
            return (int)n;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    static int Close(void *ctx)
    {
        ((FdCarrier *)ctx)->closes++;
        return 1;
    }
};
