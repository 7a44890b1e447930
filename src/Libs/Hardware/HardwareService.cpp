/* The service "Hardware": the I/O board's line, block store, file system
 * and board object, and the panel master, brought up in order and taken
 * down again. */
#include "Libs/Hardware/HardwareService.h"

#include "Libs/Hardware/Hardware.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "HardwareService";

HardwareService *g_HardwareService = NULL;

// Succeeds only on a full transfer: a short count becomes -1 just as an error does. The length is
// widened to int64_t so that a negative result cannot match a large length; as 32-bit values, -1
// and 0xFFFFFFFF would compare equal.
int _FileEEPROM_Read(void *eeprom, uint32_t offset, void *buffer, uint32_t length)
{
    return FileEEPROM_Read((FileEEPROM *)eeprom, offset, buffer, length) == (int64_t)length ? 0 : -1;
}

int _FileEEPROM_Write(void *eeprom, uint32_t offset, void *buffer, uint32_t length)
{
    return FileEEPROM_Write((FileEEPROM *)eeprom, offset, buffer, length) == (int64_t)length ? 0 : -1;
}

int HardwareService_Initialize(void)
{
    // A second call keeps the existing record and reports success, so there is one record at a
    // time.
    if (g_HardwareService)
        return 0;
    HardwareService *record = (HardwareService *)WAllocator_Alloc(sizeof(HardwareService));
    if (!record)
        return -1;
    // Zeroing matters beyond tidiness: parts must be 0 so that a stop before the first start
    // disposes nothing, and service must be NULL for the check after registration to mean
    // anything.
    memset(record, 0, sizeof(*record));
    int result = Services_Register(HARDWARESERVICE_UUID, HARDWARESERVICE_NAME, HARDWARESERVICE_ICON, 1,
                                   &record->service);
    if (result != 0 || !record->service) {
        NLOG_ERR(TAG, "Services_Register: Failed to initialize Service for %s. Errorocode: %i", HARDWARESERVICE_NAME,
                 result);
        WAllocator_Free(record);
        return -2;
    }
    record->service->callbacks.ctx = record;
    record->service->callbacks.OnStart = HardwareService_Start;
    record->service->callbacks.OnStop = HardwareService_Stop;
    // Published last, once the callbacks are filled; start and stop work on this global and ignore
    // the context they are given.
    g_HardwareService = record;
    return 0;
}

/* A start that had to format the board file system or empty table blocks
 * replaces what the card held; that copy is kept aside first, unless there
 * was none. */
static void HardwareService_KeepRepaired(HardwareImage *image, HWFS *fs)
{
    if (fs->repaired && image->source != HARDWAREIMAGE_BLANK) {
        char why[96];
        snprintf(why, sizeof(why), "the board file system cannot be used as it is (%s)",
                 fs->error ? HWFS_Error_String(fs->error) : "table blocks unreadable");
        HardwareImage_SetAside(image, why);
    }
}

// Builds upwards: image, then block store on the image, then file system on the block store. The
// upper two are handed pointers to the lower ones, so all three objects must stay at their
// addresses until disposed, top first. On failure nothing is left for the caller to dispose, which
// is why no part bits are set then.
int HardwareService_OpenStore(HardwareImage *image, HardwareMemory *memory, HWFS *fs, const char *path)
{
    if (HardwareImage_Load(image, path, HARDWARESERVICE_EEPROM_SIZE) != 0)
        return -1;
    HardwareMemory_Initialize(memory, image, HARDWARESERVICE_EEPROM_SIZE, HardwareImage_Read, HardwareImage_Write);
    HardwareMemory_SetCommit(memory, HardwareImage_Commit);
    if (HWFS_Initialize(fs, memory) != 0) {
        HWFS_Dispose(fs);
        HardwareMemory_Dispose(memory);
        HardwareImage_Dispose(image);
        return -2;
    }
    HardwareService_KeepRepaired(image, fs);
    HardwareMemory_Commit(memory);
    return 0;
}

void HardwareService_Work(uint64_t now)
{
    // The bit is set only after the store opened, so this may be called before a start or after a
    // stop and does nothing.
    if (g_HardwareService && (g_HardwareService->parts & HARDWARESERVICE_EEPROM))
        HardwareImage_Work(&g_HardwareService->image, now);
}

