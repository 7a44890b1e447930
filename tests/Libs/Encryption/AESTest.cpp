#include "Libs/Encryption/AES.h"
#include "Libs/Encryption/ComKey.h"

#include "KeyOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>

namespace {

/* NIST SP 800-38A, F.2.5 / F.2.6: CBC-AES256. */
const char *const NIST_KEY = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char *const NIST_IV = "000102030405060708090a0b0c0d0e0f";
const char *const NIST_PLAIN = "6bc1bee22e409f96e93d7e117393172a"
                               "ae2d8a571e03ac9c9eb76fac45af8e51"
                               "30c81c46a35ce411e5fbc1191a0a52ef"
                               "f69f2445df4f9b17ad2b417be66c3710";
const char *const NIST_CIPHER = "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                "9cfc4e967edb808d679f777bc6702c7d"
                                "39f23369a9d9bacfa530e26304231461"
                                "b2eb05e2c39be9fcda6c19078c6a9d1b";

YRL_AESKey KeyOf(const std::string &keyHex, const std::string &ivHex)
{
    YRL_AESKey key;
    YRL_AESKey_Clear(&key);
    Bytes k = FromHex(keyHex), iv = FromHex(ivHex);
    memcpy(key.key, k.data(), k.size());
    key.keyLength = (uint32_t)k.size();
    memcpy(key.iv, iv.data(), iv.size());
    return key;
}

YRL_AESKey NistKey()
{
    return KeyOf(NIST_KEY, NIST_IV);
}

int Encrypt(const YRL_AESKey &key, const Bytes &plain, Bytes &out, uint32_t room)
{
    out.assign(room + 1, 0);
    uint32_t length = room;
    int result = YRL_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), out.data(), &length);
    out.resize(result == 0 ? length : 0);
    return result;
}

int Decrypt(const YRL_AESKey &key, const Bytes &cipher, Bytes &out, uint32_t room)
{
    out.assign(room + 1, 0);
    uint32_t length = room;
    int result = YRL_AESEncryption_QuickDecrypt(&key, cipher.data(), (uint32_t)cipher.size(), out.data(), &length);
    out.resize(result == 0 ? length : 0);
    return result;
}

Bytes Pattern(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = (uint8_t)(i * 31 + 5);
    return b;
}

} // namespace

TEST(AES, MatchesNistCbcAes256Vectors)
{
    YRL_AESKey key = NistKey();
    Bytes plain = FromHex(NIST_PLAIN), cipher;
    ASSERT_EQ(0, Encrypt(key, plain, cipher, 256));
    /* F.2.5 and then the padding block a whole-block input always gets. */
    ASSERT_EQ(80u, cipher.size());
    EXPECT_EQ(NIST_CIPHER, Hex(Bytes(cipher.begin(), cipher.begin() + 64)));

    /* F.2.6: the NIST ciphertext decrypts to the NIST plaintext. */
    Bytes nist = FromHex(NIST_CIPHER);
    nist.insert(nist.end(), cipher.begin() + 64, cipher.end());
    Bytes decrypted;
    ASSERT_EQ(0, Decrypt(key, nist, decrypted, 256));
    EXPECT_EQ(NIST_PLAIN, Hex(decrypted));

    /* The raw stream without a finish gives exactly the F.2.5 blocks. */
    YRL_AESStream *stream = nullptr;
    ASSERT_EQ(0, YRL_AESEncrypt_Initialize(&stream, &key));
    uint8_t out[64];
    uint32_t length = sizeof(out);
    ASSERT_EQ(0, YRL_AESEncrypt_EncryptBytes(stream, plain.data(), 64, out, &length));
    EXPECT_EQ(64u, length);
    EXPECT_EQ(NIST_CIPHER, Hex(out, length));
    EXPECT_EQ(0, YRL_AESEncrypt_Dispose(&stream));
    EXPECT_EQ(nullptr, stream);
    EXPECT_EQ(1, YRL_AESEncrypt_Dispose(&stream));
}

