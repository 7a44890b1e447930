/* The whole program on a card that has turned read-only: the working
 * folder bind-mounted read-only in a mount namespace of this test. The
 * controller must start (interactively and as a daemon), keep its cloud
 * and board links and run its logic programs, say once that the card is
 * read-only and once for each store that cannot be written, and store
 * them once the card takes writes again. */
#include "AppPeer.h"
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
const char *const kStorageRefused = "storage cannot be written (Read-only file system)";
const char *const kNetwork = "5e7f0000-aaaa-4bbb-8ccc-0000000000e1";
const char *const kOwner = "0a0a0a0a-3333-4000-8000-0000000000e1";
const char *const kOwnerApp = "c11e0000-0000-4000-8000-0000000000e1";
const char *const kPeers = VEXA_SOURCE_DIR "/tests/peers/";

/* A program whose "Count" counts the rising edges of its input "A" (the
 * count kept in its counter's block storage) and whose "NotA" is not A.
 * Its blocks' uuids (which name their storage files) end as the program's
 * id does, so that two programs keep apart. */
std::string CountingProgram(const std::string &id)
{
    std::string text = R"({"version": 3, "id": "@", "name": "Counter", "block": [
        {"id": 1, "type": 2, "uuid": "00000001-#", "constant": {"Scope": 3, "Name": "A"}},
        {"id": 2, "type": 204, "uuid": "00000002-#",
         "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]},
        {"id": 3, "type": 3, "uuid": "00000003-#", "constant": {"Scope": 3, "Name": "NotA"},
         "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 2}]},
        {"id": 4, "type": 706, "uuid": "00000004-#",
         "input": [{"type": "BOOL", "name": "Input", "output": "Output", "block": 1}]},
        {"id": 5, "type": 5, "uuid": "00000005-#", "constant": {"Scope": 3, "Name": "Count"},
         "input": [{"type": "DEC", "name": "Input", "output": "Output", "block": 4}]}]})";
    for (size_t at; (at = text.find_first_of("@#")) != std::string::npos;)
        text.replace(at, 1, text[at] == '@' ? id : id.substr(9));
    return text;
}

/* A JSON string of the text. */
std::string JsonString(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + "\"";
}

class ReadOnlyCardTest : public SystemTest {
protected:
    bool mounted = false;

    void TearDown() override
    {
        if (mounted)
            umount2(work.path.c_str(), MNT_DETACH);
    }

