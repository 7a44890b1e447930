/* AND: 1 when both inputs are 1. */
#include "Libs/Logics/Blocks/Global/Gate.h"
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"

// Hands its Work to the shared gate code; each pass sets the output only if both inputs are
// exactly 1, so 2 does not count.
int Logics_AND_Initialize(LogicBlock *block, void **instance)
{
    return LogicGate_Initialize(block, instance, Logics_AND_Work);
}

void Logics_AND_Work(void *instance, double, int32_t)
{
    LogicGate *gate = (LogicGate *)instance;
    uint8_t a, b;
    LogicGate_Inputs(gate, &a, &b);
    LogicGate_SetOutput(gate, a == 1 && b == 1);
}
