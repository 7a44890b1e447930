/* The dimmer's parts run in a fixed order each pass (push, toggle, up,
 * down, the set inputs), so one that changes the level later in a pass
 * wins. A "Speed" of 0 or less (setting or input) moves the level
 * straight to the end of travel: dividing by it would give an infinite
 * or reversed fade. */
#include "Libs/Logics/Blocks/Dimmer/Dimmer.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Keeps one light level and moves it by push button, toggle, up and down inputs and direct set
// inputs. Each pass first works out the limits and times in force, then lets the parts change the
// level, and only at the end clamps it and derives the status outputs. The parts may therefore
// leave the level out of range for a moment. They share the fade clock lastFade and the remembered
// lastLevel, and a time of 0 in the clock fields means not running.
typedef struct Logics_Dimmer {
    LogicBlock *block;
    uint8_t *push, *toggle, *up, *down;
    uint8_t *setMax, *setMin, *setLast, *setOff, *setInput, *holdInput, *tempInput;
    double *input, *maxIn, *minIn, *speedIn;
    double level;                       /* "Output" */
    uint8_t active, atMax, atMin;       /* "Active" "AtMax" "AtMin" */
    double delayLeft;                   /* "Delay" */
    double max, min, off, speed, delay; /* this run's */
    double maxSetting, minSetting, offSetting, speedSetting, delaySetting;
    uint8_t direction;                  /* 1 down, 0 up */
    double holdAt, releaseUntil, limitUntil, lastFade;
    double lastLevel;
    uint8_t toggleLatch, upLatch, downLatch, setInputLatch, tempActive, tempLatch;
} Logics_Dimmer;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_Dimmer, level),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Active", Logics_Dimmer, active),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "AtMax", Logics_Dimmer, atMax),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "AtMin", Logics_Dimmer, atMin),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Delay", Logics_Dimmer, delayLeft),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Push", Logics_Dimmer, push),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Toogle", Logics_Dimmer, toggle),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Up", Logics_Dimmer, up),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Down", Logics_Dimmer, down),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SetMax", Logics_Dimmer, setMax),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SetMin", Logics_Dimmer, setMin),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SetLast", Logics_Dimmer, setLast),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SetOff", Logics_Dimmer, setOff),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SetInput", Logics_Dimmer, setInput),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "HoldInput", Logics_Dimmer, holdInput),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "TempInput", Logics_Dimmer, tempInput),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_Dimmer, input),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "MaxValue", Logics_Dimmer, maxIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "MinValue", Logics_Dimmer, minIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Speed", Logics_Dimmer, speedIn),
};

int Logics_Dimmer_Initialize(LogicBlock *block, void **instance)
{
    Logics_Dimmer *self = (Logics_Dimmer *)WAllocator_Calloc(sizeof(Logics_Dimmer));
    if (!self)
        return -1;
    self->block = block;
    self->maxSetting = 100.0;
    self->minSetting = 10.0;
    self->speedSetting = 5.0;
    self->delaySetting = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "MaxValue", &self->maxSetting);
    LogicBlock_GetConstant_WLDEC(block, "MinValue", &self->minSetting);
    LogicBlock_GetConstant_WLDEC(block, "OffValue", &self->offSetting);
    LogicBlock_GetConstant_WLDEC(block, "Speed", &self->speedSetting);
    LogicBlock_GetConstant_WLDEC(block, "Delay", &self->delaySetting);
    // A negative delay would put the end of a wait before its start.
    if (self->delaySetting < 0)
        self->delaySetting = 0;
    // The first long press on a lit lamp thus fades down.
    self->direction = 1;
    LOGICS_BLOCK_BIND(block, Dimmer);
    *instance = self;
    return 0;
}

int Logics_Dimmer_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Dimmer_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* One step of a fade; the first step of a fade only starts its clock. A
 * fade stops at the end of its travel: a long pass (a stall) must not
 * carry a fade down past the minimum to the off value, which would turn
 * the light off instead of dimming it. */
