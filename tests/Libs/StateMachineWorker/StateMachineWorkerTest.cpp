/*
 * Steps the worker by hand on a fake clock and checks which tasks run, when it sleeps and what its
 * statistics show. Each task carries a Probe as its context; ProbeFunc counts the call, adds the
 * probe's label to a shared log and then runs the probe's own action, so a test can delete,
 * suspend or create tasks from inside a call. Step clears that log, performs one step and returns
 * the labels in call order. The worker is a global, so the fixture initializes it before a test
 * and disposes it afterwards, and the tests also read and write its fields directly. The
 * statistics tests add a fake processor clock that the probes move forward.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

/* A task's context: its label for the call log and what it does when called. */
struct Probe {
    explicit Probe(const char *name) : label(name) {}
    std::string label;
    int calls = 0;
    uint64_t lastNow = 0;
    // May stay empty; the probe then just counts and logs its calls.
    std::function<void(StateMachineTask *, uint64_t)> action;
};

// Filled by ProbeFunc for all probes together, which is what makes the order between different
// tasks visible.
std::vector<std::string> s_Log;
// At file scope because the idle lambdas capture nothing. SetUp does not reset it, so a test that
// reads it sets it to zero first.
int s_IdleCalls;
uint64_t s_IdleNow;

// The count and the log entry come before the action, so an action that reads its probe's calls
// sees 1 during the first call.
int ProbeFunc(StateMachineTask *task, uint64_t now)
{
    Probe *probe = (Probe *)task->ctx;
    probe->calls++;
    probe->lastNow = now;
    s_Log.push_back(probe->label);
    if (probe->action)
        probe->action(task, now);
    return 0;
}

// The clock is a member, so it exists before SetUp initializes the worker and outlives the Dispose
// in TearDown.
struct StateMachineWorkerTest : ::testing::Test {
    TestClock clock;

    void SetUp() override
    {
        s_Log.clear();
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    }
    void TearDown() override { StateMachineWorker_Dispose(); }

    // The task keeps the address of the probe, not a copy, so the probe must live as long as a
    // step can still reach the task.
    StateMachineTask *Task(Probe &probe, const char *name = "Task", const char *text = nullptr)
    {
        StateMachineTask *task = StateMachineWorker_CreateTask(&probe, ProbeFunc, name, text);
        EXPECT_NE(task, nullptr);
        return task;
    }
    StateMachineTask *Prio(Probe &probe)
    {
        StateMachineTask *task = StateMachineWorker_CreatePrio(&probe, ProbeFunc);
        EXPECT_NE(task, nullptr);
        return task;
    }
    /* One step at the fake monotonic time; returns the labels it called. */
    std::vector<std::string> Step()
    {
        s_Log.clear();
        // With a null time the worker reads the monotonic clock itself, and it returns the time it
        // used for the step.
        EXPECT_EQ(StateMachineWorker_Work(nullptr), clock.mono);
        return s_Log;
    }
    using Calls = std::vector<std::string>;
};

// A step calls the priority tasks in creation order and then one ordinary task. With three
// ordinary tasks the fourth step is back at A.
TEST_F(StateMachineWorkerTest, StepRunsEveryPrioTaskThenTheNextOrdinaryTaskInTurn)
{
    Probe a{"A"}, b{"B"}, c{"C"}, p1{"P1"}, p2{"P2"};
    StateMachineTask *ta = Task(a, "Service", "Lights");
    StateMachineTask *tp1 = Prio(p1);
    StateMachineTask *tb = Task(b, "Scheduler");
    StateMachineTask *tp2 = Prio(p2);
    StateMachineTask *tc = Task(c, "Plain", "");

    /* one counter for both kinds; names only for the statistics screen */
    EXPECT_EQ(ta->id, 0);
    EXPECT_EQ(tp1->id, 1);
    EXPECT_EQ(tb->id, 2);
    EXPECT_EQ(tp2->id, 3);
    EXPECT_EQ(tc->id, 4);
    // Name and text are joined by a slash; a null text (Scheduler) or an empty one (Plain) adds
    // none.
    EXPECT_STREQ(ta->name.text, "Service/Lights");
    EXPECT_STREQ(tb->name.text, "Scheduler");
    EXPECT_STREQ(tc->name.text, "Plain");
    EXPECT_STREQ(tp1->name.text, "");
    EXPECT_EQ(ta->ctx, &a);
    EXPECT_EQ(ta->context, &a);
    EXPECT_EQ(ta->suspendUntilMono, 0u);
    EXPECT_EQ(ta->suspendUntilWall, 0u);

    EXPECT_EQ(Step(), (Calls{"P1", "P2", "A"}));
    EXPECT_EQ(Step(), (Calls{"P1", "P2", "B"}));
    EXPECT_EQ(Step(), (Calls{"P1", "P2", "C"}));
    EXPECT_EQ(Step(), (Calls{"P1", "P2", "A"}));

    uint64_t given = 424242;
    EXPECT_EQ(StateMachineWorker_Work(&given), given);
    // A ran in the step before, so this one is B's turn. Both kinds of task receive the caller's
    // time instead of the clock's.
    EXPECT_EQ(b.lastNow, given);
    EXPECT_EQ(p1.lastNow, given);
}

