/* The four fixed layouts, the custom format parser and their refusals. */
#include "DateTimeTestSupport.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/NLog/NLog.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// Holds the two views that DateTimeMS_Parse keeps of one input. The texts stay as they were typed,
// while the tm fields and the epoch are normalized. For 2024-13-01 the date text remains
// 2024-13-01, but the fields read 1 January 2025.
struct LayoutCase {
    const char *text;
    uint8_t utc;
    const char *zone;
    int code;
    const char *date;        /* the parsed half's texts */
    const char *time;
    int normal[6];           /* the parsed half after normalizing: Y M D h m s */
};

// The layouts are told apart by length: 19 characters for date and time with seconds, 16 without
// seconds, 10 for a date and 8 for a time, which falls on 1 January 1970. In 2024-00-00, month 0
// is December 2023 and day 0 steps back to 30 November. Second 60 carries into the next day.
const LayoutCase kLayouts[] = {
    {"2023-11-14 22:13:20", 1, kUtc, 0, "2023-11-14", "22:13:20", {2023, 11, 14, 22, 13, 20}},
    {"2024-07-01 12:30:45", 0, kCet, 0, "2024-07-01", "12:30:45", {2024, 7, 1, 12, 30, 45}},
    {"2024-07-01 12:30:45", 1, kCet, 0, "2024-07-01", "12:30:45", {2024, 7, 1, 12, 30, 45}},
    {"2024-01-15 08:05", 0, kEst, 0, "2024-01-15", "08:05", {2024, 1, 15, 8, 5, 0}},
    {"2024-01-05", 0, kCet, 0, "2024-01-05", "00:00:00", {2024, 1, 5, 0, 0, 0}},
    {"2024-13-01", 0, kCet, 0, "2024-13-01", "00:00:00", {2025, 1, 1, 0, 0, 0}},
    {"2024-02-30 10:00:00", 1, kCet, 0, "2024-02-30", "10:00:00", {2024, 3, 1, 10, 0, 0}},
    {"2024-00-00", 1, kUtc, 0, "2024-00-00", "00:00:00", {2023, 11, 30, 0, 0, 0}},
    {"12:34:56", 0, kEst, 0, "1970-01-01", "12:34:56", {1970, 1, 1, 12, 34, 56}},
    {"23:59:60", 1, kUtc, 0, "1970-01-01", "23:59:60", {1970, 1, 2, 0, 0, 0}},
    {"2040-06-30 23:59:59", 0, kEst, 0, "2040-06-30", "23:59:59", {2040, 6, 30, 23, 59, 59}},
    {"2100-02-28 12:00", 1, kCet, 0, "2100-02-28", "12:00", {2100, 2, 28, 12, 0, 0}},
    {"9999-12-31", 1, kUtc, 0, "9999-12-31", "00:00:00", {9999, 12, 31, 0, 0, 0}},
};

// Pairs a text with its exact error code, which tells at which layout or step the parser gave up.
struct RefusalCase {
    const char *text;
    uint8_t utc;
    const char *zone;
    int code;
};

// Code -1 is a length that fits no layout, such as 5, 11 or 20 characters. A text of 19 or 16
// characters fails with -2, one of 10 with -3 and one of 8 with -4, whether the layout is broken
// or the instant lies before 1970. The Berlin text 00:30:00 is 1800 - 3600 = -1800 seconds, hence
// -4. When the derived half's text does not fit, a UTC input gives -6 and a local one -5.
const RefusalCase kRefusals[] = {
    {"12:00", 0, kCet, -1},
    {"", 1, kUtc, -1},
    {"2024-01-01T10:00:00Z", 1, kUtc, -1},
    {"02024-01-01", 1, kUtc, -1},
    {"2024-01-01T10:00:00", 1, kUtc, -2},
    {"2024-01-01 10:00:0x", 1, kUtc, -2},
    {"2024-1-01 10:00:001", 1, kUtc, -2},      /* a three-digit second */
    {"20245-01-1 10:00:00", 1, kUtc, -2},      /* a five-digit year */
    {"2024-01-01 1:000:00", 0, kCet, -2},
    {"2024-01-1 10:000", 1, kUtc, -2},
    {"2024-01-01 10-00", 1, kUtc, -2},
    {"2024--1-01", 1, kUtc, -3},               /* a sign would wrap an unsigned field */
    {"+024-01-01", 1, kUtc, -3},
    {"2024- 1-01", 1, kUtc, -3},
    {"2024-1-001", 0, kCet, -3},
    {"20240-1-01", 1, kUtc, -3},
    {"2024/01/01", 1, kUtc, -3},
    {"123:45:6", 1, kUtc, -4},
    {"-1:00:00", 1, kUtc, -4},
    {"12:34:5 ", 1, kUtc, -4},
    {"12.34.56", 1, kUtc, -4},
    /* an instant before 1970 has no unsigned epoch */
    {"1969-12-31", 1, kUtc, -3},
    {"0999-01-01", 1, kUtc, -3},
    {"1970-01-01 00:59:59", 0, kCet, -2},
    {"00:30:00", 0, kCet, -4},
    /* month 99 runs into year 10007, whose text is longer than 19 */
    {"9999-99-01", 1, kUtc, -6},
    {"9999-99-01", 0, kUtc, -5},
};

}  // namespace

