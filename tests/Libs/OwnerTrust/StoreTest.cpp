/*
 * Checks the owner store's byte format, its refusals and its recovery from damaged files. Raw
 * writes the format independently of the library, and TwoOwners fills it with a valid two-owner
 * record that the tests alter one piece at a time. Those bytes go through Deserialize, Serialize
 * and RecordSize, with Python computing the checksum and the empty record from outside. The load
 * tests put such records on disk as primary, .bak and .tmp, then look at the record returned, the
 * files left behind and the log. A last test feeds mutated records and keys to the parsers.
 */
#include "OwnerTrustTestSupport.h"

#include <random>
#include <signal.h>
#include <sys/wait.h>

using namespace ot;

namespace {

// Writes the high byte first, as the store does for its lengths and checksum: 1000 becomes 03 E8.
// Bits above the lower 16 are dropped.
void Put16(Bytes &out, uint32_t v)
{
    out.push_back((uint8_t)(v >> 8));
    out.push_back((uint8_t)v);
}

/* The store format written out field by field, as a second writer: every
 * length can be overridden to make a broken file. */
struct Raw {
    // The defaults suit TwoOwners: version 3, with a count that includes slot 0. Changing count
    // adds or removes no entry.
    int version = 3, state = 2, count = 2;
    uint64_t sequence = 7;
    Bytes owner;
    Bytes pending, cert, module = Bytes(64, 0xA5), shares, rights;
    // A value of -1 writes the field's real size. Any other override changes only the number in
    // the header and leaves the bytes, so length and content disagree.
    int pendingLength = -1, certLength = -1, moduleLength = -1, rightsLength = -1;
    struct Entry {
        // One owner beyond slot 0. Slot 0 has no entry; its key and certificate are the pending
        // and cert fields above.
        int reserved, state;
        Bytes key;
        int length;
    };
    std::vector<Entry> entries;
    Bytes trailing;
    bool badCrc = false;

    // The header takes 40 bytes up to the length of shares, 42 with the rights length of version 2
    // and 44 with the count of version 3. The bodies, the entries, any trailing bytes and the
    // checksum follow.
    Bytes Build() const
    {
        Bytes out = ToBytes("OTR1");
        out.push_back((uint8_t)version);
        out.push_back((uint8_t)state);
        Put16(out, 0);
        for (int i = 7; i >= 0; i--)
            out.push_back((uint8_t)(sequence >> (8 * i)));
        out.insert(out.end(), owner.begin(), owner.end());
        Put16(out, pendingLength >= 0 ? pendingLength : (int)pending.size());
        Put16(out, certLength >= 0 ? certLength : (int)cert.size());
        Put16(out, moduleLength >= 0 ? moduleLength : (int)module.size());
        Put16(out, (uint32_t)shares.size());
        // Tests for 2 or more while the count below asks for exactly 3, so the version 4 case gets
        // a rights length but no count. Its refusal comes from the version byte.
        if (version >= 2)
            Put16(out, rightsLength >= 0 ? rightsLength : (int)rights.size());
        if (version == 3) {
            out.push_back((uint8_t)count);
            out.push_back(0);
        }
        // The bodies must keep the order of their length fields, because nothing in the file marks
        // where one begins.
        for (const Bytes *b : {&pending, &cert, &module, &shares, &rights})
            out.insert(out.end(), b->begin(), b->end());
        for (const Entry &e : entries) {
            out.push_back((uint8_t)e.reserved);
            out.push_back((uint8_t)e.state);
            Put16(out, e.length >= 0 ? e.length : (int)e.key.size());
            out.insert(out.end(), e.key.begin(), e.key.end());
        }
        out.insert(out.end(), trailing.begin(), trailing.end());
        // The checksum leaves out the four magic bytes and covers everything after them, trailing
        // bytes included. Altered records therefore carry a correct checksum, and the check under
        // test is reached.
        uint16_t crc = crc16(0x5A5A, out.data() + 4, (uint32_t)out.size() - 4);
        Put16(out, badCrc ? crc ^ 1 : crc);
        return out;
    }
};

/* Two owners: A verified in slot 0, B pending in slot 1. */
Raw TwoOwners()
{
    Raw raw;
    uuid a = Uuid(OWNER_A);
    // The owner is stored as 16 raw bytes, not as text.
    raw.owner.assign(a.data, a.data + 16);
    raw.pending = OwnerKey(OWNER_A, 1);
    raw.cert = OwnerCert(OWNER_A, 1);
    raw.rights = ToBytes(std::string(OWNER_B) + "#LRWCD;");
    // The closing zero byte is part of the stored rights and counts in their length.
    raw.rights.push_back(0);
    // Reserved byte 0, state 1 for pending, and -1 so that the key's real length is written.
    raw.entries.push_back({0, 1, OwnerKey(OWNER_B, 2), -1});
    return raw;
}

} // namespace

