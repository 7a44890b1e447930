/* The JSON body codec: the plain form up to 499 characters, the compressed
 * form above, bodies compressed by a standard zlib (Debian's python3), and
 * the refusals of bodies that do not decode. Compressed bytes are never
 * compared: only what they inflate to. */
#include <gtest/gtest.h>

#include "Libs/Communication/ComMessage.h"
#include "Libs/NLog/NLog.h"

#include "ComValueTestHelpers.h"
#include "TestSupport.h"

#include <jansson.h>
#include <string>
#include <vector>

namespace {

/* {"k":"xx...x"} whose compact text has exactly the given length. */
json_t *DocumentOfLength(size_t length)
{
    // The frame is 8 characters, so a length of 499 yields 491 x's. A length below 8 would wrap
    // the unsigned subtraction.
    const size_t frame = strlen("{\"k\":\"\"}");
    return json_pack("{s:s}", "k", std::string(length - frame, 'x').c_str());
}

// Sorted keys make two equal documents dump to the same text whatever order their members were
// added in. A value that cannot be dumped comes back as the empty string.
std::string Dump(json_t *value)
{
    char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS);
    std::string out = text ? text : "";
    // json_dumps takes its memory from the allocator jansson is set to use, so the text goes back
    // through the matching release function rather than a plain free().
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    release(text);
    return out;
}

/* A document of about the given size with many members, as a device list. */
std::string DocumentText(size_t approximate)
{
    // The size is tested before each member is added, so the text ends up somewhat longer than
    // asked for. Callers therefore state text.size() as the length, not the number they passed in.
    std::string text = "{\"code\":0,\"data\":[";
    for (int i = 0; text.size() < approximate; i++) {
        if (i)
            text += ",";
        text += "{\"id\":\"dev" + std::to_string(i) + "\",\"value\":" + std::to_string(i * 3) +
                ",\"unit\":\"kWh\",\"on\":true}";
    }
    return text + "]}";
}

/* zlib.compress(data, 6) of a standard zlib, as a peer would send it. */
std::string PythonCompress(const std::string &text)
{
    // The data travels through files because a command line cannot carry NUL bytes, which
    // compressed data may contain.
    TempDir dir;
    WriteWholeFile(dir.File("in"), text);
    // Starts as a failure, so a command that never reports its status cannot pass for a success.
    int status = -1;
    RunCommand("/usr/bin/python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
               "open(sys.argv[2], \"wb\").write(zlib.compress(d, 6))' " +
                   dir.File("in") + " " + dir.File("out"),
               &status);
    EXPECT_EQ(status, 0);
    return ReadWholeFile(dir.File("out"));
}

// The inverse check: an exception in Python, as for a damaged or incomplete stream, ends the
// process with a non-zero status and fails the expectation below.
std::string PythonDecompress(const std::string &stream)
{
    TempDir dir;
    WriteWholeFile(dir.File("in"), stream);
    int status = -1;
    RunCommand("/usr/bin/python3 -c 'import sys, zlib; d = open(sys.argv[1], \"rb\").read(); "
               "open(sys.argv[2], \"wb\").write(zlib.decompress(d))' " +
                   dir.File("in") + " " + dir.File("out"),
               &status);
    EXPECT_EQ(status, 0);
    return ReadWholeFile(dir.File("out"));
}

// Most significant byte first, the order of the length field: 500 is 0x1F4 and becomes 00 00 01
// F4. The braces build the string from four characters, so zero bytes are kept.
std::string BigEndian32(uint32_t n)
{
    return std::string{(char)(n >> 24), (char)(n >> 16), (char)(n >> 8), (char)n};
}

/* A JSON message whose body holds exactly these bytes. */
struct JsonBody {
    // Disposed with the holder, so an ASSERT that leaves a test early still releases the body.
    ComMessage m;
    explicit JsonBody(const std::string &bytes)
    {
        // The last argument limits the body: other tests pass 8 or 12 to make a write fail. None
        // of the bodies built with -1 runs into a limit.
        ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
        // A fresh message is RAW and the bytes are added by hand, so the content kind has to be
        // set here for ComMessage_ReadJSON to accept it.
        m.content = ComMessage_Content_JSON;
        Buffer_AddBuffer(&m.body, bytes.data(), (uint32_t)bytes.size());
    }
    ~JsonBody() { ComMessage_Dispose(&m); }
};

} // namespace

