/* Blocks that turn values into texts and back, join texts and remember a
 * number: SecondsToString (501), Converter (503), TimeToString (504),
 * Memory (505, keeps "value" in block storage) and StringConcat (506).
 * The three text makers run once a tick. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

#include <time.h>

LOGICS_BLOCK_DECLARE(SecondsToString);
LOGICS_BLOCK_DECLARE(Converter);
LOGICS_BLOCK_DECLARE(TimeToString);
LOGICS_BLOCK_DECLARE(Memory);
LOGICS_BLOCK_DECLARE(StringConcat);

/* Broken-down time of seconds since 1970, UTC or local, 64-bit on every
 * host (the board's C library may hold time_t in 32 bits). 0, -1 when the
 * local zone cannot be had. */
int TimeToString_BreakDown(int64_t when, int utc, struct tm *out);
