/* Where the current price lies in the known range: 100 at the cheapest
 * price of today and the forward window, -100 at the dearest; "Lower"
 * carries the dear side and "Higher" the cheap side as positive figures. */
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"
#include "Libs/Spotprice/Spotprice.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

typedef struct Logics_SpotpriceDisplacement {
    LogicBlock *block;
    double lower;                       /* "Lower" */
    double higher;                      /* "Higher" */
    double value;                       /* "Value" */
    uint8_t error;                      /* "Error" */
} Logics_SpotpriceDisplacement;

static const LogicPort s_Outputs[] = {
    {LOGICBLOCK_KIND_DEC, "Lower", offsetof(Logics_SpotpriceDisplacement, lower)},
    {LOGICBLOCK_KIND_DEC, "Higher", offsetof(Logics_SpotpriceDisplacement, higher)},
    {LOGICBLOCK_KIND_DEC, "Value", offsetof(Logics_SpotpriceDisplacement, value)},
    {LOGICBLOCK_KIND_BOOL, "Error", offsetof(Logics_SpotpriceDisplacement, error)},
};

int Logics_SpotpriceDisplacement_Initialize(LogicBlock *block, void **instance)
{
    Logics_SpotpriceDisplacement *self =
        (Logics_SpotpriceDisplacement *)WAllocator_Calloc(sizeof(Logics_SpotpriceDisplacement));
    if (!self)
        return -1;
    self->block = block;
    if (Spotprice_InitializeGlobal(self) != 0) {
        WAllocator_Free(self);
        return -2;
    }
    block->divider = 1;
    block->GetOutputPtr = Logics_SpotpriceDisplacement_GetOutputPtr;
    block->GetInputPtr = Logics_SpotpriceDisplacement_GetInputPtr;
    block->Work = Logics_SpotpriceDisplacement_Work;
    block->Dispose = Logics_SpotpriceDisplacement_Dispose;
    *instance = self;
    return 0;
}

int Logics_SpotpriceDisplacement_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_SpotpriceDisplacement_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_SpotpriceDisplacement_Dispose(void *instance)
{
    Spotprice_DisposeGlobal(instance);
    WAllocator_Free(instance);
}

void Logics_SpotpriceDisplacement_Work(void *instance, double, int32_t)
{
    Logics_SpotpriceDisplacement *self = (Logics_SpotpriceDisplacement *)instance;
    const Spotprice *source = g_Spotprice;
    self->lower = self->higher = self->value = 0.0;
    /* Without today's prices or a current price there is no range to place
     * it in: the start values of an empty window are no prices. */
    if (!source || source->today.count == 0 || !source->currentValid) {
        self->error = 1;
        return;
    }
    self->error = 0;
    if (source->today.minimum.price == source->today.maximum.price)
        return;
    float lo = fminf(source->today.minimum.price, source->forward.minimum.price);
    float hi = fmaxf(source->today.maximum.price, source->forward.maximum.price);
    float d = (source->current - lo) / (hi - lo) * -2.0f + 1.0f;
    self->value = (double)d * 100.0;
    if (d < 0.0f)
        self->lower = fabs((double)d) * 100.0;
    else
        self->higher = self->value;
}
