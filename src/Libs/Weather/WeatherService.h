/* The weather service "Weather" (off by default): while enabled it is a
 * user of the forecast poller, so forecasts are kept even when no logic
 * block reads them. It has no device and no methods of its own; the
 * location and time zone come from config.json on every poll. */
#pragma once

#include <stdint.h>

struct Service;

extern const char *const WEATHERSERVICE_UUID;  /* "db065994-2082-4904-9381-ffdc428d8324" */

typedef struct WeatherService {
    struct Service *service;
} WeatherService;

/* NULL before WeatherService_Initialize and after WeatherService_Dispose. */
extern WeatherService *g_WeatherService;

/* Registers the service with the service framework and fills its
 * callbacks: 0, -1 no memory, -2 registration failed (logged). */
int WeatherService_Initialize(void);
/* Unregisters the service (stopping it) and frees the record. */
void WeatherService_Dispose(void);

/* The service's callbacks (context: the record). */
int WeatherService_Start(void *context);     /* 0, -1 no record, -2 the poller could not be joined */
int WeatherService_Work(void *context, uint64_t now);    /* 1: idle for 1000 ms */
int WeatherService_Stop(void *context);      /* 0, -1 no record */
