#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/TimeSeries/TimeSeries.h"
#include "Libs/TimeSeries/TimeSeriesMeta.h"

#include "TimeSeriesFixture.h"

#include <fcntl.h>
#include <math.h>
#include <unistd.h>
#include <vector>

static std::string Hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/* The header as an outside reader packs it: python's struct, big-endian,
 * and crcmod's CRC-16/X-25 over bytes 1 to 65 (1 to 49 for version 2). */
static std::string PythonHeader(const std::string &args)
{
    static const char script[] =
        "import struct,sys,uuid,crcmod.predefined\n"
        "x25=crcmod.predefined.mkCrcFun('x-25')\n"
        "v,u,start,end,interval,ring,off,typ,unit=sys.argv[1:]\n"
        "v=int(v); u=uuid.UUID(u).bytes; unit=unit.encode()[:8].ljust(8,b'\\0')\n"
        "if v==3: body=struct.pack('>16sQQQQQB8s',u,int(start),int(end),int(interval),int(ring),int(off),int(typ),unit)\n"
        "else: body=struct.pack('>16sQQQB8s',u,int(start),int(end),int(interval),int(typ),unit)\n"
        "sys.stdout.write((bytes([v])+body+struct.pack('>H',x25(body))).hex())\n";
    TempDir scratch;
    WriteWholeFile(scratch.File("h.py"), script);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + scratch.File("h.py") + " " + args, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

static std::string Unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)strtol(hex.substr(i, 2).c_str(), nullptr, 16);
    return out;
}

struct TimeSeriesFile : SeriesTest {
    TimeSeries series{};
    void TearDown() override
    {
        TimeSeries_Dispose(&series);
        SeriesTest::TearDown();
    }
    void Open(int expected = 1) { ASSERT_EQ(TimeSeries_Initialize(&series, kSeriesId), expected); }
    int Set(uint64_t time, const ComValue &value, uint8_t overwrite = 1, uint64_t *slotTime = nullptr)
    {
        uint64_t t = time;
        int result = TimeSeries_SetValue(&series, &t, &value, overwrite);
        if (slotTime)
            *slotTime = t;
        return result;
    }
    int Get(uint64_t *time, ComValue *value, uint8_t mode)
    {
        return TimeSeries_GetValue(&series, time, value, mode);
    }
};

TEST_F(TimeSeriesFile, HeadersMatchAnIndependentPackingByteForByte)
{
    struct Case {
        uint64_t start, interval, ring;
        uint8_t type;
        const char *unit;
    } cases[] = {
        {1700000000000ULL, 60000, 0, DOUBLE, "kWh"},
        {900000, 900000, 6144, FLOAT, "EUR/MWh"},
        {123456789012345ULL, 1000, 16, STRING, "12345678"},
        {0, 1, 8, BOOL, ""},
    };
    for (const Case &c : cases) {
        Open(1);
        ASSERT_EQ(TimeSeries_Create(&series, c.start ? c.start : 5, c.interval, c.type), 0);
        if (c.ring) {
            ASSERT_EQ(TimeSeries_SetCircular(&series, c.ring, c.start ? c.start : 5), 0);
        }
        ASSERT_EQ(TimeSeries_SetUnit(&series, c.unit), 0);
        uint64_t start = (c.start ? c.start : 5) / c.interval * c.interval;
        std::string expected = PythonHeader("3 " + std::string(kSeriesId) + " " + std::to_string(start) + " " +
                                            std::to_string(start) + " " + std::to_string(c.interval) + " " +
                                            std::to_string(c.ring) + " 0 " + std::to_string(c.type) + " '" +
                                            c.unit + "'");
        EXPECT_EQ(Hex(ReadWholeFile(SeriesPath())), expected) << c.unit;
        uint8_t memory[68];
        EXPECT_EQ(TimeSeries_WriteHeaderToMemory(&series, memory, sizeof(memory)), 68);
        EXPECT_EQ(Hex(std::string((char *)memory, 68)), expected);
        EXPECT_EQ(TimeSeries_WriteHeaderToMemory(&series, memory, 67), -1);
        TimeSeries_Dispose(&series);
        remove(SeriesPath().c_str());
    }
}

TEST_F(TimeSeriesFile, AnOlderHeaderIsReadAndWrittenBackInItsOwnLayout)
{
    ASSERT_EQ(mkdir("TS", 0777), 0);
    std::string old = Unhex(PythonHeader(std::string("2 ") + kSeriesId + " 60000 60000 60000 0 0 7 V"));
    ASSERT_EQ(old.size(), 52u);
    WriteWholeFile(SeriesPath(), old);
    Open(0);
    EXPECT_EQ(series.version, 2);
    EXPECT_EQ(series.dataOffset, 52u);
    EXPECT_EQ(series.interval, 60000u);
    EXPECT_EQ(series.type, I32);
    EXPECT_STREQ(series.unit, "V");
    ASSERT_EQ(TimeSeries_SetUnit(&series, "mA"), 0);
    EXPECT_EQ(Hex(ReadWholeFile(SeriesPath())),
              PythonHeader(std::string("2 ") + kSeriesId + " 60000 60000 60000 0 0 7 mA"));

    /* group 0 begins right after the 52 bytes */
    ComValue v = MakeNumber(I32, -2);
    ASSERT_EQ(Set(60000, v), 0);
    EXPECT_EQ(Hex(Bytes(SeriesPath(), 52, 4)), "fffffffe");
}

