/* Dewpoint: the dew point of air from its temperature (°C) and relative
 * humidity (%), by the Magnus formula. */
#include "Libs/Logics/Blocks/Signal/SignalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Recomputes the dew point from the two connected inputs on each pass and keeps no state between
// passes other than the output itself.
typedef struct Logics_Dewpoint {
    LogicBlock *block;
    double *temperature;                /* "Temperature" */
    double *humidity;                   /* "Humidity" */
    double output;                      /* "Output" */
} Logics_Dewpoint;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_Dewpoint, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Temperature", Logics_Dewpoint, temperature),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Humidity", Logics_Dewpoint, humidity),
};

int Logics_Dewpoint_Initialize(LogicBlock *block, void **instance)
{
    Logics_Dewpoint *self = (Logics_Dewpoint *)WAllocator_Calloc(sizeof(Logics_Dewpoint));
    if (!self)
        return -1;
    self->block = block;
    LOGICS_BLOCK_BIND(block, Dewpoint);
    *instance = self;
    return 0;
}

int Logics_Dewpoint_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Dewpoint_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Dewpoint_Work(void *instance, double, int32_t)
{
    Logics_Dewpoint *self = (Logics_Dewpoint *)instance;
    // Until both inputs are connected the output stays at the 0 it was allocated with.
    if (!self->temperature || !self->humidity)
        return;
    double t = *self->temperature, h = *self->humidity;
    // Written as a negation so that NaN is caught along with zero and negative humidity, for which
    // the logarithm has no finite value.
    if (!(h > 0)) {
        self->output = 0;
        return;
    }
    // At 100 % the logarithm is 0 and the next line gives back the temperature itself, 20 for 20;
    // drier air makes it negative and so lowers the dew point.
    double gamma = log(h / 100) + DEWPOINT_A * t / (t + DEWPOINT_B);
    // Solves the same formula for the temperature at which gamma would be reached in saturated
    // air.
    self->output = DEWPOINT_B * gamma / (DEWPOINT_A - gamma);
}

void Logics_Dewpoint_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
