#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/DataLink.h"

#include "wComTestSupport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct DataLinkTest : ::testing::Test {
    TestClock clock;
    ScriptedCarrier peer;
    UpperRecorder upper;
    DataLink link;
    uint64_t now = 0;

    void Start(bool withConnect)
    {
        now = clock.mono;
        ASSERT_EQ(DataLink_Initialize(&link), 0);
        DataLinkCarrier carrier = {&peer,   withConnect ? ScriptedCarrier::Connect : nullptr,
                                   ScriptedCarrier::Read, ScriptedCarrier::Write,
                                   nullptr, ScriptedCarrier::Tick,
                                   ScriptedCarrier::Disconnect};
        ASSERT_EQ(DataLink_Setup(&link, &carrier), 0);
        link.upper = upper.Layer();
    }
    void Step(uint64_t advance = 0)
    {
        now += advance;
        DataLink_Work(&link, now);
    }
    void Drain()
    {
        for (int i = 0; i < 10000 && !peer.reads.empty(); i++)
            Step(1);
    }
    void TearDown() override { DataLink_Dispose(&link); }
};

TEST_F(DataLinkTest, FramesOnTheWireMatchTheCrcmodOracle)
{
    std::vector<std::string> oracle = OracleFrames({{0xAA, {}}, {0xFF, BytesOf("123456789")}, {0xFF, {}}});
    ASSERT_EQ(oracle.size(), 3u);
    Start(false);
    EXPECT_EQ(link.state, DataLink_State_Connected) << "no Connect: connected at once";
    Step();
    EXPECT_TRUE(peer.written.empty()) << "one step never builds and writes";
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[0]);

    upper.outgoing = {BytesOf("123456789"), {}};
    Step(10);
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[1]);
    Step(10);
    Step(10);
    EXPECT_EQ(Hex(peer.TakeWritten()), oracle[2]);

    /* DataLink sends no hello answer. */
    peer.Feed(MakeFrame(0xAB, {}));
    for (int i = 0; i < 10; i++)
        Step(10);
    EXPECT_TRUE(peer.written.empty());
}

TEST_F(DataLinkTest, KeepAliveTwoSecondsAfterTheLastFrame)
{
    Start(false);
    Step();
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAA});
    uint64_t builtAt = now - 1;
    while (now < builtAt + 1999)
        Step(1);
    Step(1);
    EXPECT_TRUE(peer.written.empty()) << "built at 2000 ms, written by the next step";
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAA});

    upper.outgoing = {BytesOf("data")};
    Step(500);
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xFF});
    uint64_t dataAt = now - 1;
    while (now < dataAt + 2000)
        Step(1);
    EXPECT_TRUE(peer.written.empty());
    Step(1);
    EXPECT_EQ(Markers(peer.TakeWritten()), std::vector<uint8_t>{0xAA});
}

/* Keep-alives go out but nothing comes back: dropped at 6000 ms, then
 * 100 ms and 1000 ms of waits before the next connect. */
TEST_F(DataLinkTest, SilentPeerIsDroppedAfterSixSecondsAndReconnected)
{
    Start(true);
    Step();
    EXPECT_EQ(link.state, DataLink_State_Connecting);
    Step(10);
    EXPECT_EQ(peer.connects, 1);
    EXPECT_EQ(link.state, DataLink_State_Connected);
    uint64_t connectedAt = now;

    /* A frame from the peer moves the time-out on. */
    while (now < connectedAt + 3000)
        Step(10);
    peer.Feed(MakeFrame(0xAA, {}));
    Step(10);
    uint64_t heardAt = now;
    EXPECT_EQ(link.deadAt, heardAt + 6000);

    uint64_t timeoutAt = 0, disconnectAt = 0, reconnectAt = 0;
    while (now < heardAt + 9000 && reconnectAt == 0) {
        Step(10);
        if (!timeoutAt && link.state == DataLink_State_Timeout)
            timeoutAt = now;
        if (!disconnectAt && peer.disconnects == 1)
            disconnectAt = now;
        if (!reconnectAt && peer.connects == 2)
            reconnectAt = now;
    }
    EXPECT_EQ(timeoutAt, heardAt + 6000);
    EXPECT_EQ(disconnectAt, timeoutAt + 110);
    EXPECT_EQ(reconnectAt, disconnectAt + 1020);
    EXPECT_GE(Markers(peer.TakeWritten()).size(), 4u) << "keep-alives went out all along";
    EXPECT_EQ(link.state, DataLink_State_Connected);
}

