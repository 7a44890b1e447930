/*
 * Runs a Shelly product as a virtual device over HTTP. Creation turns the matched descriptor into
 * legs, each tied to a virtual point: a settable leg sends commands, a polled one reads state.
 * ShellyDevice_Work drives it all: it finds an address, has the device behind it confirm its MAC,
 * and only then lets the legs send requests. Replies arrive later through callbacks that carry a
 * request record, which outlives the device if necessary. Failures end the address's validity, so
 * the next step looks it up again.
 */
#include "Libs/Shelly/ShellyDevice.h"

#include "Libs/JSON/JSON.h"
#include "Libs/MDNS/Vexa_MDNS_Browser.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Shelly/ShellyDescriptor.h"
#include "Libs/Shelly/ShellyService.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static const char *TAG = "ShellyDevice";

int Shelly_IsIPv4(const char *text)
{
    struct in_addr address;
    // The length check makes sure that an accepted text fits the address buffers uncut; inet_pton
    // returns 1 only for a complete dotted address.
    return text && strlen(text) < SHELLYDEVICE_ADDRESS_SIZE && inet_pton(AF_INET, text, &address) == 1;
}

/* ---- model and objects ---- */

VirtualManagerModel *Shelly_Register(void)
{
    // A model that is already registered is reused, so calling this again only sets the two
    // callbacks once more.
    VirtualManagerModel *model = VirtualManager_GetModel(SHELLY_MODEL_ID);
    if (!model)
        model = VirtualManager_RegisterModel(NULL, "device", SHELLY_MODEL_ID, SHELLY_MODEL_NAME);
    if (!model) {
        NLOG_ERR(TAG, "Shelly_Register: RegisterModel failed");
        return NULL;
    }
    model->create = Shelly_Create;
    model->destroy = Shelly_Destroy;
    return model;
}

static char *ShellyDevice_CopyText(json_t *object, const char *key)
{
    // Gives NULL for a missing or non-text member; ShellyDevice_WorkLeg skips a leg that lacks its
    // template or poll path. The copy makes the leg independent of the catalog, whose descriptors
    // vanish with the next load.
    const char *text = json_string_value(json_object_get(object, key));
    return text ? strdup_(text) : NULL;
}

void ShellyDevice_AddLeg(ShellyDevice *object, const char *name, uint8_t isOut, json_t *definition)
{
    // Points beyond the capacity of the leg array are left out without a message.
    if (object->legCount >= SHELLYDEVICE_LEGS || !json_is_object(definition))
        return;
    uint8_t type = JSON_getUInt8(definition, "type", BOOL, NULL);
    // The directions cross over: a settable "out" leg becomes an INPUT point, a polled "in" leg an
    // OUTPUT point.
    json_t *point = json_pack("{s:s, s:i, s:i}", "name", name, "direction",
                              isOut ? VirtualPointDirection_INPUT : VirtualPointDirection_OUTPUT, "type", type);
    VirtualPoint *created = NULL;
    if (!point || VirtualDevice_CreatePoint(object->device, point, &created) != 0) {
        NLOG_ERR(TAG, "Shelly_Create: CreatePoint(%s) failed", name);
        json_decref(point);
        return;
    }
    // The count grows only after the point exists, so every leg below legCount has been set up.
    // Legs are only appended, which keeps the index stored in a ShellyRequest valid for the
    // device's lifetime.
    ShellyLeg *leg = &object->legs[object->legCount++];
    memset(leg, 0, sizeof(*leg));
    leg->device = object;
    leg->point = created;
    leg->isOut = isOut;
    leg->type = type;
    if (isOut) {
        leg->setTemplate = ShellyDevice_CopyText(definition, "set");
        /* The first read of a point reports its stored value as new; taken
         * here, so that making a device or starting the controller sends
         * no command nobody wrote. */
        ComValue ignored;
        VirtualPoint_GetValue(created, &ignored);
        return;
    }
    leg->pollPath = ShellyDevice_CopyText(definition, "poll");
    leg->jsonPath = ShellyDevice_CopyText(definition, "path");
    leg->interval = JSON_getUInt32(definition, "interval", (uint32_t)SHELLYDEVICE_DEFAULT_INTERVAL, NULL);
}

