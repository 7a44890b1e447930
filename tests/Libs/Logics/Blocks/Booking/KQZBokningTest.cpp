/* The booking block as the booking server meets it: the request it sends,
 * the answers it takes or refuses, when it polls, the setpoint chosen by a
 * booking's heat code through a booking's life, settings it refuses, and
 * its disposal while a request is out. */
#include "BookingTestSupport.h"

#include <math.h>

namespace {

using namespace blocktest;

struct KQZBokning : BookingTest {};

struct RequestCase {
    const char *url;
    const char *calendar;       /* as written in the document's JSON */
    const char *parsed;         /* as the server reads it */
    const char *path;
    const char *body;
};

TEST_F(KQZBokning, PostsGetNextForItsCalendarToItsPath)
{
    const RequestCase cases[] = {
        {"api/booking", "cal-a", "cal-a", "/api/booking", "{\"method\":\"getNext\",\"uuid\":\"cal-a\"}"},
        {"/api/booking", "cal-b", "cal-b", "/api/booking", "{\"method\":\"getNext\",\"uuid\":\"cal-b\"}"},
        {"", "cal-c", "cal-c", "/", "{\"method\":\"getNext\",\"uuid\":\"cal-c\"}"},
        /* Quotes and backslashes stay inside the uuid's text. */
        {"x", "q\\\"u\\\\o\\\",\\\"method\\\":\\\"drop", "q\"u\\o\",\"method\":\"drop", "/x",
         "{\"method\":\"getNext\",\"uuid\":\"q\\\"u\\\\o\\\",\\\"method\\\":\\\"drop\"}"},
    };
    std::vector<std::string> blocks;
    int id = 1;
    for (const RequestCase &c : cases) {
        blocks.push_back(Block(id++, 608,
                               "{\"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(server.port) +
                                   ", \"URL\": \"" + c.url + "\", \"UUID\": \"" + c.calendar + "\"}"));
    }
    Logic *logic = Load(Program(blocks));
    Tick(logic, 2);
    ASSERT_TRUE(Booking_EndRequests(&clock.mono));
    std::string logged;
    for (const std::string &text : log.Texts())
        logged += text + "\n";
    ASSERT_TRUE(server.WaitForRequests(4)) << logged;
    for (const RequestCase &c : cases) {
        const BookingRequest *seen = nullptr;
        for (const BookingRequest &r : server.requests)
            if (r.uuid == c.parsed)
                seen = &r;
        ASSERT_NE(seen, nullptr) << c.parsed;
        EXPECT_EQ(seen->path, c.path) << c.url;
        EXPECT_EQ(seen->body, c.body) << c.parsed;
        EXPECT_EQ(seen->contentLength, std::to_string(strlen(c.body)));
    }
}

struct ReplyCase {
    const char *calendar;
    const char *reply;
    int status;
    uint8_t hasBooking;
    const char *title;
    const char *logged;         /* an ERR line of the block, or "" */
};

/* Each answer to a block that knows no booking yet. */
TEST_F(KQZBokning, TakesTheServersAnswers)
{
    uint32_t start = WallSeconds() + 3600, end = start + 7200;
    std::string coming = BookingReply(start, end, 0, "M\\u00f6te");
    std::string untitled = BookingReply(start, end, 0);
    const ReplyCase cases[] = {
        {"good", coming.c_str(), 200, 1, "M\xc3\xb6te", ""},
        {"untitled", untitled.c_str(), 200, 1, "Extern bokning", ""},
        {"none", "{\"success\": 1}", 200, 0, "Ingen bokning", ""},
        {"error", "{\"success\": 7}", 200, 0, "Ingen bokning",
         "Logics_KQZBokning: Failed to fetch data. Server responded with error: 7"},
        {"junk", "<html>busy</html>", 200, 0, "Ingen bokning", "JSON error: "},
        {"silent", "{\"title\": \"ignored\"}", 200, 0, "Ingen bokning", ""},
        {"failing", coming.c_str(), 500, 0, "Ingen bokning", ""},
    };
    std::vector<std::string> blocks;
    int id = 1;
    for (const ReplyCase &c : cases) {
        server.Answer(c.calendar, c.reply, c.status);
        blocks.push_back(Booking(id++, c.calendar));
    }
    Logic *logic = Load(Program(blocks));
    Tick(logic, 2);
    Settle(logic);
    id = 1;
    for (const ReplyCase &c : cases) {
        SCOPED_TRACE(c.calendar);
        EXPECT_EQ(Flag(logic, id, "HasBooking"), c.hasBooking);
        EXPECT_EQ(Text(logic, id, "NextTitle"), c.title);
        if (c.hasBooking)
            EXPECT_EQ(Dec(logic, id, "TimeToStart"), 3600 - 3) << "three seconds after the load";
        else
            EXPECT_EQ(Dec(logic, id, "TimeToStart"), 4294967295.0);
        id++;
        if (!c.logged[0])
            continue;
        int found = 0;
        for (const LoggedLine &line : log.lines)
            found += line.level == NLOG_LEVEL_ERR && line.tag == "KQZBokning" && line.message.rfind(c.logged, 0) == 0;
        EXPECT_EQ(found, 1) << c.logged;
    }
}

/* A booking once known stays through answers that fail in every way, and
 * goes only when the server says there is none. */
TEST_F(KQZBokning, KeepsItsBookingUntilTheServerSaysThereIsNone)
{
    uint32_t start = WallSeconds() + 7200;
    server.Answer("cal", BookingReply(start, start + 3600, 0, "Kurs"));
    Logic *logic = Load(Program({Booking(1, "cal", ", \"UpdateInterval\": 60")}));
    Tick(logic, 2);
    Settle(logic);
    ASSERT_EQ(Flag(logic, 1, "HasBooking"), 1);
    const std::pair<const char *, int> failing[] = {{"{\"success\": 3}", 200}, {"not json", 200},
                                                    {"{\"success\": \"zero\"}", 200}, {"{}", 503}};
    for (const auto &answer : failing) {
        server.Answer("cal", answer.first, answer.second);
        Tick(logic, 60);
        Settle(logic);
        EXPECT_EQ(Flag(logic, 1, "HasBooking"), 1) << answer.first;
        EXPECT_EQ(Text(logic, 1, "NextTitle"), "Kurs") << answer.first;
    }
    server.Answer("cal", "{\"success\": 1}");
    Tick(logic, 60);
    Settle(logic);
    EXPECT_EQ(Flag(logic, 1, "HasBooking"), 0);
    EXPECT_EQ(Text(logic, 1, "NextTitle"), "Ingen bokning");
    EXPECT_EQ(Text(logic, 1, "InfoText"), "") << "no count-down left standing";
    EXPECT_EQ(server.Count("cal"), 6);

    /* A booking without a title after that is an outside one, not "none". */
    server.Answer("cal", BookingReply(start, start + 3600, 0));
    Tick(logic, 60);
    Settle(logic);
    EXPECT_EQ(Flag(logic, 1, "HasBooking"), 1);
    EXPECT_EQ(Text(logic, 1, "NextTitle"), "Extern bokning");
}

struct HeatCase {
    int heat;
    bool inputs;        /* every setpoint input connected, else only SetpHigh */
    double setpoint;
};

/* SetpHigh 21, SetpLow 18, SetpClean 15, Setpoint1..5 31..35, SetpMax 22. */
TEST_F(KQZBokning, ChoosesTheSetpointByHeatCodeThroughTheBookingsLife)
{
    const HeatCase cases[] = {
        {-1, true, 18},  {-1, false, 21}, {-3, true, 15},  {-3, false, 21}, {-4, true, 31}, {-6, true, 33},
        {-8, true, 35},  {-8, false, 21}, {-2, true, 21},  {0, true, 21},   {-9, true, 21}, {25, true, 22},
        {25, false, 25}, {19, true, 19},
    };
    double values[9] = {21, 18, 15, 31, 32, 33, 34, 35, 22};
    const char *names[9] = {"SetpHigh", "SetpLow", "SetpClean", "Setpoint1", "Setpoint2",
                            "Setpoint3", "Setpoint4", "Setpoint5", "SetpMax"};
    /* The first check comes three seconds after the load. */
    uint32_t start = WallSeconds() + 3 + 3600, end = start + 7200;
    std::vector<std::string> blocks;
    int id = 1;
    for (const HeatCase &c : cases) {
        std::string calendar = "heat" + std::to_string(id);
        server.Answer(calendar, BookingReply(start, end, c.heat, "Match"));
        blocks.push_back(Booking(id++, calendar));
    }
    Logic *logic = Load(Program(blocks));
    id = 1;
    for (const HeatCase &c : cases) {
        for (int i = 0; i < (c.inputs ? 9 : 1); i++)
            Connect(logic, (uint32_t)id, "DEC", names[i], &values[i]);
        id++;
    }
    Tick(logic, 2);
    Settle(logic);

    /* An hour before the start. */
    id = 1;
    for (const HeatCase &c : cases) {
        SCOPED_TRACE("heat " + std::to_string(c.heat) + (c.inputs ? " all inputs" : " SetpHigh only"));
        EXPECT_EQ(Flag(logic, id, "HasBooking"), 1);
        EXPECT_EQ(Flag(logic, id, "Active"), 0);
        EXPECT_EQ(Dec(logic, id, "TimeToStart"), 3600);
        EXPECT_EQ(Dec(logic, id, "TimeToEnd"), 3600 + 7200);
        EXPECT_EQ(Text(logic, id, "InfoText"), "Bokad om: 1h 0m 0s");
        EXPECT_EQ(Text(logic, id, "NextTitle"), "Match");
        EXPECT_EQ(Dec(logic, id, "NextSetpoint"), c.setpoint);
        id++;
    }
    /* Running, an hour before the end: the setpoint stays. */
    Tick(logic, 3600 + 3600);
    Settle(logic);
    for (uint32_t i = 1; i <= sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(Flag(logic, i, "Active"), 1);
        EXPECT_EQ(Dec(logic, i, "TimeToStart"), 0);
        EXPECT_EQ(Dec(logic, i, "TimeToEnd"), 3600 - 1);
        EXPECT_EQ(Text(logic, i, "InfoText"), "Avslutas om 59m 59s");
        EXPECT_EQ(Dec(logic, i, "NextSetpoint"), cases[i - 1].setpoint);
    }
    /* A minute past the end. */
    Tick(logic, 3600 + 60);
    for (uint32_t i = 1; i <= sizeof(cases) / sizeof(cases[0]); i++) {
        EXPECT_EQ(Flag(logic, i, "HasBooking"), 0);
        EXPECT_EQ(Flag(logic, i, "Active"), 0);
        EXPECT_EQ(Dec(logic, i, "TimeToEnd"), 4294967295.0);
        EXPECT_EQ(Text(logic, i, "NextTitle"), "Ingen bokning");
        EXPECT_EQ(Text(logic, i, "InfoText"), "");
        EXPECT_EQ(Dec(logic, i, "NextSetpoint"), 21);
    }
}

/* The first poll two seconds after creation, then one per interval; a
 * request still out puts the poll off by ten seconds at a time, and a
 * request that timed out lets the next poll follow at the interval. */
TEST_F(KQZBokning, PollsAtItsIntervalAndPutsOffWhileARequestIsOut)
{
    server.Hang("slow");
    Logic *logic = Load(Program({Booking(1, "slow", ", \"UpdateInterval\": 60")}));
    Tick(logic, 1);
    EXPECT_EQ(server.Count("slow"), 0) << "not before two seconds";
    Tick(logic, 1);
    for (int i = 0; i < 50 && server.Count("slow") == 0; i++)
        Step();
    EXPECT_EQ(server.Count("slow"), 1);
    Tick(logic, 60);                        /* due, still out: put off to +10 s */
    Tick(logic, 9);
    for (int i = 0; i < 20; i++)
        Step();
    EXPECT_EQ(server.Count("slow"), 1);
    /* 20 s without an answer end the request on the monotonic clock. */
    clock.Advance(20001);
    ASSERT_TRUE(Booking_EndRequests(&clock.mono));
    server.Answer("slow", "{\"success\": 1}");
    Tick(logic, 1);                         /* past +72, the put-off poll */
    ASSERT_TRUE(Booking_EndRequests(&clock.mono));
    EXPECT_EQ(server.Count("slow"), 2);
    Tick(logic, 59);
    ASSERT_TRUE(Booking_EndRequests(&clock.mono));
    EXPECT_EQ(server.Count("slow"), 2) << "the interval runs from the last poll";
    Tick(logic, 1);
    ASSERT_TRUE(Booking_EndRequests(&clock.mono));
    EXPECT_EQ(server.Count("slow"), 3);
}

TEST_F(KQZBokning, WithoutACalendarWarnsAtEveryPollAndAsksNothing)
{
    Logic *logic = Load(Program({Booking(1, "", ", \"UpdateInterval\": 30")}));
    for (int i = 0; i < 4; i++)
        Tick(logic, i == 0 ? 2 : 30);
    server.Pump(200);
    EXPECT_TRUE(server.requests.empty());
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "KQZBokning", "Warning! No Schedule-UUID set for Logics_KQZBokning!"), 4);
}

