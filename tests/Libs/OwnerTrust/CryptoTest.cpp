/* The enrolment primitives against published vectors (FIPS 180-4, RFC 4231,
 * RFC 5869, RFC 7914, RFC 3610, RFC 6979) and openssl, and the point rules
 * that keep a peer from handing the controller a point it must not use. */
#include "Libs/OwnerTrust/crypto.h"

#include "EnrolOracle.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The order n of the P-256 group. Scalars are valid from 1 to n - 1, and the tests below use its
// neighbours by changing the last digits: ...2550 is n - 1, ...254f is n - 2.
const std::string kOrder = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";

// Gives a small number as a 32-byte big-endian scalar: 7 becomes 31 zero bytes and then 07.
Bytes Scalar(uint32_t value)
{
    Bytes s(32, 0);
    for (int i = 0; i < 4; i++)
        s[31 - i] = (uint8_t)(value >> (8 * i));
    return s;
}

// Returns scalar times the base point in uncompressed form: 0x04, then 32 bytes of x and 32 of y.
Bytes MulG(const Bytes &scalar)
{
    Bytes out(65, 0);
    EXPECT_EQ(MatterCrypto_P256_MulG(scalar.data(), out.data()), 0);
    return out;
}

// The text's bytes without the terminating zero, which would change every digest.
Bytes Text(const char *text)
{
    return Bytes(text, text + strlen(text));
}

} // namespace

