#include "Libs/Encryption/ComKey.h"

#include "KeyOracle.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

struct KeyHolder {
    KeyHolder() { EXPECT_EQ(0, ComKey_Initialize(&key)); }
    ~KeyHolder() { ComKey_Dispose(&key); }
    ComKey key{};
};

Bytes ExportPart(const ComKey *key, int which)
{
    uint8_t out[2048];
    uint32_t length = 0;
    EXPECT_EQ(0, ComKey_ToBytes(key, which, out, sizeof(out), &length));
    return Bytes(out, out + length);
}

void Import(ComKey *key, const Bytes &der)
{
    ASSERT_EQ(0, ComKey_FromBytes(key, der.data(), (uint32_t)der.size()));
}

/* One openssl key per bit size for the whole program: making them is the
 * slow part of every test here. */
struct ComKeyOracle : public ::testing::Test {
    static void SetUpTestSuite()
    {
        dir = new TempDir();
        key2048 = new OracleKey(Oracle_MakeKey(*dir, 2048, "k2048"));
        key1024 = new OracleKey(Oracle_MakeKey(*dir, 1024, "k1024"));
    }
    static void TearDownTestSuite()
    {
        delete key2048;
        delete key1024;
        delete dir;
    }
    static TempDir *dir;
    static OracleKey *key2048;
    static OracleKey *key1024;
};
TempDir *ComKeyOracle::dir;
OracleKey *ComKeyOracle::key2048;
OracleKey *ComKeyOracle::key1024;

} // namespace

TEST(ComKey, GenerateMakesOnly2048BitKeys)
{
    struct Case {
        int index;
        int expected;
    } cases[] = {
        {0, -2},     /* "None" */
        {1, -1},     /* 1024-bit keys are read, never made */
        {3, -1},
        {-1, -1},
        {2, 0},
    };
    for (const Case &c : cases) {
        KeyHolder h;
        EXPECT_EQ(c.expected, ComKey_Generate(&h.key, c.index)) << c.index;
        EXPECT_EQ(c.expected == 0 ? 1 : 0, ComKey_IsValid(&h.key)) << c.index;
    }
}

TEST(ComKey, GeneratedKeyExportsTheDerOpensslWrites)
{
    TempDir dir;
    KeyHolder h;
    ASSERT_EQ(0, ComKey_Generate(&h.key, ComKey_Size_2048));
    EXPECT_EQ(ComKey_Size_2048, ComKey_GetSizeIndex(&h.key));
    EXPECT_EQ(1, ComKey_IsPrivate(&h.key));
    Bytes privateDer = ExportPart(&h.key, ComKey_Export_PRIVATE);
    Bytes publicDer = ExportPart(&h.key, ComKey_Export_PUBLIC);
    EXPECT_EQ(270u, publicDer.size());

    WriteBytes(dir.File("ours.der"), privateDer);
    Oracle("openssl rsa -inform DER -in " + dir.File("ours.der") + " -check -noout");
    Oracle("openssl rsa -inform DER -in " + dir.File("ours.der") + " -traditional -outform DER -out " +
           dir.File("theirs.der"));
    Oracle("openssl rsa -inform DER -in " + dir.File("ours.der") + " -RSAPublicKey_out -outform DER -out " +
           dir.File("theirs.pub.der"));
    Oracle("openssl rsa -inform DER -in " + dir.File("ours.der") + " -pubout -outform DER -out " +
           dir.File("theirs.spki.der"));
    EXPECT_EQ(Hex(ReadBytes(dir.File("theirs.der"))), Hex(privateDer));
    EXPECT_EQ(Hex(ReadBytes(dir.File("theirs.pub.der"))), Hex(publicDer));
    /* -pubout wraps the same RSAPublicKey in a SubjectPublicKeyInfo. */
    Bytes spki = ReadBytes(dir.File("theirs.spki.der"));
    ASSERT_GT(spki.size(), publicDer.size());
    EXPECT_EQ(Hex(publicDer), Hex(Bytes(spki.end() - (long)publicDer.size(), spki.end())));
    Oracle("openssl rsa -inform DER -in " + dir.File("ours.der") + " -text -noout | grep -q 'publicExponent: 65537'");
}

