/* Span: maps "Input" linearly from [X1, X2] onto [Y1, Y2]. Beyond an end
 * the output is that end's Y when clamped, else the input itself (no
 * extrapolation); with X1 > X2 every input lands on one of the ends. */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Five numbers and two clamp flags are turned into one output on each run. Initialize loads the
// ends and flags from the block's constants; the two lookup functions find terminals in the port
// tables below; Work refreshes the ends from the wires and then computes. The record owns nothing
// but itself, so Dispose is a single free.
typedef struct Logics_Span {
    LogicBlock *block;
    double *input;                      /* "Input" */
    double *x1In, *x2In, *y1In, *y2In;  /* "X1" "X2" "Y1" "Y2" */
    double x1, x2, y1, y2;
    uint8_t y1Clamp, y2Clamp;
    double output;                      /* "Output" */
} Logics_Span;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_Span, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_Span, input),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "X1", Logics_Span, x1In),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "X2", Logics_Span, x2In),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Y1", Logics_Span, y1In),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Y2", Logics_Span, y2In),
};

int Logics_Span_Initialize(LogicBlock *block, void **instance)
{
    Logics_Span *self = (Logics_Span *)WAllocator_Calloc(sizeof(Logics_Span));
    if (!self)
        return -1;
    self->block = block;
    // Both ends clamp by default; the flags are set before the constants are read so that a
    // setting can override them.
    self->y1Clamp = self->y2Clamp = 1;
    LogicBlock_GetConstant_WLDEC(block, "X1", &self->x1);
    LogicBlock_GetConstant_WLDEC(block, "X2", &self->x2);
    LogicBlock_GetConstant_WLDEC(block, "Y1", &self->y1);
    LogicBlock_GetConstant_WLDEC(block, "Y2", &self->y2);
    LogicBlock_GetConstant_BOOL(block, "Y1Clamp", &self->y1Clamp);
    LogicBlock_GetConstant_BOOL(block, "Y2Clamp", &self->y2Clamp);
    LOGICS_BLOCK_BIND(block, Span);
    *instance = self;
    return 0;
}

int Logics_Span_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Span_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Span_Work(void *instance, double, int32_t)
{
    Logics_Span *self = (Logics_Span *)instance;
    // These four lines must come before the comparison, which reads the fields and not the wires.
    LogicPort_Take(&self->x1, self->x1In);
    LogicPort_Take(&self->x2, self->x2In);
    LogicPort_Take(&self->y1, self->y1In);
    LogicPort_Take(&self->y2, self->y2In);
    // Without a connected input the output keeps its last value.
    if (!self->input)
        return;
    double x = *self->input;
    // With X1 = 0, X2 = 10, Y1 = 20 and Y2 = 40, an input of 2.5 gives 20 * 2.5 / 10 + 20 = 25,
    // and 12 gives 40, or 12 with Y2Clamp off. When X1 equals X2 nothing is divided: an input at
    // that point takes the Y1 branch, one above it the Y2 branch. A NaN input fails the
    // comparisons and also ends in the Y1 branch.
    if (self->x1 <= x && self->x2 < x)
        self->output = self->y2Clamp ? self->y2 : x;
    else if (self->x1 <= x && x <= self->x2 && self->x2 - self->x1 != 0)
        self->output = (self->y2 - self->y1) * (x - self->x1) / (self->x2 - self->x1) + self->y1;
    else
        self->output = self->y1Clamp ? self->y1 : x;
}

void Logics_Span_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
