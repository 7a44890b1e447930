/* Installing one bundle file: the chain of checks with each of its codes,
 * the assets in archive order with pages after programs, the page point
 * rewrite, the limits on what the archive's directory claims, and the
 * uninstall order. The logic and panel services are spies. */
#include "BundleSpies.h"
#include "BundleTestSupport.h"

#include "Libs/Bundles/Bundles.h"
#include "Libs/WAllocator/WAllocator.h"

#include "AllocWrap.h"

#include <sys/stat.h>

using namespace bundletest;

namespace {

// The failing allocation is picked by its exact size, not by counting calls, so a test has to give
// one text a length that stands out. The variable outlives a single test and the fixture does not
// reset it, so a test that sets it must put it back to 0 itself.
size_t s_FailSize;      /* WAllocator_Alloc of this size fails; 0 none */

} // namespace

// Takes the place of the plain allocation and hands each request on to the real one, except when
// its size equals s_FailSize. The first half of the condition keeps 0 meaning "off": without it, a
// request for zero bytes would fail whenever nothing is armed.
extern "C" void *WAllocator_WrapAlloc(size_t size)
{
    return s_FailSize && size == s_FailSize ? nullptr : WAllocator_RealAlloc(size);
}

namespace {

// Gives each test a log capture, a master key, empty spy lists and an empty registry. The archives
// are real files under relative paths in the working directory, and they stay there after the
// test, so each test builds the ones it reads.
struct BundleInstallTest : ::testing::Test {
    keyrecord::Place place;
    LogCapture log;
    MasterKey *master = nullptr;

    void SetUp() override
    {
        ComPublicKey_SetMasterRecord(ot::MasterRecord().data(), (uint32_t)ot::MasterRecord().size());
        // The result is ignored because the directory may be left from an earlier test.
        mkdir("bundles", 0755);
        master = new MasterKey();
        // A fatal failure here skips the test body, but gtest still runs TearDown, where deleting
        // a null master does no harm.
        ASSERT_NE(nullptr, master->key);
        // The spy lists are shared by all tests in the program, so entries left by an earlier test
        // would break the exact comparisons below.
        spies::calls.clear();
        spies::failing.clear();
    }
    void TearDown() override
    {
        delete master;
        // The registry is global too. A bundle left in it would make the next install of the same
        // id answer -15.
        Bundles_Dispose();
        ComPublicKey_SetMasterRecord(nullptr, 0);
    }
    // Runs the whole install chain with the fixture's key. Tests that don't need the resulting
    // Bundle leave out at its null default.
    int Install(const std::string &path, Bundle **out = nullptr)
    {
        return Bundles_ProcessFile(path.c_str(), master->key, out);
    }
    // A null registry counts as nothing installed, so this can also be asked when no install has
    // got as far as creating one.
    int Installed() const { return g_Bundles ? g_Bundles->bundles.count : 0; }
};

} // namespace

