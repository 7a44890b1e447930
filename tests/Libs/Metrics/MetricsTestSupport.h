/* What the metric definition, engine and service tests share: the device
 * model's fixture (a controller stack with a core session, a client stack
 * on "STRING(VirtualDevice)", the tests' ownership gate), local time in
 * Europe/Stockholm, a wall clock in April 2025, source series the test
 * writes, and metrics it runs pass by pass as the engine would. */
#pragma once

#include "VirtualTestSupport.h"

#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Folder/Folder.h"
#include "Libs/Metrics/MetricsDefinition.h"
#include "Libs/Progress/Progress.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace metricstest {

const uint64_t kMinute = 60000;
const uint64_t kQuarter = 900000;
const uint64_t kHour = 3600000;
const uint64_t kDay = 86400000;
/* 2025-04-10 12:07:30 in Stockholm (CEST). */
const uint64_t kNow = 1744279650000ULL;
/* 2025-03-11 00:00 (CET): 30 days before, across the change to summer time. */
const uint64_t kMonthBack = 1741647600000ULL;

const char *const kMeter = "3f9c1a2e-5b7d-4e8f-9a0b-1c2d3e4f5a6b";
const char *const kOther = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
const char *const kMetricId = "c0ffee00-1234-4abc-8def-0123456789ab";

typedef std::vector<std::pair<uint64_t, float>> Samples;   /* wall ms, value */

inline ComValue Number(uint8_t type, double number)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = type;
    ComValue_SetDouble(&v, number, 0);
    ComValue_GetSize(&v);
    return v;
}

/* A meter logged every minute from start to end (exclusive): it rises by
 * 0..4 a minute (a fixed pseudo-random walk from 1000), and every minute
 * whose index is a multiple of gap (0: none) is missing. */
inline Samples MeterWalk(uint64_t start, uint64_t end, int gap = 0, uint32_t seed = 7)
{
    Samples samples;
    float value = 1000;
    uint32_t state = seed;
    uint64_t index = 0;
    for (uint64_t t = start; t < end; t += kMinute, index++) {
        state = state * 1103515245u + 12345u;
        value += (float)((state >> 16) % 5);
        if (gap && index % (uint64_t)gap == 0)
            continue;
        samples.push_back({t, value});
    }
    return samples;
}

struct MetricsFixture : vmtest::ManagerTest {
    std::vector<std::string> held;      /* series the test holds as writer */
    std::vector<MetricsDefinition *> metrics;
    std::string previousTz;
    bool hadTz = false;
    uint8_t zoneWasApplied = 0;

    static int NoSync(int) { return 0; }

