#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "Libs/Checksum/crc16.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "LogCapture.h"
#include "MemoryStore.h"
#include "TestSupport.h"

namespace {

struct Fs {
    MemoryStore bytes;
    HardwareMemory memory;
    HWFS fs;
    Fs()
    {
        bytes.Attach(&memory);
        EXPECT_EQ(0, HWFS_Initialize(&fs, &memory));
    }
    /* What a restart of the controller sees. */
    void Restart()
    {
        HWFS_Dispose(&fs);
        ASSERT_EQ(0, HWFS_Initialize(&fs, &memory));
    }
    int UsedEntries() const
    {
        int n = 0;
        for (const HWFSEntry &e : fs.entries)
            n += e.kind != HWFS_KIND_FREE;
        return n;
    }
    std::string Put(const char *path, const std::string &data)
    {
        int h = HWFS_Open(&fs, path, "w");
        if (h < 0)
            return HWFS_Error_String(fs.error);
        int result = HWFS_Write(&fs, h, data.data(), (uint32_t)data.size());
        HWFS_Close(&fs, h);
        return result == 0 ? "ok" : HWFS_Error_String(fs.error);
    }
    std::string Get(const char *path)
    {
        int h = HWFS_Open(&fs, path, "r");
        if (h < 0)
            return std::string("error: ") + HWFS_Error_String(fs.error);
        std::string data(HWFS_GetSize(&fs, h), '\0');
        int32_t got = data.empty() ? 0 : HWFS_Read(&fs, h, &data[0], (uint32_t)data.size());
        HWFS_Close(&fs, h);
        if (got < 0)
            return std::string("error: ") + HWFS_Error_String(fs.error);
        data.resize((size_t)got);
        return data;
    }
};

std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 31 + seed);
    return s;
}

std::string Script()
{
    return std::string(VEXA_SOURCE_DIR) + "/tests/Libs/Hardware/HWFS/hwfs_image.py";
}

