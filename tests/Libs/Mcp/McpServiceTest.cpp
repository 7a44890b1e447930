/* The service as the framework hands it requests: "mcp" envelopes from
 * agents (unsigned: the token decides), and "status", "block" and
 * "unblock" from senders the real ownership module judges. */
#include "McpTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace mcptest;

namespace {

// Drives the service through Service_MessageReceived and compares the return code and the JSON
// reply as one string. The fixture brings up a fresh service that starts disabled, so a test that
// wants envelopes answered calls Enable() first. Envelope() builds what an agent sends, Ask()
// delivers it, and the tokens and signed manifests come from the support header. Requests within a
// test share the manifest table, the cached manifests and the state file, so their order matters.
// The later tests take the service down and up again, or swap the file sync function, to see what
// reaches the disk and what comes back from it.
const char *const PING = R"J({"jsonrpc": "2.0", "id": 1, "method": "ping"})J";

struct McpServiceTest : McpTest {
    // Borrowed from g_McpService. A test that disposes and initializes the service again has to
    // read it anew, because the old pointer belongs to the service that is gone.
    Service *service = nullptr;

    // The base fixture goes first: it sets up the owners that signed requests are judged by and
    // empties the manifest tables. The services registry has to exist before
    // McpService_Initialize. The service is left disabled.
    void SetUp() override
    {
        McpTest::SetUp();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(McpService_Initialize(), 0);
        service = g_McpService->service;
    }
    // Takes things down in the reverse order of SetUp.
    void TearDown() override
    {
        McpService_Dispose();
        Services_DisposeGlobal();
        McpTest::TearDown();
    }
    // Service_Start may return a positive code here, so the running flag is what proves the start.
    void Enable()
    {
        ASSERT_EQ(Service_Enable(service), 0);
        ASSERT_GE(Service_Start(service), 0);
        ASSERT_TRUE(service->running);
    }

    /* "<code> <reply>" of a request through the framework's entry. */
    std::string Ask(const char *method, const std::string &body, const char *signer = nullptr)
    {
        // Owns the message and disposes of it when Ask returns, so nothing may keep a pointer to
        // it.
        Request request(method, signer);
        json_t *document = Json(body);
        json_t *reply = nullptr;
        // A handler that has nothing to say leaves reply null, which becomes "none": code -403
        // without a body reads "-403 none". A reply that is set belongs to the caller and is
        // released below; json_decref accepts null.
        int code = Service_MessageReceived(service, &request.message, document, &reply, clock.mono);
        json_decref(document);
        std::string out = std::to_string(code) + " " + (reply ? Text(reply) : "none");
        json_decref(reply);
        return out;
    }
    // rpc and manifest are spliced in as raw JSON, so a test can pass a wrong type such as "[1]".
    // held is the manifest version the agent claims to have, 0 for none. An empty manifest leaves
    // the key out altogether instead of sending an empty value.
    static std::string Envelope(const std::string &token, int held = 0, const std::string &rpc = PING,
                                const std::string &manifest = "")
    {
        return "{\"v\": 2, \"token\": \"" + token + "\", \"manifestVersion\": " + std::to_string(held) +
               ", \"rpc\": " + rpc + (manifest.empty() ? "" : ", \"manifest\": " + manifest) + "}";
    }
    // Relative to the working directory of the test process.
    std::string StatePath() const { return std::string("apps/") + MCPSERVICE_UUID + "/tokens.json"; }
};

// The id 1 is the one in PING, echoed back; the two texts have to change together.
const std::string PONG = R"J(0 {"rpc":{"id":1,"jsonrpc":"2.0","result":{}}})J";

} // namespace

TEST_F(McpServiceTest, AnEnvelopeIsRefusedWhileTheServiceIsDisabledButStatusAnswers)
{
    // The token is well formed but its manifest is unknown, which an enabled service answers with
    // -403 and "manifestNeeded". The bare -1 shows that the enabled check comes before the token
    // is looked at.
    EXPECT_EQ(Ask("mcp", Envelope(Token(MANIFEST, 1))), "-1 none");
    EXPECT_TRUE(log.Has("McpService: mcp: the service is not enabled"));
    EXPECT_EQ(Ask("status", "{}", VERIFIED), R"J(0 {"enabled":false,"manifests":[],"tools":0})J");
    EXPECT_EQ(Ask("status", "{}", ot::STRANGER), "-403 none");
    EXPECT_EQ(Ask("status", "{}"), "-403 none") << "unsigned";
    EXPECT_EQ(Ask("mcp", "{}", nullptr).substr(0, 2), "-1");
    // A method the service does not know is no error: it gives 0 and no reply, even for a verified
    // owner.
    EXPECT_EQ(Ask("other", "{}", VERIFIED), "0 none");
    EXPECT_EQ(Ask("", R"J({"method": "status"})J", VERIFIED), R"J(0 {"enabled":false,"manifests":[],"tools":0})J")
        << "without a method header the request names the method";
    EXPECT_EQ(Ask("", R"J({"method": ""})J", VERIFIED), "0 none");
    Request encrypted("mcp");
    // Request marks its message as decrypted, so the flag is cleared by hand to stand for a plain
    // one.
    encrypted.message.cryptography.AES_Decrypted = 0;
    json_t *reply = nullptr;
    EXPECT_EQ(Service_MessageReceived(service, &encrypted.message, nullptr, &reply, 0), -1) << "not decrypted";
}