// Each case starts from a spec that would install and spoils one thing, so the code that comes
// back belongs to that one check. The codes run in the order of the chain: entries present and
// within their limits, then the key, the signature, the manifest's JSON and its fields.
TEST_F(BundleInstallTest, TheChainFailsAtEachCheckWithItsCodeAndRegistersNothing)
{
    // The description alone is longer than the 65536 bytes allowed for the manifest, so the case
    // does not depend on how long the other fields are.
    std::string longText(70000, 'x');
    // Key records and signatures are given as hex, two digits a byte: 9000 * 2 digits make 9000
    // bytes against a limit of 8192, and 1200 digits make 600 against 512. The damaged record has
    // the two digits at offset 40, its byte 20, replaced by 00.
    struct Case {
        const char *name;
        std::function<void(Spec &)> change;
        int code;
        std::string message;    /* after "bundle \"<path>\": " */
    } cases[] = {
        {"no publickey.cpk", [](Spec &s) { s.Set("omit", J("[\"publickey.cpk\"]")); }, -3, "missing publickey.cpk"},
        {"no manifest.json", [](Spec &s) { s.Set("omit", J("[\"manifest.json\"]")); }, -4, "missing manifest.json"},
        {"no signature.bin", [](Spec &s) { s.Set("omit", J("[\"signature.bin\"]")); }, -5, "missing signature.bin"},
        {"key record over 8 KiB", [](Spec &s) { s.Set("publickey", json_string(std::string(9000 * 2, 'a').c_str())); },
         -3, "publickey.cpk is over its limit of 8192 bytes"},
        {"manifest over 64 KiB", [&](Spec &s) { s.Manifest("description", json_string(longText.c_str())); }, -4,
         "manifest.json is over its limit of 65536 bytes"},
        {"signature over 512 bytes", [](Spec &s) { s.Set("signature", json_string(std::string(1200, 'b').c_str())); },
         -5, "signature.bin is over its limit of 512 bytes"},
        {"key record does not parse", [](Spec &s) { s.Set("publickey", json_string("0100")); }, -7,
         "ComPublicKey_FromBytes failed: -1"},
        {"key record damaged", [](Spec &s) { s.Set("publickey", json_string((SignedPublisher().substr(0, 40) + "00" +
                                                                              SignedPublisher().substr(42)).c_str())); },
         -7, "ComPublicKey_FromBytes failed: -4"},
        {"unsigned key", [](Spec &s) { s.Set("publickey", json_string(UnsignedPublisher().c_str())); }, -8,
         "publisher key is not signed by the VexaSystem master key"},
        {"self-signed key", [](Spec &s) { s.Set("publickey", json_string(SelfSignedPublisher().c_str())); }, -9,
         "publisher key failed verification against VexaSystem master key"},
        {"key signed by another", [](Spec &s) { s.Set("publickey", json_string(OtherSignedPublisher().c_str())); },
         -9, "publisher key failed verification against VexaSystem master key"},
        {"manifest changed after signing", [](Spec &s) { s.Set("tamper", json_true()); }, -10,
         "manifest.json signature verification failed"},
        {"manifest signed by another key", [](Spec &s) { s.Set("pem", json_string(OtherKey().pem.c_str())); }, -10,
         "manifest.json signature verification failed"},
        {"no signature bytes", [](Spec &s) { s.Set("signature", json_string("")); }, -10,
         "manifest.json signature verification failed"},
        {"manifest not JSON", [](Spec &s) { s.Set("manifest_text", json_string("{\"uuid\": \n oops")); }, -11,
         "manifest.json parse failed at line 2: "},
        {"files not an array", [](Spec &s) { s.Manifest("files", json_string("all")); }, -12,
         "manifest.json missing files[]"},
        {"no uuid", [](Spec &s) { json_object_del(json_object_get(s.doc, "manifest"), "uuid"); }, -14,
         "manifest missing required uuid"},
        {"uuid empty", [](Spec &s) { s.Manifest("uuid", json_string("")); }, -14, "manifest missing required uuid"},
        {"uuid not UUID text", [](Spec &s) { s.Manifest("uuid", json_string("../../etc/passwd")); }, -14,
         "manifest missing required uuid"},
        {"uuid with text after it", [](Spec &s) { s.Manifest("uuid", json_string((std::string(BUNDLE_A) + "x").c_str())); },
         -14, "manifest missing required uuid"},
    };
    for (auto &c : cases) {
        Spec spec;
        // Every archive carries a good program, so the check for no spy calls means something: a
        // chain that went on past its failed check would register p1.
        spec.Asset("logic/Pump.logic", Program("p1"));
        // The change comes after the asset is added and before Build, so it has the last word on
        // the manifest. The uuid cases get past the signature check at -10 and fail at -14, which
        // shows that Build signs the manifest as changed.
        c.change(spec);
        std::string path = std::string("bundles/") + c.name + ".bundle";
        spec.Build(path);
        log.lines.clear();
        // A non-null marker that is not a real object. If a failing install left out alone, the
        // marker would still be there, so the null check below proves that the pointer is written
        // on failure too.
        Bundle *out = (Bundle *)1;
        EXPECT_EQ(c.code, Install(path, &out)) << c.name;
        EXPECT_EQ(nullptr, out) << c.name;
        std::string expected = "bundle \"" + path + "\": " + c.message;
        bool found = false;
        for (auto &l : log.lines)
            found |= l.level == NLOG_LEVEL_ERR && l.tag == "Bundles" && l.message.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << c.name << ": " << (log.lines.empty() ? "" : log.lines.back().message);
        EXPECT_EQ(0, Installed()) << c.name;
        EXPECT_TRUE(spies::calls.empty()) << c.name;
    }
}

