/* stands in until the device model (VirtualManager) is built: no point is found, so values show their placeholder */
#include "Libs/Quintara/Oled/OledService.h"

/* The device model's version looks the point up with
 * VirtualManager_GetPoint, reads an output point (direction 1) with
 * VirtualPoint_PeekValue and any other with VirtualPoint_GetValue, and
 * copies the point's "unit". */
int OledService_ReadModelPoint(const char *pointId, ComValue *value, char *unit, int unitSize)
{
    (void)pointId;
    (void)value;
    (void)unit;
    (void)unitSize;
    return 0;
}
