/* The shared weather-forecast poller.
 *
 * One poller (g_Weather) exists while it has users (the weather logic
 * blocks and the "Weather" service, each a non-null pointer of its own). It
 * asks the forecast service for three days of the configured location
 * ("location"/"lat", "location"/"lon", read on every poll) in the time zone
 * "timezone"/"region" (else "auto"), and keeps the current values and up to
 * 75 hourly values of eleven variables and the precipitation probability.
 * Readers ask for a value at a time or for a day's maximum, mean, minimum
 * or sum, the day being the calendar day in the forecast's time zone.
 *
 * Polls follow the forecast interval: about one interval plus 15 s after a
 * good answer, 60 s after any failure. Data is held in memory only; it is
 * fresh while now is at most data time + 2 intervals + 60 s.
 *
 * An answer belongs to the poller that asked for it: one that arrives after
 * that poller was freed is dropped, even when a new poller exists.
 *
 * Times are Unix seconds; single thread; logs use the tag "Weather". */
#pragma once

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <stdint.h>

struct SimpleHTTPClient;

extern const char *const WEATHER_DEFAULT_HOST;  /* the public forecast service */
constexpr uint32_t WEATHER_VARIABLES = 11;
constexpr uint32_t WEATHER_HOURS = 75;
constexpr int64_t WEATHER_DEFAULT_INTERVAL = 900;
constexpr int64_t WEATHER_MIN_INTERVAL = 60;
constexpr int64_t WEATHER_MAX_INTERVAL = 3600;
constexpr uint64_t WEATHER_RETRY_MS = 60000;
constexpr uint64_t WEATHER_IN_FLIGHT_MS = 5000;
constexpr uint64_t WEATHER_FETCH_TIMEOUT_MS = 15000;
constexpr int32_t WEATHER_FORECAST_DAYS = 3;
constexpr int32_t WEATHER_CLOCK_FAILURES_FOR_ERROR = 10;
constexpr uint32_t WEATHER_REGION_MAX = 63;     /* characters of a time-zone region */

typedef enum Weather_TypeVariable {
    Weather_Temperature = 0,            /* "temperature_2m" */
    Weather_ApparentTemperature = 1,    /* "apparent_temperature" */
    Weather_RelativeHumidity = 2,       /* "relative_humidity_2m" */
    Weather_PressureMSL = 3,            /* "pressure_msl" */
    Weather_Rain = 4,                   /* "rain" */
    Weather_Snowfall = 5,               /* "snowfall" */
    Weather_WindSpeed = 6,              /* "wind_speed_10m" */
    Weather_WindDirection = 7,          /* "wind_direction_10m" */
    Weather_Visibility = 8,             /* "visibility" */
    Weather_CloudCover = 9,             /* "cloud_cover" */
    Weather_UVIndex = 10                /* "uv_index" */
} Weather_TypeVariable;

typedef enum WeatherAggregate {
    WeatherAggregate_Value = 0,         /* the value at the time */
    WeatherAggregate_Max = 1,
    WeatherAggregate_Mean = 2,
    WeatherAggregate_Min = 3,
    WeatherAggregate_Sum = 4
} WeatherAggregate;

typedef enum WeatherResult {
    WeatherResult_Fresh = 0,
    WeatherResult_Stale = 1,
    WeatherResult_NoPoller = -1,
    WeatherResult_BadArguments = -2,    /* variable above 10, aggregation above 4 */
    WeatherResult_NoValue = -3,
    WeatherResult_OutsideHours = -4     /* the time lies outside the forecast hours */
} WeatherResult;

typedef struct Weather {
    LinkedList users;                   /* opaque pointers */
    StateMachineTask *pollTask;         /* "Weather/Polling" */
    float current[WEATHER_VARIABLES];
    uint8_t currentValid[WEATHER_VARIABLES];
    float currentProbability;
    uint8_t currentProbabilityValid;
    uint64_t hourTimes[WEATHER_HOURS];  /* 0: no such hour */
    float hourly[WEATHER_VARIABLES][WEATHER_HOURS];
    uint8_t hourlyValid[WEATHER_VARIABLES][WEATHER_HOURS];
    float hourlyProbability[WEATHER_HOURS];
    uint8_t hourlyProbabilityValid[WEATHER_HOURS];
    int32_t hourCount;                  /* 0..75 */
    int64_t utcOffset;                  /* seconds, of the forecast's time zone */
    uint64_t dataTime;                  /* "current"/"time" of the last good answer; 0 before */
    int64_t interval;                   /* 900 until the first answer, then 60..3600 */
    uint8_t error;
    uint8_t requestInFlight;
    int32_t invalidClockCount;          /* consecutive polls without a valid wall clock */
    uint32_t id;                        /* tells this poller's answers from an earlier one's */
} Weather;

/* NULL while nobody uses it. */
extern Weather *g_Weather;

/* The host (with ":port" when not 443) of the forecast service, reached
 * over https; NULL or empty restores the default. */
void Weather_SetHost(const char *host);
const char *Weather_GetHost(void);

/* 0; -1 null user; -2 no memory or no task. The first user makes the
 * poller, whose first poll comes 30 to 90 s later. */
int Weather_InitializeGlobal(void *user);
/* Removes the user; the last one gone frees the poller. */
void Weather_DisposeGlobal(void *user);

/* WeatherResult; the value is written only when found and out is given.
 * time 0 means now. */
int Weather_GetValueAt(int32_t variable, int32_t aggregation, uint64_t time, float *out);
/* The same on the precipitation probability; aggregation 4 reads as 1. */
int Weather_GetProbabilityAt(int32_t aggregation, uint64_t time, float *out);
int Weather_GetValue(int32_t variable, int32_t aggregation, float *out);
int Weather_GetProbability(int32_t aggregation, float *out);
uint64_t Weather_GetTime(void);         /* data time; 0 without a poller */
int64_t Weather_GetInterval(void);      /* 900 without a poller */
uint8_t Weather_HasError(void);         /* 0 without a poller */
uint8_t Weather_IsFresh(void);          /* 1 or 0 */

/* The first hour i with a non-zero time such that time(i) <= t < the next
 * later hour's time (or time(i) + 3600): its index, or -1. */
int32_t Weather_HourIndex(const Weather *weather, uint64_t t);

/* The poll task's body (context: the poller). */
int Weather_Work(StateMachineTask *task, uint64_t now);
/* The completion of a forecast request (context: the poller's id). */
void Weather_Callback(void *context, int event, struct SimpleHTTPClient *client);
