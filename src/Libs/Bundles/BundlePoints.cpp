#include "Libs/Bundles/Bundles.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "Bundles";

/* A point whose text before the first "." is a uuid names a device. */
static int Bundles_PointNamesDevice(const char *point)
{
    const char *dot = strchr(point, '.');
    size_t length = dot ? (size_t)(dot - point) : strlen(point);
    if (length > 36)
        return 0;
    char prefix[37];
    memcpy(prefix, point, length);
    prefix[length] = 0;
    uuid id;
    return uuid_tryParse(&id, prefix);
}

/* The longest program name K with the point "K.<something>". */
static const char *Bundles_LongestProgramKey(json_t *logicNames, const char *point, const char **logicId)
{
    const char *best = NULL;
    size_t bestLength = 0, pointLength = strlen(point);
    const char *key;
    json_t *value;
    json_object_foreach(logicNames, key, value) {
        size_t length = strlen(key);
        if (pointLength > length + 1 && strncmp(point, key, length) == 0 && point[length] == '.' &&
            (!best || length > bestLength)) {
            best = key;
            bestLength = length;
            *logicId = json_string_value(value);
        }
    }
    return best;
}

static void Bundles_RewritePoint(const char *bundleId, json_t *element, json_t *logicNames)
{
    json_t *pointValue = json_object_get(element, "point");
    const char *point = json_string_value(pointValue);
    if (!point || !point[0] || Bundles_PointNamesDevice(point))
        return;
    const char *logicId = NULL;
    const char *key = Bundles_LongestProgramKey(logicNames, point, &logicId);
    if (!key || !logicId || !logicId[0]) {
        NLOG_WRN(TAG, "bundle %s: .oled point '%s' — no .logic named matching its prefix in this bundle; value "
                      "will render placeholder", bundleId, point);
        return;
    }
    const char *rest = point + strlen(key) + 1;
    size_t size = strlen(logicId) + 1 + strlen(rest) + 1;
    char *text = (char *)WAllocator_Alloc(size);
    json_t *rewritten = NULL;
    if (text) {
        snprintf(text, size, "%s.%s", logicId, rest);
        rewritten = json_string(text);
        WAllocator_Free(text);
    }
    if (!rewritten || json_object_set_new(element, "point", rewritten) != 0)
        NLOG_ERR(TAG, "bundle %s: OOM resolving .oled point '%s'", bundleId, point);
}

void Bundles_RewritePagePoints(const char *bundleId, json_t *page, json_t *logicNames)
{
    json_t *elements = json_object_get(page, "elements");
    if (!json_is_array(elements))
        return;
    size_t i;
    json_t *element;
    json_array_foreach(elements, i, element)
        if (json_is_object(element))
            Bundles_RewritePoint(bundleId, element, logicNames);
}
