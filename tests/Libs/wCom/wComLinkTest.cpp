/*
 * Steps wComLink with simulated time and checks the bytes it writes, the frames it hands up and
 * the moments at which it opens, closes or reopens its carrier. The LinkTest fixture puts the link
 * between a scripted peer below and a recorder above. Bytes enter through peer.Feed, Step lets
 * wComLink_Work move them, and results are read from upper.received and peer.TakeWritten. Init has
 * to run before the first Step, and from then on the link sees time only as the now value of each
 * step. Expected frames come from OracleFrames, so the link's own builder is not its only judge.
 * The last tests run links from a worker task and over a pseudo-terminal.
 */
#include "Libs/Communication/ComMessage.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wCom/wComLink.h"

#include "wComTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct LinkTest : ::testing::Test {
    TestClock clock;
    ScriptedCarrier peer;
    UpperRecorder upper;
    wComLink link;
    uint64_t now = 0;

    // Without an open function the link counts as open from initialization; with one it starts
    // closed and the first Step opens it. A failed assertion leaves only this helper, so the test
    // would run on without an upper layer.
    void Init(bool withOpen)
    {
        // Has to match the clock the link starts from: LinkWithoutOpenReopensItselfInTheDeadStep
        // compares deadAt with now + 6000 before any step has run.
        now = clock.mono;
        ASSERT_EQ(wComLink_Initialize(&link, &peer, withOpen ? ScriptedCarrier::Open : nullptr, ScriptedCarrier::Read,
                                      ScriptedCarrier::Write, ScriptedCarrier::Close),
                  0);
        link.upper = upper.Layer();
    }
    void Step(uint64_t advance = 0)
    {
        now += advance;
        wComLink_Work(&link, now);
    }
    /* Steps every 10 ms for the given time. */
    void Run(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 10)
            Step(10);
    }
    // Steps until the scripted reads are used up. The cap of 10000 steps turns a link that stopped
    // reading into a failed check instead of an endless loop.
    void Drain()
    {
        for (int i = 0; i < 10000 && !peer.reads.empty(); i++)
            Step(1);
    }
};

// Checks wComLink_PrepareBuffer and the test-side MakeFrame against the same oracle, because other
// tests feed the link with frames from MakeFrame. As oracle[4] shows, a frame is the marker, two
// size bytes, two header CRC bytes, the body from offset 5 and two body CRC bytes.
TEST(wComLinkFrames, BuiltFramesMatchTheCrcmodOracle)
{
    std::vector<std::pair<uint8_t, Bytes>> cases = {
        {0xAA, {}}, {0xAB, {}}, {0xAC, {}}, {0xFF, {}}, {0xFF, BytesOf("123456789")},
    };
    std::vector<std::string> oracle = OracleFrames(cases);
    ASSERT_EQ(oracle.size(), cases.size());
    EXPECT_EQ(oracle[4], "ff0009" + oracle[4].substr(6, 4) + Hex(BytesOf("123456789")) + "906e")
        << "the body CRC of 123456789 is the X-25 check value";
    for (size_t i = 0; i < cases.size(); i++) {
        wComLinkBuffer buffer;
        memset(&buffer, 0x5A, sizeof(buffer));
        wComLink_ResetBuffer(&buffer);
        if (!cases[i].second.empty())
            memcpy(buffer.bytes + 5, cases[i].second.data(), cases[i].second.size());
        buffer.length = (uint16_t)cases[i].second.size();
        wComLink_PrepareBuffer(&buffer, cases[i].first);
        EXPECT_EQ(buffer.ready, 1);
        EXPECT_EQ(buffer.cursor, 0u);
        EXPECT_EQ(buffer.marker, cases[i].first);
        EXPECT_EQ(Hex(Bytes(buffer.bytes, buffer.bytes + buffer.length)), oracle[i]) << i;
        EXPECT_EQ(Hex(MakeFrame(cases[i].first, cases[i].second)), oracle[i]) << "test-side builder " << i;
    }
}

