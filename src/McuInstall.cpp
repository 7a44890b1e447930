/* stands in until the first-boot MCU installer is built */
#include "McuInstall.h"

/* Installs nothing: the board's firmware is left as it is. */
void McuInstall_Initialize(Hardware *hardware)
{
    (void)hardware;
}

void McuInstall_Work(uint64_t now)
{
    (void)now;
}