TEST_F(TimeSeriesFile, CreateAlignsTheStartAndLeavesABareHeader)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 300, UI8), 0);
    EXPECT_EQ(series.start, 900u);
    EXPECT_EQ(series.end, 900u);
    EXPECT_EQ(ReadWholeFile(SeriesPath()).size(), 68u);
    EXPECT_EQ(TimeSeries_GetEndTime(&series), 900u);
    EXPECT_EQ(TimeSeries_Create(&series, 1000, 0, UI8), -3);

    /* start 0 is now */
    ASSERT_EQ(TimeSeries_Create(&series, 0, 60000, UI8), 0);
    EXPECT_EQ(series.start, 1700000000123ULL / 60000 * 60000);
}

TEST_F(TimeSeriesFile, NoSeriesStartsBeforeTheWallClockIsSet)
{
    Open(1);
    g_SystemTimeMS_IsSet = 0;
    EXPECT_EQ(TimeSeries_Create(&series, 0, 1000, UI8), -2);
    EXPECT_EQ(ReadWholeFile(SeriesPath()).size(), 0u) << "nothing formatted";
    ASSERT_EQ(TimeSeries_Create(&series, 5000, 1000, UI8), 0) << "an explicit start needs no clock";
    EXPECT_EQ(TimeSeries_SetCircular(&series, 16, 0), -3);
    ComValue v = MakeNumber(UI8, 1);
    EXPECT_EQ(TimeSeries_SetValue(&series, nullptr, &v, 1), -3) << "now is not known";

    g_SystemTimeMS_IsSet = 1;
    ASSERT_EQ(TimeSeries_Create(&series, 0, 1000, UI8), 0);
    EXPECT_EQ(series.start, 1700000000000ULL);
    uint64_t t = 0;
    EXPECT_EQ(TimeSeries_SetValue(&series, &t, &v, 1), 0);
    EXPECT_EQ(t, 1700000000000ULL);
}

TEST_F(TimeSeriesFile, ASlotLandsInItsGroupWithTheMasksAfterTheValues)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 5, 1000, UI8), 0);
    series.start = 0;   /* start 0 is taken as now by Create */
    ASSERT_EQ(TimeSeries_WriteHeader(&series), 0);
    uint64_t slotTime = 0;
    ASSERT_EQ(Set(9500, MakeNumber(UI8, 0xAB), 1, &slotTime), 0);
    EXPECT_EQ(slotTime, 9000u);
    std::string file = ReadWholeFile(SeriesPath());
    ASSERT_EQ(file.size(), 88u);
    EXPECT_EQ((uint8_t)file[79], 0xAB);
    EXPECT_EQ((uint8_t)file[86], 0x02) << "valid mask";
    EXPECT_EQ((uint8_t)file[87], 0x00) << "second mask";
    EXPECT_EQ(std::string(file.data() + 68, 10), std::string(10, '\0')) << "group 0 stays empty";
    EXPECT_EQ(TimeSeries_GetEndTime(&series), 16000u);
    EXPECT_EQ(TimeSeries_GetMinEndTime(&series), 0u);
    uint8_t header[68];
    TimeSeries_WriteHeaderToMemory(&series, header, sizeof(header));
    EXPECT_EQ(Hex(std::string((char *)header + 25, 8)), "0000000000003e80") << "end brought up to date";
}

TEST_F(TimeSeriesFile, RepeatedWritesFollowTheOverwriteFlag)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, FLOAT), 0);
    struct Step {
        float value;
        uint8_t overwrite;
        int result;
        float stored;
    } steps[] = {
        {1.5f, 0, 0, 1.5f},   {1.5f, 1, 1, 1.5f},  {1.505f, 1, 1, 1.5f}, /* within the FLOAT tolerance */
        {2.0f, 0, 2, 1.5f},   {2.0f, 1, 0, 2.0f},
    };
    for (const Step &s : steps) {
        ComValue v = MakeNumber(FLOAT, s.value);
        std::string before = ReadWholeFile(SeriesPath());
        EXPECT_EQ(Set(1000, v, s.overwrite), s.result) << s.value;
        if (s.result != 0) {
            EXPECT_EQ(ReadWholeFile(SeriesPath()), before) << "nothing written";
        }
        uint64_t t = 1000;
        ComValue out;
        ASSERT_EQ(Get(&t, &out, 0), 0);
        EXPECT_FLOAT_EQ(ComValue_ToFloat(&out), s.stored);
    }
}

TEST_F(TimeSeriesFile, BoolSlotsShareOneByteAndKeepEachOther)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 8, 1, BOOL), 0);
    ASSERT_EQ(Set(8 + 3, MakeBool(1)), 0);
    ASSERT_EQ(Set(8 + 5, MakeBool(0)), 0);
    std::string group = Bytes(SeriesPath(), 68, 3);
    ASSERT_EQ(group.size(), 3u);
    EXPECT_EQ((uint8_t)group[0], 0x08) << "bit 3 true, bit 5 false";
    EXPECT_EQ((uint8_t)group[1], 0x28) << "valid mask";
    ASSERT_EQ(Set(8 + 3, MakeBool(0)), 0);
    ASSERT_EQ(Set(8 + 0, MakeBool(1)), 0);
    EXPECT_EQ((uint8_t)Bytes(SeriesPath(), 68, 1)[0], 0x01);
    for (int slot : {0, 3, 5}) {
        uint64_t t = 8 + slot;
        ComValue out;
        ASSERT_EQ(Get(&t, &out, 0), 0);
        EXPECT_EQ(out.value[0], slot == 0 ? 1 : 0) << slot;
    }
}

