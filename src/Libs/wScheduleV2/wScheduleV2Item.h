/* One entry of a weekly schedule: a titled period that happens once, or
 * repeats on chosen weekdays in daily time windows, from a start date to an
 * optional end date, with excluded date ranges and single occurrences that
 * are cancelled or moved, the schedule outputs it switches on and an
 * optional value.
 *
 * An item is made from its JSON form inside the schedule document; reading
 * fills in defaults and reports that it repaired something, so the schedule
 * saves the repaired form. Once a second the schedule works each item: the
 * item keeps the occurrence it is in or waits for (next start, next end)
 * and logs its transitions in the schedule's events log. How an occurrence
 * is found is wScheduleV2Item_Process; all its searches are bounded (at
 * most 365 days per search, 365 searches per listing).
 *
 * Dates and times of day are local: weekdays, midnights and windows follow
 * TZ, so a window keeps its clock times across daylight-saving changes. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wScheduleV2/DateTime.h"
#include "Libs/wString/wString.h"

struct wScheduleV2;
struct _json_value;   /* json-parser: documents are read with it */
struct json_t;        /* jansson: documents are written with it */

constexpr unsigned WSCHEDULEV2_NAME_MAX = 32;       /* output names, characters */
constexpr int64_t WSCHEDULEV2ITEM_NEVER = 4294967295LL;   /* start and end of an ended item */
constexpr int WSCHEDULEV2ITEM_SEARCH_DAYS = 365;
constexpr int WSCHEDULEV2ITEM_HORIZON_DAYS = 1460;

enum wScheduleV2ItemState {
    WSCHEDULEV2ITEM_CALCULATING = 0,    /* new, or its occurrence is over */
    WSCHEDULEV2ITEM_UNACTIVE = 1,       /* waiting for its next occurrence */
    WSCHEDULEV2ITEM_ACTIVE = 2,         /* in an occurrence */
    WSCHEDULEV2ITEM_ENDED = 3           /* no further occurrence */
};

enum wScheduleV2ItemRepeat { WSCHEDULEV2ITEM_REPEAT_NONE = 0, WSCHEDULEV2ITEM_REPEAT_ONCE = 1, WSCHEDULEV2ITEM_REPEAT_WEEK = 2 };
enum wScheduleV2ItemHolidays { WSCHEDULEV2ITEM_HOLIDAYS_IGNORE = 0, WSCHEDULEV2ITEM_HOLIDAYS_EXCLUDE, WSCHEDULEV2ITEM_HOLIDAYS_INCLUDE, WSCHEDULEV2ITEM_HOLIDAYS_ONLY };
enum wScheduleV2ItemMode { WSCHEDULEV2ITEM_MODE_NORMAL = 0, WSCHEDULEV2ITEM_MODE_LISTING = 1 };

/* Days mask: bit 0 Sunday to bit 6 Saturday; bit 7 every day. */
constexpr uint8_t WSCHEDULEV2ITEM_ALL_DAYS = 0x80;

extern const char *const wScheduleV2Item_DaysStr[8];
extern const char *const wScheduleV2Item_MonthStr[13];      /* [0] unused; October is "okt" */
extern const char *const wScheduleV2Item_EventStr[7];
extern const char *const wScheduleV2Item_StateStr[4];
extern const char *const wScheduleV2Item_HolidaysStr[4];
extern const char *const wScheduleV2Item_RepeatTypeStr[3];
extern const char *const wScheduleV2Item_ArchiveReasonStr[2];

typedef struct wScheduleV2ItemOutput {
    uint8_t flag;                           /* always 0 */
    char name[WSCHEDULEV2_NAME_MAX + 1];
} wScheduleV2ItemOutput;

typedef struct wScheduleV2ItemPeriod {      /* excluded ranges, once times, week windows */
    DateTime start;                         /* included */
    DateTime end;                           /* excluded */
} wScheduleV2ItemPeriod;

typedef struct wScheduleV2ItemEvent {       /* one occurrence, by its exact start */
    DateTime date;
    DateTime moveStart;                     /* both epoch 0 when the occurrence is cancelled */
    DateTime moveEnd;
    uint8_t moved;                          /* both move times were given */
} wScheduleV2ItemEvent;

typedef struct wScheduleV2ItemMonthRange {
    uint8_t startMonth, startDay, endMonth, endDay;
} wScheduleV2ItemMonthRange;

typedef struct wScheduleV2ItemWeek {
    uint8_t days;                           /* mask, above */
    uint8_t every;                          /* 1 to 255; kept, every week counts */
    LinkedList times;                       /* wScheduleV2ItemPeriod, times of day */
    LinkedList ranges;                      /* wScheduleV2ItemMonthRange; none: all year */
} wScheduleV2ItemWeek;