    /* The card as a mount of its own in this test's mount namespace, still
     * writable: "", else why it cannot be made. */
    std::string MountCard()
    {
        if (unshare(CLONE_NEWNS) != 0)
            return std::string("no mount namespace (unshare: ") + strerror(errno) + ")";
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(work.path.c_str(), work.path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("no bind mount (") + strerror(errno) + ")";
        mounted = true;
        return "";
    }

    /* "" when the card is read-only now, else why it cannot be made so. */
    std::string MakeCardReadOnly()
    {
        if (!mounted) {
            std::string why = MountCard();
            if (!why.empty())
                return why;
        }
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

    /* ---- an owned controller whose owner's app installs programs ---- */

    StandInCloud cloud;
    TempDir keys;                       /* the owner's key, off the card */
    std::string device;                 /* the controller's id, known after its first login */

    /* Owned before its first start (the owner store is on the sandbox's
     * flash, not on the card), on the network its owner's app is on, with
     * its board. */
    void Own(ControlledPeer &board)
    {
        ASSERT_TRUE(cloud.Start());
        ASSERT_NO_FATAL_FAILURE(StartBoard(board));
        for (const char *folder : {"/etc", "/etc/vexa"})
            ASSERT_EQ(mkdir((root.path + folder).c_str(), 0755), 0);
        int status = -1;
        std::string out = RunCommand(std::string("/usr/bin/python3 ") + kPeers + "owner_store.py --master-key " +
                                         kTestMasterKey + " --owner " + kOwner + " --mail owner@example.com --store " +
                                         root.path + "/etc/vexa/owner.trust --key-out " + keys.File("owner.pem") +
                                         " 2>&1",
                                     &status);
        ASSERT_EQ(status, 0) << out;
        WriteWholeFile(work.File("config.json"), std::string("{\"network\": \"UUID(") + kNetwork + ")\"}");
    }

    /* Reads the console and the cloud's output until done holds. */
    template <typename Done> bool Until(Controller &controller, Done done, int ms = kPatienceMs)
    {
        uint64_t end = NowMs() + ms;
        while (!done()) {
            if (NowMs() >= end)
                return false;
            cloud.Drain();
            controller.WaitFor("\x01never", 200);
        }
        return true;
    }

    /* A run logged in at the cloud, and the owner's app in a session with it. */
    void StartOwned(Controller &controller, App &app)
    {
        const size_t logins = cloud.auth.Lines("encrypt ok ").size();
        controller.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        ASSERT_TRUE(Until(controller, [&] { return cloud.auth.WaitFor("encrypt ok ", logins + 1, 0); }))
            << "not logged in at the cloud\n" << controller.text;
        if (device.empty())
            device = cloud.DeviceId(0);
        ASSERT_FALSE(device.empty());
        ASSERT_TRUE(
            app.Launch(controller, cloud.router.port, device, kNetwork, kOwnerApp, keys.File("owner.pem"), kOwner));
    }

    static void Stop(Controller &controller)
    {
        controller.Send("q");
        EXPECT_EQ(controller.Wait(), 0) << controller.text;
    }

    /* Writes a BOOL input of a program as the app does. */
    static void Write(App &app, const std::string &program, const char *point, bool state)
    {
        const std::string value = state ? "BOOL(True)" : "BOOL(False)";
        const std::string answer = app.Ask("point", "{\"cmd\": \"write\", \"id\": \"" + program + "." + point +
                                                        "\", \"value\": \"" + value + "\"}");
        /* 1: it held that value already */
        EXPECT_TRUE(answer.rfind("{\"code\":0,", 0) == 0 || answer.rfind("{\"code\":1,", 0) == 0)
            << point << " " << answer;
    }

    /* Waits until the app reads that value on a program's point. */
    bool Reads(Controller &controller, App &app, const std::string &program, const char *point,
               const std::string &value)
    {
        std::string last;
        bool seen = Until(controller, [&] {
            last = app.PointValue(program, point);
            return last == value || last == "no answer";
        }) && last == value;
        const size_t tail = controller.text.size() > 4000 ? controller.text.size() - 4000 : 0;
        EXPECT_TRUE(seen) << point << " reads " << last << ", not " << value << "\n" << controller.text.substr(tail);
        return seen;
    }

    /* A rising edge on A and back, each half waited out until the program
     * has seen it (NotA follows A in the same pass as the counter). */
    void Pulse(Controller &controller, App &app, const std::string &program)
    {
        Write(app, program, "A", true);
        Reads(controller, app, program, "NotA", "BOOL(False)");
        Write(app, program, "A", false);
        Reads(controller, app, program, "NotA", "BOOL(True)");
    }

    /* The count a block's storage file holds, -1 when there is none. */
    double StoredCount(const std::string &program)
    {
        const std::string text = ReadWholeFile(work.File("storage/00000004-" + program.substr(9) + ".json"));
        const size_t at = text.find("\"output\":");
        return at == std::string::npos ? -1 : atof(text.c_str() + at + 9);
    }

    static bool Installed(const std::string &answer) { return answer.rfind("{\"code\":0,", 0) == 0; }

    /* A bundle signed as a publisher does whose key record the tests'
     * master key signed (made with openssl, KeyPacker.py and
     * make_bundle.py), carrying the counting program and a page showing
     * its count, placed in the card's "bundles" as the store keeps it. */
    void PlaceBundle(const std::string &bundle, const std::string &program)
    {
        const std::string pem = keys.File("publisher.pem"), der = keys.File("publisher.der");
        int status = -1;
        std::string out = RunCommand("openssl genrsa -out " + pem + " 2048 2>&1 && openssl rsa -in " + pem +
                                         " -RSAPublicKey_out -outform DER -out " + der + " 2>&1",
                                     &status);
        ASSERT_EQ(status, 0) << out;
        std::string record = RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/KeyPacker.py "
                                        "9b0c1d2e-3f40-4152-8637-48596a7b8c9d pub@example.com 0 3 0 " +
                                            der + " " + kTestMasterId + " " + kTestMasterKey,
                                        &status);
        ASSERT_EQ(status, 0) << record;
        while (!record.empty() && (record.back() == '\n' || record.back() == '\r'))
            record.pop_back();
        const std::string page =
            R"({"id": "main", "name": "main", "elements": [{"type": "value", "point": "Counter.Count"}]})";
        const std::string spec =
            "{\"publickey\": \"" + record + "\", \"pem\": \"" + pem + "\", \"manifest\": {\"uuid\": \"" + bundle +
            "\", \"name\": \"Counting\", \"version\": \"1.0.0\"}, \"assets\": [{\"path\": \"logic/Counter.logic\", "
            "\"text\": " + JsonString(CountingProgram(program)) + "}, {\"path\": \"pages/Main.oled\", \"text\": " +
            JsonString(page) + "}]}";
        WriteWholeFile(keys.File("bundle.json"), spec);
        ASSERT_TRUE(access(work.File("bundles").c_str(), F_OK) == 0 || mkdir(work.File("bundles").c_str(), 0755) == 0);
        out = RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/Bundles/make_bundle.py " +
                             keys.File("bundle.json") + " " + work.File("bundles/" + bundle + ".bundle") + " 2>&1",
                         &status);
        ASSERT_EQ(status, 0) << out;
    }
};

