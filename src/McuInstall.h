/* The first-boot installer of the I/O board's microcontroller firmware. */
#pragma once

#include <stdint.h>

#include "Libs/Hardware/Hardware.h"

void McuInstall_Initialize(Hardware *hardware);     /* hardware may not exist yet */
void McuInstall_Work(uint64_t now);
/* The ROM firmware file for the MCU: 0 with the path and the version, -1
 * no model name, -2 the ROM folder cannot be opened, -3 no fitting file,
 * -4 the path does not fit the buffer. */
int McuInstall_FindRomFile(const char *modelName, uint8_t modelID, uint8_t beta, char *path, uint32_t pathSize,
                           uint32_t *version);
