/* One weekly schedule of the schedule registry, shown to the program: its
 * current or next item and its eight outputs, read once a tick. */
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/Logics/Logic.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"
#include "Libs/wScheduleV2/wSchedulesV2.h"
#include "Libs/wString/StringHelpers.h"
#include "Libs/wString/wString.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "AdvancedSchedule";

typedef struct Logics_AdvancedSchedule {
    LogicBlock *block;
    // NULL until wired; Work then leaves the schedule's hold as it is.
    uint8_t *disabled;                  /* "Disabled" */
    uint8_t active;                     /* "Active" */
    double value;                       /* "Value" */
    // This and the three times below are -1 when there is no time to show.
    double timeToNext;                  /* "TimeToNext", seconds */
    double timeToEnd;                   /* "TimeToEnd", seconds */
    double nextStart;                   /* "NextStart", seconds since 1970 */
    double nextEnd;                     /* "NextEnd" */
    wString nextTitle;                  /* "NextTitle" */
    double nextOutput;                  /* "NextOutput", 1 to 8, 0 none */
    uint8_t outputs[WSCHEDULEV2_OUTPUTS];   /* "Output1" to "Output8" */
    wScheduleV2 *schedule;              /* held, NULL until opened */
    // Set by a "UUID" that does not parse or by a failed open. Nothing clears it, so Work returns
    // at once from then on.
    uint8_t failed;                     /* inert for the block's life */
    uuid id;                            /* the parsed "UUID" */
    char outputNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE];
} Logics_AdvancedSchedule;

static void AdvancedSchedule_ReadOutputNames(Logics_AdvancedSchedule *self)
{
    for (unsigned i = 0; i < WSCHEDULEV2_OUTPUTS; i++) {
        char key[16];
        // Reset on each turn, so that a missing setting cannot take over the name of the output
        // before it.
        const char *name = "";
        snprintf(key, sizeof(key), "Output%u", i + 1);
        LogicBlock_GetConstant_STRING(self->block, key, &name);
        strcpy_utf8(self->outputNames[i], name, WSCHEDULEV2_NAME_MAX);
    }
}

/* Only a uuid that parses names the schedule: any other text would make a
 * new random schedule at every load, and its items would be lost. */
static void AdvancedSchedule_ReadId(Logics_AdvancedSchedule *self)
{
    const char *text = "";
    LogicBlock_GetConstant_STRING(self->block, "UUID", &text);
    if (uuid_tryParse(&self->id, text) == 1)
        return;
    NLOG_ERR(TAG, "AdvancedSchedule #%u: \"UUID\" \"%s\" is not a uuid; the block stays inert", self->block->id,
             text);
    // Initialize still succeeds, so the block can be wired. Its outputs keep the zeros of the
    // fresh record, as Work never gets as far as ShowNone and its -1 times.
    self->failed = 1;
}

