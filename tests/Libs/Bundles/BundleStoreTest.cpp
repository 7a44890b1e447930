/* The store and its session as a client's requests reach them: the scan at
 * start, the listing order, reading, icons, deleting, and uploads whose
 * receive transfers the test completes or fails by hand. Ownership's
 * verdict and the core's session spawn are the test's. */
#include "BundleSpies.h"
#include "BundleTestSupport.h"

#include "Libs/Bundles/Bundles.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "VaruRori.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>

using namespace bundletest;

namespace {

// The verdict that the wrapped OwnerTrust_AuthorizeMessage gives. SetUp puts it back to 1, so a
// test that clears it does not affect the next one.
int s_Grant = 1;
// Counts just the session spawns that carry the expected channel and utilizer. A spawn with other
// arguments leaves it unchanged, so a count of 1 also proves what was asked for.
int s_Spawns;

} // namespace

// Returns -2 and leaves the session pointer alone, so the store runs without a session and the
// tests call its message handler directly through Call.
extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                             wComSession **)
{
    // The whole condition adds 0 or 1. The channel's type is compared before its value is read as
    // text, because the value is a C string only for a STRING.
    s_Spawns += channel && channel->type == STRING && strcmp((const char *)channel->value, "Bundles") == 0 &&
                strcmp(utilizer, BUNDLES_SESSION_UTILIZER) == 0;
    return -2;
}

// Has nothing to undo, because the spawn above never hands out a session.
extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *) {}

// Grants scope 0 alone. A handler that asked for another scope would be refused even while s_Grant
// is 1, so the tests that expect an answer also check the scope.
extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *, int32_t scope)
{
    return scope == 0 && s_Grant ? 1 : 0;
}

namespace {

// Kept without a trailing slash. SetUp adds one in the configured url, and Url adds its own before
// "files/".
const char *const SERVICE = "https://files.example.test:8443";

// Gives each test a fresh folder, master record, worker and configuration. Bundles_Initialize is
// left to the test itself, because most tests first place files that the scan at start has to
// find.
struct BundleStoreTest : ::testing::Test {
    keyrecord::Place place;
    LogCapture log;
    TestClock clock;

    void SetUp() override
    {
        ComPublicKey_SetMasterRecord(ot::MasterRecord().data(), (uint32_t)ot::MasterRecord().size());
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, so the
        // disposals there must cope with a setup that stopped half way.
        ASSERT_EQ(0, StateMachineWorker_Initialize());
        mkdir("bundles", 0755);
        g_VaruRori.config = J(std::string("{\"fileservice\": {\"url\": \"") + SERVICE + "/\"}}");
        spies::calls.clear();
        spies::failing.clear();
        s_Grant = 1;
        s_Spawns = 0;
    }
    // Disposes in order of dependence: the store first, as its uploads and bundles refer to
    // transfers, then the transfers still queued, then the client that holds the queue, and the
    // worker last.
    void TearDown() override
    {
        Bundles_Dispose();
        // Some tests queue transfers of their own that no bundle or upload owns, and these are let
        // go here. The loop ends only because disposing a transfer also takes it off the queue.
        // The client may be null when a test never started one.
        while (g_KelmClient && g_KelmClient->queue.count > 0) {
            kelmClientFile *transfer = (kelmClientFile *)LinkedList_GetFirst(&g_KelmClient->queue);
            kelmClientFile_DisposePtr(&transfer);
        }
        kelmClient_Dispose();
        StateMachineWorker_Dispose();
        json_decref(g_VaruRori.config);
        // The pointer is cleared along with the reference, so that nothing can read a freed
        // configuration between two tests.
        g_VaruRori.config = nullptr;
        ComPublicKey_SetMasterRecord(nullptr, 0);
    }

    /* The handler as the session calls it; the reply as compact JSON,
     * "none" when there is no reply. */
    int Call(const char *method, const std::string &request, std::string *reply = nullptr)
    {
        // The message lives on the stack for one call. The handler gets the request as a separate
        // document, so the message itself carries only the method.
        ComMessage message;
        ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
        // A null method leaves the message without a method string, which is how a test sends a
        // request that names none.
        if (method)
            ComMessage_SetMethodString(&message, method);
        json_t *doc = J(request);
        // Stays null when the handler gives no reply, which the caller sees as "none". json_decref
        // accepts null, so the release below needs no check.
        json_t *data = nullptr;
        int code = Bundles_JSONMessageReceived(g_Bundles, &message, doc, &data, clock.mono);
        if (reply)
            *reply = data ? Dump(data) : "none";
        json_decref(data);
        json_decref(doc);
        ComMessage_Dispose(&message);
        return code;
    }
    // Checks the code and returns the reply text for the caller to compare. A failed upload or
    // icon is still answered with code 0 and a "failed" state in the reply; -1 is for requests
    // that are themselves refused. EXPECT is used because ASSERT cannot return from a function
    // that has a value.
    std::string Reply(const char *method, const std::string &request, int expectedCode = 0)
    {
        std::string reply;
        EXPECT_EQ(expectedCode, Call(method, request, &reply)) << method << " " << request;
        return reply;
    }
    // The id doubles as the bundle's name, which is why expected replies show the same text for
    // both. Without a program the bundle has no logic and its install records no "logic" call.
    static void Build(const char *id, const std::string &path, const std::string &program = "",
                      const char *version = "1.0.0")
    {
        Spec spec(id, id, version);
        if (!program.empty())
            spec.Asset("logic/Main.logic", Program(program));
        spec.Build(path);
    }
    // Takes the order from the "list" reply, not from the linked list in memory, so the order file
    // has its say. The ids are copied before the document that owns their text is released.
    std::vector<std::string> ListedIds()
    {
        json_t *list = J(Reply("list", "{}"));
        std::vector<std::string> ids;
        size_t i;
        json_t *item;
        json_array_foreach(list, i, item) ids.push_back(json_string_value(json_object_get(item, "id")));
        json_decref(list);
        return ids;
    }
    /* Completes an upload's download with the file as the client would. */
    static void Receive(BundleUpload *upload, const std::string &bundleFile)
    {
        // ASSERT returns from this helper only, and the calling test goes on.
        ASSERT_NE(nullptr, upload->transfer);
        // The file has to be complete before the state says so, because the task reads it from the
        // staging path as soon as it sees DOWNLOADED. One run of the task carries the install
        // through, so the caller can ask for the result straight away.
        WriteWholeFile(upload->stagingPath, ReadWholeFile(bundleFile));
        upload->transfer->state = kelmClientFile_DOWNLOADED;
        Bundles_UploadWorkTask(g_Bundles_UploadTask, 0);
    }
    static std::string Url(const std::string &name) { return std::string(SERVICE) + "/files/" + name; }
};

} // namespace

