/*
 * Finds devices on the local network and gives the "SHELLY" devices of the device manager their
 * regular step. A scan feeds addresses from mDNS answers, client requests and a sweep of the
 * private subnets into a fixed set of HTTP probe slots; answers that carry a MAC go to the found
 * table, which scan clients and address lookups read. ShellyService_Work drives this: mDNS first,
 * then a running scan, then the devices, which can cause an automatic scan when one is unresolved.
 * Everything shares one state object without locks, so the calls must come from one thread.
 */
#include "Libs/Shelly/ShellyService.h"

#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Services/Services.h"
#include "Libs/Shelly/ShellyDescriptor.h"
#include "Libs/Shelly/ShellyDevice.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static const char *TAG = "ShellyService";

ShellyService *g_ShellyService = NULL;

// These two belong together: a list must be released by the function that matches its source, so
// replace both or neither. Passing NULL for both restores the system's pair.
static ShellyInterfaceGet s_GetInterfaces = getifaddrs;
static ShellyInterfaceFree s_FreeInterfaces = freeifaddrs;

void ShellyService_SetInterfaceSource(ShellyInterfaceGet get, ShellyInterfaceFree release)
{
    s_GetInterfaces = get ? get : getifaddrs;
    s_FreeInterfaces = release ? release : freeifaddrs;
}

/* ---- life cycle ---- */

int ShellyService_Initialize(void)
{
    if (g_ShellyService)
        return 1;
    ShellyService *state = (ShellyService *)WAllocator_Calloc(sizeof(ShellyService));
    if (!state)
        return -1;
    Mdns_Browser_Init(&state->browser);
    int result = Services_Register(SHELLYSERVICE_UUID, SHELLYSERVICE_NAME, SHELLYSERVICE_ICON, 1, &state->service);
    if (result != 0) {
        NLOG_ERR(TAG, "Services_Register failed: %d", result);
        WAllocator_Free(state);
        return -2;
    }
    // The record exists only once Services_Register has filled state->service, so the callbacks
    // are set after it. The global is set last, which leaves it NULL on both failure paths.
    state->service->callbacks.ctx = state;
    state->service->callbacks.OnStart = ShellyService_Start;
    state->service->callbacks.OnWork = ShellyService_Work;
    state->service->callbacks.OnStop = ShellyService_Stop;
    g_ShellyService = state;
    return 0;
}

static int ShellyService_IsShelly(const VirtualDevice *device)
{
    return device->model && device->model->modelId && strcmp(device->model->modelId, SHELLY_MODEL_ID) == 0;
}

/* The devices' objects go with the service: the device manager frees
 * devices without calling their model. */
static void ShellyService_FreeDevices(void)
{
    if (!g_VirtualManager)
        return;
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        // A device without an owner has no object to free.
        if (ShellyService_IsShelly(device) && device->owner)
            Shelly_Destroy(NULL, device->id.text);
    }
}

void ShellyService_Dispose(void)
{
    ShellyService *state = g_ShellyService;
    if (!state)
        return;
    /* The registry, when it is being disposed, has stopped and freed the
     * service's record already (the controller's stop, which calls this,
     * comes after it); only a record it still lists is ours to stop. */
    Service *service = NULL;
    // The pointers are compared before anything is read through state->service, which may already
    // point to a freed record.
    if (Services_Get(SHELLYSERVICE_UUID, &service) == 0 && service == state->service) {
        // With the callbacks cleared, unregistering cannot call back into the state that is about
        // to be freed; that is why ShellyService_Stop is called directly here.
        memset(&service->callbacks, 0, sizeof(service->callbacks));
        if (service->running)
            ShellyService_Stop(state);
        Services_Unregister(service);
    }
    // Requests still in flight outlast the state. Their probes are cut loose, and
    // ShellyService_OnIdentify then frees the probe and returns without touching the state. This
    // must come before the state is freed.
    for (ShellyProbeSlot &slot : state->probes)
        if (slot.probe)
            slot.probe->service = NULL;
    VirtualManagerModel *model = VirtualManager_GetModel(SHELLY_MODEL_ID);
    // The model stays registered after the service is gone, so its pointer to this state and its
    // scan hook are withdrawn, but only if the context is still this state.
    if (model && model->context == state) {
        model->context = NULL;
        model->scan = NULL;
    }
    ShellyService_FreeDevices();
    g_ShellyService = NULL;
    WAllocator_Free(state);
}