// A missing key answers -1 even for a good archive. A file that is no archive, a file that does
// not exist and a null path all share -2.
TEST_F(BundleInstallTest, WithoutMasterKeyOrArchiveNothingIsRead)
{
    Spec().Build("bundles/good.bundle");
    // The text begins with the mark of a zip entry but has no central directory behind it, so
    // opening it as an archive has to fail.
    WriteWholeFile("bundles/junk.bundle", "PK\x03\x04 not really a zip");
    EXPECT_EQ(-1, Bundles_ProcessFile("bundles/good.bundle", nullptr, nullptr));
    EXPECT_EQ(-2, Install("bundles/junk.bundle"));
    EXPECT_TRUE(log.Has("Bundles: bundle \"bundles/junk.bundle\": mz_zip_reader_init_file failed"));
    EXPECT_EQ(-2, Install("bundles/none.bundle"));
    EXPECT_EQ(-2, Bundles_ProcessFile(nullptr, master->key, nullptr));

    /* a directory claiming more than 16 MiB is refused before any entry */
    Spec big;
    // 17000000 zeros are more than the 16777216 allowed. Since entries are deflated by default,
    // the file on disk stays small; it is the unpacked size stated in the directory that counts.
    big.Asset("logic/Huge.logic", "", "{\"zeros\": 17000000}");
    big.Build("bundles/big.bundle");
    EXPECT_EQ(-2, Install("bundles/big.bundle"));
    EXPECT_TRUE(log.Has("Bundles: bundle \"bundles/big.bundle\": the archive is over its limit of 16777216 bytes"));
    EXPECT_EQ(0, Installed());
    EXPECT_TRUE(spies::calls.empty());
}

TEST_F(BundleInstallTest, ASecondBundleOfTheSameIdIsRefusedAndRegistersNothing)
{
    Spec first(BUNDLE_A);
    first.Asset("logic/Pump.logic", Program("p1"));
    first.Build("bundles/one.bundle");
    Spec second(BUNDLE_A);
    second.Asset("logic/Fan.logic", Program("p2"));
    second.Build("bundles/two.bundle");
    /* the same id in upper case is the same bundle */
    std::string upper = BUNDLE_A;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    Spec third(upper.c_str());
    third.Build("bundles/three.bundle");

    ASSERT_EQ(0, Install("bundles/one.bundle"));
    // Drops the call made by the first install, so the later check for no calls speaks of the two
    // refused bundles alone.
    spies::calls.clear();
    EXPECT_EQ(-15, Install("bundles/two.bundle"));
    EXPECT_EQ(-15, Install("bundles/three.bundle"));
    EXPECT_TRUE(log.Has(std::string("Bundles: bundle \"bundles/two.bundle\": id ") + BUNDLE_A + " already installed"));
    EXPECT_TRUE(spies::calls.empty());
    EXPECT_EQ(1, Installed());
}

