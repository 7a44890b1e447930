/* Virtual points: values, pulses, connections, the work step and the log. */
#include "Libs/VirtualDevice/VirtualPoint.h"

#include "Libs/File/File.h"

#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualDevice.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

// Holds a point's two values, the owner's current one and the one last received from outside, and
// moves data between them, the connections, the client reports and the log. Deliveries and pulls
// write receivedValue, the owner takes it over with VirtualPoint_GetValue, and VirtualPoint_Work
// sends and reports currentValue. Changes leave flags (sendDue, updateDue) and a changeKind rather
// than acting at once, so the periodic step sets the pace. A point must be initialised before use,
// and disposed so that its log and its entry in the manager's ring let go of it.
static const char *TAG = "VirtualPoint";
static const char *NO_NAME = "No name!";

int VirtualPoint_IsPulse(const VirtualPoint *point)
{
    return point && point->pulseValue.type != NONE;
}

/* A kind already pending and more urgent must not be lowered by a lesser
 * change, or a settings change waiting for its save would wait 600000 ms. */
static void VirtualPoint_MarkChange(VirtualPoint *point, uint32_t kind)
{
    // The kinds are numbered by urgency: with SETTINGS (5) pending, an OWNER_VALUE (1) leaves 5 in
    // place.
    if (kind > point->changeKind)
        point->changeKind = kind;
}

/* value in the type of like: 0 and out set; -1 it does not convert. */
static int VirtualPoint_Convert(const ComValue *like, const ComValue *value, ComValue *out)
{
    if (value->type == like->type) {
        *out = *value;
        return 0;
    }
    if (!ComValue_IsNumber(value) || !ComValue_IsNumber(like))
        return -1;
    // The type and size must be in place before ComValue_SetSmart, which has no other way to learn
    // the type wanted.
    ComValue_Clear(out);
    out->type = like->type;
    ComValue_GetSize(out);
    return ComValue_SetSmart(out, (ComValue *)value);
}

// Leaves out cleared when there is no text or it does not parse. For pulseValue that is what makes
// the point an ordinary one.
static void VirtualPoint_ParseInto(const char *text, ComValue *out)
{
    ComValue parsed;
    ComValue_Clear(out);
    if (text && ComValue_Parse(text, &parsed) > 0)
        *out = parsed;
}

static void VirtualPoint_SetupLog(VirtualPoint *point, const char *name, uint64_t interval)
{
    const char *deviceId = point->device ? point->device->id.text : "";
    char text[512];
    // The series id is derived from device id and name, so the same point finds its old log again
    // after a restart, while a renamed point starts another one.
    snprintf(text, sizeof(text), "cdb-%s-%s", deviceId, name);
    uuid_GenerateHash(&point->seriesId, text);
    TimeSeries *series = nullptr;
    int result = TimeSeriesRegistry_Acquire(point->seriesId.text, 1, &series);
    // 1 means the series still has to be created; 0 means it exists and is used as it is, so a
    // changed interval or unit does not reach it here.
    if (result == 1) {
        int created = TimeSeries_Create(series, 0, interval, point->currentValue.type);
        if (created != 0) {
            NLOG_ERR(TAG, "VirtualPoint: TimeSeries_Create failed: %i", created);
            // The writer hold must be given back before leaving, because the retry from
            // VirtualPoint_Work acquires the series anew.
            TimeSeriesRegistry_Release(point->seriesId.text, 1);
            uuid_Clear(&point->seriesId);
            point->logInterval = interval;
            // Only a -2 while the wall clock is unset is worth another try; other failures leave
            // the point without a log.
            point->logPending = created == -2 && !g_SystemTimeMS_IsSet;
            return;
        }
        if (point->unit[0])
            TimeSeries_SetUnit(series, point->unit);
    } else if (result != 0) {
        NLOG_ERR(TAG, "VirtualPoint: TimeSeriesRegistry_Acquire failed: %i", result);
        uuid_Clear(&point->seriesId);
        return;
    }
    point->series = series;
    point->logging = 1;
    char description[512];
    if (point->description[0])
        snprintf(description, sizeof(description), "%s", point->description);
    else
        snprintf(description, sizeof(description), "VirtualPoint log %s.%s", deviceId, name);
    TimeSeriesMeta_Set(point->seriesId.text, name, description);
}

