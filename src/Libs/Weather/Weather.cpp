#include "Libs/Weather/Weather.h"

#include "Libs/Codec/Random.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "VaruRori.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "Weather";

const char *const WEATHER_DEFAULT_HOST = "api.open-meteo.com";

static const char *const WEATHER_VARIABLE_NAMES[WEATHER_VARIABLES] = {
    "temperature_2m", "apparent_temperature", "relative_humidity_2m", "pressure_msl",
    "rain",           "snowfall",             "wind_speed_10m",       "wind_direction_10m",
    "visibility",     "cloud_cover",          "uv_index"};
static const char *const WEATHER_PROBABILITY_NAME = "precipitation_probability";
#define WEATHER_FIELDS                                                                                               \
    "temperature_2m,apparent_temperature,relative_humidity_2m,pressure_msl,rain,snowfall,wind_speed_10m,"            \
    "wind_direction_10m,visibility,cloud_cover,uv_index,precipitation_probability"
static const char *const WEATHER_PATH_FORMAT =
    "/v1/forecast?latitude=%.4f&longitude=%.4f&current=" WEATHER_FIELDS "&hourly=" WEATHER_FIELDS
    "&forecast_days=%i&timezone=%s&timeformat=unixtime&wind_speed_unit=ms";

Weather *g_Weather = NULL;

static char s_Host[256] = "";
static uint32_t s_NextPollerId = 0;

void Weather_SetHost(const char *host)
{
    snprintf(s_Host, sizeof(s_Host), "%s", host ? host : "");
}

const char *Weather_GetHost(void)
{
    return s_Host[0] ? s_Host : WEATHER_DEFAULT_HOST;
}

static int Weather_ClockValid(uint64_t wallMs)
{
    return wallMs >= 1600000000000ULL && wallMs <= 4102444800000ULL;
}

static uint64_t Weather_NowSeconds(void)
{
    return SystemTimeMS(NULL) / 1000;
}

/* ---- polling ---- */

/* A region goes into the query as it is, so only the characters region
 * names use are let through. */
static int Weather_RegionUsable(const char *region)
{
    if (!region || !region[0] || strlen(region) > WEATHER_REGION_MAX)
        return 0;
    for (const char *c = region; *c; c++) {
        int ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                 *c == '_' || *c == '+' || *c == '/' || *c == '-';
        if (!ok)
            return 0;
    }
    return 1;
}

static double Weather_Coordinate(json_t *config, const char *path)
{
    json_t *value = JSON_getObject(config, path);
    return json_is_number(value) ? json_number_value(value) : 0.0;
}

static void Weather_Fail(Weather *weather, uint64_t sleepMs)
{
    weather->error = 1;
    StateMachineWorker_SuspendTask(weather->pollTask, sleepMs);
}

static void Weather_StartRequest(Weather *weather, double lat, double lon, const char *zone)
{
    SimpleHTTPClientConfig *config = (SimpleHTTPClientConfig *)WAllocator_Calloc(sizeof(SimpleHTTPClientConfig));
    int result = -1;
    if (config) {
        int n = snprintf(config->url, sizeof(config->url), "https://%s", Weather_GetHost());
        if (n > 0 && (size_t)n < sizeof(config->url))
            snprintf(config->url + n, sizeof(config->url) - (size_t)n, WEATHER_PATH_FORMAT, lat, lon,
                     WEATHER_FORECAST_DAYS, zone);
        config->timeout = WEATHER_FETCH_TIMEOUT_MS;
        config->callback = Weather_Callback;
        config->context = (void *)(uintptr_t)weather->id;
        result = SimpleHTTPClient_GET(config);
        WAllocator_Free(config);
    }
    if (result != 0) {
        NLOG_ERR(TAG, "Weather_Work: SimpleHTTPClient_GET failed");
        Weather_Fail(weather, WEATHER_RETRY_MS);
        return;
    }
    weather->requestInFlight = 1;
    /* The answer sets the real next time. */
    StateMachineWorker_SuspendTask(weather->pollTask, (uint64_t)weather->interval * 1000 + WEATHER_RETRY_MS);
}

static void Weather_Poll(Weather *weather)
{
    json_t *config = NULL;
    VaruRori_ReadConfig(&config);
    if (!config) {
        NLOG_ERR(TAG, "Weather_Work: Failed to read config");
        StateMachineWorker_SuspendTask(weather->pollTask, WEATHER_RETRY_MS);
        return;
    }
    double lat = Weather_Coordinate(config, "location/lat");
    double lon = Weather_Coordinate(config, "location/lon");
    char zone[WEATHER_REGION_MAX + 1] = "auto";
    const char *region = JSON_getString(config, "timezone/region", NULL, NULL);
    if (Weather_RegionUsable(region))
        snprintf(zone, sizeof(zone), "%s", region);
    json_decref(config);
    if (lat == 0.0 || lon == 0.0) {
        NLOG_ERR(TAG, "Weather_Work: No valid location (lat/lon) in config");
        Weather_Fail(weather, WEATHER_RETRY_MS);
        return;
    }
    Weather_StartRequest(weather, lat, lon, zone);
}