TEST(AES, PaddingInteroperatesWithOpenssl)
{
    TempDir dir;
    YRL_AESKey key = NistKey();
    for (size_t n : {1u, 15u, 16u, 17u, 100u, 1190u}) {
        Bytes plain = Pattern(n), cipher;
        ASSERT_EQ(0, Encrypt(key, plain, cipher, 2048));
        WriteBytes(dir.File("plain"), plain);
        Oracle(std::string("openssl enc -aes-256-cbc -K ") + NIST_KEY + " -iv " + NIST_IV + " -in " +
               dir.File("plain") + " -out " + dir.File("theirs"));
        EXPECT_EQ(Hex(ReadBytes(dir.File("theirs"))), Hex(cipher)) << n;
        WriteBytes(dir.File("ours"), cipher);
        Oracle(std::string("openssl enc -d -aes-256-cbc -K ") + NIST_KEY + " -iv " + NIST_IV + " -in " +
               dir.File("ours") + " -out " + dir.File("back"));
        EXPECT_EQ(Hex(plain), Hex(ReadBytes(dir.File("back")))) << n;
    }
}

TEST(AES, CiphertextLengths)
{
    YRL_AESKey key = NistKey();
    struct Case {
        size_t plain;
        int result;
        size_t cipher;
    } cases[] = {
        {0, -3, 0},   /* an empty input cannot be encrypted */
        {1, 0, 16},
        {15, 0, 16},
        {16, 0, 32},
        {52, 0, 64},
        {1190, 0, 1200},
        {1191, 0, 1200},
        {1200, 0, 1216},
    };
    for (const Case &c : cases) {
        Bytes plain = Pattern(c.plain), cipher, back;
        EXPECT_EQ(c.result, Encrypt(key, plain, cipher, 4096)) << c.plain;
        EXPECT_EQ(c.cipher, cipher.size()) << c.plain;
        if (c.result != 0)
            continue;
        ASSERT_EQ(0, Decrypt(key, cipher, back, 4096)) << c.plain;
        EXPECT_EQ(Hex(plain), Hex(back)) << c.plain;
    }
}

TEST(AES, DecryptionRefusals)
{
    YRL_AESKey key = NistKey();
    Bytes cipher, out;
    ASSERT_EQ(0, Encrypt(key, Pattern(20), cipher, 64));
    ASSERT_EQ(32u, cipher.size());

    /* A last block of the NIST vector ends in 0x10-free data: no valid
     * padding. */
    Bytes nist = FromHex(NIST_CIPHER);
    Bytes badPadding(nist.begin(), nist.begin() + 32);
    EXPECT_EQ(-3, Decrypt(key, badPadding, out, 64));
    /* Not a whole number of blocks. */
    EXPECT_EQ(-3, Decrypt(key, Bytes(cipher.begin(), cipher.begin() + 20), out, 64));
    /* Every byte of the padding is checked, not only the last. */
    Bytes tampered = cipher;
    tampered[16 - 12 + 0] ^= 0x01;   /* flips a padding byte of the last block's plaintext */
    EXPECT_EQ(-3, Decrypt(key, tampered, out, 64));
    EXPECT_EQ(-2, Decrypt(key, Bytes(), out, 64));
    /* Too little room for the plaintext. */
    EXPECT_EQ(-3, Decrypt(key, cipher, out, 19));
    EXPECT_EQ(0, Decrypt(key, cipher, out, 20));
    EXPECT_EQ(Hex(Pattern(20)), Hex(out));
}

TEST(AES, EncryptionNeedsRoomForThePadding)
{
    YRL_AESKey key = NistKey();
    Bytes cipher;
    EXPECT_EQ(-3, Encrypt(key, Pattern(16), cipher, 31));
    EXPECT_EQ(0, Encrypt(key, Pattern(16), cipher, 32));
    EXPECT_EQ(-2, Encrypt(key, Pattern(32), cipher, 15));
}

