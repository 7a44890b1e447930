#include "Libs/HTTP/SimpleHTTPAuth.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

std::string Param(const std::string &header, const std::string &name)
{
    char out[400];
    if (SimpleHTTPAuth_DigestParam(header.c_str(), name.c_str(), out, sizeof(out)) != 0)
        return "<none>";
    return out;
}

TEST(SimpleHTTPAuthTest, BasicCredentialsAreBase64OfUserColonPassword)
{
    const struct {
        const char *user, *password, *expected;
    } cases[] = {
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},    /* RFC 7617 */
        {"test", "123\xC2\xA3", "Basic dGVzdDoxMjPCow=="},                   /* RFC 7617, UTF-8 */
        {nullptr, nullptr, "Basic Og=="},
        {"u", "", "Basic dTo="},
    };
    for (const auto &c : cases) {
        char out[128];
        ASSERT_EQ(SimpleHTTPAuth_BuildBasic(c.user, c.password, out, sizeof(out)), 0);
        EXPECT_STREQ(out, c.expected);
    }
    char small[8];
    EXPECT_EQ(SimpleHTTPAuth_BuildBasic("Aladdin", "open sesame", small, sizeof(small)), -1)
        << "a header that does not fit is refused, never cut";
    EXPECT_STREQ(small, "");
}

/* The worked examples of RFC 2617 section 3.5 and RFC 7616 section 3.9.1,
 * answered with the client nonce of the example. */
TEST(SimpleHTTPAuthTest, DigestResponsesMatchTheRfcExamples)
{
    const struct {
        const char *name, *user, *password, *challenge, *cnonce, *response;
    } cases[] = {
        {"RFC 2617 MD5", "Mufasa", "Circle Of Life",
         "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
         "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
         "0a4f113b", "6629fae49393a05397450978507c4ef1"},
        {"RFC 7616 MD5", "Mufasa", "Circle of Life",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
        {"RFC 7616 SHA-256", "Mufasa", "Circle of Life",
         "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=SHA-256, "
         "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", "
         "opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
         "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const auto &c : cases) {
        char out[700];
        ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx(c.user, c.password, "GET", "/dir/index.html", c.challenge, 1, c.cnonce,
                                               out, sizeof(out)),
                  0)
            << c.name;
        std::string header = out;
        EXPECT_EQ(Param(header, "response"), c.response) << c.name;
        EXPECT_EQ(Param(header, "username"), c.user) << c.name;
        EXPECT_EQ(Param(header, "uri"), "/dir/index.html") << c.name;
        EXPECT_EQ(Param(header, "nc"), "00000001") << c.name;
        EXPECT_EQ(Param(header, "qop"), "auth") << c.name;
        EXPECT_EQ(Param(header, "cnonce"), c.cnonce) << c.name;
        EXPECT_EQ(Param(header, "opaque"), Param(c.challenge, "opaque")) << c.name;
    }
}

/* The -sess forms and the no-qop form have no RFC example; Python's
 * hashlib computes them from the RFC 7616 definitions. */
TEST(SimpleHTTPAuthTest, SessionAndNoQopFormsMatchHashlib)
{
    const struct {
        const char *algorithm, *hash;
        bool qop;
        bool sess;
    } cases[] = {{"MD5-sess", "md5", true, true}, {"SHA-256-sess", "sha256", true, true},
                 {"SHA-256", "sha256", false, false}, {nullptr, "md5", false, false}};
    for (const auto &c : cases) {
        std::string challenge = "Digest realm=\"r@h\", nonce=\"n0nce\"";
        if (c.qop)
            challenge += ", qop=\"auth\"";
        if (c.algorithm)
            challenge += std::string(", algorithm=") + c.algorithm;
        char out[700];
        ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("u", "p w", "GET", "/a?b=1", challenge.c_str(), 2, "c0ffee", out,
                                               sizeof(out)),
                  0);
        std::string script = std::string("import hashlib\nH=lambda s: hashlib.") + c.hash +
                             "(s.encode()).hexdigest()\n"
                             "ha1=H('u:r@h:p w')\n" +
                             (c.sess ? "ha1=H(ha1+':n0nce:c0ffee')\n" : "") + "ha2=H('GET:/a?b=1')\n" +
                             (c.qop ? "print(H(ha1+':n0nce:00000002:c0ffee:auth:'+ha2))\n" : "print(H(ha1+':n0nce:'+ha2))\n");
        int status = -1;
        std::string expected = RunCommand("/usr/bin/python3 -c \"$(cat <<'PY'\n" + script + "PY\n)\"", &status);
        ASSERT_EQ(status, 0);
        expected.erase(expected.find_last_not_of("\n") + 1);
        EXPECT_EQ(Param(out, "response"), expected) << (c.algorithm ? c.algorithm : "none");
        if (!c.qop) {
            EXPECT_EQ(std::string(out).find("qop"), std::string::npos);
        }
    }
}