std::string Hex(const std::string &s)
{
    static const char *digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

TEST(HWFS, AFreshStoreIsFormattedWithTheRootAlone)
{
    Fs t;
    EXPECT_EQ(1, t.UsedEntries());
    EXPECT_STREQ("/", t.fs.entries[0].name);
    EXPECT_EQ(HWFS_KIND_DIRECTORY, t.fs.entries[0].kind);
    EXPECT_EQ(0, HWFS_MakeDir(&t.fs, "/PIO"));
    EXPECT_EQ(1, HWFS_TableFindPath(&t.fs, 0, "/PIO", 0, 1));
    EXPECT_EQ(0, HWFS_TableFindPath(&t.fs, 0, "/", 0, 1));
    EXPECT_EQ(1, HWFS_TableFindPath(&t.fs, 0, "//PIO/", 0, 1));
    EXPECT_EQ(-1, HWFS_TableFindPath(&t.fs, 0, "", 0, 1));
    EXPECT_EQ(HWFS_INVALID_PATH, t.fs.error);
}

TEST(HWFS, OpeningForWritingMakesTheMissingDirectoriesAndOneEmptyBlock)
{
    Fs t;
    int h = HWFS_Open(&t.fs, "/PIO/3.pio", "w");
    ASSERT_GE(h, 0);
    int pio = HWFS_TableFindPath(&t.fs, 0, "/PIO", 0, 0);
    int file = HWFS_TableFindPath(&t.fs, 0, "/PIO/3.pio", 0, 0);
    ASSERT_GT(pio, 0);
    ASSERT_GT(file, 0);
    EXPECT_EQ(HWFS_KIND_DIRECTORY, t.fs.entries[pio].kind);
    EXPECT_EQ(HWFS_KIND_FILE, t.fs.entries[file].kind);
    EXPECT_EQ(pio, t.fs.entries[file].parent);
    EXPECT_GE(HWFS_GetStartBlock(&t.fs, h), HWFS_FIRST_DATA_BLOCK);
    EXPECT_EQ(0u, HWFS_GetSize(&t.fs, h));
    EXPECT_STREQ("/PIO/3.pio", HWFS_GetPath(&t.fs, h));
    EXPECT_STREQ("/PIO", HWFS_GetParentPath(&t.fs, h));
    EXPECT_STREQ("3.pio", HWFS_GetName(&t.fs, h));
}

TEST(HWFS, FilesSpanBlocksAndSurviveARestart)
{
    Fs t;
    std::string hundred = Pattern(100, 1);
    ASSERT_EQ("ok", t.Put("/PIO/1.pio", hundred));
    int file = HWFS_TableFindPath(&t.fs, 0, "/PIO/1.pio", 0, 0);
    uint32_t first = t.fs.entries[file].firstBlock;
    uint8_t *data;
    ASSERT_EQ(0, HardwareMemory_ReadBlock(&t.memory, first, &data));
    uint32_t second = (uint32_t)(data[1] << 8 | data[2]);
    ASSERT_NE(0u, second);
    ASSERT_EQ(0, HardwareMemory_ReadBlock(&t.memory, second, &data));
    EXPECT_EQ(0, data[1] << 8 | data[2]);
    EXPECT_EQ(100u, t.fs.entries[file].size);
    EXPECT_EQ(hundred, t.Get("/PIO/1.pio"));

    std::string big = Pattern(1000, 7);
    ASSERT_EQ("ok", t.Put("device", big));
    t.Restart();
    EXPECT_EQ(hundred, t.Get("/PIO/1.pio"));
    EXPECT_EQ(big, t.Get("/device"));

    /* Rewriting with "w" frees the old chain. */
    uint32_t freeBefore = HardwareMemory_CountFreeBlocks(&t.memory);
    ASSERT_EQ("ok", t.Put("device", "short"));
    EXPECT_EQ(freeBefore + 17, HardwareMemory_CountFreeBlocks(&t.memory));
    EXPECT_EQ("short", t.Get("device"));
}

TEST(HWFS, OffsetsMoveWithAppendSeekAndFill)
{
    Fs t;
    ASSERT_EQ("ok", t.Put("f", "0123456789"));
    int h = HWFS_Open(&t.fs, "f", "a");
    ASSERT_GE(h, 0);
    EXPECT_EQ(10u, HWFS_GetOffset(&t.fs, h));
    char byte;
    EXPECT_EQ(-1, HWFS_Read(&t.fs, h, &byte, 1));
    EXPECT_EQ(HWFS_INVALID_OPERATION, t.fs.error);
    ASSERT_EQ(0, HWFS_Fill(&t.fs, h, 'x', 120));
    EXPECT_EQ(130u, HWFS_GetSize(&t.fs, h));
    HWFS_Close(&t.fs, h);
    EXPECT_EQ("0123456789" + std::string(120, 'x'), t.Get("f"));

    h = HWFS_Open(&t.fs, "f", "r");
    EXPECT_EQ(0, HWFS_Seek(&t.fs, h, 60));
    char piece[4] = {};
    EXPECT_EQ(3, HWFS_Read(&t.fs, h, piece, 3));
    EXPECT_STREQ("xxx", piece);
    EXPECT_EQ(0, HWFS_Seek(&t.fs, h, -63));
    EXPECT_EQ(2, HWFS_Read(&t.fs, h, piece, 2));
    EXPECT_EQ('0', piece[0]);
    EXPECT_EQ(-1, HWFS_Seek(&t.fs, h, 1000));
    EXPECT_EQ(HWFS_END_OF_FILE, t.fs.error);
    EXPECT_EQ(130u, HWFS_GetOffset(&t.fs, h));
    EXPECT_EQ(-1, HWFS_Read(&t.fs, h, piece, 1));
    EXPECT_EQ(HWFS_END_OF_FILE, t.fs.error);
    /* A read is held to the file's end. */
    EXPECT_EQ(0, HWFS_Seek(&t.fs, h, -5));
    char tail[64];
    EXPECT_EQ(5, HWFS_Read(&t.fs, h, tail, sizeof tail));
}

TEST(HWFS, RefusalsAndTheirCodes)
{
    Fs t;
    ASSERT_EQ("ok", t.Put("/PIO/3.pio", "abc"));
    int writer = HWFS_Open(&t.fs, "/PIO/3.pio", "a");
    ASSERT_GE(writer, 0);
    struct {
        const char *path, *mode;
        int code;
    } cases[] = {
        {"/PIO/3.pio", "w", HWFS_ALREADY_OPEN},
        {"/PIO/3.pio", "x", HWFS_INVALID_MODE},
        {"/PIO/none", "r", HWFS_NOT_FOUND},
        {"/ninechars", "w", HWFS_NAME_TOO_LONG},
        {"/ninechars/a", "w", HWFS_NAME_TOO_LONG},
        {"", "r", HWFS_INVALID_PATH},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.mode);
        int entries = t.UsedEntries();
        EXPECT_EQ(-1, HWFS_Open(&t.fs, c.path, c.mode));
        EXPECT_EQ(c.code, t.fs.error);
        EXPECT_EQ(entries, t.UsedEntries());
    }
    int reader = HWFS_Open(&t.fs, "/PIO/3.pio", "r");
    EXPECT_GE(reader, 0);
    EXPECT_EQ(-1, HWFS_Write(&t.fs, reader, "x", 1));
    EXPECT_EQ(HWFS_INVALID_OPERATION, t.fs.error);
    EXPECT_EQ(-1, HWFS_Delete(&t.fs, reader));
    EXPECT_EQ(HWFS_INVALID_OPERATION, t.fs.error);
    EXPECT_EQ(-1, HWFS_Close(&t.fs, 16));
    EXPECT_EQ(HWFS_INDEX_OUT_OF_RANGE, t.fs.error);

    /* Sixteen handles at most, taken from the highest free number down. */
    std::vector<int> handles;
    for (int i = 0; i < 14; i++)
        handles.push_back(HWFS_Open(&t.fs, "/PIO", "d"));
    EXPECT_EQ(-1, HWFS_Open(&t.fs, "/PIO", "d"));
    EXPECT_EQ(HWFS_TOO_MANY_FILES, t.fs.error);
    EXPECT_EQ(15, writer);
    EXPECT_EQ(14, reader);
    EXPECT_EQ(0, handles.back());
}

