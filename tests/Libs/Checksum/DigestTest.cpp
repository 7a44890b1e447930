/*
 * Checks the MD5 and SHA-256 code against published vectors and against the md5sum and sha256sum
 * tools, for whole messages, messages fed in pieces, and files. Both hashes follow the order init,
 * any number of updates, final. The file tests also fix how each failure is reported, and a
 * replacement fread, controlled by two static variables, makes a file appear to end early. Those
 * variables act on the whole process, so a test that sets the budget must put it back to -1.
 */
#include "Libs/Checksum/md5.h"
#include "Libs/Checksum/sha256.h"
#include "Libs/Codec/StringBuffer.h"
#include "Libs/Codec/hex.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

struct DigestVector {
    std::string message;
    const char *digest;
};

// Hashes s through init, update and final in pieces of chunk bytes; 0 means a single update. An
// empty message makes no update call at all, so final alone must give the digest of no data.
// Returning a std::string copies the digits out.
static std::string Sha256Hex(const std::string &s, size_t chunk = 0)
{
    sha256_hash_context ctx;
    EXPECT_EQ(sha256_hash_init(&ctx), 0);
    size_t step = chunk ? chunk : (s.size() ? s.size() : 1);
    // The last piece is cut to what is left: 1,000,000 bytes in steps of 63 make 15,873 full
    // updates and one of a single byte.
    for (size_t off = 0; off < s.size(); off += step)
        EXPECT_EQ(sha256_hash_update(&ctx, s.data() + off, (uint32_t)std::min(step, s.size() - off)), 0);
    uint8_t out[32];
    EXPECT_EQ(sha256_hash_final(&ctx, out), 0);
    return hex_toString(out, 32);
}

/* RFC 1321, appendix A.5, and the one-million-"a" message. */
static const DigestVector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(MD5, Rfc1321TestSuite)
{
    for (const DigestVector &v : kRfc1321) {
        SCOPED_TRACE(v.message.substr(0, 40));
        char *text = MD5_HashToString(v.message.data(), (uint32_t)v.message.size());
        // This compares pointers: the digest text is placed in the shared g_StringBuffer, so it
        // has to be used before anything else writes there.
        EXPECT_EQ(text, g_StringBuffer);
        EXPECT_STREQ(text, v.digest);
    }
}

TEST(MD5, FeedingInPiecesGivesTheSameDigestAndFinalWipesTheContext)
{
    const std::string message = kRfc1321[6].message;
    // The message is 80 bytes, one 64-byte block and 16 more. The splits from 0 to 80 therefore
    // include an empty first update, an empty second one, and a cut exactly on the block edge.
    for (size_t split = 0; split <= message.size(); split++) {
        MD5_Context ctx;
        ASSERT_EQ(MD5_Init(&ctx), 0);
        ASSERT_EQ(MD5_Update(&ctx, message.data(), (uint32_t)split), 0);
        ASSERT_EQ(MD5_Update(&ctx, message.data() + split, (uint32_t)(message.size() - split)), 0);
        uint8_t digest[16];
        ASSERT_EQ(MD5_Final(digest, &ctx), 0);
        ASSERT_STREQ(hex_toString(digest, 16), kRfc1321[6].digest) << split;

        MD5_Context zero;
        // memcmp looks at padding bytes as well, so the reference is cleared with memset, and
        // Final has to clear the whole structure to match it.
        memset(&zero, 0, sizeof(zero));
        ASSERT_EQ(0, memcmp(&ctx, &zero, sizeof(ctx))) << "state left behind after Final";
    }
}

/* FIPS 180-4 examples (NIST CSRC), plus the empty and one-million-"a"
 * messages. */
static const DigestVector kFips180[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(SHA256, Fips180Examples)
{
    for (const DigestVector &v : kFips180) {
        SCOPED_TRACE(v.message.substr(0, 40));
        EXPECT_EQ(Sha256Hex(v.message), v.digest);
        EXPECT_EQ(Sha256Hex(v.message, 1), v.digest);
        // 63 is one less than the block size, so the point where a block fills up moves with each
        // update: the second one completes a block with 1 byte and carries over 62.
        EXPECT_EQ(Sha256Hex(v.message, 63), v.digest);
    }
}

// Builds n repeatable bytes. The low byte of i * 131 alone would repeat every 256 positions;
// adding i >> 8 shifts each run, so byte 0 is 0 but byte 256 is 1, and swapped or repeated blocks
// change the digest.
static std::string Pattern(size_t n)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 131 + (i >> 8));
    return s;
}

TEST(SHA256, FileDigestMatchesSha256sumAtBlockEdges)
{
    TempDir dir;
    for (size_t n : {0u, 1u, 63u, 64u, 65u, 128u, 1000u, 70000u}) {
        SCOPED_TRACE(n);
        std::string path = dir.File("f" + std::to_string(n));
        WriteWholeFile(path, Pattern(n));
        int status = -1;
        // The tool prints 64 hex digits followed by the file name, so only the digits are kept.
        std::string expected = RunCommand("sha256sum " + path, &status).substr(0, 64);
        ASSERT_EQ(status, 0);
        uint8_t out[32];
        ASSERT_EQ(sha256_hash_file(path.c_str(), out), 0);
        EXPECT_EQ(hex_toString(out, 32), expected);
    }
    uint8_t out[32];
    EXPECT_EQ(sha256_hash_file(dir.File("missing").c_str(), out), -1);
    // On Linux a folder can be opened for reading, so a successful open alone does not prove there
    // is a file to hash.
    EXPECT_EQ(sha256_hash_file(dir.path.c_str(), out), -1) << "a folder";
    EXPECT_EQ(sha256_hash_file(nullptr, out), -1);
}

