/* AnalogScaler: a piecewise-linear curve of "x>y" points. Outside the
 * curve the output holds the end's y and says which end it saturated at;
 * a curve with a bad or repeated point reports "Error" for good, since a
 * half-read curve would scale silently wrong. */
#include "Libs/Logics/Blocks/Arithmetic/ArithmeticBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>

// Parses a text curve once, when the block is built, into a linked list sorted by x, and on each
// pass looks up the points around the input and interpolates between them. Parsing sets a faulty
// mark that Work checks before it touches the list. Lookup and interpolation both rely on the
// strict ascending order that insertion maintains. The instance owns the list and its copy of the
// curve text and releases both when disposed.
static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Output", Logics_AnalogScaler, output),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "Error", Logics_AnalogScaler, error),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SaturatedHigh", Logics_AnalogScaler, saturatedHigh),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "SaturatedLow", Logics_AnalogScaler, saturatedLow),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Input", Logics_AnalogScaler, input),
};

// Inserts in order by walking a pointer to the link itself, so the head needs no special case.
// Adding 5 to a list of 0 and 10 stops at the link that leads to 10. A refused point leaves the
// list as it was.
int Logics_AnalogScaler_AddPoint(Logics_AnalogScaler *self, double x, double y)
{
    AnalogScalerPoint **link = &self->points;
    while (*link && (*link)->x <= x) {
        // Two points with one x would leave the curve with no single value there.
        if ((*link)->x == x)
            return -1;
        link = &(*link)->next;
    }
    AnalogScalerPoint *point = (AnalogScalerPoint *)WAllocator_Alloc(sizeof(AnalogScalerPoint));
    if (!point)
        return -2;
    point->x = x;
    point->y = y;
    point->next = *link;
    *link = point;
    return 0;
}

void Logics_AnalogScaler_Clear(Logics_AnalogScaler *self)
{
    while (self->points) {
        // The successor must be read before its node is freed.
        AnalogScalerPoint *next = self->points->next;
        WAllocator_Free(self->points);
        self->points = next;
    }
}

/* One piece "x>y" of the curve; 0 added, -1 not read or refused. */
static int AnalogScaler_ParsePiece(Logics_AnalogScaler *self, const char *piece, size_t length)
{
    char text[128];
    double x, y;
    // Leaves room for the terminator, so a piece can have at most 127 characters.
    if (length >= sizeof(text))
        return -1;
    memcpy(text, piece, length);
    text[length] = '\0';
    if (sscanf(text, "%lf>%lf", &x, &y) != 2)
        return -1;
    // Folds both failures into -1, so running out of memory also marks the curve faulty.
    return Logics_AnalogScaler_AddPoint(self, x, y) == 0 ? 0 : -1;
}

int Logics_AnalogScaler_Parse(Logics_AnalogScaler *self, const char *text)
{
    // Drops the points of an earlier parse; otherwise the same text parsed twice would be refused
    // as duplicates.
    Logics_AnalogScaler_Clear(self);
    self->faulty = 0;
    if (!text || !*text) {
        self->faulty = 1;
        return -1;
    }
    for (const char *piece = text; *piece;) {
        size_t length = strcspn(piece, ";");
        // Empty pieces are skipped, so a trailing or doubled ";" is harmless. After a bad piece
        // the loop carries on with the rest.
        if (length > 0 && AnalogScaler_ParsePiece(self, piece, length) != 0)
            self->faulty = 1;
        piece += length;
        if (*piece == ';')
            piece++;
    }
    return self->faulty ? -1 : 0;
}

void Logics_AnalogScaler_GetPoints(const Logics_AnalogScaler *self, double x, const AnalogScalerPoint **below,
                                   const AnalogScalerPoint **above)
{
    *below = *above = nullptr;
    // The list ascends, so the first point not below x is the nearest one above, and the last one
    // passed is the nearest below.
    for (const AnalogScalerPoint *point = self->points; point; point = point->next) {
        if (point->x < x) {
            *below = point;
        } else {
            *above = point;
            return;
        }
    }
}

int Logics_AnalogScaler_Initialize(LogicBlock *block, void **instance)
{
    Logics_AnalogScaler *self = (Logics_AnalogScaler *)WAllocator_Calloc(sizeof(Logics_AnalogScaler));
    if (!self)
        return -1;
    const char *curve = "";
    LogicBlock_GetConstant_STRING(block, "Curve", &curve);
    self->curve = (char *)WAllocator_Alloc(strlen(curve) + 1);
    if (!self->curve) {
        WAllocator_Free(self);
        return -1;
    }
    strcpy(self->curve, curve);
    self->block = block;
    // The result is not needed here: the block is still built, and Work reports a bad curve
    // through its error output.
    Logics_AnalogScaler_Parse(self, self->curve);
    LOGICS_BLOCK_BIND(block, AnalogScaler);
    *instance = self;
    return 0;
}

int Logics_AnalogScaler_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_AnalogScaler_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_AnalogScaler_Work(void *instance, double, int32_t)
{
    Logics_AnalogScaler *self = (Logics_AnalogScaler *)instance;
    if (!self->input)
        return;
    // The mark changes only in a new parse, so the output is not computed while it stands.
    if (self->faulty) {
        self->error = 1;
        return;
    }
    double x = *self->input;
    self->error = self->saturatedHigh = self->saturatedLow = 0;
    const AnalogScalerPoint *below, *above;
    Logics_AnalogScaler_GetPoints(self, x, &below, &above);
    if (below && above) {
        // For points 0>0 and 10>100 an input of 2.5 gives 100 * 0.25 + 0 = 25. The divisor cannot
        // be zero, since below lies strictly under x and above at or over it.
        self->output = (above->y - below->y) * ((x - below->x) / (above->x - below->x)) + below->y;
    } else if (below) {
        self->output = below->y;
        self->saturatedHigh = 1;
    } else if (above) {
        self->output = above->y;
        // An input exactly on the first point also arrives here, as nothing lies below it, and
        // that is not saturation.
        self->saturatedLow = x != above->x;
    } else {
        // Reached when the list is empty without a fault, as with a curve made only of ";".
        self->error = 1;
    }
}

void Logics_AnalogScaler_Dispose(void *instance)
{
    Logics_AnalogScaler *self = (Logics_AnalogScaler *)instance;
    // The points and the text hang off the instance, so they go before it.
    Logics_AnalogScaler_Clear(self);
    WAllocator_Free(self->curve);
    WAllocator_Free(self);
}
