#include "Libs/Spotprice/Spotprice.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char *TAG = "Spotprice";

const char *const SPOTPRICE_SERIES_UUID = "7fbc3e1b-9d57-4d80-913b-83b6bc444069";
const char *const SPOTPRICE_DEFAULT_HOST = "www.elprisetjustnu.se";
static const char *const SPOTPRICE_SERIES_NAME = "Spotpris";
static const char *const SPOTPRICE_SERIES_DESCRIPTION = "Day-ahead spot prices from elprisetjustnu.se";
static const char *const SPOTPRICE_UNIT = "öre/kWh";
static const uint64_t SPOTPRICE_SERIES_START = 1761955200000ULL;   /* 2025-11-01 00:00:00 UTC */
static const uint64_t DAY_MS = 86400000ULL;
static const uint64_t HOUR_MS = 3600000ULL;

Spotprice *g_Spotprice = NULL;

static char s_Host[256] = "";
static uint32_t s_NextSourceId = 0;

void Spotprice_SetHost(const char *host)
{
    snprintf(s_Host, sizeof(s_Host), "%s", host ? host : "");
}

const char *Spotprice_GetHost(void)
{
    return s_Host[0] ? s_Host : SPOTPRICE_DEFAULT_HOST;
}

static int Spotprice_ClockValid(uint64_t wallMs)
{
    return wallMs >= SPOTPRICE_VALID_CLOCK_MIN && wallMs <= SPOTPRICE_VALID_CLOCK_MAX;
}

/* ---- the series ---- */

static void Spotprice_ReleaseSeries(Spotprice *source)
{
    TimeSeriesRegistry_Release(SPOTPRICE_SERIES_UUID, 1);
    source->series = NULL;
}

static void Spotprice_SetMeta(void)
{
    TimeSeriesMeta_Set(SPOTPRICE_SERIES_UUID, SPOTPRICE_SERIES_NAME, SPOTPRICE_SERIES_DESCRIPTION);
}

static uint64_t Spotprice_RingRestart(uint64_t wallNow)
{
    return (wallNow / DAY_MS) * DAY_MS - DAY_MS;   /* 00:00 UTC of yesterday */
}

static int Spotprice_MakeRing(Spotprice *source, TimeSeries *series, uint64_t wallNow)
{
    int result = TimeSeries_SetCircular(series, SPOTPRICE_RING_SLOTS, Spotprice_RingRestart(wallNow));
    if (result != 0) {
        NLOG_ERR(TAG, "TimeSeries_SetCircular: %i", result);
        Spotprice_ReleaseSeries(source);
        return -4;
    }
    return 0;
}

static int Spotprice_FormatNew(Spotprice *source, TimeSeries *series, uint64_t wallNow)
{
    if (!Spotprice_ClockValid(wallNow)) {
        Spotprice_ReleaseSeries(source);
        return -5;
    }
    int result = TimeSeries_Create(series, SPOTPRICE_SERIES_START, SPOTPRICE_INTERVAL_MS, FLOAT);
    if (result != 0) {
        NLOG_ERR(TAG, "Failed to create CDB on disk. Errorcode: %i", result);
        Spotprice_ReleaseSeries(source);
        return -2;
    }
    if (Spotprice_MakeRing(source, series, wallNow) != 0)
        return -4;
    TimeSeries_SetUnit(series, SPOTPRICE_UNIT);
    TimeSeries_WriteHeader(series);
    Spotprice_SetMeta();
    return 0;
}

/* A series of another interval holds nothing usable: it is deleted and
 * acquired again, which must give a new empty file. */
static int Spotprice_ResetSeries(Spotprice *source, TimeSeries **series)
{
    NLOG_WRN(TAG, "CDB interval mismatch. Expected %llu, got %llu! Resetting database!",
             (unsigned long long)SPOTPRICE_INTERVAL_MS, (unsigned long long)(*series)->interval);
    TimeSeries_Delete(*series);
    Spotprice_ReleaseSeries(source);
    int result = TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, 1, series);
    if (result == 1) {
        source->series = *series;
        return 1;
    }
    if (result == 0)
        Spotprice_ReleaseSeries(source);
    NLOG_ERR(TAG, "Failed to re-initiate empty CDB. Errorcode: %i", result);
    return -3;
}

