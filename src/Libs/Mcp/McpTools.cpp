/*
 * Offers the controller's points flagged mcp to agents as five tools spoken to over JSON-RPC.
 * McpTools_Dispatch checks the frame of a request, the dispatch functions below it pick the
 * method, and McpTools_Call checks the scope and runs the tool. Devices and points are named by
 * labels computed afresh from the live list of g_VirtualManager, so nothing is remembered between
 * calls. A tool that cannot do its work returns an ordinary result marked isError; negative codes
 * are kept for missing scope, unknown tools, bad arguments and internal failures.
 */
#include "Libs/Mcp/McpTools.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "Libs/Communication/ComValue.h"
#include "Libs/Mcp/McpManifest.h"
#include "Libs/NLog/NLog.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wString/wString.h"
#include "VaruRori.h"

static const char *TAG = "McpTools";

// Size of the label and id buffers, terminator included. Text that does not fit is rejected, never
// used in cut form, since a cut id could name another point.
static const uint32_t NAME_SIZE = MCPTOOLS_NAME_MAX + 1;
// Longest value text in bytes without the terminator; the buffers for it are one byte larger.
static const uint32_t VALUE_TEXT_MAX = 159;
// Limit for string values in both directions: longer readings are cut to it, longer writes are
// refused.
static const uint32_t STRING_VALUE_MAX = 128;

// The two list kinds are the special cases: McpTools_Call and McpTools_InputSchema treat every
// other kind as a tool that takes a `point`.
enum McpToolKind { LIST_DEVICES = 0, LIST_POINTS = 1, READ_POINT = 2, WRITE_POINT = 3, PULSE_POINT = 4 };

// Used both to list the tools and to run them, so what an agent is shown and what it may call
// follow the same scope. A new row also needs its kind handled in McpTools_Call and
// McpTools_InputSchema.
static const struct {
    McpToolKind kind;
    const char *name;
    uint32_t scope;
    const char *description;
} s_Tools[] = {
    {LIST_DEVICES, "list_devices", McpTokenScope_READ,
     "List the devices on this controller that have points exposed to MCP, with how many points each one "
     "exposes; list_points takes its `device` argument from this list."},
    {LIST_POINTS, "list_points", McpTokenScope_READ,
     "List the exposed points of one device with their direction, type, unit, description and current value; "
     "read_point, write_point and pulse_point take a `point` id built as \"<device>/<point>\"."},
    {READ_POINT, "read_point", McpTokenScope_READ,
     "Read the current value of one exposed point, named by the id list_points reports."},
    {WRITE_POINT, "write_point", McpTokenScope_WRITE,
     "Write a value to one exposed input point, named by the id list_points reports."},
    {PULSE_POINT, "pulse_point", McpTokenScope_WRITE,
     "Trigger one exposed pulse point, named by the id list_points reports."},
};

/* ---- Names ---- */

static int McpTools_IsExposed(VirtualDevice *device)
{
    // One flagged point is enough. A device without any is left out of lists and lookups and does
    // not count as a twin when labels are made.
    for (LinkedListNode *node = device->points.head; node; node = node->next)
        if (((VirtualPoint *)node->data)->mcp)
            return 1;
    return 0;
}

static const char *McpTools_DeviceName(VirtualDevice *device)
{
    // Devices without a name share the fallback text and are then told apart like any others of
    // equal name.
    const char *name = json_string_value(json_object_get(device->definition, "name"));
    return name ? name : "No name!";
}

static LinkedListNode *McpTools_Devices(void)
{
    // Without a manager the list is simply empty, so list_devices answers with a count of 0
    // instead of failing.
    return g_VirtualManager ? g_VirtualManager->devices.head : NULL;
}

/* The device's label into out: 0, -1 longer than 191 characters. */
static int McpTools_DeviceLabel(VirtualDevice *device, char *out)
{
    const char *name = McpTools_DeviceName(device);
    int twin = 0;
    // Only exposed devices ahead of this one in the list count. Of two called "ventilation" the
    // first keeps the plain name and the second, with an id starting 8200, becomes
    // "ventilation#8200". A label can therefore change when an earlier device is removed or no
    // longer exposes a point.
    for (LinkedListNode *node = McpTools_Devices(); node && node->data != device; node = node->next) {
        VirtualDevice *earlier = (VirtualDevice *)node->data;
        if (McpTools_IsExposed(earlier) && strcmp(McpTools_DeviceName(earlier), name) == 0)
            twin = 1;
    }
    int length = twin ? snprintf(out, NAME_SIZE, "%s#%.4s", name, device->id.text)
                      : snprintf(out, NAME_SIZE, "%s", name);
    // snprintf returns the length the full text would have, which reveals a cut. A name of 188
    // characters fits alone, but with the 5 characters of a suffix it needs 193 and is rejected.
    return length < 0 || (uint32_t)length > MCPTOOLS_NAME_MAX ? -1 : 0;
}