// Sleeping, the idle function and the step count all hang on ordinary tasks. With the throttle,
// the statistics and an idle function switched on in turn, a step with just a priority task
// touches none of them.
TEST_F(StateMachineWorkerTest, WithoutOrdinaryTasksAStepRunsOnlyPrioTasksAndNeverSleeps)
{
    s_IdleCalls = 0;
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    g_StateMachineWorker.statsEnabled = 1;

    Probe p{"P"};
    Prio(p);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Step(), (Calls{"P"}));
    EXPECT_EQ(clock.sleeps, 0);

    StateMachineWorker_SetIdleFunc([](uint64_t) { s_IdleCalls++; });
    StateMachineWorker_SetThrottle(0, 0, 0, 0, 0);
    EXPECT_EQ(Step(), (Calls{"P"}));
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(s_IdleCalls, 0);
    // Still zero after four steps although the statistics are enabled.
    EXPECT_EQ(g_StateMachineWorker.stepsThisSecond, 0u);
    EXPECT_EQ(p.calls, 4);
}

// Deleting a task from its own call merely marks it, so the worker can still use the task when the
// call returns. The removal takes up a whole turn.
TEST_F(StateMachineWorkerTest, OrdinaryTaskDeletingItselfIsFreedAtItsNextTurnWhichRunsNoOtherTask)
{
    Probe a{"A"}, b{"B"}, p{"P"};
    a.action = [](StateMachineTask *task, uint64_t) { StateMachineWorker_DeleteTask(task); };
    Task(a);
    Task(b);
    Prio(p);

    EXPECT_EQ(Step(), (Calls{"P", "A"}));
    // A is marked but still linked, so it counts until its turn comes round again.
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 2);
    EXPECT_EQ(Step(), (Calls{"P", "B"}));
    /* A's turn: it is unlinked and freed instead of a call */
    EXPECT_EQ(Step(), (Calls{"P"}));
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 1);
    EXPECT_EQ(Step(), (Calls{"P", "B"}));
    EXPECT_EQ(Step(), (Calls{"P", "B"}));
    EXPECT_EQ(a.calls, 1);
}

// Creation order matters here: P3 stands behind P1, so the running sweep still meets it after P1
// has marked it. P1 itself has already been passed and stays linked until the next sweep.
TEST_F(StateMachineWorkerTest, DeletedPrioTasksAreFreedInTheSweepThatReachesThem)
{
    Probe p1{"P1"}, p2{"P2"}, p3{"P3"}, o{"O"};
    StateMachineTask *t3 = nullptr;
    /* P1 aborts its successor's successor and itself in its first call */
    p1.action = [&t3](StateMachineTask *task, uint64_t) {
        // t3 is captured by reference because P3 is created after this lambda; its value is read
        // when P1 runs.
        StateMachineWorker_Abort(t3);
        StateMachineWorker_DeleteTask(task);
    };
    Prio(p1);
    Prio(p2);
    t3 = Prio(p3);
    Task(o);

    EXPECT_EQ(Step(), (Calls{"P1", "P2", "O"}));
    /* P3 was reached already deleted, so it went in this sweep; P1 waits */
    EXPECT_EQ(g_StateMachineWorker.prioTasks.count, 2);
    EXPECT_EQ(Step(), (Calls{"P2", "O"}));
    EXPECT_EQ(g_StateMachineWorker.prioTasks.count, 1);
    EXPECT_EQ(p1.calls, 1);
    EXPECT_EQ(p3.calls, 0);
}