TEST(HWFS, DeletingFilesAndDirectories)
{
    Fs t;
    ASSERT_EQ("ok", t.Put("/PIO/0.pio", Pattern(200, 3)));
    uint32_t freeWithFile = HardwareMemory_CountFreeBlocks(&t.memory);
    int dir = HWFS_Open(&t.fs, "/PIO", "d");
    EXPECT_EQ(-1, HWFS_Delete(&t.fs, dir));
    EXPECT_EQ(HWFS_INVALID_OPERATION, t.fs.error);
    int root = HWFS_Open(&t.fs, "/", "d");
    EXPECT_EQ(-1, HWFS_Delete(&t.fs, root));

    int file = HWFS_Open(&t.fs, "/PIO/0.pio", "a");
    ASSERT_EQ(0, HWFS_Delete(&t.fs, file));
    EXPECT_EQ(freeWithFile + 4, HardwareMemory_CountFreeBlocks(&t.memory));
    EXPECT_EQ(-1, HWFS_TableFindPath(&t.fs, 0, "/PIO/0.pio", 0, 0));
    EXPECT_EQ(0, HWFS_Delete(&t.fs, dir));
    t.Restart();
    EXPECT_EQ(1, t.UsedEntries());
}

/* What the card holds is checked before it is followed. */
TEST(HWFS, DamagedTablesAndChainsAreNeverFollowedBlindly)
{
    Fs t;
    ASSERT_EQ("ok", t.Put("f", Pattern(150, 5)));
    int e = HWFS_TableFindPath(&t.fs, 0, "f", 0, 0);
    HWFSEntry &entry = t.fs.entries[e];

    /* A size beyond the chain: the read gives what the chain holds. */
    entry.size = 400;
    char buffer[400];
    int h = HWFS_Open(&t.fs, "f", "r");
    EXPECT_EQ(168, HWFS_Read(&t.fs, h, buffer, sizeof buffer));
    HWFS_Close(&t.fs, h);
    entry.size = 150;

    /* A chain that points back at itself ends after the store's blocks. */
    uint32_t first = entry.firstBlock;
    uint8_t *data;
    ASSERT_EQ(0, HardwareMemory_ReadBlock(&t.memory, first, &data));
    uint8_t copy[HARDWARE_MEMORY_DATA_SIZE];
    memcpy(copy, data, sizeof copy);
    uint8_t *w = HardwareMemory_GetWriteBuffer(&t.memory);
    memcpy(w, copy, sizeof copy);
    w[1] = (uint8_t)(first >> 8);
    w[2] = (uint8_t)first;
    ASSERT_EQ(0, HardwareMemory_WriteBlock(&t.memory, first));
    entry.size = 100000;
    std::vector<char> large(100000);
    h = HWFS_Open(&t.fs, "f", "r");
    EXPECT_EQ(HWFS_BLOCK_DATA * 512, (uint32_t)HWFS_Read(&t.fs, h, large.data(), (uint32_t)large.size()));
    EXPECT_EQ(HWFS_READ_ERROR, t.fs.error);
    HWFS_Close(&t.fs, h);

    /* A next pointer into the table blocks, and one past the store. */
    for (uint16_t next : {(uint16_t)5, (uint16_t)9999}) {
        w = HardwareMemory_GetWriteBuffer(&t.memory);
        w[0] = HWFS_KIND_DATA;
        w[1] = (uint8_t)(next >> 8);
        w[2] = (uint8_t)next;
        ASSERT_EQ(0, HardwareMemory_WriteBlock(&t.memory, first));
        entry.size = 150;
        h = HWFS_Open(&t.fs, "f", "r");
        EXPECT_EQ(56, HWFS_Read(&t.fs, h, buffer, 150)) << next;
        HWFS_Close(&t.fs, h);
    }

    /* A first block that is no data block. */
    entry.firstBlock = 3;
    h = HWFS_Open(&t.fs, "f", "r");
    EXPECT_EQ(-1, HWFS_Read(&t.fs, h, buffer, 10));
    EXPECT_EQ(HWFS_READ_ERROR, t.fs.error);
    HWFS_Close(&t.fs, h);

    /* Entries whose parent lies outside the table belong to no directory
     * and end a path. */
    entry.parent = 200;
    EXPECT_EQ(-1, HWFS_TableFindPath(&t.fs, 0, "f", 0, 0));
    EXPECT_STREQ("/f", HWFS_GetPathFromTableIndex(&t.fs, e));
}

