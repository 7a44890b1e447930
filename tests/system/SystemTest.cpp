/* The whole program: the built VexaController started as a user or a
 * service manager would, on a terminal, without one, and as a daemon. */
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>

#include <sstream>

using namespace systemtest;

namespace {

/* The daemon's processes detach; as a subreaper this test stays their
 * parent, so it can wait for them and nothing is left behind. */
class DaemonTest : public SystemTest {
protected:
    void SetUp() override
    {
        if (Emulator())
            GTEST_SKIP() << SKIP_NO_SUBREAPER;
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    /* Each killed process is waited for: a zombie left unreaped would still
     * be listed under this parent and be taken for the next test's
     * supervisor. A worker whose supervisor was killed is reparented here,
     * so the sweep goes on until none is left. */
    void TearDown() override
    {
        for (int round = 0; round < 10; round++) {
            bool killed = false;
            for (const ProcessInfo &info : Processes())
                if (info.parent == getpid() && (info.name == "VaruRoriHealth" || info.name == "VaruRori")) {
                    kill(info.pid, SIGKILL);
                    waitpid(info.pid, nullptr, 0);
                    killed = true;
                }
            if (!killed)
                break;
            usleep(20000);
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0)
            ;
    }

    /* Starts the program as a daemon and waits until its worker has come
     * up: the supervisor's pid. */
    pid_t StartDaemon(const std::vector<std::string> &args, const std::string &program = kBinary,
                      const std::string &argv0 = "")
    {
        Controller starter;
        starter.Start(args, Input::DevNull, work.path, root.path, -1, program, argv0);
        int status = starter.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << starter.text;
        pid_t supervisor = WaitForProcess(getpid(), "VaruRoriHealth");
        EXPECT_GT(supervisor, 0);
        EXPECT_GT(WaitForProcess(supervisor, "VaruRori"), 0);
        EXPECT_TRUE(WaitForFile(work.File("config.json")));
        return supervisor;
    }

    std::string Log() { return ReadWholeFile(work.File("N_cur.log")); }
};

}  // namespace

TEST_F(SystemTest, InteractiveOnATerminalLogsItsStartRunsAndQuitsOnQ)
{
    Controller controller;
    controller.Start({}, Input::Terminal, work.path, root.path);
    ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
    ASSERT_TRUE(WaitForFile(work.File("config.json")));

    /* The statistics screen comes up once a second while the loop runs. */
    controller.Send("s");
    EXPECT_TRUE(controller.WaitFor("---------------- Tasks")) << controller.text;
    controller.Send("s");
    controller.Send("q");
    int status = controller.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Count(controller.text, kStartLine), 1) << "no re-execution";
    EXPECT_EQ(Count(controller.text, "RSA arithmetic: "), 1) << "the big-number back end is named once";
    EXPECT_NE(controller.text.find(kStopLine), std::string::npos);
    EXPECT_NE(ReadWholeFile(work.File("N_cur.log")).find(kStopLine), std::string::npos);
}

/* The terminal takes single keys without echo while the program runs and
 * is as it was once the program has ended, by "q" or by a signal. */