// The two limits differ at the boundary. A monotonic suspension of 1000 ms ends when the clock
// reads exactly now + 1000, while a wall time has to be passed: at +60000 ms the task still waits,
// at +60001 ms it runs.
TEST_F(StateMachineWorkerTest, SuspensionEndsAsTheMonotonicOrWallTimeAllows)
{
    using Suspend = std::function<void(StateMachineTask *, TestClock &)>;
    struct Case {
        const char *what;
        Suspend suspend;
        bool firstTurn;            /* called at the turn right after suspending */
        uint64_t advanceMono;      /* then both clocks move */
        uint64_t advanceWall;
        bool secondTurn;
    };
    // A duration of 0 means no end, not an immediate return; the last case shows ResumeTask ending
    // it.
    const Suspend forever = [](StateMachineTask *t, TestClock &) { StateMachineWorker_SuspendTask(t, 0); };
    const Suspend second = [](StateMachineTask *t, TestClock &) { StateMachineWorker_SuspendTask(t, 1000); };
    const Suspend minuteOnWall = [](StateMachineTask *t, TestClock &c) { StateMachineWorker_SuspendTaskUntil(t, c.wall + 60000); };
    const Case cases[] = {
        {"0 ms stays suspended whatever the clocks do", forever, false, 86400000, 86400000, false},
        {"1000 ms: 999 ms later still suspended", second, false, 999, 5000, false},
        {"1000 ms: runs at exactly now + 1000", second, false, 1000, 0, true},
        {"wall time already past runs at the next turn",
         [](StateMachineTask *t, TestClock &c) { StateMachineWorker_SuspendTaskUntil(t, c.wall - 1); }, true, 0, 0, true},
        {"wall time reached but not passed", minuteOnWall, false, 86400000, 60000, false},
        {"wall time passed by one ms", minuteOnWall, false, 0, 60001, true},
        {"0 ms, then resumed", [](StateMachineTask *t, TestClock &) {
             StateMachineWorker_SuspendTask(t, 0);
             StateMachineWorker_ResumeTask(t);
         }, true, 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Probe probe{"T"};
        StateMachineTask *task = Task(probe);
        // Done before the task's first step, so the first turn already meets the suspension.
        c.suspend(task, clock);
        EXPECT_EQ(Step(), c.firstTurn ? Calls{"T"} : Calls{});
        clock.mono += c.advanceMono;
        clock.wall += c.advanceWall;
        EXPECT_EQ(Step(), c.secondTurn ? Calls{"T"} : Calls{});
        if (c.secondTurn) {
            // The turn that ends a suspension clears both fields, so no old limit is left for a
            // later one.
            EXPECT_EQ(task->suspendUntilMono, 0u);
            EXPECT_EQ(task->suspendUntilWall, 0u);
        }
        // Deletion takes effect at the task's next turn, so one more step is needed before the
        // next case can start with an empty list.
        StateMachineWorker_DeleteTask(task);
        Step();
        ASSERT_EQ(g_StateMachineWorker.tasks.count, 0);
    }
}

TEST_F(StateMachineWorkerTest, ResumingATaskThatIsNotSuspendedChangesNothing)
{
    Probe probe{"T"};
    StateMachineTask *task = Task(probe);
    /* a wall time only counts while suspendUntilMono is set, and Resume
     * leaves such a leftover alone */
    task->suspendUntilWall = 12345;
    StateMachineWorker_ResumeTask(task);
    EXPECT_EQ(task->suspendUntilMono, 0u);
    EXPECT_EQ(task->suspendUntilWall, 12345u);
    EXPECT_EQ(Step(), Calls{"T"});
}

// Priority tasks are called in each step whatever these fields hold: one is suspended without end,
// the other for an hour of wall time, and both still run three times.
TEST_F(StateMachineWorkerTest, PrioTasksIgnoreTheirSuspensionFields)
{
    Probe p1{"P1"}, p2{"P2"};
    StateMachineTask *t1 = Prio(p1);
    StateMachineTask *t2 = Prio(p2);
    StateMachineWorker_SuspendTask(t1, 0);
    StateMachineWorker_SuspendTaskUntil(t2, clock.wall + 3600000);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Step(), (Calls{"P1", "P2"}));
}

