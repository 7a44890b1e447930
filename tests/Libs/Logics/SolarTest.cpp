/* The date helpers against python's datetime, zoneinfo and holidays, the
 * sun computation against python3-ephem (no refraction model of its own:
 * pressure 0, horizon -0:34, the upper limb), and the Solar block on the
 * test clock. */
#include "BlockRig.h"

#include "Libs/Logics/Blocks/Solar/Clock.h"
#include "Libs/Logics/Blocks/Solar/Sun.h"

#include <sstream>

using namespace logictest;

namespace {

const char *PYTHON = "/usr/bin/python3";

// The script is passed to the shell in single quotes, so it must not contain any itself; the
// scripts below use double quotes throughout. A failing script is reported with its text but
// doesn't stop the test, and the caller gets whatever was printed.
std::string Python(const std::string &script)
{
    int status = -1;
    std::string out = RunCommand(std::string(PYTHON) + " -c '" + script + "'", &status);
    EXPECT_EQ(status, 0) << script;
    return out;
}

// FNV-1a: XOR the byte in, then multiply. The unsigned char keeps bytes above 127 from being
// sign-extended, and the 64-bit product wraps just as the "% (1 << 64)" does in the python loop.
uint64_t Fnv(uint64_t hash, const std::string &text)
{
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ULL;
    return hash;
}

} // namespace

/* Every day count from 0001-01-01 to the year 4160, in blocks of 10000
 * days, each block's lines "year dayOfYear month day" hashed alike. */
TEST(ClockDates, EveryDayMatchesTheProlepticGregorianCalendar)
{
    // Day -719162 is 0001-01-01, the earliest date python's datetime can represent, so the
    // comparison can't begin any earlier. Hashing in blocks keeps the python output to one number
    // per 10000 days and still narrows a mismatch to one block.
    const int32_t first = -719162, last = 800000, block = 10000;
    std::string script = "import datetime\n"
                         "d0 = datetime.date(1970, 1, 1)\n"
                         "h = 14695981039346656037\n"
                         "for n in range(" + std::to_string(first) + ", " + std::to_string(last + 1) + "):\n"
                         "    d = d0 + datetime.timedelta(days=n)\n"
                         "    s = \"%d %d %d %d\\n\" % (d.year, d.timetuple().tm_yday - 1, d.month, d.day)\n"
                         "    for c in s.encode():\n"
                         "        h = ((h ^ c) * 1099511628211) % (1 << 64)\n"
                         "    if (n - " + std::to_string(first) + ") % " + std::to_string(block) + " == " +
                         std::to_string(block - 1) + " or n == " + std::to_string(last) + ":\n"
                         "        print(h)\n"
                         "        h = 14695981039346656037\n";
    std::istringstream expected(Python(script));
    // Both sides must start each block from this same value, or no hash would agree.
    uint64_t hash = 14695981039346656037ULL;
    for (int32_t n = first; n <= last; n++) {
        int32_t dayOfYear, year;
        // dayOfYear counts from 0, which is why the script subtracts 1 from tm_yday.
        Clock_Epoch2YearDay(n, &dayOfYear, &year);
        int32_t month = Clock_MonthNum(dayOfYear, year);
        // With a last argument of 1, Clock_NumDay gives the days that come before the month. For 1
        // March 2024, dayOfYear is 60 and 60 days come before March, so the day is 60 + 1 - 60 =
        // 1.
        int32_t day = dayOfYear + 1 - Clock_NumDay(month, 1, year, 1);
        // The text must match the script's format byte for byte, spaces and newline included,
        // because only hashes are compared.
        hash = Fnv(hash, std::to_string(year) + " " + std::to_string(dayOfYear) + " " + std::to_string(month) + " " +
                             std::to_string(day) + "\n");
        // The second condition closes the last block, which is shorter than the others: 9163 days.
        if ((n - first) % block == block - 1 || n == last) {
            uint64_t want = 0;
            expected >> want;
            ASSERT_EQ(hash, want) << "days " << n - block + 1 << " to " << n;
            hash = 14695981039346656037ULL;
        }
    }
    /* Whole 400-year cycles either side. */
    const int32_t cycles[][4] = {{146097, 2370, 0, 1}, {-146097, 1570, 0, 1}, {146096, 2369, 364, 12},
                                 {-146098, 1569, 364, 12}};
    // 146097 days are one full 400-year cycle, so that day is 1 January 2370. The day before it is
    // 31 December 2369, dayOfYear 364, as 2369 is no leap year. The negative pair checks the same
    // borders before 1970, where a division that rounds towards zero would pick the wrong year.
    for (const auto &c : cycles) {
        int32_t dayOfYear, year;
        Clock_Epoch2YearDay(c[0], &dayOfYear, &year);
        EXPECT_EQ(year, c[1]) << c[0];
        EXPECT_EQ(dayOfYear, c[2]) << c[0];
        EXPECT_EQ(Clock_MonthNum(dayOfYear, year), c[3]) << c[0];
    }
}

