/* StringConcat: two texts joined, each from its input when connected,
 * else from its setting. */
#include "Libs/Logics/Blocks/Text/TextBlocks.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

// Builds its output by writing one text and appending another. Work chooses the source of each
// half separately on each pass, so one can come from a wired input and the other from a setting.
// Only the output buffer belongs to the instance; the inputs and settings point to texts held
// elsewhere.
typedef struct Logics_StringConcat {
    LogicBlock *block;
    wString *input1, *input2;
    // Not copied, so the document has to outlive the instance; Dispose leaves both alone.
    const char *setting1, *setting2;    /* borrowed from the document */
    wString output;                     /* "Output" */
} Logics_StringConcat;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Output", Logics_StringConcat, output),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Input1", Logics_StringConcat, input1),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Input2", Logics_StringConcat, input2),
};

int Logics_StringConcat_Initialize(LogicBlock *block, void **instance)
{
    Logics_StringConcat *self = (Logics_StringConcat *)WAllocator_Calloc(sizeof(Logics_StringConcat));
    if (!self || wString_Initialize(&self->output, 32) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    // Set before the constants are read, so that both pointers have a default.
    self->setting1 = self->setting2 = "";
    LogicBlock_GetConstant_STRING(block, "Input1", &self->setting1);
    LogicBlock_GetConstant_STRING(block, "Input2", &self->setting2);
    block->divider = 1;
    LOGICS_BLOCK_BIND(block, StringConcat);
    *instance = self;
    return 0;
}

int Logics_StringConcat_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_StringConcat_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_StringConcat_Work(void *instance, double, int32_t)
{
    Logics_StringConcat *self = (Logics_StringConcat *)instance;
    // The setting also steps in when a connected input has no text yet. A connected but empty text
    // is used as it is.
    const char *first = self->input1 && self->input1->text ? self->input1->text : self->setting1;
    const char *second = self->input2 && self->input2->text ? self->input2->text : self->setting2;
    // Set replaces the old output and Put appends, so this order matters. No separator is added:
    // "Temp: " and "21.5" give "Temp: 21.5".
    wString_Set(&self->output, first);
    wString_Put(&self->output, second);
}

void Logics_StringConcat_Dispose(void *instance)
{
    Logics_StringConcat *self = (Logics_StringConcat *)instance;
    // The output buffer has to go before the instance that points to it.
    wString_Dispose(&self->output);
    WAllocator_Free(self);
}