TEST(ComMessageJSON, PlainUpTo499CharactersCompressedFrom500)
{
    struct FormCase {
        size_t length;
        bool compressed;
    };
    // 8 is the shortest document the helper can build, and 499 and 500 are the two sides of the
    // switch. The threshold counts the compact text without its NUL.
    const FormCase cases[] = {{8, false}, {499, false}, {500, true}, {10000, true}};
    for (const FormCase &c : cases) {
        SCOPED_TRACE(c.length);
        json_t *doc = DocumentOfLength(c.length);
        // Checks the helper first: were the text one character off, the cases would no longer sit
        // on the boundary.
        ASSERT_EQ(Dump(doc).size(), c.length);
        ComMessage m;
        ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
        ASSERT_EQ(ComMessage_SetJSON(&m, doc), 0);
        EXPECT_EQ(m.content, ComMessage_Content_JSON);
        // Built with an explicit length because both forms contain NUL bytes.
        std::string body((const char *)m.body.data, m.body.length);
        // The plain form is the text and one NUL, so 499 characters make a body of 500 bytes.
        if (!c.compressed) {
            EXPECT_EQ(body.size(), c.length + 1);
            EXPECT_EQ(body, Dump(doc) + std::string("\0", 1));
        } else {
            // The compressed form is a zero byte, the four-byte original length, then the stream.
            // JSON text cannot begin with a zero byte, so the first byte tells the two forms
            // apart. The stream must not be empty, hence more than 5.
            ASSERT_GT(body.size(), 5u);
            EXPECT_EQ(body.substr(0, 5), std::string("\0", 1) + BigEndian32((uint32_t)c.length));
            EXPECT_EQ(PythonDecompress(body.substr(5)), Dump(doc)) << "a standard zlib stream";
        }
        json_t *back = ComMessage_ReadJSON(&m);
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(json_equal(back, doc));
        json_decref(back);
        json_decref(doc);
        ComMessage_Dispose(&m);
    }
    /* The 500-character prefix, byte by byte. */
    json_t *doc = DocumentOfLength(500);
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    ASSERT_EQ(ComMessage_SetJSON(&m, doc), 0);
    // One flag byte 00, then 000001f4, which is 500.
    EXPECT_EQ(Hex(m.body.data, 5), "00000001f4");
    json_decref(doc);
    ComMessage_Dispose(&m);
}

TEST(ComMessageJSON, WritingAppendsAndAnAbsentValueIsAnEmptyObject)
{
    ComMessage m;
    ComMessage_Initialize(&m, ComMessage_Type_Request, -1);
    // A byte already in the body must survive, which shows that ComMessage_SetJSON appends instead
    // of starting over.
    Buffer_AddUInt8(&m.body, 0x7E);
    ASSERT_EQ(ComMessage_SetJSON(&m, nullptr), 0);
    // Three bytes are taken from the literal to include its NUL, so the whole body is 7e 7b 7d 00.
    EXPECT_EQ(Hex(m.body.data, m.body.length), "7e" + Hex((const uint8_t *)"{}", 3));

    /* Compact and in insertion order, as the peer reads it. */
    Buffer_Reset(&m.body);
    // The members go in as z, then a, so a writer that sorted its keys would produce a different
    // text. Both setters take over the new values, which leaves only doc to release.
    json_t *doc = json_object();
    json_object_set_new(doc, "z", json_integer(1));
    json_object_set_new(doc, "a", json_pack("[i,s]", 2, "b"));
    ASSERT_EQ(ComMessage_SetJSON(&m, doc), 0);
    EXPECT_STREQ((const char *)m.body.data, "{\"z\":1,\"a\":[2,\"b\"]}");
    json_decref(doc);
    ComMessage_Dispose(&m);
}