// Five entries wait in the folder and two install. The suffix is matched without regard to case,
// the folder is passed over in spite of its name, and the tampered bundle is refused without
// stopping the scan.
TEST_F(BundleStoreTest, StartInstallsEveryBundleFileOnceAndOpensTheUploadTask)
{
    Build(BUNDLE_A, "bundles/a.bundle", "pa");
    Build(BUNDLE_B, "bundles/Second.BUNDLE", "pb");
    Spec bad(BUNDLE_C);
    bad.Set("tamper", json_true());
    bad.Build("bundles/c.bundle");
    // A sound bundle under another suffix, so that only its file name can be the reason it is left
    // out.
    Build(BUNDLE_C, "bundles/not-a-bundle.zip", "pc");
    mkdir("bundles/folder.bundle", 0755);

    ASSERT_EQ(0, Bundles_Initialize());
    // The second call answers 1 and does nothing more: the count below is still 2 and the session
    // was spawned once.
    EXPECT_EQ(1, Bundles_Initialize());
    ASSERT_NE(nullptr, g_Bundles);
    EXPECT_EQ(2, g_Bundles->bundles.count);
    EXPECT_NE(nullptr, Bundles_FindByID(BUNDLE_A));
    EXPECT_NE(nullptr, Bundles_FindByID(BUNDLE_B));
    EXPECT_TRUE(log.Has("Bundles: bundle \"bundles/c.bundle\": manifest.json signature verification failed"));
    ASSERT_NE(nullptr, g_Bundles_UploadTask);
    EXPECT_EQ("Bundles/uploads", std::string(g_Bundles_UploadTask->name.text));
    EXPECT_EQ(1, s_Spawns);
    EXPECT_TRUE(log.Has("Bundles: VaruRori_SpawnSession(STRING(Bundles)): -2"));
    EXPECT_EQ(nullptr, g_Bundles->session);
    /* the files stay for the next start; disposing unregisters nothing */
    spies::calls.clear();
    // TearDown disposes once more, so Bundles_Dispose has to bear being called twice.
    Bundles_Dispose();
    EXPECT_TRUE(spies::calls.empty());
    EXPECT_FALSE(ReadWholeFile("bundles/a.bundle").empty());
}

TEST_F(BundleStoreTest, WithoutTheMasterKeyNothingInstallsAndUploadsFailWithMinus20)
{
    Build(BUNDLE_A, "bundles/a.bundle", "pa");
    // Takes back the record that SetUp set. This must come before Bundles_Initialize, as the scan
    // at start already needs the key.
    ComPublicKey_SetMasterRecord(nullptr, 0);
    ASSERT_EQ(0, Bundles_Initialize());
    EXPECT_EQ(0, g_Bundles->bundles.count);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", "unavailable (result="));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", "— .bundle ingest disabled this boot"));
    // The missing key does not stop the upload from starting. The refusal comes when the received
    // file is to be checked, and the same request then reads -20 from the kept record.
    EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Reply("create", "{\"url\": \"" + Url("a") + "\"}"));
    Receive(BundleUpload_FindByURL(Url("a").c_str()), "bundles/a.bundle");
    EXPECT_EQ("{\"code\":-20,\"state\":\"failed\"}", Reply("create", "{\"url\": \"" + Url("a") + "\"}"));
}

TEST_F(BundleStoreTest, AFolderThatCannotBeMadeInstallsNothingAndTheSessionStillComes)
{
    // The folder is still empty here, so rmdir succeeds. A plain file of the same name then makes
    // both creating the folder and writing the order file inside it fail.
    rmdir("bundles");
    WriteWholeFile("bundles", "a file in the folder's place");
    ASSERT_EQ(0, Bundles_Initialize());
    EXPECT_TRUE(log.Has("Bundles: Failed to create bundles folder \"bundles\""));
    EXPECT_EQ(0, g_Bundles->bundles.count);
    EXPECT_EQ(1, s_Spawns);
    EXPECT_EQ("[]", Reply("list", "{}"));
    EXPECT_EQ("\"Could not write order file\"", Reply("setOrder", "{\"order\": []}", -1));
    EXPECT_TRUE(log.Has("Bundles: setOrder: failed to write \"bundles/_order.json\""));
}

TEST_F(BundleStoreTest, TheGateComesBeforeEveryMethod)
{
    Build(BUNDLE_A, "bundles/a.bundle", "pa");
    ASSERT_EQ(0, Bundles_Initialize());
    std::string reply;
    // With permission granted, a request without a method and one with an unknown method both end
    // in code 0 and no reply.
    EXPECT_EQ(0, Call(nullptr, "{\"id\": \"x\"}", &reply));
    EXPECT_EQ("none", reply);
    EXPECT_EQ(0, Call("frobnicate", "{}", &reply));
    EXPECT_EQ("none", reply);
    s_Grant = 0;
    // One request carries the fields of all four methods, so each would succeed if the gate let it
    // through. The checks after the loop look for the traces they would leave: a bundle gone, an
    // upload record, an order file.
    for (const char *method : {"list", "delete", "create", "setOrder"}) {
        EXPECT_EQ(-403, Call(method, std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + Url("z") +
                                         "\", \"order\": []}", &reply)) << method;
        EXPECT_EQ("none", reply);
    }
    EXPECT_NE(nullptr, Bundles_FindByID(BUNDLE_A));
    EXPECT_EQ(0, g_Bundles->uploads.count);
    EXPECT_NE(0, access("bundles/_order.json", F_OK));
}