// Python gets the normalized numbers, not the text, because its datetime constructor rejects
// values such as month 13 or second 60. The test then checks the parsed half against the table and
// the derived half against python.
TEST(DateTimeMSParse, LayoutsMatchTheOracle)
{
    std::string body = "f = '%Y-%m-%d %H:%M:%S'\n"
                       "for utc, zone, y, mo, d, h, mi, s in [";
    for (const LayoutCase &c : kLayouts)
        body += "(" + std::to_string(c.utc) + ",'" + OracleZone(c.zone) + "'," + std::to_string(c.normal[0]) + "," +
                std::to_string(c.normal[1]) + "," + std::to_string(c.normal[2]) + "," + std::to_string(c.normal[3]) +
                "," + std::to_string(c.normal[4]) + "," + std::to_string(c.normal[5]) + "),";
    // The variable named other is the half that was not parsed: local time for a UTC row and UTC
    // for a local row. It is printed after the epoch seconds.
    body += "]:\n"
            "    n = datetime.datetime(y, mo, d, h, mi, s)\n"
            "    if utc:\n"
            "        e = calendar.timegm(n.timetuple())\n"
            "        other = datetime.datetime.fromtimestamp(e, Z(zone))\n"
            "    else:\n"
            "        e = int(n.replace(tzinfo=Z(zone)).timestamp())\n"
            "        other = datetime.datetime.fromtimestamp(e, UTC)\n"
            "    print(e, other.strftime(f))\n";
    std::vector<std::string> expected = Oracle(body);
    ASSERT_EQ(expected.size(), sizeof(kLayouts) / sizeof(kLayouts[0]));

    for (size_t i = 0; i < expected.size(); i++) {
        const LayoutCase &c = kLayouts[i];
        SCOPED_TRACE(std::string(c.text) + (c.utc ? " UTC " : " local ") + c.zone);
        TestTimeZone tz(c.zone);
        // Must follow the line above, which sets the zone that the conversion still relies on.
        TestTimeZone_Unapply();           /* the layouts never wait for the zone */
        DateTimeMS dt;
        ASSERT_EQ(DateTimeMS_Parse(&dt, c.text, c.utc), c.code);
        // Cuts at the first blank only, since the date and time behind it are separated by a blank
        // too.
        size_t blank = expected[i].find(' ');
        uint64_t seconds = std::stoull(expected[i].substr(0, blank));
        std::string other = expected[i].substr(blank + 1);
        EXPECT_EQ(dt.epoch, seconds * 1000ULL);

        // The utc flag decides which half came from the text; the checks further down use the
        // opposite choice for the derived half.
        const struct tm &parsed = c.utc ? dt.utc : dt.local;
        EXPECT_EQ(parsed.tm_year + 1900, c.normal[0]);
        EXPECT_EQ(parsed.tm_mon + 1, c.normal[1]);
        EXPECT_EQ(parsed.tm_mday, c.normal[2]);
        EXPECT_EQ(parsed.tm_hour, c.normal[3]);
        EXPECT_EQ(parsed.tm_min, c.normal[4]);
        EXPECT_EQ(parsed.tm_sec, c.normal[5]);
        EXPECT_STREQ(c.utc ? dt.utcDate : dt.localDate, c.date);
        EXPECT_STREQ(c.utc ? dt.utcTime : dt.localTime, c.time);
        // The parsed text is date and time joined as typed, without the .000 that
        // DateTimeMS_SetEpoch appends. A text without seconds stays that way, so 08:05 is not
        // extended to 08:05:00.
        EXPECT_EQ(std::string(c.utc ? dt.utcText : dt.localText), std::string(c.date) + " " + c.time);

        // The derived half is formatted from the epoch and has seconds in any case: 08:05 in New
        // York in January gives 13:05:00 UTC.
        EXPECT_EQ(std::string(c.utc ? dt.localText : dt.utcText), other);
        EXPECT_EQ(std::string(c.utc ? dt.localDate : dt.utcDate), other.substr(0, 10));
        EXPECT_EQ(std::string(c.utc ? dt.localTime : dt.utcTime), other.substr(11));
        const struct tm &derived = c.utc ? dt.local : dt.utc;
        EXPECT_EQ(derived.tm_year + 1900, std::stoi(other.substr(0, 4)));
        EXPECT_EQ(derived.tm_hour, std::stoi(other.substr(11, 2)));
    }
}