TEST_F(McpServiceTest, MalformedEnvelopesAreRefusedWithTheirReason)
{
    // Without this every case would end at -1 before its envelope is examined.
    Enable();
    const std::string token = Token(MANIFEST, 1);
    // A null logged means that no log line is checked. The two odd forms of v, "2" and 2.9, get as
    // far as "manifestNeeded", so v is read as an integer with the fraction cut off, while a
    // missing v reads as 0. A manifest that is not an object counts as not attached. The last case
    // names the verified owner as signer but is signed with another key, so it fails on the
    // signature and not on the format.
    const struct {
        const char *name;
        std::string body;
        std::string reply;
        const char *logged;
    } cases[] = {
        {"v 1", "{\"v\": 1, \"token\": \"" + token + "\", \"manifestVersion\": 0, \"rpc\": {}}",
         R"J(-403 {"reason":"badFormat"})J", "McpService: mcp: unsupported envelope version 1"},
        {"no v", "{\"token\": \"" + token + "\", \"manifestVersion\": 0, \"rpc\": {}}", R"J(-403 {"reason":"badFormat"})J",
         "McpService: mcp: unsupported envelope version 0"},
        {"no token", "{\"v\": 2, \"manifestVersion\": 0, \"rpc\": {}}", R"J(-403 {"reason":"badEncoding"})J", nullptr},
        {"token a number", "{\"v\": 2, \"token\": 5, \"manifestVersion\": 0, \"rpc\": {}}",
         R"J(-403 {"reason":"badEncoding"})J", nullptr},
        {"manifestVersion as text", "{\"v\": 2, \"token\": \"" + token + "\", \"manifestVersion\": \"1\", \"rpc\": {}}",
         R"J(-403 {"reason":"badFormat"})J", "McpService: mcp: manifestVersion is missing or not an integer"},
        {"no rpc", "{\"v\": 2, \"token\": \"" + token + "\", \"manifestVersion\": 0}", R"J(-403 {"reason":"badFormat"})J",
         "McpService: mcp: no rpc object in the request"},
        {"rpc a text", "{\"v\": 2, \"token\": \"" + token + "\", \"manifestVersion\": 0, \"rpc\": \"ping\"}",
         R"J(-403 {"reason":"badFormat"})J", nullptr},
        {"a short token", Envelope(token.substr(2)), R"J(-403 {"reason":"badEncoding"})J", nullptr},
        {"v as a numeric text", "{\"v\": \"2\", \"token\": \"" + token + "\", \"manifestVersion\": 0, \"rpc\": {}}",
         std::string(R"J(-403 {"have":0,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J", nullptr},
        {"v as a real", "{\"v\": 2.9, \"token\": \"" + token + "\", \"manifestVersion\": 0, \"rpc\": {}}",
         std::string(R"J(-403 {"have":0,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J", nullptr},
        {"manifest attached not an object", Envelope(token, 0, PING, "[1]"),
         std::string(R"J(-403 {"have":0,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J", nullptr},
        {"a manifest that does not parse", Envelope(token, 0, PING, R"J({"v": 1})J"),
         R"J(-403 {"reason":"manifestFormat"})J", "McpService: mcp: the attached manifest does not parse"},
        {"a manifest signed by a stranger", Envelope(token, 0, PING, Signed(Manifest(MANIFEST, 1, VERIFIED), STRANGER_KEY)),
         std::string(R"J(-403 {"manifestId":")J") + MANIFEST + R"J(","reason":"badSignature"})J", nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Ask("mcp", c.body), c.reply) << c.name;
        // The expected log texts differ from case to case, so a line left by an earlier case
        // cannot satisfy a later one.
        if (c.logged) {
            EXPECT_TRUE(log.Has(c.logged)) << c.name;
        }
    }
}

TEST_F(McpServiceTest, TheFirstRequestAsksForTheManifestAndTheSecondCarriesIt)
{
    Enable();
    const std::string token = Token(MANIFEST, 1);
    // Version 2, so that the held versions 0, 2 and 3 below fall under, on and above it. Its
    // default tokens are secret 1 with scope 1 and secret 3 with scope 3.
    const std::string manifest = Signed(Manifest(MANIFEST, 2, VERIFIED), VERIFIED_KEY);
    EXPECT_EQ(Ask("mcp", Envelope(token)),
              std::string(R"J(-403 {"have":0,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J");
    // The attached manifest is installed and the rpc answered in the same request; the agent need
    // not send it again.
    EXPECT_EQ(Ask("mcp", Envelope(token, 0, PING, manifest)), PONG);
    EXPECT_EQ(Ask("mcp", Envelope(token, 2)), PONG) << "cached now";
    EXPECT_EQ(Ask("mcp", Envelope(token, 3)),
              std::string(R"J(-403 {"have":2,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J")
        << "the agent holds a newer version";
    // A JSON-RPC message that gets no response still gets an envelope reply: an empty object
    // without "rpc".
    EXPECT_EQ(Ask("mcp", Envelope(token, 0, R"J({"jsonrpc": "2.0", "method": "notifications/initialized"})J")), "0 {}");
    EXPECT_EQ(Ask("mcp", Envelope(token, 0, R"J({"jsonrpc": "2.0", "method": "ping"})J")), "0 {}") << "no id";
    // Secret 1 has scope 1, which does not cover write_point, so the envelope itself is refused.
    // The same call with secret 3 below passes the scope check and fails inside the tool, which is
    // a code 0 reply with isError set.
    EXPECT_EQ(Ask("mcp", Envelope(token, 0, R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "write_point", "arguments": {"point": "a/b", "value": 1}}})J")),
              std::string(R"J(-403 {"manifestId":")J") + MANIFEST + R"J(","reason":"scope"})J");
    EXPECT_EQ(Ask("mcp", Envelope(Token(MANIFEST, 3), 0, R"J({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": "write_point", "arguments": {"point": "a/b", "value": 1}}})J")),
              R"J(0 {"rpc":{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Unknown point \"a/b\". Call list_points for the exposed points.","type":"text"}],"isError":true}}})J");
    // Secret 9 has no hash in the manifest.
    EXPECT_EQ(Ask("mcp", Envelope(Token(MANIFEST, 9))),
              std::string(R"J(-403 {"manifestId":")J") + MANIFEST + R"J(","reason":"unknownSecret"})J");

    // A pending co-owner may read the status, though it may not block. "calls" is 6 after nine
    // envelopes: the three refused for the manifest or the secret do not count, while the one
    // refused for its scope does.
    const std::string status = Ask("status", "{}", PENDING);
    EXPECT_EQ(status, std::string(R"J(0 {"enabled":true,"manifests":[{"blocked":false,"calls":6,"firstSeen":1700000000,"lastUse":1700000000,"manifestId":")J") +
                          MANIFEST + R"J(","signerId":")J" + VERIFIED + R"J(","sites":1,"tokens":2,"version":2}],"tools":0})J");
    // The token is the agent's credential and must not show up in logs or status. Searching for
    // its first 24 characters also catches a copy that was cut short.
    for (const LoggedLine &line : log.lines)
        EXPECT_EQ(line.message.find(token.substr(0, 24)), std::string::npos) << line.message;
    EXPECT_EQ(status.find(token.substr(0, 24)), std::string::npos);

    // The table row outlives a stop but the manifest's contents do not: held 2 now gets "have":0,
    // and status shows null for sites and tokens beside the remembered version 2.
    ASSERT_EQ(Service_Stop(service), 0);
    ASSERT_EQ(Service_Start(service), 0);
    EXPECT_EQ(Ask("mcp", Envelope(token, 2)),
              std::string(R"J(-403 {"have":0,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J")
        << "a stop forgets the cached manifests";
    EXPECT_NE(Ask("status", "{}", VERIFIED).find(R"J("sites":null,"tokens":null,"version":2)J"), std::string::npos)
        << "but keeps the table";
}

