/*
 * Checks notifications below the service level: the text helpers, the HTML table, loading a
 * definition, and when and what it sends. The first two tests call the helpers and the renderer
 * directly with fixed input. The others load a definition through the fixture, set the fake clock
 * and call NotificationDefinition_Work or NotificationDefinition_Send themselves, so each pass
 * happens at a known time. Outcomes are read from the definition's fields, the captured log and
 * g_Sent, where the fixture collects mails.
 */
#include "NotificationTestSupport.h"

#include "Libs/Notification/NotificationReport.h"
#include "Libs/VirtualDevice/VirtualPoint.h"
#include "Libs/wString/wString.h"

using namespace notificationtest;

namespace {

std::string Escaped(const char *source)
{
    wString text;
    // Starts with room for less than the longest expected result, which is 33 characters, so
    // appending has to cope with text that outgrows the first size.
    wString_Initialize(&text, 16);
    NotificationReport_AppendEscaped(&text, source);
    // The text is copied before the buffer is disposed of, and a buffer without text counts as
    // empty.
    std::string out = text.text ? text.text : "";
    wString_Dispose(&text);
    return out;
}

TEST(NotificationTexts, EscapingReplacementAndTimes)
{
    // Escaping does not look for text that is already escaped: "&amp;" turns into "&amp;amp;". A
    // value must therefore pass through it just once. Characters outside ASCII go through
    // unchanged.
    struct {
        const char *in, *out;
    } escapes[] = {
        {"<b>", "&lt;b&gt;"}, {"Tom & \"Jerry's\"", "Tom &amp; &quot;Jerry&#39;s&quot;"}, {"plain åäö", "plain åäö"},
        {"", ""}, {"&amp;", "&amp;amp;"},
    };
    for (const auto &c : escapes)
        EXPECT_EQ(Escaped(c.in), c.out) << c.in;
    EXPECT_EQ(Escaped(nullptr), "");

    // The size counts the terminator: with 6, "xlongvaluey" is cut to the five characters "xlong",
    // and with 4, "abcdef" to "abc". Each occurrence of the token is replaced, an empty value
    // removes it, and an empty token or an unfinished "{repor" leaves the source as it is.
    struct {
        const char *source, *token, *value;
        size_t size;
        const char *out;
    } replaced[] = {
        {"Report {report} ({generated})", "{report}", "Energy", 64, "Report Energy ({generated})"},
        {"{report}{report}", "{report}", "ab", 64, "abab"},
        {"x{report}y", "{report}", "", 64, "xy"},
        {"x{report}y", "", "v", 64, "x{report}y"},
        {"x{report}y", "{report}", "longvalue", 6, "xlong"},
        {"abcdef", "{report}", "v", 4, "abc"},
        {"{repor", "{report}", "v", 64, "{repor"},
    };
    for (const auto &c : replaced) {
        char out[64];
        NotificationDefinition_ReplaceToken(c.source, c.token, c.value, out, c.size);
        EXPECT_STREQ(out, c.out) << c.source << " " << c.size;
    }

    // A string is taken as it stands but cut to 31 characters, which with the terminator fill the
    // 32-byte buffer. An integer is read as milliseconds since 1970 and written to the minute;
    // 1740787200000 is 1 March 2025, midnight UTC. A fraction or null gives an empty text.
    struct {
        const char *json, *out;
    } times[] = {
        {"\"2025-03-01 00:00:00\"", "2025-03-01 00:00:00"},
        {"1740787200000", "2025-03-01 00:00"},
        {"\"0123456789012345678901234567890123456789\"", "0123456789012345678901234567890"},
        {"1.5", ""},
        {"null", ""},
    };
    for (const auto &c : times) {
        // Jansson accepts just an object or array at the top level unless told otherwise, and
        // these documents are bare values.
        json_t *value = json_loads(c.json, JSON_DECODE_ANY, nullptr);
        // The buffer is not initialised, so the empty results also show that a terminator is
        // written when there is no time to print.
        char out[32];
        NotificationReport_TimeToStr(value, out);
        EXPECT_STREQ(out, c.out) << c.json;
        json_decref(value);
    }
    char out[32];
    NotificationReport_TimeToStr(nullptr, out);
    EXPECT_STREQ(out, "");
}

// The February row is open and carries 999, far above the column's other figures. If it took part
// in the scaling, the bar for 12.5 would shrink from 160 px to about 2. The other rows bring a
// negative, a zero, a null, a very small and a very large figure.
const char *const kOutput =
    "{\"id\": \"x\", \"name\": \"Energy <m3>\", \"generated\": \"2025-04-10 12:07:30\", \"columns\": ["
    "{\"id\": \"a\", \"label\": \"<b>\", \"unit\": \"kWh\"}, {\"id\": \"b\", \"label\": \"Cost\", \"unit\": \"\"},"
    "{\"id\": \"c\", \"label\": \"Q&A's \\\"x\\\"\"}], \"rows\": ["
    "{\"period\": {\"start\": \"2025-01-01 00:00:00\"}, \"state\": \"closed\", \"values\": [12.5, -3, 0]},"
    "{\"period\": {\"start\": \"2025-02-01 00:00:00\"}, \"state\": \"open\", \"values\": [999, 5, 5]},"
    "{\"period\": {\"start\": \"2025-03-01 00:00:00\"}, \"state\": \"incomplete\", \"values\": [null, 1.5, 1e-6]},"
    "{\"period\": {\"start\": \"2025-04-01 00:00:00\"}, \"state\": \"closed\", \"values\": [6.25, 6, 123456789]}]}";

/* The table read back with python's html.parser: rows not "open" only,
 * "%g" figures, bars scaled per column, width 170 + 180 per column. */
TEST(NotificationReportRender, TheTableReadsBackAsTheOutputSays)
{
    InTempDir dir;
    json_t *output = vmtest::Json(kOutput);
    wString text;
    ASSERT_EQ(wString_Initialize(&text, 1024), 0);
    ASSERT_EQ(NotificationReport_RenderHtmlTable(output, &text), 0);
    std::string body = text.text;
    std::vector<std::string> lines = ReadTable(body, kOutput);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "ok") << body;
    // The largest magnitude in a column gets 160 px: 6.25 of 12.5 gives 80, and -3 against 6 gives
    // 80 in the negative colour. Zero has width 0, but 1e-6 still gets 1 px. The null shows a dash
    // and has no bar, so March lists two bars for three columns. The width is 170 + 3 * 180 = 710.
    std::vector<std::string> expected = {
        "title Energy <m3>",
        "generated 2025-04-10 12:07:30",
        "width 710",
        "head Period|<b> (kWh)|Cost|Q&A's \"x\"",
        "row 2025-01-01 00:00:00|12.5|-3|0 ; 160 #2563eb|80 #dc2626|0 #16a34a",
        "row 2025-03-01 00:00:00|\xE2\x80\x94|1.5|1e-06 ; 40 #0891b2|1 #16a34a",
        "row 2025-04-01 00:00:00|6.25|6|1.23457e+08 ; 80 #2563eb|160 #0891b2|160 #16a34a",
    };
    lines.pop_back();
    EXPECT_EQ(lines, expected);
    EXPECT_NE(body.find(">&lt;b&gt; (kWh)</th>"), std::string::npos);
    EXPECT_NE(body.find("&mdash;"), std::string::npos);
    EXPECT_NE(body.find("<tr style=\"background:#ffffff\"><td"), std::string::npos);
    size_t tbody = body.find("<tbody>");
    // First and last match being the same place means a single shaded row. Rows are numbered from
    // 0 in the output, open ones included, so February takes number 1 with it and April keeps
    // number 3.
    EXPECT_EQ(body.find("#fafafa", tbody), body.rfind("#fafafa")) << "only the row numbered 3 is odd and shown";
    // Needed beside the check above, because two failed searches would also compare equal.
    EXPECT_NE(body.find("#fafafa", tbody), std::string::npos);

