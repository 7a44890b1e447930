/* What the weather tests share: a wall clock they set, the configuration
 * with a location, answers written by tests/peers/weather_fixture.py and
 * handed over as the HTTP client hands them, and python3 as the oracle of
 * the day figures, recomputed from the same fixture with its
 * "utc_offset_seconds". */
#pragma once

#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/Weather/Weather.h"
#include "VaruRori.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "WebPeer.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <string>
#include <vector>

constexpr uint64_t kWeatherNow = 1761476400ULL;    /* 2025-10-26 11:00:00 UTC */

/* Writes a forecast answer for kWeatherNow with tests/peers/
 * weather_fixture.py at path; returns the path. */
inline std::string WeatherAnswers_Write(const std::string &path, int hours, int offset,
                                        const std::string &interval = "900")
{
    int status = -1;
    RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/weather_fixture.py '" + path + "' " +
                   std::to_string(kWeatherNow) + " " + std::to_string(hours) + " " + std::to_string(offset) + " " +
                   interval,
               &status);
    EXPECT_EQ(status, 0);
    return path;
}

/* An answer handed to the live poller as the HTTP client hands it over. */
inline void WeatherAnswers_Deliver(const std::string &body, int event = SimpleHTTPClient_Event_Done, int32_t error = 0)
{
    SimpleHTTPClient client{};
    client.response.readPtr = (uint8_t *)body.data();
    client.response.unread = (uint32_t)body.size();
    client.error = error;
    Weather_Callback((void *)(uintptr_t)(g_Weather ? g_Weather->id : 0), event, &client);
}

struct WeatherFixture : ::testing::Test {
    TestClock clock{kWeatherNow * 1000ULL + 120000};
    InTempDir work;
    SandboxRoot root;
    LogCapture log;
    int user = 0;

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        g_VaruRori.config = json_pack("{s:{s:f,s:f},s:{s:s}}", "location", "lat", 59.3293, "lon", 18.0686, "timezone",
                                      "region", "Europe/Stockholm");
    }
    void TearDown() override
    {
        while (g_Weather)
            Weather_DisposeGlobal(LinkedList_GetFirst(&g_Weather->users));
        WebPeer_EndRequests(&clock.mono);
        StateMachineWorker_Dispose();
        Weather_SetHost(nullptr);
        json_decref(g_VaruRori.config);
        g_VaruRori.config = nullptr;
    }

    uint64_t NowSeconds() const { return clock.wall / 1000; }

    /* The path of a fixture answer written for now. */
    std::string WriteAnswer(const std::string &name, int hours, int offset, const std::string &interval = "900")
    {
        return WeatherAnswers_Write(work.dir.File(name), hours, offset, interval);
    }

    void Deliver(const std::string &body, int event = SimpleHTTPClient_Event_Done, int32_t error = 0)
    {
        WeatherAnswers_Deliver(body, event, error);
    }

    bool Logged(int32_t level, const std::string &message) const
    {
        for (const LoggedLine &l : log.lines)
            if (l.level == level && l.message.rfind(message, 0) == 0)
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