TEST_F(TimeSeriesFile, ValuesOfOtherTypesAreConvertedOnlyBetweenFloatAndDouble)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, FLOAT), 0);
    ComValue d;
    ComValue_Clear(&d);
    ComValue_SetDouble(&d, 21.25, 1);
    ASSERT_EQ(Set(1000, d), 0);
    EXPECT_EQ(Hex(Bytes(SeriesPath(), 68, 4)), "41aa0000") << "stored as a FLOAT";
    EXPECT_EQ(Set(2000, MakeNumber(UI16, 3)), -1);
    series.type = 18;
    EXPECT_EQ(Set(2000, d), -2);
    uint64_t t = 1000;
    ComValue out;
    EXPECT_EQ(Get(&t, &out, 0), -1);
    series.type = FLOAT;
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, DOUBLE), 0);
    ComValue f;
    ComValue_Clear(&f);
    ComValue_SetFloat(&f, 0.5f, 1);
    ASSERT_EQ(Set(1000, f), 0);
    EXPECT_EQ(Hex(Bytes(SeriesPath(), 68, 8)), "3fe0000000000000");
}

/* Every type through its slot and back, the long ones cut to the slot. */
TEST_F(TimeSeriesFile, EveryTypeComesBackFromItsSlot)
{
    std::string longText(200, 'x');
    for (size_t i = 0; i < longText.size(); i++)
        longText[i] = (char)('A' + i % 26);
    for (uint8_t type = UI8; type <= IP; type++) {
        Open(type == UI8 ? 1 : 0);
        ASSERT_EQ(TimeSeries_Create(&series, 1000, 10, type), 0);
        ComValue v;
        ComValue_Randomize(&v, type);
        if (type == STRING)
            ComValue_SetString(&v, longText.c_str(), 1);
        if (type == BUFFER) {
            v.length = 20;
            for (int i = 0; i < 20; i++)
                v.value[i] = (uint8_t)(i + 1);
        }
        ASSERT_EQ(Set(1000 + 10 * 5, v), 0) << ComValue_Type_ToString(type);
        EXPECT_EQ(Set(1000 + 10 * 5, v), 1) << "equal once stored: " << ComValue_Type_ToString(type);
        uint64_t t = 1000 + 10 * 5;
        ComValue out;
        ASSERT_EQ(Get(&t, &out, 0), 0) << ComValue_Type_ToString(type);
        EXPECT_EQ(out.type, type);
        uint32_t width = ComValue_GetBitSize(type) / 8;
        if (type == STRING) {
            EXPECT_EQ(std::string((char *)out.value), longText.substr(0, 128));
        }
        /* the length a reader goes by: the text and its end, the whole
         * slot of a BUFFER, one byte of a BOOL, else the type's width */
        uint32_t length = type == STRING ? 129u : type == BOOL ? 1u : width;
        EXPECT_EQ(out.length, length) << ComValue_Type_ToString(type);
        if (type != BOOL)
            EXPECT_EQ(memcmp(out.value, v.value, width), 0) << ComValue_Type_ToString(type);
        else
            EXPECT_EQ(out.value[0], v.value[0] == 1 ? 1 : 0);
        uint64_t groupSize = (type == BOOL ? 1 : ComValue_GetBitSize(type)) + 2;
        EXPECT_EQ(ReadWholeFile(SeriesPath()).size(), 68 + groupSize) << ComValue_Type_ToString(type);
        TimeSeries_Dispose(&series);
    }
}

TEST_F(TimeSeriesFile, ReadsFindTheSlotOrStepBackToTheLatestValue)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 100, I16), 0);
    ASSERT_EQ(Set(1200, MakeNumber(I16, -7)), 0);
    ASSERT_EQ(Set(3000, MakeNumber(I16, 9)), 0);
    struct Case {
        uint64_t time;
        uint8_t mode;
        int result;
        uint64_t slotTime;
        int value;
    } cases[] = {
        {1250, 0, 0, 1200, -7},      {1300, 0, -3, 1300, 0},     {2999, 1, 0, 1200, -7},
        {3050, 1, 0, 3000, 9},       {900, 0, -4, 900, 0},       {900, 1, -4, 900, 0},
        {1100, 1, -4, 1100, 0},      {50000000, 1, 0, 3000, 9}, /* long past the end */
        {50000000, 0, -3, 50000000, 0},
    };
    for (const Case &c : cases) {
        uint64_t t = c.time;
        ComValue out = MakeNumber(UI8, 77);
        EXPECT_EQ(Get(&t, &out, c.mode), c.result) << c.time << " mode " << (int)c.mode;
        if (c.result == 0) {
            EXPECT_EQ(t, c.slotTime);
            EXPECT_EQ(ComValue_ToInt32(&out), c.value);
        } else {
            EXPECT_EQ(out.type, UI8) << "value out untouched";
        }
    }
}

/* A long empty stretch: one request never walks it all at once, and a
 * resumed search goes on where the last one stopped. */
TEST_F(TimeSeriesFile, BudgetedReadsOverLongGapsStopAndResume)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1, UI8), 0);
    const uint64_t last = 1000 + 200000;
    ASSERT_EQ(Set(1000 + 3, MakeNumber(UI8, 1)), 0);
    ASSERT_EQ(Set(last, MakeNumber(UI8, 2)), 0);

    uint64_t t = last - 1;
    ComValue out;
    uint32_t count = 0, total = 0;
    int rounds = 0, result;
    while ((result = TimeSeries_GetValueBudgeted(&series, &t, &out, 1, 1000, &count)) == 1) {
        EXPECT_EQ(count, 1000u);
        total += count;
        rounds++;
        ASSERT_LT(rounds, 1000);
    }
    total += count;
    ASSERT_EQ(result, 0);
    EXPECT_EQ(t, 1003u);
    EXPECT_EQ(out.value[0], 1);
    EXPECT_EQ(total, (uint32_t)(last - 1 - 1003 + 1)) << "each slot counted once";
    EXPECT_EQ(rounds, (int)((last - 1 - 1003) / 1000));

    /* without a budget the walk reads one mask per empty group */
    FileEEPROM_Close(&series.storage);
    t = last - 1;
    ASSERT_EQ(FileEEPROM_Open(&series.storage), 0);
    EXPECT_EQ(TimeSeries_GetValueBudgeted(&series, &t, &out, 1, 0, &count), 0);
    EXPECT_EQ(t, 1003u);
}

