#include "Libs/wString/wString.h"

#include "Platform/Platform.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

struct Text {
    explicit Text(uint32_t capacity = 8, const char *initial = nullptr)
    {
        EXPECT_EQ(0, wString_Initialize(&s, capacity));
        if (initial) {
            EXPECT_EQ(0, wString_Put(&s, initial));
        }
    }
    ~Text()
    {
        wString_CloseFile(&s);
        wString_Dispose(&s);
    }
    std::string str() const { return std::string(s.text, s.length); }
    wString s;
};

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* A monotonic clock that moves on by a fixed step at every read, so a time
 * limit runs out inside one call without the test sleeping. */
struct SteppingClock : TestClock {
    SteppingClock(uint64_t monoMs, uint64_t stepMs) : TestClock(1700000000000ULL, monoMs), step(stepMs)
    {
        s_Self = this;
        g_PlatformClock.GetTime = Read;
    }
    ~SteppingClock() { s_Self = nullptr; }
    static int Read(clockid_t clock, struct timespec *ts)
    {
        uint64_t ms = clock == CLOCK_REALTIME ? s_Self->wall : s_Self->mono;
        if (clock != CLOCK_REALTIME) {
            s_Self->mono += s_Self->step;
            s_Self->reads++;
        }
        ts->tv_sec = (time_t)(ms / 1000);
        ts->tv_nsec = (long)(ms % 1000) * 1000000L;
        return 0;
    }
    uint64_t step;
    int reads = 0;
    static SteppingClock *s_Self;
};
SteppingClock *SteppingClock::s_Self;

/* Caps the size of files this process may write, with the signal that would
 * kill it ignored so that the writes fail with EFBIG instead. */
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &previous);
        struct rlimit limit = previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        signal(SIGXFSZ, previousHandler);
    }
    struct rlimit previous;
    void (*previousHandler)(int);
};

} // namespace

TEST(wStringFile, SaveAppendAndReadBack)
{
    TempDir dir;
    std::string path = dir.File("data.bin");
    std::string bytes("head\0\xff\r\n tail", 13);

    Text t(4);
    ASSERT_EQ(0, wString_SetBuffer(&t.s, bytes.data(), (uint32_t)bytes.size()));
    EXPECT_EQ(0, wString_SaveToFile(&t.s, path.c_str(), 2));
    EXPECT_EQ(bytes, ReadWholeFile(path));

    EXPECT_EQ(0, wString_AppendToFile(&t.s, path.c_str(), 2));
    EXPECT_EQ(bytes + bytes, ReadWholeFile(path));

    /* Saving truncates. */
    Text shorter(4, "xy");
    EXPECT_EQ(0, wString_SaveToFile(&shorter.s, path.c_str(), 0));
    EXPECT_EQ("xy", ReadWholeFile(path));

    WriteWholeFile(path, bytes);
    Text back(4);
    EXPECT_EQ(0, wString_ReadFromFile(&back.s, path.c_str(), 0));
    EXPECT_EQ(bytes, back.str());
    EXPECT_EQ(0, back.s.text[back.s.length]);
}

TEST(wStringFile, ReadResults)
{
    TempDir dir;
    WriteWholeFile(dir.File("empty"), "");
    WriteWholeFile(dir.File("cd"), "cd");

    Text t(8, "ab");
    EXPECT_EQ(-2, wString_ReadFromFile(&t.s, dir.File("empty").c_str(), 1));
    EXPECT_EQ(-1, wString_ReadFromFile(&t.s, dir.File("missing").c_str(), 1));
    EXPECT_EQ(-1, wString_ReadFromFile(&t.s, nullptr, 1));
    EXPECT_EQ("ab", t.str());
    EXPECT_EQ(0, wString_ReadFromFile(&t.s, dir.File("cd").c_str(), 1));
    EXPECT_EQ("abcd", t.str());

    /* Past what a text holds, and past what a 32-bit long can measure: too
     * large (no memory), not a failed read, on the board as here. */
    WriteWholeFile(dir.File("huge"), "");
    ASSERT_EQ(0, truncate(dir.File("huge").c_str(), (off_t)4 << 30));
    EXPECT_EQ(-2, wString_ReadFromFile(&t.s, dir.File("huge").c_str(), 1));
    EXPECT_EQ("abcd", t.str());
}

TEST(wStringFile, EmptyTextCreatesOrKeepsTheFile)
{
    TempDir dir;
    Text empty(8);
    EXPECT_EQ(0, wString_SaveToFile(&empty.s, dir.File("new").c_str(), 1));
    ASSERT_TRUE(Exists(dir.File("new")));
    EXPECT_EQ("", ReadWholeFile(dir.File("new")));

    WriteWholeFile(dir.File("old"), "kept");
    EXPECT_EQ(0, wString_AppendToFile(&empty.s, dir.File("old").c_str(), 1));
    EXPECT_EQ("kept", ReadWholeFile(dir.File("old")));
    EXPECT_EQ(0, wString_SaveToFile(&empty.s, dir.File("old").c_str(), 1));
    EXPECT_EQ("", ReadWholeFile(dir.File("old")));
}