int ShellyService_Start(void *context)
{
    ShellyService *state = (ShellyService *)context;
    // A missing catalog is not fatal: ShellyService_RecordFound falls back to a generic name and
    // image.
    if (ShellyDescriptor_Load() != 0)
        NLOG_ERR(TAG, "ShellyDescriptor_Load failed (continuing with empty catalog)");
    Shelly_Register();
    VirtualManagerModel *model = VirtualManager_GetModel(SHELLY_MODEL_ID);
    if (model) {
        model->context = state;
        model->scan = ShellyService_ModelScan;
    }
    Mdns_Browser_Init(&state->browser);
    // Without a socket the service still runs: mDNS work is skipped, while the subnet sweep and
    // the addresses given by clients go on. ShellyService_Stop closes the socket only when this
    // flag is set.
    state->mdnsOpen = Mdns_Browser_OpenSocket(&state->browser) == 0;
    if (!state->mdnsOpen)
        NLOG_ERR(TAG, "Mdns_Browser_OpenSocket failed");
    return 0;
}

int ShellyService_Stop(void *context)
{
    ShellyService *state = (ShellyService *)context;
    if (state->mdnsOpen) {
        Mdns_Browser_CloseSocket(&state->browser);
        state->mdnsOpen = 0;
    }
    ShellyDescriptor_Dispose();
    return 0;
}

/* ---- targets and subnets ---- */

int ShellyService_EnqueueTarget(ShellyService *state, const char *address)
{
    // Results: -2 not an IPv4 text, 1 already listed, -1 list full, 0 added. Targets already
    // handed out stay in the list, so the duplicate check also stops an address from being queued
    // twice within one scan. ShellyService_CollectMdns depends on this, as it offers the same
    // entries at each step.
    if (!Shelly_IsIPv4(address))
        return -2;
    for (int32_t i = 0; i < state->targetCount; i++)
        if (strcmp(state->targets[i], address) == 0)
            return 1;
    if (state->targetCount >= SHELLYSERVICE_TARGETS)
        return -1;
    snprintf(state->targets[state->targetCount++], SHELLYSERVICE_ADDRESS_SIZE, "%s", address);
    return 0;
}

static int ShellyService_IsPrivate(const uint8_t *a)
{
    // The private ranges 10/8, 172.16/12 and 192.168/16. The mask keeps the upper four bits of the
    // second octet: 172.31 gives 16 and passes, 172.32 gives 32 and does not.
    return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

/* One interface's subnet: 1 taken, 0 not. */
static int ShellyService_AddSubnet(ShellyService *state, const struct ifaddrs *ifa)
{
    const uint32_t wanted = IFF_UP;
    if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || !ifa->ifa_netmask ||
        (ifa->ifa_flags & wanted) != wanted || (ifa->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)))
        return 0;
    // sin_addr is in network byte order, so a[0] is the first octet of the address on any host.
    const uint8_t *a = (const uint8_t *)&((const struct sockaddr_in *)ifa->ifa_addr)->sin_addr;
    const uint8_t *m = (const uint8_t *)&((const struct sockaddr_in *)ifa->ifa_netmask)->sin_addr;
    if (!ShellyService_IsPrivate(a) || state->subnetCount >= SHELLYSERVICE_SUBNETS)
        return 0;
    char prefix[SHELLYSERVICE_ADDRESS_SIZE];
    snprintf(prefix, sizeof(prefix), "%u.%u.%u.", a[0], a[1], a[2]);
    // One entry per three-octet prefix, so two interfaces on the same network, such as cable and
    // wireless, do not have it swept twice. The first one listed wins.
    for (int32_t i = 0; i < state->subnetCount; i++)
        if (strcmp(state->subnets[i].prefix, prefix) == 0)
            return 0;
    int32_t first = 1, last = 254;
    if (m[0] == 255 && m[1] == 255 && m[2] == 255) {
        first = (a[3] & m[3]) + 1;
        last = (a[3] | (uint8_t)~m[3]) - 1;
    }
    // True for /31 and /32, which leave no other host between the network and broadcast addresses.
    if (first > last)
        return 0;
    ShellySubnet *subnet = &state->subnets[state->subnetCount++];
    snprintf(subnet->prefix, sizeof(subnet->prefix), "%s", prefix);
    subnet->nextHost = first;
    subnet->lastHost = last;
    subnet->ownHost = a[3];
    return 1;
}

