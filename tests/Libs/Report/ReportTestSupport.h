/* What the report tests share: the metrics tests' fixture (device-model
 * stack, Stockholm local time, a wall clock on 10 April 2025, series the
 * test writes), period boundaries from python's zoneinfo and the sqlite3
 * oracle of period figures over the same samples. */
#pragma once

#include "MetricsTestSupport.h"

#include "Libs/Report/ReportDefinition.h"

#include <sys/stat.h>

namespace reporttest {

using namespace metricstest;

const char *const kReportId = "5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";

/* Local period starts from python's zoneinfo: "Y-m-d H:M" texts in. */
inline std::vector<uint64_t> ZoneTimes(const std::vector<std::string> &texts)
{
    std::string list;
    for (const std::string &t : texts)
        list += "'" + t + "',";
    std::string out = RunCommand("python3 -c \"from zoneinfo import ZoneInfo\nfrom datetime import datetime\n"
                                 "z = ZoneInfo('Europe/Stockholm')\nfor t in [" + list +
                                 "]: print(int(datetime.strptime(t, '%Y-%m-%d %H:%M').replace(tzinfo=z)"
                                 ".timestamp() * 1000))\"");
    std::vector<uint64_t> times;
    for (const std::string &line : SplitLines(out))
        times.push_back(std::stoull(line));
    return times;
}

/* Per period [b[i], b[i + 1]): count, min, max of the samples in it and
 * the meter's rise from the sample at its start to the one at its end
 * ("" when one of them is missing), as sqlite3 computes them. */
struct PeriodFigures {
    long long count;
    std::string min, max, delta;
};

inline std::vector<PeriodFigures> SqlitePeriods(const Samples &samples, const std::vector<uint64_t> &b)
{
    std::string csv, bounds;
    for (const auto &s : samples)
        csv += std::to_string((unsigned long long)s.first) + "," + std::to_string((double)s.second) + "\n";
    for (size_t i = 0; i + 1 < b.size(); i++)
        bounds += std::to_string((unsigned long long)b[i]) + "," + std::to_string((unsigned long long)b[i + 1]) + "\n";
    WriteWholeFile("oracle.csv", csv);
    WriteWholeFile("bounds.csv", bounds);
    WriteWholeFile("oracle.sql", "CREATE TABLE s(t INTEGER, v REAL);\nCREATE TABLE b(s INTEGER, e INTEGER);\n"
                                 ".mode csv\n.import oracle.csv s\n.import bounds.csv b\n"
                                 "SELECT b.s, COUNT(s.v), MIN(s.v), MAX(s.v),"
                                 " (SELECT v FROM s WHERE t = b.e) - (SELECT v FROM s WHERE t = b.s)"
                                 " FROM b LEFT JOIN s ON s.t >= b.s AND s.t < b.e GROUP BY b.s ORDER BY b.s;\n");
    std::vector<PeriodFigures> out;
    for (const std::string &line : SplitLines(RunCommand("sqlite3 :memory: < oracle.sql"))) {
        std::vector<std::string> f;
        size_t at = 0;
        for (size_t comma; (comma = line.find(',', at)) != std::string::npos; at = comma + 1)
            f.push_back(line.substr(at, comma - at));
        f.push_back(line.substr(at));
        if (f.size() == 5)
            out.push_back({std::stoll(f[1]), f[2], f[3], f[4]});
    }
    return out;
}

/* The uuid text of the MD5 of a text, as md5sum prints the digest. */
inline std::string Md5Uuid(const std::string &text)
{
    std::string hex = RunCommand("printf '%s' '" + text + "' | md5sum").substr(0, 32);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

inline std::string Number(double v)
{
    char text[32];
    snprintf(text, sizeof text, "%.1f", v);
    return text;
}

inline ino_t Inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct ReportFixture : MetricsFixture {
    std::vector<ReportDefinition *> reports;

    void SetUp() override
    {
        MetricsFixture::SetUp();
        ASSERT_GE(Folder_Create("reports/output"), 0);
    }
    void TearDown() override
    {
        for (ReportDefinition *r : reports)
            ReportDefinition_DisposePtr(&r);
        reports.clear();
        MetricsFixture::TearDown();
    }
    ReportDefinition *Report(const std::string &text, int *code = nullptr)
    {
        json_t *document = vmtest::Json(text);
        ReportDefinition *report = nullptr;
        int result = ReportDefinition_InitializePtr(document, &report);
        json_decref(document);
        if (code)
            *code = result;
        if (result == 0)
            reports.push_back(report);
        return report;
    }
    bool Logged(const std::string &message) const
    {
        for (const LoggedLine &l : log.lines)
            if (l.message == message)
                return true;
        return false;
    }
    /* Work calls 20 ms apart, 512 reads each, until the report is up to
     * date; the reads of the largest call in *most. */
    int Run(ReportDefinition *report, uint32_t *most = nullptr, int limit = 200000)
    {
        int passes = 0;
        do {
            clock.Advance(20);
            uint32_t budget = 512;
            ReportDefinition_Work(report, clock.mono, &budget);
            if (most && 512 - budget > *most)
                *most = 512 - budget;
            passes++;
        } while ((!report->upToDate || report->generation.active) && passes < limit);
        return passes;
    }
};

} // namespace reporttest
