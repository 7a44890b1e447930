/* The reset script in a sandbox root: its text checked by shellcheck and
 * sh -n, its calls (as the stub tools record them) against the steps it
 * must take, on the main path and when tools fail on command; and the
 * launcher: a private folder, the modes, a session of its own that
 * outlives the controller. */
#include "FactoryResetTestSupport.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace fr;

namespace {

const char *const TAG_LOG = "logger -t vexa-factory-reset ";

std::string Mode(const std::string &path)
{
    std::string out = RunCommand("stat -c %a '" + path + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

struct ResetScript : ::testing::Test {
    void SetUp() override
    {
        // A failed ASSERT here keeps gtest from running the test body, so the script is not tried
        // where its namespaces cannot be made.
        ASSERT_EQ(0, system("/usr/bin/unshare -rm /bin/true")) << "the sandbox needs user and mount namespaces";
        folder = box.Path("/tmp/run");
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        mkdir(box.Path("/etc/vexa/certs").c_str(), 0700);
        WriteWholeFile(box.Path("/etc/vexa/owner.trust"), "owners");
        WriteWholeFile(box.Path("/etc/wrap.key"), "wrap");
        ASSERT_EQ(0, FactoryReset_SetShell(box.Shell().c_str()));
    }
    // The sandbox's shell belongs to this test alone. A launcher called by a later test then finds
    // a path that does not exist and cannot start the reset on the host.
    void TearDown() override { FactoryReset_SetShell(NO_HOST_SHELL); }

    std::string R() const { return box.root.dir.path + "/"; }
    std::string Card() const { return box.Path("/mnt/Vexa"); }
    std::string Disk() const { return box.Path("/dev/sda1"); }
    std::string Archive() const { return folder + "/vexa-factory-keep.tgz"; }
    std::string Led() const { return ReadWholeFile(box.Path("/sys/class/gpio/gpio22/value")); }

    SandboxRoot sandbox;
    // box keeps a reference to sandbox, which therefore has to be declared first: members are
    // built in this order and destroyed in reverse.
    ResetSandbox box{sandbox};
    std::string folder;
};

} // namespace

TEST_F(ResetScript, TextPassesShellcheckAndQuotesEveryPath)
{
    static char text[8192];
    ASSERT_GT(FactoryReset_ScriptText(folder.c_str(), text, sizeof(text)), 0);
    WriteWholeFile(folder + "/s.sh", text);
    int status = -1;
    std::string out = RunCommand("shellcheck -s sh '" + folder + "/s.sh' 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    RunCommand("sh -n '" + folder + "/s.sh' 2>&1", &status);
    EXPECT_EQ(0, status);
    // 200 bytes are fewer than the text needs. The answer has to be -1, because a cut text would
    // be a script that ends between two steps.
    EXPECT_EQ(-1, FactoryReset_ScriptText(folder.c_str(), text, 200)) << "a text that does not fit is refused";

    /* On the board, with no sandbox root, the paths are the board's own. */
    unsetenv("VEXA_ROOT");
    ASSERT_GT(FactoryReset_ScriptText("/tmp/vexa-factory-reset.abc123", text, sizeof(text)), 0);
    setenv("VEXA_ROOT", box.root.dir.path.c_str(), 1);
    EXPECT_NE(nullptr, strstr(text, "ROOT='/'\nARCHIVE='/tmp/vexa-factory-reset.abc123/vexa-factory-keep.tgz'\n"
                                    "CARD='/mnt/Vexa'\nDISK='/dev/sda1'\nOVERLAY='/overlay'\nGPIO='/sys/class/gpio'\n"
                                    "INIT='/etc/init.d/VexaController'\nBIN='/usr/bin/VexaController'\n"
                                    "CONSOLE='/dev/console'\numask 077\n"))
        << text;

    /* A root with shell syntax in its name stays one literal word. */
    std::string hostile = box.root.dir.path + "/a'b $(touch x) `touch y`";
    // A quote would end the quoted word early, after which the space would split it and $(...) and
    // the backticks would run. The script folder gets a quote as well.
    setenv("VEXA_ROOT", hostile.c_str(), 1);
    ASSERT_GT(FactoryReset_ScriptText("/f'o", text, sizeof(text)), 0);
    setenv("VEXA_ROOT", box.root.dir.path.c_str(), 1);
    // Cuts the text before the umask line, so that just the assignments run and none of the reset
    // steps; the printf then shows what the shell made of them.
    std::string header(text, strstr(text, "umask 077") - text);
    WriteWholeFile(folder + "/h.sh", header + "printf '%s|%s|%s' \"$CARD\" \"$ARCHIVE\" \"$ROOT\"\n");
    EXPECT_EQ(hostile + "/mnt/Vexa|/f'o/vexa-factory-keep.tgz|" + hostile + "/",
              RunCommand("cd '" + folder + "' && sh h.sh"));
    struct stat st;
    EXPECT_NE(0, stat((folder + "/x").c_str(), &st));
    EXPECT_NE(0, stat((folder + "/y").c_str(), &st));
}

TEST_F(ResetScript, MainPathSavesStopsFormatsResetsAndReboots)
{
    ASSERT_EQ(0, box.RunText(folder));
    std::string L = TAG_LOG;
    std::string A = Archive(), C = Card(), D = Disk();
    // The whole log is compared, so an extra or a missing call fails too. The order carries the
    // rules: the keep set is packed before anything is wiped, the card is unmounted before it is
    // formatted, and the archive is copied into the overlay after jffs2reset, which would
    // otherwise wipe it with the rest.
    std::vector<std::string> expected = {
        "rm -f " + A,
        "tar -czf " + A + " -C " + R() + " etc/vexa etc/wrap.key",
        L + "keep set saved (etc/vexa etc/wrap.key)",
        L + "stopping controller",
        "VexaController stop",
        "pgrep VaruRori",
        "pgrep VaruRoriHealth",
        "pgrep VexaController",
        "sync",
        "fuser -km " + C,
        "sleep 1",
        "umount " + C,
        "sleep 1",
        L + "formatting " + D,
        "mkfs.ext4 -F -L Vexa " + D,
        "mkdir -p " + C,
        "mount -t ext4 " + D + " " + C,
        "cp " + box.Path("/usr/bin/VexaController") + " " + C + "/VexaController",
        "chmod 755 " + C + "/VexaController",
        "rm -rf " + C + "/lost+found",
        "sync",
        "umount " + C,
        L + "card formatted, shipped binary restored",
        L + "resetting the OS overlay",
        "jffs2reset -y",
        "cp " + A + " " + box.Path("/overlay/sysupgrade.tgz"),
        "sync",
        L + "overlay reset, keep set staged for the next boot",
        L + "done, rebooting",
        "sync",
        "sleep 1",
        "reboot",
    };
    EXPECT_EQ(Join(expected), Join(box.Log()));
    EXPECT_EQ("1\n", Led()) << "the red LED stays on";
    // Comes from the script's umask 077, which turns the 666 of a newly made file into 600.
    EXPECT_EQ("600", Mode(A)) << "the keep archive holds the device key and the wrap key";
    EXPECT_EQ("755", Mode(C + "/VexaController"));
    EXPECT_EQ("the shipped controller\n", ReadWholeFile(C + "/VexaController"));
    EXPECT_EQ(ReadWholeFile(A), ReadWholeFile(box.Path("/overlay/sysupgrade.tgz")));
    std::string listing = RunCommand("tar -tzf '" + A + "' | sort");
    EXPECT_EQ("etc/vexa/\netc/vexa/certs/\netc/vexa/owner.trust\netc/wrap.key\n", listing);
    std::string console = ReadWholeFile(box.Path("/dev/console"));
    EXPECT_NE(std::string::npos, console.find("vexa-factory-reset: keep set saved (etc/vexa etc/wrap.key)\n"));
    EXPECT_NE(std::string::npos, console.find("vexa-factory-reset: done, rebooting\n"));
}

TEST_F(ResetScript, FailedStepsAreLoggedAndTheUnitStillReboots)
{
    std::string L = TAG_LOG;
    struct Case {
        const char *name;
        // The tool fails that many calls and works again after them, so 1 tests a retry and 2 what
        // follows a failed retry.
        std::vector<std::pair<std::string, int>> fail;   /* tool, times */
        bool noKeepSet;
        // Other calls may stand between these lines, so a case names just the steps it is about.
        std::vector<std::string> inOrder;
        std::vector<std::string> absent;
        const char *led;
    };
    std::string C = Card(), D = Disk(), A = Archive();
    std::string stage = "cp " + A + " " + box.Path("/overlay/sysupgrade.tgz");
    std::string mount = "mount -t ext4 " + D + " " + C;
    // mkfs gets a second try with a doubled -F, umount a second try and then -l. The overlay
    // depends on the keep set: with no archive jffs2reset is not run, since the identity would be
    // lost with the overlay, and after a failed jffs2reset nothing is staged.
    Case cases[] = {
        {"mkfs fails once", {{"mkfs.ext4", 1}}, false,
         {"mkfs.ext4 -F -L Vexa " + D, L + "mkfs: mkfs.ext4: failed on command", "sleep 3",
          "mkfs.ext4 -F -F -L Vexa " + D, mount, L + "card formatted, shipped binary restored", "reboot"},
         {}, "1\n"},
        {"mkfs fails twice", {{"mkfs.ext4", 2}}, false,
         {"mkfs.ext4 -F -F -L Vexa " + D,
          L + "mkfs failed: mkfs.ext4: failed on command (the card is left as it is, firstRun.sh retries on the next "
              "boot)",
          "jffs2reset -y", stage, "reboot"},
         {mount, L + "card formatted, shipped binary restored"}, "0\n"},
        {"jffs2reset fails", {{"jffs2reset", 1}}, false,
         {"jffs2reset -y", L + "jffs2reset failed, OS settings are left as they are", L + "done, rebooting", "reboot"},
         {stage}, "1\n"},
        {"no keep set", {}, true,
         {"rm -f " + A, L + "keep set NOT saved, the OS overlay will not be reset", "rm -f " + A, "reboot"},
         {"jffs2reset -y", L + "resetting the OS overlay"}, "1\n"},
        {"tar fails", {{"tar", 1}}, false,
         {"tar -czf " + A + " -C " + R() + " etc/vexa etc/wrap.key",
          L + "keep set NOT saved, the OS overlay will not be reset", "rm -f " + A, "reboot"},
         {"jffs2reset -y"}, "1\n"},
        {"card busy once", {{"umount", 1}}, false,
         {"fuser -km " + C, "sleep 1", "umount " + C, "sleep 2", "umount " + C, "sleep 1", L + "formatting " + D},
         {"umount -l " + C}, "1\n"},
        {"card busy twice", {{"umount", 2}}, false,
         {"umount " + C, "sleep 2", "umount " + C, "umount -l " + C, "sleep 1", L + "formatting " + D}, {}, "1\n"},
        {"the keep set cannot be staged", {}, false,
         {"jffs2reset -y", stage, "sync", L + "keep set could NOT be staged, the identity will be lost",
          L + "done, rebooting", "reboot"},
         {L + "overlay reset, keep set staged for the next boot"}, "1\n"},
        {"controller slow to stop", {}, false,
         {"VexaController stop", "pgrep VaruRori", "sleep 1", "pgrep VaruRori", "sleep 1", "pgrep VaruRori",
          "sleep 1", "pgrep VaruRori", "pgrep VaruRoriHealth"},
         {}, "1\n"},
    };
    for (const Case &c : cases) {
        // The cases share one sandbox, so what the last one left (log, failure counts, staged
        // archive, removed folders) is cleared or made again first.
        WriteWholeFile(box.Stubs() + "/stub.log", "");
        for (const char *f : {"fail.mkfs.ext4", "fail.jffs2reset", "fail.tar", "fail.umount", "found.pgrep"})
            unlink((box.Stubs() + "/" + f).c_str());
        unlink(box.Path("/overlay/sysupgrade.tgz").c_str());
        mkdir(box.Path("/overlay").c_str(), 0755);
        RunCommand("rm -rf '" + box.Path("/etc/vexa") + "' '" + box.Path("/etc/wrap.key") + "'");
        if (!c.noKeepSet) {
            mkdir(box.Path("/etc/vexa").c_str(), 0700);
            WriteWholeFile(box.Path("/etc/vexa/owner.trust"), "owners");
            WriteWholeFile(box.Path("/etc/wrap.key"), "wrap");
        }
        for (const auto &f : c.fail)
            box.Fail(f.first, f.second);
        // Three finds give three rounds of pgrep and sleep 1; the fourth pgrep finds nothing and
        // the script goes on to the next process name.
        if (std::string(c.name) == "controller slow to stop")
            box.Found(3);
        if (std::string(c.name) == "the keep set cannot be staged") {
            // rmdir takes only an empty folder, so the archive staged by an earlier case has to be
            // gone by now.
            ASSERT_EQ(0, rmdir(box.Path("/overlay").c_str())) << "the copy into the overlay then fails";
        }
        // A failed step does not show in the exit status: the script has to answer 0 in every case
        // and tell of the failure through the log.
        EXPECT_EQ(0, box.RunText(folder)) << c.name;
        std::vector<std::string> log = box.Log();
        EXPECT_TRUE(InOrder(log, c.inOrder)) << c.name;
        for (const std::string &line : c.absent)
            EXPECT_FALSE(Has(log, line)) << c.name << ": " << line;
        ASSERT_FALSE(log.empty());
        EXPECT_EQ("reboot", log.back()) << c.name;
        EXPECT_EQ(c.led, Led()) << c.name;
        struct stat st;
        // All cases use the same folder, so this also catches an archive left from the case
        // before.
        if (c.noKeepSet || std::string(c.name) == "tar fails") {
            EXPECT_NE(0, stat(A.c_str(), &st)) << c.name << ": no partial archive is left";
        }
    }
}

TEST_F(ResetScript, ControllerThatNeverStopsIsWaitedForFifteenSeconds)
{
    box.Found(100);
    ASSERT_EQ(0, box.RunText(folder));
    std::vector<std::string> log = box.Log();
    // Whole lines are compared, so the polls for VaruRoriHealth are not counted here. One sleep 1
    // per poll makes fifteen seconds.
    EXPECT_EQ(15, std::count(log.begin(), log.end(), std::string("pgrep VaruRori")));
    EXPECT_TRUE(InOrder(log, {"VexaController stop", "pgrep VaruRori", "sleep 1", "pgrep VaruRoriHealth",
                              "pgrep VexaController", "sync", "fuser -km " + Card()}));
    EXPECT_EQ("reboot", log.back());
}

namespace {

/* The pid of the process whose command line names the path, or 0. */
pid_t FindRunning(const std::string &path)
{
    DIR *proc = opendir("/proc");
    pid_t found = 0;
    while (struct dirent *entry = proc ? readdir(proc) : nullptr) {
        pid_t pid = (pid_t)atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::string cmdline = ReadWholeFile(std::string("/proc/") + entry->d_name + "/cmdline");
        // Both texts are needed, as a process that merely names the path need not be the shell
        // running it; with several matches the last one read wins.
        if (cmdline.find(path) != std::string::npos && cmdline.find("/bin/sh") != std::string::npos)
            found = pid;
    }
    if (proc)
        closedir(proc);
    return found;
}

} // namespace

TEST_F(ResetScript, LauncherRunsTheScriptDetachedFromAPrivateFolder)
{
    LogCapture log;
    /* A name planted in the shared temp folder is neither followed nor used. */
    WriteWholeFile(box.Path("/tmp/target"), "keep me");
    ASSERT_EQ(0, symlink(box.Path("/tmp/target").c_str(), box.Path("/tmp/vexa-factory-reset.sh").c_str()));
    WriteWholeFile(box.Stubs() + "/slow.sleep", "");

    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // The child plays the controller, so that it can be killed without ending the test.
    pid_t controller = fork();
    ASSERT_GE(controller, 0);
    if (controller == 0) {
        int result = VexaController_FactoryReset_RunScript();
        // The launcher runs in the child, so the parent's memory does not learn the folder name;
        // it comes back through the pipe after the result, as "0 " and then the path.
        std::string message = std::to_string(result) + " " + FactoryReset_ScriptFolder();
        ssize_t ignored = write(ready[1], message.c_str(), message.size());
        (void)ignored;
        // Keeps the child alive until it is killed; _exit would leave without running the
        // destructors of the fixture that the parent still uses.
        pause();
        _exit(0);
    }
    // With its own write end open the parent would wait in read for ever if the child ended
    // without an answer.
    close(ready[1]);
    char message[1024] = {0};
    ASSERT_GT(read(ready[0], message, sizeof(message) - 1), 0);
    close(ready[0]);
    std::string reply = message;
    ASSERT_EQ("0 ", reply.substr(0, 2));
    std::string launched = reply.substr(2);
    std::string script = launched + "/vexa-factory-reset.sh";
    EXPECT_EQ(box.Path("/tmp/vexa-factory-reset."), launched.substr(0, launched.size() - 6));
    EXPECT_EQ("700", Mode(launched));
    EXPECT_EQ("700", Mode(script));

    pid_t running = 0;
    // The launcher can return before the script shows up in /proc; 300 tries 10 ms apart give it
    // about three seconds.
    for (int i = 0; i < 300 && !running; i++) {
        running = FindRunning(script);
        if (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(0, running) << "the script is running";
    std::string sid = RunCommand("ps -o sid= -p " + std::to_string(running));
    pid_t scriptSession = (pid_t)atoi(sid.c_str());
    // The child has kept the test's session and process group since the fork, so comparing with
    // the test's own covers the controller too.
    EXPECT_NE(getsid(0), scriptSession) << "a session of its own";
    EXPECT_NE(controller, scriptSession);
    EXPECT_EQ(0, getpgid(running) == getpgid(0)) << "not in the controller's process group";

    // The script has to reach its reboot without its starter; waitpid makes sure that the starter
    // is gone.
    kill(controller, SIGKILL);
    waitpid(controller, nullptr, 0);
    EXPECT_TRUE(box.WaitForReboot()) << Join(box.Log());
    EXPECT_EQ("keep me", ReadWholeFile(box.Path("/tmp/target")));
    EXPECT_EQ("600", Mode(launched + "/vexa-factory-keep.tgz"));
}

TEST_F(ResetScript, LauncherFailuresAreReported)
{
    LogCapture log;
    // The setter takes a path that does not exist; the failure shows when the launcher runs it, as
    // errno 2 (no such file) and -3.
    ASSERT_EQ(0, FactoryReset_SetShell("/nonexistent/sh"));
    EXPECT_EQ(-3, VexaController_FactoryReset_RunScript());
    std::string script = std::string(FactoryReset_ScriptFolder()) + "/vexa-factory-reset.sh";
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "FactoryReset", "exec /nonexistent/sh " + script + " failed: errno=2"));

    EXPECT_EQ(-1, FactoryReset_SetShell(""));
    EXPECT_EQ(-1, FactoryReset_SetShell(std::string(300, 'x').c_str()));

    // Without the temp folder the private folder cannot be made, so the launcher gives up with -1
    // before the shell matters.
    RunCommand("rm -rf '" + box.Path("/tmp") + "'");
    EXPECT_EQ(-1, VexaController_FactoryReset_RunScript());
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "FactoryReset",
                           "cannot create " + box.Path("/tmp/vexa-factory-reset.XXXXXX") + ": errno=2"));
}