TEST(HWFS, ADamagedStartBlockFormatsAndADamagedTableBlockIsEmptied)
{
    Fs t;
    ASSERT_EQ("ok", t.Put("/a", "first"));
    ASSERT_EQ("ok", t.Put("/PIO/1.pio", "second"));
    int a = HWFS_TableFindPath(&t.fs, 0, "/a", 0, 0);
    /* The table block holding "/a" torn: it comes back empty. */
    t.bytes.Block(a / 3 + 1)[30] ^= 0xFF;
    t.Restart();
    EXPECT_EQ(-1, HWFS_TableFindPath(&t.fs, 0, "/a", 0, 0));
    EXPECT_EQ(0, HardwareMemory_ReadBlock(&t.memory, a / 3 + 1, nullptr));

    struct {
        const char *name;
        int offset;
        uint8_t value;
    } starts[] = {{"torn", 20, 0xFF}, {"version 2", 3, 2}, {"magic", 4, 'X'}};
    for (auto &s : starts) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ("ok", t.Put("/keep", "data"));
        uint8_t *b = t.bytes.Block(0);
        b[s.offset] = s.value;
        if (s.offset != 20) {
            uint16_t check = crc16(1337, b, 62);
            b[62] = (uint8_t)(check >> 8);
            b[63] = (uint8_t)check;
        }
        t.Restart();
        EXPECT_EQ(1, t.UsedEntries());
    }
}

