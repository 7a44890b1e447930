/* If: an exact comparison of two numbers chosen by "Type". */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Compares two held numbers on each pass and outputs the result as 0 or 1. Work first refreshes
// the operands from the inputs, then picks the comparison by a type that is read once at build
// time.
typedef struct Logics_If {
    LogicBlock *block;
    double *input1;                     /* "Input1" */
    double *input2;                     /* "Input2" */
    double a, b;
    uint32_t type;
    uint8_t output;                     /* "Output" */
} Logics_If;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Output", Logics_If, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input1", Logics_If, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input2", Logics_If, input2),
};

int Logics_If_Initialize(LogicBlock *block, void **instance)
{
    Logics_If *self = (Logics_If *)WAllocator_Calloc(sizeof(Logics_If));
    if (!self)
        return -1;
    self->block = block;
    // Operands and type start at zero from the calloc, so without constants the block tests 0 ==
    // 0.
    LogicBlock_GetConstant_WLDEC(block, "Input1", &self->a);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &self->b);
    LogicBlock_GetConstant_UINT(block, "Type", &self->type);
    LOGICS_BLOCK_BIND(block, If);
    *instance = self;
    return 0;
}

int Logics_If_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_If_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_If_Work(void *instance, double, int32_t)
{
    Logics_If *self = (Logics_If *)instance;
    LogicPort_Take(&self->a, self->input1);
    LogicPort_Take(&self->b, self->input2);
    double a = self->a, b = self->b;
    switch (self->type) {
    // No tolerance is applied: 0.1 + 0.2 against 0.3 is unequal here and counts as greater in case
    // 1. A NaN operand makes all five comparisons false.
    case 0: self->output = a == b; break;
    case 1: self->output = a > b; break;
    case 2: self->output = a < b; break;
    case 3: self->output = a >= b; break;
    case 4: self->output = a <= b; break;
    // An unlisted type leaves the output at its initial 0.
    default: break;
    }
}

void Logics_If_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
