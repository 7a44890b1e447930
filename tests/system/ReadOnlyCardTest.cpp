/* The whole program on a card that has turned read-only: the working
 * folder bind-mounted read-only in a mount namespace of this test. The
 * controller must start (interactively and as a daemon), keep its cloud
 * and board links, say once that the card is read-only and once that the
 * board's settings cannot be stored, and store them once the card takes
 * writes again. */
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <map>

using namespace systemtest;

namespace {

const char *const kCardLine = "The card is read-only: the controller runs with what it can read";
const char *const kBoardImageRefused = "hardware.dat cannot be written (Read-only file system)";
const char *const kBoardImageWritten = "hardware.dat written again: the card takes writes";

class ReadOnlyCardTest : public SystemTest {
protected:
    bool mounted = false;

    void TearDown() override
    {
        if (mounted)
            umount2(work.path.c_str(), MNT_DETACH);
    }

    /* "" when the card is read-only now, else why it cannot be made so. */
    std::string MakeCardReadOnly()
    {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace (unshare: ") + strerror(errno) + ")";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(work.path.c_str(), work.path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("no bind mount (") + strerror(errno) + ")";
        mounted = true;
        if (mount(nullptr, work.path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return std::string("no read-only remount (") + strerror(errno) + ")";
        int probe = open(work.File("probe").c_str(), O_WRONLY | O_CREAT, 0644);
        if (probe >= 0 || errno != EROFS) {
            if (probe >= 0)
                close(probe);
            return "the read-only mount still takes writes";
        }
        return "";
    }

    bool MakeCardWritable()
    {
        return mount(nullptr, work.path.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0;
    }

    /* The stand-in board behind the sandbox's "/dev/ttyUSB4". */
    void StartBoard(ControlledPeer &board)
    {
        ASSERT_TRUE(board.Start("io_board.py", root.File("board.sock"),
                                {"--real-clock", "--channels", R"([{"type": 2, "direction": 1, "name": "DI1"}])"}));
        ASSERT_EQ(mkdir((root.path + "/dev").c_str(), 0755), 0);
        ASSERT_EQ(symlink(board.pty.c_str(), (root.path + "/dev/ttyUSB4").c_str()), 0);
    }

    /* Reads the console until the board has seen at least count "Device" requests. */
    bool WaitForBoardSync(Controller &controller, ControlledPeer &board, int count)
    {
        uint64_t end = NowMs() + kPatienceMs;
        while (NowMs() < end) {
            std::string stats = board.Command("stats");
            size_t at = stats.find("\"Device\": ");
            if (at != std::string::npos && atoi(stats.c_str() + at + 10) >= count)
                return true;
            controller.WaitFor("\x01never", 200);
        }
        return false;
    }

    /* Every ERR line of the console by its text (the time stamp left out)
     * and how often it came. */
    static std::map<std::string, int> ErrorLines(const std::string &text)
    {
        std::map<std::string, int> lines;
        size_t at = 0;
        while ((at = text.find("{ERR}", at)) != std::string::npos) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            lines[line]++;
            at = end == std::string::npos ? text.size() : end;
        }
        return lines;
    }

    int DeviceRequests(ControlledPeer &board)
    {
        std::string stats = board.Command("stats");
        size_t at = stats.find("\"Device\": ");
        return at == std::string::npos ? 0 : atoi(stats.c_str() + at + 10);
    }
};

TEST_F(ReadOnlyCardTest, StartedOnAReadOnlyCardItLogsInSyncsTheBoardReportsOnceAndStoresWhenWritableAgain)
{
    StandInCloud cloud;
    ASSERT_TRUE(cloud.Start());
    ControlledPeer board;
    StartBoard(board);

    /* A first run on the writable card leaves what a controller keeps. */
    {
        Controller first;
        first.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(first.WaitFor(kStartLine)) << first.text;
        ASSERT_TRUE(cloud.WaitForLogin()) << first.text;
        ASSERT_TRUE(WaitForBoardSync(first, board, 1)) << board.Command("stats");
        first.Send("q");
        ASSERT_EQ(first.Wait(), 0) << first.text;
    }
    const std::string before = ReadWholeFile(work.File("hardware.dat"));
    ASSERT_FALSE(before.empty());

    std::string why = MakeCardReadOnly();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;

    Controller controller;
    controller.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
    ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
    EXPECT_TRUE(cloud.auth.WaitFor("encrypt ok ", 2, kPatienceMs)) << "the cloud link holds\n" << controller.text;
    int synced = DeviceRequests(board);
    EXPECT_TRUE(WaitForBoardSync(controller, board, synced + 1)) << board.Command("stats");

    /* A change on the board's side is one the controller must store. */
    ASSERT_EQ(board.Command("set 0 name DIRO"), "ok");
    ASSERT_EQ(board.Command("push-channel 0"), "ok");
    EXPECT_TRUE(controller.WaitFor(kBoardImageRefused)) << controller.text;
    controller.WaitFor("\x01never", 3000);
    EXPECT_EQ(Count(controller.text, kCardLine), 1) << controller.text;
    EXPECT_EQ(Count(controller.text, kBoardImageRefused), 1) << "reported once, not at each retry\n"
                                                            << controller.text;
    /* Past the first retries of every store (1 and 2 s): each says once what it cannot write. */
    controller.WaitFor("\x01never", 4000);
    for (const auto &line : ErrorLines(controller.text))
        EXPECT_EQ(line.second, 1) << line.first;
    EXPECT_EQ(ReadWholeFile(work.File("hardware.dat")), before);

    ASSERT_TRUE(MakeCardWritable());
    EXPECT_TRUE(controller.WaitFor(kBoardImageWritten)) << controller.text;
    EXPECT_NE(ReadWholeFile(work.File("hardware.dat")).find("DIRO"), std::string::npos)
        << "the change kept in memory reached the card";

    controller.Send("q");
    EXPECT_EQ(controller.Wait(), 0) << controller.text;
}

TEST_F(ReadOnlyCardTest, AsADaemonOnAReadOnlyCardTheWorkerRunsAndStopsGracefully)
{
    if (Emulator())
        GTEST_SKIP() << SKIP_NO_SUBREAPER;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    {
        Controller first;
        first.Start({}, Input::Terminal, work.path, root.path);
        ASSERT_TRUE(first.WaitFor(kStartLine)) << first.text;
        first.Send("q");
        ASSERT_EQ(first.Wait(), 0) << first.text;
    }
    std::string why = MakeCardReadOnly();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;

    Controller starter;
    starter.Start({"daemon"}, Input::DevNull, work.path, root.path);
    int status = starter.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << starter.text;
    EXPECT_EQ(Count(starter.text, kCardLine), 1) << starter.text;
    pid_t supervisor = WaitForProcess(getpid(), "VaruRoriHealth");
    ASSERT_GT(supervisor, 0);
    pid_t worker = WaitForProcess(supervisor, "VaruRori");
    ASSERT_GT(worker, 0);
    usleep(2000000);
    EXPECT_EQ(kill(worker, 0), 0) << "the worker runs on";

    /* a second one is still refused: the folder itself is locked */
    Controller second;
    second.Start({}, Input::DevNull, work.path, root.path);
    status = second.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(second.text.find("Another VexaController runs in this working directory"), std::string::npos)
        << second.text;

    ASSERT_EQ(kill(supervisor, SIGTERM), 0);
    status = WaitExit(supervisor);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        ;
}

}  // namespace
