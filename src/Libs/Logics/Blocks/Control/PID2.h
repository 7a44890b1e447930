/* A PID controller on three numbers it does not own: the measured value,
 * the output it writes and the set point. Proportional band instead of a
 * gain (Kp = (outMax - outMin) / band), anti-windup by setting the
 * integral back to what holds the output at a limit, and a trapezoid
 * integral step inside the limits. Times in seconds. */
#pragma once

#include <stdint.h>

typedef struct PID2 {
    double *input;
    double *output;
    double *setpoint;
    double lastOutput;
    double band;
    double integralTime;                /* 0 or less: no trapezoid step */
    double derivative;
    double outMax;
    double outMin;
    double integralErrorLimit;
    double offset;
    double integral;
    double previousError;
    double lastError;
    double lastTime;                    /* 0: not started */
    double sampleTime;
    int32_t direction;                  /* 1 reverse acting */
    uint8_t integralActive;
} PID2;

/* 0. Limits 0 to 100, sample time 1 s, direct acting; *output clamped;
 * then PID2_tune (a refused tune leaves band, times and factor 0). */
int PID2_init(PID2 *pid, double *input, double *output, double *setpoint, double band, double integralTime,
              double derivative, double integralErrorLimit, double offset);
/* 0 stored; -1 refused: a value below 0, or a band of 0 (an infinite gain). */
int PID2_tune(PID2 *pid, double band, double integralTime, double derivative);
/* 0; -1 refused (min >= max). *output is clamped into the new range. */
int PID2_limits(PID2 *pid, double min, double max);
void PID2_setsampletime(PID2 *pid, double seconds);
void PID2_direction(PID2 *pid, int32_t direction);
/* 1 when a compute is due; the first call only starts the clock (0). */
int PID2_need_compute(PID2 *pid, double now);
/* One control step; 1. */
int PID2_compute(PID2 *pid, double now);
/* Bumpless override: the integral is set so the sum equals value (clamped). */
void PID2_setOutput(PID2 *pid, double value);
