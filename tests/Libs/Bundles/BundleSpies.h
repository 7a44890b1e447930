/* The logic and panel services as the installer meets them, replaced at
 * link time: every call is recorded in order, and a test can make one
 * fail. The test program links with
 *   -Wl,--wrap=_Z27LogicsService_RegisterLogicPKcS0_P6json_t
 *   -Wl,--wrap=_Z29LogicsService_UnregisterLogicPKc
 *   -Wl,--wrap=_Z24OledService_RegisterPagePKcP6json_t
 *   -Wl,--wrap=_Z24OledService_RegisterFontPKcS0_PKhj
 *   -Wl,--wrap=_Z28OledService_UnregisterBundlePKc
 * Weak, so that every source of a test program may include it. */
#pragma once

#include <jansson.h>
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

namespace spies {

inline std::vector<std::string> calls;
inline std::set<std::string> failing;      /* logic ids, page ids or font names that fail */

inline std::string Compact(json_t *doc)
{
    char *text = json_dumps(doc, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out = text ? text : "";
    free(text);
    return out;
}

} // namespace spies

extern "C" __attribute__((weak)) int __wrap__Z27LogicsService_RegisterLogicPKcS0_P6json_t(const char *id, const char *name, json_t *)
{
    spies::calls.push_back(std::string("logic ") + id + " " + name);
    return spies::failing.count(id) ? -4 : 0;
}

extern "C" __attribute__((weak)) int __wrap__Z29LogicsService_UnregisterLogicPKc(const char *id)
{
    spies::calls.push_back(std::string("unlogic ") + id);
    return 0;
}

extern "C" __attribute__((weak)) int __wrap__Z24OledService_RegisterPagePKcP6json_t(const char *bundleId, json_t *page)
{
    spies::calls.push_back(std::string("page ") + bundleId + " " + spies::Compact(page));
    const char *id = json_string_value(json_object_get(page, "id"));
    return id && spies::failing.count(id) ? -3 : 0;
}

extern "C" __attribute__((weak)) int __wrap__Z24OledService_RegisterFontPKcS0_PKhj(const char *bundleId, const char *name,
                                                             const uint8_t *bytes, uint32_t length)
{
    spies::calls.push_back(std::string("font ") + bundleId + " " + name + " " +
                           std::string((const char *)bytes, length));
    return spies::failing.count(name) ? -1 : 0;
}

extern "C" __attribute__((weak)) int __wrap__Z28OledService_UnregisterBundlePKc(const char *bundleId)
{
    spies::calls.push_back(std::string("unbundle ") + bundleId);
    return 0;
}