TEST_F(ComKeyOracle, ImportedKeysExportTheSameDer)
{
    for (const OracleKey *oracle : {key2048, key1024}) {
        KeyHolder priv, pub;
        Import(&priv.key, oracle->privateDer);
        Import(&pub.key, oracle->publicDer);
        EXPECT_EQ(1, ComKey_IsPrivate(&priv.key));
        EXPECT_EQ(0, ComKey_IsPrivate(&pub.key));
        EXPECT_EQ(Hex(oracle->privateDer), Hex(ExportPart(&priv.key, ComKey_Export_PRIVATE)));
        EXPECT_EQ(Hex(oracle->publicDer), Hex(ExportPart(&priv.key, ComKey_Export_PUBLIC)));
        EXPECT_EQ(Hex(oracle->publicDer), Hex(ExportPart(&pub.key, ComKey_Export_PUBLIC)));
    }
    KeyHolder k1024;
    Import(&k1024.key, key1024->privateDer);
    EXPECT_EQ(ComKey_Size_1024, ComKey_GetSizeIndex(&k1024.key));
}

TEST_F(ComKeyOracle, SignatureEqualsOpensslOverTheBareDigest)
{
    Bytes data = ToBytes("signed wCom body: the bytes the signer covered");
    struct Case {
        const OracleKey *oracle;
        uint32_t length;
    } cases[] = {{key2048, 256}, {key1024, 128}};
    for (const Case &c : cases) {
        KeyHolder priv, pub;
        Import(&priv.key, c.oracle->privateDer);
        Import(&pub.key, c.oracle->publicDer);
        uint8_t signature[256];
        uint32_t length = sizeof(signature);
        ASSERT_EQ(0, ComKey_CreateSignature(&priv.key, data.data(), (uint32_t)data.size(), signature, &length));
        ASSERT_EQ(c.length, length);
        Bytes ours(signature, signature + length);
        /* PKCS #1 v1.5 is deterministic: byte for byte what openssl makes. */
        EXPECT_EQ(Hex(Oracle_Sign(*dir, *c.oracle, data)), Hex(ours));
        EXPECT_TRUE(Oracle_Verify(*dir, *c.oracle, data, ours));
        EXPECT_EQ(0, ComKey_VerifySignature(&pub.key, data.data(), (uint32_t)data.size(), signature, length));
    }
}

TEST_F(ComKeyOracle, VerifyRefusesWhatDoesNotMatch)
{
    Bytes data = ToBytes("certificate body");
    Bytes signature = Oracle_Sign(*dir, *key2048, data);
    KeyHolder priv, pub, other;
    Import(&priv.key, key2048->privateDer);
    Import(&pub.key, key2048->publicDer);
    Import(&other.key, key1024->publicDer);
    ASSERT_EQ(256u, signature.size());

    EXPECT_EQ(0, ComKey_VerifySignature(&pub.key, data.data(), (uint32_t)data.size(), signature.data(), 256));
    /* A private key object does not verify, even a correct signature. */
    EXPECT_EQ(-1, ComKey_VerifySignature(&priv.key, data.data(), (uint32_t)data.size(), signature.data(), 256));
    Bytes flipped = signature;
    flipped[100] ^= 1;
    EXPECT_EQ(-6, ComKey_VerifySignature(&pub.key, data.data(), (uint32_t)data.size(), flipped.data(), 256));
    Bytes otherData = data;
    otherData[0] ^= 1;
    EXPECT_EQ(-6, ComKey_VerifySignature(&pub.key, otherData.data(), (uint32_t)otherData.size(), signature.data(),
                                         256));
    /* Only the modulus length is a signature length. */
    EXPECT_EQ(-5, ComKey_VerifySignature(&pub.key, data.data(), (uint32_t)data.size(), signature.data(), 128));
    EXPECT_NE(0, ComKey_VerifySignature(&other.key, data.data(), (uint32_t)data.size(), signature.data(), 256));

    /* A signature over the digest wrapped in DigestInfo (what a default
     * "openssl dgst -sign" makes) is not this system's form. */
    WriteBytes(dir->File("wrapped.data"), data);
    Oracle("openssl dgst -sha256 -sign " + key2048->pem + " -out " + dir->File("wrapped.sig") + " " +
           dir->File("wrapped.data"));
    Bytes wrapped = ReadBytes(dir->File("wrapped.sig"));
    EXPECT_EQ(-6, ComKey_VerifySignature(&pub.key, data.data(), (uint32_t)data.size(), wrapped.data(),
                                         (uint32_t)wrapped.size()));
}

