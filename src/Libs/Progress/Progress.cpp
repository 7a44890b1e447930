#include "Libs/Progress/Progress.h"

#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"

#include <jansson.h>
#include <math.h>
#include <string.h>

Progress g_Progress;

static const char *TAG = "Progress";

int Progress_InitializeGlobal(void)
{
    if (g_Progress.initialized)
        return 1;
    memset(&g_Progress, 0, sizeof g_Progress);
    g_Progress.initialized = 1;
    g_Progress.nextId = 1;
    g_Progress.generation = 1;
    return 0;
}

void Progress_DisposeGlobal(void)
{
    memset(&g_Progress, 0, sizeof g_Progress);
}

/* Copies at most capacity characters and a NUL; 1 when the first capacity
 * characters changed. */
static int Progress_SetField(char *field, int capacity, const char *text)
{
    if (!text)
        text = "";
    int changed = strncmp(field, text, (size_t)capacity) != 0;
    size_t length = strnlen(text, (size_t)capacity);
    memcpy(field, text, length);
    field[length] = '\0';
    return changed;
}

/* Stores the new fraction unless it is negative or not a number; 1 when
 * the step counts as a change. */
static int Progress_SetFraction(float *field, float value)
{
    if (!(value >= 0.0f))
        return 0;
    if (value > 1.0f)
        value = 1.0f;
    float old = *field;
    *field = value;
    if (value == 0.0f || value == 1.0f)
        return value != old;
    return fabsf(value - old) >= PROGRESS_STEP;
}

static ProgressEntry *Progress_Find(uint32_t id)
{
    if (id == 0 || !g_Progress.initialized)
        return NULL;
    for (int i = 0; i < PROGRESS_ROWS; i++)
        if (g_Progress.rows[i].id == id)
            return &g_Progress.rows[i];
    return NULL;
}

uint32_t Progress_Begin(const char *module, const char *task)
{
    Progress_InitializeGlobal();
    ProgressEntry *row = NULL;
    for (int i = 0; i < PROGRESS_ROWS && !row; i++)
        if (g_Progress.rows[i].id == 0)
            row = &g_Progress.rows[i];
    if (!row)
        return 0;
    memset(row, 0, sizeof *row);
    if (g_Progress.nextId == 0)
        g_Progress.nextId = 1;
    row->id = g_Progress.nextId++;
    Progress_SetField(row->module, PROGRESS_MODULE_CHARS, module);
    Progress_SetField(row->task, PROGRESS_TEXT_CHARS, task);
    Progress_SetField(row->current, PROGRESS_TEXT_CHARS, "");
    row->started = row->lastUpdate = SystemMonotonicMS(NULL);
    g_Progress.generation++;
    return row->id;
}

void Progress_Update(uint32_t id, const char *current, float currentProgress, float totalProgress)
{
    ProgressEntry *row = Progress_Find(id);
    if (!row)
        return;
    int changed = 0;
    if (current)
        changed = Progress_SetField(row->current, PROGRESS_TEXT_CHARS, current);
    changed |= Progress_SetFraction(&row->currentProgress, currentProgress);
    changed |= Progress_SetFraction(&row->totalProgress, totalProgress);
    row->lastUpdate = SystemMonotonicMS(NULL);
    if (changed)
        g_Progress.generation++;
}

void Progress_SetTask(uint32_t id, const char *task)
{
    ProgressEntry *row = Progress_Find(id);
    if (!row)
        return;
    row->lastUpdate = SystemMonotonicMS(NULL);
    if (Progress_SetField(row->task, PROGRESS_TEXT_CHARS, task))
        g_Progress.generation++;
}

void Progress_End(uint32_t *id)
{
    if (!id)
        return;
    ProgressEntry *row = Progress_Find(*id);
    if (row) {
        memset(row, 0, sizeof *row);
        g_Progress.generation++;
    }
    *id = 0;
}

int Progress_IsActive(uint32_t id)
{
    return Progress_Find(id) != NULL;
}

int Progress_Count(void)
{
    int count = 0;
    for (int i = 0; i < PROGRESS_ROWS; i++)
        count += g_Progress.rows[i].id != 0;
    return count;
}

const ProgressEntry *Progress_At(int index)
{
    if (index < 0)
        return NULL;
    for (int i = 0; i < PROGRESS_ROWS; i++) {
        if (g_Progress.rows[i].id == 0)
            continue;
        if (index-- == 0)
            return &g_Progress.rows[i];
    }
    return NULL;
}

uint32_t Progress_Generation(void)
{
    return g_Progress.generation;
}

json_t *Progress_ToJSON(void)
{
    json_t *items = json_array();
    if (!items)
        return NULL;
    uint64_t now = SystemMonotonicMS(NULL);
    for (int i = 0; i < PROGRESS_ROWS; i++) {
        const ProgressEntry *row = &g_Progress.rows[i];
        if (row->id == 0)
            continue;
        uint64_t elapsed = row->started < now ? now - row->started : 0;
        json_array_append_new(items, json_pack("{s:I s:s s:s s:s s:f s:f s:I}", "id", (json_int_t)row->id,
                                               "module", row->module, "task", row->task, "current", row->current,
                                               "currentProgress", (double)row->currentProgress, "totalProgress",
                                               (double)row->totalProgress, "elapsed", (json_int_t)elapsed));
    }
    return json_pack("{s:I s:o}", "generation", (json_int_t)g_Progress.generation, "items", items);
}

void Progress_Work(uint64_t now)
{
    if (!g_Progress.initialized)
        return;
    for (int i = 0; i < PROGRESS_ROWS; i++) {
        ProgressEntry *row = &g_Progress.rows[i];
        if (row->id == 0 || row->lastUpdate > now || now - row->lastUpdate < PROGRESS_STALE_MS)
            continue;
        NLOG_WRN(TAG, "Progress: expiring stale entry '%s' / '%s' (no update for %llu ms)", row->module, row->task,
                 (unsigned long long)(now - row->lastUpdate));
        memset(row, 0, sizeof *row);
        g_Progress.generation++;
    }
}
