/* XOR: 1 when the inputs differ. */
#include "Libs/Logics/Blocks/Global/Gate.h"
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"

// Installs its own run on the shared gate record; inputs 1 and 0 give 1, while 1 and 1 give 0.
int Logics_XOR_Initialize(LogicBlock *block, void **instance)
{
    return LogicGate_Initialize(block, instance, Logics_XOR_Work);
}

void Logics_XOR_Work(void *instance, double, int32_t)
{
    LogicGate *gate = (LogicGate *)instance;
    uint8_t a, b;
    LogicGate_Inputs(gate, &a, &b);
    LogicGate_SetOutput(gate, a != b);
}