TEST(OwnerTrustStore, ChecksumsMatchTheirParameters)
{
    TempDir dir;
    /* CRC-16/X-25 from its parameters, and the store's seed over "abc". */
    std::string out = Python(dir, "def crc(data, poly=0x1021, init=0xFFFF, xorout=0xFFFF):\n"
                                  "    # width 16, refin and refout: the register runs reflected\n"
                                  "    rpoly = int('{:016b}'.format(poly)[::-1], 2)\n"
                                  "    reg = init\n"
                                  "    for byte in data:\n"
                                  "        reg ^= byte\n"
                                  "        for _ in range(8):\n"
                                  "            reg = (reg >> 1) ^ rpoly if reg & 1 else reg >> 1\n"
                                  "    return reg ^ xorout\n"
                                  "print('%04x' % crc(b'123456789'))\n");
    // 906e is the published check value of CRC-16/X-25 for these nine digits, so the Python model
    // is proved before the library's function is held to the same number.
    EXPECT_EQ("906e\n", out);
    EXPECT_EQ(0x906E, crc16(0xFFFF, "123456789", 9));
    EXPECT_EQ(0x5808, crc16(0x5A5A, "abc", 3));
}

TEST(OwnerTrustStore, EmptyRecordIsByteForByteTheFormat)
{
    TempDir dir;
    OwnerTrustStoreRecord record;
    OwnerTrust_Store_RecordDefault(&record);
    record.sequence = 0x0102030405060708ULL;
    uint8_t out[200];
    // 42 header bytes, a 64-byte module and 2 for the checksum make 108. The module is written
    // even for a record without owners.
    ASSERT_EQ(108, OwnerTrust_Store_Serialize(&record, out, sizeof(out)));
    // The checksum is the seed ANDed with the inverted register. With a seed of FFFF that is plain
    // inversion, which is why the X-25 value fits the same function.
    std::string expected = Python(dir, "import struct, crcmod\n"
                                       "body = struct.pack('>BBHQ16sHHHHH', 2, 0, 0, 0x0102030405060708, bytes(16),"
                                       " 0, 0, 64, 0, 0) + bytes(64)\n"
                                       "reg = crcmod.mkCrcFun(0x11021, initCrc=0x5A5A, rev=True, xorOut=0)(body)\n"
                                       "print((b'OTR1' + body + struct.pack('>H', 0x5A5A & ~reg & 0xFFFF)).hex())\n");
    EXPECT_EQ(expected, Hex(out, 108) + "\n");
    // One byte too few must be refused with -3, and no record at all with -1.
    EXPECT_EQ(-3, OwnerTrust_Store_Serialize(&record, out, 107));
    EXPECT_EQ(-1, OwnerTrust_Store_Serialize(nullptr, out, sizeof(out)));
}