// Joins label and point name: "ventilation" and "TimerTime" give an id of 11 + 1 + 9 = 21
// characters.
static int McpTools_PointId(const char *label, VirtualPoint *point, char *out)
{
    int length = snprintf(out, NAME_SIZE, "%s/%s", label, point->name);
    return length < 0 || (uint32_t)length > MCPTOOLS_NAME_MAX ? -1 : 0;
}

/* A point the tools may use, with its id. */
typedef struct McpToolsPoint {
    // Both pointers are borrowed from the manager's lists and are never freed here; the record
    // lives no longer than one tool call.
    VirtualDevice *device;
    VirtualPoint *point;
    char id[MCPTOOLS_NAME_MAX + 1];
} McpToolsPoint;

// Builds the id of each exposed point and compares it whole instead of splitting the text at "/",
// so names that contain a slash still work. The first match in list order wins. out->id is the
// work buffer and holds a leftover when nothing matches.
static int McpTools_FindByLabelId(const char *text, McpToolsPoint *out)
{
    char label[NAME_SIZE];
    for (LinkedListNode *node = McpTools_Devices(); node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (!McpTools_IsExposed(device) || McpTools_DeviceLabel(device, label) != 0)
            continue;
        for (LinkedListNode *p = device->points.head; p; p = p->next) {
            VirtualPoint *point = (VirtualPoint *)p->data;
            if (point->mcp && McpTools_PointId(label, point, out->id) == 0 && strcmp(out->id, text) == 0) {
                out->device = device;
                out->point = point;
                return 0;
            }
        }
    }
    return -1;
}

static int McpTools_ResolvePoint(const char *text, McpToolsPoint *out)
{
    if (McpTools_FindByLabelId(text, out) == 0)
        return 0;
    // The second accepted form is a 36-character device id, a dot and a point name of at least one
    // character, hence 38. It is tried after the label form, which therefore takes precedence.
    if (strlen(text) < 38 || text[36] != '.')
        return -1;
    VirtualPoint *point = NULL;
    char label[NAME_SIZE];
    // The manager's lookup is not limited to exposed points, so the flag is tested here as well.
    // out->id is filled with the label form, and replies use that form whichever one the agent
    // sent.
    if (VirtualManager_GetPoint(text, &point) != 0 || !point->mcp || !point->device ||
        McpTools_DeviceLabel(point->device, label) != 0 || McpTools_PointId(label, point, out->id) != 0)
        return -1;
    out->device = point->device;
    out->point = point;
    return 0;
}

/* ---- Values ---- */

static json_t *McpTools_ValueToJson(ComValue *value)
{
    switch (value->type) {
    case UI8: case UI16: case UI32:
    case I8: case I16: case I32: case I64:
        return json_integer((json_int_t)ComValue_ToInt64(value));
    // A JSON integer is a signed 64-bit number in jansson. Values up to 9223372036854775807 stay
    // exact; larger ones go out as a real and lose their last digits.
    case UI64: {
        uint64_t number = ComValue_ToUInt64(value);
        return number > (uint64_t)INT64_MAX ? json_real((double)number) : json_integer((json_int_t)number);
    }
    case BOOL:
        return json_boolean(ComValue_ToBool(value));
    case FLOAT:
    case DOUBLE: {
        /* JSON has no NaN or infinity: such a reading is "no value". */
        double number = ComValue_ToDouble(value);
        return isfinite(number) ? json_real(number) : json_null();
    }
    case STRING:
        // The terminator is written into the value passed in, so callers hand over a ComValue of
        // their own and not a point's live one.
        value->value[STRING_VALUE_MAX] = 0;
        return json_string((const char *)value->value);
    default:
        return json_stringn(ComValue_ToString_ex(value), strnlen(ComValue_ToString_ex(value), VALUE_TEXT_MAX));
    }
}

static void McpTools_ValueText(ComValue *value, char *out, size_t size)
{
    snprintf(out, size, "%.*s", (int)VALUE_TEXT_MAX, ComValue_ToString_ex(value));
}

static const char *McpTools_Text(const char *text)
{
    // Unit and description may be NULL, which would make json_pack fail for the whole node.
    return text ? text : "";
}

static const char *McpTools_TypeName(VirtualPoint *point)
{
    return ComValue_Type_ToString(point->currentValue.type);
}

