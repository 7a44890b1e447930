/* Merging, the small helpers, printing and the file functions. This source
 * also includes the json-parser header of the module: the two families'
 * headers must be usable together. */
#include "Libs/File/File.h"
#include "Libs/JSON/JSON.h"
#include "Libs/JSON/JsonParser.h"
#include "Libs/NLog/NLog.h"

#include "LogCapture.h"
#include "TestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/* ---- a recording stand-in for fopen ----
 * It passes every call through, remembers the mode each file name was
 * opened with, and for one marker name hands out a stream whose writes
 * fail, so a failing close can be shown. */
namespace {
std::string g_LastOpenedName;
std::string g_LastOpenedMode;

ssize_t FailingWrite(void *, const char *, size_t) { return -1; }
int QuietClose(void *) { return 0; }
} // namespace

extern "C" FILE *fopen(const char *path, const char *mode)
{
    using Open = FILE *(*)(const char *, const char *);
    static Open next = (Open)dlsym(RTLD_NEXT, "fopen");
    if (path && mode) {
        const char *slash = strrchr(path, '/');
        g_LastOpenedName = slash ? slash + 1 : path;
        g_LastOpenedMode = mode;
        if (g_LastOpenedName == "close-fails.json") {
            cookie_io_functions_t io = {NULL, FailingWrite, NULL, QuietClose};
            return fopencookie(NULL, mode, io);
        }
    }
    return next(path, mode);
}

namespace {

struct Document {
    explicit Document(const char *text) : root(json_loads(text, 0, NULL)) {}
    ~Document() { json_decref(root); }
    json_t *root;
};

std::string Dump(json_t *value)
{
    char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string result = text ? text : "(null)";
    free(text);
    return result;
}

/* Works in a fresh folder with relative paths, the way the program does. */
/* A captured line as "LVL tag message". */
std::string LevelTagMessage(const LoggedLine &l)
{
    return std::string(NLog_LevelString(l.level)) + " " + l.tag + " " + l.message;
}

} // namespace

/* ---- merging ---- */

TEST(JanssonUpdate, MergesObjectsRecursivelyAndKeepsTheRest)
{
    Document source(R"({"a": {"x": 1}, "b": 2})");
    Document target(R"({"a": {"y": 3}, "c": 4})");
    json_t *targetA = json_object_get(target.root, "a");
    EXPECT_EQ(jansson_update(source.root, target.root), 0);
    EXPECT_EQ(Dump(target.root), R"({"a":{"x":1,"y":3},"b":2,"c":4})");
    EXPECT_EQ(json_object_get(target.root, "a"), targetA);   /* merged into, not replaced */
    EXPECT_EQ(Dump(source.root), R"({"a":{"x":1},"b":2})");
}

TEST(JanssonUpdate, ReplacesWhereTheKindsDifferAndSharesWhatItPuts)
{
    Document source(R"({"p": {"deep": {"q": 1}}, "scalarToObject": {"n": 1}, "objectToScalar": 5,
                        "nest": {"l1": {"l2": {"v": "new"}}}})");
    Document target(R"({"p": 0, "scalarToObject": 7, "objectToScalar": {"m": 1},
                        "nest": {"l1": {"l2": {"v": "old", "w": "kept"}, "side": true}}})");
    EXPECT_EQ(JSON_update(source.root, target.root), 0);
    EXPECT_EQ(Dump(target.root), R"({"nest":{"l1":{"l2":{"v":"new","w":"kept"},"side":true}},)"
                                 R"("objectToScalar":5,"p":{"deep":{"q":1}},"scalarToObject":{"n":1}})");

    /* a member that is put is the source's own value, one reference more */
    json_t *shared = json_object_get(source.root, "p");
    EXPECT_EQ(json_object_get(target.root, "p"), shared);
    EXPECT_EQ(shared->refcount, 2u);
    json_object_set_new(json_object_get(target.root, "p"), "added", json_true());
    EXPECT_NE(json_object_get(shared, "added"), nullptr);
}

TEST(JanssonUpdate, RefusesAnythingButTwoObjects)
{
    Document object(R"({"a": 1})");
    Document array("[1]");
    json_t *text = json_string("x");
    EXPECT_EQ(jansson_update(NULL, object.root), -1);
    EXPECT_EQ(jansson_update(object.root, NULL), -1);
    EXPECT_EQ(jansson_update(array.root, object.root), -1);
    EXPECT_EQ(jansson_update(object.root, text), -1);
    EXPECT_EQ(JSON_update(object.root, array.root), -1);
    EXPECT_EQ(Dump(object.root), R"({"a":1})");
    json_decref(text);
}

/* ---- small helpers ---- */

