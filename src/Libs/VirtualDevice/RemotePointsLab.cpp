/* The point exchange's test modes, switched on by "rp-" command-line
 * options: a lab device with four points connected to another
 * controller's lab device, driven and watched; pings and queries of
 * peers; a connection dropped after a while. The hostile generators
 * ("rp-evil-echo", "rp-fuzz") exist only in builds with tests
 * (VEXA_HOSTILE_TEST_MODES), so no product can be started into them. */
#include "Libs/VirtualDevice/RemotePoints.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Daemon/Args.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *TAG = "RemotePoints";

constexpr uint64_t PING_PERIOD = 5000;
constexpr uint64_t PING_TIMEOUT = 3000;
constexpr uint64_t LAB_CREATE_DELAY = 2000;
constexpr uint64_t DUMP_PERIOD = 10000;

static int RemotePoints_On(const char *name)
{
    return Args_Read(name)[0] != 0;
}

/* A period in seconds from an option, 5000 ms when it reads as 0. */
static uint64_t RemotePoints_Seconds(const char *name)
{
    uint64_t seconds = strtoull(Args_Read(name), nullptr, 10);
    return seconds ? seconds * 1000 : 5000;
}

static int RemotePoints_ParseUuidArg(const char *text, uuid *out)
{
    char wrapped[64];
    snprintf(wrapped, sizeof(wrapped), "UUID(%s)", text);
    ComValue value;
    if (strlen(text) > 40 || ComValue_Parse(wrapped, &value) <= 0 || value.type != UUID)
        return -1;
    uuid_Set(out, value.value);
    return 0;
}

int RemotePoints_LabPeerID(const char *text, uuid *out)
{
    if (!text || !out)
        return -1;
    if (uuid_Validate(text))
        return uuid_Parse(out, text) == 0 ? 0 : -1;
    char seed[160];
    snprintf(seed, sizeof(seed), "rp-lab-%s", text);
    return uuid_GenerateHash(out, seed) == 0 ? 0 : -1;
}

int RemotePoints_LabModelCreate(VirtualManagerModel *model, void *context, json_t *data, VirtualDevice *device)
{
    (void)model;
    (void)context;
    size_t index;
    json_t *definition;
    json_array_foreach(json_object_get(data, "points"), index, definition) {
        json_t *copy = json_deep_copy(definition);
        if (VirtualDevice_CreatePoint(device, copy, nullptr) != 0) {
            json_decref(copy);
            NLOG_WRN(TAG, "RemotePoints: rp-dev: point %d failed", (int)index);
        }
    }
    return 0;
}

/* ---- hostile generators ---- */

#ifdef VEXA_HOSTILE_TEST_MODES

int RemotePoints_EvilEcho(void)
{
    return RemotePoints_On("rp-evil-echo");
}

static json_t *RemotePoints_FuzzBody(uint32_t fuzzCase)
{
    static const char *const DEAD = "deadbeef-0000-0000-0000-000000000000.O";
    char longText[300];
    switch (fuzzCase) {
    case 0: return json_pack("{s:i, s:s}", "v", 1, "cmd", "set");
    case 1: return json_pack("{s:i, s:s, s:i, s:s}", "v", 1, "cmd", "set", "dst", 42, "value", "I32(1)");
    case 2: return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", "notauuid", "value", "I32(1)");
    case 3: return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", "xyz.point", "value", "I32(1)");
    case 4: return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", DEAD, "value", "I32(1)");
    case 5: return json_pack("{s:i, s:s, s:s, s:i}", "v", 1, "cmd", "set", "dst", DEAD, "value", 7);
    case 6: return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", DEAD, "value", "GARBAGE(x)");
    case 7:
        memset(longText, 'A', 299);
        longText[299] = 0;
        return json_pack("{s:i, s:s, s:s, s:s}", "v", 1, "cmd", "set", "dst", DEAD, "value", longText);
    case 8: return json_pack("{s:i, s:s}", "v", 1, "cmd", "get");
    case 9: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "get", "src", "junk");
    case 10: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "get", "src", DEAD);
    case 11: return json_pack("{s:i, s:s, s:s}", "v", 1, "cmd", "resolve", "id", "not-a-uuid");
    case 12: return json_pack("{s:i, s:s}", "v", 1, "cmd", "announce");
    case 13: return json_pack("{s:i, s:s, s:i}", "v", 1, "cmd", "announce", "hash", 12345);
    case 14: return json_pack("{s:i, s:s}", "v", 1, "cmd", "frobnicate");
    case 15: return json_pack("{s:i, s:s}", "v", 9999, "cmd", "announce");
    case 16: return json_pack("{s:i}", "v", 1);
    case 17: return json_pack("{s:i, s:i}", "v", 1, "cmd", 5);
    case 18: return json_pack("[s, s]", "cmd", "set");
    default:
        return json_pack("{s:i, s:s, s:[s, s, s], s:s}", "v", 1, "cmd", "resolved", "ids", "a", "b", "c", "hash",
                         "deadbeef");
    }
}

