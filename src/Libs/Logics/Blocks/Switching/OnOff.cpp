/* OnOff: a set/reset switch ("On" wins over "Off") with a toggling
 * "Trigger". What "On" and "Off" set survives a restart; a toggle does
 * not. "output" is written only when it changes, not on every pass "On"
 * is held. */
#include "Libs/Logics/Blocks/Switching/SwitchingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

typedef struct Logics_OnOff {
    LogicBlock *block;
    uint8_t *on, *off, *trigger;
    uint8_t latch;
    uint8_t output;                     /* "Output" */
} Logics_OnOff;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Output", Logics_OnOff, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "On", Logics_OnOff, on),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Off", Logics_OnOff, off),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Trigger", Logics_OnOff, trigger),
};

int Logics_OnOff_Initialize(LogicBlock *block, void **instance)
{
    Logics_OnOff *self = (Logics_OnOff *)WAllocator_Calloc(sizeof(Logics_OnOff));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetStorage_Bool(block, "output", &self->output);
    LOGICS_BLOCK_BIND(block, OnOff);
    *instance = self;
    return 0;
}

int Logics_OnOff_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_OnOff_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* Stores the state unless the document already holds it. */
static void OnOff_Store(Logics_OnOff *self, uint8_t state)
{
    json_t *stored = nullptr;
    if (LogicBlock_GetStorageValue(self->block, "output", &stored) == 0 && json_is_boolean(stored) &&
        json_is_true(stored) == (state == 1))
        return;
    LogicBlock_SetStorageValue(self->block, "output", json_boolean(state), 0);
}

void Logics_OnOff_Work(void *instance, double, int32_t)
{
    Logics_OnOff *self = (Logics_OnOff *)instance;
    if (LogicPort_IsOne(self->on)) {
        self->output = 1;
        OnOff_Store(self, 1);
    } else if (LogicPort_IsOne(self->off)) {
        self->output = 0;
        OnOff_Store(self, 0);
    } else if (self->trigger) {
        if (*self->trigger != 1)
            self->latch = 0;
        else if (!self->latch) {
            self->latch = 1;
            self->output = !self->output;
        }
    }
}

void Logics_OnOff_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
