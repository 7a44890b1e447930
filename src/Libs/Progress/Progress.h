/* The process-wide table of long jobs' progress. A job takes a row with
 * Progress_Begin, moves its text and fractions with Progress_Update while it
 * runs and gives the row back with Progress_End; clients follow the table
 * through the progress session (ProgressService.h). Nothing is stored: the
 * table starts empty with every process.
 *
 * The table is 16 fixed rows in static storage and no operation allocates
 * or searches more than those rows, so a job may update on every step.
 * Jobs hold ids, never row pointers: a row that went 120000 ms without an
 * update is expired by Progress_Work, after which the job's updates and its
 * end are ignored. The generation counts changes of the whole table, so a
 * watcher pushes only when it moved; a fraction moving by less than 0.005
 * is stored without counting, so that small steps do not flood clients.
 *
 * Single thread: jobs, the session and its task all run on the worker. */
#pragma once

#include <stdint.h>

typedef struct json_t json_t;

constexpr int PROGRESS_ROWS = 16;
constexpr int PROGRESS_MODULE_CHARS = 31;
constexpr int PROGRESS_TEXT_CHARS = 47;
constexpr uint64_t PROGRESS_STALE_MS = 120000;
constexpr float PROGRESS_STEP = 0.005f;

typedef struct ProgressEntry {
    uint32_t id;                                /* 0: a free row */
    char module[PROGRESS_MODULE_CHARS + 1];     /* who runs the job, e.g. "Metrics" */
    char task[PROGRESS_TEXT_CHARS + 1];         /* what the job is */
    char current[PROGRESS_TEXT_CHARS + 1];      /* what it does right now; "" at the start */
    float currentProgress;                      /* 0.0 .. 1.0 */
    float totalProgress;                        /* 0.0 .. 1.0 */
    uint64_t started;                           /* monotonic ms of Progress_Begin */
    uint64_t lastUpdate;                        /* monotonic ms of the last Begin, Update or SetTask */
} ProgressEntry;

typedef struct Progress {
    uint8_t initialized;
    ProgressEntry rows[PROGRESS_ROWS];
    uint32_t nextId;                            /* starts at 1; 0 is never handed out */
    uint32_t generation;                        /* starts at 1 */
} Progress;

extern Progress g_Progress;

int Progress_InitializeGlobal(void);    /* 0 initialized, 1 it was already */
void Progress_DisposeGlobal(void);      /* clears the whole table */

/* The job side. Texts may be NULL (""); longer ones are cut to 31 and 47
 * characters. Ids that no row holds, and 0, are ignored. */
uint32_t Progress_Begin(const char *module, const char *task);     /* the id, 0 when all rows are taken */
/* NULL keeps the text; a fraction that is negative or not a number keeps
 * that fraction; one above 1 is stored as 1. */
void Progress_Update(uint32_t id, const char *current, float currentProgress, float totalProgress);
void Progress_SetTask(uint32_t id, const char *task);
void Progress_End(uint32_t *id);        /* frees the row of *id if any; *id becomes 0 */

int Progress_IsActive(uint32_t id);     /* 1 while a row holds the id */
int Progress_Count(void);               /* rows in use */
const ProgressEntry *Progress_At(int index);    /* the index-th row in use, or NULL */
uint32_t Progress_Generation(void);

/* {"generation", "items": [{"id", "module", "task", "current",
 * "currentProgress", "totalProgress", "elapsed"}, ...]} in row order; the
 * caller owns it. NULL without memory. */
json_t *Progress_ToJSON(void);
/* Expires the rows without an update for 120000 ms or more (logged). */
void Progress_Work(uint64_t now);
