/* Timer: one timed input ("Enabled", 1 when unconnected) through one of
 * seven switching functions: 1 retriggerable pulse, 2 on-delay, 3 latching
 * on-delay, 4 off-delay, 5 minimum on, 6 minimum off, 7 maximum on.
 * "Toggle" switches an active timer off or starts an idle one. */
#include "Libs/Logics/Blocks/Timer/TimerBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Turns one on/off input into a timed on/off output and a count of the seconds left. Each turn
// reads the inputs through the wired pointers, deals with a rising toggle, then hands the clock
// and the input to the function chosen by the type. These functions share running, start and the
// two outputs but read them differently: running can outlast the output, and a start of 0 can mark
// a state instead of a time. Nothing is scheduled, so the outputs change only during a turn.
typedef struct Logics_Timer {
    LogicBlock *block;
    uint8_t *enabled, *reset, *toggle;
    double *timeIn;                     /* "Time" */
    uint32_t type;
    double T;
    // running means the function has left its idle state, not that the output is on. lock holds
    // off a new pulse after a reset, edge remembers that a rise of the input was already counted,
    // and toggleMemory does the same for the toggle.
    uint8_t running, lock, edge, toggleMemory;
    double start;
    uint8_t active;                     /* "Active" */
    double time;                        /* "Time" */
} Logics_Timer;

// An output address is the value field itself, an input address is that of a pointer field. "Time"
// can therefore stand in both tables: the seconds left as output, the duration as input.
static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Active", Logics_Timer, active),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_Timer, time),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enabled", Logics_Timer, enabled),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_Timer, reset),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Toggle", Logics_Timer, toggle),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_Timer, timeIn),
};

int Logics_Timer_Initialize(LogicBlock *block, void **instance)
{
    Logics_Timer *self = (Logics_Timer *)WAllocator_Calloc(sizeof(Logics_Timer));
    if (!self)
        return -1;
    self->block = block;
    // Defaults go in first because the readers leave their target untouched when a key is absent
    // or does not convert. With neither setting the block is a one-second retriggerable pulse.
    self->type = 1;
    self->T = 1.0;
    LogicBlock_GetConstant_UINT(block, "Type", &self->type);
    LogicBlock_GetConstant_WLDEC(block, "Time", &self->T);
    LOGICS_BLOCK_BIND(block, Timer);
    *instance = self;
    return 0;
}

int Logics_Timer_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Timer_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* Sets the outputs and the phase in one go. */
static void Timer_Set(Logics_Timer *self, uint8_t active, double time)
{
    self->active = active;
    self->time = time;
}

static void Timer_Start(Logics_Timer *self, double now)
{
    self->start = now;
    self->running = 1;
}

// A new rise during the pulse moves start to now: with T = 5 and a rise at 13, the output goes off
// on the first turn after 18.
static void Logics_Timer_Internal_Work_RetrigPulse(Logics_Timer *self, double now, uint8_t in, int R)
{
    double T = self->T;
    if (self->running) {
        if (R) {
            Timer_Set(self, 0, T);
            self->start = 0;
            self->running = 0;
            self->lock = 1;
        } else if (now > self->start + T) {
            Timer_Set(self, 0, 0);
            // With start at 0, a held input keeps landing in this branch once the clock is past T,
            // so the pulse does not repeat. Only an input of 0 ends running and allows a new
            // start.
            self->start = 0;
            if (in == 0)
                self->running = 0;
        } else {
            if (in == 1 && !self->edge) {
                self->start = now;
                self->active = 1;
                self->lock = 0;
                self->edge = 1;
            } else if (in != 1) {
                self->edge = 0;
            }
            self->time = T - (now - self->start);
        }
    } else if (self->reset && self->lock) {
        // Both the reset and the input must have left 1 before the lock opens; otherwise an input
        // held through the reset would start a new pulse at once.
        if (*self->reset != 1 && in != 1) {
            Timer_Set(self, 0, T);
            self->lock = 0;
        }
    } else if (in == 1 && !self->lock) {
        Timer_Start(self, now);
        Timer_Set(self, 1, T);
    } else {
        Timer_Set(self, 0, T);
        self->lock = 0;
    }
}

// Here running covers both the count and the on state after it. Type 2 falls back as soon as the
// input reads 0; type 3 ignores the input once started and ends only by a reset.
static void Logics_Timer_Internal_Work_OnDelay(Logics_Timer *self, double now, uint8_t in, int R)
{
    double T = self->T;
    if (self->running) {
        if (R) {
            Timer_Set(self, 0, T);
            self->start = 0;
            self->running = 0;
        } else if (in != 0 || self->type == 3) {
            if (now > self->start + T)
                Timer_Set(self, 1, 0);
            else
                self->time = T - (now - self->start);
        } else {
            Timer_Set(self, 0, 0);
            self->start = 0;
            self->running = 0;
        }
    } else if (in == 1) {
        Timer_Start(self, now);
        Timer_Set(self, 0, T);
    } else {
        Timer_Set(self, 0, T);
    }
}

