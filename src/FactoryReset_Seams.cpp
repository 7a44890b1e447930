/* stands in until the enrolment window is built */
/* Weak, so that its own definition takes over once it is linked in. */
#include "ControllerEnroll.h"

#include "Libs/Linux/StatusLed.h"

/* Without the enrolment window nothing else drives the LEDs, so setting the
 * pattern once keeps it. */
__attribute__((weak)) void ControllerEnroll_SetResetInProgress(void)
{
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Set(1, STATUSLED_OFF);
    StatusLed_Set(2, STATUSLED_OFF);
}
