/*
 * Turns five button presses into a reset in two phases. The first runs at once: the module's
 * consent, the LEDs, the claim window, the owner store and the certificates. The second is a state
 * machine in s_Reset that FactoryResetMcu_Start sets up and repeated calls of FactoryResetMcu_Work
 * drive from the EEPROM reset through the optional application erase to the hand-over. Trouble in
 * the MCU phase is logged and leads on to the hand-over, whose finish callback starts the reset
 * script, whereas a refusal or a leftover owner store stops everything before that phase.
 */
#include "FactoryReset.h"

#include "ControllerEnroll.h"
#include "McuInstall.h"

#include "Libs/Hardware/Hardware.h"
#include "Libs/Linux/StatusLed.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Store.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *TAG = "FactoryReset";
static const char *CONTROLLER_TAG = "VexaController";

static FactoryResetMcu s_Reset;

/* ---- starting ---- */

void VexaController_ButtonEvent(void *context, int32_t presses, uint64_t holdMs)
{
    (void)context;
    (void)holdMs;
    if (presses == FACTORYRESET_PRESSES)
        VexaController_FactoryReset();
}

// No module or no callback counts as a refusal, and so does any answer but 1.
static int FactoryReset_Consent(void)
{
    const OwnerTrustModule *module = OwnerTrust_GetModule();
    return module && module->resetAllowed && module->resetAllowed(module->context) == 1;
}

/* 0 the file is gone, -1 it is still there (the reset stops). */
static int FactoryReset_Wipe(const char *path)
{
    // A file already missing counts as removed, so a reset that stopped halfway can be run again.
    if (unlink(Platform_Path(path)) == 0 || errno == ENOENT)
        return 0;
    NLOG_ERR(TAG, "Factory reset stopped: %s cannot be removed (errno=%d), the old owners would come back", path,
             errno);
    return -1;
}

/* The loader takes the newest valid copy of the store, its ".bak" and its
 * ".tmp" alike, and the script's keep set carries all three into the next
 * boot: a copy naming the old owners that cannot be removed stops the
 * reset. The primary goes too when the empty store could not be written.
 * 0, -1 a copy is still there. */
static int FactoryReset_ClearOwners(void)
{
    int result = OwnerTrust_Reset();
    if (result != 0) {
        NLOG_WRN(TAG, "OwnerTrust_Reset: %i — enrollment may need one power cycle", result);
        if (FactoryReset_Wipe(OWNERTRUST_STORE_PATH) != 0)
            return -1;
    }
    if (FactoryReset_Wipe(OWNERTRUST_STORE_BAK) != 0 || FactoryReset_Wipe(OWNERTRUST_STORE_TMP) != 0)
        return -1;
    return 0;
}

int VexaController_FactoryReset(void)
{
    if (!FactoryReset_Consent()) {
        NLOG_WRN(TAG, "Factory reset refused by the module");
        StatusLed_Set(0, STATUSLED_BLINK_FAST);
        return -1;
    }
    // Must come before the close below: the window's teardown would otherwise switch LED 0 off,
    // and the LED updates would paint over the reset's pattern.
    ControllerEnroll_SetResetInProgress();
    if (OwnerTrust_UM_IsOpen())
        OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    if (FactoryReset_ClearOwners() != 0) {
        StatusLed_Set(0, STATUSLED_BLINK_FAST);
        return -1;
    }
    int purged = OwnerTrust_PurgeForeignCerts();
    if (purged < 0)
        NLOG_WRN(TAG, "Factory reset: cert purge failed (%i) — a previous owner's share certs may remain", purged);
    // Returning 0 means only that the MCU phase has begun; the script starts later, from
    // FactoryResetMcu_Work.
    FactoryResetMcu_Start(g_Hardware, SystemMonotonicMS(nullptr), VexaController_FactoryReset_Finish);
    return 0;
}

/* ---- the MCU phase ---- */

int FactoryResetMcu_Active(void)
{
    return s_Reset.state >= FactoryResetMcu_EepromReset && s_Reset.state <= FactoryResetMcu_HandOver;
}

