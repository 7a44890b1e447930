/*
 * Drives an I2C-over-serial bridge link against an in-memory line and a simulated clock, so
 * nothing depends on hardware or real waiting. A test queues input bytes, calls Step to move the
 * clock and give the link one turn, then looks at the bytes written, the recorded callbacks and
 * the link's own fields. Tests that need a running link call BringUp first, because writes before
 * the hello are refused. The clock moves only inside the fixture, so a deadline such as 250 ms can
 * be met to the millisecond.
 */
#include "Libs/Quintara/I2C_Serial.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

/* The serial line as the bridge link sees it: bytes the test queues for
 * reading, everything written, and a cap on how much one write takes. */
struct ScriptedLine {
    std::deque<uint8_t> input;
    Bytes output;
    int opens = 0;
    // The default of 1048576 bytes is far above the longest frame here (259 bytes), so writes pass
    // whole until a test lowers the cap.
    int writeCap = 1 << 20;

    static int Open(void *c) { ((ScriptedLine *)c)->opens++; return 0; }
    // Hands over at most count bytes and returns 0 at once on an empty queue instead of waiting.
    // Bytes not taken stay queued for a later turn, which is why tests can check input.size() to
    // see what the link has not read yet.
    static int Read(void *c, uint8_t *buffer, int count)
    {
        ScriptedLine *l = (ScriptedLine *)c;
        int n = 0;
        while (n < count && !l->input.empty()) {
            buffer[n++] = l->input.front();
            l->input.pop_front();
        }
        return n;
    }
    // Accepts min(count, writeCap) bytes and returns that number. With a cap of 3, a 7-byte frame
    // leaves three bytes in output and returns 3.
    static int Write(void *c, const uint8_t *bytes, int count)
    {
        ScriptedLine *l = (ScriptedLine *)c;
        int n = count < l->writeCap ? count : l->writeCap;
        l->output.insert(l->output.end(), bytes, bytes + n);
        return n;
    }
    static int Close(void *) { return 1; }
    void Send(const Bytes &b) { input.insert(input.end(), b.begin(), b.end()); }
    // The swap leaves output empty, so the next call shows only what was written since. Tests also
    // call it just to discard bytes.
    Bytes Take()
    {
        Bytes b;
        b.swap(output);
        return b;
    }
};

// Keeps (kind, code) pairs in order of arrival, so both the sequence and the number of events can
// be compared.
struct Events {
    std::vector<std::pair<int, int>> list;
    static void On(I2C_Serial *, int kind, int code, void *c) { ((Events *)c)->list.push_back({kind, code}); }
};

// Records what the device callbacks deliver. The address kept is the one the bridge passes, with
// the low bit clear: a device registered as 0x79 answers as 0x78.
struct Answers {
    std::vector<std::pair<int, int>> acks;      /* address, acked */
    std::vector<Bytes> reads;
    int failedReads = 0;
    static void Ack(void *c, uint8_t address, uint8_t acked) { ((Answers *)c)->acks.push_back({address, acked}); }
    // A null data pointer means the read failed, and the length must then be 0. Otherwise the
    // bytes are copied, so the record does not depend on how long the pointer stays valid.
    static void Read(void *c, uint8_t, const uint8_t *data, int length)
    {
        Answers *a = (Answers *)c;
        if (data == NULL) {
            EXPECT_EQ(length, 0);
            a->failedReads++;
        } else {
            a->reads.emplace_back(data, data + length);
        }
    }
};

// The bridge holds the addresses of line and events, so these must outlive it. They do: TearDown
// disposes of the bridge before the fixture's members are destroyed.
struct BridgeTest : ::testing::Test {
    ScriptedLine line;
    Events events;
    Answers answers;
    I2C_Serial *bridge = nullptr;
    uint64_t now = 50000;

