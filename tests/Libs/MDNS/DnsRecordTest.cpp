/*
 * Checks the DNS message builder and reader with bytes worked out by hand and with Python's
 * zeroconf as an independent partner. Messages are written by a Begin call, appends and a Finish;
 * some are compared as hex, one is parsed by zeroconf, and others go back through the reader.
 * Reading starts with DNS_Query_Begin, after which questions and then records are pulled one at a
 * time until a call returns 0 or a negative code. Tables of cases cover refused names, compression
 * pointers and TXT keys, with the negative codes that callers get for each kind of failure.
 */
#include "Libs/MDNS/Vexa_MDNS_Record.h"

#include "MdnsTestSupport.h"

#include <string.h>

namespace {

// Keeps a builder together with the memory it writes to. Finish copies out of buffer, so a test
// must begin the builder on this same buffer, as the tests here do.
struct Built {
    uint8_t buffer[1232];
    DNS_Builder builder;
    Bytes Finish()
    {
        // A failed Finish is recorded as a test failure but does not stop the test, so an empty
        // result is returned instead of building a range from a negative length.
        int length = DNS_Builder_Finish(&builder);
        EXPECT_GT(length, 0);
        return length > 0 ? Bytes(buffer, buffer + length) : Bytes();
    }
};

TEST(DnsBuilder, PtrQueryIsTheHeaderTheNameTypeAndClass)
{
    Built b;
    ASSERT_EQ(DNS_Builder_BeginQuery(&b.builder, b.buffer, sizeof(b.buffer), 0), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b.builder, "_http._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, 0), 0);
    // The first 12 bytes are the header with id 0, flags 0 and one question. The name follows as
    // length-prefixed labels (05 "_http", 04 "_tcp", 05 "local", 00), then type 12 and class 1.
    EXPECT_EQ(Hex(b.Finish()), "000000000001000000000000"
                               "055f68747470045f746370056c6f63616c00"
                               "000c0001");
    // Beginning again on the same builder starts a new message at the front of the buffer: the
    // question count and the compression offsets below count from this header, not from the first
    // message.
    ASSERT_EQ(DNS_Builder_BeginQuery(&b.builder, b.buffer, sizeof(b.buffer), 0x1234), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b.builder, "a.local", DNS_TYPE_A, DNS_CLASS_IN, 1), 0);
    ASSERT_EQ(DNS_AppendQuestion(&b.builder, "b.LOCAL", DNS_TYPE_A, DNS_CLASS_IN, 0), 0);
    // The pointer c00e means offset 14: the header takes 12 bytes and "01 61" two more, so "05
    // local" starts there. Class 8001 is class 1 with the top bit set by the last argument of the
    // first question.
    EXPECT_EQ(Hex(b.Finish()), "123400000002000000000000"
                               "0161056c6f63616c00" "00018001"
                               "0162c00e" "00010001")
        << "unicast-response bit; the second name points at the first's suffix, ignoring case";
}

/* What the builder writes, read back by zeroconf's own parser. */
TEST(DnsBuilder, ResponseRecordsReadBackByZeroconf)
{
    Built b;
    ASSERT_EQ(DNS_Builder_BeginResponse(&b.builder, b.buffer, sizeof(b.buffer), 0), 0);
    const char *txt[] = {"gen=2", "id=shellyplus1-a8032ab"};
    const uint8_t v4[4] = {10, 1, 2, 3};
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // These are A, TXT, AAAA and SRV in ascending order, the same order in which the script prints
    // the set that zeroconf decodes from the NSEC record.
    const uint16_t types[] = {1, 16, 28, 33};
    ASSERT_EQ(DNS_AppendPTR(&b.builder, "_http._tcp.local", "Lamp._http._tcp.local", 4500, 0), 0);
    ASSERT_EQ(DNS_AppendSRV(&b.builder, "Lamp._http._tcp.local", 0, 5, 80, "lamp-1.local", 120, 1), 0);
    ASSERT_EQ(DNS_AppendTXT(&b.builder, "Lamp._http._tcp.local", txt, 2, 4500, 1), 0);
    ASSERT_EQ(DNS_AppendA(&b.builder, "lamp-1.local", v4, 120, 1), 0);
    ASSERT_EQ(DNS_AppendAAAA(&b.builder, "lamp-1.local", v6, 120, 1), 0);
    ASSERT_EQ(DNS_AppendNSEC(&b.builder, "lamp-1.local", types, 4, 120, 1), 0);
    // A TXT record without strings may not have empty data, so the builder has to write a single
    // zero-length string, seen below as one 00 byte.
    ASSERT_EQ(DNS_AppendTXT(&b.builder, "Empty._http._tcp.local", nullptr, 0, 60, 1), 0);
    Bytes message = b.Finish();
    // The script copes with answers being either a method or an attribute and picks the data field
    // by record type, so that each record prints as one comparable line.
    std::string script = std::string(ZEROCONF_IMPORTS) +
                         "m = DNSIncoming(bytes.fromhex('" + Hex(message) + "'))\n"
                         "print(m.valid, m.flags, m.num_questions, m.num_answers, m.num_authorities, m.num_additionals)\n"
                         "for r in (m.answers() if callable(m.answers) else m.answers):\n"
                         "    d = r.alias if hasattr(r, 'alias') else getattr(r, 'server', None)\n"
                         "    if r.type == const._TYPE_SRV: d = (r.priority, r.weight, r.port, r.server)\n"
                         "    if r.type == const._TYPE_TXT: d = r.text\n"
                         "    if r.type in (const._TYPE_A, const._TYPE_AAAA): d = r.address.hex()\n"
                         "    if r.type == const._TYPE_NSEC: d = (r.next_name, sorted(r.rdtypes))\n"
                         "    print(r.name, r.type, r.class_, r.ttl, d)\n";
    std::vector<std::string> lines = RunPython(script);
    // The flags 33792 are 0x8400, response plus authoritative answer. Of the seven appended
    // records the PTR is counted as the answer and the other six as additional. In the first TXT
    // line \x16 is 22, the length of the id string.
    std::vector<std::string> expected = {
        "True 33792 0 1 0 6",
        "_http._tcp.local. 12 1 4500 Lamp._http._tcp.local.",
        "Lamp._http._tcp.local. 33 1 120 (0, 5, 80, 'lamp-1.local.')",
        "Lamp._http._tcp.local. 16 1 4500 b'\\x05gen=2\\x16id=shellyplus1-a8032ab'",
        "lamp-1.local. 1 1 120 0a010203",
        "lamp-1.local. 28 1 120 fe800000000000000000000000000001",
        "lamp-1.local. 47 1 120 ('lamp-1.local.', [1, 16, 28, 33])",
        "Empty._http._tcp.local. 16 1 60 b'\\x00'",
    };
    EXPECT_EQ(lines, expected);
    /* zeroconf reports the class without its cache-flush bit: look at the
     * bytes for it. The SRV record follows the PTR record's 7 data bytes. */
    size_t srvClass = 12 + 18 + 4 + 4 + 2 + 7 + 2 + 2;
    // The sum is 51: a 12-byte header, the 18-byte type name, type and class, TTL, data length, 7
    // data bytes, then the SRV's own name as a 2-byte pointer and its 2-byte type. The class
    // begins there, and its high byte carries the cache-flush bit.
    ASSERT_GT(message.size(), srvClass + 1);
    EXPECT_EQ(message[srvClass], 0x80) << "SRV is cache-flush, IN";
    EXPECT_EQ(message[srvClass + 1], 0x01);
}

struct NameCase {
    const char *name;
    int code;
};

TEST(DnsBuilder, RefusedNamesLeaveNothingWritten)
{
    // An empty label gives -4 wherever it stands, so a trailing dot is refused as well and names
    // are passed without one. The last name has a first label of 64 characters, one more than a
    // label may hold, and gives -3.
    const NameCase cases[] = {
        {"a..local", -4},
        {".local", -4},
        {"local.", -4},
        {"x123456789012345678901234567890123456789012345678901234567890123.local", -3},
    };
    for (const NameCase &c : cases) {
        Built b;
        DNS_Builder_BeginQuery(&b.builder, b.buffer, sizeof(b.buffer), 0);
        EXPECT_EQ(DNS_AppendQuestion(&b.builder, c.name, DNS_TYPE_PTR, DNS_CLASS_IN, 0), c.code) << c.name;
        // Position and count must be as they were before the call. Otherwise the next append would
        // follow half a name, or the header would announce a question that is not there.
        EXPECT_EQ(b.builder.position, DNS_HEADER_SIZE) << c.name;
        EXPECT_EQ(b.builder.questions, 0) << c.name;
    }
    Built b;
    DNS_Builder_BeginQuery(&b.builder, b.buffer, sizeof(b.buffer), 0);
    EXPECT_EQ(DNS_AppendQuestion(&b.builder, "x12345678901234567890123456789012345678901234567890123456789012.local",
                                 DNS_TYPE_PTR, DNS_CLASS_IN, 0),
              0)
        << "63 characters is a label";
    EXPECT_EQ(DNS_Builder_WriteName(&b.builder, ""), 0) << "the root name";
    // A missing name is an argument error with its own code, unlike the empty string above, which
    // is valid as the root.
    EXPECT_EQ(DNS_AppendQuestion(&b.builder, nullptr, 1, 1, 0), -1);
}

TEST(DnsBuilder, FirstOverflowFailsEveryLaterWrite)
{
    uint8_t small[40];
    DNS_Builder builder;
    // The header needs 12 bytes, so a buffer of 11 is already refused at the start.
    EXPECT_EQ(DNS_Builder_BeginQuery(&builder, small, 11, 0), -2) << "no room for the header";
    ASSERT_EQ(DNS_Builder_BeginResponse(&builder, small, sizeof(small), 0), 0);
    const uint8_t v4[4] = {1, 2, 3, 4};
    EXPECT_EQ(DNS_AppendA(&builder, "a.local", v4, 10, 0), 0);         /* 12 + 9 + 10 + 4 = 35 */
    // This record needs 18 bytes even with "local" compressed: 2 for the label, 2 for the pointer,
    // 10 fixed and 4 of data. From 35 that would end at 53, beyond the 40 available.
    EXPECT_EQ(DNS_AppendA(&builder, "b.local", v4, 10, 0), -2);
    EXPECT_EQ(builder.answers, 1);
    EXPECT_EQ(DNS_AppendQuestion(&builder, "c", 1, 1, 0), -2) << "even one that would fit";
    // Finish repeats the overflow code, so a caller that ignored the result of an append still
    // cannot send a truncated message.
    EXPECT_EQ(DNS_Builder_Finish(&builder), -2);

    Built b;
    DNS_Builder_BeginResponse(&b.builder, b.buffer, sizeof(b.buffer), 0);
    // A TXT string is preceded by a single length byte, so 255 characters is the most it can hold.
    std::string longText(256, 't');
    const char *tooLong[] = {longText.c_str()};
    EXPECT_EQ(DNS_AppendTXT(&b.builder, "x.local", tooLong, 1, 1, 0), -5);
    // Type 256 is the first that falls outside window block 0 of the NSEC bitmap, which covers
    // types 0 to 255.
    const uint16_t bigType[] = {256};
    EXPECT_EQ(DNS_AppendNSEC(&b.builder, "x.local", bigType, 1, 1, 0), -5);
    EXPECT_EQ(b.builder.position, DNS_HEADER_SIZE);
}

/* A response as zeroconf builds it (with its own name compression), read
 * record by record. */
TEST(DnsReader, ReadsAZeroconfResponse)
{
    std::string script =
        std::string(ZEROCONF_IMPORTS) +
        "out = DNSOutgoing(const._FLAGS_QR_RESPONSE | const._FLAGS_AA)\n"
        "out.add_answer_at_time(DNSPointer('_http._tcp.local.', const._TYPE_PTR, IN, 4500, 'Lamp._http._tcp.local.'), 0)\n"
        "out.add_additional_answer(DNSService('Lamp._http._tcp.local.', const._TYPE_SRV, UNIQUE, 120, 1, 2, 8080, "
        "'lamp-1.local.'))\n"
        "out.add_additional_answer(DNSText('Lamp._http._tcp.local.', const._TYPE_TXT, UNIQUE, 4500, b'\\x05gen=2\\x04auth'))\n"
        "out.add_additional_answer(DNSAddress('lamp-1.local.', const._TYPE_A, UNIQUE, 120, bytes([192, 168, 7, 9])))\n"
        "out.add_additional_answer(DNSAddress('lamp-1.local.', const._TYPE_AAAA, UNIQUE, 120, bytes(range(16))))\n"
        "print(out.packets()[0].hex())\n";
    std::vector<std::string> lines = RunPython(script);
    // Without this stop, a Python run that printed nothing would make lines[0] read past an empty
    // vector.
    ASSERT_FALSE(lines.empty());
    Bytes message = FromHex(lines[0]);
    DNS_Reader reader;
    ASSERT_EQ(DNS_Query_Begin(&reader, message.data(), (uint32_t)message.size()), 0);
    EXPECT_EQ(reader.answers, 1);
    EXPECT_EQ(reader.additional, 4);
    DNS_Record r;
    // The same call walks through the answer and then the four additional records; the caller does
    // not have to switch sections. Names come back without the trailing dot that zeroconf was
    // given.
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_STREQ(r.name, "_http._tcp.local");
    EXPECT_EQ(r.type, DNS_TYPE_PTR);
    EXPECT_EQ(r.ttl, 4500u);
    EXPECT_EQ(r.cacheFlush, 0);
    EXPECT_STREQ(r.target, "Lamp._http._tcp.local");
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_EQ(r.type, DNS_TYPE_SRV);
    EXPECT_STREQ(r.name, "Lamp._http._tcp.local");
    // The class field on the wire also holds the cache-flush bit. The reader splits them, so klass
    // compares equal to plain IN and the bit appears in cacheFlush.
    EXPECT_EQ(r.klass, DNS_CLASS_IN);
    EXPECT_EQ(r.cacheFlush, 1);
    EXPECT_EQ(r.priority, 1);
    EXPECT_EQ(r.weight, 2);
    EXPECT_EQ(r.port, 8080);
    EXPECT_STREQ(r.target, "lamp-1.local");
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_EQ(r.type, DNS_TYPE_TXT);
    // The data is kept with its length bytes, as DNS_TXT_Find expects it: 1 + 5 for "gen=2" and 1
    // + 4 for "auth" make 11.
    ASSERT_EQ(r.txtLength, 11);
    const uint8_t *value = nullptr;
    uint32_t valueLength = 99;
    EXPECT_EQ(DNS_TXT_Find(r.txt, r.txtLength, "GEN", &value, &valueLength), 0);
    EXPECT_EQ(std::string((const char *)value, valueLength), "2");
    // A key without "=" counts as present. It is reported as found with length 0, which replaces
    // the 1 left by the previous lookup.
    EXPECT_EQ(DNS_TXT_Find(r.txt, r.txtLength, "auth", &value, &valueLength), 0);
    EXPECT_EQ(valueLength, 0u);
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_EQ(r.type, DNS_TYPE_A);
    EXPECT_EQ(Hex(Bytes(r.a, r.a + 4)), "c0a80709");
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_EQ(r.type, DNS_TYPE_AAAA);
    EXPECT_EQ(Hex(Bytes(r.aaaa, r.aaaa + 16)), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(DNS_Reader_NextRecord(&reader, &r), 0);
    // Asking again after the end still gives 0, so reading past the last record is harmless to a
    // caller's loop.
    EXPECT_EQ(DNS_Reader_NextRecord(&reader, &r), 0);
}

TEST(DnsReader, QuestionsAreReadOrSkipped)
{
    Built b;
    DNS_Builder_BeginQuery(&b.builder, b.buffer, sizeof(b.buffer), 7);
    DNS_AppendQuestion(&b.builder, "_shelly._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, 1);
    DNS_AppendQuestion(&b.builder, "_http._tcp.local", DNS_TYPE_PTR, DNS_CLASS_IN, 0);
    const uint8_t v4[4] = {1, 2, 3, 4};
    DNS_AppendA(&b.builder, "known.local", v4, 30, 0);
    Bytes message = b.Finish();
    DNS_Reader reader;
    DNS_Question q;
    ASSERT_EQ(DNS_Query_Begin(&reader, message.data(), (uint32_t)message.size()), 0);
    EXPECT_EQ(reader.id, 7);
    ASSERT_EQ(DNS_Query_NextQuestion(&reader, &q), 1);
    EXPECT_STREQ(q.name, "_shelly._tcp.local");
    EXPECT_EQ(q.unicastResponse, 1);
    EXPECT_EQ(q.klass, DNS_CLASS_IN);
    ASSERT_EQ(DNS_Query_NextQuestion(&reader, &q), 1);
    EXPECT_STREQ(q.name, "_http._tcp.local");
    EXPECT_EQ(q.unicastResponse, 0);
    // The record that follows is not taken for a question: the count in the header ends this walk,
    // and NextRecord then goes on from the same place.
    EXPECT_EQ(DNS_Query_NextQuestion(&reader, &q), 0);
    DNS_Record r;
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_STREQ(r.name, "known.local");
    /* Straight to the records: the questions are skipped. */
    ASSERT_EQ(DNS_Query_Begin(&reader, message.data(), (uint32_t)message.size()), 0);
    // Beginning again puts the reader back at the header. The two questions have to be stepped
    // over first, since they have no TTL or data and would be misread as records.
    ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
    EXPECT_STREQ(r.name, "known.local");
    EXPECT_EQ(DNS_Query_Begin(&reader, message.data(), 11), -4);
}

// consumed is the number of bytes the name takes up where it stands, up to its zero or its first
// pointer. Bytes reached through a pointer are not counted, because the caller goes on reading
// right after the name.
struct ParseCase {
    const char *name;
    std::string hex;        /* the message; the name starts at offset 12 */
    int consumed;           /* or -4 */
    const char *text;
};

/* Names at offset 12 of a 12-byte zero header. */
std::vector<ParseCase> ParseCases()
{
    std::string header(24, '0');
    /* 17 pointers in a chain: offset 12 points at 14, 14 at 16, ... the
     * last at a plain name. */
    auto chain = [&](int pointers) {
        // Each pointer is 2 bytes, so pointer i stands at 12 + 2i and names the offset just behind
        // itself. With 16 pointers the last one says 44, where "01 61 00" begins. The two hex
        // digits suffice while that offset stays below 256.
        std::string hex = header;
        for (int i = 0; i < pointers; i++) {
            char p[16];
            snprintf(p, sizeof(p), "c0%02x", 12 + 2 * (i + 1));
            hex += p;
        }
        return hex + "01610000";
    };
    // In the second case the name is "x" and a pointer to offset 16, where "yyy" starts, so 4
    // bytes are consumed. Sixteen pointers are followed and the seventeenth is refused, a limit
    // that also bounds loops. Length byte 40 has the top bits 01, which make it neither a label
    // length nor a pointer.
    return {
        {"plain", header + "01610362637300", 7, "a.bcs"},
        {"pointer after a label", header + "0178c010" "0379797900", 4, "x.yyy"},
        {"16 pointers", chain(16), 2, "a"},
        {"17 pointers", chain(17), -4, ""},
        {"pointer to itself", header + "c00c", -4, ""},
        {"two pointers in a loop", header + "c00ec00c", -4, ""},
        {"pointer past the end", header + "c0ff", -4, ""},
        {"pointer cut short", header + "c0", -4, ""},
        {"label length 64", header + "40" + std::string(128, '6') + "00", -4, ""},
        {"label runs past the end", header + "05616263", -4, ""},
        {"no terminating zero", header + "0161", -4, ""},
    };
}

TEST(DnsReader, NamesFollowPointersWithinTheMessageAndLimits)
{
    for (const ParseCase &c : ParseCases()) {
        Bytes message = FromHex(c.hex);
        // The filler text makes sure that a successful parse really wrote the expected name.
        char out[256] = "unchanged";
        EXPECT_EQ(DNS_ParseName(message.data(), (uint32_t)message.size(), 12, out, sizeof(out)), c.consumed) << c.name;
        // After a refusal the contents of out are not checked, so callers should not rely on them.
        if (c.consumed > 0) {
            EXPECT_STREQ(out, c.text) << c.name;
        }
    }
    /* A name must fit the caller's buffer with its terminator. */
    Bytes message = FromHex(std::string(24, '0') + "0161036263730000");
    char small[6];
    EXPECT_EQ(DNS_ParseName(message.data(), (uint32_t)message.size(), 12, small, sizeof(small)), 7) << "a.bcs fits 6";
    char smaller[5];
    // A name that is one byte too long for the buffer is refused as a whole and not cut short,
    // since a shortened name would be a different name.
    EXPECT_EQ(DNS_ParseName(message.data(), (uint32_t)message.size(), 12, smaller, sizeof(smaller)), -4);
}

/* A record whose data would run past the message, or that is too short
 * for its type, ends the reading; what came before it was read. */
TEST(DnsReader, MalformedRecordEndsTheWalk)
{
    Built b;
    DNS_Builder_BeginResponse(&b.builder, b.buffer, sizeof(b.buffer), 0);
    const uint8_t v4[4] = {1, 2, 3, 4};
    DNS_AppendA(&b.builder, "first.local", v4, 30, 0);
    DNS_AppendA(&b.builder, "second.local", v4, 30, 0);
    // This record is well formed. It is there to show that reading does not pick up again after
    // the broken one.
    DNS_AppendA(&b.builder, "third.local", v4, 30, 0);
    Bytes message = b.Finish();
    /* The second record: after the header and the first record (13-byte
     * name, 10 fixed bytes, 4 data), a name of 7 bytes and a pointer to
     * "local", then type, class and TTL. */
    size_t secondLength = 12 + 27 + 9 + 8;
    Bytes shortA = message;
    // secondLength is the high byte of the two-byte data length, so this changes the length from 4
    // to 3, one byte less than an IPv4 address.
    shortA[secondLength + 1] = 3;
    Bytes pastEnd = message;
    // The length becomes 0x0104, which is 260, far more than the whole message holds.
    pastEnd[secondLength] = 0x01;
    for (const Bytes &broken : {shortA, pastEnd}) {
        DNS_Reader reader;
        DNS_Record r;
        DNS_Query_Begin(&reader, broken.data(), (uint32_t)broken.size());
        ASSERT_EQ(DNS_Reader_NextRecord(&reader, &r), 1);
        EXPECT_STREQ(r.name, "first.local");
        // The error is reported once and the reader then behaves as if at the end, so a loop that
        // runs while the result is 1 keeps the earlier records and stops.
        EXPECT_EQ(DNS_Reader_NextRecord(&reader, &r), -4);
        EXPECT_EQ(DNS_Reader_NextRecord(&reader, &r), 0) << "nothing more after a malformed record";
    }
}

struct TxtCase {
    const char *name;
    std::string hex;
    const char *key;
    int code;
    const char *value;
};

TEST(DnsTxt, KeysAreFoundIgnoringCase)
{
    // Hex 67656e is "gen" and 3d is "=". A bare key and a key with an empty value give the same
    // result. In the last but one case the length byte says 9 but only 5 bytes follow, which is
    // reported as key not found and not as a separate error.
    const TxtCase cases[] = {
        {"key=value", "0567656e3d32", "gen", 0, "2"},
        {"upper-case key", "0567656e3d32", "GEN", 0, "2"},
        {"bare key", "04617574680567656e3d32", "auth", 0, ""},
        {"later string", "04617574680567656e3d32", "gen", 0, "2"},
        {"empty value", "0467656e3d", "gen", 0, ""},
        {"longer key is another key", "0667656e783d31", "gen", -6, ""},
        {"absent", "0567656e3d32", "id", -6, ""},
        {"string runs past the data", "0967656e3d32", "gen", -6, ""},
        {"empty data", "", "gen", -6, ""},
    };
    for (const TxtCase &c : cases) {
        Bytes data = FromHex(c.hex);
        // data() of an empty vector may be null. Reserving a byte gives it real storage, so the
        // empty case tests a length of 0 and not a null pointer.
        data.reserve(1);
        const uint8_t *value = nullptr;
        uint32_t valueLength = 0;
        EXPECT_EQ(DNS_TXT_Find(data.data(), (uint32_t)data.size(), c.key, &value, &valueLength), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(std::string((const char *)value, valueLength), c.value) << c.name;
        }
    }
}

} // namespace