static void ShellyDevice_FillFromData(ShellyDevice *object, json_t *data)
{
    // The MAC is brought into one spelling and written back, so the device's data and the object
    // agree on it.
    ShellyIdentity_CopyUpper(object->mac, sizeof(object->mac), JSON_getString(data, "mac", "", NULL));
    json_object_set_new(data, "mac", json_string(object->mac));
    object->gen = JSON_getInt(data, "gen", 1, NULL);
    const char *user = JSON_getString(data, "auth_user", "", NULL);
    // The user name alone decides: a password without a user is never sent.
    object->hasCredentials = user[0] != 0;
    snprintf(object->user, sizeof(object->user), "%s", user);
    snprintf(object->password, sizeof(object->password), "%s", JSON_getString(data, "auth_pass", "", NULL));
    // A stored address is only a starting point. Its validity and its verified flag are still zero
    // from the allocation, so the first step looks for a newer one and checks the result before
    // using it. Text that is not an IPv4 address leaves the field empty.
    const char *ip = JSON_getString(data, "ip", "", NULL);
    if (Shelly_IsIPv4(ip))
        snprintf(object->address, sizeof(object->address), "%s", ip);
}

static json_t *ShellyDevice_MatchData(json_t *data, int32_t gen)
{
    // Matching uses the identity fields saved in the device's data, so a device can be made while
    // the product itself is unreachable.
    ShellyIdentity identity;
    ShellyIdentity_Clear(&identity);
    identity.gen = gen;
    snprintf(identity.type, sizeof(identity.type), "%s", JSON_getString(data, "type", "", NULL));
    snprintf(identity.app, sizeof(identity.app), "%s", JSON_getString(data, "app", "", NULL));
    snprintf(identity.model, sizeof(identity.model), "%s", JSON_getString(data, "model", "", NULL));
    snprintf(identity.profile, sizeof(identity.profile), "%s", JSON_getString(data, "profile", "", NULL));
    return ShellyDescriptor_Match(&identity);
}

static void ShellyDevice_BuildLegs(ShellyDevice *object, json_t *descriptor)
{
    size_t index;
    json_t *point;
    json_array_foreach(json_object_get(descriptor, "points"), index, point) {
        const char *name = json_string_value(json_object_get(point, "name"));
        if (!name)
            continue;
        json_t *out = json_object_get(point, "out");
        json_t *in = json_object_get(point, "in");
        if (json_is_object(out))
            ShellyDevice_AddLeg(object, name, 1, out);
        if (!json_is_object(in))
            continue;
        // Two points of one device need different names, so a polled leg gets the suffix only when
        // a settable one shares its name: "relay0" with both parts gives "relay0" and
        // "relay0_state", a point with only "in" keeps its plain name.
        char stateName[128];
        snprintf(stateName, sizeof(stateName), json_is_object(out) ? "%s_state" : "%s", name);
        ShellyDevice_AddLeg(object, stateName, 0, in);
    }
}

int Shelly_Create(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    (void)model;
    (void)context;
    ShellyDevice *object = (ShellyDevice *)WAllocator_Calloc(sizeof(ShellyDevice));
    if (!object)
        return -1;
    // The device has to be set before the legs are built, since ShellyDevice_AddLeg creates its
    // points on it. The owner link the other way is set last, when the object is complete.
    object->device = device;
    LinkedList_Initialize(&object->requests);
    ShellyDevice_FillFromData(object, data);
    json_t *descriptor = ShellyDevice_MatchData(data, object->gen);
    // The image text belongs to the catalog, so json_string makes a copy for the device's data,
    // replacing an image already there.
    const char *image = json_string_value(json_object_get(descriptor, "image"));
    if (image)
        json_object_set_new(data, "image", json_string(image));
    ShellyDevice_BuildLegs(object, descriptor);
    device->owner = object;
    return 0;
}

