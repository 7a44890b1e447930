/* Blocks that publish times: SystemTime (603, the wall clock),
 * SystemMonotonic (604) and TimeSinceBoot (612, the program's monotonic
 * time under two names), TimeSinceStart (613, since the block was built)
 * and TimeCounter (611, operating hours kept across restarts as "time"). */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(SystemTime);
LOGICS_BLOCK_DECLARE(SystemMonotonic);
LOGICS_BLOCK_DECLARE(TimeSinceBoot);
LOGICS_BLOCK_DECLARE(TimeSinceStart);
LOGICS_BLOCK_DECLARE(TimeCounter);
