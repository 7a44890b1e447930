/*
 * Checks wComNetwork, which puts a header in front of an outgoing message and takes it off an
 * incoming one, down to single bytes and result codes. Message and Incoming wrap a ComMessage with
 * a growing body or with given bytes, and MessageUpper plays the layer above, filling messages on
 * request and keeping what arrives. In NetworkTest, Build turns a message into wire bytes and
 * Receive sends wire bytes up through the network layer. wComNetwork_GetHeaderSize changes an
 * unset sequence, so it matters whether a test calls it before Build. Further tests cover the
 * "UTC" message that sets the clock and a full stack over a socket pair.
 */
#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/DataLink.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComNetwork.h"

#include "wComTestSupport.h"

#include <fcntl.h>
#include <math.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>

namespace {

/* A message with a growing body that frees itself. */
struct Message {
    ComMessage m;
    explicit Message(int32_t type = ComMessage_Type_UnAck) { ComMessage_Initialize(&m, type, -1); }
    ~Message() { ComMessage_Dispose(&m); }
    Message(const Message &) = delete;
    Bytes Body() const { return Bytes(m.body.data, m.body.data + m.body.length); }
    Bytes Unread() const { return Bytes(m.body.readPtr, m.body.readPtr + m.body.unread); }
};

/* A received message over bytes, as a link hands it up. */
struct Incoming {
    // m.body points into this vector. It must therefore not be resized once m is set up, the
    // object must not be copied, and a layer that wants to keep the bytes has to copy them.
    Bytes bytes;
    ComMessage m;
    explicit Incoming(const Bytes &b) : bytes(b)
    {
        ComMessage_Clear(&m);
        // An empty vector may have a null data pointer; reserving one byte gives even an empty
        // body an address.
        bytes.reserve(1);
        Buffer_Set(&m.body, bytes.data(), (uint32_t)bytes.size());
        Buffer_ForwardWrite(&m.body, (uint32_t)bytes.size());
    }
};

static void SetString(ComValue *value, const char *text)
{
    ASSERT_EQ(ComValue_SetString(value, text, 0), 0);
}

static void SetUInt(ComValue *value, uint8_t type, uint64_t number)
{
    // Numbers are stored in the byte order of the machine, and the casts cut what does not fit, so
    // 0x1234 as UI8 becomes 0x34. The order on the wire, highest byte first, is made by the
    // builder: 42 as UI16 travels as 02 00 2A, with the type byte in front.
    ComValue_Clear(value);
    value->type = type;
    switch (type) {
    case UI8: value->value[0] = (uint8_t)number; break;
    case UI16: { uint16_t v = (uint16_t)number; memcpy(value->value, &v, 2); break; }
    case UI32: { uint32_t v = (uint32_t)number; memcpy(value->value, &v, 4); break; }
    default: memcpy(value->value, &number, 8); break;
    }
}

static void SetBytes(ComValue *value, uint8_t type, uint8_t first, size_t n)
{
    // Fills the value with n rising bytes, so that a shifted or swapped byte shows up: first 0xA0
    // and n 6 give A0 to A5. The caller has to pass the n that belongs to the type, 16 for UUID
    // and 6 for MAC or E48ID.
    ComValue_Clear(value);
    value->type = type;
    for (size_t i = 0; i < n; i++)
        value->value[i] = (uint8_t)(first + i);
}

/* Every header field, segmented and with all three crypto bits. */
static void FillEverything(ComMessage *m)
{
    // The encoded header comes to 91 bytes, and EveryBuildResult lists it part by part. Changing
    // the type of a value or the length of a string here changes those sizes. The 400-byte message
    // in the stack test fits because 500 - 91 leaves 409.
    m->type = ComMessage_Type_Request;
    m->proto = ComMessage_ProtoType_WCOM;
    m->content = ComMessage_Content_JSON;
    SetUInt(&m->id, UI16, 0x1234);
    SetUInt(&m->sequence, UI64, 0x0102030405060708ULL);
    SetBytes(&m->network, UUID, 0x10, 16);
    SetBytes(&m->src, UUID, 0x40, 16);
    SetBytes(&m->dst, E48ID, 0xA0, 6);
    SetString(&m->function, "Core");
    SetString(&m->channel, "NLog");
    SetString(&m->method, "read");
    SetUInt(&m->segment.id, UI16, 3);
    m->segment.address = 0x11223344;
    m->segment.size = 0x55667788;
    m->highSpeed = 1;
    m->hops = 2;
    m->cryptography.RSA_Signed = 1;
    m->cryptography.RSA_Encrypted = 1;
    m->cryptography.AES_Encrypted = 1;
}

/* The layer above the network: hands out whole messages, keeps what
 * arrives (header and the payload at the read position). */
struct MessageUpper {
    std::deque<std::function<void(ComMessage *)>> outgoing;
    std::vector<std::unique_ptr<ComMessage>> received;
    std::vector<Bytes> payloads;
    // What MessageReceived reports back to the network layer. Only 1 counts as taken:
    // EveryParseResult shows that 0 and 7 both end as 0.
    int answer = 1;

