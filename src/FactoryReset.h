/* The factory reset: five presses of the push button return the unit to
 * its state as shipped. The controller does what it can while running (the
 * owners, the I/O board's settings and application) and hands the rest to a
 * detached script. */
#pragma once

#include <stdint.h>

/* The controller's ButtonCallback: exactly 5 presses start the reset; any
 * other count is ignored here. */
void VexaController_ButtonEvent(void *context, int32_t presses, uint64_t holdMs);
int VexaController_FactoryReset(void);      /* 0 started, -1 refused */
void FactoryResetMcu_Work(uint64_t now);    /* the microcontroller phase of a running reset */