static int Spotprice_Reshape(Spotprice *source, TimeSeries *series, uint64_t wallNow)
{
    if (!Spotprice_ClockValid(wallNow)) {
        Spotprice_ReleaseSeries(source);
        return -5;
    }
    NLOG_WRN(TAG, "CDB ring mismatch. Expected %llu intervals, got %llu! Reformatting as a %i-day ring (stored prices are cleared).",
             (unsigned long long)SPOTPRICE_RING_SLOTS, (unsigned long long)series->ringSlots, SPOTPRICE_RING_DAYS);
    if (Spotprice_MakeRing(source, series, wallNow) != 0)
        return -4;
    Spotprice_SetMeta();
    return 1;
}

int Spotprice_CreateDatabase(Spotprice *source, uint64_t wallNow)
{
    TimeSeries *series = NULL;
    int result = TimeSeriesRegistry_Acquire(SPOTPRICE_SERIES_UUID, 1, &series);
    if (result != 0 && result != 1) {
        NLOG_ERR(TAG, "Failed to initiate CDB. Errorcode: %i", result);
        return -1;
    }
    source->series = series;
    source->generation++;
    if (result == 0 && series->interval != SPOTPRICE_INTERVAL_MS) {
        int reset = Spotprice_ResetSeries(source, &series);
        if (reset < 0)
            return reset;
        result = 1;
    }
    if (result == 1)
        return Spotprice_FormatNew(source, series, wallNow);
    if (series->ringSlots != SPOTPRICE_RING_SLOTS)
        return Spotprice_Reshape(source, series, wallNow);
    return 0;
}

/* ---- reading slots ---- */

static int Spotprice_ReadSlot(Spotprice *source, uint64_t timeMs, float *price)
{
    ComValue value;
    uint64_t time = timeMs;
    if (TimeSeries_GetValue(source->series, &time, &value, 0) != 0)
        return -1;
    *price = ComValue_ToFloat(&value);
    return 0;
}

int SpotpriceServer_GetValue(Spotprice *source, const DateTimeMS *time, float *price)
{
    if (!source || !source->series)
        return -2;
    float value = 0.0f;
    if (!time || Spotprice_ReadSlot(source, time->epoch, &value) != 0)
        return -1;
    if (price)
        *price = value;
    return 0;
}

/* The start of the local hour holding the instant. */
uint64_t SpotpriceServer_LocalHourStart(const DateTimeMS *time)
{
    uint64_t intoHour = ((uint64_t)time->local.tm_min * 60 + (uint64_t)time->local.tm_sec) * 1000 + time->epoch % 1000;
    return time->epoch >= intoHour ? time->epoch - intoHour : 0;
}

int SpotpriceServer_Getvalues(Spotprice *source, const DateTimeMS *time, SpotpriceSlot *slots, uint32_t count)
{
    if (!source || !source->series || !time || !slots)
        return -1;
    uint64_t t = SpotpriceServer_LocalHourStart(time);
    for (uint32_t i = 0; i < count; i++, t += SPOTPRICE_INTERVAL_MS) {
        SpotpriceSlot *slot = &slots[i];
        float price = 0.0f;
        slot->valid = Spotprice_ReadSlot(source, t, &price) == 0;
        slot->price = slot->valid ? price : 0.0f;
        slot->selected = 0;
        if (DateTimeMS_SetEpoch(&slot->time, t) != 0)
            slot->time.epoch = t;
    }
    return 0;
}

static uint8_t s_SortByTime = 0;
static uint8_t s_SortDescending = 0;

static int Spotprice_CompareSlots(const void *a, const void *b)
{
    const SpotpriceSlot *x = (const SpotpriceSlot *)a;
    const SpotpriceSlot *y = (const SpotpriceSlot *)b;
    int order = 0;
    if (s_SortByTime) {
        order = x->time.epoch < y->time.epoch ? -1 : x->time.epoch > y->time.epoch;
    } else {
        if (x->valid != y->valid)
            return x->valid ? -1 : 1;      /* invalid last in both directions */
        if (!x->valid)
            return 0;
        order = x->price < y->price ? -1 : x->price > y->price;
    }
    return s_SortDescending ? -order : order;
}

void SpotpriceServer_Sortvalues(SpotpriceSlot *slots, uint32_t count, uint8_t byTime, uint8_t descending)
{
    if (!slots || count < 2)
        return;
    s_SortByTime = byTime;
    s_SortDescending = descending;
    qsort(slots, count, sizeof(SpotpriceSlot), Spotprice_CompareSlots);
}

/* ---- window figures ---- */

