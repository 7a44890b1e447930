/* One price figure of the spot-price source with its time. The figure is
 * named, not pointed at: it is looked up in the live source on every run,
 * so nothing refers into a source that has gone. */
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/Spotprice/Spotprice.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

constexpr uint32_t SPOTPRICE_BLOCK_TYPES = 16;     /* types 0..16 without a span */
constexpr uint32_t SPOTPRICE_BLOCK_SPAN_TYPES = 4; /* types 0..4 with one */

/* What a figure is read from. */
typedef enum SpotpriceRef {
    SpotpriceRef_None = 0,
    SpotpriceRef_Current,
    SpotpriceRef_Today,
    SpotpriceRef_Forward,
    SpotpriceRef_Month,
    SpotpriceRef_Span,          /* the held span figures */
    SpotpriceRef_SpanStart      /* the price at the span's start, read once */
} SpotpriceRef;

// The order is part of the meaning of "Type": Refer and Span compute these numbers from the type,
// so moving an entry would change which figure a type shows.
typedef enum SpotpriceStat {
    SpotpriceStat_Min = 0,
    SpotpriceStat_Mid,
    SpotpriceStat_Mean,
    SpotpriceStat_Max
} SpotpriceStat;

typedef struct Logics_Spotprice {
    LogicBlock *block;
    double *typeInput;                  /* "Type" */
    double *startTime;                  /* "StartTime" */
    double *endTime;                    /* "EndTime" */
    double price;                       /* "Price" */
    double time;                        /* "Time" */
    double timeToPrice;                 /* "TimeToPrice" */
    uint8_t error;                      /* "Error" */
    // Starts as the "Type" setting and is overwritten by a connected input. It also tells Work
    // whether the type has changed since the last run.
    uint32_t heldType;
    uint64_t heldStart;                 /* ms; 0 none */
    uint64_t heldEnd;
    SpotpriceSpanStats span;
    float spanStartPrice;
    uint8_t ref;                        /* SpotpriceRef */
    uint8_t stat;                       /* SpotpriceStat */
} Logics_Spotprice;

static const LogicPort s_Outputs[] = {
    {LOGICBLOCK_KIND_DEC, "Price", offsetof(Logics_Spotprice, price)},
    {LOGICBLOCK_KIND_DEC, "Time", offsetof(Logics_Spotprice, time)},
    {LOGICBLOCK_KIND_DEC, "TimeToPrice", offsetof(Logics_Spotprice, timeToPrice)},
    {LOGICBLOCK_KIND_BOOL, "Error", offsetof(Logics_Spotprice, error)},
};

static const LogicPort s_Inputs[] = {
    {LOGICBLOCK_KIND_DEC, "Type", offsetof(Logics_Spotprice, typeInput)},
    {LOGICBLOCK_KIND_DEC, "StartTime", offsetof(Logics_Spotprice, startTime)},
    {LOGICBLOCK_KIND_DEC, "EndTime", offsetof(Logics_Spotprice, endTime)},
};

int Logics_Spotprice_Initialize(LogicBlock *block, void **instance)
{
    Logics_Spotprice *self = (Logics_Spotprice *)WAllocator_Calloc(sizeof(Logics_Spotprice));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_UINT(block, "Type", &self->heldType);
    // The record's address stands for this block as a user of the source, and Dispose passes the
    // same address to leave. A failure here frees the record and makes Initialize fail.
    if (Spotprice_InitializeGlobal(self) != 0) {
        WAllocator_Free(self);
        return -2;
    }
    block->divider = 1;
    block->GetOutputPtr = Logics_Spotprice_GetOutputPtr;
    block->GetInputPtr = Logics_Spotprice_GetInputPtr;
    block->Work = Logics_Spotprice_Work;
    block->Dispose = Logics_Spotprice_Dispose;
    *instance = self;
    return 0;
}

int Logics_Spotprice_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Spotprice_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_Spotprice_Dispose(void *instance)
{
    Spotprice_DisposeGlobal(instance);
    WAllocator_Free(instance);
}

/* The figure of a type without a span (0 to 16). */
static void Logics_Spotprice_Refer(Logics_Spotprice *self, uint32_t type)
{
    // Each entry covers four types, and the remainder picks the statistic. Type 7: (7 - 1) / 4 = 1
    // is today, (7 - 1) % 4 = 2 is the mean. Types 9 to 12 read the same window as 1 to 4.
    static const uint8_t windows[] = {SpotpriceRef_Forward, SpotpriceRef_Today, SpotpriceRef_Forward,
                                      SpotpriceRef_Month};
    // A type above 16 keeps this, and Work then reports "Error".
    self->ref = SpotpriceRef_None;
    if (type == 0) {
        self->ref = SpotpriceRef_Current;
    } else if (type <= SPOTPRICE_BLOCK_TYPES) {
        self->ref = windows[(type - 1) / 4];
        self->stat = (uint8_t)((type - 1) % 4);
    }
}

static uint64_t Logics_Spotprice_HourMs(double seconds)
{
    DateTimeMS t;
    uint64_t ms = LogicBlock_DoubleToUInt64(seconds * 1000.0);
    // A time that cannot be converted is used as it is, without going to the start of its hour.
    if (DateTimeMS_SetEpoch(&t, ms) != 0)
        return ms;
    return SpotpriceServer_LocalHourStart(&t);
}

