/* ComMessage records: construction, header copies, the callback slots, the
 * code names and the dump. */
#include <gtest/gtest.h>

#include "Libs/Communication/ComMessage.h"

#include "ComValueTestHelpers.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace {

bool AllZero(const void *area, size_t n)
{
    const uint8_t *bytes = (const uint8_t *)area;
    for (size_t i = 0; i < n; i++)
        if (bytes[i])
            return false;
    return true;
}

/* Records the order of calls across the callbacks of one test. */
struct CallLog {
    std::vector<std::string> calls;
};

struct Probe {
    const char *name;
    int result;
    CallLog *log;
    int32_t event = -1;
    ComMessage *message = nullptr;
    ComMessage *reply = nullptr;
    uint64_t now = 0;
};

int ProbeCallback(void *context, int32_t event, ComMessage *message, ComMessage *reply, uint64_t now)
{
    Probe *probe = (Probe *)context;
    probe->log->calls.push_back(probe->name);
    probe->event = event;
    probe->message = message;
    probe->reply = reply;
    probe->now = now;
    return probe->result;
}

std::string Calls(const CallLog &log)
{
    std::string out;
    for (const std::string &c : log.calls)
        out += c;
    return out;
}

} // namespace

TEST(ComMessage, InitializeMakesTheBodyTheSizeAsks)
{
    struct SizeCase {
        int32_t bodySize;
        bool hasBody;
        uint32_t capacity;
        uint8_t autoExpand;
    };
    const SizeCase cases[] = {
        {0, false, 0, 0},
        {-1, true, 64, 1},
        {-5000, true, 64, 1},
        {1, true, 1, 0},
        {500, true, 500, 0},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.bodySize);
        ComMessage m;
        memset(&m, 0xA5, sizeof(m));
        ASSERT_EQ(ComMessage_Initialize(&m, ComMessage_Type_Request, c.bodySize), 0);
        EXPECT_EQ(m.type, ComMessage_Type_Request);
        EXPECT_EQ(m.body.data != nullptr, c.hasBody);
        EXPECT_EQ(m.body.capacity, c.capacity);
        EXPECT_EQ(m.body.autoExpand, c.autoExpand);
        EXPECT_EQ(m.body.owned, c.hasBody ? 1 : 0);
        EXPECT_EQ(m.body.length, 0u);
        /* Everything else starts cleared. */
        EXPECT_EQ(m.state, ComMessage_State_INIT);
        EXPECT_EQ(m.proto, 0);
        EXPECT_EQ(m.content, ComMessage_Content_RAW);
        EXPECT_EQ(m.highSpeed, 0);
        EXPECT_TRUE(AllZero(&m.id, sizeof(ComValue) * 8));
        EXPECT_TRUE(AllZero(&m.segment, sizeof(m.segment)));
        EXPECT_TRUE(AllZero(m.callbacks, sizeof(m.callbacks)));
        EXPECT_EQ(m.timeout, 0u);
        EXPECT_EQ(m.time, 0u);
        EXPECT_EQ(m.tries, 0);
        EXPECT_EQ(m.retry, 0);
        EXPECT_EQ(m.nextResend, 0u);
        EXPECT_EQ(m.hops, 0);
        EXPECT_TRUE(AllZero(&m.cryptography, sizeof(m.cryptography)));
        EXPECT_TRUE(AllZero(m.signerId, sizeof(m.signerId)));

        /* The growing body grows; the fixed one refuses. */
        std::string bytes(600, 'b');
        EXPECT_EQ(Buffer_AddBuffer(&m.body, bytes.data(), 600), c.autoExpand ? 0 : -1);
        ComMessage_Dispose(&m);
    }
}

TEST(ComMessage, HeapMessagesAreReleasedAndThePointerCleared)
{
    ComMessage *m = nullptr;
    ASSERT_EQ(ComMessage_InitializePtr(ComMessage_Type_Service, -1, &m), 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, ComMessage_Type_Service);
    EXPECT_EQ(Buffer_AddString(&m->body, "body"), 0);
    ComMessage_DisposePtr(&m);
    EXPECT_EQ(m, nullptr);
    ComMessage_DisposePtr(&m);
    ComMessage_DisposePtr(nullptr);

    ComMessage *none = nullptr;
    ASSERT_EQ(ComMessage_InitializePtr(ComMessage_Type_Ack, 0, &none), 0);
    EXPECT_EQ(none->body.data, nullptr);
    ComMessage_DisposePtr(&none);
}

