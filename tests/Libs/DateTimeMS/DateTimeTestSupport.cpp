#include "DateTimeTestSupport.h"

#include "Libs/NLog/NLog.h"
#include "TestSupport.h"
#include "VaruRori.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

const char *const kUtc = "UTC0";
const char *const kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
const char *const kEst = "EST5EDT";

TestTimeZone::TestTimeZone(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
    g_VaruRori.timeZoneApplied = 1;
}

TestTimeZone::~TestTimeZone()
{
    TestTimeZone_Unapply();
    unsetenv("TZ");
    tzset();
}

void TestTimeZone_Unapply(void)
{
    g_VaruRori.timeZoneApplied = 0;
}

std::string OracleZone(const char *tz)
{
    if (strcmp(tz, kCet) == 0)
        return "Europe/Berlin";
    if (strcmp(tz, kEst) == 0)
        return "America/New_York";
    return "UTC";
}

std::vector<std::string> Oracle(const std::string &body)
{
    TempDir dir;
    std::string script = "import calendar, datetime, zoneinfo\n"
                         "from datetime import timedelta\n"
                         "Z = zoneinfo.ZoneInfo\n"
                         "UTC = datetime.timezone.utc\n" +
                         body;
    WriteWholeFile(dir.File("oracle.py"), script);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("oracle.py"), &status);
    EXPECT_EQ(status, 0) << script;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool DateTimeLog::Has(int32_t level, const std::string &messagePrefix) const
{
    for (const LoggedLine &entry : lines)
        if (entry.level == level && entry.tag == "DateTimeMS" && entry.message.rfind(messagePrefix, 0) == 0)
            return true;
    return false;
}