TEST(ComMessageJSON, RefusedWritesLeaveTheBodyAndContentAlone)
{
    PipedLog log;
    /* A scalar cannot be dumped as a document. */
    ComMessage m;
    // 600 bytes are too few for the plain text of the 3000-character document written at the end,
    // but enough for its compressed form.
    ComMessage_Initialize(&m, ComMessage_Type_Request, 600);
    // Without a flag allowing any value, jansson dumps only arrays and objects at the top level.
    // That failure is -1, while a body without room gives -2.
    json_t *scalar = json_integer(5);
    EXPECT_EQ(ComMessage_SetJSON(&m, scalar), -1);
    EXPECT_NE(log.All().find("ComMessage|4|Failed to dump JSON data!"), std::string::npos) << log.All();
    json_decref(scalar);

    /* Plain text into a body one byte too small for its NUL. */
    ComMessage small;
    // The 8 characters need 9 bytes with the NUL.
    ComMessage_Initialize(&small, ComMessage_Type_Request, 8);
    json_t *eight = DocumentOfLength(8);
    EXPECT_EQ(ComMessage_SetJSON(&small, eight), -2);
    EXPECT_EQ(small.body.length, 0u);
    EXPECT_EQ(small.content, ComMessage_Content_RAW);
    json_decref(eight);

    /* A compressed body whose prefix fits but whose stream does not: no
     * half-written prefix stays behind. */
    ComMessage prefixOnly;
    // With one byte already present and five for flag and length, only 6 of the 12 bytes are left
    // for the stream. Undoing the write must return to length 1, not 0, or the earlier byte 0x42
    // would be lost.
    ComMessage_Initialize(&prefixOnly, ComMessage_Type_Request, 12);
    Buffer_AddUInt8(&prefixOnly.body, 0x42);
    json_t *big = json_loads(DocumentText(3000).c_str(), 0, nullptr);
    EXPECT_EQ(ComMessage_SetJSON(&prefixOnly, big), -2);
    EXPECT_EQ(Hex(prefixOnly.body.data, prefixOnly.body.length), "42");
    EXPECT_EQ(prefixOnly.content, ComMessage_Content_RAW);

    /* The same into a body that has room. */
    EXPECT_EQ(ComMessage_SetJSON(&m, big), 0);
    EXPECT_EQ(m.content, ComMessage_Content_JSON);
    json_t *back = ComMessage_ReadJSON(&m);
    // json_equal is false for a null argument, so a failed read shows up here too.
    EXPECT_TRUE(json_equal(back, big));
    json_decref(back);
    json_decref(big);
    for (ComMessage *each : {&m, &small, &prefixOnly})
        ComMessage_Dispose(each);
}

TEST(ComMessageJSON, ReadsBodiesCompressedByAStandardZlib)
{
    const size_t sizes[] = {600, 10 * 1024, 200 * 1024};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string text = DocumentText(size);
        // Put together by hand from Python's stream, so the reader is tested without help from
        // ComMessage_SetJSON.
        JsonBody body(std::string("\0", 1) + BigEndian32((uint32_t)text.size()) + PythonCompress(text));
        json_t *value = ComMessage_ReadJSON(&body.m);
        ASSERT_NE(value, nullptr);
        json_t *expected = json_loads(text.c_str(), 0, nullptr);
        // Compares parsed values, as the text itself is not available after reading.
        EXPECT_TRUE(json_equal(value, expected));
        // Flag and length are consumed, 1 + 4 bytes, but the read position does not move over the
        // stream.
        EXPECT_EQ(Buffer_GetReadAddress(&body.m.body), 5u) << "behind the length field";
        json_decref(expected);
        json_decref(value);
    }
}

TEST(ComMessageJSON, PlainReadStaysAtTheTextAndNeverReadsPastTheContent)
{
    // 7 characters, a NUL and 7 more make 15. The explicit length keeps what follows the NUL, and
    // the reader must ignore that second document.
    JsonBody body(std::string("{\"a\":1}\0{\"b\":2}", 15));
    json_t *value = ComMessage_ReadJSON(&body.m);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Dump(value), "{\"a\":1}");
    EXPECT_EQ(Buffer_GetReadAddress(&body.m.body), 0u);
    json_decref(value);

    /* A text without its NUL ends with the unread bytes; the storage is
     * exactly that long, so reading past it would trip the sanitizer. */
    std::string text = "{\"c\":3}";
    // Taken from malloc because a std::string keeps a NUL behind its characters, which would hide
    // a read one byte too far.
    uint8_t *exact = (uint8_t *)malloc(text.size());
    memcpy(exact, text.data(), text.size());
    ComMessage m;
    ComMessage_Clear(&m);
    m.content = ComMessage_Content_JSON;
    // Attaches the test's own storage. Moving the write position then marks its 7 bytes as unread
    // content. The test frees the storage itself and does not dispose the message.
    Buffer_Set(&m.body, exact, (uint32_t)text.size());
    Buffer_ForwardWrite(&m.body, (uint32_t)text.size());
    value = ComMessage_ReadJSON(&m);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Dump(value), text);
    json_decref(value);
    free(exact);
}