TEST_F(ComKeyOracle, EncryptionInteroperatesWithOpenssl)
{
    KeyHolder priv, pub;
    Import(&priv.key, key2048->privateDer);
    Import(&pub.key, key2048->publicDer);

    /* The session offer: 52 bytes. */
    Bytes offer(52);
    for (size_t i = 0; i < offer.size(); i++)
        offer[i] = (uint8_t)(i * 7 + 1);
    uint8_t cipher[308];
    uint32_t cipherLength = sizeof(cipher);
    ASSERT_EQ(0, ComKey_Encrypt(&pub.key, offer.data(), (uint32_t)offer.size(), cipher, &cipherLength));
    EXPECT_EQ(256u, cipherLength);
    WriteBytes(dir->File("ours.enc"), Bytes(cipher, cipher + cipherLength));
    Oracle("openssl pkeyutl -decrypt -inkey " + key2048->pem + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
           dir->File("ours.enc") + " -out " + dir->File("ours.dec"));
    EXPECT_EQ(Hex(offer), Hex(ReadBytes(dir->File("ours.dec"))));

    /* Type 2 padding is random: the same input encrypts differently. */
    uint8_t again[308];
    uint32_t againLength = sizeof(again);
    ASSERT_EQ(0, ComKey_Encrypt(&pub.key, offer.data(), (uint32_t)offer.size(), again, &againLength));
    EXPECT_NE(Hex(cipher, cipherLength), Hex(again, againLength));

    WriteBytes(dir->File("theirs.plain"), offer);
    Oracle("openssl pkeyutl -encrypt -pubin -inkey " + key2048->publicPem + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
           dir->File("theirs.plain") + " -out " + dir->File("theirs.enc"));
    Bytes theirs = ReadBytes(dir->File("theirs.enc"));
    uint8_t plain[256];
    uint32_t plainLength = sizeof(plain);
    ASSERT_EQ(0, ComKey_Decrypt(&priv.key, theirs.data(), (uint32_t)theirs.size(), plain, &plainLength));
    EXPECT_EQ(Hex(offer), Hex(plain, plainLength));
}

TEST_F(ComKeyOracle, EncryptionRefusals)
{
    KeyHolder priv, pub, none;
    Import(&priv.key, key2048->privateDer);
    Import(&pub.key, key2048->publicDer);
    uint8_t in[256] = {1, 2, 3};
    uint8_t out[308];
    uint32_t length = sizeof(out);

    EXPECT_EQ(-1, ComKey_Encrypt(&none.key, in, 16, out, &length));
    length = sizeof(out);
    /* At most modulus - 11 bytes fit one block. */
    EXPECT_EQ(0, ComKey_Encrypt(&pub.key, in, 245, out, &length));
    length = sizeof(out);
    EXPECT_EQ(-2, ComKey_Encrypt(&pub.key, in, 246, out, &length));

    length = sizeof(out);
    ASSERT_EQ(0, ComKey_Encrypt(&pub.key, in, 16, out, &length));
    uint8_t plain[256];
    uint32_t plainLength = sizeof(plain);
    /* A public key object holds a key: it fails to decrypt, it is not empty. */
    EXPECT_EQ(-2, ComKey_Decrypt(&pub.key, out, length, plain, &plainLength));
    EXPECT_EQ(-1, ComKey_Decrypt(&none.key, out, length, plain, &plainLength));
    /* A block that decrypts to no valid type 2 padding. */
    uint8_t garbage[256];
    memset(garbage, 0x5A, sizeof(garbage));
    garbage[0] = 0;
    plainLength = sizeof(plain);
    EXPECT_EQ(-3, ComKey_Decrypt(&priv.key, garbage, sizeof(garbage), plain, &plainLength));
    plainLength = sizeof(plain);
    EXPECT_EQ(-2, ComKey_Decrypt(&priv.key, garbage, 100, plain, &plainLength));
}

