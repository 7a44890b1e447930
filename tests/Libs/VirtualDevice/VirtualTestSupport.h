/* What the device-model tests share: the manager started on a controller
 * stack joined to a client stack by a socketpair (the client talks to the
 * "STRING(VirtualDevice)" session as an app would), a test clock, the
 * tests' ownership gate, and a test model whose create handler makes the
 * points its data lists. */
#pragma once

#include "../wCom/wComSessionTestSupport.h"

#include "Libs/Encryption/ComKey.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "VaruRori.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

namespace vmtest {

using sessiontest::SocketPair;
using sessiontest::UuidValue;
using sessiontest::Value;

const char *const CONTROLLER = "5c0e1a2b-3d4f-4a5b-8c6d-7e8f90a1b2c3";
const char *const CLIENT = "9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";
const char *const DEV_A = "0a1b2c3d-0000-4000-8000-00000000000a";
const char *const DEV_B = "0a1b2c3d-0000-4000-8000-00000000000b";
const char *const REMOTE = "7e7e7e7e-0000-4000-8000-0000000000ee";   /* a device of another controller */

/* The ownership gate: the highest scope granted (-1 none, 0 ordinary, 1
 * owner), and a signer whose rights are withdrawn. The core's seams: the
 * session spawns come from (NULL: -2) and the cloud network's device. */
struct Gate {
    static int allowed;
    static int revokedSet;
    static uint8_t revoked[16];
    static int calls;
    static wComSession *core;
    static wComDevice *cloud;
    /* One owner of the controller and its pinned key (NULL: no owner). */
    static uint8_t owner[16];
    static ComKey *ownerKey;
};

inline json_t *Json(const std::string &text)
{
    json_error_t error;
    json_t *value = json_loads(text.c_str(), JSON_DECODE_ANY, &error);
    EXPECT_NE(value, nullptr) << error.text << ": " << text;
    return value;
}

/* Compact, key-sorted text of any value; "none" for NULL. */
inline std::string Text(const json_t *value)
{
    if (!value)
        return "none";
    char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    free(text);
    return out;
}

inline std::string FileText(const std::string &path)
{
    json_t *doc = json_load_file(path.c_str(), 0, nullptr);
    std::string out = doc ? Text(doc) : "unreadable";
    json_decref(doc);
    return out;
}

inline std::string DeviceFile(const char *id, const char *model) { return std::string("virtual/") + id + "." + model; }

inline std::string Str(ComValue value) { return ComValue_ToString(&value); }

/* A model whose create handler makes the points listed in data "points"
 * (and fails when data holds "fail": true); destroy removes every point. */
struct TestModel {
    VirtualManagerModel *model = nullptr;
    std::vector<std::string> created;   /* the data of every create */
    int destroys = 0;
    int destroyResult = 0;

    static int Create(VirtualManagerModel *, void *context, json_t *data, VirtualDevice *device)
    {
        TestModel *self = (TestModel *)context;
        self->created.push_back(Text(data));
        if (json_is_true(json_object_get(data, "fail")))
            return -7;
        size_t index;
        json_t *definition;
        json_array_foreach(json_object_get(data, "points"), index, definition) {
            json_t *copy = json_deep_copy(definition);
            if (VirtualDevice_CreatePoint(device, copy, nullptr) != 0)
                json_decref(copy);
        }
        return 0;
    }
    static int Destroy(void *context, const char *id)
    {
        TestModel *self = (TestModel *)context;
        self->destroys++;
        VirtualDevice *device;
        if (VirtualManager_GetDeviceByID(id, &device) == 0) {
            VirtualPoint *point;
            while ((point = (VirtualPoint *)LinkedList_GetFirst(&device->points)) != nullptr)
                VirtualDevice_DestroyPoint(device, &point);
        }
        return self->destroyResult;
    }
    void Register(const char *id, uint8_t selfManaged = 0)
    {
        model = VirtualManager_RegisterModel(this, "device", id, "Test device");
        ASSERT_NE(model, nullptr);
        model->selfManaged = selfManaged;
        model->create = Create;
        model->destroy = Destroy;
    }
};

/* A message the client stack received: method and JSON body. */
struct Pushed {
    std::string method;
    std::string body;
};

struct ManagerTest : ::testing::Test {
    TestClock clock{1700000000000ULL, 1000000ULL};
    InTempDir dir;
    LogCapture log;
    SocketPair pair{CONTROLLER, CLIENT};
    wComSession *core = nullptr;
    wComSession *client = nullptr;
    TestModel test;
    std::vector<Pushed> pushed;

