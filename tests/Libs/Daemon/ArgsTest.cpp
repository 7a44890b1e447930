#include "Libs/Daemon/Args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* argv as the operating system hands it over: writable strings. */
struct ArgVector {
    explicit ArgVector(const std::vector<std::string> &words) : storage(words)
    {
        for (std::string &word : storage)
            pointers.push_back(&word[0]);
        pointers.push_back(nullptr);
    }
    int Count() const { return (int)storage.size(); }
    char **Values() { return pointers.data(); }
    std::vector<std::string> storage;
    std::vector<char *> pointers;
};

struct ArgsTest : ::testing::Test {
    void TearDown() override { Args_Dispose(); }
};

} // namespace

TEST_F(ArgsTest, SplitsEachFormAtTheFirstEqualsElseTheFirstColon)
{
    struct Case {
        const char *argument;
        const char *name;
        const char *value;
    } cases[] = {
        {"rp-router=host.example:8080", "rp-router", "host.example:8080"},
        {"rp-router-port:8081", "rp-router-port", "8081"},
        {"a:b=c", "a:b", "c"},
        {"key=", "key", ""},
        {"x=y=z", "x", "y=z"},
        {"p:q:r", "p", "q:r"},
        {"daemon", "daemon", ""},
        {"=lonely", "", "lonely"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.argument);
        ArgVector argv({"./VexaController", c.argument});
        ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
        ArgsEntry *entry = Args_Get(c.name);
        ASSERT_NE(nullptr, entry);
        EXPECT_STREQ(c.name, entry->name);
        EXPECT_STREQ(c.value, entry->value);
        EXPECT_STREQ(c.value, Args_Read(c.name));
        EXPECT_EQ(1, Args_Exist(c.name));
    }
}

TEST_F(ArgsTest, LeavesTheCallersStringsIntactForARestart)
{
    ArgVector argv({"/mnt/Vexa/VexaController", "daemon", "rp-router=cloud:1", "mode:fast"});
    ArgVector original = argv;
    ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
    for (int i = 0; i < argv.Count(); i++)
        EXPECT_STREQ(original.storage[i].c_str(), argv.Values()[i]) << i;
    EXPECT_STREQ("cloud:1", Args_Read("rp-router"));

    /* The values are the list's own: changing argv afterwards changes nothing. */
    argv.Values()[2][0] = 'X';
    EXPECT_STREQ("cloud:1", Args_Read("rp-router"));
}

TEST_F(ArgsTest, ListsTheFirstArgumentTwiceAndKeepsTheOrder)
{
    ArgVector argv({"./prog", "one=1", "two", "three:3"});
    ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
    std::vector<std::pair<std::string, std::string>> listed;
    for (LinkedListNode *node = g_Args.entries.head; node; node = node->next) {
        ArgsEntry *entry = (ArgsEntry *)node->data;
        listed.emplace_back(entry->name, entry->value);
    }
    std::vector<std::pair<std::string, std::string>> expected = {
        {"app_path", "./prog"}, {"./prog", ""}, {"one", "1"}, {"two", ""}, {"three", "3"}};
    EXPECT_EQ(expected, listed);
}

TEST_F(ArgsTest, WithoutArgumentsTheAppPathIsTheDefault)
{
    ASSERT_EQ(0, Args_Init(0, nullptr));
    EXPECT_STREQ("./VexaController", Args_Read("app_path"));
    EXPECT_EQ(1, g_Args.entries.count);
}

TEST_F(ArgsTest, FirstOccurrenceWinsAndAbsentNamesReadEmpty)
{
    ArgVector argv({"./prog", "level=2", "level=4", "flag", "flag=on"});
    ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
    EXPECT_STREQ("2", Args_Read("level"));
    /* A bare flag first: present, but its value is empty and stays so. */
    EXPECT_EQ(1, Args_Exist("flag"));
    EXPECT_STREQ("", Args_Read("flag"));

    const char *absent = Args_Read("missing");
    ASSERT_NE(nullptr, absent);
    EXPECT_STREQ("", absent);
    EXPECT_EQ(0, Args_Exist("missing"));
    EXPECT_EQ(nullptr, Args_Get("missing"));
    /* Names match exactly, not by prefix. */
    EXPECT_EQ(0, Args_Exist("leve"));
    EXPECT_EQ(0, Args_Exist("level="));
    ASSERT_NE(nullptr, Args_Read(nullptr));
}

TEST_F(ArgsTest, AddAppendsAndDisposeEmptiesTheList)
{
    ArgVector argv({"./prog"});
    ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
    EXPECT_EQ(0, Args_Add("rp-dev", "lab"));
    EXPECT_EQ(0, Args_Add("rp-watch", nullptr));
    EXPECT_EQ(-1, Args_Add(nullptr, "x"));
    EXPECT_STREQ("lab", Args_Read("rp-dev"));
    EXPECT_EQ(1, Args_Exist("rp-watch"));
    EXPECT_STREQ("", Args_Read("rp-watch"));

    Args_Dispose();
    EXPECT_EQ(0, g_Args.entries.count);
    EXPECT_EQ(0, Args_Exist("app_path"));
    EXPECT_STREQ("", Args_Read("rp-dev"));

    /* A second Init replaces, it does not append. */
    ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
    ASSERT_EQ(0, Args_Init(argv.Count(), argv.Values()));
    EXPECT_EQ(2, g_Args.entries.count);
}
