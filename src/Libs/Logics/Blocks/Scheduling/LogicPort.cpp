/*
 * Finds a port by exact kind and name in a table and answers its field's address within the
 * instance; a null argument or no match gives 0.
 */
#include "Libs/Logics/Blocks/Scheduling/SchedulingBlocks.h"

#include <string.h>

int LogicPort_Find(void *instance, const LogicPort *ports, size_t count, const char *kind, const char *name,
                   void **address)
{
    if (!instance || !kind || !name || !address)
        return 0;
    for (size_t i = 0; i < count; i++) {
        if (strcmp(ports[i].kind, kind) == 0 && strcmp(ports[i].name, name) == 0) {
            *address = (uint8_t *)instance + ports[i].offset;
            return 1;
        }
    }
    return 0;
}
