/* The first-boot MCU install: the marker, the ROM file lookup and the
 * erase-then-program sequence through the bootloader client. */
#include "McuInstall.h"

#include "Libs/File/File.h"
#include "Libs/NLog/NLog.h"
#include "Platform/Platform.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *TAG = "McuInstall";

static McuInstall s_Install = {McuInstall_Idle, NULL, 0, 0, "/usr/lib/vexa/firmware", "/etc/vexa/mcu-install",
                               0, 0, 0, 0, 0, 0, 0, "", 0};

/* ---- ROM files */

/* A ROM file name's parts; 1 when it reads as one. */
typedef struct McuRomName {
    char model[MCUINSTALL_MODEL_MAX + 1];
    uint32_t id;
    char tag[16];                       /* "" untagged */
    uint32_t minor;
} McuRomName;

/* Digits at *text into *out (at most 9 of them): 1, else 0. */
static int McuInstall_ReadNumber(const char **text, uint32_t *out)
{
    size_t digits = strspn(*text, "0123456789");
    if (digits == 0 || digits > 9)
        return 0;
    *out = (uint32_t)strtoul(*text, NULL, 10);
    *text += digits;
    return 1;
}

static int McuInstall_ParseName(const char *name, McuRomName *out)
{
    const char *v = strstr(name, "_v");
    size_t modelLength = v ? (size_t)(v - name) : 0;
    if (modelLength < 1 || modelLength > MCUINSTALL_MODEL_MAX)
        return 0;
    memcpy(out->model, name, modelLength);
    out->model[modelLength] = 0;
    const char *p = v + 2;
    if (!McuInstall_ReadNumber(&p, &out->id) || *p++ != '_')
        return 0;
    out->tag[0] = 0;
    size_t letters = strspn(p, "abcdefghijklmnopqrstuvwxyz");
    if (letters > 0) {
        if (letters >= sizeof(out->tag) || p[letters] != '_')
            return 0;
        memcpy(out->tag, p, letters);
        out->tag[letters] = 0;
        p += letters + 1;
        if (strcmp(out->tag, "beta") != 0 && strcmp(out->tag, "production") != 0)
            return 0;
    }
    if (!McuInstall_ReadNumber(&p, &out->minor) || strcmp(p, ".ofw") != 0)
        return 0;
    return out->id >= 1 && out->id <= 255 && out->minor != 0;
}

typedef struct McuRomChoice {
    int count;
    int rank;                           /* 2 the wanted tag, 1 untagged */
    uint32_t minor;
    char name[256];
} McuRomChoice;

static void McuInstall_Consider(McuRomChoice *choice, const char *file, const char *model, uint8_t modelID,
                                const char *wanted)
{
    McuRomName name;
    if (!McuInstall_ParseName(file, &name) || strcmp(name.model, model) != 0 || name.id != modelID)
        return;
    int rank = name.tag[0] == 0 ? 1 : strcmp(name.tag, wanted) == 0 ? 2 : 0;
    if (rank == 0)
        return;
    choice->count++;
    if (rank < choice->rank || (rank == choice->rank && name.minor <= choice->minor))
        return;
    choice->rank = rank;
    choice->minor = name.minor;
    snprintf(choice->name, sizeof(choice->name), "%s", file);
}

int McuInstall_FindRomFile(const char *modelName, uint8_t modelID, uint8_t beta, char *path, uint32_t pathSize,
                           uint32_t *version)
{
    if (!modelName || !modelName[0])
        return -1;
    const char *wanted = beta == 1 ? "beta" : "production";
    const char *folder = Platform_Path(s_Install.folder);
    DIR *dir = opendir(folder);
    if (!dir)
        return -2;
    McuRomChoice choice = {0, 0, 0, ""};
    for (struct dirent *entry = readdir(dir); entry; entry = readdir(dir))
        McuInstall_Consider(&choice, entry->d_name, modelName, modelID, wanted);
    closedir(dir);
    if (choice.count == 0)
        return -3;
    if (choice.count > 1)
        NLOG_WRN(TAG, "%i ROM firmware files for %s v%u (%s) in %s (image build error), using %s", choice.count,
                 modelName, (unsigned)modelID, wanted, s_Install.folder, choice.name);
    /* The path is the one the file opens by (under a sandbox root too). */
    int n = snprintf(path, pathSize, "%s/%s", Platform_Path(s_Install.folder), choice.name);
    if (n < 0 || (uint32_t)n >= pathSize)
        return -4;
    *version = choice.minor;
    return 0;
}

