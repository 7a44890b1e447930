/*
 * Pins the two 16-bit CRC routines and zlib's crc32 to known check values, and the 16-bit ones
 * also to crcmod running in Python. crc16 returns seed & ~register, so its seed is both the start
 * value and a mask on the result, while crc16_no_table returns its register unchanged. The crcmod
 * test writes every seed and input pair to a file, runs one script over it and reads the answers
 * back in sequence, so the writing and reading loops must nest in the same order. It needs
 * /usr/bin/python3 with crcmod installed.
 */
#include "Libs/Checksum/crc16.h"
#include "Libs/Checksum/crc32.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

static const char kCheck[] = "123456789";

TEST(Crc16, CheckValuesOfTheTwoVariants)
{
    EXPECT_EQ(crc16(0xFFFF, kCheck, 9), 0x906E) << "CRC-16/X-25";
    // With no bytes the register still holds the seed, so the result is 0xFFFF & ~0xFFFF, which is
    // 0.
    EXPECT_EQ(crc16(0xFFFF, kCheck, 0), 0x0000);
    EXPECT_EQ(crc16_no_table(0xFFFF, kCheck, 9), 0x29B1) << "CRC-16/CCITT-FALSE";
    EXPECT_EQ(crc16_no_table(0x0000, kCheck, 9), 0x31C3) << "CRC-16/XMODEM";
    EXPECT_EQ(crc16_no_table(0x1D0F, kCheck, 0), 0x1D0F) << "no final complement";
}

TEST(Crc16, TheSeedMasksTheResult)
{
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 31 + 7);
    for (size_t n : {0u, 1u, 9u, 300u}) {
        // A seed of 0 masks away every bit, so the result is 0 whatever the data; a seed of 1
        // leaves room for bit 0 alone.
        EXPECT_EQ(crc16(0, data.data(), (uint32_t)n), 0) << n;
        EXPECT_LE(crc16(1, data.data(), (uint32_t)n), 1) << n;
        uint16_t masked = crc16(0x00F0, data.data(), (uint32_t)n);
        EXPECT_EQ(masked & ~0x00F0, 0) << n;
    }
}

static std::string Hex(const std::vector<uint8_t> &data)
{
    std::string out;
    char pair[3];
    for (uint8_t b : data) {
        snprintf(pair, sizeof(pair), "%02x", b);
        out += pair;
    }
    return out;
}

/* The seeds of the stored formats, over inputs of several lengths, against
 * crcmod: the plain reflected register (no final XOR) started at the seed,
 * then masked with the seed's complement-of-register rule. */
TEST(Crc16, MatchesCrcmodForEveryFormatSeed)
{
    const uint16_t seeds[] = {0xFFFF, 0x5A5A, 0x5AC3, 0xAFAF, 0xFAFA, 1337, 0x0001, 0x8000};
    std::vector<std::vector<uint8_t>> inputs;
    inputs.push_back({});
    inputs.push_back({0x00});
    inputs.push_back({0xFF, 0x01, 0xF4});
    inputs.push_back(std::vector<uint8_t>(kCheck, kCheck + 9));
    std::vector<uint8_t> frame(500);
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = (uint8_t)(i ^ (i >> 3) ^ 0x5C);
    inputs.push_back(frame);

    // rev=True with xorOut=0 yields the bare reflected register, so the script applies the seed &
    // ~reg step itself.
    std::string script = "import crcmod,sys\n"
                         "x25=crcmod.predefined.mkCrcFun(\"x-25\")\n"
                         "ccitt=crcmod.predefined.mkCrcFun(\"crc-ccitt-false\")\n"
                         "xmodem=crcmod.predefined.mkCrcFun(\"xmodem\")\n"
                         "for line in sys.stdin:\n"
                         "    seed,data=line.split()\n"
                         "    seed=int(seed); data=bytes.fromhex(data[1:])\n"
                         "    reg=crcmod.mkCrcFun(0x11021,initCrc=seed,rev=True,xorOut=0)(data)\n"
                         "    print(seed & ~reg & 0xFFFF, x25(data), ccitt(data), xmodem(data))\n";
    TempDir dir;
    WriteWholeFile(dir.File("crc.py"), script);
    std::string input;
    // The x in front of the hex keeps a second field on the line for the empty input: "65535 x"
    // still splits in two, and data[1:] then leaves an empty string.
    for (uint16_t seed : seeds)
        for (const auto &data : inputs)
            input += std::to_string(seed) + " x" + Hex(data) + "\n";
    WriteWholeFile(dir.File("input"), input);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("crc.py") + " < " + dir.File("input"), &status);
    ASSERT_EQ(status, 0) << out;

    size_t pos = 0;
    for (uint16_t seed : seeds) {
        for (const auto &data : inputs) {
            unsigned expected, x25, ccitt, xmodem;
            int used = 0;
            // %n stores how many characters this line took, newline included, and is not counted
            // in the return value, hence 4 for five conversions. Adding it to pos moves on to the
            // next answer.
            ASSERT_EQ(sscanf(out.c_str() + pos, "%u %u %u %u\n%n", &expected, &x25, &ccitt, &xmodem, &used), 4);
            pos += used;
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(data.size()) + " bytes");
            EXPECT_EQ(crc16(seed, data.data(), (uint32_t)data.size()), expected);
            EXPECT_EQ(crc16(0xFFFF, data.data(), (uint32_t)data.size()), x25);
            EXPECT_EQ(crc16_no_table(0xFFFF, data.data(), (uint32_t)data.size()), ccitt);
            EXPECT_EQ(crc16_no_table(0, data.data(), (uint32_t)data.size()), xmodem);
        }
    }
}

TEST(Crc32, IsZlibsChainableCrc)
{
    EXPECT_EQ(crc32(0, kCheck, 9), 0xCBF43926u);
    // The CRC of a first part serves as the start value for the next, so data can be hashed in
    // pieces.
    EXPECT_EQ(crc32(crc32(0, "1234", 4), "56789", 5), crc32(0, kCheck, 9));
    const uint8_t bytes[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32(0, bytes, 9), 0xCBF43926u);
    // Text, byte and void pointers must all be accepted without a cast.
    const void *any = bytes;
    EXPECT_EQ(crc32(0, any, 9), 0xCBF43926u);
    EXPECT_EQ(crc32(0L, Z_NULL, 0), 0u) << "zlib's own start idiom still works";
    EXPECT_EQ(crc32(0, "", 0), 0u);
}