TEST(MatterCrypto, DigestsAndMacsMatchPublishedVectors)
{
    uint8_t out[32];
    ASSERT_EQ(MatterCrypto_SHA256(Text("abc").data(), 3, out), 0);
    EXPECT_EQ(Hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A null pointer is accepted only together with length 0. With length 1 the same call returns
    // -1, as the last test shows.
    ASSERT_EQ(MatterCrypto_SHA256(nullptr, 0, out), 0) << "empty input with no pointer";
    EXPECT_EQ(Hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // HMAC first hashes a key longer than the 64-byte block, so this case takes a path the two
    // short keys do not. The string is kept in a variable because the table stores only a pointer
    // to it.
    const std::string key131(262, 'a');     /* 131 bytes of 0xaa: longer than a block */
    const char *kKey131 = key131.c_str();
    struct {
        const char *key, *data, *mac;
    } cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {kKey131,
         "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const auto &c : cases) {
        Bytes key = FromHex(c.key), data = FromHex(c.data);
        ASSERT_EQ(MatterCrypto_HMAC_SHA256(key.data(), key.size(), data.data(), data.size(), out), 0);
        EXPECT_EQ(Hex(out, 32), c.mac) << "key of " << key.size() << " bytes";
    }
}

TEST(MatterCrypto, HkdfMatchesRfc5869AndOpenssl)
{
    // The lengths call for more than one 32-byte block and a cut at the end: 42 is one whole block
    // and 10 bytes, 82 is two and 18 bytes. An error in chaining the blocks would show from byte
    // 33 on.
    struct {
        const char *ikm, *salt, *info;
        size_t length;
        const char *okm;
    } cases[] = {
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f303132333435"
         "363738393a3b3c3d3e3f404142434445464748494a4b4c4d4e4f",
         "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f808182838485868788898a8b8c8d8e8f909192939495"
         "969798999a9b9c9d9e9fa0a1a2a3a4a5a6a7a8a9aaabacadaeaf",
         "b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5"
         "e6e7e8e9eaebecedeeeff0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
         82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09"
         "b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        /* No salt and no info, as the SPAKE2+ confirmation keys use it. */
        {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto &c : cases) {
        Bytes ikm = FromHex(c.ikm), salt = FromHex(c.salt), info = FromHex(c.info), out(c.length);
        // Empty salt and info go in as null with length 0, the way a caller without them would do
        // it. RFC 5869 then uses 32 zero bytes as the salt.
        ASSERT_EQ(MatterCrypto_HKDF_SHA256(ikm.data(), ikm.size(), salt.empty() ? nullptr : salt.data(), salt.size(),
                                           info.empty() ? nullptr : info.data(), info.size(), out.data(), out.size()),
                  0);
        EXPECT_EQ(Hex(out), c.okm);
    }

    /* The session-key shape: 16-byte key, 32-byte salt, a text info. */
    Bytes key = FromHex("00112233445566778899aabbccddeeff");
    Bytes salt = FromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    Bytes info = Text("VaruRori OwnerTrust v1 session key");
    // Less than a block, exactly one, one and a half, and three blocks with 4 bytes of a fourth,
    // so both edges of the block loop are passed.
    for (size_t length : {1u, 32u, 48u, 100u}) {
        Bytes out(length);
        ASSERT_EQ(MatterCrypto_HKDF_SHA256(key.data(), key.size(), salt.data(), salt.size(), info.data(), info.size(),
                                           out.data(), out.size()),
                  0);
        std::string expected = RunCommand("openssl kdf -keylen " + std::to_string(length) +
                                          " -kdfopt digest:SHA256 -kdfopt hexkey:" + Hex(key) +
                                          " -kdfopt hexsalt:" + Hex(salt) + " -kdfopt hexinfo:" + Hex(info) + " HKDF");
        std::string compact;
        // openssl prints upper-case pairs with colons and a line end, while Hex gives bare lower
        // case. Only the hex digits are kept, lowered. The casts matter because isxdigit and
        // tolower are undefined for negative values.
        for (char ch : expected)
            if (isxdigit((unsigned char)ch))
                compact += (char)tolower((unsigned char)ch);
        EXPECT_EQ(Hex(out), compact) << length << " bytes";
    }
    // HKDF numbers its blocks with one byte, so 255 * 32 = 8160 bytes is the most it can give, and
    // 8161 must fail. The code is -2, unlike the -1 for missing pointers.
    Bytes tooLong(255 * 32 + 1);
    EXPECT_EQ(MatterCrypto_HKDF_SHA256(key.data(), key.size(), nullptr, 0, nullptr, 0, tooLong.data(), tooLong.size()),
              -2)
        << "more than 255 blocks is a library refusal";
}

TEST(MatterCrypto, Pbkdf2MatchesRfc7914)
{
    Bytes out(64);
    // 64 bytes take two blocks of SHA-256 output, so the block counter is tested along with the
    // single iteration. The second vector repeats this with 80000 iterations.
    ASSERT_EQ(MatterCrypto_PBKDF2_HMAC_SHA256(Text("passwd").data(), 6, Text("salt").data(), 4, 1, out.data(), 64), 0);
    EXPECT_EQ(Hex(out), "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c"
                        "71b845b1e30bd509112041d3a19783");
    ASSERT_EQ(MatterCrypto_PBKDF2_HMAC_SHA256(Text("Password").data(), 8, Text("NaCl").data(), 4, 80000, out.data(), 64),
              0);
    EXPECT_EQ(Hex(out), "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b317"
                        "6a272bdebba1d078478f62b397f33c8d");
    // Zero iterations would derive nothing from the password, so the call is refused as a bad
    // argument.
    EXPECT_EQ(MatterCrypto_PBKDF2_HMAC_SHA256(Text("passwd").data(), 6, Text("salt").data(), 4, 0, out.data(), 64), -1)
        << "zero iterations";
}

/* RFC 3610 packet vector 1: 8 header bytes authenticated, 23 encrypted, an
 * 8-byte tag. */
TEST(MatterCrypto, CcmMatchesRfc3610AndReleasesNothingOnAForgery)
{
    Bytes key = FromHex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecf");
    Bytes nonce = FromHex("00000003020100a0a1a2a3a4a5");
    Bytes input = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e");
    // The 31 input bytes are split: the first 8 are authenticated but sent in the open, the other
    // 23 are encrypted. The expected text below is therefore 23 bytes of ciphertext followed by
    // the 8-byte tag.
    Bytes aad(input.begin(), input.begin() + 8), plain(input.begin() + 8, input.end());
    Bytes cipher(plain.size()), tag(8);
    ASSERT_EQ(MatterCrypto_AES128CCM_Encrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                             plain.data(), plain.size(), cipher.data(), tag.data(), tag.size()),
              0);
    EXPECT_EQ(Hex(cipher) + Hex(tag), "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0");

    // Filled with 0xAA so that a decryption that reports success without writing cannot pass.
    Bytes opened(plain.size(), 0xAA);
    ASSERT_EQ(MatterCrypto_AES128CCM_Decrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                             cipher.data(), cipher.size(), tag.data(), tag.size(), opened.data()),
              0);
    EXPECT_EQ(opened, plain);

    // One byte in each input that the tag protects; the associated data and the nonce count as
    // much as the ciphertext. Every field is changed in place and changed back at the end of the
    // loop body, so each case carries exactly one forgery.
    struct {
        const char *what;
        Bytes *field;
        size_t index;
    } forgeries[] = {{"tag", &tag, 7}, {"ciphertext", &cipher, 0}, {"associated data", &aad, 3}, {"nonce", &nonce, 12}};
    for (const auto &f : forgeries) {
        (*f.field)[f.index] ^= 0x01;
        Bytes out(plain.size(), 0xAA);
        EXPECT_EQ(MatterCrypto_AES128CCM_Decrypt(key.data(), nonce.data(), nonce.size(), aad.data(), aad.size(),
                                                 cipher.data(), cipher.size(), tag.data(), tag.size(), out.data()),
                  -4)
            << f.what;
        // out started as 0xAA, so zeros mean that decryption wiped it. A caller that overlooks the
        // -4 then holds no unauthenticated plaintext.
        EXPECT_EQ(out, Bytes(plain.size(), 0)) << "no plaintext after a forged " << f.what;
        (*f.field)[f.index] ^= 0x01;
    }
}

/* RFC 6979 A.2.5: the key pair, then the deterministic signature of
 * "sample"; verification refuses any change. */
TEST(MatterCrypto, EcdsaMatchesRfc6979)
{
    Bytes priv = FromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
    // The public key is computed, not copied in, so the comparison also ties MulG to the RFC's
    // values.
    Bytes pub = MulG(priv);
    EXPECT_EQ(Hex(pub), "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb6"
                        "7903fe1008b8bc99a41ae9e95628bc64f2f1b20c2d7e9f5177a3c294d4462299");
    Bytes message = Text("sample"), signature(64);
    // RFC 6979 derives the nonce from the key and the message, so the signature comes out the same
    // each time and can be compared byte for byte: 32 bytes of r, then 32 of s. A random nonce
    // would fail here even with a valid signature.
    ASSERT_EQ(MatterCrypto_P256_ECDSA_Sign(priv.data(), message.data(), message.size(), signature.data()), 0);
    EXPECT_EQ(Hex(signature), "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
                              "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(pub.data(), message.data(), message.size(), signature.data()), 0);

    Bytes otherMessage = Text("samplf");
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(pub.data(), otherMessage.data(), otherMessage.size(), signature.data()),
              -4);
    // 7G is a proper curve point, so the key is accepted and only the signature fails, with -4.
    Bytes otherKey = MulG(Scalar(7));
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(otherKey.data(), message.data(), message.size(), signature.data()), -4);
    // s must lie in [1, n-1]. With s = 0 the verifier would have to invert zero, so it is refused
    // with -4 as any bad signature.
    Bytes zeroS = signature;
    std::fill(zeroS.begin() + 32, zeroS.end(), 0);
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(pub.data(), message.data(), message.size(), zeroS.data()), -4);
    Bytes badKey = pub;
    // Flipping a bit of y takes the point off the curve. The key itself is refused with -1, which
    // keeps a bad key apart from a signature that does not match.
    badKey[64] ^= 1;
    EXPECT_EQ(MatterCrypto_P256_ECDSA_Verify(badKey.data(), message.data(), message.size(), signature.data()), -1);
}

