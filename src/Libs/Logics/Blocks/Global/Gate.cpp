/*
 * Supplies a two-input gate with everything but its logic. LogicGate_Initialize allocates the
 * record, reads the inversions and installs the caller's Work beside the shared functions. That
 * Work then calls LogicGate_Inputs, combines the two bytes and hands the result to
 * LogicGate_SetOutput.
 */
#include "Libs/Logics/Blocks/Global/Gate.h"

#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static int LogicGate_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Output") != 0)
        return 0;
    *address = &((LogicGate *)instance)->output;
    return 1;
}

static int LogicGate_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    LogicGate *gate = (LogicGate *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0)
        return 0;
    if (strcmp(name, "Input1") == 0)
        *address = &gate->input1;
    else if (strcmp(name, "Input2") == 0)
        *address = &gate->input2;
    else
        return 0;
    return 1;
}

// The record owns no other memory; the input pointers are borrowed.
static void LogicGate_Dispose(void *instance)
{
    WAllocator_Free(instance);
}

int LogicGate_Initialize(LogicBlock *block, void **instance, LogicBlock_WorkFunc work)
{
    LogicGate *gate = (LogicGate *)WAllocator_Calloc(sizeof(LogicGate));
    if (!gate)
        return -1;
    gate->block = block;
    LogicBlock_GetConstant_BOOL(block, "InvertInput1", &gate->invertInput1);
    LogicBlock_GetConstant_BOOL(block, "InvertInput2", &gate->invertInput2);
    LogicBlock_GetConstant_BOOL(block, "InvertOutput", &gate->invertOutput);
    block->GetOutputPtr = LogicGate_GetOutputPtr;
    block->GetInputPtr = LogicGate_GetInputPtr;
    block->Work = work;
    block->Dispose = LogicGate_Dispose;
    *instance = gate;
    return 0;
}

// Inversion comes after the 0 for an unconnected input, so an unconnected inverted input reads 1.
// An uninverted byte passes unchanged: 5 stays 5, while inverted it gives 0.
void LogicGate_Inputs(const LogicGate *gate, uint8_t *a, uint8_t *b)
{
    *a = gate->input1 ? *gate->input1 : 0;
    *b = gate->input2 ? *gate->input2 : 0;
    if (gate->invertInput1)
        *a = *a == 0;
    if (gate->invertInput2)
        *b = *b == 0;
}

// Without inversion state is stored as given, so callers must pass 0 or 1.
void LogicGate_SetOutput(LogicGate *gate, uint8_t state)
{
    gate->output = gate->invertOutput ? state == 0 : state;
}
