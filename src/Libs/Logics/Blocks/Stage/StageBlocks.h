/* Blocks that drive equipment through time: MultiStage (610) steps up to
 * eight timed stages in a ring; IncreaseDecrease (607) drives a floating
 * (three-point) actuator towards a target, estimating its position from
 * the run time after a full closing run at start. Neither stores
 * anything: a reload starts them afresh. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(MultiStage);
LOGICS_BLOCK_DECLARE(IncreaseDecrease);

constexpr int MULTISTAGE_STAGES = 8;