TEST_F(TimeSeriesFile, ARingDropsItsOldestGroupsAndNeverGrows)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 100, 1, UI8), 0);
    ASSERT_EQ(TimeSeries_SetCircular(&series, 16, 100), 0);
    EXPECT_EQ(series.ringSlots, 16u);
    ASSERT_EQ(Set(100, MakeNumber(UI8, 1)), 0);
    ASSERT_EQ(Set(108, MakeNumber(UI8, 2)), 0);
    ASSERT_EQ(Set(116, MakeNumber(UI8, 3)), 0);
    EXPECT_EQ(series.start, 108u);
    EXPECT_EQ(series.end, 124u);
    EXPECT_EQ(series.ringOffset, 1u);
    std::string group0 = Bytes(SeriesPath(), 68, 10);
    EXPECT_EQ((uint8_t)group0[0], 3) << "time 116 reuses place 0";
    EXPECT_EQ((uint8_t)group0[8], 0x01) << "its masks were cleared before";

    uint64_t t = 100;
    ComValue out;
    EXPECT_EQ(Get(&t, &out, 0), -4);
    t = 140;
    EXPECT_EQ(Get(&t, &out, 0), -2);
    t = 140;
    ASSERT_EQ(Get(&t, &out, 1), 0) << "starts at the newest slot, 123";
    EXPECT_EQ(t, 116u);
    EXPECT_EQ(TimeSeries_SetValue(&series, &(t = 50), &out, 1), -3) << "before the start";

    /* a jump far ahead keeps only the ring's own groups: one group in use,
     * the rest cleared */
    for (uint64_t time = 124; time < 124 + 8 * 40; time += 3)
        ASSERT_EQ(Set(time, MakeNumber(UI8, (double)(time % 200))), 0);
    ASSERT_EQ(Set(1000000, MakeNumber(UI8, 9)), 0);
    EXPECT_LE(ReadWholeFile(SeriesPath()).size(), 68u + 2 * 10);
    EXPECT_EQ(series.end - series.start, 16u);
    t = 1000000 - 8;
    EXPECT_EQ(Get(&t, &out, 0), -3) << "the other place holds nothing any more";
    t = 1000000;
    ASSERT_EQ(Get(&t, &out, 0), 0);
    EXPECT_EQ(out.value[0], 9);
}

/* Far times never wrap into the header: the place is checked before any
 * offset is formed. */
TEST_F(TimeSeriesFile, SlotsWhoseOffsetDoesNotFitAreRefusedAndTheFileIsUntouched)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1, 1, STRING), 0);
    std::string before = ReadWholeFile(SeriesPath());
    ComValue v;
    ComValue_SetString(&v, "x", 0);
    /* (t / 8) * 1026 passes 2^63 */
    EXPECT_EQ(Set(UINT64_MAX / 8 * 7, v), -3);
    EXPECT_EQ(Set(UINT64_MAX, v), -3);
    EXPECT_EQ(ReadWholeFile(SeriesPath()), before);
    uint64_t t = UINT64_MAX;
    ComValue out;
    EXPECT_EQ(TimeSeries_GetValue(&series, &t, &out, 0), -2);
}

/* A linear series past 4 GiB (the file made sparse by the test): the value
 * lands at its 64-bit place, the header stays as it was. */
TEST_F(TimeSeriesFile, ALinearSeriesPast4GiBKeepsItsHeader)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1, 1, STRING), 0);
    const uint64_t group = ((1ULL << 32) - 68) / 1026 + 1;   /* first group past 4 GiB */
    const uint64_t offset = 68 + group * 1026;
    int fd = open(SeriesPath().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int truncated = ftruncate(fd, (off_t)offset);
    close(fd);
    if (truncated != 0)
        GTEST_SKIP() << "no sparse files of 4 GiB here";
    TimeSeries_Dispose(&series);
    Open(0);
    std::string header = Bytes(SeriesPath(), 0, 68);
    ComValue v;
    ComValue_SetString(&v, "far", 0);
    uint64_t t = 1 + group * 8;
    ASSERT_EQ(TimeSeries_SetValue(&series, &t, &v, 1), 0);
    EXPECT_EQ(Bytes(SeriesPath(), 0, 68), header);
    EXPECT_EQ(Bytes(SeriesPath(), offset, 3), "far");
    EXPECT_EQ(Bytes(SeriesPath(), offset % (1ULL << 32), 3), std::string(3, '\0')) << "no 32-bit wrap";
    ComValue out;
    ASSERT_EQ(TimeSeries_GetValue(&series, &t, &out, 0), 0);
    EXPECT_STREQ((char *)out.value, "far");
    TimeSeries_Dispose(&series);
    remove(SeriesPath().c_str());
}