// startValue wins over the definition's "value". Texts are duplicated because the definition is
// released at the end. A failed duplicate does not change the result; it shows as a NULL text,
// which VirtualPoint_InitializePtr checks.
int VirtualPoint_Initialize(VirtualPoint *point, VirtualDevice *device, json_t *definition, const char *startValue,
                            json_t *settings)
{
    memset(point, 0, sizeof(*point));
    point->device = device;
    point->settings = json_is_object(settings) ? json_deep_copy(settings) : json_object();
    if (!point->settings)
        point->settings = json_object();
    VirtualPoint_ParseInto(startValue ? startValue : JSON_getString(definition, "value", nullptr, nullptr),
                           &point->currentValue);
    point->direction = JSON_getInt(definition, "direction", 0, nullptr) == 1 ? VirtualPointDirection_OUTPUT
                                                                              : VirtualPointDirection_INPUT;
    point->name = strdup_(JSON_getString(definition, "name", NO_NAME, nullptr));
    point->unit = strdup_(JSON_getString(definition, "unit", "", nullptr));
    point->description = strdup_(JSON_getString(definition, "description", "", nullptr));
    point->mcp = (uint8_t)(JSON_getBool(definition, "mcp", 0, nullptr) == 1);
    int32_t type = JSON_getInt(definition, "type", 0, nullptr);
    if (type < 0 || type >= COMVALUE_TYPE_COUNT)
        type = NONE;
    // The declared type decides. A start value of another type is not converted but replaced by a
    // cleared value of the declared type, since later conversions take their target type from
    // currentValue.
    if (point->currentValue.type != type) {
        ComValue_Clear(&point->currentValue);
        point->currentValue.type = (uint8_t)type;
        ComValue_GetSize(&point->currentValue);
    }
    // Both values start equal, so a comparison alone would see nothing new; firstRead makes the
    // owner's first GetValue report the start value all the same.
    point->receivedValue = point->currentValue;
    point->firstRead = 1;
    VirtualPoint_ParseInto(JSON_getString(definition, "default", nullptr, nullptr), &point->defaultValue);
    VirtualPoint_ParseInto(JSON_getString(definition, "pulse", nullptr, nullptr), &point->pulseValue);
    // Counts the pulse value as already requested. A connected source that repeats it right after
    // a restart therefore does not fire the output; a different value has to arrive first.
    point->lastPulseRequest = point->pulseValue;
    uint64_t interval = JSON_getUInt64(definition, "logInterval", 0, nullptr);
    if (interval != 0 && point->name && point->unit && point->description)
        VirtualPoint_SetupLog(point, JSON_getString(definition, "name", "", nullptr), interval);
    json_decref(definition);
    return 0;
}

int VirtualPoint_InitializePtr(VirtualDevice *device, json_t *definition, const char *startValue, json_t *settings,
                               VirtualPoint **out)
{
    VirtualPoint *point = (VirtualPoint *)WAllocator_Calloc(sizeof(VirtualPoint));
    if (!point)
        return -1;
    int result = VirtualPoint_Initialize(point, device, definition, startValue, settings);
    // The texts are checked here because later code, such as VirtualPoint_GetData and the log
    // setup, uses them without a NULL check. VirtualPoint_Dispose copes with a point that is only
    // partly filled.
    if (result != 0 || !point->name || !point->unit || !point->description) {
        NLOG_ERR(TAG, "VirtualPoint_InitializePtr failed with error code: %d", result ? result : -1);
        VirtualPoint_Dispose(point);
        WAllocator_Free(point);
        return -2;
    }
    *out = point;
    return 0;
}

