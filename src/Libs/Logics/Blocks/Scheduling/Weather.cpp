/* One forecast variable at now, or at a chosen or displaced time, as a
 * value or a day figure. The outputs are kept in block storage: after a
 * restart they show the last run's values until the poller has answered. */
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/Weather/Weather.h"

// Turns the connected or configured time into epoch seconds, asks the shared weather source for
// the value and its probability at that time, and copies each answer to an output and to block
// storage. A query that fails leaves its output at the last good figure, so "Valid" and "Error"
// have to be read along with the numbers. Initialize loads the stored outputs first and then joins
// the shared source; Work depends on that order, because it compares the flags with the loaded
// ones and may carry "Error" over.
typedef struct Logics_Weather {
    LogicBlock *block;
    double *timeInput;                  /* "Time" */
    double *displacementInput;          /* "TimeDisplacement" */
    double output;                      /* "Output" */
    double time;                        /* "Time" */
    double interval;                    /* "Interval" */
    double probability;                 /* "Probability" */
    uint8_t valid;                      /* "Valid" */
    uint8_t error;                      /* "Error" */
    uint32_t type;                      /* the variable, 0..10 */
    uint32_t mode;                      /* WeatherAggregate */
    double displacement;                /* seconds */
} Logics_Weather;

static const LogicPort s_Outputs[] = {
    {LOGICBLOCK_KIND_DEC, "Output", offsetof(Logics_Weather, output)},
    {LOGICBLOCK_KIND_DEC, "Time", offsetof(Logics_Weather, time)},
    {LOGICBLOCK_KIND_DEC, "Interval", offsetof(Logics_Weather, interval)},
    {LOGICBLOCK_KIND_DEC, "Probability", offsetof(Logics_Weather, probability)},
    {LOGICBLOCK_KIND_BOOL, "Valid", offsetof(Logics_Weather, valid)},
    {LOGICBLOCK_KIND_BOOL, "Error", offsetof(Logics_Weather, error)},
};

static const LogicPort s_Inputs[] = {
    {LOGICBLOCK_KIND_DEC, "Time", offsetof(Logics_Weather, timeInput)},
    {LOGICBLOCK_KIND_DEC, "TimeDisplacement", offsetof(Logics_Weather, displacementInput)},
};

// The default interval goes in before the storage reads; set after them it would overwrite the
// stored one.
static void Logics_Weather_LoadStored(Logics_Weather *self)
{
    LogicBlock *block = self->block;
    self->interval = (double)WEATHER_DEFAULT_INTERVAL;
    LogicBlock_GetStorage_WLDEC(block, "Output", &self->output);
    LogicBlock_GetStorage_WLDEC(block, "Time", &self->time);
    LogicBlock_GetStorage_WLDEC(block, "Interval", &self->interval);
    LogicBlock_GetStorage_WLDEC(block, "Probability", &self->probability);
    LogicBlock_GetStorage_Bool(block, "Valid", &self->valid);
    LogicBlock_GetStorage_Bool(block, "Error", &self->error);
}

int Logics_Weather_Initialize(LogicBlock *block, void **instance)
{
    Logics_Weather *self = (Logics_Weather *)WAllocator_Calloc(sizeof(Logics_Weather));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_ENUM(block, "Type", &self->type);
    LogicBlock_GetConstant_ENUM(block, "Mode", &self->mode);
    LogicBlock_GetConstant_WLDEC(block, "TimeDisplacement", &self->displacement);
    Logics_Weather_LoadStored(self);
    // The last step that can fail: on failure only the instance has to be freed, and neither the
    // callbacks nor *instance have been set.
    if (Weather_InitializeGlobal(self) != 0) {
        WAllocator_Free(self);
        return -2;
    }
    block->divider = 1;
    block->GetOutputPtr = Logics_Weather_GetOutputPtr;
    block->GetInputPtr = Logics_Weather_GetInputPtr;
    block->Work = Logics_Weather_Work;
    block->Dispose = Logics_Weather_Dispose;
    *instance = self;
    return 0;
}

int Logics_Weather_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Weather_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Weather_Dispose(void *instance)
{
    // Must come before the free, since it is handed the same pointer that Initialize registered.
    Weather_DisposeGlobal(instance);
    WAllocator_Free(instance);
}

/* The time asked for: 0 (now) unless a time is connected or displaced. */
static uint64_t Logics_Weather_Time(const Logics_Weather *self)
{
    // A connected displacement replaces the configured one, the two are not added. With no time
    // connected, a clock at 1700000000 s and a displacement of 3600 give 1700003600.
    double d = self->displacementInput ? *self->displacementInput : self->displacement;
    if (!self->timeInput && d == 0.0)
        return 0;
    // The clock is in milliseconds; the integer division drops the fraction, so 1500999 becomes
    // 1500.
    double base = self->timeInput ? *self->timeInput : (double)(SystemTimeMS(NULL) / 1000);
    double t = base + d;
    // A sum that is zero, negative or NaN fails the comparison and falls back to 0, which stands
    // for now.
    return t > 0.0 ? LogicBlock_DoubleToUInt64(t) : 0;
}

// Writes storage only when the flag changes, unlike the numeric outputs, which are written after
// each successful query.
static void Logics_Weather_SetFlag(Logics_Weather *self, uint8_t *flag, const char *key, uint8_t value)
{
    if (*flag == value)
        return;
    *flag = value;
    LogicBlock_SetStorageValue(self->block, key, json_boolean(value), 0);
}

void Logics_Weather_Work(void *instance, double, int32_t)
{
    Logics_Weather *self = (Logics_Weather *)instance;
    LogicBlock *block = self->block;
    // These hold when there is no shared source: not valid, in error, numbers untouched.
    uint8_t valid = 0, error = 1;
    if (g_Weather) {
        uint64_t t = Logics_Weather_Time(self);
        float value = 0.0f;
        int r = Weather_GetValueAt((int32_t)self->type, (int32_t)self->mode, t, &value);
        if (r >= 0) {
            self->output = (double)value;
            LogicBlock_SetStorage_WLDEC(block, "Output", self->output, 0);
            // Any result from 0 up is shown, but only a fresh one sets "Valid"; an answer of
            // another kind appears with "Valid" off.
            valid = r == WeatherResult_Fresh;
        }
        float probability = 0.0f;
        // Asked for by mode and time only, not by type, and its failure does not affect "Valid".
        if (Weather_GetProbabilityAt((int32_t)self->mode, t, &probability) >= 0) {
            self->probability = (double)probability;
            LogicBlock_SetStorage_WLDEC(block, "Probability", self->probability, 0);
        }
        uint64_t dataTime = Weather_GetTime();
        if (dataTime != 0) {
            self->time = (double)dataTime;
            LogicBlock_SetStorage_WLDEC(block, "Time", self->time, 0);
        }
        self->interval = (double)Weather_GetInterval();
        LogicBlock_SetStorage_WLDEC(block, "Interval", self->interval, 0);
        // While there is neither data nor a reported error, the flag loaded from storage is kept,
        // so a restart does not clear an old error too early. Once either exists, the source's own
        // state decides.
        error = dataTime != 0 || Weather_HasError() ? Weather_HasError() : self->error;
    }
    Logics_Weather_SetFlag(self, &self->valid, "Valid", valid);
    Logics_Weather_SetFlag(self, &self->error, "Error", error);
}