TEST(JanssonHelpers, ParseAndFree)
{
    json_t *value = jansson_parse(R"({"k": [1, 2]})");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(Dump(value), R"({"k":[1,2]})");
    EXPECT_EQ(jansson_parse("{\"k\": "), nullptr);
    EXPECT_EQ(jansson_parse("5"), nullptr);   /* no flags: only objects and arrays */
    EXPECT_EQ(jansson_parse(NULL), nullptr);

    json_incref(value);
    jansson_free(value);
    EXPECT_EQ(value->refcount, 1u);
    jansson_free(value);

    json_t *constant = json_true();   /* never freed: its count is -1 */
    jansson_free(constant);
    EXPECT_EQ(constant->refcount, (size_t)-1);
    jansson_free(NULL);
}

TEST(JanssonHelpers, ReadStringAndGetString)
{
    Document doc(R"({"s": "text", "i": 1})");
    json_t *bare = json_string("bare");
    EXPECT_STREQ(jansson_readString(doc.root, "s"), "text");
    EXPECT_STREQ(jansson_readString(doc.root, "i"), "");
    EXPECT_STREQ(jansson_readString(doc.root, "nope"), "");
    EXPECT_STREQ(jansson_readString(bare, NULL), "bare");
    EXPECT_STREQ(jansson_readString(NULL, "s"), "");
    EXPECT_STREQ(js_getString(doc.root, "s"), "text");
    EXPECT_EQ(js_getString(doc.root, "i"), nullptr);
    EXPECT_EQ(js_getString(doc.root, "nope"), nullptr);
    EXPECT_EQ(js_getString(NULL, "s"), nullptr);
    json_decref(bare);
}

TEST(JanssonHelpers, GetPathIndexesArraysAndNamesObjectsByTheRest)
{
    Document doc(R"([{"k": 1}, {"m": {"n": 2}, "m.n": 3}, [10, 20]])");
    struct {
        const char *path;
        const char *expected;   /* compact dump, or NULL */
    } rows[] = {
        {"0", R"({"k":1})"},
        {"0.k", "1"},
        {"1.m", R"({"n":2})"},
        {"1.m.n", "3"},        /* at an object the rest is one name */
        {"2.1", "20"},
        {"2.2", NULL},         /* out of range */
        {"3.k", NULL},
        {"0.k.x", NULL},
        {"-1", NULL},
    };
    for (const auto &row : rows) {
        json_t *got = jansson_getPath(doc.root, row.path);
        if (row.expected)
            EXPECT_EQ(Dump(got), row.expected) << row.path;
        else
            EXPECT_EQ(got, nullptr) << row.path;
    }
    EXPECT_EQ(jansson_getPath(NULL, "0"), nullptr);
    EXPECT_EQ(jansson_getPath(doc.root, NULL), nullptr);
}