TEST_F(DataLinkTest, EndOfStreamOrWriteErrorEndsTheLinkAtOnce)
{
    for (bool readSide : {true, false}) {
        SCOPED_TRACE(readSide ? "read" : "write");
        LogCapture log;
        peer = ScriptedCarrier();
        Start(true);
        Step();
        Step(10);
        Step(10);
        ASSERT_EQ(link.state, DataLink_State_Connected);
        ASSERT_EQ(link.tx.marker, 0xAA) << "a keep-alive waits to be written";
        if (readSide)
            peer.readWhenEmpty = -1;
        else
            peer.writeResult = -1;
        Step(10);
        EXPECT_EQ(link.state, DataLink_State_Error);
        EXPECT_TRUE(log.Has(readSide ? "DataLink: DataLink: carrier read failed (-1), dropping the link"
                                     : "DataLink: DataLink: carrier write failed (-1), dropping the link"))
            << (log.lines.empty() ? "" : log.Texts().back());
        uint64_t failedAt = now;
        peer.readWhenEmpty = 0;
        peer.writeResult = 0;
        while (peer.connects < 2 && now < failedAt + 3000)
            Step(10);
        EXPECT_EQ(peer.disconnects, 1);
        EXPECT_EQ(peer.connects, 2);
        EXPECT_LE(now - failedAt, 1200u) << "reconnected after the short waits, not after 6000 ms";
        DataLink_Dispose(&link);
    }
}

TEST_F(DataLinkTest, NoWriteProgressForSixSecondsDropsTheLink)
{
    LogCapture log;
    Start(false);
    peer.writeLimit = 0;
    Step();
    ASSERT_EQ(link.tx.marker, 0xAA);
    uint64_t builtAt = now;
    while (link.state == DataLink_State_Connected && now < builtAt + 7000) {
        if ((now - builtAt) % 1000 == 0)
            peer.Feed(MakeFrame(0xAA, {}));     /* the peer is alive: only writing is stuck */
        Step(10);
    }
    EXPECT_EQ(link.state, DataLink_State_Timeout);
    EXPECT_EQ(now, builtAt + 6000);
    EXPECT_TRUE(log.Has("DataLink: DataLink: no write progress for 6000 ms (5 bytes pending), dropping the link"));
}

TEST_F(DataLinkTest, WritesAtMost200BytesAStep)
{
    Start(false);
    link.keepAliveAt = UINT64_MAX;
    upper.outgoing = {Bytes(500, 0x61)};
    Step();
    EXPECT_TRUE(peer.offers.empty());
    Step(1);
    Step(1);
    Step(1);
    EXPECT_EQ(peer.offers, (std::vector<int>{200, 200, 107}));
    peer.writeLimit = 50;
    upper.outgoing = {Bytes(100, 0x62)};
    peer.offers.clear();
    for (int i = 0; i < 5; i++)
        Step(1);
    EXPECT_EQ(peer.offers, (std::vector<int>{107, 57, 7})) << "bytes taken are consumed, the rest offered again";
    std::vector<SplitFrame> frames = SplitFrames(peer.TakeWritten());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].body, Bytes(100, 0x62));
}

/* Frames cut into reads of 1 to 507 bytes with noise and corrupt frames
 * between them: only the good data frames with a body reach the layer
 * above, and each refused frame is logged. */
TEST_F(DataLinkTest, ReadsFramesInAnyChunksAndLogsCorruptOnes)
{
    TestRandom random(11);
    Bytes body500 = random.Take(500);
    Bytes badHeader = MakeFrame(0xFF, BytesOf("bad header"));
    badHeader[3] ^= 0x10;
    uint16_t sentCrc = (uint16_t)((badHeader[3] << 8) | badHeader[4]);
    uint16_t realCrc = crc16(0xFFFF, badHeader.data(), 3);
    Bytes badBody = MakeFrame(0xFF, BytesOf("bad body"));
    badBody[7] ^= 0x01;
    Bytes tooLong = {0xFF, 0x01, 0xF5};
    uint16_t tooLongCrc = crc16(0xFFFF, tooLong.data(), 3);
    tooLong.push_back((uint8_t)(tooLongCrc >> 8));
    tooLong.push_back((uint8_t)tooLongCrc);
    tooLong.insert(tooLong.end(), 503, 0x20);

    std::vector<Bytes> parts = {
        {0x01, 0x02, 0x03},         MakeFrame(0xFF, BytesOf("first")), MakeFrame(0xAA, {}),
        MakeFrame(0xAB, {}),        MakeFrame(0xAC, {}),               MakeFrame(0xFF, {}),
        badHeader,                  MakeFrame(0xFF, BytesOf("second")), badBody,
        MakeFrame(0xFF, body500),   tooLong,                            MakeFrame(0xFF, BytesOf("last")),
    };
    Bytes stream;
    for (const Bytes &part : parts) {
        stream.insert(stream.end(), part.begin(), part.end());
        /* The unread rest of a refused frame may hold a marker byte; a gap
         * keeps such a false start from reaching into the next frame. */
        if (&part == &parts[6])
            stream.insert(stream.end(), 8, 0x00);
    }

    for (const std::vector<size_t> &cut : std::vector<std::vector<size_t>>{{1}, {2}, {5}, {7}, {200}, {507}, {1, 506, 3}}) {
        SCOPED_TRACE("first chunk " + std::to_string(cut[0]));
        LogCapture log;
        peer = ScriptedCarrier();
        upper = UpperRecorder();
        Start(false);
        peer.Feed(stream, cut);
        Drain();
        ASSERT_EQ(upper.received.size(), 4u);
        EXPECT_EQ(std::string(upper.received[0].body.begin(), upper.received[0].body.end()), "first");
        EXPECT_EQ(std::string(upper.received[1].body.begin(), upper.received[1].body.end()), "second");
        EXPECT_EQ(upper.received[2].body, body500);
        EXPECT_EQ(std::string(upper.received[3].body.begin(), upper.received[3].body.end()), "last");
        char headerLine[128];
        snprintf(headerLine, sizeof(headerLine), "DataLink: DataLink Header CRC Failed! crc_in: 0x%04X crc_calc: 0x%04X",
                 sentCrc, realCrc);
        EXPECT_TRUE(log.Has(headerLine)) << headerLine;
        EXPECT_TRUE(log.Has("DataLink: DataLink Body CRC Failed"));
        EXPECT_TRUE(log.Has("DataLink: Warning! wComLink RX exceeded ComMessage_MAX_SIZE (500)! > 501"));
        EXPECT_EQ(log.lines.size(), 3u);
        DataLink_Dispose(&link);
    }
}

