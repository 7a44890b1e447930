/* The block types that follow a weekly schedule of the schedule registry.
 *
 * AdvancedSchedule (801, divider 1): opens or creates the schedule named by
 * its "UUID" setting (a uuid that does not parse leaves the block inert),
 * holds its evaluation while "Disabled" is 1, and shows its current or
 * next item ("Active", "Value", "TimeToNext", "TimeToEnd", "NextStart",
 * "NextEnd", "NextTitle", "NextOutput") and its eight outputs "Output1" to
 * "Output8".
 *
 * And those that follow the electricity spot price and the weather
 * forecast. Each type's functions are those of LogicBlock.h's interface;
 * the engine reaches them through the type table. All have divider 1 and
 * read a shared source that exists while it has users: every block is a
 * user from its Initialize (which fails when it cannot become one) to its
 * Dispose.
 *
 * Spotprice (1401): one price figure of the source (Spotprice.h) with its
 * time, chosen by "Type"; with "StartTime" and "EndTime" connected, the
 * figures of that span instead. SpotpriceDisplacement (1402): where the
 * current price lies between the cheapest (100) and the dearest (-100)
 * price known. SpotpriceSelector (1403): the cheapest "Quarters" quarters
 * of today and of tomorrow, "Output" on during them, with the maps of both
 * days, one character per quarter of the local day (92, 96 or 100).
 * A window without prices is no figure: "Error" 1 and the values 0.
 *
 * Weather (1601): one forecast variable (Weather.h) at now or at a chosen
 * or displaced time, as a value or a day figure, with the precipitation
 * probability, the data time and interval; the outputs are kept in block
 * storage so that they survive a restart until the poller answers. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"
#include "Libs/Logics/LogicBlock.h"

int Logics_AdvancedSchedule_Initialize(LogicBlock *block, void **instance);
int Logics_AdvancedSchedule_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_AdvancedSchedule_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_AdvancedSchedule_Work(void *instance, double now, int32_t tick);
void Logics_AdvancedSchedule_Dispose(void *instance);

int Logics_Spotprice_Initialize(LogicBlock *block, void **instance);
int Logics_Spotprice_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_Spotprice_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_Spotprice_Work(void *instance, double now, int32_t tick);
void Logics_Spotprice_Dispose(void *instance);

int Logics_SpotpriceDisplacement_Initialize(LogicBlock *block, void **instance);
int Logics_SpotpriceDisplacement_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_SpotpriceDisplacement_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_SpotpriceDisplacement_Work(void *instance, double now, int32_t tick);
void Logics_SpotpriceDisplacement_Dispose(void *instance);

int Logics_SpotpriceSelector_Initialize(LogicBlock *block, void **instance);
int Logics_SpotpriceSelector_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_SpotpriceSelector_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_SpotpriceSelector_Work(void *instance, double now, int32_t tick);
void Logics_SpotpriceSelector_Dispose(void *instance);

int Logics_Weather_Initialize(LogicBlock *block, void **instance);
int Logics_Weather_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_Weather_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_Weather_Work(void *instance, double now, int32_t tick);
void Logics_Weather_Dispose(void *instance);
