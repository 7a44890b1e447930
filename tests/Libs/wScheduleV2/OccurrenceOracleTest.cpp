/* A year of weekly items walked occurrence by occurrence, against the same
 * rules computed by an independent calendar: python's dateutil rrule for
 * the weekdays and its zoneinfo database (Europe/Stockholm) for the
 * instants, across both daylight-saving changes of 2025. */
#include "ScheduleTestSupport.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// Holds clock times when used for windows and dates when used for excludedRanges.
struct Window {
    const char *start, *end;
};
// A month name and a day, such as "mar,1", with no year: the range applies in each year, and its
// end day is not part of it.
struct MonthRange {
    const char *start, *end;
};
// The date is the regular start being replaced; start and end are the full local date-times of the
// occurrence that takes its place.
struct Move {
    const char *date, *start, *end;
};

// One specification that is written out twice, by ItemDocument as JSON for the item under test and
// by PythonItem for the oracle. A field added here must reach both, or the two sides compute
// different rules.
struct OracleItem {
    const char *name;
    std::vector<const char *> days;
    std::vector<Window> windows;
    const char *startDate;
    const char *endDate;                    /* "" none */
    std::vector<MonthRange> monthRanges;
    std::vector<Window> excludedRanges;     /* dates */
    std::vector<const char *> cancelled;    /* occurrence starts */
    std::vector<Move> moves;
};

/* Windows never overlap and no endpoint falls in the hour that occurs
 * twice when the clocks go back; the hour the clocks skip is in (02:15 on
 * 30 March becomes 03:15, in both calendars). */
const std::vector<OracleItem> kItems = {
    {"weekdays", {"mon", "wed", "fri"}, {{"08:00:00", "09:30:00"}, {"17:15:00", "18:45:00"}}, "2025-01-01", "", {}, {}, {}, {}},
    {"march-sundays", {"sun"}, {{"02:15:00", "02:45:00"}, {"22:00:00", "24:00:00"}}, "2025-01-01", "",
     {{"mar,1", "apr,1"}}, {}, {}, {}},
    {"nights", {"all"}, {{"00:30:00", "04:00:00"}}, "2025-03-20", "2025-11-10", {},
     {{"2025-04-01", "2025-04-08"}, {"2025-10-27", "2025-10-29"}}, {}, {}},
    {"tuesdays", {"tue"}, {{"06:00:00", "07:00:00"}}, "2025-02-10", "", {}, {{"2025-04-14", "2025-04-22"}},
     {"2025-05-06 06:00:00"}, {{"2025-06-03 06:00:00", "2025-06-04 12:00:00", "2025-06-04 13:00:00"}}},
    {"weekends", {"sat", "sun"}, {{"10:00:00", "12:00:00"}, {"13:00:00", "15:30:00"}}, "2025-01-01", "2025-11-01",
     {{"mar,1", "jun,1"}, {"sep,1", "nov,15"}}, {}, {}, {}},
    {"thursday-late", {"thu"}, {{"23:00:00", "24:00:00"}}, "2025-01-01", "", {{"jan,1", "dec,31"}}, {}, {}, {}},
};

// Nothing is escaped, so the texts must hold no quotes or backslashes; such plain strings read the
// same in JSON and in Python.
std::string Quoted(const char *text)
{
    return std::string("\"") + text + "\"";
}

// The result is both a JSON array and a Python list, which is why both writers use it. An empty
// vector gives "[]".
template <typename T, typename F>
std::string JoinJSON(const std::vector<T> &values, F each)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); i++)
        out += (i ? ", " : "") + each(values[i]);
    return out + "]";
}

std::string ItemDocument(const OracleItem &item)
{
    auto pair = [](const Window &w) { return "{\"start\": " + Quoted(w.start) + ", \"end\": " + Quoted(w.end) + "}"; };
    auto monthPair = [](const MonthRange &r) { return "{\"start\": " + Quoted(r.start) + ", \"end\": " + Quoted(r.end) + "}"; };
    // Cancellations and moves share one event array. Its closing bracket is taken off so that the
    // moves can be appended, and is put back after them.
    std::string events = JoinJSON(item.cancelled, [](const char *d) { return "{\"start\": " + Quoted(d) + "}"; });
    events.pop_back();
    // A size above 1 means that something already follows the opening bracket, so a comma is
    // needed first.
    for (const Move &m : item.moves)
        events += std::string(events.size() > 1 ? ", " : "") + "{\"start\": " + Quoted(m.date) + ", \"move\": " +
                  Quoted(m.start) + ", \"end\": " + Quoted(m.end) + "}";
    events += "]";
    // An empty endDate leaves the key out altogether, which makes the item open-ended.
    return "{\"title\": " + Quoted(item.name) + ", \"startDate\": " + Quoted(item.startDate) +
           (item.endDate[0] ? ", \"endDate\": " + Quoted(item.endDate) : std::string()) +
           ", \"excludes\": {\"range\": " + JoinJSON(item.excludedRanges, pair) + ", \"event\": " + events +
           "}, \"repeat\": {\"type\": \"week\", \"every\": 1, \"days\": " + JoinJSON(item.days, Quoted) +
           ", \"time\": " + JoinJSON(item.windows, pair) + ", \"range\": " + JoinJSON(item.monthRanges, monthPair) + "}}";
}

