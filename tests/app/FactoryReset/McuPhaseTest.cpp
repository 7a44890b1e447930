/* The MCU phase on the test clock against a scripted board object: the
 * test plays the board's heartbeats (online, mode), its EEPROM reset's
 * outcome and the bootloader's answers to the erase. */
#include "FactoryResetTestSupport.h"

#include "LogCapture.h"

#include "Libs/Hardware/Hardware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string.h>

using namespace fr;

namespace {

int s_Finished;
void Finished(void) { s_Finished++; }

// A start other than zero makes the phase measure from the time it was given: an event at 2000 is
// played at clock 1002000.
const uint64_t T0 = 1000000;

// An online board in mode 2 with a model name and a linked client, from which the phase can run
// its full length; a case changes just what it is about. The phase goes on reading the board after
// Start, so a Board must outlive the Work calls. It must not be copied either, as
// hardware.bootloader points into the same object.
struct Board {
    Board()
    {
        memset(&hardware, 0, sizeof(hardware));
        memset(&client, 0, sizeof(client));
        hardware.role = HARDWARE_ROLE_MASTER;
        hardware.peerOnline = 1;
        hardware.mcuInfo.mode = 2;
        hardware.mcuInfo.modelID = 3;
        strcpy(hardware.mcuInfo.modelName, "PT");
        hardware.bootloader = &client;
    }
    Hardware hardware;
    QuintaraBootloaderClient client;
    uint64_t now = 0;                   /* the time of the event being played */
};

/* At a time after the start, the board does something; the phase is then
 * stepped. */
struct Event {
    // Milliseconds after the start. Run looks at the next event alone, so a list has to be in
    // ascending order.
    uint64_t at;
    std::function<void(Board &)> act;
};

struct McuPhase : ::testing::Test {
    void SetUp() override
    {
        FactoryResetMcu_ResetForTest();
        ResetSeams();
        s_Finished = 0;
    }
    void TearDown() override { FactoryResetMcu_ResetForTest(); }

    /* Steps every 100 ms until the hand-over (at most 200 s after the
     * start); the time it was reached, relative to the start. */
    uint64_t Run(Board &board, const std::vector<Event> &events)
    {
        size_t next = 0;
        for (uint64_t t = 0; t <= 200000; t += 100) {
            board.now = T0 + t;
            // Due events are played before the phase is stepped, so a heartbeat at 4000 can end
            // the phase at 4000 and not at 4100.
            while (next < events.size() && events[next].at <= t)
                events[next++].act(board);
            // Start may have handed over already. Without this check Work would run the finish and
            // move on to Done, and the loop would miss the hand-over; with it such a case returns
            // 0.
            if (FactoryResetMcu_GetState() == FactoryResetMcu_HandOver)
                return t;
            FactoryResetMcu_Work(T0 + t);
            if (FactoryResetMcu_GetState() == FactoryResetMcu_HandOver)
                return t;
        }
        // No case expects this value, so a phase that does not hand over fails its time check
        // instead of looping on.
        return UINT64_MAX;
    }
    LogCapture log;
};

void EepromDone(Board &b) { b.hardware.eraseState = Hardware_Erase_Done; }
/* A bootloader-mode heartbeat, as the client records it. */
void InBootloader(Board &b)
{
    b.hardware.mcuInfo.mode = 1;
    // The time stamp matters as much as the mode: the phase counts a heartbeat only when it came
    // after the accepted erase.
    b.client.lastHeartbeat = b.now;
}

const char *OVER = "Factory reset: MCU phase over (%s), handing over to the storage/OS reset";

std::string Over(const char *reason)
{
    char line[256];
    snprintf(line, sizeof(line), OVER, reason);
    return line;
}

} // namespace

