/* stands in until the core record, its start-up and its pass are built */
/* The core's start-up, main-loop pass and shut-down, with the steps whose
 * modules exist. Each step that waits for a module says what goes there. */
#include "VaruRori.h"

#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/ota/OTA.h"
#include "Libs/wCom/wComSession.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

VaruRori g_VaruRori;

static const uint64_t VARURORI_CLOUD_DATA_DELAY = 30000;
static const char *VARURORI_DEFAULT_TZ = "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00";

/* The loop runs towards 50 complete rounds a second; the sleep after each
 * step moves by 10 us once a second while the rate is more than 5 off. */
static const int VARURORI_THROTTLE_RATE = 50;
static const int VARURORI_THROTTLE_TOLERANCE = 5;
static const int VARURORI_THROTTLE_STEP = 10;
static const uint64_t VARURORI_THROTTLE_PERIOD = 1000;

static uint8_t s_ShutdownRequested;

void *Jansson_config_malloc(size_t size)
{
    return WAllocator_Alloc(size);
}

void Jansson_config_free(void *block)
{
    WAllocator_Free(block);
}

static void VaruRori_BuildDeviceId(const uint8_t *mac)
{
    struct uuid type;
    uuid_Parse(&type, VARURORI_DEVICE_TYPE);
    ComID_Clear(&g_VaruRori.deviceId);
    memcpy(g_VaruRori.deviceId.prefix, type.data, sizeof(g_VaruRori.deviceId.prefix));
    if (mac)
        memcpy(g_VaruRori.deviceId.address, mac, sizeof(g_VaruRori.deviceId.address));
    else
        memcpy(g_VaruRori.deviceId.address, type.data + UUID_SIZE - sizeof(g_VaruRori.deviceId.address),
               sizeof(g_VaruRori.deviceId.address));
}

int VaruRori_Init(const uint8_t *mac, const char *programName)
{
    (void)programName;
    memset(&g_VaruRori, 0, sizeof(g_VaruRori));
    json_set_alloc_funcs(Jansson_config_malloc, Jansson_config_free);

    g_VaruRori.cloudDataPublishAt = SystemMonotonicMS(NULL) + VARURORI_CLOUD_DATA_DELAY;
    g_VaruRori.cloudDataPublished = 0;

    VaruRori_BuildDeviceId(mac);
    ComValue_Clear(&g_VaruRori.networkId);
    EventHooks_Initialize(&g_VaruRori.hooks, (uintptr_t)&g_VaruRori);
    g_VaruRori.restartFlag = 0;
    g_VaruRori.timeZoneApplied = 0;

    Folder_Create("tmp");

    StateMachineWorker_Initialize();
    Scheduler_Initialize();
    /* The DNS client (fixed public resolver, port 53) and the SNTP client go here. */
    StateMachineWorker_SetThrottle(1, VARURORI_THROTTLE_RATE, VARURORI_THROTTLE_TOLERANCE, VARURORI_THROTTLE_STEP,
                                   VARURORI_THROTTLE_PERIOD);

    Folder_Create("/etc/vexa/certs", 0700);
    VaruRori_ReadConfig(NULL);

    /* The auth-server client and the device key pair (VaruRori_InitializeKey) go here. */
    OwnerTrust_Initialize();
    OwnerTrust_CloudSync_BootVerify();
    OwnerTrust_Attest_Initialize();
    OwnerTrust_Factory_Initialize();

    /* The message bus, the cloud client with the core session "STRING(Core)",
     * the home network and the first central-data publication go here. */

    OwnerTrust_Share_Initialize();
    Services_InitializeGlobal();
    OTA_Initialize();
    return 0;
}

/* The configured POSIX rule, once, before anything converts local times. */
static void VaruRori_ApplyTimeZone(void)
{
    const char *rule = JSON_getString(g_VaruRori.config, "timezone/TZ", VARURORI_DEFAULT_TZ, NULL);
    setenv("TZ", rule, 1);
    tzset();
    g_VaruRori.timeZoneApplied = 1;
}

uint64_t VaruRori_Work(void)
{
    uint64_t now = StateMachineWorker_Work(NULL);
    OwnerTrust_Work(now);
    OwnerTrust_CloudSync_Work(now);
    if (g_VaruRori.button)
        Button_Work(g_VaruRori.button, now);
    OwnerTrust_UM_Work(now);
    NLog_Sink_File_Work(now);
    /* The cloud link check (CloudClient_CheckLink with the auth session's state) goes here. */
    if (!g_VaruRori.cloudDataPublished && now >= g_VaruRori.cloudDataPublishAt) {
        g_VaruRori.cloudDataPublished = 1;
        /* The second central-data publication (VaruRori_UpdateCloudClientData) goes here. */
    }
    if (g_VaruRori.restartDeadline != 0 && now >= g_VaruRori.restartDeadline)
        g_VaruRori.restartFlag = 1;
    if (!g_VaruRori.timeZoneApplied && !(g_SystemTimeMS_IsSet && now >= SystemTimeMS(NULL)))
        VaruRori_ApplyTimeZone();
    return now;
}

void VaruRori_Dispose(void)
{
    Services_DisposeGlobal();
    /* The auth-server client, the home network, the cloud client, the SNTP
     * and the DNS clients are disposed here. */
    Scheduler_Dispose();
    StateMachineWorker_Dispose();
    EventHooks_Dispose(&g_VaruRori.hooks);
    json_decref(g_VaruRori.config);
    g_VaruRori.config = NULL;
}

void VaruRori_Reboot(uint64_t delayMs, int32_t reason)
{
    uint64_t deadline = SystemMonotonicMS(NULL) + delayMs;
    /* 0 means no deadline. */
    g_VaruRori.restartDeadline = deadline ? deadline : 1;
    g_VaruRori.restartReason = reason;
}

/* The core session comes with the cloud client; until then there is
 * nothing to spawn from. */
int VaruRori_SpawnSession(ComValue *channel, const char *utilizer, wComSession **out)
{
    (void)utilizer;
    if (out)
        *out = NULL;
    if (channel && channel->type == NONE)
        return -3;
    return -2;
}

void VaruRori_UnSpawnSession(wComSession *session)
{
    if (session && session->parent)
        wComSession_Unspawn(session->parent, session);
}

wComDevice *VaruRori_GetCloudDevice(void)
{
    return NULL;
}

int VaruRori_RegisterButton(Button *button)
{
    if (!button)
        return -1;
    if (g_VaruRori.button)
        return -2;
    g_VaruRori.button = button;
    Button_Attach(button, OwnerTrust_UM_ButtonTrampoline, NULL);
    return 0;
}

int VaruRori_UnregisterButton(Button *button)
{
    if (!button)
        return -1;
    if (g_VaruRori.button != button)
        return -2;
    Button_Detach(button, OwnerTrust_UM_ButtonTrampoline, NULL);
    g_VaruRori.button = NULL;
    return 0;
}

void VaruRori_Shutdown(void)
{
    s_ShutdownRequested = 1;
}

void VaruRori_CheckOTA(void)
{
    g_VaruRori.cloudDataPublished = 1;
}

int VexeCore_FactoryReset(void)
{
    Folder_RemoveAll("");
    return 0;
}

int g_VC_PlaceHolder_Value_INT = 0;

void g_VC_PlaceHolder_Function_VOID(void)
{
}

char g_VC_PlaceHolder_Function_CHAR(void)
{
    return 0;
}

int g_VC_PlaceHolder_Function_INT(void)
{
    return 0;
}
