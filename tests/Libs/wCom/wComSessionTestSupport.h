/* What the device, session and segment tests share: two wCom stacks
 * (transport and device) joined by a pipe that carries only what the wire
 * carries, device key pairs from openssl installed as key files in a
 * sandbox, a test clock, and small JSON and event helpers. */
#pragma once

#include "../Communication/KeyRecordTestSupport.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSegment.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "Libs/wrap_key/wrap_key.h"

#include "LogCapture.h"

#include <functional>
#include <set>
#include <string>
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace sessiontest {

using keyrecord::Key;
using keyrecord::Place;

const char *const ID_ASKER = "1a2b3c4d-0000-4000-8000-00000000000a";
const char *const ID_ANSWER = "1a2b3c4d-0000-4000-8000-00000000000b";
const char *const ID_OTHER = "1a2b3c4d-0000-4000-8000-00000000000c";

inline ComValue UuidValue(const char *text)
{
    ComValue value;
    ComValue_Clear(&value);
    uuid id;
    EXPECT_EQ(0, uuid_Parse(&id, text));
    value.type = UUID;
    value.length = 16;
    memcpy(value.value, id.data, 16);
    return value;
}

inline ComValue Value(const char *text)
{
    ComValue value;
    EXPECT_GT(ComValue_Parse(text, &value), 0) << text;
    return value;
}

inline Bytes BodyBytes(const ComMessage *message)
{
    return Bytes(message->body.data, message->body.data + message->body.length);
}

inline Bytes BytesOfText(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string BodyText(const ComMessage *message)
{
    return std::string((const char *)message->body.data, message->body.length);
}

/* The device's key pair as key files: the private record locked with a
 * wrap key of its own, the public record beside it. */
inline void InstallKeyPair(const char *id, const OracleKey &key)
{
    uint8_t wrap[32];
    if (wrap_key_generate(id, wrap) == 1) {
        ASSERT_EQ(0, wrap_key_write(id, wrap));
    }
    ComPrivateKey privateKey = {};
    keyrecord::FillPrivate(&privateKey, key, id, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&privateKey));
    ASSERT_EQ(0, ComPrivateKey_Save(&privateKey));
    ComPrivateKey_Dispose(&privateKey);
    ComPublicKey publicKey = {};
    keyrecord::FillPublic(&publicKey, key, id, "device@example.com", 1, 3);
    ASSERT_EQ(0, ComPublicKey_Save(&publicKey));
    ComPublicKey_Dispose(&publicKey);
}

/* One stack: a transport whose lower layer answers a chosen max size, and
 * one device on it. */
struct Node {
    wComTransport transport;
    wComDevice *device = nullptr;
    int maxSize = 500;

    static int MaxSize(void *context, ComMessage *) { return ((Node *)context)->maxSize; }
    void Open(const char *id)
    {
        wComTransport_Initialize(&transport);
        transport.lower = {this, MaxSize};
        ComValue deviceId = UuidValue(id);
        ASSERT_EQ(0, wComTransport_CreateDevice(&transport, &deviceId, nullptr, &device));
    }
    ~Node() { wComTransport_Dispose(&transport); }
};

/* What crossed the pipe, as a peer would see it on the wire. */
struct WireMessage {
    int32_t type;
    std::string method;
    ComValue function;
    ComValue channel;
    uint32_t segmentAddress;
    uint32_t segmentSize;
    uint8_t rsaSigned, rsaEncrypted, aesEncrypted;
    Bytes body;
};

/* Joins two nodes the way the network header does: only the header fields,
 * the three travelling crypto flags and the body cross. */
struct Pipe {
    Pipe(Node *first, Node *second) : a(first), b(second) {}
    Node *a, *b;
    std::vector<WireMessage> ab, ba;
    /* Return true to drop a message on its way. */
    std::function<bool(const ComMessage *, bool fromA)> drop;

    static void WireCopy(const ComMessage *from, ComMessage *to)
    {
        ComMessage_Initialize(to, from->type, from->body.length ? (int32_t)from->body.length : 0);
        to->proto = from->proto;
        to->content = from->content;
        to->id = from->id;
        to->src = from->src;
        to->dst = from->dst;
        to->sequence = from->sequence;
        to->network = from->network;
        to->function = from->function;
        to->channel = from->channel;
        to->method = from->method;
        to->segment = from->segment;
        to->hops = from->hops;
        to->cryptography.RSA_Signed = from->cryptography.RSA_Signed;
        to->cryptography.RSA_Encrypted = from->cryptography.RSA_Encrypted;
        to->cryptography.AES_Encrypted = from->cryptography.AES_Encrypted;
        if (from->body.length)
            Buffer_AddBuffer(&to->body, from->body.data, from->body.length);
    }
    static WireMessage Record(const ComMessage *m)
    {
        WireMessage w;
        w.type = m->type;
        w.method = m->method.type == STRING ? (const char *)m->method.value : "";
        w.function = m->function;
        w.channel = m->channel;
        w.segmentAddress = m->segment.address;
        w.segmentSize = m->segment.size;
        w.rsaSigned = m->cryptography.RSA_Signed;
        w.rsaEncrypted = m->cryptography.RSA_Encrypted;
        w.aesEncrypted = m->cryptography.AES_Encrypted;
        w.body = BodyBytes(m);
        return w;
    }
    void Move(Node *from, Node *to, std::vector<WireMessage> &log, bool fromA, uint64_t now)
    {
        for (int i = 0; i < 1000; i++) {
            uint8_t area[600];
            ComMessage out;
            ComMessage_Clear(&out);
            Buffer_Set(&out.body, area, sizeof(area));
            if (wComTransport_NextMessage(&from->transport, &out, now) != 1)
                break;
            if (drop && drop(&out, fromA))
                continue;
            log.push_back(Record(&out));
            ComMessage received;
            WireCopy(&out, &received);
            wComTransport_MessageReceived(&to->transport, &received, now);
            ComMessage_Dispose(&received);
        }
    }
    void Step(TestClock &clock, uint64_t now)
    {
        clock.SetMono(now);
        wComTransport_Work(&a->transport, now);
        wComTransport_Work(&b->transport, now);
        Move(a, b, ab, true, now);
        Move(b, a, ba, false, now);
    }
    /* Runs both stacks for ms milliseconds in 1 ms steps from the clock's now. */
    void Run(TestClock &clock, uint64_t ms)
    {
        uint64_t start = clock.mono;
        for (uint64_t t = start; t <= start + ms; t++)
            Step(clock, t);
    }
    static std::vector<WireMessage> Methods(const std::vector<WireMessage> &log, const std::string &method)
    {
        std::vector<WireMessage> found;
        for (const WireMessage &w : log)
            if (w.method == method)
                found.push_back(w);
        return found;
    }
};

/* Delivers a message to a node's transport (and disposes it), then
 * returns the bodies of what the node sent back of the given types. */
inline std::vector<Bytes> DeliverAndCollect(Node &node, ComMessage &message, uint64_t now,
                                            const std::vector<int32_t> &types)
{
    wComTransport_MessageReceived(&node.transport, &message, now);
    ComMessage_Dispose(&message);
    std::vector<Bytes> out;
    for (;;) {
        uint8_t area[600];
        ComMessage sent;
        ComMessage_Clear(&sent);
        Buffer_Set(&sent.body, area, sizeof(area));
        if (wComTransport_NextMessage(&node.transport, &sent, now) != 1)
            break;
        if (std::find(types.begin(), types.end(), sent.type) != types.end())
            out.push_back(BodyBytes(&sent));
    }
    return out;
}

/* Counts a session's events by number and keeps what came with them. */
struct SessionEvents {
    std::vector<std::pair<int, wComSession *>> seen;
    int answer = 0;          /* returned for event 0 */
    static int Hook(EventHooks *, int event, EventHook *hook, void *data)
    {
        SessionEvents *self = (SessionEvents *)hook->ctx;
        self->seen.push_back({event, (wComSession *)data});
        return event == wComSessionEvent_NEW_ANSWER_SESSION ? self->answer : 0;
    }
    EventHook *hook = nullptr;
    void Attach(wComSession *session) { ASSERT_NE(nullptr, hook = EventHooks_Hook(&session->hooks, this, Hook)); }
    /* For a recorder that ends before its session does. */
    void Detach(wComSession *session) { EventHooks_Unhook(&session->hooks, hook); }
    int Count(int event) const
    {
        int n = 0;
        for (const auto &e : seen)
            n += e.first == event;
        return n;
    }
    std::vector<int> Events() const
    {
        std::vector<int> events;
        for (const auto &e : seen)
            events.push_back(e.first);
        return events;
    }
};

inline std::string Dump(json_t *value)
{
    char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out = text ? text : "";
    free(text);
    return out;
}

/* A JSON handler that answers with a scripted code and data and records
 * what it saw. */
struct JsonHandler {
    int code = 0;
    std::string data;        /* JSON text of the reply data, "" none */
    std::vector<std::string> requests;
    std::vector<ComMessage> flags;   /* the crypto flags of each request */
    static int Handle(void *context, ComMessage *message, json_t *document, json_t **reply, uint64_t)
    {
        JsonHandler *self = (JsonHandler *)context;
        self->requests.push_back(Dump(document));
        ComMessage copy;
        ComMessage_Clear(&copy);
        copy.cryptography = message->cryptography;
        memcpy(copy.signerId, message->signerId, 16);
        self->flags.push_back(copy);
        if (!self->data.empty())
            *reply = json_loads(self->data.c_str(), 0, nullptr);
        return self->code;
    }
    void Attach(wComSession *session)
    {
        session->handlers.context = this;
        session->handlers.JSONMessageReceived = Handle;
    }
};

/* Every event of a message and the JSON of its replies. */
struct ReplyLog {
    std::vector<int32_t> events;
    std::vector<std::string> replies;
    std::vector<uint8_t> replyDecrypted;
    static int Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
    {
        ReplyLog *self = (ReplyLog *)context;
        self->events.push_back(event);
        if (event == ComMessage_Event_RESPONSE && reply) {
            json_t *document = ComMessage_ReadJSON(reply);
            self->replies.push_back(document ? Dump(document) : "<" + BodyText(reply) + ">");
            self->replyDecrypted.push_back(reply->cryptography.AES_Decrypted);
            json_decref(document);
        }
        return 0;
    }
};

inline ComMessage *JsonRequest(wComSession *session, const char *text, int32_t type = ComMessage_Type_Request)
{
    json_t *document = json_loads(text, 0, nullptr);
    ComMessage *message = nullptr;
    EXPECT_EQ(0, wComSession_CreateJSONMessage(session, nullptr, type, "Test", document, &message));
    json_decref(document);
    return message;
}

/* Makes this stack send as signer, so that the far side takes the signer's
 * signatures outside an encrypted session: the stack's device id becomes
 * the signer's (whose installed key then answers the "Sign" challenge),
 * and, the first time on this session, one signed message makes the far
 * side send that challenge; run() moves the traffic until it is answered. */
inline void SendAs(wComSession *session, const char *signer, std::set<std::string> &proven,
                   const std::function<void()> &run)
{
    session->device->deviceId = UuidValue(signer);
    /* Per session: a channel nobody answers makes nobody send the challenge. */
    if (!proven.insert(std::string(signer) + " " + ComValue_ToString(&session->channel)).second)
        return;
    ComMessage *message = JsonRequest(session, "{}", ComMessage_Type_UnAck);
    Auth_ClientKey *key = nullptr;
    EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
    EXPECT_EQ(0, wComSession_SendSignedMessage(session, &key->privateKey, message, 1000, 1, nullptr, nullptr));
    run();
}

/* A JSON handler called as its session calls it, for a Request from
 * ID_ASKER that AES decryption marked (or not): a NULL method gives a method
 * field that is not a text. The reply data comes back as compact JSON, ""
 * for none. */
inline int CallJSONHandler(wComSession_JSONMessageReceivedFunc handler, void *context, const char *method,
                           const char *request, std::string *reply, uint8_t decrypted, uint64_t now)
{
    ComMessage message;
    ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
    message.src = UuidValue(ID_ASKER);
    if (method)
        ComMessage_SetMethodString(&message, method);
    else
        message.method = Value("UI8(1)");
    message.cryptography.AES_Decrypted = decrypted;
    json_t *document = json_loads(request, 0, nullptr);
    json_t *data = nullptr;
    int code = handler(context, &message, document, &data, now);
    char *text = data ? json_dumps(data, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY) : nullptr;
    *reply = text ? text : "";
    free(text);
    json_decref(data);
    json_decref(document);
    ComMessage_Dispose(&message);
    return code;
}

/* Clears the key records the auth client keeps between tests. A fixture
 * may tear the worker down first: the client's task went with it then. */
struct AuthReset {
    ~AuthReset()
    {
        if (g_AuthClient && g_StateMachineWorker.disposed)
            g_AuthClient->task = nullptr;
        Auth_Client_DisposeGlobal();
    }
};

} // namespace sessiontest

