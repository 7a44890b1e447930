/*
 * Computes a control output from the difference between set point and measured value and keeps it
 * within outMin and outMax. The caller sets the controller up once, then asks PID2_need_compute
 * and runs PID2_compute when a step is due, both on the same clock. Steps are linked by the stored
 * integral, the last errors and the last time. PID2_setOutput rewrites that integral for a forced
 * value, so control carries on from there.
 */
#include "Libs/Logics/Blocks/Control/PID2.h"

#include <math.h>

// With set point 20 and input 25 the error is -5, or 5 when reverse acting.
static double PID2_Error(const PID2 *pid)
{
    double e = *pid->setpoint - *pid->input;
    return pid->direction == 1 ? -e : e;
}

// A range of 0 to 100 with a band of 20 gives a gain of 5.
static double PID2_Gain(const PID2 *pid)
{
    return (pid->outMax - pid->outMin) / pid->band;
}

static void PID2_Clamp(PID2 *pid)
{
    if (*pid->output > pid->outMax)
        *pid->output = pid->outMax;
    else if (*pid->output < pid->outMin)
        *pid->output = pid->outMin;
}

int PID2_init(PID2 *pid, double *input, double *output, double *setpoint, double band, double integralTime,
              double derivative, double integralErrorLimit, double offset)
{
    pid->input = input;
    pid->output = output;
    pid->setpoint = setpoint;
    pid->integralErrorLimit = integralErrorLimit;
    pid->offset = offset;
    pid->sampleTime = 1.0;
    pid->outMin = 0.0;
    pid->outMax = 100.0;
    pid->direction = 0;
    pid->integral = pid->previousError = pid->lastError = pid->lastTime = 0;
    pid->integralActive = 0;
    PID2_Clamp(pid);
    PID2_tune(pid, band, integralTime, derivative);
    return 0;
}

int PID2_tune(PID2 *pid, double band, double integralTime, double derivative)
{
    // Written as negated tests so that NaN is refused too. Nothing is stored until all three pass,
    // so a refusal keeps the old tuning.
    if (!(band > 0) || !(integralTime >= 0) || !(derivative >= 0))
        return -1;
    pid->band = band;
    pid->integralTime = integralTime;
    pid->derivative = derivative;
    return 0;
}

int PID2_limits(PID2 *pid, double min, double max)
{
    if (!(min < max))
        return -1;
    pid->outMin = min;
    pid->outMax = max;
    PID2_Clamp(pid);
    return 0;
}

void PID2_setsampletime(PID2 *pid, double seconds)
{
    pid->sampleTime = seconds;
}

void PID2_direction(PID2 *pid, int32_t direction)
{
    pid->direction = direction;
}

int PID2_need_compute(PID2 *pid, double now)
{
    // Started at 10 with a sample time of 1, a step is due from 11 on.
    if (pid->lastTime == 0) {
        pid->lastTime = now;
        return 0;
    }
    return now - pid->lastTime >= pid->sampleTime;
}

/* Inside the limits: the trapezoid step when the error is large enough. */
static double PID2_Trapezoid(PID2 *pid, double e, double Kp, double P, double D, double *I, double out)
{
    if (pid->integralTime <= 0)
        return out;
    if (fabs(e) >= pid->integralErrorLimit) {
        // The step replaces the caller's integral. With errors 2 then 4, a gain of 5 and an
        // integral time of 10 it adds 1.5.
        if (e != 0) {
            *I = pid->integral + ((e + pid->previousError) * (Kp / pid->integralTime)) * 0.5;
            out = ((P + *I) + D) + pid->offset;
            pid->integralActive = 1;
        }
        pid->previousError = e;
    } else {
        pid->previousError = 0;
    }
    return out;
}

int PID2_compute(PID2 *pid, double now)
{
    double e = PID2_Error(pid), Kp = PID2_Gain(pid);
    double P = Kp * e;
    double I = pid->integral + pid->sampleTime * e;
    double D = (e - pid->lastError) / pid->sampleTime * pid->derivative;
    double out = ((P + I) + D) + pid->offset;
    pid->lastOutput = out;
    pid->integralActive = 0;
    if (out > pid->outMax) {
        I -= out - pid->outMax;
        out = pid->lastOutput = pid->outMax;
    } else if (out < pid->outMin) {
        I += pid->outMin - out;
        out = pid->lastOutput = pid->outMin;
    } else {
        out = PID2_Trapezoid(pid, e, Kp, P, D, &I, out);
    }
    pid->lastTime = now;
    pid->integral = I;
    pid->lastError = e;
    *pid->output = out;
    return 1;
}

void PID2_setOutput(PID2 *pid, double value)
{
    if (value < pid->outMin)
        value = pid->outMin;
    else if (value > pid->outMax)
        value = pid->outMax;
    double e = PID2_Error(pid), Kp = PID2_Gain(pid);
    double P = Kp * e;
    double D = (e - pid->lastError) / pid->sampleTime * pid->derivative;
    // With P 30, integral 20 and a value of 70, the integral becomes 40.
    pid->integral = pid->integral - (((P + pid->integral) + D) + pid->offset - value);
    // Zero makes the next PID2_need_compute restart the clock, so a full sample time passes before
    // control resumes.
    pid->lastTime = 0;
    *pid->output = ((P + pid->integral) + D) + pid->offset;
}