TEST(OwnerTrustStore, SerialiseWritesWhatTheFormatSaysAndReadsBack)
{
    Trust trust;
    Raw raw = TwoOwners();
    Bytes expected = raw.Build();
    OwnerTrustStoreRecord record;
    // The bytes come from Raw, not from Serialize, so a mistake made alike in both library
    // directions still shows.
    ASSERT_EQ(0, OwnerTrust_Store_Deserialize(&record, expected.data(), (uint32_t)expected.size()));
    EXPECT_EQ(2, record.ownerCount);
    EXPECT_EQ(2, record.slot0State);
    EXPECT_EQ(1, record.owners[1].state);
    EXPECT_EQ(7u, record.sequence);
    EXPECT_STREQ(OWNER_A, record.owner.text);
    EXPECT_EQ(3, OwnerTrust_Store_VersionFor(&record));
    // The ten spare bytes show that the return value is the record's length and not the buffer's.
    Bytes out(expected.size() + 10);
    ASSERT_EQ((int)expected.size(), OwnerTrust_Store_Serialize(&record, out.data(), (uint32_t)out.size()));
    out.resize(expected.size());
    EXPECT_EQ(Hex(expected), Hex(out));

    /* One Owner goes out as version 2, one Account owner needs version 3. */
    record.ownerCount = 1;
    EXPECT_EQ(2, OwnerTrust_Store_VersionFor(&record));
    // Still one owner, yet this certificate's class needs version 3. The record takes a pointer to
    // the bytes, so account must outlive its use.
    Bytes account = OwnerCert(OWNER_A, 1, 3);
    record.cert = {account.data(), (uint16_t)account.size()};
    EXPECT_EQ(3, OwnerTrust_Store_VersionFor(&record));
}

TEST(OwnerTrustStore, DeserialiseCodesInTheirOrder)
{
    Trust trust;
    // Starts from a fresh valid record, applies the change and only then builds, so the checksum
    // fits the altered bytes unless the case asks for a bad one.
    auto with = [](std::function<void(Raw &)> change) {
        Raw raw = TwoOwners();
        change(raw);
        return raw.Build();
    };
    Bytes valid = TwoOwners().Build();
    Bytes badMagic = valid;
    badMagic[0] = 'X';
    // Version 2 has no entries, so the second owner is removed and the extra byte is the only
    // fault.
    Bytes v2Long = with([](Raw &r) {
        r.version = 2;
        r.count = 1;
        r.entries.clear();
        r.trailing = {0};
    });
    Bytes shareKey = OwnerKey(OWNER_B, 2, 4);
    // Byte 20 is damaged inside the key, and the store's checksum is computed afterwards. The
    // refusal must come from peeking at the key.
    Bytes damagedKey = OwnerKey(OWNER_B, 2);
    damagedKey[20] ^= 1;
    // Several cases carry two faults, and the code expected names the check that comes first.
    // Count 9 with a module of 65 gives -12, module 65 with a certificate of 1025 gives -6, and
    // rights of 1025 with a bad checksum give -10. Reordering the checks changes these results.
    struct Case {
        const char *name;
        Bytes bytes;
        int code;
    } cases[] = {
        {"valid", valid, 0},
        {"41 bytes", Bytes(valid.begin(), valid.begin() + 41), -2},
        {"16385 bytes", Bytes(16385, 0), -2},
        {"magic", badMagic, -3},
        {"version 0", with([](Raw &r) { r.version = 0; }), -4},
        {"version 4", with([](Raw &r) { r.version = 4; }), -4},
        {"state 3 before the count", with([](Raw &r) { r.state = 3; r.count = 9; }), -5},
        {"count 9", with([](Raw &r) { r.count = 9; r.moduleLength = 65; }), -12},
        {"count 0 with owners' state", with([](Raw &r) { r.count = 0; r.entries.clear(); }), -13},
        {"module over 64", with([](Raw &r) { r.moduleLength = 65; r.certLength = 1025; }), -6},
        {"cert over 1024", with([](Raw &r) { r.certLength = 1025; r.rightsLength = 1025; }), -7},
        {"rights over 1024", with([](Raw &r) { r.rightsLength = 1025; r.badCrc = true; }), -10},
        {"v2 one byte long", v2Long, -8},
        {"crc", with([](Raw &r) { r.badCrc = true; }), -9},
        {"owners without key or cert", with([](Raw &r) { r.pending.clear(); r.cert.clear(); }), -14},
        {"zero owner uuid", with([](Raw &r) { r.owner.assign(16, 0); }), -15},
        {"entry header past the crc", with([](Raw &r) { r.count = 3; }), -16},
        {"entry reserved byte", with([](Raw &r) { r.entries[0].reserved = 1; }), -17},
        {"entry state 3", with([](Raw &r) { r.entries[0].state = 3; }), -18},
        {"entry key length 0", with([](Raw &r) { r.entries[0].length = 0; }), -19},
        {"entry key past the crc", with([](Raw &r) { r.entries[0].length = 1000; }), -16},
        {"entry key does not peek", with([&](Raw &r) { r.entries[0].key = damagedKey; }), -24},
        {"entry key not owner-class", with([&](Raw &r) { r.entries[0].key = shareKey; }), -25},
        {"entry repeats slot 0", with([](Raw &r) { r.entries[0].key = OwnerKey(OWNER_A, 2); }), -26},
        {"entry repeats an entry",
         with([](Raw &r) {
             // The count rises with the added entry; otherwise the repeat would not be the only
             // thing wrong.
             r.count = 3;
             r.entries.push_back(r.entries[0]);
         }),
         -26},
        {"bytes after the entries", with([](Raw &r) { r.trailing = {0, 0}; }), -8},
        {"stored state differs", with([](Raw &r) { r.state = 1; }), -13},
    };
    for (const Case &c : cases) {
        OwnerTrustStoreRecord record;
        EXPECT_EQ(c.code, OwnerTrust_Store_Deserialize(&record, c.bytes.data(), (uint32_t)c.bytes.size())) << c.name;
    }
}