TEST_F(StateMachineWorkerTest, TaskCreatedDuringTheLastCallOfACycleRunsInTheNextCycle)
{
    Probe a{"A"}, b{"B"}, c{"C"}, d{"D"};
    /* B, the last task, creates C in its first call; A, not the last,
     * creates D in its second call, and D is reached in that same cycle */
    b.action = [&](StateMachineTask *, uint64_t) {
        if (b.calls == 1)
            StateMachineWorker_CreateTask(&c, ProbeFunc, "C", nullptr);
    };
    a.action = [&](StateMachineTask *, uint64_t) {
        if (a.calls == 2)
            StateMachineWorker_CreateTask(&d, ProbeFunc, "D", nullptr);
    };
    // The fake clock stands still in this test, so the measurement due after 1000 ms never comes
    // and cycleCount is not reset in between.
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    Task(a);
    Task(b);

    EXPECT_EQ(Step(), Calls{"A"});
    EXPECT_EQ(Step(), Calls{"B"});
    // A null cursor marks the end of a cycle. C already stands behind B in the list, yet the next
    // step begins at the front with A.
    EXPECT_EQ(g_StateMachineWorker.cursor, nullptr);
    EXPECT_EQ(g_StateMachineWorker.cycleCount, 1);
    EXPECT_EQ(c.calls, 0);
    EXPECT_EQ(Step(), Calls{"A"});
    EXPECT_EQ(Step(), Calls{"B"});
    EXPECT_EQ(Step(), Calls{"C"});
    // D was appended behind C while A was running, so the cycle that began with that call grows to
    // four steps.
    EXPECT_EQ(Step(), Calls{"D"});
    EXPECT_EQ(g_StateMachineWorker.cycleCount, 2);
    EXPECT_EQ(Step(), Calls{"A"});
}

/* One ordinary task makes every step a complete cycle, so `cycles` steps,
 * the last one at or after the measuring time, give `cycles` per second. */