TEST(ComMessage, BodyStorageOperations)
{
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    Buffer_AddString(&m.body, "old");
    /* A new fixed body replaces the old one (the sanitizer reports a leak otherwise). */
    ASSERT_EQ(ComMessage_Alloc(&m, 8), 0);
    EXPECT_EQ(m.body.capacity, 8u);
    EXPECT_EQ(m.body.autoExpand, 0);
    EXPECT_EQ(m.body.length, 0u);
    Buffer_AddUInt32(&m.body, 1);
    uint8_t *storage = m.body.data;
    ComMessage_Reset(&m);
    EXPECT_EQ(m.body.length, 0u);
    EXPECT_EQ(m.body.data, storage) << "storage kept for refilling";
    ComMessage_Free(&m);
    EXPECT_EQ(m.body.data, nullptr);
}

TEST(ComMessage, CallbacksRunLastSetFirstUntilOneAnswers)
{
    CallLog log;
    Probe a{"A", 0, &log}, b{"B", 0, &log}, c{"C", 0, &log};
    ComMessage m, reply;
    ComMessage_Initialize(&m, ComMessage_Type_Request, 0);
    ComMessage_Initialize(&reply, ComMessage_Type_Response, 0);
    EXPECT_EQ(ComMessage_EventCallback(&m, ComMessage_Event_SENT, nullptr, 1), 0) << "no callbacks";

    ASSERT_EQ(ComMessage_SetCallback(&m, ProbeCallback, &a), 0);
    ASSERT_EQ(ComMessage_SetCallback(&m, ProbeCallback, &b), 0);
    ASSERT_EQ(ComMessage_SetCallback(&m, ProbeCallback, &c), 0);
    EXPECT_EQ(ComMessage_EventCallback(&m, ComMessage_Event_RESPONSE, &reply, 123456789012ULL), 0);
    EXPECT_EQ(Calls(log), "CBA");
    EXPECT_EQ(a.event, ComMessage_Event_RESPONSE);
    EXPECT_EQ(a.message, &m);
    EXPECT_EQ(a.reply, &reply);
    EXPECT_EQ(a.now, 123456789012ULL);

    /* B answers: A is not asked and B's answer is the result. */
    log.calls.clear();
    b.result = 5;
    EXPECT_EQ(ComMessage_EventCallback(&m, ComMessage_Event_TIMEOUT, nullptr, 2), 5);
    EXPECT_EQ(Calls(log), "CB");

    /* Four slots, no fifth. */
    Probe d{"D", 0, &log}, e{"E", 0, &log};
    EXPECT_EQ(ComMessage_SetCallback(&m, ProbeCallback, &d), 0);
    EXPECT_EQ(ComMessage_SetCallback(&m, ProbeCallback, &e), -1);

    /* Freeing slot 0 lets the next callback take it, so it fires last. */
    EXPECT_EQ(ComMessage_RemoveCallback(&m, &a), 0);
    ComMessageCallback *slot = nullptr;
    EXPECT_EQ(ComMessage_GetCallback(&m, &a, &slot), 1);
    EXPECT_EQ(ComMessage_SetCallback(&m, ProbeCallback, &e), 0);
    ASSERT_EQ(ComMessage_GetCallback(&m, &e, &slot), 0);
    EXPECT_EQ(slot, &m.callbacks[0]);
    ASSERT_EQ(ComMessage_GetCallback(&m, &c, &slot), 0);
    EXPECT_EQ(slot, &m.callbacks[2]);
    log.calls.clear();
    b.result = 0;
    EXPECT_EQ(ComMessage_EventCallback(&m, ComMessage_Event_DONE, nullptr, 3), 0);
    EXPECT_EQ(Calls(log), "DCBE");

    /* Removing by context frees every slot of that context. */
    ComMessage_RemoveCallback(&m, &e);
    ComMessage_SetCallback(&m, ProbeCallback, &b);
    ComMessage_RemoveCallback(&m, &b);
    log.calls.clear();
    EXPECT_EQ(ComMessage_EventCallback(&m, ComMessage_Event_DONE, nullptr, 4), 0);
    EXPECT_EQ(Calls(log), "DC");
    /* A free slot is no callback, whatever context is asked for. */
    EXPECT_EQ(ComMessage_GetCallback(&m, nullptr, &slot), 1);
}