TEST(JanssonHelpers, PrintingProducesNoOutputAndLogsOnlyAFailedDump)
{
    LogCapture log;
    Document doc(R"({"a": [1, 2, {"b": null}]})");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    JSON_Printf(doc.root);
    jansson_printf(doc.root);
    jansson_printf(NULL);
    JSON_Printf(NULL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(LevelTagMessage(log.lines[0]), "ERR JSON JSON_Printf: failed to dump JSON");
}

/* ---- files ---- */

TEST(JanssonFiles, DumpAndLoadRoundTrip)
{
    InTempDir here;
    Document doc(R"({"version": 1, "app": {"name": "Säkerhet", "list": [1, 2.5, true, null]}})");
    EXPECT_EQ(jansson_dump_file(doc.root, "config.json", JSON_INDENT(1) | JSON_SORT_KEYS), 0);

    std::string written = ReadWholeFile(here.dir.File("config.json"));
    EXPECT_EQ(written.substr(0, 9), "{\n \"app\":");   /* one space per level, keys sorted */

    json_error_t error;
    json_t *loaded = jansson_load_file("config.json", 0, &error);
    ASSERT_NE(loaded, nullptr) << error.text;
    EXPECT_TRUE(json_equal(loaded, doc.root));
    json_decref(loaded);

    /* an existing file is written over */
    Document other(R"({"v": 2})");
    EXPECT_EQ(jansson_dump_file(other.root, "config.json", JSON_COMPACT), 0);
    EXPECT_EQ(ReadWholeFile(here.dir.File("config.json")), R"({"v":2})");
}

static int FailingSync(int)
{
    return -1;
}

/* The crash-safe dump replaces the document only once the new one is on
 * the medium: a failed sync keeps the old document and leaves no ".tmp". */
TEST(JanssonFiles, AtomicDumpReplacesOnlyWhatWasSynced)
{
    InTempDir here;
    Document first(R"({"v": 1})");
    ASSERT_EQ(jansson_dump_file_atomic(first.root, "doc.json", JSON_COMPACT), 0);
    EXPECT_EQ(ReadWholeFile(here.dir.File("doc.json")), R"({"v":1})");

    Document second(R"({"v": 2})");
    int (*saved)(int) = g_File_Sync;
    g_File_Sync = FailingSync;
    EXPECT_EQ(jansson_dump_file_atomic(second.root, "doc.json", JSON_COMPACT), -4);
    g_File_Sync = saved;
    EXPECT_EQ(ReadWholeFile(here.dir.File("doc.json")), R"({"v":1})");
    EXPECT_NE(access(here.dir.File("doc.json.tmp").c_str(), F_OK), 0);

    /* A stale copy from a power cut is replaced, never taken. */
    WriteWholeFile(here.dir.File("doc.json.tmp"), "torn");
    ASSERT_EQ(jansson_dump_file_atomic(second.root, "doc.json", JSON_COMPACT), 0);
    EXPECT_EQ(ReadWholeFile(here.dir.File("doc.json")), R"({"v":2})");
    EXPECT_EQ(jansson_dump_file_atomic(NULL, "doc.json", 0), -1);
}

TEST(JanssonFiles, PathsAreMappedLikeEveryOtherFile)
{
    SandboxRoot sandbox;
    Document doc(R"({"x": 1})");
    /* doubled solidi collapse and an absolute path lands under the root */
    EXPECT_EQ(jansson_dump_file(doc.root, "//doc.json", JSON_COMPACT), 0);
    EXPECT_EQ(ReadWholeFile(sandbox.Path("/doc.json")), R"({"x":1})");
    json_t *loaded = jansson_load_file("/doc.json", 0, NULL);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(json_equal(loaded, doc.root));
    json_decref(loaded);
}

TEST(JanssonFiles, DumpFailures)
{
    InTempDir here;
    Document doc(R"({"x": 1})");
    EXPECT_EQ(jansson_dump_file(doc.root, "no-such-folder/doc.json", 0), -1);
    EXPECT_EQ(jansson_dump_file(doc.root, NULL, 0), -1);
    EXPECT_EQ(jansson_dump_file(doc.root, "close-fails.json", 0), -2);
}

TEST(JanssonFiles, ADumpThatCannotSucceedLeavesTheFileAlone)
{
    InTempDir here;
    WriteWholeFile(here.dir.File("keep.json"), R"({"old": true})");
    json_t *bare = json_integer(5);
    EXPECT_EQ(jansson_dump_file(NULL, "keep.json", 0), -1);
    EXPECT_EQ(jansson_dump_file(bare, "keep.json", JSON_INDENT(2)), -1);
    EXPECT_EQ(ReadWholeFile(here.dir.File("keep.json")), R"({"old": true})");

    EXPECT_EQ(jansson_dump_file(bare, "keep.json", JSON_ENCODE_ANY), 0);
    EXPECT_EQ(ReadWholeFile(here.dir.File("keep.json")), "5");
    json_decref(bare);
}

TEST(JanssonFiles, LoadFailuresFillTheErrorRecord)
{
    InTempDir here;
    json_error_t error;

    EXPECT_EQ(jansson_load_file("missing.json", 0, &error), nullptr);
    EXPECT_STREQ(error.text, "unable to open missing.json: No such file or directory");
    EXPECT_STREQ(error.source, "missing.json");
    EXPECT_EQ(error.line, -1);
    EXPECT_EQ(json_error_code(&error), json_error_cannot_open_file);

    EXPECT_EQ(jansson_load_file(NULL, 0, &error), nullptr);
    EXPECT_STREQ(error.text, "wrong arguments");
    EXPECT_EQ(json_error_code(&error), json_error_invalid_argument);

    WriteWholeFile(here.dir.File("broken.json"), "{\n  \"a\": 1,\n  oops\n}");
    EXPECT_EQ(jansson_load_file("broken.json", 0, &error), nullptr);
    EXPECT_EQ(error.line, 3);   /* the parser's own report */
    EXPECT_NE(strncmp(error.text, "unable to open", 14), 0) << error.text;
    EXPECT_NE(std::string(error.text).find("expected"), std::string::npos) << error.text;

    EXPECT_EQ(jansson_load_file("missing.json", 0, NULL), nullptr);   /* no record: no crash */
}

TEST(JanssonFiles, LoadFlagsArePassedThrough)
{
    InTempDir here;
    WriteWholeFile(here.dir.File("bare.json"), "5");
    json_error_t error;
    EXPECT_EQ(jansson_load_file("bare.json", 0, &error), nullptr);
    json_t *value = jansson_load_file("bare.json", JSON_DECODE_ANY, &error);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(json_integer_value(value), 5);
    json_decref(value);
}

TEST(JanssonFiles, LoadingOpensTheFileReadOnly)
{
    InTempDir here;
    WriteWholeFile(here.dir.File("ro.json"), R"({"r": 1})");
    ASSERT_EQ(chmod(here.dir.File("ro.json").c_str(), 0444), 0);
    json_t *value = jansson_load_file("ro.json", 0, NULL);
    EXPECT_EQ(g_LastOpenedName, "ro.json");
    EXPECT_EQ(g_LastOpenedMode.find_first_of("wa+"), std::string::npos) << g_LastOpenedMode;
    ASSERT_NE(value, nullptr);   /* also without write permission (when not run as root) */
    json_decref(value);
}