static void ShellyDevice_Free(ShellyDevice *object)
{
    // Points go first, while object->device is still reachable through the object.
    for (int32_t i = 0; i < object->legCount; i++) {
        ShellyLeg *leg = &object->legs[i];
        if (leg->point)
            VirtualDevice_DestroyPoint(object->device, &leg->point);
        WAllocator_Free(leg->setTemplate);
        WAllocator_Free(leg->pollPath);
        WAllocator_Free(leg->jsonPath);
    }
    /* Replies still on their way find their record cut loose. */
    ShellyRequest *request;
    // The records themselves are not freed here, because the HTTP client still holds them as
    // callback context. With owner NULL, ShellyDevice_TakeReply frees each one when its final
    // event arrives and the callback does nothing more.
    while ((request = (ShellyRequest *)LinkedList_RemoveFirst(&object->requests)) != NULL)
        request->owner = NULL;
    LinkedList_Dispose(&object->requests);
    memset(object->password, 0, sizeof(object->password));
    WAllocator_Free(object);
}

int Shelly_Destroy(void *context, const char *deviceId)
{
    (void)context;
    VirtualDevice *device = NULL;
    if (!deviceId || VirtualManager_GetDeviceByID(deviceId, &device) != 0)
        return -1;
    ShellyDevice *object = (ShellyDevice *)device->owner;
    // The link is cleared before the object is freed, so the device never points to released
    // memory. A device without an object still counts as destroyed.
    device->owner = NULL;
    if (object && object->device == device)
        ShellyDevice_Free(object);
    return 0;
}

/* ---- requests ---- */

static void ShellyDevice_RequestFailed(ShellyDevice *object)
{
    // Ending the validity keeps the address but makes the next ShellyDevice_Work look for a better
    // one. The counter runs until a reply or a new address resets it.
    object->addressValidUntil = 0;
    object->failures++;
}

static void ShellyDevice_HttpGet(ShellyDevice *object, const char *path, int32_t kind, int32_t leg,
                                 SimpleHTTPClientCallback callback)
{
    // The record is owned by the request in flight and listed at the device only so that it can be
    // cut loose. From a successful start on, the callback frees it; on every failure path it is
    // freed here, which relies on the client not calling back after a nonzero result.
    ShellyRequest *request = (ShellyRequest *)WAllocator_Calloc(sizeof(ShellyRequest));
    if (!request || LinkedList_AddLast(&object->requests, request) != 0) {
        WAllocator_Free(request);
        ShellyDevice_RequestFailed(object);
        return;
    }
    request->owner = object;
    request->kind = kind;
    request->leg = leg;
    // The address is noted per request, since the device may have moved to another one by the time
    // the answer arrives.
    snprintf(request->address, sizeof(request->address), "%s", object->address);
    SimpleHTTPClientConfig config;
    memset(&config, 0, sizeof(config));
    snprintf(config.url, sizeof(config.url), "http://%s%s", object->address, path);
    config.context = request;
    config.callback = callback;
    config.timeout = SHELLYDEVICE_REQUEST_TIMEOUT;
    if (object->hasCredentials) {
        /* Answers the device's challenge only: Digest when it asks for
         * Digest, else Basic; nothing goes unasked over plain HTTP. */
        config.authType = SimpleHTTPClient_Auth_Any;
        snprintf(config.user, sizeof(config.user), "%s", object->user);
        snprintf(config.password, sizeof(config.password), "%s", object->password);
    }
    int result = SimpleHTTPClient_GET(&config);
    // Wiped on both outcomes, so the password does not linger in this stack frame.
    memset(config.password, 0, sizeof(config.password));
    // The flag is raised only for a check that really started; otherwise no callback would come to
    // clear it and the device would never be checked again.
    if (result == 0) {
        if (kind == ShellyRequest_Verify)
            object->verifying = 1;
        return;
    }
    LinkedList_Remove(&object->requests, request);
    WAllocator_Free(request);
    ShellyDevice_RequestFailed(object);
}