int McuInstall_RomLookup(void *, const char *modelName, uint8_t modelID, uint8_t beta, char *path, uint32_t size,
                         uint32_t *version)
{
    return McuInstall_FindRomFile(modelName, modelID, beta, path, size, version);
}

/* ---- Binding */

int McuInstall_Bind(Hardware *hardware)
{
    s_Install.hardware = hardware;
    s_Install.bound = 0;
    if (!hardware || !hardware->bootloader)
        return 0;
    QuintaraBootloaderClient_SetRomLookup(hardware->bootloader, McuInstall_RomLookup, NULL);
    s_Install.bound = 1;
    return 1;
}

void McuInstall_Initialize(Hardware *hardware)
{
    s_Install.state = McuInstall_Idle;
    s_Install.nextCheck = 0;
    s_Install.givenUp = 0;
    McuInstall_Bind(hardware);
}

QuintaraBootloaderClient *McuInstall_Client(void)
{
    return s_Install.bound && s_Install.hardware ? s_Install.hardware->bootloader : NULL;
}

void McuInstall_SetPaths(const char *folder, const char *marker)
{
    if (folder)
        snprintf(s_Install.folder, sizeof(s_Install.folder), "%s", folder);
    if (marker)
        snprintf(s_Install.marker, sizeof(s_Install.marker), "%s", marker);
}

int32_t McuInstall_GetState(void)
{
    return s_Install.state;
}

const McuInstall *McuInstall_Get(void)
{
    return &s_Install;
}

/* ---- The sequence */

static void McuInstall_GiveUp(const char *reason)
{
    NLOG_ERR(TAG, "first-boot MCU install: %s; the marker %s stays, retried on the next boot", reason,
             s_Install.marker);
    QuintaraBootloaderClient_HoldUpdates(McuInstall_Client(), 0);
    s_Install.givenUp = 1;
    s_Install.state = McuInstall_Idle;
}

static void McuInstall_Dispatch(uint64_t now)
{
    QuintaraBootloader_HWInfo *info = &s_Install.hardware->mcuInfo;
    if (info->mode != 1) {
        if (s_Install.eraseAttempts >= MCUINSTALL_ATTEMPTS) {
            McuInstall_GiveUp("the MCU application never reported the bootloader after Erase");
            return;
        }
        s_Install.eraseAttempts++;
        s_Install.state = McuInstall_Erase;
        s_Install.deadline = now + MCUINSTALL_ERASE_MS;
        QuintaraBootloaderClient_EraseApp(McuInstall_Client());
        return;
    }
    if (s_Install.programAttempts >= MCUINSTALL_ATTEMPTS) {
        McuInstall_GiveUp("programming failed repeatedly");
        return;
    }
    s_Install.state = McuInstall_Program;
    s_Install.deadline = now + MCUINSTALL_PROGRAM_MS;
    s_Install.updateStarted = 0;
    s_Install.seenUpdating = 0;
}

static void McuInstall_StepIdle(uint64_t now)
{
    QuintaraBootloaderClient *client = McuInstall_Client();
    if (s_Install.givenUp || !client || now < s_Install.nextCheck)
        return;
    s_Install.nextCheck = now + MCUINSTALL_MARKER_CHECK_MS;
    if (access(Platform_Path(s_Install.marker), F_OK) != 0)
        return;
    NLOG_WRN(TAG, "first-boot MCU install requested (%s), waiting for the MCU", s_Install.marker);
    QuintaraBootloaderClient_HoldUpdates(client, 1);
    s_Install.state = McuInstall_WaitModel;
    s_Install.deadline = now + MCUINSTALL_WAIT_MODEL_MS;
    s_Install.startTime = now;
    s_Install.eraseAttempts = 0;
    s_Install.programAttempts = 0;
}

static int McuInstall_Reachable(uint64_t now)
{
    Hardware *hardware = s_Install.hardware;
    QuintaraBootloader_HWInfo *info = &hardware->mcuInfo;
    if (!info->modelName[0])
        return 0;
    if (info->mode == 2)
        return hardware->peerOnline != 0;
    return info->mode == 1 && now <= hardware->bootloader->lastHeartbeat + MCUINSTALL_BOOTLOADER_FRESH_MS;
}