TEST(HWFS, TheTableHolds126Entries)
{
    Fs t;
    char name[16];
    for (int i = 1; i < HWFS_ENTRIES; i++) {
        snprintf(name, sizeof name, "d%d", i);
        ASSERT_EQ(0, HWFS_MakeDir(&t.fs, name)) << i;
    }
    EXPECT_EQ(-3, HWFS_Make(&t.fs, 0, "one", 1));
    EXPECT_EQ(HWFS_OUT_OF_TABLE, t.fs.error);
    EXPECT_EQ(-1, HWFS_Make(&t.fs, -1, "x", 0));
    EXPECT_EQ(HWFS_INVALID_PARENT, t.fs.error);
    EXPECT_EQ(-2, HWFS_Make(&t.fs, 0, "ninechars", 0));
    EXPECT_EQ(HWFS_NAME_TOO_LONG, t.fs.error);
}

/* The store read and written by an independent implementation. */
TEST(HWFS, AgreesWithAnIndependentReaderAndWriter)
{
    TempDir dir;
    std::string device = Pattern(114, 9), channel = Pattern(40, 2);
    WriteWholeFile(dir.File("files.json"),
                   "{\"/device\": \"" + Hex(device) + "\", \"/PIO/0.pio\": \"" + Hex(channel) + "\"}");
    int status = -1;
    RunCommand("/usr/bin/python3 " + Script() + " write " + dir.File("theirs.dat") + " < " + dir.File("files.json"),
               &status);
    ASSERT_EQ(0, status);

    Fs t;
    t.bytes.Load(dir.File("theirs.dat"));
    t.Restart();
    EXPECT_EQ(device, t.Get("/device"));
    EXPECT_EQ(channel, t.Get("/PIO/0.pio"));

    std::string extra = Pattern(300, 4);
    ASSERT_EQ("ok", t.Put("/PIO/1.pio", extra));
    ASSERT_EQ("ok", t.Put("/device", "changed"));
    t.bytes.Save(dir.File("ours.dat"));
    std::string listing = RunCommand("/usr/bin/python3 " + Script() + " read " + dir.File("ours.dat"), &status);
    ASSERT_EQ(0, status) << listing;
    std::vector<std::string> lines;
    std::istringstream in(listing);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected = {
        "/PIO/0.pio 40 " + Hex(channel),
        "/PIO/1.pio 300 " + Hex(extra),
        "/device 7 " + Hex("changed"),
    };
    EXPECT_EQ(expected, lines);
}

TEST(HWFS, TheShellRunsItsCommands)
{
    Fs t;
    LogCapture log;
    HWFSGUI gui;
    ASSERT_EQ(0, HWFS_NewGUI(&gui, &t.fs));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "mkdir PIO"));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "cd PIO"));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "open 2.pio w"));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "write \"two words\""));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "close"));
    EXPECT_EQ("two words", t.Get("/PIO/2.pio"));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "size"));
    EXPECT_EQ(0, HWFS_GUI_RunCommand(&gui, "frobnicate"));
    EXPECT_TRUE(log.Has("HWFS: Unknown command \"frobnicate\""));
    EXPECT_EQ(-1, HWFS_GUI_RunCommand(&gui, "open nothing r"));
    EXPECT_TRUE(log.Has("HWFS: error: No such file or directory"));
    EXPECT_EQ(1, HWFS_GUI_RunCommand(&gui, "quit"));
}

TEST(HWFS, ErrorTexts)
{
    EXPECT_STREQ("OK", HWFS_Error_String(0));
    EXPECT_STREQ("File already open", HWFS_Error_String(14));
    EXPECT_STREQ("Index out of range", HWFS_Error_String(21));
}
