/* PIDRegulator: the PID2 controller on a measured value and a set point.
 * Inside the dead zone no new compute runs and the output holds; "Pilot"
 * forces "Position" without a bump when it is let go; "Damping" limits
 * how fast the published output may move. */
#include "Libs/Logics/Blocks/Control/ControlBlocks.h"
#include "Libs/Logics/Blocks/Control/PID2.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Regulates a measured value towards a set point through a PID2 controller and publishes the
// result, slowed down if damping is set. Initialize reads the constants and hands PID2 the
// addresses of fields in the instance, so the instance must not move while the controller is in
// use. Each Work pass first refreshes those fields and the tuning, then lets PID2 compute, then
// shapes the controller's output into the published fields. An input whose pointer is null is left
// out, and the value held from the constants stays in force.
typedef struct Logics_PIDRegulator {
    LogicBlock *block;
    double *temperature, *setPointIn, *proportionalIn, *integralIn, *derivativeIn, *lowIn, *highIn, *position;
    uint8_t *pilot;
    double setPoint, proportional, integralTime, derivative, low, high, deadZone, damping;
    double measured;                    /* the controller's input */
    double controllerOutput;
    uint8_t computed;
    PID2 pid;
    double damped, lastDamping, rate;
    double output;                      /* "Output" */
    double undamped;                    /* "Undamped" */
    double raw;                         /* "Raw" */
    double error;                       /* "Error" */
    uint8_t integralActive;             /* "IntegralActive" */
} Logics_PIDRegulator;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_PIDRegulator, output),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Undamped", Logics_PIDRegulator, undamped),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Raw", Logics_PIDRegulator, raw),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Error", Logics_PIDRegulator, error),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "IntegralActive", Logics_PIDRegulator, integralActive),
};
// Unlike the outputs, these members are pointers themselves: the address handed out is that of the
// slot, and the pass reads through the slot after testing it for null.
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Temperature", Logics_PIDRegulator, temperature),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "SetPoint", Logics_PIDRegulator, setPointIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Proportional", Logics_PIDRegulator, proportionalIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Integral", Logics_PIDRegulator, integralIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Derivative", Logics_PIDRegulator, derivativeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "LowLimit", Logics_PIDRegulator, lowIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "HighLimit", Logics_PIDRegulator, highIn),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Pilot", Logics_PIDRegulator, pilot),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Position", Logics_PIDRegulator, position),
};

static void PIDRegulator_Settings(Logics_PIDRegulator *self, LogicBlock *block, double *errLimit, double *offset,
                                  double *sampleTime, uint32_t *direction)
{
    // Defaults go in before the reads below. The low limit and the dead zone get none here, so
    // they start from the 0 of the zeroed instance.
    self->setPoint = 20.0;
    self->proportional = 1.0;
    self->integralTime = 1200.0;
    self->derivative = 1.0;
    self->high = 100.0;
    self->damping = 100.0;
    *sampleTime = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "SetPoint", &self->setPoint);
    LogicBlock_GetConstant_WLDEC(block, "Proportional", &self->proportional);
    LogicBlock_GetConstant_WLDEC(block, "Integral", &self->integralTime);
    LogicBlock_GetConstant_WLDEC(block, "Derivative", &self->derivative);
    LogicBlock_GetConstant_WLDEC(block, "LowLimit", &self->low);
    LogicBlock_GetConstant_WLDEC(block, "HighLimit", &self->high);
    LogicBlock_GetConstant_WLDEC(block, "IntegrErrLimit", errLimit);
    LogicBlock_GetConstant_WLDEC(block, "Offset", offset);
    LogicBlock_GetConstant_WLDEC(block, "SampleTime", sampleTime);
    LogicBlock_GetConstant_WLDEC(block, "DeadZone", &self->deadZone);
    LogicBlock_GetConstant_WLDEC(block, "Damping", &self->damping);
    LogicBlock_GetConstant_UINT(block, "Direction", direction);
    // The negated comparison also catches NaN, which "<= 0" would let through.
    if (!(self->derivative > 0))
        self->derivative = 1.0;
}

int Logics_PIDRegulator_Initialize(LogicBlock *block, void **instance)
{
    Logics_PIDRegulator *self = (Logics_PIDRegulator *)WAllocator_Calloc(sizeof(Logics_PIDRegulator));
    if (!self)
        return -1;
    self->block = block;
    double errLimit = 0, offset = 0, sampleTime;
    uint32_t direction = 0;
    PIDRegulator_Settings(self, block, &errLimit, &offset, &sampleTime, &direction);
    // The measured value, output and set point go in by address, the gains by value. A new set
    // point therefore only has to be stored, while a new gain needs PID2_tune.
    PID2_init(&self->pid, &self->measured, &self->controllerOutput, &self->setPoint, self->proportional,
              self->integralTime, self->derivative, errLimit, offset);
    /* A refused tune would leave a band of 0: an infinite gain and a NaN
     * integral for good. */
    if (self->pid.band == 0) {
        // The held gains change along with the controller's, because PIDRegulator_Tuning compares
        // its inputs with the held ones and passes all three on at a change.
        self->proportional = 1.0;
        self->integralTime = 1200.0;
        self->derivative = 1.0;
        PID2_tune(&self->pid, 1.0, 1200.0, 1.0);
    }
    PID2_direction(&self->pid, direction == 1 ? 1 : 0);
    PID2_limits(&self->pid, self->low, self->high);
    PID2_setsampletime(&self->pid, sampleTime);
    self->rate = 1.0;
    // The rate is the full span divided by "Damping": limits 0 and 100 with a damping of 50 give 2
    // per unit of time. A span of 0 would give a rate of 0, with which the damped output could not
    // move, so the rate stays 1 then.
    if (self->damping > 0 && self->high - self->low != 0)
        self->rate = fabs(self->high - self->low) / self->damping;
    LOGICS_BLOCK_BIND(block, PIDRegulator);
    *instance = self;
    return 0;
}