/* The request a final reply belongs to, taken off its device and freed
 * into *copy: 1 when its device still exists, 0 for progress reports and
 * orphans. */
static int ShellyDevice_TakeReply(void *context, int event, ShellyRequest *copy)
{
    if (event == SimpleHTTPClient_Event_Progress)
        return 0;
    // The copy is taken before the record is freed, and callers work on the copy alone. Progress
    // events leave the record in place, because the final event still needs it.
    ShellyRequest *request = (ShellyRequest *)context;
    *copy = *request;
    if (request->owner)
        LinkedList_Remove(&request->owner->requests, request);
    WAllocator_Free(request);
    return copy->owner != NULL;
}

static const char *ShellyDevice_Body(SimpleHTTPClient *client)
{
    // A reply without content reads as empty text, which is not JSON and so fails in the parsers
    // like any other unusable body.
    return client->response.readPtr ? (const char *)Buffer_GetReadPtr(&client->response) : "";
}

void ShellyDevice_OnPollDone(void *context, int event, SimpleHTTPClient *client)
{
    ShellyRequest request;
    if (!ShellyDevice_TakeReply(context, event, &request))
        return;
    ShellyDevice *object = request.owner;
    if (event != SimpleHTTPClient_Event_Done) {
        ShellyDevice_RequestFailed(object);
        return;
    }
    // A completed exchange counts as a sign of life even when the body does not hold the wanted
    // value; in that case the point simply keeps its old one.
    object->failures = 0;
    if (request.leg < 0 || request.leg >= object->legCount)
        return;
    ShellyLeg *leg = &object->legs[request.leg];
    ComValue value;
    // A leg without a JSON path ends here too, as the extraction refuses a NULL path.
    if (leg->point && ShellyDescriptor_ExtractValue(ShellyDevice_Body(client), leg->jsonPath, leg->type, &value) == 0)
        VirtualPoint_SetValue(leg->point, &value);
}

void ShellyDevice_OnControlDone(void *context, int event, SimpleHTTPClient *client)
{
    (void)client;
    ShellyRequest request;
    if (!ShellyDevice_TakeReply(context, event, &request))
        return;
    /* A failed command is not repeated: the next poll shows the state. */
    if (event == SimpleHTTPClient_Event_Done)
        request.owner->failures = 0;
    else
        ShellyDevice_RequestFailed(request.owner);
}

/* The answer at the address did not name the device's MAC: the address
 * is dropped and, for a while, not taken again from a stale cache or scan
 * list, so that the device is looked for anew instead of asked again. */
static void ShellyDevice_Reject(ShellyDevice *object, const char *foundMac)
{
    NLOG_WRN(TAG, "%s now answers for mac=%s, expected mac=%s — dropping address and rescanning", object->address,
             foundMac, object->mac);
    // The address has to be remembered before it is cleared below. The time comes from
    // object->now, which the last ShellyDevice_Work stored, because callbacks get no time of their
    // own.
    snprintf(object->rejected, sizeof(object->rejected), "%s", object->address);
    object->rejectedUntil = object->now + SHELLYDEVICE_CHECK_PERIOD;
    object->address[0] = 0;
    object->addressValidUntil = 0;
    object->addressVerified = 0;
}

