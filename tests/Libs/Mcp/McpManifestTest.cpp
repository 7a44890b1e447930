/* Access manifests and tokens against the second reading of the format:
 * transcripts packed by python's struct, signatures by openssl, tokens by
 * python's base64, and owners the real ownership module holds. */
#include "McpTestSupport.h"

using namespace mcptest;

namespace {

// Further ids, so that a test can hold more manifests than the cache has slots.
const char *const MANIFEST_B = "22222222-2222-4222-8222-222222222222";
const char *const MANIFEST_C = "33333333-3333-4333-8333-333333333333";

// Puts a row of the seen table into one comparable line, such as "<id> v6 signer <id> calls 0". An
// index without a row gives "none" and an empty signer gives "-". The two timestamps are left out;
// the export test covers them.
std::string Row(int index)
{
    McpSeenRow row;
    if (McpManifest_GetSeen(index, &row) != 0)
        return "none";
    return std::string(row.manifestId.text) + " v" + std::to_string(row.version) + " signer " +
           (uuid_IsEmpty(row.signer.data) ? "-" : row.signer.text) + (row.blocked ? " blocked" : "") + " calls " +
           std::to_string(row.calls);
}

// Gives a distinct, non-zero id for each n: 3 becomes 00004003-0000-4000-8000-000000000003. The 36
// characters and the terminator fit the buffer.
std::string ManifestId(int n)
{
    char text[40];
    snprintf(text, sizeof(text), "%08x-0000-4000-8000-%012x", 0x4000 + n, n);
    return text;
}

} // namespace

TEST_F(McpTest, TranscriptIsTheOraclesBytesAndOneSiteOneTokenIs211Bytes)
{
    // The samples reach for the edges of the fields: a version near the top of 32 bits, an expiry
    // that needs 64 bits, labels of 0 and 48 characters, two sites, and no tokens at all.
    const std::string manifests[] = {
        Manifest(MANIFEST, 7, VERIFIED, {NETWORK}, {{9, 2, 1900000000, "agent"}}),
        Manifest(MANIFEST, 0xfffffffe, VERIFIED, {NETWORK, OTHER_NETWORK}, {}),
        Manifest(MANIFEST, 1, VERIFIED, {NETWORK},
                 {{1, 1, 0, ""}, {2, 3, UINT64_C(18000000000000000000) / 1000, std::string(48, 'x')}}),
    };
    for (const std::string &text : manifests) {
        json_t *document = Json(text);
        McpManifestData record;
        ASSERT_EQ(McpManifest_Parse(&record, document), 0) << text;
        // The document is released before the record is used, so the record must not point into
        // it.
        json_decref(document);
        uint8_t out[MCP_TRANSCRIPT_MAX];
        int length = McpManifest_Transcript(&record, out, sizeof(out));
        ASSERT_GT(length, 0);
        EXPECT_EQ(Hex(out, length), Oracle("transcript", text)) << text;
        // The size follows from the counts alone, as names and labels take a fixed width. One site
        // and one token give 55 + 64 + 92 = 211, and one site with two tokens gives 303.
        EXPECT_EQ(length, 55 + 64 * record.siteCount + 92 * record.tokenCount);
    }
    json_t *document = Json(manifests[0]);
    McpManifestData record;
    ASSERT_EQ(McpManifest_Parse(&record, document), 0);
    json_decref(document);
    uint8_t out[MCP_TRANSCRIPT_MAX];
    ASSERT_EQ(McpManifest_Transcript(&record, out, sizeof(out)), 211);
    // The length is passed explicitly so that the comparison covers exactly the 16 letters and the
    // byte 1 after them.
    EXPECT_EQ(std::string((const char *)out, 17), std::string("VexaMcpManifest1\x01", 17));
    EXPECT_EQ(McpManifest_Transcript(&record, out, 210), -17) << "too small a buffer";
}

