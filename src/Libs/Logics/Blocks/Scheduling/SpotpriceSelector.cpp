/* The cheapest quarters of today and of tomorrow, "Output" on during them.
 *
 * A day is the real local day: 92, 96 or 100 quarters from its midnight to
 * the next, so on the days summer time begins and ends the maps, the
 * selection and the current quarter (counted from midnight, not from the
 * hour on the clock) still match the prices' instants. */
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/Spotprice/Spotprice.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <string.h>

constexpr double SPOTPRICESELECTOR_DEFAULT_QUARTERS = 5.0;

/* One day's slots as the last fill left them. */
typedef struct SpotpriceSelectorDay {
    SpotpriceSlot slots[SPOTPRICE_MAX_DAY_QUARTERS];
    uint32_t count;                     /* quarters of the day the slots were filled for */
    uint64_t start;                     /* its local midnight, ms; 0 never filled */
    int32_t marked;                     /* the quarters count of the last marking, -1 none */
} SpotpriceSelectorDay;

typedef struct Logics_SpotpriceSelector {
    LogicBlock *block;
    double *quartersInput;              /* "Quarters" */
    double *timeInput;                  /* "Time" */
    uint8_t output;                     /* "Output" */
    double nextOn;                      /* "NextOn" */
    double nextOff;                     /* "NextOff" */
    double timeToNextOn;                /* "TimeToNextOn" */
    double timeToNextOff;               /* "TimeToNextOff" */
    wString mapToday;                   /* "MapToday" */
    wString mapTomorrow;                /* "MapTomorrow" */
    uint8_t error;                      /* "Error" */
    uint8_t defaultState;
    double quarters;                    /* held, 0 .. SPOTPRICE_MAX_DAY_QUARTERS */
    SpotpriceSelectorDay today;
    SpotpriceSelectorDay tomorrow;
} Logics_SpotpriceSelector;

static const LogicPort s_Outputs[] = {
    {LOGICBLOCK_KIND_BOOL, "Output", offsetof(Logics_SpotpriceSelector, output)},
    {LOGICBLOCK_KIND_DEC, "NextOn", offsetof(Logics_SpotpriceSelector, nextOn)},
    {LOGICBLOCK_KIND_DEC, "NextOff", offsetof(Logics_SpotpriceSelector, nextOff)},
    {LOGICBLOCK_KIND_DEC, "TimeToNextOn", offsetof(Logics_SpotpriceSelector, timeToNextOn)},
    {LOGICBLOCK_KIND_DEC, "TimeToNextOff", offsetof(Logics_SpotpriceSelector, timeToNextOff)},
    {LOGICBLOCK_KIND_STRING, "MapToday", offsetof(Logics_SpotpriceSelector, mapToday)},
    {LOGICBLOCK_KIND_STRING, "MapTomorrow", offsetof(Logics_SpotpriceSelector, mapTomorrow)},
    {LOGICBLOCK_KIND_BOOL, "Error", offsetof(Logics_SpotpriceSelector, error)},
};

static const LogicPort s_Inputs[] = {
    {LOGICBLOCK_KIND_DEC, "Quarters", offsetof(Logics_SpotpriceSelector, quartersInput)},
    {LOGICBLOCK_KIND_DEC, "Time", offsetof(Logics_SpotpriceSelector, timeInput)},
};

static void Logics_SpotpriceSelector_Free(Logics_SpotpriceSelector *self)
{
    wString_Dispose(&self->mapToday);
    wString_Dispose(&self->mapTomorrow);
    WAllocator_Free(self);
}