int Logics_PIDRegulator_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_PIDRegulator_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* 1 when a connected input holds another value than the held one (taken). */
static int PIDRegulator_Take(double *held, const double *slot)
{
    if (!slot || *slot == *held)
        return 0;
    *held = *slot;
    return 1;
}

// Takes changed gains and limits over and calls PID2 only when something changed. The |= form runs
// every Take, so several inputs changing in one pass are all held before the single retune.
static void PIDRegulator_Tuning(Logics_PIDRegulator *self)
{
    int retune = PIDRegulator_Take(&self->proportional, self->proportionalIn);
    retune |= PIDRegulator_Take(&self->integralTime, self->integralIn);
    // An input of 0, below 0 or NaN is passed over and the last usable derivative stays.
    if (self->derivativeIn && *self->derivativeIn > 0)
        retune |= PIDRegulator_Take(&self->derivative, self->derivativeIn);
    // Taken ahead of the test because || skips its right side once the left is true; a low limit
    // changing together with the high one would then be missed in this pass.
    int lowChanged = PIDRegulator_Take(&self->low, self->lowIn);
    if (PIDRegulator_Take(&self->high, self->highIn) || lowChanged) {
        PID2_limits(&self->pid, self->low, self->high);
        retune = 1;
    }
    if (retune)
        PID2_tune(&self->pid, self->proportional, self->integralTime, self->derivative);
}

// Moves the damped value towards the controller's output by at most rate times the elapsed time.
// At rate 1, with 0.5 elapsed, 40 goes to 40.5 for a target of 50, and fmin and fmax stop it from
// overshooting a nearer target.
static void PIDRegulator_Damp(Logics_PIDRegulator *self, double now)
{
    // The first damped pass has no earlier time to measure from, so it only starts the clock.
    double dt = self->lastDamping > 0 ? now - self->lastDamping : 0;
    self->lastDamping = now;
    // The limits can change through their inputs, so the held value is brought back between them
    // before it moves.
    if (self->damped < self->low)
        self->damped = self->low;
    else if (self->damped > self->high)
        self->damped = self->high;
    double target = self->controllerOutput;
    if (target > self->damped)
        self->damped = fmin(target, self->damped + self->rate * dt);
    else if (target < self->damped)
        self->damped = fmax(target, self->damped - self->rate * dt);
    // Only the published value is cut to two decimals, 12.349 to 12.34. The damped value keeps its
    // fraction, as steps below 0.01 would otherwise be lost in each pass.
    self->output = trunc(self->damped * 100.0) / 100.0;
}

static void PIDRegulator_Regulate(Logics_PIDRegulator *self, double now)
{
    self->measured = *self->temperature;
    LogicPort_Take(&self->setPoint, self->setPointIn);
    PIDRegulator_Tuning(self);
    // Pilot counts only when "Position" is connected too; without it there would be no value to
    // force.
    int pilot = self->pilot && self->position ? *self->pilot == 1 : 0;
    if (pilot)
        PID2_setOutput(&self->pid, *self->position);
    // The first pass computes even inside the dead zone, so that there is an output to hold.
    // Later, with a set point of 20 and a dead zone of 0.5, 20.5 still holds and 20.6 may compute.
    if (!self->computed) {
        PID2_compute(&self->pid, now);
        self->computed = 1;
    } else if (fabs(self->measured - self->setPoint) > self->deadZone && PID2_need_compute(&self->pid, now)) {
        PID2_compute(&self->pid, now);
    }
    self->integralActive = self->pid.integralActive;
    self->undamped = self->controllerOutput;
    // Pilot bypasses the damping, and the damped value follows along so that the ramp starts from
    // the forced position afterwards.
    if (pilot) {
        self->output = self->damped = self->controllerOutput;
    } else if (self->damping <= 0) {
        self->output = self->controllerOutput;
    } else {
        PIDRegulator_Damp(self, now);
    }
    self->error = self->measured - self->setPoint;
}

void Logics_PIDRegulator_Work(void *instance, double now, int32_t)
{
    Logics_PIDRegulator *self = (Logics_PIDRegulator *)instance;
    if (self->temperature) {
        PIDRegulator_Regulate(self, now);
    } else {
        self->output = 0;
        self->error = 0;
    }
    // NaN would spread into whatever reads these outputs, so 0 is published instead.
    if (isnan(self->output))
        self->output = 0;
    if (isnan(self->undamped))
        self->undamped = 0;
    self->raw = self->pid.lastOutput;
}

void Logics_PIDRegulator_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
