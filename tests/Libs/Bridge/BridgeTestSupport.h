/* What the bus tests share: value helpers, an endpoint that plays a device's
 * far side, a message with the network layer's fixed body, and the poll
 * side of an interface as a far side would drive it. */
#pragma once

#include "Libs/Bridge/Bridge.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLog.h"
#include "Libs/wCom/wComDevice.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

inline ComValue Text(const char *text)
{
    ComValue value;
    ComValue_SetString(&value, text, 0);
    return value;
}

inline ComValue None()
{
    ComValue value;
    ComValue_Clear(&value);
    return value;
}

inline std::string BodyOf(ComMessage *message)
{
    uint8_t *at = Buffer_GetReadPtr(&message->body);
    return std::string((const char *)at, message->body.unread);
}

inline std::string Show(const ComValue &value)
{
    ComValue copy = value;
    return ComValue_ToString(&copy);
}

struct Seen {
    int32_t type;
    ComValue src, dst, network, sequence;
    uint8_t hops;
    std::string body;
};

inline Seen Keep(ComMessage *message)
{
    return {message->type, message->src, message->dst, message->network, message->sequence, message->hops, BodyOf(message)};
}

/* The far side of a device: hands out queued bodies, keeps what arrives. */
struct Endpoint {
    std::deque<std::string> outgoing;
    std::vector<Seen> received;
    const char *destination = nullptr;

    static int NextMessage(void *context, ComMessage *out, uint64_t)
    {
        Endpoint *self = (Endpoint *)context;
        if (self->outgoing.empty())
            return 0;
        out->type = ComMessage_Type_UnAck;
        out->dst = self->destination ? Text(self->destination) : None();
        std::string body = self->outgoing.front();
        self->outgoing.pop_front();
        Buffer_AddBuffer(&out->body, body.data(), (uint32_t)body.size());
        return 1;
    }
    static int MessageReceived(void *context, ComMessage *message, uint64_t)
    {
        Endpoint *self = (Endpoint *)context;
        self->received.push_back(Keep(message));
        Buffer_ForwardRead(&message->body, message->body.unread);
        return 1;
    }
    wComUpperLayer Layer() { return {this, NextMessage, MessageReceived, nullptr}; }
};

/* A message as the network layer holds it: a fixed 500-byte body. */
struct WireMessage {
    ComMessage message;
    WireMessage() { EXPECT_EQ(ComMessage_Initialize(&message, ComMessage_Type_NONE, 500), 0); }
    ~WireMessage() { ComMessage_Dispose(&message); }
};

/* Everything waiting in an interface's outbound queue, fetched as the far
 * side would. */
inline std::vector<Seen> Fetch(BridgeInterface *interface, uint64_t now)
{
    std::vector<Seen> fetched;
    WireMessage wire;
    while (BridgeInterface_NextMessage(interface, &wire.message, now) == 1)
        fetched.push_back(Keep(&wire.message));
    return fetched;
}