TEST_F(TimeSeriesFile, ADamagedHeaderIsKeptAsCorruptAndTheSeriesStartsAnew)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
    ASSERT_EQ(Set(1000, MakeNumber(UI8, 5)), 0);
    TimeSeries_Dispose(&series);
    std::string good = ReadWholeFile(SeriesPath());

    for (int round = 0; round < 2; round++) {
        std::string bad = good;
        bad[66] ^= 0x40;   /* the CRC */
        WriteWholeFile(SeriesPath(), bad);
        EXPECT_EQ(TimeSeries_Initialize(&series, kSeriesId), -4);
        std::string kept = SeriesPath() + (round == 0 ? ".corrupt" : ".corrupt.1");
        EXPECT_EQ(ReadWholeFile(kept), bad) << "never deleted, never replaced";
        EXPECT_FALSE(Exists(SeriesPath()));
        Open(1);
        TimeSeries_Dispose(&series);
    }
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "TimeSeries", "crc error: "));

    struct Case {
        std::string bytes;
    } damaged[] = {{good.substr(0, 30)}, {std::string(1, '\x04') + good.substr(1)}};
    for (const Case &c : damaged) {
        remove((SeriesPath() + ".corrupt").c_str());
        WriteWholeFile(SeriesPath(), c.bytes);
        EXPECT_EQ(TimeSeries_Initialize(&series, kSeriesId), -4);
        EXPECT_EQ(ReadWholeFile(SeriesPath() + ".corrupt"), c.bytes);
    }
}

/* A creation killed between cutting the file and writing its header leaves
 * only zeros: nothing was stored, so the series is simply new again. */
TEST_F(TimeSeriesFile, AFormatCutShortReadsAsANewSeries)
{
    ASSERT_EQ(mkdir("TS", 0777), 0);
    struct Case {
        std::string bytes;
        int result;
    } cases[] = {{std::string(68, '\0'), 1}, {std::string(20, '\0'), 1},
                 {std::string(78, '\0'), -4}, {std::string(67, '\0') + "\x01", -4}};
    for (const Case &c : cases) {
        remove((SeriesPath() + ".corrupt").c_str());
        WriteWholeFile(SeriesPath(), c.bytes);
        EXPECT_EQ(TimeSeries_Initialize(&series, kSeriesId), c.result) << c.bytes.size();
        EXPECT_EQ(Exists(SeriesPath() + ".corrupt"), c.result == -4);
        if (c.result == 1) {
            EXPECT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
        }
        TimeSeries_Dispose(&series);
    }
}

TEST_F(TimeSeriesFile, InitializeRefusesTextsThatAreNotAUuid)
{
    const char *bad[] = {"", "../../etc/passwd", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9/../x",
                         "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f", nullptr};
    for (const char *text : bad)
        EXPECT_EQ(TimeSeries_Initialize(&series, text), -6) << (text ? text : "NULL");
    EXPECT_EQ(TimeSeries_Initialize(&series, "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"), 1);
    EXPECT_STREQ(series.path, "TS/0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9.ts") << "the uuid's own text";
    TimeSeries *ptr = nullptr;
    EXPECT_EQ(TimeSeries_InitializePtr("nope", &ptr), -2);
    EXPECT_EQ(ptr, nullptr);
}

TEST_F(TimeSeriesFile, UnitKeepsItsFirstEightCharacters)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
    ASSERT_EQ(TimeSeries_SetUnit(&series, "abcdefghijkl"), 0);
    EXPECT_STREQ(series.unit, "abcdefgh");
    TimeSeries_Dispose(&series);
    Open(0);
    EXPECT_STREQ(series.unit, "abcdefgh");
    EXPECT_EQ(Bytes(SeriesPath(), 58, 8), "abcdefgh");
}

TEST_F(TimeSeriesFile, EndTimesAndTheNextSlotBoundary)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
    for (int i = 0; i < 9 * 8; i += 8)
        ASSERT_EQ(Set(1000 + 1000ULL * i, MakeNumber(UI8, 1)), 0);
    EXPECT_EQ(TimeSeries_GetEndTime(&series), 1000u + 9 * 8000);
    EXPECT_EQ(TimeSeries_GetMinEndTime(&series), 1000u + 2 * 8000);

    /* wall 1700000000123 is 20123 ms into its minute */
    ASSERT_EQ(TimeSeries_Create(&series, 60000, 60000, UI8), 0);
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 5000000), 5000000u + 39877);
    clock.SetWall(1000);
    EXPECT_EQ(TimeSeries_GetNextMonTime(&series, 5000000), 5000000u + 59000) << "before the start";
}

TEST_F(TimeSeriesFile, ExportCopiesTheLatestValueOfEachNewSlotInBudgetedSteps)
{
    static const char *kTarget = "a1b2c3d4-0000-4000-8000-000000000001";
    static const char *kStepped = "a1b2c3d4-0000-4000-8000-000000000002";
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 10, I32), 0);
    ASSERT_EQ(TimeSeries_SetUnit(&series, "W"), 0);
    const int values[][2] = {{0, 5}, {3, 6}, {4, 7}, {250, 8}, {2000, 9}, {2001, 10}};
    for (const auto &v : values)
        ASSERT_EQ(Set(1000 + 10ULL * v[0], MakeNumber(I32, v[1])), 0);

    TimeSeries whole{}, stepped{};
    ASSERT_EQ(TimeSeries_Initialize(&whole, kTarget), 1);
    ASSERT_EQ(TimeSeries_Initialize(&stepped, kStepped), 1);
    EXPECT_EQ(TimeSeries_Export(&series, 1000 + 10 * 3, 1000 + 10 * 2001, 50, &whole), 0);
    EXPECT_STREQ(whole.unit, "W");
    EXPECT_EQ(whole.start, 1000u);
    /* t = 1030, 1080, ...: the newest value at or before t goes to its own
     * slot time, 6 (1030) and then 7 (1040) both in the slot of 1000; the
     * value at 21000 lies past the last t */
    struct Expect {
        uint64_t time;
        int result, value;
    } expected[] = {{1000, 0, 7}, {1040, 0, 7}, {1050, -3, 0}, {3500, 0, 8}, {3550, -3, 0}, {21000, -3, 0}};
    for (const Expect &e : expected) {
        uint64_t t = e.time;
        ComValue out;
        EXPECT_EQ(TimeSeries_GetValue(&whole, &t, &out, 0), e.result) << e.time;
        if (e.result == 0) {
            EXPECT_EQ(ComValue_ToInt32(&out), e.value);
        }
    }

    TimeSeriesExport job;
    ASSERT_EQ(TimeSeries_ExportBegin(&job, &series, 1000 + 10 * 3, 1000 + 10 * 2001, 50, &stepped), 0);
    /* a budget below the five source slots of a target slot cuts searches short */
    int steps = 0;
    while (TimeSeries_ExportStep(&job, 3) == 1)
        steps++;
    EXPECT_GT(steps, 600) << "about a step per three of the 2000 source slots";
    EXPECT_EQ(ReadWholeFile(std::string("TS/") + kStepped + ".ts").substr(68),
              ReadWholeFile(std::string("TS/") + kTarget + ".ts").substr(68));

    TimeSeries empty{};
    EXPECT_EQ(TimeSeries_Export(&series, 500000, 600000, 50, &empty), -1);
    TimeSeries_Dispose(&whole);
    TimeSeries_Dispose(&stepped);
}