int Logics_AdvancedSchedule_Initialize(LogicBlock *block, void **instance)
{
    Logics_AdvancedSchedule *self = (Logics_AdvancedSchedule *)WAllocator_Calloc(sizeof(Logics_AdvancedSchedule));
    if (!self)
        return -1;
    // Made before the settings are read, so that a failure here has only the record to free.
    if (wString_Initialize(&self->nextTitle, 16) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    AdvancedSchedule_ReadOutputNames(self);
    AdvancedSchedule_ReadId(self);
    block->divider = 1;
    block->GetOutputPtr = Logics_AdvancedSchedule_GetOutputPtr;
    block->GetInputPtr = Logics_AdvancedSchedule_GetInputPtr;
    block->Work = Logics_AdvancedSchedule_Work;
    block->Dispose = Logics_AdvancedSchedule_Dispose;
    *instance = self;
    return 0;
}

// The answer points into the instance record, so it is good only until Dispose frees it.
static void *AdvancedSchedule_DecimalOutput(Logics_AdvancedSchedule *self, const char *name)
{
    const struct {
        const char *name;
        double *field;
    } outputs[] = {{"Value", &self->value},         {"TimeToNext", &self->timeToNext},
                   {"TimeToEnd", &self->timeToEnd}, {"NextStart", &self->nextStart},
                   {"NextEnd", &self->nextEnd},     {"NextOutput", &self->nextOutput}};
    for (const auto &output : outputs)
        if (strcmp(output.name, name) == 0)
            return output.field;
    return nullptr;
}

static void *AdvancedSchedule_BoolOutput(Logics_AdvancedSchedule *self, const char *name)
{
    if (strcmp(name, "Active") == 0)
        return &self->active;
    unsigned number = 0;
    char rest = 0;
    // The extra %c catches trailing text: "Output3x" converts two items and is refused, "Output3"
    // converts one.
    if (sscanf(name, "Output%u%c", &number, &rest) != 1 || number < 1 || number > WSCHEDULEV2_OUTPUTS)
        return nullptr;
    // %u also accepts forms such as "Output03" or "Output+3". Writing the name anew and comparing
    // lets only the plain spelling "Output3" through.
    char exact[16];
    snprintf(exact, sizeof(exact), "Output%u", number);
    return strcmp(exact, name) == 0 ? &self->outputs[number - 1] : nullptr;
}

int Logics_AdvancedSchedule_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_AdvancedSchedule *self = (Logics_AdvancedSchedule *)instance;
    void *field = nullptr;
    // The kind picks the table first, so a right name under the wrong kind, such as "Value" asked
    // for as a BOOL, is not found.
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0)
        field = AdvancedSchedule_BoolOutput(self, name);
    else if (strcmp(kind, LOGICBLOCK_KIND_DEC) == 0)
        field = AdvancedSchedule_DecimalOutput(self, name);
    else if (strcmp(kind, LOGICBLOCK_KIND_STRING) == 0 && strcmp(name, "NextTitle") == 0)
        field = &self->nextTitle;
    if (!field)
        return 0;
    *address = field;
    return 1;
}

int Logics_AdvancedSchedule_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) != 0 || strcmp(name, "Disabled") != 0)
        return 0;
    *address = &((Logics_AdvancedSchedule *)instance)->disabled;
    return 1;
}

/* "<program's full name>/<Name>", or the full name alone when "Name" is
 * empty; NULL without memory. */
static char *AdvancedSchedule_Name(Logics_AdvancedSchedule *self)
{
    const char *own = "NoName";
    LogicBlock_GetConstant_STRING(self->block, "Name", &own);
    const char *full = Logic_GetFullName(self->block->logic);
    // The 2 is for the slash and the terminator: "House" and "Lamp" need 5 + 4 + 2 = 11 bytes. An
    // empty own name leaves one byte over.
    size_t size = strlen(full) + strlen(own) + 2;
    char *name = (char *)WAllocator_Alloc(size);
    if (name)
        snprintf(name, size, own[0] ? "%s/%s" : "%s", full, own);
    return name;
}

// Running out of memory for the name only returns, so the next run tries again; an error from the
// registry makes the block inert for good.
static void AdvancedSchedule_Open(Logics_AdvancedSchedule *self)
{
    char *name = AdvancedSchedule_Name(self);
    if (!name)
        return;
    wScheduleV2 *schedule = nullptr;
    int result = wSchedulesV2_OpenOrCreate(g_wSchedulesV2, self->id.text, name, self->outputNames, &schedule);
    WAllocator_Free(name);
    if (result == 0) {
        self->schedule = schedule;
        return;
    }
    NLOG_ERR(TAG, "Failed to initialize new wSchedulesV2! Errorcode: %i", result);
    self->failed = 1;
    /* The hold taken on a schedule registered already goes back without
     * releasing it: it stays its other holder's or its client's. */
    if (result == 1 && schedule && schedule->holders > 0)
        schedule->holders--;
}

static double AdvancedSchedule_Seconds(uint64_t seconds)
{
    // The "no time" mark is a uint64_t that would otherwise reach the program as an ordinary
    // number of seconds.
    return seconds == WSCHEDULEV2_NO_TIME ? -1.0 : (double)seconds;
}

/* The number (1 to 8) of the schedule output that the item's first
 * matching output names, 0 when none does. */
