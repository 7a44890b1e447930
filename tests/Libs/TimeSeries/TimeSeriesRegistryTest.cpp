/*
 * Checks the process-wide registry that shares one open TimeSeries per uuid among at most one
 * writer and several readers, and closes it with the last hold. The first tests follow Acquire,
 * Find and Release through their return codes, failed opens and shutdown with holds left. The
 * signal tests run in a forked child that reports single bytes through a pipe, while the parent
 * reads the wait status and the pipe. The registry is a global, so each test must leave it
 * disposed.
 */
#include "Libs/TimeSeries/TimeSeriesRegistry.h"

#include "TimeSeriesFixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *const kOtherId = "11111111-2222-4333-8444-555555555555";

// The registry outlives a test, also one stopped by a failing ASSERT, so it is disposed here,
// before the fixture it was used in is taken down.
struct Registry : SeriesTest {
    void TearDown() override
    {
        TimeSeriesRegistry_Dispose();
        SeriesTest::TearDown();
    }
};

TEST_F(Registry, OneWriterAndAnyReadersShareOneRecord)
{
    TimeSeries *writer = nullptr, *reader = nullptr, *second = nullptr;
    // Acquire returns 1 when the series file is new and 0 when it already exists or is open. It
    // needs no TimeSeriesRegistry_Initialize first.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 1, &writer), 1) << "a new file";
    EXPECT_TRUE(Exists(SeriesPath()));
    ASSERT_EQ(TimeSeries_Create(writer, 1000, 1000, UI8), 0);
    // The junk pointer shows that a refused Acquire leaves the caller's output alone.
    TimeSeries *refused = (TimeSeries *)0x1;
    EXPECT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 1, &refused), -1);
    EXPECT_EQ(refused, (TimeSeries *)0x1);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 0, &reader), 0);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 0, &second), 0);
    EXPECT_EQ(writer, reader);
    EXPECT_EQ(writer, second);
    TimeSeriesRegistryEntry *entry = (TimeSeriesRegistryEntry *)LinkedList_GetFirst(&g_TimeSeriesRegistry->entries);
    EXPECT_EQ(entry->readers, 2);
    EXPECT_EQ(TimeSeriesRegistry_HasWriter(kSeriesId), 1);
    // Find takes no hold: the one writer and two reader releases below are enough to close the
    // entry.
    EXPECT_EQ(TimeSeriesRegistry_Find(kSeriesId, &refused), 0);
    EXPECT_EQ(refused, writer);

    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 1), 0);
    // A release returns -2 when the entry exists without a hold of that kind, and -1, as further
    // down, when there is no entry at all.
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 1), -2) << "no writer hold left";
    EXPECT_EQ(TimeSeriesRegistry_HasWriter(kSeriesId), 0);
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 0), 0);
    EXPECT_EQ(TimeSeriesRegistry_Find(kSeriesId, nullptr), 0) << "one reader still holds it";
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 0), 0);
    EXPECT_EQ(TimeSeriesRegistry_Find(kSeriesId, nullptr), 1) << "closed with the last hold";
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 0), -1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "TimeSeriesRegistry",
                             std::string("Release for unknown UUID ") + kSeriesId));
    EXPECT_EQ(TimeSeriesRegistry_Release(nullptr, 0), -1);

    /* the formatted series is found again as an existing one */
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 0, &reader), 0);
    EXPECT_EQ(reader->interval, 1000u);
    // Releasing the wrong kind must not use up the reader's hold, which the next line still gives
    // back.
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 1), -2);
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 0), 0);
}

TEST_F(Registry, AcquireFailuresLeaveNoEntry)
{
    TimeSeries *series = nullptr;
    EXPECT_EQ(TimeSeriesRegistry_Acquire(nullptr, 0, &series), -3);
    EXPECT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 0, nullptr), -3);
    EXPECT_EQ(TimeSeriesRegistry_Acquire("not-a-uuid", 1, &series), -2);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "TimeSeriesRegistry", "Failed to open TimeSeries not-a-uuid: -2"));

    WriteWholeFile(SeriesPath(), std::string(68, '\x03'));   /* "TS" made by the failed open */
    EXPECT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 1, &series), -2) << "damaged header";
    // A failed open must leave no entry behind, or the next Acquire would find that one and not
    // open a new file.
    EXPECT_EQ(g_TimeSeriesRegistry->entries.count, 0);
    EXPECT_TRUE(Exists(SeriesPath() + ".corrupt"));
    // The damaged file was renamed, so its path is free and the result is 1, as for a new series.
    EXPECT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 1, &series), 1) << "the uuid starts anew";
    EXPECT_EQ(TimeSeriesRegistry_Release(kSeriesId, 1), 0);
}