TEST(MatterCrypto, PointValidRefusesAnythingButAnUncompressedCurvePoint)
{
    // Every refused case but the all-zero one starts from this valid point and changes one
    // property, so the refusal can be put down to that change.
    Bytes g = MulG(Scalar(1));
    struct {
        const char *what;
        Bytes point;
        int expected;
    } cases[] = {
        {"the base point", g, 0},
        {"compressed, even y", [&] { Bytes p = g; p[0] = 0x02; return p; }(), -1},
        {"compressed, odd y", [&] { Bytes p = g; p[0] = 0x03; return p; }(), -1},
        {"hybrid", [&] { Bytes p = g; p[0] = 0x06; return p; }(), -1},
        {"first byte 0x00 (infinity)", [&] { Bytes p(65, 0); return p; }(), -1},
        {"off the curve", [&] { Bytes p = g; p[64] ^= 0x01; return p; }(), -1},
        {"x not reduced (x = p)",
         [&] {
             // Writes the field prime p over x and leaves y alone. Coordinates have to be below p;
             // accepting p as another spelling of 0 would give one point several encodings.
             Bytes p = g;
             Bytes prime = FromHex("ffffffff00000001000000000000000000000000ffffffffffffffffffffffff");
             std::copy(prime.begin(), prime.end(), p.begin() + 1);
             return p;
         }(),
         -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MatterCrypto_P256_PointValid(c.point.data()), c.expected) << c.what;

    /* A compressed share passed to the arithmetic is refused the same way. */
    Bytes compressed = g, out(65);
    compressed[0] = 0x02;
    // The bad point is tried as the second operand of the addition and the first of the
    // subtraction, so a check on one side only would not be enough. Each call returns -1 before
    // any arithmetic result is used.
    EXPECT_EQ(MatterCrypto_P256_Mul(Scalar(2).data(), compressed.data(), out.data()), -1);
    EXPECT_EQ(MatterCrypto_P256_PointAdd(g.data(), compressed.data(), out.data()), -1);
    EXPECT_EQ(MatterCrypto_P256_PointSub(compressed.data(), g.data(), out.data()), -1);
    EXPECT_EQ(MatterCrypto_P256_ECDH(Scalar(2).data(), compressed.data(), out.data()), -1);
}

TEST(MatterCrypto, ScalarReduceTakesTheIntegerModuloTheOrder)
{
    // Inputs of any length are read as big-endian integers. Around the order: n gives 0, n + 1
    // gives 1, and n - 1 stays as it is. Eight leading zero bytes do not change the value, a
    // single byte 05 is padded to 32 bytes, and an empty input is 0. The 80 digits of f are 40
    // bytes, so they really need a reduction of a number longer than the order.
    struct {
        std::string input, expected;
    } cases[] = {
        {"0000000000000000" + kOrder, std::string(64, '0')},                  /* 40 bytes equal to n */
        {kOrder, std::string(64, '0')},
        {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552", std::string(63, '0') + "1"},
        {"ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550",
         "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"},
        {std::string(80, 'f'), "fffffffe00000001431905529c0166cd22159165b6faae70f756a571fc632550"},   /* python */
        {"05", std::string(63, '0') + "5"},
        {"", std::string(64, '0')},
    };
    for (const auto &c : cases) {
        Bytes in = FromHex(c.input);
        uint8_t out[32];
        // The 0xEE fill shows that all 32 bytes are written, leading zeros included, even for the
        // one-byte and the empty input.
        memset(out, 0xEE, sizeof(out));
        ASSERT_EQ(MatterCrypto_P256_ScalarReduce(in.empty() ? nullptr : in.data(), in.size(), out), 0) << c.input;
        EXPECT_EQ(Hex(out, 32), c.expected) << c.input;
    }
}

/* Sums and products checked against multiples of G, whose values the
 * RFC 6979 key pair above ties to an outside oracle. */
TEST(MatterCrypto, PointArithmeticAgreesWithMultiplesOfG)
{
    Bytes g2 = MulG(Scalar(2)), g3 = MulG(Scalar(3)), out(65);
    ASSERT_EQ(MatterCrypto_P256_PointAdd(g2.data(), g3.data(), out.data()), 0);
    EXPECT_EQ(out, MulG(Scalar(5)));
    // 2G - 3G is -G, which equals (n - 1)G, the multiple it is compared with.
    ASSERT_EQ(MatterCrypto_P256_PointSub(g2.data(), g3.data(), out.data()), 0);
    EXPECT_EQ(out, MulG(FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"))) << "-G";
    // Adding a point to itself needs the doubling formula: the ordinary slope divides by the
    // difference of the x values, which is zero here.
    ASSERT_EQ(MatterCrypto_P256_PointAdd(g2.data(), g2.data(), out.data()), 0) << "a doubling";
    EXPECT_EQ(out, MulG(Scalar(4)));
    ASSERT_EQ(MatterCrypto_P256_Mul(Scalar(3).data(), g2.data(), out.data()), 0);
    EXPECT_EQ(out, MulG(Scalar(6)));

    /* Results at infinity have no 65-byte form. */
    Bytes minusG2 = MulG(FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc63254f"));
    // 2G - 2G, and 2G + (n - 2)G = nG, both end at infinity. That is an arithmetic outcome and not
    // a malformed point, hence -2 and not -1.
    EXPECT_EQ(MatterCrypto_P256_PointSub(g2.data(), g2.data(), out.data()), -2);
    EXPECT_EQ(MatterCrypto_P256_PointAdd(g2.data(), minusG2.data(), out.data()), -2);
    /* Scalars outside [1, n-1] are not multiplied. */
    EXPECT_EQ(MatterCrypto_P256_MulG(Scalar(0).data(), out.data()), -2);
    // n times G would be infinity just as 0 times G is, so both ends of the range are refused
    // alike.
    EXPECT_EQ(MatterCrypto_P256_MulG(FromHex(kOrder).data(), out.data()), -2);
}

TEST(MatterCrypto, KeyPairsEcdhAndRandomness)
{
    Bytes shared(32);
    Bytes g3 = MulG(Scalar(3));
    ASSERT_EQ(MatterCrypto_P256_ECDH(Scalar(2).data(), g3.data(), shared.data()), 0);
    // The first two hex digits are the 0x04 prefix; the next 64 are x. The shared secret is x
    // alone, 32 bytes, without prefix or y.
    EXPECT_EQ(Hex(shared), Hex(MulG(Scalar(6))).substr(2, 64)) << "the x coordinate of 2*3*G";

    // A key pair is 97 bytes in one buffer: the private scalar in the first 32, the 65-byte public
    // point behind it. That is why the calls below pass a as a scalar and a + 32 as a point.
    uint8_t a[97], b[97], ab[32], ba[32], pub[65];
    ASSERT_EQ(MatterCrypto_P256_GenerateKeypair(a), 0);
    ASSERT_EQ(MatterCrypto_P256_GenerateKeypair(b), 0);
    ASSERT_EQ(MatterCrypto_P256_MulG(a, pub), 0);
    EXPECT_EQ(Hex(pub, 65), Hex(a + 32, 65)) << "the public half is the private half times G";
    ASSERT_EQ(MatterCrypto_P256_ECDH(a, b + 32, ab), 0);
    ASSERT_EQ(MatterCrypto_P256_ECDH(b, a + 32, ba), 0);
    // Each side combines its own private half with the other's public half, and both must reach
    // the same secret.
    EXPECT_EQ(Hex(ab, 32), Hex(ba, 32));
    EXPECT_NE(Hex(a, 32), Hex(b, 32));

    /* More than one generator request's worth, and scalars that differ. */
    Bytes r1(3000), r2(3000);
    ASSERT_EQ(MatterCrypto_RandomBytes(r1.data(), r1.size()), 0);
    ASSERT_EQ(MatterCrypto_RandomBytes(r2.data(), r2.size()), 0);
    EXPECT_NE(r1, r2);
    // The request is split when it is longer than the generator gives at once. An implementation
    // that filled only the first part would leave these last 32 bytes at zero.
    EXPECT_NE(Bytes(r1.end() - 32, r1.end()), Bytes(32, 0)) << "the tail past the first request is filled";
    uint8_t s1[32], s2[32], point[65];
    ASSERT_EQ(MatterCrypto_P256_RandomScalar(s1), 0);
    ASSERT_EQ(MatterCrypto_P256_RandomScalar(s2), 0);
    EXPECT_NE(Hex(s1, 32), Hex(s2, 32));
    // MulG returns -2 for 0 and for n, as tested above, so its success is the range check.
    EXPECT_EQ(MatterCrypto_P256_MulG(s1, point), 0) << "a random scalar lies in [1, n-1]";

    /* After a dispose the generator seeds itself again on first use. */
    MatterCrypto_Dispose();
    // No Initialize stands between the dispose and this call, so the call itself has to seed the
    // generator. Its first 64 bytes must differ from those of the first run.
    ASSERT_EQ(MatterCrypto_RandomBytes(r2.data(), 64), 0);
    EXPECT_NE(Bytes(r2.begin(), r2.begin() + 64), Bytes(r1.begin(), r1.begin() + 64));
    EXPECT_EQ(MatterCrypto_Initialize(), 0) << "already seeded";
}

TEST(MatterCrypto, MissingPointersAreRefused)
{
    // k serves as key, nonce, scalar and data in turn. Its first byte is 1, so as a scalar it is
    // nonzero and below n, and a -1 cannot come from its value. o is large enough for a whole key
    // pair, and o + 40 keeps the tag apart from the ciphertext.
    uint8_t k[32] = {1}, o[97];
    Bytes g = MulG(Scalar(1));
    const uint8_t *G = g.data();
    // The calls run while the table is being built and share o, so only their return codes mean
    // anything. Each missing pointer comes with a nonzero length where there is one, since null
    // with length 0 is allowed. G - G would give -2 for infinity, so the -1 expected for PointSub
    // shows that pointers are checked first.
    struct {
        const char *what;
        int result;
    } cases[] = {
        {"RandomBytes", MatterCrypto_RandomBytes(nullptr, 1)},
        {"SHA256 data", MatterCrypto_SHA256(nullptr, 1, o)},
        {"SHA256 out", MatterCrypto_SHA256(k, 1, nullptr)},
        {"HMAC key", MatterCrypto_HMAC_SHA256(nullptr, 1, k, 1, o)},
        {"HKDF salt", MatterCrypto_HKDF_SHA256(k, 16, nullptr, 4, nullptr, 0, o, 32)},
        {"PBKDF2 out", MatterCrypto_PBKDF2_HMAC_SHA256(k, 4, k, 4, 1, nullptr, 32)},
        {"CCM key", MatterCrypto_AES128CCM_Encrypt(nullptr, k, 13, nullptr, 0, k, 4, o, o + 40, 8)},
        {"CCM tag", MatterCrypto_AES128CCM_Decrypt(k, k, 13, nullptr, 0, k, 4, nullptr, 8, o)},
        {"CCM plaintext", MatterCrypto_AES128CCM_Encrypt(k, k, 13, nullptr, 0, nullptr, 4, o, o + 40, 8)},
        {"MulG", MatterCrypto_P256_MulG(nullptr, o)},
        {"Mul point", MatterCrypto_P256_Mul(k, nullptr, o)},
        {"PointAdd", MatterCrypto_P256_PointAdd(G, nullptr, o)},
        {"PointSub", MatterCrypto_P256_PointSub(G, G, nullptr)},
        {"ScalarReduce", MatterCrypto_P256_ScalarReduce(nullptr, 40, o)},
        {"PointValid", MatterCrypto_P256_PointValid(nullptr)},
        {"RandomScalar", MatterCrypto_P256_RandomScalar(nullptr)},
        {"GenerateKeypair", MatterCrypto_P256_GenerateKeypair(nullptr)},
        {"ECDH", MatterCrypto_P256_ECDH(nullptr, G, o)},
        {"Sign", MatterCrypto_P256_ECDSA_Sign(k, nullptr, 3, o)},
        {"Verify", MatterCrypto_P256_ECDSA_Verify(G, k, 3, nullptr)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.result, -1) << c.what;
}