// Checks the code and the state left behind. DateTimeMS_Parse clears the record on failure,
// whereas a refused DateTimeMS_SetEpoch or DateTimeMS_SetTM keeps the old contents.
TEST(DateTimeMSParse, RefusesOtherLengthsLayoutsOverlongDigitsAndInstantsBefore1970)
{
    for (const RefusalCase &c : kRefusals) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"" + (c.utc ? " UTC " : " local ") + c.zone);
        TestTimeZone tz(c.zone);
        DateTimeMS dt;
        // The pattern proves that the zeros checked below were written by the parser.
        memset(&dt, 0x5a, sizeof(dt));
        EXPECT_EQ(DateTimeMS_Parse(&dt, c.text, c.utc), c.code);
        EXPECT_EQ(dt.epoch, 0u) << "a refused text leaves a zeroed record";
        EXPECT_STREQ(dt.utcText, "");
        EXPECT_STREQ(dt.localText, "");
    }
    DateTimeMS dt;
    EXPECT_EQ(DateTimeMS_Parse(&dt, NULL, 1), -1);
}

// Returns the epoch of a local text without a record, with the same codes as DateTimeMS_Parse: -1
// for an unknown length and -3 for a bad date. The output is written only on success.
TEST(DateTimeMSParse, ParseLocalToEpoch)
{
    TestTimeZone tz(kCet);
    // An arbitrary starting value, so a write by one of the failing calls would be seen.
    uint64_t epoch = 77;
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("12:00", &epoch), -1);
    EXPECT_EQ(epoch, 77u);
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch(NULL, &epoch), -1);
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-01-05", NULL), -1);
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-1-005", &epoch), -3);
    EXPECT_EQ(epoch, 77u);

    // Python tuples of 3 or 5 numbers are enough, because datetime takes absent time parts as 0.
    // Month 13 is given here as January 2025, since python would reject it.
    std::vector<std::string> expected = Oracle(
        "for t in [(2024, 1, 5), (2025, 1, 1), (2024, 7, 1, 12, 30), (2050, 3, 27, 1, 30)]:\n"
        "    print(int(datetime.datetime(*t, tzinfo=Z('Europe/Berlin')).timestamp()) * 1000)\n");
    ASSERT_EQ(expected.size(), 4u);
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-01-05", &epoch), 0);
    EXPECT_EQ(epoch, std::stoull(expected[0])) << "local midnight";
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-13-01", &epoch), 0);
    EXPECT_EQ(epoch, std::stoull(expected[1])) << "month 13 is January of the next year";
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2024-07-01 12:30", &epoch), 0);
    EXPECT_EQ(epoch, std::stoull(expected[2]));
    EXPECT_EQ(DateTimeMS_ParseLocalToEpoch("2050-03-27 01:30:00", &epoch), 0);
    EXPECT_EQ(epoch, std::stoull(expected[3])) << "the hour before the 2050 change";
}

