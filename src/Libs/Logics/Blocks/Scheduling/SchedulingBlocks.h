/* The block types that follow a weekly schedule of the schedule registry.
 *
 * AdvancedSchedule (801, divider 1): opens or creates the schedule named by
 * its "UUID" setting (a uuid that does not parse leaves the block inert),
 * holds its evaluation while "Disabled" is 1, and shows its current or
 * next item ("Active", "Value", "TimeToNext", "TimeToEnd", "NextStart",
 * "NextEnd", "NextTitle", "NextOutput") and its eight outputs "Output1" to
 * "Output8". */
#pragma once

#include "Libs/Logics/LogicBlock.h"

int Logics_AdvancedSchedule_Initialize(LogicBlock *block, void **instance);
int Logics_AdvancedSchedule_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_AdvancedSchedule_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_AdvancedSchedule_Work(void *instance, double now, int32_t tick);
void Logics_AdvancedSchedule_Dispose(void *instance);
