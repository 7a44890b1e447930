/* Math: one arithmetic operation of two numbers chosen by "Type"; "Error"
 * tells when the result is not a number. Division and remainder by a zero
 * operand give 0 rather than an infinity that would travel on. */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Applies one arithmetic operation, fixed at build time, to two held operands on each pass. Work
// refreshes the operands, hands them with the last output to Math_Apply, and derives the error
// flag from the stored result.
typedef struct Logics_Math {
    LogicBlock *block;
    double *input1;                     /* "Input1" */
    double *input2;                     /* "Input2" */
    double a, b;                        /* held operands */
    uint32_t type;
    double output;                      /* "Output" */
    uint8_t error;                      /* "Error" */
} Logics_Math;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_Math, output),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Error", Logics_Math, error),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input1", Logics_Math, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input2", Logics_Math, input2),
};

int Logics_Math_Initialize(LogicBlock *block, void **instance)
{
    Logics_Math *self = (Logics_Math *)WAllocator_Calloc(sizeof(Logics_Math));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &self->a);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &self->b);
    LogicBlock_GetConstant_UINT(block, "Type", &self->type);
    LOGICS_BLOCK_BIND(block, Math);
    *instance = self;
    return 0;
}

int Logics_Math_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Math_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

// Types 0 to 4 use both operands, 5 to 9 only the first. The caller passes its current output as
// unchanged, which an unlisted type hands straight back.
static double Math_Apply(uint32_t type, double a, double b, double unchanged)
{
    switch (type) {
    case 0: return a + b;
    case 1: return a - b;
    case 2: return a * b;
    // Testing a as well changes nothing for a nonzero b, since 0 / b is 0 anyway; 5 / 0 gives 0.
    case 3: return a != 0 && b != 0 ? a / b : 0;
    // fmod takes the sign of the first operand, so -7 and 3 give -1.
    case 4: return a != 0 && b != 0 ? fmod(a, b) : 0;
    case 5: return fabs(a);
    // Rounds towards minus infinity: -2.5 gives -3, where ceil gives -2.
    case 6: return floor(a);
    case 7: return ceil(a);
    // The operand is in radians, as for cos.
    case 8: return sin(a);
    case 9: return cos(a);
    default: return unchanged;
    }
}

void Logics_Math_Work(void *instance, double, int32_t)
{
    Logics_Math *self = (Logics_Math *)instance;
    LogicPort_Take(&self->a, self->input1);
    LogicPort_Take(&self->b, self->input2);
    self->output = Math_Apply(self->type, self->a, self->b, self->output);
    // Set anew on each pass, so the flag clears as soon as the result is a number again.
    self->error = isnan(self->output) ? 1 : 0;
}

void Logics_Math_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
