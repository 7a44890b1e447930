/* The remote shell as an owner's app and the board see it: commands whose
 * output is compared byte for byte with the same command run by the test
 * through sh -c, limits that kill every process a command started, and the
 * session's gate and methods with a core session the test provides and
 * ownership that grants as the test says. */
#include "../wCom/wComSessionTestSupport.h"

#include "AllocWrap.h"

#include "Libs/Bash/Bash.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <regex>

namespace {

using namespace sessiontest;

wComSession *s_Core;        /* what VaruRori_SpawnSession spawns from; NULL: it fails with -2 */
int s_GrantLevel = 1;       /* -1 refuse, 0 ordinary access, 1 owner level */
std::vector<int32_t> s_Scopes;
bool s_FailOutputBlock;     /* the first output block cannot be had */

}  // namespace

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                             wComSession **out)
{
    if (!s_Core)
        return -2;
    return wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *, int32_t scope)
{
    s_Scopes.push_back(scope);
    return scope <= s_GrantLevel ? 1 : 0;
}

void *WAllocator_WrapAlloc(size_t size)
{
    if (s_FailOutputBlock && size == BASH_OUTPUT_INITIAL)
        return nullptr;
    return WAllocator_RealAlloc(size);
}

namespace {

bool Ended(const ProcessStat &p)
{
    return p.state == 'Z' || p.state == 'X';
}

/* The processes of a group that still run. */
std::vector<pid_t> LiveMembers(pid_t group)
{
    std::vector<pid_t> live;
    for (const ProcessStat &p : ListProcesses())
        if (p.group == group && !Ended(p))
            live.push_back(p.pid);
    return live;
}

bool Alive(pid_t pid)
{
    for (const ProcessStat &p : ListProcesses())
        if (p.pid == pid)
            return !Ended(p);
    return false;
}

std::string Output(const BashRun &run)
{
    return std::string(run.output, run.length);
}

struct ShellRun {
    BashRun run;
    int result;
    double seconds;
    ShellRun(const std::string &command, BashLimits limits = g_BashLimits)
    {
        auto start = std::chrono::steady_clock::now();
        result = Bash_RunCommand(command.c_str(), &limits, &run);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ~ShellRun() { WAllocator_Free(run.output); }
};

}  // namespace

TEST(BashRun, OutputIsTheShellsByteForByte)
{
    const char *commands[] = {
        "printf 'one line\\n'",
        "yes x | head -c 5000",
        "seq 1 55000",                      /* about 300 KB */
        "printf ''",
        "printf 'a\\000b\\n'",              /* a NUL inside the output */
        "echo out; echo err >&2; exit 3",   /* standard error and the exit status are not the output */
        "cat",                              /* standard input is empty */
        "pwd; echo \"$0\"",
    };
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        std::string expected = RunCommand(std::string("sh -c '") + std::regex_replace(command, std::regex("'"), "'\\''") + "' 2>/dev/null");
        ShellRun r(command);
        ASSERT_EQ(0, r.result);
        EXPECT_EQ(expected, Output(r.run));
        EXPECT_EQ(0, r.run.output[r.run.length]);
        EXPECT_FALSE(r.run.truncated);
        EXPECT_FALSE(r.run.timedOut);
        if (strcmp(command, "yes x | head -c 5000") == 0) {
            EXPECT_EQ(8192u, r.run.capacity) << "grown from 1024 by doubling";
        }
    }
    char *text = Bash_Run("printf 'via Bash_Run\\n'");
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("via Bash_Run\n", text);
    WAllocator_Free(text);
}

