/* What the replay tests share: a data folder with the wall clock set, a
 * controller stack whose core session the test provides, a client stack
 * joined to it by a pipe, ownership that grants or refuses as the test
 * says, and series written through the registry the way a point log does. */
#pragma once

#include "../TimeSeries/TimeSeriesFixture.h"
#include "../wCom/wComSessionTestSupport.h"

#include "Libs/Replay/Replay.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"

#include <map>

namespace replaytest {

using namespace sessiontest;
using Wire = std::vector<uint8_t>;

extern wComSession *s_Core;   /* NULL: spawning fails with -2 */
extern int s_Grant;
extern int s_Authorized;

const uint64_t kStart = 1700000000000ULL;   /* a whole number of seconds */
const char *const kOtherId = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";

/* Slot index -> value of a UI32 series of one-second slots. */
inline void WriteSeries(const char *id, const std::map<uint64_t, uint32_t> &values, uint64_t interval = 1000)
{
    TimeSeries *series = nullptr;
    ASSERT_GE(TimeSeriesRegistry_Acquire(id, 1, &series), 0);
    if (series->version == 0) {
        ASSERT_EQ(0, TimeSeries_Create(series, kStart, interval, UI32));
        ASSERT_EQ(0, TimeSeries_SetUnit(series, "kWh"));
    }
    for (const auto &v : values) {
        ComValue value;
        ComValue_Clear(&value);
        value.type = UI32;
        value.length = 4;
        memcpy(value.value, &v.second, 4);
        uint64_t time = kStart + v.first * interval;
        int stored = TimeSeries_SetValue(series, &time, &value, 1);
        ASSERT_TRUE(stored == 0 || stored == 1) << stored;   /* 1: the same value again */
    }
    ASSERT_EQ(0, TimeSeriesRegistry_Release(id, 1));
}

inline Wire Concat(std::initializer_list<Wire> parts)
{
    Wire out;
    for (const Wire &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Wire U64(uint64_t v)
{
    Wire out(8);
    for (int i = 0; i < 8; i++)
        out[i] = (uint8_t)(v >> (56 - 8 * i));
    return out;
}
inline Wire UuidBytes(const char *text)
{
    uuid id;
    EXPECT_EQ(0, uuid_Parse(&id, text));
    return Wire(id.data, id.data + UUID_SIZE);
}

/* The bodies of the replies a request got. */
struct BinaryReplies {
    std::vector<Wire> bodies;
    static int Callback(void *context, int32_t event, ComMessage *, ComMessage *reply, uint64_t)
    {
        if (event == ComMessage_Event_RESPONSE && reply)
            ((BinaryReplies *)context)->bodies.push_back(BodyBytes(reply));
        return 0;
    }
};

/* One decoded "Frame": (slot time, value as a number) pairs. */
struct FramePairs {
    uint8_t version = 0;
    uint8_t count = 0;
    std::vector<std::pair<uint64_t, uint32_t>> pairs;
    bool whole = false;   /* the body held exactly count pairs */
};
inline FramePairs DecodeFrame(const Wire &body)
{
    FramePairs out;
    Wire copy(body.size() + 1);
    Buffer buffer;
    Buffer_Set(&buffer, copy.data(), (uint32_t)copy.size());
    Buffer_AddBuffer(&buffer, body.data(), (uint32_t)body.size());
    if (Buffer_ReadUInt8(&buffer, &out.version) != 0 || Buffer_ReadUInt8(&buffer, &out.count) != 0)
        return out;
    for (int i = 0; i < out.count; i++) {
        uint64_t time = 0;
        ComValue value;
        ComValue_Clear(&value);
        if (Buffer_ReadUInt64(&buffer, &time) != 0 || Buffer_ReadComValue(&buffer, &value) != 0 || value.type != UI32)
            return out;
        out.pairs.push_back({time, ComValue_ToUInt32(&value)});
    }
    out.whole = Buffer_GetReadAddress(&buffer) == body.size();
    return out;
}

struct ReplayTest : SeriesTest {
    Node controller, client;
    Pipe pipe{&controller, &client};
    wComSession *clientCore = nullptr;
    ComValue coreFunction = Value("STRING(Core)");
    int (*sync)(int) = nullptr;

    /* the series are written without syncs: what is on the card is not
     * what these tests look at */
    static int NoSync(int) { return 0; }
    void SetUp() override
    {
        SeriesTest::SetUp();
        sync = g_FileEEPROM_Sync;
        g_FileEEPROM_Sync = NoSync;
        ASSERT_EQ(0, StateMachineWorker_Initialize());
        controller.Open(ID_ANSWER);
        client.Open(ID_ASKER);
        ComValue toClient = UuidValue(ID_ASKER);
        ASSERT_EQ(0, wComDevice_CreateSession(controller.device, nullptr, &coreFunction, &coreFunction, &toClient,
                                              &s_Core));
        s_Grant = 1;
        s_Authorized = 0;
        ASSERT_EQ(0, Replay_Initialize());
    }
    void TearDown() override
    {
        if (g_Replay) {
            while (ReplaySession *session = (ReplaySession *)LinkedList_RemoveFirst(&g_Replay->sessions))
                ReplaySession_Dispose(&session);
            if (g_Replay->session)
                wComSession_Unspawn(s_Core, g_Replay->session);
            Replay_Dispose();
        }
        for (wComSession *session : clientSessions)
            wComDevice_DestroySession(client.device, session);
        wComDevice_DestroySession(controller.device, s_Core);
        s_Core = nullptr;
        TimeSeriesRegistry_Dispose();
        StateMachineWorker_Dispose();
        g_FileEEPROM_Sync = sync;
        SeriesTest::TearDown();
    }

    /* The service's handler as the session calls it, for a request from
     * the given device; the reply data as compact text with sorted keys. */
    int Call(const char *method, const char *request = "{}", std::string *reply = nullptr,
             const char *from = ID_ASKER, uint8_t decrypted = 1)
    {
        ComMessage message;
        ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
        message.src = UuidValue(from);
        if (method)
            ComMessage_SetMethodString(&message, method);
        message.cryptography.AES_Decrypted = decrypted;
        json_t *document = json_loads(request, 0, nullptr);
        json_t *data = nullptr;
        int code = Replay_MessageReceived(g_Replay, &message, document, &data, clock.mono);
        if (reply) {
            char *text = data ? json_dumps(data, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY) : nullptr;
            *reply = text ? text : "";
            free(text);
        }
        json_decref(data);
        json_decref(document);
        ComMessage_Dispose(&message);
        return code;
    }

    /* "NewSession" for the client, and the client's end of it. */
    std::vector<wComSession *> clientSessions;
    wComSession *OpenSession(std::string *idOut = nullptr)
    {
        std::string reply;
        EXPECT_EQ(0, Call("NewSession", "{}", &reply));
        json_t *doc = json_loads(reply.c_str(), 0, nullptr);
        std::string id = json_string_value(json_object_get(doc, "id")) ? json_string_value(json_object_get(doc, "id")) : "";
        json_decref(doc);
        if (idOut)
            *idOut = id;
        if (id.empty())
            return nullptr;
        ComValue channel = UuidValue(id.c_str()), toController = UuidValue(ID_ANSWER);
        wComSession *session = nullptr;
        EXPECT_EQ(0, wComDevice_CreateSession(client.device, nullptr, &coreFunction, &channel, &toController, &session));
        clientSessions.push_back(session);
        return session;
    }

    /* A binary message from the client over the wire; the reply bodies. */
    std::vector<Wire> Ask(wComSession *session, const char *method, const Wire &body,
                           int32_t type = ComMessage_Type_Request)
    {
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateMessage(session, nullptr, type, method, -1, &message));
        if (!body.empty())
            Buffer_AddBuffer(&message->body, body.data(), (uint32_t)body.size());
        BinaryReplies replies;
        EXPECT_EQ(0, wComSession_SendMessage(session, message, 1000, 1,
                                             type == ComMessage_Type_Request ? BinaryReplies::Callback : nullptr,
                                             &replies));
        pipe.Run(clock, 5);
        return replies.bodies;
    }
    Wire Load(wComSession *session, const char *id)
    {
        std::vector<Wire> r = Ask(session, "load", Concat({{1}, UuidBytes(id)}));
        return r.size() == 1 ? r[0] : Wire{0xEE};
    }
    int SetFrame(wComSession *session, const char *id, uint64_t from, uint64_t to)
    {
        std::vector<Wire> r = Ask(session, "SetFrame", Concat({{1}, UuidBytes(id), U64(from), U64(to)}));
        return r.size() == 1 && r[0].size() == 2 && r[0][0] == 1 ? (int8_t)r[0][1] : 100;
    }

    /* Turns of the task every step ms up to until (the last one at until),
     * each followed by the wire. */
    void Play(uint64_t until, uint64_t step = 10)
    {
        for (uint64_t t = clock.mono + step; clock.mono < until; t += step) {
            t = t < until ? t : until;
            clock.SetMono(t);
            Replay_Work(g_Replay->task, t);
            pipe.Step(clock, t);
        }
    }
    std::vector<WireMessage> Sent(const char *method) const { return Pipe::Methods(pipe.ab, method); }

    static int Holds(const char *id)
    {
        TimeSeries *series = nullptr;
        if (TimeSeriesRegistry_Find(id, &series) != 0)
            return 0;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&g_TimeSeriesRegistry->entries); n; n = n->next) {
            TimeSeriesRegistryEntry *entry = (TimeSeriesRegistryEntry *)n->data;
            if (entry->series == series)
                return entry->readers;
        }
        return 0;
    }
};

}  // namespace replaytest