TEST_F(BundleStoreTest, ListFollowsTheClientsOrderThenInstallOrder)
{
    Build(BUNDLE_A, "bundles/1.bundle");
    Build(BUNDLE_B, "bundles/2.bundle");
    Build(BUNDLE_C, "bundles/3.bundle");
    ASSERT_EQ(0, Bundles_Initialize());
    /* install order is directory order; make it A, B, C */
    while (g_Bundles->bundles.count)
        Bundles_UnregisterLogicsAndRemove((Bundle *)LinkedList_GetFirst(&g_Bundles->bundles));
    // The bundles go in again one by one through Bundles_ProcessFile, which takes the key as an
    // argument, so the install order no longer depends on how the file system lists the folder.
    MasterKey master;
    for (const char *path : {"bundles/1.bundle", "bundles/2.bundle", "bundles/3.bundle"})
        ASSERT_EQ(0, Bundles_ProcessFile(path, master.key, nullptr));

    EXPECT_EQ((std::vector<std::string>{BUNDLE_A, BUNDLE_B, BUNDLE_C}), ListedIds());
    // An object is refused before anything is written, so the order in force stays as it was.
    EXPECT_EQ("\"Missing or invalid order array\"", Reply("setOrder", "{\"order\": {}}", -1));
    // Traced through the listing: B comes first, "nobody" matches no bundle, 7 is no string, A
    // comes second, the repeated B adds nothing, and C, which is not named, follows at the end.
    // That gives B, A, C.
    EXPECT_EQ("{\"ok\":true}",
              Reply("setOrder", std::string("{\"order\": [\"") + BUNDLE_B + "\", \"nobody\", 7, \"" + BUNDLE_A +
                                    "\", \"" + BUNDLE_B + "\"]}"));
    // The clean-up happens when the list is read. The file keeps the array just as the client sent
    // it, with the unknown id, the number and the repeat, as the next check shows.
    EXPECT_EQ((std::vector<std::string>{BUNDLE_B, BUNDLE_A, BUNDLE_C}), ListedIds());
    /* written whole with an indent of 2, nothing left beside it */
    EXPECT_EQ(std::string("[\n  \"") + BUNDLE_B + "\",\n  \"nobody\",\n  7,\n  \"" + BUNDLE_A + "\",\n  \"" +
                  BUNDLE_B + "\"\n]",
              ReadWholeFile("bundles/_order.json"));
    EXPECT_NE(0, access("bundles/_order.json.tmp", F_OK));
    // Valid JSON of the wrong type counts as a damaged order: the listing falls back to install
    // order and the file is moved aside, not overwritten.
    WriteWholeFile("bundles/_order.json", "{\"not\": \"an array\"}");
    EXPECT_EQ((std::vector<std::string>{BUNDLE_A, BUNDLE_B, BUNDLE_C}), ListedIds());
    EXPECT_EQ("{\"not\": \"an array\"}", ReadWholeFile("bundles/_order.json.corrupt")) << "kept, not lost";
    EXPECT_TRUE(log.Has("File: bundles/_order.json: the bundle order does not load as a JSON array; set aside as "
                        "bundles/_order.json.corrupt"));
    /* A torn order beside the whole copy a cut setOrder left: the copy is the order. */
    WriteWholeFile("bundles/_order.json", "[\"" + std::string(BUNDLE_C));
    // The torn file lacks its closing quote and bracket, while the copy beside it is whole. C
    // therefore leads, and A and B follow in install order. The name ".corrupt" is taken by the
    // earlier case, so this one is set aside as ".corrupt.1".
    WriteWholeFile("bundles/_order.json.tmp", "[\"" + std::string(BUNDLE_C) + "\"]");
    EXPECT_EQ((std::vector<std::string>{BUNDLE_C, BUNDLE_A, BUNDLE_B}), ListedIds());
    EXPECT_EQ("[\"" + std::string(BUNDLE_C), ReadWholeFile("bundles/_order.json.corrupt.1"));

    std::string summary = Reply("read", std::string("{\"id\": \"") + BUNDLE_B + "\"}");
    EXPECT_EQ(std::string("{\"authors\":[],\"autostart\":false,\"description\":\"\",\"entry\":\"\",\"id\":\"") +
                  BUNDLE_B + "\",\"name\":\"" + BUNDLE_B + "\",\"path\":\"bundles/2.bundle\",\"version\":\"1.0.0\"}",
              summary);
    EXPECT_EQ("\"Missing id\"", Reply("read", "{}", -1));
    EXPECT_EQ("\"Bundle not found\"", Reply("read", "{\"id\": \"nobody\"}", -1));
}

TEST_F(BundleStoreTest, DeleteUninstallsThenRemovesTheFile)
{
    Build(BUNDLE_A, "bundles/a.bundle", "pa");
    Build(BUNDLE_B, "bundles/b.bundle", "pb");
    ASSERT_EQ(0, Bundles_Initialize());
    spies::calls.clear();
    EXPECT_EQ(std::string("{\"id\":\"") + BUNDLE_A + "\"}", Reply("delete", std::string("{\"id\": \"") + BUNDLE_A + "\"}"));
    // The panel's pages and fonts go before the program does. The exact list also shows that B was
    // not touched.
    EXPECT_EQ((std::vector<std::string>{std::string("unbundle ") + BUNDLE_A, "unlogic pa"}), spies::calls);
    EXPECT_NE(0, access("bundles/a.bundle", F_OK));
    EXPECT_EQ("\"Bundle not found\"", Reply("delete", std::string("{\"id\": \"") + BUNDLE_A + "\"}", -1));
    EXPECT_EQ("\"Missing id\"", Reply("delete", "{\"id\": \"\"}", -1));

    /* a file that cannot be removed: uninstalled now, back at the next start */
    Bundle *b = Bundles_FindByID(BUNDLE_B);
    ASSERT_NE(nullptr, b);
    // The bundle owns its path as heap memory and frees it later, so the replacement has to come
    // from strdup.
    free(b->path);
    b->path = strdup("bundles/missing.bundle");
    // The reply is -1 although the bundle is already uninstalled. The client learns which file
    // stayed behind, and b must not be used after this call, as the record is gone.
    EXPECT_EQ("{\"error\":\"file_remove_failed\",\"path\":\"bundles/missing.bundle\"}",
              Reply("delete", std::string("{\"id\": \"") + BUNDLE_B + "\"}", -1));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles",
                             "delete: File_Remove(\"bundles/missing.bundle\") failed: "));
    EXPECT_EQ(nullptr, Bundles_FindByID(BUNDLE_B));
}