static void Spotprice_BeginWindow(SpotpriceWindow *w, uint64_t start, uint32_t generation)
{
    w->minimum = SPOTPRICE_MIN_START;
    w->maximum = SPOTPRICE_MAX_START;
    w->minimumTime = w->maximumTime = 0;
    w->sum = 0.0;
    w->count = 0;
    w->start = w->next = start;
    w->generation = generation;
}

/* Goes on reading 15-minute slots from where the walk stopped while before
 * end; a continued walk gives what one walk from the start would. */
static void Spotprice_ContinueWindow(Spotprice *source, SpotpriceWindow *w, uint64_t end)
{
    for (; w->next < end; w->next += SPOTPRICE_INTERVAL_MS) {
        float price;
        if (Spotprice_ReadSlot(source, w->next, &price) != 0)
            continue;
        if (price < w->minimum) {
            w->minimum = price;
            w->minimumTime = w->next;
        }
        if (price > w->maximum) {
            w->maximum = price;
            w->maximumTime = w->next;
        }
        w->sum += price;
        w->count++;
    }
}

static void Spotprice_WalkWindow(Spotprice *source, uint64_t start, uint64_t end, SpotpriceWindow *w)
{
    Spotprice_BeginWindow(w, start, source->generation);
    Spotprice_ContinueWindow(source, w, end);
}

static void Spotprice_SetSlotTime(SpotpriceSlot *slot, uint64_t t)
{
    if (DateTimeMS_SetEpoch(&slot->time, t) != 0)
        slot->time.epoch = t;
}

/* An empty window keeps the times of the last window that had prices. */
static void Spotprice_StoreWindow(const SpotpriceWindow *w, SpotpriceSpanStats *stats)
{
    stats->minimum.price = w->minimum;
    stats->maximum.price = w->maximum;
    stats->count = w->count;
    if (w->count == 0) {
        stats->minimum.valid = stats->maximum.valid = 0;
        stats->midrange = 0.0f;
        stats->mean = NAN;
        return;
    }
    Spotprice_SetSlotTime(&stats->minimum, w->minimumTime);
    Spotprice_SetSlotTime(&stats->maximum, w->maximumTime);
    stats->minimum.valid = stats->maximum.valid = 1;
    stats->midrange = (w->maximum - w->minimum) * 0.5f + w->minimum;
    stats->mean = (float)(w->sum / w->count);
}

int SpotpriceServer_GetSpanStats(Spotprice *source, const DateTimeMS *start, const DateTimeMS *end,
                                 SpotpriceSpanStats *stats)
{
    if (!source || !source->series || !stats)
        return -1;
    DateTimeMS now;
    if (!start) {
        if (DateTimeMS_Now(&now) != 0)
            return -1;
        now.epoch = SpotpriceServer_LocalHourStart(&now);
        start = &now;
    }
    uint64_t from = start->epoch;
    uint64_t to = end ? end->epoch : SpotpriceServer_LocalHourStart(start);
    SpotpriceWindow w;
    Spotprice_WalkWindow(source, from, to, &w);
    if (w.count == 0)
        return -1;
    Spotprice_StoreWindow(&w, stats);
    return 0;
}

static int Spotprice_LocalMidnight(DateTimeMS *dt)
{
    return DateTimeMS_Set(dt, -1, -1, -1, 0, 0, 0, 0);
}

uint32_t SpotpriceServer_DayQuarters(const DateTimeMS *time)
{
    if (!time)
        return 0;
    DateTimeMS day = *time;
    if (Spotprice_LocalMidnight(&day) != 0)
        return 0;
    DateTimeMS next = day;
    if (DateTimeMS_AddDays(&next, 1) != 0)
        return 0;
    return (uint32_t)((next.epoch - day.epoch) / SPOTPRICE_INTERVAL_MS);
}

/* Today, forward and the month, as local-calendar bounds of now. */
typedef struct SpotpriceBounds {
    uint64_t todayStart, tomorrowStart, hourStart, dayAfterTomorrowStart, monthStart;
} SpotpriceBounds;

static int Spotprice_GetBounds(const DateTimeMS *now, SpotpriceBounds *b)
{
    DateTimeMS day = *now;
    if (Spotprice_LocalMidnight(&day) != 0)
        return -1;
    b->todayStart = day.epoch;
    b->hourStart = SpotpriceServer_LocalHourStart(now);
    if (DateTimeMS_AddDays(&day, 1) != 0)
        return -1;
    b->tomorrowStart = day.epoch;
    if (DateTimeMS_AddDays(&day, 1) != 0)
        return -1;
    b->dayAfterTomorrowStart = day.epoch;
    DateTimeMS first = *now;
    if (DateTimeMS_Set(&first, -1, -1, 1, 0, 0, 0, 0) != 0)
        return -1;
    b->monthStart = first.epoch;
    return 0;
}