void VirtualPoint_Dispose(VirtualPoint *point)
{
    if (!point)
        return;
    // The ring entry outlives the point. Without this the manager would later clear updateSlot in
    // freed memory. The queued text stays and can still be pushed.
    if (point->updateSlot && g_VirtualManager)
        g_VirtualManager->queue[point->updateSlot - 1].point = nullptr;
    point->updateSlot = 0;
    // The registry is given back only what VirtualPoint_SetupLog acquired, which is when it set
    // both fields.
    if (point->logging && point->series)
        TimeSeriesRegistry_Release(point->seriesId.text, 1);
    point->series = nullptr;
    point->logging = 0;
    json_decref(point->settings);
    point->settings = nullptr;
    WAllocator_Free(point->name);
    WAllocator_Free(point->unit);
    WAllocator_Free(point->description);
    point->name = point->unit = point->description = nullptr;
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++) {
        WAllocator_Free(point->connections[i]);
        point->connections[i] = nullptr;
    }
    point->hasConnections = 0;
}

void VirtualPoint_DisposePtr(VirtualPoint **point)
{
    if (!point || !*point)
        return;
    VirtualPoint_Dispose(*point);
    WAllocator_Free(*point);
    *point = nullptr;
}

// The value is stored with its own type and not converted. As currentValue's type is the point's
// type, the owner must pass that type. receivedValue is left alone: with 3 received and 5 set
// here, the next VirtualPoint_GetValue takes over the 3 again.
int VirtualPoint_SetValue(VirtualPoint *point, const ComValue *value)
{
    if (!point || !value)
        return -1;
    if (ComValue_Compare(value, &point->currentValue) == 0)
        return 1;
    point->currentValue = *value;
    VirtualPoint_MarkChange(point, VirtualChangeKind_OWNER_VALUE);
    point->sendDue = 1;
    point->updateDue = 1;
    return 0;
}

// This is where an outside value becomes the current one. It makes sending and reporting due but
// marks no change to save, as the delivery itself did that for ordinary values.
int VirtualPoint_GetValue(VirtualPoint *point, ComValue *out)
{
    if (!point)
        return -1;
    int result = 1;
    if (point->firstRead || ComValue_Compare(&point->receivedValue, &point->currentValue) != 0) {
        point->currentValue = point->receivedValue;
        point->sendDue = 1;
        point->updateDue = 1;
        point->firstRead = 0;
        result = 0;
    }
    if (out)
        *out = point->currentValue;
    return result;
}

int VirtualPoint_PeekValue(VirtualPoint *point, ComValue *out)
{
    if (!point || !out)
        return -1;
    *out = point->currentValue;
    return 0;
}

/* A pulse is timed on the monotonic clock, so a step of the wall clock can
 * neither hold an output on nor cut it short. */
static int VirtualPoint_Fire(VirtualPoint *point)
{
    // Firing again during a pulse moves the end: fired at 10000 and again at 10100, it ends with
    // the first work step at or after 10350.
    point->pulseEndTime = SystemMonotonicMS(nullptr) + VIRTUALPOINT_PULSE_MS;
    point->receivedValue = point->pulseValue;
    return 0;
}

// Fires on the change to the pulse value, not on each repeat, so a source that keeps resending
// does not fire over and over. With pulse value 1, the requests 1, 1, 0, 1 after a start fire
// once, at the last one. NULL fires without this check and leaves lastPulseRequest untouched.
static int VirtualPoint_OfferPulse(VirtualPoint *point, const ComValue *value)
{
    if (!value)
        return VirtualPoint_Fire(point);
    int isPulse = ComValue_Compare(value, &point->pulseValue) == 0;
    int lastWasPulse = ComValue_Compare(&point->lastPulseRequest, &point->pulseValue) == 0;
    point->lastPulseRequest = *value;
    if (!isPulse || lastWasPulse)
        return 1;
    return VirtualPoint_Fire(point);
}