TEST_F(LinkTest, FramesOnTheWireMatchTheCrcmodOracle)
{
    std::vector<std::string> oracle =
        OracleFrames({{0xAA, {}}, {0xAC, {}}, {0xAB, {}}, {0xFF, BytesOf("123456789")}, {0xFF, {}}});
    ASSERT_EQ(oracle.size(), 5u);
    Init(false);
    Step();
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[0]) << "first step: keep-alive";

    upper.outgoing = {BytesOf("123456789"), {}};
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[3]);
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[4]) << "an empty data frame";

    peer.Feed(MakeFrame(0xAB, {}));
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[1]) << "hello answer";
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[2]) << "own hello";
}

/* Frames of every size and marker, noise between them, cut into reads of
 * 1 to 512 bytes: the same frames arrive whatever the cut. */
TEST_F(LinkTest, FramesSplitIntoAnyChunksArriveWhole)
{
    TestRandom random(7);
    std::vector<Bytes> bodies;
    Bytes stream;
    uint32_t frames = 0;
    // The sizes sit at the edges: 0, both sides of the step from one used size byte to two (255
    // and 256), and the largest body, 500. The 13 sizes give 13 data frames and 13 keep-alives, so
    // frames ends at 26.
    for (size_t length : {0, 1, 2, 9, 100, 255, 256, 499, 500, 0, 3, 500, 17}) {
        Bytes body = random.Take(length);
        bodies.push_back(body);
        Bytes frame = MakeFrame(0xFF, body);
        stream.insert(stream.end(), frame.begin(), frame.end());
        Bytes keepAlive = MakeFrame(0xAA, {});
        stream.insert(stream.end(), keepAlive.begin(), keepAlive.end());
        frames += 2;
        // Adds 0 to 6 noise bytes, for example 2 after the body of 100. Their values run from 0x10
        // to 0x9F, below the lowest marker 0xAA, so noise cannot start a header and swallow the
        // frame behind it.
        for (int i = 0; i < (int)(length % 7); i++)
            stream.push_back((uint8_t)(0x10 + random.Next() % 0x90));     /* never a marker */
    }
    std::vector<std::vector<size_t>> cuts = {{1}, {2}, {3}, {5}, {7}, {64}, {507}, {512}, {1, 511, 13, 200, 5}};
    for (const std::vector<size_t> &cut : cuts) {
        SCOPED_TRACE("first chunk " + std::to_string(cut[0]));
        peer = ScriptedCarrier();
        upper = UpperRecorder();
        Init(false);
        peer.Feed(stream, cut);
        Drain();
        ASSERT_EQ(upper.received.size(), bodies.size());
        for (size_t i = 0; i < bodies.size(); i++) {
            EXPECT_EQ(Hex(upper.received[i].body), Hex(bodies[i])) << i;
            EXPECT_EQ(upper.received[i].state, ComMessage_State_RECEIVED);
        }
        EXPECT_EQ(link.framesReceived, frames);
    }
}