TEST(ComMessage, CodeNameTables)
{
    const std::vector<std::string> types = {
        "NONE", "Service", "ServiceRequest", "ServiceResponse", "ConfirmServiceResponse", "UnAck", "Ack",
        "ConfirmAck", "Request", "Response", "ConfirmResponse", "SegmentRequest", "SegmentResponse",
        "ConfirmSegmentResponse"};
    const std::vector<std::string> states = {"INIT", "ENQUEUED", "WAITING", "DEQUEUED", "SEGMENTED",
                                             "TIMEOUT", "REMOVE", "ERROR", "RECEIVED"};
    const std::vector<std::string> protos = {"NONE", "WCOM", "BACNET", "MODBUS", "LONWORKS",
                                             "MBUS", "SHELLY", "ZOLMIR", "NIMBLE"};
    const std::vector<std::string> contents = {"RAW", "STRING", "JSON"};
    const std::vector<std::string> events = {
        "SENDING", "SENT", "RESENT", "SEGMENTED", "REQUESTING", "TRANSFERING", "RESPONSE", "SEGMENTEDRESPONSE",
        "CONFIRMED", "DONE", "TIMEOUT", "ERROR", "REMOVED", "CHUNK_START", "CHUNK_NEXT", "CHUNK_SENT",
        "CHUNK_END", "DECRYPTION_ERROR"};
    struct Table {
        const char *label;
        const char *const *names;
        size_t count;
        const std::vector<std::string> &expected;
    };
    const Table tables[] = {
        {"types", ComMessage_Type_PRI, ComMessage_Type_COUNT, types},
        {"states", ComMessage_State_PRI, ComMessage_State_COUNT, states},
        {"protocols", ComMessage_ProtoType_PRI, ComMessage_ProtoType_COUNT, protos},
        {"contents", ComMessage_Content_PRI, ComMessage_Content_COUNT, contents},
        {"events", ComMessage_Event_PRI, ComMessage_Event_COUNT, events},
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.label);
        ASSERT_EQ(t.count, t.expected.size());
        for (size_t i = 0; i < t.count; i++)
            EXPECT_EQ(t.names[i], t.expected[i]) << "code " << i;
    }
    /* The codes that other layers name directly. */
    EXPECT_EQ(ComMessage_Type_ConfirmSegmentResponse, 13);
    EXPECT_EQ(ComMessage_State_RECEIVED, 8);
    EXPECT_EQ(ComMessage_ProtoType_WCOM, 1);
    EXPECT_EQ(ComMessage_Content_JSON, 2);
    EXPECT_EQ(ComMessage_Event_DECRYPTION_ERROR, 17);
}

namespace {

/* A message with every header field different from a cleared one. */
void FillHeader(ComMessage *m)
{
    m->highSpeed = 1;
    m->type = ComMessage_Type_Response;
    m->proto = ComMessage_ProtoType_WCOM;
    m->content = ComMessage_Content_STRING;
    ComValue_SetUInt8(&m->id, 7);
    m->sequence = Num<uint64_t>(UI64, 99);
    m->network = Bytes(UUID, kUuidBytes);
    m->src = Bytes(UUID, Unhex("11111111111111111111111111111111"));
    m->dst = Bytes(UUID, Unhex("22222222222222222222222222222222"));
    ComValue_SetString(&m->function, "Core", 0);
    ComValue_SetString(&m->channel, "STRING(Core)", 0);
    ComValue_SetString(&m->method, "Discover", 0);
    m->segment.id = Num<uint16_t>(UI16, 3);
    m->segment.size = 5000;
    m->segment.address = 1000;
    m->hops = 3;
    m->retry = 2;
    m->cryptography.RSA_Signed = 1;
    m->cryptography.RSA_Validated = 1;
    m->cryptography.RSA_Encrypted = 1;
    m->cryptography.RSA_Decrypted = 1;
    m->cryptography.AES_Encrypted = 1;
    m->cryptography.AES_Decrypted = 1;
    memset(m->signerId, 0x5C, sizeof(m->signerId));
    /* What the copy leaves alone. */
    m->state = ComMessage_State_WAITING;
    m->timeout = 30000;
    m->time = 1234;
    m->tries = 3;
    m->nextResend = 5678;
}

} // namespace

