/* What the file and folder tests share: a fresh working directory the test
 * runs in (the data folder), VEXA_ROOT cleared or set to a sandbox, and a
 * log sink that keeps every line so a test can check what was reported. */
#pragma once

#include "Libs/NLog/NLog.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct LoggedLine {
    int32_t level;
    std::string tag;
    std::string message;
};

inline std::vector<LoggedLine> &LoggedLines()
{
    static std::vector<LoggedLine> lines;
    return lines;
}

inline void CaptureSink_Write(NLogSink *, const NLogEntry *entry)
{
    LoggedLines().push_back({entry->level, entry->tag ? entry->tag : "", entry->message ? entry->message : ""});
}

inline NLogSink g_CaptureSink = {"capture", 0, CaptureSink_Write, nullptr, nullptr};

/* 1 when a line of that level and tag holds the text. */
inline bool Logged(int32_t level, const std::string &tag, const std::string &text)
{
    for (const LoggedLine &line : LoggedLines())
        if (line.level == level && line.tag == tag && line.message.find(text) != std::string::npos)
            return true;
    return false;
}

/* Runs the test inside its own folder with VEXA_ROOT unset; a test that
 * needs platform paths adds a Sandbox. */
struct InDataFolder : ::testing::Test {
    TempDir dir;
    std::string previousDirectory;
    std::string previousRoot;
    bool hadRoot = false;

    void SetUp() override
    {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof(buffer)), nullptr);
        previousDirectory = buffer;
        const char *root = getenv("VEXA_ROOT");
        hadRoot = root != nullptr;
        if (root)
            previousRoot = root;
        unsetenv("VEXA_ROOT");
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        NLog_Initialize();
        NLog_AddSink(&g_CaptureSink);
        LoggedLines().clear();
    }

    void TearDown() override
    {
        ASSERT_EQ(chdir(previousDirectory.c_str()), 0);
        if (hadRoot)
            setenv("VEXA_ROOT", previousRoot.c_str(), 1);
        else
            unsetenv("VEXA_ROOT");
    }

    std::string Here(const std::string &name) const { return dir.File(name); }
};

inline bool Exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

inline bool IsFolder(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

inline void MakeFolder(const std::string &path)
{
    ASSERT_EQ(mkdir(path.c_str(), 0777), 0) << path;
}