    void SetUp() override
    {
        ASSERT_EQ(I2C_Serial_Initialize(Events::On, &events, &bridge), 0);
        // The carrier goes in before the first Step, because it is that turn which opens the line.
        bridge->carrier = {&line, ScriptedLine::Open, ScriptedLine::Read, ScriptedLine::Write, ScriptedLine::Close,
                           nullptr, nullptr};
    }
    void TearDown() override { I2C_Serial_Dispose(bridge); }
    // Moves the clock first and then gives exactly one turn, whatever ms is. Step(300) is one late
    // turn, not many small ones, and Step(0) is a turn at the same instant.
    void Step(uint64_t ms = 10)
    {
        now += ms;
        I2C_Serial_Step(bridge, now);
    }
    /* Open, drain and hello: the link runs. */
    void BringUp()
    {
        line.Send({'x', 'y'});          /* stale input, drained */
        Step();
        Step();
        ASSERT_EQ(bridge->state, I2C_SERIAL_WAIT_HELLO);
        // The hello has to be queued after the drain; sent earlier it would be thrown away with
        // the stale input.
        line.Send({'-'});
        Step(100);
        ASSERT_EQ(bridge->state, I2C_SERIAL_RUNNING);
        now += 100;                     /* the hold-off after the hello */
        line.Take();
    }
};

TEST_F(BridgeTest, OpensDrainsAndRunsOnTheHello)
{
    Step();
    EXPECT_EQ(line.opens, 1);
    line.Send({'-', '-'});              /* drained with the rest */
    Step();
    EXPECT_TRUE(line.input.empty());
    EXPECT_EQ(events.list, (std::vector<std::pair<int, int>>{{0, 0}}));
    line.Send({'/', '-'});
    // Counted from the drain: at 50 ms nothing is read, at 100 ms the '/' goes, at 150 ms the link
    // holds off again, and at 200 ms the '-' arrives and the link runs.
    Step(50);
    EXPECT_EQ(line.input.size(), 2u) << "held off 100 ms after the drain";
    Step(50);
    Step(50);
    EXPECT_EQ(bridge->state, I2C_SERIAL_WAIT_HELLO) << "one byte per 100 ms, not yet the hello";
    Step(50);
    EXPECT_EQ(bridge->state, I2C_SERIAL_RUNNING);
    EXPECT_EQ(events.list.back(), std::make_pair(1, 0));
    EXPECT_EQ(I2C_Serial_Ready(bridge), 1);
}

TEST_F(BridgeTest, WriteFrameAndReadyUntilTheAnswer)
{
    uint8_t data[] = {0x80, 0xAE};
    EXPECT_EQ(I2C_Serial_Write(bridge, 0x79, data, 2), -1) << "before the hello";
    BringUp();
    ASSERT_EQ(I2C_Serial_RegisterDevice(bridge, 0x79, Answers::Ack, &answers), 0);
    ASSERT_EQ(I2C_Serial_Write(bridge, 0x79, data, 2), 0);
    // The frame is 0xFF, the data length, the address with its low bit cleared (0x79 becomes
    // 0x78), the data and a closing 0x1F.
    EXPECT_EQ(line.Take(), Bytes({0xFF, 0x02, 0x78, 0x80, 0xAE, 0x1F}));
    EXPECT_EQ(I2C_Serial_Ready(bridge), 0);
    Step();
    EXPECT_EQ(I2C_Serial_Ready(bridge), 0);
    line.Send({'/'});
    Step();
    EXPECT_EQ(I2C_Serial_Ready(bridge), 1);
    EXPECT_EQ(answers.acks, (std::vector<std::pair<int, int>>{{0x78, 1}}));
    I2C_Serial_Write(bridge, 0x78, data, 2);
    // One answer settles one write, and a turn takes one byte, hence two steps. The '.' reports 0
    // for the write; the '/' after it must not reach the callback.
    line.Send({'.', '/'});
    Step();
    Step();
    EXPECT_EQ(answers.acks.back(), std::make_pair(0x78, 0)) << "the second answer found nothing pending";
    EXPECT_EQ(answers.acks.size(), 2u);
}