static void RemotePoints_Fuzz(RemotePoints *rp, uint64_t now)
{
    if (!RemotePoints_On("rp-fuzz") || (rp->fuzzNextTime != 0 && now < rp->fuzzNextTime))
        return;
    rp->fuzzNextTime = now + 100;
    uuid peer;
    if (RemotePoints_ParseUuidArg(Args_Read("rp-fuzz"), &peer) != 0)
        return;
    for (int i = 0; i < 30; i++) {
        uint32_t fuzzCase = rp->fuzzCounter++ % 20;
        int request = fuzzCase >= 8 && fuzzCase <= 11;
        RemotePoints_SendBody(RemotePoints_FuzzBody(fuzzCase), &peer,
                              request ? ComMessage_Type_Request : ComMessage_Type_UnAck, request ? 500 : 0, nullptr,
                              nullptr);
    }
}

#else

int RemotePoints_EvilEcho(void)
{
    return 0;
}

static void RemotePoints_Fuzz(RemotePoints *rp, uint64_t now)
{
    (void)rp;
    (void)now;
}

#endif

/* ---- the lab device ---- */

static VirtualDevice *RemotePoints_LabDevice(RemotePoints *rp)
{
    VirtualDevice *device = nullptr;
    return VirtualManager_GetDeviceByID(rp->labDevice.text, &device) == 0 ? device : nullptr;
}

static VirtualPoint *RemotePoints_LabPoint(VirtualDevice *device, const char *name)
{
    VirtualPoint *point = nullptr;
    return device && VirtualDevice_GetPoint(device, name, &point) == 0 ? point : nullptr;
}

void RemotePoints_TestPass(RemotePoints *rp, uint64_t now)
{
    if (rp->watchMode == 0)
        rp->watchMode = RemotePoints_On("rp-watch") ? 1 : 2;
    if (rp->watchMode == 1 && rp->labReady) {
        VirtualDevice *device = RemotePoints_LabDevice(rp);
        ComValue value;
        VirtualPoint *point;
        if ((point = RemotePoints_LabPoint(device, "I")) != nullptr)
            VirtualPoint_GetValue(point, &value);
        if ((point = RemotePoints_LabPoint(device, "P")) != nullptr)
            VirtualPoint_GetValue(point, &value);
    }
    RemotePoints_Fuzz(rp, now);
}

static json_t *RemotePoints_LabDefinition(const char *name, const char *id)
{
    return json_pack("{s:s, s:s, s:s, s:{s:[{s:s, s:i, s:i}, {s:s, s:i, s:i}, {s:s, s:i, s:i}, "
                     "{s:s, s:i, s:i, s:s, s:s}]}}",
                     "id", id, "name", name, "model", REMOTEPOINTS_LAB_MODEL, "data", "points", "name", "O",
                     "direction", 1, "type", 7, "name", "I", "direction", 0, "type", 7, "name", "PO", "direction", 1,
                     "type", 9, "name", "P", "direction", 0, "type", 9, "pulse", "BOOL(True)", "default",
                     "BOOL(False)");
}

static void RemotePoints_LabConnect(VirtualDevice *device, const char *option, const char *point, const char *remote)
{
    uuid peer;
    if (!RemotePoints_On(option) || RemotePoints_LabPeerID(Args_Read(option), &peer) != 0)
        return;
    char target[REMOTEPOINTS_ID_TEXT];
    snprintf(target, sizeof(target), "%s.%s", peer.text, remote);
    VirtualDevice_ConnectPoint(device, point, target);
}

static void RemotePoints_LabBecomesReady(RemotePoints *rp, VirtualDevice *device)
{
    rp->labReady = 1;
    RemotePoints_LabConnect(device, "rp-connect", "O", "I");
    RemotePoints_LabConnect(device, "rp-connect", "PO", "P");
    RemotePoints_LabConnect(device, "rp-connect-pull", "I", "O");
}

