/* What the spot-price tests share: the wall clock and the time zone of a
 * Swedish controller (TZ "CET-1CEST,M3.5.0,M10.5.0/3"), a working folder
 * for "TS", a sandbox root for the CA bundle, a config document with the
 * price area, and the outside oracles: Debian's python3 with zoneinfo
 * "Europe/Stockholm" for instants and the fixture rows, sqlite3 for the
 * window figures over the same rows. */
#pragma once

#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/Spotprice/Spotprice.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "VaruRori.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "WebPeer.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <stdlib.h>
#include <time.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> Python(const std::string &body)
{
    TempDir dir;
    WriteWholeFile(dir.File("oracle.py"), "import datetime, zoneinfo\nZ = zoneinfo.ZoneInfo('Europe/Stockholm')\n"
                                          "UTC = datetime.timezone.utc\n" + body);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("oracle.py"), &status);
    EXPECT_EQ(status, 0) << body;
    return SplitLines(out);
}

/* Epoch ms of a local Stockholm time "YYYY-MM-DD HH:MM" (the first of a
 * repeated hour). */
inline uint64_t LocalMs(const std::string &text)
{
    std::vector<std::string> lines = Python(
        "print(int(datetime.datetime.strptime('" + text + "', '%Y-%m-%d %H:%M').replace(tzinfo=Z).timestamp()))\n");
    return lines.empty() ? 0 : strtoull(lines[0].c_str(), nullptr, 10) * 1000ULL;
}

/* One fixture row as the oracle placed it. */
struct PriceRow {
    uint64_t ms;
    double sek;
};

/* The figures sqlite3 computes over the fixture files for [from, to). */
struct SqlWindow {
    int count = 0;
    double minimum = 0, maximum = 0, mean = 0;
    uint64_t minimumMs = 0, maximumMs = 0;
    int minimumTies = 0;      /* rows holding the minimum */
};

inline SqlWindow SqliteWindow(const std::vector<std::string> &files, uint64_t fromMs, uint64_t toMs)
{
    std::string rows;
    for (const std::string &f : files)
        rows += std::string(rows.empty() ? "" : " union all ") +
                "select unixepoch(json_extract(value, '$.time_start')) t, json_extract(value, '$.SEK_per_kWh') * 100.0 p"
                " from json_each(readfile('" + f + "'))";
    std::string from = std::to_string(fromMs / 1000), to = std::to_string(toMs / 1000);
    std::string in = "(select * from r where t >= " + from + " and t < " + to + ")";
    std::string sql = "with r as (" + rows + ") select count(*), coalesce(min(p), 0), coalesce(max(p), 0), "
                      "coalesce(avg(p), 0), coalesce((select t from " + in + " order by p, t limit 1), 0), "
                      "coalesce((select t from " + in + " order by p desc, t limit 1), 0), "
                      "(select count(*) from " + in + " where p = (select min(p) from " + in + ")) from " + in + ";";
    int status = -1;
    std::string out = RunCommand("sqlite3 -separator ' ' :memory: \"" + sql + "\"", &status);
    EXPECT_EQ(status, 0) << sql;
    SqlWindow w;
    std::istringstream in2(out);
    unsigned long long minT = 0, maxT = 0;
    in2 >> w.count >> w.minimum >> w.maximum >> w.mean >> minT >> maxT >> w.minimumTies;
    w.minimumMs = minT * 1000ULL;
    w.maximumMs = maxT * 1000ULL;
    return w;
}

/* Writes the price answers of these local days for the area under folder
 * (at the service's paths) with tests/peers/spotprice_fixture.py and
 * returns the oracle's rows. */