TEST_F(LinkTest, CorruptFramesAreSkippedWithoutSearchingTheirBytesAgain)
{
    Init(false);
    Bytes good = MakeFrame(0xFF, BytesOf("good"));
    Bytes later = MakeFrame(0xFF, BytesOf("later"));

    /* A bad header CRC costs exactly its five bytes: a frame right behind
     * them is found. */
    Bytes badHeader = MakeFrame(0xFF, BytesOf("lost"));
    badHeader[4] ^= 0x01;
    /* A frame that starts inside a refused header is lost with it. */
    Bytes straddled = {0xAA};
    straddled.insert(straddled.end(), good.begin(), good.end());
    // The stray 0xAA takes the first four bytes of good as its size and CRC. This guards the
    // premise: if the CRC matched by chance, the case would no longer test a refused header CRC.
    ASSERT_NE(crc16(0xFFFF, straddled.data(), 3), ((straddled[3] << 8) | straddled[4])) << "must fail";
    /* A bad body CRC drops the body: a whole frame hidden inside it is not
     * searched for again. */
    Bytes inner = MakeFrame(0xFF, BytesOf("inner"));
    Bytes outer = MakeFrame(0xFF, inner);
    // Only the outer body CRC is broken. The 12 bytes of inner stay a valid frame, which would be
    // delivered if the link searched the dropped body.
    outer[outer.size() - 1] ^= 0x80;

    struct Case {
        const char *name;
        Bytes stream;
        std::vector<std::string> expected;
    } cases[] = {
        {"bad header then a frame", [&] { Bytes s = badHeader; s.insert(s.end(), good.begin(), good.end()); return s; }(),
         {"good"}},
        {"frame inside a bad header", [&] { Bytes s = straddled; s.insert(s.end(), later.begin(), later.end()); return s; }(),
         {"later"}},
        {"frame inside a bad body", [&] { Bytes s = outer; s.insert(s.end(), later.begin(), later.end()); return s; }(),
         {"later"}},
        {"noise before a marker", [&] { Bytes s = {0x00, 0x13, 0x37, 0xFE, 0xAD, 0x01}; s.insert(s.end(), good.begin(), good.end()); return s; }(),
         {"good"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        upper.received.clear();
        // The same link serves every case, so each one begins with the reader looking for a
        // marker, whatever the case before left behind.
        link.readState = wComLink_ReadState_Idle;
        for (size_t chunk : {(size_t)1, (size_t)512}) {
            upper.received.clear();
            peer.Feed(c.stream, {chunk});
            Drain();
            std::vector<std::string> got;
            for (const Received &r : upper.received)
                got.push_back(std::string(r.body.begin(), r.body.end()));
            EXPECT_EQ(got, c.expected) << "chunk " << chunk;
        }
    }
}

TEST_F(LinkTest, BodyOf500IsAcceptedAnd501Dropped)
{
    Init(false);
    Bytes body500(500, 0x41);
    Bytes head501 = {0xFF, 0x01, 0xF5};
    uint16_t crc = crc16(0xFFFF, head501.data(), 3);
    head501.push_back((uint8_t)(crc >> 8));
    head501.push_back((uint8_t)crc);
    Bytes stream = MakeFrame(0xFF, body500);
    stream.insert(stream.end(), head501.begin(), head501.end());
    // 501 body bytes plus 2 CRC bytes. As 0x42 is no marker, none of them can be taken for the
    // start of a frame and hide tail.
    stream.insert(stream.end(), 503, 0x42);                  /* the refused body and CRC: not markers */
    Bytes tail = MakeFrame(0xFF, BytesOf("tail"));
    stream.insert(stream.end(), tail.begin(), tail.end());
    peer.Feed(stream, {100});
    Drain();
    ASSERT_EQ(upper.received.size(), 2u);
    EXPECT_EQ(upper.received[0].body.size(), 500u);
    EXPECT_EQ(std::string(upper.received[1].body.begin(), upper.received[1].body.end()), "tail");
    EXPECT_EQ(link.framesReceived, 2u);
}

TEST_F(LinkTest, MaxBodyNeverExceedsTheReceiveBuffer)
{
    Init(false);
    // A result of 1 reports that the value asked for was clamped to what is stored. Two limits
    // apply: a received body may have 502 bytes, while the size offered to senders stops at 500.
    // So 502 is stored as it is but offered as 500, and -5 becomes 0.
    struct {
        int32_t asked;
        int result;
        int32_t stored;
        int maxSize;
    } cases[] = {{300, 0, 300, 300}, {502, 0, 502, 500}, {503, 1, 502, 500}, {100000, 1, 502, 500}, {-5, 1, 0, 0}};
    for (auto &c : cases) {
        EXPECT_EQ(wComLink_SetMaxBody(&link, c.asked), c.result) << c.asked;
        EXPECT_EQ(link.maxBody, c.stored) << c.asked;
        EXPECT_EQ(wComLink_GetMaxSize(&link, nullptr), c.maxSize) << c.asked;
    }

    /* Written past the setter: the reader still holds to what fits. */
    link.maxBody = 60000;
    Bytes huge = MakeFrame(0xFF, Bytes(600, 0x33));
    Bytes fits = MakeFrame(0xFF, Bytes(502, 0x34));
    Bytes stream = huge;
    // A CRC byte that looks like a marker would take the next four bytes as the rest of its
    // header. The zeros supply them, so the frame behind keeps its first bytes.
    stream.insert(stream.end(), 8, 0x00);      /* the refused frame's CRC bytes may look like a marker */
    stream.insert(stream.end(), fits.begin(), fits.end());
    peer.Feed(stream, {512});
    Drain();
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0].body.size(), 502u);

    link.maxBody = 8;
    upper.received.clear();
    peer.Feed(MakeFrame(0xFF, Bytes(9, 0x30)));
    peer.Feed(Bytes(8, 0x00));
    peer.Feed(MakeFrame(0xFF, Bytes(8, 0x30)));
    Drain();
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(upper.received[0].body.size(), 8u);
}