TEST_F(TimeSeriesFile, DeleteRemovesTheSeriesAndItsSideFile)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
    ASSERT_EQ(TimeSeriesMeta_Set(kSeriesId, "Name", ""), 0);
    EXPECT_EQ(TimeSeries_Delete(&series), 0);
    EXPECT_FALSE(Exists(SeriesPath()));
    EXPECT_FALSE(Exists(std::string("TS/") + kSeriesId + ".json"));
    EXPECT_EQ(TimeSeries_Delete(&series), -1);
    EXPECT_TRUE(log.Has(std::string("TimeSeries: TimeSeries Failed to remove file ") + SeriesPath()));
}

TEST(TimeSeriesPrint, BitsScaleToTheirUnit)
{
    struct Case {
        double bits;
        const char *unit;
        double scaled;
    } cases[] = {{7, "bits", 7},         {8, "bytes", 1},           {8191, "bytes", 1023.875},
                 {8192, "kB", 1},        {8.0 * 1048576, "MB", 1},  {8.0 * 1073741824 * 3, "GB", 3}};
    for (const Case &c : cases) {
        double size = c.bits;
        EXPECT_STREQ(TimeSeries_BitsToPrint(&size), c.unit) << c.bits;
        EXPECT_DOUBLE_EQ(size, c.scaled);
    }
}

/* Headers this system never writes, but whose CRC is sound: no slot can be
 * placed, and nothing is written or divided by zero. */
TEST_F(TimeSeriesFile, HeadersWithoutAPlaceForAnySlotRefuseEveryValue)
{
    struct Case {
        uint64_t interval, ringSlots;
    } cases[] = {{0, 0}, {0, 16}, {1000, 4}};
    for (const Case &c : cases) {
        remove(SeriesPath().c_str());
        Open(1);
        ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
        series.interval = c.interval;
        series.ringSlots = c.ringSlots;
        ASSERT_EQ(TimeSeries_WriteHeader(&series), 0);
        TimeSeries_Dispose(&series);
        Open(0);
        std::string before = ReadWholeFile(SeriesPath());
        EXPECT_EQ(Set(5000, MakeNumber(UI8, 1)), -3) << c.interval << "/" << c.ringSlots;
        EXPECT_EQ(ReadWholeFile(SeriesPath()), before);
        uint64_t t = 5000;
        ComValue out;
        EXPECT_LT(Get(&t, &out, 1), 0);
        TimeSeries_Dispose(&series);
    }
}

static int s_Syncs;
static off_t s_MaskOffset;
static std::vector<int> s_ValidAtSync;
/* Counts syncs and notes one valid mask as the card would have it at each. */
static int CountSync(int fd)
{
    s_Syncs++;
    uint8_t mask = 0;
    s_ValidAtSync.push_back(pread(fd, &mask, 1, s_MaskOffset) == 1 ? mask : -1);
    return 0;
}

/* What reaches the card for certain: a new value and its masks in one
 * write and one sync where they share a 512-byte sector, else the value
 * synced before its valid bit is written and synced; a value over a stored
 * one in one sync; a ring group taken into use adds the header, and one
 * taken over from an older group its mask clearing. UI32 groups are 34
 * bytes from offset 68: group 13 runs from 510 to 543. */
TEST_F(TimeSeriesFile, EachStepOfAStoredValueIsSynced)
{
    struct Step {
        uint64_t time;
        double value;
        std::vector<int> validAtSyncs;   /* the watched valid mask at each sync */
    };
    struct Case {
        uint64_t ring;
        off_t maskOffset;
        std::vector<Step> steps;
    } cases[] = {
        {8, 68 + 32, {
            {100, 1, {-1, 0x01}},        /* a new group: the header, then value and masks at once */
            {101, 2, {0x03}},
            {101, 2, {}},                /* equal: nothing written */
            {101, 7, {0x03}},            /* over a stored value: one write */
            {108, 3, {0x00, 0x00, 0x01}}, /* place 0 taken over: masks cleared, header, the value */
        }},
        {0, 542, {
            {204, 1, {-1, 0x01}},        /* value and masks in two sectors: the value lands first */
            {205, 2, {0x03}},            /* the next value shares the masks' sector */
            {204, 5, {0x03}},
        }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ring);
        remove(SeriesPath().c_str());
        Open(1);
        ASSERT_EQ(TimeSeries_Create(&series, 100, 1, UI32), 0);
        if (c.ring) {
            ASSERT_EQ(TimeSeries_SetCircular(&series, c.ring, 100), 0);
        }
        s_MaskOffset = c.maskOffset;
        g_FileEEPROM_Sync = CountSync;
        for (const Step &s : c.steps) {
            s_Syncs = 0;
            s_ValidAtSync.clear();
            EXPECT_GE(Set(s.time, MakeNumber(UI32, s.value)), 0);
            EXPECT_EQ(s_ValidAtSync, s.validAtSyncs) << s.time << " " << s.value;
            EXPECT_EQ(s_Syncs, (int)s.validAtSyncs.size());
        }
        g_FileEEPROM_Sync = fsync;
        for (const Step &s : c.steps) {
            uint64_t t = s.time;
            ComValue out;
            if (Get(&t, &out, 0) == 0 && t == c.steps.back().time) {
                EXPECT_EQ(ComValue_ToDouble(&out), c.steps.back().value);
            }
        }
        TimeSeries_Dispose(&series);
    }
}

