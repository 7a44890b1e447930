/* What the MCP tests share: the device manager on a controller stack (the
 * device-model tests' fixture), the real ownership module with owners
 * whose certificates openssl signed, and manifests and tokens made by the
 * second reading of the format (ManifestOracle.py): the transcript packed
 * with python's struct and signed by openssl, never by the code under
 * test. */
#pragma once

#include "../VirtualDevice/VirtualTestSupport.h"
#include "../OwnerTrust/OwnerTrustTestSupport.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Mcp/McpManifest.h"
#include "Libs/Mcp/McpService.h"
#include "Libs/Mcp/McpTools.h"
#include "Libs/Services/Services.h"

#include <map>
#include <string>
#include <vector>

namespace mcptest {

using vmtest::Json;
using vmtest::Text;

const char *const NETWORK = "aaaa0000-0000-4000-8000-0000000000aa";
const char *const OTHER_NETWORK = "bbbb0000-0000-4000-8000-0000000000bb";
const char *const MANIFEST = "11111111-1111-4111-8111-111111111111";
const char *const VERIFIED = ot::OWNER_A;        /* a verified owner, key 1 */
const char *const PENDING = ot::OWNER_B;         /* a pending co-owner, key 2 */
const char *const SECOND = "e5e5e5e5-0000-4000-8000-00000000000e";   /* another verified owner, key 3 */
const int VERIFIED_KEY = 1, PENDING_KEY = 2, SECOND_KEY = 3, STRANGER_KEY = 5;

inline std::string Oracle(const std::string &arguments, const std::string &input = "")
{
    static TempDir *dir = new TempDir();
    std::string command = "/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/Mcp/ManifestOracle.py " + arguments;
    if (!input.empty()) {
        static int n;
        std::string file = dir->File("in" + std::to_string(n++) + ".json");
        WriteWholeFile(file, input);
        command += " < " + file;
    }
    std::string out = ::Oracle(command);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

/* A 32-byte secret made of one repeated byte. */
inline std::string Secret(int which)
{
    char hex[3];
    snprintf(hex, sizeof(hex), "%02x", which & 0xff);
    std::string out;
    for (int i = 0; i < 32; i++)
        out += hex;
    return out;
}

inline std::string Token(const char *manifestId, int secret, bool url = false)
{
    return Oracle(std::string("token ") + manifestId + " " + Secret(secret) + (url ? " url" : ""));
}

struct TokenSpec {
    int secret;
    int scope;
    uint64_t expiresAt;
    std::string label;
};

/* The unsigned manifest's JSON text. */
inline std::string Manifest(const char *id, uint32_t version, const char *signerId,
                            const std::vector<std::string> &networks = {NETWORK},
                            const std::vector<TokenSpec> &tokens = {{1, 1, 0, "read"}, {3, 3, 0, "all"}})
{
    std::string sites, list;
    for (size_t i = 0; i < networks.size(); i++)
        sites += std::string(i ? ", " : "") + "{\"name\": \"site " + std::to_string(i) + "\", \"network\": \"" +
                 networks[i] + "\"}";
    for (size_t i = 0; i < tokens.size(); i++)
        list += std::string(i ? ", " : "") + "{\"hash\": \"" + Oracle("hash " + Secret(tokens[i].secret)) +
                "\", \"scope\": " + std::to_string(tokens[i].scope) +
                ", \"expiresAt\": " + std::to_string(tokens[i].expiresAt) + ", \"label\": \"" + tokens[i].label +
                "\"}";
    return std::string("{\"v\": 1, \"manifestId\": \"") + id + "\", \"version\": " + std::to_string(version) +
           ", \"signerId\": \"" + signerId + "\", \"sites\": [" + sites + "], \"tokens\": [" + list + "]}";
}

/* The manifest signed by openssl with the test key `which` (made once per
 * text and key). */
inline std::string Signed(const std::string &manifest, int which, bool url = false)
{
    static std::map<std::string, std::string> made;
    std::string key = manifest + "|" + std::to_string(which) + (url ? "u" : "");
    auto found = made.find(key);
    if (found != made.end())
        return found->second;
    std::string out = Oracle("sign " + ot::Key(2048, which).pem + " 2" + (url ? " url" : ""), manifest);
    return made.emplace(key, out).first->second;
}

/* Parse and install: the install's code (or 100 + the parse's). */
inline int Install(const std::string &signedManifest, int *changed = nullptr)
{
    json_t *document = Json(signedManifest);
    McpManifestData record;
    int result = McpManifest_Parse(&record, document);
    json_decref(document);
    if (result != 0)
        return 100 + result;
    return McpManifest_Install(&record, changed);
}

inline int Authorize(const std::string &token, uint32_t held = 0, McpGrant *grant = nullptr, uint32_t *have = nullptr)
{
    return McpManifest_Authorize(token.c_str(), held, grant, have);
}

/* A request as the session layer hands it over: decrypted, and signed by
 * signer when one is given. */
struct Request {
    explicit Request(const char *method, const char *signer = nullptr)
    {
        ComMessage_Initialize(&message, ComMessage_Type_Request, 0);
        ComMessage_SetMethodString(&message, method);
        message.cryptography.AES_Decrypted = 1;
        if (signer) {
            message.cryptography.RSA_Signed = 1;
            message.cryptography.RSA_Validated = 1;
            memcpy(message.signerId, ot::U(signer)->data, 16);
        }
    }
    ~Request() { ComMessage_Dispose(&message); }
    ComMessage message;
};

/* The device manager, the real ownership module with a verified owner, a
 * pending co-owner and a second verified owner, the controller on NETWORK,
 * and empty manifest tables. */
struct McpTest : vmtest::ManagerTest {
    keyrecord::Place place;

    void SetUp() override
    {
        ComPublicKey_SetMasterRecord(ot::MasterRecord().data(), (uint32_t)ot::MasterRecord().size());
        ASSERT_EQ(ComID_Parse(ot::DEVICE_ID, &g_VaruRori.deviceId), 1);
        OwnerTrust_Dispose();
        g_OwnerTrust.initialized = 1;
        vmtest::ManagerTest::SetUp();
        ASSERT_EQ(OwnerTrust_Initialize(), 0);
        ASSERT_EQ(OwnerTrust_Reset(), 0);
        ot::Record verified(ot::OwnerCert(VERIFIED, VERIFIED_KEY));
        ASSERT_EQ(OwnerTrust_AddOwner(verified.record), 0);
        ot::Record pending(ot::OwnerKey(PENDING, PENDING_KEY));
        ASSERT_EQ(OwnerTrust_AddOwner(pending.record), 0);
        ot::Record second(ot::OwnerCert(SECOND, SECOND_KEY));
        ASSERT_EQ(OwnerTrust_AddOwner(second.record), 0);
        ASSERT_GT(ComValue_Parse((std::string("UUID(") + NETWORK + ")").c_str(), &g_VaruRori.networkId), 0);
        McpManifest_Reset();
    }
    void TearDown() override
    {
        McpManifest_Reset();
        ComValue_Clear(&g_VaruRori.networkId);
        vmtest::ManagerTest::TearDown();
        OwnerTrust_Dispose();
        ComID_Clear(&g_VaruRori.deviceId);
    }

    /* A device of the test model; points: JSON array text. */
    VirtualDevice *Device(const char *id, const char *name, const std::string &points)
    {
        return vmtest::ManagerTest::Device(id, points, name);
    }
};

/* A grant of that scope, as an authorized token gives it. */
inline McpGrant Grant(uint32_t scope)
{
    McpGrant grant;
    memset(&grant, 0, sizeof(grant));
    uuid_Parse(&grant.manifestId, MANIFEST);
    grant.scope = scope;
    return grant;
}

} // namespace mcptest