TEST_F(LinkTest, SizeOverrideAnswersForTheLink)
{
    Init(false);
    link.sizeOverride = {&link, [](void *, ComMessage *) { return 42; }};
    EXPECT_EQ(wComLink_GetMaxSize(&link, nullptr), 42);
    link.sizeOverride = {nullptr, nullptr};
    EXPECT_EQ(wComLink_GetMaxSize(&link, nullptr), 500);
}

TEST_F(LinkTest, ABodySwappedInAboveIsRefusedAndFreed)
{
    Init(false);
    // Holds back the keep-alive that is due on the first step, since the check below allows no
    // write at all.
    link.keepAliveAt = UINT64_MAX;
    // The new body is allocated apart from the link's frame buffer, so its text is not in the
    // frame that the link would send. Returning 1 claims that a message is ready; the link has to
    // notice the exchanged body by itself.
    link.upper.NextMessage = [](void *, ComMessage *message, uint64_t) {
        EXPECT_EQ(ComMessage_Alloc(message, 600), 0);
        Buffer_AddBuffer(&message->body, "elsewhere", 9);
        return 1;
    };
    for (int i = 0; i < 4; i++)
        Step(10);
    EXPECT_TRUE(peer.offers.empty());
}

TEST_F(LinkTest, EmptyDataFrameReachesTheOwnerAsAnEmptyMessage)
{
    Init(false);
    Bytes stream = MakeFrame(0xFF, {});
    for (uint8_t marker : {0xAA, 0xAC})
        for (uint8_t b : MakeFrame(marker, {}))
            stream.push_back(b);
    peer.Feed(stream);
    Step();
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_TRUE(upper.received[0].body.empty());
    EXPECT_EQ(link.framesReceived, 3u);
}

TEST_F(LinkTest, KeepAliveOneSecondAfterTheLastFrame)
{
    Init(false);
    Step();
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAA}) << "due at initialization";
    Step(999);
    EXPECT_TRUE(peer.TakeWritten().empty());
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAA});

    // Counted from the start, the last keep-alive left at 1000 ms and the data frame leaves at
    // 1401. The keep-alive due at 2000 therefore moves to 2401, and 2400 is still silent.
    Step(400);
    upper.outgoing.push_back(BytesOf("x"));
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xFF});
    Step(999);
    EXPECT_TRUE(peer.TakeWritten().empty()) << "a data frame moves the keep-alive on";
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAA});
}

TEST_F(LinkTest, SilentPeerIsDroppedAfterSixSecondsAndReopened)
{
    Init(true);
    EXPECT_EQ(link.open, 0);
    Step();
    EXPECT_EQ(peer.opens, 1);
    EXPECT_EQ(link.open, 1);
    uint64_t openedAt = now;
    // The frame heard 2010 ms after opening moves the deadline from 6000 to 8010, so silence is
    // measured from the last frame and not from the opening.
    Step(2000);
    peer.Feed(MakeFrame(0xAA, {}));
    Step(10);
    uint64_t heardAt = now;
    EXPECT_EQ(link.deadAt, heardAt + 6000);
    (void)openedAt;

    while (now < heardAt + 5990)
        Step(10);
    EXPECT_EQ(peer.closes, 0);
    EXPECT_GE(Markers(peer.TakeWritten()).size(), 5u) << "keep-alives keep going out";
    Step(10);
    EXPECT_EQ(now, heardAt + 6000);
    EXPECT_EQ(peer.closes, 1);
    EXPECT_EQ(peer.opens, 2) << "reopened in the same step";
    EXPECT_EQ(link.open, 1);
    EXPECT_EQ(link.deadAt, now + 6000);
}