// One archive mixes good and bad assets. The install still returns 0: a bad asset is logged and
// skipped, while the others are registered. The page stands first in the archive but must come out
// after the programs, because rewriting its points needs their ids.
TEST_F(BundleInstallTest, AssetsInstallInArchiveOrderWithPagesLastAndTheirPointsRewritten)
{
    // The id is written in upper case here and expected back in the lower case of BUNDLE_A, in the
    // calls as well as in the bundle.
    std::string upperId = "AAAAAAAA-1111-4111-8111-111111111111";
    Spec spec(upperId.c_str(), "Heating", "2.0.1");
    // The authors array holds a number and an empty string on purpose. Both are dropped, so four
    // entries leave two authors, Ann and Bo.
    spec.Manifest("description", json_string("Keeps it warm"))
        .Manifest("entry", json_string("main"))
        .Manifest("autostart", json_true())
        .Manifest("authors", J("[\"Ann\", 7, \"\", \"Bo\"]"));
    const std::string device = "0f0e0d0c-0b0a-4909-8807-060504030201";
    // The part of a point before its name is looked up among the program file names and replaced
    // by that program's id. Pump.Run becomes X.Run, and A.B.C becomes IAB.C because it belongs to
    // A.B.logic and not to A.logic. Again.A.logic is there to show that a file name merely ending
    // in A does not take A.x, which becomes IA.x.
    spec.Asset("pages/Main.oled", Page("main", {"Pump.Run", "A.B.C", "A.x", "A.", "A", "", device + ".Value",
                                                "Nowhere.Value"}))
        .Asset("fonts/Big.font", "FONTBYTES")
        .Asset("logic/", "", "{\"dir\": true}")
        .Asset("logic/Pump.logic", Program("X"))
        .Asset("logic/A.logic", Program("IA", "Alpha"))
        .Asset("logic/A.B.logic", Program("IAB"), "{\"digest\": \"upper\", \"deflate\": false}")
        .Asset("logic/Again.A.logic", Program("IA2"))
        .Asset("logic/Unlisted.logic", Program("U"), "{\"list\": false}")
        .Asset("logic/Wrong.logic", Program("W"), "{\"digest\": \"wrong\"}")
        .Asset("logic/NoId.logic", "{\"name\": \"x\"}")
        .Asset("logic/Broken.logic", "{\"id\": ")
        .Asset("logic/Refused.logic", Program("R"))
        .Asset("README.txt", "not an asset")
        .Asset("pages/Second.OLED", Page("second", {"Alpha.Out"}));
    // The spy refuses the program with id R. The attempt is still recorded as a call, but the id
    // must not appear in the bundle's logicIds.
    spies::failing = {"R"};
    spec.Build("bundles/heating.bundle");

    Bundle *bundle = nullptr;
    ASSERT_EQ(0, Install("bundles/heating.bundle", &bundle));
    ASSERT_NE(nullptr, bundle);
    const std::string id = BUNDLE_A;   /* canonical */
    // A program's own name wins over its file name, as Alpha does for A.logic; without one the
    // file name is used, as with Pump. No call is expected for the folder entry, the readme, or
    // the programs that are unlisted, have a wrong digest, lack an id or don't parse. The digest
    // in upper case is accepted.
    std::vector<std::string> expected = {
        "font " + id + " Big FONTBYTES",
        "logic X Pump",
        "logic IA Alpha",
        "logic IAB A.B",
        "logic IA2 Again.A",
        "logic R Refused",
        "page " + id + " {\"elements\":[{\"point\":\"X.Run\",\"type\":\"value\"},{\"point\":\"IAB.C\",\"type\":"
                       "\"value\"},{\"point\":\"IA.x\",\"type\":\"value\"},{\"point\":\"A.\",\"type\":\"value\"},"
                       "{\"point\":\"A\",\"type\":\"value\"},{\"point\":\"\",\"type\":\"value\"},{\"point\":\"" +
            device + ".Value\",\"type\":\"value\"},{\"point\":\"Nowhere.Value\",\"type\":\"value\"}],\"id\":\"main\","
                     "\"name\":\"main\"}",
        /* a program is found by its file name, not by its "name" */
        "page " + id + " {\"elements\":[{\"point\":\"Alpha.Out\",\"type\":\"value\"}],\"id\":\"second\","
                       "\"name\":\"second\"}",
    };
    EXPECT_EQ(expected, spies::calls);

    EXPECT_EQ(id, bundle->id);
    EXPECT_STREQ("Heating", bundle->name);
    EXPECT_STREQ("2.0.1", bundle->version);
    EXPECT_STREQ("Keeps it warm", bundle->description);
    EXPECT_STREQ("main", bundle->entry);
    EXPECT_STREQ("bundles/heating.bundle", bundle->path);
    EXPECT_EQ(1, bundle->autostart);
    ASSERT_EQ(2u, bundle->authorCount);
    EXPECT_STREQ("Ann", bundle->authors[0]);
    EXPECT_STREQ("Bo", bundle->authors[1]);
    // Only programs that were really registered are kept, in archive order. Uninstalling goes
    // through them in that same order.
    std::vector<std::string> logicIds;
    for (LinkedListNode *n = bundle->logicIds.head; n; n = n->next)
        logicIds.push_back((const char *)n->data);
    EXPECT_EQ((std::vector<std::string>{"X", "IA", "IAB", "IA2"}), logicIds);
    EXPECT_EQ(bundle, Bundles_FindByID(BUNDLE_A));

    std::string p = "bundle \"bundles/heating.bundle\": ";
    // These messages are known in full, so each must appear exactly once. The digest and JSON
    // messages that follow end in varying text and are matched by their beginning only.
    for (const std::string &line : {
             p + ".logic file \"logic/Unlisted.logic\" not listed in manifest",
             p + "logic \"logic/NoId.logic\" missing required id",
             p + "failed to register \"logic/Refused.logic\"",
         })
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "Bundles", line)) << line;
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", p + "sha256 mismatch for \"logic/Wrong.logic\" (expected "));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", p + "failed to parse \"logic/Broken.logic\" as JSON at line 1"));
    // A point with nothing after its dot, one with no dot and one with an unknown prefix each get
    // one warning and stay as written. A point that starts with a device's UUID is left alone
    // without a warning, so the device id must not turn up in the log.
    for (const char *point : {"A.", "A", "Nowhere.Value"})
        EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "Bundles",
                               "bundle " + id + ": .oled point '" + point +
                                   "' — no .logic named matching its prefix in this bundle; value will render "
                                   "placeholder")) << point;
    EXPECT_FALSE(log.Contains(device));
}