// Shared by the list, read, write and pulse results. list_points leaves out id and device, since
// it names the device once for all its points. The type comes from the point's current value, not
// from the value passed in.
static json_t *McpTools_PointNode(const McpToolsPoint *found, ComValue *value, int withId)
{
    VirtualPoint *point = found->point;
    json_t *node = json_pack("{s:s, s:s, s:b, s:s, s:s, s:s}", "point", point->name, "direction",
                             point->direction == VirtualPointDirection_OUTPUT ? "out" : "in", "pulse",
                             point->pulseValue.type != NONE, "type", McpTools_TypeName(point), "unit",
                             McpTools_Text(point->unit), "description", McpTools_Text(point->description));
    if (!node)
        return NULL;
    json_object_set_new(node, "value", McpTools_ValueToJson(value));
    if (withId) {
        json_object_set_new(node, "id", json_string(found->id));
        json_object_set_new(node, "device", json_string(McpTools_DeviceName(found->device)));
    }
    return node;
}

/* ---- Results ---- */

static json_t *McpTools_Result(const char *text, json_t *structured, int isError)
{
    // Takes over the reference to structured on every path, so callers must not release it
    // afterwards. The text serves clients that do not read structuredContent.
    json_t *result = json_pack("{s:[{s:s, s:s}]}", "content", "type", "text", "text", text);
    if (!result) {
        json_decref(structured);
        return NULL;
    }
    if (structured)
        json_object_set_new(result, "structuredContent", structured);
    if (isError)
        json_object_set_new(result, "isError", json_true());
    return result;
}

// The attribute lets the compiler check each format against its arguments; it stands on a
// declaration of its own because GCC does not accept it there on a definition.
static json_t *McpTools_Failed(const char *format, ...) __attribute__((format(printf, 1, 2)));
static json_t *McpTools_Failed(const char *format, ...)
{
    // Messages are cut at 511 bytes, which bounds whatever text the agent sent that is quoted in
    // them.
    char message[512];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(message, sizeof(message), format, arguments);
    va_end(arguments);
    return McpTools_Result(message, NULL, 1);
}

/* ---- The tools ---- */

static int McpTools_ListDevices(json_t **result)
{
    wString text;
    if (wString_Initialize(&text, 256) != 0)
        return -4;
    json_t *devices = json_array();
    char label[NAME_SIZE];
    int count = 0;
    for (LinkedListNode *node = McpTools_Devices(); node && devices; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (!McpTools_IsExposed(device))
            continue;
        // The lookups skip such a device too, so its points cannot be reached under either form of
        // id.
        if (McpTools_DeviceLabel(device, label) != 0) {
            NLOG_WRN(TAG, "list_devices: a device label is longer than %i bytes, the device is not exposed",
                     (int)NAME_SIZE);
            continue;
        }
        int points = 0;
        for (LinkedListNode *p = device->points.head; p; p = p->next)
            points += ((VirtualPoint *)p->data)->mcp ? 1 : 0;
        json_array_append_new(devices, json_pack("{s:s, s:i}", "device", label, "points", points));
        wString_sprintf(&text, "%.*s  %i points\n", (int)MCPTOOLS_NAME_MAX, label, points);
        count++;
    }
    *result = devices ? McpTools_Result(text.text, json_pack("{s:i, s:o}", "count", count, "devices", devices), 0)
                      : NULL;
    wString_Dispose(&text);
    return *result ? 0 : -4;
}

// Rebuilds each label and compares it exactly, case included, so a twin is found only with its "#"
// suffix and the plain name always means the first device.
static VirtualDevice *McpTools_FindDevice(const char *label)
{
    char candidate[NAME_SIZE];
    for (LinkedListNode *node = McpTools_Devices(); node; node = node->next) {
        VirtualDevice *device = (VirtualDevice *)node->data;
        if (McpTools_IsExposed(device) && McpTools_DeviceLabel(device, candidate) == 0 &&
            strcmp(candidate, label) == 0)
            return device;
    }
    return NULL;
}

static void McpTools_PointLine(wString *text, VirtualPoint *point, ComValue *value)
{
    char valueText[VALUE_TEXT_MAX + 1];
    McpTools_ValueText(value, valueText, sizeof(valueText));
    // Pulse wins over the direction, because a pulse point is used through pulse_point whichever
    // way it faces.
    const char *kind = point->pulseValue.type != NONE ? "pulse"
                       : point->direction == VirtualPointDirection_OUTPUT ? "out" : "in";
    const char *unit = McpTools_Text(point->unit), *description = McpTools_Text(point->description);
    // Each field has its own limit, so a line takes at most 525 bytes: 191 for the name, 5 for the
    // kind, 16 for the type, 48 for the unit, 159 for the value, 96 for the description, and 10
    // for separators and the line end.
    wString_sprintf(text, "%.*s  %.5s  %.*s%s%.*s  %.*s%s%.*s\n", (int)MCPTOOLS_NAME_MAX, point->name, kind, 16,
                    McpTools_TypeName(point), unit[0] ? " " : "", 48, unit, (int)VALUE_TEXT_MAX, valueText,
                    description[0] ? "  " : "", 96, description);
}