TEST(AES, SameKeyAndIvGiveTheSameCiphertext)
{
    YRL_AESKey key = NistKey();
    YRL_AESKey before = key;
    Bytes a, b, c;
    ASSERT_EQ(0, Encrypt(key, Pattern(40), a, 64));
    ASSERT_EQ(0, Encrypt(key, Pattern(40), b, 64));
    EXPECT_EQ(Hex(a), Hex(b));
    /* The record is never advanced: the caller draws the next IV. */
    EXPECT_EQ(0, memcmp(&before, &key, sizeof(key)));
    key.iv[0] ^= 1;
    ASSERT_EQ(0, Encrypt(key, Pattern(40), c, 64));
    EXPECT_NE(Hex(a), Hex(c));
}

TEST(AES, StreamInChunksEqualsOneCall)
{
    YRL_AESKey key = NistKey();
    Bytes plain = Pattern(1000), whole;
    ASSERT_EQ(0, Encrypt(key, plain, whole, 2048));

    for (uint32_t chunk : {1u, 7u, 16u, 33u, 999u}) {
        YRL_AESStream *stream = nullptr;
        ASSERT_EQ(0, YRL_AESEncrypt_Initialize(&stream, &key));
        Bytes out(2048);
        uint32_t written = 0;
        for (uint32_t at = 0; at < plain.size(); at += chunk) {
            uint32_t n = std::min<uint32_t>(chunk, (uint32_t)plain.size() - at);
            uint32_t room = (uint32_t)out.size() - written;
            ASSERT_EQ(0, YRL_AESEncrypt_EncryptBytes(stream, plain.data() + at, n, out.data() + written, &room));
            written += room;
        }
        uint32_t room = (uint32_t)out.size() - written;
        ASSERT_EQ(0, YRL_AESEncrypt_FinishEncryption(stream, out.data() + written, &room));
        written += room;
        YRL_AESEncrypt_Dispose(&stream);
        EXPECT_EQ(Hex(whole), Hex(out.data(), written)) << chunk;

        ASSERT_EQ(0, YRL_AESEncrypt_Initialize(&stream, &key));
        Bytes back(2048);
        uint32_t got = 0;
        for (uint32_t at = 0; at < whole.size(); at += chunk) {
            uint32_t n = std::min<uint32_t>(chunk, (uint32_t)whole.size() - at);
            uint32_t r = (uint32_t)back.size() - got;
            ASSERT_EQ(0, YRL_AESEncrypt_DecryptBytes(stream, whole.data() + at, n, back.data() + got, &r));
            got += r;
        }
        uint32_t r = (uint32_t)back.size() - got;
        ASSERT_EQ(0, YRL_AESEncrypt_FinishDecryption(stream, back.data() + got, &r));
        got += r;
        YRL_AESEncrypt_Dispose(&stream);
        EXPECT_EQ(Hex(plain), Hex(back.data(), got)) << chunk;
    }
}

TEST(AES, StreamCodes)
{
    YRL_AESKey key = NistKey();
    YRL_AESStream *stream = nullptr;
    uint8_t out[64];
    uint32_t length = sizeof(out);
    EXPECT_NE(0, YRL_AESEncrypt_Initialize(&stream, nullptr));
    EXPECT_EQ(nullptr, stream);
    ASSERT_EQ(0, YRL_AESEncrypt_Initialize(&stream, &key));
    /* Nothing given: no padding block is made. */
    EXPECT_EQ(1, YRL_AESEncrypt_FinishEncryption(stream, out, &length));
    EXPECT_EQ(1, YRL_AESEncrypt_DecryptBytes(stream, out, 0, out, &length));
    length = 10;
    EXPECT_EQ(3, YRL_AESEncrypt_EncryptBytes(stream, FromHex(NIST_PLAIN).data(), 32, out, &length));
    EXPECT_EQ(0u, length);
    YRL_AESEncrypt_Dispose(&stream);

    ASSERT_EQ(0, YRL_AESEncrypt_Initialize(&stream, &key));
    length = sizeof(out);
    EXPECT_EQ(0, YRL_AESEncrypt_DecryptBytes(stream, out, 20, out, &length));
    length = sizeof(out);
    EXPECT_EQ(1, YRL_AESEncrypt_FinishDecryption(stream, out, &length));
    YRL_AESEncrypt_Dispose(&stream);
}