TEST(BashRun, OutputPastTheCapIsReadAndDropped)
{
    const std::string whole = RunCommand("seq 1 100000");
    struct {
        uint32_t cap;
        bool truncated;
    } cases[] = {
        {0, true},
        {1000, true},
        {(uint32_t)whole.size() - 1, true},
        {(uint32_t)whole.size(), false},
        {(uint32_t)whole.size() + 1, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.cap);
        ShellRun r("seq 1 100000", {c.cap, 10000});
        ASSERT_EQ(0, r.result);
        EXPECT_EQ(whole.substr(0, c.cap), Output(r.run));
        EXPECT_EQ(c.truncated, r.run.truncated != 0);
        EXPECT_LE(r.run.capacity, c.cap + 1);
        /* seq wrote all of it: nothing stopped it with a full or closed pipe */
        EXPECT_TRUE(WIFEXITED(r.run.waitStatus) && WEXITSTATUS(r.run.waitStatus) == 0) << r.run.waitStatus;
        EXPECT_FALSE(r.run.timedOut);
    }
}

TEST(BashRun, TheTimeLimitKillsEveryProcessOfTheCommand)
{
    const uint32_t limit = 400;
    struct {
        const char *name;
        const char *command;
        const char *output;     /* before the kill; "PID" is a pid the command printed */
    } cases[] = {
        {"a command that sleeps", "sleep 60", ""},
        {"a background child that keeps the output", "sleep 60 & echo $!; wait", "PID"},
        {"a grandchild in a subshell", "(sleep 60 & echo $!); sleep 60", "PID"},
        {"a shell that closed its output", "exec >&-; sleep 60", ""},
        {"output then silence", "echo started; sleep 60", "started\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ShellRun r(c.command, {BASH_OUTPUT_CAP, limit});
        ASSERT_EQ(0, r.result);
        EXPECT_TRUE(r.run.timedOut);
        EXPECT_LT(r.seconds, 5.0);
        EXPECT_GE(r.seconds, limit / 1000.0 - 0.05);
        EXPECT_TRUE(WIFSIGNALED(r.run.waitStatus) && WTERMSIG(r.run.waitStatus) == SIGKILL) << r.run.waitStatus;
        std::string output = Output(r.run);
        if (std::string(c.output) == "PID") {
            pid_t child = (pid_t)atoi(output.c_str());
            ASSERT_GT(child, 0) << output;
            for (int i = 0; i < 200 && Alive(child); i++)
                usleep(10000);
            EXPECT_FALSE(Alive(child)) << child;
        } else {
            EXPECT_EQ(c.output, output);
        }
        for (int i = 0; i < 200 && !LiveMembers(r.run.pid).empty(); i++)
            usleep(10000);
        EXPECT_TRUE(LiveMembers(r.run.pid).empty());
    }
}

/* As from a terminal: a child that let go of the output outlives the run. */
TEST(BashRun, ADetachedChildIsLeftRunning)
{
    ShellRun r("sleep 60 >/dev/null 2>&1 & echo $!", {BASH_OUTPUT_CAP, 5000});
    ASSERT_EQ(0, r.result);
    EXPECT_FALSE(r.run.timedOut);
    EXPECT_LT(r.seconds, 4.0);
    pid_t child = (pid_t)atoi(Output(r.run).c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(Alive(child));
    kill(child, SIGKILL);
}

namespace {

struct BashKeys {
    Place place;
    AuthReset authReset;
    BashKeys()
    {
        InstallKeyPair(ID_ASKER, Key(2048, 0));
        InstallKeyPair(ID_ANSWER, Key(2048, 1));
    }
};

struct BashSessionTest : ::testing::Test {
    BashKeys keys;
    TestClock clock;
    LogCapture log;
    InTempDir work;
    Node controller, client;
    Pipe pipe{&controller, &client};
    wComSession *clientSession = nullptr;
    ComValue coreFunction = Value("STRING(Core)");
    BashLimits savedLimits = g_BashLimits;

    void SetUp() override
    {
        ASSERT_EQ(0, StateMachineWorker_Initialize());
        controller.Open(ID_ANSWER);
        client.Open(ID_ASKER);
        ComValue toClient = UuidValue(ID_ASKER), toController = UuidValue(ID_ANSWER), bash = Value("STRING(BASH)");
        ASSERT_EQ(0, wComDevice_CreateSession(controller.device, nullptr, &coreFunction, &coreFunction, &toClient,
                                              &s_Core));
        ASSERT_EQ(0, wComDevice_CreateSession(client.device, nullptr, &coreFunction, &bash, &toController,
                                              &clientSession));
        s_GrantLevel = 1;
        s_Scopes.clear();
    }
    void TearDown() override
    {
        /* The session lives until the process ends; the test ends it, and
         * any command a failed test left running. */
        if (g_Bash)
            for (BashJob &job : g_Bash->jobs)
                if (job.used) {
                    kill(-job.run.pid, SIGKILL);
                    if (job.fd >= 0)
                        close(job.fd);
                    waitpid(job.run.pid, nullptr, 0);
                    WAllocator_Free(job.run.output);
                    job.used = 0;
                }
        if (g_Bash && g_Bash->session)
            wComSession_Unspawn(s_Core, g_Bash->session);
        WAllocator_Free(g_Bash);
        g_Bash = nullptr;
        wComDevice_DestroySession(controller.device, s_Core);
        wComDevice_DestroySession(client.device, clientSession);
        s_Core = nullptr;
        StateMachineWorker_Dispose();
        g_BashLimits = savedLimits;
    }

    /* The handler as the session calls it; the reply as compact JSON, ""
     * for none. */
    int Call(const char *method, const char *request, std::string *reply, uint8_t decrypted = 1)
    {
        return CallJSONHandler(Bash_MessageReceived, g_Bash, method, request, reply, decrypted, clock.mono);
    }

    /* The client's session encrypted with the shell's, as an owner's app
     * talks to it. */
    void Encrypt()
    {
        ASSERT_EQ(0, Bash_Init());
        ASSERT_EQ(0, wComSession_Encrypt(clientSession));
        Steps(3000, [&] { return clientSession->encryptState == wComSessionEncrypt_CHILD; });
        ASSERT_EQ(wComSessionEncrypt_CHILD, clientSession->encryptState);
    }
    /* An encrypted request of the client; its replies land in the log. */
    ReplyLog *Send(const char *method, const std::string &body)
    {
        logs.emplace_back();
        ComMessage *request = JsonRequest(clientSession, body.c_str());
        EXPECT_EQ(0, ComMessage_SetMethodString(request, method));
        EXPECT_EQ(0, wComSession_SendMessage(clientSession, request, 60000, 1, ReplyLog::Callback, &logs.back()));
        return &logs.back();
    }
    /* Both stacks and the worker, one step a test millisecond (advance 0:
     * the test clock stands still while the real one goes on); the
     * longest step, in real ms. */
    double Steps(uint64_t ms, const std::function<bool()> &done = nullptr, uint64_t advance = 1)
    {
        double longest = 0;
        for (uint64_t i = 0; i < ms; i++) {
            uint64_t now = clock.mono + advance;
            auto start = std::chrono::steady_clock::now();
            pipe.Step(clock, now);
            StateMachineWorker_Work(&now);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                                   start).count());
            if (done && done())
                break;
            if (!advance)
                usleep(1000);
        }
        return longest;
    }
    std::list<ReplyLog> logs;
};

}  // namespace