namespace {

// Both halves are given as literal texts, with milliseconds, because the custom parser fills the
// record through DateTimeMS_SetTM and not in the way the fixed layouts do.
struct CustomCase {
    const char *text;
    const char *format;
    uint8_t utc;
    const char *zone;
    int code;
    const char *utcText;
    const char *localText;
};

// A field that the format does not name enters as -1 and is normalized along with the rest. A bare
// date thus becomes midnight minus one hour, one minute and one second: 2024-01-01 gives
// 2023-12-31 22:58:59. Likewise 14:05 without seconds gives 14:04:59. Fields out of range carry as
// well: 30 February 25:61:61 is 1 March plus 25 hours, 61 minutes and 61 seconds, which is 2 March
// 02:02:01. An offset such as +02:00 behind the format is not read, so the row of 27 October uses
// Berlin's winter time.
const CustomCase kCustom[] = {
    {"2024-03-31T01:30:00", "%Y-%m-%dT%H:%M:%S", 1, kCet, 0, "2024-03-31 01:30:00.000", "2024-03-31 03:30:00.000"},
    {"2024-03-31T01:30:00", "%Y-%m-%dT%H:%M:%S", 0, kCet, 0, "2024-03-31 00:30:00.000", "2024-03-31 01:30:00.000"},
    {"2024-10-27T12:00:00+02:00", "%Y-%m-%dT%H:%M:%S", 0, kCet, 0, "2024-10-27 11:00:00.000",
     "2024-10-27 12:00:00.000"},                                   /* text after the format is allowed */
    {"2024-03-31T14:05", "%Y-%m-%dT%H:%M", 1, kUtc, 0, "2024-03-31 14:04:59.000", "2024-03-31 14:04:59.000"},
    {"2024-01-01", "%Y-%m-%d", 1, kUtc, 0, "2023-12-31 22:58:59.000", "2023-12-31 22:58:59.000"},
    {"05 mAr 2040 07:08:09", "%d %b %Y %H:%M:%S", 1, kEst, 0, "2040-03-05 07:08:09.000", "2040-03-05 02:08:09.000"},
    {"Tue, 5 DEC 23 7:08:09", "%a, %e %h %y %H:%M:%S", 1, kUtc, 0, "2023-12-05 07:08:09.000",
     "2023-12-05 07:08:09.000"},
    {"January 2 2024 10:00:00", "%Buary %d %Y %H:%M:%S", 1, kUtc, 0, "2024-01-02 10:00:00.000",
     "2024-01-02 10:00:00.000"},
    {"2024-06-01 00:00:00", "%b%Y-%m-%d %H:%M:%S", 1, kUtc, 0, "2024-06-01 00:00:00.000",
     "2024-06-01 00:00:00.000"},                                   /* no month name: nothing read */
    {"01/02/68 00:00:00", "%m/%d/%y %H:%M:%S", 1, kUtc, 0, "2068-01-02 00:00:00.000", "2068-01-02 00:00:00.000"},
    {"12/31/69 23:59:59", "%m/%d/%y %H:%M:%S", 1, kUtc, 0, "1970-01-01 00:00:00.000", "1970-01-01 00:00:00.000"},
    {"100% 2024-01-01 00:00:00", "100%% %Y-%m-%d %H:%M:%S", 1, kUtc, 0, "2024-01-01 00:00:00.000",
     "2024-01-01 00:00:00.000"},
    {"2024-02-30T25:61:61", "%Y-%m-%dT%H:%M:%S", 1, kUtc, 0, "2024-03-02 02:02:01.000", "2024-03-02 02:02:01.000"},
    /* no match */
    {"2024-03-31 01:30:00", "%Y-%m-%dT%H:%M:%S", 1, kUtc, -1, "", ""},
    {"x2024", "%Y", 1, kUtc, -1, "", ""},
    {" 2024-01-01", "%Y-%m-%d", 1, kUtc, -1, "", ""},           /* white space is not skipped */
    {"", "%Y", 1, kUtc, -1, "", ""},
    {"2024", "%Q", 1, kUtc, -1, "", ""},
    {"2024", "%Y%", 1, kUtc, -1, "", ""},
    {"2024 5", "%Y%%%d", 1, kUtc, -1, "", ""},
    {"2024-01-01", "%Y-%m-%dT", 1, kUtc, -1, "", ""},
    /* over-long digits are refused rather than split or overflowed */
    {"20245-01-01T00:00:00", "%Y-%m-%dT%H:%M:%S", 1, kUtc, -1, "", ""},
    {"99999999999999999999", "%Y", 1, kUtc, -1, "", ""},
    {"2024-011-01T00:00:00", "%Y-%m-%dT%H:%M:%S", 1, kUtc, -1, "", ""},
    {"2024-01-01T100:00:00", "%Y-%m-%dT%H:%M:%S", 1, kUtc, -1, "", ""},
    {"2024-01-01T10:00:000", "%Y-%m-%dT%H:%M:%S", 1, kUtc, -1, "", ""},
    {"123/02/24", "%m/%d/%y", 1, kUtc, -1, "", ""},
    {"01/02/240", "%m/%d/%y", 1, kUtc, -1, "", ""},
    {"-1-01-01", "%Y-%m-%d", 1, kUtc, -1, "", ""},
};

}  // namespace