// Each turn with the input at 1 moves start to now, so the delay counts from the last such turn.
// With T = 5 and that turn at 20, a turn at 22 shows 3 seconds left and one at 25 switches off.
static void Logics_Timer_Internal_Work_OffDelay(Logics_Timer *self, double now, uint8_t in, int R)
{
    double T = self->T;
    if (R) {
        Timer_Set(self, 0, T);
        self->start = 0;
        self->running = 0;
    } else if (self->running) {
        if (in == 1) {
            self->start = now;
            Timer_Set(self, 1, T);
        } else if (now >= self->start + T) {
            // running stays set, which keeps the time left at 0 until the input returns or a reset
            // comes.
            Timer_Set(self, 0, 0);
        } else {
            self->time = T - (now - self->start);
        }
    } else if (in == 1) {
        Timer_Start(self, now);
        Timer_Set(self, 1, T);
    } else {
        Timer_Set(self, 0, T);
    }
}

// An input that falls early is held: with T = 10 and a start at 100, a fall at 103 keeps the
// output on until 110. An input that stays on longer keeps the output on with 0 seconds left.
static void Logics_Timer_Internal_Work_MinOn(Logics_Timer *self, double now, uint8_t in)
{
    double T = self->T;
    if (self->running) {
        if (in != 0) {
            self->time = now >= self->start + T ? 0 : T - (now - self->start);
        } else {
            self->time = T - (now - self->start);
            if (now >= self->start + T) {
                Timer_Set(self, 0, 0);
                self->running = 0;
            }
        }
    } else if (in == 1) {
        Timer_Start(self, now);
        Timer_Set(self, 1, T);
    } else {
        Timer_Set(self, 0, T);
    }
}

// While running, a start of 0 is the on phase and a start above 0 is the enforced off phase. With
// T = 10 and a fall at 50, an input back at 53 has no effect until 60.
static void Logics_Timer_Internal_Work_MinOff(Logics_Timer *self, double now, uint8_t in)
{
    double T = self->T;
    if (self->running && self->start > 0) {
        if (now < self->start + T) {
            Timer_Set(self, 0, T - (now - self->start));
            return;
        }
        self->start = 0;
        self->time = T;
        self->active = in == 1;
        if (in != 1)
            self->running = 0;
    } else if (self->running) {
        if (in == 1) {
            Timer_Set(self, 1, T);
        } else {
            self->start = now;
            Timer_Set(self, 0, T);
        }
    } else if (in == 1) {
        self->start = 0;
        self->running = 1;
        Timer_Set(self, 1, T);
    } else {
        Timer_Set(self, 0, T);
    }
}

static void Logics_Timer_Internal_Work_MaxOn(Logics_Timer *self, double now, uint8_t in)
{
    double T = self->T;
    if (self->running) {
        if (in == 0) {
            Timer_Set(self, 0, 0);
            self->running = 0;
        } else if (self->start + T > now) {
            self->time = T - (now - self->start);
        } else {
            // running stays set after the limit, so a held input cannot start a second period; it
            // must read 0 first.
            Timer_Set(self, 0, 0);
        }
    } else if (in == 1) {
        Timer_Start(self, now);
        Timer_Set(self, 1, T);
    } else {
        self->active = 0;
    }
}

void Logics_Timer_Work(void *instance, double now, int32_t)
{
    Logics_Timer *self = (Logics_Timer *)instance;
    uint8_t in = self->enabled ? *self->enabled : 1;
    LogicPort_Take(&self->T, self->timeIn);
    if (self->toggle) {
        // Only a rise of the toggle acts. Switching off clears the whole state and skips the
        // function for this turn; otherwise the input counts as 1 for this one turn, and later
        // turns see the real input again.
        if (*self->toggle == 1 && !self->toggleMemory) {
            self->toggleMemory = 1;
            if (self->active == 1) {
                Timer_Set(self, 0, 0);
                self->running = self->lock = self->edge = 0;
                self->start = 0;
                return;
            }
            in = 1;
        } else if (*self->toggle != 1) {
            self->toggleMemory = 0;
        }
    }
    int R = LogicPort_IsOne(self->reset);
    switch (self->type) {
    case 1: Logics_Timer_Internal_Work_RetrigPulse(self, now, in, R); break;
    case 2:
    case 3: Logics_Timer_Internal_Work_OnDelay(self, now, in, R); break;
    case 4: Logics_Timer_Internal_Work_OffDelay(self, now, in, R); break;
    case 5: Logics_Timer_Internal_Work_MinOn(self, now, in); break;
    case 6: Logics_Timer_Internal_Work_MinOff(self, now, in); break;
    case 7: Logics_Timer_Internal_Work_MaxOn(self, now, in); break;
    default: break;
    }
}

void Logics_Timer_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
