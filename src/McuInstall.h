/* The first-boot installer of the I/O board's microcontroller firmware. */
#pragma once

#include <stdint.h>

#include "Libs/Hardware/Hardware.h"

void McuInstall_Initialize(Hardware *hardware);     /* hardware may not exist yet */
void McuInstall_Work(uint64_t now);