// The keyword names written here are the keys that occurrences() looks up in the script, so both
// have to change together.
std::string PythonItem(const OracleItem &item)
{
    auto pair = [](const Window &w) { return "(" + Quoted(w.start) + ", " + Quoted(w.end) + ")"; };
    auto monthPair = [](const MonthRange &r) { return "(" + Quoted(r.start) + ", " + Quoted(r.end) + ")"; };
    auto move = [](const Move &m) { return "(" + Quoted(m.date) + ", " + Quoted(m.start) + ", " + Quoted(m.end) + ")"; };
    return "dict(days=" + JoinJSON(item.days, Quoted) + ", windows=" + JoinJSON(item.windows, pair) + ", start=" +
           Quoted(item.startDate) + ", end=" + Quoted(item.endDate) + ", months=" + JoinJSON(item.monthRanges, monthPair) +
           ", xranges=" + JoinJSON(item.excludedRanges, pair) + ", cancelled=" + JoinJSON(item.cancelled, Quoted) +
           ", moves=" + JoinJSON(item.moves, move) + ")";
}

// The end date is exclusive: rrule includes its until day, so one day is subtracted, and an end of
// 2025-11-10 makes 9 November the last day. Excluded ranges work on whole days by their midnight:
// 2025-04-01 to 2025-04-08 drops 1 to 7 April. A move removes the regular start and adds its own
// times without testing them against ranges. The names Z, datetime and timedelta must be in place
// when the script runs.
const char *kOracle = R"(
from dateutil.rrule import rrule, WEEKLY, MO, TU, WE, TH, FR, SA, SU
S = Z('Europe/Stockholm')
DAYS = dict(mon=MO, tue=TU, wed=WE, thu=TH, fri=FR, sat=SA, sun=SU)
MONTHS = dict(jan=1, feb=2, mar=3, apr=4, may=5, jun=6, jul=7, aug=8, sep=9, okt=10, nov=11, dec=12)
def day(text): return datetime.datetime.strptime(text, '%Y-%m-%d').date()
def at(d, hms):
    h, m, s = map(int, hms.split(':'))
    if h == 24: d, h = d + timedelta(days=1), 0
    return int(datetime.datetime(d.year, d.month, d.day, h, m, s, tzinfo=S).timestamp())
def instant(text):
    d, t = text.split(' ')
    return at(day(d), t)
def monthday(year, text):
    m, d = text.split(',')
    return datetime.date(year, MONTHS[m], int(d))
def occurrences(item, frm, to):
    weekdays = list(DAYS.values()) if 'all' in item['days'] else [DAYS[d] for d in item['days']]
    until = datetime.datetime(2026, 1, 3)
    if item['end']:
        until = min(until, datetime.datetime.combine(day(item['end']) - timedelta(days=1), datetime.time()))
    skipped = set(instant(c) for c in item['cancelled']) | set(instant(m[0]) for m in item['moves'])
    out = []
    for dt in rrule(WEEKLY, byweekday=weekdays, dtstart=datetime.datetime.combine(day(item['start']), datetime.time()), until=until):
        d = dt.date()
        midnight = at(d, '00:00:00')
        if any(at(day(a), '00:00:00') <= midnight < at(day(b), '00:00:00') for a, b in item['xranges']):
            continue
        if item['months'] and not any(monthday(d.year, a) <= d < monthday(d.year, b) for a, b in item['months']):
            continue
        for a, b in item['windows']:
            if at(d, a) not in skipped:
                out.append((at(d, a), at(d, b)))
    out += [(instant(m[1]), instant(m[2])) for m in item['moves']]
    return [o for o in sorted(out) if o[1] > frm and o[0] < to]
)";

}  // namespace

TEST_F(ScheduleTest, AYearOfWeeklyItemsMatchesAnIndependentCalendar)
{
    int64_t from = Local(2025, 1, 1);
    int64_t to = Local(2026, 1, 1);
    std::string body = kOracle;
    // All items go into one Python run, and an "end" line closes each item's output so that it can
    // be split again.
    body += "items = [";
    for (const OracleItem &item : kItems)
        body += PythonItem(item) + ",\n";
    body += "]\nfor item in items:\n    for s, e in occurrences(item, " + std::to_string(from) + ", " + std::to_string(to) +
            "):\n        print(s, e)\n    print('end')\n";
    std::vector<std::string> lines = Oracle(body);

    size_t line = 0;
    for (const OracleItem &spec : kItems) {
        SCOPED_TRACE(spec.name);
        std::vector<std::string> expected;
        // Reads this item's share, in the order of kItems. The bound on lines stops the loop if
        // the script printed too little, so that this shows up as a mismatch.
        for (; line < lines.size() && lines[line] != "end"; line++)
            expected.push_back(lines[line]);
        line++;
        wScheduleV2Item *item = ItemFrom(ItemDocument(spec));
        ASSERT_NE(item, nullptr) << ItemDocument(spec);
        std::vector<std::string> walked;
        int64_t cursor = from;
        // The count only stops a walk that no longer advances. The busiest item, weekdays, has 157
        // days with two windows each, 314 occurrences in the year.
        for (int i = 0; i < 2000 && cursor < to; i++) {
            wScheduleV2ItemOccurrence o;
            wScheduleV2Item_Process(item, cursor, &o, WSCHEDULEV2ITEM_MODE_NORMAL);
            // A state other than waiting or running means there is nothing more to walk. A start
            // at or after the end of the year is cut off just as the oracle's last line does it.
            if ((o.state != WSCHEDULEV2ITEM_UNACTIVE && o.state != WSCHEDULEV2ITEM_ACTIVE) || o.start.epoch >= to)
                break;
            walked.push_back(std::to_string(o.start.epoch) + " " + std::to_string(o.end.epoch));
            // An occurrence no longer runs at its own end, so searching from there finds the next
            // one, even one that starts at that same second.
            cursor = o.end.epoch;
        }
        wScheduleV2Item_Dispose(item);
        // Keeps two nearly empty lists from passing as agreement. The smallest item,
        // march-sundays, gives exactly 10: five Sundays in March 2025 with two windows each.
        EXPECT_GE(expected.size(), 10u);
        EXPECT_EQ(walked, expected);
    }
}
