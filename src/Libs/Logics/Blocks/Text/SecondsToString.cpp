/* SecondsToString: a duration as "1d 1h 1m 1s", leaving out the leading
 * units that are zero. */
#include "Libs/Logics/Blocks/Text/TextBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

// Splits a number of seconds into days, hours, minutes and seconds and prints them from the
// largest non-zero unit down. Work rebuilds the text on each pass from the connected input; the
// instance owns the text buffer, which Initialize creates and Dispose releases.
typedef struct Logics_SecondsToString {
    LogicBlock *block;
    double *input;                      /* "Input" */
    wString output;                     /* "Output" */
} Logics_SecondsToString;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Output", Logics_SecondsToString, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_SecondsToString, input),
};

int Logics_SecondsToString_Initialize(LogicBlock *block, void **instance)
{
    Logics_SecondsToString *self = (Logics_SecondsToString *)WAllocator_Calloc(sizeof(Logics_SecondsToString));
    // The text buffer is the last thing that can fail, so the block is bound only to a complete
    // instance.
    if (!self || wString_Initialize(&self->output, 32) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    block->divider = 1;
    LOGICS_BLOCK_BIND(block, SecondsToString);
    *instance = self;
    return 0;
}

int Logics_SecondsToString_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_SecondsToString_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_SecondsToString_Work(void *instance, double, int32_t)
{
    Logics_SecondsToString *self = (Logics_SecondsToString *)instance;
    // With no input connected the output text is left as it is.
    if (!self->input)
        return;
    uint32_t s = LogicBlock_DoubleToUInt32(*self->input);
    // Each remainder strips the larger units first: 93784 gives 1 day, 2 hours, 3 minutes and 4
    // seconds. The results are held as unsigned to match %u, whatever type uint32_t is on the
    // host.
    unsigned days = s / 86400, hours = s % 86400 / 3600, minutes = s % 3600 / 60, seconds = s % 60;
    wString_Clear(&self->output);
    // Only leading zero units are dropped; later ones stay, so 86400 prints "1d 0h 0m 0s" and 0
    // prints "0s".
    if (days > 0)
        wString_sprintf(&self->output, "%ud %uh %um %us", days, hours, minutes, seconds);
    else if (hours > 0)
        wString_sprintf(&self->output, "%uh %um %us", hours, minutes, seconds);
    else if (minutes > 0)
        wString_sprintf(&self->output, "%um %us", minutes, seconds);
    else
        wString_sprintf(&self->output, "%us", seconds);
}

void Logics_SecondsToString_Dispose(void *instance)
{
    Logics_SecondsToString *self = (Logics_SecondsToString *)instance;
    wString_Dispose(&self->output);
    WAllocator_Free(self);
}