void ShellyDevice_OnVerifyDone(void *context, int event, SimpleHTTPClient *client)
{
    ShellyRequest request;
    if (!ShellyDevice_TakeReply(context, event, &request))
        return;
    ShellyDevice *object = request.owner;
    // Cleared before anything can return, so that an answer for an outdated address still makes
    // room for the next check.
    object->verifying = 0;
    if (strcmp(request.address, object->address) != 0)
        return;             /* the address moved on meanwhile; its own check follows */
    ShellyIdentity identity;
    if (event != SimpleHTTPClient_Event_Done) {
        ShellyDevice_RequestFailed(object);
    } else if (ShellyIdentity_Parse(ShellyDevice_Body(client), &identity) == 0 && identity.mac[0]) {
        // A different MAC means another device has taken over the address. This is judged only
        // when the reply parses and names a MAC; an answer without one falls through and proves
        // nothing either way.
        if (strcasecmp(identity.mac, object->mac) != 0) {
            ShellyDevice_Reject(object, identity.mac);
            return;
        }
        object->failures = 0;
        object->addressVerified = 1;
        return;
    }
    /* Nothing learned about a new address: ask again soon rather than in
     * five minutes, since nothing goes there until it is confirmed. */
    if (!object->addressVerified)
        object->nextIdentityCheck = object->now + SHELLYDEVICE_REQUEST_TIMEOUT;
}

/* ---- addresses ---- */

int ShellyDevice_StoreIP(ShellyDevice *object, const char *address, uint64_t now)
{
    if (!Shelly_IsIPv4(address))
        return -1;
    // Finding the same address again only extends its validity: the verified flag, the failure
    // count and the saved file stay as they are.
    object->addressValidUntil = now + SHELLYDEVICE_ADDRESS_VALID;
    if (strcmp(address, object->address) == 0)
        return 0;
    snprintf(object->address, sizeof(object->address), "%s", address);
    /* A new address is checked before anything else goes there. */
    object->addressVerified = 0;
    // Makes the check due at once. If one for the old address is still running, ShellyDevice_Work
    // waits for it to end, and ShellyDevice_OnVerifyDone discards its result because the addresses
    // differ.
    object->nextIdentityCheck = now;
    object->failures = 0;
    // The new address goes into the device's definition and is saved, so a restart can begin with
    // it. This happens only on a change, which avoids a file write at each lookup.
    if (object->device && json_is_object(json_object_get(object->device->definition, "data"))) {
        json_object_set_new(json_object_get(object->device->definition, "data"), "ip", json_string(address));
        VirtualDevice_SaveFile(object->device, VirtualChangeKind_SETTINGS);
    }
    return 0;
}

static int ShellyDevice_Rejected(const ShellyDevice *object, const char *address, uint64_t now)
{
    // The ban covers one address and ends by itself, so a device that later really gets this
    // address can be found there again.
    return object->rejected[0] && now < object->rejectedUntil && strcmp(object->rejected, address) == 0;
}

/* The address of the first cache entry naming the MAC (whole or its last
 * six digits) in its host or instance name: 1 found, 0 not. */
static int ShellyDevice_FindInMdns(const ShellyDevice *object, const Mdns_Browser *browser, char *out)
{
    char mac[sizeof(object->mac)];
    snprintf(mac, sizeof(mac), "%s", object->mac);
    strToLower(mac);
    size_t length = strlen(mac);
    if (length == 0)
        return 0;           /* an empty name would match every entry */
    // Some names carry only the end of the MAC: for "aabbccddeeff" the tail is "ddeeff". A MAC
    // shorter than six characters is used whole. Another device could share the tail, which the
    // identity check at the address then brings to light.
    const char *tail = length >= 6 ? mac + length - 6 : mac;
    for (int i = 0; i < Mdns_Browser_Count(browser); i++) {
        const MdnsBrowserEntry *entry = Mdns_Browser_Get(browser, i);
        if (!entry || !entry->hasIPv4)
            continue;
        if (!strcasestr(entry->host, mac) && !strcasestr(entry->instance, mac) && !strcasestr(entry->host, tail) &&
            !strcasestr(entry->instance, tail))
            continue;
        snprintf(out, SHELLYDEVICE_ADDRESS_SIZE, "%u.%u.%u.%u", entry->ipv4[0], entry->ipv4[1], entry->ipv4[2],
                 entry->ipv4[3]);
        return 1;
    }
    return 0;
}