TEST_F(LinkTest, LinkWithoutOpenReopensItselfInTheDeadStep)
{
    Init(false);
    EXPECT_EQ(link.open, 1) << "open from initialization";
    EXPECT_EQ(link.deadAt, now + 6000);
    // Each round proves that the restart set a new deadline: the link closes once per 6000 ms and
    // not again on the following steps. The keep-alives it sends do not count as a sign of life
    // while receiving is enabled.
    for (int round = 1; round <= 3; round++) {
        Run(6000);
        EXPECT_EQ(peer.closes, round);
        EXPECT_EQ(link.open, 1);
    }
}

TEST_F(LinkTest, OpenStillPendingOrFailing)
{
    Init(true);
    // Result 2 means that the open is still under way, 3 further down that it failed, and 0 that
    // it is done. A pending open is asked again on the next step; a failed one closes the carrier
    // and waits.
    peer.openResult = 2;
    Step();
    Step(10);
    EXPECT_EQ(peer.opens, 2) << "asked again on every step while pending";
    EXPECT_EQ(link.open, 0);
    peer.openResult = 0;
    Step(10);
    EXPECT_EQ(link.open, 1);

    peer = ScriptedCarrier();
    Init(true);
    peer.openResult = 3;
    Step();
    EXPECT_EQ(peer.opens, 1);
    EXPECT_EQ(peer.closes, 1);
    EXPECT_EQ(link.open, 0);
    Step(5990);
    EXPECT_EQ(peer.opens, 1);
    Step(10);
    EXPECT_EQ(peer.opens, 2) << "next attempt 6000 ms later";
}

TEST_F(LinkTest, EndOfStreamOrWriteErrorEndsTheLinkAtOnce)
{
    for (bool readSide : {true, false}) {
        SCOPED_TRACE(readSide ? "read" : "write");
        peer = ScriptedCarrier();
        Init(true);
        Step();
        ASSERT_EQ(link.open, 1);
        // The hello sets the handshake state that the end of the link must clear. It also leaves
        // an own hello due, which gives the write case a frame to write in the step where the
        // carrier fails.
        peer.Feed(MakeFrame(0xAB, {}));
        Step(10);
        EXPECT_EQ(link.peerUsesHello, 1);
        peer.TakeWritten();
        if (readSide)
            peer.readWhenEmpty = -1;
        else
            peer.writeResult = -1;
        Step(10);
        EXPECT_EQ(link.open, 0) << "not left for the dead time-out";
        EXPECT_EQ(peer.closes, 1);
        EXPECT_EQ(link.helloSent + link.helloDue + link.helloAnswered, 0);
        peer.readWhenEmpty = 0;
        peer.writeResult = 0;
        // After an error the link waits 1000 ms before it opens again, unlike with a silent peer,
        // where closing and opening share a step. At 990 ms there is still one open, at 1000 the
        // second.
        uint64_t endedAt = now;
        while (now < endedAt + 990)
            Step(10);
        EXPECT_EQ(peer.opens, 1);
        Step(10);
        EXPECT_EQ(peer.opens, 2) << "opened again a second later";
        EXPECT_EQ(link.open, 1);
    }
}

