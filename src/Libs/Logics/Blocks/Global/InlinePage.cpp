/* A whole program (a page) inside another: built from "pageData" while
 * enabled, run inside the block's own run, torn down when disabled. Its
 * terminals are the page's point I/O blocks, offered under their "Name". */
#include "Libs/Logics/Blocks/Global/GlobalBlocks.h"
#include "Libs/Logics/Blocks/Global/PointBlock.h"
#include "Libs/Logics/Logic.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

typedef struct Logics_InlinePage {
    LogicBlock *block;
    uint8_t *enableInput;               /* "PageEnable" */
    uint8_t enabled;                    /* "PageEnabled" */
    uint8_t error;                      /* "PageError" */
    Logic *page;
} Logics_InlinePage;

/* The page's terminal block types for each kind: input, output. */
typedef struct InlinePageTerminal {
    const char *kind;
    uint32_t inputType;
    uint32_t outputType;
} InlinePageTerminal;

static const InlinePageTerminal TERMINALS[] = {
    {LOGICBLOCK_KIND_BOOL, 2, 3},
    {LOGICBLOCK_KIND_DEC, 4, 5},
    {LOGICBLOCK_KIND_STRING, 6, 7},
};

static const InlinePageTerminal *InlinePage_Terminal(const char *kind)
{
    for (const InlinePageTerminal &terminal : TERMINALS)
        if (strcmp(terminal.kind, kind) == 0)
            return &terminal;
    return nullptr;
}

int Logics_InlinePage_Initialize(LogicBlock *block, void **instance)
{
    Logics_InlinePage *self = (Logics_InlinePage *)WAllocator_Calloc(sizeof(Logics_InlinePage));
    if (!self)
        return -1;
    self->block = block;
    self->enabled = 1;
    LogicBlock_GetConstant_BOOL(block, "Enabled", &self->enabled);
    block->GetOutputPtr = Logics_InlinePage_GetOutputPtr;
    block->GetInputPtr = Logics_InlinePage_GetInputPtr;
    block->Work = Logics_InlinePage_Work;
    block->Dispose = Logics_InlinePage_Dispose;
    *instance = self;
    return 0;
}

/* The page's output block of that kind and name gives its held value
 * ("Value"); the page's input block gives its link source slot. */
int Logics_InlinePage_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_InlinePage *self = (Logics_InlinePage *)instance;
    int boolean = strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0;
    if (boolean && strcmp(name, "PageEnabled") == 0) {
        *address = &self->enabled;
        return 1;
    }
    if (boolean && strcmp(name, "PageError") == 0) {
        *address = &self->error;
        return 1;
    }
    const InlinePageTerminal *terminal = InlinePage_Terminal(kind);
    if (!self->page || !terminal)
        return 0;
    void *output = Logic_GetBlockByTypeAndName(self->page, terminal->outputType, name);
    return output ? LogicBlock_GetOutput(*(LogicBlock **)output, kind, "Value", address) : 0;
}

int Logics_InlinePage_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_InlinePage *self = (Logics_InlinePage *)instance;
    if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0 && strcmp(name, "PageEnable") == 0) {
        *address = &self->enableInput;
        return 1;
    }
    const InlinePageTerminal *terminal = InlinePage_Terminal(kind);
    if (!self->page || !terminal)
        return 0;
    void *input = Logic_GetBlockByTypeAndName(self->page, terminal->inputType, name);
    if (!input)
        return 0;
    *address = PointBlock_SourceSlot(input);
    return 1;
}

static void InlinePage_Build(Logics_InlinePage *self)
{
    Logic *parent = self->block->logic;
    json_t *document = json_object_get(self->block->json, "pageData");
    if (!json_is_object(document) || Logic_Initialize(parent->owner, nullptr, document, parent, &self->page) != 0) {
        self->page = nullptr;
        self->error = 1;
        return;
    }
    self->error = 0;
    Logic_ConnectBlocks(parent);
}

/* The parent is wired again at once: its inputs that took the page's
 * outputs are declined now and fall back to unconnected, instead of
 * pointing into the freed page. */
static void InlinePage_Teardown(Logics_InlinePage *self)
{
    Logic *page = self->page;
    self->page = nullptr;
    Logic_Dispose(page);
    Logic_ConnectBlocks(self->block->logic);
}

void Logics_InlinePage_Work(void *instance, double now, int32_t tick)
{
    Logics_InlinePage *self = (Logics_InlinePage *)instance;
    if (self->enableInput)
        self->enabled = *self->enableInput;
    if (self->enabled != 1 && self->page)
        InlinePage_Teardown(self);
    if (self->enabled == 1 && !self->page)
        InlinePage_Build(self);
    if (self->page)
        Logic_Work(self->page, now, tick);
}

void Logics_InlinePage_Dispose(void *instance)
{
    Logics_InlinePage *self = (Logics_InlinePage *)instance;
    Logic_Dispose(self->page);
    WAllocator_Free(self);
}