TEST(wStringFile, CannotOpen)
{
    TempDir dir;
    Text t(8, "x");
    EXPECT_EQ(-2, wString_SaveToFile(&t.s, dir.File("no/such/folder").c_str(), 1));
    EXPECT_EQ(-2, wString_AppendToFile(&t.s, dir.File("no/such/folder").c_str(), 1));
    EXPECT_EQ(-2, wString_SaveToFile(&t.s, nullptr, 1));
    EXPECT_EQ(-2, wString_AppendToFile(&t.s, nullptr, 1));
}

TEST(wStringFile, RelativePathsUseTheWorkingFolder)
{
    TempDir dir;
    char previous[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    ASSERT_EQ(0, chdir(dir.path.c_str()));

    /* The default limit: a limit of 1 whole second ends a call that crosses
     * a second boundary, which a loaded machine makes likely. */
    Text t(8, "relative");
    int saved = wString_SaveToFile(&t.s, "rel.txt", 0);
    Text back(8);
    int read = wString_ReadFromFilename(&back.s, ".", "rel.txt", 0);
    ASSERT_EQ(0, chdir(previous));

    EXPECT_EQ(0, saved);
    EXPECT_EQ("relative", ReadWholeFile(dir.File("rel.txt")));
    EXPECT_EQ(0, read);
    EXPECT_EQ("relative", back.str());
}

TEST(wStringFile, FilenameJoinsFolderAndName)
{
    TempDir dir;
    Text t(8, "joined");
    EXPECT_EQ(0, wString_SaveToFilename(&t.s, dir.path.c_str(), "j.txt", 1));
    EXPECT_EQ("joined", ReadWholeFile(dir.File("j.txt")));
    Text back(8);
    EXPECT_EQ(0, wString_ReadFromFilename(&back.s, dir.path.c_str(), "j.txt", 1));
    EXPECT_EQ("joined", back.str());

    EXPECT_EQ(-2, wString_SaveToFilename(&t.s, nullptr, "j.txt", 1));
    EXPECT_EQ(-1, wString_ReadFromFilename(&back.s, dir.path.c_str(), nullptr, 1));
}

TEST(wStringFile, JoinedPathTooLongIsRefusedNotCut)
{
    TempDir dir;
    WriteWholeFile(dir.File("victim"), "original");
    /* Cut at 2047 bytes, this join would end exactly at ".../victim", a
     * different file that exists. */
    size_t padding = 2047 - dir.path.size() - 1 - 6;
    std::string folder = dir.path + std::string(padding, '/');
    std::string name = "victim" + std::string(100, 'X');

    Text t(8, "overwritten");
    EXPECT_EQ(-2, wString_SaveToFilename(&t.s, folder.c_str(), name.c_str(), 1));
    EXPECT_EQ("original", ReadWholeFile(dir.File("victim")));
    Text back(8);
    EXPECT_EQ(-1, wString_ReadFromFilename(&back.s, folder.c_str(), name.c_str(), 1));
    EXPECT_EQ("", back.str());
}

TEST(wStringFile, TimeLimitIsCheckedBeforeEachTransfer)
{
    TempDir dir;
    WriteWholeFile(dir.File("in"), "payload");
    struct Case {
        uint64_t startMs;
        uint64_t stepMs;
        uint32_t seconds;
        int expected;
    } cases[] = {
        {1000000, 4000, 0, 0},          /* 0 means 5 s */
        {1000000, 6000, 0, -4},
        {1000000, 500, 1, 0},           /* still inside the starting second */
        {1000000, 1000, 1, -4},         /* reached counts */
        /* whole seconds: started at second 1000 (.900), the limit is
         * reached at second 1005, 4.5 s later */
        {1000900, 4500, 5, -4},
        {1000000, 60000, 100, 0},
        {4294967296ULL - 3000, 1000, 5, 0},  /* past 32-bit milliseconds */
        {4294967296000ULL - 1000, 1000, 5, 0}, /* past 32-bit seconds */
    };
    for (const Case &c : cases) {
        Text t(8, "payload");
        int saved, appended, read;
        {
            SteppingClock clock(c.startMs, c.stepMs);
            saved = wString_SaveToFile(&t.s, dir.File("out").c_str(), c.seconds);
            appended = wString_AppendToFile(&t.s, dir.File("out").c_str(), c.seconds);
            read = wString_ReadFromFile(&t.s, dir.File("in").c_str(), c.seconds);
        }
        std::string label = std::to_string(c.startMs) + "+" + std::to_string(c.stepMs);
        EXPECT_EQ(c.expected, saved) << label;
        EXPECT_EQ(c.expected, appended) << label;
        EXPECT_EQ(c.expected, read) << label;
        /* The file is created (and closed) even when the limit struck. */
        EXPECT_TRUE(Exists(dir.File("out"))) << label;
        EXPECT_EQ(c.expected == 0 ? "payloadpayload" : "payload", t.str()) << label;
    }
}

TEST(wStringFile, WriteFailuresAreReported)
{
    TempDir dir;
    /* Small enough to sit in the stream's buffer: the loss shows at the flush. */
    Text small(8, "0123456789abcdef");
    /* Larger than the buffer: the writes themselves stop moving bytes. */
    Text large(8);
    ASSERT_EQ(0, wString_Put(&large.s, std::string(200000, 'L').c_str()));
    int smallResult, largeResult, appendResult;
    {
        FileSizeLimit limit(8);
        smallResult = wString_SaveToFile(&small.s, dir.File("small").c_str(), 5);
        largeResult = wString_SaveToFile(&large.s, dir.File("large").c_str(), 5);
        appendResult = wString_AppendToFile(&small.s, dir.File("small").c_str(), 5);
    }
    EXPECT_EQ(-3, smallResult);
    EXPECT_EQ(-3, largeResult);
    EXPECT_EQ(-3, appendResult);
}

TEST(wStringFile, ReadOnlyFilesCanBeRead)
{
    /* A running program cannot be opened for writing, not even by root; a
     * read that asked for write access would fail on it. */
    std::string self = RunningProgramFile();
    ASSERT_FALSE(self.empty());
    ASSERT_EQ(-1, open(self.c_str(), O_RDWR));
    struct stat st;
    ASSERT_EQ(0, stat(self.c_str(), &st));

    Text t(1024);
    EXPECT_EQ(0, wString_ReadFromFile(&t.s, self.c_str(), 30));
    EXPECT_EQ((uint32_t)st.st_size, t.s.length);

    Text lines(8);
    ASSERT_EQ(0, wString_OpenFile(&lines.s, self.c_str()));
    EXPECT_EQ(O_RDONLY, fcntl(fileno(lines.s.lineFile), F_GETFL) & O_ACCMODE);
}

TEST(wStringFile, ReadLineAcceptsEveryLineEnd)
{
    TempDir dir;
    WriteWholeFile(dir.File("lines"), "a\r\nb\n\rc");
    Text t(8);
    ASSERT_EQ(0, wString_OpenFile(&t.s, dir.File("lines").c_str()));
    EXPECT_EQ(1, wString_ReadLine(&t.s));
    EXPECT_EQ("a", t.str());
    wString_Clear(&t.s);
    EXPECT_EQ(1, wString_ReadLine(&t.s));
    EXPECT_EQ("b", t.str());
    wString_Clear(&t.s);
    EXPECT_EQ(-1, wString_ReadLine(&t.s));
    EXPECT_EQ("c", t.str());
    EXPECT_EQ(0, wString_CloseFile(&t.s));
    EXPECT_EQ(nullptr, t.s.lineFile);

    /* A lone end, an empty line between two LFs, and a line appended to
     * text already there. */
    WriteWholeFile(dir.File("more"), "x\ry\n\nlast line\n");
    ASSERT_EQ(0, wString_OpenFile(&t.s, dir.File("more").c_str()));
    wString_Clear(&t.s);
    EXPECT_EQ(1, wString_ReadLine(&t.s));
    EXPECT_EQ(1, wString_ReadLine(&t.s));
    EXPECT_EQ("xy", t.str());
    EXPECT_EQ(0, wString_ReadLine(&t.s));
    EXPECT_EQ(9, wString_ReadLine(&t.s));
    EXPECT_EQ("xylast line", t.str());
    EXPECT_EQ(-1, wString_ReadLine(&t.s));
    EXPECT_EQ("xylast line", t.str());
}

TEST(wStringFile, LineFileOpenAndCloseResults)
{
    TempDir dir;
    WriteWholeFile(dir.File("one"), "first\n");
    WriteWholeFile(dir.File("two"), "second\n");
    Text t(8);
    EXPECT_EQ(1, wString_CloseFile(&t.s));
    EXPECT_EQ(-1, wString_OpenFile(&t.s, dir.File("missing").c_str()));
    EXPECT_EQ(nullptr, t.s.lineFile);
    EXPECT_EQ(-1, wString_OpenFile(&t.s, nullptr));
    ASSERT_EQ(0, wString_OpenFile(&t.s, dir.File("one").c_str()));
    FILE *open = t.s.lineFile;
    EXPECT_EQ(1, wString_OpenFile(&t.s, dir.File("two").c_str()));
    EXPECT_EQ(open, t.s.lineFile);
    EXPECT_EQ(5, wString_ReadLine(&t.s));
    EXPECT_EQ("first", t.str());
    EXPECT_EQ(0, wString_CloseFile(&t.s));
    EXPECT_EQ(1, wString_CloseFile(&t.s));
}
