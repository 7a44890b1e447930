#include "Libs/Quintara/Oled/OledService.h"

#include <stdio.h>

#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/VirtualDevice/VirtualPoint.h"

/* An output point belongs to its owner, which publishes it: the panel only
 * looks. Any other point is read as its owner reads it, so the page shows
 * what a client wrote last. */
int OledService_ReadModelPoint(const char *pointId, ComValue *value, char *unit, int unitSize)
{
    if (unit && unitSize > 0)
        unit[0] = 0;
    VirtualPoint *point = NULL;
    if (!pointId || !value || VirtualManager_GetPoint(pointId, &point) != 0 || !point)
        return 0;
    int read = point->direction == 1 ? VirtualPoint_PeekValue(point, value) : VirtualPoint_GetValue(point, value);
    if (read < 0)
        return 0;
    if (unit && unitSize > 0)
        snprintf(unit, (size_t)unitSize, "%s", point->unit ? point->unit : "");
    return 1;
}