int ShellyService_DetectSubnets(ShellyService *state, const struct ifaddrs *list)
{
    int taken = 0;
    for (const struct ifaddrs *ifa = list; ifa; ifa = ifa->ifa_next)
        taken += ShellyService_AddSubnet(state, ifa);
    return taken;
}

static void ShellyService_DetectInterfaces(ShellyService *state)
{
    // Each scan sweeps from the start again and picks up interface changes. If the interfaces
    // cannot be listed, there are simply no subnets and the scan works on targets alone.
    memset(state->subnets, 0, sizeof(state->subnets));
    state->subnetCount = 0;
    state->currentSubnet = 0;
    struct ifaddrs *list = NULL;
    if (s_GetInterfaces(&list) != 0)
        return;
    ShellyService_DetectSubnets(state, list);
    s_FreeInterfaces(list);
}

int ShellyService_NextAddress(ShellyService *state, char *out)
{
    // Targets come before the sweep, since they are known or likely devices; one that arrives in
    // the middle of a sweep is handed out next. Each call uses up the address it returns.
    if (state->nextTarget < state->targetCount) {
        snprintf(out, SHELLYSERVICE_ADDRESS_SIZE, "%s", state->targets[state->nextTarget++]);
        return 1;
    }
    while (state->currentSubnet < state->subnetCount) {
        ShellySubnet *subnet = &state->subnets[state->currentSubnet];
        // The own address is skipped before the range check, because the skip can run past the
        // end: with own and last host both 254, nextHost becomes 255 and the subnet is finished.
        if (subnet->nextHost == subnet->ownHost)
            subnet->nextHost++;
        if (subnet->nextHost > subnet->lastHost) {
            state->currentSubnet++;
            continue;
        }
        // The precision of 12 fits the longest prefix, such as "192.168.100.", and the cast limits
        // the host to three digits, so the text has at most 15 characters.
        snprintf(out, SHELLYSERVICE_ADDRESS_SIZE, "%.12s%u", subnet->prefix, (unsigned)(uint8_t)subnet->nextHost++);
        return 1;
    }
    return 0;
}

/* ---- mDNS ---- */

static void ShellyService_BrowseQuery(ShellyService *state)
{
    if (!state->mdnsOpen)
        return;
    Mdns_Browser_Query(&state->browser, "_shelly._tcp.local");
    // The general web service type also brings answers from unrelated devices;
    // ShellyService_CollectMdns sorts them out by name.
    Mdns_Browser_Query(&state->browser, "_http._tcp.local");
}

void ShellyService_CollectMdns(ShellyService *state)
{
    for (int i = 0; i < Mdns_Browser_Count(&state->browser); i++) {
        const MdnsBrowserEntry *entry = Mdns_Browser_Get(&state->browser, i);
        // Either name is enough, in any letter case. This only selects whom to probe; whether it
        // is recorded depends on the "/shelly" answer.
        if (!entry || !entry->hasIPv4 || (!strcasestr(entry->host, "shelly") && !strcasestr(entry->instance, "shelly")))
            continue;
        char address[SHELLYSERVICE_ADDRESS_SIZE];
        snprintf(address, sizeof(address), "%u.%u.%u.%u", entry->ipv4[0], entry->ipv4[1], entry->ipv4[2],
                 entry->ipv4[3]);
        ShellyService_EnqueueTarget(state, address);
    }
}

