#include "Libs/Scheduler/Scheduler.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Call {
    uint64_t now, wall, next;
    bool operator==(const Call &o) const { return now == o.now && wall == o.wall && next == o.next; }
};

std::ostream &operator<<(std::ostream &os, const Call &c)
{
    return os << "{now " << c.now << ", wall " << c.wall << ", next " << c.next << "}";
}

/* An entry's context: what it was called with, and what it does then. */
struct Probe {
    std::vector<Call> calls;
    std::function<void(Probe &)> action;
};

std::vector<Probe *> s_Order;

int ProbeCallback(void *ctx, uint64_t now, uint64_t wall, uint64_t next)
{
    Probe *probe = (Probe *)ctx;
    probe->calls.push_back({now, wall, next});
    s_Order.push_back(probe);
    if (probe->action)
        probe->action(*probe);
    return 0;
}

constexpr uint64_t SECOND = 1000, MINUTE = 60 * SECOND, HOUR = 60 * MINUTE, DAY = 24 * HOUR;
/* 2024-03-14 (a Thursday) 10:07:30 UTC and boundaries after it, worked out
 * with Python's datetime. */
constexpr uint64_t AT_100730 = 1710410850000ULL;
constexpr uint64_t AT_100758 = 1710410878000ULL;
constexpr uint64_t AT_100800 = 1710410880000ULL;
constexpr uint64_t AT_101500 = 1710411300000ULL;
constexpr uint64_t AT_102500 = 1710411900000ULL;
constexpr uint64_t AT_103000 = 1710412200000ULL;
constexpr uint64_t AT_104500 = 1710413100000ULL;
constexpr uint64_t AT_105000 = 1710413400000ULL;
constexpr uint64_t AT_110000 = 1710414000000ULL;
constexpr uint64_t AT_15TH_MIDNIGHT = 1710460800000ULL;
constexpr uint64_t AT_21ST_MIDNIGHT = 1710979200000ULL;   /* the next Thursday */
constexpr uint64_t AT_18TH_MIDNIGHT = 1710720000000ULL;   /* the next thirty-day boundary */

struct SchedulerTest : ::testing::Test {
    TestClock clock{AT_100730, 5000000};
    LogCapture log;

    void SetUp() override
    {
        s_Order.clear();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_NE(g_Scheduler, nullptr);
    }
    void TearDown() override
    {
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }

    SchedulerEntry *New(Probe &probe, uint64_t interval, SchedulerFlags flags = 0)
    {
        SchedulerEntry *entry = Scheduler_New(&probe, ProbeCallback, interval, flags);
        EXPECT_NE(entry, nullptr);
        return entry;
    }
    /* One worker step at the fake clocks; the scheduler is the only
     * ordinary task, so each step is one scheduler turn. */
    std::vector<Probe *> Turn()
    {
        s_Order.clear();
        EXPECT_EQ(StateMachineWorker_Work(nullptr), clock.mono);
        return s_Order;
    }
    int Entries() const { return g_Scheduler->entries.count; }
    using Order = std::vector<Probe *>;
};

TEST_F(SchedulerTest, InitializeCreatesTheSchedulerTaskAndASecondCallKeepsTheEntries)
{
    EXPECT_EQ(g_Scheduler->task->ctx, g_Scheduler);
    EXPECT_EQ(std::string(g_Scheduler->task->name.text), "Scheduler");
    Probe a;
    New(a, 1000);
    Scheduler *before = g_Scheduler;
    EXPECT_EQ(Scheduler_Initialize(), 1);
    EXPECT_EQ(g_Scheduler, before);
    EXPECT_EQ(Entries(), 1);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);
}

