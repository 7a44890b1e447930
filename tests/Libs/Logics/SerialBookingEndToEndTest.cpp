/* A program loaded on a "LOGIC" device that runs its own serial wCom stack
 * and follows a booking calendar: its stack exchanges a request and its
 * reply with the controller's own stack on the far end of a pty, and its
 * booking block follows the stand-in booking server through a day (coming,
 * running, over; setpoints by heat code; the Swedish texts), published on
 * the device's points. The program is removed while a booking request is
 * out; the late end of that request touches nothing. */
#include "Blocks/BookingPeer.h"
#include "Blocks/WcomPeers.h"
#include "LogicTestSupport.h"

#include <time.h>

namespace {

using namespace logictest;

constexpr uint64_t DAY = 1700006400ULL;    /* 2023-11-15 00:00:00 UTC */

std::string At(int hour, int minute = 0)
{
    return std::to_string(DAY + (uint64_t)hour * 3600 + (uint64_t)minute * 60);
}

struct SerialBookingDay : LogicTest {
    SandboxRoot root;
    blocktest::PtyPair pty;
    blocktest::FarEndStack far;
    blocktest::AboveStack above;
    blocktest::BookingServer server;
    uint64_t monoAtMidnight = 0;

    std::string ProgramText()
    {
        std::string booking = "{\"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(server.port) +
                              ", \"URL\": \"api/booking\", \"UUID\": \"hall\", \"UpdateInterval\": 300}";
        return Program({
            Block(1, 1101, "{\"Port\": \"/dev/ttyUSB7\", \"Baud\": 115200}"),
            Block(2, 1112, "{}", "[" + Wire("CARRIER_LINE", "Carrier", "Carrier", 1) + "]"),
            Block(3, 1121, "{}", "[" + Wire("NETWORK_LINE", "Network", "Network", 2) + "]"),
            Block(4, 4, "{\"Scope\": 3, \"Name\": \"High\", \"Value\": 21}"),
            Block(5, 4, "{\"Scope\": 3, \"Name\": \"Low\", \"Value\": 18}"),
            Block(6, 4, "{\"Scope\": 3, \"Name\": \"Max\", \"Value\": 22}"),
            Block(7, 608, booking,
                  "[" + Wire("DEC", "SetpHigh", "Output", 4) + ", " + Wire("DEC", "SetpLow", "Output", 5) + ", " +
                      Wire("DEC", "SetpMax", "Output", 6) + "]"),
            Block(8, 5, "{\"Scope\": 3, \"Name\": \"Setpoint\"}", "[" + Wire("DEC", "Input", "NextSetpoint", 7) + "]"),
            Block(9, 7, "{\"Scope\": 3, \"Name\": \"Info\"}", "[" + Wire("STRING", "Input", "InfoText", 7) + "]"),
        });
    }