int Weather_Work(StateMachineTask *task, uint64_t now)
{
    (void)now;
    Weather *weather = task ? (Weather *)task->ctx : NULL;
    if (!weather)
        return 0;
    if (weather->requestInFlight) {
        StateMachineWorker_SuspendTask(task, WEATHER_IN_FLIGHT_MS);
        return 0;
    }
    if (!Weather_ClockValid(SystemTimeMS(NULL))) {
        if (++weather->invalidClockCount >= WEATHER_CLOCK_FAILURES_FOR_ERROR)
            weather->error = 1;
        StateMachineWorker_SuspendTask(task, WEATHER_RETRY_MS);
        return 0;
    }
    weather->invalidClockCount = 0;
    Weather_Poll(weather);
    return 0;
}

/* ---- answers ---- */

static void Weather_ReadNumber(json_t *value, float *out, uint8_t *valid)
{
    *valid = json_is_number(value) ? 1 : 0;
    *out = *valid ? (float)json_number_value(value) : 0.0f;
}

static void Weather_ReadSeries(json_t *hourly, const char *name, int32_t hours, float *values, uint8_t *valid)
{
    json_t *array = json_object_get(hourly, name);
    for (int32_t i = 0; i < (int32_t)WEATHER_HOURS; i++) {
        if (i < hours) {
            Weather_ReadNumber(json_array_get(array, (size_t)i), &values[i], &valid[i]);
        } else {
            values[i] = 0.0f;
            valid[i] = 0;
        }
    }
}

static void Weather_StoreAnswer(Weather *weather, json_t *answer, json_t *current, json_t *hourly,
                                json_t *times, uint64_t dataTime)
{
    json_t *intervalValue = json_object_get(current, "interval");
    int64_t interval = json_is_integer(intervalValue) ? (int64_t)json_integer_value(intervalValue)
                       : json_is_real(intervalValue) ? (int64_t)json_real_value(intervalValue)
                                                     : WEATHER_DEFAULT_INTERVAL;
    interval = interval < WEATHER_MIN_INTERVAL ? WEATHER_MIN_INTERVAL
               : interval > WEATHER_MAX_INTERVAL ? WEATHER_MAX_INTERVAL
                                                 : interval;
    size_t count = json_array_size(times);
    int32_t hours = count > WEATHER_HOURS ? (int32_t)WEATHER_HOURS : (int32_t)count;
    for (int32_t i = 0; i < (int32_t)WEATHER_HOURS; i++) {
        json_t *t = i < hours ? json_array_get(times, (size_t)i) : NULL;
        double seconds = json_is_number(t) ? json_number_value(t) : 0.0;
        weather->hourTimes[i] = seconds > 0.0 ? (uint64_t)seconds : 0;
    }
    weather->hourCount = hours;
    json_t *offset = json_object_get(answer, "utc_offset_seconds");
    weather->utcOffset = json_is_number(offset) ? (int64_t)json_number_value(offset) : 0;
    for (uint32_t v = 0; v < WEATHER_VARIABLES; v++) {
        const char *name = WEATHER_VARIABLE_NAMES[v];
        Weather_ReadNumber(json_object_get(current, name), &weather->current[v], &weather->currentValid[v]);
        Weather_ReadSeries(hourly, name, hours, weather->hourly[v], weather->hourlyValid[v]);
    }
    Weather_ReadNumber(json_object_get(current, WEATHER_PROBABILITY_NAME), &weather->currentProbability,
                       &weather->currentProbabilityValid);
    Weather_ReadSeries(hourly, WEATHER_PROBABILITY_NAME, hours, weather->hourlyProbability,
                       weather->hourlyProbabilityValid);
    weather->dataTime = dataTime;
    weather->interval = interval;
    weather->error = 0;
}

static void Weather_ScheduleNext(Weather *weather)
{
    int64_t now = (int64_t)Weather_NowSeconds();
    int64_t target = (int64_t)weather->dataTime + weather->interval + 15;
    int64_t latest = now + 2 * weather->interval;
    if (latest < target)
        target = latest;
    int64_t wait = target - now;
    StateMachineWorker_SuspendTask(weather->pollTask, wait > 60 ? (uint64_t)wait * 1000 : WEATHER_RETRY_MS);
}

/* 0 stored; -1 the answer lacks what a forecast needs (logged where the
 * service would want to know). */