void Spotprice_Update(Spotprice *source)
{
    if (!source)
        return;
    uint64_t wallNow = SystemTimeMS(NULL);
    if (!source->series) {
        Spotprice_CreateDatabase(source, wallNow);
        return;
    }
    DateTimeMS now;
    SpotpriceBounds b;
    if (!Spotprice_ClockValid(wallNow) || DateTimeMS_SetEpoch(&now, wallNow) != 0 ||
        Spotprice_GetBounds(&now, &b) != 0) {
        NLOG_WRN(TAG, "Spotprice_Update: wall-clock not yet valid (epoch %llu ms); deferring update until time sync",
                 (unsigned long long)wallNow);
        return;
    }
    float price;
    if (Spotprice_ReadSlot(source, wallNow, &price) == 0) {
        source->current = price;
        source->currentValid = 1;
    }
    SpotpriceWindow w;
    Spotprice_WalkWindow(source, b.todayStart, b.tomorrowStart, &w);
    Spotprice_StoreWindow(&w, &source->today);
    Spotprice_WalkWindow(source, b.hourStart, b.dayAfterTomorrowStart, &w);
    Spotprice_StoreWindow(&w, &source->forward);
    /* The month so far only grows while no price is stored: the walk goes
     * on from where the last minute left it. */
    SpotpriceWindow *month = &source->monthWalk;
    int walkedPastNow = month->next >= wallNow + SPOTPRICE_INTERVAL_MS;   /* the clock went back */
    if (month->start != b.monthStart || month->generation != source->generation || walkedPastNow)
        Spotprice_BeginWindow(month, b.monthStart, source->generation);
    Spotprice_ContinueWindow(source, month, wallNow);
    Spotprice_StoreWindow(month, &source->month);
}

/* ---- fetching ---- */

static int32_t Spotprice_ConfiguredArea(void)
{
    json_t *config = NULL;
    VaruRori_ReadConfig(&config);
    int32_t area = config ? JSON_getInt(config, "area", SPOTPRICE_DEFAULT_AREA, NULL) : SPOTPRICE_DEFAULT_AREA;
    json_decref(config);
    return area;
}

int SpotpriceServer_Poll(Spotprice *source, const DateTimeMS *day)
{
    if (!source || !day)
        return -2;
    int32_t area = source->area >= 1 && source->area <= 4 ? source->area : Spotprice_ConfiguredArea();
    if (area < 1 || area > 4) {
        NLOG_ERR(TAG, "Spotprice: Invalid area (%i)", area);
        return -1;
    }
    SimpleHTTPClientConfig *config = (SimpleHTTPClientConfig *)WAllocator_Calloc(sizeof(SimpleHTTPClientConfig));
    if (!config)
        return -2;
    snprintf(config->url, sizeof(config->url), "https://%s/api/v1/prices/%i/%02d-%02d_SE%i.json", Spotprice_GetHost(),
             day->local.tm_year + 1900, day->local.tm_mon + 1, day->local.tm_mday, (int)area);
    config->timeout = SPOTPRICE_FETCH_TIMEOUT_MS;
    config->callback = Spotprice_Callback;
    config->context = (void *)(uintptr_t)source->id;
    int result = SimpleHTTPClient_GET(config);
    WAllocator_Free(config);
    if (result != 0) {
        NLOG_ERR(TAG, "SpotpriceServer_Poll: SimpleHTTPClient_GET failed: %i", result);
        return -2;
    }
    return 0;
}

/* "+01:00", "+0100", "-05" or "Z" after the seconds (and an optional
 * fraction): 1 and the offset east of UTC in seconds; 0 for anything else. */