TEST_F(BridgeTest, RefusedWritesSendNothing)
{
    BringUp();
    I2C_Serial_SetReadHandler(bridge, 0x50, Answers::Read, &answers);
    std::vector<uint8_t> big(256, 0);
    // The length travels in one byte, so 255 is the most a write can carry: 255 data bytes and 4
    // of framing make 259. No device is registered for 0x78, and the write is accepted all the
    // same.
    EXPECT_EQ(I2C_Serial_Write(bridge, 0x78, big.data(), 256), -1);
    EXPECT_EQ(I2C_Serial_Write(bridge, 0x78, big.data(), 255), 0);
    EXPECT_EQ(line.Take().size(), 259u);
    line.Send({'/'});
    Step();
    ASSERT_EQ(I2C_Serial_Read(bridge, 0x50, 4), 0);
    // A plain read sends the address with the low bit set, 0x50 becoming 0x51, then the length,
    // and has no closing byte.
    EXPECT_EQ(line.Take(), Bytes({0xFE, 0x51, 0x04}));
    EXPECT_EQ(I2C_Serial_Write(bridge, 0x78, big.data(), 1), -1) << "a read is pending";
    EXPECT_TRUE(line.Take().empty());
}

TEST_F(BridgeTest, ShortCarrierWriteIsReportedAndAwaitsNothing)
{
    BringUp();
    line.writeCap = 3;
    uint8_t data[] = {1, 2, 3};
    // The frame is 3 + 4 = 7 bytes, so the cap cuts it. The call still returns 0; the shortfall
    // shows only as event kind 3, and ackPending stays 0 because a partial frame will get no
    // answer.
    EXPECT_EQ(I2C_Serial_Write(bridge, 0x78, data, 3), 0);
    EXPECT_EQ(events.list.back(), std::make_pair(3, 0));
    EXPECT_EQ(bridge->ackPending, 0);
}

TEST_F(BridgeTest, KeepAliveOnceASecondWhileIdle)
{
    BringUp();
    uint64_t start = now;
    std::vector<uint64_t> sent;
    // Makes 350 turns of 10 ms. With no input and no writes, whatever appears on the line is a
    // keep-alive; only the spacing is checked exactly, not when the first one comes.
    while (now < start + 3500) {
        Step();
        if (!line.Take().empty())
            sent.push_back(now - start);
    }
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1] - sent[0], 1000u);
    EXPECT_EQ(sent[2] - sent[1], 1000u);
    /* A write disarms it; nothing goes out while the answer is pending. */
    uint8_t data[] = {0x80, 0xE3};
    I2C_Serial_Write(bridge, 0x78, data, 2);
    line.Take();
    line.writeCap = 1 << 20;
    // Twenty turns cover 200 ms, short of the 250 ms deadline, so the answer is still pending
    // throughout.
    for (int i = 0; i < 20; i++)
        Step();
    EXPECT_TRUE(line.Take().empty());
}

/* A lost acknowledgement is settled as "not acknowledged" after 250 ms, so
 * the link is ready again and the keep-alive resumes. */
TEST_F(BridgeTest, LostAcknowledgementSettlesAsNotAcknowledged)
{
    BringUp();
    I2C_Serial_RegisterDevice(bridge, 0x78, Answers::Ack, &answers);
    uint8_t data[] = {0x80, 0xE3};
    I2C_Serial_Write(bridge, 0x78, data, 2);
    Step(1);                            /* the first turn after the write starts the 250 ms */
    // This turn is 249 ms after the one that started the deadline, so nothing is settled yet; the
    // next, at exactly 250 ms, settles it.
    Step(249);
    EXPECT_TRUE(answers.acks.empty());
    EXPECT_EQ(I2C_Serial_Ready(bridge), 0);
    Step(1);
    EXPECT_EQ(answers.acks, (std::vector<std::pair<int, int>>{{0x78, 0}}));
    line.Send({'/'});                   /* late: nothing pending any more */
    Step();
    EXPECT_EQ(answers.acks.size(), 1u);
    EXPECT_EQ(I2C_Serial_Ready(bridge), 1);
}

/* A pass that takes longer than the deadline: the answer came in time and
 * waits in the input (perhaps behind knob codes) when the late turn comes;
 * it is taken as it is. Only an empty input means the answer was lost. */