// Each case changes a single key of a manifest that parses, so a refusal can only come from that
// key. The changed documents keep their old signature and some still parse, which shows that
// parsing checks the form and leaves the signature to the install.
TEST_F(McpTest, ParseRefusesEveryMalformedManifest)
{
    const std::string good = Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY);
    json_t *base = Json(good);
    const std::string hash64(64, 'a');
    // Limits are tested on both sides where it matters, as with site names of 48 and 49. The 343
    // Base64 characters decode to 85 * 3 + 2 = 257 bytes.
    const struct {
        const char *name;
        const char *key;
        std::string value;      /* JSON; "" removes the key */
        int expected;
    } cases[] = {
        {"as signed", "v", "1", 0},
        {"v 2", "v", "2", -4},
        {"v as text", "v", "\"1\"", -4},
        {"all-zero id", "manifestId", "\"00000000-0000-0000-0000-000000000000\"", -4},
        {"id not a uuid", "manifestId", "\"1111\"", -4},
        {"id with a tail", "manifestId", std::string("\"") + MANIFEST + "x\"", -4},
        {"version 0", "version", "0", -4},
        {"version over 32 bits", "version", "4294967296", -4},
        {"version negative", "version", "-1", -4},
        {"version as text", "version", "\"1\"", -4},
        {"no signer", "signerId", "", -4},
        {"no sites", "sites", "[]", -4},
        {"sites missing", "sites", "", -4},
        {"nine sites", "sites", "[" + [] {
             // Each of the nine sites would be accepted alone, so only their number can be the
             // reason for the refusal.
             std::string s;
             for (int i = 0; i < 9; i++)
                 s += std::string(i ? "," : "") + "{\"name\": \"s\", \"network\": \"" + NETWORK + "\"}";
             return s;
         }() + "]", -4},
        {"site name of 48", "sites", std::string("[{\"name\": \"") + std::string(48, 'n') + "\", \"network\": \"" +
                                         NETWORK + "\"}]", 0},
        {"site name of 49", "sites", std::string("[{\"name\": \"") + std::string(49, 'n') + "\", \"network\": \"" +
                                         NETWORK + "\"}]", -4},
        {"site without network", "sites", "[{\"name\": \"a\"}]", -4},
        {"zero network", "sites", "[{\"name\": \"a\", \"network\": \"00000000-0000-0000-0000-000000000000\"}]", -4},
        {"no tokens", "tokens", "", 0},
        {"hash of 63", "tokens", "[{\"hash\": \"" + hash64.substr(1) + "\", \"scope\": 1}]", -4},
        {"hash in upper case", "tokens", "[{\"hash\": \"" + std::string(64, 'F') + "\", \"scope\": 1}]", 0},
        {"hash not hex", "tokens", "[{\"hash\": \"" + hash64.substr(1) + "g\", \"scope\": 1}]", -4},
        {"scope 0", "tokens", "[{\"hash\": \"" + hash64 + "\", \"scope\": 0}]", -4},
        {"scope 4", "tokens", "[{\"hash\": \"" + hash64 + "\", \"scope\": 4}]", -4},
        {"negative expiry", "tokens", "[{\"hash\": \"" + hash64 + "\", \"scope\": 1, \"expiresAt\": -1}]", -4},
        {"label of 49", "tokens", "[{\"hash\": \"" + hash64 + "\", \"scope\": 1, \"label\": \"" +
                                      std::string(49, 'l') + "\"}]", -4},
        {"33 tokens", "tokens", [&] {
             std::string s = "[";
             for (int i = 0; i < 33; i++)
                 s += std::string(i ? "," : "") + "{\"hash\": \"" + hash64 + "\", \"scope\": 1}";
             return s + "]";
         }(), -4},
        {"signature not Base64", "signature", "\"ab$d\"", -4},
        {"signature empty", "signature", "\"\"", -4},
        {"signature of 257 bytes", "signature", "\"" + std::string(343, 'A') + "\"", -4},
        {"signature as a number", "signature", "5", -4},
        {"signSize as text", "signSize", "\"2\"", -4},
    };
    for (const auto &c : cases) {
        // A deep copy, because the sites and tokens below the top level would otherwise be shared
        // between the cases.
        json_t *document = json_deep_copy(base);
        if (c.value.empty())
            json_object_del(document, c.key);
        else
            json_object_set_new(document, c.key, Json(c.value));
        McpManifestData record;
        EXPECT_EQ(McpManifest_Parse(&record, document), c.expected) << c.name;
        json_decref(document);
    }
    json_decref(base);
    McpManifestData record;
    json_t *array = Json("[]");
    EXPECT_EQ(McpManifest_Parse(&record, array), -4) << "not an object";
    json_decref(array);
}