static void RemotePoints_LabCreate(RemotePoints *rp, uint64_t now)
{
    if (!VirtualManager_GetModel(REMOTEPOINTS_LAB_MODEL)) {
        VirtualManagerModel *model =
            VirtualManager_RegisterModel(nullptr, "device", REMOTEPOINTS_LAB_MODEL, "RemotePoints lab device");
        if (!model) {
            rp->labFailed = 1;
            return;
        }
        model->create = RemotePoints_LabModelCreate;
        rp->labCreateTime = now + LAB_CREATE_DELAY;
        return;
    }
    if (now < rp->labCreateTime)
        return;
    const char *name = Args_Read("rp-dev");
    char seed[160];
    snprintf(seed, sizeof(seed), "rp-lab-%s", name);
    uuid_GenerateHash(&rp->labDevice, seed);
    VirtualDevice *device = RemotePoints_LabDevice(rp);
    if (device) {
        RemotePoints_LabBecomesReady(rp, device);
        return;
    }
    json_t *definition = RemotePoints_LabDefinition(name, rp->labDevice.text);
    if (!definition) {
        rp->labFailed = 1;
        return;
    }
    int result = VirtualManager_CreateDevice(REMOTEPOINTS_LAB_MODEL, definition, &device);
    json_decref(definition);
    if (result >= 0 && device) {
        RemotePoints_LabBecomesReady(rp, device);
        return;
    }
    NLOG_WRN(TAG, "RemotePoints: rp-dev: VirtualManager_CreateDevice failed (%d)", result);
    rp->labFailed = 1;
}

static void RemotePoints_Drive(RemotePoints *rp, uint64_t now)
{
    if (!RemotePoints_On("rp-drive") || (rp->driveNextTime != 0 && now < rp->driveNextTime))
        return;
    rp->driveNextTime = now + RemotePoints_Seconds("rp-drive");
    rp->driveCounter++;
    VirtualDevice *device = RemotePoints_LabDevice(rp);
    VirtualPoint *point;
    ComValue value;
    ComValue_Clear(&value);
    if ((point = RemotePoints_LabPoint(device, "O")) != nullptr) {
        int32_t counter = (int32_t)rp->driveCounter;
        value.type = I32;
        value.length = 4;
        memcpy(value.value, &counter, sizeof(counter));
        VirtualPoint_SetValue(point, &value);
    }
    if ((point = RemotePoints_LabPoint(device, "PO")) != nullptr) {
        ComValue_Clear(&value);
        value.type = BOOL;
        value.length = 1;
        value.value[0] = rp->driveCounter & 1;
        VirtualPoint_SetValue(point, &value);
    }
}

static void RemotePoints_PullDrop(RemotePoints *rp, uint64_t now)
{
    if (rp->pullDropped || !RemotePoints_On("rp-pull-drop") || !RemotePoints_On("rp-connect-pull"))
        return;
    if (rp->pullDropTime == 0) {
        rp->pullDropTime = now + RemotePoints_Seconds("rp-pull-drop");
        return;
    }
    if (now < rp->pullDropTime)
        return;
    rp->pullDropped = 1;
    VirtualDevice *device = RemotePoints_LabDevice(rp);
    uuid peer;
    if (!device || RemotePoints_LabPeerID(Args_Read("rp-connect-pull"), &peer) != 0)
        return;
    char target[REMOTEPOINTS_ID_TEXT];
    snprintf(target, sizeof(target), "%s.O", peer.text);
    VirtualDevice_DisconnectPoint(device, "I", target);
}

static void RemotePoints_Ping(RemotePoints *rp, uint64_t now)
{
    if (!RemotePoints_On("rp-ping") || (rp->pingNextTime != 0 && now < rp->pingNextTime))
        return;
    rp->pingNextTime = now + PING_PERIOD;
    uuid peer;
    if (RemotePoints_ParseUuidArg(Args_Read("rp-ping"), &peer) != 0) {
        NLOG_WRN(TAG, "RemotePoints: rp-ping argument \"%s\" is not a uuid", Args_Read("rp-ping"));
        return;
    }
    RemotePoints_SendBody(json_pack("{s:i, s:s}", "v", 1, "cmd", "ping"), &peer, ComMessage_Type_Request, PING_TIMEOUT,
                          RemotePoints_PingCallback, nullptr);
}

void RemotePoints_TestMaintenance(RemotePoints *rp, uint64_t now)
{
    RemotePoints_Ping(rp, now);
    if (RemotePoints_On("rp-resolve")) {
        int result = RemotePoints_Resolve(Args_Read("rp-resolve"), nullptr);
        if (result != rp->lastResolveResult)
            rp->lastResolveResult = result;
    }
    if (!rp->labReady && !rp->labFailed && RemotePoints_On("rp-dev"))
        RemotePoints_LabCreate(rp, now);
    if (rp->labReady)
        RemotePoints_Drive(rp, now);
    if (rp->labReady)
        RemotePoints_PullDrop(rp, now);
    if (RemotePoints_On("rp-dump") && (rp->dumpNextTime == 0 || now >= rp->dumpNextTime))
        rp->dumpNextTime = now + DUMP_PERIOD;
}