TEST(ComMessage, SetCopiesTheHeaderAndNothingElse)
{
    ComMessage source, destination;
    ComMessage_Initialize(&source, ComMessage_Type_NONE, 16);
    ComMessage_Initialize(&destination, ComMessage_Type_NONE, 16);
    FillHeader(&source);
    Buffer_AddString(&source.body, "src");
    Probe p{"P", 0, nullptr};
    ComMessage_SetCallback(&source, ProbeCallback, &p);
    Buffer_AddString(&destination.body, "dst");

    ComMessage_Set(&destination, &source);
    EXPECT_EQ(destination.highSpeed, 1);
    EXPECT_EQ(destination.type, ComMessage_Type_Response);
    EXPECT_EQ(destination.proto, ComMessage_ProtoType_WCOM);
    EXPECT_EQ(destination.content, ComMessage_Content_STRING);
    const std::pair<const ComValue *, const ComValue *> values[] = {
        {&destination.id, &source.id},           {&destination.sequence, &source.sequence},
        {&destination.network, &source.network}, {&destination.src, &source.src},
        {&destination.dst, &source.dst},         {&destination.function, &source.function},
        {&destination.channel, &source.channel}, {&destination.method, &source.method},
        {&destination.segment.id, &source.segment.id},
    };
    for (const auto &v : values)
        EXPECT_EQ(memcmp(v.first, v.second, sizeof(ComValue)), 0);
    EXPECT_EQ(destination.segment.size, 5000u);
    EXPECT_EQ(destination.segment.address, 1000u);
    EXPECT_EQ(destination.hops, 3);
    EXPECT_EQ(destination.retry, 2);
    EXPECT_EQ(memcmp(&destination.cryptography, &source.cryptography, sizeof(source.cryptography)), 0);
    EXPECT_EQ(memcmp(destination.signerId, source.signerId, 16), 0);

    EXPECT_EQ(destination.state, ComMessage_State_INIT);
    EXPECT_EQ(destination.timeout, 0u);
    EXPECT_EQ(destination.time, 0u);
    EXPECT_EQ(destination.tries, 0);
    EXPECT_EQ(destination.nextResend, 0u);
    EXPECT_TRUE(AllZero(destination.callbacks, sizeof(destination.callbacks)));
    EXPECT_STREQ((const char *)destination.body.data, "dst");

    ComMessage_Dispose(&source);
    ComMessage_Dispose(&destination);
}

TEST(ComMessage, CopyTakesTheWholeBodyWhateverWasRead)
{
    ComMessage source, destination;
    ComMessage_Initialize(&source, ComMessage_Type_Request, -1);
    ComMessage_Initialize(&destination, ComMessage_Type_NONE, -1);
    FillHeader(&source);
    Buffer_AddBuffer(&source.body, "0123456789", 10);
    Buffer_ForwardRead(&source.body, 5);
    Buffer_AddString(&destination.body, "stale");

    ASSERT_EQ(ComMessage_Copy(&destination, &source), 0);
    EXPECT_EQ(destination.type, ComMessage_Type_Response);
    EXPECT_EQ(std::string((const char *)destination.body.data, destination.body.length), "0123456789");
    EXPECT_EQ(destination.body.unread, 10u);
    EXPECT_EQ(source.body.unread, 5u) << "the source is not read";

    ComMessage clone;
    ComMessage_Initialize(&clone, ComMessage_Type_NONE, -1);
    ASSERT_EQ(ComMessage_Clone(&clone, &source), 0);
    EXPECT_EQ(clone.body.length, 10u);

    /* Copying onto itself keeps the body. */
    ASSERT_EQ(ComMessage_Copy(&source, &source), 0);
    EXPECT_EQ(source.body.length, 10u);

    /* A destination without room reports the append's result. */
    ComMessage tiny, bodiless;
    ComMessage_Initialize(&tiny, ComMessage_Type_NONE, 4);
    ComMessage_Initialize(&bodiless, ComMessage_Type_NONE, 0);
    EXPECT_EQ(ComMessage_Copy(&tiny, &source), -1);
    EXPECT_EQ(ComMessage_Copy(&bodiless, &source), -1);
    EXPECT_EQ(tiny.body.length, 0u);

    for (ComMessage *m : {&source, &destination, &clone, &tiny, &bodiless})
        ComMessage_Dispose(m);
}