static int Weather_Parse(Weather *weather, json_t *answer)
{
    json_t *current = json_object_get(answer, "current");
    json_t *hourly = json_object_get(answer, "hourly");
    if (!json_is_object(current) || !json_is_object(hourly)) {
        NLOG_ERR(TAG, "Weather_Parse: Response is missing 'current'/'hourly'");
        return -1;
    }
    json_t *timeValue = json_object_get(current, "time");
    double dataTime = json_is_number(timeValue) ? json_number_value(timeValue) : 0.0;
    if (dataTime < 1.0) {
        NLOG_ERR(TAG, "Weather_Parse: Response is missing 'current/time'");
        return -1;
    }
    json_t *times = json_object_get(hourly, "time");
    if (!json_is_array(times) || json_array_size(times) == 0) {
        NLOG_ERR(TAG, "Weather_Parse: Response is missing 'hourly/time'");
        return -1;
    }
    Weather_StoreAnswer(weather, answer, current, hourly, times, (uint64_t)dataTime);
    return 0;
}

void Weather_Callback(void *context, int event, struct SimpleHTTPClient *client)
{
    if (event == SimpleHTTPClient_Event_Progress)
        return;
    Weather *weather = g_Weather;
    if (!weather || weather->id != (uint32_t)(uintptr_t)context || !client)
        return;    /* the poller that asked is gone */
    weather->requestInFlight = 0;
    if (event != SimpleHTTPClient_Event_Done) {
        NLOG_ERR(TAG, "Weather_Callback: Fetch failed: %s", SimpleHTTPClient_GetErrorString(client));
        Weather_Fail(weather, WEATHER_RETRY_MS);
        return;
    }
    json_t *answer = NULL;
    if (client->response.readPtr && client->response.unread > 0)
        answer = json_loadb((const char *)client->response.readPtr, client->response.unread, 0, NULL);
    int parsed = answer ? Weather_Parse(weather, answer) : -1;
    json_decref(answer);
    if (parsed != 0) {
        Weather_Fail(weather, WEATHER_RETRY_MS);
        return;
    }
    Weather_ScheduleNext(weather);
}

/* ---- readers ---- */

int32_t Weather_HourIndex(const Weather *weather, uint64_t t)
{
    if (!weather)
        return -1;
    for (int32_t i = 0; i < weather->hourCount; i++) {
        uint64_t start = weather->hourTimes[i];
        if (start == 0 || t < start)
            continue;
        uint64_t end = start + 3600;
        if (i + 1 < weather->hourCount && weather->hourTimes[i + 1] > start)
            end = weather->hourTimes[i + 1];
        if (t < end)
            return i;
    }
    return -1;
}

static int64_t Weather_Day(const Weather *weather, uint64_t t)
{
    int64_t local = (int64_t)t + weather->utcOffset;
    return local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
}

static int Weather_Result(const Weather *weather, uint64_t now)
{
    if (weather->dataTime == 0)
        return WeatherResult_Stale;
    return now <= weather->dataTime + (uint64_t)(2 * weather->interval) + 60 ? WeatherResult_Fresh
                                                                               : WeatherResult_Stale;
}

/* One variable's arrays, so the readers serve the eleven variables and the
 * probability alike. */
typedef struct WeatherSeries {
    float current;
    uint8_t currentValid;
    const float *values;
    const uint8_t *valid;
} WeatherSeries;

static int Weather_Aggregate(const Weather *weather, const WeatherSeries *s, int32_t aggregation, uint64_t t,
                             uint64_t now, float *value)
{
    if (weather->hourCount == 0)
        return WeatherResult_NoValue;
    if (t != 0 && Weather_HourIndex(weather, t) < 0)
        return WeatherResult_OutsideHours;
    int64_t day = Weather_Day(weather, t ? t : now);
    double sum = 0.0;
    float low = 0.0f, high = 0.0f;
    uint32_t count = 0;
    for (int32_t i = 0; i < weather->hourCount; i++) {
        if (!s->valid[i] || weather->hourTimes[i] == 0 || Weather_Day(weather, weather->hourTimes[i]) != day)
            continue;
        float v = s->values[i];
        low = count == 0 || v < low ? v : low;
        high = count == 0 || v > high ? v : high;
        sum += v;
        count++;
    }
    if (count == 0)
        return WeatherResult_NoValue;
    switch (aggregation) {
    case WeatherAggregate_Max: *value = high; break;
    case WeatherAggregate_Mean: *value = (float)(sum / count); break;
    case WeatherAggregate_Min: *value = low; break;
    default: *value = (float)sum; break;
    }
    return 0;
}