TEST_F(SchedulerTest, OneShotRunsOnceAtTheFirstTurnAtOrAfterItsDueTimeAndIsFreed)
{
    struct Case {
        SchedulerFlags flags;
        bool wallClock;
    } cases[] = {{0, false}, {SCHEDULER_FLAG_WALLCLOCK, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wallClock ? "wall clock" : "monotonic clock");
        Probe a;
        SchedulerEntry *entry = New(a, 1000, c.flags);
        uint64_t start = c.wallClock ? clock.wall : clock.mono;
        EXPECT_EQ(entry->due, start + 1000);
        EXPECT_EQ(Scheduler_Get(&a), entry);

        clock.Advance(999);
        EXPECT_EQ(Turn(), Order{});
        clock.Advance(1);
        EXPECT_EQ(Turn(), Order{&a});
        ASSERT_EQ(a.calls.size(), 1u);
        EXPECT_EQ(a.calls[0], (Call{clock.mono, clock.wall, 0}));
        EXPECT_EQ(Scheduler_Get(&a), nullptr);
        EXPECT_EQ(Entries(), 0);
        clock.Advance(5000);
        EXPECT_EQ(Turn(), Order{});
    }
}

TEST_F(SchedulerTest, EntriesRunOnlyByTheirOwnClock)
{
    Probe mono, wall;
    New(mono, 1000, SCHEDULER_FLAG_REPEAT);
    New(wall, 1000, SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_WALLCLOCK);

    clock.wall += 1000;
    EXPECT_EQ(Turn(), Order({&wall}));
    clock.mono += 1000;
    EXPECT_EQ(Turn(), Order({&mono}));
    /* a wall clock set back does not hold up a monotonic entry */
    clock.wall -= HOUR;
    clock.mono += 1000;
    EXPECT_EQ(Turn(), Order({&mono}));
}

TEST_F(SchedulerTest, CallbackGetsTheStepTimesAndItsNextDueTime)
{
    Probe a;
    New(a, 250, SCHEDULER_FLAG_REPEAT);
    uint64_t due = clock.mono + 250;
    /* the worker's own now is what the callback sees, not a fresh reading */
    uint64_t stepNow = due + 10;
    StateMachineWorker_Work(&stepNow);
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0], (Call{stepNow, clock.wall, due + 250}));
}

TEST_F(SchedulerTest, FreeingAnEntryEndsTheTurn)
{
    Probe a, b;
    New(a, 1000);
    New(b, 1000);
    clock.Advance(1000);
    EXPECT_EQ(Turn(), Order({&a}));
    EXPECT_EQ(Turn(), Order({&b}));
    EXPECT_EQ(Entries(), 0);
}

TEST_F(SchedulerTest, RepeatingEntryBehindByAFewIntervalsCatchesUpKeepingItsPhase)
{
    Probe a;
    New(a, 1000, SCHEDULER_FLAG_REPEAT);
    uint64_t d = clock.mono + 1000;
    clock.SetMono(d + 3500);
    for (uint64_t k = 1; k <= 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Turn(), Order({&a}));
        EXPECT_EQ(a.calls.back().next, d + k * 1000);
    }
    EXPECT_EQ(Turn(), Order{});
    clock.SetMono(d + 3999);
    EXPECT_EQ(Turn(), Order{});
    clock.SetMono(d + 4000);
    EXPECT_EQ(Turn(), Order({&a}));
    EXPECT_EQ(a.calls.back().next, d + 5000);
}

