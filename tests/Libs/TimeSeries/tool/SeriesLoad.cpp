/* Loads every series of a working folder the way the controller does and
 * prints what it finds, so a tool that builds the file trees a power cut
 * could leave can check each one with the series' own loader:
 *
 *   series_load <folder>
 *
 * One line per series ("series <uuid> start <ms> end <ms> interval <ms>
 * ring <slots> offset <groups> type <code> unit <text>"), one per stored
 * slot ("value <uuid> <slot time> <value>"), one per side file that loads
 * ("meta <uuid> <compact JSON, keys sorted>"), and "failed <uuid> <code>"
 * for a series or side file the loader refused (it is then set aside as
 * the controller would). Exit 0 when everything loaded, 1 when something
 * was refused, 2 when the folder cannot be used. */
#include "Libs/Communication/ComValue.h"
#include "Libs/Folder/Folder.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"
#include "Libs/WAllocator/WAllocator.h"

#include <algorithm>

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>
#include <vector>

static const size_t kUuidLength = 36;

/* The uuids of the folder's "TS/<uuid><extension>" files, sorted. */
static std::vector<std::string> Listed(const char *extension)
{
    std::vector<std::string> ids;
    DIR *folder = opendir(TIMESERIES_FOLDER);
    if (!folder)
        return ids;
    size_t length = strlen(extension);
    while (struct dirent *entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name.size() == kUuidLength + length && name.compare(kUuidLength, length, extension) == 0)
            ids.push_back(name.substr(0, kUuidLength));
    }
    closedir(folder);
    std::sort(ids.begin(), ids.end());
    return ids;
}

static int PrintSeries(const std::string &id)
{
    TimeSeries series;
    int result = TimeSeries_Initialize(&series, id.c_str());
    if (result < 0) {
        printf("failed %s %d\n", id.c_str(), result);
        return 1;
    }
    if (result == 1) {
        printf("new %s\n", id.c_str());
        TimeSeries_Dispose(&series);
        return 0;
    }
    uint64_t end = TimeSeries_GetEndTime(&series);
    printf("series %s start %llu end %llu interval %llu ring %llu offset %llu type %u unit %s\n", id.c_str(),
           (unsigned long long)series.start, (unsigned long long)end, (unsigned long long)series.interval,
           (unsigned long long)series.ringSlots, (unsigned long long)series.ringOffset, series.type, series.unit);
    /* newest first, one backward search per value: bounded by the file */
    std::vector<std::string> lines;
    uint64_t t = end;
    ComValue value;
    while (series.interval && TimeSeries_GetValue(&series, &t, &value, 1) == 0) {
        lines.push_back("value " + id + " " + std::to_string(t) + " " + ComValue_ToString(&value));
        if (t < series.start + series.interval)
            break;
        t -= series.interval;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        printf("%s\n", line->c_str());
    TimeSeries_Dispose(&series);
    return 0;
}

static int PrintMeta(const std::string &id)
{
    char *name = nullptr, *description = nullptr;
    int result = TimeSeriesMeta_Get(id.c_str(), &name, &description);
    WAllocator_Free(name);
    WAllocator_Free(description);
    if (result < 0) {
        printf("failed %s.json %d\n", id.c_str(), result);
        return 1;
    }
    json_t *document = TimeSeriesMeta_LoadObject(id.c_str());
    char *text = document ? json_dumps(document, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
    if (text)
        printf("meta %s %s\n", id.c_str(), text);
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    if (text)
        release(text);
    json_decref(document);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2 || chdir(argv[1]) != 0) {
        fprintf(stderr, "usage: series_load <folder>\n");
        return 2;
    }
    int refused = 0;
    for (const std::string &id : Listed(".ts"))
        refused |= PrintSeries(id);
    for (const std::string &id : Listed(".json"))
        refused |= PrintMeta(id);
    return refused;
}
