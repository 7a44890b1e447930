/* One dynamic alarm of the alarm engine, named by the block's uuid: the
 * block feeds its condition, delay, acknowledgement and blocking and shows
 * its status. */
#include "Libs/Alarms/Alarms.h"
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// Connects a logic block to one alarm in the alarm engine and keeps no alarm logic of its own.
// Initialize registers the definition under the block's uuid, each Work pass sends the inputs to
// the engine and reads the status back, and Dispose removes the definition. All engine calls find
// the alarm by that id, so the block must outlive the instance.
typedef struct Logics_Alarm {
    LogicBlock *block;
    uint8_t *state;                     /* "State" */
    uint8_t *sign;                      /* "Sign" */
    uint8_t *blockInput;                /* "Block" */
    double *delayInput;                 /* "Delay", ms */
    uint8_t active;                     /* "Active" */
    uint8_t isSigned;                   /* "Signed" */
    uint8_t blocked;                    /* "Blocked" */
    double counter;                     /* "Counter" */
    double delay;                       /* "Delay": ms left */
    uint8_t lastSign;
    uint8_t lastBlock;
} Logics_Alarm;

static const char *Alarm_Id(Logics_Alarm *self) { return self->block->uuid.text; }

static void Alarm_CreateDefinition(Logics_Alarm *self)
{
    // Both texts start as empty strings rather than null because the "s" format of json_pack does
    // not accept null.
    const char *title = "", *description = "";
    double delay = 0.0;
    LogicBlock_GetConstant_STRING(self->block, "Title", &title);
    LogicBlock_GetConstant_STRING(self->block, "Description", &description);
    LogicBlock_GetConstant_WLDEC(self->block, "Delay", &delay);
    // The cast matters: "I" reads a json_int_t from the variable arguments, and passing a narrower
    // type there would be undefined.
    json_t *definition = json_pack("{s:s s:b s:s s:s s:I}", "id", Alarm_Id(self), "dynamic", 1, "title", title,
                                   "description", description, "delay",
                                   (json_int_t)LogicBlock_DoubleToUInt32(delay));
    /* A stored definition of that id is taken up by the engine; the result
     * tells nothing the block acts on. */
    Alarms_CreateDefinition(definition);
    // Gives up the reference that json_pack returned, whatever the engine did with the definition;
    // json_decref accepts null if packing failed.
    json_decref(definition);
}

int Logics_Alarm_Initialize(LogicBlock *block, void **instance)
{
    Logics_Alarm *self = (Logics_Alarm *)WAllocator_Calloc(sizeof(Logics_Alarm));
    if (!self)
        return -1;
    self->block = block;
    // Needs the block pointer set just before, as the id is read through it.
    Alarm_CreateDefinition(self);
    block->GetOutputPtr = Logics_Alarm_GetOutputPtr;
    block->GetInputPtr = Logics_Alarm_GetInputPtr;
    block->Work = Logics_Alarm_Work;
    block->Dispose = Logics_Alarm_Dispose;
    *instance = self;
    return 0;
}

int Logics_Alarm_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_Alarm *self = (Logics_Alarm *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0) {
        if (strcmp(name, "Active") == 0)
            *address = &self->active;
        else if (strcmp(name, "Signed") == 0)
            *address = &self->isSigned;
        else if (strcmp(name, "Blocked") == 0)
            *address = &self->blocked;
        else
            return 0;
        return 1;
    }
    // "Delay" exists as an output and as an input. Here it leads to the time left, in GetInputPtr
    // to the slot for the configured delay.
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0)
        return 0;
    if (strcmp(name, "Counter") == 0)
        *address = &self->counter;
    else if (strcmp(name, "Delay") == 0)
        *address = &self->delay;
    else
        return 0;
    return 1;
}

// Hands out the addresses of the pointer slots, not of values. A slot left null makes Work skip
// the engine call that belongs to it.
int Logics_Alarm_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_Alarm *self = (Logics_Alarm *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0) {
        if (strcmp(name, "State") == 0)
            *address = &self->state;
        else if (strcmp(name, "Sign") == 0)
            *address = &self->sign;
        else if (strcmp(name, "Block") == 0)
            *address = &self->blockInput;
        else
            return 0;
        return 1;
    }
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0 || strcmp(name, "Delay") != 0)
        return 0;
    *address = &self->delayInput;
    return 1;
}

/* Acknowledging and blocking follow changes of their inputs only, so that
 * a "Sign" held at 1 does not acknowledge every later alarm. */
static void Alarm_FollowEdges(Logics_Alarm *self, const char *id)
{
    // The last values start at 0, so an input resting at 0 from the beginning triggers no call,
    // while one already at 1 signs or blocks in the first pass.
    if (self->sign && *self->sign != self->lastSign) {
        self->lastSign = *self->sign;
        if (self->lastSign)
            Alarms_Sign(id);
        else
            Alarms_Unsign(id);
    }
    if (self->blockInput && *self->blockInput != self->lastBlock) {
        self->lastBlock = *self->blockInput;
        if (self->lastBlock)
            Alarms_Block(id);
        else
            Alarms_Unblock(id);
    }
}

void Logics_Alarm_Work(void *instance, double now, int32_t)
{
    Logics_Alarm *self = (Logics_Alarm *)instance;
    const char *id = Alarm_Id(self);
    // Inputs go to the engine before the status is read, so that the outputs can reflect this
    // pass. The delay goes ahead of the state so that a condition arriving in the same pass meets
    // the new delay.
    if (self->delayInput)
        Alarms_SetDelay(id, LogicBlock_DoubleToUInt32(*self->delayInput));
    if (self->state)
        Alarms_SetState(id, *self->state);
    Alarm_FollowEdges(self, id);
    uint8_t alarming = 0, isSigned = 0, blocked = 0;
    uint32_t counter = 0;
    // If the engine reports a failure, the outputs keep their last values rather than showing a
    // false all-clear.
    if (Alarms_GetStatus(id, &alarming, &isSigned, &blocked, &counter) == 0) {
        self->active = alarming ? 1 : 0;
        self->isSigned = isSigned ? 1 : 0;
        self->blocked = blocked ? 1 : 0;
        self->counter = (double)counter;
    }
    uint64_t remaining = 0;
    // The engine counts in milliseconds while now is in seconds, so 12.5 is passed as 12500. The
    // time left comes back in milliseconds and is published that way.
    if (Alarms_GetRemainingDelay(id, LogicBlock_DoubleToUInt64(now * 1000.0), &remaining) == 0)
        self->delay = (double)remaining;
}

void Logics_Alarm_Dispose(void *instance)
{
    Logics_Alarm *self = (Logics_Alarm *)instance;
    // Must come before the free, because the id is reached through the instance.
    Alarms_RemoveDefinition(Alarm_Id(self));
    WAllocator_Free(self);
}