static int McpTools_ListPoints(json_t *arguments, json_t **result)
{
    const char *label = json_string_value(json_object_get(arguments, "device"));
    if (!label || !label[0])
        return -3;
    VirtualDevice *device = McpTools_FindDevice(label);
    // An unknown device is a tool result the agent can read and act on, whereas a missing argument
    // is reported as -3 and becomes a JSON-RPC error.
    if (!device) {
        *result = McpTools_Failed("Unknown device \"%s\". Call list_devices for the devices that expose points.",
                                  label);
        return *result ? 0 : -4;
    }
    wString lines;
    if (wString_Initialize(&lines, 512) != 0)
        return -4;
    json_t *points = json_array();
    // One record is reused for every point; only its point and id change in the loop.
    McpToolsPoint found = {device, NULL, {0}};
    int count = 0, truncated = 0;
    for (LinkedListNode *p = device->points.head; p && points; p = p->next) {
        found.point = (VirtualPoint *)p->data;
        if (!found.point->mcp)
            continue;
        // Tested after the exposure check, so the list is marked truncated only if a further
        // exposed point exists. A device with exactly the limit is reported as complete.
        if (count == MCPTOOLS_LIST_POINTS) {
            truncated = 1;
            break;
        }
        if (McpTools_PointId(label, found.point, found.id) != 0) {
            NLOG_WRN(TAG, "list_points: the id for \"%s\" is longer than %i bytes, the point is not exposed",
                     found.point->name, (int)NAME_SIZE);
            truncated = 1;
            continue;
        }
        ComValue value;
        VirtualPoint_PeekValue(found.point, &value);
        json_array_append_new(points, McpTools_PointNode(&found, &value, 0));
        McpTools_PointLine(&lines, found.point, &value);
        count++;
    }
    // The heading states the count, which is known only after the loop, so the finished lines are
    // appended to a second string.
    wString text;
    int made = points && wString_Initialize(&text, 512) == 0;
    if (made) {
        wString_sprintf(&text, "%.*s: %i points\n", (int)MCPTOOLS_NAME_MAX, label, count);
        wString_Append(&text, lines.text, lines.length);
        json_t *structured = json_pack("{s:s, s:i, s:o}", "device", label, "count", count, "points", points);
        if (structured && truncated)
            json_object_set_new(structured, "truncated", json_true());
        *result = McpTools_Result(text.text, structured, 0);
        wString_Dispose(&text);
    } else {
        // On this path no result has taken over the array, so it is released here; json_decref
        // accepts NULL.
        json_decref(points);
    }
    wString_Dispose(&lines);
    return made && *result ? 0 : -4;
}

static json_t *McpTools_ReadPoint(McpToolsPoint *found)
{
    ComValue value;
    if (VirtualPoint_PeekValue(found->point, &value) != 0)
        return McpTools_Failed("Could not read \"%s\".", found->id);
    // The text is the bare value and its unit, at most 159 + 1 + 48 = 208 bytes, so it fits the
    // buffer uncut.
    char valueText[VALUE_TEXT_MAX + 1], text[512];
    McpTools_ValueText(&value, valueText, sizeof(valueText));
    const char *unit = McpTools_Text(found->point->unit);
    if (unit[0])
        snprintf(text, sizeof(text), "%.*s %.*s", (int)VALUE_TEXT_MAX, valueText, 48, unit);
    else
        snprintf(text, sizeof(text), "%.*s", (int)VALUE_TEXT_MAX, valueText);
    return McpTools_Result(text, McpTools_PointNode(found, &value, 1), 0);
}

/* The accepted range of each integer type; a value outside it is refused,
 * never wrapped into the type's width. */
static int McpTools_IntegerFits(uint8_t type, json_int_t number)
{
    // UI64 ends at INT64_MAX because a jansson integer cannot hold more. For UI8, 255 passes and
    // 256 is refused instead of being stored as 0.
    static const struct {
        uint8_t type;
        long long low, high;
    } ranges[] = {
        {UI8, 0, 255},         {UI16, 0, 65535},        {UI32, 0, 4294967295LL},     {UI64, 0, INT64_MAX},
        {I8, -128, 127},       {I16, -32768, 32767},    {I32, INT32_MIN, INT32_MAX}, {I64, INT64_MIN, INT64_MAX},
    };
    for (const auto &range : ranges)
        if (range.type == type)
            return (long long)number >= range.low && (long long)number <= range.high;
    // A type without a row accepts no integer at all.
    return 0;
}

