#include "Libs/HTTP/yuarel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Part(const char *p)
{
    return p ? p : "<none>";
}

struct SplitCase {
    const char *url;
    const char *scheme, *user, *password, *host;
    int port;
    const char *path, *query, *fragment;
};

TEST(yuarelTest, SplitsUrlsIntoTheirParts)
{
    const SplitCase cases[] = {
        {"http://h/a/b?x=1#f", "http", nullptr, nullptr, "h", 80, "a/b", "x=1", "f"},
        {"https://example.org", "https", nullptr, nullptr, "example.org", 443, nullptr, nullptr, nullptr},
        {"https://example.org:8080/p", "https", nullptr, nullptr, "example.org", 8080, "p", nullptr, nullptr},
        {"http://u:p@host.lan:81/x", "http", "u", "p", "host.lan", 81, "x", nullptr, nullptr},
        {"ftp://host.lan/", "ftp", nullptr, nullptr, "host.lan", 80, "", nullptr, nullptr},
        {"http://h.example?q=1", "http", nullptr, nullptr, "h.example", 80, nullptr, "q=1", nullptr},
        /* The fragment is cut first, so a "?" after "#" is no query. */
        {"http://h.example/p#a?b", "http", nullptr, nullptr, "h.example", 80, "p", nullptr, "a?b"},
        /* "@" and ":" in the path belong to the path. */
        {"http://h.example/a@b:c", "http", nullptr, nullptr, "h.example", 80, "a@b:c", nullptr, nullptr},
        {"/relative/path?k=v", nullptr, nullptr, nullptr, nullptr, 80, "relative/path", "k=v", nullptr},
    };
    for (const SplitCase &c : cases) {
        yuarel url;
        ASSERT_EQ(yuarel_init(&url, c.url), 0) << c.url;
        EXPECT_EQ(Part(url.scheme), Part(c.scheme)) << c.url;
        EXPECT_EQ(Part(url.username), Part(c.user)) << c.url;
        EXPECT_EQ(Part(url.password), Part(c.password)) << c.url;
        EXPECT_EQ(Part(url.host), Part(c.host)) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(Part(url.path), Part(c.path)) << c.url;
        EXPECT_EQ(Part(url.query), Part(c.query)) << c.url;
        EXPECT_EQ(Part(url.fragment), Part(c.fragment)) << c.url;
        yuarel_dispose(&url);
        yuarel_dispose(&url);
    }
}

TEST(yuarelTest, RefusesWhatDoesNotSplitOrCouldInjectAHeader)
{
    const struct {
        const char *url;
        int code;
    } cases[] = {
        {nullptr, -1},
        {"http://h", -2},                      /* 8 characters */
        {"http:/host.lan/x", -4},              /* ":" not followed by "//" */
        {"://host.lan/x", -4},                 /* empty scheme */
        {"host.lan.example", -4},              /* no ":" at all */
        {"http:///path/x", -4},                /* empty host */
        {"http://", -2},
        {"http://u@host.lan/", -4},            /* user without ":" */
        {"http://@host.lan/", -4},             /* "@" first */
        {"http://host.lan:/x", -4},            /* empty port */
        {"http://host.lan:8o/x", -4},          /* not a number */
        {"http://host.lan:65536/x", -4},
        {"http://host.lan:0/x", -4},
        {"http://:80/xxxxx", -4},              /* port without a host */
        {"http://host.lan/a\r\nX-Evil: 1", -4},
        {"http://host.lan/a b", -4},
        {"http://host.lan/?q=\n", -4},
        {"http://host.lan\t/x", -4},
        {"http://host.lan/#frag\x7f", -4},
    };
    for (const auto &c : cases) {
        yuarel url;
        EXPECT_EQ(yuarel_init(&url, c.url), c.code) << Part(c.url);
        EXPECT_EQ(url.url, nullptr) << "nothing is kept on failure";
    }
}

TEST(yuarelTest, SplitsPathsIntoSegments)
{
    char path[] = "/a//b/c/";
    char *parts[4];
    ASSERT_EQ(yuarel_split_path(path, parts, 4), 3);
    EXPECT_STREQ(parts[0], "a");
    EXPECT_STREQ(parts[1], "b");
    EXPECT_STREQ(parts[2], "c");

    char longer[] = "a/b/c/d";
    EXPECT_EQ(yuarel_split_path(longer, parts, 2), 2) << "never more than the maximum";
    char empty[] = "";
    EXPECT_EQ(yuarel_split_path(empty, parts, 4), -1);
}

TEST(yuarelTest, SplitsQueriesIntoPairs)
{
    char query[] = "a=1&flag";
    yuarel_param params[4];
    ASSERT_EQ(yuarel_parse_query(query, '&', params, 4), 2);
    EXPECT_STREQ(params[0].key, "a");
    EXPECT_STREQ(params[0].val, "1");
    EXPECT_STREQ(params[1].key, "flag");
    EXPECT_EQ(params[1].val, nullptr);

    char more[] = "x=1=2;y=;z=3";
    ASSERT_EQ(yuarel_parse_query(more, ';', params, 2), 2);
    EXPECT_STREQ(params[0].val, "1=2") << "split at the first =";
    EXPECT_STREQ(params[1].val, "");
    char empty[] = "";
    EXPECT_EQ(yuarel_parse_query(empty, '&', params, 4), -1);
}

TEST(yuarelTest, FindAndTerminateCutsAtTheFirstOccurrence)
{
    char text[] = "k=v=w";
    char *rest = find_and_terminate(text, '=');
    EXPECT_STREQ(text, "k");
    EXPECT_STREQ(rest, "v=w");
    EXPECT_EQ(find_and_terminate(text, '#'), nullptr);
}

}  // namespace