    // The same buffer takes the second table, so the first one has to be emptied out of it.
    wString_Clear(&text);
    json_t *bare = vmtest::Json("{}");
    ASSERT_EQ(NotificationReport_RenderHtmlTable(bare, &text), 0);
    EXPECT_EQ(ReadTable(text.text, "{}").back(), "ok") << "no name: \"Report\", no columns: 170";
    EXPECT_EQ(NotificationReport_RenderHtmlTable(nullptr, &text), -1);
    EXPECT_EQ(NotificationReport_RenderHtmlTable(bare, nullptr), -1);
    json_decref(bare);
    json_decref(output);
    wString_Dispose(&text);
}

struct NotificationDefinitionTest : NotificationFixture {};

TEST_F(NotificationDefinitionTest, RefusedDocumentsAndTheRecipientsKept)
{
    // Each way of refusing a document has its own code, and an empty log text means that no
    // message is checked. The last two cases carry a valid id so that they get as far as the
    // interval.
    struct Case {
        std::string document;
        int code;
        std::string log;
    } cases[] = {
        {"{}", -2, "NotificationDefinition: Missing 'id' field"},
        {"{\"id\": \"nope\"}", -3, "NotificationDefinition: Invalid id 'nope'"},
        {"{\"id\": \"" + std::string(kNotificationId) + "\", \"name\": \"N\", \"interval\": \"hourly\"}", -4,
         "NotificationDefinition 'N': Failed to parse interval"},
        {"{\"id\": \"" + std::string(kNotificationId) + "\", \"interval\": 0}", -5, ""},
    };
    for (const Case &c : cases) {
        // Cleared for each case so that a message from an earlier one cannot satisfy the check.
        log.lines.clear();
        json_t *document = vmtest::Json(c.document);
        NotificationDefinition *n = nullptr;
        EXPECT_EQ(NotificationDefinition_InitializePtr(document, &n), c.code) << c.document;
        json_decref(document);
        if (!c.log.empty()) {
            EXPECT_TRUE(Logged(c.log)) << c.log;
        }
    }
    log.lines.clear();
    // Of six entries two are kept, closed up and in their order. The number, the empty string,
    // "nope" and an id with one character too many are dropped without refusing the document.
    NotificationDefinition *n = Notification("\"name\": \"N\", \"recipients\": [\"" + std::string(kAlice) +
                                             "\", 7, \"\", \"nope\", \"" + kBob + "x\", \"" + kBob + "\"]");
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->recipientCount, 2);
    EXPECT_STREQ(n->recipients[0].text, kAlice);
    EXPECT_STREQ(n->recipients[1].text, kBob);
    EXPECT_TRUE(Logged("NotificationDefinition 'N': skipping invalid recipient 'nope'"));
    EXPECT_TRUE(Logged("NotificationDefinition 'N': skipping invalid recipient '" + std::string(kBob) + "x'"));
    // A definition without recipients still loads, with a warning, and shows the defaults: title
    // "Notification" and a monthly interval.
    NotificationDefinition *none = Notification("\"name\": \"M\"");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(Logged("NotificationDefinition 'M': no valid recipients"));
    EXPECT_STREQ(none->title, "Notification");
    EXPECT_STREQ(CalendarInterval_TypeName(none->interval.kind), "monthly");
}