/* The test program's own fread(): while a budget is set it hands out only
 * that many bytes and then reports end of file, as a file cut short after
 * its size was taken would. */
static long s_FreadBudget = -1;
// Counts the calls that went through the budget, cut or not. Zero after a hash means the reads
// took another route and the test proves nothing.
static int s_FreadShortened;

// Being defined in the test program, this takes the place of the C library's fread; RTLD_NEXT
// finds the real one behind it, looked up once on the first call.
extern "C" size_t fread(void *ptr, size_t size, size_t count, FILE *stream)
{
    static size_t (*real)(void *, size_t, size_t, FILE *) =
        (size_t (*)(void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fread");
    // The budget is in bytes, which equals the item count only when size is 1, so other sizes pass
    // straight through.
    if (s_FreadBudget < 0 || size != 1)
        return real(ptr, size, count, stream);
    s_FreadShortened++;
    if ((long)count > s_FreadBudget)
        count = (size_t)s_FreadBudget;
    // count was capped to the budget, so this stops at 0 and never turns negative, which would
    // switch the limit off. With a budget of 100, a request for 1000 gets 100 bytes and the next
    // gets none.
    s_FreadBudget -= (long)count;
    return count ? real(ptr, 1, count, stream) : 0;
}

TEST(SHA256, FileThatEndsBeforeItsSizeIsNeitherSuccessNorOpenFailure)
{
    TempDir dir;
    std::string path = dir.File("short");
    WriteWholeFile(path, Pattern(1000));
    uint8_t out[32];
    // The filler shows whether out was touched: a failed hash must leave all 32 bytes at 0xEE.
    memset(out, 0xEE, sizeof(out));
    s_FreadShortened = 0;
    // The budget covers just this one call and is lifted before any check, so later reads see the
    // full file.
    s_FreadBudget = 100;
    int result = sha256_hash_file(path.c_str(), out);
    s_FreadBudget = -1;
    if (s_FreadShortened == 0)
        GTEST_SKIP() << "this build does not read through fread";
    // -2 tells a file that came up short apart from one that could not be opened, which gives -1.
    EXPECT_EQ(result, -2);
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xEE) << "no digest of a partial read";
    EXPECT_EQ(sha256_hash_file(path.c_str(), out), 0) << "the file was closed and can be hashed again";
}

// googletest builds a new fixture for each test, so each one starts with its own temporary folder.
class MD5File : public ::testing::Test {
protected:
    std::string Path(const std::string &name) { return dir.File(name); }
    TempDir dir;
};

TEST_F(MD5File, HashFileToStringMatchesMd5sumAndZeroForMissing)
{
    std::string path = Path("data.bin");
    WriteWholeFile(path, Pattern(20000));
    int status = -1;
    std::string expected = RunCommand("md5sum " + path, &status).substr(0, 32);
    ASSERT_EQ(status, 0);
    EXPECT_STREQ(MD5_HashFileToString(path.c_str()), expected.c_str());

    WriteWholeFile(Path("empty"), "");
    EXPECT_STREQ(MD5_HashFileToString(Path("empty").c_str()), "d41d8cd98f00b204e9800998ecf8427e");
    // A file that cannot be read gives 32 zeros, which differs from the digest of an empty file
    // checked just above.
    EXPECT_STREQ(MD5_HashFileToString(Path("missing").c_str()), "00000000000000000000000000000000");
}

TEST_F(MD5File, ValidateAndCompare)
{
    WriteWholeFile(Path("a"), "abc");
    WriteWholeFile(Path("b"), "abc");
    WriteWholeFile(Path("c"), "abd");
    WriteWholeFile(Path("empty"), "");
    uint8_t abc[16];
    ASSERT_EQ(hex_parse_string("900150983cd24fb0d6963f7d28e17f72", abc, 16, nullptr), 16);
    uint8_t zero[16] = {0};

    // 1 means the digest matches, 0 that it differs, and 255 that the file could not be read. 255
    // is also non-zero, so callers must compare with 1 and not just test for true.
    EXPECT_EQ(MD5_ValidateFile(Path("a").c_str(), abc), 1);
    EXPECT_EQ(MD5_ValidateFile(Path("c").c_str(), abc), 0);
    EXPECT_EQ(MD5_ValidateFile(Path("missing").c_str(), abc), 255);
    EXPECT_EQ(MD5_ValidateFile(Path("missing").c_str(), zero), 255) << "zero digest must not validate a missing file";

    // The sense is the reverse of MD5_ValidateFile: here 0 means equal.
    EXPECT_EQ(MD5_CompareFiles(Path("a").c_str(), Path("b").c_str()), 0);
    EXPECT_NE(MD5_CompareFiles(Path("a").c_str(), Path("c").c_str()), 0);
    EXPECT_EQ(MD5_CompareFiles(Path("missing").c_str(), Path("gone").c_str()), 0);
    EXPECT_NE(MD5_CompareFiles(Path("missing").c_str(), Path("empty").c_str()), 0);
}
