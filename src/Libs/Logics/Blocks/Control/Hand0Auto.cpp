/* Hand0Auto: a hand / off / auto selector with overrides, the first rule
 * that applies winning. "OverrideValue" goes through the saturating
 * conversion, and a NaN there falls through to the selector instead of
 * forcing Hand. */
#include "Libs/Logics/Blocks/Control/ControlBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Inputs are pointers, null while unwired; outputs are values stored in the instance and rewritten
// on each Work.
typedef struct Logics_Hand0Auto {
    LogicBlock *block;
    uint8_t *handInput, *offInput, *autoInput, *handOverride, *offOverride, *autoOverride;
    double *overrideValue;
    uint8_t hand, off, automatic, overriden;
    double value;                       /* "Value": 0 Hand, 1 Off, 2 Auto */
} Logics_Hand0Auto;

// Each table ties a kind and a name to a field of the instance, so a new port needs a field and a
// row here.
static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Hand", Logics_Hand0Auto, hand),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Off", Logics_Hand0Auto, off),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Auto", Logics_Hand0Auto, automatic),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Overriden", Logics_Hand0Auto, overriden),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Value", Logics_Hand0Auto, value),
};
// These rows name pointer fields, so a lookup gives the address of the pointer that the wiring
// fills in.
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "HandInput", Logics_Hand0Auto, handInput),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "OffInput", Logics_Hand0Auto, offInput),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "AutoInput", Logics_Hand0Auto, autoInput),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "HandOverride", Logics_Hand0Auto, handOverride),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "OffOverride", Logics_Hand0Auto, offOverride),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "AutoOverride", Logics_Hand0Auto, autoOverride),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "OverrideValue", Logics_Hand0Auto, overrideValue),
};

int Logics_Hand0Auto_Initialize(LogicBlock *block, void **instance)
{
    Logics_Hand0Auto *self = (Logics_Hand0Auto *)WAllocator_Calloc(sizeof(Logics_Hand0Auto));
    if (!self)
        return -1;
    self->block = block;
    LOGICS_BLOCK_BIND(block, Hand0Auto);
    *instance = self;
    return 0;
}

int Logics_Hand0Auto_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Hand0Auto_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* Mode 0 Hand, 1 Off, 2 Auto (the value is its number). */
static void Hand0Auto_Select(Logics_Hand0Auto *self, int mode, double value)
{
    // The flags are ORed in, so several calls in one turn can set several flags, while the value
    // is that of the last call. Work must therefore clear everything first.
    self->hand |= mode == 0;
    self->off |= mode == 1;
    self->automatic |= mode == 2;
    self->value = value;
}

// Hand wins over Off, Off over Auto, and the three switches over the number. Returns 1 when a rule
// applied, which makes Work skip the selector inputs.
static int Hand0Auto_Override(Logics_Hand0Auto *self)
{
    if (LogicPort_IsOne(self->handOverride))
        Hand0Auto_Select(self, 0, 0);
    else if (LogicPort_IsOne(self->offOverride))
        Hand0Auto_Select(self, 1, 1);
    else if (LogicPort_IsOne(self->autoOverride))
        Hand0Auto_Select(self, 2, 2);
    else if (self->overrideValue && !isnan(*self->overrideValue) && LogicBlock_DoubleToInt32(*self->overrideValue) >= 0) {
        // The number picks the mode, with 2 and above meaning Auto, but "Value" keeps the number
        // itself: 5 gives Auto with a value of 5. A negative number such as -1 is no override.
        int32_t n = LogicBlock_DoubleToInt32(*self->overrideValue);
        Hand0Auto_Select(self, n >= 2 ? 2 : n, n);
    } else {
        return 0;
    }
    self->overriden = 1;
    return 1;
}

void Logics_Hand0Auto_Work(void *instance, double, int32_t)
{
    Logics_Hand0Auto *self = (Logics_Hand0Auto *)instance;
    // Starts from a clean state, as Hand0Auto_Select only adds flags.
    self->hand = self->off = self->automatic = self->overriden = 0;
    self->value = 0;
    if (Hand0Auto_Override(self))
        return;
    // Among active inputs the first in the order Hand, Off, Auto wins and the others are ignored.
    if (LogicPort_IsOne(self->handInput)) {
        Hand0Auto_Select(self, 0, 0);
    } else if (LogicPort_IsOne(self->offInput)) {
        Hand0Auto_Select(self, 1, 1);
    } else if (LogicPort_IsOne(self->autoInput)) {
        Hand0Auto_Select(self, 2, 2);
    } else {
        /* No position active: an unwired position is the selected one. */
        if (!self->handInput)
            Hand0Auto_Select(self, 0, 0);
        // The three tests are independent, so flags can add up: with Hand and Off unwired and Auto
        // wired but inactive, both flags are set and the value is 1.
        if (!self->offInput)
            Hand0Auto_Select(self, 1, 1);
        if (!self->autoInput)
            Hand0Auto_Select(self, 2, 2);
        // With all three wired and none active the block falls back to Auto, value 2. If Auto was
        // already chosen above, this changes nothing.
        if (!self->hand && !self->off)
            Hand0Auto_Select(self, 2, 2);
    }
}

void Logics_Hand0Auto_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
