/* One weekly schedule: up to eight named outputs, a value range for
 * clients and a list of items (wScheduleV2Item). Once a second it works
 * out which item is current (the upcoming or running one that starts
 * first), which outputs are on (those an active item names) and how long
 * until the current item starts and ends; a schedule block reads those
 * results every tick and holds the evaluation through the hold flag.
 *
 * The document "Schedules/<uuid>.json" is saved whenever something changed
 * (created, repaired while loading, changed by a client, an item changed
 * or ended during an evaluation). It is written to a temporary file that
 * is synced and then renamed into place, so a power cut leaves the old
 * document or the new one. Item transitions go to "Schedules/<uuid>.events",
 * one line each, written the same way and kept to the newest
 * WSCHEDULEV2_EVENTS_MAX bytes, so the log cannot fill the card.
 *
 * A schedule is held by the blocks that opened it (wSchedulesV2); a client
 * that deletes a held schedule only unregisters it, and the last holder's
 * release frees it. Single thread: the task, the client requests and the
 * blocks run in turn. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wScheduleV2/wScheduleV2Item.h"
#include "Libs/wString/wString.h"

struct wSchedulesV2;
struct _json_value;

constexpr unsigned WSCHEDULEV2_OUTPUTS = 8;
constexpr unsigned WSCHEDULEV2_NAME_SIZE = WSCHEDULEV2_NAME_MAX + 1;
constexpr uint64_t WSCHEDULEV2_NO_TIME = UINT64_MAX;         /* times when no item is current */
constexpr uint32_t WSCHEDULEV2_EVENTS_MAX = 65536;           /* bytes kept in an events log */
constexpr const char *WSCHEDULEV2_FOLDER = "Schedules";

enum wScheduleV2Event {
    WSCHEDULEV2_EVENT_UNKNOWN = 0,
    WSCHEDULEV2_EVENT_ITEM_ADDED,
    WSCHEDULEV2_EVENT_ITEM_EDITED,
    WSCHEDULEV2_EVENT_ITEM_ACTIVATED,
    WSCHEDULEV2_EVENT_ITEM_UNACTIVATED,
    WSCHEDULEV2_EVENT_ITEM_ENDED,
    WSCHEDULEV2_EVENT_ITEM_DELETED
};
extern const char *const wScheduleV2_EventStr[7];

typedef struct wScheduleV2Output {
    uint8_t state;                          /* 1 on */
    char name[WSCHEDULEV2_NAME_SIZE];
} wScheduleV2Output;

typedef struct wScheduleV2 {
    struct wSchedulesV2 *owner;
    uuid id;                                /* names the document and the events log */
    char *path;                             /* "Schedules/<uuid>.json" */
    char *name;
    uint8_t valueEnabled;                   /* for clients; the evaluation does not read it */
    char *unit;
    double max, min;
    LinkedList items;                       /* wScheduleV2Item, document order */
    uint8_t dirty;
    uint8_t hold;                           /* set from outside: 1 not evaluated */
    uint64_t nextEvaluation;                /* monotonic ms; 0 until the first pass */
    uint8_t hasCurrent;
    uint8_t started;                        /* the current item's period has begun */
    wScheduleV2Item *currentItem;
    uint64_t timeToStart;                   /* seconds; 0 once started; WSCHEDULEV2_NO_TIME */
    uint64_t timeToEnd;                     /* seconds; 0 when passed; WSCHEDULEV2_NO_TIME */
    uint8_t outputsByte;                    /* bit i: output i+1 on */
    wScheduleV2Output outputs[WSCHEDULEV2_OUTPUTS];
    int32_t holders;                        /* blocks holding it */
    uint8_t deleted;                        /* unregistered while held: never worked or saved again */
} wScheduleV2;

/* A valid uuid text is used, else a random uuid; name NULL gives "New
 * schedule"; outputNames may be NULL. Loads the document: a missing or
 * unreadable one is replaced by the new schedule at once, a repaired one is
 * saved. One that is not valid JSON is set aside (File_SetAside) and the
 * whole ".tmp" a cut save left is used and saved in its place; without one
 * the schedule starts anew. 0 with the schedule; -1 no memory; -2 the
 * document's version is above 2 (the file is left untouched). */
int wScheduleV2_Initialize(struct wSchedulesV2 *registry, const char *uuidText, const char *name,
                           const char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE], wScheduleV2 **out);
/* 0 unchanged, 1 must be saved (also when taken from ".tmp"), -2 none to
 * read (missing, empty, or set aside without a whole copy), -3 not usable. */
int wScheduleV2_Load(wScheduleV2 *schedule);
/* A stored document into the schedule: 0 unchanged, 1 must be saved,
 * -2 version above 2. */
int wScheduleV2_Read(wScheduleV2 *schedule, struct _json_value *document, int load);
/* A client's change of name and value settings: 0 changed and saved,
 * 1 nothing changed, -2 "version" is not 2, -3 the save failed. */
int wScheduleV2_SetData(wScheduleV2 *schedule, struct _json_value *document);
/* A client's "write" as compact text: name and value settings, then, when
 * it holds "items" as an array, those items in place of every current one;
 * saved when anything changed. 0; -3 not usable (not JSON, "version" not
 * 2, or the save failed). */
int wScheduleV2_ApplyWrite(wScheduleV2 *schedule, const char *text);
/* Appends the document (with the items when withItems is 1): 0, -1 no memory. */
int wScheduleV2_GetData(wScheduleV2 *schedule, int withItems, wString *text);
/* 0 saved (every dirty flag cleared), -1 no memory, -2 serialising
 * failed, -3 the write failed. */
int wScheduleV2_Save(wScheduleV2 *schedule);
/* One events-log line for the item (NULL: "NULL"): 0, negative the write failed. */
int wScheduleV2_WriteEvent(wScheduleV2 *schedule, wScheduleV2Item *item, int32_t event);
/* The once-a-second evaluation. */
void wScheduleV2_Work(wScheduleV2 *schedule, uint64_t now);

/* Items */
/* 1 with the existing item of the document's "uuid"; 0 with a new item
 * appended; -1 the item could not be made. */
int wScheduleV2_CreateItem(wScheduleV2 *schedule, struct _json_value *document, wScheduleV2Item **out, int load);
int wScheduleV2_AppendItem(wScheduleV2 *schedule, wScheduleV2Item *item, int load);       /* 0, -1 no memory */
int wScheduleV2_GetItem(wScheduleV2 *schedule, const char *uuidText, wScheduleV2Item **out);  /* 0, 1 none */
/* Unlinks the item (the caller frees it) and clears the current item. 0. */
int wScheduleV2_RemoveItem(wScheduleV2 *schedule, wScheduleV2Item *item, int load);
void wScheduleV2_SetOutputName(wScheduleV2 *schedule, const char *name, uint8_t state);
int wScheduleV2_ArchiveItem(void);          /* 0, nothing kept yet */
void wScheduleV2_Announce(void);            /* nothing is sent yet */

void wScheduleV2_Dispose(wScheduleV2 *schedule);
