/* stands in until the cloud and auth-server clients join the core's start-up, pass and shut-down */
/* The core's start-up, main-loop pass and shut-down, with the steps whose
 * modules exist. Each step that waits for a module says what goes there. */
#include "VaruRori.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/UDP/NTPClient.h"
#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"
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
    Vexa_DNSClient_Initialize(Vexa_DNSClient_DEFAULT_RESOLVER, Vexa_DNSClient_DEFAULT_PORT);
    NTPClient_InitializeGlobal();
    StateMachineWorker_SetThrottle(1, VARURORI_THROTTLE_RATE, VARURORI_THROTTLE_TOLERANCE, VARURORI_THROTTLE_STEP,
                                   VARURORI_THROTTLE_PERIOD);

    Folder_Create("/etc/vexa/certs", 0700);
    VaruRori_ReadConfig(NULL);

    /* The auth-server client (Auth_Client_InitializeGlobal) starts here. */
    VaruRori_InitializeKey();
    OwnerTrust_Initialize();
    OwnerTrust_CloudSync_BootVerify();
    OwnerTrust_Attest_Initialize();
    OwnerTrust_Factory_Initialize();

    BridgeHandler_Initialize();
    /* The cloud client with the core session "STRING(Core)" and the home
     * network start here, once the cloud client exists. */
    VaruRori_UpdateCloudClientData();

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
        VaruRori_UpdateCloudClientData();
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
    Auth_Client_DisposeGlobal();
    /* The home network and the cloud client are disposed here; the cloud
     * client's dispose ends the bus registry. */
    BridgeHandler_Dispose();
    NTPClient_DisposeGlobal();
    Vexa_DNSClient_Dispose();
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

/* The cloud client's session holder carries the wCom session; until the
 * cloud client is there the core has no session. */
wComSession *VaruRori_GetCoreSession(void)
{
    return NULL;
}

int VaruRori_AuthSessionUp(void)
{
    return 0;
}

json_t *VaruRori_GetCentralData(void)
{
    return NULL;
}

void VaruRori_CentralDataUpdated(void)
{
}