TEST_F(SchedulerTest, RepeatingEntryFarBehindRunsOnceAndResumesFromNow)
{
    struct Case {
        const char *name;
        SchedulerFlags flags;
        uint64_t lag;          /* how far past the first due time the turn comes */
        int calls;             /* calls at that time */
        uint64_t next;         /* the due time after them, from the first due time */
    } cases[] = {
        {"one interval short of the limit", 0, 9500, 10, 10000},
        {"exactly at the limit", 0, 10000, 1, 11000},
        {"monotonic clock step of three hours", 0, 3 * HOUR + 250, 1, 3 * HOUR + 1000},
        {"wall clock set forward by hours", SCHEDULER_FLAG_WALLCLOCK, 5 * HOUR, 1, 5 * HOUR + 1000},
        {"wall clock first set from 1970", SCHEDULER_FLAG_WALLCLOCK, AT_100730, 1, AT_100730 + 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool wallClock = c.flags & SCHEDULER_FLAG_WALLCLOCK;
        if (wallClock && c.lag == AT_100730)
            clock.SetWall(0);
        Probe a;
        SchedulerEntry *entry = New(a, 1000, c.flags | SCHEDULER_FLAG_REPEAT);
        uint64_t d = entry->due;
        if (wallClock)
            clock.SetWall(d + c.lag);
        else
            clock.SetMono(d + c.lag);
        for (int i = 0; i < c.calls + 3; i++)
            Turn();
        EXPECT_EQ((int)a.calls.size(), c.calls);
        EXPECT_EQ(entry->due, d + c.next);
        EXPECT_EQ(a.calls.back().next, d + c.next);
        EXPECT_EQ(Scheduler_Remove(&a), 0);
    }
}

TEST_F(SchedulerTest, AlignedWallClockEntryRunsOnTheQuarterHours)
{
    ASSERT_EQ(clock.wall, AT_100730);
    Probe a;
    SchedulerEntry *entry = New(a, 15 * MINUTE, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
    EXPECT_EQ(entry->due, AT_101500);
    const uint64_t boundaries[] = {AT_101500, AT_103000, AT_104500, AT_110000};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        clock.SetWall(boundaries[i] - 1);
        EXPECT_EQ(Turn(), Order{});
        clock.SetWall(boundaries[i]);
        EXPECT_EQ(Turn(), Order({&a}));
        EXPECT_EQ(a.calls.back().next, boundaries[i] + 15 * MINUTE);
    }
    /* an aligned entry that was held up skips to the next boundary */
    clock.SetWall(AT_110000 + 2 * HOUR + 1);
    EXPECT_EQ(Turn(), Order({&a}));
    EXPECT_EQ(a.calls.back().next, AT_110000 + 2 * HOUR + 15 * MINUTE);
    EXPECT_EQ(Turn(), Order{});
}

TEST(SchedulerAlignTest, GivesTheNextBoundaryOfTheIntervalWithinItsCalendarPeriod)
{
    struct Case {
        const char *name;
        uint64_t time, interval, expected;
    } cases[] = {
        {"15 minutes", AT_100730, 15 * MINUTE, AT_101500},
        {"25 minutes", AT_100730, 25 * MINUTE, AT_102500},
        {"25 minutes capped at the end of the hour", AT_105000, 25 * MINUTE, AT_110000},
        {"one hour", AT_100730, HOUR, AT_110000},
        {"one day is the next UTC midnight", AT_100730, DAY, AT_15TH_MIDNIGHT},
        {"seven days start on Thursdays", AT_100730, 7 * DAY, AT_21ST_MIDNIGHT},
        {"thirty days counted from 1970", AT_100730, 30 * DAY, AT_18TH_MIDNIGHT},
        {"7 s capped at the end of the minute", AT_100758, 7 * SECOND, AT_100800},
        {"on a boundary gives the next one", AT_101500, 15 * MINUTE, AT_103000},
        {"250 ms within the second", 12345, 250, 12500},
        {"interval 0 has no boundary", AT_100730, 0, 0},
        {"longer than thirty days", AT_100730, 30 * DAY + 1, 0},
        {"2^32 ms or more", AT_100730, 1ULL << 32, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Scheduler_Align(c.time, c.interval), c.expected);
    }
}

TEST_F(SchedulerTest, NextDueOfZeroFreesTheEntry)
{
    /* too long to align: runs at the first turn, told it is the last call */
    Probe tooLong;
    SchedulerEntry *entry = New(tooLong, 30 * DAY + 1, SCHEDULER_FLAG_WALLCLOCK | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_ALIGN);
    EXPECT_EQ(entry->due, 0u);
    EXPECT_EQ(Turn(), Order({&tooLong}));
    EXPECT_EQ(tooLong.calls.back().next, 0u);
    EXPECT_EQ(Scheduler_Get(&tooLong), nullptr);

    /* a repeating entry stopped through its handle by its own callback */
    Probe stopper;
    stopper.action = [](Probe &p) {
        if (p.calls.size() == 2)
            Scheduler_Get(&p)->due = 0;
    };
    New(stopper, 100, SCHEDULER_FLAG_REPEAT);
    for (int i = 0; i < 5; i++) {
        clock.Advance(100);
        Turn();
    }
    EXPECT_EQ(stopper.calls.size(), 2u);
    EXPECT_EQ(Entries(), 0);
}

TEST_F(SchedulerTest, CallbackMayRemoveItsOwnEntry)
{
    Probe self, later;
    self.action = [](Probe &p) { EXPECT_EQ(Scheduler_Remove(&p), 0); };
    New(self, 100, SCHEDULER_FLAG_REPEAT);
    New(later, 100, SCHEDULER_FLAG_REPEAT);
    clock.Advance(100);
    /* the removed entry is freed after its call, which ends the turn */
    EXPECT_EQ(Turn(), Order({&self}));
    EXPECT_EQ(Scheduler_Get(&self), nullptr);
    EXPECT_EQ(Entries(), 1);
    EXPECT_EQ(Turn(), Order({&later}));
    clock.Advance(100);
    EXPECT_EQ(Turn(), Order({&later}));
    EXPECT_EQ(self.calls.size(), 1u);
}

TEST_F(SchedulerTest, CallbackMayRemoveItsEntryAndScheduleARetry)
{
    Probe retry;
    retry.action = [](Probe &p) {
        if (p.calls.size() > 1)
            return;
        SchedulerEntry *old = Scheduler_Get(&p);
        EXPECT_EQ(Scheduler_Remove(&p), 0);
        EXPECT_EQ(Scheduler_Get(&p), nullptr);
        EXPECT_EQ(Scheduler_Remove(&p), 1);
        SchedulerEntry *again = Scheduler_New(&p, ProbeCallback, 500, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_NE(again, old);
        EXPECT_EQ(Scheduler_Get(&p), again);
    };
    New(retry, 1000, SCHEDULER_FLAG_REPEAT);
    clock.Advance(1000);
    EXPECT_EQ(Turn(), Order({&retry}));
    EXPECT_EQ(Entries(), 1);
    clock.Advance(499);
    EXPECT_EQ(Turn(), Order{});
    clock.Advance(1);
    EXPECT_EQ(Turn(), Order({&retry}));
    EXPECT_EQ(retry.calls.back().next, 0u);
    EXPECT_EQ(Entries(), 0);
}

TEST_F(SchedulerTest, CallbackMayRemoveOtherEntries)
{
    struct Case {
        const char *name;
        int victim;            /* index of the entry the middle one removes */
        Order first, second;   /* calls in the turn, and in the next turn */
    };
    Probe p[3];
    Case cases[] = {
        {"the one after it", 2, {&p[0], &p[1]}, {&p[0], &p[1]}},
        {"the one before it", 0, {&p[0], &p[1], &p[2]}, {&p[1], &p[2]}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (Probe &probe : p)
            probe = Probe{};
        Probe *victim = &p[c.victim];
        p[1].action = [victim](Probe &) { EXPECT_EQ(Scheduler_Remove(victim), 0); };
        for (Probe &probe : p)
            New(probe, 100, SCHEDULER_FLAG_REPEAT);
        clock.Advance(100);
        EXPECT_EQ(Turn(), c.first);
        p[1].action = nullptr;
        clock.Advance(100);
        EXPECT_EQ(Turn(), c.second);
        EXPECT_EQ(Entries(), 2);
        for (Probe &probe : p)
            Scheduler_Remove(&probe);
    }
}

TEST_F(SchedulerTest, EntriesAddedDuringATurnAreReachedInThatTurn)
{
    Probe maker, made;
    maker.action = [&made](Probe &) { ASSERT_NE(Scheduler_New(&made, ProbeCallback, 0, 0), nullptr); };
    New(maker, 100, SCHEDULER_FLAG_REPEAT);
    clock.Advance(100);
    EXPECT_EQ(Turn(), Order({&maker, &made}));
    EXPECT_EQ(made.calls.back().next, 0u);
    EXPECT_EQ(Entries(), 1);
}

TEST_F(SchedulerTest, AlignedEntryWithIntervalZeroIsRefused)
{
    Probe a;
    EXPECT_EQ(Scheduler_New(&a, ProbeCallback, 0, SCHEDULER_FLAG_ALIGN | SCHEDULER_FLAG_REPEAT | SCHEDULER_FLAG_WALLCLOCK), nullptr);
    EXPECT_EQ(Scheduler_New(&a, ProbeCallback, 0, SCHEDULER_FLAG_ALIGN), nullptr);
    EXPECT_EQ(Entries(), 0);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.Texts()[0], "Scheduler: Scheduler_New: an aligned entry needs an interval above 0!");
    /* without alignment interval 0 means at the next turn */
    New(a, 0);
    EXPECT_EQ(Turn(), Order({&a}));
}

TEST_F(SchedulerTest, GetAndRemoveFindTheFirstEntryOfAContext)
{
    Probe a, other;
    EXPECT_EQ(Scheduler_Remove(&other), 1);
    EXPECT_EQ(Scheduler_Get(&other), nullptr);
    SchedulerEntry *first = New(a, 100);
    SchedulerEntry *second = New(a, 200);
    EXPECT_EQ(Scheduler_Get(&a), first);
    EXPECT_EQ(Scheduler_Remove(&a), 0);
    EXPECT_EQ(Scheduler_Get(&a), second);
    EXPECT_EQ(Scheduler_Remove(&a), 0);
    EXPECT_EQ(Scheduler_Remove(&a), 1);
    EXPECT_EQ(Entries(), 0);
}

TEST_F(SchedulerTest, IntervalPastTheEndOfTheClockNeverFallsDue)
{
    Probe a;
    SchedulerEntry *entry = New(a, UINT64_MAX - 10, SCHEDULER_FLAG_REPEAT);
    EXPECT_EQ(entry->due, UINT64_MAX);
    clock.Advance(DAY);
    EXPECT_EQ(Turn(), Order{});
}

TEST_F(SchedulerTest, WorkWithAnotherTaskContextLogsAndCallsNothing)
{
    Probe a;
    New(a, 0);
    StateMachineTask foreign{};
    foreign.ctx = &a;
    Scheduler_Work(&foreign, clock.mono);
    EXPECT_TRUE(a.calls.empty());
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.Texts()[0], "Scheduler: Scheduler_Work: Invalid StateMachineTask context!");
}

TEST_F(SchedulerTest, DisposeFreesEverythingAndLaterCallsDoNothing)
{
    Probe a;
    New(a, 100, SCHEDULER_FLAG_REPEAT);
    New(a, 100);
    StateMachineTask *task = g_Scheduler->task;
    Scheduler_Dispose();
    EXPECT_EQ(g_Scheduler, nullptr);
    EXPECT_EQ(task->deleted, 1);
    Scheduler_Dispose();
    EXPECT_EQ(Scheduler_New(&a, ProbeCallback, 100, 0), nullptr);
    EXPECT_EQ(Scheduler_Get(&a), nullptr);
    EXPECT_EQ(Scheduler_Remove(&a), 1);
    clock.Advance(100);
    StateMachineWorker_Work(nullptr);     /* frees the deleted task, calls nothing */
    EXPECT_TRUE(a.calls.empty());
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    /* a fresh scheduler after disposal works again */
    ASSERT_EQ(Scheduler_Initialize(), 0);
    New(a, 0);
    EXPECT_EQ(Turn(), Order({&a}));
}

} // namespace