// Each way an icon can fail has its own code: -6 with the "list" option off, -7 when the manifest
// names an icon that the archive lacks, and -8 when the digest differs.
TEST_F(BundleStoreTest, TheIconIsExtractedOnlyWhenItsDigestHolds)
{
    struct Case {
        const char *id;
        const char *options;     /* the icon asset's, or NULL for none */
        std::string reply;
    } cases[] = {
        {BUNDLE_A, "{}", "{\"progress\":0.0,\"state\":\"working\"}"},
        {BUNDLE_B, "{\"list\": false}", "{\"code\":-6,\"state\":\"failed\"}"},
        {BUNDLE_C, "{\"digest\": \"wrong\"}", "{\"code\":-8,\"state\":\"failed\"}"},
    };
    for (auto &c : cases) {
        Spec spec(c.id);
        spec.Asset("icon.svg", "<svg/>", c.options);
        spec.Build(std::string("bundles/") + c.id + ".bundle");
    }
    // No asset is added to this bundle, but its manifest lists icon.svg, so the lookup passes the
    // manifest and then fails in the archive.
    Spec noIcon("dddddddd-4444-4444-8444-444444444444");
    noIcon.Manifest("files", J("[{\"path\": \"icon.svg\", \"sha256\": \"00\"}]"));
    noIcon.Build("bundles/d.bundle");
    ASSERT_EQ(0, Bundles_Initialize());
    // The outcome is remembered for each bundle. A second request gives the same answer, and the
    // queue count further down proves that it started no second transfer.
    for (auto &c : cases) {
        EXPECT_EQ(c.reply, Reply("getIcon", std::string("{\"id\": \"") + c.id + "\"}")) << c.id;
        /* asked again, the same answer */
        EXPECT_EQ(c.reply, Reply("getIcon", std::string("{\"id\": \"") + c.id + "\"}")) << c.id;
    }
    EXPECT_EQ("{\"code\":-7,\"state\":\"failed\"}",
              Reply("getIcon", "{\"id\": \"dddddddd-4444-4444-8444-444444444444\"}"));
    // The extracted icon waits in the staging folder under the bundle's id. After a digest
    // mismatch no file may be left there, which the next line checks for C.
    EXPECT_EQ("<svg/>", ReadWholeFile(std::string("bundles/.staging/") + BUNDLE_A + ".svg"));
    EXPECT_NE(0, access((std::string("bundles/.staging/") + BUNDLE_C + ".svg").c_str(), F_OK));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", "icon: sha256 mismatch for icon.svg in \"bundles/"));
    EXPECT_EQ(1, g_KelmClient->queue.count);   /* one send transfer, for A's icon */
    // The bundle file gets a transfer of its own beside the icon's, so the queue grows from 1 to
    // 2.
    EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Reply("getBundle", std::string("{\"id\": \"") + BUNDLE_A + "\"}"));
    EXPECT_EQ(2, g_KelmClient->queue.count);
    EXPECT_EQ("\"Bundle not found\"", Reply("getIcon", "{\"id\": \"nobody\"}", -1));

    /* the transfer's states as a client reads them */
    Bundle *a = Bundles_FindByID(BUNDLE_A);
    struct State {
        int32_t state;
        std::string reply;
    } states[] = {{kelmClientFile_FAILED, "{\"code\":13,\"state\":\"failed\"}"},
                  {kelmClientFile_UPLOADING, "{\"progress\":0.0,\"state\":\"working\"}"}};
    for (auto &s : states) {
        // The state is set by hand where the transfer client would set it. The reply is worked out
        // from it at each request, so one transfer can be taken through several states.
        a->iconTransfer->state = s.state;
        EXPECT_EQ(s.reply, Reply("getIcon", std::string("{\"id\": \"") + BUNDLE_A + "\"}"));
    }
    // Only a finished transfer gives the client a link, and the link carries a key.
    a->iconTransfer->state = kelmClientFile_UPLOADED;
    std::string ready = Reply("getIcon", std::string("{\"id\": \"") + BUNDLE_A + "\"}");
    EXPECT_NE(std::string::npos, ready.find("\"state\":\"ready\"")) << ready;
    EXPECT_NE(std::string::npos, ready.find("?key=")) << ready;

    /* deleting the bundle takes its icon file and transfers with it */
    Reply("delete", std::string("{\"id\": \"") + BUNDLE_A + "\"}");
    EXPECT_NE(0, access((std::string("bundles/.staging/") + BUNDLE_A + ".svg").c_str(), F_OK));
    // Both transfers, the icon's and the bundle's, are gone from the queue. One left behind would
    // still point at a file that the delete removed.
    EXPECT_EQ(0, g_KelmClient->queue.count);
}