    void SetUp() override
    {
        const char *tz = getenv("TZ");
        hadTz = tz != nullptr;
        previousTz = tz ? tz : "";
        setenv("TZ", "Europe/Stockholm", 1);
        tzset();
        vmtest::ManagerTest::SetUp();
        clock.SetWall(kNow);
        zoneWasApplied = g_VaruRori.timeZoneApplied;
        g_VaruRori.timeZoneApplied = 1;
        /* Thousands of samples are written per test; syncing each is the
         * card's business, not what these tests look at. */
        g_FileEEPROM_Sync = NoSync;
        Progress_InitializeGlobal();
        ASSERT_GE(Folder_Create("metrics"), 0);
    }
    void TearDown() override
    {
        for (MetricsDefinition *m : metrics)
            MetricsDefinition_DisposePtr(&m);
        metrics.clear();
        ReleaseSeries();
        Progress_DisposeGlobal();
        g_FileEEPROM_Sync = fsync;
        g_VaruRori.timeZoneApplied = zoneWasApplied;
        vmtest::ManagerTest::TearDown();
        if (hadTz)
            setenv("TZ", previousTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    void ReleaseSeries()
    {
        for (const std::string &id : held)
            TimeSeriesRegistry_Release(id.c_str(), 1);
        held.clear();
    }

    /* A series the test writes (held as writer until the end). */
    TimeSeries *Series(const char *id, uint64_t start, uint64_t interval, const Samples &samples,
                       uint8_t type = FLOAT)
    {
        TimeSeries *series = nullptr;
        int result = TimeSeriesRegistry_Acquire(id, 1, &series);
        EXPECT_GE(result, 0) << id;
        if (result < 0)
            return nullptr;
        held.push_back(id);
        if (result == 1) {
            EXPECT_EQ(TimeSeries_Create(series, start, interval, type), 0);
        }
        Append(series, samples);
        return series;
    }
    static void Append(TimeSeries *series, const Samples &samples)
    {
        for (const auto &sample : samples) {
            uint64_t t = sample.first;
            ComValue v = Number(series->type, sample.second);
            EXPECT_EQ(TimeSeries_SetValue(series, &t, &v, 1), 0);
        }
    }

    /* A metric from its document text; NULL (and the code) when it fails. */
    MetricsDefinition *Define(const std::string &text, int *code = nullptr)
    {
        json_t *document = vmtest::Json(text);
        MetricsDefinition *metric = nullptr;
        int result = MetricsDefinition_InitializePtr(document, &metric);
        json_decref(document);
        if (code)
            *code = result;
        if (result == 0)
            metrics.push_back(metric);
        return metric;
    }
    void Drop(MetricsDefinition *metric)
    {
        for (auto it = metrics.begin(); it != metrics.end(); ++it)
            if (*it == metric) {
                metrics.erase(it);
                break;
            }
        MetricsDefinition_DisposePtr(&metric);
    }

    /* One work call with a pass budget; the reads it spent. */
    uint32_t Pass(MetricsDefinition *metric, uint32_t budget = 512)
    {
        uint32_t left = budget;
        MetricsDefinition_Work(metric, clock.mono, &left);
        return budget - left;
    }
    /* Passes 20 ms apart until the metric asks for no more at once. */
    int CatchUp(MetricsDefinition *metric, uint32_t budget = 512, int limit = 100000)
    {
        int passes = 0;
        do {
            clock.Advance(20);
            Pass(metric, budget);
            passes++;
        } while (metric->nextPoll <= clock.mono && passes < limit);
        return passes;
    }
    /* Every stored slot of the output: slot time and value. */
    static std::map<uint64_t, double> Stored(MetricsDefinition *metric)
    {
        std::map<uint64_t, double> out;
        TimeSeries *series = metric->output;
        if (!series)
            return out;
        uint64_t end = TimeSeries_GetEndTime(series);
        for (uint64_t t = series->start; t < end; t += series->interval) {
            uint64_t at = t;
            ComValue v;
            ComValue_Clear(&v);
            if (TimeSeries_GetValue(series, &at, &v, 0) == 0)
                out[at] = ComValue_ToDouble(&v);
        }
        return out;
    }
    static std::string Output(const char *metricId)
    {
        uuid id;
        uuid_GenerateHash(&id, (std::string("metric:") + metricId).c_str());
        return id.text;
    }
};

} // namespace metricstest

namespace metricstest {

/* The oracle for closed slots: sqlite3 grouping the same samples by
 * (t - start) / len. Per slot start: min, max and count. */
struct SlotFigures {
    double min, max;
    long long count;
};

inline std::map<uint64_t, SlotFigures> SqliteSlots(const Samples &samples, uint64_t start, uint64_t length,
                                                   uint64_t end)
{
    std::string csv;
    for (const auto &s : samples)
        if (s.first >= start && s.first < end)
            csv += std::to_string((unsigned long long)s.first) + "," + std::to_string((double)s.second) + "\n";
    WriteWholeFile("oracle.csv", csv);
    std::string sql = "CREATE TABLE s(t INTEGER, v REAL);\n.mode csv\n.import oracle.csv s\n"
                      "SELECT " + std::to_string((unsigned long long)start) + " + ((t - " +
                      std::to_string((unsigned long long)start) + ") / " + std::to_string((unsigned long long)length) +
                      ") * " + std::to_string((unsigned long long)length) +
                      " AS slot, MIN(v), MAX(v), COUNT(*) FROM s GROUP BY slot ORDER BY slot;\n";
    WriteWholeFile("oracle.sql", sql);
    std::string out = RunCommand("sqlite3 :memory: < oracle.sql");
    std::map<uint64_t, SlotFigures> slots;
    for (const std::string &line : SplitLines(out)) {
        unsigned long long slot = 0;
        SlotFigures f{};
        if (sscanf(line.c_str(), "%llu,%lf,%lf,%lld", &slot, &f.min, &f.max, &f.count) == 4)
            slots[(uint64_t)slot] = f;
    }
    return slots;
}

} // namespace metricstest
