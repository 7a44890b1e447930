/* A request driven the way the controller drives it: entry point, then
 * turns of the task worker under a test clock, with the carrier either a
 * scripted connection (bytes handed out piece by piece, everything written
 * kept) or whatever the default transport opens. */
#pragma once

#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

/* One connection as the server side sees it. Each Read hands out at most
 * the front piece (cut to the capacity); when the pieces are used up it
 * reports the end of the stream if closeAtEnd, else nothing yet. */
struct ScriptedConnection {
    std::deque<std::string> pieces;
    bool closeAtEnd = false;
    int connectResult = 0;
    int notYetConnects = 0;        /* Connect answers 2 this many times first */
    int writeResult = 0;           /* a negative value fails every Write */
    uint32_t writeLimit = 1u << 30;/* bytes one Write takes */
    std::string written;
    int connects = 0;
    int disposed = 0;

    void Serve(const std::string &response, uint32_t pieceSize = 0)
    {
        if (pieceSize == 0) {
            pieces.push_back(response);
            return;
        }
        for (size_t i = 0; i < response.size(); i += pieceSize)
            pieces.push_back(response.substr(i, pieceSize));
    }

    static int Connect(void *ctx)
    {
        auto *c = (ScriptedConnection *)ctx;
        c->connects++;
        if (c->notYetConnects > 0) {
            c->notYetConnects--;
            return 2;
        }
        return c->connectResult;
    }
    static int Read(void *ctx, uint8_t *buffer, int capacity)
    {
        auto *c = (ScriptedConnection *)ctx;
        if (c->pieces.empty())
            return c->closeAtEnd ? SimpleHTTPClient_READ_CLOSED : 0;
        std::string &front = c->pieces.front();
        if (front.empty()) {               /* an empty piece: one turn of nothing */
            c->pieces.pop_front();
            return 0;
        }
        size_t n = front.size() < (size_t)capacity ? front.size() : (size_t)capacity;
        memcpy(buffer, front.data(), n);
        front.erase(0, n);
        if (front.empty())
            c->pieces.pop_front();
        return (int)n;
    }
    static int Write(void *ctx, const uint8_t *data, int length)
    {
        auto *c = (ScriptedConnection *)ctx;
        if (c->writeResult < 0)
            return c->writeResult;
        uint32_t n = (uint32_t)length < c->writeLimit ? (uint32_t)length : c->writeLimit;
        c->written.append((const char *)data, n);
        return (int)n;
    }
    static int Disconnect(void *) { return 1; }
    static void Dispose(void **ctx)
    {
        ((ScriptedConnection *)*ctx)->disposed++;
        *ctx = nullptr;
    }
};

/* What a callback saw, copied while the client was valid. */
struct HTTPEvent {
    int event;
    int32_t error;
    int32_t status;
    std::string body;
    bool bodyTerminated;
    uint32_t transferred;
    int32_t contentLength;
    std::string errorText;
    std::string taskName;
    std::string contentType;
};

/* What a callback can read, copied while the client is valid. */
inline HTTPEvent HTTPEvent_Capture(int event, SimpleHTTPClient *client)
{
    HTTPEvent e;
    e.event = event;
    e.error = client->error;
    e.status = client->status;
    e.body.assign((const char *)client->response.readPtr, client->response.unread);
    e.bodyTerminated = event == 0 && client->response.readPtr && client->response.readPtr[client->response.unread] == 0;
    e.transferred = client->transferred;
    e.contentLength = client->contentLength;
    e.errorText = SimpleHTTPClient_GetErrorString(client);
    e.taskName = client->task ? client->task->name.text : "";
    const char *type = SimpleHTTPClient_GetHeader(client, "Content-Type");
    e.contentType = type ? type : "<none>";
    return e;
}

/* The events of the requests a test started, and the config it fills. */
struct HTTPRecorder {
    std::vector<HTTPEvent> events;
    SimpleHTTPClientConfig config;

    static void Record(void *context, int event, SimpleHTTPClient *client)
    {
        ((HTTPRecorder *)context)->events.push_back(HTTPEvent_Capture(event, client));
    }

    SimpleHTTPClientConfig *Config(const std::string &url)
    {
        config = SimpleHTTPClientConfig();
        snprintf(config.url, sizeof(config.url), "%s", url.c_str());
        config.callback = Record;
        config.context = this;
        return &config;
    }

    /* What the callback's context must be when a request is started by hand. */
    void *Context() { return this; }

    bool Finished() const { return !events.empty() && events.back().event != SimpleHTTPClient_Event_Progress; }
    const HTTPEvent &Final() const { return events.back(); }
};

struct HTTPFixture : ::testing::Test, HTTPRecorder {
    TestClock clock;
    LogCapture log;
    TempDir dir;
    std::deque<std::unique_ptr<ScriptedConnection>> made;   /* in the order the client asked for them */
    std::vector<ScriptedConnection *> pending;              /* handed out next, first first */

    static HTTPFixture *s_current;

    void SetUp() override
    {
        s_current = this;
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        SimpleHTTPClient_SetTransportFactory(Factory);
    }
    void TearDown() override
    {
        /* Requests still running are ended the way the worker ends them. */
        StateMachineWorker_Dispose();
        SimpleHTTPClient_SetTransportFactory(nullptr);
        s_current = nullptr;
    }

    /* The next connection the client opens. */
    ScriptedConnection &Next()
    {
        made.push_back(std::make_unique<ScriptedConnection>());
        pending.push_back(made.back().get());
        return *made.back();
    }

    static int Factory(const yuarel *, SimpleHTTPClientTransport *out)
    {
        HTTPFixture *f = s_current;
        if (f->pending.empty())
            return -7;
        ScriptedConnection *c = f->pending.front();
        f->pending.erase(f->pending.begin());
        *out = {c, ScriptedConnection::Connect, ScriptedConnection::Read, ScriptedConnection::Write,
                ScriptedConnection::Disconnect, ScriptedConnection::Dispose};
        return 0;
    }

    /* Turns of 1 ms until a final event or the limit. */
    bool RunUntilFinal(int maxTurns = 100000, uint64_t stepMs = 1)
    {
        for (int i = 0; i < maxTurns && !Finished(); i++) {
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            clock.Advance(stepMs);
        }
        /* The turn after the final callback frees the client. */
        uint64_t now = clock.mono;
        StateMachineWorker_Work(&now);
        return Finished();
    }
};

inline HTTPFixture *HTTPFixture::s_current = nullptr;

inline std::string Response(const std::string &statusLine, const std::string &headers, const std::string &body)
{
    return statusLine + "\r\n" + headers + "\r\n" + body;
}
