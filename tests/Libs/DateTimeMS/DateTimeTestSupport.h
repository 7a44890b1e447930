/* What the date-time tests share: a time zone applied the way the core
 * applies it, an outside oracle (Debian's python3 with its own calendar
 * arithmetic and zoneinfo database) and a log capture that finds a line by
 * the start of its message. */
#pragma once

#include "LogCapture.h"

#include <stdint.h>
#include <string>
#include <vector>

/* The zones the tests use, as POSIX TZ texts. */
extern const char *const kUtc;      /* "UTC0" */
extern const char *const kCet;      /* "CET-1CEST,M3.5.0,M10.5.0/3" */
extern const char *const kEst;      /* "EST5EDT" */

/* Sets TZ with setenv, calls tzset and raises g_VaruRori.timeZoneApplied,
 * as the core's first pass does; lowers the flag and unsets TZ at the end. */
struct TestTimeZone {
    explicit TestTimeZone(const char *tz);
    ~TestTimeZone();
};

/* Lowers the flag, as before the core's first pass. */
void TestTimeZone_Unapply(void);

/* The zoneinfo region that keeps the same rules as a test zone, for the
 * oracle ("UTC", "Europe/Berlin", "America/New_York"). */
std::string OracleZone(const char *tz);

/* Runs a python3 script (with datetime, calendar and zoneinfo imported)
 * and returns its output lines; fails the test when python3 fails. */
std::vector<std::string> Oracle(const std::string &body);

/* Has: a DateTimeMS line of that level whose message starts with the
 * prefix (the rest names the value that was refused). */
struct DateTimeLog : LogCapture {
    bool Has(int32_t level, const std::string &messagePrefix) const;
};