TEST_F(DataLinkTest, ReceivedMessageIsAViewOfTheReceiveBytes)
{
    Start(false);
    struct Seen {
        DataLink *link;
        int calls = 0;
    } seen{&link};
    link.upper = {&seen,
                  nullptr,
                  [](void *ctx, ComMessage *message, uint64_t) {
                      Seen *s = (Seen *)ctx;
                      s->calls++;
                      EXPECT_EQ(message->body.data, s->link->rx.bytes);
                      EXPECT_EQ(Buffer_GetReadAddress(&message->body), 5u);
                      EXPECT_EQ(message->body.unread, 9u);
                      EXPECT_EQ(message->body.length, 14u) << "the body CRC is taken off the end";
                      EXPECT_EQ(message->proto, ComMessage_ProtoType_WCOM);
                      EXPECT_EQ(memcmp(Buffer_GetReadPtr(&message->body), "123456789", 9), 0);
                      return 0;
                  },
                  nullptr};
    peer.Feed(MakeFrame(0xFF, BytesOf("123456789")));
    Step();
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(link.deadAt, now + 6000);
}

TEST_F(DataLinkTest, ConnectResultsAndReconnect)
{
    Start(true);
    peer.connectResult = 2;
    Step();
    Step(1);
    EXPECT_EQ(peer.connects, 1);
    EXPECT_EQ(link.state, DataLink_State_Connecting);
    EXPECT_EQ(link.waitUntil, now + 100);
    Step(99);
    EXPECT_EQ(peer.connects, 1) << "nothing before the wait has passed";
    Step(1);
    EXPECT_EQ(peer.connects, 2);

    peer.connectResult = 1;
    Step(100);
    EXPECT_EQ(link.state, DataLink_State_Disconnect) << "1: give up";
    Step(1);
    EXPECT_EQ(peer.disconnects, 1);
    EXPECT_EQ(link.state, DataLink_State_Disconnected);
    Step(1);
    EXPECT_EQ(link.state, DataLink_State_Idle);
    EXPECT_EQ(link.waitUntil, now + 1000);

    peer.connectResult = 3;
    Step(1000);
    Step(1);
    EXPECT_EQ(link.state, DataLink_State_Error) << "3: failed";
    Step(1);
    EXPECT_EQ(link.state, DataLink_State_Disconnect);
    EXPECT_EQ(link.waitUntil, now + 100);

    peer.connectResult = 0;
    link.waitUntil = 0;
    link.state = DataLink_State_Connecting;
    Step(1);
    EXPECT_EQ(link.state, DataLink_State_Connected);
    link.waitUntil = now + 500;
    DataLink_Reconnect(&link);
    EXPECT_EQ(link.state, DataLink_State_Disconnect);
    EXPECT_EQ(link.waitUntil, 0u);
    link.state = DataLink_State_Idle;
    DataLink_Reconnect(&link);
    EXPECT_EQ(link.state, DataLink_State_Idle) << "only from Connecting, Connected or NothingToDo";

    link.state = DataLink_State_NothingToDo;
    Step(1);
    EXPECT_EQ(link.state, DataLink_State_Connected);
    link.state = 42;
    Step(1);
    EXPECT_EQ(link.state, DataLink_State_Disconnect) << "an unknown state is an error";
    EXPECT_GE(peer.ticks, 10) << "Tick after every step";
}