/* A setting that could add a line or a header to the request is refused
 * once at creation; the block never asks. */
TEST_F(KQZBokning, RefusesAnAddressOrPathWithSpacesOrControlCharacters)
{
    const char *cases[] = {
        "\"Address\": \"127.0.0.1 \"",
        "\"Address\": \"127.0.0.1\\r\\nX-Injected: 1\"",
        "\"URL\": \"api/booking HTTP/1.0\\r\\nHost: other\"",
        "\"URL\": \"api/\\tbooking\"",
        "\"URL\": \"api/\\u007fbooking\"",
    };
    std::vector<std::string> blocks;
    int id = 1;
    for (const char *setting : cases)
        blocks.push_back(Booking(id++, "cal", std::string(", ") + setting));
    Logic *logic = Load(Program(blocks));
    ASSERT_NE(logic, nullptr);
    for (int i = 0; i < 3; i++)
        Tick(logic, i == 0 ? 2 : 300);
    server.Pump(200);
    EXPECT_TRUE(server.requests.empty());
    for (id = 1; id <= 5; id++) {
        char text[160];
        snprintf(text, sizeof(text),
                 "Logics_KQZBokning #%d: \"Address\" or \"URL\" holds spaces or control characters or is too long; "
                 "the block does not poll",
                 id);
        EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "KQZBokning", text), 1) << cases[id - 1];
        EXPECT_EQ(Text(logic, (uint32_t)id, "NextTitle"), "Ingen bokning");
    }
}

