/* Thermostat: two-point control with a band of twice "Hysteresis" centred
 * on the set point, for heating or (with "Cooling") cooling. */
#include "Libs/Logics/Blocks/Control/ControlBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Switches one output on and off around a set point and keeps its state inside the band, so that
// small swings of the temperature do not make it chatter. The constants give the starting values,
// and Work replaces the set point and hysteresis from their inputs before it works out the band.
// Whether it heats or cools is read once, in Initialize.
typedef struct Logics_Thermostat {
    LogicBlock *block;
    double *temperature, *setPointIn, *hysteresisIn;
    double setPoint, hysteresis;
    uint8_t cooling;
    uint8_t active;                     /* "Active" */
    uint8_t error;                      /* "Error" */
} Logics_Thermostat;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Active", Logics_Thermostat, active),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Error", Logics_Thermostat, error),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Temperature", Logics_Thermostat, temperature),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "SetPoint", Logics_Thermostat, setPointIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Hysteresis", Logics_Thermostat, hysteresisIn),
};

int Logics_Thermostat_Initialize(LogicBlock *block, void **instance)
{
    Logics_Thermostat *self = (Logics_Thermostat *)WAllocator_Calloc(sizeof(Logics_Thermostat));
    if (!self)
        return -1;
    self->block = block;
    self->setPoint = 20.0;
    self->hysteresis = 2.0;
    LogicBlock_GetConstant_WLDEC(block, "SetPoint", &self->setPoint);
    LogicBlock_GetConstant_WLDEC(block, "Hysteresis", &self->hysteresis);
    LogicBlock_GetConstant_BOOL(block, "Cooling", &self->cooling);
    LOGICS_BLOCK_BIND(block, Thermostat);
    *instance = self;
    return 0;
}

int Logics_Thermostat_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Thermostat_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Thermostat_Work(void *instance, double, int32_t)
{
    Logics_Thermostat *self = (Logics_Thermostat *)instance;
    // Without a temperature input the outputs stay as they are.
    if (!self->temperature)
        return;
    double t = *self->temperature;
    // NaN fails both threshold comparisons and would leave the output on, so it is switched off
    // and the error raised until a number arrives.
    if (isnan(t)) {
        self->active = 0;
        self->error = 1;
        return;
    }
    self->error = 0;
    LogicPort_Take(&self->setPoint, self->setPointIn);
    LogicPort_Take(&self->hysteresis, self->hysteresisIn);
    // The hysteresis applies to each side: 20 with 2 gives 18 and 22. Heating then comes on at 18
    // or below and goes off at 22 or above; cooling does the reverse.
    double low = self->setPoint - self->hysteresis, high = self->setPoint + self->hysteresis;
    if (!self->cooling) {
        // With a hysteresis of 0 both thresholds are equal, and this first test decides: a
        // temperature exactly on the set point switches on.
        if (t <= low)
            self->active = 1;
        else if (t >= high)
            self->active = 0;
    } else {
        if (t >= high)
            self->active = 1;
        else if (t <= low)
            self->active = 0;
    }
}

void Logics_Thermostat_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