// Matching is strict: literals must agree, blanks are not skipped, signs are not accepted and a
// number with too many digits fails. Month and day names are the exception, as the case of their
// letters does not matter.
TEST(DateTimeMSParse, CustomFormats)
{
    for (const CustomCase &c : kCustom) {
        SCOPED_TRACE(std::string("\"") + c.text + "\" \"" + c.format + "\"" + (c.utc ? " UTC " : " local ") + c.zone);
        TestTimeZone tz(c.zone);
        DateTimeMS dt;
        // Zeroed first because rows with code -1 expect both texts to be empty after the call.
        memset(&dt, 0, sizeof(dt));
        EXPECT_EQ(DateTimeMS_ParseCustom(&dt, c.text, c.utc, c.format), c.code);
        EXPECT_STREQ(dt.utcText, c.utcText);
        EXPECT_STREQ(dt.localText, c.localText);
    }
    TestTimeZone tz(kUtc);
    DateTimeMS dt;
    EXPECT_EQ(DateTimeMS_ParseCustom(&dt, NULL, 1, "%Y"), -1);
    EXPECT_EQ(DateTimeMS_ParseCustom(&dt, "2024", 1, NULL), -1);
}

// The two-digit year 69 means 1969, so the text is one second before the epoch. The parser
// inherits the clamping of DateTimeMS_SetTM and reports success with epoch 0.
TEST(DateTimeMSParse, CustomFormatBefore1970ClampsWithAWarning)
{
    TestTimeZone tz(kUtc);
    DateTimeLog log;
    DateTimeMS dt;
    EXPECT_EQ(DateTimeMS_ParseCustom(&dt, "12/31/69 23:59:59", 1, "%m/%d/%y %H:%M:%S"), 0);
    EXPECT_EQ(dt.epoch, 0u);
    EXPECT_TRUE(log.Has(NLOG_LEVEL_WRN, "SetTM: Non-positive epoch ("));
}

// my_strptime returns a pointer to the first character it did not read, or null when the text does
// not match. The same tm is reused down the test, so a field that a format does not read still
// holds its earlier value.
TEST(DateTimeMSParse, MyStrptimeReturnsTheRestAndSetsOnlyWhatItReads)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    // -1 marks fields as not yet read. It is no valid weekday or month, so a field that stays
    // untouched can be told from one set to 0, such as Sunday.
    tm.tm_wday = tm.tm_mon = tm.tm_year = -1;
    // %A consumes just the first three letters, so the format spells out the rest of the name: Sun
    // is read, then "day, " is matched as literal text, then 07 and a blank.
    const char *rest = my_strptime("Sunday, 07 xyz", "%Aday, %d ", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "xyz");
    EXPECT_EQ(tm.tm_wday, 0);
    EXPECT_EQ(tm.tm_mday, 7);
    EXPECT_EQ(tm.tm_mon, -1);
    EXPECT_EQ(tm.tm_year, -1);

    // An unknown month name is not a failure: the pointer stays in front of it and tm_mon keeps
    // its -1, while the weekday before it has been stored.
    rest = my_strptime("sat Xyz 2024", "%a %b", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "Xyz 2024") << "an unknown month name reads nothing";
    EXPECT_EQ(tm.tm_wday, 6);
    EXPECT_EQ(tm.tm_mon, -1);

    rest = my_strptime("Se", "%b", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_STREQ(rest, "Se") << "a short text is not read past its end";

    // Two-digit years split at 69: 68 becomes 2068, stored as 168, and 69 becomes 1969, stored as
    // 69. The four-digit form takes the number literally, so 0007 is year 7 and is stored as
    // -1893.
    rest = my_strptime("oct 68", "%b %y", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(tm.tm_mon, 9);
    EXPECT_EQ(tm.tm_year, 168);
    rest = my_strptime("69", "%y", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(tm.tm_year, 69);
    rest = my_strptime("0007", "%Y", &tm);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(tm.tm_year, 7 - 1900);

    // Null for the text, the format or the target gives a null result, the same as a text that
    // does not match.
    EXPECT_EQ(my_strptime(NULL, "%Y", &tm), nullptr);
    EXPECT_EQ(my_strptime("2024", NULL, &tm), nullptr);
    EXPECT_EQ(my_strptime("2024", "%Y", NULL), nullptr);
}