TEST_F(BundleStoreTest, UploadsComeOnlyFromTheFileServiceAndOnceEach)
{
    ASSERT_EQ(0, Bundles_Initialize());
    // Two of these begin with the service's own text, one going on with ".evil" and one with "@",
    // so comparing that text alone would let them in. The others differ in host or scheme, have no
    // path, or contain a space.
    for (const std::string &url : {std::string("https://evil.example/files/a"), std::string(SERVICE) + ".evil/a",
                                  std::string(SERVICE) + "@evil.example/a", std::string("http://files.example.test:8443/a"),
                                  std::string(SERVICE), Url("a b"), std::string("file:///etc/passwd")}) {
        EXPECT_EQ("\"Upload init failed\"", Reply("create", "{\"url\": \"" + url + "\"}", -1)) << url;
        // An update is held to the same rule. No bundle is installed here, yet the answer concerns
        // the url: whether the target exists is only judged once a file has arrived.
        EXPECT_EQ("\"Upload init failed\"",
                  Reply("update", std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + url + "\"}", -1)) << url;
    }
    EXPECT_EQ(0, g_Bundles->uploads.count);
    // The transfer client may not exist yet, as no accepted upload has needed it, and a null
    // client counts as an empty queue.
    EXPECT_TRUE(g_KelmClient == nullptr || g_KelmClient->queue.count == 0);
    EXPECT_EQ("\"Missing url\"", Reply("create", "{}", -1));
    EXPECT_EQ("\"Missing id or url\"", Reply("update", "{\"url\": \"" + Url("a") + "\"}", -1));

    std::string first = Reply("create", "{\"url\": \"" + Url("a") + "\", \"size\": 1234}");
    EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", first);
    BundleUpload *upload = BundleUpload_FindByURL(Url("a").c_str());
    ASSERT_NE(nullptr, upload);
    EXPECT_EQ(1234, upload->size);
    // 42.5 is exact in binary floating point, so the reply prints it without rounding digits. The
    // repeated request reports this progress and does not start again.
    upload->transfer->progress = 42.5f;
    EXPECT_EQ("{\"progress\":42.5,\"state\":\"working\"}", Reply("create", "{\"url\": \"" + Url("a") + "\"}"));
    EXPECT_EQ(1, g_Bundles->uploads.count);
    EXPECT_EQ(1, g_KelmClient->queue.count);

    /* staging names: the FNV-1a of the url; a path already taken gets a suffix */
    EXPECT_EQ("bundles/.staging/upload-" + RunCommand("/usr/bin/python3 -c \"h=0xcbf29ce484222325\n"
                                                      "for b in b'" + Url("a") + "':\n h=((h^b)*0x100000001b3)%2**64\n"
                                                      "print('%016x'%h,end='')\"") + ".bundle",
              upload->stagingPath);
    std::string bPath = upload->stagingPath;
    bPath.replace(bPath.find(".bundle"), 7, "");
    kelmClientFile *stray = nullptr;
    // The hash is worked out in Python so that the expected name does not come from the code under
    // test. It is 64 bits wide, hence the modulo, and printed as 16 hex digits with leading zeros.
    std::string taken = RunCommand("/usr/bin/python3 -c \"h=0xcbf29ce484222325\nfor b in b'" + Url("b") +
                                   "':\n h=((h^b)*0x100000001b3)%2**64\nprint('%016x'%h,end='')\"");
    std::string takenPath = "bundles/.staging/upload-" + taken + ".bundle";
    // This transfer occupies the path that the upload of "b" would get, so that upload has to move
    // on to the "-1" name. It belongs to no upload and is let go in TearDown.
    ASSERT_EQ(0, kelmClientFile_InitializeReceivePtr(g_KelmClient, takenPath.c_str(), "https://x/y", &stray));
    Reply("create", "{\"url\": \"" + Url("b") + "\"}");
    EXPECT_EQ("bundles/.staging/upload-" + taken + "-1.bundle",
              std::string(BundleUpload_FindByURL(Url("b").c_str())->stagingPath));
}

TEST_F(BundleStoreTest, AnUploadTheTransferClientRefusesFailsAndItsKeyStaysOutOfTheLog)
{
    ASSERT_EQ(0, Bundles_Initialize());
    // No upload has been made yet, so the test starts the client itself to have a queue to fill.
    ASSERT_EQ(0, kelmClient_Initialize());
    /* the client's queue, full */
    int queued = 0;
    // Queues transfers until the client refuses one. The bound of twice the maximum ends the loop
    // if it never does, and the assertion after it then fails. The pointer is reused because the
    // queue keeps track of the transfers.
    for (kelmClientFile *filler = nullptr; queued < 2 * kelmClient_MAX_QUEUED; queued++)
        if (kelmClientFile_InitializeReceivePtr(g_KelmClient, ("fill/" + std::to_string(queued)).c_str(),
                                                "https://x/y", &filler) != 0)
            break;
    ASSERT_LT(queued, 2 * kelmClient_MAX_QUEUED);
    // The key stands in the query part. The log line below shows the url cut off before the
    // question mark, and the last check makes sure the key is nowhere else in the log.
    std::string url = Url("a") + "?key=0123456789abcdef0123456789abcdef";
    // The url itself is acceptable, so the request gets code 0 and a record that has failed with
    // -1, not the "Upload init failed" of a refused url.
    EXPECT_EQ("{\"code\":-1,\"state\":\"failed\"}", Reply("create", "{\"url\": \"" + url + "\"}"));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", "upload: kelmClient_OpenFileForReceive(\"bundles/.staging/upload-"));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Bundles", "\", \"" + Url("a") + "\") failed: rc=-1"));
    EXPECT_FALSE(log.Contains("0123456789abcdef0123456789abcdef"));
}

TEST_F(BundleStoreTest, UploadsAreBoundedAndFinishedOnesGoOldestFirst)
{
    ASSERT_EQ(0, Bundles_Initialize());
    for (int i = 0; i < BUNDLES_UPLOADS_ACTIVE_MAX; i++)
        Reply("create", "{\"url\": \"" + Url("w" + std::to_string(i)) + "\"}");
    EXPECT_EQ("\"Upload init failed\"", Reply("create", "{\"url\": \"" + Url("one-too-many") + "\"}", -1));
    /* the receiving ones fail, some seen in the retry wait the client puts
     * a failed download in; the kept records then make room oldest first */
    int i = 0;
    // Alternates ERROR and RETRY over the uploads. Both must end as failed with code 11: a
    // download in its retry wait is not left to try again.
    for (LinkedListNode *n = g_Bundles->uploads.head; n; n = n->next)
        ((BundleUpload *)n->data)->transfer->state = i++ % 2 ? kelmClientFile_RETRY : kelmClientFile_ERROR;
    Bundles_UploadWorkTask(g_Bundles_UploadTask, 0);
    // Asking again for a failed url reads the kept record and starts no new download, which is why
    // the queue is empty afterwards.
    for (int w = 0; w < BUNDLES_UPLOADS_ACTIVE_MAX; w++)
        EXPECT_EQ("{\"code\":11,\"state\":\"failed\"}",
                  Reply("create", "{\"url\": \"" + Url("w" + std::to_string(w)) + "\"}")) << w;
    EXPECT_EQ(0, g_KelmClient->queue.count);   /* failed transfers are let go */
    // Each round adds one upload and fails it at once, so the limit on active uploads is never met
    // and only the limit on kept records applies.
    for (int i = 0; i < BUNDLES_UPLOADS_KEPT_MAX; i++) {
        Reply("create", "{\"url\": \"" + Url("f" + std::to_string(i)) + "\"}");
        BundleUpload *u = BundleUpload_FindByURL(Url("f" + std::to_string(i)).c_str());
        ASSERT_NE(nullptr, u);
        u->transfer->state = kelmClientFile_FAILED;
        Bundles_UploadWorkTask(g_Bundles_UploadTask, 0);
    }
    // The test made BUNDLES_UPLOADS_ACTIVE_MAX plus BUNDLES_UPLOADS_KEPT_MAX uploads and the
    // second number remain. The ones that went are therefore the oldest, the "w" uploads, and f0
    // is the oldest still kept.
    EXPECT_EQ(BUNDLES_UPLOADS_KEPT_MAX, g_Bundles->uploads.count);
    EXPECT_EQ(nullptr, BundleUpload_FindByURL(Url("w0").c_str()));
    EXPECT_EQ(nullptr, BundleUpload_FindByURL(Url("w3").c_str()));
    EXPECT_NE(nullptr, BundleUpload_FindByURL(Url("f0").c_str()));
}