    static int NextMessage(void *ctx, ComMessage *out, uint64_t)
    {
        MessageUpper *self = (MessageUpper *)ctx;
        if (self->outgoing.empty())
            return 0;
        self->outgoing.front()(out);
        self->outgoing.pop_front();
        return 1;
    }
    static int MessageReceived(void *ctx, ComMessage *message, uint64_t)
    {
        MessageUpper *self = (MessageUpper *)ctx;
        // In Receive the message and its bytes live only as long as the call, so header and
        // payload are copied here. The payload starts at readPtr, because the bytes before it are
        // the header already read.
        std::unique_ptr<ComMessage> copy(new ComMessage);
        ComMessage_Clear(copy.get());
        ComMessage_Set(copy.get(), message);
        copy->time = message->time;
        self->received.push_back(std::move(copy));
        self->payloads.push_back(Bytes(message->body.readPtr, message->body.readPtr + message->body.unread));
        return self->answer;
    }
    wComUpperLayer Layer() { return {this, NextMessage, MessageReceived, nullptr}; }
};

struct NetworkTest : ::testing::Test {
    TestClock clock;
    wComNetwork network;
    MessageUpper upper;
    void SetUp() override
    {
        ASSERT_EQ(wComNetwork_Initialize(&network), 0);
        network.upper = upper.Layer();
    }
    Bytes Build(ComMessage *message)
    {
        Message out;
        EXPECT_EQ(wComNetwork_BuildMessage(&network, &out.m, message), 0);
        return out.Body();
    }
    int Receive(const Bytes &bytes, uint64_t now = 5000)
    {
        Incoming in(bytes);
        return wComNetwork_MessageReceived(&network, &in.m, now);
    }
};

TEST_F(NetworkTest, OnlyTheSequenceMakesASixteenByteHeader)
{
    Message m;
    // 7 fixed bytes plus 9 for the sequence, which has a type byte and eight bytes of value. The
    // call also changes the message: a sequence of type NONE is turned into UI64 0, and the Build
    // that follows sends it so. The second message skips the call and sends the single byte 00
    // instead.
    EXPECT_EQ(wComNetwork_GetHeaderSize(&m.m), 16u);
    EXPECT_EQ(m.m.sequence.type, UI64) << "a NONE sequence becomes UI64 0";
    EXPECT_EQ(Hex(Build(&m.m)), "01020001050000" "04" "0000000000000000");

    Message none;
    EXPECT_EQ(Hex(Build(&none.m)), "01020001050000" "00") << "a NONE sequence still travels, as its type byte";
}

TEST_F(NetworkTest, EveryPresenceAndFlagBitRoundTrips)
{
    // In the presence byte id is 0x01, sequence 0x02, network 0x04, src 0x08, dst 0x10, function
    // 0x20, channel 0x40 and method 0x80. The sequence bit is set in every row, so src alone gives
    // 0x08 | 0x02 = 0x0A. In the flags 0x01 is segmented, 0x02 is highSpeed and 0x04 says that
    // crypto bytes follow; the last column holds the bits of those.
    struct Case {
        const char *name;
        std::function<void(ComMessage *)> fill;
        uint8_t presence;
        uint8_t flags;
        uint8_t cryptoBits;
    } cases[] = {
        {"sequence only", [](ComMessage *m) { SetUInt(&m->sequence, UI64, 9); }, 0x02, 0x00, 0},
        {"id", [](ComMessage *m) { SetUInt(&m->id, UI16, 77); }, 0x03, 0x00, 0},
        {"network", [](ComMessage *m) { SetBytes(&m->network, UUID, 1, 16); }, 0x06, 0x00, 0},
        {"src", [](ComMessage *m) { SetBytes(&m->src, UUID, 2, 16); }, 0x0A, 0x00, 0},
        {"dst", [](ComMessage *m) { SetBytes(&m->dst, MAC, 3, 6); }, 0x12, 0x00, 0},
        {"function", [](ComMessage *m) { SetString(&m->function, "Core"); }, 0x22, 0x00, 0},
        {"channel", [](ComMessage *m) { SetString(&m->channel, "VirtualDevice"); }, 0x42, 0x00, 0},
        {"method", [](ComMessage *m) { SetString(&m->method, "Discover"); }, 0x82, 0x00, 0},
        {"segmented", [](ComMessage *m) { SetUInt(&m->segment.id, UI16, 1); m->segment.address = 1; m->segment.size = 900; }, 0x02, 0x01, 0},
        {"highSpeed", [](ComMessage *m) { m->highSpeed = 1; }, 0x02, 0x02, 0},
        {"RSA_Signed", [](ComMessage *m) { m->cryptography.RSA_Signed = 1; }, 0x02, 0x04, 0x01},
        {"RSA_Encrypted", [](ComMessage *m) { m->cryptography.RSA_Encrypted = 1; }, 0x02, 0x04, 0x02},
        {"AES_Encrypted", [](ComMessage *m) { m->cryptography.AES_Encrypted = 1; }, 0x02, 0x04, 0x04},
        {"flags that never travel", [](ComMessage *m) { m->cryptography.RSA_Validated = 1; m->cryptography.RSA_Decrypted = 1; m->cryptography.AES_Decrypted = 1; m->signerId[0] = 9; }, 0x02, 0x00, 0},
        {"everything", FillEverything, 0xFF, 0x07, 0x07},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Message m(ComMessage_Type_Service);
        c.fill(&m.m);
        Buffer_AddBuffer(&m.m.body, "payload", 7);
        // Has to come before Build: it gives an unset sequence its UI64 form, and only then do the
        // size, the wire bytes and the field comparison below agree.
        uint32_t headerSize = wComNetwork_GetHeaderSize(&m.m);
        Bytes wire = Build(&m.m);
        ASSERT_EQ(wire.size(), headerSize + 7u);
        EXPECT_EQ(wire[0], 1);
        EXPECT_EQ(wire[1], c.presence);
        EXPECT_EQ(wire[2], c.flags);
        EXPECT_EQ(wire[3], m.m.hops + 1);
        if (c.flags & 0x04) {
            EXPECT_EQ(wire[headerSize - 2], 1) << "crypto version";
            EXPECT_EQ(wire[headerSize - 1], c.cryptoBits);
        }
        EXPECT_EQ(Bytes(wire.end() - 7, wire.end()), BytesOf("payload"));

        upper.received.clear();
        upper.payloads.clear();
        Incoming in(wire);
        in.m.cryptography.RSA_Validated = 1;       /* left from an earlier use: must be cleared */
        in.m.signerId[5] = 1;
        ASSERT_EQ(wComNetwork_MessageReceived(&network, &in.m, 4242), 1);
        ASSERT_EQ(upper.received.size(), 1u);
        ComMessage *r = upper.received[0].get();
        ComValue ComMessage::*fields[] = {&ComMessage::id, &ComMessage::sequence, &ComMessage::network,
                                          &ComMessage::src, &ComMessage::dst, &ComMessage::function,
                                          &ComMessage::channel, &ComMessage::method};
        for (auto field : fields)
            EXPECT_EQ(ComValue_Compare(&(r->*field), &(m.m.*field)), 0) << ComValue_ToString(&(r->*field));
        EXPECT_EQ(ComValue_Compare(&r->segment.id, &m.m.segment.id), 0);
        EXPECT_EQ(r->segment.address, m.m.segment.address);
        EXPECT_EQ(r->segment.size, m.m.segment.size);
        EXPECT_EQ(r->type, m.m.type);
        EXPECT_EQ(r->proto, m.m.proto);
        EXPECT_EQ(r->content, m.m.content);
        EXPECT_EQ(r->highSpeed, m.m.highSpeed);
        EXPECT_EQ(r->hops, m.m.hops + 1);
        EXPECT_EQ(r->cryptography.RSA_Signed, m.m.cryptography.RSA_Signed);
        EXPECT_EQ(r->cryptography.RSA_Encrypted, m.m.cryptography.RSA_Encrypted);
        EXPECT_EQ(r->cryptography.AES_Encrypted, m.m.cryptography.AES_Encrypted);
        EXPECT_EQ(r->cryptography.RSA_Validated + r->cryptography.RSA_Decrypted + r->cryptography.AES_Decrypted, 0);
        EXPECT_EQ(Bytes(r->signerId, r->signerId + 16), Bytes(16, 0));
        EXPECT_EQ(r->time, 4242u);
        EXPECT_EQ(upper.payloads[0], BytesOf("payload")) << "read position left at the payload";
    }
}

/* Read against bytes written by hand, not by the builder. */
TEST_F(NetworkTest, ParsesAHandWrittenHeader)
{
    // Presence 0x8B is method 0x80, src 0x08, sequence 0x02 and id 0x01, so the other four values
    // must come out as NONE. Flags 0x05 announce segment and crypto data. After them come hops 3,
    // type, proto and content. Numbers have their highest byte first: 00 00 10 00 is a segment
    // size of 4096. Crypto bits 0x06 are 0x02 + 0x04.
    Bytes wire = {0x01, 0x8B, 0x05, 0x03, 0x08, 0x01, 0x02,
                  0x02, 0x00, 0x2A,                                     /* id UI16 42 */
                  0x04, 0, 0, 0, 0, 0, 0, 0x01, 0x00,                   /* sequence UI64 256 */
                  0x0E, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, /* src UUID */
                  0x0C, 'r', 'e', 'a', 'd', 0x00,                       /* method STRING */
                  0x02, 0x00, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, /* segment 5, 256, 4096 */
                  0x01, 0x06,                                           /* crypto: RSA_ and AES_Encrypted */
                  '{', '}', 0x00};
    ASSERT_EQ(Receive(wire), 1);
    ComMessage *r = upper.received.at(0).get();
    EXPECT_STREQ(ComValue_ToString(&r->id), "UI16(42)");
    EXPECT_STREQ(ComValue_ToString(&r->sequence), "UI64(256)");
    EXPECT_STREQ(ComValue_ToString(&r->src), "UUID(00010203-0405-0607-0809-0a0b0c0d0e0f)");
    EXPECT_STREQ(ComValue_ToString(&r->method), "STRING(read)");
    EXPECT_EQ(r->network.type, NONE);
    EXPECT_EQ(r->dst.type, NONE);
    EXPECT_EQ(r->function.type, NONE);
    EXPECT_EQ(r->channel.type, NONE);
    EXPECT_STREQ(ComValue_ToString(&r->segment.id), "UI16(5)");
    EXPECT_EQ(r->segment.address, 256u);
    EXPECT_EQ(r->segment.size, 4096u);
    EXPECT_EQ(r->hops, 3) << "stored as received";
    EXPECT_EQ(r->type, ComMessage_Type_Request);
    EXPECT_EQ(r->proto, ComMessage_ProtoType_WCOM);
    EXPECT_EQ(r->content, ComMessage_Content_JSON);
    EXPECT_EQ(r->highSpeed, 0);
    EXPECT_EQ(r->cryptography.RSA_Signed, 0);
    EXPECT_EQ(r->cryptography.RSA_Encrypted, 1);
    EXPECT_EQ(r->cryptography.AES_Encrypted, 1);
    EXPECT_EQ(upper.payloads.at(0), (Bytes{'{', '}', 0}));
}

TEST_F(NetworkTest, EveryParseResult)
{
    const Bytes fixed = {0x01, 0x02, 0x00, 0x01, 0x05, 0x00, 0x00};      /* presence: sequence only */
    // Builds a header from the valid fixed bytes with its own presence and flags; rest is what
    // follows them. A leading 0x00 in rest is a sequence of type NONE.
    auto with = [&](uint8_t presence, uint8_t flags, Bytes rest) {
        Bytes b = fixed;
        b[1] = presence;
        b[2] = flags;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    // A negative code names the part where reading stopped. The parts before it are kept valid,
    // because the first failure decides: in "src cut short" the sequence 00 reads well, the UUID
    // type 0x0E is followed by one byte instead of 16, and the result is -7. A 0 means that there
    // was no message to read, as for an empty body or version 0.
    struct Case {
        const char *name;
        Bytes wire;
        int result;
    } cases[] = {
        {"empty body", {}, 0},
        {"version 0", {0x00, 0x02, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00}, 0},
        {"version alone", {0x01}, -1},
        {"one byte after the version", {0x01, 0x02}, -1},
        {"no fixed bytes", {0x01, 0x02, 0x00}, -2},
        {"three fixed bytes", {0x01, 0x02, 0x00, 0x01, 0x05, 0x00}, -2},
        {"content 3", [&] { Bytes b = with(0x02, 0x00, {0x00}); b[6] = 3; return b; }(), -3},
        {"id cut short", with(0x03, 0x00, {0x02, 0x00}), -4},
        {"sequence missing", with(0x02, 0x00, {}), -5},
        {"sequence cut short", with(0x02, 0x00, {0x04, 0, 0, 0}), -5},
        {"network cut short", with(0x06, 0x00, {0x00, 0x03, 0x00}), -6},
        {"src cut short", with(0x0A, 0x00, {0x00, 0x0E, 0x00}), -7},
        {"dst cut short", with(0x12, 0x00, {0x00, 0x0F, 0x00}), -8},
        {"function without its NUL", with(0x22, 0x00, {0x00, 0x0C, 'a'}), -9},
        {"channel of type 18", with(0x42, 0x00, {0x00, 0x12}), -10},
        {"method missing", with(0x82, 0x00, {0x00}), -11},
        {"segment id missing", with(0x02, 0x01, {0x00}), -12},
        {"segment address cut short", with(0x02, 0x01, {0x00, 0x01, 0x00, 0x00, 0x00}), -13},
        {"segment size cut short", with(0x02, 0x01, {0x00, 0x01, 0x00, 0, 0, 0, 1, 0, 0}), -14},
        {"crypto version missing", with(0x02, 0x04, {0x00}), -15},
        {"crypto version 2", with(0x02, 0x04, {0x00, 0x02, 0x01}), -16},
        {"crypto bits missing", with(0x02, 0x04, {0x00, 0x01}), -17},
        {"crypto bits 8", with(0x02, 0x04, {0x00, 0x01, 0x08}), -18},
        {"version 7 reads like 1", [&] { Bytes b = with(0x02, 0x00, {0x00}); b[0] = 7; return b; }(), 1},
        {"valid", with(0x02, 0x04, {0x00, 0x01, 0x07}), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Receive(c.wire), c.result) << c.name;

    upper.answer = 0;
    EXPECT_EQ(Receive(with(0x02, 0x00, {0x00})), 0) << "the layer above did not take it";
    upper.answer = 7;
    EXPECT_EQ(Receive(with(0x02, 0x00, {0x00})), 0) << "only 1 counts as taken";
    network.upper = {};
    EXPECT_EQ(Receive(with(0x02, 0x00, {0x00})), 0) << "no layer above";
}

/* A body that runs out at every byte of the header: the part that did not
 * fit gives its code, and nothing past the body is written. */
TEST_F(NetworkTest, EveryBuildResult)
{
    Message m;
    FillEverything(&m.m);
    Buffer_AddBuffer(&m.m.body, "0123456789", 10);
    // The parts in the order they are written, each with the code for a lack of room at that part.
    // The codes do not follow that order: src gives -6, between -3 for network and -7 for dst, and
    // function then gives -4. With the 10 payload bytes the total is 101.
    struct Part {
        uint32_t size;
        int code;
    } parts[] = {{7, -15}, {3, -1}, {9, -2}, {17, -3}, {17, -6}, {7, -7}, {6, -4}, {6, -5},
                 {6, -8},  {3, -9}, {4, -10}, {4, -11}, {1, -12}, {1, -13}, {10, -14}};
    uint32_t total = 0;
    for (const Part &p : parts)
        total += p.size;
    ASSERT_EQ(wComNetwork_GetHeaderSize(&m.m) + 10, total);

    std::vector<uint8_t> storage(total + 16, 0xEE);
    uint32_t end = 0;
    size_t part = 0;
    for (uint32_t room = 0; room <= total; room++) {
        // Moves over the parts that fit into room, so that parts[part] is the first that does not.
        // With room 9 the fixed 7 bytes fit but the id would need 10, so -1 is expected; at room
        // 10 the id fits and the sequence gives -2. When no part is left, the build has to succeed
        // with 0.
        while (part < sizeof(parts) / sizeof(parts[0]) && end + parts[part].size <= room)
            end += parts[part++].size;
        int expected = part < sizeof(parts) / sizeof(parts[0]) ? parts[part].code : 0;
        ComMessage out;
        ComMessage_Clear(&out);
        std::fill(storage.begin(), storage.end(), 0xEE);
        Buffer_Set(&out.body, storage.data(), room);
        EXPECT_EQ(wComNetwork_BuildMessage(&network, &out, &m.m), expected) << "room " << room;
        EXPECT_EQ(storage[room], 0xEE) << "written past the body at room " << room;
    }
}

TEST_F(NetworkTest, HopsCountUpByOne)
{
    // The count stops at 255 instead of wrapping to 0. Only the builder adds one; the receiver
    // keeps the number it reads, so a message sent once is counted once.
    for (auto c : std::vector<std::pair<uint8_t, uint8_t>>{{0, 1}, {3, 4}, {254, 255}, {255, 255}}) {
        Message m;
        m.m.hops = c.first;
        Bytes wire = Build(&m.m);
        EXPECT_EQ(wire[3], c.second) << (int)c.first;
        upper.received.clear();
        ASSERT_EQ(Receive(wire), 1);
        EXPECT_EQ(upper.received[0]->hops, c.second) << "the receiver stores what came";
    }
}

TEST_F(NetworkTest, MaxSizeIsTheLowerRoomMinusTheHeader)
{
    Message small;
    EXPECT_EQ(wComNetwork_GetMaxSize(&network, &small.m), 500 - 16) << "empty lower record: 500";
    Message full;
    FillEverything(&full.m);
    EXPECT_EQ(wComNetwork_GetMaxSize(&network, &full.m), 500 - (int)wComNetwork_GetHeaderSize(&full.m));

    DataLink dataLink;
    DataLink_Initialize(&dataLink);
    network.lower = {&dataLink, DataLink_GetMaxSize};
    EXPECT_EQ(wComNetwork_GetMaxSize(&network, &small.m), 484);

    wComLink link;
    wComLink_Initialize(&link, nullptr, nullptr, nullptr, nullptr, nullptr);
    wComLink_SetMaxBody(&link, 100);
    network.lower = {&link, wComLink_GetMaxSize};
    EXPECT_EQ(wComNetwork_GetMaxSize(&network, &small.m), 84);

    // Less room than the 16-byte header would give 10 - 16 = -6, and the result is held at 0
    // instead.
    network.lower = {nullptr, [](void *, ComMessage *) { return 10; }};
    EXPECT_EQ(wComNetwork_GetMaxSize(&network, &small.m), 0) << "never negative";
}

TEST_F(NetworkTest, NextMessageBuildsBehindWhatTheLinkReserved)
{
    upper.outgoing.push_back([](ComMessage *m) {
        EXPECT_EQ(m->type, ComMessage_Type_UnAck);
        EXPECT_EQ(m->body.capacity, 500u);
        SetString(&m->method, "Heartbeat");
        m->hops = 1;
        Buffer_AddBuffer(&m->body, "{}", 3);
    });
    // 507 bytes are a frame with the largest body: 5 for the link's header, 500 for the body and 2
    // for its CRC. The body given to the network ends at 505, so the last two stay out of its
    // reach. The 5 bytes counted as written keep it from building over the link's header.
    uint8_t frame[507];
    ComMessage out;
    ComMessage_Clear(&out);
    Buffer_Set(&out.body, frame, 505);
    Buffer_ForwardWrite(&out.body, 5);
    ASSERT_EQ(wComNetwork_NextMessage(&network, &out, 100), 1);
    EXPECT_STREQ(ComValue_ToString(&out.method), "STRING(Heartbeat)") << "header fields copied into out";
    EXPECT_EQ(out.type, ComMessage_Type_UnAck);
    Bytes built(frame + 5, frame + out.body.length);
    Message expected;
    SetString(&expected.m.method, "Heartbeat");
    expected.m.hops = 1;
    Buffer_AddBuffer(&expected.m.body, "{}", 3);
    EXPECT_EQ(Hex(built), Hex(Build(&expected.m)));

    EXPECT_EQ(wComNetwork_NextMessage(&network, &out, 100), 0) << "nothing above";

    /* The payload does not fit behind the header: the message is lost. */
    upper.outgoing.push_back([](ComMessage *m) { Buffer_ForwardWrite(&m->body, 500); });
    // 500 payload bytes plus a header exceed the 500 bytes left in out. The layer above has
    // already handed its message over by then, so it is not offered again, and the result 0 is the
    // same as for nothing to send.
    ComMessage_Clear(&out);
    Buffer_Set(&out.body, frame, 505);
    Buffer_ForwardWrite(&out.body, 5);
    EXPECT_EQ(wComNetwork_NextMessage(&network, &out, 100), 0);
    EXPECT_TRUE(upper.outgoing.empty());
}

/* A "UTC" service message carrying a u64 time. */
static Bytes UTCMessage(NetworkTest *test, const Bytes &time, const std::function<void(ComMessage *)> &extra = nullptr)
{
    // extra runs after the defaults and before the build, so it can replace the type or the method
    // as well as add an address.
    Message m(ComMessage_Type_Service);
    SetString(&m.m.method, "UTC");
    if (extra)
        extra(&m.m);
    Buffer_AddBuffer(&m.m.body, time.data(), (uint32_t)time.size());
    return test->Build(&m.m);
}

static Bytes U64Time(uint64_t ms)
{
    // The leading 2 marks an unsigned integer; eight bytes follow, highest first. 256 becomes 02
    // 00 00 00 00 00 00 01 00.
    Bytes b = {2};
    for (int i = 7; i >= 0; i--)
        b.push_back((uint8_t)(ms >> (8 * i)));
    return b;
}

static Bytes DoubleTime(double ms)
{
    // Sends the bits of the double through the same eight bytes and then changes the leading byte
    // to 1, the mark of a double. memcpy reads the bits without breaking the aliasing rules.
    uint64_t bits;
    memcpy(&bits, &ms, 8);
    Bytes b = U64Time(bits);
    b[0] = 1;
    return b;
}

TEST_F(NetworkTest, UTCMessageSetsTheWallClock)
{
    const uint64_t start = clock.wall;
    // The offset is the own clock minus the received time, with the clock as it was before being
    // set. start - (start + 500000) gives -500000. The next message brings start + 100000 while
    // the clock stands at start + 500000, which gives +400000, so minimum and maximum move apart.
    ASSERT_EQ(Receive(UTCMessage(this, U64Time(start + 500000)), 7000), 1);
    EXPECT_EQ(clock.wall, start + 500000);
    EXPECT_TRUE(upper.received.empty()) << "taken by the network layer";
    EXPECT_EQ(network.utcCount, 1u);
    EXPECT_EQ(network.utcLastOffset, -500000);
    EXPECT_EQ(network.utcMinOffset, -500000);
    EXPECT_EQ(network.utcMaxOffset, -500000);
    EXPECT_EQ(network.utcLastAt, 7000u);

    ASSERT_EQ(Receive(UTCMessage(this, DoubleTime((double)(start + 100000) + 0.75)), 8000), 1);
    EXPECT_EQ(clock.wall, start + 100000) << "a double is truncated";
    EXPECT_EQ(network.utcLastOffset, 400000);
    EXPECT_EQ(network.utcMinOffset, -500000);
    EXPECT_EQ(network.utcMaxOffset, 400000);

    /* Times that do not read change nothing. */
    int calls = clock.setTimeCalls;
    // In order: an unknown leading byte, a number cut short, no body, and doubles that are not a
    // number, negative or far too large. The result is still 1, as the network layer takes a "UTC"
    // message even when it cannot use its time, but such a message is not counted.
    std::vector<Bytes> unreadable = {{3, 0, 0, 0, 0, 0, 0, 0, 1}, {2, 0, 0, 0, 1}, {}, DoubleTime(NAN),
                                     DoubleTime(-5000.0), DoubleTime(1e300)};
    for (const Bytes &time : unreadable)
        EXPECT_EQ(Receive(UTCMessage(this, time), 9000), 1) << Hex(time);
    EXPECT_EQ(clock.setTimeCalls, calls);
    EXPECT_EQ(clock.wall, start + 100000);
    EXPECT_EQ(network.utcCount, 2u);

    wComNetworkUTCStats stats;
    // Hands out the figures and starts a new period. The count returns to 0, and the next offset,
    // start + 100000 - (start + 300000) = -200000, becomes both minimum and maximum although it
    // lies between the old ones.
    wComNetwork_TakeUTCStats(&network, &stats);
    EXPECT_EQ(stats.count, 2u);
    EXPECT_EQ(stats.lastOffset, 400000);
    EXPECT_EQ(stats.minOffset, -500000);
    EXPECT_EQ(stats.maxOffset, 400000);
    EXPECT_EQ(stats.lastAt, 8000u);
    EXPECT_EQ(network.utcCount, 0u);
    ASSERT_EQ(Receive(UTCMessage(this, U64Time(start + 300000)), 9500), 1);
    EXPECT_EQ(network.utcMinOffset, -200000) << "a new minimum and maximum after the statistics were taken";
    EXPECT_EQ(network.utcMaxOffset, -200000);

    /* Switched off: still taken, the clock stays. */
    network.utcSync = 0;
    calls = clock.setTimeCalls;
    EXPECT_EQ(Receive(UTCMessage(this, U64Time(start + 900000))), 1);
    EXPECT_EQ(clock.setTimeCalls, calls);
    EXPECT_EQ(clock.wall, start + 300000);
    // Still 1 from the message before: with utcSync at 0 nothing is counted either.
    EXPECT_EQ(network.utcCount, 1u);
}

TEST_F(NetworkTest, UTCWithAnAddressIsAnOrdinaryServiceMessage)
{
    // Each row changes one thing about a message that would otherwise set the clock. The network
    // layer keeps a Service message for itself if its method is exactly "UTC" and src, network and
    // dst are unset. "UTCX" makes sure that the whole method is compared and not just its
    // beginning.
    struct Case {
        const char *name;
        std::function<void(ComMessage *)> extra;
    } cases[] = {
        {"src", [](ComMessage *m) { SetBytes(&m->src, UUID, 1, 16); }},
        {"network", [](ComMessage *m) { SetBytes(&m->network, UUID, 2, 16); }},
        {"dst", [](ComMessage *m) { SetBytes(&m->dst, UUID, 3, 16); }},
        {"a Request", [](ComMessage *m) { m->type = ComMessage_Type_Request; }},
        {"another method", [](ComMessage *m) { SetString(&m->method, "UTCX"); }},
    };
    const uint64_t start = clock.wall;
    for (const Case &c : cases) {
        upper.received.clear();
        EXPECT_EQ(Receive(UTCMessage(this, U64Time(start + 500000), c.extra)), 1) << c.name;
        EXPECT_EQ(upper.received.size(), 1u) << c.name;
        EXPECT_EQ(clock.wall, start) << c.name;
    }
    EXPECT_EQ(network.utcCount, 0u);
}

TEST(wComNetworkHeap, InitializePtrAndDisposePtr)
{
    wComNetwork *network = nullptr;
    ASSERT_EQ(wComNetwork_InitializePtr(&network), 0);
    EXPECT_EQ(network->utcSync, 1);
    EXPECT_EQ(network->upper.NextMessage, nullptr);
    wComNetwork_DisposePtr(&network);
    EXPECT_EQ(network, nullptr);
    EXPECT_EQ(wComNetwork_InitializePtr(nullptr), -1);
    EXPECT_EQ(wComNetwork_Initialize(nullptr), -1);
}

/* The cloud side (DataLink) and a board side (wComLink), each with a
 * network layer, over one socket pair: whole messages cross in both
 * directions, and the cloud's "UTC" message sets the board's clock. */
TEST(wComNetworkStack, MessagesCrossDataLinkAndwComLink)
{
    TestClock clock;
    int fds[2];
    // A stream socket keeps no frame borders, so both links have to find their frames in the
    // bytes. The ends are made non-blocking because one thread steps both sides.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    for (int fd : fds)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    FdCarrier cloudSide, boardSide;
    cloudSide.fd = fds[0];
    boardSide.fd = fds[1];
    cloudSide.socket = boardSide.socket = true;

    DataLink cloudLink;
    DataLink_Initialize(&cloudLink);
    DataLinkCarrier carrier = {&cloudSide, nullptr, FdCarrier::Read, FdCarrier::Write, nullptr, nullptr, nullptr};
    DataLink_Setup(&cloudLink, &carrier);
    wComLink boardLink;
    wComLink_Initialize(&boardLink, &boardSide, nullptr, FdCarrier::Read, FdCarrier::Write, FdCarrier::Close);

    wComNetwork cloudNet, boardNet;
    wComNetwork_Initialize(&cloudNet);
    wComNetwork_Initialize(&boardNet);
    MessageUpper cloudUpper, boardUpper;
    // Each side is wired in both directions. The link pulls outgoing messages with NextMessage and
    // hands arrivals to MessageReceived, with the network as context. The network asks the link
    // for its room through lower and has the recorder as its own upper layer.
    cloudLink.upper = {&cloudNet, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
    cloudNet.lower = {&cloudLink, DataLink_GetMaxSize};
    cloudNet.upper = cloudUpper.Layer();
    boardLink.upper = {&boardNet, wComNetwork_NextMessage, wComNetwork_MessageReceived, nullptr};
    boardNet.lower = {&boardLink, wComLink_GetMaxSize};
    boardNet.upper = boardUpper.Layer();

    const uint64_t start = clock.wall;
    Bytes big(400, 0x5C);
    cloudUpper.outgoing.push_back([&](ComMessage *m) {
        FillEverything(m);
        EXPECT_GE(wComNetwork_GetMaxSize(&cloudNet, m), (int)big.size());
        Buffer_AddBuffer(&m->body, big.data(), (uint32_t)big.size());
    });
    cloudUpper.outgoing.push_back([&](ComMessage *m) {
        m->type = ComMessage_Type_Service;
        SetString(&m->method, "UTC");
        Bytes time = U64Time(start + 3600000);
        Buffer_AddBuffer(&m->body, time.data(), (uint32_t)time.size());
    });
    boardUpper.outgoing.push_back([](ComMessage *m) {
        m->type = ComMessage_Type_Response;
        SetUInt(&m->id, UI16, 0x1234);
        Buffer_AddBuffer(&m->body, "ok", 3);
    });

    uint64_t now = clock.mono;
    for (int i = 0; i < 100 && (boardUpper.received.empty() || cloudUpper.received.empty() || boardNet.utcCount == 0); i++) {
        DataLink_Work(&cloudLink, now);
        wComLink_Work(&boardLink, now);
        now += 10;
    }
    // One message, although the cloud sent two: the board's network layer kept the "UTC" message
    // for itself.
    ASSERT_EQ(boardUpper.received.size(), 1u);
    Message sent;
    FillEverything(&sent.m);
    ComMessage *r = boardUpper.received[0].get();
    EXPECT_STREQ(ComValue_ToString(&r->method), "STRING(read)");
    EXPECT_EQ(ComValue_Compare(&r->network, &sent.m.network), 0);
    EXPECT_EQ(ComValue_Compare(&r->sequence, &sent.m.sequence), 0);
    EXPECT_EQ(r->segment.size, sent.m.segment.size);
    EXPECT_EQ(r->hops, 3);
    EXPECT_EQ(boardUpper.payloads[0], big);

    ASSERT_EQ(cloudUpper.received.size(), 1u);
    EXPECT_EQ(cloudUpper.received[0]->type, ComMessage_Type_Response);
    EXPECT_STREQ(ComValue_ToString(&cloudUpper.received[0]->id), "UI16(4660)");
    EXPECT_EQ(cloudUpper.payloads[0], (Bytes{'o', 'k', 0}));

    EXPECT_EQ(boardNet.utcCount, 1u);
    EXPECT_GE(clock.wall, start + 3600000);
    EXPECT_LT(clock.wall, start + 3600000 + 2000);
    close(fds[0]);
    close(fds[1]);
}

} // namespace