static double AdvancedSchedule_NextOutput(Logics_AdvancedSchedule *self, wScheduleV2Item *item)
{
    // The item's own order decides, not the lowest number. If the item lists "Pump" then "Lamp",
    // and the schedule has Lamp as output 1 and Pump as 2, the answer is 2. Unnamed schedule
    // outputs never match.
    for (LinkedListNode *node = item->outputs.head; node; node = node->next) {
        const char *name = ((wScheduleV2ItemOutput *)node->data)->name;
        for (unsigned i = 0; i < WSCHEDULEV2_OUTPUTS; i++)
            if (self->schedule->outputs[i].name[0] && strcmp(self->schedule->outputs[i].name, name) == 0)
                return (double)(i + 1);
    }
    return 0.0;
}

// Times go to -1, since 0 would read as "now"; the value, the output number and the flags go to 0.
static void AdvancedSchedule_ShowNone(Logics_AdvancedSchedule *self)
{
    self->active = 0;
    self->value = 0.0;
    self->timeToNext = self->timeToEnd = self->nextStart = self->nextEnd = -1.0;
    // Work may come here on every run, so the string is written only when there is text to clear.
    if (self->nextTitle.length)
        wString_Set(&self->nextTitle, "");
    self->nextOutput = 0.0;
    memset(self->outputs, 0, sizeof(self->outputs));
}

static void AdvancedSchedule_Show(Logics_AdvancedSchedule *self)
{
    wScheduleV2 *schedule = self->schedule;
    wScheduleV2Item *item = schedule->currentItem;
    if (!schedule->hasCurrent || !item) {
        AdvancedSchedule_ShowNone(self);
        return;
    }
    self->active = schedule->started ? 1 : 0;
    self->timeToNext = AdvancedSchedule_Seconds(schedule->timeToStart);
    self->timeToEnd = AdvancedSchedule_Seconds(schedule->timeToEnd);
    // An item that is still to come, or one without a value of its own, shows 0; the value appears
    // only while the item runs.
    self->value = self->active && item->valueEnabled ? item->value : 0.0;
    self->nextOutput = AdvancedSchedule_NextOutput(self, item);
    self->nextStart = (double)item->nextStart.epoch;
    self->nextEnd = (double)item->nextEnd.epoch;
    const char *title = item->title.text ? item->title.text : "";
    // The title is compared first, so that the string is rewritten only when it changes and not on
    // every run.
    if (strcmp(title, self->nextTitle.text ? self->nextTitle.text : "") != 0)
        wString_Set(&self->nextTitle, title);
    // Bit 0 is "Output1": an outputsByte of 5 (binary 101) turns on "Output1" and "Output3".
    for (unsigned i = 0; i < WSCHEDULEV2_OUTPUTS; i++)
        self->outputs[i] = (schedule->outputsByte >> i) & 1;
}

// Opening is left to the first runs and not done in Initialize. One run may only create the
// registry and a later one open the schedule; until then the outputs keep their initial zeros.
void Logics_AdvancedSchedule_Work(void *instance, double, int32_t)
{
    Logics_AdvancedSchedule *self = (Logics_AdvancedSchedule *)instance;
    if (self->failed)
        return;
    if (!self->schedule) {
        if (!g_wSchedulesV2) {
            wSchedulesV2_InitializeGlobal();
            return;
        }
        AdvancedSchedule_Open(self);
        if (!self->schedule)
            return;
    }
    // A connected input sets the hold on every run, so a hold set elsewhere on the same schedule
    // lasts only until this block's next run.
    if (self->disabled)
        self->schedule->hold = *self->disabled;
    AdvancedSchedule_Show(self);
}

void Logics_AdvancedSchedule_Dispose(void *instance)
{
    Logics_AdvancedSchedule *self = (Logics_AdvancedSchedule *)instance;
    // The schedule pointer is not used once the registry is gone.
    if (self->schedule && g_wSchedulesV2)
        wSchedulesV2_RemoveSchedule(g_wSchedulesV2, self->schedule);
    wString_Dispose(&self->nextTitle);
    WAllocator_Free(self);
}
