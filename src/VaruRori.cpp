/* The core's start-up, main-loop pass and shut-down. */
#include "VaruRori.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Bridge/BridgeHandler.h"
#include "Libs/Daemon/Args.h"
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
#include "Libs/wCom/Client/CloudClient.h"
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

/* The cloud router, unless the arguments "rp-router" and "rp-router-port"
 * name another. */
static const char *VARURORI_DEFAULT_ROUTER_HOST = "rp-router.vexa.cloud";
static const uint16_t VARURORI_DEFAULT_ROUTER_PORT = 8080;

static const char *TAG = "VaruRori";
static const char *VARURORI_CORE_FUNCTION = "STRING(Core)";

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

/* 1 the client exists, 0 made, -1 failed. */
static int VaruRori_StartCloud(void)
{
    const char *host = Args_Read("rp-router");
    if (!host[0])
        host = VARURORI_DEFAULT_ROUTER_HOST;
    uint16_t port = VARURORI_DEFAULT_ROUTER_PORT;
    const char *portText = Args_Read("rp-router-port");
    if (portText[0]) {
        char *end = NULL;
        unsigned long value = strtoul(portText, &end, 10);
        if (*end == '\0' && value > 0 && value <= 65535)
            port = (uint16_t)value;
        else
            NLOG_WRN(TAG, "rp-router-port \"%s\" is not a port number; using %u", portText, (unsigned)port);
    }
    ComValue clientId;
    ComValue_Clear(&clientId);
    ComID_ToComValue(&g_VaruRori.deviceId, &clientId);
    return CloudClient_InitializeGlobal(host, port, &clientId);
}

/* The core session on the provisioned network; without it the core goes on. */
static void VaruRori_OpenCoreSession(void)
{
    if (CloudClientNetwork_InitializeGlobal(&g_VaruRori.networkId) < 0)
        return;
    ComValue function;
    ComValue_Parse(VARURORI_CORE_FUNCTION, &function);
    if (CloudClientNetwork_OpenSession(g_CloudNetwork, &function, NULL, NULL, &g_VaruRori.coreSession) != 0) {
        g_VaruRori.coreSession = NULL;
        return;
    }
    CloudClientSession_OnMessage(g_VaruRori.coreSession, &g_VaruRori, VaruRori_JSONMessageReceived);
    if (g_VaruRori.coreSession->session)
        EventHooks_Hook(&g_VaruRori.coreSession->session->hooks, NULL, VaruRori_SessionEvent);
}

/* 0 joined or nothing to join (the provisioned network is the home one);
 * -1 no cloud client, -2 the device id is not a UUID, -3 no network, -4 no
 * session. */
static int VaruRori_HomeNetwork_Join(void)
{
    if (!g_CloudClient)
        return -1;
    if (g_VaruRori.homeNetwork)
        return 0;
    ComValue homeId;
    ComValue_Clear(&homeId);
    ComID_ToComValue(&g_VaruRori.deviceId, &homeId);
    if (homeId.type != UUID)
        return -2;
    if (g_VaruRori.networkId.type != NONE && ComValue_Compare(&g_VaruRori.networkId, &homeId) == 0) {
        NLOG_WRN(TAG, "Home network: the provisioned network id equals the device id \xe2\x80\x94 not joined twice");
        return 0;
    }
    CloudClientNetwork *network = NULL;
    if (CloudClient_GetNetwork(g_CloudClient, &homeId, &network) != 0 &&
        CloudClient_NewNetwork(g_CloudClient, &homeId, &network) != 0)
        network = NULL;
    if (!network) {
        NLOG_ERR(TAG, "Home network: could not join");
        return -3;
    }
    ComValue function;
    ComValue_Parse(VARURORI_CORE_FUNCTION, &function);
    CloudClientSession *session = NULL;
    if (CloudClientNetwork_OpenSession(network, &function, NULL, NULL, &session) != 0 || !session ||
        !session->session) {
        NLOG_ERR(TAG, "Home network: could not open the Core session");
        CloudClient_RemoveNetwork(g_CloudClient, &network);
        return -4;
    }
    if (network->device)
        network->device->answersDeviceRequests = 0;
    CloudClientSession_OnMessage(session, session->session, VaruRori_HomeJSONMessageReceived);
    EventHooks_Hook(&session->session->hooks, NULL, VaruRori_HomeSessionEvent);
    g_VaruRori.homeNetwork = network;
    g_VaruRori.homeSession = session;
    return 0;
}

static void VaruRori_HomeNetwork_Leave(void)
{
    if (!g_VaruRori.homeNetwork)
        return;
    if (g_VaruRori.homeSession)
        CloudClientSession_OnMessage(g_VaruRori.homeSession, NULL, NULL);
    CloudClientNetwork *network = g_VaruRori.homeNetwork;
    g_VaruRori.homeSession = NULL;
    g_VaruRori.homeNetwork = NULL;
    CloudClient_RemoveNetwork(g_CloudClient, &network);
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

    Auth_Client_InitializeGlobal();
    VaruRori_InitializeKey();
    OwnerTrust_Initialize();
    OwnerTrust_CloudSync_BootVerify();
    OwnerTrust_Attest_Initialize();
    OwnerTrust_Factory_Initialize();

    BridgeHandler_Initialize();
    if (VaruRori_StartCloud() >= 0) {
        VaruRori_OpenCoreSession();
        int home = VaruRori_HomeNetwork_Join();
        if (home < 0)
            NLOG_WRN(TAG, "VaruRori_HomeNetwork_Join: %i", home);
        VaruRori_UpdateCloudClientData();
    }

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
    if (g_CloudClient && g_AuthClient)
        CloudClient_CheckLink(g_CloudClient, VaruRori_AuthSessionUp(), now);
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
    VaruRori_HomeNetwork_Leave();
    g_VaruRori.coreSession = NULL;
    CloudClientNetwork_DisposeGlobal();
    CloudClient_DisposeGlobal();
    /* Ends the bus registry when no cloud client did. */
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

wComSession *VaruRori_GetCoreSession(void)
{
    return g_VaruRori.coreSession ? g_VaruRori.coreSession->session : NULL;
}

int VaruRori_AuthSessionUp(void)
{
    return g_AuthClient && g_AuthClient->encryptedSession != NULL ? 1 : 0;
}

json_t *VaruRori_GetCentralData(void)
{
    return g_CloudClient ? g_CloudClient->centralData : NULL;
}

void VaruRori_CentralDataUpdated(void)
{
    if (g_CloudClient)
        CloudClient_CentralData_Updated(g_CloudClient);
}
