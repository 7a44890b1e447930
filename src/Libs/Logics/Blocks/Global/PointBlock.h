/* What the six point I/O block types share: reading "Scope", publishing
 * their point on the program's device, and resolving an input block's
 * link to an output block. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/Logics/LogicBlock.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>

struct VirtualPoint;

constexpr uint32_t POINTBLOCK_SCOPE_LINK = 1;
constexpr uint32_t POINTBLOCK_SCOPE_POINTS = 3;     /* 3 to 5 publish a point */
constexpr uint32_t POINTBLOCK_SCOPE_LIMIT = 6;      /* a larger value reads as 0 */

/* "Scope", 0 when absent or above 5. */
uint32_t PointBlock_ReadScope(LogicBlock *block);
/* The block object's "link" (cleared when absent or not a uuid). */
void PointBlock_ReadLink(LogicBlock *block, uuid *link);

/* A new point definition with "name", "direction", "type", "description",
 * "mcp" and "logInterval" from the block's settings, or NULL when the
 * scope publishes nothing or the program has no device (a page program). */
json_t *PointBlock_Definition(LogicBlock *block, uint32_t scope, uint32_t direction, uint8_t type);
/* The point made from the definition (taken over), or NULL (logged by the
 * device). A NULL definition gives NULL. */
struct VirtualPoint *PointBlock_Publish(LogicBlock *block, json_t *definition);
void PointBlock_Unpublish(LogicBlock *block, struct VirtualPoint **point);

/* An input block's answer to its "Output" request under scope 1: the
 * linked output block's "Value" (also stored in *source), or NULL after
 * setting *disabled (logged "Logics_<name>: Failed to find linked block!"
 * or "... Failed to get output from linked block!" under the tag name). */
void *PointBlock_ResolveLink(LogicBlock *block, const uuid *link, LogicBlock **linked, uint32_t outputType,
                             const char *kind, const char *name, void **source, uint8_t *disabled);

/* Every input block's instance begins with its block and its source slot
 * (of its own kind): a parent page wires its inputs there. */
typedef struct PointBlockInput {
    LogicBlock *block;
    void *source;
} PointBlockInput;

inline void **PointBlock_SourceSlot(void *inputInstance) { return &((PointBlockInput *)inputInstance)->source; }

/* A BOOL value of 0 or 1. */
void PointBlock_SetBool(ComValue *value, uint8_t state);