// The owner is found by trying keys on the signature, and signerId is only a claim. A manifest
// that names PENDING but is signed with SECOND's key is accepted and recorded under SECOND. A
// pending owner's valid signature gives -8, and one that fits no owner gives -9.
TEST_F(McpTest, TheSignatureDecidesWhoSignedAndOnlyAVerifiedOwnerIsAccepted)
{
    const struct {
        const char *name;
        const char *signerId;
        int key;
        bool url;
        int expected;
        const char *signer;     /* the accepting owner */
    } cases[] = {
        {"the named verified owner", VERIFIED, VERIFIED_KEY, false, 0, VERIFIED},
        {"URL-safe signature", VERIFIED, VERIFIED_KEY, true, 0, VERIFIED},
        {"another verified owner than named", PENDING, SECOND_KEY, false, 0, SECOND},
        {"a pending owner", PENDING, PENDING_KEY, false, -8, nullptr},
        {"a stranger's key", VERIFIED, STRANGER_KEY, false, -9, nullptr},
    };
    for (const auto &c : cases) {
        // Without the reset the row of the previous case would keep its signer, and the case
        // signed by another owner would end in -6.
        McpManifest_Reset();
        std::string text = Signed(Manifest(MANIFEST, 1, c.signerId), c.key, c.url);
        EXPECT_EQ(Install(text), c.expected) << c.name;
        if (c.signer)
            EXPECT_EQ(Row(0), std::string(MANIFEST) + " v1 signer " + c.signer + " calls 0") << c.name;
        else
            EXPECT_EQ(McpManifest_SeenCount(), 0) << c.name << ": a refused manifest leaves no row";
    }
    EXPECT_TRUE(log.Has(std::string("McpManifest: MCP request refused: notVerified (") + MANIFEST + ")"));
    EXPECT_TRUE(log.Has(std::string("McpManifest: MCP request refused: badSignature (") + MANIFEST + ")"));

    /* A signature over other bytes: one changed token label. */
    json_t *document = Json(Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY));
    // The signature is kept while a label changes. The manifest still parses, but the label is
    // part of the signed transcript, so the install ends in -9.
    json_object_set_new(json_array_get(json_object_get(document, "tokens"), 0), "label", json_string("reax"));
    McpManifestData record;
    ASSERT_EQ(McpManifest_Parse(&record, document), 0);
    EXPECT_EQ(McpManifest_Install(&record, nullptr), -9);
    // The label is still the changed one, so -4 instead of -9 shows that signSize is checked
    // before the signature.
    json_object_set_new(document, "signSize", json_integer(3));
    ASSERT_EQ(McpManifest_Parse(&record, document), 0);
    EXPECT_EQ(McpManifest_Install(&record, nullptr), -4) << "signSize 3";
    json_object_del(document, "signSize");
    ASSERT_EQ(McpManifest_Parse(&record, document), 0);
    EXPECT_EQ(McpManifest_Install(&record, nullptr), -4) << "no signSize";
    json_decref(document);

    // An empty owner store has its own code, -7, to tell it from a signature that fits none of the
    // owners.
    ASSERT_EQ(OwnerTrust_Reset(), 0);
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY)), -7) << "no owners";
}

