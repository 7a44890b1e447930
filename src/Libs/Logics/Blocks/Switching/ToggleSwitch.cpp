/* ToggleSwitch: a push button that toggles its output once per press. A
 * press must last "MinTime" (and two passes) to count, and the button must
 * be let go before the next press; the state survives restarts. */
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Times a press against the clock passed to Work and flips a saved boolean once the press has
// lasted long enough. Initialize loads the constants and the last saved state, and the port
// lookups find the fields to wire up. Work then moves a press through three stages held in
// deadline and latched: idle, being timed, and counted but not yet released.
typedef struct Logics_ToggleSwitch {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    double minTime;
    uint8_t invertInput, invertOutput;
    uint8_t state, latched;
    double deadline;                    /* 0: no press being timed */
    uint8_t output;                     /* "Output" */
} Logics_ToggleSwitch;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Output", Logics_ToggleSwitch, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Input", Logics_ToggleSwitch, input),
};

int Logics_ToggleSwitch_Initialize(LogicBlock *block, void **instance)
{
    Logics_ToggleSwitch *self = (Logics_ToggleSwitch *)WAllocator_Calloc(sizeof(Logics_ToggleSwitch));
    if (!self)
        return -1;
    self->block = block;
    self->minTime = 0.1;
    LogicBlock_GetConstant_WLDEC(block, "MinTime", &self->minTime);
    LogicBlock_GetConstant_BOOL(block, "InvertInput", &self->invertInput);
    LogicBlock_GetConstant_BOOL(block, "InvertOutput", &self->invertOutput);
    LogicBlock_GetStorage_Bool(block, "output", &self->state);
    self->output = self->state != self->invertOutput;
    LOGICS_BLOCK_BIND(block, ToggleSwitch);
    *instance = self;
    return 0;
}

int Logics_ToggleSwitch_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_ToggleSwitch_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_ToggleSwitch_Work(void *instance, double now, int32_t)
{
    Logics_ToggleSwitch *self = (Logics_ToggleSwitch *)instance;
    if (self->input) {
        // Only 1 counts as pressed. Inversion comes after this test, so with "InvertInput" set
        // every other value is a press.
        uint8_t c = *self->input == 1;
        if (self->invertInput)
            c = !c;
        if (self->latched) {
            if (!c)
                self->latched = 0;
        } else if (!c) {
            // A release before the deadline drops the press, so a bouncing contact starts its
            // timing afresh.
            self->deadline = 0;
        } else if (self->deadline == 0) {
            // With "MinTime" 0.1, a press first seen at 10.0 can count from 10.1. Even at 0 this
            // pass only sets the deadline.
            self->deadline = now + self->minTime;
        } else if (self->deadline <= now) {
            self->latched = 1;
            self->state = !self->state;
            self->deadline = 0;
            // The state is saved without the output inversion, so changing "InvertOutput" leaves
            // the stored value's meaning intact.
            LogicBlock_SetStorageValue(self->block, "output", json_boolean(self->state), 0);
        }
    }
    self->output = self->state != self->invertOutput;
}

void Logics_ToggleSwitch_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
