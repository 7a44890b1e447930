/* Blocks that switch or select: ToggleSwitch (301), DecimalSelector
 * (302), StringSelector (303), Inverter (304), BinarySequencer (306),
 * OnOff (308) and 16Bitstate (309). ToggleSwitch and OnOff keep their
 * state in block storage as "output"; the others keep nothing. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(ToggleSwitch);
LOGICS_BLOCK_DECLARE(DecimalSelector);
LOGICS_BLOCK_DECLARE(StringSelector);
LOGICS_BLOCK_DECLARE(Inverter);
LOGICS_BLOCK_DECLARE(BinarySequencer);
LOGICS_BLOCK_DECLARE(OnOff);
LOGICS_BLOCK_DECLARE(16Bitstate);