/* The board's side: each step needs the one before it. 1 when the board
 * object is up. */
static int HardwareService_StartBoard(HardwareService *record)
{
    if (Serial_Initialize(&record->port, HARDWARESERVICE_BOARD_PORT, 115200, 'n', 8, 1) != 0) {
        NLOG_ERR(TAG, "Serial_Initialize(%s) failed — the I/O board is not started", HARDWARESERVICE_BOARD_PORT);
        return 0;
    }
    // Each bit is set straight after its step succeeds, so an early return leaves exactly the
    // parts that stop has to undo.
    record->parts |= HARDWARESERVICE_PORT;
    if (wComLink_Initialize(&record->link, &record->port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite,
                            Serial_CarrierClose) != 0) {
        NLOG_ERR(TAG, "wComLink_Initialize failed — the I/O board is not started");
        return 0;
    }
    record->parts |= HARDWARESERVICE_LINK;
    int result = HardwareService_OpenStore(&record->image, &record->memory, &record->fs, HARDWARESERVICE_EEPROM_FILE);
    if (result != 0) {
        NLOG_ERR(TAG, "%s failed — the I/O board is not started",
                 result == -1 ? "HardwareImage_Load: no memory" : "HWFS_Initialize");
        return 0;
    }
    // The store comes up as a whole or not at all, so its three bits are set together.
    record->parts |= HARDWARESERVICE_EEPROM | HARDWARESERVICE_MEMORY;
    record->parts |= HARDWARESERVICE_FS;
    result = Hardware_InitializeGlobal(HARDWARE_ROLE_MASTER, &record->link, &record->fs);
    if (result < 0) {
        NLOG_ERR(TAG, "Hardware_InitializeGlobal failed (%i) — the I/O board is not started", result);
        return 0;
    }
    record->parts |= HARDWARESERVICE_BOARD;
    return 1;
}

int HardwareService_Start(void *context)
{
    (void)context;
    HardwareService *record = g_HardwareService;
    if (!record)
        return -1;
    // A repeated start first disposes what the last one brought up; initializing over live objects
    // would lose what they hold.
    if (record->parts)
        HardwareService_Stop(record);
    HardwareService_StartBoard(record);
    int result = HardwareMaster_Initialize(&record->master, g_Hardware);
    // Only -2 counts as failure here; with any other result the master is marked as up and will be
    // disposed by stop.
    if (result == -2)
        NLOG_ERR(TAG, "HardwareMaster_Initialize failed (-2) — neither the I/O board nor the panel is stepped");
    else
        record->parts |= HARDWARESERVICE_MASTER;
    // Start reports 0 even when parts did not come up; parts tells which did. For example, with
    // port and link up, the store failed and the master up, it is 1 + 2 + 64 = 67, and stop then
    // disposes master, link and port.
    return 0;
}

int HardwareService_Stop(void *context)
{
    (void)context;
    HardwareService *record = g_HardwareService;
    if (!record)
        return -1;
    /* the master steps the board, so it goes first */
    if (record->parts & HARDWARESERVICE_MASTER)
        HardwareMaster_Dispose(&record->master);
    if (record->parts & HARDWARESERVICE_BOARD)
        Hardware_DisposeGlobal();
    if (record->parts & HARDWARESERVICE_FS)
        HWFS_Dispose(&record->fs);
    if (record->parts & HARDWARESERVICE_MEMORY)
        HardwareMemory_Dispose(&record->memory);
    if (record->parts & HARDWARESERVICE_EEPROM)
        HardwareImage_Dispose(&record->image);
    if (record->parts & HARDWARESERVICE_LINK)
        wComLink_Dispose(&record->link);
    if (record->parts & HARDWARESERVICE_PORT)
        Serial_Dispose(&record->port);
    // Makes a second stop, or the one a restart runs, find nothing to dispose.
    record->parts = 0;
    return 0;
}

void HardwareService_Dispose(void)
{
    HardwareService *record = g_HardwareService;
    if (!record)
        return;
    HardwareService_Stop(record);
    // Cleared before the record is freed, so that later calls of start, stop or work find NULL
    // instead of freed memory.
    g_HardwareService = NULL;
    WAllocator_Free(record);
}
