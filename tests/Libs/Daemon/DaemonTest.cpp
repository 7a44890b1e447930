#include "Libs/Daemon/Daemon.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

uint64_t NowMS()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000ULL + (uint64_t)ts.tv_nsec / 1000000ULL;
}

struct StubEvent {
    uint64_t at;
    std::string kind;
    std::vector<std::string> fields;   /* after the kind */
    pid_t Pid() const { return (pid_t)atoi(fields.at(0).c_str()); }
};

/* Runs the stub program under the supervisor as real processes. The test
 * process is a subreaper, so the supervisor and any orphaned worker become
 * its children: their exit statuses can be read and nothing outlives the
 * test. */
struct DaemonProcessTest : ::testing::Test {
    TempDir dir;
    std::map<pid_t, int> exited;

    void SetUp() override
    {
        if (Emulator())
            GTEST_SKIP() << SKIP_NO_SUBREAPER;
        ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
    }

    void TearDown() override
    {
        /* Only our own descendants: every one of them is, or becomes, our
         * child once its parent has gone. */
        for (int round = 0; round < 100; round++) {
            std::vector<pid_t> children = Children();
            if (children.empty())
                break;
            for (pid_t pid : children)
                kill(pid, SIGKILL);
            usleep(20000);
            Reap();
        }
    }

    std::vector<pid_t> Children()
    {
        std::vector<pid_t> out;
        for (const ProcessStat &p : ListProcesses())
            if (p.parent == getpid())
                out.push_back(p.pid);
        return out;
    }

    void Reap()
    {
        int status;
        pid_t pid;
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
            exited[pid] = status;
    }

    std::vector<std::string> Arguments(const std::string &mode, const std::string &timeout)
    {
        return {DAEMON_STUB_PATH, "daemon", "dir=" + dir.path, "mode=" + mode, "name=Stub", "timeout:" + timeout};
    }

    void Start(const std::vector<std::string> &arguments)
    {
        std::vector<char *> argv;
        for (const std::string &a : arguments)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        pid_t starter = fork();
        ASSERT_GE(starter, 0);
        if (starter == 0) {
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        ASSERT_EQ(starter, waitpid(starter, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(0, WEXITSTATUS(status)) << "the starting process exits once it has forked";
    }

    std::vector<StubEvent> Events()
    {
        std::vector<StubEvent> out;
        std::istringstream lines(ReadWholeFile(dir.File("events")));
        std::string line;
        while (std::getline(lines, line)) {
            std::istringstream words(line);
            StubEvent event;
            words >> event.at >> event.kind;
            std::string word;
            while (words >> word)
                event.fields.push_back(word);
            out.push_back(event);
        }
        return out;
    }

    std::vector<StubEvent> Of(const std::string &kind)
    {
        std::vector<StubEvent> out;
        for (const StubEvent &e : Events())
            if (e.kind == kind)
                out.push_back(e);
        return out;
    }

    /* Real processes take real time: polls until the condition holds. */
    bool WaitFor(const std::function<bool()> &condition, uint64_t limitMs = 8000)
    {
        uint64_t end = NowMS() + limitMs;
        while (NowMS() < end) {
            Reap();
            if (condition())
                return true;
            usleep(20000);
        }
        Reap();
        return condition();
    }

    bool WaitForKind(const std::string &kind, size_t count, uint64_t limitMs = 8000)
    {
        return WaitFor([&] { return Of(kind).size() >= count; }, limitMs);
    }

    std::string Log() { return ReadWholeFile(dir.File("daemon.log")); }

    /* The supervisor's exit status once it is gone (it exits after the
     * result line). */
    int SupervisorStatus(pid_t supervisor)
    {
        if (!WaitFor([&] { return exited.count(supervisor) > 0; }))
            return -1;
        return exited[supervisor];
    }

    static bool Alive(pid_t pid)
    {
        std::string stat = ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        return close != std::string::npos && stat[close + 2] != 'Z';
    }
};

} // namespace

TEST_F(DaemonProcessTest, SilentWorkerIsKilledAndReplacedThenSigtermStops)
{
    Start(Arguments("hang", "1000"));
    ASSERT_TRUE(WaitForKind("init", 2)) << Log();
    std::vector<StubEvent> inits = Of("init");
    pid_t first = inits[0].Pid(), second = inits[1].Pid();
    pid_t supervisor = (pid_t)atoi(inits[0].fields[1].c_str());
    EXPECT_NE(first, second);
    EXPECT_EQ(inits[0].fields[1], inits[1].fields[1]) << "the same supervisor forks the replacement";
    /* The first worker hangs 300 ms after its start; its last heartbeat is at
     * most 100 ms before that, and the time-out is 1000 ms. */
    EXPECT_GE(inits[1].at - inits[0].at, 1000u);
    EXPECT_LT(inits[1].at - inits[0].at, 3000u);
    EXPECT_FALSE(Alive(first));
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("StubHealth(" + std::to_string(supervisor) + "): Child signal timeout!"));
    EXPECT_NE(std::string::npos, log.find("killing pid " + std::to_string(first)));
    EXPECT_TRUE(Of("dispose").empty()) << "a hung worker is killed, not stopped";

    /* Process names: the worker carries the daemon's name, the supervisor
     * the name with "Health". */
    EXPECT_EQ("Stub", inits[0].fields[2]);
    EXPECT_EQ("StubHealth", inits[0].fields[3]);

    ASSERT_EQ(0, kill(supervisor, SIGTERM));
    ASSERT_TRUE(WaitForKind("result", 1)) << Log();
    std::vector<StubEvent> results = Of("result");
    EXPECT_EQ("2", results[0].fields[0]);
    ASSERT_EQ(1u, Of("dispose").size());
    EXPECT_EQ(second, Of("dispose")[0].Pid()) << "stopped gracefully, through onDispose";
    EXPECT_EQ(0, SupervisorStatus(supervisor));
}

struct StopSignal {
    const char *name;
    int number;
};

void PrintTo(const StopSignal &s, std::ostream *os)
{
    *os << s.name;
}

class DaemonStopSignalTest : public DaemonProcessTest, public ::testing::WithParamInterface<StopSignal> {};

TEST_P(DaemonStopSignalTest, StopsTheWorkerGracefullyAndEndsTheProgram)
{
    Start(Arguments("steady", "5000"));
    ASSERT_TRUE(WaitForKind("init", 1)) << Log();
    StubEvent init = Of("init")[0];
    pid_t supervisor = (pid_t)atoi(init.fields[1].c_str());

    ASSERT_EQ(0, kill(supervisor, GetParam().number));
    ASSERT_TRUE(WaitForKind("result", 1)) << Log();
    EXPECT_EQ("2", Of("result")[0].fields[0]);
    ASSERT_EQ(1u, Of("dispose").size());
    EXPECT_EQ(init.Pid(), Of("dispose")[0].Pid());
    EXPECT_EQ(1u, Of("init").size()) << "no worker is started again";
    EXPECT_EQ(0, SupervisorStatus(supervisor));

    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("Stop health requested"));
    EXPECT_NE(std::string::npos, log.find("shutting down pid " + std::to_string(init.Pid())));
    EXPECT_NE(std::string::npos, log.find("Stub(" + std::to_string(init.Pid()) + "): Stop signal received"));
    EXPECT_NE(std::string::npos, log.find("Kill/shutdown detected! Exiting application"));
    EXPECT_EQ(std::string::npos, log.find("SIGKILL"));
}