// The cases share one store and their order matters. The first installs B, which the later update
// needs as its target, and the update of C must come before the create that installs C.
TEST_F(BundleStoreTest, AReceivedUploadInstallsOrFailsWithItsCode)
{
    Build(BUNDLE_A, "bundles/a.bundle", "pa");
    ASSERT_EQ(0, Bundles_Initialize());
    mkdir("incoming", 0755);
    Build(BUNDLE_B, "incoming/b.bundle", "pb", "2.0.0");
    Build(BUNDLE_A, "incoming/a2.bundle", "pa2", "1.1.0");
    Spec notUuid("not-a-uuid");
    notUuid.Build("incoming/notuuid.bundle");
    Spec badSig(BUNDLE_C);
    badSig.Set("tamper", json_true());
    badSig.Build("incoming/badsig.bundle");
    // The same uuid as BUNDLE_C in upper case. The id and the file name come out in lower case,
    // while the name keeps the spelling given in the manifest.
    std::string upperC = "CCCCCCCC-3333-4333-8333-333333333333";
    Build(upperC.c_str(), "incoming/upperc.bundle", "pc");
    struct Case {
        const char *name;
        const char *method;
        const char *target;     /* update's id */
        const char *file;
        std::string reply;
    } cases[] = {
        {"create", "create", nullptr, "incoming/b.bundle",
         std::string("{\"id\":\"") + BUNDLE_B + "\",\"name\":\"" + BUNDLE_B + "\",\"state\":\"ready\",\"version\":\"2.0.0\"}"},
        {"uuid not UUID text", "create", nullptr, "incoming/notuuid.bundle", "{\"code\":-21,\"state\":\"failed\"}"},
        {"not a zip", "create", nullptr, "BundleStoreTest.cpp", "{\"code\":-21,\"state\":\"failed\"}"},
        {"bad signature", "create", nullptr, "incoming/badsig.bundle", "{\"code\":-10,\"state\":\"failed\"}"},
        {"already installed", "create", nullptr, "incoming/a2.bundle", "{\"code\":-24,\"state\":\"failed\"}"},
        {"update of another uuid", "update", BUNDLE_B, "incoming/a2.bundle", "{\"code\":-22,\"state\":\"failed\"}"},
        {"update of nothing installed", "update", BUNDLE_C, "incoming/upperc.bundle",
         "{\"code\":-23,\"state\":\"failed\"}"},
        {"upper-case uuid names the file in lower case", "create", nullptr, "incoming/upperc.bundle",
         std::string("{\"id\":\"") + BUNDLE_C + "\",\"name\":\"" + upperC + "\",\"state\":\"ready\",\"version\":\"1.0.0\"}"},
    };
    // Stands in for a received file that is no zip archive. It gets the same -21 as a bundle whose
    // uuid is not UUID text.
    WriteWholeFile("BundleStoreTest.cpp", "plain text");
    int n = 0;
    for (auto &c : cases) {
        // Each case needs a url of its own, because a url already seen would be answered from its
        // kept record.
        std::string url = Url("u" + std::to_string(n++));
        std::string request = "{\"url\": \"" + url + "\"" + (c.target ? std::string(", \"id\": \"") + c.target + "\"" : "") + "}";
        EXPECT_EQ("{\"progress\":0.0,\"state\":\"working\"}", Reply(c.method, request)) << c.name;
        BundleUpload *upload = BundleUpload_FindByURL(url.c_str());
        ASSERT_NE(nullptr, upload);
        // Copied beforehand, so that the path can still be checked once the task has finished with
        // the upload.
        std::string staging = upload->stagingPath;
        Receive(upload, c.file);
        EXPECT_EQ(c.reply, Reply(c.method, request)) << c.name;
        // The staged file and the transfer are gone after success and failure alike; only the
        // record with the result stays.
        EXPECT_NE(0, access(staging.c_str(), F_OK)) << c.name;
        EXPECT_EQ(nullptr, upload->transfer) << c.name;
    }
    /* what is in "bundles" now: A as it was, B and C from the uploads */
    std::vector<std::string> files = SplitLines(RunCommand("ls bundles"));
    EXPECT_EQ((std::vector<std::string>{"a.bundle", std::string(BUNDLE_B) + ".bundle",
                                        std::string(BUNDLE_C) + ".bundle"}),
              files);
    // A newer version of A was offered twice, by a create and by an update aimed at B, and neither
    // replaced the installed one.
    EXPECT_STREQ("1.0.0", Bundles_FindByID(BUNDLE_A)->version);
    EXPECT_TRUE(log.Has(std::string("Bundles: update: new bundle uuid ") + BUNDLE_A + " does not match target " + BUNDLE_B));
    EXPECT_TRUE(log.Has(std::string("Bundles: create: bundle uuid ") + BUNDLE_A + " already installed"));
}

