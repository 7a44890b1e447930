/* Sunrise and sunset from a low-precision solar ephemeris: the moment the
 * sun's upper limb crosses the horizon (refraction included), found by a
 * fixed-point iteration. Degrees throughout, longitude positive east,
 * latitude positive north; times of day in hours UT; instants in seconds
 * since 1970 UTC. Good to about a minute away from the polar circles. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

#include <stdint.h>

double radian(double degrees);
double degree(double radians);
/* Seconds since 1970 of a UTC date and time (seconds 0). */
int64_t AbsTime(int year, int month, int day, int hour, int minute);
/* The event in UT hours (may lie outside 0..24) near the first guess; 0
 * when the sun stays below the horizon, 180 when it stays above. T counts
 * units of 36524 days from 2000-01-01 12:00 UTC; rise 1 sunrise, 0 sunset. */
double CalcTime(double T, double latitude, double longitude, int rise, double firstGuess);
/* 0 with the event in zone-local hours in [0, 24) through out; 1 no such
 * event that day and the sun counts as up; 2 none and it counts as down. */
int RiseSet(int year, int month, int day, double latitude, double longitude, double *out, int rise, double zone);
/* 0 with the UT time of the event; 1 the sun stays below the horizon, 2
 * it stays above (the outs 0 then). */
int sunTime(int year, int month, int day, double latitude, double longitude, int rise, int *hour, int *minute,
            int *second);
/* 1 when the sun is below the horizon at the instant, else 0. */
int isNightPeriod(double instant, double latitude, double longitude);

/* Solar (609): today's and the next sunrise and sunset at a place, the
 * time left until them, and night or day now (each with its own offset).
 * Runs once a tick. */
LOGICS_BLOCK_DECLARE(Solar);