/* A layer above that puts a body of its own in place of the frame's: the
 * frame is not sent, and that body is freed (the leak checker watches). */
TEST_F(DataLinkTest, ABodySwappedInAboveIsRefusedAndFreed)
{
    Start(false);
    link.keepAliveAt = UINT64_MAX;
    link.upper = {nullptr,
                  [](void *, ComMessage *message, uint64_t) {
                      EXPECT_EQ(ComMessage_Alloc(message, 600), 0);
                      Buffer_AddBuffer(&message->body, "elsewhere", 9);
                      return 1;
                  },
                  nullptr, nullptr};
    for (int i = 0; i < 4; i++)
        Step(10);
    EXPECT_TRUE(peer.offers.empty());
}

TEST(DataLinkNames, StateAndReadStateNames)
{
    const char *states[] = {"Idle", "Connecting", "Connected", "NothingToDo", "Disconnect", "Disconnected", "Timeout", "Error"};
    for (int i = 0; i < 8; i++)
        EXPECT_STREQ(DataLink_StateToString(i), states[i]);
    EXPECT_STREQ(DataLink_StateToString(8), "Unknown");
    EXPECT_STREQ(DataLink_StateToString(-1), "Unknown");
    const char *readStates[] = {"Idle", "Preamble", "Header", "Body", "CRC", "CRCFailed"};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(DataLink_ReadStateToString(i), readStates[i]);
    EXPECT_STREQ(DataLink_ReadStateToString(6), "Unknown");
}

TEST(DataLinkHeap, InitializePtrSetupAndDispose)
{
    ScriptedCarrier peer;
    DataLink *link = nullptr;
    ASSERT_EQ(DataLink_InitializePtr(&link), 0);
    EXPECT_EQ(link->state, DataLink_State_Idle);
    EXPECT_EQ(DataLink_GetMaxSize(link, nullptr), 500);
    EXPECT_EQ(DataLink_Setup(nullptr, nullptr), -1);
    DataLinkCarrier carrier = {&peer, nullptr, nullptr, nullptr, nullptr, nullptr, ScriptedCarrier::Disconnect};
    EXPECT_EQ(DataLink_Setup(link, &carrier), 0);
    DataLink_Work(link, 1000);      /* no Read or Write: nothing to call */
    DataLink_Work(link, 1010);
    EXPECT_EQ(link->tx.marker, 0) << "without Write a built frame is dropped as if written";
    DataLink_DisposePtr(&link);
    EXPECT_EQ(link, nullptr);
    EXPECT_EQ(peer.disconnects, 1) << "dispose disconnects";
    EXPECT_EQ(DataLink_InitializePtr(nullptr), -1);
}

/* The link over a real stream socket: frames in both directions, and a
 * peer that closes its end ends the link at once. */
TEST(DataLinkSocket, PeerCloseEndsTheLinkAtOnce)
{
    TestClock clock;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    FdCarrier carrier;
    carrier.fd = fds[0];
    carrier.socket = true;
    int peerFd = fds[1];

    DataLink link;
    DataLink_Initialize(&link);
    DataLinkCarrier slots = {&carrier, nullptr, FdCarrier::Read, FdCarrier::Write, nullptr, nullptr, nullptr};
    DataLink_Setup(&link, &slots);
    UpperRecorder upper;
    link.upper = upper.Layer();
    upper.outgoing = {BytesOf("to the cloud")};

    Bytes in = MakeFrame(0xFF, BytesOf("from the cloud"));
    ASSERT_EQ(write(peerFd, in.data(), in.size()), (ssize_t)in.size());
    uint64_t now = clock.mono;
    for (int i = 0; i < 6; i++)
        DataLink_Work(&link, now += 10);
    ASSERT_EQ(upper.received.size(), 1u);
    EXPECT_EQ(std::string(upper.received[0].body.begin(), upper.received[0].body.end()), "from the cloud");
    uint8_t out[1024];
    ssize_t n = read(peerFd, out, sizeof(out));
    ASSERT_GT(n, 0);
    std::vector<SplitFrame> frames = SplitFrames(Bytes(out, out + n));
    ASSERT_FALSE(frames.empty());
    bool sawData = false;
    for (const SplitFrame &f : frames)
        sawData |= f.marker == 0xFF && f.body == BytesOf("to the cloud");
    EXPECT_TRUE(sawData);

    close(peerFd);
    DataLink_Work(&link, now += 10);
    EXPECT_EQ(link.state, DataLink_State_Error) << "end-of-stream is not left for the dead time-out";
    DataLink_Dispose(&link);
    close(fds[0]);
}

} // namespace
