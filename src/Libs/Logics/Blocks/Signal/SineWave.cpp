/* SineWave: a sine generator; "Sync" restarts the phase on a rising edge
 * and "Pause" holds it (the pass time still moves, so a pause does not
 * advance the phase afterwards). */
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Work integrates the phase from pass to pass: the time since lastPass times the frequency moves
// the phase, and the output is the scaled sine of it plus the offset. The phase is kept as state
// instead of being computed from absolute time, so a changed frequency bends the wave without a
// jump. Enable is tested first, then Sync, then Pause, and lastPass has to be updated at the end
// of a pass for the next step to be right.
typedef struct Logics_SineWave {
    LogicBlock *block;
    uint8_t *enable, *sync, *pause;     /* "Enable" "Sync" "Pause" */
    double *frequencyIn, *amplitudeIn, *offsetIn;
    double frequency, amplitude, offset;
    double lastPass;                    /* 0: not started */
    uint8_t syncMemory;
    double output;                      /* "Output" */
    double phase;                       /* "Phase", degrees */
} Logics_SineWave;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_SineWave, output),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Phase", Logics_SineWave, phase),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Enable", Logics_SineWave, enable),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Sync", Logics_SineWave, sync),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Pause", Logics_SineWave, pause),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Frequency", Logics_SineWave, frequencyIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Amplitude", Logics_SineWave, amplitudeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Offset", Logics_SineWave, offsetIn),
};

int Logics_SineWave_Initialize(LogicBlock *block, void **instance)
{
    Logics_SineWave *self = (Logics_SineWave *)WAllocator_Calloc(sizeof(Logics_SineWave));
    if (!self)
        return -1;
    self->block = block;
    self->frequency = self->amplitude = self->offset = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Frequency", &self->frequency);
    LogicBlock_GetConstant_WLDEC(block, "Amplitude", &self->amplitude);
    LogicBlock_GetConstant_WLDEC(block, "Offset", &self->offset);
    LOGICS_BLOCK_BIND(block, SineWave);
    *instance = self;
    return 0;
}

int Logics_SineWave_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_SineWave_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

static void generate_sine_wave(Logics_SineWave *self, double now)
{
    // The remainder keeps the phase within one turn: 350 degrees at frequency 0.5 after 0.1 gives
    // 368, stored as 8. A negative frequency yields phases between -360 and 0, which the sine
    // handles equally well.
    self->phase = fmod(self->phase + self->frequency * 360 * (now - self->lastPass), 360);
    self->output = sin(self->phase * M_PI / 180) * self->amplitude + self->offset;
}

void Logics_SineWave_Work(void *instance, double now, int32_t)
{
    Logics_SineWave *self = (Logics_SineWave *)instance;
    if (self->enable && *self->enable == 0) {
        self->output = self->phase = 0;
        return;
    }
    if (self->sync) {
        // syncMemory is the edge latch: it is set by a 1 and cleared by a 0, so a Sync held at 1
        // restarts the phase once. With lastPass set to now the step below is zero and the output
        // equals the offset.
        if (self->syncMemory) {
            if (*self->sync == 0)
                self->syncMemory = 0;
        } else if (*self->sync == 1) {
            self->lastPass = now;
            self->phase = 0;
            self->syncMemory = 1;
        }
    }
    if (!LogicPort_IsOne(self->pause)) {
        LogicPort_Take(&self->frequency, self->frequencyIn);
        LogicPort_Take(&self->amplitude, self->amplitudeIn);
        LogicPort_Take(&self->offset, self->offsetIn);
        // The first unpaused pass just sets the time base and leaves the output alone. Rounding
        // down ties the phase to a whole unit of time: a start at 100.7 stores 100, and a pass at
        // 100.8 with frequency 1 lands on 288 degrees.
        if (self->lastPass == 0) {
            self->lastPass = floor(now);
            return;
        }
        generate_sine_wave(self, now);
    }
    self->lastPass = now;
}

void Logics_SineWave_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
