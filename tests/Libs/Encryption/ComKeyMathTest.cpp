/* The arithmetic back end the build installed, as libtomcrypt reaches it
 * through its descriptor: the prime test key generation relies on and the
 * random numbers it asks for. openssl says which numbers are prime. */
#include "Libs/Encryption/ComKey.h"

#include "KeyOracle.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Number {
    Number() { EXPECT_EQ(CRYPT_OK, ltc_mp.init(&value)); }
    ~Number() { ltc_mp.deinit(value); }
    void *value = nullptr;
};

int IsPrime(const std::string &hex)
{
    Number n;
    EXPECT_EQ(CRYPT_OK, ltc_mp.read_radix(n.value, hex.c_str(), 16)) << hex;
    int answer = -1;
    EXPECT_EQ(CRYPT_OK, ltc_mp.isprime(n.value, 0, &answer)) << hex;
    return answer;
}

std::string Trim(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

TEST(ComKeyMath, PrimeTestAgreesWithOpenssl)
{
    ASSERT_EQ(0, YRL_RSA_InitializeLib());
    std::string p1024 = Trim(Oracle("openssl prime -generate -bits 1024 -hex"));
    std::string p512a = Trim(Oracle("openssl prime -generate -bits 512 -hex"));
    std::string p512b = Trim(Oracle("openssl prime -generate -bits 512 -hex"));
    /* p*q and p*p: what a generator meets among its candidates. */
    std::string pq = Trim(Oracle("python3 -c 'print(format(0x" + p512a + " * 0x" + p512b + ", \"x\"))'"));
    std::string pp = Trim(Oracle("python3 -c 'print(format(0x" + p512a + " ** 2, \"x\"))'"));
    struct Case {
        std::string hex;
        int prime;
        const char *what;
    } cases[] = {
        {p1024, LTC_MP_YES, "1024-bit prime"},
        {p512a, LTC_MP_YES, "512-bit prime"},
        {"7fffffffffffffffffffffffffffffff", LTC_MP_YES, "2^127 - 1"},
        {"1ffffffffffffffffffffff", LTC_MP_YES, "2^89 - 1"},
        {"2", LTC_MP_YES, "2"},
        {pq, LTC_MP_NO, "product of two 512-bit primes"},
        {pp, LTC_MP_NO, "square of a prime"},
        {"231", LTC_MP_NO, "561, a Carmichael number"},
        {"bfa17dc7", LTC_MP_NO, "3215031751, strong pseudoprime to 2, 3, 5, 7"},
        {"351591274f9af9fb", LTC_MP_NO, "strong pseudoprime to the primes up to 23"},
        {"100000000000000000000000000000001", LTC_MP_NO, "2^128 + 1"},
        {"1", LTC_MP_NO, "1"},
        {"0", LTC_MP_NO, "0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.prime, IsPrime(c.hex)) << c.what;
}

TEST(ComKeyMath, RandomNumbersHaveTheAskedDigitsAndDiffer)
{
    ASSERT_EQ(0, YRL_RSA_InitializeLib());
    for (int digits : {1, 4, 33}) {
        Number a, b;
        ASSERT_EQ(CRYPT_OK, ltc_mp.rand(a.value, digits));
        ASSERT_EQ(CRYPT_OK, ltc_mp.rand(b.value, digits));
        int bits = digits * ltc_mp.bits_per_digit;
        for (void *n : {a.value, b.value}) {
            EXPECT_LE(ltc_mp.count_bits(n), bits) << digits;
            EXPECT_GT(ltc_mp.count_bits(n), bits - ltc_mp.bits_per_digit) << digits;
        }
        EXPECT_NE(LTC_MP_EQ, ltc_mp.compare(a.value, b.value)) << digits;
    }
}

/* The descriptor in use is the one the build chose and names. */
TEST(ComKeyMath, InstalledDescriptorIsTheChosenOne)
{
    ASSERT_EQ(0, YRL_RSA_InitializeLib());
#if VEXA_MATH_GMP
    EXPECT_STREQ("GMP", ComKey_MathName());
    EXPECT_STREQ("GNU MP", ltc_mp.name);
#else
    EXPECT_STREQ("libtommath", ComKey_MathName());
    EXPECT_STREQ("LibTomMath", ltc_mp.name);
#endif
}
