/* The enrolment window around the claim window: the panel code, the status
 * LEDs and the enrolment session while the controller can be claimed. */
#pragma once

#include <stdint.h>

int ControllerEnroll_Initialize(void);      /* 0, -1 the claim window's listener could not be set */
void ControllerEnroll_Work(uint64_t now);   /* every pass of the controller's service task */
void ControllerEnroll_Dispose(void);
/* LED channel 0 on, channels 1 and 2 off, frozen in that pattern from then on. */
void ControllerEnroll_SetResetInProgress(void);
