/*
 * Drives the report and notification services together on a fake clock, from enabling them to the
 * mail that goes out. The fixture starts the service registry, then reports, then notifications,
 * and stops them in the reverse order. Tests send JSON requests through Request, then call Turn
 * repeatedly so that the state machine worker advances generation and sending. Results are read
 * from the output files on disk, the virtual points and g_Sent, which holds the mails handed over.
 * One test checks the figures against an independent calculation, the other has a browser parse
 * and draw the mail body.
 */
#include "NotificationTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/DateTimeMS/DateTimeMS.h"
#include "Libs/Notification/NotificationService.h"
#include "Libs/Report/ReportService.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace notificationtest;

namespace {

// Hashes the seed into an id and returns its text. The tests use it to build point paths such as
// the id of "reports-device" followed by ".reports/Heat/lastGenerated", so the seed has to match
// the one the device was made with.
std::string DeviceIdText(const char *seed)
{
    uuid id;
    uuid_GenerateHash(&id, seed);
    return id.text;
}

struct ServiceTest : NotificationFixture {
    void SetUp() override
    {
        NotificationFixture::SetUp();
        // ASSERT leaves SetUp at the first failure, so a later service is not started on top of
        // one that failed. The test body is then skipped, but GoogleTest still runs TearDown.
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(ReportService_Initialize(), 0);
        ASSERT_EQ(NotificationService_Initialize(), 0);
    }
    void TearDown() override
    {
        NotificationService_Dispose();
        ReportService_Dispose();
        Services_DisposeGlobal();
        NotificationFixture::TearDown();
    }
    Service *Named(const char *uuidText)
    {
        Service *service = nullptr;
        // ASSERT cannot be used in a function that returns a value, so a failed lookup is recorded
        // and the pointer handed back. The first test therefore checks both pointers itself before
        // reading through them.
        EXPECT_EQ(Services_Get(uuidText, &service), 0);
        return service;
    }
    /* A request as the service's session hands it on once it decrypted it. */
    std::string Request(const char *service, const char *method, const std::string &body)
    {
        ComMessage message;
        ComMessage_Clear(&message);
        ComValue_SetString(&message.method, method, 0);
        // The request is handed straight to the service with no session in front, so the mark that
        // it arrived encrypted has to be set by hand.
        message.cryptography.AES_Decrypted = 1;
        json_t *request = vmtest::Json(body);
        json_t *reply = nullptr;
        int result = Service_MessageReceived(Named(service), &message, request, &reply, clock.mono);
        // Result code and reply are joined into one text, for example "-1 none" for a list request
        // to a disabled service, or 0 and a blank before the JSON of a successful create. The text
        // is built before the reply is released.
        std::string out = std::to_string(result) + " " + vmtest::Text(reply);
        json_decref(reply);
        json_decref(request);
        return out;
    }
    void Turn()
    {
        // The clock moves before the worker runs, so each turn sees a later time than the one
        // before. Generation and sending are spread over many turns, which is why callers loop on
        // a condition.
        clock.Advance(7);
        StateMachineWorker_Work(&clock.mono);
    }
    ReportDefinition *Heat()
    {
        // Gives null as long as the service or its engine does not exist, which lets the waiting
        // loops poll it from the first turn. Each test creates a single report, so the first
        // definition is that report whatever its name.
        if (!g_ReportService || !g_ReportService->engine)
            return nullptr;
        return (ReportDefinition *)LinkedList_GetFirst(&g_ReportService->engine->definitions);
    }
};

std::vector<std::string> MonthTexts(int fromYear, int fromMonth, int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; i++) {
        // Months are counted from zero so that division and remainder carry the year. From April
        // 2024, i = 9 gives m = 12, hence year 2024 + 1 and month 0 + 1, "2025-01-01 00:00".
        int m = fromMonth - 1 + i;
        char text[32];
        snprintf(text, sizeof text, "%04d-%02d-01 00:00", fromYear + m / 12, m % 12 + 1);
        texts.push_back(text);
    }
    return texts;
}

/* The whole road: "Report" and "Notification" enabled, a monthly
 * report with a start time a year back created over a 15-minute meter,
 * one output per month with every row checked against sqlite3 over the
 * same samples (month bounds from python's zoneinfo, across both changes
 * of summer time), a notification of it fired from a client through its
 * trigger point, and the escaped table found in what was sent. */