TEST_F(McpServiceTest, OwnersBlockAndUnblockAManifest)
{
    Enable();
    const std::string token = Token(MANIFEST, 1);
    ASSERT_EQ(Ask("mcp", Envelope(token, 0, PING, Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY))), PONG);
    // Ends in A where MANIFEST ends in 1, so it is a different id that no agent has used. Blocking
    // it works all the same, takes a table row of its own, and the reply gives the id in lower
    // case.
    const std::string upper = "{\"manifestId\": \"11111111-1111-4111-8111-11111111111A\"}";
    // The rows run in order and build on each other: the block has to precede the refused
    // envelope, and the unblock the one answered again. That last envelope carries no manifest, so
    // a block does not drop the cached one. A missing id gives -2; a number, a bad text or the
    // all-zero uuid gives -3.
    const struct {
        const char *method;
        std::string body;
        const char *signer;
        std::string reply;
    } cases[] = {
        {"block", "{}", VERIFIED, R"J(-2 {"error":"manifestId required"})J"},
        {"block", R"J({"manifestId": "nope"})J", VERIFIED, R"J(-3 {"error":"manifestId is not a uuid"})J"},
        {"block", R"J({"manifestId": 7})J", VERIFIED, R"J(-3 {"error":"manifestId is not a uuid"})J"},
        {"block", R"J({"manifestId": "00000000-0000-0000-0000-000000000000"})J", VERIFIED,
         R"J(-3 {"error":"manifestId is not a uuid"})J"},
        {"block", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", PENDING, "-403 none"},
        {"block", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", nullptr, "-403 none"},
        {"block", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", VERIFIED,
         std::string(R"J(0 {"blocked":true,"manifestId":")J") + MANIFEST + "\"}"},
        {"mcp", Envelope(token), nullptr, std::string(R"J(-403 {"manifestId":")J") + MANIFEST + R"J(","reason":"blocked"})J"},
        {"unblock", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", PENDING, "-403 none"},
        {"unblock", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", VERIFIED,
         std::string(R"J(0 {"blocked":false,"manifestId":")J") + MANIFEST + "\"}"},
        {"mcp", Envelope(token), nullptr, PONG},
        {"block", upper, VERIFIED, R"J(0 {"blocked":true,"manifestId":"11111111-1111-4111-8111-11111111111a"})J"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Ask(c.method, c.body, c.signer), c.reply) << c.method << " " << c.body;

    // Two rows exist already, MANIFEST and the id ending in a. Six more, 00000700 to 00000705 in
    // their first group, bring the table to its limit of 8.
    for (int i = 0; i < 6; i++) {
        char id[40];
        snprintf(id, sizeof(id), "%08x-0000-4000-8000-000000000000", 0x700 + i);
        // A failure code starts with a minus sign, so the first character is enough to tell
        // success.
        ASSERT_EQ(Ask("block", std::string("{\"manifestId\": \"") + id + "\"}", VERIFIED).substr(0, 1), "0");
    }
    // An id that already has a row can still be blocked when the table is full; a ninth id is
    // refused with -4.
    EXPECT_EQ(Ask("block", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", VERIFIED).substr(0, 1), "0");
    EXPECT_EQ(Ask("block", R"J({"manifestId": "99999999-0000-4000-8000-000000000000"})J", VERIFIED),
              R"J(-4 {"manifests":8,"reason":"manifestsFull"})J");
}

TEST_F(McpServiceTest, TheTableSurvivesARestartThroughItsFile)
{
    Enable();
    const std::string token = Token(MANIFEST, 1);
    ASSERT_EQ(Ask("mcp", Envelope(token, 0, PING, Signed(Manifest(MANIFEST, 5, VERIFIED), VERIFIED_KEY))), PONG);
    // Blocked before any agent used it, so the block itself has to create the row that is saved.
    ASSERT_EQ(Ask("block", R"J({"manifestId": "22222222-2222-4222-8222-222222222222"})J", VERIFIED).substr(0, 1), "0");
    struct stat status;
    ASSERT_EQ(stat(StatePath().c_str(), &status), 0);
    EXPECT_NE(stat((StatePath() + ".tmp").c_str(), &status), 0) << "no temporary copy is left";
    const std::string file = ReadWholeFile(StatePath());
    EXPECT_NE(file.find("\n \"manifests\": [\n"), std::string::npos) << "indent 1: " << file;
    EXPECT_EQ(file.find(token.substr(0, 24)), std::string::npos);

    /* A process restart: the module's tables are gone, the file is not. */
    McpService_Dispose();
    Services_DisposeGlobal();
    // The manifest tables live outside the service and survive its disposal. Without this reset
    // the checks below could pass from memory without the file being read.
    McpManifest_Reset();
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    ASSERT_EQ(McpService_Initialize(), 0);
    service = g_McpService->service;
    Enable();
    // The file brings back the table, not the manifests: the agent claims the right version 5 and
    // is still asked for it.
    EXPECT_EQ(Ask("mcp", Envelope(token, 5)),
              std::string(R"J(-403 {"have":0,"manifestId":")J") + MANIFEST + R"J(","reason":"manifestNeeded"})J");
    // Correctly signed, but version 4 is below the remembered 5, so an older manifest cannot be
    // brought back by way of a restart.
    EXPECT_EQ(Ask("mcp", Envelope(token, 0, PING, Signed(Manifest(MANIFEST, 4, VERIFIED), VERIFIED_KEY))),
              std::string(R"J(-403 {"manifestId":")J") + MANIFEST + R"J(","reason":"staleManifest"})J")
        << "the version mark came back";
    EXPECT_EQ(Ask("mcp", Envelope(Token("22222222-2222-4222-8222-222222222222", 1), 0, PING,
                                  Signed(Manifest("22222222-2222-4222-8222-222222222222", 1, VERIFIED), VERIFIED_KEY))),
              R"J(-403 {"manifestId":"22222222-2222-4222-8222-222222222222","reason":"blocked"})J")
        << "and so did the block";
    // A second initialize while the service exists returns 1 and not 0.
    EXPECT_EQ(McpService_Initialize(), 1);
}

TEST_F(McpServiceTest, AnUnusableStateFileStartsAFreshTable)
{
    // The first text is cut off JSON. Its expected log line stops at the bracket because the
    // parser's own message follows, hence Contains and not Has below.
    const struct {
        const char *content;
        const char *logged;
    } cases[] = {
        {"{\"manifests\": [", "tokens.json is not usable ("},
        {"[1, 2]", "tokens.json is not usable (not an object): starting from a fresh manifest state"},
    };
    for (const auto &c : cases) {
        // Initialize reads the file only when no service exists, so the present one goes first.
        McpService_Dispose();
        McpManifest_Reset();
        uuid id = ot::Uuid(MANIFEST);
        // Puts one row in the table before the load. A load that cleared the table before it
        // failed would leave a count of 0 instead of 1.
        ASSERT_EQ(McpManifest_Block(&id), 0);
        WriteWholeFile(StatePath(), c.content);
        ASSERT_EQ(McpService_Initialize(), 0);
        service = g_McpService->service;
        EXPECT_TRUE(log.Contains(c.logged)) << c.content;
        EXPECT_EQ(McpManifest_SeenCount(), 1) << "the table is left as it was";
    }
}

namespace {
std::vector<std::string> s_Synced;
// When not 0, RecordSync returns it without syncing, as a failing card would.
int s_SyncResult = 0;

// Stands in for g_File_Sync and notes the path behind the descriptor at the moment of the sync.
// Linux keeps /proc/self/fd up to date across a rename, so a file already moved into place would
// show its final name.
int RecordSync(int fd)
{
    char link[64], target[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    // readlink does not terminate the text; the length n is what bounds it.
    ssize_t n = readlink(link, target, sizeof(target) - 1);
    s_Synced.push_back(n > 0 ? std::string(target, n) : "?");
    return s_SyncResult ? s_SyncResult : fsync(fd);
}
} // namespace

TEST_F(McpServiceTest, TheStateFileIsSyncedUnderItsTemporaryNameBeforeItReplacesTheOld)
{
    Enable();
    // Swapped in after Enable, so that the one sync counted below belongs to the block request. It
    // is put back at the end because the pointer is global.
    g_File_Sync = RecordSync;
    s_Synced.clear();
    s_SyncResult = 0;
    ASSERT_EQ(Ask("block", std::string("{\"manifestId\": \"") + MANIFEST + "\"}", VERIFIED).substr(0, 1), "0");
    ASSERT_EQ(s_Synced.size(), 1u);
    // The suffix is 16 characters long, which is where the 16 comes from.
    EXPECT_EQ(s_Synced[0].substr(s_Synced[0].size() - 16), "/tokens.json.tmp") << s_Synced[0];
    const std::string saved = ReadWholeFile(StatePath());

    /* A sync that fails (the card pulled) leaves the old file whole. */
    s_SyncResult = -1;
    // The request fails with -1 when its change cannot be saved; the -4 of the file layer appears
    // only in the log.
    EXPECT_EQ(Ask("block", R"J({"manifestId": "22222222-2222-4222-8222-222222222222"})J", VERIFIED), "-1 none");
    EXPECT_TRUE(log.Has("McpService: Could not persist the manifest state: -4"));
    EXPECT_EQ(ReadWholeFile(StatePath()), saved);
    struct stat status;
    // The half-finished temporary file is removed after the failure.
    EXPECT_NE(stat((StatePath() + ".tmp").c_str(), &status), 0);
    g_File_Sync = fsync;
}