TEST_F(LinkTest, HelloHandshakeGatesEveryDataFrame)
{
    Init(false);
    Step();
    peer.TakeWritten();
    upper.outgoing = {BytesOf("one"), BytesOf("two"), BytesOf("three")};
    peer.Feed(MakeFrame(0xAB, {}));
    Step(10);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAC}) << "the peer's hello is answered first";

    std::vector<std::string> sent;
    for (int round = 0; round < 3; round++) {
        Step(10);
        EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAB}) << round;
        Step(10);
        Step(10);
        EXPECT_TRUE(peer.TakeWritten().empty()) << "waits for the answer";
        peer.Feed(MakeFrame(0xAC, {}));
        Step(10);
        std::vector<SplitFrame> frames = SplitFrames(peer.TakeWritten());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].marker, 0xFF);
        sent.push_back(std::string(frames[0].body.begin(), frames[0].body.end()));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"one", "two", "three"}));

    /* An exchange that fails is tried again after 1000 ms. */
    upper.outgoing = {BytesOf("four")};
    Step(10);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAB});
    uint64_t helloAt = now;
    Bytes written;
    while (now < helloAt + 1500) {
        Step(10);
        Bytes w = peer.TakeWritten();
        written.insert(written.end(), w.begin(), w.end());
        if (!w.empty())
            break;
    }
    EXPECT_EQ(Markers(written), std::vector<uint8_t>{0xAB});
    EXPECT_GE(now, helloAt + 1000);
    // The message is still with the layer above: the link fetches it only after the answer, so a
    // failed exchange loses nothing.
    EXPECT_EQ(upper.outgoing.size(), 1u) << "no data without an answer";
}

TEST_F(LinkTest, PausedAndDisabledDirections)
{
    Init(false);
    Step();
    peer.TakeWritten();

    /* Paused: a frame that waits is dropped and nothing goes out. */
    peer.writeLimit = 3;
    // The carrier takes 3 bytes at a time, so after one step the frame is partly written and
    // tx.ready stays 1. That is the state which pausing has to clear.
    upper.outgoing = {BytesOf("paused")};
    Step(10);
    EXPECT_EQ(link.tx.ready, 1);
    link.txPaused = 1;
    Run(3000);
    EXPECT_EQ(link.tx.ready, 0);
    EXPECT_EQ(peer.TakeWritten().size(), 3u) << "only the first write of the frame";
    peer.Feed(MakeFrame(0xFF, BytesOf("in")));
    Step(10);
    EXPECT_EQ(upper.received.size(), 1u) << "still reads";
    link.txPaused = 0;
    peer.writeLimit = 1 << 30;

    /* Receive disabled: no reads, and its own writes keep the link up. */
    link.rx.enabled = 0;
    // 20000 ms cover more than three dead time-outs without a single read, so only the link's own
    // writes can have kept it open.
    int reads = peer.readCalls;
    int closes = peer.closes;
    Run(20000);
    EXPECT_EQ(peer.readCalls, reads);
    EXPECT_EQ(peer.closes, closes) << "a send-only link stays up on its keep-alives";
    EXPECT_FALSE(peer.TakeWritten().empty());

    /* Both disabled: the carrier is closed. */
    link.tx.enabled = 0;
    Step(10);
    EXPECT_EQ(link.open, 0);
    EXPECT_EQ(peer.closes, closes + 1);
}