/* The first send: the next period start plus the offset, never one that
 * had begun when the notification was loaded; then one send each period. */
TEST_F(NotificationDefinitionTest, SchedulePlacesTheFirstSendAfterLoadAndSendsEachPeriod)
{
    // An offset of 28800000 ms is 8 hours. Loaded at 09:00, today's 08:00 has passed and the first
    // send is tomorrow; loaded at 07:00, it is still today. The 2-hour offset falls on 30 March
    // 2025, the day European summer time begins. A negative offset counts as none.
    struct Case {
        std::string extra;
        std::string loaded, first, second;     /* local times */
    } cases[] = {
        {"", "2025-04-10 12:07", "2025-05-01 00:00", "2025-06-01 00:00"},
        {"\"interval\": \"daily\", \"scheduleOffsetMs\": 28800000", "2025-04-10 09:00", "2025-04-11 08:00",
         "2025-04-12 08:00"},
        {"\"interval\": \"daily\", \"scheduleOffsetMs\": 28800000", "2025-04-10 07:00", "2025-04-10 08:00",
         "2025-04-11 08:00"},
        {"\"interval\": \"daily\", \"scheduleOffsetMs\": 7200000", "2025-03-29 12:00", "2025-03-30 02:00",
         "2025-03-31 02:00"},
        {"\"interval\": \"daily\", \"scheduleOffsetMs\": -5", "2025-04-10 09:00", "2025-04-11 00:00",
         "2025-04-12 00:00"},
    };
    for (const Case &c : cases) {
        std::vector<uint64_t> t = ZoneTimes({c.loaded, c.first, c.second});
        // The wall clock is set before loading because the first send is placed relative to the
        // load time.
        clock.SetWall(t[0]);
        g_Sent.clear();
        NotificationDefinition *n = Notification(c.extra + (c.extra.empty() ? "" : ", ") + "\"recipients\": [\"" +
                                                 kAlice + "\"]");
        ASSERT_NE(n, nullptr);
        // The first pass places the next send and sends nothing.
        NotificationDefinition_Work(n, clock.mono);
        EXPECT_EQ(n->nextSend, t[1]) << c.extra << " " << c.loaded;
        // One millisecond early nothing goes out; at the exact time it does. The second pass at
        // that same time sends nothing more, because the first has already moved nextSend on by a
        // period.
        clock.SetWall(t[1] - 1);
        NotificationDefinition_Work(n, clock.mono);
        EXPECT_TRUE(g_Sent.empty());
        clock.SetWall(t[1]);
        NotificationDefinition_Work(n, clock.mono);
        NotificationDefinition_Work(n, clock.mono);
        EXPECT_EQ(g_Sent.size(), 1u) << c.extra;
        EXPECT_EQ(n->nextSend, t[2]) << c.extra;
        EXPECT_EQ(n->lastSent, t[1]);
        EXPECT_EQ(n->lastStatus, 0);
        // The fixture's list holds this definition too, so it is taken out before being disposed
        // of here; otherwise the list would keep a pointer to freed memory.
        notifications.pop_back();
        NotificationDefinition_DisposePtr(&n);
    }
}

