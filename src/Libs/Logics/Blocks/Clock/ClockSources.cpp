/* The four clock blocks: one "DEC" output each, written on every pass,
 * no inputs. SystemTime does not wait for the clock to be set: before
 * synchronisation it reads what the system clock reads. */
#include "Libs/Logics/Blocks/Clock/ClockBlocks.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

// Four block types share one small record and differ in three things: the output's name, what is
// done at creation and the expression Work evaluates. LOGIC_CLOCK_BLOCK writes the five functions
// of each type from those. Initialize allocates the record, runs the setup step and binds the
// functions; from then on Work overwrites output, which is reached through the address found in a
// port table. Nothing is carried from one pass to the next except the start time of
// TimeSinceStart.
typedef struct LogicClock {
    LogicBlock *block;
    double start;                       /* TimeSinceStart: monotonic seconds at build */
    double output;                      /* "Time" or "Monotonic" */
} LogicClock;

// Shared by SystemTime, TimeSinceBoot and TimeSinceStart, so changing this name changes the
// terminal of all three.
static const LogicPort s_Time[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", LogicClock, output),
};
static const LogicPort s_Monotonic[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Monotonic", LogicClock, output),
};

// Returns NULL without memory, which the Initialize functions turn into -1. start is left alone
// here; TimeSinceStart fills it in its setup step.
static LogicClock *LogicClock_New(LogicBlock *block)
{
    LogicClock *self = (LogicClock *)WAllocator_Calloc(sizeof(LogicClock));
    if (self)
        self->block = block;
    return self;
}

// Declines each lookup without writing address, so no wire can be attached to a clock block.
static int LogicClock_NoInput(void *, const char *, const char *, void **)
{
    return 0;
}

// The record holds no resources of its own; block is a pointer back and is not released.
static void LogicClock_Dispose(void *instance)
{
    WAllocator_Free(instance);
}

/* The five functions of each clock block, over the shared record. */
#define LOGIC_CLOCK_BLOCK(Name, outputs, setup, value)                                                          \
    int Logics_##Name##_Initialize(LogicBlock *block, void **instance)                                         \
    {                                                                                                           \
        LogicClock *self = LogicClock_New(block);                                                               \
        if (!self)                                                                                              \
            return -1;                                                                                          \
        setup;                                                                                                  \
        LOGICS_BLOCK_BIND(block, Name);                                                                         \
        *instance = self;                                                                                       \
        return 0;                                                                                               \
    }                                                                                                           \
    int Logics_##Name##_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)      \
    {                                                                                                           \
        return LogicPort_Find(outputs, instance, kind, name, address);                                          \
    }                                                                                                           \
    int Logics_##Name##_GetInputPtr(void *instance, const char *kind, const char *name, void **address)       \
    {                                                                                                           \
        return LogicClock_NoInput(instance, kind, name, address);                                               \
    }                                                                                                           \
    void Logics_##Name##_Work(void *instance, double now, int32_t)                                             \
    {                                                                                                           \
        LogicClock *self = (LogicClock *)instance;                                                              \
        (void)now;                                                                                              \
        self->output = (value);                                                                                 \
    }                                                                                                           \
    void Logics_##Name##_Dispose(void *instance)                                                                \
    {                                                                                                           \
        LogicClock_Dispose(instance);                                                                           \
    }

// The value expression is pasted into Work, so it may use self and now; the setup expression goes
// into Initialize, where self exists but now does not. (void)0 is an empty setup. SystemTime
// ignores now and reads the wall clock, where 1500 ms become 1.5, so it can jump when the clock is
// set; the other three follow now. TimeSinceStart takes its start from the monotonic clock in
// seconds, the same scale as now: started at 100.0, it shows 12.5 when now is 112.5.
LOGIC_CLOCK_BLOCK(SystemTime, s_Time, (void)0, (double)SystemTimeMS(nullptr) / 1000.0)
LOGIC_CLOCK_BLOCK(SystemMonotonic, s_Monotonic, (void)0, now)
LOGIC_CLOCK_BLOCK(TimeSinceBoot, s_Time, (void)0, now)
LOGIC_CLOCK_BLOCK(TimeSinceStart, s_Time, self->start = (double)SystemMonotonicMS(nullptr) / 1000.0, now - self->start)
