/*
 * Turns a block's settings into a device point or a link to another block. For a point, the scope
 * feeds PointBlock_Definition, whose result goes to PointBlock_Publish and is undone by
 * PointBlock_Unpublish. For a link, the uuid from PointBlock_ReadLink goes to
 * PointBlock_ResolveLink, which finds the output block in the same program.
 */
#include "Libs/Logics/Blocks/Global/PointBlock.h"

#include "Libs/Logics/Logic.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualDevice.h"

uint32_t PointBlock_ReadScope(LogicBlock *block)
{
    uint32_t scope = 0;
    LogicBlock_GetConstant_UINT(block, "Scope", &scope);
    return scope < POINTBLOCK_SCOPE_LIMIT ? scope : 0;
}

void PointBlock_ReadLink(LogicBlock *block, uuid *link)
{
    uuid_Clear(link);
    json_t *text = json_object_get(block->json, "link");
    // Cleared again after a failed parse, so that no partly written uuid can remain.
    if (json_is_string(text) && uuid_Parse(link, json_string_value(text)) != 0)
        uuid_Clear(link);
}

json_t *PointBlock_Definition(LogicBlock *block, uint32_t scope, uint32_t direction, uint8_t type)
{
    if (scope < POINTBLOCK_SCOPE_POINTS || !block->logic->device)
        return nullptr;
    const char *name = "NoName", *description = "";
    uint8_t mcp = 0;
    double interval = 0.0;
    LogicBlock_GetConstant_STRING(block, "Name", &name);
    LogicBlock_GetConstant_STRING(block, "Description", &description);
    LogicBlock_GetConstant_BOOL(block, "ExposeToMCP", &mcp);
    LogicBlock_GetConstant_WLDEC(block, "LogInterval", &interval);
    // 1.5 becomes 1500; zero, negative and NaN settings give 0.
    uint64_t logInterval = interval > 0.0 ? LogicBlock_DoubleToUInt64(interval * 1000.0) : 0;
    // The casts matter: "I" reads a json_int_t from the variable arguments. The interval is capped
    // because that type is signed and a larger count would not fit.
    return json_pack("{s:s, s:I, s:I, s:s, s:b, s:I}", "name", name, "direction", (json_int_t)direction, "type",
                     (json_int_t)type, "description", description, "mcp", mcp == 1, "logInterval",
                     (json_int_t)(logInterval > (uint64_t)INT64_MAX ? (uint64_t)INT64_MAX : logInterval));
}

VirtualPoint *PointBlock_Publish(LogicBlock *block, json_t *definition)
{
    if (!definition)
        return nullptr;
    VirtualPoint *point = nullptr;
    if (VirtualDevice_CreatePoint(block->logic->device, definition, &point) != 0) {
        // The device takes the definition only on success, so a refusal drops the reference here.
        json_decref(definition);
        return nullptr;
    }
    return point;
}

void PointBlock_Unpublish(LogicBlock *block, VirtualPoint **point)
{
    if (*point && block->logic->device)
        VirtualDevice_DestroyPoint(block->logic->device, point);
    *point = nullptr;
}

void *PointBlock_ResolveLink(LogicBlock *block, const uuid *link, LogicBlock **linked, uint32_t outputType,
                             const char *kind, const char *name, void **source, uint8_t *disabled)
{
    // A found block is kept for later calls; a failed search leaves NULL and is tried again on the
    // next call.
    if (!*linked)
        *linked = Logic_GetBlockByUUID(block->logic, link->text);
    if (!*linked) {
        NLOG_ERR(name, "Logics_%s: Failed to find linked block!", name);
        *disabled = 1;
        return nullptr;
    }
    if ((*linked)->type != outputType) {
        *disabled = 1;
        return nullptr;
    }
    void *address = nullptr;
    if (!LogicBlock_GetOutput(*linked, kind, "Value", &address)) {
        NLOG_ERR(name, "Logics_%s: Failed to get output from linked block!", name);
        *disabled = 1;
        return nullptr;
    }
    *source = address;
    return address;
}

// Any nonzero state is stored as 1, in a single byte.
void PointBlock_SetBool(ComValue *value, uint8_t state)
{
    ComValue_Clear(value);
    value->type = BOOL;
    value->length = 1;
    value->value[0] = state ? 1 : 0;
}