TEST_F(ServiceTest, MonthlyReportAYearBackAndItsNotificationOnTheTrigger)
{
    // Fourteen month starts bound thirteen periods: period r runs from months[r] to months[r + 1],
    // and index 7 is November 2024.
    std::vector<uint64_t> months = ZoneTimes(MonthTexts(2024, 4, 14));    /* April 2024 .. May 2025 */
    Samples samples;
    float value = 5000;
    uint32_t state = 11;
    // Samples begin a day before the first month, so the first period has a reading ahead of its
    // start, and they stop at the present, so the last month is still running.
    for (uint64_t t = months[0] - kDay; t < kNow; t += kQuarter) {
        // A fixed seed with wrapping 32-bit arithmetic gives the same series on every run. The
        // first state is 3548745448; its upper half, 54149, leaves 4 modulo 5, so the first value
        // is 5004.
        state = state * 1103515245u + 12345u;
        // Steps are whole numbers from 0 to 4, so the meter never falls and the float stays exact
        // at this size. The value is raised before the gap is tested, so it goes on rising through
        // the missing day.
        value += (float)((state >> 16) % 5);
        /* A day in November without data: that month's row is incomplete. */
        if (t >= months[7] + 10 * kDay && t < months[7] + 11 * kDay)
            continue;
        samples.push_back({t, value});
    }
    Series(kMeter, months[0] - kDay, kQuarter, samples);

    Service *reports = Named(REPORTSERVICE_UUID);
    Service *notifications = Named(NOTIFICATIONSERVICE_UUID);
    ASSERT_NE(reports, nullptr);
    ASSERT_NE(notifications, nullptr);
    EXPECT_STREQ(reports->name, "Report");
    EXPECT_STREQ(notifications->name, "Notification");
    EXPECT_EQ(reports->enabled, 0) << "off by default";
    EXPECT_EQ(notifications->enabled, 0) << "off by default";
    // Shows that a disabled service refuses requests, so both services have to be enabled before
    // anything is created.
    EXPECT_EQ(Request(REPORTSERVICE_UUID, "list", "{}"), "-1 none");
    ASSERT_EQ(Service_Enable(reports), 0);
    ASSERT_EQ(Service_Enable(notifications), 0);

    std::string created = Request(REPORTSERVICE_UUID, "create",
                                  "{\"definition\": {\"name\": \"Heat\", \"startTime\": \"2024-04-10 08:00\", "
                                  "\"sources\": [{\"id\": \"m\", \"ts\": \"" + std::string(kMeter) +
                                      "\"}], \"columns\": [{\"id\": \"rise\", \"label\": \"Rise <kWh>\", \"unit\": "
                                      "\"kWh\", \"expression\": \"delta(m)\"}, {\"label\": \"Samples\", "
                                      "\"expression\": \"count(m)\"}, {\"label\": \"Span\", \"expression\": \"max(m) - "
                                      "min(m)\"}]}}");
    // The expected start is nine characters long, so the 36 characters of the id's text begin at
    // position 9.
    ASSERT_EQ(created.substr(0, 9), "0 {\"id\":\"") << created;
    std::string id = created.substr(9, 36);
    // Waits until the outputs are up to date and no generation is active, since files are read
    // right afterwards. The cap on turns makes a stuck generation fail the test instead of hanging
    // it.
    for (int turn = 0; turn < 200000 && !(Heat() && Heat()->upToDate && !Heat()->generation.active); turn++)
        Turn();
    ASSERT_TRUE(Heat()->upToDate);

    std::vector<PeriodFigures> oracle = SqlitePeriods(samples, months);
    ASSERT_EQ(oracle.size(), 13u);
    std::string folder = "reports/output/" + id + "/";
    EXPECT_EQ(SplitLines(RunCommand("ls " + folder)).size(), 13u) << "one output per month";
    for (size_t file = 0; file < 13; file++) {
        char name[32];
        DateTimeMS_FormatLocalDateTime(months[file], name, sizeof name);
        std::string path = folder + name + ".json";
        // File names carry the period start with blanks and colons replaced: "2024-04-01 00:00:00"
        // becomes "2024-04-01_00-00-00". The folder part holds neither character, so the whole
        // path can be run through.
        for (char &c : path)
            c = c == ' ' ? '_' : c == ':' ? '-' : c;
        json_t *output = vmtest::Json(ReadWholeFile(path));
        ASSERT_NE(output, nullptr) << path;
        json_t *rows = json_object_get(output, "rows");
        /* Twelve periods: the newest output no longer reaches back to April. */
        size_t first = file < 12 ? 0 : file - 11;
        // File 0 holds one row and file 11 holds twelve. File 12 starts at period 1, so it has 12
        // + 1 - 1 = 12 rows again.
        ASSERT_EQ(json_array_size(rows), file + 1 - first) << path;
        for (size_t r = first; r <= file; r++) {
            // r counts periods from April 2024 while the array starts at the output's own first
            // row, hence the subtraction. In the last file, period 12 is row 11.
            json_t *row = json_array_get(rows, r - first);
            json_t *values = json_object_get(row, "values");
            const PeriodFigures &f = oracle[r];
            const char *state = r == 12 ? "open" : r == 7 ? "incomplete" : "closed";
            EXPECT_STREQ(json_string_value(json_object_get(row, "state")), state) << path << " row " << r;
            EXPECT_EQ((long long)json_number_value(json_array_get(values, 1)), f.count) << path << " row " << r;
            EXPECT_EQ(Number(json_number_value(json_array_get(values, 2))),
                      Number(std::stod(f.max) - std::stod(f.min)))
                << path << " row " << r;
            // Period 12 is the running month: its count and span are compared, its rise is not.
            if (r < 12) {
                EXPECT_EQ(Number(json_number_value(json_array_get(values, 0))), Number(std::stod(f.delta)))
                    << path << " row " << r;
            }
        }
        // One incomplete row makes the whole output incomplete. Files 0 to 6 end before November;
        // every later one, the last included, still contains period 7.
        EXPECT_STREQ(json_string_value(json_object_get(output, "state")),
                     file == 12 ? "incomplete" : file >= 7 ? "incomplete" : "closed")
            << path;
        json_decref(output);
    }
    std::string device = DeviceIdText("reports-device");
    EXPECT_EQ(ComValue_ToUInt64(&Point(device + ".reports/Heat/lastGenerated")->currentValue),
              Heat()->lastGenerated);

    created = Request(NOTIFICATIONSERVICE_UUID, "create",
                      "{\"name\": \"Monthly\", \"report\": \"" + id +
                          "\", \"title\": \"Report {report} ({generated})\", \"message\": \"See <b>{report}</b>\", "
                          "\"recipients\": [\"" + kAlice + "\"]}");
    ASSERT_EQ(created.substr(0, 9), "0 {\"id\":\"") << created;
    std::string notificationId = created.substr(9, 36);
    // A few turns with the notification in place show that creating it does not send by itself, so
    // the mail counted below comes from the trigger.
    for (int turn = 0; turn < 10; turn++)
        Turn();
    EXPECT_TRUE(g_Sent.empty()) << "nothing is due before the first of May";
    std::string trigger = DeviceIdText("notifications-device") + ".notifications/Monthly/trigger";
    EXPECT_EQ(Ask("point", "{\"cmd\": \"write\", \"id\": \"" + trigger + "\", \"value\": \"BOOL(True)\"}"),
              "{\"code\":0,\"data\":{\"value\":\"BOOL(True)\"}}");
    for (int turn = 0; turn < 1000 && g_Sent.empty(); turn++)
        Turn();
    ASSERT_EQ(g_Sent.size(), 1u);
    // The service puts the trigger back to false once it has acted on it, so a client can write
    // true again for the next send.
    EXPECT_EQ(vmtest::Str(Point(trigger)->receivedValue), "BOOL(False)");
    char newest[192];
    // The expected title and table are taken from the newest output on disk, so the test does not
    // have to know when the report was generated.
    ASSERT_EQ(ReportDefinition_LatestOutputPathForId(id.c_str(), newest, sizeof newest), 0);
    std::string output = ReadWholeFile(newest);
    json_t *document = vmtest::Json(output);
    std::string generated = json_string_value(json_object_get(document, "generated"));
    json_decref(document);
    EXPECT_EQ(g_Sent[0].recipient, kAlice);
    EXPECT_EQ(g_Sent[0].title, "Report Heat (" + generated + ")");
    const std::string &body = g_Sent[0].body;
    std::string paragraph = "<p style=\"font-family:Arial,Helvetica,sans-serif\">See <b>Heat</b></p>";
    // rfind with position 0 matches at the very start or not at all, so this checks that the body
    // begins with the message paragraph. What follows it is read as the table.
    ASSERT_EQ(body.rfind(paragraph, 0), 0u) << body;
    std::vector<std::string> table = ReadTable(body.substr(paragraph.size()), output);
    EXPECT_EQ(table.back(), "ok") << body;
    // ReadTable gives title, generated and width before the head line, hence index 3. It shows the
    // label as a reader sees it, while the next check looks at the escaped form in the raw HTML.
    EXPECT_EQ(table[3], "head Period|Rise <kWh> (kWh)|Samples|Span");
    EXPECT_NE(body.find("Rise &lt;kWh&gt; (kWh)"), std::string::npos);

    std::string got = Request(NOTIFICATIONSERVICE_UUID, "get", "{\"id\": \"" + notificationId + "\"}");
    // Drops the "0 " that Request puts before the reply, leaving plain JSON.
    json_t *details = vmtest::Json(got.substr(2));
    std::string status = DeviceIdText("notifications-device") + ".notifications/Monthly/";
    EXPECT_EQ(json_integer_value(json_object_get(details, "lastStatus")), 0);
    EXPECT_EQ((uint64_t)json_integer_value(json_object_get(details, "lastSent")),
              ComValue_ToUInt64(&Point(status + "lastSent")->currentValue));
    EXPECT_EQ(vmtest::Str(Point(status + "lastStatus")->currentValue), "I32(0)");
    json_decref(details);

    /* Stopped, the models stay with no engine behind them. */
    ASSERT_EQ(Service_Disable(reports), 0);
    ASSERT_EQ(Service_Disable(notifications), 0);
    EXPECT_EQ(g_ReportService->engine, nullptr);
    EXPECT_EQ(VirtualManager_GetModel("reports")->context, nullptr);
    EXPECT_EQ(VirtualManager_GetModel("notifications")->context, nullptr);
    // Disabling stops the engines but leaves both definition files on disk.
    struct stat st;
    EXPECT_EQ(stat(("reports/" + id + ".json").c_str(), &st), 0);
    EXPECT_EQ(stat(("notifications/" + notificationId + ".json").c_str(), &st), 0);
}