TEST_F(BundleStoreTest, AnUpdateReplacesTheBundleOnlyWhenTheNewFilePassesEveryCheck)
{
    // The file name differs from the uuid on purpose. After the update, the folder listing shows
    // the new file named after the uuid and this one gone.
    Build(BUNDLE_A, "bundles/old-name.bundle", "pa", "1.0.0");
    ASSERT_EQ(0, Bundles_Initialize());
    mkdir("incoming", 0755);
    Spec badAsset(BUNDLE_A, "new", "2.0.0");
    badAsset.Set("tamper", json_true());
    badAsset.Build("incoming/bad.bundle");
    Build(BUNDLE_A, "incoming/good.bundle", "pa2", "2.0.0");

    std::string update = std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + Url("bad") + "\"}";
    Reply("update", update);
    // Cleared once, before the bad file arrives, and not again. The list compared after the good
    // update therefore also proves that the bad one recorded nothing.
    spies::calls.clear();
    Receive(BundleUpload_FindByURL(Url("bad").c_str()), "incoming/bad.bundle");
    EXPECT_EQ("{\"code\":-10,\"state\":\"failed\"}", Reply("update", update));
    EXPECT_TRUE(spies::calls.empty());          /* the old one was never touched */
    EXPECT_STREQ("1.0.0", Bundles_FindByID(BUNDLE_A)->version);
    EXPECT_FALSE(ReadWholeFile("bundles/old-name.bundle").empty());

    update = std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + Url("good") + "\"}";
    Reply("update", update);
    Receive(BundleUpload_FindByURL(Url("good").c_str()), "incoming/good.bundle");
    EXPECT_EQ(std::string("{\"id\":\"") + BUNDLE_A + "\",\"name\":\"" + BUNDLE_A +
                  "\",\"state\":\"ready\",\"version\":\"2.0.0\"}",
              Reply("update", update));
    // The old bundle comes off completely before the new program is registered, so the two
    // versions never run side by side.
    EXPECT_EQ((std::vector<std::string>{std::string("unbundle ") + BUNDLE_A, "unlogic pa", "logic pa2 Main"}),
              spies::calls);
    EXPECT_EQ((std::vector<std::string>{std::string(BUNDLE_A) + ".bundle"}), SplitLines(RunCommand("ls bundles")));
    // The old file is set aside in this folder during an update, so an empty listing shows that it
    // was cleared away too.
    EXPECT_EQ("", RunCommand("ls bundles/.staging"));
}

TEST_F(BundleStoreTest, AnUpdateWhoseInstallFailsPutsTheOldBundleBack)
{
    Build(BUNDLE_A, "bundles/a.bundle", "pa", "1.0.0");
    ASSERT_EQ(0, Bundles_Initialize());
    mkdir("incoming", 0755);
    Build(BUNDLE_A, "incoming/good.bundle", "pa2", "2.0.0");
    std::string update = std::string("{\"id\": \"") + BUNDLE_A + "\", \"url\": \"" + Url("x") + "\"}";
    Reply("update", update);
    /* the checks pass, the old bundle comes off, and then the new file
     * cannot take its place (a folder of that name is in the way) */
    BundleUpload *upload = BundleUpload_FindByURL(Url("x").c_str());
    // The name the new file has to take. The installed bundle is called a.bundle, so the blocker
    // hinders only the replacement and not the return of the old file.
    std::string blocker = std::string("bundles/") + BUNDLE_A + ".bundle";
    mkdir(blocker.c_str(), 0755);
    // With a file inside, the folder cannot be removed by a plain rmdir either.
    WriteWholeFile(blocker + "/keep", "x");
    WriteWholeFile(upload->stagingPath, ReadWholeFile("incoming/good.bundle"));
    upload->transfer->state = kelmClientFile_DOWNLOADED;
    spies::calls.clear();
    Bundles_UploadWorkTask(g_Bundles_UploadTask, 0);
    std::string reply = Reply("update", update);
    EXPECT_EQ("{\"code\":-25,\"state\":\"failed\"}", reply);
    ASSERT_NE(nullptr, Bundles_FindByID(BUNDLE_A));
    EXPECT_STREQ("1.0.0", Bundles_FindByID(BUNDLE_A)->version);
    // The old program is registered a second time under its own id, and "logic pa2" never appears:
    // the failure came before the new bundle was installed.
    EXPECT_EQ((std::vector<std::string>{std::string("unbundle ") + BUNDLE_A, "unlogic pa", "logic pa Main"}),
              spies::calls);
    EXPECT_EQ((std::vector<std::string>{"a.bundle", std::string(BUNDLE_A) + ".bundle"}),
              SplitLines(RunCommand("ls bundles")));
    EXPECT_EQ("", RunCommand("ls bundles/.staging"));
}

TEST_F(BundleStoreTest, AnUpdateCutShortByAPowerLossLeavesOneBundleAtTheNextStart)
{
    /* A was aside and nothing had taken its place; B was aside and its
     * replacement had been placed */
    mkdir("bundles/.staging", 0755);
    // The ".bundle.old" files are what an interrupted update leaves in the staging folder. The
    // start decides by what stands in "bundles": nothing for A, so the old version returns, and a
    // replacement for B, so its old version is dropped.
    Build(BUNDLE_A, std::string("bundles/.staging/") + BUNDLE_A + ".bundle.old", "pa", "1.0.0");
    Build(BUNDLE_B, std::string("bundles/.staging/") + BUNDLE_B + ".bundle.old", "pb", "1.0.0");
    Build(BUNDLE_B, std::string("bundles/") + BUNDLE_B + ".bundle", "pb2", "2.0.0");
    ASSERT_EQ(0, Bundles_Initialize());
    ASSERT_NE(nullptr, Bundles_FindByID(BUNDLE_A));
    EXPECT_STREQ("1.0.0", Bundles_FindByID(BUNDLE_A)->version);
    ASSERT_NE(nullptr, Bundles_FindByID(BUNDLE_B));
    EXPECT_STREQ("2.0.0", Bundles_FindByID(BUNDLE_B)->version);
    EXPECT_EQ("", RunCommand("ls bundles/.staging"));
}

/* The working folder mounted read-only over itself in a mount namespace
 * of this test, and entered again so that relative paths reach the mount;
 * undone at the end. */