/* ---- probes ---- */

static int ShellyService_FreeSlot(ShellyService *state)
{
    for (int32_t i = 0; i < SHELLYSERVICE_PROBES; i++)
        if (!state->probes[i].busy)
            return i;
    return -1;
}

/* 0 started, -1 not. */
static int ShellyService_StartProbe(ShellyService *state, int32_t index, const char *address)
{
    ShellyProbe *probe = (ShellyProbe *)WAllocator_Calloc(sizeof(ShellyProbe));
    if (!probe)
        return -1;
    probe->service = state;
    probe->slot = index;
    // The slot is filled before the request starts, so that ShellyService_OnIdentify finds its
    // address and the in-flight count is right whenever the answer comes.
    ShellyProbeSlot *slot = &state->probes[index];
    snprintf(slot->address, sizeof(slot->address), "%s", address);
    slot->busy = 1;
    slot->probe = probe;
    state->probesInFlight++;
    SimpleHTTPClientConfig config;
    memset(&config, 0, sizeof(config));
    snprintf(config.url, sizeof(config.url), "http://%s/shelly", address);
    config.timeout = SHELLYSERVICE_PROBE_TIMEOUT;
    config.quiet = 1;
    config.context = probe;
    config.callback = ShellyService_OnIdentify;
    // Once started, the request's callback owns the probe and frees it. Otherwise the slot, the
    // count and the probe are taken back here.
    if (SimpleHTTPClient_GET(&config) == 0)
        return 0;
    slot->busy = 0;
    slot->probe = NULL;
    state->probesInFlight--;
    WAllocator_Free(probe);
    return -1;
}

void ShellyService_PumpProbe(ShellyService *state)
{
    while (state->probesInFlight < SHELLYSERVICE_PROBES) {
        int32_t index = ShellyService_FreeSlot(state);
        char address[SHELLYSERVICE_ADDRESS_SIZE];
        // The slot is checked first because ShellyService_NextAddress uses up an address, which
        // would be lost without a slot to put it in.
        if (index < 0 || !ShellyService_NextAddress(state, address))
            return;
        // A request that cannot start ends the pumping for this step, instead of running through
        // the remaining addresses while none can be sent.
        if (ShellyService_StartProbe(state, index, address) != 0)
            return;
    }
}

static void ShellyService_RecordFound(ShellyService *state, const char *address, const ShellyIdentity *identity)
{
    ShellyFound *found = NULL;
    // The MAC is the key: a device that answers at a second address keeps its entry and gets the
    // newer address. With the table full, known devices are still updated and new ones are
    // dropped.
    for (int32_t i = 0; i < state->foundCount && !found; i++)
        if (strcasecmp(state->found[i].identity.mac, identity->mac) == 0)
            found = &state->found[i];
    if (!found && state->foundCount < SHELLYSERVICE_FOUND)
        found = &state->found[state->foundCount++];
    if (!found)
        return;
    snprintf(found->address, sizeof(found->address), "%s", address);
    found->identity = *identity;
    json_t *descriptor = ShellyDescriptor_Match(identity);
    const char *name = json_string_value(json_object_get(descriptor, "name"));
    const char *image = json_string_value(json_object_get(descriptor, "image"));
    snprintf(found->name, sizeof(found->name), "%s", name ? name : "Shelly");
    snprintf(found->image, sizeof(found->image), "%s", image ? image : "shelly_generic");
}