// The manifest and signature entries are stored under names in mixed and upper case and must still
// be found. The rewritten p1.Run in the page shows that the rest of the install works on such an
// archive as well.
TEST_F(BundleInstallTest, ABundleMadeByInfoZipInstallsWithItsEntryNamesInAnyCase)
{
    Spec spec;
    spec.Set("zip", json_true())
        .Set("names", J("{\"manifest.json\": \"Manifest.JSON\", \"signature.bin\": \"SIGNATURE.BIN\"}"))
        .Asset("logic/Pump.logic", Program("p1"))
        .Asset("pages/Main.oled", Page("main", {"Pump.Run"}));
    spec.Build("bundles/zip.bundle");
    ASSERT_EQ(0, Install("bundles/zip.bundle"));
    // Fatal on purpose: the next lines index into the calls and would read past the end if one
    // were missing.
    ASSERT_EQ(2u, spies::calls.size());
    EXPECT_EQ("logic p1 Pump", spies::calls[0]);
    EXPECT_NE(std::string::npos, spies::calls[1].find("\"point\":\"p1.Run\"")) << spies::calls[1];
}

// Of six assets three reach the spies: the font Small, then the pages refused and good. The other
// three fail earlier, for want of an id, for broken JSON or for an empty font name.
TEST_F(BundleInstallTest, PagesAndFontsThatFailAreSkippedAndTheRestInstalls)
{
    Spec spec;
    spec.Asset("pages/NoId.oled", "{\"elements\": []}")
        .Asset("pages/Bad.oled", "[1,")
        .Asset("pages/Refused.oled", Page("refused", {}))
        .Asset("pages/Good.oled", Page("good", {}))
        .Asset("fonts/.font", "x")
        .Asset("fonts/Small.font", "s");
    spies::failing = {"refused", "Small"};
    spec.Build("bundles/pages.bundle");
    ASSERT_EQ(0, Install("bundles/pages.bundle"));
    std::string p = "bundle \"bundles/pages.bundle\": ";
    EXPECT_TRUE(log.Has("Bundles: " + p + "page \"pages/NoId.oled\" missing required id"));
    EXPECT_TRUE(log.Contains(p + "failed to parse \"pages/Bad.oled\" as JSON at line 1"));
    // The number counts the pages that were put aside, not those in the archive. NoId and Bad
    // never got that far, so the third page in the archive is number 0.
    EXPECT_TRUE(log.Has("Bundles: " + p + "failed to register deferred page #0"));
    EXPECT_TRUE(log.Has("Bundles: " + p + ".font \"fonts/.font\" yields an empty name"));
    EXPECT_TRUE(log.Has("Bundles: " + p + "failed to register font \"fonts/Small.font\""));
    ASSERT_EQ(3u, spies::calls.size());
    EXPECT_EQ(std::string("font ") + BUNDLE_A + " Small s", spies::calls[0]);
    EXPECT_NE(std::string::npos, spies::calls[2].find("\"id\":\"good\""));
}