/* After the clock jumps ahead by many periods: one send, and the next
 * one placed after the present. */
TEST_F(NotificationDefinitionTest, AClockJumpSendsOnceAndPlacesTheNextSendAfterNow)
{
    NotificationDefinition *n =
        Notification("\"interval\": \"daily\", \"recipients\": [\"" + std::string(kAlice) + "\"]");
    NotificationDefinition_Work(n, clock.mono);
    // Some forty daily sends fall inside the jump. The fifty passes that follow would expose any
    // attempt to make up for them one by one.
    clock.SetWall(kNow + 40 * kDay);
    for (int pass = 0; pass < 50; pass++) {
        clock.Advance(20);
        NotificationDefinition_Work(n, clock.mono);
    }
    EXPECT_EQ(g_Sent.size(), 1u);
    EXPECT_GT(n->nextSend, clock.wall);
    EXPECT_LE(n->nextSend, clock.wall + kDay);
}

/* Title and message with the report's name and generation time; the
 * values HTML-escaped in the body, the message's own HTML kept; every
 * recipient tried when one fails; the states of a send. */
TEST_F(NotificationDefinitionTest, SendFillsTheTokensEscapesTheValuesAndRecordsTheStatus)
{
    std::string folder = "reports/output/" + std::string(kReportId);
    ASSERT_EQ(Folder_Create(folder.c_str()), 0);
    std::string output = "{\"name\": \"Energy\", \"generated\": \"2025-03-01 00:05:00\", \"columns\": "
                         "[{\"label\": \"kWh\"}], \"rows\": [{\"period\": {\"start\": \"2025-02-01 00:00:00\"}, "
                         "\"state\": \"closed\", \"values\": [4]}]}";
    // The newer output is written first, so picking the file written last would give "Older". The
    // period start in the name decides.
    WriteWholeFile(folder + "/2025-03-01_00-00-00.json", output);
    WriteWholeFile(folder + "/2025-02-01_00-00-00.json", "{\"name\": \"Older\"}");
    NotificationDefinition *n = Notification(
        "\"name\": \"N\", \"report\": \"" + std::string(kReportId) +
        "\", \"title\": \"Report {report} ({generated})\", \"message\": \"<i>{report}</i> & {generated}\", "
        "\"recipients\": [\"" + kAlice + "\", \"" + kBob + "\"]");
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(NotificationDefinition_Send(n), 0);
    ASSERT_EQ(g_Sent.size(), 2u);
    EXPECT_EQ(g_Sent[0].recipient, kAlice);
    EXPECT_EQ(g_Sent[1].recipient, kBob);
    EXPECT_EQ(g_Sent[0].title, "Report Energy (2025-03-01 00:05:00)");
    const std::string &body = g_Sent[0].body;
    // The message's own markup and its bare ampersand stay as they are; escaping applies to the
    // values put in for the tokens.
    EXPECT_EQ(body.rfind("<p style=\"font-family:Arial,Helvetica,sans-serif\"><i>Energy</i> & 2025-03-01 00:05:00</p>",
                         0),
              0u)
        << body;
    EXPECT_EQ(ReadTable(body.substr(body.find("</p>") + 4), output).back(), "ok");

    /* A report name with markup reaches the body escaped. */
    WriteWholeFile(folder + "/2025-04-01_00-00-00.json", "{\"name\": \"<script>x</script>\", \"generated\": 5}");
    g_Sent.clear();
    // Makes the send to the first recipient fail. g_Sent then holds the second recipient's mail
    // alone, and the call returns -3 although one mail went out.
    g_FailFor = kAlice;
    EXPECT_EQ(NotificationDefinition_Send(n), -3);
    ASSERT_EQ(g_Sent.size(), 1u) << "the second recipient is still sent to";
    // The title is plain text and keeps the markup as written, while the body carries the same
    // name escaped.
    EXPECT_EQ(g_Sent[0].title, "Report <script>x</script> (5)");
    EXPECT_EQ(g_Sent[0].body.find("<script>"), std::string::npos);
    EXPECT_NE(g_Sent[0].body.find("<i>&lt;script&gt;x&lt;/script&gt;</i> & 5"), std::string::npos);
    EXPECT_TRUE(Logged("NotificationDefinition 'N': send to '" + std::string(kAlice) + "' failed (-2)"));
    EXPECT_EQ(n->lastStatus, -3);

    // The two ways to have no output: "../output" is not an id and gives -1, a valid id without
    // generated files gives -3. In both cases the mail is still sent with the tokens emptied, so
    // "R {report}|{generated}" becomes "R |". With no message either, the body is empty.
    struct Case {
        std::string report;
        int rc;
    } missing[] = {{"../output", -1}, {kOther, -3}};
    for (const Case &c : missing) {
        g_Sent.clear();
        g_FailFor.clear();
        log.lines.clear();
        NotificationDefinition *other = Notification("\"name\": \"O\", \"report\": \"" + c.report +
                                                     "\", \"title\": \"R {report}|{generated}\", \"recipients\": [\"" +
                                                     kAlice + "\"]");
        EXPECT_EQ(NotificationDefinition_Send(other), 0);
        ASSERT_EQ(g_Sent.size(), 1u);
        EXPECT_EQ(g_Sent[0].title, "R |");
        EXPECT_EQ(g_Sent[0].body, "") << "no table";
        EXPECT_TRUE(Logged("NotificationDefinition 'O': no generated output for report '" + c.report + "' (rc=" +
                           std::to_string(c.rc) + ")"));
        notifications.pop_back();
        NotificationDefinition_DisposePtr(&other);
    }

    NotificationDefinition *lonely = Notification("\"name\": \"L\"");
    EXPECT_EQ(NotificationDefinition_Send(lonely), -2);
    EXPECT_TRUE(Logged("NotificationDefinition 'L': no recipients \xE2\x80\x94 nothing to send"));
    g_AuthClient = nullptr;
    EXPECT_EQ(NotificationDefinition_Send(n), -1);
    EXPECT_TRUE(Logged("NotificationDefinition 'N': no Auth client \xE2\x80\x94 cannot send"));
    // A send that could not be tried is recorded as well: the status takes the error code and
    // lastSent the current time.
    EXPECT_EQ(n->lastStatus, -1);
    EXPECT_EQ(n->lastSent, clock.wall);
}