typedef struct wScheduleV2Item {
    struct wScheduleV2 *owner;
    uint8_t dirty;                          /* the schedule must save it */
    uuid id;
    wString title;
    wString description;
    uint8_t external;                       /* kept and written back */
    DateTime startDate;                     /* local midnight of the first day */
    DateTime endDate;                       /* local midnight of the end date; epoch 0 none */
    int32_t holidays;                       /* wScheduleV2ItemHolidays, kept */
    int32_t priority;                       /* kept */
    LinkedList outputs;                     /* wScheduleV2ItemOutput */
    uint8_t valueEnabled;
    double value;
    LinkedList excludedRanges;              /* wScheduleV2ItemPeriod */
    LinkedList excludedEvents;              /* wScheduleV2ItemEvent */
    int32_t repeatType;                     /* wScheduleV2ItemRepeat */
    wScheduleV2ItemPeriod *once;            /* repeat once: times of day; may be NULL */
    wScheduleV2ItemWeek *week;              /* repeat week; may be NULL */
    DateTime nextStart;
    DateTime nextEnd;
    int32_t state;                          /* wScheduleV2ItemState */
    uint64_t nextCheck;                     /* monotonic ms */
} wScheduleV2Item;

/* What wScheduleV2Item_Process found for an instant. */
typedef struct wScheduleV2ItemOccurrence {
    DateTime start;                         /* both WSCHEDULEV2ITEM_NEVER once ended */
    DateTime end;
    int32_t state;                          /* wScheduleV2ItemState */
    DateTime eventDate;                     /* the excluded event matched (listing); epoch 0 none */
    DateTime moveStart;
    DateTime moveEnd;
} wScheduleV2ItemOccurrence;

/* Life */
/* 1 made and dirty (reading repaired it), 0 made and clean; -1 no memory
 * for the record, -2 reading failed (nothing made). */
int wScheduleV2Item_Initialize(struct wScheduleV2 *schedule, struct _json_value *document, wScheduleV2Item **out);
/* 0 clean, 1 repaired (save), -1 no memory for an output, -2 "startDate"
 * missing or unparsable. */
int wScheduleV2Item_Read(wScheduleV2Item *item, struct _json_value *document);
void wScheduleV2Item_Dispose(wScheduleV2Item *item);

/* Appends the item document's text, one member per line; every text goes
 * through the JSON library's encoder, so any title or name a client sent
 * gives a valid document. 0, -1 no memory. */
int wScheduleV2Item_Write(const wScheduleV2Item *item, wString *text);

/* The once-a-second state update. */
void wScheduleV2Item_Work(wScheduleV2Item *item, int64_t now, uint64_t monotonicNow);
/* The schedule's events-log result. */
int wScheduleV2Item_SetEvent(wScheduleV2Item *item, int32_t event);
void wScheduleV2Item_BroadcastEvent(wScheduleV2Item *item, int32_t event);

/* Vocabulary */
int wScheduleV2Item_DaysGetIntFromStr(const char *text);     /* 0-7, -1 */
int wScheduleV2Item_MonthGetIntFromStr(const char *text);    /* 1-12, -1 */
int wScheduleV2Item_ParseMonthDay(const char *text, uint8_t *month, uint8_t *day);   /* 0, -1 */

/* Occurrences */
void wScheduleV2Item_Process(wScheduleV2Item *item, int64_t instant, wScheduleV2ItemOccurrence *result, int mode);
/* A new array of {"start", "end"[, "excluded" | "moved"]}, page "page" of
 * "max" entries (all when max is 0 or below), or NULL: a text does not
 * parse, or repeat once has no times / week no rule. */
struct json_t *wScheduleV2Item_GetEvents(wScheduleV2Item *item, const char *from, const char *to, int32_t max, int32_t page, int mode);
/* The same list appended to text: 0, -1 a text does not parse, -2 no once
 * times or week rule, -3 no memory. */
int wScheduleV2Item_GetEvents_OLD(wScheduleV2Item *item, const char *from, const char *to, int32_t max, int32_t page, wString *text, int mode);

int wScheduleV2Item_ProcessExcludeRange(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemPeriod **out);  /* 0 found, 1 none */
int wScheduleV2Item_GetNextExcludeRange(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemPeriod **out);  /* 1 found, 0 none */
int wScheduleV2Item_GetLastExcludeRange(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemPeriod **out);  /* 1 found, 0 none */
int wScheduleV2Item_ProcessExcludeEvent(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemEvent **out);   /* 0 found, 1 none */
int wScheduleV2Item_GetFirstMovedEvent(wScheduleV2Item *item, const DateTime *instant, wScheduleV2ItemEvent **out);    /* 1 found, 0 none */
int wScheduleV2Item_ProcessWeekDay(wScheduleV2Item *item, const DateTime *day);       /* 1 allowed, 0 */
int wScheduleV2Item_ProcessWeekRange(wScheduleV2Item *item, const DateTime *day);     /* 1 in a range, 0 */
/* 1 and the occurrence of t's date in the first-starting window still to end, 0 none. */
int wScheduleV2Item_ProcessWeekDayTime(wScheduleV2Item *item, const DateTime *t, DateTime *start, DateTime *end);