TEST_F(BashSessionTest, InitSpawnsTheShellSessionOnce)
{
    ASSERT_EQ(0, Bash_Init());
    EXPECT_EQ(1, Bash_Init());
    ASSERT_NE(nullptr, g_Bash);
    wComSession *session = g_Bash->session;
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(s_Core, session->parent);
    EXPECT_EQ(STRING, session->channel.type);
    EXPECT_STREQ("BASH", (const char *)session->channel.value);
    EXPECT_STREQ(BASH_SESSION_UTILIZER, session->utilizer.text);
    EXPECT_EQ(g_Bash, session->handlers.context);
    EXPECT_EQ(nullptr, session->handlers.NextMessage);
    EXPECT_EQ(nullptr, session->handlers.MessageReceived);
    EXPECT_EQ(Bash_MessageReceived, session->handlers.JSONMessageReceived);
    Bash_Dispose();
    EXPECT_EQ(session, g_Bash->session);
}

TEST_F(BashSessionTest, InitWithoutACoreSessionStillSucceeds)
{
    wComDevice_DestroySession(controller.device, s_Core);
    s_Core = nullptr;
    EXPECT_EQ(0, Bash_Init());
    ASSERT_NE(nullptr, g_Bash);
    EXPECT_EQ(nullptr, g_Bash->session);
    EXPECT_EQ(1, Bash_Init());
}