TEST(OwnerTrustStore, WritingSideRefusesWhatNoLoadWouldAccept)
{
    Trust trust;
    Raw raw = TwoOwners();
    Bytes bytes = raw.Build();
    // One byte over the limit of 1024, for the three fields that share it.
    Bytes big(1025, 0);
    Bytes share = OwnerKey(OWNER_B, 2, 4);
    // Owner A again but with key 2: a repeat is judged by the owner's id, not by the key.
    Bytes again = OwnerKey(OWNER_A, 2);
    struct Case {
        const char *name;
        std::function<void(OwnerTrustStoreRecord &)> change;
        int code;
    } cases[] = {
        {"pending over 1024", [&](OwnerTrustStoreRecord &r) { r.pendingKey = {big.data(), 1025}; }, -2},
        {"cert over 1024", [&](OwnerTrustStoreRecord &r) { r.cert = {big.data(), 1025}; }, -3},
        {"rights over 1024", [&](OwnerTrustStoreRecord &r) { r.rights = {big.data(), 1025}; }, -5},
        {"nine owners", [](OwnerTrustStoreRecord &r) { r.ownerCount = 9; }, -20},
        {"owners in state 0", [](OwnerTrustStoreRecord &r) { r.state = 0; }, -21},
        {"slot 1 state 0", [](OwnerTrustStoreRecord &r) { r.owners[1].state = 0; }, -22},
        {"slot 1 without key", [](OwnerTrustStoreRecord &r) { r.owners[1].key = {nullptr, 0}; }, -23},
        {"slot 1 not peekable", [&](OwnerTrustStoreRecord &r) { r.owners[1].key = {big.data(), 100}; }, -24},
        {"slot 1 a share key", [&](OwnerTrustStoreRecord &r) { r.owners[1].key = {share.data(), (uint16_t)share.size()}; }, -25},
        {"slot 1 repeats slot 0", [&](OwnerTrustStoreRecord &r) { r.owners[1].key = {again.data(), (uint16_t)again.size()}; }, -26},
        {"over 16384", [&](OwnerTrustStoreRecord &r) { r.shares = {big.data(), 16000}; }, -4},
    };
    Bytes huge(16000, 0);
    // The total must pass 16384 by way of shares, so this case needs 16000 real bytes; big holds
    // 1025. The index 10 is bound to the table: a row added before the last one has to move it.
    cases[10].change = [&](OwnerTrustStoreRecord &r) { r.shares = {huge.data(), 16000}; };
    for (const Case &c : cases) {
        OwnerTrustStoreRecord record;
        // Reads the record afresh for each case, which undoes the previous change.
        ASSERT_EQ(0, OwnerTrust_Store_Deserialize(&record, bytes.data(), (uint32_t)bytes.size()));
        c.change(record);
        EXPECT_EQ(c.code, OwnerTrust_Store_RecordSize(&record)) << c.name;
        uint8_t out[64];
        // Serialize turns any of these codes into -2. The 64-byte buffer would be too small as
        // well, but -2 instead of -3 shows that the record is judged first.
        EXPECT_EQ(-2, OwnerTrust_Store_Serialize(&record, out, sizeof(out))) << c.name;
    }
}