/* Headers whose CRC is sound but whose ring no file could be: set aside
 * before any search could walk it (a ring near 2^43 slots used to hang the
 * thread at the first backward search); a sane ring with a short file opens. */
TEST_F(TimeSeriesFile, AHeaderThatDoesNotFitItsFileIsSetAside)
{
    ASSERT_EQ(mkdir("TS", 0777), 0);
    std::string id = kSeriesId;
    struct Case {
        const char *fields;   /* start end interval ring offset */
        size_t dataBytes;     /* UI8 groups of 10 bytes after the header */
        int result;
    } cases[] = {
        {"8000 8000 1 8796093022208 0", 10, -4},   /* 2^43 slots */
        {"8000 8008 1 16 0", 30, -4},              /* a file longer than its two groups */
        {"8000 7992 1 16 0", 10, -4},              /* the end before the start */
        {"8000 8024 1 16 0", 10, -4},              /* three groups in use in a ring of two */
        {"8000 8016 1 16 1001", 10, -4},           /* more dropped than the ring's base allows */
        {"8000 8016 1 16 1", 20, 0},
        {"8000 8000 1 4294967296 0", 0, 0},        /* the largest ring, nothing stored yet */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fields);
        remove((SeriesPath() + ".corrupt").c_str());
        std::string header =
            Unhex(PythonHeader(std::string("3 ") + id + " " + c.fields + " " + std::to_string(UI8) + " u"));
        WriteWholeFile(SeriesPath(), header + std::string(c.dataBytes, '\0'));
        EXPECT_EQ(TimeSeries_Initialize(&series, kSeriesId), c.result);
        EXPECT_EQ(Exists(SeriesPath() + ".corrupt"), c.result == -4);
        if (c.result == -4) {
            EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "File", "names a ring the file cannot be"));
        }
        TimeSeries_Dispose(&series);
    }
}

/* A search from the newest slot of a big ring whose file holds one group
 * passes over every place past the file in one step. */
TEST_F(TimeSeriesFile, ASearchOverAHugeRingCostsWhatTheFileHolds)
{
    const uint64_t slots = TIMESERIES_MAX_RING_SLOTS;
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 8000, 1, UI8), 0);
    ASSERT_EQ(TimeSeries_SetCircular(&series, slots, 8000), 0);
    ASSERT_EQ(Set(8003, MakeNumber(UI8, 42)), 0);
    series.end = 8000 + slots - 8;   /* as a long run would leave it */
    ASSERT_EQ(TimeSeries_WriteHeader(&series), 0);
    TimeSeries_Dispose(&series);
    Open(0);
    struct Case {
        uint64_t from;
        uint32_t budget;
        int result;
        uint64_t time;
    } cases[] = {
        {UINT64_MAX, 0, 0, 8003},
        {8000 + slots / 2, 0, 0, 8003},
        {8000 + slots / 2, 1000, 1, 8000 + slots / 2 - 1000},
        {8002, 0, -4, 8002},
    };
    for (const Case &c : cases) {
        uint64_t t = c.from;
        ComValue out;
        uint32_t looked = 0;
        EXPECT_EQ(TimeSeries_GetValueBudgeted(&series, &t, &out, 1, c.budget, &looked), c.result) << c.from;
        EXPECT_EQ(t, c.time) << c.from;
        if (c.budget) {
            EXPECT_EQ(looked, c.budget);
        }
    }
}

/* A linear file cut short (a lost tail) says once how many slots went;
 * what is left reads back and the series goes on. */
TEST_F(TimeSeriesFile, ALinearFileCutShortIsLoggedWithTheSlotsMissing)
{
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, 1000, 1000, UI8), 0);
    for (uint64_t k = 0; k < 80; k++)
        ASSERT_EQ(Set(1000 + k * 1000, MakeNumber(UI8, (double)k)), 0);
    ASSERT_EQ(TimeSeries_SetUnit(&series, "kWh"), 0);   /* the header's end: 80 slots */
    TimeSeries_Dispose(&series);
    ASSERT_EQ(truncate(SeriesPath().c_str(), 68 + 4 * 10 + 6), 0);   /* 4 whole groups and part of one */

    Open(0);
    EXPECT_EQ(TimeSeries_GetEndTime(&series), 33000u);
    std::string line = SeriesPath() + ": the file ends 48 slots before its header says; those values are lost";
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "TimeSeries", line), 1);
    uint64_t t = 32000;
    ComValue out;
    ASSERT_EQ(Get(&t, &out, 0), 0);
    EXPECT_EQ(ComValue_ToDouble(&out), 31);
    t = 80000;
    ASSERT_EQ(Get(&t, &out, 1), 0) << "the newest value left";
    EXPECT_EQ(t, 32000u);
    ASSERT_EQ(Set(50000, MakeNumber(UI8, 9)), 0);
    t = 50000;
    ASSERT_EQ(Get(&t, &out, 0), 0);
    TimeSeries_Dispose(&series);
    Open(0);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "TimeSeries", line), 1) << "a file that grew again has nothing missing";
}