#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComNetwork.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sessiontest {

/* A whole stack over one end of a socketpair: link frames, network header,
 * transport and one device, as a controller and its peer run them. */
struct SocketStack {
    struct Carrier {
        int fd = -1;
        static int Read(void *ctx, uint8_t *buffer, int max)
        {
            ssize_t n = recv(((Carrier *)ctx)->fd, buffer, (size_t)max, MSG_DONTWAIT);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
            return n == 0 ? -1 : (int)n;
        }
        static int Write(void *ctx, const uint8_t *bytes, int count)
        {
            ssize_t n = send(((Carrier *)ctx)->fd, bytes, (size_t)count, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
            return (int)n;
        }
    } carrier;
    DataLink link;
    wComNetwork network;
    wComTransport transport;
    wComDevice *device = nullptr;

    void Open(int fd, const char *id)
    {
        carrier.fd = fd;
        DataLink_Initialize(&link);
        DataLinkCarrier slots = {&carrier, nullptr, Carrier::Read, Carrier::Write, nullptr, nullptr, nullptr};
        ASSERT_EQ(0, DataLink_Setup(&link, &slots));
        wComNetwork_Initialize(&network);
        wComTransport_Initialize(&transport);
        link.upper = {&network, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
        network.lower = {&link, DataLink_GetMaxSize};
        network.upper = {&transport, wComTransport_NextMessage, wComTransport_MessageReceived, nullptr};
        transport.lower = {&network, wComNetwork_GetMaxSize};
        ComValue deviceId = UuidValue(id);
        ASSERT_EQ(0, wComTransport_CreateDevice(&transport, &deviceId, nullptr, &device));
    }
    void Step(uint64_t now)
    {
        DataLink_Work(&link, now);
        wComTransport_Work(&transport, now);
    }
    ~SocketStack()
    {
        wComTransport_Dispose(&transport);
        DataLink_Dispose(&link);
        wComNetwork_Dispose(&network);
        if (carrier.fd >= 0)
            close(carrier.fd);
    }
};

struct SocketPair {
    SocketStack a, b;
    SocketPair(const char *idA, const char *idB)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        a.Open(fds[0], idA);
        b.Open(fds[1], idB);
    }
    /* Runs both ends for ms milliseconds; stops early when done() holds. */
    void Run(TestClock &clock, uint64_t ms, const std::function<bool()> &done = nullptr)
    {
        uint64_t start = clock.mono;
        for (uint64_t t = start; t <= start + ms; t++) {
            clock.SetMono(t);
            a.Step(t);
            b.Step(t);
            if (done && done())
                return;
        }
    }
};

} // namespace sessiontest