// The seen row keeps the highest version installed and the first signer. A lower version is stale,
// an equal one is accepted without a change, and a higher one moves the mark, but only when it
// comes from the same owner.
TEST_F(McpTest, VersionMarksAndTheFirstSignerHoldAcrossInstalls)
{
    // Starts at a value the install never reports, so a call that leaves it untouched is noticed.
    int changed = -1;
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST, 5, VERIFIED), VERIFIED_KEY), &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(log.Contains(std::string("MCP manifest installed: ") + MANIFEST + " v5 (was v0, 1 sites, 2 tokens, signer a1a1a1a1)"));
    // A refusal also has to write changed, otherwise the 1 from the install before would remain
    // and ask for a needless save.
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 3, VERIFIED), VERIFIED_KEY), &changed), -5);
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(log.Has(std::string("McpManifest: MCP request refused: staleManifest (") + MANIFEST + ")"));
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 5, VERIFIED), VERIFIED_KEY), &changed), 0);
    EXPECT_EQ(changed, 0) << "the same version changes nothing to save";
    EXPECT_TRUE(log.Contains(std::string("MCP manifest re-sent: ") + MANIFEST + " v5 (was v5"));
    // SECOND is a verified owner and 6 is a newer version, yet the manifest stays bound to the
    // owner who signed it first.
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 6, SECOND), SECOND_KEY), &changed), -6) << "another owner";
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST, 6, VERIFIED), VERIFIED_KEY), &changed), 0);
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(log.Contains(std::string("MCP manifest upgraded: ") + MANIFEST + " v6 (was v5"));
    EXPECT_EQ(Row(0), std::string(MANIFEST) + " v6 signer " + VERIFIED + " calls 0");

    uuid id = ot::Uuid(MANIFEST);
    ASSERT_EQ(McpManifest_Block(&id), 0);
    // Version 7 from the right signer would pass every other check, as the same text does after
    // the unblock.
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 7, VERIFIED), VERIFIED_KEY)), -10) << "blocked";
    ASSERT_EQ(McpManifest_Unblock(&id), 0);
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 7, VERIFIED), VERIFIED_KEY)), 0);
}

