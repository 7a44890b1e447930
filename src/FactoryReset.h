/* The factory reset: five presses of the push button return the unit to
 * its state as shipped. The controller does what it can while running (the
 * owners and share certificates, the I/O board's EEPROM and, when a ROM
 * image can reinstall it, the board's application) and hands the rest to a
 * detached script, because the running program lives on the card that is
 * to be formatted: the script stops the controller, reformats the card with
 * the shipped program, resets the OS overlay keeping the unit's identity
 * and reboots.
 *
 * Single thread: the button callback and the MCU phase's step run on the
 * main loop. */
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Hardware;

enum FactoryResetMcuState : int32_t {
    FactoryResetMcu_Idle = 0,
    FactoryResetMcu_EepromReset = 1,    /* waiting for the board's EEPROM reset */
    FactoryResetMcu_EraseApp = 2,       /* waiting for the MCU to come back in its bootloader */
    FactoryResetMcu_HandOver = 3,       /* MCU phase over, finish pending */
    FactoryResetMcu_Done = 4
};

constexpr uint64_t FACTORYRESET_MCU_CEILING_MS = 180000;
constexpr uint64_t FACTORYRESET_BOOTLOADER_WAIT_MS = 30000;
constexpr int32_t FACTORYRESET_PRESSES = 5;
constexpr size_t FACTORYRESET_PATH_SIZE = 512;

typedef void (*FactoryResetFinish)(void);

typedef struct FactoryResetMcu {
    int32_t state;                      /* FactoryResetMcuState */
    struct Hardware *hardware;          /* borrowed, may be NULL */
    FactoryResetFinish finish;
    uint64_t ceiling;                   /* monotonic ms: start + 180000 */
    uint64_t waitDeadline;              /* monotonic ms: entry into EraseApp + 30000 */
    uint8_t romAvailable;
    uint8_t eraseRequested;
    uint64_t eraseRequestedAt;          /* monotonic ms: only a heartbeat after it shows the erase */
    char romPath[FACTORYRESET_PATH_SIZE];
    uint32_t romVersion;
} FactoryResetMcu;

/* The controller's ButtonCallback: exactly 5 presses start the reset; any
 * other count is ignored here (one press is the claim window's). */
void VexaController_ButtonEvent(void *context, int32_t presses, uint64_t holdMs);
/* 0 started; -1 refused by the module, or the old owner store could not be
 * removed after the ownership reset failed. */
int VexaController_FactoryReset(void);
void VexaController_FactoryReset_Finish(void);

/* The MCU phase */
void FactoryResetMcu_Start(struct Hardware *hardware, uint64_t now, FactoryResetFinish finish);
void FactoryResetMcu_Work(uint64_t now);
int FactoryResetMcu_Active(void);           /* 1 in states 1 to 3, else 0 */
int32_t FactoryResetMcu_GetState(void);

/* The script: written into a fresh private folder under "/tmp" and run
 * there, detached in its own session. 0 launched; -1 creating the folder or
 * the script file failed; -2 writing it failed; -3 launching failed. */
int VexaController_FactoryReset_RunScript(void);
/* The script's text with the board's paths as Platform_Path gives them and
 * its keep archive in the folder: bytes written (without the NUL), or -1
 * when it does not fit. */
int FactoryReset_ScriptText(const char *folder, char *out, size_t size);
/* The shell that runs the script (a setting: "/bin/sh" by default). 0, -1
 * empty or too long. */
int FactoryReset_SetShell(const char *path);
/* The folder of the last launched script ("" before one). */
const char *FactoryReset_ScriptFolder(void);

/* Tests only: the phase back to Idle, as at the start of the process. */
void FactoryResetMcu_ResetForTest(void);
