/* Dimmer (307): a light level between an off value and a range from a
 * minimum to a maximum, moved by a single push button (a short press
 * toggles, a long press fades and reverses at the ends), a toggle input,
 * up and down inputs that fade while held, and inputs that set the level.
 * Nothing is stored. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(Dimmer);