static int Spotprice_ParseOffset(const char *rest, int64_t *offsetSeconds)
{
    if (*rest == '.')
        for (rest++; *rest >= '0' && *rest <= '9'; rest++) {
        }
    if ((rest[0] == 'Z' || rest[0] == 'z') && rest[1] == 0) {
        *offsetSeconds = 0;
        return 1;
    }
    if (rest[0] != '+' && rest[0] != '-')
        return 0;
    int hours = 0, minutes = 0, used = 0;
    const char *digits = rest + 1;
    if (sscanf(digits, "%2d:%2d%n", &hours, &minutes, &used) == 2 && used == 5 && digits[used] == 0) {
    } else if (sscanf(digits, "%2d%2d%n", &hours, &minutes, &used) == 2 && used == 4 && digits[used] == 0) {
    } else if (sscanf(digits, "%2d%n", &hours, &used) == 1 && used == 2 && digits[used] == 0) {
        minutes = 0;
    } else {
        return 0;
    }
    if (hours > 23 || minutes > 59)
        return 0;
    int64_t offset = (int64_t)hours * 3600 + minutes * 60;
    *offsetSeconds = rest[0] == '-' ? -offset : offset;
    return 1;
}

int Spotprice_ParseTimeStart(const char *text, uint64_t *epochMs)
{
    if (!text || !epochMs)
        return -1;
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    const char *rest = my_strptime(text, "%Y-%m-%dT%H:%M:%S", &tm);
    if (!rest)
        return -1;
    int64_t offset = 0;
    if (Spotprice_ParseOffset(rest, &offset)) {
        int64_t seconds = my_timegm(&tm) - offset;
        if (seconds < 0)
            return -1;
        *epochMs = (uint64_t)seconds * 1000ULL;
        return 0;
    }
    DateTimeMS local;
    if (DateTimeMS_SetTM(&local, &tm, 0) != 0)
        return -1;
    *epochMs = local.epoch;
    return 0;
}

static Spotprice *Spotprice_FromContext(void *context)
{
    Spotprice *source = g_Spotprice;
    if (!source || source->id != (uint32_t)(uintptr_t)context)
        return NULL;
    return source;
}

static void Spotprice_StoreElement(Spotprice *source, json_t *element, uint64_t wallNow)
{
    json_t *price = json_object_get(element, "SEK_per_kWh");
    if (!json_is_number(price))
        return;
    const char *text = json_string_value(json_object_get(element, "time_start"));
    uint64_t time = 0;
    if (Spotprice_ParseTimeStart(text, &time) != 0) {
        NLOG_ERR(TAG, "Failed to parse time \"%s\"", text ? text : "");
        return;
    }
    /* Outside the ring's reach: older prices are gone anyway, and a far
     * future time would move the ring past every stored price. */
    if (time + (uint64_t)SPOTPRICE_RING_DAYS * DAY_MS < wallNow || time > wallNow + SPOTPRICE_FUTURE_LIMIT_MS)
        return;
    if (time < source->series->start)
        return;
    ComValue value;
    ComValue_Clear(&value);
    ComValue_SetFloat(&value, (float)(json_number_value(price) * 100.0), 1);
    int result = TimeSeries_SetValue(source->series, &time, &value, 1);
    if (result == 0)
        source->generation++;
    if (result < 0)
        NLOG_ERR(TAG, "Spotprice_Callback: Failed to insert value into TimeSeries. Errorcode: %i", result);
}

void Spotprice_Callback(void *context, int event, struct SimpleHTTPClient *client)
{
    if (event == SimpleHTTPClient_Event_Progress)
        return;
    Spotprice *source = Spotprice_FromContext(context);
    if (!source || !client)
        return;    /* the source that asked is gone */
    if (event != SimpleHTTPClient_Event_Done) {
        NLOG_ERR(TAG, "Spotprice_Callback: Error fetching spotprice! Errorcode: %i", (int)client->error);
        return;
    }
    json_error_t error;
    json_t *answer = json_loadb((const char *)client->response.readPtr, client->response.unread, 0, &error);
    if (!answer) {
        NLOG_ERR(TAG, "Spotprice_Callback: Failed to parse JSON response.");
        return;
    }
    if (source->series) {
        uint64_t wallNow = SystemTimeMS(NULL);
        size_t i;
        json_t *element;
        json_array_foreach(answer, i, element) Spotprice_StoreElement(source, element, wallNow);
        TimeSeries_Sync(source->series);
    }
    json_decref(answer);
}

/* ---- tasks ---- */

