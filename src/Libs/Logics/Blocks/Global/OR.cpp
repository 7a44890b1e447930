/* OR: 1 when either input is 1. */
#include "Libs/Logics/Blocks/Global/Gate.h"
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"

int Logics_OR_Initialize(LogicBlock *block, void **instance)
{
    return LogicGate_Initialize(block, instance, Logics_OR_Work);
}

void Logics_OR_Work(void *instance, double, int32_t)
{
    LogicGate *gate = (LogicGate *)instance;
    uint8_t a, b;
    LogicGate_Inputs(gate, &a, &b);
    // A byte of 5 does not count as 1. With both inputs 0 and "InvertOutput" set, state 0 becomes
    // output 1.
    LogicGate_SetOutput(gate, a == 1 || b == 1);
}
