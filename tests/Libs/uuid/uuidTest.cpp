#include "Libs/uuid/uuid.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string.h>
#include <set>
#include <string>

static const uint8_t kSample[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
static const char kSampleText[] = "01234567-89ab-cdef-fedc-ba9876543210";

static std::string Text(const uuid &u)
{
    char text[UUID_STRING_SIZE];
    uuid_ToString(u.data, text);
    return text;
}

TEST(uuid, RecordKeepsDataFirstAndItsTextInStep)
{
    uuid u;
    EXPECT_EQ((void *)uuid_GetData(&u), (void *)&u);
    uuid_Set(&u, kSample);
    EXPECT_STREQ(u.text, kSampleText);

    char text[40];
    memset(text, 'X', sizeof(text));
    EXPECT_EQ(uuid_ToString(kSample, text), 0);
    EXPECT_STREQ(text, kSampleText);
    memset(text, 'X', sizeof(text));
    EXPECT_EQ(uuid_ToStringEx(kSample, text), 0);
    EXPECT_STREQ(text, "0123456789abcdeffedcba9876543210");

    /* Only the first four bytes change; the text follows. */
    const uint8_t four[4] = {0xAA, 0xBB, 0xCC, 0xDD};
    uuid_SetData(&u, four, 4);
    EXPECT_STREQ(u.text, "aabbccdd-89ab-cdef-fedc-ba9876543210");
    uint8_t twenty[20];
    memset(twenty, 0x11, sizeof(twenty));
    uuid_SetData(&u, twenty, 20);
    EXPECT_STREQ(u.text, "11111111-1111-1111-1111-111111111111");

    u.data[15] = 0x99;      /* a raw change needs uuid_Update */
    uuid_Update(&u);
    EXPECT_STREQ(u.text, "11111111-1111-1111-1111-111111111199");

    uuid copy;
    uuid_Copy(&copy, &u);
    EXPECT_STREQ(copy.text, u.text);
    EXPECT_EQ(uuid_Compare(&copy, &u), 0);
    uint8_t exported[16];
    uuid_Export(exported, &u);
    EXPECT_EQ(0, memcmp(exported, u.data, 16));

    uuid_Clear(&u);
    EXPECT_STREQ(u.text, "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(uuid_IsEmpty(&u), 1);
    EXPECT_EQ(uuid_IsEmpty(kSample), 0);
}

TEST(uuid, CompareAndValidateData)
{
    uuid a, b;
    uuid_Set(&a, kSample);
    uuid_Set(&b, kSample);
    b.data[0] = 0x02;
    EXPECT_LT(uuid_Compare(&a, &b), 0);
    EXPECT_GT(uuid_Compare(&b, &a), 0);
    b.data[0] = 0x01;
    b.data[15] = 0x00;
    EXPECT_GT(uuid_Compare(&a, &b), 0) << "byte order, the last byte counts too";

    const uint8_t zero[16] = {0};
    EXPECT_EQ(uuid_ValidateData(kSample, 16), 1);
    EXPECT_EQ(uuid_ValidateData(kSample, 15), 0);
    EXPECT_EQ(uuid_ValidateData(kSample, 17), 0);
    EXPECT_EQ(uuid_ValidateData(zero, 16), 0);
    EXPECT_EQ(uuid_ValidateData(nullptr, 16), 0);
}

struct ParseCase {
    const char *text;
    int parseL;         /* uuid_ParseL */
    int parse;          /* uuid_Parse */
};

TEST(uuid, ParsingTakesTheFirst36CharactersOfEitherCase)
{
    const ParseCase cases[] = {
        {"01234567-89ab-cdef-fedc-ba9876543210", 36, 0},
        {"01234567-89AB-CDEF-FEDC-BA9876543210", 36, 0},
        {"01234567-89ab-cdef-fedc-ba9876543210)", 36, 0},
        {"01234567-89ab-cdef-fedc-ba9876543210 and more", 36, 0},
        {"0123456789ab-cdef-0123-456789abcdef0", -2, 1},      /* no dash at 8, 13, 18, 23 */
        {"01234567-89ab-cdef-fedc-ba98765432", -1, 1},        /* 34 characters */
        {"", -1, 1},
        {"01234567-89ab-cdef-fedc-ba98765432zz", -3, 1},
        {"0123x567-89ab-cdef-fedc-ba9876543210", -3, 1},
        {"0123456789abcdefff-0011223344556677x", 33, 1},     /* one dash is enough to try */
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        uuid u;
        uuid_Clear(&u);
        EXPECT_EQ(uuid_ParseL(&u, c.text), c.parseL);
        EXPECT_EQ(u.text, Text(u)) << "text out of step with the data";
        uuid v;
        uuid_Clear(&v);
        EXPECT_EQ(uuid_Parse(&v, c.text), c.parse);
        EXPECT_EQ(uuid_tryParse(&v, c.text), c.parse == 0 ? 1 : 0);
        if (c.parse == 0) {
            EXPECT_EQ(0, memcmp(v.data, kSample, 16));
            EXPECT_STREQ(v.text, kSampleText) << "the text is always lower case";
        }
    }
    uuid u;
    EXPECT_EQ(uuid_ParseL(&u, nullptr), -1);
    EXPECT_EQ(uuid_Parse(&u, nullptr), 1);
}

TEST(uuid, ValidateWantsExactlyTheDashedPattern)
{
    struct {
        const char *text;
        int valid;
    } cases[] = {
        {"01234567-89ab-cdef-fedc-ba9876543210", 1},
        {"01234567-89AB-CDEF-FEDC-BA9876543210", 1},
        {"01234567-89ab-cdef-fedc-ba9876543210)", 0},
        {"01234567-89ab-cdef-fedc-ba987654321", 0},
        {"0123456789ab-cdef-0123-456789abcdef0", 0},
        {"01234567-89ab-cdef-fedc-ba98765432g0", 0},
        {"01234567+89ab-cdef-fedc-ba9876543210", 0},
        {" 1234567-89ab-cdef-fedc-ba9876543210", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(uuid_Validate(c.text), c.valid) << c.text;
    EXPECT_EQ(uuid_Validate(nullptr), 0);
}

TEST(uuid, GenerateMakesDistinctVersion4Ids)
{
    std::set<std::string> seen;
    for (int i = 0; i < 500; i++) {
        uuid u;
        uuid_Generate(&u);
        EXPECT_EQ(u.data[6] >> 4, 4);
        EXPECT_EQ(u.data[8] & 0xC0, 0x80);
        EXPECT_EQ(std::string(u.text), Text(u));
        EXPECT_EQ(uuid_Validate(u.text), 1);
        seen.insert(u.text);
    }
    EXPECT_EQ(seen.size(), 500u);
}

TEST(uuid, HashIsTheUnchangedMd5OfTheText)
{
    uuid u;
    EXPECT_EQ(uuid_GenerateHash(&u, "abc"), 0);
    EXPECT_STREQ(u.text, "90015098-3cd2-4fb0-d696-3f7d28e17f72");
    EXPECT_EQ(uuid_GenerateHash(&u, ""), 0);
    EXPECT_STREQ(u.text, "d41d8cd9-8f00-b204-e980-0998ecf8427e");
    EXPECT_EQ(uuid_GenerateHash(&u, nullptr), -1);
    EXPECT_EQ(uuid_GenerateHash(nullptr, "abc"), -1);
}

TEST(uuid, Version5MatchesTheRfcExamples)
{
    const uint8_t zero[16] = {0};
    uuid u;
    EXPECT_EQ(uuid_GenerateV5(&u, zero, "abc", 3), 0);
    EXPECT_STREQ(u.text, "b01d8779-68c6-576d-bef4-26488c9c9223");

    /* RFC 9562, appendix A.4: the DNS namespace and "www.example.com". */
    uuid dns;
    ASSERT_EQ(uuid_Parse(&dns, "6ba7b810-9dad-11d1-80b4-00c04fd430c8"), 0);
    EXPECT_EQ(uuid_GenerateV5(&u, dns.data, "www.example.com", 15), 0);
    EXPECT_STREQ(u.text, "2ed6657d-e927-568b-95e1-2665a8aea6a2");
}

TEST(uuid, Version5MatchesPythonAndRefusesBadArguments)
{
    const char *names[] = {"", "a", "network-code-12345", "\xc3\xa5\xc3\xa4\xc3\xb6"};
    uuid ns;
    uuid_Set(&ns, kSample);
    for (const char *name : names) {
        SCOPED_TRACE(name);
        int status = -1;
        std::string script = std::string("import uuid,sys; print(uuid.uuid5(uuid.UUID(\"") + kSampleText +
                             "\"), bytes.fromhex(sys.argv[1]).decode()))";
        std::string hex;
        char pair[3];
        for (const char *p = name; *p; p++) {
            snprintf(pair, sizeof(pair), "%02x", (uint8_t)*p);
            hex += pair;
        }
        std::string expected = RunCommand("/usr/bin/python3 -c '" + script + "' '" + hex + "'", &status);
        ASSERT_EQ(status, 0);
        expected = expected.substr(0, 36);
        uuid u;
        ASSERT_EQ(uuid_GenerateV5(&u, ns.data, name, (int)strlen(name)), 0);
        EXPECT_EQ(std::string(u.text), expected);
    }

    uuid u;
    uuid empty;
    EXPECT_EQ(uuid_GenerateV5(&empty, ns.data, nullptr, 0), 0) << "no name bytes with length 0";
    EXPECT_EQ(uuid_GenerateV5(&u, ns.data, "", 0), 0);
    EXPECT_EQ(uuid_Compare(&u, &empty), 0);
    EXPECT_EQ(uuid_GenerateV5(nullptr, ns.data, "a", 1), -1);
    EXPECT_EQ(uuid_GenerateV5(&u, nullptr, "a", 1), -1);
    EXPECT_EQ(uuid_GenerateV5(&u, ns.data, "a", -1), -1);
    EXPECT_EQ(uuid_GenerateV5(&u, ns.data, nullptr, 1), -1);
}