// The claim option sets the size that the directory states for Pump.logic, apart from what the
// entry really holds. An entry that doesn't match its claim, or is too large, is skipped with one
// error. Fan.logic, placed behind it, must install in every case.
TEST_F(BundleInstallTest, AnEntryIsNeverReadPastWhatItsDirectoryClaims)
{
    // The bomb states 100 bytes but unpacks to 3000000. The last case tells the truth, yet its
    // 5000000 bytes exceed 4 MiB (4194304) for one entry while staying under the 16 MiB for the
    // whole archive, so the install itself still returns 0.
    struct Case {
        const char *name;
        const char *options;
        int installs;
    } cases[] = {
        {"honest stored", "{\"deflate\": false}", 1},
        {"honest deflated", "{}", 1},
        {"deflate bomb claiming 100 bytes", "{\"zeros\": 3000000, \"claim\": 100}", 0},
        {"stored entry claiming less", "{\"deflate\": false, \"claim\": 10}", 0},
        {"stored entry claiming more", "{\"deflate\": false, \"claim\": 400}", 0},
        {"honest but over 4 MiB", "{\"zeros\": 5000000}", 0},
    };
    for (auto &c : cases) {
        Spec spec;
        std::string program = Program("p1");
        spec.Asset("logic/Pump.logic", program, c.options).Asset("logic/Fan.logic", Program("p2"));
        std::string path = std::string("bundles/") + c.name + ".bundle";
        spec.Build(path);
        spies::calls.clear();
        log.lines.clear();
        ASSERT_EQ(0, Install(path)) << c.name;
        std::vector<std::string> expected;
        if (c.installs)
            expected.push_back("logic p1 Pump");
        expected.push_back("logic p2 Fan");
        EXPECT_EQ(expected, spies::calls) << c.name;
        EXPECT_EQ(c.installs ? 0 : 1,
                  log.Count(NLOG_LEVEL_ERR, "Bundles", "bundle \"" + path + "\": failed to extract \"logic/Pump.logic\""))
            << c.name;
        // All cases use the same bundle id. Without emptying the registry, the second round would
        // be refused with -15.
        Bundles_Dispose();
    }
}

// Failing to copy the name ends the install with nothing registered, while failing to copy an
// author costs the whole author list but not the bundle.
TEST_F(BundleInstallTest, NoMemoryForTheBundleFailsWithMinus13AndForAnAuthorCostsOnlyTheAuthors)
{
    /* texts of lengths nothing else in an install allocates */
    std::string name(77, 'n'), author(91, 'a');
    Spec spec(BUNDLE_A, name.c_str());
    spec.Manifest("authors", J("[\"Ann\", \"" + author + "\"]")).Asset("logic/Pump.logic", Program("p1"));
    spec.Build("bundles/oom.bundle");

    // A copied text takes one byte for its terminator, so the name of 77 characters is asked for
    // as 78 bytes, and the author of 91 below as 92.
    s_FailSize = name.size() + 1;
    EXPECT_EQ(-13, Install("bundles/oom.bundle"));
    EXPECT_EQ(0, Installed());
    EXPECT_TRUE(spies::calls.empty());

    // The long author is entry 1, so Ann has already been copied when the failure comes. The list
    // is all or nothing: the count must be 0 and the array null. That the same id installs now
    // also shows that the failed attempt left no trace in the registry.
    s_FailSize = author.size() + 1;
    Bundle *bundle = nullptr;
    EXPECT_EQ(0, Install("bundles/oom.bundle", &bundle));
    // Reset before the ASSERT, which leaves the test at once when it fails and would otherwise
    // keep the failure armed for later tests.
    s_FailSize = 0;
    ASSERT_NE(nullptr, bundle);
    EXPECT_EQ(0u, bundle->authorCount);
    EXPECT_EQ(nullptr, bundle->authors);
    EXPECT_TRUE(log.Has("Bundles: authors: strdup_ failed at entry 1 — bundle keeps no authors"));
    EXPECT_EQ((std::vector<std::string>{"logic p1 Pump"}), spies::calls);
}