TEST_F(McpTest, EveryTokenRefusalHasItsReason)
{
    // The test clock counts milliseconds and expiries count seconds. Token 2 ends 60 s ahead.
    // Token 3 ends exactly now and is already expired, so a token holds only while the time is
    // below its expiry.
    const uint64_t now = clock.wall / 1000;
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST, 4, VERIFIED, {OTHER_NETWORK, NETWORK},
                                      {{1, 1, 0, "read"}, {2, 2, now + 60, "soon"}, {3, 3, now, "gone"}}),
                             VERIFIED_KEY)), 0);
    // This manifest is cached and validly signed but lists only the other network, so its token
    // gets as far as the site check and fails there with -11.
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST_B, 1, VERIFIED, {OTHER_NETWORK}), VERIFIED_KEY)), 0);
    const std::string token = Token(MANIFEST, 1);
    // held is the manifest version the agent says it has, with 0 for none. have is what the
    // service reports back along with -3. With version 4 cached and 5 held, the answer is -3 with
    // have 4, which tells the agent that its newer copy is wanted. A token is 64 characters, so 63
    // and 65 both fail before any lookup.
    const struct {
        const char *name;
        std::string token;
        uint32_t held;
        int expected;
        uint32_t scope;
        uint32_t have;
    } cases[] = {
        {"standard alphabet", token, 0, 0, 1, 0},
        {"URL-safe alphabet", Token(MANIFEST, 1, true), 4, 0, 1, 0},
        {"with padding", token + "==", 4, 0, 1, 0},
        {"an expiry ahead", Token(MANIFEST, 2), 0, 0, 2, 0},
        {"63 characters", token.substr(1), 0, -2, 0, 0},
        {"65 characters", token + "A", 0, -2, 0, 0},
        {"a character outside", token.substr(1) + "*", 0, -2, 0, 0},
        {"empty", "", 0, -2, 0, 0},
        {"all-zero manifest id", Token("00000000-0000-0000-0000-000000000000", 1), 0, -1, 0, 0},
        {"manifest not cached", Token(MANIFEST_C, 1), 0, -3, 0, 0},
        {"agent holds a later version", token, 5, -3, 0, 4},
        {"unknown secret", Token(MANIFEST, 7), 0, -12, 0, 0},
        {"expired at the second", Token(MANIFEST, 3), 0, -14, 0, 0},
        {"not for this network", Token(MANIFEST_B, 1), 0, -11, 0, 0},
    };
    for (const auto &c : cases) {
        McpGrant grant;
        // 99 stands for not written, so the case that expects 0 proves that the call stored it.
        uint32_t have = 99;
        EXPECT_EQ(Authorize(c.token, c.held, &grant, &have), c.expected) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(grant.scope, c.scope) << c.name;
            EXPECT_STREQ(grant.manifestId.text, MANIFEST) << c.name;
            EXPECT_STREQ(grant.signer.text, VERIFIED) << c.name;
            EXPECT_EQ(grant.version, 4u) << c.name;
        }
        if (c.expected == -3) {
            EXPECT_EQ(have, c.have) << c.name;
        }
    }
    EXPECT_FALSE(log.Contains("refused: manifestNeeded")) << "manifestNeeded is not logged";
    EXPECT_TRUE(log.Has(std::string("McpManifest: MCP request refused: unknownSecret (") + MANIFEST + ")"));
    // The refused tokens above are variants of this one or were built the same way. Even the first
    // 20 characters of it must not show up in a logged line.
    for (const LoggedLine &line : log.lines)
        EXPECT_EQ(line.message.find(token.substr(0, 20)), std::string::npos) << "a token in the log: " << line.message;

    // A token with an expiry cannot be judged without a wall clock and is refused with -13 instead
    // of being let through.
    g_SystemTimeMS_IsSet = 0;
    EXPECT_EQ(Authorize(Token(MANIFEST, 2)), -13) << "an expiry and no wall clock";
    EXPECT_EQ(Authorize(token), 0) << "no expiry needs no clock";
    g_SystemTimeMS_IsSet = 1;
    ComValue_Clear(&g_VaruRori.networkId);
    EXPECT_EQ(Authorize(token), -11) << "a controller without network";

    uuid id = ot::Uuid(MANIFEST);
    // The network id has to be back before the next checks, or they would end in -11 for the wrong
    // reason.
    ASSERT_GT(ComValue_Parse((std::string("UUID(") + NETWORK + ")").c_str(), &g_VaruRori.networkId), 0);
    ASSERT_EQ(McpManifest_Block(&id), 0);
    EXPECT_EQ(Authorize(token), -10) << "blocking takes effect on the next request";
    ASSERT_EQ(McpManifest_Unblock(&id), 0);
    // Neither the block nor the unblock drops the cached manifest, so the token works again
    // without another install.
    EXPECT_EQ(Authorize(token), 0);
}

