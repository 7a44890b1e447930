/* The shared electricity spot-price source of one Swedish price area.
 *
 * One source (g_Spotprice) exists while it has subscribers: the logic
 * blocks and the "Spotprice" service subscribe with any non-null pointer of
 * their own. It fetches the day-ahead quarter-hour prices of today and
 * tomorrow from the price web service at 16:15 and on an area change,
 * keeps them in the time series "7fbc3e1b-9d57-4d80-913b-83b6bc444069" on
 * the card (900000 ms slots, FLOAT öre/kWh, a ring of 6144 slots: 64 days)
 * and every minute recomputes the current price and the figures of three
 * windows: today (local midnight to midnight), forward (the start of the
 * current hour to the midnight after tomorrow) and the month (its first
 * local midnight to now). Readers take the figures straight from the record.
 *
 * Prices are öre per kWh: the service's "SEK_per_kWh" times 100. Days and
 * hours are local time (TZ). Nothing is fetched, created or computed while
 * the wall clock lies outside 2020-09-13 .. 2100-01-01.
 *
 * A price answer belongs to the source that asked for it: an answer that
 * arrives after that source was disposed is dropped, even when a new
 * source has been made since.
 *
 * Single thread; the HTTP answers run from the HTTP client's task. Logs use
 * the tag "Spotprice". */
#pragma once

#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/TimeSeries/TimeSeries.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct SimpleHTTPClient;

extern const char *const SPOTPRICE_SERIES_UUID;        /* "7fbc3e1b-9d57-4d80-913b-83b6bc444069" */
extern const char *const SPOTPRICE_DEFAULT_HOST;       /* the public price service */
constexpr uint64_t SPOTPRICE_INTERVAL_MS = 900000;
constexpr uint64_t SPOTPRICE_RING_SLOTS = 6144;
constexpr int32_t SPOTPRICE_RING_DAYS = 64;
constexpr uint64_t SPOTPRICE_FETCH_TIMEOUT_MS = 15000;
constexpr uint64_t SPOTPRICE_FIRST_RUN_MS = 10000;
constexpr uint64_t SPOTPRICE_VALID_CLOCK_MIN = 1600000000000ULL;
constexpr uint64_t SPOTPRICE_VALID_CLOCK_MAX = 4102444800000ULL;
/* Prices further ahead than this are not stored: a far-future time would
 * move the ring past everything it holds. */
constexpr uint64_t SPOTPRICE_FUTURE_LIMIT_MS = 3ULL * 86400000ULL;
constexpr int32_t SPOTPRICE_DEFAULT_AREA = 4;
constexpr float SPOTPRICE_MIN_START = 9999999.0f;
constexpr float SPOTPRICE_MAX_START = -9999999.0f;
constexpr uint32_t SPOTPRICE_MAX_DAY_QUARTERS = 100;   /* the local day that ends summer time */

/* One quarter-hour price as handed to the logic blocks. */
typedef struct SpotpriceSlot {
    float price;                /* öre/kWh; 0 when not valid */
    DateTimeMS time;            /* start of the 15-minute slot */
    uint8_t valid : 1;          /* the slot has a price */
    uint8_t selected : 1;       /* free for the caller; cleared by SpotpriceServer_Getvalues */
} SpotpriceSlot;

/* The figures of one window. An empty window keeps the start values
 * (minimum 9999999, maximum -9999999 with their previous times), mid-range
 * 0 and a mean that is not a number: count 0 says it has no figure. */
typedef struct SpotpriceSpanStats {
    SpotpriceSlot minimum;      /* price and time of its first occurrence */
    SpotpriceSlot maximum;
    float midrange;             /* (maximum - minimum) / 2 + minimum */
    float mean;
    uint32_t count;             /* prices in the window */
} SpotpriceSpanStats;

/* The running figures of a walk over slots, kept between updates for the
 * month window so that each minute reads only the slots added since. */
typedef struct SpotpriceWindow {
    float minimum;
    float maximum;
    uint64_t minimumTime;
    uint64_t maximumTime;
    double sum;
    uint32_t count;
    uint64_t start;             /* the window's first slot time */
    uint64_t next;              /* the next slot time to read */
    uint32_t generation;        /* of the stored prices the walk saw */
} SpotpriceWindow;