TEST_F(BridgeTest, AnAcknowledgementWaitingAtALateTurnIsTaken)
{
    BringUp();
    I2C_Serial_RegisterDevice(bridge, 0x78, Answers::Ack, &answers);
    struct Case {
        const char *what;
        Bytes waiting;
        int acked;
        size_t inputs;
    } cases[] = {
        {"acknowledged", {'/'}, 1, 0},
        {"not acknowledged", {'.'}, 0, 0},
        {"behind two knob codes", {0x0A, 0x0E, '/'}, 1, 2},
        {"nothing came", {}, 0, 0},
    };
    uint8_t data[] = {0x80, 0xE3};
    for (const Case &c : cases) {
        answers.acks.clear();
        events.list.clear();
        ASSERT_EQ(I2C_Serial_Write(bridge, 0x78, data, 2), 0) << c.what;
        Step(0);                        /* the bridge's turn in the pass that wrote */
        line.Send(c.waiting);
        // One byte is taken per turn, so the limit is one turn more than the bytes waiting. Behind
        // two knob codes the '/' is reached on the third turn, 900 ms late, and still counts. With
        // nothing waiting, the single turn at 300 ms settles the write as 0.
        for (size_t turn = 0; turn <= c.waiting.size() && answers.acks.empty(); turn++)
            Step(300);
        EXPECT_EQ(answers.acks, (std::vector<std::pair<int, int>>{{0x78, c.acked}})) << c.what;
        EXPECT_EQ(events.list.size(), c.inputs) << c.what;
        EXPECT_EQ(bridge->ackPending, 0) << c.what;
        line.Take();
    }
}

TEST_F(BridgeTest, ReadRepliesDeliveredOrFailed)
{
    BringUp();
    ASSERT_EQ(I2C_Serial_Read(bridge, 0x50, 4), -1) << "no read handler";
    I2C_Serial_SetReadHandler(bridge, 0x50, Answers::Read, &answers);
    struct Case {
        const char *what;
        Bytes reply;
        int requested;
        Bytes delivered;   /* empty: failed */
    } cases[] = {
        {"whole reply", {',', 3, 7, 8, 9}, 4, {7, 8, 9}},
        {"longer than asked", {',', 5}, 4, {}},
        {"length 0", {',', 0}, 4, {}},
        {"length 33", {',', 33}, 32, {}},
        {"full 32", Bytes(), 32, Bytes(32, 0x55)},
    };
    // Filled in here because the 32 data bytes need the ',' and the length in front of them.
    cases[4].reply = {',', 32};
    cases[4].reply.insert(cases[4].reply.end(), 32, 0x55);
    for (const Case &c : cases) {
        answers.reads.clear();
        answers.failedReads = 0;
        // A reply may be shorter than asked, 3 bytes for 4, and is delivered as it is. A length of
        // 0 or above the request fails the read on the length byte alone, without waiting for
        // data.
        ASSERT_EQ(I2C_Serial_ReadFromReg(bridge, 0x50, 0x10, c.requested), 0) << c.what;
        EXPECT_EQ(line.Take(), Bytes({0xFD, 0x50, 0x10, (uint8_t)c.requested}));
        line.Send(c.reply);
        // At 1 ms per byte even the 34-byte reply ends well inside the 250 ms.
        for (size_t i = 0; i < c.reply.size(); i++)
            Step(1);
        if (c.delivered.empty()) {
            EXPECT_EQ(answers.failedReads, 1) << c.what;
            EXPECT_TRUE(answers.reads.empty()) << c.what;
        } else {
            EXPECT_EQ(answers.reads, std::vector<Bytes>({c.delivered})) << c.what;
        }
        line.input.clear();
        EXPECT_EQ(bridge->readPending, 0) << c.what;
    }
    /* No reply within 250 ms. */
    answers.failedReads = 0;
    I2C_Serial_Read(bridge, 0x50, 2);
    Step(1);
    Step(249);
    EXPECT_EQ(answers.failedReads, 0);
    Step(1);
    EXPECT_EQ(answers.failedReads, 1);
    // The earlier read is settled by now, so it is the length that refuses these: 1 to 32 is the
    // accepted range.
    EXPECT_EQ(I2C_Serial_Read(bridge, 0x50, 0), -1);
    EXPECT_EQ(I2C_Serial_Read(bridge, 0x50, 33), -1);
}

