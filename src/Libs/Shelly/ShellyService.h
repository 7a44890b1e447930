/* The service "Shelly": finds Shelly devices on the LAN and runs them.
 *
 * It loads the catalog (ShellyDescriptor.h), registers the "SHELLY" device
 * model (ShellyDevice.h) with its scan handler, keeps an mDNS browser
 * listening, and finds devices by sending "http://%s/shelly" probes to
 * candidate addresses: those whose mDNS names mention "shelly", those a
 * client names in a scan's "ips", and every host of the controller's
 * private IPv4 subnets (10/8, 172.16/12, 192.168/16; never a public one).
 * Only dotted-quad IPv4 texts are probed. Its step also runs every
 * "SHELLY" device and starts a scan by itself, at most every 300 s, when a
 * device has lost its address.
 *
 * A scan lasts at least 25 s and until every probe is answered; at most
 * 24 probes are in flight, each with a 600 ms time-out. Found devices are
 * kept by MAC (64 at most); a device that answers without a MAC is not
 * listed.
 *
 * The interfaces come from getifaddrs unless a test puts in a list of its
 * own. Single thread. */
#pragma once

#include "Libs/MDNS/Vexa_MDNS_Browser.h"
#include "Libs/Shelly/ShellyIdentity.h"

#include <jansson.h>
#include <stdint.h>

struct Service;
struct ifaddrs;
struct SimpleHTTPClient;

constexpr const char *SHELLYSERVICE_UUID = "b6d2e7a1-9c34-4f81-bf2a-7e1c5d3a9088";
constexpr const char *SHELLYSERVICE_NAME = "Shelly";
constexpr const char *SHELLYSERVICE_ICON = "0000000";
constexpr int32_t SHELLYSERVICE_PROBES = 24;
constexpr int32_t SHELLYSERVICE_TARGETS = 320;
constexpr int32_t SHELLYSERVICE_SUBNETS = 8;
constexpr int32_t SHELLYSERVICE_FOUND = 64;
constexpr uint32_t SHELLYSERVICE_ADDRESS_SIZE = 16;
constexpr uint64_t SHELLYSERVICE_PROBE_TIMEOUT = 600;
constexpr uint64_t SHELLYSERVICE_SCAN_TIME = 25000;
constexpr uint64_t SHELLYSERVICE_SCAN_BROWSE = 1000;       /* browse queries while scanning */
constexpr uint64_t SHELLYSERVICE_IDLE_BROWSE = 30000;      /* and while idle */
constexpr uint64_t SHELLYSERVICE_AUTO_SCAN = 300000;       /* between automatic scans */

typedef struct ShellyProbeSlot {
    char address[SHELLYSERVICE_ADDRESS_SIZE];
    uint8_t busy;
    struct ShellyProbe *probe;      /* the request's record while busy */
} ShellyProbeSlot;

/* One probe in flight; service NULL once the service is gone. */
typedef struct ShellyProbe {
    struct ShellyService *service;
    int32_t slot;
} ShellyProbe;

typedef struct ShellySubnet {
    char prefix[SHELLYSERVICE_ADDRESS_SIZE];    /* "%u.%u.%u." */
    int32_t nextHost;
    int32_t lastHost;
    int32_t ownHost;                /* never probed */
} ShellySubnet;

typedef struct ShellyFound {
    char address[SHELLYSERVICE_ADDRESS_SIZE];
    ShellyIdentity identity;
    char name[64];
    char image[40];
} ShellyFound;

typedef struct ShellyService {
    struct Service *service;
    Mdns_Browser browser;
    uint8_t mdnsOpen;
    int32_t scanState;              /* 0 idle, 1 scanning */
    uint8_t scanResultReady;        /* a client's scan finished and was not fetched yet */
    uint8_t automaticScan;          /* the running scan is for an unresolved device */
    uint64_t nextAutomaticScan;     /* monotonic ms */
    uint64_t scanEnd;
    uint64_t lastScanBrowse;
    uint64_t lastIdleBrowse;
    ShellyProbeSlot probes[SHELLYSERVICE_PROBES];
    int32_t probesInFlight;
    char targets[SHELLYSERVICE_TARGETS][SHELLYSERVICE_ADDRESS_SIZE];
    int32_t targetCount;
    int32_t nextTarget;
    ShellySubnet subnets[SHELLYSERVICE_SUBNETS];
    int32_t subnetCount;
    int32_t currentSubnet;
    ShellyFound found[SHELLYSERVICE_FOUND];
    int32_t foundCount;
} ShellyService;

/* NULL until initialized and after disposal. */
extern ShellyService *g_ShellyService;

/* 0; 1 it exists; -1 no memory; -2 Services_Register failed (logged, the
 * state freed). */
int ShellyService_Initialize(void);
/* Frees the state and the objects of the "SHELLY" devices. */
void ShellyService_Dispose(void);

/* The service callbacks. Work: 1 when there is no "SHELLY" device and no
 * scan runs (the service sleeps 1000 ms), else 0. */
int ShellyService_Start(void *context);
int ShellyService_Work(void *context, uint64_t now);
int ShellyService_Stop(void *context);

/* The "SHELLY" model's scan handler: starts a scan when none runs and no
 * client result waits, adds the request's "ips", appends what was found
 * and sets *done once the scan is over. */
void ShellyService_ModelScan(void *context, json_t *request, json_t *devices, uint8_t *done);
/* 1 with the address of the found device of that MAC (any case), else 0
 * (also for no MAC, no output or size <= 0). */
int ShellyService_LookupIP(const char *mac, char *address, int size);

/* The parts of the step, for the tests. */
void ShellyService_StartScan(ShellyService *state, uint64_t now);
/* Subnets of the list (up to 8 distinct ones): how many were taken. */
int ShellyService_DetectSubnets(ShellyService *state, const struct ifaddrs *list);
/* 0 added; 1 already held; -1 held 320; -2 not a dotted-quad address. */
int ShellyService_EnqueueTarget(ShellyService *state, const char *address);
void ShellyService_CollectMdns(ShellyService *state);
/* The next address to probe into out (16 bytes): a target first, then
 * the sweep, never the controller's own host. 1, or 0 when none is left. */
int ShellyService_NextAddress(ShellyService *state, char *out);
void ShellyService_PumpProbe(ShellyService *state);
void ShellyService_OnIdentify(void *context, int event, struct SimpleHTTPClient *client);

/* The interface list's source (NULL and NULL: getifaddrs and freeifaddrs). */
typedef int (*ShellyInterfaceGet)(struct ifaddrs **out);
typedef void (*ShellyInterfaceFree)(struct ifaddrs *list);
void ShellyService_SetInterfaceSource(ShellyInterfaceGet get, ShellyInterfaceFree release);