int VirtualPoint_ReceivedValue(VirtualPoint *point, const ComValue *value)
{
    if (!point)
        return -1;
    // Checked before the pulse case, so a connected input refuses outside pulses as well.
    if (point->direction == VirtualPointDirection_INPUT && point->hasConnections)
        return 2;
    if (VirtualPoint_IsPulse(point))
        return VirtualPoint_OfferPulse(point, value);
    if (!value) {
        NLOG_ERR(TAG, "VirtualPoint_ReceivedValue: Non-pulse virtual point cannot receive NULL value");
        return -1;
    }
    ComValue converted;
    // Conversion comes before the comparison, so a number sent in another type is compared in the
    // point's own type, and a foreign type never gets into receivedValue.
    if (VirtualPoint_Convert(&point->currentValue, value, &converted) != 0)
        return -1;
    if (ComValue_Compare(&converted, &point->receivedValue) == 0)
        return 1;
    point->receivedValue = converted;
    VirtualPoint_MarkChange(point, VirtualChangeKind_RECEIVED_VALUE);
    return 0;
}

int VirtualPoint_WriteValue(VirtualPoint *point, const ComValue *value)
{
    int result = VirtualPoint_ReceivedValue(point, value);
    // An accepted ordinary value has just been marked RECEIVED_VALUE (2) and is raised to 3 here.
    // An accepted pulse was not marked at all, so this is its only mark. Refused or unchanged
    // writes cause no save.
    if (result == 0)
        VirtualPoint_MarkChange(point, VirtualChangeKind_CLIENT_WRITE);
    return result;
}

json_t *VirtualPoint_GetSettings(VirtualPoint *point)
{
    return point ? point->settings : nullptr;
}

int VirtualPoint_SetSettings(VirtualPoint *point, json_t *settings)
{
    if (!point)
        return -1;
    if (settings && !json_is_object(settings))
        return -2;
    // Copied before the old settings are released: a failed copy leaves the point as it was, and a
    // caller may pass back the very object VirtualPoint_GetSettings returned.
    json_t *copy = settings ? json_deep_copy(settings) : json_object();
    if (!copy)
        return -3;
    json_decref(point->settings);
    point->settings = copy;
    VirtualPoint_MarkChange(point, VirtualChangeKind_SETTINGS);
    return 0;
}

// Keeps a flag, not a number. It must follow the slots, because a set flag makes an input refuse
// values from outside.
static void VirtualPoint_CountConnections(VirtualPoint *point)
{
    point->hasConnections = 0;
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
        if (point->connections[i])
            point->hasConnections = 1;
}

int VirtualPoint_IsConnected(VirtualPoint *point, const char *target)
{
    if (!point)
        return 0;
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
        if (point->connections[i] && (!target || strcmp(point->connections[i], target) == 0))
            return 1;
    return 0;
}

int VirtualPoint_Connect(VirtualPoint *point, const char *target)
{
    if (!point || !target)
        return -1;
    if (VirtualPoint_IsConnected(point, target))
        return 1;
    // Takes the first free slot. Disconnecting leaves holes, so the used slots need not be
    // adjacent and each loop over them has to skip the empty ones.
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++) {
        if (point->connections[i])
            continue;
        point->connections[i] = strdup_(target);
        if (!point->connections[i])
            return -1;
        point->hasConnections = 1;
        VirtualPoint_MarkChange(point, VirtualChangeKind_CONNECTIONS);
        return 0;
    }
    return -1;
}

