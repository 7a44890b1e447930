/* The preheat planner's terminals and its plan file; nothing is planned
 * yet, so its outputs stay 0. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Folder/Folder.h"
#include "Libs/Logics/Blocks/Booking/BookingBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>

// Gives the block its terminals and holds its plan file open, while Work does nothing. Initialize
// reads the two settings, opens the file and binds the block's functions only when that succeeded;
// the two lookups give out addresses inside the record, and Dispose closes the file and frees the
// record. The "LeadTime" setting and the "LeadTime" input are kept in separate fields.
typedef struct Logics_PreheatPlanner {
    LogicBlock *block;
    double *indoorTemp;                 /* "IndoorTemp" */
    double *setpoint;                   /* "Setpoint" */
    double *outdoorTemp;                /* "OutdoorTemp" */
    double *leadTimeInput;              /* "LeadTime" */
    uint8_t active;                     /* "Active" */
    double timeToOn;                    /* "TimeToOn" */
    double leadTime;                    /* setting "LeadTime", seconds */
    uint8_t useWeatherForecast;         /* setting "UseWeatherForecast" */
    FileEEPROM plan;
} Logics_PreheatPlanner;

/* 0 the file is open; -2 it cannot be opened (no memory included), -3 an
 * answer the store does not give. */
static int PreheatPlanner_OpenPlan(Logics_PreheatPlanner *self)
{
    // The folder has to exist before a file can be opened in it, so this comes first.
    Folder_Create("PH");
    char path[64];
    // A uuid of 36 characters makes a path of 42, which fits; snprintf would cut a longer path at
    // 63.
    snprintf(path, sizeof(path), "PH/%s.ph", self->block->uuid.text);
    int result = FileEEPROM_Initialize(&self->plan, path);
    if (result >= 0 && result <= 1)
        return 0;
    /* The record keeps its path copy whatever the result. */
    FileEEPROM_Dispose(&self->plan);
    return result < 0 ? -2 : -3;
}

int Logics_PreheatPlanner_Initialize(LogicBlock *block, void **instance)
{
    Logics_PreheatPlanner *self = (Logics_PreheatPlanner *)WAllocator_Calloc(sizeof(Logics_PreheatPlanner));
    if (!self)
        return -1;
    self->block = block;
    // One hour, set before the settings are read so that it stands as the default.
    self->leadTime = 3600;
    LogicBlock_GetConstant_WLDEC(block, "LeadTime", &self->leadTime);
    LogicBlock_GetConstant_BOOL(block, "UseWeatherForecast", &self->useWeatherForecast);
    int result = PreheatPlanner_OpenPlan(self);
    // PreheatPlanner_OpenPlan has already disposed of the plan on failure, so the record alone is
    // left to free, and nothing has been bound to the block yet.
    if (result != 0) {
        WAllocator_Free(self);
        return result;
    }
    block->GetOutputPtr = Logics_PreheatPlanner_GetOutputPtr;
    block->GetInputPtr = Logics_PreheatPlanner_GetInputPtr;
    block->Work = Logics_PreheatPlanner_Work;
    block->Dispose = Logics_PreheatPlanner_Dispose;
    *instance = self;
    return 0;
}

int Logics_PreheatPlanner_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_PreheatPlanner *self = (Logics_PreheatPlanner *)instance;
    // The kind must fit as well as the name: "Active" asked for as a DEC is declined, with address
    // left unwritten.
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0 && strcmp(name, "Active") == 0)
        *address = &self->active;
    else if (strcmp(kind, LOGICBLOCK_KIND_DEC) == 0 && strcmp(name, "TimeToOn") == 0)
        *address = &self->timeToOn;
    else
        return 0;
    return 1;
}

int Logics_PreheatPlanner_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_PreheatPlanner *self = (Logics_PreheatPlanner *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0)
        return 0;
    const struct {
        const char *name;
        double **slot;
    } inputs[] = {{"IndoorTemp", &self->indoorTemp},
                  {"Setpoint", &self->setpoint},
                  {"OutdoorTemp", &self->outdoorTemp},
                  {"LeadTime", &self->leadTimeInput}};
    // The caller gets the address of the pointer slot, not of a value, so that wiring can point
    // the slot at a number held elsewhere.
    for (const auto &input : inputs)
        if (strcmp(input.name, name) == 0) {
            *address = input.slot;
            return 1;
        }
    return 0;
}

void Logics_PreheatPlanner_Work(void *, double, int32_t)
{
}

void Logics_PreheatPlanner_Dispose(void *instance)
{
    Logics_PreheatPlanner *self = (Logics_PreheatPlanner *)instance;
    // The plan is embedded in the record, so it must be disposed of before the record's memory
    // goes.
    FileEEPROM_Dispose(&self->plan);
    WAllocator_Free(self);
}
