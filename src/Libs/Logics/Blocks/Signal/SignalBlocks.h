/* Blocks that shape or accumulate analog signals over time: AnalogFilter
 * (714), Damper (709), InstantaneousCounter (712), PulseCounter (706),
 * SineWave (713) and Dewpoint (707). AnalogFilter, InstantaneousCounter
 * and PulseCounter keep their output in block storage as "output" and
 * start from it, so a restart does not lose a total. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(AnalogFilter);
LOGICS_BLOCK_DECLARE(Damper);
LOGICS_BLOCK_DECLARE(InstantaneousCounter);
LOGICS_BLOCK_DECLARE(PulseCounter);
LOGICS_BLOCK_DECLARE(SineWave);
LOGICS_BLOCK_DECLARE(Dewpoint);

/* The Magnus constants; b is the single-precision value nearest 243.04. */
constexpr double DEWPOINT_A = 17.625;
constexpr double DEWPOINT_B = 243.0399932861328125;