int VirtualPoint_Disconnect(VirtualPoint *point, const char *target)
{
    if (!point || !target)
        return 1;
    int result = 1;
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++) {
        if (point->connections[i] && strcmp(point->connections[i], target) == 0) {
            WAllocator_Free(point->connections[i]);
            point->connections[i] = nullptr;
            VirtualPoint_MarkChange(point, VirtualChangeKind_CONNECTIONS);
            result = 0;
            // One match is enough, since VirtualPoint_Connect refuses a text that is already held.
            break;
        }
    }
    // Once the last connection is gone, an input accepts values from outside again.
    VirtualPoint_CountConnections(point);
    return result;
}

json_t *VirtualPoint_GetData(VirtualPoint *point)
{
    if (!point)
        return nullptr;
    json_t *connections = json_array();
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
        if (point->connections[i])
            json_array_append_new(connections, json_string(point->connections[i]));
    // The "o" format of json_pack takes over the references to settings, connections and logId, so
    // they are not released here. The "s" texts are copied.
    json_t *settings = point->settings ? json_deep_copy(point->settings) : json_object();
    json_t *logId = point->logging ? json_string(point->seriesId.text) : json_null();
    return json_pack("{s:s, s:i, s:i, s:b, s:s, s:s, s:s, s:b, s:o, s:o, s:o}", "name", point->name, "direction",
                     (int)point->direction, "type", (int)point->currentValue.type, "isPulse",
                     VirtualPoint_IsPulse(point), "value", ComValue_ToString(&point->currentValue), "unit",
                     point->unit, "description", point->description, "mcp", point->mcp ? 1 : 0, "settings",
                     settings, "connections", connections, "logUUID", logId);
}

/* A pulled value takes the point's type, or is dropped: an input never
 * holds a value of a type its owner does not expect. */
static void VirtualPoint_Pull(VirtualPoint *point, uint64_t now)
{
    // Sources are read in slot order and the last one wins: if slot 0 delivers 5 and slot 3
    // delivers 7, receivedValue ends as 7.
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++) {
        const char *source = point->connections[i];
        if (!source)
            continue;
        ComValue value;
        int result = VirtualDevice_ReceivePoint(point->device, source, &value);
        const char *deviceId = point->device ? point->device->id.text : "";
        // These two results are passed over without a log line, and the last received value stays.
        if (result == 1 || result == -100)
            continue;
        if (result != 0) {
            NLOG_ERR(TAG, "VirtualDevice_ReceivePoint(%s.%s) failed with error code: %d", deviceId, point->name,
                     result);
            continue;
        }
        ComValue converted;
        if (VirtualPoint_Convert(&point->currentValue, &value, &converted) != 0) {
            NLOG_ERR(TAG, "VirtualPoint(%s.%s): a value of type %s from %s does not convert, dropped", deviceId,
                     point->name, ComValue_Type_ToString(value.type), source);
            continue;
        }
        // Written directly, because VirtualPoint_ReceivedValue refuses values for a connected
        // input with 2.
        if (ComValue_Compare(&converted, &point->receivedValue) != 0) {
            point->receivedValue = converted;
            VirtualPoint_MarkChange(point, VirtualChangeKind_RECEIVED_VALUE);
        }
    }
    // Set even when a source failed, so a dead source is asked again after 1000 ms and not on each
    // pass.
    point->lastPullTime = now;
}

// The outcome of a transmission is not looked at and sendDue is cleared regardless. For a
// non-pulse point the refresh after 2000 ms brings a missed target up to date.
static void VirtualPoint_Send(VirtualPoint *point, uint64_t now)
{
    for (int i = 0; i < VIRTUALPOINT_CONNECTIONS; i++)
        if (point->connections[i])
            VirtualDevice_TransmitPoint(point->device, point, point->connections[i], &point->currentValue);
    point->lastSendTime = now;
    point->sendDue = 0;
}