TEST(SimpleHTTPAuthTest, DigestHeaderShapeWithAndWithoutQop)
{
    char out[700];
    const char *withQop = "Digest realm=\"r\", nonce=\"abc\", qop=\"auth,auth-int\"";
    ASSERT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/x", withQop, 0, out, sizeof(out)), 0);
    std::regex shape("Digest username=\"u\", realm=\"r\", nonce=\"abc\", uri=\"/x\", response=\"[0-9a-f]{32}\", "
                     "qop=auth, nc=00000001, cnonce=\"[0-9a-f]{16}\"");
    EXPECT_TRUE(std::regex_match(out, shape)) << out;

    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/x", "Digest realm=\"r\", nonce=\"abc\"", 1, "c", out,
                                           sizeof(out)),
              0);
    EXPECT_TRUE(std::regex_match(out, std::regex("Digest username=\"u\", realm=\"r\", nonce=\"abc\", uri=\"/x\", "
                                                 "response=\"[0-9a-f]{32}\"")))
        << out;

    ASSERT_EQ(SimpleHTTPAuth_BuildDigestEx("u", "p", "GET", "/x",
                                           "Digest realm=\"r\", nonce=\"abc\", opaque=\"op\", algorithm=md5", 1, "c",
                                           out, sizeof(out)),
              0);
    EXPECT_TRUE(std::regex_match(out, std::regex(".*response=\"[0-9a-f]{32}\", opaque=\"op\", algorithm=md5"))) << out;
}

TEST(SimpleHTTPAuthTest, EveryAnswerHasAFreshClientNonce)
{
    const char *challenge = "Digest realm=\"r\", nonce=\"abc\", qop=auth";
    char a[700], b[700];
    ASSERT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", challenge, 1, a, sizeof(a)), 0);
    ASSERT_EQ(SimpleHTTPAuth_BuildDigest("u", "p", "GET", "/", challenge, 1, b, sizeof(b)), 0);
    EXPECT_NE(Param(a, "cnonce"), Param(b, "cnonce"));
    EXPECT_NE(Param(a, "response"), Param(b, "response"));
}

TEST(SimpleHTTPAuthTest, RefusedChallengesAndValues)
{
    const struct {
        const char *challenge, *user, *uri;
        uint32_t size;
        int code;
    } cases[] = {
        {"Digest nonce=\"abc\"", "u", "/", 700, -1},
        {"Digest realm=\"r\"", "u", "/", 700, -2},
        {"Digest realm=\"open, nonce=abc", "u", "/", 700, -1},
        {"Digest realm=\"r\", cnonce=\"x\"", "u", "/", 700, -2},
        {"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", "u", "/", 700, -3},
        {"Digest realm=\"r\", nonce=\"n\", qop=auth", "u", "/", 60, -4},
        {"Digest realm=\"r\", nonce=\"n\", qop=auth", "u", "/", 110, -4},   /* fits only without the qop part */
        {"Digest realm=\"r\", nonce=\"n\"", "a\"b", "/", 700, -5},
        {"Digest realm=\"r\", nonce=\"n\"", "u", "/a\r\nX: y", 700, -5},
    };
    for (const auto &c : cases) {
        char out[700] = "junk";
        EXPECT_EQ(SimpleHTTPAuth_BuildDigestEx(c.user, "p", "GET", c.uri, c.challenge, 1, "cn", out, c.size), c.code)
            << c.challenge;
        EXPECT_STREQ(out, "") << c.challenge;
    }
}

TEST(SimpleHTTPAuthTest, ParameterLookup)
{
    const char *challenge = "cnonce=\"wrong\", nonce = \"right\",realm=plain,stale=FALSE\r\nx";
    EXPECT_EQ(Param(challenge, "nonce"), "right") << "not taken from cnonce";
    EXPECT_EQ(Param(challenge, "realm"), "plain");
    EXPECT_EQ(Param(challenge, "stale"), "FALSE") << "an unquoted value ends at CR";
    EXPECT_EQ(Param(challenge, "opaque"), "<none>");
    EXPECT_EQ(Param("realmx=1, realm=\"r\"", "realm"), "r") << "a longer name is not the parameter";
    char small[4];
    ASSERT_EQ(SimpleHTTPAuth_DigestParam("nonce=\"abcdef\"", "nonce", small, sizeof(small)), 0);
    EXPECT_STREQ(small, "abc");

    char hex[33];
    SimpleHTTPAuth_MD5Hex("abc", hex);
    EXPECT_STREQ(hex, "900150983cd24fb0d6963f7d28e17f72");   /* RFC 1321 */
}

}  // namespace