struct ReadOnlyCard {
    // An empty "why" means the folder is read-only; otherwise it holds the reason, and the test
    // skips itself.
    std::string path, why;
    // True once the bind mount exists, even when the read-only step after it fails, so that the
    // destructor still detaches it.
    bool mounted = false;
    explicit ReadOnlyCard(const std::string &folder) : path(folder)
    {
        // The private namespace keeps these mounts from reaching the rest of the system. Binding
        // the folder onto itself makes it a mount point, which can then be made read-only without
        // touching the file system around it.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why = strerror(errno);
            return;
        }
        mounted = true;
        // A bind mount turns read-only only through a remount. The process still stands in the
        // folder beneath the mount until chdir enters it again, and the trial mkdir has to fail
        // with EROFS, so the result is observed and not assumed.
        if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0 ||
            chdir(path.c_str()) != 0 || mkdir("probe", 0755) == 0 || errno != EROFS)
            why = "no read-only remount";
    }
    ~ReadOnlyCard()
    {
        if (mounted) {
            // Detached lazily, because the working directory lies inside the mount and a plain
            // unmount would find it busy. The chdir then returns to the writable folder, before
            // TearDown runs.
            umount2(path.c_str(), MNT_DETACH);
            EXPECT_EQ(0, chdir(path.c_str()));
        }
    }
};

TEST_F(BundleStoreTest, AnUpdateCutShortOnACardThatTurnedReadOnlyStillInstallsTheBundleAside)
{
    mkdir("bundles/.staging", 0755);
    Build(BUNDLE_A, std::string("bundles/.staging/") + BUNDLE_A + ".bundle.old", "pa", "1.0.0");
    Build(BUNDLE_B, std::string("bundles/.staging/") + BUNDLE_B + ".bundle.old", "pb", "1.0.0");
    Build(BUNDLE_B, std::string("bundles/") + BUNDLE_B + ".bundle", "pb2", "2.0.0");
    // Comes after the files are built, since nothing can be written from here on. It also ends
    // with the test body, a skip included.
    ReadOnlyCard card(place.work.path);
    if (!card.why.empty())
        GTEST_SKIP() << "a read-only card cannot be made here: " << card.why;
    ASSERT_EQ(0, Bundles_Initialize());
    ASSERT_NE(nullptr, Bundles_FindByID(BUNDLE_A)) << "its programs run while the card is read-only";
    EXPECT_STREQ("1.0.0", Bundles_FindByID(BUNDLE_A)->version);
    ASSERT_NE(nullptr, Bundles_FindByID(BUNDLE_B));
    EXPECT_STREQ("2.0.0", Bundles_FindByID(BUNDLE_B)->version);
    std::vector<std::string> logics;
    // Keeps the calls that begin with "logic ", which leaves out "unlogic", and cuts the program's
    // name after the last space: "logic pa Main" becomes "logic pa". Sorting then removes the
    // dependence on folder order.
    for (const std::string &call : spies::calls)
        if (call.rfind("logic ", 0) == 0)
            logics.push_back(call.substr(0, call.rfind(' ')));
    std::sort(logics.begin(), logics.end());
    // "logic pb" is missing: although B's old file cannot be deleted, it is not installed beside
    // its replacement.
    EXPECT_EQ((std::vector<std::string>{"logic pa", "logic pb2"}), logics);
    EXPECT_EQ((std::vector<std::string>{std::string(BUNDLE_A) + ".bundle.old", std::string(BUNDLE_B) + ".bundle.old"}),
              SplitLines(RunCommand("ls bundles/.staging")))
        << "nothing is lost: both stay for a start on a writable card to sort out";
}

TEST_F(BundleStoreTest, TheFactoryBundleIsPlacedOnceAndItsMarkerWrittenWhole)
{
    // Both files hold the same bundle id and program and differ in version, so the version alone
    // decides the results below.
    Build(BUNDLE_A, "factory-1.bundle", "pa", "1.0.0");
    Build(BUNDLE_A, "factory-2.bundle", "pa", "1.2.0");
    std::string v1 = ReadWholeFile("factory-1.bundle"), v2 = ReadWholeFile("factory-2.bundle");
    struct Case {
        const std::string *blob;
        int result;
        const char *marker;
    } cases[] = {
        {&v1, 0, "1.0.0"},
        {&v1, 1, "1.0.0"},     /* the marker covers it */
        {&v2, 0, "1.2.0"},
        {&v1, 1, "1.2.0"},
    };
    // Seeding works on files alone and runs before Bundles_Initialize. It returns 0 when it placed
    // the bundle and 1 when the marker's version is the same or newer: after 1.2.0 is placed,
    // offering 1.0.0 again changes neither the marker nor the bundle.
    for (auto &c : cases) {
        EXPECT_EQ(c.result, Bundles_SeedFactoryDefault((const uint8_t *)c.blob->data(), (uint32_t)c.blob->size()));
        EXPECT_EQ(std::string("{\n  \"uuid\": \"") + BUNDLE_A + "\",\n  \"version\": \"" + c.marker + "\"\n}",
                  ReadWholeFile("bundles/_factory.json"));
    }
    EXPECT_EQ(v2, ReadWholeFile(std::string("bundles/") + BUNDLE_A + ".bundle"));
    EXPECT_EQ(-1, Bundles_SeedFactoryDefault(nullptr, 3));
    std::string junk = "junk that is no zip";
    EXPECT_EQ(-6, Bundles_SeedFactoryDefault((const uint8_t *)junk.data(), (uint32_t)junk.size()));
    // 6A 75 6E 6B is "junk" in ASCII. That both sides show the same bytes means the blob reached
    // the disk as given, and its content is what was refused.
    EXPECT_TRUE(log.Contains("Staged file starts 6A 75 6E 6B (4 bytes read), embedded blob starts 6A 75 6E 6B"));
    // A refused blob leaves no staging file behind.
    EXPECT_NE(0, access(BUNDLES_FACTORY_STAGING, F_OK));
    /* and the next start installs it */
    ASSERT_EQ(0, Bundles_Initialize());
    EXPECT_STREQ("1.2.0", Bundles_FindByID(BUNDLE_A)->version);
}