TEST_F(BridgeTest, HelloWhileRunningTellsEveryDeviceNotAcknowledged)
{
    BringUp();
    Answers other;
    I2C_Serial_RegisterDevice(bridge, 0x78, Answers::Ack, &answers);
    I2C_Serial_RegisterDevice(bridge, 0x3C, Answers::Ack, &other);
    // No write is pending here, yet each registered device gets one 0, and the link goes back to
    // waiting for a fresh hello.
    line.Send({'-'});
    Step();
    EXPECT_EQ(answers.acks, (std::vector<std::pair<int, int>>{{0x78, 0}}));
    EXPECT_EQ(other.acks, (std::vector<std::pair<int, int>>{{0x3C, 0}}));
    EXPECT_EQ(bridge->state, I2C_SERIAL_WAIT_HELLO);
    uint8_t data[] = {1};
    EXPECT_EQ(I2C_Serial_Write(bridge, 0x78, data, 1), -1);
    line.Send({'-'});
    Step(100);
    EXPECT_EQ(bridge->state, I2C_SERIAL_RUNNING);
}

TEST_F(BridgeTest, InputCodesAndOtherBytes)
{
    BringUp();
    events.list.clear();
    // The first nine bytes map in this order to codes 0 to 8 of event kind 4. The last four, among
    // them a '/' with no write pending, must raise no event.
    Bytes in = {0x0A, 0x0B, 0x0C, 0x0D, 0xAD, 0xBD, 0xCD, 0x0E, 0x0F, 0x00, 0x41, 0xFF, '/'};
    line.Send(in);
    for (size_t i = 0; i < in.size(); i++)
        Step();
    std::vector<std::pair<int, int>> expected;
    for (int code = 0; code <= 8; code++)
        expected.push_back({4, code});
    EXPECT_EQ(events.list, expected);
}

TEST_F(BridgeTest, DeviceTableHoldsEightAndReplacesOnlyTheAckCallback)
{
    LogCapture log;
    Answers first, second;
    // Addresses go up by two, 0x10 to 0x1E, because the low bit is ignored: 0x10 and 0x11 would
    // share a slot and the table would not fill.
    for (int i = 0; i < I2C_SERIAL_DEVICES; i++)
        ASSERT_EQ(I2C_Serial_RegisterDevice(bridge, (uint8_t)(0x10 + 2 * i), Answers::Ack, &first), 0);
    EXPECT_EQ(I2C_Serial_RegisterDevice(bridge, 0x70, Answers::Ack, &first), -1);
    EXPECT_TRUE(log.Has("I2C_Serial: I2C_Serial registry full (8 slots); device 0x70 NOT registered"));
    // Setting a read handler for an unknown address needs a slot of its own, so it fails on a full
    // table just as registering does.
    EXPECT_EQ(I2C_Serial_SetReadHandler(bridge, 0x72, Answers::Read, &first), -1);
    EXPECT_TRUE(log.Has("I2C_Serial: I2C_Serial registry full (8 slots); read handler for 0x72 NOT set"));
    ASSERT_EQ(I2C_Serial_SetReadHandler(bridge, 0x11, Answers::Read, &first), 0) << "0x11 is 0x10";
    ASSERT_EQ(I2C_Serial_RegisterDevice(bridge, 0x10, Answers::Ack, &second), 0);
    EXPECT_EQ(bridge->devices[0].ackContext, &second);
    EXPECT_EQ(bridge->devices[0].readContext, &first) << "the read handler stays";
    // Frees the slot, so the 0x70 refused above now fits.
    I2C_Serial_UnregisterDevice(bridge, 0x10);
    EXPECT_EQ(I2C_Serial_RegisterDevice(bridge, 0x70, Answers::Ack, &first), 0);
}

}  // namespace