// Authorizing looks at the signer's present standing, not only at the one it had when the manifest
// was installed. The first request after the change names the reason and clears the slot. The next
// one therefore finds nothing cached and gets -3 with have 0.
TEST_F(McpTest, ACachedManifestEndsWithItsSignersOwnership)
{
    const struct {
        const char *name;
        int (*change)();
        int expected;
        int reinstall;      /* the other owner's key is tried and fails */
    } cases[] = {
        {"owner removed", [] { return OwnerTrust_RemoveOwner(ot::U(VERIFIED)); }, -7, -9},
        {"owner downgraded to pending", [] { return OwnerTrust_DowngradeOwner(ot::U(VERIFIED)); }, -8, -8},
    };
    for (const auto &c : cases) {
        McpManifest_Reset();
        // The case before removed or downgraded an owner, so the store is built anew each time.
        ASSERT_EQ(OwnerTrust_Reset(), 0);
        ot::Record verified(ot::OwnerCert(VERIFIED, VERIFIED_KEY));
        ASSERT_EQ(OwnerTrust_AddOwner(verified.record), 0);
        ot::Record second(ot::OwnerCert(SECOND, SECOND_KEY));
        // The second owner keeps the store from becoming empty. Installing again after the removal
        // then fails with -9, as a key was tried, and not with the -7 of a store without owners.
        ASSERT_EQ(OwnerTrust_AddOwner(second.record), 0);
        ASSERT_EQ(Install(Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY)), 0) << c.name;
        ASSERT_EQ(Authorize(Token(MANIFEST, 1)), 0) << c.name;
        ASSERT_EQ(c.change(), 0) << c.name;
        EXPECT_EQ(Authorize(Token(MANIFEST, 1)), c.expected) << c.name;
        uint32_t have = 99;
        EXPECT_EQ(Authorize(Token(MANIFEST, 1), 0, nullptr, &have), -3) << c.name << ": the slot is gone";
        EXPECT_EQ(have, 0u) << c.name;
        EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY)), c.reinstall) << c.name;
    }
}

TEST_F(McpTest, TheTwoCacheSlotsKeepTheManifestsUsedLast)
{
    for (const char *id : {MANIFEST, MANIFEST_B})
        ASSERT_EQ(Install(Signed(Manifest(id, 1, VERIFIED), VERIFIED_KEY)), 0);
    ASSERT_EQ(Authorize(Token(MANIFEST, 1)), 0);        /* B is now the one used longest ago */
    // Both slots are taken, so C has to displace one. The request above refreshed the first
    // manifest, which leaves B as the one to go.
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST_C, 1, VERIFIED), VERIFIED_KEY)), 0);
    EXPECT_EQ(Authorize(Token(MANIFEST, 1)), 0);
    EXPECT_EQ(Authorize(Token(MANIFEST_C, 3)), 0);
    EXPECT_EQ(Authorize(Token(MANIFEST_B, 1)), -3);
    // A manifest built with the default arguments has one site and two tokens. Starting at -1
    // shows that both counts are really written.
    int32_t sites = -1, tokens = -1;
    EXPECT_EQ(McpManifest_CachedCounts(ot::U(MANIFEST_C), &sites, &tokens), 0);
    EXPECT_EQ(sites, 1);
    EXPECT_EQ(tokens, 2);
    EXPECT_EQ(McpManifest_CachedCounts(ot::U(MANIFEST_B), &sites, &tokens), -1);
    EXPECT_EQ(McpManifest_SeenCount(), 3) << "the table keeps all three";
}