TEST_F(McuPhase, EveryPathHandsOverOnceWithItsReason)
{
    struct Case {
        const char *name;
        std::function<void(Board &)> setup;
        // 0 lets the erase follow the EEPROM reset, provided the board also has a model name and a
        // client; -3 keeps the application, so the phase ends with the EEPROM reset.
        int romResult;
        std::vector<int> eraseResults;
        std::vector<Event> events;
        const char *reason;
        uint64_t handOverAt;          /* ms after the start */
        bool eepromRequested;
        int eraseCalls;
        std::vector<std::string> logs;
    };
    // The waits show in the times. With the EEPROM reset done at 2000 and no later heartbeat, the
    // phase ends at 2000 + 30000 = 32000. Done at 170000 it would end at 200000, so the ceiling at
    // 180000 comes first, with the same reason. The ten refusals put the accepted erase after the
    // heartbeat at 200, so it takes the one at 5000 to end that case.
    Case cases[] = {
        {"offline", [](Board &b) { b.hardware.peerOnline = 0; }, 0, {}, {}, "MCU offline, nothing to reset", 0,
         false, 0, {}},
        {"update running", [](Board &b) { b.client.state = QuintaraBootloaderClient_State_Programing; }, 0, {}, {},
         "firmware update in progress", 0, false, 0, {}},
        {"in its bootloader", [](Board &b) { b.hardware.mcuInfo.mode = 1; }, 0, {}, {},
         "MCU already in its bootloader", 0, false, 0, {}},
        {"no ROM image", nullptr, -3, {}, {{2000, EepromDone}}, "application kept", 2000, true, 0,
         {"Factory reset: no ROM firmware for PT v3 (production) on this unit, the MCU application is kept (EEPROM "
          "reset only)",
          "Factory reset: EEPROM reset requested, waiting for the MCU to format and reboot"}},
        {"no model name yet", [](Board &b) { b.hardware.mcuInfo.modelName[0] = 0; b.hardware.mcuInfo.beta = 1; },
         0, {}, {{500, EepromDone}}, "application kept", 500, true, 0,
         {"Factory reset: no ROM firmware for ? v3 (beta) on this unit, the MCU application is kept (EEPROM reset "
          "only)"}},
        {"no bootloader client", [](Board &b) { b.hardware.bootloader = nullptr; }, 0, {}, {{500, EepromDone}},
         "application kept", 500, true, 0, {}},
        {"erased", nullptr, 0, {}, {{2000, EepromDone}, {4000, InBootloader}}, "done", 4000, true, 1,
         {"Factory reset: MCU application erased, the MCU is in its bootloader"}},
        {"EEPROM reset failed", nullptr, 0, {},
         {{1000,
           [](Board &b) {
               // A failed EEPROM reset does not end the phase: the erase is still made once and
               // the heartbeat at 1500 completes it.
               b.hardware.eraseState = Hardware_Erase_Failed;
               b.hardware.eraseError = Hardware_EraseError_NoReturn;
           }},
          {1500, InBootloader}},
         "done", 1500, true, 1,
         {std::string("Factory reset: EEPROM reset failed (") + Hardware_EraseError_Str(Hardware_EraseError_NoReturn) +
          "), continuing"}},
        {"erase refused, then taken", nullptr, 0, {-3, -3}, {{100, EepromDone}, {1000, InBootloader}}, "done", 1000,
         true, 3, {"Factory reset: EraseApp refused (-3)", "Factory reset: EraseApp refused (-3)"}},
        {"client busy, erase waits", [](Board &b) { b.client.state = QuintaraBootloaderClient_State_Starting; }, 0,
         {}, {{100, EepromDone}, {5000, [](Board &b) { b.client.state = QuintaraBootloaderClient_State_ERRORWAIT; }},
               {6000, InBootloader}},
         "done", 6000, true, 1, {}},
        {"a bootloader-mode heartbeat before the erase counts for nothing", nullptr, 0,
         {-3, -3, -3, -3, -3, -3, -3, -3, -3, -3}, {{100, EepromDone}, {200, InBootloader}, {5000, InBootloader}},
         "done", 5000, true, 11, {}},
        {"the MCU rebooting through its bootloader during the EEPROM reset", nullptr, 0, {},
         {{1000, InBootloader}, {2000, EepromDone}}, "no bootloader-mode heartbeat after Erase", 32000, true, 1, {}},
        {"no heartbeat after the erase", nullptr, 0, {}, {{2000, EepromDone}}, "no bootloader-mode heartbeat after Erase",
         32000, true, 1, {}},
        {"ceiling during the EEPROM reset", nullptr, 0, {}, {}, "ceiling reached during the EEPROM reset", 180000,
         true, 0, {}},
        {"ceiling during the erase wait", nullptr, 0, {}, {{170000, EepromDone}},
         "no bootloader-mode heartbeat after Erase", 180000, true, 1, {}},
    };
    for (Case &c : cases) {
        // gtest runs SetUp once for the whole test, so every case repeats it by hand; the captured
        // log is not part of it and is cleared separately.
        SetUp();
        log.lines.clear();
        Board board;
        if (c.setup)
            c.setup(board);
        g_Seams.romResult = c.romResult;
        g_Seams.eraseResults = c.eraseResults;
        FactoryResetMcu_Start(&board.hardware, T0, Finished);
        EXPECT_EQ(c.eepromRequested, board.hardware.eraseState == Hardware_Erase_Sent) << c.name;
        // The hold is set even where the phase hands over at once, as with an offline MCU. With no
        // linked client the field keeps its zero.
        EXPECT_EQ(board.hardware.bootloader ? 1 : 0, board.client.hold) << c.name << ": automatic updates held";
        uint64_t at = Run(board, c.events);
        EXPECT_EQ(c.handOverAt, at) << c.name;
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset", Over(c.reason))) << c.name;
        EXPECT_EQ(c.eraseCalls, g_Seams.eraseCalls) << c.name;
        // The list itself says how often a line must occur: the refusal with -3 stands twice in
        // its case, so exactly two log lines are wanted.
        for (const std::string &line : c.logs)
            EXPECT_EQ((int)std::count(c.logs.begin(), c.logs.end(), line),
                      log.Count(NLOG_LEVEL_WRN, "FactoryReset", line))
                << c.name << ": " << line;
        EXPECT_EQ(0, s_Finished) << c.name << ": the finish waits for the next pass";
        EXPECT_EQ(1, FactoryResetMcu_Active());
        // The first pass calls the finish; the other two show that it is not called again.
        for (int pass = 0; pass < 3; pass++)
            FactoryResetMcu_Work(T0 + at + 100 * (pass + 1));
        EXPECT_EQ(1, s_Finished) << c.name;
        EXPECT_EQ(FactoryResetMcu_Done, FactoryResetMcu_GetState()) << c.name;
        EXPECT_EQ(0, FactoryResetMcu_Active());
    }
}