namespace {

// Apart from the sequence the records are alike, so the number alone tells which file a load has
// used.
Bytes RecordWithSequence(uint64_t sequence)
{
    Raw raw = TwoOwners();
    raw.sequence = sequence;
    return raw.Build();
}

} // namespace

TEST(OwnerTrustStore, LoadTakesTheNewestValidRecordAndHealsThePrimary)
{
    Trust trust;
    Bytes broken = RecordWithSequence(9);
    // Byte 50 is in the pending key, right after the 44-byte header, so the checksum fails while
    // the sequence still reads 9. That higher number must not win over a valid record.
    broken[50] ^= 1;
    Bytes newer = RecordWithSequence(6);
    // An empty primary, bak or tmp means the file does not exist. Recovery from .bak writes a new
    // primary one higher, so 4 comes back as 5 and 3 as 4; a promoted .tmp keeps its 6.
    struct Case {
        const char *name;
        Bytes primary, bak, tmp;
        int result;
        uint64_t sequence;          /* of the record returned */
        uint64_t primaryAfter;      /* sequence the primary holds after the load, 0 none */
        bool tmpAfter;
        // Null means the log is not checked, not that it must be empty.
        const char *log;
    } cases[] = {
        {"nothing", {}, {}, {}, 1, 0, 0, false, nullptr},
        {"primary only", RecordWithSequence(5), {}, {}, 0, 5, 5, false, nullptr},
        {"broken primary, valid bak", broken, RecordWithSequence(4), {}, 0, 5, 5, false,
         "Recovering the store from \"/etc/vexa/owner.trust.bak\" (sequence 4)"},
        {"equal primary and tmp: primary, tmp removed", RecordWithSequence(5), {}, RecordWithSequence(5), 0, 5, 5,
         false, nullptr},
        {"newer tmp promoted", RecordWithSequence(5), RecordWithSequence(4), RecordWithSequence(6), 0, 6, 6, false,
         "Recovering the store from \"/etc/vexa/owner.trust.tmp\" (sequence 6)"},
        {"torn tmp discarded", RecordWithSequence(5), {}, Bytes(newer.begin(), newer.end() - 30), 0, 5, 5, false,
         nullptr},
        {"41-byte primary not parsed, bak", Bytes(41, 'O'), RecordWithSequence(3), {}, 0, 4, 4, false, nullptr},
    };
    for (const Case &c : cases) {
        // Clears the files of the case before, so a leftover .bak cannot rescue this one.
        for (const char *suffix : {"", ".bak", ".tmp"})
            unlink(trust.Store(suffix).c_str());
        if (!c.primary.empty())
            WriteBytes(trust.Store(), c.primary);
        if (!c.bak.empty())
            WriteBytes(trust.Store(".bak"), c.bak);
        if (!c.tmp.empty())
            WriteBytes(trust.Store(".tmp"), c.tmp);
        // A new log for each case, so a match cannot come from an earlier load.
        keyrecord::KeyRecordLog log;
        // The sequence is global and the load sets it; without the reset it would hold the
        // previous case's number.
        g_OwnerTrust.sequence = 0;
        OwnerTrustStoreRecord record;
        uint8_t *buffer = nullptr;
        ASSERT_EQ(c.result, OwnerTrust_Store_Load(&record, &buffer)) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(c.sequence, record.sequence) << c.name;
            EXPECT_EQ(c.sequence, g_OwnerTrust.sequence) << c.name;
            EXPECT_STREQ(OWNER_A, record.owner.text) << c.name;
        }
        // Released once the record has been read, since the record's fields are pointers and
        // lengths rather than copies.
        OwnerTrust_Store_DisposeBuffer(&buffer);
        EXPECT_EQ(c.tmpAfter, keyrecord::Exists(trust.Store(".tmp"))) << c.name;
        if (c.primaryAfter) {
            // Reads the file itself, because a load could return the right record and still leave
            // a damaged primary on disk.
            Bytes primary = ReadBytes(trust.Store());
            OwnerTrustStoreRecord back;
            ASSERT_EQ(0, OwnerTrust_Store_Deserialize(&back, primary.data(), (uint32_t)primary.size())) << c.name;
            EXPECT_EQ(c.primaryAfter, back.sequence) << c.name;
        }
        if (c.log) {
            EXPECT_TRUE(log.Contains(NLOG_LEVEL_WRN, "OwnerTrust", c.log)) << c.name;
        }
    }
}