TEST_F(BundleInstallTest, UninstallTakesPanelContentFirstThenProgramsInOrderAndKeepsTheFile)
{
    Spec spec;
    // The ids run against both the file names and the alphabet: B.logic comes first and is called
    // second. Only archive order gives "second" before "first", so sorting by either would be
    // noticed.
    spec.Asset("logic/B.logic", Program("second")).Asset("logic/A.logic", Program("first"));
    spec.Build("bundles/two.bundle");
    Bundle *bundle = nullptr;
    ASSERT_EQ(0, Install("bundles/two.bundle", &bundle));
    spies::calls.clear();
    Bundles_UnregisterLogicsAndRemove(bundle);
    EXPECT_EQ((std::vector<std::string>{std::string("unbundle ") + BUNDLE_A, "unlogic second", "unlogic first"}),
              spies::calls);
    EXPECT_EQ(0, Installed());
    EXPECT_EQ(nullptr, Bundles_FindByID(BUNDLE_A));
    EXPECT_FALSE(ReadWholeFile("bundles/two.bundle").empty());
    /* and it installs again */
    EXPECT_EQ(0, Install("bundles/two.bundle"));
}

TEST_F(BundleInstallTest, TheHelpersAnswerAsTheirNamesSay)
{
    // The capacity includes the terminator. With 5, Heating.logic is cut to Heat, which has no dot
    // left to cut at. With 6, Ab.cd.logic is cut to Ab.cd and then loses .cd. Otherwise just the
    // last dot and what follows go, so Heating.main.logic keeps its inner dot. A null name means
    // the buffer is not looked at, as no byte may be written at capacity 0.
    struct NameCase {
        const char *path;
        size_t capacity;
        int result;
        const char *name;
    } names[] = {
        {"logic/Heating.main.logic", 256, 1, "Heating.main"},
        {"Pump.logic", 256, 1, "Pump"},
        {"logic/.logic", 256, 0, ""},
        {"a/b/NoDot", 256, 1, "NoDot"},
        {"logic/Heating.logic", 5, 1, "Heat"},      /* cut first, then the dot */
        {"logic/Ab.cd.logic", 6, 1, "Ab"},
        {"logic/x.logic", 0, 0, nullptr},
    };
    for (auto &c : names) {
        // The filling makes the empty result visible: for logic/.logic the helper must write an
        // empty string, not simply leave the buffer alone.
        char out[256] = "unset";
        EXPECT_EQ(c.result, Bundles_AssetNameFromPath(c.path, out, c.capacity)) << c.path;
        if (c.name) {
            EXPECT_STREQ(c.name, out) << c.path;
        }
    }
    EXPECT_EQ(0, Bundles_AssetNameFromPath(nullptr, nullptr, 1));

    EXPECT_EQ(1, Bundles_EndsWithCI("pages/Main.OLED", ".oled"));
    // A text shorter than the suffix must answer 0; comparing from its length minus the suffix's
    // would start before the text.
    EXPECT_EQ(0, Bundles_EndsWithCI("oled", ".oled"));
    EXPECT_EQ(0, Bundles_EndsWithCI(nullptr, ".oled"));

    // Paths are compared with case here, so a.logic and A.logic are two entries. The first match
    // wins, giving "one" and not "three", and the number 5 is passed over because it has no path.
    json_t *files = J("[{\"path\": \"a.logic\", \"sha256\": \"one\"}, 5, {\"path\": \"A.logic\", \"sha256\": \"two\"},"
                      " {\"path\": \"a.logic\", \"sha256\": \"three\"}]");
    EXPECT_STREQ("one", Bundles_LookupManifestHash(files, "a.logic"));
    EXPECT_STREQ("two", Bundles_LookupManifestHash(files, "A.logic"));
    EXPECT_EQ(nullptr, Bundles_LookupManifestHash(files, "b.logic"));
    json_t *object = json_object();
    EXPECT_EQ(nullptr, Bundles_LookupManifestHash(object, "a.logic"));
    json_decref(object);
    json_decref(files);

    // The system's sha256sum serves as the independent answer; its line starts with the 64 hex
    // digits. The sizes cover no input, less than one hash block and many blocks. The buffer of 65
    // holds the digits and a terminator.
    for (const std::string &data : {std::string(""), std::string("abc"), std::string(100000, 'z')}) {
        WriteWholeFile("digest.in", data);
        std::string oracle = RunCommand("sha256sum digest.in").substr(0, 64);
        char hex[65];
        Bundles_Sha256Hex((const uint8_t *)data.data(), data.size(), hex);
        EXPECT_EQ(oracle, hex) << data.size();
    }

    // Parts are compared as numbers, so 1.10.0 is newer than 1.9.9 although it sorts lower as
    // text. Missing parts count as 0, which makes 1.2 equal to 1.2.0 and an empty version equal to
    // 0.0.0.
    struct VersionCase {
        const char *a, *b;
        int result;
    } versions[] = {{"1.2.3", "1.2.3", 0}, {"1.2", "1.2.0", 0}, {"1.10.0", "1.9.9", 1}, {"0.9.9", "1.0.0", -1},
                    {"2", "1.99.99", 1}, {"", "0.0.0", 0}, {"1.2.4", "1.2.10", -1}};
    for (auto &c : versions)
        EXPECT_EQ(c.result, Bundles_CompareVersions(c.a, c.b)) << c.a << " " << c.b;
}