int Logics_SpotpriceSelector_Initialize(LogicBlock *block, void **instance)
{
    Logics_SpotpriceSelector *self = (Logics_SpotpriceSelector *)WAllocator_Calloc(sizeof(Logics_SpotpriceSelector));
    if (!self)
        return -1;
    if (wString_Initialize(&self->mapToday, SPOTPRICE_MAX_DAY_QUARTERS) != 0 ||
        wString_Initialize(&self->mapTomorrow, SPOTPRICE_MAX_DAY_QUARTERS) != 0) {
        Logics_SpotpriceSelector_Free(self);
        return -1;
    }
    self->block = block;
    self->quarters = SPOTPRICESELECTOR_DEFAULT_QUARTERS;
    LogicBlock_GetConstant_WLDEC(block, "Quarters", &self->quarters);
    LogicBlock_GetConstant_BOOL(block, "DefaultState", &self->defaultState);
    self->today.marked = self->tomorrow.marked = -1;
    if (Spotprice_InitializeGlobal(self) != 0) {
        Logics_SpotpriceSelector_Free(self);
        return -2;
    }
    block->divider = 1;
    block->GetOutputPtr = Logics_SpotpriceSelector_GetOutputPtr;
    block->GetInputPtr = Logics_SpotpriceSelector_GetInputPtr;
    block->Work = Logics_SpotpriceSelector_Work;
    block->Dispose = Logics_SpotpriceSelector_Dispose;
    *instance = self;
    return 0;
}

int Logics_SpotpriceSelector_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_SpotpriceSelector_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_SpotpriceSelector_Dispose(void *instance)
{
    Spotprice_DisposeGlobal(instance);
    Logics_SpotpriceSelector_Free((Logics_SpotpriceSelector *)instance);
}

/* Marks the n cheapest priced quarters of the day and writes its map. */
static void Logics_SpotpriceSelector_SortSetOutput(SpotpriceSlot *slots, uint32_t count, uint32_t n, wString *map)
{
    SpotpriceServer_Sortvalues(slots, count, 0, 0);
    uint32_t selected = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (selected >= n) {
            slots[i].selected = 0;
        } else if (slots[i].valid) {
            slots[i].selected = 1;
            selected++;
        }
    }
    SpotpriceServer_Sortvalues(slots, count, 1, 0);
    char text[SPOTPRICE_MAX_DAY_QUARTERS + 1];
    for (uint32_t i = 0; i < count; i++)
        text[i] = !slots[i].valid ? '?' : slots[i].selected ? '1' : '0';
    text[count] = '\0';
    if (wString_Compare(map, text) != 0)
        wString_Set(map, text);
}

/* 1 when the held slots are those of the day starting at start and all
 * have prices: nothing a new fill could add. */
static int Logics_SpotpriceSelector_GetOutput(const SpotpriceSelectorDay *day, uint64_t start, uint32_t count)
{
    if (day->start != start || day->count != count || count == 0 || day->slots[0].time.epoch != start)
        return 0;
    for (uint32_t i = 0; i < count; i++)
        if (!day->slots[i].valid)
            return 0;
    return 1;
}

/* Brings one day's slots and map up to date. A fill that fails leaves the
 * slots of another day: their marks are cleared, so that an old selection
 * never switches the output on. */
static void Logics_SpotpriceSelector_Day(Logics_SpotpriceSelector *self, Spotprice *source, SpotpriceSelectorDay *day,
                                         const DateTimeMS *midnight, wString *map)
{
    uint32_t count = SpotpriceServer_DayQuarters(midnight);
    uint32_t n = LogicBlock_DoubleToUInt32(self->quarters);
    int filled = 0;
    if (!Logics_SpotpriceSelector_GetOutput(day, midnight->epoch, count)) {
        if (count == 0 || SpotpriceServer_Getvalues(source, midnight, day->slots, count) != 0) {
            for (uint32_t i = 0; i < SPOTPRICE_MAX_DAY_QUARTERS; i++)
                day->slots[i].selected = 0;
            day->marked = -1;
            wString_Set(map, "");
            return;
        }
        day->count = count;
        day->start = midnight->epoch;
        filled = 1;
    }
    if (filled || day->marked != (int32_t)n) {
        Logics_SpotpriceSelector_SortSetOutput(day->slots, day->count, n, map);
        day->marked = (int32_t)n;
    }
}

