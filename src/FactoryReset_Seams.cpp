/* stands in until the first-boot installer and the enrolment window are built */
/* Weak, so that their own definitions take over once they are linked in. */
#include "ControllerEnroll.h"
#include "McuInstall.h"

#include "Libs/Linux/StatusLed.h"

/* No ROM image is known, so a factory reset keeps the MCU's application. */
__attribute__((weak)) int McuInstall_FindRomFile(const char *modelName, uint8_t, uint8_t, char *path,
                                                 uint32_t pathSize, uint32_t *)
{
    if (path && pathSize)
        path[0] = 0;
    return modelName && modelName[0] ? -3 : -1;
}

/* Without the enrolment window nothing else drives the LEDs, so setting the
 * pattern once keeps it. */
__attribute__((weak)) void ControllerEnroll_SetResetInProgress(void)
{
    StatusLed_Set(0, STATUSLED_ON);
    StatusLed_Set(1, STATUSLED_OFF);
    StatusLed_Set(2, STATUSLED_OFF);
}