static void Dimmer_Fade(Logics_Dimmer *self, double now, int down)
{
    // The change covers the whole range in "Speed" units of time: from 10 to 100 at speed 5 that
    // is 18 per unit, or 1.8 for a pass of 0.1.
    if (self->lastFade > 0) {
        if (self->speed > 0) {
            double change = (self->max - self->min) / self->speed * (now - self->lastFade);
            // The stop at the minimum applies only when coming from above it. A level already at
            // or below the minimum is not lifted to it here; the clamp in Work settles where it
            // ends.
            if (down)
                self->level = self->level > self->min ? fmax(self->level - change, self->min) : self->level - change;
            else
                self->level = self->level < self->max ? fmin(self->level + change, self->max) : self->level + change;
        } else {
            self->level = down ? self->min : self->max;
        }
    }
    self->lastFade = now;
}

// Turning off remembers the level and turning on brings it back: 60 goes to the off value, and the
// next toggle returns to 60.
static void Dimmer_ToggleLight(Logics_Dimmer *self)
{
    if (self->level <= self->off) {
        self->level = self->lastLevel;
    } else {
        self->lastLevel = self->level;
        self->level = self->off;
    }
}

/* A press held past the delay: fade, wait "Delay" at the end of travel,
 * then turn back. */
static void Dimmer_Held(Logics_Dimmer *self, double now)
{
    self->delayLeft = 0;
    // Fading goes on only while there is travel left in the current direction. Clearing limitUntil
    // lets the next arrival at an end start a fresh wait.
    if (self->direction == 1 && self->min < self->level) {
        Dimmer_Fade(self, now, 1);
        self->limitUntil = 0;
        return;
    }
    if (self->direction == 0 && self->max > self->level) {
        Dimmer_Fade(self, now, 0);
        self->limitUntil = 0;
        return;
    }
    // The first pass at the end of travel starts the wait, later ones count it down. With a delay
    // of 1, an end noticed at 20 is left at 21 at the earliest.
    if (self->limitUntil == 0) {
        self->limitUntil = now + self->delay;
    } else if (self->limitUntil <= now) {
        // The stopped clock keeps the time spent waiting from counting as fade time, which would
        // make the level jump on the way back.
        self->lastFade = 0;
        self->direction = self->direction == 1 ? 0 : 1;
    } else {
        self->delayLeft = self->limitUntil - now;
    }
}

static void Dimmer_PushDown(Logics_Dimmer *self, double now)
{
    // A new press inside the release window cancels the pending toggle and reverses the fade
    // direction instead.
    if (self->releaseUntil > 0) {
        self->releaseUntil = 0;
        self->direction = self->direction == 1 ? 0 : 1;
    }
    // A holdAt of 0 marks a new press. Until holdAt is reached nothing moves, since the press may
    // still turn out to be a short one.
    if (self->holdAt == 0) {
        self->holdAt = now + self->delay;
        self->limitUntil = 0;
        self->lastFade = 0;
    } else if (self->holdAt > now) {
        self->delayLeft = self->holdAt - now;
    } else {
        Dimmer_Held(self, now);
    }
}

/* Released: a short press toggles once half a delay passes without a new one. */
static void Dimmer_PushUp(Logics_Dimmer *self, double now)
{
    // With a delay of 1, a press at 10 sets holdAt to 11. Released at 10.3, it counts as short and
    // toggles at 10.8 unless pressed again; released after 11, it was a fade and does not toggle.
    if (self->releaseUntil == 0) {
        if (self->holdAt > 0 && self->holdAt > now)
            self->releaseUntil = now + self->delay * 0.5;
        self->delayLeft = 0;
        self->holdAt = 0;
    }
    if (self->releaseUntil > 0) {
        if (now < self->releaseUntil) {
            self->delayLeft = self->releaseUntil - now;
        } else {
            self->releaseUntil = 0;
            Dimmer_ToggleLight(self);
        }
        self->holdAt = 0;
    }
}

/* Runs part while the input is 1 and the latch was clear: a rising edge. */
static int Dimmer_Edge(const uint8_t *input, uint8_t *latch)
{
    if (!input)
        return 0;
    if (*input != 1) {
        *latch = 0;
        return 0;
    }
    if (*latch)
        return 0;
    *latch = 1;
    return 1;
}