TEST(ClockDates, InstantsBreakDownAsUtcFieldsAndDaysPerMonth)
{
    // The list covers the edges: -1 must be 23:59:59 on 31 December 1969, 951782400 is the leap
    // day of 2000, and the last two are the final second of year 9999 and the first of year 1.
    const double instants[] = {0, -1, 1700000000, 1700000000.75, 951782400, 4102444800.0, -2208988800.0,
                               86399.999, 253402300799.0, -62135596800.0};
    std::string script = "import datetime\nfor t in [";
    for (double t : instants)
        script += std::to_string(t) + ",";
    // "t // 1" rounds down, so 86399.999 stays at 23:59:59 and doesn't become the next day. The
    // C++ side must drop fractions the same way.
    script += "]:\n    d = datetime.datetime(1970,1,1) + datetime.timedelta(seconds=int(t // 1))\n"
              "    print(d.year, d.month, d.day, d.hour, d.minute, d.second)\n";
    std::istringstream expected(Python(script));
    for (double t : instants) {
        int32_t f[6], want[6];
        Clock_PrintDate(t, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
        for (int &w : want)
            expected >> w;
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(f[i], want[i]) << std::to_string(t) << " field " << i;
    }
    int32_t f[6];
    // Converting a NaN or a huge double to an integer is undefined in C++, so both need a defined
    // answer before the conversion. The largest 32-bit day count lies about 5.88 million years
    // after 1970, which is why the check below asks for a year over 5000000.
    Clock_PrintDate(NAN, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    EXPECT_EQ(f[0], 1970) << "NaN is day 0";
    Clock_PrintDate(1e300, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    EXPECT_GT(f[0], 5000000) << "a huge instant saturates";
    // 1900 and 2000 test the century rule: divisible by 100 is no leap year, but divisible by 400
    // is. A last argument of 0 asks for the length of the month itself.
    const int32_t lengths[][3] = {{1, 2023, 31}, {2, 2023, 28}, {2, 2024, 29}, {2, 1900, 28}, {2, 2000, 29},
                                  {4, 2023, 30}, {8, 2023, 31}, {9, 2023, 30}, {11, 2023, 30}, {12, 2023, 31}};
    for (const auto &l : lengths)
        EXPECT_EQ(Clock_NumDay(l[0], 1, l[1], 0), l[2]) << l[0] << "/" << l[1];
    // TZ has to be set before the first call, since the zone is computed once and then kept. The
    // result counts hours west of Greenwich, so Stockholm gives -1. New York would give 5 if it
    // were computed again.
    setenv("TZ", "Europe/Stockholm", 1);
    tzset();
    EXPECT_EQ(Clock_GetTimeZone(), -1) << "one hour east of Greenwich in January";
    setenv("TZ", "America/New_York", 1);
    tzset();
    EXPECT_EQ(Clock_GetTimeZone(), -1) << "computed once for the process";
    // This puts the environment back for later tests in the process, but the zone already computed
    // stays.
    unsetenv("TZ");
    tzset();
}

// The script walks hour by hour, and where the offset differs it halves the interval until it has
// the exact second of the change. The C++ side then checks the second before and the second of
// each change for zone 5.
TEST(ClockDates, DaylightSavingFollowsNewYorkTime)
{
    /* The instants where New York's offset changes, 2007 (today's rule) to 2040. */
    std::string script = "import datetime, zoneinfo\n"
                         "z = zoneinfo.ZoneInfo(\"America/New_York\")\n"
                         "t = int(datetime.datetime(2007,1,1,tzinfo=datetime.timezone.utc).timestamp())\n"
                         "end = int(datetime.datetime(2041,1,1,tzinfo=datetime.timezone.utc).timestamp())\n"
                         "off = lambda s: datetime.datetime.fromtimestamp(s, z).utcoffset()\n"
                         "while t < end:\n"
                         "    n = t + 3600\n"
                         "    if off(n) != off(t):\n"
                         "        lo, hi = t, n\n"
                         "        while hi - lo > 1:\n"
                         "            mid = (lo + hi) // 2\n"
                         "            lo, hi = (mid, hi) if off(mid) == off(t) else (lo, mid)\n"
                         "        print(hi)\n"
                         "    t = n\n";
    std::istringstream transitions(Python(script));
    int64_t at;
    int count = 0;
    while (transitions >> at) {
        // The walk begins in January, so the changes alternate: even ones start daylight saving
        // and odd ones end it.
        int starts = count % 2 == 0;
        EXPECT_EQ(Clock_IsDaylightSaving2(at - 1, 5), !starts) << at;
        EXPECT_EQ(Clock_IsDaylightSaving2(at, 5), starts) << at;
        // Thirty days after a start, or thirty days before an end, both lie inside the daylight
        // period.
        EXPECT_EQ(Clock_IsDaylightSaving2(at + (starts ? 86400 * 30 : -86400 * 30), 5), 1) << at;
        count++;
    }
    // 2007 to 2040 is 34 years with two changes each. The count also catches an empty script
    // output, for which the loop would have checked nothing.
    EXPECT_EQ(count, 68) << "two changes a year";
    char text[64];
    // 1700000000 is 22:13:20 UTC, and five hours less gives 17:13. In the July case below only
    // four hours are taken off, so 04:26 UTC becomes 00:26.
    Clock_Print2(text, sizeof(text), 1700000000, "%Y-%m-%d %H:%M %p %a %b", 5, 1);
    EXPECT_STREQ(text, "2023-11-14 17:13 PM Tue Nov") << "EST in November";
    Clock_Print2(text, sizeof(text), 1690000000, "%H:%M %Z%%", 5, 1);
    EXPECT_STREQ(text, "00:26 %Z%") << "EDT in July; an unknown directive stands as it is";
    // A buffer of 8 holds seven characters and the terminator. The text is cut there, and the
    // return value is the length actually written.
    EXPECT_EQ(Clock_Print(text, 8, 1700000000, "%Y-%m-%d", 0), 7);
    EXPECT_STREQ(text, "2023-11");
}

// Every day of 2022 to 2030 is compared, not only the holidays, so a holiday named on an ordinary
// day fails as well as one that is missed.
TEST(ClockDates, HolidaysFollowTheFederalRules)
{
    /* python3-holidays names the days; Juneteenth (a federal holiday since
     * 2021) is newer than Debian's table and is checked apart. */
    std::string script = "import holidays, datetime\n"
                         "h = holidays.US(years=range(2022, 2031), observed=False)\n"
                         "for d, n in sorted(h.items()):\n"
                         "    print(int(datetime.datetime(d.year, d.month, d.day, 12, tzinfo=datetime.timezone.utc).timestamp()), n)\n";
    std::istringstream listed(Python(script));
    std::map<int64_t, std::string> expected;
    int64_t at;
    std::string name;
    // The number is read first, and getline then takes the rest of the line, which begins with the
    // space that substr(1) removes.
    while (listed >> at && std::getline(listed, name))
        expected[at] = name.substr(1);
    // Ten holidays in each of nine years. Too short a list would make the comparison below
    // meaningless, so the test stops here.
    ASSERT_GE(expected.size(), 90u);
    int64_t start, stop;
    Clock_ScanDate(&start, 2022, 1, 1);
    Clock_ScanDate(&stop, 2031, 1, 1);
    // The walk goes from noon to noon because the script prints noon instants, and these are the
    // keys of the map.
    for (int64_t day = start + 43200; day < stop; day += 86400) {
        ClockFields fields;
        Clock_Fields(day, &fields);
        const char *holiday = Clock_Holiday(&fields);
        // The day is checked by name and then skipped, so the result doesn't depend on whether the
        // installed python table lists it.
        if (fields.month == 6 && fields.day == 19) {
            EXPECT_STREQ(holiday, "Juneteenth National Independence Day");
            continue;
        }
        // A null from Clock_Holiday and a day absent from the map both become the empty string, so
        // ordinary days compare equal.
        auto found = expected.find(day);
        EXPECT_EQ(holiday ? holiday : "", found == expected.end() ? "" : found->second)
            << fields.year << "-" << fields.month << "-" << fields.day;
    }
}

// Clock_ScanDateNumber tells the fields apart by the number of digits: 4, 6, 8, 10, 12 or 14.
// Fields left out take their lowest value, so "202311" is midnight on 1 November. Other lengths,
// letters and impossible dates give 1: "20230229" fails while "20240229" is read.
TEST(ClockDates, ScannersReadWhatThePrintersWrite)
{
    struct NumberCase {
        const char *text;
        int result;
        int64_t seconds;
    };
    const NumberCase numbers[] = {
        {"2023", 0, 1672531200},          {"202311", 0, 1698796800},       {"20231114", 0, 1699920000},
        {"2023111422", 0, 1699999200},    {"202311142213", 0, 1699999980}, {"20231114221320", 0, 1700000000},
        {"202", 1, 0},                    {"20231", 1, 0},                 {"2023111422132", 1, 0},
        {"202311142213201", 1, 0},        {"2023x1", 1, 0},                {"20231301", 1, 0},
        {"20230229", 1, 0},               {"20240229", 0, 1709164800},     {"2023111425", 1, 0},
    };
    for (const NumberCase &c : numbers) {
        // The start value of -7 matches none of the expected results, so a scan that reports
        // success without storing anything is caught.
        int64_t seconds = -7;
        EXPECT_EQ(Clock_ScanDateNumber(&seconds, c.text), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        }
    }
    // The start value of 5 shows that a rejected date stores 0 and doesn't leave the variable
    // alone.
    int64_t seconds = 5;
    EXPECT_EQ(Clock_ScanDate(&seconds, 2023, 2, 30), -1);
    EXPECT_EQ(seconds, 0);
    // Upper case is required, and a name must be either the three-letter form or the full one.
    const char *months[][2] = {{"APR", "4"}, {"APRIL", "4"}, {"DECEMBER", "12"}, {"April", "-1"}, {"AP", "-1"}};
    for (const auto &m : months)
        EXPECT_EQ(Clock_ScanMonth(m[0]), atoi(m[1])) << m[0];
    EXPECT_STREQ(Clock_PrintMonth(9), "September");
    EXPECT_STREQ(Clock_PrintMonth3(9), "Sep");
    EXPECT_EQ(Clock_PrintMonth(13), nullptr);
    char zone[8];
    int hours, daylight;
    for (int z : {0, 5, 6, 7, 8, 9})
        for (int d : {0, 1}) {
            // If printing fails the test must stop, as zone would then hold no text for the scan
            // to read.
            ASSERT_EQ(Clock_PrintZone2(zone, z, d), 0);
            ASSERT_EQ(Clock_ScanZone2(zone, &hours, &daylight), 0) << zone;
            EXPECT_EQ(hours, z);
            // Zone 0 has no daylight form, so the flag passed in is lost on the way and comes back
            // as 0.
            EXPECT_EQ(daylight, z ? d : 0) << zone;
        }
    EXPECT_EQ(Clock_PrintZone2(zone, 3, 0), -1);
    EXPECT_EQ(Clock_ScanZone2("CET", &hours, &daylight), -1);
    // The null entry marks the end of the list; the search for "d" needs it to stop and return -1.
    const char *list[] = {"a", "bb", "c", nullptr};
    int index;
    EXPECT_EQ(GetIndexFromStr("c", list, &index), 2);
    EXPECT_EQ(GetIndexFromStr("d", list, &index), -1);
    Clock_SetSeconds(12345);
    EXPECT_EQ(Clock_Seconds(), 12345);
    // Later tests in the process must not see the 12345 set above.
    Clock_SetSeconds(0);
}

/* Sunrise and sunset as UT seconds of the day of a UTC date, against
 * ephem's next rising and setting after that date's midnight. */
TEST(SunTimes, RiseAndSetAgreeWithEphemWithinAMinute)
{
    struct Place {
        double latitude, longitude;
    };
    // The places cover both hemispheres, both signs of longitude, the equator at Greenwich and a
    // latitude near the polar circle, where the sun crosses the horizon at a flat angle and small
    // errors in height cost the most time.
    const Place places[] = {{59.33, 18.07}, {-33.87, 151.21}, {40.7128, -74.006}, {0, 0}, {64.14, -21.94}};
    std::string script = "import ephem, datetime\n"
                         "s = ephem.Sun()\n"
                         "for lat, lon in [";
    for (const Place &p : places)
        script += "(\"" + std::to_string(p.latitude) + "\", \"" + std::to_string(p.longitude) + "\"),";
    script += "]:\n"
              "    for day in range(0, 366, 5):\n"
              "        o = ephem.Observer(); o.lat = lat; o.lon = lon; o.pressure = 0; o.horizon = \"-0:34\"\n"
              "        d = datetime.datetime(2024, 1, 1) + datetime.timedelta(days=day)\n"
              "        o.date = d\n"
              "        out = [d.month, d.day]\n"
              "        for f in (o.next_rising, o.next_setting):\n"
              "            e = f(s, use_center=False).datetime()\n"
              "            out.append(round((e - d).total_seconds()))\n"
              "        print(*out)\n";
    std::istringstream expected(Python(script));
    for (const Place &p : places)
        for (int day = 0; day < 366; day += 5) {
            int month, date, rise, set;
            expected >> month >> date >> rise >> set;
            int h, m, s;
            // The argument after the longitude picks the event: 1 for the rise and 0 for the set.
            // A return of 0 means there is such an event on that day.
            ASSERT_EQ(sunTime(2024, month, date, p.latitude, p.longitude, 1, &h, &m, &s), 0);
            EXPECT_NEAR(h * 3600 + m * 60 + s, rise, 60) << p.latitude << " " << month << "/" << date << " rise";
            ASSERT_EQ(sunTime(2024, month, date, p.latitude, p.longitude, 0, &h, &m, &s), 0);
            EXPECT_NEAR(h * 3600 + m * 60 + s, set, 60) << p.latitude << " " << month << "/" << date << " set";
        }
    int h, m, s;
    // With no event the return value says why: 1 when the sun stays below the horizon and 2 when
    // it stays above. The time fields are then 0 and must not be read as midnight.
    EXPECT_EQ(sunTime(2024, 12, 15, 78, 15, 1, &h, &m, &s), 1) << "polar night";
    EXPECT_EQ(sunTime(2024, 12, 15, 78, 15, 0, &h, &m, &s), 1);
    EXPECT_EQ(sunTime(2024, 6, 15, 78, 15, 1, &h, &m, &s), 2) << "midnight sun";
    EXPECT_EQ(h + m + s, 0);
    // ephem is asked about the same two dates and must agree that neither has a sunrise.
    std::string polar = Python("import ephem\n"
                               "for d in (\"2024/12/15\", \"2024/6/15\"):\n"
                               "    o = ephem.Observer(); o.lat = \"78\"; o.lon = \"15\"; o.pressure = 0; o.horizon = \"-0:34\"; o.date = d\n"
                               "    try:\n"
                               "        o.next_rising(ephem.Sun(), use_center=False); print(\"rises\")\n"
                               "    except ephem.NeverUpError: print(\"below\")\n"
                               "    except ephem.AlwaysUpError: print(\"above\")\n");
    EXPECT_EQ(polar, "below\nabove\n");
    // Both instants are noon UTC, in December and in June. At latitude 78 it is night even at noon
    // in December.
    EXPECT_EQ(isNightPeriod(1734264000, 78, 15), 1);
    EXPECT_EQ(isNightPeriod(1718452800, 78, 15), 0);
    EXPECT_EQ(AbsTime(2024, 6, 21, 12, 0), 1718971200);
}

TEST_F(LogicTest, SolarGivesTodaysAndTheNextEventsAndNightWithOffsets)
{
    /* Stockholm on 2024-06-21: sunset about 20:08 UT, sunrise about 01:31 UT. */
    int h, m, s;
    // The expected times come from sunTime itself, which lets the block's outputs be compared for
    // exact equality. The wide check against 20:08 only makes sure that this basis is sound.
    ASSERT_EQ(sunTime(2024, 6, 21, 59.33, 18.07, 0, &h, &m, &s), 0);
    const double midnight = 1718928000, sunset = midnight + h * 3600 + m * 60 + s;
    EXPECT_NEAR(sunset - midnight, 20 * 3600 + 8 * 60, 180);
    ASSERT_EQ(sunTime(2024, 6, 22, 59.33, 18.07, 0, &h, &m, &s), 0);
    const double tomorrowsSunset = midnight + 86400 + h * 3600 + m * 60 + s;

    Rig rig{this, {}, 609, R"({"Latitude": 59.33, "Longitude": 18.07})"};
    rig.Load();
    // In night and day a 2 means that the flags aren't checked at that moment.
    struct Moment {
        double at;
        uint8_t night, day;
        double next, timeTo;
    };
    // In the second of the sunset itself NextSunset is still today's and the time to it is 0. A
    // minute later it has moved on to tomorrow's, while TodaysSunset stays the same in all four.
    const Moment moments[] = {
        {midnight + 12 * 3600, 0, 1, sunset, sunset - (midnight + 12 * 3600)},
        {sunset - 1, 0, 1, sunset, 1},
        {sunset, 2, 2, sunset, 0},      /* the event's second: either */
        {sunset + 60, 1, 0, tomorrowsSunset, tomorrowsSunset - sunset - 60},
    };
    int32_t tick = 0;
    for (const Moment &c : moments) {
        // The rig has no "Time" input, so the block takes its instant from the wall clock.
        clock.SetWall((uint64_t)c.at * 1000);
        Logic_Work(rig.logic, 1.0 + tick, tick);
        tick++;
        EXPECT_EQ(rig.Out("SystemTime"), c.at);
        if (c.night != 2) {
            EXPECT_EQ(rig.Flag("IsNight"), c.night) << c.at - sunset;
            EXPECT_EQ(rig.Flag("IsDay"), c.day) << c.at - sunset;
        }
        EXPECT_EQ(rig.Out("TodaysSunset"), sunset);
        EXPECT_EQ(rig.Out("NextSunset"), c.next) << c.at - sunset;
        EXPECT_EQ(rig.Out("TimeToNextSunset"), c.timeTo) << c.at - sunset;
    }
    Logic_Work(rig.logic, 1.5 + tick, -1);
    Dispose(rig.logic);

    /* Offsets: night half an hour early, day half an hour longer. */
    Rig offset{this, {}, 609, R"({"Latitude": 59.33, "Longitude": 18.07, "IsNightOffset": 1800, "IsDayOffset": -1800})"};
    offset.Load();
    // Both moments lie 100 s inside the half-hour offsets. At 1700 s before sunset a night that
    // begins 1800 s early has already started, and at 1700 s after it a day prolonged by 1800 s
    // still lasts.
    clock.SetWall((uint64_t)(sunset - 1700) * 1000);
    Logic_Work(offset.logic, 1.0, 0);
    EXPECT_EQ(offset.Flag("IsNight"), 1);
    clock.SetWall((uint64_t)(sunset + 1700) * 1000);
    Logic_Work(offset.logic, 2.0, 1);
    EXPECT_EQ(offset.Flag("IsDay"), 1);
    Dispose(offset.logic);

    /* The polar night: no events, night all day; a bad "Time" changes nothing. */
    Rig polar{this, {{"DEC", "Time"}}, 609, R"({"Latitude": 78, "Longitude": 15})"};
    polar.Load();
    // Here the instant comes from the input and not from the clock: noon on 15 December 2024. With
    // no sunrise or sunset to report, the six event outputs hold -1.
    polar.Dec("Time", 1734264000);
    Logic_Work(polar.logic, 1.0, 0);
    for (const char *name : {"TodaysSunset", "NextSunset", "TimeToNextSunset", "TodaysSunrise", "NextSunrise",
                             "TimeToNextSunrise"})
        EXPECT_EQ(polar.Out(name), -1.0) << name;
    EXPECT_EQ(polar.Flag("IsNight"), 1);
    polar.Dec("Time", NAN);
    // The wall clock is set to noon in June, when the sun is up at this latitude. If the block
    // fell back to the clock on a NaN, IsNight would turn to 0 and SystemTime would show this
    // instant.
    clock.SetWall(1718971200000ULL);
    Logic_Work(polar.logic, 2.0, 1);
    EXPECT_EQ(polar.Flag("IsNight"), 1) << "a NaN instant leaves the outputs";
    EXPECT_NE(polar.Out("SystemTime"), 1718971200.0);
    Dispose(polar.logic);
}