TEST_F(McuPhase, RomLookupAsksForTheBoardsModelAndChannel)
{
    Board board;
    board.hardware.mcuInfo.beta = 1;
    board.hardware.mcuInfo.modelID = 7;
    strcpy(board.hardware.mcuInfo.modelName, "XR");
    g_Seams.romResult = 0;
    // No Work call follows, so the lookup has to happen inside Start.
    FactoryResetMcu_Start(&board.hardware, T0, Finished);
    EXPECT_EQ(1, g_Seams.romCalls);
    EXPECT_EQ("XR 7 1", g_Seams.romQuery);
}

TEST_F(McuPhase, NoHardwareHandsOverAtOnceAndARunningPhaseIsLeftAlone)
{
    FactoryResetMcu_Start(nullptr, T0, Finished);
    EXPECT_EQ(FactoryResetMcu_HandOver, FactoryResetMcu_GetState());
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset", Over("no hardware")));
    // The clock has not moved: the finish needs another pass, not elapsed time.
    FactoryResetMcu_Work(T0);
    EXPECT_EQ(1, s_Finished);

    Board board;
    FactoryResetMcu_Start(&board.hardware, T0, Finished);
    ASSERT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState()) << "a finished phase may start again";
    uint64_t ceiling = T0 + FACTORYRESET_MCU_CEILING_MS;
    // Were this start taken, the missing hardware would hand over at once, or the ceiling would
    // move 50 s later; the checks below rule out both.
    FactoryResetMcu_Start(nullptr, T0 + 50000, Finished);
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "FactoryReset",
                           "Factory reset: MCU phase already running (state 1), ignoring"));
    EXPECT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState());
    FactoryResetMcu_Work(ceiling - 1);
    EXPECT_EQ(FactoryResetMcu_EepromReset, FactoryResetMcu_GetState()) << "the first start's ceiling still holds";
    FactoryResetMcu_Work(ceiling);
    EXPECT_EQ(FactoryResetMcu_HandOver, FactoryResetMcu_GetState());
}