int32_t FactoryResetMcu_GetState(void)
{
    return s_Reset.state;
}

void FactoryResetMcu_ResetForTest(void)
{
    memset(&s_Reset, 0, sizeof(s_Reset));
}

static void FactoryResetMcu_HandOverWith(const char *reason)
{
    NLOG_WRN(TAG, "Factory reset: MCU phase over (%s), handing over to the storage/OS reset", reason);
    // Only the state changes here. The finish callback runs on the following FactoryResetMcu_Work,
    // so Start never calls it itself.
    s_Reset.state = FactoryResetMcu_HandOver;
}

/* Whether the application may be erased: only a ROM image can put it back. */
static void FactoryResetMcu_FindRom(Hardware *hardware)
{
    QuintaraBootloader_HWInfo *info = &hardware->mcuInfo;
    if (hardware->bootloader)
        QuintaraBootloaderClient_HoldUpdates(hardware->bootloader, 1);
    // An image can only be matched by model name, id and beta flag, and only a bootloader client
    // can carry out the erase, so either one missing leaves romAvailable at 0.
    if (hardware->bootloader && info->modelName[0] &&
        McuInstall_FindRomFile(info->modelName, info->modelID, info->beta, s_Reset.romPath, sizeof(s_Reset.romPath),
                               &s_Reset.romVersion) == 0) {
        s_Reset.romAvailable = 1;
        return;
    }
    s_Reset.romPath[0] = 0;
    NLOG_WRN(TAG,
             "Factory reset: no ROM firmware for %s v%u (%s) on this unit, the MCU application is kept (EEPROM "
             "reset only)",
             info->modelName[0] ? info->modelName : "?", (unsigned)info->modelID, info->beta ? "beta" : "production");
}

// Reached after the EEPROM reset succeeded, failed or was refused, since the erase depends only on
// a ROM image being there.
static void FactoryResetMcu_AfterEeprom(uint64_t now)
{
    if (!s_Reset.romAvailable) {
        FactoryResetMcu_HandOverWith("application kept");
        return;
    }
    s_Reset.state = FactoryResetMcu_EraseApp;
    s_Reset.waitDeadline = now + FACTORYRESET_BOOTLOADER_WAIT_MS;
    s_Reset.eraseRequested = 0;
}

/* Why the MCU is left alone, or NULL when its EEPROM can be reset. */
static const char *FactoryResetMcu_Skip(const Hardware *hardware)
{
    if (!hardware->peerOnline)
        return "MCU offline, nothing to reset";
    if (hardware->bootloader && QuintaraBootloaderClient_IsUpdating(hardware->bootloader->state))
        return "firmware update in progress";
    if (hardware->mcuInfo.mode == 1)
        return "MCU already in its bootloader";
    return nullptr;
}

void FactoryResetMcu_Start(Hardware *hardware, uint64_t now, FactoryResetFinish finish)
{
    // Zeroing s_Reset during a run would lose its deadlines and the erase request. Idle and Done
    // pass, so a new reset can start after a finished one.
    if (FactoryResetMcu_Active()) {
        NLOG_WRN(TAG, "Factory reset: MCU phase already running (state %i), ignoring", s_Reset.state);
        return;
    }
    memset(&s_Reset, 0, sizeof(s_Reset));
    s_Reset.hardware = hardware;
    s_Reset.finish = finish;
    s_Reset.ceiling = now + FACTORYRESET_MCU_CEILING_MS;
    if (!hardware) {
        // With no hardware the phase is still entered at its end, so finish and thus the script
        // run all the same.
        FactoryResetMcu_HandOverWith("no hardware");
        return;
    }
    // Comes before the skip test so that updates are held even when the MCU is then left alone.
    FactoryResetMcu_FindRom(hardware);
    const char *skip = FactoryResetMcu_Skip(hardware);
    if (skip) {
        FactoryResetMcu_HandOverWith(skip);
        return;
    }
    int result = Hardware_ResetNoSync(hardware);
    if (result != 0) {
        NLOG_WRN(TAG, "Factory reset: EEPROM reset refused (%i, %s)", result,
                 Hardware_EraseError_Str(hardware->eraseError));
        FactoryResetMcu_AfterEeprom(now);
        return;
    }
    NLOG_WRN(TAG, "Factory reset: EEPROM reset requested, waiting for the MCU to format and reboot");
    s_Reset.state = FactoryResetMcu_EepromReset;
}

