/* Control blocks: PIDRegulator (1003, a PID loop with a dead zone, a
 * manual override and a rate-limited output), Thermostat (1001, two-point
 * with hysteresis), Hand0Auto (311, a hand/off/auto selector with
 * overrides) and Sequencer (310, up to six stages switched by thresholds
 * with minimum times and delays). Nothing is stored. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(PIDRegulator);
LOGICS_BLOCK_DECLARE(Thermostat);
LOGICS_BLOCK_DECLARE(Hand0Auto);
LOGICS_BLOCK_DECLARE(Sequencer);

/* A sequencer stage's mode by its thresholds: 1 rising (on > off), 2
 * falling (on < off), 0 unused (equal). */
int Logics_Sequencer_GetMode(double on, double off);