/* The text to parse for a JSON value, or a tool error in *failure. */
static int McpTools_ValueSource(const McpToolsPoint *found, json_t *value, char *out, size_t size, json_t **failure)
{
    // Turns the JSON value into the "TYPE(value)" text that ComValue_Parse reads, after checking
    // that its JSON type suits the point. *failure must be NULL on entry, since the return code is
    // taken from it.
    uint8_t type = found->point->currentValue.type;
    const char *typeName = ComValue_Type_ToString(type);
    // Relies on the integer types lying together from UI8 to I64 in the type numbering. A number
    // written as 5.0 is a JSON real and is refused for these types.
    if (type >= UI8 && type <= I64) {
        if (!json_is_integer(value) || !McpTools_IntegerFits(type, json_integer_value(value)))
            *failure = McpTools_Failed("\"%s\" takes an integer value (%s).", found->id, typeName);
        else
            snprintf(out, size, "%.*s(%lld)", 16, typeName, (long long)json_integer_value(value));
    } else if (type == BOOL) {
        if (!json_is_boolean(value))
            *failure = McpTools_Failed("\"%s\" takes a boolean value (%s).", found->id, typeName);
        else
            snprintf(out, size, "BOOL(%.8s)", json_is_true(value) ? "True" : "False");
    } else if (type == FLOAT || type == DOUBLE) {
        // Integers are welcome here as well. Seventeen significant digits are enough to bring a
        // double back unchanged from its text.
        if (!json_is_number(value))
            *failure = McpTools_Failed("\"%s\" takes a number value (%s).", found->id, typeName);
        else
            snprintf(out, size, "%.*s(%.17g)", 16, typeName, json_number_value(value));
    } else {
        const char *text = json_string_value(value);
        if (!text)
            *failure = McpTools_Failed("\"%s\" takes a string value (%s).", found->id, typeName);
        else if (strchr(text, ')'))
            *failure = McpTools_Failed("A string value for \"%s\" cannot contain ')'.", found->id);
        else if (strlen(text) > STRING_VALUE_MAX)
            *failure = McpTools_Failed("A string value for \"%s\" is at most %i bytes.", found->id,
                                       (int)STRING_VALUE_MAX);
        else
            snprintf(out, size, "STRING(%.*s)", (int)STRING_VALUE_MAX, text);
    }
    return *failure ? -1 : 0;
}

static int McpTools_Writable(uint8_t type)
{
    // The range follows the type numbering: a type added between UI8 and DOUBLE becomes writable
    // without a change here.
    return (type >= UI8 && type <= DOUBLE) || type == STRING;
}

/* The tool error that keeps the value from being written, or NULL. */
static json_t *McpTools_WriteRefusal(const McpToolsPoint *found)
{
    // The order decides the message: an output that is also a pulse point is reported as an
    // output.
    VirtualPoint *point = found->point;
    if (point->direction == VirtualPointDirection_OUTPUT)
        return McpTools_Failed("\"%s\" is an output and cannot be written. Use read_point to read it.", found->id);
    if (point->pulseValue.type != NONE)
        return McpTools_Failed("\"%s\" is a pulse point and takes no value. Use pulse_point to trigger it.",
                               found->id);
    if (!McpTools_Writable(point->currentValue.type))
        return McpTools_Failed("\"%s\" holds a %s, which MCP cannot write.", found->id, McpTools_TypeName(point));
    return NULL;
}

static json_t *McpTools_Written(McpToolsPoint *found, ComValue *written, int unchanged)
{
    char valueText[VALUE_TEXT_MAX + 1], text[512];
    McpTools_ValueText(written, valueText, sizeof(valueText));
    const char *unit = McpTools_Text(found->point->unit);
    if (unit[0])
        snprintf(text, sizeof(text), "Wrote %.*s %.*s to %.*s.", (int)VALUE_TEXT_MAX, valueText, 48, unit,
                 (int)MCPTOOLS_NAME_MAX, found->id);
    else
        snprintf(text, sizeof(text), "Wrote %.*s to %.*s.", (int)VALUE_TEXT_MAX, valueText, (int)MCPTOOLS_NAME_MAX,
                 found->id);
    // Read back after the write, so "value" is what the point holds now and "written" is what was
    // sent; the two can differ.
    ComValue now;
    VirtualPoint_PeekValue(found->point, &now);
    json_t *node = McpTools_PointNode(found, &now, 1);
    if (node) {
        json_object_set_new(node, "written", McpTools_ValueToJson(written));
        json_object_set_new(node, "unchanged", json_boolean(unchanged));
    }
    return McpTools_Result(text, node, 0);
}