/* Up or down held: fade while 1, the first run of a press only starts the clock. */
static void Dimmer_Hold(Logics_Dimmer *self, const uint8_t *input, uint8_t *pressed, double now, int down)
{
    if (!input)
        return;
    if (*input != 1) {
        *pressed = 0;
        return;
    }
    // The clock is shared with the push button and the other direction, so a new press must reset
    // it, or the time since an earlier fade would count as travel.
    if (!*pressed) {
        *pressed = 1;
        self->lastFade = 0;
    }
    Dimmer_Fade(self, now, down);
}

static void Dimmer_InputParts(Logics_Dimmer *self)
{
    if (!self->input)
        return;
    // "SetInput" copies the value once per press, while "HoldInput" below follows it in every
    // pass.
    if (Dimmer_Edge(self->setInput, &self->setInputLatch))
        self->level = *self->input;
    if (LogicPort_IsOne(self->holdInput))
        self->level = *self->input;
    if (self->tempInput) {
        // The level is saved on the way in and restored on the way out: at 40 with an input of 80
        // the light goes to 80, then back to 40. The latch keeps later passes from saving the
        // temporary level over the old one.
        if (*self->tempInput == 1) {
            if (!self->tempLatch) {
                self->tempLatch = 1;
                self->lastLevel = self->level;
                self->level = *self->input;
                self->tempActive = 1;
            }
        } else {
            self->tempLatch = 0;
            // Restores only after a temporary level was really set; otherwise an input resting at
            // 0 would force lastLevel in every pass.
            if (self->tempActive) {
                self->tempActive = 0;
                self->level = self->lastLevel;
            }
        }
    }
}

// Starts from the settings in each pass, so that a value from an input never overwrites them.
static void Dimmer_Effective(Logics_Dimmer *self)
{
    self->max = self->maxSetting;
    self->min = self->minSetting;
    self->speed = self->speedSetting;
    self->delay = self->delaySetting;
    self->off = self->offSetting;
    // lastLevel starts at 0; raising it makes the first toggle light the lamp at the minimum
    // setting or above.
    if (self->lastLevel < self->minSetting)
        self->lastLevel = self->minSetting;
    LogicPort_Take(&self->max, self->maxIn);
    LogicPort_Take(&self->min, self->minIn);
    LogicPort_Take(&self->speed, self->speedIn);
    // Raising the minimum to the off value first and then the maximum to the minimum keeps off <=
    // min <= max, the order the clamp in Work relies on.
    if (self->off > self->min)
        self->min = self->off;
    if (self->max < self->min)
        self->max = self->min;
}

void Logics_Dimmer_Work(void *instance, double now, int32_t)
{
    Logics_Dimmer *self = (Logics_Dimmer *)instance;
    Dimmer_Effective(self);
    if (self->push) {
        if (*self->push == 1)
            Dimmer_PushDown(self, now);
        else
            Dimmer_PushUp(self, now);
    }
    if (Dimmer_Edge(self->toggle, &self->toggleLatch))
        Dimmer_ToggleLight(self);
    Dimmer_Hold(self, self->up, &self->upLatch, now, 0);
    Dimmer_Hold(self, self->down, &self->downLatch, now, 1);
    if (LogicPort_IsOne(self->setMax))
        self->level = self->max;
    if (LogicPort_IsOne(self->setMin))
        self->level = self->min;
    if (LogicPort_IsOne(self->setLast))
        self->level = self->lastLevel;
    if (LogicPort_IsOne(self->setOff))
        self->level = self->off;
    Dimmer_InputParts(self);
    // NaN would pass all the comparisons below unchanged, so it has to go before the clamp.
    if (isnan(self->level))
        self->level = 0;
    // The off value is the one level allowed below the minimum. With off 0 and minimum 10, 5
    // becomes 10, 0 stays and -3 becomes 0.
    if (self->level > self->max)
        self->level = self->max;
    else if (self->level < self->off)
        self->level = self->off;
    else if (self->level != self->off && self->level < self->min)
        self->level = self->min;
    self->atMax = self->level == self->max;
    self->atMin = self->level == self->min;
    self->active = self->level != self->off;
}

void Logics_Dimmer_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