TEST_F(Registry, DisposeClosesWhatIsLeftAndSaysSo)
{
    TimeSeries *series = nullptr;
    ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
    EXPECT_EQ(TimeSeriesRegistry_Initialize(), 1);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 1, &series), 1);
    // Reusing the pointer loses nothing, as the registry keeps its own reference. Two reader holds
    // on this uuid give the readers=2 logged below.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kOtherId, 0, &series), 1);
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kOtherId, 0, &series), 0);
    TimeSeriesRegistry_FlushAll();
    TimeSeriesRegistry_Dispose();
    EXPECT_EQ(g_TimeSeriesRegistry, nullptr);
    EXPECT_TRUE(log.Has(std::string("TimeSeriesRegistry: Dangling entry for ") + kSeriesId +
                        " at shutdown (writer=1, readers=0)"));
    EXPECT_TRUE(log.Has(std::string("TimeSeriesRegistry: Dangling entry for ") + kOtherId +
                        " at shutdown (writer=0, readers=2)"));
    // Flushing must also work once the registry is gone and its global is null.
    TimeSeriesRegistry_FlushAll();
}

/* Signal state belongs to the process: each of these runs in a child. */
static int RunInChild(void (*body)(int fd), int fd)
{
    pid_t pid = fork();
    if (pid == 0) {
        body(fd);
        // With _exit the child skips the exit handlers and buffered output it inherited, and never
        // returns into the test runner.
        _exit(0);
    }
    int status = 0;
    // Waiting before anyone reads the pipe cannot block the child, as its few bytes fit in the
    // pipe's buffer.
    waitpid(pid, &status, 0);
    return status;
}

// The sync hook receives only a descriptor, so the pipe's end is kept here. It is set in the child
// after the fork; the parent's copy stays -1.
static int s_Pipe = -1;

// Runs inside the signal handler, where write is one of the calls allowed. It sends the
// descriptor's number as one byte, so the parent can tell which files were synced.
static int WriteDescriptorToPipe(int fd)
{
    unsigned char byte = (unsigned char)fd;
    return write(s_Pipe, &byte, 1) == 1 ? 0 : -1;
}

static void WriteTwoSeriesThenTerminate(int fd)
{
    s_Pipe = fd;
    g_TimeSeriesRegistry_SignalSync = WriteDescriptorToPipe;
    TimeSeries *a = nullptr, *b = nullptr;
    // Code 3 marks a failed setup and 4 a signal that did not end the process; the parent prints
    // the code when the child was not killed.
    if (TimeSeriesRegistry_Acquire(kSeriesId, 1, &a) != 1 || TimeSeriesRegistry_Acquire(kOtherId, 1, &b) != 1)
        _exit(3);
    TimeSeries_Create(a, 1000, 1000, UI8);
    TimeSeries_Create(b, 1000, 1000, UI8);
    ComValue v = MakeNumber(UI8, 42);
    uint64_t t = 5000;
    // Only the first series gets a value, yet the handler has to sync both.
    TimeSeries_SetValue(a, &t, &v, 1);
    kill(getpid(), SIGTERM);
    _exit(4);   /* not reached: the handler ends the process as SIGTERM would */
}

TEST_F(Registry, TheTerminationHandlerSyncsEveryOpenSeriesAndEndsBySignal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = RunInChild(WriteTwoSeriesThenTerminate, fds[1]);
    // Without closing the parent's own write end, a read from an empty pipe would wait forever and
    // not report the end.
    close(fds[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // There is room for more than two bytes, so surplus syncs show up in the count.
    unsigned char synced[8];
    ssize_t n = read(fds[0], synced, sizeof(synced));
    close(fds[0]);
    EXPECT_EQ(n, 2) << "one sync per open series";
    if (n == 2) {
        // Different descriptors mean two files were synced, not one of them twice.
        EXPECT_NE(synced[0], synced[1]);
    }

    TimeSeries *series = nullptr;
    // The child's registry died with it, so this opens the file afresh and reads what the child
    // left there.
    ASSERT_EQ(TimeSeriesRegistry_Acquire(kSeriesId, 0, &series), 0);
    uint64_t t = 5000;
    ComValue out;
    ASSERT_EQ(TimeSeries_GetValue(series, &t, &out, 0), 0);
    EXPECT_EQ(out.value[0], 42);
    TimeSeriesRegistry_Release(kSeriesId, 0);
}

static void ReportInstalledHandlers(int fd)
{
    // The three actions are set before Initialize, which installs the handlers, so the outcome
    // does not depend on what the test process inherited.
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    TimeSeriesRegistry_Initialize();
    unsigned char report = 0;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int i = 0; i < 3; i++) {
        struct sigaction now;
        sigaction(signals[i], nullptr, &now);
        // Bit i stands for signals[i]: SIGINT 1, SIGTERM 2, SIGHUP 4. With SIGTERM ignored, 1 + 4
        // gives the expected 5.
        if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN)
            report |= (unsigned char)(1 << i);
    }
    if (write(fd, &report, 1) != 1)
        _exit(2);
}

TEST_F(Registry, HandlersGoOnlyWhereTheActionIsStillTheDefault)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = RunInChild(ReportInstalledHandlers, fds[1]);
    close(fds[1]);
    ASSERT_TRUE(WIFEXITED(status));
    // The child can report at most 7, so 0xFF cannot be mistaken for an answer.
    unsigned char report = 0xFF;
    ASSERT_EQ(read(fds[0], &report, 1), 1);
    close(fds[0]);
    EXPECT_EQ(report, 0x5) << "SIGINT and SIGHUP, not the ignored SIGTERM";
}