void ShellyService_OnIdentify(void *context, int event, SimpleHTTPClient *client)
{
    // Progress leaves the request open. Any other event is taken as the final one and frees the
    // probe, so it may come only once per request.
    if (event == SimpleHTTPClient_Event_Progress)
        return;
    ShellyProbe *probe = (ShellyProbe *)context;
    ShellyService *state = probe->service;
    int32_t index = probe->slot;
    WAllocator_Free(probe);
    // The state is NULL when ShellyService_Dispose ran while the request was under way.
    if (!state || index < 0 || index >= SHELLYSERVICE_PROBES)
        return;
    ShellyProbeSlot *slot = &state->probes[index];
    ShellyIdentity identity;
    // Other web servers may answer with JSON too, and parsing accepts any valid JSON, so a
    // document without a MAC is not recorded.
    if (event == SimpleHTTPClient_Event_Done &&
        ShellyIdentity_Parse((const char *)Buffer_GetReadPtr(&client->response), &identity) == 0 && identity.mac[0])
        ShellyService_RecordFound(state, slot->address, &identity);
    slot->busy = 0;
    slot->probe = NULL;
    state->probesInFlight--;
}

/* ---- scans ---- */

void ShellyService_StartScan(ShellyService *state, uint64_t now)
{
    // With probes still out, a scan is being restarted over a running one, and its targets and
    // results are kept. Otherwise the found table is emptied here and not at the end of a scan, so
    // ShellyService_LookupIP can use the results until the next scan begins.
    if (state->probesInFlight == 0) {
        state->foundCount = 0;
        state->targetCount = 0;
        state->nextTarget = 0;
    }
    state->scanState = 1;
    state->scanEnd = now + SHELLYSERVICE_SCAN_TIME;
    state->lastScanBrowse = now;
    ShellyService_DetectInterfaces(state);
    ShellyService_BrowseQuery(state);
}

static void ShellyService_StepScan(ShellyService *state, uint64_t now)
{
    if (now >= state->lastScanBrowse + SHELLYSERVICE_SCAN_BROWSE) {
        state->lastScanBrowse = now;
        ShellyService_BrowseQuery(state);
    }
    // Collecting before pumping lets an address just learned by mDNS be probed in the same step.
    ShellyService_CollectMdns(state);
    ShellyService_PumpProbe(state);
    // scanEnd is the shortest duration, not a limit: after it the scan still goes on until all
    // targets and subnet hosts are handed out and the last probe has ended.
    if (now < state->scanEnd || state->probesInFlight > 0 || state->nextTarget < state->targetCount ||
        state->currentSubnet < state->subnetCount)
        return;
    state->scanState = 0;
    // Only a scan that a client waits for leaves a result to fetch. A result kept from an
    // automatic scan would be given to a later client in place of a new scan.
    state->scanResultReady = !state->automaticScan;
    state->automaticScan = 0;
}

/* Every "SHELLY" device's step: 1 when one of them is unresolved. Sets
 * *count to the number of devices. */
static int ShellyService_StepDevices(ShellyService *state, uint64_t now, int *count)
{
    int unresolved = 0;
    *count = 0;
    if (!g_VirtualManager)
        return 0;
    for (LinkedListNode *node = g_VirtualManager->devices.head; node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (!ShellyService_IsShelly(device))
            continue;
        (*count)++;
        // A device without an object is counted but not stepped; the count alone keeps
        // ShellyService_Work from returning 1.
        ShellyDevice *object = (ShellyDevice *)device->owner;
        if (!object)
            continue;
        ShellyDevice_Work(object, &state->browser, now);
        // The flag is gathered without leaving the loop, so one unresolved device does not keep
        // the later ones from their step.
        unresolved |= ShellyDevice_IsUnresolved(object);
    }
    return unresolved;
}