/* The first slot from quarter index of today, then through tomorrow, whose
 * selected mark is wanted; NULL when none. */
static const SpotpriceSlot *Logics_SpotpriceSelector_Find(const Logics_SpotpriceSelector *self, uint32_t index,
                                                          uint8_t wanted)
{
    for (uint32_t i = index; i < self->today.count; i++)
        if (self->today.slots[i].selected == wanted)
            return &self->today.slots[i];
    for (uint32_t i = 0; i < self->tomorrow.count; i++)
        if (self->tomorrow.slots[i].selected == wanted)
            return &self->tomorrow.slots[i];
    return NULL;
}

static void Logics_SpotpriceSelector_GetNext(Logics_SpotpriceSelector *self, uint64_t now, uint64_t todayStart)
{
    self->nextOn = self->nextOff = self->timeToNextOn = self->timeToNextOff = 0.0;
    uint32_t index = now >= todayStart ? (uint32_t)((now - todayStart) / SPOTPRICE_INTERVAL_MS) : 0;
    const SpotpriceSlot *on = Logics_SpotpriceSelector_Find(self, index, 1);
    const SpotpriceSlot *off = Logics_SpotpriceSelector_Find(self, index, 0);
    if (on) {
        self->nextOn = (double)on->time.epoch / 1000.0;
        self->output = now >= on->time.epoch;
        self->timeToNextOn = self->output ? 0.0 : (double)(on->time.epoch - now) / 1000.0;
    } else {
        self->output = 0;
        self->nextOn = self->timeToNextOn = -1.0;
    }
    if (off) {
        self->nextOff = (double)off->time.epoch / 1000.0;
        self->output = now < off->time.epoch;
        self->timeToNextOff = self->output ? (double)(off->time.epoch - now) / 1000.0 : 0.0;
    } else {
        self->output = on != NULL;
        self->nextOff = self->timeToNextOff = -1.0;
    }
}

static void Logics_SpotpriceSelector_Clear(Logics_SpotpriceSelector *self)
{
    self->output = 0;
    self->nextOn = self->nextOff = self->timeToNextOn = self->timeToNextOff = 0.0;
    wString_Set(&self->mapToday, "");
    wString_Set(&self->mapTomorrow, "");
    self->error = 1;
}

void Logics_SpotpriceSelector_Work(void *instance, double, int32_t)
{
    Logics_SpotpriceSelector *self = (Logics_SpotpriceSelector *)instance;
    Spotprice *source = g_Spotprice;
    if (!source) {
        Logics_SpotpriceSelector_Clear(self);
        return;
    }
    self->error = 0;
    self->output = self->defaultState;
    if (self->quartersInput)
        self->quarters = *self->quartersInput;
    if (!(self->quarters >= 0.0))
        self->quarters = 0.0;
    if (self->quarters > (double)SPOTPRICE_MAX_DAY_QUARTERS)
        self->quarters = (double)SPOTPRICE_MAX_DAY_QUARTERS;
    uint64_t now = self->timeInput ? LogicBlock_DoubleToUInt64(*self->timeInput * 1000.0) : SystemTimeMS(NULL);
    DateTimeMS day;
    if (DateTimeMS_SetEpoch(&day, now) != 0 || DateTimeMS_Set(&day, -1, -1, -1, 0, 0, 0, 0) != 0) {
        Logics_SpotpriceSelector_Clear(self);
        return;
    }
    uint64_t todayStart = day.epoch;
    Logics_SpotpriceSelector_Day(self, source, &self->today, &day, &self->mapToday);
    if (DateTimeMS_AddDays(&day, 1) == 0)
        Logics_SpotpriceSelector_Day(self, source, &self->tomorrow, &day, &self->mapTomorrow);
    Logics_SpotpriceSelector_GetNext(self, now, todayStart);
}