TEST(ComMessageJSON, BodiesThatDoNotDecodeGiveNoneAndSayWhy)
{
    // 6 characters before the a's, 600 of them and 2 behind make 608, the size named in the
    // messages below.
    const std::string text = "{\"a\":\"" + std::string(600, 'a') + "\"}";
    const std::string stream = PythonCompress(text);
    const uint32_t n = (uint32_t)text.size();
    const std::string zero("\0", 1);
    struct BadCase {
        const char *label;
        std::string body;
        int32_t content;
        const char *line;
    };
    // Each body fails at a different check. Stated as 609, the stream inflates well and only the
    // comparison refuses it; stated as 607, it does not fit, and zlib's -5 covers that as well as
    // input that ends early. -3 is zlib's code for corrupt data. Sizes above the limit are refused
    // although the stream holds just 608 bytes, and 4294967295 shows that the size is treated as
    // unsigned.
    const BadCase cases[] = {
        {"content is text", text, ComMessage_Content_STRING, "Message content is not JSON!"},
        {"empty body", "", ComMessage_Content_JSON, "Failed to read JSON flag from message!"},
        {"length cut short", zero + std::string("\x00\x01", 2), ComMessage_Content_JSON, "Failed to read original JSON size from message!"},
        {"stream shorter than stated", zero + BigEndian32(n + 1) + stream, ComMessage_Content_JSON,
         "Decompressed JSON size 608 differs from the stated 609!"},
        {"stream longer than stated", zero + BigEndian32(n - 1) + stream, ComMessage_Content_JSON,
         "Decompression failed! Code: -5"},
        {"stream cut short", zero + BigEndian32(n) + stream.substr(0, stream.size() / 2), ComMessage_Content_JSON,
         "Decompression failed! Code: -5"},
        {"not a zlib stream", zero + BigEndian32(n) + "garbage!", ComMessage_Content_JSON,
         "Decompression failed! Code: -3"},
        {"stated above 1 MiB", zero + BigEndian32(1024 * 1024 + 1) + stream, ComMessage_Content_JSON,
         "Compressed JSON size 1048577 exceeds the limit of 1048576!"},
        {"stated 4 GiB", zero + BigEndian32(0xFFFFFFFFu) + stream, ComMessage_Content_JSON,
         "Compressed JSON size 4294967295 exceeds the limit of 1048576!"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.label);
        // A new log for each case, so the count of exactly one line belongs to that case alone.
        PipedLog log;
        JsonBody body(c.body);
        body.m.content = c.content;
        EXPECT_EQ(ComMessage_ReadJSON(&body.m), nullptr);
        ASSERT_EQ(log.lines.size(), 1u) << log.All();
        EXPECT_EQ(log.Piped()[0], std::string("ComMessage|4|") + c.line);
    }

    /* Exactly 1 MiB stated and inflated is still read. */
    std::string mib = "[\"" + std::string(1024 * 1024 - 4, 'm') + "\"]";
    // Four characters of brackets and quotes around 1048572 m's give 1048576, the largest size
    // accepted; one more is refused above.
    JsonBody limit(zero + BigEndian32((uint32_t)mib.size()) + PythonCompress(mib));
    json_t *value = ComMessage_ReadJSON(&limit.m);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(json_string_length(json_array_get(value, 0)), 1024u * 1024 - 4);
    json_decref(value);
}

/* A body may be a decrypted secret: a failed parse names its size only. */
TEST(ComMessageJSON, ParseFailuresAreLoggedByLengthNeverByText)
{
    const std::string secret = "{\"passphrase\":\"hunter2-SECRET\",";   /* no closing brace */
    // The spaces bring the text from 31 to 631 characters, as a compressed body would have, and
    // leave it just as incomplete.
    std::string padded = secret + std::string(600, ' ');
    struct ParseCase {
        const char *label;
        std::string body;
        std::string line;
    };
    // The reported size is that of the text: the plain case says 31 bytes although its body holds
    // 32 with the NUL.
    const ParseCase cases[] = {
        {"plain", secret + std::string("\0", 1),
         "ComMessage|4|Failed to parse JSON (uncompressed) data from message! (" + std::to_string(secret.size()) + " bytes)"},
        {"compressed", std::string("\0", 1) + BigEndian32((uint32_t)padded.size()) + PythonCompress(padded),
         "ComMessage|4|Failed to parse JSON (compressed) data from message! (" + std::to_string(padded.size()) + " bytes)"},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.label);
        PipedLog log;
        JsonBody body(c.body);
        // Standard output is captured as well, so text printed past the log would also be noticed.
        testing::internal::CaptureStdout();
        json_t *value = ComMessage_ReadJSON(&body.m);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, nullptr);
        ASSERT_EQ(log.lines.size(), 1u) << log.All();
        EXPECT_EQ(log.Piped()[0], c.line);
        EXPECT_EQ(log.All().find("hunter2"), std::string::npos);
        EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    }
}
