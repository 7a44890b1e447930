/* The service "Hardware": brings up everything behind the controller's own
 * hardware — the I/O board's serial line "/dev/ttyUSB4" with its block
 * store on "hardware.dat" (kept whole through power cuts, HardwareImage.h),
 * the board file system and the board object g_Hardware (which registers
 * the device model "IO") — and
 * the panel master, which steps the board and the front panel.
 *
 * Every part lives inside the one service record for the life of the
 * process; start and stop only (re)initialize and dispose their contents.
 * A start step that fails is logged and the steps that need it are not
 * run: the panel master still comes up without the board. */
#pragma once

#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/HWFS/HardwareMemory.h"
#include "Libs/Hardware/HardwareImage.h"
#include "Libs/Hardware/HardwareMaster.h"
#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"

#include <stdint.h>

struct Service;

constexpr const char *HARDWARESERVICE_UUID = "0efaeefa-135f-487b-aea1-4067078e4d5f";
constexpr const char *HARDWARESERVICE_NAME = "Hardware";
constexpr const char *HARDWARESERVICE_ICON = "5807222";
constexpr const char *HARDWARESERVICE_BOARD_PORT = "/dev/ttyUSB4";
constexpr const char *HARDWARESERVICE_EEPROM_FILE = "hardware.dat";
constexpr uint32_t HARDWARESERVICE_EEPROM_SIZE = 0x8000;

/* Which parts the last start brought up, so that stop disposes exactly those. */
enum HardwareServicePart : uint32_t {
    HARDWARESERVICE_PORT = 1u << 0,
    HARDWARESERVICE_LINK = 1u << 1,
    HARDWARESERVICE_EEPROM = 1u << 2,
    HARDWARESERVICE_MEMORY = 1u << 3,
    HARDWARESERVICE_FS = 1u << 4,
    HARDWARESERVICE_BOARD = 1u << 5,
    HARDWARESERVICE_MASTER = 1u << 6,
};

typedef struct HardwareService {
    struct Service *service;
    Serial port;
    wComLink link;
    HardwareImage image;                /* "hardware.dat", held in memory, committed whole */
    HardwareMaster master;
    HardwareMemory memory;
    HWFS fs;
    uint32_t parts;                     /* HardwareServicePart bits */
} HardwareService;

/* NULL until HardwareService_Initialize. */
extern HardwareService *g_HardwareService;

/* Registers the service with the service framework and fills its
 * callbacks; 0, -1 no memory, -2 the service could not be registered. */
int HardwareService_Initialize(void);
int HardwareService_Start(void *context);  /* 0, -1 no service record */
int HardwareService_Stop(void *context);   /* 0, -1 no service record */
void HardwareService_Dispose(void);        /* stops and frees the record */
/* The board's store on path, as the service starts it: the newest whole
 * image loaded, the block store and file system over it; a start that had
 * to repair the file system keeps the copy it came from aside before the
 * repaired one is committed. Also what a test loads a folder's store with.
 * 0, -1 no memory, -2 the file system could not be started (all disposed). */
int HardwareService_OpenStore(HardwareImage *image, HardwareMemory *memory, HWFS *fs, const char *path);
/* Retries writing the board's image while the card refuses it; stepped by
 * the panel master's task. */
void HardwareService_Work(uint64_t now);

/* The block store's I/O on the file EEPROM: 0, -1 short or failed. */
int _FileEEPROM_Read(void *eeprom, uint32_t offset, void *buffer, uint32_t length);
int _FileEEPROM_Write(void *eeprom, uint32_t offset, void *buffer, uint32_t length);