static int Weather_ValueAt(const Weather *weather, const WeatherSeries *s, uint64_t t, uint64_t now, float *value)
{
    if (t == 0 || Weather_HourIndex(weather, t) == Weather_HourIndex(weather, now)) {
        if (!s->currentValid)
            return WeatherResult_NoValue;
        *value = s->current;
        return 0;
    }
    int32_t hour = Weather_HourIndex(weather, t);
    if (hour < 0)
        return WeatherResult_OutsideHours;
    if (!s->valid[hour])
        return WeatherResult_NoValue;
    *value = s->values[hour];
    return 0;
}

static int Weather_Read(const WeatherSeries *s, int32_t aggregation, uint64_t t, float *out)
{
    const Weather *weather = g_Weather;
    uint64_t now = Weather_NowSeconds();
    float value = 0.0f;
    int result = aggregation == WeatherAggregate_Value ? Weather_ValueAt(weather, s, t, now, &value)
                                                       : Weather_Aggregate(weather, s, aggregation, t, now, &value);
    if (result != 0)
        return result;
    if (out)
        *out = value;
    return Weather_Result(weather, now);
}

int Weather_GetValueAt(int32_t variable, int32_t aggregation, uint64_t time, float *out)
{
    if (!g_Weather)
        return WeatherResult_NoPoller;
    if (variable < 0 || variable >= (int32_t)WEATHER_VARIABLES || aggregation < 0 || aggregation > 4)
        return WeatherResult_BadArguments;
    WeatherSeries s = {g_Weather->current[variable], g_Weather->currentValid[variable], g_Weather->hourly[variable],
                       g_Weather->hourlyValid[variable]};
    return Weather_Read(&s, aggregation, time, out);
}

int Weather_GetProbabilityAt(int32_t aggregation, uint64_t time, float *out)
{
    if (!g_Weather)
        return WeatherResult_NoPoller;
    if (aggregation < 0 || aggregation > 4)
        return WeatherResult_BadArguments;
    if (aggregation == WeatherAggregate_Sum)
        aggregation = WeatherAggregate_Max;
    WeatherSeries s = {g_Weather->currentProbability, g_Weather->currentProbabilityValid,
                       g_Weather->hourlyProbability, g_Weather->hourlyProbabilityValid};
    return Weather_Read(&s, aggregation, time, out);
}

int Weather_GetValue(int32_t variable, int32_t aggregation, float *out)
{
    return Weather_GetValueAt(variable, aggregation, 0, out);
}

int Weather_GetProbability(int32_t aggregation, float *out)
{
    return Weather_GetProbabilityAt(aggregation, 0, out);
}

uint64_t Weather_GetTime(void)
{
    return g_Weather ? g_Weather->dataTime : 0;
}

int64_t Weather_GetInterval(void)
{
    return g_Weather ? g_Weather->interval : WEATHER_DEFAULT_INTERVAL;
}

uint8_t Weather_HasError(void)
{
    return g_Weather ? g_Weather->error : 0;
}

uint8_t Weather_IsFresh(void)
{
    return g_Weather && Weather_Result(g_Weather, Weather_NowSeconds()) == WeatherResult_Fresh;
}

/* ---- the shared poller ---- */

static int Weather_InitializePtr(Weather **out)
{
    Weather *weather = (Weather *)WAllocator_Calloc(sizeof(Weather));
    if (!weather)
        return -2;
    LinkedList_Initialize(&weather->users);
    weather->interval = WEATHER_DEFAULT_INTERVAL;
    weather->id = ++s_NextPollerId;
    weather->pollTask = StateMachineWorker_CreateTask(weather, Weather_Work, "Weather", "Polling");
    if (!weather->pollTask) {
        WAllocator_Free(weather);
        return -2;
    }
    /* Spread the first polls of many controllers over a minute. */
    StateMachineWorker_SuspendTask(weather->pollTask, (uint64_t)getRandomFloat(30.0f, 90.0f) * 1000);
    *out = weather;
    return 0;
}

static void Weather_Free(Weather *weather)
{
    StateMachineWorker_DeleteTask(weather->pollTask);
    LinkedList_Dispose(&weather->users);
    WAllocator_Free(weather);
}

int Weather_InitializeGlobal(void *user)
{
    if (!user)
        return -1;
    if (!g_Weather && Weather_InitializePtr(&g_Weather) != 0)
        return -2;
    if (LinkedList_AddLast(&g_Weather->users, user) != 0) {
        if (!g_Weather->users.head) {
            Weather_Free(g_Weather);
            g_Weather = NULL;
        }
        return -2;
    }
    return 0;
}

void Weather_DisposeGlobal(void *user)
{
    Weather *weather = g_Weather;
    if (!user || !weather)
        return;
    LinkedList_Remove(&weather->users, user);
    if (weather->users.head)
        return;
    g_Weather = NULL;
    Weather_Free(weather);
}