inline std::vector<PriceRow> SpotpriceAnswers_Write(const std::string &folder, int area,
                                                    const std::vector<std::string> &days)
{
    std::string args;
    for (const std::string &d : days)
        args += " " + d;
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/spotprice_fixture.py '" + folder +
                                     "' " + std::to_string(area) + args,
                                 &status);
    EXPECT_EQ(status, 0);
    std::vector<PriceRow> rows;
    for (const std::string &line : SplitLines(out)) {
        PriceRow r;
        r.ms = strtoull(line.c_str(), nullptr, 10) * 1000ULL;
        r.sek = strtod(line.c_str() + line.find(' ') + 1, nullptr);
        rows.push_back(r);
    }
    return rows;
}

/* The path of one day's answer under folder. */
inline std::string SpotpriceAnswers_DayFile(const std::string &folder, int area, const std::string &day)
{
    return folder + "/api/v1/prices/" + day.substr(0, 4) + "/" + day.substr(5, 2) + "-" + day.substr(8, 2) + "_SE" +
           std::to_string(area) + ".json";
}

/* An answer handed to the live source (or to the source of that id) as
 * the HTTP client hands it over. */
inline void SpotpriceAnswers_Deliver(const std::string &body, int event = SimpleHTTPClient_Event_Done,
                                     int32_t error = 0, uint32_t sourceId = 0)
{
    SimpleHTTPClient client{};
    client.response.readPtr = (uint8_t *)body.data();
    client.response.unread = (uint32_t)body.size();
    client.error = error;
    Spotprice_Callback((void *)(uintptr_t)(sourceId ? sourceId : (g_Spotprice ? g_Spotprice->id : 0)), event, &client);
}

struct SpotpriceFixture : ::testing::Test {
    TestClock clock;
    InTempDir work;
    SandboxRoot root;
    LogCapture log;
    int subscriber = 0;
    std::string fixtures;     /* the folder the price answers are written to */

    void SetUp() override
    {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
        g_VaruRori.timeZoneApplied = 1;
        g_VaruRori.config = json_pack("{s:i}", "area", 3);
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        fixtures = work.dir.File("fixtures");
    }
    void TearDown() override
    {
        while (g_Spotprice)
            Spotprice_DisposeGlobal(LinkedList_GetFirst(&g_Spotprice->subscribers));
        WebPeer_EndRequests(&clock.mono);
        StateMachineWorker_Dispose();
        TimeSeriesRegistry_Dispose();
        Spotprice_SetHost(nullptr);
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
        g_VaruRori.timeZoneApplied = 0;
        unsetenv("TZ");
        tzset();
    }

    void SetArea(int area) { json_object_set_new(g_VaruRori.config, "area", json_integer(area)); }

    /* Writes the answers of these local days for the area and returns the
     * oracle's rows. */
    std::vector<PriceRow> WriteDays(int area, const std::vector<std::string> &days)
    {
        return SpotpriceAnswers_Write(fixtures, area, days);
    }
    std::string DayFile(int area, const std::string &day) const { return SpotpriceAnswers_DayFile(fixtures, area, day); }

    /* The answer of a request as the HTTP client hands it over. */
    void Deliver(const std::string &body, int event = SimpleHTTPClient_Event_Done, int32_t error = 0,
                 uint32_t sourceId = 0)
    {
        SpotpriceAnswers_Deliver(body, event, error, sourceId);
    }

    /* öre in the slot holding ms, or -1 when it has none. */
    double Stored(uint64_t ms)
    {
        DateTimeMS t;
        DateTimeMS_SetEpoch(&t, ms);
        float price = 0;
        return SpotpriceServer_GetValue(g_Spotprice, &t, &price) == 0 ? price : -1.0;
    }

    bool Logged(int32_t level, const std::string &message) const
    {
        for (const LoggedLine &l : log.lines)
            if (l.level == level && l.message == message)
                return true;
        return false;
    }

    void Turn()
    {
        uint64_t now = clock.mono;
        StateMachineWorker_Work(&now);
    }
    template <typename F> bool RunUntil(F done, int ms = 60000) { return WebPeer_RunUntil(&clock.mono, done, ms); }
};