TEST(OwnerTrustStore, DiscardedCandidatesAreLogged)
{
    Trust trust;
    Bytes broken = RecordWithSequence(9);
    broken[50] ^= 1;
    WriteBytes(trust.Store(), broken);
    WriteBytes(trust.Store(".bak"), RecordWithSequence(4));
    keyrecord::KeyRecordLog log;
    OwnerTrustStoreRecord record;
    uint8_t *buffer = nullptr;
    ASSERT_EQ(0, OwnerTrust_Store_Load(&record, &buffer));
    OwnerTrust_Store_DisposeBuffer(&buffer);
    // Names the file and the parser's own code, here -9 for the checksum.
    EXPECT_TRUE(log.Has("WRN OwnerTrust: Discarding \"/etc/vexa/owner.trust\": invalid record (-9)"));
    /* The old primary was broken, so healing made the .bak the old primary. */
    Bytes bak = ReadBytes(trust.Store(".bak"));
    // The .bak now holds the damaged bytes unchanged. The valid record that was there lives on
    // only in the healed primary.
    EXPECT_EQ(Hex(broken), Hex(bak));
}

/* Deserialise and Peek meet every mutation of a valid input without
 * reading outside it (the sanitizers watch). */
TEST(OwnerTrustStore, FuzzedRecordsNeverReadOutOfBounds)
{
    Trust trust;
    // A fixed seed makes the run repeatable, so a failing round comes back on the next run.
    std::mt19937 random(22);
    // Two whole records and two bare keys, used in turn for 5000 rounds each. The keys reach Peek
    // directly, without a store's checksum in the way.
    Bytes seeds[] = {TwoOwners().Build(), RecordWithSequence(1), OwnerCert(OWNER_A, 1), OwnerKey(OWNER_B, 2)};
    for (int round = 0; round < 20000; round++) {
        Bytes bytes = seeds[round % 4];
        int edits = 1 + (int)(random() % 4);
        for (int e = 0; e < edits; e++) {
            // The input never becomes empty, as a cut keeps at least one byte, so the modulo has
            // no zero divisor even after several edits.
            size_t at = random() % bytes.size();
            switch (random() % 3) {
            case 0: bytes[at] = (uint8_t)random(); break;
            case 1: bytes.resize(at + 1); break;
            default: bytes.insert(bytes.begin() + (long)at, (uint8_t)random()); break;
            }
        }
        /* A heap copy of exactly its size, so a read past it is caught. */
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
        memcpy(copy.get(), bytes.data(), bytes.size());
        OwnerTrustStoreRecord record;
        // The return codes are ignored because a mutation may leave the input valid. The test only
        // asks that both parsers stay inside the buffer, whichever kind of input they get.
        OwnerTrust_Store_Deserialize(&record, copy.get(), (uint32_t)bytes.size());
        OwnerTrustKeySummary summary;
        OwnerTrust_Key_Peek(copy.get(), (uint32_t)bytes.size(), &summary);
    }
}
