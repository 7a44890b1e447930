/* Average: a weighted mean of two numbers; "Percent" is the weight of
 * "Input1". */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Blends two numbers by a percentage. Initialize loads defaults and constants into held operands
// and a held weight; Work refreshes them from the connected inputs and then computes the mean, so
// an unconnected input still contributes its held value.
typedef struct Logics_Average {
    LogicBlock *block;
    double *input1;                     /* "Input1" */
    double *input2;                     /* "Input2" */
    double *percent;                    /* "Percent" */
    double a, b;
    // Not limited to 0..1: a Percent of 150 gives weights of 1.5 and -0.5, and the output then
    // lies outside the two operands.
    double weight;                      /* Percent / 100 */
    double output;                      /* "Output" */
} Logics_Average;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_Average, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input1", Logics_Average, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input2", Logics_Average, input2),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Percent", Logics_Average, percent),
};

int Logics_Average_Initialize(LogicBlock *block, void **instance)
{
    Logics_Average *self = (Logics_Average *)WAllocator_Calloc(sizeof(Logics_Average));
    if (!self)
        return -1;
    self->block = block;
    // Set before the constants are read, so that configured values replace these defaults.
    self->a = self->b = 1.0;
    double percent = 50;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &self->a);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &self->b);
    LogicBlock_GetConstant_WLDEC(block, "Percent", &percent);
    self->weight = percent / 100;
    LOGICS_BLOCK_BIND(block, Average);
    *instance = self;
    return 0;
}

int Logics_Average_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Average_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Average_Work(void *instance, double, int32_t)
{
    Logics_Average *self = (Logics_Average *)instance;
    LogicPort_Take(&self->a, self->input1);
    LogicPort_Take(&self->b, self->input2);
    // Handled apart from the operands because the input is a percentage and the field a fraction.
    if (self->percent)
        self->weight = *self->percent / 100;
    // The weights add up to 1. With Input1 10, Input2 20 and Percent 25 this gives 0.75 * 20 +
    // 0.25 * 10 = 17.5.
    self->output = (1 - self->weight) * self->b + self->weight * self->a;
}

void Logics_Average_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