/* 1 when an address is known after the lookup (new or kept), else 0. */
static int ShellyDevice_Resolve(ShellyDevice *object, const Mdns_Browser *browser, uint64_t now)
{
    char found[SHELLYDEVICE_ADDRESS_SIZE] = "";
    // The sources are tried in order: the mDNS cache, then the service's scan result, then the
    // address already held. The order of the conditions matters, since ShellyDevice_StoreIP
    // changes and saves state and must not run for a rejected address.
    if (browser && ShellyDevice_FindInMdns(object, browser, found) && !ShellyDevice_Rejected(object, found, now) &&
        ShellyDevice_StoreIP(object, found, now) == 0)
        return 1;
    if (ShellyService_LookupIP(object->mac, found, sizeof(found)) && !ShellyDevice_Rejected(object, found, now) &&
        ShellyDevice_StoreIP(object, found, now) == 0)
        return 1;
    if (object->address[0])
        return 1;           /* stale, but still the best there is */
    // This runs at every step while no address is known, so the message is limited to one per
    // warning period.
    if (now >= object->nextWarning) {
        object->nextWarning = now + SHELLYDEVICE_WARN_PERIOD;
        NLOG_WRN(TAG, "mac=%s has no known IP (mDNS miss, no scan result) — commands and polls are being skipped",
                 object->mac);
    }
    return 0;
}

/* ---- the step ---- */

static void ShellyDevice_WorkLeg(ShellyDevice *object, int32_t index, uint64_t now)
{
    ShellyLeg *leg = &object->legs[index];
    char path[SHELLYDEVICE_URL_PATH_MAX + 1];
    if (!leg->isOut) {
        // nextPoll starts at 0, so the first pass polls at once.
        if (!leg->pollPath || now < leg->nextPoll)
            return;
        // The next time is set before the request and whatever its outcome, so a failing device is
        // not polled faster: with interval 2000 and now 10000 the next poll is due at 12000.
        leg->nextPoll = now + leg->interval;
        ShellyDevice_HttpGet(object, leg->pollPath, ShellyRequest_Poll, index, ShellyDevice_OnPollDone);
        return;
    }
    ComValue value;
    // A result of 0 means a value not read before, so each written value leads to one command.
    // Reading it uses it up, which is why a failed command is not sent again from here.
    if (!leg->setTemplate || !leg->point || VirtualPoint_GetValue(leg->point, &value) != 0)
        return;
    ShellyDescriptor_FormatURL(path, sizeof(path), leg->setTemplate, &value);
    ShellyDevice_HttpGet(object, path, ShellyRequest_Control, index, ShellyDevice_OnControlDone);
}

void ShellyDevice_Work(ShellyDevice *object, const Mdns_Browser *browser, uint64_t now)
{
    object->now = now;
    // Both parts are needed: after a failure the address text is still there but its validity is
    // 0, and that sends the step through the lookup.
    int known = object->address[0] && now < object->addressValidUntil;
    if (!known && !ShellyDevice_Resolve(object, browser, now))
        return;
    // Only one check runs at a time. The next one is scheduled before sending;
    // ShellyDevice_OnVerifyDone brings it forward when a new address stays unconfirmed. An address
    // confirmed earlier keeps serving the legs while a repeated check is under way.
    if (now >= object->nextIdentityCheck && !object->verifying) {
        object->nextIdentityCheck = now + SHELLYDEVICE_CHECK_PERIOD;
        ShellyDevice_HttpGet(object, "/shelly", ShellyRequest_Verify, -1, ShellyDevice_OnVerifyDone);
    }
    // Values written in the meantime are not read by the legs, so they remain pending until the
    // address is confirmed.
    if (!object->addressVerified)
        return;             /* nothing goes to an address before it is confirmed */
    for (int32_t i = 0; i < object->legCount; i++)
        ShellyDevice_WorkLeg(object, i, now);
}

int ShellyDevice_IsUnresolved(const ShellyDevice *object)
{
    // The limit itself is still tolerated; one more failure without a reply in between makes the
    // device count as unresolved although it has an address.
    return !object->address[0] || object->failures > SHELLYDEVICE_FAILURE_LIMIT;
}
