/* Min and Max: the smaller or larger of two weighted numbers, and which
 * one won ("Selected" 0 the first, 1 the second; a tie selects the
 * second). */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

// Implements two blocks on one instance layout: both share the port tables, the construction and
// the weighting of operands, and differ only in the comparison their Work makes. Each pass scales
// the two numbers first and then compares them, so the output is the weighted value and not the
// raw input.
typedef struct LogicMinMax {
    LogicBlock *block;
    double *input1;                     /* "Input1" */
    double *input2;                     /* "Input2" */
    double setting1, setting2;          /* used while unconnected */
    double factor1, factor2;
    double output;                      /* "Output" */
    uint8_t selected;                   /* "Selected" */
} LogicMinMax;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", LogicMinMax, output),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Selected", LogicMinMax, selected),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input1", LogicMinMax, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input2", LogicMinMax, input2),
};

// Builds the part common to both blocks and returns null when memory runs out. Binding the
// callbacks is left to the caller, since that is where Min and Max part.
static LogicMinMax *MinMax_New(LogicBlock *block)
{
    LogicMinMax *self = (LogicMinMax *)WAllocator_Calloc(sizeof(LogicMinMax));
    if (!self)
        return nullptr;
    self->block = block;
    // Factors of 1 leave the operands unscaled unless configured otherwise; these defaults must
    // precede the reads below.
    self->setting1 = self->setting2 = self->factor1 = self->factor2 = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Input1", &self->setting1);
    LogicBlock_GetConstant_WLDEC(block, "Input2", &self->setting2);
    LogicBlock_GetConstant_WLDEC(block, "Factor1", &self->factor1);
    LogicBlock_GetConstant_WLDEC(block, "Factor2", &self->factor2);
    return self;
}

// Reads a connected input directly and never copies it into the setting, so the configured value
// returns if the input pointer is null again.
static void MinMax_Operands(const LogicMinMax *self, double *a, double *b)
{
    *a = self->factor1 * (self->input1 ? *self->input1 : self->setting1);
    *b = self->factor2 * (self->input2 ? *self->input2 : self->setting2);
}

int Logics_Min_Initialize(LogicBlock *block, void **instance)
{
    LogicMinMax *self = MinMax_New(block);
    if (!self)
        return -1;
    LOGICS_BLOCK_BIND(block, Min);
    *instance = self;
    return 0;
}

int Logics_Min_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    // The table's offsets refer to LogicMinMax, so it serves Min and Max alike.
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Min_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Min_Work(void *instance, double, int32_t)
{
    LogicMinMax *self = (LogicMinMax *)instance;
    double a, b;
    MinMax_Operands(self, &a, &b);
    // With Factor1 2 and inputs 3 and 5 the operands are 6 and 5, so the second is selected and 5
    // is output. The test must match the one on the next line, or the two outputs would disagree.
    self->selected = a < b ? 0 : 1;
    self->output = a < b ? a : b;
}

void Logics_Min_Dispose(void *instance)
{
    WAllocator_Free(instance);
}

int Logics_Max_Initialize(LogicBlock *block, void **instance)
{
    LogicMinMax *self = MinMax_New(block);
    if (!self)
        return -1;
    LOGICS_BLOCK_BIND(block, Max);
    *instance = self;
    return 0;
}

int Logics_Max_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Max_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Max_Work(void *instance, double, int32_t)
{
    LogicMinMax *self = (LogicMinMax *)instance;
    double a, b;
    MinMax_Operands(self, &a, &b);
    // The same operands 6 and 5 select the first here. The strict test sends ties to the second,
    // and likewise a NaN on either side, because the comparison is then false.
    self->selected = a > b ? 0 : 1;
    self->output = a > b ? a : b;
}

void Logics_Max_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