/* A wall clock that jumps years ahead while values are being written: the
 * value is refused once with a warning, nothing is filled, and values come
 * in again once the clock is back or the monotonic clock has caught up. */
TEST_F(TimeSeriesFile, AValueStampedFarPastTheNewestIsRefusedAndNeverFillsTheGap)
{
    const uint64_t minute = 60000, day = 86400000ULL, tenYears = 3650 * day;
    struct Case {
        uint64_t ring;
    } cases[] = {{0}, {64}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ring);
        remove(SeriesPath().c_str());
        log.lines.clear();
        Open(1);
        ASSERT_EQ(TimeSeries_Create(&series, clock.wall, minute, DOUBLE), 0);
        if (c.ring) {
            ASSERT_EQ(TimeSeries_SetCircular(&series, c.ring, clock.wall), 0);
        }
        uint64_t start = series.start;
        ASSERT_EQ(Set(start, MakeNumber(DOUBLE, 1)), 0);
        std::string before = ReadWholeFile(SeriesPath());
        EXPECT_EQ(Set(start + tenYears, MakeNumber(DOUBLE, 2)), -3);
        EXPECT_EQ(Set(start + tenYears + minute, MakeNumber(DOUBLE, 3)), -3);
        EXPECT_EQ(ReadWholeFile(SeriesPath()), before) << "nothing written, nothing dropped";
        int warnings = 0;
        for (const LoggedLine &l : log.lines)
            warnings += l.level == NLOG_LEVEL_WRN && l.tag == "TimeSeries";
        EXPECT_EQ(warnings, 1);
        EXPECT_EQ(Set(start + minute, MakeNumber(DOUBLE, 4)), 0) << "the clock is back";
        clock.mono += 40 * day;
        EXPECT_EQ(Set(start + 40 * day, MakeNumber(DOUBLE, 5)), 0) << "forty days did pass";
        uint64_t t = start;
        ComValue out;
        if (!c.ring) {
            EXPECT_EQ(Get(&t, &out, 0), 0) << "the first value is still there";
        }
        TimeSeries_Dispose(&series);
    }
}

/* The first value of a run has no bound (the controller may have been off
 * for years), but the gap before it costs one write and no room. */
TEST_F(TimeSeriesFile, TheFirstValueOfARunFarAheadLeavesAHoleNotAFill)
{
    const uint64_t minute = 60000, tenYears = 3650ULL * 86400000ULL;
    Open(1);
    ASSERT_EQ(TimeSeries_Create(&series, clock.wall, minute, DOUBLE), 0);
    uint64_t start = series.start;
    ASSERT_EQ(Set(start, MakeNumber(DOUBLE, 1)), 0);
    TimeSeries_Dispose(&series);
    Open(0);
    ASSERT_EQ(Set(start + tenYears, MakeNumber(DOUBLE, 2)), 0);
    struct stat status;
    ASSERT_EQ(stat(SeriesPath().c_str(), &status), 0);
    EXPECT_GT((uint64_t)status.st_size, 40ULL << 20);
    EXPECT_LT((uint64_t)status.st_blocks * 512, 1ULL << 20);
    uint64_t t = start + tenYears - minute;
    ComValue out;
    ASSERT_EQ(Get(&t, &out, 1), 0);
    EXPECT_EQ(t, start);
}

/* Slots are read out of a whole group: a value cut to its slot must come
 * back alone, never run on into the next slot's bytes. */
TEST_F(TimeSeriesFile, ACutValueReadsBackAloneWhateverItsNeighbourHolds)
{
    struct Case {
        uint8_t type;
        size_t keep;   /* bytes of the slot */
    } cases[] = {{STRING, 128}, {BUFFER, 17}};
    for (const Case &c : cases) {
        SCOPED_TRACE(ComValue_Type_ToString(c.type));
        remove(SeriesPath().c_str());
        Open(1);
        ASSERT_EQ(TimeSeries_Create(&series, 1000, 10, c.type), 0);
        std::string first(200, 'a'), second(200, 'b');
        for (size_t i = 0; i < first.size(); i++)
            first[i] = (char)('A' + i % 26);
        ComValue v, w;
        ComValue_Clear(&v);
        ComValue_Clear(&w);
        if (c.type == STRING) {
            ComValue_SetString(&v, first.c_str(), 1);
            ComValue_SetString(&w, second.c_str(), 1);
        } else {
            v.type = w.type = BUFFER;
            v.length = w.length = 20;
            memcpy(v.value, first.data(), 20);
            memcpy(w.value, second.data(), 20);
        }
        ASSERT_EQ(Set(1010, w), 0);   /* the next slot first, so its bytes follow */
        ASSERT_EQ(Set(1000, v), 0);
        for (int reopen = 0; reopen < 2; reopen++) {
            uint64_t t = 1000;
            ComValue out;
            ASSERT_EQ(Get(&t, &out, 0), 0);
            if (c.type == STRING)
                EXPECT_EQ(std::string((char *)out.value), first.substr(0, c.keep));
            else
                EXPECT_EQ(std::string((char *)out.value, out.length), first.substr(0, c.keep));
            TimeSeries_Dispose(&series);
            Open(0);
        }
        TimeSeries_Dispose(&series);
    }
}