INSTANTIATE_TEST_SUITE_P(Signals, DaemonStopSignalTest,
                         ::testing::Values(StopSignal{"SIGTERM", SIGTERM}, StopSignal{"SIGRTMIN1", SIGRTMIN + 1}),
                         [](const ::testing::TestParamInfo<StopSignal> &info) { return std::string(info.param.name); });

TEST_F(DaemonProcessTest, WorkerIgnoringTheStopIsKilledAfterTheWaits)
{
    Start(Arguments("ignore-stop", "5000"));
    ASSERT_TRUE(WaitForKind("init", 1)) << Log();
    StubEvent init = Of("init")[0];
    pid_t supervisor = (pid_t)atoi(init.fields[1].c_str());

    uint64_t sent = NowMS();
    ASSERT_EQ(0, kill(supervisor, SIGRTMIN + 1));
    ASSERT_TRUE(WaitForKind("result", 1)) << Log();
    EXPECT_EQ("2", Of("result")[0].fields[0]);
    EXPECT_GE(Of("result")[0].at - sent, 5u * 200u) << "five full waits, even with heartbeats arriving";
    EXPECT_TRUE(Of("dispose").empty());
    EXPECT_FALSE(Alive(init.Pid()));
    EXPECT_NE(std::string::npos,
              Log().find("child " + std::to_string(init.Pid()) + " did not exit gracefully, sending SIGKILL"));
    EXPECT_EQ(0, SupervisorStatus(supervisor));
}

TEST_F(DaemonProcessTest, WorkAskingToStopEndsTheProgram)
{
    Start(Arguments("work-stop", "5000"));
    ASSERT_TRUE(WaitForKind("result", 1)) << Log();
    EXPECT_EQ("2", Of("result")[0].fields[0]);
    ASSERT_EQ(1u, Of("init").size());
    ASSERT_EQ(1u, Of("dispose").size());
    EXPECT_NE(std::string::npos, Log().find("Work requested stop"));
}