// The table has eight rows, and a blocked row is never given up, since dropping it would lift the
// block. A newcomer takes over an unblocked row in place. If all eight are blocked, it is refused
// with -16.
TEST_F(McpTest, AFullTableDisplacesTheUnblockedRowOrRefuses)
{
    for (int i = 0; i < 8; i++) {
        uuid id = ot::Uuid(ManifestId(i).c_str());
        McpGrant grant;
        memset(&grant, 0, sizeof(grant));
        grant.manifestId = id;
        // Noting a use creates the row without an install. Only the id of the grant is filled in,
        // so the rows have version 0 and no signer.
        ASSERT_EQ(McpManifest_NoteUse(&grant, 1000 + i), 0);
        // Row 3 is the only one left unblocked, which makes it the only one that can be displaced.
        if (i != 3) {
            ASSERT_EQ(McpManifest_Block(&id), 0);
        }
    }
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST, 1, VERIFIED), VERIFIED_KEY)), 0);
    EXPECT_TRUE(log.Has("McpManifest: The manifest table is full: dropping " + ManifestId(3) +
                        " (its version high-water mark goes with it)"));
    EXPECT_EQ(McpManifest_FindSeen(ot::U(ManifestId(3).c_str())), -1);
    // The new manifest sits at index 3, where the dropped one was, and the other rows keep their
    // places.
    EXPECT_EQ(Row(3), std::string(MANIFEST) + " v1 signer " + VERIFIED + " calls 0");

    uuid id = ot::Uuid(MANIFEST);
    ASSERT_EQ(McpManifest_Block(&id), 0);
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST_B, 1, VERIFIED), VERIFIED_KEY)), -16);
    EXPECT_TRUE(log.Has(std::string("McpManifest: MCP request refused: manifestsFull (") + MANIFEST_B + ")"));
    // Blocking an id without a row needs a row as well, so it meets the same limit as an install.
    EXPECT_EQ(McpManifest_Block(ot::U(MANIFEST_B)), -16);
    EXPECT_TRUE(log.Has("McpManifest: Every manifest row is already blocked (8) - refusing; the escape is unblock"));
    EXPECT_EQ(McpManifest_Block(nullptr), -1);
    uuid zero;
    uuid_Clear(&zero);
    EXPECT_EQ(McpManifest_Block(&zero), -1);
    EXPECT_EQ(McpManifest_Unblock(ot::U(MANIFEST_C)), 0) << "no row is no error";
}

TEST_F(McpTest, TheTableSurvivesExportAndImportAndBadRowsAreSkipped)
{
    ASSERT_EQ(Install(Signed(Manifest(MANIFEST, 3, VERIFIED), VERIFIED_KEY)), 0);
    McpGrant grant;
    ASSERT_EQ(Authorize(Token(MANIFEST, 1), 0, &grant), 0);
    // Authorizing does not count as a call by itself. This is what sets calls to 1 and lastUse to
    // the time that is passed in.
    ASSERT_EQ(McpManifest_NoteUse(&grant, 1700000123), 0);
    // An id can be blocked before its manifest was ever installed. The row then starts with
    // version 0 and an empty signer, as the export below shows.
    ASSERT_EQ(McpManifest_Block(ot::U(MANIFEST_B)), 0);
    json_t *state = nullptr;
    ASSERT_EQ(McpManifest_ExportState(&state), 0);
    const std::string exported = Text(state);
    EXPECT_EQ(exported, std::string("{\"manifests\":[{\"blocked\":false,\"calls\":1,\"firstSeen\":1700000000,"
                                    "\"lastUse\":1700000123,\"manifestId\":\"") + MANIFEST +
                            "\",\"signerId\":\"" + VERIFIED + "\",\"version\":3},{\"blocked\":true,\"calls\":0,"
                            "\"firstSeen\":1700000000,\"lastUse\":0,\"manifestId\":\"" + MANIFEST_B +
                            "\",\"signerId\":\"\",\"version\":0}]}");
    ASSERT_EQ(McpManifest_ImportState(state), 0);
    json_decref(state);
    // Only the seen rows are exported, so the agent has to send its manifest again after an
    // import.
    EXPECT_EQ(Authorize(Token(MANIFEST, 1)), -3) << "an import clears the cache";
    ASSERT_EQ(McpManifest_ExportState(&state), 0);
    EXPECT_EQ(Text(state), exported);
    json_decref(state);
    // Version 2 is below the imported mark of 3. If the mark were lost on the way, an older
    // manifest could be installed after a restart.
    EXPECT_EQ(Install(Signed(Manifest(MANIFEST, 2, VERIFIED), VERIFIED_KEY)), -5) << "the mark came back";

    std::string rows;
    for (int i = 0; i < 10; i++)
        rows += ", {\"manifestId\": \"" + ManifestId(i) + "\", \"version\": " + std::to_string(i) + "}";
    // The first three rows have an unreadable id, a zero id and no id, and are skipped without
    // failing the import. The unreadable signer costs its row only the signer, while the block is
    // kept.
    json_t *mixed = Json("{\"manifests\": [{\"manifestId\": \"zz\"}, {\"manifestId\": "
                         "\"00000000-0000-0000-0000-000000000000\"}, {\"version\": 3}, {\"manifestId\": \"" +
                         std::string(MANIFEST) + "\", \"signerId\": \"nope\", \"blocked\": true}" + rows + "]}");
    ASSERT_EQ(McpManifest_ImportState(mixed), 0);
    json_decref(mixed);
    // Eleven rows have a usable id, and the table takes the first eight in order. MANIFEST is row
    // 0 and ManifestId(0) to ManifestId(6) are rows 1 to 7, so the last three are dropped.
    EXPECT_EQ(McpManifest_SeenCount(), 8);
    EXPECT_EQ(Row(0), std::string(MANIFEST) + " v0 signer - blocked calls 0");
    EXPECT_EQ(Row(7), ManifestId(6) + " v6 signer - calls 0");
    EXPECT_EQ(McpManifest_ImportState(nullptr), -1);
    EXPECT_EQ(McpManifest_ExportState(nullptr), -1);
}