static int McpTools_WritePoint(McpToolsPoint *found, json_t *arguments, json_t **result)
{
    *result = McpTools_WriteRefusal(found);
    // The point is judged before the arguments, so an agent writing to an output learns that even
    // if it sent no value.
    if (*result)
        return 0;
    json_t *value = json_object_get(arguments, "value");
    // Null, arrays and objects suit no point and count as bad params (-3). A scalar of the wrong
    // type for this point gets a tool error instead.
    if (!value || !(json_is_string(value) || json_is_number(value) || json_is_boolean(value)))
        return -3;
    // The longest text is a full string value: 7 + 128 + 1 = 136 characters and the terminator,
    // within the 160 bytes.
    char source[STRING_VALUE_MAX + 32];
    if (McpTools_ValueSource(found, value, source, sizeof(source), result) != 0)
        return *result ? 0 : -4;
    ComValue parsed;
    ComValue_Clear(&parsed);
    if (ComValue_Parse(source, &parsed) <= 0) {
        *result = McpTools_Failed("Could not parse a %s value for \"%s\".", McpTools_TypeName(found->point),
                                  found->id);
        return *result ? 0 : -4;
    }
    int written = VirtualPoint_WriteValue(found->point, &parsed);
    // 2 means that a connection drives the point, a negative result that the device refused, and 1
    // that the value was already the same, which is reported as "unchanged" and not as an error.
    if (written == 2)
        *result = McpTools_Failed("\"%s\" is driven by a connection and cannot be written.", found->id);
    else if (written < 0)
        *result = McpTools_Failed("The device refused the value for \"%s\".", found->id);
    else
        *result = McpTools_Written(found, &parsed, written == 1);
    return *result ? 0 : -4;
}

static json_t *McpTools_PulsePoint(McpToolsPoint *found)
{
    if (found->point->pulseValue.type == NONE)
        return McpTools_Failed("\"%s\" is not a pulse point. Use write_point to set its value.", found->id);
    // A pulse is delivered as a received value of NULL; the point knows its own pulse value.
    int pulsed = VirtualPoint_ReceivedValue(found->point, NULL);
    if (pulsed == 2)
        return McpTools_Failed("\"%s\" is driven by a connection and cannot be pulsed.", found->id);
    if (pulsed < 0)
        return McpTools_Failed("The device refused the pulse for \"%s\".", found->id);
    char text[256];
    snprintf(text, sizeof(text), "Pulsed %.*s.", (int)MCPTOOLS_NAME_MAX, found->id);
    ComValue value;
    VirtualPoint_PeekValue(found->point, &value);
    json_t *node = McpTools_PointNode(found, &value, 1);
    if (node)
        json_object_set_new(node, "pulsed", json_true());
    return McpTools_Result(text, node, 0);
}

static int McpTools_PointTool(McpToolKind kind, json_t *arguments, json_t **result)
{
    const char *text = json_string_value(json_object_get(arguments, "point"));
    if (!text || !text[0])
        return -3;
    McpToolsPoint found;
    if (McpTools_ResolvePoint(text, &found) != 0) {
        *result = McpTools_Failed("Unknown point \"%s\". Call list_points for the exposed points.", text);
        return *result ? 0 : -4;
    }
    // Writing is called on its own because it can also return -3 for a bad value, while the other
    // two either give a result or run out of memory.
    if (kind == WRITE_POINT)
        return McpTools_WritePoint(&found, arguments, result);
    *result = kind == READ_POINT ? McpTools_ReadPoint(&found) : McpTools_PulsePoint(&found);
    return *result ? 0 : -4;
}

// Returns 0 with a result, -1 without the scope, -2 for an unknown tool, -3 for bad arguments and
// -4 for internal failures. The scope is checked before the arguments, so a token without it
// learns nothing about them.
int McpTools_Call(const McpGrant *grant, const char *name, json_t *arguments, json_t **result)
{
    if (!result)
        return -4;
    *result = NULL;
    int tool = -1;
    for (int i = 0; name && i < (int)(sizeof(s_Tools) / sizeof(s_Tools[0])); i++)
        if (strcmp(s_Tools[i].name, name) == 0)
            tool = i;
    if (tool < 0)
        return -2;
    if (!McpManifest_HasScope(grant, s_Tools[tool].scope))
        return -1;
    // Absent arguments are allowed, as list_devices needs none. For the other tools the lookup in
    // NULL finds nothing, and they return -3 themselves.
    if (arguments && !json_is_object(arguments))
        return -3;
    switch (s_Tools[tool].kind) {
    case LIST_DEVICES:
        return McpTools_ListDevices(result);
    case LIST_POINTS:
        return McpTools_ListPoints(arguments, result);
    default:
        return McpTools_PointTool(s_Tools[tool].kind, arguments, result);
    }
}

/* ---- The tool list ---- */