TEST(wComLinkHeap, InitializePtrAndDisposePtr)
{
    TestClock clock;
    wComLink *link = nullptr;
    ASSERT_EQ(wComLink_InitializePtr(nullptr, nullptr, nullptr, nullptr, nullptr, &link), 0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->maxBody, 500);
    EXPECT_EQ(link->rx.enabled, 1);
    EXPECT_EQ(link->tx.enabled, 1);
    wComLink_Work(link, clock.mono);        /* no carrier functions at all */
    wComLink_DisposePtr(&link);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(wComLink_InitializePtr(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(wComLink_Initialize(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
}

/* The way its owners run it: stepped by a priority task of the worker with
 * the worker's monotonic time. */
TEST(wComLinkWorker, SteppedFromAPriorityTask)
{
    TestClock clock;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ScriptedCarrier peer;
    wComLink link;
    wComLink_Initialize(&link, &peer, nullptr, ScriptedCarrier::Read, ScriptedCarrier::Write, nullptr);
    StateMachineTask *task = StateMachineWorker_CreatePrio(&link, [](StateMachineTask *t, uint64_t now) {
        wComLink_Work((wComLink *)t->ctx, now);
        return 0;
    });
    ASSERT_NE(task, nullptr);
    std::vector<uint64_t> keepAlives;
    uint64_t start = clock.mono;
    // 350 passes of 10 ms reach 3490 ms: late enough for the keep-alive at 3000, too early for the
    // one at 4000 and for the dead time-out at 6000. Clearing written on each pass ties a
    // keep-alive to its time.
    for (int i = 0; i < 350; i++) {
        peer.written.clear();
        StateMachineWorker_Work(nullptr);
        if (!peer.written.empty())
            keepAlives.push_back(clock.mono - start);
        clock.Advance(10);
    }
    EXPECT_EQ(keepAlives, (std::vector<uint64_t>{0, 1000, 2000, 3000}));
    StateMachineWorker_DeleteTask(task);
    StateMachineWorker_Dispose();
}

/* The pty hands bytes over asynchronously: wait for them, not for time. */
static void WaitReadable(int a, int b)
{
    struct pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    poll(p, 2, 20);
}

TEST(wComLinkSerial, TwoLinksTalkOverAPseudoTerminal)
{
    TestClock clock;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw mode stops the terminal from echoing bytes and from translating or acting on control
    // characters, which would corrupt the random bodies.
    struct termios raw;
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    // One thread steps both links, so a read that blocked on one end would keep the other from
    // sending.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);

    FdCarrier boardSide, hostSide;
    boardSide.fd = master;
    hostSide.fd = slave;
    wComLink board, host;
    wComLink_Initialize(&board, &boardSide, nullptr, FdCarrier::Read, FdCarrier::Write, FdCarrier::Close);
    wComLink_Initialize(&host, &hostSide, nullptr, FdCarrier::Read, FdCarrier::Write, FdCarrier::Close);
    UpperRecorder boardUpper, hostUpper;
    board.upper = boardUpper.Layer();
    host.upper = hostUpper.Layer();
    TestRandom random(3);
    std::vector<Bytes> sent = {BytesOf("value 1"), random.Take(500), {}, random.Take(77)};
    boardUpper.outgoing = std::deque<Bytes>(sent.begin(), sent.end());
    hostUpper.outgoing = {BytesOf("reply")};

    uint64_t now = clock.mono;
    // Ends once both sides have what they expect. now moves 10 ms per pass whatever the real
    // waiting time, so 400 passes stay within 4000 ms, below the dead time-out.
    for (int i = 0; i < 400 && (hostUpper.received.size() < sent.size() || boardUpper.received.empty()); i++) {
        wComLink_Work(&board, now);
        wComLink_Work(&host, now);
        now += 10;
        if (i > 10)
            WaitReadable(slave, master);
    }
    ASSERT_EQ(hostUpper.received.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_EQ(Hex(hostUpper.received[i].body), Hex(sent[i])) << i;
    ASSERT_EQ(boardUpper.received.size(), 1u);
    EXPECT_EQ(std::string(boardUpper.received[0].body.begin(), boardUpper.received[0].body.end()), "reply");
    EXPECT_GE(host.framesReceived, 5u) << "the board's keep-alive and its four messages";

    /* The board side hangs up: the host's next read fails and the link ends
     * at once, long before the dead time-out. */
    close(master);
    uint64_t hungUpAt = now;
    // The 50 steps add at most 500 ms to the 4000 above, still short of the 6000 of the dead
    // time-out, so open turns 0 here because of the failed read.
    for (int i = 0; i < 50 && host.open; i++) {
        wComLink_Work(&host, now);
        now += 10;
    }
    EXPECT_EQ(host.open, 0);
    EXPECT_EQ(hostSide.closes, 1);
    EXPECT_LT(now - hungUpAt, 1000u);
    close(slave);
}

} // namespace
