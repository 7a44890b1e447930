/* MoldRisk: integrates a mould-growth rate over time into "Cumulative"
 * and raises its flag above "TrigThreshold", dropping it only below
 * TrigThreshold - TrigHysteresis. */
#include "Libs/Logics/Blocks/AlarmCondition/AlarmConditionBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Computes a growth rate from temperature and humidity, weights it by elapsed time and speed, and
// adds it to a running sum that drives a flag with hysteresis. The first pass after a start or
// reset only records the time; later passes integrate from that mark and move it forward. A reset
// or the loss of either sensor connection wipes the sum, the flag and the time mark together. Work
// refreshes the settings before it calls the rate function, which in turn asks for the critical
// humidity at the current temperature.
typedef struct Logics_MoldRisk {
    LogicBlock *block;
    double *temperature, *humidity;     /* both needed to run */
    double *speedIn, *trigThresholdIn, *trigHysteresisIn, *tempThresholdIn, *humidThresholdIn;
    uint8_t *reset;                     /* "Reset" */
    double speed, trigThreshold, trigHysteresis, tempThreshold, humidThreshold;
    double sum;
    double lastPass;                    /* 0: not started */
    uint8_t flag;                       /* any "BOOL" output name */
    double risk;                        /* "Risk" */
    double cumulative;                  /* "Cumulative" */
} Logics_MoldRisk;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Risk", Logics_MoldRisk, risk),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Cumulative", Logics_MoldRisk, cumulative),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Temperature", Logics_MoldRisk, temperature),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Humidity", Logics_MoldRisk, humidity),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Speed", Logics_MoldRisk, speedIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TrigThreshold", Logics_MoldRisk, trigThresholdIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TrigHysteresis", Logics_MoldRisk, trigHysteresisIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TempThreshold", Logics_MoldRisk, tempThresholdIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "HumidThreshold", Logics_MoldRisk, humidThresholdIn),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Reset", Logics_MoldRisk, reset),
};

/* The critical humidity of pine sapwood in the model: a cubic in the
 * temperature that reaches 80 % at 20 °C. Shifted so that it reaches
 * humidThreshold at tempThreshold, and flat above. */
static double MoldRisk_CriticalHumidity(double t, double tempThreshold, double humidThreshold)
{
    // The flat part meets the curve without a step: at t equal to tempThreshold the two cubic
    // values below cancel and humidThreshold remains.
    if (t > tempThreshold)
        return humidThreshold;
    double curve = -0.00267 * t * t * t + 0.160 * t * t - 3.13 * t + 100.0;
    double atThreshold = -0.00267 * tempThreshold * tempThreshold * tempThreshold +
                         0.160 * tempThreshold * tempThreshold - 3.13 * tempThreshold + 100.0;
    // With thresholds 20 and 60, t = 10 gives 82.03 - 80.04 + 60 = 61.99, so colder air needs
    // slightly more humidity before growth starts.
    return curve - atThreshold + humidThreshold;
}

// Gives 0 whenever growth is ruled out, otherwise a positive rate that rises with both temperature
// and humidity. At 20 degrees and 90 % the exponent is about 1.44 and the rate about 0.034.
double MoldRisk_GrowthRate(double t, double rh, double tempThreshold, double humidThreshold)
{
    // Written as a negated range so that a NaN reading, which fails every comparison, also gives
    // 0. It keeps both logarithms below on positive arguments.
    if (!(t > 0 && t < 50 && rh > 0 && rh <= 100))
        return 0;
    // Humidity exactly at the critical value does not count as growth.
    if (rh <= MoldRisk_CriticalHumidity(t, tempThreshold, humidThreshold))
        return 0;
    /* dM/dt = 1 / (7 exp(-0.68 ln T - 13.9 ln RH + 66.02)) a day, for sawn
     * pine (wood species and surface terms 0). */
    return 1.0 / (7.0 * exp(-0.68 * log(t) - 13.9 * log(rh) + 66.02));
}

int Logics_MoldRisk_Initialize(LogicBlock *block, void **instance)
{
    Logics_MoldRisk *self = (Logics_MoldRisk *)WAllocator_Calloc(sizeof(Logics_MoldRisk));
    if (!self)
        return -1;
    self->block = block;
    // Defaults must be in place before the constants are read, or they would overwrite configured
    // values. The trigger threshold and hysteresis start from the zero of the calloc.
    self->speed = 1.0;
    self->tempThreshold = 20.0;
    self->humidThreshold = 60.0;
    LogicBlock_GetConstant_WLDEC(block, "Speed", &self->speed);
    LogicBlock_GetConstant_WLDEC(block, "TrigThreshold", &self->trigThreshold);
    LogicBlock_GetConstant_WLDEC(block, "TrigHysteresis", &self->trigHysteresis);
    LogicBlock_GetConstant_WLDEC(block, "TempThreshold", &self->tempThreshold);
    LogicBlock_GetConstant_WLDEC(block, "HumidThreshold", &self->humidThreshold);
    LOGICS_BLOCK_BIND(block, MoldRisk);
    *instance = self;
    return 0;
}

int Logics_MoldRisk_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    // Boolean requests are answered before the table lookup, because s_Outputs lists number ports
    // only; the name is not examined.
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0) {
        *address = &((Logics_MoldRisk *)instance)->flag;
        return 1;
    }
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_MoldRisk_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_MoldRisk_Work(void *instance, double now, int32_t)
{
    Logics_MoldRisk *self = (Logics_MoldRisk *)instance;
    if (!self->temperature || !self->humidity || LogicPort_IsOne(self->reset)) {
        self->flag = 0;
        // Clearing lastPass too makes the next running pass start afresh, so the time spent in
        // reset is not integrated.
        self->risk = self->cumulative = self->sum = self->lastPass = 0;
        return;
    }
    // There is no earlier pass to measure from yet; without this return the whole clock value
    // would count as elapsed time.
    if (self->lastPass == 0) {
        self->lastPass = now;
        return;
    }
    LogicPort_Take(&self->speed, self->speedIn);
    LogicPort_Take(&self->trigThreshold, self->trigThresholdIn);
    LogicPort_Take(&self->trigHysteresis, self->trigHysteresisIn);
    LogicPort_Take(&self->tempThreshold, self->tempThresholdIn);
    LogicPort_Take(&self->humidThreshold, self->humidThresholdIn);
    self->risk = MoldRisk_GrowthRate(*self->temperature, *self->humidity, self->tempThreshold, self->humidThreshold);
    // Weighting by the time since the last pass keeps the sum independent of how regularly passes
    // come.
    self->sum = ((now - self->lastPass) / 1000.0) * self->risk * self->speed + self->sum;
    // With a threshold of 10 and a hysteresis of 2 the flag sets above 10 and clears below 8; from
    // 8 to 10 inclusive it keeps its state.
    if (self->sum > self->trigThreshold)
        self->flag = 1;
    else if (self->sum < self->trigThreshold - self->trigHysteresis)
        self->flag = 0;
    // Moved only after the interval has been used above, so the next pass starts where this one
    // ended.
    self->lastPass = now;
    self->cumulative = self->sum;
}

void Logics_MoldRisk_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