    /* The program's turn at a time of the day (wall) and the worker in
     * real time until the booking requests out have ended. */
    void TurnAt(Logic *logic, uint64_t secondsOfDay)
    {
        clock.wall = (DAY + secondsOfDay) * 1000;
        Turn(logic, monoAtMidnight + secondsOfDay * 1000);
        if (WebPeer_RequestsRunning()) {
            ASSERT_TRUE(blocktest::Booking_EndRequests(&clock.mono));
        }
    }
    /* Runs the day on, a turn every ten seconds, to the given time. */
    void RunTo(Logic *logic, int hour, int minute = 0)
    {
        uint64_t until = (uint64_t)hour * 3600 + (uint64_t)minute * 60;
        uint64_t from = (clock.mono - monoAtMidnight) / 1000;
        for (uint64_t t = from + 10 - from % 10; t <= until; t += 10)
            TurnAt(logic, t);
    }
    /* Worker passes with the serial far end and the layer above, 1 ms of
     * monotonic time each, in real time for the pty. */
    bool Exchange(Logic *logic)
    {
        struct timespec pause = {0, 100000};
        for (int i = 0; i < 3000 && above.replies.empty(); i++) {
            clock.mono += 1;
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            if (i % 100 == 0)
                Logic_TaskWork(logic->task, now);
            wComTransport_Work(&above.transport, now);
            far.Step(now);
            nanosleep(&pause, nullptr);
        }
        return !above.replies.empty();
    }
    std::string Point(Logic *logic, const char *name)
    {
        VirtualPoint *point = nullptr;
        if (VirtualDevice_GetPoint(logic->device, name, &point) != 0)
            return "none";
        ComValue value;
        VirtualPoint_PeekValue(point, &value);
        return ComValue_ToString(&value);
    }
    template <typename T> T Get(Logic *logic, const char *kind, const char *name)
    {
        return *(T *)Output(logic, 7, kind, name);
    }
    std::string Text(Logic *logic, const char *name)
    {
        wString *text = (wString *)Output(logic, 7, "STRING", name);
        return text->text ? text->text : "";
    }
};

TEST_F(SerialBookingDay, ServesTheSerialStackAndFollowsTheBookingsOfADay)
{
    ASSERT_FALSE(pty.slavePath.empty());
    ASSERT_TRUE(pty.LinkAs(root.dir.path, "/dev/ttyUSB7"));
    far.Start(pty.master);
    ASSERT_TRUE(server.Start());
    server.Answer("hall", "{\"success\": 0, \"title\": \"Innebandy\", \"start\": " + At(10) + ", \"end\": " + At(12) +
                              ", \"heat\": -1}");
    clock.wall = DAY * 1000;
    monoAtMidnight = clock.mono;
    WriteWholeFile("hall.logic", ProgramText());
    json_t *document = json_load_file("hall.logic", 0, nullptr);
    ASSERT_NE(document, nullptr);
    Logic *logic = LoadOnDevice(vmtest::Text(document));
    json_decref(document);
    ASSERT_NE(logic, nullptr) << lastResult;
    ASSERT_EQ(logic->blocks.count, 9);

    /* One pass of its blocks completes the stack; then a request goes to
     * the far end over the pty and its reply comes back. */
    TurnAt(logic, 0);
    above.Attach((NetworkLine *)Output(logic, 3, "NETWORK_LINE", "Network"));
    above.Request("status", "are you there");
    ASSERT_TRUE(Exchange(logic));
    EXPECT_EQ(far.requests, std::vector<std::string>{"status are you there"});
    EXPECT_EQ(above.replies, std::vector<std::string>{"RESPONSE re:are you there"});
    std::vector<std::string> check = blocktest::CheckFrames({far.carrier.read}, true);
    ASSERT_FALSE(check.empty());
    EXPECT_EQ(check.back().rfind("OK ", 0), 0u) << check.back();

    /* 09:00, a booking from 10:00 to 12:00 with heat -1: the low setpoint. */
    RunTo(logic, 9);
    EXPECT_EQ(Get<uint8_t>(logic, "BOOL", "HasBooking"), 1);
    EXPECT_EQ(Get<uint8_t>(logic, "BOOL", "Active"), 0);
    EXPECT_EQ(Get<double>(logic, "DEC", "TimeToStart"), 3600);
    EXPECT_EQ(Text(logic, "NextTitle"), "Innebandy");
    EXPECT_EQ(Text(logic, "InfoText"), "Bokad om: 1h 0m 0s");
    EXPECT_EQ(Get<double>(logic, "DEC", "NextSetpoint"), 18);
    TurnAt(logic, 9 * 3600 + 1);
    EXPECT_EQ(Point(logic, "Info"), "STRING(Bokad om: 59m 59s)");
    EXPECT_EQ(Point(logic, "Setpoint"), "DOUBLE(18.0000)");

    /* 11:00, running. */
    RunTo(logic, 11);
    EXPECT_EQ(Get<uint8_t>(logic, "BOOL", "Active"), 1);
    EXPECT_EQ(Get<double>(logic, "DEC", "TimeToStart"), 0);
    EXPECT_EQ(Text(logic, "InfoText"), "Avslutas om 1h 0m 0s");

    /* 12:01, over: the high setpoint again. */
    RunTo(logic, 12, 1);
    EXPECT_EQ(Get<uint8_t>(logic, "BOOL", "HasBooking"), 0);
    EXPECT_EQ(Text(logic, "NextTitle"), "Ingen bokning");
    EXPECT_EQ(Text(logic, "InfoText"), "");
    EXPECT_EQ(Get<double>(logic, "DEC", "NextSetpoint"), 21);

    /* 12:30 the server has the next one, heat 25 held to SetpMax 22. */
    RunTo(logic, 12, 30);
    server.Answer("hall", "{\"success\": 0, \"title\": \"Konsert\", \"start\": " + At(14) + ", \"end\": " + At(15) +
                              ", \"heat\": 25}");
    RunTo(logic, 13);
    EXPECT_EQ(Text(logic, "NextTitle"), "Konsert");
    EXPECT_EQ(Text(logic, "InfoText"), "Bokad om: 1h 0m 0s");
    EXPECT_EQ(Get<double>(logic, "DEC", "NextSetpoint"), 22);
    RunTo(logic, 14, 30);
    EXPECT_EQ(Text(logic, "InfoText"), "Avslutas om 30m 0s");

    /* 15:30 nothing booked any more. */
    RunTo(logic, 15, 30);
    server.Answer("hall", "{\"success\": 1}");
    RunTo(logic, 23, 50);
    EXPECT_EQ(Get<uint8_t>(logic, "BOOL", "HasBooking"), 0);
    EXPECT_EQ(Text(logic, "NextTitle"), "Ingen bokning");
    EXPECT_EQ(Get<double>(logic, "DEC", "NextSetpoint"), 21);
    int polls = server.Count("hall");
    EXPECT_GE(polls, 24 * 12 - 2);
    EXPECT_LE(polls, 24 * 12 + 1) << "one poll each five minutes";

    /* The program goes while a booking request is out. */
    server.Hang("hall");
    for (uint64_t t = 23 * 3600 + 50 * 60 + 10; !WebPeer_RequestsRunning() && t < 86400; t += 10) {
        clock.wall = (DAY + t) * 1000;
        Turn(logic, monoAtMidnight + t * 1000);
    }
    ASSERT_TRUE(WebPeer_RunUntil(&clock.mono, [&] { return server.Count("hall") == polls + 1; }, 5000));
    ASSERT_TRUE(WebPeer_RequestsRunning()) << "the request is out, unanswered";
    above.Detach();
    Dispose(logic);
    clock.mono += 21000;
    ASSERT_TRUE(blocktest::Booking_EndRequests(&clock.mono));
    uint64_t now = clock.mono;
    StateMachineWorker_Work(&now);
    EXPECT_EQ(g_StateMachineWorker.prioTasks.count, 0) << "the link's task is gone";
}

} // namespace