/* The span's figures, computed once per change of start, end or type. */
static void Logics_Spotprice_Span(Logics_Spotprice *self, Spotprice *source, uint32_t type)
{
    uint64_t start = Logics_Spotprice_HourMs(*self->startTime);
    uint64_t end = Logics_Spotprice_HourMs(*self->endTime);
    // Only a span that was resolved counts as held. One that failed leaves the reference at None,
    // so it is computed again on every run until the source has its prices.
    int held = self->ref == SpotpriceRef_Span || self->ref == SpotpriceRef_SpanStart;
    if (held && start == self->heldStart && end == self->heldEnd && type == self->heldType)
        return;
    // Cleared first, so that each early return below means "no figure" and not the figure of the
    // former span.
    self->ref = SpotpriceRef_None;
    self->heldType = type;
    if (type > SPOTPRICE_BLOCK_SPAN_TYPES)
        return;
    DateTimeMS from, to;
    DateTimeMS_SetEpoch(&from, start);
    DateTimeMS_SetEpoch(&to, end);
    // Sets the exact bounds whatever the conversions above left in the epochs.
    from.epoch = start;
    to.epoch = end;
    if (SpotpriceServer_GetSpanStats(source, &from, &to, &self->span) != 0)
        return;
    self->heldStart = start;
    self->heldEnd = end;
    // Type 0 is the price at the start of the span, but it too needs the statistics above to
    // succeed. Types 1 to 4 are minimum, midrange, mean and maximum.
    if (type == 0) {
        if (SpotpriceServer_GetValue(source, &from, &self->spanStartPrice) == 0)
            self->ref = SpotpriceRef_SpanStart;
        return;
    }
    self->ref = SpotpriceRef_Span;
    self->stat = (uint8_t)(type - 1);
}

// The pointer may lead into the live source, so it must not be kept beyond the current run.
static const SpotpriceSpanStats *Logics_Spotprice_Window(Logics_Spotprice *self, const Spotprice *source)
{
    switch (self->ref) {
    case SpotpriceRef_Today: return &source->today;
    case SpotpriceRef_Forward: return &source->forward;
    case SpotpriceRef_Month: return &source->month;
    case SpotpriceRef_Span: return &self->span;
    default: return NULL;
    }
}

/* 1 and the figure with its time slot (NULL when it has none); 0 when
 * there is no figure: no reference, no current price yet, or a window
 * without prices. */
static int Logics_Spotprice_Figure(Logics_Spotprice *self, const Spotprice *source, float *price,
                                   const SpotpriceSlot **slot)
{
    *slot = NULL;
    if (self->ref == SpotpriceRef_Current) {
        *price = source->current;
        return source->currentValid;
    }
    if (self->ref == SpotpriceRef_SpanStart) {
        *price = self->spanStartPrice;
        return 1;
    }
    const SpotpriceSpanStats *w = Logics_Spotprice_Window(self, source);
    if (!w || w->count == 0)
        return 0;
    switch (self->stat) {
    // Only the minimum and maximum belong to a slot. Midrange and mean are computed figures, so
    // their slot stays NULL and Work shows the times as 0.
    case SpotpriceStat_Min: *price = w->minimum.price; *slot = &w->minimum; break;
    case SpotpriceStat_Mid: *price = w->midrange; break;
    case SpotpriceStat_Mean: *price = w->mean; break;
    default: *price = w->maximum.price; *slot = &w->maximum; break;
    }
    // A price that is NaN or infinite is treated as no figure.
    return isfinite(*price);
}

static void Logics_Spotprice_Clear(Logics_Spotprice *self)
{
    self->price = self->time = self->timeToPrice = 0.0;
    self->error = 1;
}

void Logics_Spotprice_Work(void *instance, double, int32_t)
{
    Logics_Spotprice *self = (Logics_Spotprice *)instance;
    Spotprice *source = g_Spotprice;
    if (!source) {
        // Forgetting the span and the reference makes the first run with a source resolve the
        // figure afresh.
        self->heldStart = self->heldEnd = 0;
        self->ref = SpotpriceRef_None;
        Logics_Spotprice_Clear(self);
        return;
    }
    self->error = 0;
    uint32_t type = self->heldType;
    if (self->typeInput) {
        double v = *self->typeInput;
        // An input below 0 or above 16 falls back to the current price: 17 and 16.5 both give type
        // 0. The setting is not bounded this way, so a setting of 17 gives "Error".
        type = v < 0.0 || v > (double)SPOTPRICE_BLOCK_TYPES ? 0 : LogicBlock_DoubleToUInt32(v);
    }
    // A span needs both ends; with only one connected, the type is read as one without a span.
    if (self->startTime && self->endTime) {
        Logics_Spotprice_Span(self, source, type);
    } else if (type != self->heldType || self->ref == SpotpriceRef_None || self->ref == SpotpriceRef_Span ||
               self->ref == SpotpriceRef_SpanStart) {
        // Reached when the type changes, when nothing is resolved, or when a span input was
        // disconnected, whose figures must not stay in use.
        self->heldType = type;
        Logics_Spotprice_Refer(self, type);
    }
    float price = 0.0f;
    const SpotpriceSlot *slot = NULL;
    if (!Logics_Spotprice_Figure(self, source, &price, &slot)) {
        Logics_Spotprice_Clear(self);
        return;
    }
    self->price = price;
    self->time = self->timeToPrice = 0.0;
    if (slot) {
        self->time = (double)slot->time.epoch / 1000.0;
        // Negative when the slot's time has already passed, as the cheapest price of today's
        // window may have.
        self->timeToPrice = self->time - (double)SystemTimeMS(NULL) / 1000.0;
    }
}