typedef struct Spotprice {
    LinkedList subscribers;     /* opaque pointers */
    StateMachineTask *pollTask; /* "Spotprice/Polling" */
    StateMachineTask *updateTask;   /* "Spotprice/Update" */
    TimeSeries *series;         /* held as writer; NULL until it could be opened */
    float current;              /* the slot holding now; unchanged when that slot is empty */
    uint8_t currentValid;       /* 1 once a current price was read: 0 is no figure before */
    SpotpriceSpanStats today;
    SpotpriceSpanStats forward;
    SpotpriceSpanStats month;
    int32_t area;               /* last read from the configuration; 0 before the first update */
    uint32_t id;                /* tells this source's answers from those of an earlier one */
    uint32_t generation;        /* counts changes of the stored prices */
    SpotpriceWindow monthWalk;  /* the month so far; redone when generation moves */
} Spotprice;

/* NULL while nobody subscribes. */
extern Spotprice *g_Spotprice;

/* The host (with ":port" when not 443) the prices are fetched from over
 * https; NULL or empty restores the default. */
void Spotprice_SetHost(const char *host);
const char *Spotprice_GetHost(void);

/* 0; -1 null subscriber; -2 the source could not be made. */
int Spotprice_InitializeGlobal(void *subscriber);
/* Removes the subscriber; the last one gone frees the source (the stored
 * prices stay on the card). Null subscriber or no source: nothing. */
void Spotprice_DisposeGlobal(void *subscriber);

/* Opens the series, making it when there is none: 0 opened or made, 1 an
 * existing series reformatted as a ring (its prices are gone);
 * -1 it cannot be acquired; -2 it cannot be created; -3 a reset did not
 * give an empty file; -4 it cannot be made a ring; -5 the clock is not
 * valid. */
int Spotprice_CreateDatabase(Spotprice *source, uint64_t wallNow);
/* Recomputes the current price and the three windows at the wall clock. */
void Spotprice_Update(Spotprice *source);
/* Requests one local day's prices: 0 started; -1 invalid area; -2 the
 * request could not be started. */
int SpotpriceServer_Poll(Spotprice *source, const DateTimeMS *day);
/* The task body of both tasks (context: the source). */
int Spotprice_Work(StateMachineTask *task, uint64_t now);
/* The completion of a price request (context: the source's id). */
void Spotprice_Callback(void *context, int event, struct SimpleHTTPClient *client);

/* Readers */
/* 0; -1 the slot holding that time has no price; -2 no series. */
int SpotpriceServer_GetValue(Spotprice *source, const DateTimeMS *time, float *price);
/* count slots 15 minutes apart from the start of the local hour holding
 * time: 0, -1 no series. */
int SpotpriceServer_Getvalues(Spotprice *source, const DateTimeMS *time, SpotpriceSlot *slots, uint32_t count);
/* By time: ascending or descending slot time. By price: valid slots first,
 * by price ascending or descending; invalid ones last. Equal keys keep no
 * defined order. Not re-entrant. */
void SpotpriceServer_Sortvalues(SpotpriceSlot *slots, uint32_t count, uint8_t byTime, uint8_t descending);
/* The prices from start (stepping 15 minutes) while before end. A missing
 * start is the start of the current local hour; a missing end the start of
 * the hour holding start. 0; -1 no price in the span or no series. */
int SpotpriceServer_GetSpanStats(Spotprice *source, const DateTimeMS *start, const DateTimeMS *end,
                                 SpotpriceSpanStats *stats);
/* The start of the local hour holding the instant, in epoch ms (also in
 * the repeated hour of autumn and in zones offset by half hours). */
uint64_t SpotpriceServer_LocalHourStart(const DateTimeMS *time);
/* The quarters of the local day holding time, from its midnight to the
 * next: 96, or 92 and 100 on the days summer time begins and ends; 0 when
 * the time cannot be placed. */
uint32_t SpotpriceServer_DayQuarters(const DateTimeMS *time);

/* A "time_start" text: "%Y-%m-%dT%H:%M:%S", then optionally a fraction and
 * an offset ("Z", "+01:00", "-0230"). With an offset the instant is placed
 * by it; without one (or with anything else after the seconds) the text is
 * local time. 0 and the epoch ms; -1 the text does not parse. */
int Spotprice_ParseTimeStart(const char *text, uint64_t *epochMs);

/* Answers "Discover" with {"version": 1}; 0. Called by nothing. */
int Spotprice_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                                  uint64_t now);
