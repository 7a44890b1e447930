/* What the share tests share: instructions packed by SharePacker.py and
 * signed by openssl, the device's key pair, an owned device, and requests
 * to the "OwnerTrust" session as the session layer hands them. */
#pragma once

#include "OwnerTrustTestSupport.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"

#include <jansson.h>

namespace sharetest {

using namespace ot;


// The default grant id in GrantSpec. A test that needs a second, separate grant takes GRANT_2.
const char *const GRANT_1 = "11111111-0000-4000-8000-000000000001";
const char *const GRANT_2 = "22222222-0000-4000-8000-000000000002";
const char *const RECIPIENT = "e5e5e5e5-0000-4000-8000-00000000000e";
const char *const ZERO = "00000000-0000-0000-0000-000000000000";
const uint64_t NOW_S = 1767000000;      /* the sandbox's wall clock, seconds */

inline std::string Pem(int which) { return Key(2048, which).pem; }

/* Packed once per set of arguments in a test program. */
inline Bytes Packer(const std::string &arguments)
{
    // Keyed by the whole argument string, so the same words give the same bytes back without
    // running Python again.
    static std::map<std::string, Bytes> made;
    auto found = made.find(arguments);
    if (found != made.end())
        return found->second;
    // The arguments enter the command line as plain words told apart by spaces. An empty field
    // would drop out and move the later ones up a place; the default pin "-" holds its slot.
    std::string hex = Oracle("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/SharePacker.py " + arguments);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    return made.emplace(arguments, FromHex(hex)).first->second;
}

// The defaults describe one grant for DEVICE_ID signed by key 1, so a test sets only the fields it
// is about. The issue time is 60 seconds before the sandbox's clock, 1766999940.
struct GrantSpec {
    const char *grantId = GRANT_1;
    uint32_t epoch = 0;
    const char *device = DEVICE_ID;
    const char *recipient = RECIPIENT;
    const char *mail = "friend@example.com";
    std::string pin = "-";
    uint32_t scope = 1;
    uint64_t issued = NOW_S - 60;
    uint64_t expires = 0;
    int code = 2;
    int signer = 1;                 /* the owner's key */
};

inline Bytes Grant(const GrantSpec &g)
{
    return Packer(std::string("grant ") + g.grantId + " " + std::to_string(g.epoch) + " " + g.device + " " +
                  g.recipient + " " + g.mail + " " + g.pin + " " + std::to_string(g.scope) + " " +
                  std::to_string(g.issued) + " " + std::to_string(g.expires) + " " + std::to_string(g.code) + " " +
                  Pem(g.signer));
}

// The device comes before the grant id here, while Grant puts the id first; the words are told
// apart by position alone.
inline Bytes Revoke(const char *grantId, uint32_t epoch, int signer = 1, const char *device = DEVICE_ID)
{
    return Packer(std::string("revoke ") + device + " " + grantId + " " + std::to_string(epoch) + " 7 2 " +
                  Pem(signer));
}

/* An owned device: owner A verified (key 1). */
struct Shares : ::testing::Test {
    void SetUp() override
    {
        g_SystemTimeMS_IsSet = 1;
        uint64_t ms = NOW_S * 1000;
        // The clock counts milliseconds, so 1767000000 s becomes 1767000000000. It is set before
        // the owner's certificate is added.
        trust.clock.wall = ms;
        Record cert(OwnerCert(OWNER_A, 1));
        // A fatal failure in SetUp keeps googletest from running the test body, so the bodies can
        // rely on an owned device.
        ASSERT_EQ(0, OwnerTrust_AddOwner(cert.record));
        ASSERT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
        OwnerTrust_Share_Invalidate();
    }
    void TearDown() override
    {
        OwnerTrust_Share_Invalidate();
        OwnerTrust_CloudSync_Dispose();
    }
    int Install(const Bytes &b) { return OwnerTrust_Share_Install(b.data(), (uint32_t)b.size()); }
    int RevokeIt(const Bytes &b) { return OwnerTrust_Share_Revoke(b.data(), (uint32_t)b.size()); }

    Trust trust;
    keyrecord::KeyRecordLog log;
};

/* A JSON request to the session handler, as the session layer hands it. */
struct Request {
    // Takes over the caller's reference to body: the destructor releases it, so a test must not
    // release it too. Without a signer the validated flag and the signer id stay as initialised.
    explicit Request(const char *method, json_t *body, const char *signer = nullptr, bool decrypted = true)
    {
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_Request, -1));
        ComMessage_SetMethodString(&message, method);
        if (signer) {
            message.cryptography.RSA_Validated = 1;
            memcpy(message.signerId, Uuid(signer).data, 16);
        }
        message.cryptography.AES_Decrypted = decrypted;
        document = body;
    }
    ~Request()
    {
        ComMessage_Dispose(&message);
        json_decref(document);
        json_decref(reply);
    }
    int Run()
    {
        // The reply comes back through the last pointer. The destructor releases one reply, so use
        // a new Request for another Run.
        return OwnerTrust_Share_JSON_Received(nullptr, &message, document, &reply, 0);
    }
    std::string Reply() const
    {
        if (!reply)
            return "-";
        // Sorted keys and no spaces make the text independent of the order of insertion: b=1, a=2
        // gives {"a":2,"b":1}. The caller of json_dumps must free the text.
        char *text = json_dumps(reply, JSON_COMPACT | JSON_SORT_KEYS);
        std::string out = text;
        free(text);
        return out;
    }
    ComMessage message;
    json_t *document = nullptr;
    json_t *reply = nullptr;
};

// Encodes with the URL alphabet and keeps the padding: FB FF gives "-_8=". Python's print ends the
// text with a newline, which Trim can take off; for empty input the substr cuts everything,
// leaving an empty string.
inline std::string B64(const Bytes &bytes)
{
    return Oracle("/usr/bin/python3 -c \"import base64,sys; print(base64.urlsafe_b64encode(bytes.fromhex('" + Hex(bytes) +
                  "')).decode())\"")
        .substr(0, bytes.empty() ? 0 : std::string::npos);
}

inline std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

/* A recipient with its own key 4: the bare key record, and the proof. */
struct Recipient {
    // Both members use key 4. If only one of them changed its key, the proof would no longer
    // belong to the record.
    Bytes key = Pack(RECIPIENT, "", 2, 3, 0, Key(2048, 4));
    Bytes proof = Packer(std::string("possession ") + RECIPIENT + " " + Hex(Key(2048, 4).publicDer) + " " + Pem(4));
};


} // namespace sharetest
