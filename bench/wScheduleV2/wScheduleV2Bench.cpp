/* The cost of finding occurrences: one recalculation of a weekly item (what
 * an item's once-a-second work does when its occurrence is over) and a
 * year's listing of it (an "item.events" answer), each beside the calendar
 * work the C library alone needs for the same days (one mktime and one
 * localtime per day searched). The ratio is the item rules' own cost. */
#include "Libs/JSON/JsonParser.h"
#include "Libs/wScheduleV2/wScheduleV2Item.h"

#include <benchmark/benchmark.h>

#include "BenchSupport.h"

#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

const char *kItem = "{\"uuid\": \"6f1c2a9e-0d4b-4e0a-9c1e-2b3f4a5b6c7d\", \"startDate\": \"2025-01-01\", \"excludes\": "
                    "{\"range\": [{\"start\": \"2025-12-22\", \"end\": \"2026-01-06\"}], \"event\": []}, \"repeat\": "
                    "{\"type\": \"week\", \"days\": [\"mon\", \"wed\", \"fri\"], \"time\": [{\"start\": \"08:00:00\", "
                    "\"end\": \"09:30:00\"}, {\"start\": \"17:15:00\", \"end\": \"18:45:00\"}], \"range\": []}}";

wScheduleV2Item *MakeItem()
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    struct _json_value *document = JsonParser_Parse(kItem, strlen(kItem), NULL);
    wScheduleV2Item *item = NULL;
    wScheduleV2Item_Initialize(NULL, document, &item);
    JsonParser_Free(document);
    return item;
}

/* Saturday noon: the next occurrence is two days ahead. */
constexpr int64_t SATURDAY = 1749290400;    /* 2025-06-07 12:00 local */

void Recalculate(benchmark::State &state)
{
    wScheduleV2Item *item = MakeItem();
    for (auto _ : state) {
        wScheduleV2ItemOccurrence occurrence;
        wScheduleV2Item_Process(item, SATURDAY, &occurrence, WSCHEDULEV2ITEM_MODE_NORMAL);
        benchmark::DoNotOptimize(occurrence.start.epoch);
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    wScheduleV2Item_Dispose(item);
}

void ListYear(benchmark::State &state)
{
    wScheduleV2Item *item = MakeItem();
    size_t count = 0;
    for (auto _ : state) {
        json_t *list = wScheduleV2Item_GetEvents(item, "2025-01-01", "2026-01-01", 0, 0, WSCHEDULEV2ITEM_MODE_NORMAL);
        count = json_array_size(list);
        json_decref(list);
    }
    state.counters["occurrences"] = (double)count;
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    wScheduleV2Item_Dispose(item);
}

/* The library's calendar work for days days: one local midnight built
 * and broken down again per day. */
void LibraryDays(benchmark::State &state)
{
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    const int64_t days = state.range(0);
    for (auto _ : state) {
        for (int64_t d = 0; d < days; d++) {
            struct tm tm;
            memset(&tm, 0, sizeof(tm));
            tm.tm_year = 125;
            tm.tm_mday = 1 + (int)d;
            tm.tm_isdst = -1;
            time_t t = mktime(&tm);
            struct tm out;
            localtime_r(&t, &out);
            benchmark::DoNotOptimize(out.tm_wday);
        }
    }
    state.counters["ops_per_second"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Recalculate);
BENCHMARK(LibraryDays)->Arg(3)->Name("LibraryDays/3 (reference for Recalculate)");
BENCHMARK(ListYear);
BENCHMARK(LibraryDays)->Arg(365)->Name("LibraryDays/365 (reference for ListYear)");

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\n");
    Bench_PrintRatio("Recalculate (3 days searched)", reporter.Rate("Recalculate"),
                     reporter.Rate("LibraryDays/3 (reference for Recalculate)/3"), "ops/s", "libc");
    Bench_PrintRatio("ListYear (365 days listed)", reporter.Rate("ListYear"),
                     reporter.Rate("LibraryDays/365 (reference for ListYear)/365"), "ops/s", "libc");
    benchmark::Shutdown();
    return 0;
}