/* The mail body of a generated monthly report as a mail reader shows it,
 * through headless Chromium: the page the browser parsed, read back, holds
 * the table the output says (so no fragment of the body was taken apart or
 * moved by the parser), and its screenshot shows every column's bars in the
 * column's colour at the widths the figures give. */
TEST_F(ServiceTest, AMonthlyReportsBodyRendersInTheBrowser)
{
    if (access("/usr/bin/chromium", X_OK) != 0)
        GTEST_SKIP() << "Debian's chromium is not installed (scripts/install-deps.sh): the body is not rendered";
    // Seven starts bound six finished months, October to March. April is still running and gets no
    // row in the mail's table.
    std::vector<uint64_t> months = ZoneTimes(MonthTexts(2024, 10, 7));    /* October 2024 .. April 2025 */
    Samples samples;
    float value = 800;
    for (uint64_t t = months[0]; t < kNow; t += kQuarter) {
        /* A colder winter: more heat a day from November to January. */
        size_t month = 0;
        // Finds the month a sample falls in. The bound on month + 1 keeps the search inside the
        // array, so samples from April stay at index 6.
        while (month + 1 < months.size() && t >= months[month + 1])
            month++;
        // Both steps are exact in binary, so no rounding builds up. December adds 31 * 96 * 0.75 =
        // 2232 and February 28 * 96 * 0.25 = 672, which gives bars of clearly different widths.
        value += month >= 1 && month <= 3 ? 0.75f : 0.25f;
        samples.push_back({t, value});
    }
    Series(kMeter, months[0], kQuarter, samples);
    ASSERT_EQ(Service_Enable(Named(REPORTSERVICE_UUID)), 0);
    ASSERT_EQ(Service_Enable(Named(NOTIFICATIONSERVICE_UUID)), 0);
    // The name holds an ampersand and angle brackets, so the browser gives it back unchanged only
    // if the body escaped it.
    std::string created = Request(REPORTSERVICE_UUID, "create",
                                  "{\"definition\": {\"name\": \"Heat & <water>\", \"startTime\": \"2024-10-01 00:00\", "
                                  "\"sources\": [{\"id\": \"m\", \"ts\": \"" + std::string(kMeter) +
                                      "\"}], \"columns\": [{\"label\": \"Rise\", \"unit\": \"kWh\", \"expression\": "
                                      "\"delta(m)\"}, {\"label\": \"Samples\", \"expression\": \"count(m)\"}, "
                                      "{\"label\": \"Peak\", \"expression\": \"max(m)\"}]}}");
    ASSERT_EQ(created.substr(0, 9), "0 {\"id\":\"") << created;
    std::string id = created.substr(9, 36);
    for (int turn = 0; turn < 200000 && !(Heat() && Heat()->upToDate && !Heat()->generation.active); turn++)
        Turn();
    ASSERT_TRUE(Heat()->upToDate);
    ASSERT_EQ(Request(NOTIFICATIONSERVICE_UUID, "create",
                      "{\"name\": \"Monthly\", \"report\": \"" + id + "\", \"recipients\": [\"" + kAlice + "\"]}")
                  .substr(0, 9),
              "0 {\"id\":\"");
    std::string trigger = DeviceIdText("notifications-device") + ".notifications/Monthly/trigger";
    Ask("point", "{\"cmd\": \"write\", \"id\": \"" + trigger + "\", \"value\": \"BOOL(True)\"}");
    for (int turn = 0; turn < 1000 && g_Sent.empty(); turn++)
        Turn();
    ASSERT_EQ(g_Sent.size(), 1u);
    char newest[192];
    ASSERT_EQ(ReportDefinition_LatestOutputPathForId(id.c_str(), newest, sizeof newest), 0);
    std::string output = ReadWholeFile(newest);

    TempDir browser;
    std::string page = browser.File("body.html");
    WriteWholeFile(page, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>" + g_Sent[0].body +
                             "</body></html>");
    // The forced sRGB profile keeps drawn colours equal to the hex values in the HTML, which the
    // pixel count depends on. The profile folder lies in the temporary directory, apart from any
    // user's own.
    std::string chromium = "/usr/bin/chromium --headless --no-sandbox --disable-gpu --force-color-profile=srgb "
                           "--hide-scrollbars --user-data-dir='" + browser.File("profile") + "' ";
    std::string dom = RunCommand(chromium + "--dump-dom 'file://" + page + "' 2>/dev/null");
    size_t from = dom.find("<body>"), to = dom.rfind("</body>");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && to > from) << dom;
    // The 6 is the length of "<body>", so the text handed on is what lies between the two body
    // tags.
    std::vector<std::string> table = ReadTable(dom.substr(from + 6, to - from - 6), output);
    EXPECT_EQ(table.back(), "ok") << dom;
    EXPECT_EQ(table[0], "title Heat & <water>");

    /* Each bar is 9 px high with rounded corners; its colour is exact
     * inside them. */
    std::string shot = browser.File("body.png");
    RunCommand(chromium + "--window-size=900,700 --screenshot='" + shot + "' 'file://" + page + "' 2>/dev/null");
    // Counts the pixels of each exact colour and prints those of the three columns, 0 for a colour
    // that is absent. getcolors gives None above its limit, but 900 by 700 is 630000 pixels, fewer
    // than the 1048576 allowed.
    std::string counts = RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                    "im = Image.open(sys.argv[1]).convert('RGB'); c = im.getcolors(1 << 20); "
                                    "d = {'#%02x%02x%02x' % rgb: n for n, rgb in c}; "
                                    "print(*[d.get(k, 0) for k in ('#2563eb', '#0891b2', '#16a34a')])\" '" + shot + "'");
    int drawn[3] = {0, 0, 0};
    ASSERT_EQ(sscanf(counts.c_str(), "%d %d %d", &drawn[0], &drawn[1], &drawn[2]), 3) << counts;
    int widths[3] = {0, 0, 0};
    // Adds up the bar widths per column from row lines such as "row ...|0 ; 160 #2563eb|80
    // #0891b2|...". A row counts if all three bars are there. A colour is seven characters, so
    // eight bytes hold it with its terminator.
    for (const std::string &line : table) {
        size_t bars = line.find(" ; ");
        if (line.rfind("row ", 0) != 0 || bars == std::string::npos)
            continue;
        int w[3], column = 0;
        char colour[3][8];
        if (sscanf(line.c_str() + bars + 3, "%d %7[^|]|%d %7[^|]|%d %7s", &w[0], colour[0], &w[1], colour[1], &w[2],
                   colour[2]) == 6)
            for (column = 0; column < 3; column++)
                widths[column] += w[column];
    }
    for (int column = 0; column < 3; column++) {
        SCOPED_TRACE(column);
        ASSERT_GT(widths[column], 0);
        // The drawn area lies between two bounds, since rounded corners blend some pixels into
        // other colours. With widths adding up to 600, at most 600 * 9 = 5400 pixels fit; at least
        // (600 - 12) * 7 = 4116 must be there, which allows 2 px of width for each of six rows and
        // 7 of the 9 px in height.
        EXPECT_LE(drawn[column], widths[column] * 9);
        EXPECT_GE(drawn[column], (widths[column] - 6 * 2) * 7) << "the bars are not drawn as wide as their figures";
    }
}

} // namespace