    static int ClientReceived(void *context, ComMessage *message, json_t *document, json_t **, uint64_t)
    {
        ManagerTest *self = (ManagerTest *)context;
        self->pushed.push_back({message->method.type == STRING ? (const char *)message->method.value : "",
                                Text(document)});
        return 0;
    }

    void SetUp() override
    {
        Gate::allowed = 0;
        Gate::revokedSet = 0;
        g_SystemTimeMS_IsSet = 1;
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
        ComValue function = Value("STRING(Core)");
        ComValue channel = Value("STRING(VirtualDevice)");
        ComValue toClient = UuidValue(CLIENT);
        ComValue toController = UuidValue(CONTROLLER);
        ASSERT_EQ(wComDevice_CreateSession(pair.a.device, nullptr, &function, nullptr, &toClient, &core), 0);
        Gate::core = core;
        ASSERT_EQ(VirtualManager_Initialize(), 0);
        ASSERT_EQ(wComDevice_CreateSession(pair.b.device, nullptr, &function, &channel, &toController, &client), 0);
        client->handlers = {this, nullptr, nullptr, ClientReceived};
        test.Register("TST");
    }
    void TearDown() override
    {
        VirtualManager_Dispose();
        wComSession_Dispose(client);
        wComSession_Dispose(core);
        Gate::core = nullptr;
        Gate::cloud = nullptr;
        TimeSeriesRegistry_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }

    /* Both stacks and the manager's work, in 1 ms steps. */
    void Run(uint64_t ms, const std::function<bool()> &done = nullptr)
    {
        uint64_t start = clock.mono;
        for (uint64_t t = start + 1; t <= start + ms; t++) {
            clock.wall += t - clock.mono;
            clock.SetMono(t);
            pair.a.Step(t);
            pair.b.Step(t);
            VirtualManager_Work(t);
            if (done && done())
                return;
        }
    }
    /* Only the manager's work, in steps of step ms (no stacks). */
    void Work(uint64_t ms, uint64_t step = 1)
    {
        uint64_t end = clock.mono + ms;
        while (clock.mono < end) {
            clock.Advance(step);
            VirtualManager_Work(clock.mono);
        }
    }

    /* A device of the test model with the given points (JSON array text). */
    VirtualDevice *Device(const char *id, const std::string &points, const char *name = "dev")
    {
        json_t *definition = Json(std::string("{\"id\": \"") + id + "\", \"name\": \"" + name +
                                  "\", \"model\": \"TST\", \"data\": {\"points\": " + points + "}}");
        VirtualDevice *device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice("TST", definition, &device), 0);
        json_decref(definition);
        return device;
    }
    VirtualPoint *Point(const std::string &id)
    {
        VirtualPoint *point = nullptr;
        EXPECT_EQ(VirtualManager_GetPoint(id.c_str(), &point), 0) << id;
        return point;
    }

    /* The client's request and the controller's answer: "no answer", or
     * the reply's compact JSON {"code", "data"}. */
    std::string Ask(const char *method, const std::string &body, uint64_t wait = 300)
    {
        json_t *document = Json(body);
        ComMessage *message = nullptr;
        EXPECT_EQ(wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method, document, &message), 0);
        json_decref(document);
        sessiontest::ReplyLog replies;
        EXPECT_EQ(wComSession_SendMessage(client, message, 200, 0, sessiontest::ReplyLog::Callback, &replies), 0);
        Run(wait, [&] { return !replies.replies.empty(); });
        wComSession_RemoveCallbacks(client, &replies);
        return replies.replies.empty() ? "no answer" : replies.replies[0];
    }
    /* A one-way message of the client. */
    void Tell(const char *method, const std::string &body)
    {
        json_t *document = Json(body);
        ComMessage *message = nullptr;
        EXPECT_EQ(wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_UnAck, method, document, &message), 0);
        json_decref(document);
        EXPECT_EQ(wComSession_SendMessage(client, message, 0, 1, nullptr, nullptr), 0);
        Run(50);
    }
};

} // namespace vmtest