TEST_F(BashSessionTest, TheGateAndTheMethods)
{
    ASSERT_EQ(0, Bash_Init());
    const std::string marker = work.dir.File("ran");
    const std::string touch = "{\"cmd\": \"touch '" + marker + "'; echo done\"}";
    struct {
        const char *name;
        const char *method;     /* NULL: a method field that is not a text */
        std::string request;
        uint8_t decrypted;
        int grant;
        int code;
        std::string reply;
        std::vector<int32_t> scopes;
    } cases[] = {
        {"undecrypted", "run", touch, 0, 1, -1, "", {}},
        {"no method text", nullptr, touch, 1, 1, -1, "", {}},
        {"refused: not an owner", "run", touch, 1, 0, -403, "", {1}},
        {"refused: no access at all", "status", "{}", 1, -1, -403, "", {1}},
        {"cmd as a number", "run", "{\"cmd\": 5}", 1, 1, 1, "{\"error\":\"Missing 'cmd' parameter\"}", {1}},
        {"no cmd", "run", "{}", 1, 1, 1, "{\"error\":\"Missing 'cmd' parameter\"}", {1}},
        {"a cmd with a NUL inside", "run", "{\"cmd\": \"echo a\\u0000rm -rf x\"}", 1, 1, 1,
         "{\"error\":\"Missing 'cmd' parameter\"}", {1}},
        {"status", "status", "{}", 1, 1, 1, "{\"status\":\"ok\"}", {1}},
        {"any other method", "list", "{}", 1, 1, 0, "", {1}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        s_GrantLevel = c.grant;
        s_Scopes.clear();
        std::string reply = "unset";
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.code, Call(c.method, c.request.c_str(), &reply, c.decrypted));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.reply, reply);
        EXPECT_EQ(c.scopes, s_Scopes);
        EXPECT_EQ(c.decrypted == 0, printed.find("Bash: Received message not decrypted!") != std::string::npos);
    }
    Steps(200);
    EXPECT_NE(0, access(marker.c_str(), F_OK)) << "a refused run starts nothing";
    for (const BashJob &job : g_Bash->jobs)
        EXPECT_FALSE(job.used);
}

/* An owner's "run" over an encrypted session: answered in the same
 * session once the command has ended, with what it printed. */