TEST_F(SystemTest, OnATerminalTheConsoleIsRawWhileItRunsAndRestoredAtTheEnd)
{
    for (bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "q");
        Controller controller;
        controller.Start({}, Input::Terminal, work.path, root.path);
        struct termios before;
        ASSERT_EQ(tcgetattr(controller.output, &before), 0);
        ASSERT_TRUE(before.c_lflag & ICANON);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        struct termios running = before;
        uint64_t end = NowMs() + kPatienceMs;
        while ((running.c_lflag & ICANON) && NowMs() < end) {
            controller.WaitFor("\x01never", 20);
            ASSERT_EQ(tcgetattr(controller.output, &running), 0);
        }
        EXPECT_FALSE(running.c_lflag & (ICANON | ECHO));

        if (bySignal)
            kill(controller.pid, SIGTERM);
        else
            controller.Send("q");
        int status = controller.Wait();
        if (bySignal) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        struct termios after;
        ASSERT_EQ(tcgetattr(controller.output, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

TEST_F(SystemTest, WithoutATerminalTheLoopReadsNoKeysSleepsAndEndsOnSigterm)
{
    for (Input mode : {Input::DevNull, Input::Pipe}) {
        SCOPED_TRACE(mode == Input::Pipe ? "stdin a pipe holding \"q\"" : "stdin /dev/null");
        Controller controller;
        controller.Start({}, mode, work.path, root.path);
        if (mode == Input::Pipe)
            controller.Send("q\n");
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;

        /* Every pass ends in the throttle's sleep: the voluntary switches
         * climb while the loop runs. A loop spinning on end of file would
         * not leave the processor. */
        long first = StatusField(controller.pid, "voluntary_ctxt_switches");
        ASSERT_GE(first, 0);
        uint64_t end = NowMs() + kPatienceMs;
        while (StatusField(controller.pid, "voluntary_ctxt_switches") < first + 500 && NowMs() < end)
            usleep(20000);
        EXPECT_GE(StatusField(controller.pid, "voluntary_ctxt_switches"), first + 500);
        EXPECT_EQ(waitpid(controller.pid, nullptr, WNOHANG), 0) << "still running";
        if (mode == Input::Pipe) {
            int unread = 0;
            ASSERT_EQ(ioctl(controller.inputPeek, FIONREAD, &unread), 0);
            EXPECT_EQ(unread, 2) << "nothing was read from standard input";
        }

        /* No handler is set in this mode: the signal ends the process. */
        kill(controller.pid, SIGTERM);
        int status = controller.Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
}

TEST_F(SystemTest, ASecondControllerOnTheSameFolderExitsAtOnce)
{
    Controller first;
    first.Start({}, Input::Terminal, work.path, root.path);
    ASSERT_TRUE(first.WaitFor(kStartLine)) << first.text;
    std::string log = ReadWholeFile(work.File("N_cur.log"));

    Controller second;
    second.Start({}, Input::DevNull, work.path, root.path);
    int status = second.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << second.text;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(second.text.find("Another VexaController runs in this working directory"), std::string::npos)
        << second.text;
    EXPECT_EQ(second.text.find(kStartLine), std::string::npos) << "it started nothing";
    EXPECT_EQ(ReadWholeFile(work.File("N_cur.log")).find("Another VexaController"), std::string::npos)
        << "nor touched the running one's log";
    EXPECT_EQ(waitpid(first.pid, nullptr, WNOHANG), 0) << "the first runs on";

    /* Another folder is another card. */
    TempDir elsewhere;
    Controller third;
    third.Start({}, Input::Terminal, elsewhere.path, root.path);
    EXPECT_TRUE(third.WaitFor(kStartLine)) << third.text;
    third.Send("q");
    first.Send("q");
    EXPECT_TRUE(WIFEXITED(first.Wait()));
    EXPECT_TRUE(WIFEXITED(third.Wait()));
}

TEST_F(SystemTest, WithoutEth0TheProgramExitsWithStatusOne)
{
    if (!NamespacesAllowed(false))
        GTEST_SKIP() << NETNS_SKIP_MESSAGE;
    Controller controller;
    controller.Start({}, Input::DevNull, work.path, root.path, 0);
    int status = controller.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(controller.text.find("Failed to get MAC from eth0."), std::string::npos) << controller.text;
    EXPECT_NE(access(work.File("config.json").c_str(), F_OK), 0) << "nothing else started";
}

TEST_F(SystemTest, TheMacOfEth0IsTheDeviceIdsAddress)
{
    if (!NamespacesAllowed(true))
        GTEST_SKIP() << NETNS_SKIP_MESSAGE;
    Controller controller;
    controller.Start({}, Input::Terminal, work.path, root.path, 1);
    ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
    ASSERT_TRUE(WaitForFile(work.File("config.json")));
    controller.Send("q");
    int status = controller.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << controller.text;
    EXPECT_NE(ReadWholeFile(work.File("config.json")).find("\"id\": \"a3d1e733-0000-0000-0000-021122334455\""),
              std::string::npos);
}

TEST_F(DaemonTest, SigtermStopsTheDaemonGracefully)
{
    pid_t supervisor = StartDaemon({"daemon"});
    ASSERT_GT(supervisor, 0);
    ASSERT_EQ(kill(supervisor, SIGTERM), 0);
    int status = WaitExit(supervisor);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    /* The worker ran its shut-down: only that writes the stop line. */
    EXPECT_EQ(Count(Log(), kStopLine), 1) << Log();
    EXPECT_EQ(Log().find("SIGKILL"), std::string::npos);
}

TEST_F(DaemonTest, RestartExecutesTheSameProgramWithTheSameArguments)
{
    /* argv[0] names no file in the working directory: the program is found
     * as the running one, not by its name. */
    const std::vector<std::string> args = {"daemon", "rp-router=router.invalid:9", "flag"};
    pid_t supervisor = StartDaemon(args, kBinary, "VexaController");
    ASSERT_GT(supervisor, 0);
    const std::string cmdline = ReadWholeFile("/proc/" + std::to_string(supervisor) + "/cmdline");

    /* SIGRTMIN asks for a restart: the supervisor stops its worker and the
     * program starts over, as a daemon again, from the same process. */
    ASSERT_EQ(kill(supervisor, SIGRTMIN), 0);
    int status = WaitExit(supervisor);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the re-executed program's starter";
    pid_t next = WaitForProcess(getpid(), "VaruRoriHealth", supervisor);
    ASSERT_GT(next, 0);
    EXPECT_EQ(ReadWholeFile("/proc/" + std::to_string(next) + "/cmdline"), cmdline);
    char exe[4096] = {0};
    ASSERT_GT(readlink(("/proc/" + std::to_string(next) + "/exe").c_str(), exe, sizeof(exe) - 1), 0);
    char expected[4096] = {0};
    ASSERT_NE(realpath(kBinary.c_str(), expected), nullptr);
    EXPECT_STREQ(exe, expected);
    ASSERT_GT(WaitForProcess(next, "VaruRori"), 0);

    ASSERT_EQ(kill(next, SIGTERM), 0);
    status = WaitExit(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(Count(Log(), kStopLine), 2) << Log();
}

TEST_F(DaemonTest, ASecondDaemonOnTheSameFolderExitsWhileTheFirstRuns)
{
    pid_t supervisor = StartDaemon({"daemon"});
    Controller second;
    second.Start({"daemon"}, Input::DevNull, work.path, root.path);
    int status = second.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << second.text;
    EXPECT_EQ(WEXITSTATUS(status), 1) << second.text;
    EXPECT_NE(second.text.find("Another VexaController runs in this working directory"), std::string::npos)
        << second.text;
    EXPECT_EQ(WaitForProcess(supervisor, "VaruRori") > 0, true) << "the first pair runs on";
}

TEST_F(DaemonTest, ARestartThatCannotExecuteExitsNonZero)
{
    TempDir bin;
    const std::string copy = bin.File("VexaController");
    WriteWholeFile(copy, ReadWholeFile(kBinary));
    ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
    pid_t supervisor = StartDaemon({"daemon"}, copy);
    ASSERT_GT(supervisor, 0);

    /* The program file may no longer be executed. */
    ASSERT_EQ(chmod(copy.c_str(), 0644), 0);
    ASSERT_EQ(kill(supervisor, SIGRTMIN), 0);
    int status = WaitExit(supervisor);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(Log().find("execv failed, falling back to exit"), std::string::npos) << Log();
    for (const ProcessInfo &info : Processes())
        EXPECT_FALSE(info.parent == getpid() && info.name == "VaruRoriHealth") << "no program started over";
}

/* Asks the supervisor to restart its worker: the new worker and the file
 * (its inode) it runs. */
static void RestartDaemon(pid_t supervisor, pid_t *next, ino_t *program)
{
    ASSERT_EQ(kill(supervisor, SIGRTMIN), 0);
    int status = WaitExit(supervisor);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    *next = WaitForProcess(getpid(), "VaruRoriHealth", supervisor);
    ASSERT_GT(*next, 0);
    struct stat running;
    ASSERT_EQ(stat(("/proc/" + std::to_string(*next) + "/exe").c_str(), &running), 0);
    *program = running.st_ino;
}

TEST_F(DaemonTest, ARestartAfterAnUpdateRunsTheNewProgramFile)
{
    /* An update sets the running file aside under ".tmp" and writes the new
     * program under the old name; the restart must run the new one. */
    TempDir bin;
    const std::string program = bin.File("VexaController");
    WriteWholeFile(program, ReadWholeFile(kBinary));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    pid_t supervisor = StartDaemon({"daemon"}, program);
    ASSERT_GT(supervisor, 0);

    ASSERT_EQ(rename(program.c_str(), (program + ".tmp").c_str()), 0);
    WriteWholeFile(program, ReadWholeFile(kBinary));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    struct stat updated;
    ASSERT_EQ(stat(program.c_str(), &updated), 0);

    pid_t next = 0;
    ino_t running = 0;
    ASSERT_NO_FATAL_FAILURE(RestartDaemon(supervisor, &next, &running));
    EXPECT_EQ(running, updated.st_ino) << "the restart ran the file set aside";

    ASSERT_GT(WaitForProcess(next, "VaruRori"), 0);
    ASSERT_EQ(kill(next, SIGTERM), 0);
    int status = WaitExit(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(DaemonTest, ARestartWhoseUpdatedProgramCannotRunRunsTheBackupWhichTakesTheNameAgain)
{
    /* The program in the working directory, where an update puts it; the
     * update kept the running program as ".bak", and the file that took
     * the program's name is no program at all (a card that lost it). */
    const std::string program = work.File("VexaController"), backup = program + ".bak";
    WriteWholeFile(program, ReadWholeFile(kBinary));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    pid_t supervisor = StartDaemon({"daemon"}, program);
    ASSERT_GT(supervisor, 0);
    /* the update comes while the controller runs: once its services are up */
    ASSERT_TRUE(WaitForFile(work.File("hardware.dat")));
    ASSERT_EQ(link(program.c_str(), backup.c_str()), 0);
    struct stat previous;
    ASSERT_EQ(stat(backup.c_str(), &previous), 0);
    WriteWholeFile(program + ".new", "\x7f" "ELF, cut short");
    ASSERT_EQ(chmod((program + ".new").c_str(), 0755), 0);
    ASSERT_EQ(rename((program + ".new").c_str(), program.c_str()), 0);

    pid_t next = 0;
    ino_t running = 0;
    ASSERT_NO_FATAL_FAILURE(RestartDaemon(supervisor, &next, &running));
    EXPECT_EQ(running, previous.st_ino) << "the previous program runs";
    ASSERT_GT(WaitForProcess(next, "VaruRori"), 0);
    struct stat named;
    ASSERT_EQ(stat(program.c_str(), &named), 0);
    EXPECT_EQ(named.st_ino, previous.st_ino) << "and is the program again";
    EXPECT_EQ(ReadWholeFile(program + ".corrupt"), "\x7f" "ELF, cut short") << "what could not run is kept aside";
    EXPECT_NE(Log().find("running the previous program"), std::string::npos) << Log();
    EXPECT_NE(Log().find("The updated program could not be started"), std::string::npos) << Log();
    EXPECT_EQ(access(backup.c_str(), F_OK), 0) << "the backup stays while it is what runs";

    ASSERT_EQ(kill(next, SIGTERM), 0);
    int status = WaitExit(next);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SystemTest, TheHardwareServiceBringsUpTheBoardAndThePanel)
{
    /* The I/O board and the front panel behind the platform's serial lines:
     * the stand-in board on "/dev/ttyUSB4" and the stand-in bridge with its
     * display on "/dev/ttyUSB3", both driven over their control sockets. */
    ControlledPeer board, panel;
    ASSERT_TRUE(board.Start("io_board.py", work.File("board.sock"),
                            {"--real-clock", "--channels",
                             R"([{"type": 3, "direction": 2, "name": "DO1"}, {"type": 2, "direction": 1, "name": "DI1"}])"}));
    ASSERT_TRUE(panel.Start("panel_bridge.py", work.File("panel.sock")));
    ASSERT_EQ(mkdir((root.path + "/dev").c_str(), 0755), 0);
    ASSERT_EQ(symlink(board.pty.c_str(), (root.path + "/dev/ttyUSB4").c_str()), 0);
    ASSERT_EQ(symlink(panel.pty.c_str(), (root.path + "/dev/ttyUSB3").c_str()), 0);
    Controller controller;
    controller.Start({}, Input::Terminal, work.path, root.path);
    ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;

    /* The board's records are synced: one "Device" request and one
     * "Peripheral" request per channel, the controller's heartbeats seen. */
    bool synced = false, shown = false;
    /* The controller drains its line when it opens it, whenever that is:
     * the bridge greets until the controller answers. */
    ASSERT_EQ(panel.Command("greet"), "ok");
    uint64_t end = NowMs() + kPatienceMs;
    while (NowMs() < end && !(synced && shown)) {
        std::string stats = board.Command("stats");
        synced = stats.find("\"Peripheral\": 2") != std::string::npos &&
                 stats.find("\"Device\": ") != std::string::npos && stats.find("\"bad\": 0") != std::string::npos;
        shown = panel.Command("stats").find("display=on") != std::string::npos;
        controller.WaitFor("\x01never", 200);
    }
    EXPECT_TRUE(synced) << board.Command("stats");
    EXPECT_TRUE(shown) << panel.Command("stats");
    std::string channel = board.Command("channel 1");
    EXPECT_NE(channel.find("\"name\": \"DI1\""), std::string::npos) << channel;
    EXPECT_TRUE(WaitForFile(work.File("hardware.dat"))) << "the board's file system on the card";

    controller.Send("q");
    int status = controller.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log = ReadWholeFile(work.File("N_cur.log"));
    EXPECT_EQ(log.find("HardwareService"), std::string::npos) << "no start step failed";
    EXPECT_EQ(log.find("has no virtual point"), std::string::npos) << "every enabled channel got its point";
}

/* The master record is the root of every chain the program checks: the
 * build that carries the tests' master logs in at the stand-in cloud, the
 * product build, which carries none, refuses the same server's key. */
TEST_F(SystemTest, OnlyTheBuildThatCarriesTheMasterLogsInAtTheCloud)
{
    struct Case {
        const char *name;
        const std::string &program;
        bool logsIn;
    } cases[] = {
        {"built with the tests' master", kCloudBinary, true},
        {"built without a master", kBinary, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseWork, caseRoot;
        StandInCloud cloud;
        ASSERT_TRUE(cloud.Start());
        Controller controller;
        controller.Start(cloud.Args(), Input::Terminal, caseWork.path, caseRoot.path, -1, c.program);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        const std::string logFile = caseWork.File("N_cur.log");
        if (c.logsIn) {
            EXPECT_TRUE(cloud.WaitForLogin());
        } else {
            /* The refusal is the end of that program's try: no login follows it. */
            uint64_t end = NowMs() + kPatienceMs;
            while (ReadWholeFile(logFile).find("Refusing server key") == std::string::npos && NowMs() < end)
                controller.WaitFor("\x01never", 100);
            EXPECT_FALSE(cloud.WaitForLogin(1000));
        }
        EXPECT_EQ(cloud.DeviceId(0).empty(), !c.logsIn) << "its key is handed over only in a trusted session";
        controller.Send("q");
        EXPECT_EQ(controller.Wait(), 0);
        const std::string log = ReadWholeFile(logFile);
        EXPECT_EQ(log.find("Refusing server key") == std::string::npos, c.logsIn) << log;
    }
}

/* The stand-in auth server as make run keeps it, its key and the records it
 * was given in a folder across its restarts, and as the tests start it, with
 * a new key every time. A controller keeps the server's key it got, so after
 * a restart of both it logs in at once at the server that kept its own, and
 * seals its requests for a key that is gone at the other, which refuses them
 * and goes on serving. */
TEST_F(SystemTest, AControllerBackAtARestartedAuthServerLogsInWhenTheServerKeptItsKey)
{
    struct Case {
        const char *name;
        bool kept;
    } cases[] = {
        {"the server kept its key and the controller's record", true},
        {"the server came back with a new key", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseWork, caseRoot, keep;
        const std::vector<std::string> authArgs =
            c.kept ? std::vector<std::string>{"--keep", keep.path} : std::vector<std::string>{};
        {
            StandInCloud cloud;
            ASSERT_TRUE(cloud.Start({}, authArgs));
            Controller controller;
            controller.Start(cloud.Args(), Input::Terminal, caseWork.path, caseRoot.path, -1, kCloudBinary);
            ASSERT_TRUE(cloud.WaitForLogin()) << controller.text;
            controller.Send("q");
            ASSERT_EQ(controller.Wait(), 0);
        }
        StandInCloud cloud;
        ASSERT_TRUE(cloud.Start({}, authArgs));
        Controller controller;
        controller.Start(cloud.Args(), Input::Terminal, caseWork.path, caseRoot.path, -1, kCloudBinary);
        if (c.kept) {
            EXPECT_TRUE(cloud.WaitForLogin()) << controller.text;
            EXPECT_TRUE(cloud.auth.Lines("encrypt wantkey ").empty()) << "the server knew the controller's key";
        } else {
            EXPECT_TRUE(cloud.auth.WaitFor("encrypt refused undecryptable", 1, kPatienceMs)) << controller.text;
            EXPECT_TRUE(cloud.auth.Command("notify-code 0")) << "the server still serves";
        }
        controller.Send("q");
        EXPECT_EQ(controller.Wait(), 0);
    }
}
