/* What the tests of the top level share: a sandboxed platform root, a
 * working directory of their own (the card), a test clock and the log
 * lines written while they run. */
#pragma once

#include "LogCapture.h"
#include "NetNamespace.h"
#include "TestSupport.h"
#include "VaruRori.h"

#include "Libs/Daemon/Args.h"
#include "Libs/NLog/NLog.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

/* The core dials its cloud router at start; a test that brings no router
 * of its own has it dial a loopback port where nothing listens, so no
 * name is looked up and nothing leaves the machine. */
inline void UseLoopbackRouter()
{
    if (!Args_Exist("rp-router")) {
        Args_Add("rp-router", "127.0.0.1");
        Args_Add("rp-router-port", "9");
    }
}

/* Restores TZ as the test found it. */
struct TimeZoneGuard {
    TimeZoneGuard()
    {
        const char *tz = getenv("TZ");
        had = tz != nullptr;
        if (had)
            value = tz;
    }
    ~TimeZoneGuard()
    {
        if (had)
            setenv("TZ", value.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool had;
    std::string value;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(previousDir, sizeof(previousDir)), nullptr);
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        NLog_SetGlobalLevel(NLOG_LEVEL_WRN);
        log.lines.clear();
        g_VaruRori_ConfigSync = fsync;
    }

    void TearDown() override
    {
        if (booted)
            VaruRori_Dispose();
        g_VaruRori_ConfigSync = fsync;
        NLog_SetGlobalLevel(NLOG_LEVEL_WRN);
        ASSERT_EQ(chdir(previousDir), 0);
    }

public:
    /* One start of the core with this MAC, as the controller does it. */
    void Boot(const uint8_t *mac = kMac)
    {
        if (booted)
            VaruRori_Dispose();
        log.lines.clear();
        UseLoopbackRouter();
        KeepShellyOffTheNetwork(work.path);
        VaruRori_Init(mac, "VexaController");
        booted = true;
    }

    void Shutdown()
    {
        if (booted)
            VaruRori_Dispose();
        booted = false;
    }

    std::string Path(const std::string &name) const { return work.File(name); }
    bool Exists(const std::string &name) const { return access(Path(name).c_str(), F_OK) == 0; }
    std::string Read(const std::string &name) const { return ReadWholeFile(Path(name)); }
    void Write(const std::string &name, const std::string &text) const { WriteWholeFile(Path(name), text); }

    /* The document in a file, parsed; NULL when it does not parse. */
    json_t *Load(const std::string &name) const
    {
        json_error_t error;
        return json_load_file(Path(name).c_str(), 0, &error);
    }

    static constexpr uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    static constexpr const char *kDeviceId = "a3d1e733-0000-0000-0000-021122334455";

    LogCapture log;
    TestClock clock;
    SandboxRoot root;
    TempDir work;
    char previousDir[PATH_MAX];
    bool booted = false;
};
