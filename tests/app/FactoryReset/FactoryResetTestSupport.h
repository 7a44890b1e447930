/* What the factory-reset tests share: the scripted seams (status LEDs, the
 * ROM lookup, the bootloader's erase; the last two pass through to the real
 * code on request) and a sandbox in which the reset script runs against stub
 * tools only. */
#pragma once

#include "FactoryReset.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace fr {

struct Seams {
    std::vector<std::pair<int32_t, int32_t>> leds;   /* (channel, mode) in call order */
    int romResult = -3;                              /* McuInstall_FindRomFile's answer */
    std::string romPath = "/usr/lib/vexa/firmware/PT_v3_12.ofw";
    uint32_t romVersion = 12;
    int romCalls = 0;
    std::string romQuery;                            /* "name id beta" of the last lookup */
    std::vector<int> eraseResults;                   /* EraseApp's answers in turn, then 0 */
    int eraseCalls = 0;
    /* The ROM lookup reads the ROM folder and the erase goes to the real
     * bootloader client (calls are still counted). */
    bool real = false;
};

extern Seams g_Seams;

/* The launcher's shell whenever a test has not set its sandbox's. */
const char *const NO_HOST_SHELL = "/nonexistent/no-host-shell";

inline void ResetSeams() { g_Seams = Seams(); }

/* The stub tools the script may find on its PATH. */
const char *const STUB_TOOLS[] = {"logger", "tar", "pgrep", "fuser", "umount", "mount", "mkfs.ext4",
                                  "jffs2reset", "reboot", "sync", "sleep", "cp", "rm", "mkdir", "chmod"};

/* A board's file tree under a fresh VEXA_ROOT: the card, the overlay, the
 * red LED's GPIO, the init script and the shipped binary, and a bin folder
 * of stubs. Shell() is a launcher that runs the script in a new user and
 * mount namespace with an emptied environment whose PATH is that folder. */
struct ResetSandbox {
    /* The tree is made in an existing sandbox root (folders it has already
     * are kept). */
    explicit ResetSandbox(const SandboxRoot &sandbox);
    std::string Path(const std::string &platformPath) const { return root.Path(platformPath); }
    std::string Stubs() const { return root.dir.path + "/stubs"; }
    std::string Shell() const { return Stubs() + "/shell"; }
    /* The tool fails its next count calls (pgrep: finds the process). */
    void Fail(const std::string &tool, int count) const;
    void Found(int count) const;
    /* The stub log, one call per line. */
    std::vector<std::string> Log() const;
    /* Runs the script's text in the sandbox as the launcher would, waits for
     * it and returns its exit status. */
    int RunText(const std::string &folder) const;
    /* Waits (at most ten seconds, a minute under emulation) for the stub
     * log to end in "reboot". */
    bool WaitForReboot() const;

    const SandboxRoot &root;
};

/* 1 when every expected line occurs in the log in this order. */
::testing::AssertionResult InOrder(const std::vector<std::string> &log, const std::vector<std::string> &expected);
bool Has(const std::vector<std::string> &log, const std::string &line);
std::string Join(const std::vector<std::string> &lines);

} // namespace fr