TEST_F(BashSessionTest, RunsAreAnsweredWhenTheirCommandEnds)
{
    Encrypt();
    const std::string marker = work.dir.File("ran");
    g_BashLimits = {64, 10000};
    struct {
        const char *name;
        std::string request;
        std::string data;
    } cases[] = {
        {"an owner runs", "{\"cmd\": \"touch '" + marker + "'; echo done\"}",
         "{\"output\":\"done\\n\",\"status\":\"ok\"}"},
        {"a failing command still answers ok", "{\"cmd\": \"echo partial; false\"}",
         "{\"output\":\"partial\\n\",\"status\":\"ok\"}"},
        {"output past the cap", "{\"cmd\": \"seq 1 100\"}",
         "{\"output\":\"" + std::string("1\\n2\\n3\\n4\\n5\\n6\\n7\\n8\\n9\\n10\\n11\\n12\\n13\\n14\\n15\\n16\\n17\\n18\\n19\\n20\\n21\\n22\\n23\\n24\\n2") +
             "\",\"status\":\"ok\",\"truncated\":true}"},
        {"output that is not UTF-8", "{\"cmd\": \"printf 'a\\\\377b\\\\303'\"}",
         "{\"output\":\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\",\"status\":\"ok\"}"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        ReplyLog *replies = Send("run", c.request);
        Steps(5000, [&] { return !replies->replies.empty(); }, 0);
        ASSERT_EQ(1u, replies->replies.size());
        EXPECT_EQ("{\"code\":0,\"data\":" + c.data + "}", replies->replies[0]);
        EXPECT_EQ(1, replies->replyDecrypted[0]) << "answered inside the encrypted session";
    }
    EXPECT_EQ(0, access(marker.c_str(), F_OK));
}

/* While a command runs the loop goes on: the worker's steps stay short,
 * other requests are answered, and the run's answer comes when it ends. */
TEST_F(BashSessionTest, TheLoopGoesOnWhileACommandRuns)
{
    Encrypt();
    ReplyLog *run = Send("run", "{\"cmd\": \"sleep 1; echo late\"}");
    Steps(50, nullptr, 0);
    ReplyLog *status = Send("status", "{}");
    auto start = std::chrono::steady_clock::now();
    double longest = Steps(5000, [&] { return !run->replies.empty(); }, 0);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(1u, status->replies.size());
    ASSERT_EQ(1u, run->replies.size());
    EXPECT_EQ("{\"code\":0,\"data\":{\"output\":\"late\\n\",\"status\":\"ok\"}}", run->replies[0]);
    EXPECT_LT(longest, 200.0) << "a step waited for the command";
    EXPECT_GT(waited, 0.8) << "answered only once the command ended";
}

/* The limit runs on the worker's clock: past it the whole group is killed
 * and the answer says so, with what came before. */
TEST_F(BashSessionTest, TheTimeLimitIsKeptOnTheWorkersClock)
{
    Encrypt();
    g_BashLimits = {BASH_OUTPUT_CAP, 300};
    ReplyLog *replies = Send("run", "{\"cmd\": \"echo slow; sleep 30\"}");
    /* the test clock stands still until the command has printed */
    Steps(5000, [&] { return g_Bash->jobs[0].used && g_Bash->jobs[0].run.length > 0; }, 0);
    ASSERT_TRUE(g_Bash->jobs[0].used);
    pid_t group = g_Bash->jobs[0].run.pid;
    Steps(250);
    EXPECT_TRUE(replies->replies.empty()) << "within the limit";
    Steps(2000, [&] { return !replies->replies.empty(); });
    ASSERT_EQ(1u, replies->replies.size());
    EXPECT_EQ("{\"code\":0,\"data\":{\"output\":\"slow\\n\",\"status\":\"ok\",\"timedOut\":true}}",
              replies->replies[0]);
    for (int i = 0; i < 200 && !LiveMembers(group).empty(); i++)
        usleep(10000);
    EXPECT_TRUE(LiveMembers(group).empty());
}

TEST_F(BashSessionTest, ARunWithoutMemoryForItsOutputFails)
{
    ASSERT_EQ(0, Bash_Init());
    std::string reply;
    s_FailOutputBlock = true;
    EXPECT_EQ(1, Call("run", "{\"cmd\": \"echo hello\"}", &reply));
    s_FailOutputBlock = false;
    EXPECT_EQ("{\"error\":\"Failed to run command\"}", reply);
    EXPECT_EQ(nullptr, Bash_Run(nullptr));
}

/* A plain request across the wire reaches the shell's session and is
 * refused before ownership is even asked. */
TEST_F(BashSessionTest, AnUndecryptedRequestOverTheWireRunsNothing)
{
    ASSERT_EQ(0, Bash_Init());
    ComMessage *request = JsonRequest(clientSession, "{\"cmd\": \"yes x | head -c 5000\"}");
    ASSERT_EQ(0, ComMessage_SetMethodString(request, "run"));
    request->cryptography.AES_Encrypted = 0;
    ReplyLog replies;
    ASSERT_EQ(0, wComSession_SendMessage(clientSession, request, 5000, 1, ReplyLog::Callback, &replies));
    testing::internal::CaptureStdout();
    pipe.Run(clock, 300);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, replies.replies.size());
    EXPECT_EQ("{\"code\":-1}", replies.replies[0]);
    EXPECT_TRUE(s_Scopes.empty());
}