TEST(ComKey, EmptyKeyRefusesEveryOperation)
{
    KeyHolder h;
    uint8_t data[8] = {0};
    uint8_t out[512];
    uint32_t length = sizeof(out);
    EXPECT_EQ(0, ComKey_IsValid(&h.key));
    EXPECT_EQ(ComKey_Size_NONE, ComKey_GetSizeIndex(&h.key));
    EXPECT_EQ(-2, ComKey_ToBytes(&h.key, ComKey_Export_PUBLIC, out, sizeof(out), &length));
    EXPECT_EQ(-1, ComKey_ToBytes(&h.key, 3, out, sizeof(out), &length));
    EXPECT_EQ(-1, ComKey_CreateSignature(&h.key, data, sizeof(data), out, &length));
    EXPECT_EQ(-1, ComKey_VerifySignature(&h.key, data, sizeof(data), out, 256));
    EXPECT_EQ(-1, ComKey_FromBytes(&h.key, data, sizeof(data)));
    EXPECT_EQ(0, ComKey_IsValid(&h.key));
}

TEST_F(ComKeyOracle, ExportChecksWhichAndRoom)
{
    KeyHolder priv, pub;
    Import(&priv.key, key2048->privateDer);
    Import(&pub.key, key2048->publicDer);
    uint8_t out[2048];
    uint32_t length = 0;
    EXPECT_EQ(-1, ComKey_ToBytes(&priv.key, 0, out, sizeof(out), &length));
    EXPECT_EQ(-3, ComKey_ToBytes(&priv.key, ComKey_Export_PUBLIC, out, 269, &length));
    EXPECT_EQ(0, ComKey_ToBytes(&priv.key, ComKey_Export_PUBLIC, out, 270, &length));
    EXPECT_EQ(270u, length);
    EXPECT_EQ(-3, ComKey_ToBytes(&pub.key, ComKey_Export_PRIVATE, out, sizeof(out), &length));
    /* Importing over a held key replaces it. */
    Import(&priv.key, key1024->publicDer);
    EXPECT_EQ(0, ComKey_IsPrivate(&priv.key));
    EXPECT_EQ(ComKey_Size_1024, ComKey_GetSizeIndex(&priv.key));
}

TEST(ComKey, HeapRecordAndSizeTables)
{
    ComKey *key = nullptr;
    ASSERT_EQ(0, ComKey_InitializePtr(&key));
    ASSERT_NE(nullptr, key);
    EXPECT_EQ(1, key->heap);
    ComKey_DisposePtr(&key);
    EXPECT_EQ(nullptr, key);
    ComKey_DisposePtr(&key);

    EXPECT_EQ(1024, ComKey_Size_Value[1]);
    EXPECT_EQ(2048, ComKey_Size_Value[2]);
    EXPECT_EQ(128, ComKey_Sign_Size_Value[1]);
    EXPECT_EQ(256, ComKey_Sign_Size_Value[2]);
    EXPECT_STREQ("None", ComKey_Size_Pri[0]);
    EXPECT_STREQ("2048", ComKey_Size_Pri[2]);
    EXPECT_EQ(0, YRL_RSA_InitializeLib());
    EXPECT_EQ(0, YRL_RSA_InitializeLib());
    EXPECT_EQ(1, g_YRL_RSALib_Initialized);
}

TEST(ComKey, KeyTypeReconcile)
{
    struct Case {
        uint8_t stored, expected;
        int result;
    } cases[] = {
        {0, 0, 0}, {0, 2, 0}, {2, 0, 0}, {2, 2, 0}, {1, 2, -1}, {255, 1, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, ComKey_KeyType_Reconcile(c.stored, c.expected)) << (int)c.stored << "/" << (int)c.expected;
}

TEST(ComKey, RandomSourceFillsEveryByte)
{
    uint8_t a[64] = {0}, b[64] = {0};
    EXPECT_EQ(0, s_read_YRL_ChosenRandomFunc(a, sizeof(a)));
    EXPECT_EQ(0, s_read_YRL_ChosenRandomFunc(b, sizeof(b)));
    EXPECT_NE(0, memcmp(a, b, sizeof(a)));
    EXPECT_EQ(0, s_read_YRL_ChosenRandomFunc(nullptr, 0));
}