TEST_F(ReadOnlyCardTest, StartedOnAReadOnlyCardItLogsInSyncsTheBoardReportsOnceAndStoresWhenWritableAgain)
{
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

/* Stored while the card took writes, started again on the read-only card:
 * the program comes back with what the card holds (its device file and its
 * counter's count) and runs on. A "LOGIC" device is not loaded at start
 * but made by whoever installs the program, here the owner's app, which
 * makes it again; the app reaches the controller through the cloud's
 * router, so every answer it reads is the cloud link at work too. */
TEST_F(ReadOnlyCardTest, AProgramStoredWhileTheCardTookWritesLoadsFromTheReadOnlyCardAndRuns)
{
    const std::string program = "0b0a0000-0000-4000-8000-0000000000a1";
    /* A card of its own first, so that where none can be made the test
     * ends before its writable part. */
    std::string why = MountCard();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;
    ControlledPeer board;
    ASSERT_NO_FATAL_FAILURE(Own(board));
    {
        Controller first;
        App app;
        ASSERT_NO_FATAL_FAILURE(StartOwned(first, app));
        const std::string installed = app.InstallLogic(program, "Counter", CountingProgram(program));
        ASSERT_TRUE(Installed(installed)) << installed << first.text;
        Pulse(first, app, program);
        Pulse(first, app, program);
        Reads(first, app, program, "Count", "DOUBLE(2.0000)");
        Stop(first);
    }
    ASSERT_EQ(StoredCount(program), 2) << "stored on the writable card";

    why = MakeCardReadOnly();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;

    Controller controller;
    App app;
    ASSERT_NO_FATAL_FAILURE(StartOwned(controller, app));
    const std::string installed = app.InstallLogic(program, "Counter", CountingProgram(program));
    ASSERT_TRUE(Installed(installed)) << installed << controller.text;
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(2.0000)")) << "the count the card holds";
    Pulse(controller, app, program);
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(3.0000)")) << "the program counts on from it";
    EXPECT_TRUE(controller.WaitFor(kStorageRefused)) << controller.text;

    /* Past the first retries of every store (1 and 2 s), and one more edge
     * for the counter to try again: each store says once what it cannot
     * write. */
    controller.WaitFor("\x01never", 3500);
    Pulse(controller, app, program);
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(4.0000)"));
    controller.WaitFor("\x01never", 1000);
    EXPECT_EQ(Count(controller.text, kCardLine), 1) << controller.text;
    for (const auto &line : ErrorLines(controller.text))
        EXPECT_EQ(line.second, 1) << line.first;
    EXPECT_EQ(StoredCount(program), 2);
    Stop(controller);
}

/* Made while the card is read-only: the program runs in memory, its device
 * file is reported once and reaches the card once it takes writes again. */
TEST_F(ReadOnlyCardTest, AProgramMadeOnTheReadOnlyCardRunsInMemoryAndIsStoredOnceTheCardTakesWrites)
{
    const std::string program = "0b0a0000-0000-4000-8000-0000000000b1";
    const std::string file = "virtual/" + program + ".LOGIC";
    /* A card of its own first, so that where none can be made the test
     * ends before its writable part. */
    std::string why = MountCard();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;
    ControlledPeer board;
    ASSERT_NO_FATAL_FAILURE(Own(board));
    {
        Controller first;
        App app;
        ASSERT_NO_FATAL_FAILURE(StartOwned(first, app));
        Stop(first);
    }
    why = MakeCardReadOnly();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;

    Controller controller;
    App app;
    ASSERT_NO_FATAL_FAILURE(StartOwned(controller, app));
    const std::string installed = app.InstallLogic(program, "Counter", CountingProgram(program));
    ASSERT_TRUE(Installed(installed)) << installed << controller.text;
    Pulse(controller, app, program);
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(1.0000)")) << "the program runs";
    Pulse(controller, app, program);
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(2.0000)"));
    controller.WaitFor("\x01never", 4000);
    EXPECT_EQ(Count(controller.text, kCardLine), 1) << controller.text;
    EXPECT_EQ(Count(controller.text, file + " cannot be written (Read-only file system)"), 1) << controller.text;
    for (const auto &line : ErrorLines(controller.text))
        EXPECT_EQ(line.second, 1) << line.first;
    EXPECT_NE(access(work.File(file).c_str(), F_OK), 0);

    ASSERT_TRUE(MakeCardWritable());
    EXPECT_TRUE(controller.WaitFor(file + " written again: the card takes writes")) << controller.text;
    EXPECT_NE(ReadWholeFile(work.File(file)).find("\"Count\""), std::string::npos) << "the device file with its points";
    /* The counter's storage, refused on the read-only card, is written at
     * its next interval or, as here, when the program ends. */
    Stop(controller);
    EXPECT_EQ(StoredCount(program), 2);
}


/* The programs of a real unit come back at every start from the signed
 * bundles on the card, not from an app. A bundle placed while the card
 * took writes (installed by a run then, or new since the last run) is
 * installed from the read-only card: its program runs, the owner's app
 * drives it through the cloud's router, and each store the card refuses
 * is said once. */
class ReadOnlyCardBundleTest : public ReadOnlyCardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReadOnlyCardBundleTest, ABundleOnTheReadOnlyCardInstallsItsProgramWhichRuns)
{
    const bool placedSince = GetParam();
    const std::string bundle = "b0b0b0b0-0000-4000-8000-0000000000c1";
    const std::string program = "0b0a0000-0000-4000-8000-0000000000c1";
    std::string why = MountCard();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;
    ControlledPeer board;
    ASSERT_NO_FATAL_FAILURE(Own(board));
    if (!placedSince) {
        ASSERT_NO_FATAL_FAILURE(PlaceBundle(bundle, program));
    }
    {
        Controller first;
        App app;
        ASSERT_NO_FATAL_FAILURE(StartOwned(first, app));
        if (placedSince) {
            Stop(first);
            ASSERT_NO_FATAL_FAILURE(PlaceBundle(bundle, program));
        } else {
            Pulse(first, app, program);
            Reads(first, app, program, "Count", "DOUBLE(1.0000)");
            Stop(first);
        }
    }
    const double stored = placedSince ? -1 : 1;
    ASSERT_EQ(StoredCount(program), stored);

