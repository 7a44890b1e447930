/* Time-based switching: Timer (601, seven switching functions chosen by
 * "Type"), Pulser (602, a square wave that keeps its phase), PWM (606, a
 * duty cycle as on and off phases) and MinOnMinOff (614, holds each change
 * for a minimum time on the wall clock, kept across restarts). */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(Timer);
LOGICS_BLOCK_DECLARE(Pulser);
LOGICS_BLOCK_DECLARE(PWM);
LOGICS_BLOCK_DECLARE(MinOnMinOff);
