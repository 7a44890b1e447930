/* The two-input gates' shared record: AND, OR and XOR read two bytes
 * (0 when unconnected), invert each as set, combine them in their own
 * Work and invert the result as set. */
#pragma once

#include "Libs/Logics/LogicBlock.h"

typedef struct LogicGate {
    LogicBlock *block;
    uint8_t *input1;                    /* "Input1" */
    uint8_t *input2;                    /* "Input2" */
    uint8_t output;                     /* "Output" */
    uint8_t invertInput1;
    uint8_t invertInput2;
    uint8_t invertOutput;
} LogicGate;

/* Reads the three inversion settings and fills the slots but Work. 0, -1 no memory. */
int LogicGate_Initialize(LogicBlock *block, void **instance, LogicBlock_WorkFunc work);
/* a and b after their inversions. */
void LogicGate_Inputs(const LogicGate *gate, uint8_t *a, uint8_t *b);
/* Output := state (0 or 1), inverted as set. */
void LogicGate_SetOutput(LogicGate *gate, uint8_t state);