static void McuInstall_StepWaitModel(uint64_t now)
{
    QuintaraBootloader_HWInfo *info = &s_Install.hardware->mcuInfo;
    if (!McuInstall_Reachable(now)) {
        if (now >= s_Install.deadline)
            McuInstall_GiveUp("the MCU never reported its model");
        return;
    }
    if (McuInstall_FindRomFile(info->modelName, info->modelID, info->beta, s_Install.romPath,
                               sizeof(s_Install.romPath), &s_Install.romVersion) != 0) {
        NLOG_ERR(TAG, "first-boot MCU install: no ROM firmware for %s v%u (%s) in %s", info->modelName,
                 (unsigned)info->modelID, info->beta == 1 ? "beta" : "production", s_Install.folder);
        McuInstall_GiveUp("no ROM firmware for this model");
        return;
    }
    QuintaraBootloaderClient_HoldUpdates(McuInstall_Client(), 1);
    McuInstall_Dispatch(now);
}

static void McuInstall_StepErase(uint64_t now)
{
    if (s_Install.hardware->mcuInfo.mode == 1) {
        McuInstall_Dispatch(now);
        return;
    }
    if (now < s_Install.deadline)
        return;
    NLOG_WRN(TAG, "first-boot MCU install: no bootloader-mode heartbeat within %u s of Erase",
             (unsigned)(MCUINSTALL_ERASE_MS / 1000));
    McuInstall_Dispatch(now);
}

static void McuInstall_Finish(uint64_t now)
{
    QuintaraBootloader_HWInfo *info = &s_Install.hardware->mcuInfo;
    if (File_Remove(s_Install.marker) != 0)
        NLOG_WRN(TAG, "first-boot MCU install: cannot remove %s", s_Install.marker);
    QuintaraBootloaderClient_HoldUpdates(McuInstall_Client(), 0);
    NLOG_WRN(TAG, "first-boot MCU install DONE: %s running (%u), %u s", info->modelName, (unsigned)info->fwVersion,
             (unsigned)((now - s_Install.startTime) / 1000));
    s_Install.state = McuInstall_Done;
}

static void McuInstall_StepProgram(uint64_t now)
{
    QuintaraBootloaderClient *client = McuInstall_Client();
    QuintaraBootloader_HWInfo *info = &s_Install.hardware->mcuInfo;
    int32_t state = client->state;
    if (!s_Install.updateStarted) {
        if (state != QuintaraBootloaderClient_State_Idle && state != QuintaraBootloaderClient_State_ERRORWAIT) {
            if (now >= s_Install.deadline) {
                NLOG_WRN(TAG, "first-boot MCU install: the bootloader client never became idle");
                McuInstall_GiveUp("bootloader client busy");
            }
            return;
        }
        s_Install.programAttempts++;
        QuintaraBootloaderClient_StartUpdateFromFile(client, s_Install.romPath, s_Install.romVersion);
        s_Install.updateStarted = 1;
        return;
    }
    if (QuintaraBootloaderClient_IsUpdating(state))
        s_Install.seenUpdating = 1;
    if (s_Install.seenUpdating && info->mode == 2 && info->fwVersion == s_Install.romVersion) {
        McuInstall_Finish(now);
        return;
    }
    int failed = state == QuintaraBootloaderClient_State_ERROR || state == QuintaraBootloaderClient_State_ERRORWAIT ||
                 state == QuintaraBootloaderClient_State_SPRCHALT;
    int running = state != QuintaraBootloaderClient_State_Idle || (s_Install.seenUpdating && info->mode != 2);
    if (!failed && running) {
        if (now >= s_Install.deadline) {
            NLOG_WRN(TAG, "first-boot MCU install: programming timed out");
            McuInstall_Dispatch(now);
        }
        return;
    }
    NLOG_WRN(TAG, "first-boot MCU install: programming did not complete (client %s, error %i)",
             QuintaraBootloaderClient_State_Str(state), client->error);
    McuInstall_Dispatch(now);
}

void McuInstall_Work(uint64_t now)
{
    if (!s_Install.bound && !McuInstall_Bind(s_Install.hardware ? s_Install.hardware : g_Hardware))
        return;
    switch (s_Install.state) {
    case McuInstall_Idle:
        McuInstall_StepIdle(now);
        break;
    case McuInstall_WaitModel:
        McuInstall_StepWaitModel(now);
        break;
    case McuInstall_Erase:
        McuInstall_StepErase(now);
        break;
    case McuInstall_Program:
        McuInstall_StepProgram(now);
        break;
    default:
        break;
    }
}