TEST_F(StateMachineWorkerTest, ThrottleCorrectsTheSleepOnlyOutsideTheTolerance)
{
    struct Case {
        int cycles;
        uint32_t sleepBefore;
        uint32_t sleepAfter;
    };
    // Target 50 with tolerance 5 leaves 45 to 55 cycles alone, both ends included. At 56 the
    // worker is too fast and sleeps 100 + 10 us; at 44 it is too slow and sleeps 100 - 10 us.
    const Case cases[] = {
        {50, 100, 100}, {55, 100, 100}, {45, 100, 100},
        {56, 100, 110}, {120, 100, 110},
        {44, 100, 90}, {1, 100, 90},
        {44, 11, 1},    /* 11 us is still reduced ... */
        {44, 10, 10},   /* ... below 11 us it is not */
        {44, 1, 1},
        {56, 10, 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("cycles " + std::to_string(c.cycles) + ", sleep " + std::to_string(c.sleepBefore));
        Probe probe{"T"};
        StateMachineTask *task = Task(probe);
        StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
        // SetThrottle starts from a sleep of 100 us, which the case then overwrites with its own
        // value.
        ASSERT_EQ(g_StateMachineWorker.sleepMicros, 100u);
        ASSERT_EQ(g_StateMachineWorker.nextMeasure, clock.mono + 1000);
        g_StateMachineWorker.sleepMicros = c.sleepBefore;
        uint64_t start = clock.mono;
        // Runs all cycles but the last at times below start + 999, before the measurement is due.
        // With 50 cycles the last of these falls at start + 959; with 1 cycle the loop does
        // nothing.
        for (int i = 0; i < c.cycles - 1; i++) {
            uint64_t now = start + (uint64_t)i * 999 / (uint64_t)c.cycles;
            StateMachineWorker_Work(&now);
        }
        ASSERT_EQ(g_StateMachineWorker.sleepMicros, c.sleepBefore);
        /* the measuring cycle; late, but the rate uses the configured period */
        uint64_t measure = start + 1500;
        StateMachineWorker_Work(&measure);
        // With 55 cycles the real 1500 ms would give about 36 per second and shorten the sleep.
        // Counted against the configured 1000 ms it is 55, within the tolerance, so 100 us stays.
        EXPECT_EQ(g_StateMachineWorker.sleepMicros, c.sleepAfter);
        // The next period starts at the late measurement, not at the time it was due, so lost time
        // is not caught up.
        EXPECT_EQ(g_StateMachineWorker.nextMeasure, measure + 1000);
        EXPECT_EQ(g_StateMachineWorker.cycleCount, 0);
        StateMachineWorker_DeleteTask(task);
        // This step frees the deleted task; otherwise the next case would have two tasks and a
        // step would no longer be a whole cycle.
        StateMachineWorker_Work(&measure);
    }
}

TEST_F(StateMachineWorkerTest, ThrottleSleepsAfterEveryStepAndMeasuresOnlyAtTheEndOfACycle)
{
    Probe a{"A"}, b{"B"};
    Task(a);
    Task(b);
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    uint64_t late = clock.mono + 5000;
    StateMachineWorker_Work(&late);      /* A: the cycle is not complete */
    EXPECT_EQ(g_StateMachineWorker.cycleCount, 0);
    // The measuring time has passed for the step, but the measurement waits for the end of the
    // cycle.
    EXPECT_EQ(g_StateMachineWorker.nextMeasure, clock.mono + 1000);
    StateMachineWorker_Work(&late);      /* B completes it: rate 1/s, too slow */
    EXPECT_EQ(g_StateMachineWorker.sleepMicros, 90u);
    EXPECT_EQ(clock.sleeps, 2);
    // The correction comes before the sleep of the same step: A's step slept 100 us, B's already
    // the reduced 90 us.
    EXPECT_EQ(clock.sleptMicros, 100u + 90u);

    /* throttle off: a zero sleep after every step */
    StateMachineWorker_SetThrottle(0, 50, 5, 10, 1000);
    EXPECT_EQ(g_StateMachineWorker.throttleEnabled, 0);
    // When the throttle is off the rate and period passed in are dropped and stored as zero.
    EXPECT_EQ(g_StateMachineWorker.targetRate, 0);
    EXPECT_EQ(g_StateMachineWorker.period, 0u);
    EXPECT_EQ(g_StateMachineWorker.sleepMicros, 0u);
    Step();
    Step();
    EXPECT_EQ(clock.sleeps, 4);
    EXPECT_EQ(clock.sleptMicros, 190u);
}

TEST_F(StateMachineWorkerTest, ALargeStepNeverWrapsTheSleepAround)
{
    Probe probe{"T"};
    Task(probe);
    // The step of 150 us is larger than the starting sleep of 100 us, so the first reduction has
    // to stop at zero.
    StateMachineWorker_SetThrottle(1, 50, 5, 150, 1000);
    uint64_t now = clock.mono + 1000;
    StateMachineWorker_Work(&now);       /* rate 1/s: 100 - 150 would wrap */
    EXPECT_EQ(g_StateMachineWorker.sleepMicros, 0u);
    now += 1000;
    StateMachineWorker_Work(&now);
    EXPECT_EQ(g_StateMachineWorker.sleepMicros, 0u);
}

/* The step is signed: a negative one turns each correction around, and
 * neither direction may wrap the unsigned sleep. */
TEST_F(StateMachineWorkerTest, ANegativeStepMovesTheSleepTheOtherWay)
{
    struct Case {
        int cyclesInPeriod;   /* 1: too slow, 100: too fast */
        int step;
        uint32_t sleepBefore;
        uint32_t sleepAfter;
    };
    // Too slow subtracts the step and too fast adds it: 100 - (-10) = 110 and 100 + (-10) = 90.
    // Results outside the unsigned range are held at its ends, so 100 + (-150) gives 0 and
    // UINT32_MAX - 5 + 10 gives UINT32_MAX.
    const Case cases[] = {
        {1, -10, 100, 110},
        {100, -10, 100, 90},
        {100, -150, 100, 0},
        {1, -10, 10, 10},                  /* below 11 us a too slow rate changes nothing */
        {1, -10, UINT32_MAX - 5, UINT32_MAX},
        {100, 10, UINT32_MAX - 5, UINT32_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("cycles " + std::to_string(c.cyclesInPeriod) + ", step " + std::to_string(c.step) +
                     ", sleep " + std::to_string(c.sleepBefore));
        Probe probe{"T"};
        StateMachineTask *task = Task(probe);
        StateMachineWorker_SetThrottle(1, 50, 5, c.step, 1000);
        g_StateMachineWorker.sleepMicros = c.sleepBefore;
        uint64_t now = clock.mono;
        for (int i = 0; i < c.cyclesInPeriod - 1; i++)
            StateMachineWorker_Work(&now);
        // Exactly the measuring time, which already counts as due. The earlier cycles all ran at
        // the unchanged start time.
        now += 1000;
        StateMachineWorker_Work(&now);
        EXPECT_EQ(g_StateMachineWorker.sleepMicros, c.sleepAfter);
        StateMachineWorker_DeleteTask(task);
        StateMachineWorker_Work(&now);
    }
}

// The idle function is called once per cycle, not per step, with the throttle off and on alike.
// While it is set, the steps inside a cycle do not sleep either.
TEST_F(StateMachineWorkerTest, IdleFunctionRunsAfterEachCycleAndReplacesTheSleep)
{
    s_IdleCalls = 0;
    Probe a{"A"}, b{"B"};
    Task(a);
    Task(b);
    StateMachineWorker_SetIdleFunc([](uint64_t now) {
        s_IdleCalls++;
        s_IdleNow = now;
    });
    for (int throttle = 0; throttle < 2; throttle++) {
        StateMachineWorker_SetThrottle(throttle, 50, 5, 10, 1000);
        s_IdleCalls = 0;
        Step();
        EXPECT_EQ(s_IdleCalls, 0);
        // Moves the clock between the two steps so that the time handed to the idle function can
        // be told apart as that of the step completing the cycle.
        clock.mono += 7;
        Step();
        EXPECT_EQ(s_IdleCalls, 1);
        EXPECT_EQ(s_IdleNow, clock.mono);
    }
    EXPECT_EQ(clock.sleeps, 0);
    // A null function brings back the sleep, already at the next step.
    StateMachineWorker_SetIdleFunc(nullptr);
    Step();
    EXPECT_EQ(clock.sleeps, 1);
}

/* Three ordinary tasks and a priority task; A burns 300 us of processor
 * time per call, B 100 us, C nothing. The statistics run without the
 * screen, as they do in a test. */
struct StateMachineWorkerStats : StateMachineWorkerTest {
    Probe a{"A"}, b{"B"}, c{"C"}, p{"P"};
    // In microseconds; the fake processor clock counts nanoseconds, hence the factor 1000 in the
    // actions.
    uint64_t cpuA = 300, cpuB = 100;

    void SetUp() override
    {
        // Has to come first: tasks can only be created once the worker is initialized.
        StateMachineWorkerTest::SetUp();
        a.action = [this](StateMachineTask *, uint64_t) { clock.cpu += cpuA * 1000; };
        b.action = [this](StateMachineTask *, uint64_t) { clock.cpu += cpuB * 1000; };
        p.action = [this](StateMachineTask *, uint64_t) { clock.cpu += 5000000; };   /* not counted */
        // The creation order fixes the ids on the screen: Alpha is 0, the priority task takes 1,
        // Beta is 2 and the unnamed task 3, so T001 never appears.
        Task(a, "Alpha");
        Prio(p);
        Task(b, "Service", "Beta");
        Task(c, "");
        // Set directly because ToggleStats would also turn on printing.
        g_StateMachineWorker.statsEnabled = 1;
    }
    // Three steps, one for each ordinary task; the priority task runs in all three.
    void Cycle()
    {
        for (int i = 0; i < 3; i++)
            StateMachineWorker_Work(nullptr);
    }
    std::string Text() { return g_StateMachineWorker.statsText.text; }
};

TEST_F(StateMachineWorkerStats, TextOfAStatisticsSecond)
{
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    ASSERT_EQ(g_StateMachineWorker.nextStatsSecond, clock.mono / 1000 + 1);
    Cycle();
    Cycle();
    EXPECT_EQ(Text(), "");
    EXPECT_EQ(g_StateMachineWorker.stepsThisSecond, 6u);
    // Microseconds over two cycles, 2 * (300 + 100); the 5 ms per call of the priority task are
    // left out.
    EXPECT_EQ(g_StateMachineWorker.cpuTotal, 800);
    clock.Advance(1000);
    // This cycle closes the second with 9 steps in 3 cycles. Alpha used 900 of 1200 us, which is
    // 75 %, and Beta 300 us, which is 25 %.
    Cycle();
    /* the throttle has measured 3 cycles in this same step, before the
     * statistics were written, so the screen shows the reduced sleep */
    EXPECT_EQ(Text(),
              "Main: 9/s                   \r\n"
              "Avg: ?/s                   \r\n"
              "Throttling: 50 (0.090ms)\r\n"
              "---------------- Tasks (3/s) ----------------\r\n"
              "ID\tACT\tAVG (60s)\tMAX (60s)\tNAME\r\n"
              "T000:\t75.00%\t00.00%\t\t75.00%\t\tAlpha\r\n"
              "T002:\t25.00%\t00.00%\t\t25.00%\t\tService/Beta\r\n"
              "T003:\t00.00%\t00.00%\t\t00.00%\t\tNoName\r\n");
    EXPECT_EQ(g_StateMachineWorker.stepsPerSecond, 9u);
    EXPECT_EQ(g_StateMachineWorker.cyclesPerSecond, 3u);
    EXPECT_EQ(g_StateMachineWorker.stepsThisSecond, 0u);
    EXPECT_EQ(g_StateMachineWorker.cyclesThisSecond, 0u);
    EXPECT_EQ(g_StateMachineWorker.cpuTotal, 0);
    EXPECT_EQ(g_StateMachineWorker.nextStatsSecond, clock.mono / 1000 + 1);
    for (StateMachineTask *t : {(StateMachineTask *)LinkedList_Get(&g_StateMachineWorker.tasks, 0),
                                (StateMachineTask *)LinkedList_Get(&g_StateMachineWorker.tasks, 1)})
        EXPECT_EQ(t->cpuTicks, 0);

    /* a second only closes at the end of a cycle */
    clock.Advance(1000);
    StateMachineWorker_Work(nullptr);
    StateMachineWorker_Work(nullptr);
    EXPECT_EQ(g_StateMachineWorker.stepsPerSecond, 9u);
    StateMachineWorker_Work(nullptr);
    EXPECT_EQ(g_StateMachineWorker.stepsPerSecond, 3u);
    // 3 cycles per second are again too slow, so the sleep went from 90 to 80 us.
    EXPECT_NE(Text().find("Throttling: 50 (0.080ms)\r\n"), std::string::npos);
}

TEST_F(StateMachineWorkerStats, StepAverageAppearsAfterElevenSeconds)
{
    /* s cycles (3s steps) in the s-th second; the first cycle after the
     * second has passed closes it */
    for (int second = 1; second <= 11; second++) {
        // Runs one cycle fewer than wanted, as the closing cycle below counts too: second 4 has
        // three cycles here and one after the clock moves, 12 steps in all.
        for (int i = 1; i < second; i++)
            Cycle();
        clock.Advance(1000);
        Cycle();
        if (second < 11) {
            EXPECT_NE(Text().find("Avg: ?/s "), std::string::npos) << second;
        }
    }
    /* steps 3, 6, ... 33 per second: mean 18 */
    EXPECT_EQ(g_StateMachineWorker.avgStepsPerSecond, 18u);
    // Searching backwards from position 0 can match just at the start, so this compares the
    // beginning of the text.
    EXPECT_EQ(Text().rfind("Main: 33/s                   \r\nAvg: 18/s                   \r\nThrottling: OFF\r\n", 0), 0u);
    // The eleven samples are dropped once averaged, so the next average starts afresh.
    EXPECT_EQ(g_StateMachineWorker.avgSamples, 0u);
    EXPECT_EQ(g_StateMachineWorker.avgSum, 0u);
}

TEST_F(StateMachineWorkerStats, SixtySecondWindowGivesTheAverageAndTheShownMaximum)
{
    // Cuts out the line of one task up to the last tab before its name. Two tabs precede the name,
    // so the result still ends in one.
    auto lineOf = [this](const char *name) {
        std::string text = Text();
        size_t end = text.find(std::string("\t") + name + "\r\n");
        size_t start = text.rfind("\r\n", end) + 2;
        return text.substr(start, end - start);
    };
    for (int second = 1; second <= 120; second++) {
        // One peak of 90 % in second 10. B takes the rest of 100 us, so the microseconds are also
        // the percentages.
        cpuA = second == 10 ? 90 : 50;
        cpuB = 100 - cpuA;
        clock.Advance(1000);
        Cycle();
        // Before the window is full the average shows zero, while the maximum already follows the
        // peak.
        if (second == 59) {
            EXPECT_EQ(lineOf("Alpha"), "T000:\t50.00%\t00.00%\t\t90.00%\t");
        }
        if (second == 60) {
            /* (59 * 50 + 90) / 60 */
            EXPECT_EQ(lineOf("Alpha"), "T000:\t50.00%\t50.67%\t\t90.00%\t");
            EXPECT_EQ(lineOf("Service/Beta"), "T002:\t50.00%\t49.33%\t\t50.00%\t");
            EXPECT_EQ(lineOf("NoName"), "T003:\t00.00%\t00.00%\t\t00.00%\t");
        }
        if (second == 61) {
            /* the shown maximum stays the last window's until this one is complete */
            EXPECT_EQ(lineOf("Alpha"), "T000:\t50.00%\t50.67%\t\t90.00%\t");
        }
    }
    // The second window holds no peak, so once it is complete the 90 % is gone.
    EXPECT_EQ(lineOf("Alpha"), "T000:\t50.00%\t50.00%\t\t50.00%\t");
}

TEST_F(StateMachineWorkerStats, ScreenAddsTheTotalsAndIsPrintedOnlyWhenEnabledFromTheConsole)
{
    // SetUp left the statistics on; they have to be off for the toggle to enable them together
    // with printing.
    g_StateMachineWorker.statsEnabled = 0;
    StateMachineWorker_ToggleStats();
    EXPECT_EQ(g_StateMachineWorker.statsEnabled, 1);
    EXPECT_EQ(g_StateMachineWorker.statsPrint, 1);
    testing::internal::CaptureStdout();
    clock.Advance(1000);
    Cycle();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string tail =
        "T003:\t00.00%\t00.00%\t\t00.00%\t\tNoName\r\n"
        "     \t100.00%\t00.00%\t\t100.00%\r\n"
        "----------------------------------------------\r\n";
    EXPECT_NE(out.find("Main: 3/s"), std::string::npos);
    EXPECT_NE(out.find(tail), std::string::npos);
    // Without this check a shorter text would make the unsigned subtraction below wrap and substr
    // throw.
    ASSERT_GE(Text().size(), tail.size());
    EXPECT_EQ(Text().substr(Text().size() - tail.size()), tail);

    StateMachineWorker_ToggleStats();
    EXPECT_EQ(g_StateMachineWorker.statsEnabled, 0);
    EXPECT_EQ(g_StateMachineWorker.statsPrint, 0);
    StateMachineWorker_Work(nullptr);
    /* no processor clock readings while off: A burnt time, none was counted */
    EXPECT_EQ(a.calls, 2);
    EXPECT_EQ(((StateMachineTask *)LinkedList_GetFirst(&g_StateMachineWorker.tasks))->cpuTicks, 0);
    EXPECT_EQ(g_StateMachineWorker.cpuTotal, 0);
}

// Dispose meets a suspended task, one marked deleted but not yet freed, and a live priority task.
// TearDown disposes again afterwards, so a second Dispose has to be harmless.
TEST_F(StateMachineWorkerTest, AfterDisposeWorkReturnsZeroAndCallsNothing)
{
    Probe a{"A"}, b{"B"}, p{"P"};
    StateMachineTask *ta = Task(a);
    StateMachineTask *tb = Task(b);
    Prio(p);
    StateMachineWorker_SuspendTask(tb, 0);
    Step();
    StateMachineWorker_DeleteTask(ta);
    StateMachineWorker_Dispose();
    EXPECT_EQ(g_StateMachineWorker.tasks.count, 0);
    EXPECT_EQ(g_StateMachineWorker.prioTasks.count, 0);
    EXPECT_EQ(g_StateMachineWorker.statsText.text, nullptr);
    // The step above may have slept, so the count is compared with this value rather than with
    // zero.
    int sleeps = clock.sleeps;
    s_Log.clear();
    uint64_t now = 5;
    // Zero instead of the given 5 tells the caller that no step was made.
    EXPECT_EQ(StateMachineWorker_Work(&now), 0u);
    EXPECT_EQ(StateMachineWorker_Work(nullptr), 0u);
    EXPECT_TRUE(s_Log.empty());
    EXPECT_EQ(clock.sleeps, sleeps);
}

}  // namespace
