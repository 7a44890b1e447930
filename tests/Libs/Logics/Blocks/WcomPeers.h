/* The far ends of a program's own wCom stack: a pty pair whose slave the
 * program's serial carrier opens (linked under the sandbox root as the
 * device path the program names), the controller's ordinary wCom stack
 * (link, network, transport) on the master, and a transport the test sets
 * on top of the program's network block, as a layer above would. Every
 * byte the far end reads is kept for the independent frame check with
 * python3-crcmod (tests/peers/wcom_frame_check.py). */
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include "Libs/Communication/ComMessage.h"
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComNetwork.h"
#include "Libs/wCom/wComTransport.h"

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace blocktest {

/* A pty pair; the slave stays open here too, so the line never reads as
 * hung up between the port's opens. */
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slavePath;

    PtyPair()
    {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        slavePath = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
    }
    ~PtyPair()
    {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
    /* The slave under the sandbox root at the platform path the program names. */
    bool LinkAs(const std::string &root, const std::string &platformPath)
    {
        std::string target = root + platformPath;
        RunCommand("mkdir -p \"$(dirname '" + target + "')\"");
        return symlink(slavePath.c_str(), target.c_str()) == 0;
    }
};

/* The pty master as a carrier that keeps what it read: would-block is 0,
 * end-of-stream and errors are negative. */
struct RecordingCarrier {
    int fd = -1;
    std::vector<uint8_t> read;
    static int Read(void *ctx, uint8_t *buffer, int max)
    {
        RecordingCarrier *self = (RecordingCarrier *)ctx;
        ssize_t n = ::read(self->fd, buffer, (size_t)max);
        if (n > 0) {
            self->read.insert(self->read.end(), buffer, buffer + n);
            return (int)n;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
    static int Write(void *ctx, const uint8_t *bytes, int count)
    {
        ssize_t n = ::write(((RecordingCarrier *)ctx)->fd, bytes, (size_t)count);
        if (n >= 0)
            return (int)n;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
    static int Close(void *) { return 1; }
};

inline std::string HexOf(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline std::string MethodOf(ComMessage *message)
{
    return message->method.type == STRING ? (const char *)message->method.value : "";
}

inline std::string BodyOf(ComMessage *message)
{
    const uint8_t *at = message->body.data ? message->body.data : nullptr;
    return at ? std::string((const char *)at, message->body.length) : "";
}

/* The controller's own stack on a byte stream: answers every Request with
 * a Response whose body is "re:" and the request's body. */
struct FarEndStack {
    RecordingCarrier carrier;
    wComLink link;
    wComNetwork network;
    wComTransport transport;
    std::vector<std::string> requests;      /* "<method> <body>" */

    static int Received(void *ctx, ComMessage *message, uint64_t)
    {
        FarEndStack *self = (FarEndStack *)ctx;
        if (message->type != ComMessage_Type_Request)
            return 0;
        uint8_t *at = Buffer_GetReadPtr(&message->body);
        std::string body((const char *)at, message->body.unread);
        self->requests.push_back(MethodOf(message) + " " + body);
        ComMessage *reply = nullptr;
        if (wComTransport_CreateReponseMessage(&self->transport, -1, message, &reply) != 0)
            return 0;
        reply->proto = ComMessage_ProtoType_WCOM;
        std::string text = "re:" + body;
        Buffer_AddBuffer(&reply->body, (const uint8_t *)text.data(), (uint32_t)text.size());
        if (wComTransport_SendMessage(&self->transport, reply, 2000, 0) != 0)
            wComTransport_DestroyMessage(&self->transport, reply);
        return 1;
    }

    void Start(int fd)
    {
        carrier.fd = fd;
        wComLink_Initialize(&link, &carrier, nullptr, RecordingCarrier::Read, RecordingCarrier::Write,
                            RecordingCarrier::Close);
        wComNetwork_Initialize(&network);
        wComTransport_Initialize(&transport);
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, wComLink_GetMaxSize};
        network.upper = {&transport, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr};
        transport.lower = {&network, wComNetwork_GetMaxSize};
        transport.upper = {this, nullptr, Received, nullptr};
    }
    void Step(uint64_t now)
    {
        wComLink_Work(&link, now);
        wComTransport_Work(&transport, now);
    }
    ~FarEndStack()
    {
        wComTransport_Dispose(&transport);
        wComNetwork_Dispose(&network);
        wComLink_Dispose(&link);
    }
};

/* A transport above the program's network block: it writes the upper half
 * of the block's record, as a layer above does on its runs, and clears it
 * again at its end. */
struct AboveStack {
    wComTransport transport;
    NetworkLine *line = nullptr;
    std::vector<std::string> replies;       /* "<event> <body>" per request callback */

    static int Event(void *ctx, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
    {
        AboveStack *self = (AboveStack *)ctx;
        if (event == ComMessage_Event_RESPONSE && reply) {
            uint8_t *at = Buffer_GetReadPtr(&reply->body);
            self->replies.push_back("RESPONSE " + std::string((const char *)at, reply->body.unread));
        } else if (event == ComMessage_Event_TIMEOUT) {
            self->replies.push_back("TIMEOUT");
        }
        return 0;
    }

    AboveStack() { wComTransport_Initialize(&transport); }
    ~AboveStack()
    {
        Detach();
        wComTransport_Dispose(&transport);
    }
    void Attach(NetworkLine *record)
    {
        line = record;
        line->upper = {&transport, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr};
        transport.lower = line->lower;
    }
    void Detach()
    {
        if (line && NetworkLine_IsLive(line))
            line->upper = {};
        line = nullptr;
    }
    /* Queues a Request from "program" to "board". */
    void Request(const char *method, const std::string &body, uint64_t timeout = 3000)
    {
        ComMessage *message = nullptr;
        ASSERT_EQ(wComTransport_CreateMessage(&transport, ComMessage_Type_Request, -1, &message), 0);
        message->proto = ComMessage_ProtoType_WCOM;
        ComValue_SetString(&message->src, "program", 0);
        ComValue_SetString(&message->dst, "board", 0);
        ComValue_SetString(&message->method, method, 0);
        Buffer_AddBuffer(&message->body, (const uint8_t *)body.data(), (uint32_t)body.size());
        ComMessage_SetCallback(message, Event, this);
        ASSERT_EQ(wComTransport_SendMessage(&transport, message, timeout, 0), 0);
    }
};

/* The python3-crcmod check of a stream or of datagrams (hex texts): its
 * output lines; the last is "OK <n>" when every frame held. */
inline std::vector<std::string> CheckFrames(const std::vector<std::vector<uint8_t>> &pieces, bool stream)
{
    TempDir dir;
    std::string input;
    for (const std::vector<uint8_t> &piece : pieces)
        input += HexOf(piece) + "\n";
    WriteWholeFile(dir.File("frames"), input);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/wcom_frame_check.py" +
                                     std::string(stream ? " --stream" : "") + " < " + dir.File("frames"),
                                 &status);
    return SplitLines(out);
}

} // namespace blocktest
