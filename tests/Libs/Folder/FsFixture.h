/* What the file and folder tests share: a fresh working directory the test
 * runs in (the data folder), VEXA_ROOT cleared or set to a sandbox, and a
 * log sink that keeps every line so a test can check what was reported. */
#pragma once

#include "Libs/NLog/NLog.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/* Runs the test inside its own folder with VEXA_ROOT unset; a test that
 * needs platform paths adds a Sandbox. */
struct InDataFolder : ::testing::Test {
    TempDir dir;
    LogCapture log;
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
