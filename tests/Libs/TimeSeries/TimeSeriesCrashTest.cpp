/* A writer killed with SIGKILL at random moments: whatever moment it dies
 * at, every slot read afterwards is empty or holds a value that was written
 * to that very slot, and the header always passes its check. */
#include "Libs/TimeSeries/TimeSeriesRegistry.h"

#include "TimeSeriesFixture.h"

#include <algorithm>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const char *const kRingId = "c0ffee00-0000-4000-8000-000000000001";
static const char *const kLinearId = "c0ffee00-0000-4000-8000-000000000002";
static const uint64_t kRingSlots = 64;
static const uint64_t kGenerations = 4;

/* Every value ever written to slot k: k * 1000003 + generation. */
static uint64_t ValueFor(uint64_t slot, uint64_t generation)
{
    return slot * 1000003ULL + generation;
}

static ComValue MakeUInt64(uint64_t number)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = UI64;
    memcpy(v.value, &number, 8);
    v.length = 8;
    return v;
}

static TimeSeries *AcquireFormatted(const char *id, uint64_t ring)
{
    TimeSeries *series = nullptr;
    int result = TimeSeriesRegistry_Acquire(id, 1, &series);
    if (result == 1) {
        if (TimeSeries_Create(series, 1000, 1, UI64) != 0)
            _exit(10);
        if (ring && TimeSeries_SetCircular(series, ring, 1000) != 0)
            _exit(11);
    } else if (result != 0) {
        _exit(12);
    } else if (ring && series->ringSlots != ring && TimeSeries_SetCircular(series, ring, 1000) != 0) {
        _exit(13);   /* killed between the two formatting steps last time */
    }
    return series;
}

/* Goes on from the newest slot of each series: new slots, and rewrites of
 * recent ones with other generations. Runs until it is killed. */
static void WriteUntilKilled(void)
{
    TimeSeries *ring = AcquireFormatted(kRingId, kRingSlots);
    TimeSeries *linear = AcquireFormatted(kLinearId, 0);
    uint64_t next = TimeSeries_GetEndTime(ring) - 1000;
    uint64_t linearNext = TimeSeries_GetEndTime(linear) - 1000;
    for (int i = 0; i < 200000; i++, next++, linearNext++) {
        uint64_t t = 1000 + next;
        ComValue v = MakeUInt64(ValueFor(next, 0));
        TimeSeries_SetValue(ring, &t, &v, 1);
        t = 1000 + linearNext;
        v = MakeUInt64(ValueFor(linearNext, 0));
        TimeSeries_SetValue(linear, &t, &v, 1);
        for (uint64_t back = 1; back < kGenerations && back <= next; back++) {
            t = 1000 + next - back;
            v = MakeUInt64(ValueFor(next - back, back));
            TimeSeries_SetValue(ring, &t, &v, 1);
        }
    }
    _exit(0);
}

/* Slots looked at that held a value; fails the test on any other value. */
static uint64_t CheckEverySlot(const char *id)
{
    TimeSeries series{};
    int opened = TimeSeries_Initialize(&series, id);
    EXPECT_TRUE(opened == 0 || opened == 1) << id << " opened with " << opened;
    if (opened != 0) {
        TimeSeries_Dispose(&series);
        return 0;
    }
    uint64_t found = 0;
    for (uint64_t t = series.start; t < TimeSeries_GetEndTime(&series); t++) {
        uint64_t at = t;
        ComValue v;
        int result = TimeSeries_GetValue(&series, &at, &v, 0);
        if (result == -3)
            continue;
        EXPECT_EQ(result, 0) << id << " slot time " << t;
        uint64_t number;
        memcpy(&number, v.value, 8);
        uint64_t slot = t - 1000;
        EXPECT_TRUE(number / 1000003ULL == slot && number % 1000003ULL < kGenerations)
            << id << " slot " << slot << " holds " << number;
        found++;
    }
    TimeSeries_Dispose(&series);
    return found;
}

TEST_F(SeriesTest, AWriterKilledAtRandomMomentsLeavesOnlyWrittenValues)
{
    unsigned seed = (unsigned)time(nullptr);
    std::mt19937 random(seed);
    /* Under user-mode emulation the writer runs many times slower: it needs
     * longer lives to get past formatting and write values at all. */
    int scale = Emulator() ? 10 : 1;
    std::uniform_int_distribution<int> pause(500 * scale, 20000 * scale);
    uint64_t ringFound = 0, linearFound = 0, ringMost = 0, linearMost = 0;
    for (int round = 0; round < 60; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            WriteUntilKilled();
        usleep((useconds_t)pause(random));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << WEXITSTATUS(status);
        ringFound = CheckEverySlot(kRingId);
        linearFound = CheckEverySlot(kLinearId);
        ASSERT_FALSE(HasFailure()) << "seed " << seed << ", round " << round;
        EXPECT_LE(ringFound, kRingSlots);
        ringMost = std::max(ringMost, ringFound);
        linearMost = std::max(linearMost, linearFound);
    }
    EXPECT_GT(ringMost, 0u) << "the writer got values in";
    EXPECT_GT(linearMost, 0u);
    EXPECT_FALSE(Exists(SeriesPath(kRingId) + ".corrupt")) << "no header was ever damaged";
}