/* The HTTP client cannot be cancelled: a reply, slow or timed out, that
 * comes after the program is gone frees its own record and touches
 * nothing else (the sanitizers watch both). */
TEST_F(KQZBokning, AReplyAfterTheProgramIsGoneTouchesNothing)
{
    server.Answer("late", BookingReply(WallSeconds() + 100, WallSeconds() + 200, 0, "Late"), 200, 300);
    server.Hang("never");
    Logic *logic = Load(Program({Booking(1, "late"), Booking(2, "never")}));
    Tick(logic, 2);
    for (int i = 0; i < 100 && (server.Count("late") == 0 || server.Count("never") == 0); i++)
        Step();
    ASSERT_EQ(server.Count("late"), 1);
    ASSERT_EQ(server.Count("never"), 1);
    Unload(logic);
    /* The slow answer arrives; the hanging one times out. */
    Booking_EndRequests(&clock.mono, 2000);
    server.Pump(0);
    EXPECT_EQ(server.Count("late"), 1);
    clock.Advance(21000);
    ASSERT_TRUE(Booking_EndRequests(&clock.mono));
}

} // namespace

namespace {

using namespace blocktest;

/* No host: the HTTP client cannot even start the request, and the block
 * asks again ten seconds later instead of after its interval. */
TEST_F(KQZBokning, ARequestThatCannotStartIsTriedAgainTenSecondsLater)
{
    Logic *logic = Load(Program({Block(1, 608, "{\"Address\": \"\", \"UUID\": \"cal\", \"UpdateInterval\": 300}")}));
    auto failures = [&] {
        int n = 0;
        for (const LoggedLine &line : log.lines)
            n += line.tag == "SimpleHTTPClient" && line.level == NLOG_LEVEL_ERR;
        return n;
    };
    std::vector<int> tries;
    for (int second = 1; second <= 25; second++) {
        int before = failures();
        Tick(logic, 1);
        if (failures() > before)
            tries.push_back(second);
    }
    EXPECT_EQ(tries, (std::vector<int>{2, 12, 22}));
    EXPECT_FALSE(WebPeer_RequestsRunning());
}

} // namespace