    why = MakeCardReadOnly();
    if (!why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << why;

    Controller controller;
    App app;
    ASSERT_NO_FATAL_FAILURE(StartOwned(controller, app));
    EXPECT_TRUE(Reads(controller, app, program, "NotA", "BOOL(True)")) << "the program runs from the bundle";
    const int count = placedSince ? 0 : 1;
    Pulse(controller, app, program);
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(" + std::to_string(count + 1) + ".0000)"));

    /* Past the first retries of every store (1 and 2 s), and one more edge
     * for the counter to try again: each store says once what it cannot
     * write, and nothing of the bundle is refused. */
    controller.WaitFor("\x01never", 3500);
    Pulse(controller, app, program);
    EXPECT_TRUE(Reads(controller, app, program, "Count", "DOUBLE(" + std::to_string(count + 2) + ".0000)"))
        << "the cloud link holds";
    controller.WaitFor("\x01never", 1000);
    EXPECT_EQ(Count(controller.text, kCardLine), 1) << controller.text;
    EXPECT_EQ(Count(controller.text, kStorageRefused), 1) << controller.text;
    for (const auto &line : ErrorLines(controller.text)) {
        EXPECT_EQ(line.second, 1) << line.first;
        EXPECT_EQ(line.first.find("bundle"), std::string::npos) << line.first;
    }
    EXPECT_EQ(StoredCount(program), stored);
    if (placedSince) {
        const std::string file = "virtual/" + program + ".LOGIC";
        EXPECT_EQ(Count(controller.text, file + " cannot be written (Read-only file system)"), 1) << controller.text;
        EXPECT_NE(access(work.File(file).c_str(), F_OK), 0);
    }
    Stop(controller);
}

INSTANTIATE_TEST_SUITE_P(Card, ReadOnlyCardBundleTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "PlacedSinceTheLastRun" : "InstalledByAWritableRun");
                         });

}  // namespace
