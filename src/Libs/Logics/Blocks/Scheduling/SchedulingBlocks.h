/* The block types that follow the electricity spot price and the weather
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

#include "Libs/Logics/LogicBlock.h"

#include <stddef.h>

/* A block's named inputs or outputs: kind, exact name and the field's
 * offset in the instance record. */
typedef struct LogicPort {
    const char *kind;
    const char *name;
    size_t offset;
} LogicPort;

/* 1 and the field's address for the exact (kind, name) pair, else 0. */
int LogicPort_Find(void *instance, const LogicPort *ports, size_t count, const char *kind, const char *name,
                   void **address);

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
