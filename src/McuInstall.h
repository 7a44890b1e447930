/* The first-boot installer of the I/O board's microcontroller firmware.
 *
 * The system image carries ROM firmware files in "/usr/lib/vexa/firmware"
 * and asks for an install by the marker file "/etc/vexa/mcu-install". The
 * installer waits for the MCU to report its model, erases the MCU's
 * application into its bootloader, programs the ROM file of the model
 * through the bootloader client and removes the marker once the MCU runs
 * that version. Erase and program are tried 3 times each; a give-up leaves
 * the marker, so the install runs again on the next start. The client's
 * automatic updates are held from the marker's discovery until the end.
 *
 * ROM file names: <model>_v<modelID>_[<tag>_]<minor>.ofw, the tag "beta"
 * or "production", e.g. PT_v3_12.ofw or PT_v3_beta_20.ofw. The same lookup
 * serves the bootloader client when the download server is unreachable.
 *
 * One process-wide record; single thread: McuInstall_Work runs in the
 * controller's OnWork between the board link's steps. */
#pragma once

#include <stdint.h>

#include "Libs/Hardware/Hardware.h"

constexpr const char *MCUINSTALL_ROM_FOLDER = "/usr/lib/vexa/firmware";
constexpr const char *MCUINSTALL_MARKER = "/etc/vexa/mcu-install";
constexpr int MCUINSTALL_PATH_MAX = 255;
constexpr int MCUINSTALL_ROM_PATH_MAX = 511;
constexpr int MCUINSTALL_MODEL_MAX = 63;
constexpr uint64_t MCUINSTALL_MARKER_CHECK_MS = 60000;
constexpr uint64_t MCUINSTALL_WAIT_MODEL_MS = 300000;
constexpr uint64_t MCUINSTALL_BOOTLOADER_FRESH_MS = 10000;
constexpr uint64_t MCUINSTALL_ERASE_MS = 30000;
constexpr uint64_t MCUINSTALL_PROGRAM_MS = 900000;
constexpr uint32_t MCUINSTALL_ATTEMPTS = 3;

enum McuInstallState : int32_t {
    McuInstall_Idle = 0,                /* watching the marker */
    McuInstall_WaitModel = 1,
    McuInstall_Erase = 2,
    McuInstall_Program = 3,
    McuInstall_Done = 4
};

typedef struct McuInstall {
    int32_t state;                      /* McuInstallState */
    Hardware *hardware;
    uint8_t bound;                      /* the ROM lookup is registered with its client */
    uint8_t givenUp;                    /* the marker is not looked at again until a restart */
    char folder[MCUINSTALL_PATH_MAX + 1];
    char marker[MCUINSTALL_PATH_MAX + 1];
    uint64_t nextCheck;
    uint64_t deadline;
    uint64_t startTime;
    uint32_t eraseAttempts;
    uint32_t programAttempts;
    uint8_t updateStarted;
    uint8_t seenUpdating;
    char romPath[MCUINSTALL_ROM_PATH_MAX + 1];
    uint32_t romVersion;
} McuInstall;

/* State Idle, next check at once, not given up; binds (hardware may not
 * exist yet: the first steps bind to g_Hardware). */
void McuInstall_Initialize(Hardware *hardware);
/* 1 when the hardware has a bootloader client and the ROM lookup has
 * been registered with it, else 0; the hardware is stored in any case. */
int McuInstall_Bind(Hardware *hardware);
void McuInstall_Work(uint64_t now);
/* 0 (path "<folder>/<file>" and version), -1 no model name, -2 the ROM
 * folder cannot be opened, -3 no fitting file, -4 the path does not fit. */
int McuInstall_FindRomFile(const char *modelName, uint8_t modelID, uint8_t beta, char *path, uint32_t pathSize,
                           uint32_t *version);
/* McuInstall_FindRomFile as the bootloader client's QuintaraRomLookup. */
int McuInstall_RomLookup(void *context, const char *modelName, uint8_t modelID, uint8_t beta, char *path,
                         uint32_t size, uint32_t *version);
/* The bound hardware's bootloader client, or NULL. */
QuintaraBootloaderClient *McuInstall_Client(void);
/* Replaces the ROM folder and the marker path (NULL keeps one). */
void McuInstall_SetPaths(const char *folder, const char *marker);
int32_t McuInstall_GetState(void);
/* The record, for the factory reset and the tests. */
const McuInstall *McuInstall_Get(void);