static json_t *McpTools_PointProperty(void)
{
    return json_pack("{s:s, s:s}", "type", "string", "description",
                     "The point id from list_points, \"<device>/<point>\", for example \"ventilation/TimerTime\".");
}

static json_t *McpTools_InputSchema(McpToolKind kind)
{
    // The property names must match what the tools read: "device" in McpTools_ListPoints, "point"
    // in McpTools_PointTool and "value" in McpTools_WritePoint.
    json_t *properties = json_object();
    json_t *required = NULL;
    if (kind == LIST_POINTS) {
        json_object_set_new(properties, "device",
                            json_pack("{s:s, s:s}", "type", "string", "description",
                                      "The device label from list_devices, for example \"ventilation\"."));
        required = json_pack("[s]", "device");
    } else if (kind != LIST_DEVICES) {
        json_object_set_new(properties, "point", McpTools_PointProperty());
        required = json_pack("[s]", "point");
    }
    if (kind == WRITE_POINT) {
        json_object_set_new(properties, "value",
                            json_pack("{s:[{s:s}, {s:s}, {s:s}], s:s}", "anyOf", "type", "boolean", "type", "number",
                                      "type", "string", "description",
                                      "The value to write, in the point's own type as list_points reports it."));
        // The array exists at this point because WRITE_POINT has passed through the branch that
        // creates it for `point`.
        json_array_append_new(required, json_string("value"));
    }
    // The 0 becomes false, which tells clients to send no other arguments; the tools themselves
    // ignore extra ones.
    json_t *schema = json_pack("{s:s, s:o, s:b}", "type", "object", "properties", properties,
                               "additionalProperties", 0);
    // list_devices has no required arguments, so the key is left out and the release of NULL does
    // nothing.
    if (schema && required)
        json_object_set_new(schema, "required", required);
    else
        json_decref(required);
    return schema;
}

int McpTools_List(const McpGrant *grant, json_t **tools)
{
    if (!tools)
        return -4;
    *tools = json_array();
    if (!*tools)
        return -4;
    for (const auto &tool : s_Tools) {
        // A READ token sees three tools, a WRITE token two, and one with both bits all five.
        // Without a grant the list is empty, not an error.
        if (!grant || !McpManifest_HasScope(grant, tool.scope))
            continue;
        json_t *entry = json_pack("{s:s, s:s, s:o}", "name", tool.name, "description", tool.description,
                                  "inputSchema", McpTools_InputSchema(tool.kind));
        // A partial list is never returned: one failed entry drops the whole array.
        if (!entry || json_array_append_new(*tools, entry) != 0) {
            json_decref(*tools);
            *tools = NULL;
            return -4;
        }
    }
    return 0;
}

int32_t McpTools_ExposedPoints(void)
{
    // Counts flagged points on all devices, including those whose label is too long to be listed,
    // so the sum can exceed what list_devices shows.
    int32_t count = 0;
    for (LinkedListNode *node = McpTools_Devices(); node; node = node->next)
        for (LinkedListNode *p = ((VirtualDevice *)node->data)->points.head; p; p = p->next)
            count += ((VirtualPoint *)p->data)->mcp ? 1 : 0;
    return count;
}

/* ---- JSON-RPC ---- */

/* The response around a result (consumed) or an error. */
static json_t *McpTools_Envelope(json_t *request, json_t *result, int code, const char *message)
{
    // The id goes back as it came, number or string; a request that is no object, or has no id, is
    // answered with null.
    json_t *id = json_is_object(request) ? json_object_get(request, "id") : NULL;
    // "O" adds a reference because the id still belongs to the request.
    json_t *response = json_pack("{s:s, s:O}", "jsonrpc", "2.0", "id", id && !json_is_null(id) ? id : json_null());
    if (!response) {
        json_decref(result);
        return NULL;
    }
    if (result)
        json_object_set_new(response, "result", result);
    else
        json_object_set_new(response, "error",
                            json_pack("{s:i, s:s}", "code", code, "message", message && message[0] ? message : "Error"));
    return response;
}

// The format must take exactly one string; fixed messages therefore pass "%s" and their text.
// Formats that quote the agent's text limit it to 64 bytes.
static json_t *McpTools_Error(json_t *request, int code, const char *format, const char *argument)
{
    char message[256];
    snprintf(message, sizeof(message), format, argument);
    return McpTools_Envelope(request, NULL, code, message);
}

static json_t *McpTools_Initialize(json_t *params)
{
    static const char *const versions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};
    const char *asked = json_string_value(json_object_get(params, "protocolVersion"));
    // The first entry is the answer unless the client asks for another one in the table, which is
    // then repeated back to it.
    const char *version = versions[0];
    for (const char *known : versions)
        if (asked && strcmp(asked, known) == 0)
            version = known;
    const char *name = json_string_value(json_object_get(g_VaruRori.config, "name"));
    char software[32];
    snprintf(software, sizeof(software), "%u.%u.%u", 2u, 5u, 37u);
    return json_pack("{s:s, s:{s:{}}, s:{s:s, s:s}}", "protocolVersion", version, "capabilities", "tools",
                     "serverInfo", "name", name ? name : "Vexa Device", "version", software);
}