TEST_F(DaemonProcessTest, WorkAskingToRestartReexecutesWithTheSameArguments)
{
    std::vector<std::string> arguments = Arguments("work-restart", "5000");
    /* Forms that an in-place split would cut: the restarted program must
     * still find its folder and mode. */
    arguments.push_back("extra=a:b");
    arguments.push_back("other:c=d");
    Start(arguments);
    ASSERT_TRUE(WaitForKind("init", 2)) << Log();
    std::vector<StubEvent> inits = Of("init");
    std::vector<StubEvent> results = Of("result");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ("1", results[0].fields[0]);
    pid_t oldSupervisor = (pid_t)atoi(inits[0].fields[1].c_str());
    pid_t newSupervisor = (pid_t)atoi(inits[1].fields[1].c_str());
    EXPECT_EQ(oldSupervisor, (pid_t)atoi(results[0].fields[1].c_str())) << "the old supervisor returned 1";
    EXPECT_NE(oldSupervisor, newSupervisor) << "the re-executed program forks a new supervisor";
    EXPECT_EQ(1u, Of("dispose").size()) << "the first worker was stopped gracefully";

    std::vector<std::string> argv0(inits[0].fields.begin() + 4, inits[0].fields.end());
    std::vector<std::string> argv1(inits[1].fields.begin() + 4, inits[1].fields.end());
    EXPECT_EQ(arguments, argv0);
    EXPECT_EQ(arguments, argv1);
    EXPECT_NE(std::string::npos, Log().find("Restarting health process"));

    ASSERT_EQ(0, kill(newSupervisor, SIGRTMIN + 1));
    ASSERT_TRUE(WaitForKind("result", 2)) << Log();
    EXPECT_EQ("2", Of("result")[1].fields[0]);
    EXPECT_EQ(0, SupervisorStatus(newSupervisor));
}

TEST_F(DaemonProcessTest, FailedInitDisposesAtOnceAndIsRetriedAfterTheTimeout)
{
    Start(Arguments("init-fail", "1000"));
    ASSERT_TRUE(WaitForKind("init", 2)) << Log();
    std::vector<StubEvent> inits = Of("init");
    std::vector<StubEvent> disposes = Of("dispose");
    ASSERT_GE(disposes.size(), 1u);
    EXPECT_EQ(inits[0].Pid(), disposes[0].Pid());
    EXPECT_LT(disposes[0].at - inits[0].at, 200u) << "onDispose runs at once";
    /* The time-out counts from the fork, a moment before the first init. */
    EXPECT_GE(inits[1].at - inits[0].at, 900u) << "the replacement waits for the time-out";
    EXPECT_NE(std::string::npos, Log().find("onInit failed (-1)"));

    pid_t supervisor = (pid_t)atoi(inits[1].fields[1].c_str());
    ASSERT_EQ(0, kill(supervisor, SIGTERM));
    ASSERT_TRUE(WaitForKind("result", 1)) << Log();
    EXPECT_EQ(0, SupervisorStatus(supervisor));
}

TEST_F(DaemonProcessTest, WorkerStopSignalToTheSupervisorReplacesTheWorker)
{
    Start(Arguments("steady", "5000"));
    ASSERT_TRUE(WaitForKind("init", 1)) << Log();
    StubEvent first = Of("init")[0];
    pid_t supervisor = (pid_t)atoi(first.fields[1].c_str());

    ASSERT_EQ(0, kill(supervisor, SIGRTMIN + 2));
    ASSERT_TRUE(WaitForKind("init", 2)) << Log();
    StubEvent second = Of("init")[1];
    EXPECT_NE(first.Pid(), second.Pid());
    EXPECT_LT(second.at - first.at, 3000u) << "at the next turn, not after the time-out";
    EXPECT_NE(std::string::npos, Log().find("Stop thread requested"));
    EXPECT_FALSE(Alive(first.Pid()));

    ASSERT_EQ(0, kill(supervisor, SIGRTMIN + 1));
    ASSERT_TRUE(WaitForKind("result", 1)) << Log();
}

namespace {

volatile sig_atomic_t s_Usr1Received;
volatile sig_atomic_t s_StopReceived;

void CountUsr1(int)
{
    s_Usr1Received = s_Usr1Received + 1;
}

void CountStop(int)
{
    s_StopReceived = s_StopReceived + 1;
}

} // namespace

/* When the supervisor dies, the worker is handed to init (here: to this
 * test, the subreaper). Its heartbeats and requests must not follow it
 * there: to init SIGUSR1 means halt. */