TEST_F(NotificationDefinitionTest, TheTriggerSendsOnceWithinASecond)
{
    NotificationDefinition *n = Notification("\"recipients\": [\"" + std::string(kAlice) + "\"]");
    // The point lives on this function's stack and the definition merely refers to it, so the link
    // is cut at the end, before the point goes away.
    VirtualPoint trigger{};
    n->triggerPoint = &trigger;
    // Places the timed send far ahead, so every mail counted below comes from the trigger.
    NotificationDefinition_Work(n, clock.mono);     /* placed */
    struct Step {
        uint64_t after;
        uint8_t value;
        size_t sent;
    } steps[] = {{20, 1, 1}, {20, 0, 1}, {300, 1, 1}, {700, 1, 1}, {20, 0, 1}, {20, 1, 2}};
    for (const Step &s : steps) {
        clock.Advance(s.after);
        // An off step writes only if the value is still on; if a pass has already put it back,
        // there is nothing to change.
        if (s.value || ComValue_ToBool(&trigger.receivedValue)) {
            trigger.receivedValue.type = BOOL;
            trigger.receivedValue.value[0] = s.value;
        }
        NotificationDefinition_Work(n, clock.mono);
        EXPECT_EQ(g_Sent.size(), s.sent) << "after " << s.after;
    }
    // The last step wrote 1, so a false here shows that the pass itself reset the trigger.
    EXPECT_FALSE(ComValue_ToBool(&trigger.receivedValue));
    n->triggerPoint = nullptr;
}

} // namespace