/* tools/call: -1 scope (no response), else 0 with the response. */
static int McpTools_DispatchCall(const McpGrant *grant, json_t *request, json_t *params, json_t **response)
{
    const char *name = json_string_value(json_object_get(params, "name"));
    if (!name || !name[0]) {
        *response = McpTools_Error(request, -32602, "%s", "Invalid params: no tool name");
        return *response ? 1 : -4;
    }
    json_t *result = NULL;
    int called = McpTools_Call(grant, name, json_object_get(params, "arguments"), &result);
    // Passed up without a response, so that McpService refuses the whole envelope instead of
    // sending a JSON-RPC error.
    if (called == -1)
        return -1;
    if (called == -2)
        *response = McpTools_Error(request, -32602, "Invalid params: unknown tool \"%.64s\"", name);
    else if (called == -3)
        *response = McpTools_Error(request, -32602, "Invalid params for \"%.64s\"", name);
    else if (called != 0)
        *response = McpTools_Error(request, -32603, "%s", "Internal error");
    else
        return (*response = McpTools_Envelope(request, result, 0, NULL)) ? 0 : -4;
    return *response ? 1 : -4;     /* 1: an error, answered even without an id */
}

static int McpTools_DispatchMethod(const McpGrant *grant, json_t *request, const char *method, json_t *params,
                                   json_t **response)
{
    json_t *result = NULL;
    if (strcmp(method, "initialize") == 0) {
        result = McpTools_Initialize(params);
    } else if (strcmp(method, "ping") == 0) {
        result = json_object();
    } else if (strcmp(method, "tools/list") == 0) {
        json_t *tools = NULL;
        if (McpTools_List(grant, &tools) != 0)
            return -4;
        result = json_pack("{s:o}", "tools", tools);
    } else if (strcmp(method, "tools/call") == 0) {
        // The only method that can return 1 or -1. An unknown method below returns 0 with its
        // error and is thus dropped when the request has no id.
        return McpTools_DispatchCall(grant, request, params, response);
    } else {
        *response = McpTools_Error(request, -32601, "Method not found: %.64s", method);
        return *response ? 0 : -4;
    }
    if (!result)
        return -4;
    *response = McpTools_Envelope(request, result, 0, NULL);
    return *response ? 0 : -4;
}

/* A well-formed request: its response only when it needs one (it has an
 * "id" and is no notification), except the errors of a tool call. */
static int McpTools_DispatchRequest(const McpGrant *grant, json_t *request, json_t **response)
{
    // Not NULL here, because McpTools_Dispatch has already rejected requests without a method
    // text; strncmp depends on that.
    const char *method = json_string_value(json_object_get(request, "method"));
    if (strncmp(method, "notifications/", 14) == 0)
        return 0;
    // Params given as an array are treated as absent, since the methods look their arguments up by
    // name.
    json_t *params = json_object_get(request, "params");
    int result = McpTools_DispatchMethod(grant, request, method, json_is_object(params) ? params : NULL, response);
    // 1 marks an error from tools/call, which is kept even if the request has no id.
    if (result == 1)
        return 0;
    // The method has already run by now: a write_point sent without an id still writes, and only
    // its response is dropped.
    if (result != 0 || !json_object_get(request, "id")) {
        json_decref(*response);
        *response = NULL;
    }
    return result;
}

int McpTools_Dispatch(const McpGrant *grant, json_t *request, json_t **response)
{
    if (!response)
        return -4;
    *response = NULL;
    // The checks run from the outside in, and the first failure is answered. These errors go out
    // even without an id and return 0, since the request was handled as far as the service is
    // concerned.
    if (!json_is_object(request))
        *response = McpTools_Error(request, -32600, "%s", "Invalid Request: not a JSON-RPC object");
    else if (!json_is_string(json_object_get(request, "jsonrpc")) ||
             strcmp(json_string_value(json_object_get(request, "jsonrpc")), "2.0") != 0)
        *response = McpTools_Error(request, -32600, "%s", "Invalid Request: jsonrpc must be \"2.0\"");
    else if (!json_string_value(json_object_get(request, "method")) ||
             !json_string_value(json_object_get(request, "method"))[0])
        *response = McpTools_Error(request, -32600, "%s", "Invalid Request: no method");
    else
        return McpTools_DispatchRequest(grant, request, response);
    return *response ? 0 : -4;
}
