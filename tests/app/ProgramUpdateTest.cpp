/* The program file across an update: what an install leaves beside the
 * program, what a start makes of what a cut install or a program that
 * cannot run left, and the restart that falls back to the backup. */
#include "LogCapture.h"
#include "TestSupport.h"

#include "VexaController.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

struct ProgramUpdate : ::testing::Test {
    InTempDir here;
    LogCapture log;

    static bool Exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }
    static ino_t Inode(const std::string &name)
    {
        struct stat status;
        return stat(name.c_str(), &status) == 0 ? status.st_ino : 0;
    }
    static void Digest(const std::string &text, uint8_t md5[16])
    {
        WriteWholeFile("digest.in", text);
        const std::string hex = RunCommand("md5sum digest.in");
        for (int i = 0; i < 16; i++)
            md5[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
        unlink("digest.in");
    }
    std::string AbsolutePath(const std::string &name) const { return here.dir.File(name); }
};

TEST_F(ProgramUpdate, AnInstallReplacesTheProgramWholeOrNotAtAllAndKeepsTheOldBeside)
{
    struct Case {
        const char *name;
        bool download;              /* the downloaded file is there */
        const char *digestOf;       /* what the digest handed over is the MD5 of */
        bool programBefore;         /* a program to replace */
        int result;
        const char *logged;
    };
    const Case cases[] = {
        {"installs and keeps the old program", true, "new program", true, 0, nullptr},
        {"installs the first program", true, "new program", false, 0, nullptr},
        {"a download gone before the copy", false, "new program", true, -1, "File_Copy failed"},
        {"a copy that does not match the digest", true, "another program", true, -2,
         "does not match its digest"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir folder;
        LogCapture caseLog;
        if (c.programBefore) {
            WriteWholeFile("VexaController", "old program");
            chmod("VexaController", 0755);
        }
        WriteWholeFile("VexaController.bak", "an older backup");
        if (c.download)
            WriteWholeFile("software.bin", "new program");
        uint8_t md5[16];
        Digest(c.digestOf, md5);
        EXPECT_EQ(c.result, VexaController_OTAInstall("software.bin", "VexaController", md5));
        EXPECT_FALSE(Exists("VexaController.new")) << "no copy is left beside";
        if (c.result == 0) {
            EXPECT_EQ("new program", ReadWholeFile("VexaController"));
            EXPECT_EQ(0, access("VexaController", X_OK));
            EXPECT_EQ(c.programBefore ? "old program" : "an older backup", ReadWholeFile("VexaController.bak"));
            EXPECT_TRUE(caseLog.lines.empty());
        } else {
            EXPECT_EQ(c.programBefore ? "old program" : "", ReadWholeFile("VexaController"));
            EXPECT_EQ("an older backup", ReadWholeFile("VexaController.bak"));
            EXPECT_TRUE(caseLog.Contains(c.logged));
        }
    }
}

/* A start: what it finds beside the program, from which file it runs,
 * and what it leaves. */
TEST_F(ProgramUpdate, AStartPutsTheBackupBackWhenItRunsAndDropsWhatNeverTookThePlace)
{
    struct Case {
        const char *name;
        std::function<void()> arrange;
        const char *running;        /* the file the start runs from */
        const char *program;        /* "VexaController" afterwards */
        const char *asideAs;        /* the content set aside as ".corrupt", or NULL */
        bool logged;
    };
    const Case cases[] = {
        {"a copy cut short beside the old program",
         [] {
             WriteWholeFile("VexaController", "old program");
             WriteWholeFile("VexaController.new", "new pro");
         },
         "VexaController", "old program", nullptr, false},
        {"the backup runs: the program there could not be executed",
         [] {
             WriteWholeFile("VexaController", "garbage");
             WriteWholeFile("VexaController.bak", "old program");
         },
         "VexaController.bak", "old program", "garbage", true},
        {"the backup runs: no program under the name",
         [] { WriteWholeFile("VexaController.bak", "old program"); }, "VexaController.bak", "old program", nullptr,
         true},
        {"the backup runs and is the program already",
         [] {
             WriteWholeFile("VexaController.bak", "old program");
             ASSERT_EQ(0, link("VexaController.bak", "VexaController"));
         },
         "VexaController.bak", "old program", nullptr, false},
        {"the new program runs beside its backup",
         [] {
             WriteWholeFile("VexaController", "new program");
             WriteWholeFile("VexaController.bak", "old program");
         },
         "VexaController", "new program", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InTempDir folder;
        LogCapture caseLog;
        c.arrange();
        const std::string running = folder.dir.File(c.running);
        VexaController_OTARecover(running.c_str());
        EXPECT_FALSE(Exists("VexaController.new"));
        EXPECT_EQ(c.program, ReadWholeFile("VexaController"));
        if (std::string(c.running) == "VexaController.bak") {
            EXPECT_EQ(Inode("VexaController"), Inode("VexaController.bak")) << "the backup is the program again";
        }
        if (c.asideAs) {
            EXPECT_EQ(c.asideAs, ReadWholeFile("VexaController.corrupt"));
        } else {
            EXPECT_FALSE(Exists("VexaController.corrupt"));
        }
        EXPECT_EQ(c.logged, caseLog.Contains("The updated program could not be started"));
        /* once up, the program as it runs now drops the backup, unless it is the backup */
        VexaController_OTAConfirm(running.c_str());
        EXPECT_EQ(std::string(c.running) == "VexaController.bak", Exists("VexaController.bak"));
        EXPECT_EQ(c.program, ReadWholeFile("VexaController"));
    }
}

/* The restart in a child: what ran, by its output. */
std::string RestartFrom(const std::string &running)
{
    int pipes[2];
    if (pipe(pipes) != 0)
        return "<no pipe>";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipes[1], 1);
        close(pipes[0]);
        char *argv[] = {(char *)"VexaController", (char *)"daemon", nullptr};
        VexaController_OTAExecute(running.c_str(), argv);
        printf("neither ran\n");
        fflush(stdout);
        _exit(3);
    }
    close(pipes[1]);
    std::string out;
    char buffer[256];
    ssize_t got;
    while ((got = read(pipes[0], buffer, sizeof(buffer))) > 0)
        out.append(buffer, (size_t)got);
    close(pipes[0]);
    waitpid(pid, nullptr, 0);
    return out;
}

TEST_F(ProgramUpdate, ARestartRunsTheProgramAndItsBackupWhenTheProgramCannotBeExecuted)
{
    const std::string program = AbsolutePath("VexaController"), backup = program + ".bak";
    auto script = [](const std::string &path, const std::string &says) {
        WriteWholeFile(path, "#!/bin/sh\necho " + says + " \"$1\"\n");
        chmod(path.c_str(), 0755);
    };
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::string running;
        const char *ran;
    };
    const Case cases[] = {
        {"the program runs", [&] { script(program, "program"); script(backup, "backup"); }, program,
         "program daemon\n"},
        {"a program that is no program gives way to the backup",
         [&] {
             WriteWholeFile(program, "\x7f" "ELF cut short");
             chmod(program.c_str(), 0755);
             script(backup, "backup");
         },
         program, "backup daemon\n"},
        {"no program at all", [&] { unlink(program.c_str()); script(backup, "backup"); }, program,
         "backup daemon\n"},
        {"run from the backup, the program under its name runs", [&] { script(program, "program"); }, backup,
         "program daemon\n"},
        {"neither can run", [&] { unlink(program.c_str()); unlink(backup.c_str()); }, program, "neither ran\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(c.ran, RestartFrom(c.running));
    }
}

}  // namespace
