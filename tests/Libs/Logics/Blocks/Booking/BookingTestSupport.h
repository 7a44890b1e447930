/* A program of booking blocks against the stand-in server, ticked on the
 * test clock: each block asks for its own calendar uuid. */
#pragma once

#include "../BlockTestSupport.h"
#include "../BookingPeer.h"

#include "Libs/Logics/Blocks/Booking/BookingBlocks.h"
#include "Libs/wString/wString.h"

namespace blocktest {

struct BookingTest : BlockTest {
    BookingServer server;

    void SetUp() override
    {
        BlockTest::SetUp();
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override
    {
        WebPeer_EndRequests(&clock.mono);
        BlockTest::TearDown();
    }
    /* A booking block asking for calendar at the server; more: further
     * settings (", \"Key\": value"). */
    std::string Booking(int id, const std::string &calendar, const std::string &more = "",
                        const std::string &input = "[]")
    {
        return Block(id, 608,
                     "{\"Address\": \"127.0.0.1\", \"Port\": " + std::to_string(server.port) +
                         ", \"URL\": \"api/booking\", \"UUID\": \"" + calendar + "\"" + more + "}",
                     input);
    }
    /* One program turn seconds after the last one (a tick when at least a
     * second has passed). */
    void Tick(Logic *logic, double seconds) { Turn(logic, clock.mono + (uint64_t)(seconds * 1000.0)); }
    /* The requests out go and come back, then a tick shows their answers. */
    void Settle(Logic *logic)
    {
        ASSERT_TRUE(Booking_EndRequests(&clock.mono));
        Tick(logic, 1);
    }
    uint32_t WallSeconds() const { return (uint32_t)(clock.wall / 1000); }

    uint8_t Flag(Logic *logic, uint32_t id, const char *name) { return *Output<uint8_t>(logic, id, "BOOL", name); }
    double Dec(Logic *logic, uint32_t id, const char *name) { return *Output<double>(logic, id, "DEC", name); }
    std::string Text(Logic *logic, uint32_t id, const char *name)
    {
        wString *text = Output<wString>(logic, id, "STRING", name);
        return text->text ? std::string(text->text, text->length) : "";
    }
};

/* A reply with a booking from start to end (wall seconds). */
inline std::string BookingReply(uint32_t start, uint32_t end, int heat, const std::string &title = "")
{
    std::string text = "{\"success\": 0, \"start\": " + std::to_string(start) + ", \"end\": " + std::to_string(end) +
                       ", \"heat\": " + std::to_string(heat);
    if (!title.empty())
        text += ", \"title\": \"" + title + "\"";
    return text + "}";
}

} // namespace blocktest
