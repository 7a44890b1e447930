/* What the logger's tests share: a sink that keeps what it is given, a
 * fixture that starts every test with a fresh logger on a test clock, and a
 * way to read what the console sink printed. */
#pragma once

#include "Libs/NLog/NLog.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <deque>
#include <string>
#include <unistd.h>
#include <vector>

/* 2024-01-02 03:04:05.678 UTC */
constexpr uint64_t kExampleWallMs = 1704164645678ULL;

/* The shared line and what only the logger's own tests look at: whether
 * the entry had a tag at all, the length it reported and its two times. */
struct CapturedEntry : LoggedLine {
    bool hasTag;
    uint16_t messageLength;
    uint64_t monotonic;
    uint64_t wall;
};

/* Unlike LogCapture, one of several sinks a test chains itself, each with
 * its own name and minimum level, and able to record the order in which
 * the chain called them; it leaves the logger's start and end to the test,
 * which is what these tests are about. */
struct CaptureSink : NLogSink {
    explicit CaptureSink(const char *sinkName = "capture", int32_t minimum = 0)
    {
        name = sinkName;
        minLevel = minimum;
        Write = CaptureSink::Store;
        Flush = nullptr;
        next = nullptr;
    }

    static void Store(NLogSink *sink, const NLogEntry *e)
    {
        CaptureSink *self = static_cast<CaptureSink *>(sink);
        CapturedEntry c;
        static_cast<LoggedLine &>(c) = LoggedLine_FromEntry(e);
        c.hasTag = e->tag != nullptr;
        c.messageLength = e->messageLength;
        c.monotonic = e->monotonic;
        c.wall = e->wall;
        self->entries.push_back(c);
        if (self->order)
            self->order->push_back(self->name);
    }

    std::vector<CapturedEntry> entries;
    std::vector<std::string> *order = nullptr;
};

struct NLogFixture : ::testing::Test {
    void SetUp() override
    {
        NLog_Shutdown();
        ASSERT_EQ(NLog_Initialize(), 0);
    }
    void TearDown() override { NLog_Shutdown(); }

    /* A capture sink appended to the chain; it outlives TearDown's shutdown,
     * which still walks the chain. */
    CaptureSink &Chained(const char *name = "capture", int32_t minimum = 0)
    {
        sinks.emplace_back(name, minimum);
        NLog_AddSink(&sinks.back());
        return sinks.back();
    }

    TestClock clock{kExampleWallMs, 5000000ULL};
    std::deque<CaptureSink> sinks;
};

/* Points standard output at a file for its lifetime. */
struct StdoutCapture {
    explicit StdoutCapture(const std::string &file) : path(file)
    {
        fflush(stdout);
        saved = dup(STDOUT_FILENO);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
    ~StdoutCapture() { Finish(); }
    std::string Finish()
    {
        if (saved >= 0) {
            fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            saved = -1;
        }
        return ReadWholeFile(path);
    }
    std::string path;
    int saved;
};

inline NLogEntry MakeEntry(int32_t level, const char *tag, const char *message, uint64_t monotonic,
                           uint64_t wall = kExampleWallMs, const char *source = nullptr, uint16_t line = 0)
{
    NLogEntry e;
    e.monotonic = monotonic;
    e.wall = wall;
    e.level = level;
    e.tag = tag;
    e.source = source;
    e.line = line;
    e.message = message;
    e.messageLength = (uint16_t)strlen(message);
    return e;
}