static void Spotprice_PollingSteps(Spotprice *source)
{
    uint64_t wallNow = SystemTimeMS(NULL);
    DateTimeMS today;
    if (!Spotprice_ClockValid(wallNow) || DateTimeMS_SetEpoch(&today, wallNow) != 0) {
        StateMachineWorker_SuspendTask(source->pollTask, 10000);
        return;
    }
    SpotpriceServer_Poll(source, &today);
    int afterRelease = today.local.tm_hour * 60 + today.local.tm_min >= 16 * 60 + 15;
    DateTimeMS next = today;
    if (afterRelease) {
        DateTimeMS tomorrow = today;
        if (DateTimeMS_AddDays(&tomorrow, 1) == 0)
            SpotpriceServer_Poll(source, &tomorrow);
        DateTimeMS_AddDays(&next, 1);
    }
    DateTimeMS_Set(&next, -1, -1, -1, 16, 15, 0, 0);
    StateMachineWorker_SuspendTaskUntil(source->pollTask, next.epoch);
}

static void Spotprice_UpdateStep(Spotprice *source)
{
    Spotprice_Update(source);
    uint64_t wallNow = SystemTimeMS(NULL);
    StateMachineWorker_SuspendTaskUntil(source->updateTask, (wallNow / 60000 + 1) * 60000);
    int32_t area = Spotprice_ConfiguredArea();
    if (area == source->area)
        return;
    source->area = area;
    NLOG_WRN(TAG, "Spotprice: Change in area-code detected! Forcing a poll...");
    Spotprice_PollingSteps(source);
}

int Spotprice_Work(StateMachineTask *task, uint64_t now)
{
    (void)now;
    Spotprice *source = task ? (Spotprice *)task->ctx : NULL;
    if (!source)
        return 0;
    if (task == source->updateTask)
        Spotprice_UpdateStep(source);
    else
        Spotprice_PollingSteps(source);
    return 0;
}

/* ---- the shared source ---- */

static void Spotprice_Free(Spotprice *source)
{
    if (source->pollTask)
        StateMachineWorker_DeleteTask(source->pollTask);
    if (source->updateTask)
        StateMachineWorker_DeleteTask(source->updateTask);
    if (source->series)
        Spotprice_ReleaseSeries(source);
    LinkedList_Dispose(&source->subscribers);
    WAllocator_Free(source);
}

static int Spotprice_InitializePtr(Spotprice **out)
{
    Spotprice *source = (Spotprice *)WAllocator_Calloc(sizeof(Spotprice));
    if (!source)
        return -1;
    LinkedList_Initialize(&source->subscribers);
    source->id = ++s_NextSourceId;
    source->today.minimum.price = source->forward.minimum.price = source->month.minimum.price = SPOTPRICE_MIN_START;
    source->today.maximum.price = source->forward.maximum.price = source->month.maximum.price = SPOTPRICE_MAX_START;
    source->today.mean = source->forward.mean = source->month.mean = NAN;
    Spotprice_CreateDatabase(source, SystemTimeMS(NULL));
    if (source->series)
        Spotprice_Update(source);
    source->pollTask = StateMachineWorker_CreateTask(source, Spotprice_Work, "Spotprice", "Polling");
    source->updateTask = StateMachineWorker_CreateTask(source, Spotprice_Work, "Spotprice", "Update");
    if (!source->pollTask || !source->updateTask) {
        Spotprice_Free(source);
        return -2;
    }
    StateMachineWorker_SuspendTask(source->pollTask, SPOTPRICE_FIRST_RUN_MS);
    StateMachineWorker_SuspendTask(source->updateTask, SPOTPRICE_FIRST_RUN_MS);
    *out = source;
    return 0;
}

int Spotprice_InitializeGlobal(void *subscriber)
{
    if (!subscriber)
        return -1;
    if (!g_Spotprice && Spotprice_InitializePtr(&g_Spotprice) != 0)
        return -2;
    if (LinkedList_AddLast(&g_Spotprice->subscribers, subscriber) != 0) {
        if (!g_Spotprice->subscribers.head) {
            Spotprice_Free(g_Spotprice);
            g_Spotprice = NULL;
        }
        return -2;
    }
    return 0;
}

void Spotprice_DisposeGlobal(void *subscriber)
{
    Spotprice *source = g_Spotprice;
    if (!subscriber || !source)
        return;
    LinkedList_Remove(&source->subscribers, subscriber);
    if (source->subscribers.head)
        return;
    g_Spotprice = NULL;
    Spotprice_Free(source);
}

int Spotprice_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                                  uint64_t now)
{
    (void)context;
    (void)request;
    (void)now;
    if (reply && message && strcmp(ComValue_ToString_ex(&message->method), "Discover") == 0)
        *reply = json_pack("{s:i}", "version", 1);
    return 0;
}