// The codes are this function's own and differ from those of an install: -3 means no manifest
// here, but no key record there. The unsigned key in good.bundle would stop an install with -8,
// yet peeking succeeds, so a result of 0 says nothing about who made the bundle.
TEST_F(BundleInstallTest, PeekReadsTheIdentityWithoutAnyCheck)
{
    Spec good(BUNDLE_B, "x", "3.4.5");
    good.Set("publickey", json_string(UnsignedPublisher().c_str()));   /* not checked */
    good.Build("good.bundle");
    Spec noVersion(BUNDLE_B);
    json_object_del(json_object_get(noVersion.doc, "manifest"), "version");
    noVersion.Build("noversion.bundle");
    Spec noManifest;
    noManifest.Set("omit", J("[\"manifest.json\"]"));
    noManifest.Build("nomanifest.bundle");
    Spec text;
    text.Set("manifest_text", json_string("not json"));
    text.Build("text.bundle");
    Spec noId;
    noId.Manifest("uuid", json_string(""));
    noId.Build("noid.bundle");
    WriteWholeFile("junk.bundle", "junk");
    // With a capacity of 9 the id is cut to 8 characters plus the terminator and the result is
    // still 0, so a caller that wants the whole id must bring enough room. A missing version is no
    // error and reads as empty, whereas an empty uuid gives -5.
    struct Case {
        const char *path;
        size_t capacity;
        int result;
        const char *uuid, *version;
    } cases[] = {
        {"good.bundle", 64, 0, BUNDLE_B, "3.4.5"},
        {"good.bundle", 9, 0, "bbbbbbbb", "3.4.5"},
        {"noversion.bundle", 64, 0, BUNDLE_B, ""},
        {nullptr, 64, -1, "", ""},
        {"junk.bundle", 64, -2, "", ""},
        {"nomanifest.bundle", 64, -3, "", ""},
        {"text.bundle", 64, -4, "", ""},
        {"noid.bundle", 64, -5, "", ""},
    };
    for (auto &c : cases) {
        char uuid[64] = "", version[64] = "";
        EXPECT_EQ(c.result, Bundles_PeekManifestIdentity(c.path, uuid, c.capacity, version, c.capacity))
            << (c.path ? c.path : "null");
        EXPECT_STREQ(c.uuid, uuid);
        EXPECT_STREQ(c.version, version);
    }
    // Null buffers with capacity 0 are accepted, so a caller can ask just whether the identity is
    // readable.
    EXPECT_EQ(0, Bundles_PeekManifestIdentity("good.bundle", nullptr, 0, nullptr, 0));
}