TEST(AES, Pbkdf2Sha256MatchesRfc7914)
{
    struct Case {
        const char *password, *salt;
        uint32_t iterations;
        const char *expected;
    } cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Case &c : cases) {
        uint8_t out[64];
        ASSERT_EQ(0, YRL_PBKDF2_HMAC_SHA256((const uint8_t *)c.password, strlen(c.password),
                                            (const uint8_t *)c.salt, strlen(c.salt), c.iterations, out, 64));
        EXPECT_EQ(c.expected, Hex(out, 64)) << c.password;
    }
    uint8_t out[32];
    EXPECT_EQ(-1, YRL_PBKDF2_HMAC_SHA256((const uint8_t *)"x", 1, (const uint8_t *)"s", 1, 0, out, 32));
}

TEST(AES, Pbkdf2Md5MatchesPythonHashlib)
{
    TempDir dir;
    uint8_t secret[32], salt[64];
    for (int i = 0; i < 32; i++)
        secret[i] = (uint8_t)(0xA0 + i);
    for (int i = 0; i < 64; i++)
        salt[i] = (uint8_t)(i * 3);
    const char *passphrase = "Tr0ub4dor&3 with spaces";

    YRL_AESKey fromSecret, fromText;
    YRL_AESKey_Clear(&fromSecret);
    YRL_AESKey_Clear(&fromText);
    memset(fromSecret.iv, 0x77, sizeof(fromSecret.iv));
    ASSERT_EQ(0, YRL_AESKeyGenerateKey(secret, salt, sizeof(salt), 1024, &fromSecret));
    ASSERT_EQ(0, YRL_AESKeyGenerateKeyFromPassphrase(passphrase, salt, sizeof(salt), 1024, &fromText));
    EXPECT_EQ(32u, fromSecret.keyLength);
    /* The IV is not the derivation's business. */
    EXPECT_EQ(0x77, fromSecret.iv[15]);

    std::string expected = Python(dir, "import hashlib\n"
                                       "secret = bytes.fromhex('" + Hex(secret, 32) + "')\n"
                                       "salt = bytes.fromhex('" + Hex(salt, 64) + "')\n"
                                       "print(hashlib.pbkdf2_hmac('md5', secret, salt, 1024, 32).hex())\n"
                                       "print(hashlib.pbkdf2_hmac('md5', b'" + passphrase + "', salt, 1024, 32).hex())\n");
    EXPECT_EQ(expected, Hex(fromSecret.key, 32) + "\n" + Hex(fromText.key, 32) + "\n");

    EXPECT_EQ(1, YRL_AESKeyGenerateKey(secret, salt, sizeof(salt), 1024, nullptr));
    EXPECT_EQ(1, YRL_AESKeyGenerateKeyFromPassphrase(nullptr, salt, sizeof(salt), 1024, &fromText));
    YRL_AESKey_Clear(&fromText);
    uint8_t zero[sizeof(YRL_AESKey)] = {0};
    EXPECT_EQ(0, memcmp(zero, &fromText, sizeof(zero)));
}

TEST(AES, WorksAfterTheRandomGeneratorRegisteredItsCipher)
{
    /* Yarrow registers AES as "rijndael" before any encryption is made. */
    ASSERT_EQ(0, YRL_RSA_InitializeLib());
    YRL_AESKey key = NistKey();
    Bytes cipher;
    ASSERT_EQ(0, Encrypt(key, FromHex(NIST_PLAIN), cipher, 256));
    EXPECT_EQ(NIST_CIPHER, Hex(Bytes(cipher.begin(), cipher.begin() + 64)));
    uint8_t secret[32] = {1}, salt[8] = {2};
    YRL_AESKey derived;
    EXPECT_EQ(0, YRL_AESKeyGenerateKey(secret, salt, sizeof(salt), 2, &derived));
}