// A positive result is the number of decoded bytes and a negative one names the failure. An exact
// of 0 allows any length up to capacity. Asking for exactly 2 bytes from "AQID", which holds 3,
// gives -3. Twelve characters hold 9 bytes, too many for a capacity of 4, and give -4. In "AQIDB"
// the fifth character brings only 6 bits, not enough for a byte, and gives -6.
TEST(McpManifestBase64, DecodesBothAlphabetsAndNamesEveryFailure)
{
    const struct {
        const char *text;
        uint32_t capacity, exact;
        int expected;
        const char *hex;
    } cases[] = {
        {"+/+/", 8, 0, 3, "fbffbf"},
        {"-_-_", 8, 0, 3, "fbffbf"},
        {"AQID", 8, 3, 3, "010203"},
        {"AQI=", 8, 0, 2, "0102"},
        {"AQI", 8, 0, 2, "0102"},
        {nullptr, 8, 0, -1, ""},
        {"", 8, 0, -1, ""},
        {"==", 8, 0, -2, ""},
        {"AQID", 8, 2, -3, ""},
        {"AAAAAAAAAAAAAAAAAAAAAAAA", 4, 0, -4, ""},
        {"AAAAAAAAAAAA", 4, 0, -4, ""},
        {"AQ*D", 8, 0, -6, ""},
        {"AQ=D", 8, 0, -6, ""},
        {"AQIDB", 8, 0, -6, ""},
    };
    for (const auto &c : cases) {
        uint8_t out[16] = {0};
        int result = McpManifest_DecodeBase64(c.text, out, c.capacity, c.exact);
        EXPECT_EQ(result, c.expected) << (c.text ? c.text : "null");
        // Only a success leaves bytes to compare, and its result is their count.
        if (result > 0) {
            EXPECT_EQ(Hex(out, result), c.hex) << c.text;
        }
    }
}

// The position in the list is the negated code, so -15 is "scope". These words appear in the
// refusal messages, so a new code needs its text at the matching place. Any value outside 0 to
// -17, a positive one included, falls back to "refused".
TEST(McpManifestReasons, EveryCodeHasItsText)
{
    const char *texts[] = {"", "badFormat", "badEncoding", "manifestNeeded", "manifestFormat", "staleManifest",
                           "wrongSigner", "noOwnerKey", "notVerified", "badSignature", "blocked", "wrongSite",
                           "unknownSecret", "timeUnknown", "expired", "scope", "manifestsFull", "internal"};
    for (int code = 0; code <= 17; code++)
        EXPECT_STREQ(McpManifest_ReasonString(-code), texts[code]) << code;
    EXPECT_STREQ(McpManifest_ReasonString(-18), "refused");
    EXPECT_STREQ(McpManifest_ReasonString(1), "refused");
}