static void VirtualPoint_Report(VirtualPoint *point, uint64_t now)
{
    int watched = g_VirtualManager && g_VirtualManager->heartbeatTime != 0;
    uint64_t gap = watched ? VIRTUALPOINT_UPDATE_GAP_WATCHED : VIRTUALPOINT_UPDATE_GAP_IDLE;
    uint64_t force = watched ? VIRTUALPOINT_UPDATE_FORCE_WATCHED : VIRTUALPOINT_UPDATE_FORCE_IDLE;
    // The gap limits even changed values. With a client watching and the last report at 10000, a
    // change at 10300 goes out at 11000; without a change the value is repeated at 14000.
    if (now < point->lastUpdateTime + gap)
        return;
    if (!point->updateDue && now < point->lastUpdateTime + force)
        return;
    // On failure, such as a full update ring, neither the flag nor the time changes, so the next
    // pass tries again with the value current by then.
    if (VirtualDevice_PointUpdate(point->device, point, &point->currentValue) == 0) {
        point->updateDue = 0;
        point->lastUpdateTime = now;
    }
}

static FileRetry s_SeriesRetry;

static void VirtualPoint_Log(VirtualPoint *point, uint64_t now)
{
    // The first call only finds the next slot of the series, so logging starts at a slot and not
    // at whatever moment the point was created.
    if (point->nextLogTime == 0)
        point->nextLogTime = TimeSeries_GetNextMonTime(point->series, now);
    if (now < point->nextLogTime)
        return;
    // Cleared first so that an error left by an earlier call is not blamed on this write. EIO
    // stands in when the failure set no errno.
    errno = 0;
    int result = TimeSeries_SetValue(point->series, nullptr, &point->currentValue, 1);
    int error = errno ? errno : EIO;
    /* A card that refuses the series would fail every point at every slot:
     * the spell is reported once for all series, each slot still tried. */
    if (result < 0 && !s_SeriesRetry.failing)
        NLOG_ERR(TAG, "VirtualPoint: TimeSeries_SetValue failed: %i", result);
    // Also called for a success while the failure lasts, with result 0, so that the spell can end.
    if (result < 0 || s_SeriesRetry.failing)
        FileRetry_Report(&s_SeriesRetry, "the series", result < 0 ? result : 0, error, now);
    // Moves on after a failure too, so a failed value is skipped and the next attempt waits for
    // the next slot.
    point->nextLogTime = TimeSeries_GetNextMonTime(point->series, now);
}

int VirtualPoint_Work(VirtualPoint *point, uint64_t now)
{
    // The pulse ends by putting the default into receivedValue. As with any outside value, the
    // owner's next VirtualPoint_GetValue takes it over.
    if (VirtualPoint_IsPulse(point) && point->pulseEndTime && now >= point->pulseEndTime) {
        point->pulseEndTime = 0;
        point->receivedValue = point->defaultValue;
        point->sendDue = 1;
    }
    // Starts the pull timer at the first step, so an input first pulls 1000 ms later.
    if (point->lastPullTime == 0)
        point->lastPullTime = now;
    if (point->direction == VirtualPointDirection_INPUT && now >= point->lastPullTime + VIRTUALPOINT_PULL_INTERVAL)
        VirtualPoint_Pull(point, now);
    // A change 20 ms after the last send waits until 50 ms have passed, and changes in between
    // merge into one send. Pulse points are left out of the 2000 ms refresh and send only when
    // something is due.
    if ((point->sendDue && now >= point->lastSendTime + VIRTUALPOINT_SEND_GAP) ||
        (!VirtualPoint_IsPulse(point) && now >= point->lastSendTime + VIRTUALPOINT_SEND_REFRESH))
        VirtualPoint_Send(point, now);
    VirtualPoint_Report(point, now);
    if (point->logPending && g_SystemTimeMS_IsSet) {
        // Cleared before the attempt, because a failed acquire inside VirtualPoint_SetupLog does
        // not touch the flag and the setup would otherwise run on each pass.
        point->logPending = 0;
        VirtualPoint_SetupLog(point, point->name, point->logInterval);
    }
    if (point->series)
        VirtualPoint_Log(point, now);
    return 0;
}