TEST(ComMessage, MethodTextAndBodyValues)
{
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    ASSERT_EQ(ComMessage_SetMethodString(&m, "Discover"), 0);
    EXPECT_STREQ(ComValue_ToString(&m.method), "STRING(Discover)");
    ASSERT_EQ(ComMessage_SetMethodString(&m, ""), 0);
    EXPECT_EQ(m.method.type, NONE);

    std::string max(128, 'm');
    ComMessage_SetMethodString(&m, "keep");
    EXPECT_EQ(ComMessage_SetMethodString(&m, (max + "m").c_str()), -1);
    EXPECT_STREQ(ComValue_ToString(&m.method), "STRING(keep)") << "unchanged on refusal";
    ASSERT_EQ(ComMessage_SetMethodString(&m, max.c_str()), 0);
    EXPECT_EQ(std::string((const char *)m.method.value), max);

    ComValue out = Num<uint32_t>(UI32, 0xCAFEBABE), in;
    ASSERT_EQ(ComMessage_WriteValue(&m, &out), 0);
    EXPECT_EQ(Hex(m.body.data, m.body.length), "03cafebabe");
    ASSERT_EQ(ComMessage_ReadValue(&m, &in), 0);
    EXPECT_EQ(Get<uint32_t>(in), 0xCAFEBABEu);
    EXPECT_EQ(ComMessage_ReadValue(&m, &in), -2);
    ComMessage_Dispose(&m);
}

TEST(ComMessage, HeaderCrcMatchesZlibOverTheFieldTexts)
{
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, 0);
    FillHeader(&m);
    std::string texts[7];
    ComValue *fields[] = {&m.id, &m.src, &m.dst, &m.network, &m.function, &m.channel, &m.method};
    for (int i = 0; i < 7; i++)
        texts[i] = ComValue_ToString(fields[i]);
    std::string script = "import zlib\ncrc = ~2 & 0xffffffff\n";
    for (const std::string &t : texts)
        script += "crc = zlib.crc32(b'" + t + "\\0', crc)\n";
    script += "print(crc)\n";
    TempDir dir;
    WriteWholeFile(dir.File("crc.py"), script);
    int status = -1;
    std::string expected = RunCommand("/usr/bin/python3 " + dir.File("crc.py"), &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(std::to_string(ComMessage_GetHeaderCRC(&m)) + "\n", expected);
}

TEST(ComMessage, PrintDumpsEveryFieldWithItsName)
{
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    FillHeader(&m);
    Buffer_AddBuffer(&m.body, "abc", 3);
    Buffer_ForwardRead(&m.body, 1);
    testing::internal::CaptureStdout();
    ComMessage_Print("lbl", &m);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("\r\n-----------lbl-------------type(9): Responsestate(2): WAITINGproto(1): WCOM"
                        "content(1): STRINGhighSpeed: Truehops: 3retry: 2time: 1234 (", 0), 0u) << out;
    EXPECT_NE(out.find(")id: UI8(7)sequence: UI64(99)network: UUID(01234567-89ab-cdef-fedc-ba9876543210)"
                       "src: UUID(11111111-1111-1111-1111-111111111111)"), std::string::npos) << out;
    EXPECT_NE(out.find("function: STRING(Core)channel: STRING(STRING(Core))method: STRING(Discover)"
                       "segment.id: UI16(3)segment.address: 1000segment.size = 5000"
                       "cryptography.RSA_Signed: True"), std::string::npos) << out;
    EXPECT_NE(out.find("cryptography.AES_Decrypted: TrueBODY(2b): \r\nRAW(3b): \r\n-------------------------------"),
              std::string::npos) << out;

    /* A code outside its table. */
    m.type = 77;
    m.state = -1;
    testing::internal::CaptureStdout();
    ComMessage_Print(nullptr, &m);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("type(77): UNKNOWNstate(4294967295): UNKNOWN"), std::string::npos) << out;
    ComMessage_Dispose(&m);
}