static void FactoryResetMcu_WorkEeprom(uint64_t now)
{
    Hardware *hardware = s_Reset.hardware;
    if (hardware->eraseState == Hardware_Erase_Done) {
        FactoryResetMcu_AfterEeprom(now);
    } else if (hardware->eraseState == Hardware_Erase_Failed) {
        NLOG_WRN(TAG, "Factory reset: EEPROM reset failed (%s), continuing",
                 Hardware_EraseError_Str(hardware->eraseError));
        FactoryResetMcu_AfterEeprom(now);
    } else if (now >= s_Reset.ceiling) {
        FactoryResetMcu_HandOverWith("ceiling reached during the EEPROM reset");
    }
}

/* The mode is the last heartbeat's: one from before the erase (the MCU
 * rebooting through its bootloader after the EEPROM reset) says nothing
 * about the erase. */
static int FactoryResetMcu_Erased(const Hardware *hardware)
{
    const QuintaraBootloaderClient *client = hardware->bootloader;
    // Strictly later: with the request at 5000, a heartbeat stamped 5000 does not count and one at
    // 5001 in mode 1 does.
    return s_Reset.eraseRequested && client && client->lastHeartbeat > s_Reset.eraseRequestedAt &&
           hardware->mcuInfo.mode == 1;
}

static void FactoryResetMcu_WorkErase(uint64_t now)
{
    Hardware *hardware = s_Reset.hardware;
    QuintaraBootloaderClient *client = hardware->bootloader;
    if (FactoryResetMcu_Erased(hardware)) {
        NLOG_WRN(TAG, "Factory reset: MCU application erased, the MCU is in its bootloader");
        FactoryResetMcu_HandOverWith("done");
        return;
    }
    // A refused erase leaves eraseRequested at 0, so each later step tries again while the client
    // is idle or in ERRORWAIT; once accepted it is not sent twice.
    if (!s_Reset.eraseRequested && client &&
        (client->state == QuintaraBootloaderClient_State_Idle ||
         client->state == QuintaraBootloaderClient_State_ERRORWAIT)) {
        int result = QuintaraBootloaderClient_EraseApp(client);
        if (result == 0) {
            s_Reset.eraseRequested = 1;
            s_Reset.eraseRequestedAt = now;
        } else {
            NLOG_WRN(TAG, "Factory reset: EraseApp refused (%i)", result);
        }
    }
    // Whichever comes first ends the wait: with a start at 0 and EraseApp entered at 170000,
    // waitDeadline is 200000 but the ceiling hands over at 180000.
    if (now >= s_Reset.waitDeadline || now >= s_Reset.ceiling)
        FactoryResetMcu_HandOverWith("no bootloader-mode heartbeat after Erase");
}

void FactoryResetMcu_Work(uint64_t now)
{
    switch (s_Reset.state) {
    case FactoryResetMcu_EepromReset:
        FactoryResetMcu_WorkEeprom(now);
        break;
    case FactoryResetMcu_EraseApp:
        FactoryResetMcu_WorkErase(now);
        break;
    case FactoryResetMcu_HandOver:
        // Done is set before the call, so finish runs once per reset even if it leads back into
        // this function.
        s_Reset.state = FactoryResetMcu_Done;
        if (s_Reset.finish)
            s_Reset.finish();
        break;
    default:
        break;
    }
}

void VexaController_FactoryReset_Finish(void)
{
    NLog_FlushAll();
    NLOG_WRN(CONTROLLER_TAG, "Factory reset: handing over to the embedded reset script (/tmp)");
    // The state is already Done, so a script that fails to start is not tried again by Work; five
    // more presses begin a new reset.
    int result = VexaController_FactoryReset_RunScript();
    if (result != 0)
        NLOG_ERR(CONTROLLER_TAG, "Factory reset: the reset script could not be started (%i)", result);
}