TEST_F(DaemonProcessTest, OrphanedWorkerSignalsNoOtherProcess)
{
    struct sigaction count = {}, savedUsr1, savedStop;
    count.sa_handler = CountUsr1;
    sigemptyset(&count.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &count, &savedUsr1));
    count.sa_handler = CountStop;
    ASSERT_EQ(0, sigaction(SIGRTMIN + 1, &count, &savedStop));
    s_Usr1Received = 0;
    s_StopReceived = 0;

    Start(Arguments("orphan", "5000"));
    ASSERT_TRUE(WaitForKind("dispose", 1)) << Log();
    std::vector<StubEvent> orphaned = Of("orphaned");
    ASSERT_EQ(1u, orphaned.size());
    EXPECT_EQ(getpid(), (pid_t)atoi(orphaned[0].fields.at(1).c_str())) << "handed to the subreaper";
    EXPECT_NE(std::string::npos, Log().find("is gone — stopping")) << "an unwatched worker stops at once";

    EXPECT_EQ(0, s_Usr1Received) << "no heartbeat reached the new parent";
    EXPECT_EQ(0, s_StopReceived) << "nor the stop request";
    sigaction(SIGUSR1, &savedUsr1, nullptr);
    sigaction(SIGRTMIN + 1, &savedStop, nullptr);
}

TEST_F(DaemonProcessTest, AWorkerWhoseSupervisorIsKilledStopsGracefully)
{
    Start(Arguments("steady", "5000"));
    ASSERT_TRUE(WaitForKind("init", 1)) << Log();
    StubEvent init = Of("init")[0];
    pid_t worker = init.Pid(), supervisor = (pid_t)atoi(init.fields.at(1).c_str());
    ASSERT_EQ(0, kill(supervisor, SIGKILL));
    ASSERT_TRUE(WaitForKind("dispose", 1, 3000)) << "the worker ran on unwatched\n" << Log();
    EXPECT_EQ(worker, Of("dispose")[0].Pid());
    EXPECT_TRUE(WaitFor([&] { return !Alive(worker); }, 3000));
    EXPECT_EQ(1u, Of("init").size()) << "nothing started a second worker";
}

TEST(DaemonExecTest, FailedExecExitsNonZero)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char program[] = "/nonexistent/VexaController";
        char *argv[] = {program, nullptr};
        Daemon_Execute(program, argv);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(0, WEXITSTATUS(status));
}

TEST(DaemonProcessNameTest, IsTheNameWithTheSuffixCutTo15Characters)
{
    struct Case {
        const char *name;
        const char *suffix;
        const char *expected;
    } cases[] = {
        {"VaruRori", "Health", "VaruRoriHealth"},
        {"VaruRori", "", "VaruRori"},
        {nullptr, "Health", "DaemonHealth"},
        {"LongDaemonName", "Health", "LongDaemonNameH"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        /* In a child, so the test program keeps its own name. */
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_Daemon.config.name = c.name;
            Daemon_SetProcessName(c.suffix);
            std::string comm = ReadWholeFile("/proc/self/comm");
            _exit(comm == std::string(c.expected) + "\n" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(DaemonLogTest, AppendsUtcStampedLinesCutAt3999Characters)
{
    TempDir dir;
    TestClock clock(1700000000000ULL);
    DaemonConfig saved = g_Daemon.config;
    std::string path = dir.File("daemon.log");

    g_Daemon.config.logPath = nullptr;
    Daemon_Log("nothing %d", 1);
    EXPECT_EQ("", ReadWholeFile(path));

    g_Daemon.config.logPath = path.c_str();
    Daemon_Log("%sHealth(%d): Started", "VaruRori", 42);
    std::string longText(5000, 'x');
    Daemon_Log("%s", longText.c_str());
    g_Daemon.config = saved;

    /* date -u -d @1700000000 */
    std::string expected = "2023-11-14 22:13:20 - VaruRoriHealth(42): Started\r\n"
                           "2023-11-14 22:13:20 - " + std::string(3999, 'x') + "\r\n";
    EXPECT_EQ(expected, ReadWholeFile(path));
}

TEST(DaemonTimingTest, ZeroFieldsTakeTheDefaults)
{
    DaemonTiming timing = {0, 250, 0, 0, 0};
    Daemon_SetTiming(&timing);
    EXPECT_EQ(1000u, g_Daemon.timing.heartbeatInterval);
    EXPECT_EQ(250u, g_Daemon.timing.turn);
    EXPECT_EQ(1000u, g_Daemon.timing.stopWait);
    EXPECT_EQ(5u, g_Daemon.timing.stopWaits);
    EXPECT_EQ(1000u, g_Daemon.timing.restartPause);
    Daemon_SetTiming(nullptr);
    EXPECT_EQ(1000u, g_Daemon.timing.turn);
}