int ShellyService_Work(void *context, uint64_t now)
{
    ShellyService *state = (ShellyService *)context;
    if (state->mdnsOpen) {
        Mdns_Browser_Poll(&state->browser);
        Mdns_Browser_Tick(&state->browser, (uint32_t)(now / 1000));
        // 0 means no query was sent yet, so the first step asks at once. A running scan sends its
        // own queries at a shorter rhythm of its own in ShellyService_StepScan.
        if (state->scanState == 0 && (state->lastIdleBrowse == 0 || now >= state->lastIdleBrowse + SHELLYSERVICE_IDLE_BROWSE)) {
            state->lastIdleBrowse = now;
            ShellyService_BrowseQuery(state);
        }
    }
    if (state->scanState == 1)
        ShellyService_StepScan(state, now);
    int count = 0;
    int unresolved = ShellyService_StepDevices(state, now, &count);
    // nextAutomaticScan starts at 0, so the first unresolved device causes a scan at once; after
    // that a device that stays away causes at most one per SHELLYSERVICE_AUTO_SCAN.
    if (unresolved && state->scanState == 0 && now >= state->nextAutomaticScan) {
        state->nextAutomaticScan = now + SHELLYSERVICE_AUTO_SCAN;
        state->automaticScan = 1;
        ShellyService_StartScan(state, now);
        return 0;
    }
    // 1 only when there is neither a device to step nor a scan to finish.
    return count == 0 && state->scanState == 0 ? 1 : 0;
}

/* ---- the scan handler ---- */

static json_t *ShellyService_FoundJSON(const ShellyFound *found)
{
    const ShellyIdentity *id = &found->identity;
    /* The catalog matches later generations on their model code, so that
     * is what a device made from this entry must carry; the app name is
     * its own member. */
    const char *model = id->gen == 1 ? id->type : id->model[0] ? id->model : id->app;
    // The texts are arrays inside the entry or literals, so none is NULL, which json_pack would
    // refuse for "s".
    return json_pack("{s:s, s:i, s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:s, s:b}", "mac", id->mac, "gen", (int)id->gen,
                     "model", model, "type", id->type, "app", id->app, "profile", id->profile, "name", found->name,
                     "image", found->image, "ip", found->address, "vendor", "SHELLY", "auth", id->auth ? 1 : 0);
}

// Meant to be called repeatedly. The first call starts a scan and reports not done; calls during
// the scan return what has been found so far, the whole list each time; the first call after its
// end returns the final list with done set and clears scanResultReady, so the call after that
// starts a new scan.
void ShellyService_ModelScan(void *context, json_t *request, json_t *devices, uint8_t *done)
{
    ShellyService *state = context ? (ShellyService *)context : g_ShellyService;
    // Without a service no scan can ever finish, so done is set to end the client's waiting.
    if (!state) {
        if (done)
            *done = 1;
        return;
    }
    if (state->scanState == 0 && !state->scanResultReady)
        ShellyService_StartScan(state, SystemMonotonicMS(NULL));
    else if (state->scanState == 1)
        state->automaticScan = 0;   /* a client waits for this one too */
    size_t index;
    json_t *ip;
    // Queued after the scan has started, because ShellyService_StartScan empties the target list.
    // Texts that are not IPv4 addresses are turned away by ShellyService_EnqueueTarget.
    json_array_foreach(json_object_get(request, "ips"), index, ip) {
        const char *text = json_string_value(ip);
        if (text && text[0])
            ShellyService_EnqueueTarget(state, text);
    }
    for (int32_t i = 0; devices && i < state->foundCount; i++)
        json_array_append_new(devices, ShellyService_FoundJSON(&state->found[i]));
    uint8_t finished = state->scanState == 0;
    if (finished)
        state->scanResultReady = 0;
    if (done)
        *done = finished;
}

int ShellyService_LookupIP(const char *mac, char *address, int size)
{
    ShellyService *state = g_ShellyService;
    if (!state || !mac || !mac[0] || !address || size <= 0)
        return 0;
    // Reads the table of the latest scan, which may still be filling, so a device can be missing
    // for a while after a scan starts. On 0 the caller's address is left unchanged.
    for (int32_t i = 0; i < state->foundCount; i++) {
        const ShellyFound *found = &state->found[i];
        if (found->address[0] && strcasecmp(found->identity.mac, mac) == 0) {
            snprintf(address, (size_t)size, "%s", found->address);
            return 1;
        }
    }
    return 0;
}
