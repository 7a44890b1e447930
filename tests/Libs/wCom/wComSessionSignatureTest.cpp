/* Signed messages as the receiving session checks them, the ownership
 * rules for choosing the verifying key, and the "Sign" challenge a session
 * sends to prove its remote's identity. */
#include "wComSessionTestSupport.h"

#include "Libs/OwnerTrust/OwnerTrust.h"

namespace {

using namespace sessiontest;

/* The ownership answers the test gives (the real ones deny by default). */
struct OwnerRules {
    // Null turns both wraps off. The compare is on text, so the spelling must be the one a uuid
    // holds in its text field.
    const char *owner = nullptr;   /* the uuid that is an owner */
    // Borrowed: the test that sets it also disposes it. Null together with an owner means an owner
    // without a pinned key.
    ComKey *pinned = nullptr;      /* its pinned key */
};
// Global because the wrapped functions receive nothing but an id. TearDown empties it, or one
// test's owner would still hold in the next.
OwnerRules g_rules;

} // namespace

// The linker's wrap option sends calls for a symbol to its __wrap_ name and keeps the original as
// __real_. The symbols are already mangled C++ names, so extern "C" must keep the compiler from
// mangling them again. A changed signature changes the mangled name, and these declarations have
// to follow.
extern "C" int __real__Z22OwnerTrust_IsOwnerUuidPK4uuid(const uuid *id);
extern "C" ComKey *__real__Z29OwnerTrust_GetPinnedSignerKeyPK4uuid(const uuid *id);

extern "C" int __wrap__Z22OwnerTrust_IsOwnerUuidPK4uuid(const uuid *id)
{
    if (g_rules.owner && strcmp(id->text, g_rules.owner) == 0)
        return 1;
    return __real__Z22OwnerTrust_IsOwnerUuidPK4uuid(id);
}

extern "C" ComKey *__wrap__Z29OwnerTrust_GetPinnedSignerKeyPK4uuid(const uuid *id)
{
    // The pinned key is returned even when it is null, so an owner without a key does not fall
    // through to the real lookup.
    if (g_rules.owner && strcmp(id->text, g_rules.owner) == 0)
        return g_rules.pinned;
    return __real__Z29OwnerTrust_GetPinnedSignerKeyPK4uuid(id);
}

namespace {

// Both sessions live on one node and no pipe runs. Signed builds a message on the sender, and
// Receive hands a copy straight to the receiver, so a test controls exactly what arrives.
struct SignatureTest : ::testing::Test {
    Place place;
    // Members are destroyed in reverse order: the node first, then the auth client's key records,
    // and the sandbox with the key files last.
    AuthReset authReset;
    TestClock clock;
    Node node;
    wComSession *sender = nullptr, *receiver = nullptr;
    JsonHandler handler;
    LogCapture log;
    void SetUp() override
    {
        // The key files must exist before Signed asks Auth_Client_AddKey for the signer's private
        // key. The two key sizes give signatures of 256 and 128 bytes.
        InstallKeyPair(ID_ASKER, Key(2048, 0));
        InstallKeyPair(ID_OTHER, Key(1024, 0));
        node.Open(ID_ANSWER);
        ComValue f = Value("STRING(Core)");
        ASSERT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &f, &f, nullptr, &sender));
        ASSERT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &f, &f, nullptr, &receiver));
        handler.Attach(receiver);
    }
    void TearDown() override
    {
        // The sessions are destroyed here because the node's destructor, which disposes the
        // transport they depend on, runs after TearDown.
        g_rules = OwnerRules();
        wComDevice_DestroySession(node.device, sender);
        wComDevice_DestroySession(node.device, receiver);
    }
    /* A JSON message signed with the key of signer, as it leaves the sender. */
    ComMessage *Signed(const char *signer)
    {
        // Tests read this message again after it was sent and never dispose it; nothing in this
        // fixture runs the transport in between.
        ComMessage *message = JsonRequest(sender, "{\"method\":\"signed\"}", ComMessage_Type_UnAck);
        Auth_ClientKey *key = nullptr;
        EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
        EXPECT_EQ(0, wComSession_SendSignedMessage(sender, &key->privateKey, message, 1000, 1, nullptr, nullptr));
        return message;
    }
    /* What the receiver makes of it after the wire, with a change on the
     * way, from a sender whose identity the receiver's remote validation
     * proved before (so that the signature's own checks decide). */
    const ComMessage &Receive(ComMessage *sent, const std::function<void(ComMessage *)> &change = nullptr,
                              const char *from = ID_ASKER)
    {
        // WireCopy leaves out RSA_Validated and signerId, so the receiver has to work them out
        // itself. Changes touch only the copy, which lets one signed message be received many
        // times.
        ComMessage wire;
        Pipe::WireCopy(sent, &wire);
        wire.src = UuidValue(from);
        // Remote and source must be the same id: the remote filter would ignore another source,
        // and the proof below belongs to this remote.
        receiver->remote = wire.src;
        receiver->remoteState = wComSessionRemote_VALIDATED;
        // Runs after the fields above are set, so a change can override those of the message too.
        if (change)
            change(&wire);
        wComSession_MessageReceived(receiver, &wire, clock.mono);
        ComMessage_Dispose(&wire);
        // Static because a reference is returned. The usual result points into handler.flags,
        // which may move when it grows, so use it before the next Receive. A dropped message adds
        // no entry and the result is then that of an earlier message; tests that expect a drop
        // compare the request count instead.
        static ComMessage none;
        ComMessage_Clear(&none);
        return handler.flags.empty() ? none : handler.flags.back();
    }
};

TEST_F(SignatureTest, SignedBodiesCarryTheSignerAndValidate)
{
    struct Case {
        const char *signer;
        uint32_t length;
        uint8_t lengthByte;
    };
    // The length is kept in one byte, so 256 is written as 0 while 128 stands for itself.
    for (const Case &c : {Case{ID_ASKER, 256, 0}, Case{ID_OTHER, 128, 128}}) {
        SCOPED_TRACE(c.signer);
        ComMessage *message = Signed(c.signer);
        ASSERT_EQ(1, message->cryptography.RSA_Signed);
        uuid id;
        uuid_Parse(&id, c.signer);
        // The signed body starts with 16 bytes of signer id, then the length byte at index 16,
        // then the signature from index 17. With 256 bytes of signature the JSON starts at index
        // 273, with 128 bytes at 145.
        EXPECT_EQ(Hex(id.data, 16), Hex(message->body.data, 16));
        EXPECT_EQ(c.lengthByte, message->body.data[16]);
        /* The signature is over the body that follows it: openssl agrees. */
        Bytes body = BodyBytes(message);
        Bytes signature(body.begin() + 17, body.begin() + 17 + c.length);
        Bytes rest(body.begin() + 17 + c.length, body.end());
        EXPECT_TRUE(Oracle_Verify(place.scratch, c.length == 256 ? Key(2048, 0) : Key(1024, 0), rest, signature));
        // The count proves that this message reached the handler, so that the last entry is not
        // one left from the previous case.
        size_t before = handler.requests.size();
        const ComMessage &seen = Receive(message, nullptr, c.signer);
        ASSERT_EQ(before + 1, handler.requests.size());
        EXPECT_EQ("{\"method\":\"signed\"}", handler.requests.back()) << "handlers see the body without the signature";
        EXPECT_EQ(1, seen.cryptography.RSA_Validated);
        EXPECT_EQ(Hex(id.data, 16), Hex(seen.signerId, 16));
    }
}

TEST_F(SignatureTest, TamperedBodiesDoNotValidateAndMalformedBlocksAreDropped)
{
    // The JSON starts at 17 + 256 = 273 and its character 11 is the "s" of "signed". Flipping the
    // lowest bit turns 0x73 into 0x72, an "r", so the document still parses.
    ComMessage *message = Signed(ID_ASKER);
    /* "signed" becomes "rigned": still a JSON body, no longer the signed one. */
    EXPECT_EQ(0, Receive(message, [](ComMessage *m) { m->body.data[17 + 256 + 11] ^= 1; }).cryptography.RSA_Validated)
        << "one body byte changed";
    EXPECT_EQ("{\"method\":\"rigned\"}", handler.requests.back()) << "still processed; handlers decide";
    EXPECT_EQ(1, Receive(message, [](ComMessage *m) { m->id = Value("UI16(999)"); m->sequence = Value("UI64(9)"); }).cryptography.RSA_Validated)
        << "the header is not signed";
    size_t handled = handler.requests.size();
    Receive(message, [](ComMessage *m) { m->body.data[16] = 100; });
    EXPECT_TRUE(log.Contains("Invalid signature size: 100"));
    // Length, unread count and write pointer have to change together to describe a body that ends
    // after 10 bytes, too short for the 16-byte signer id.
    Receive(message, [](ComMessage *m) { m->body.length = 10; m->body.unread = 10; m->body.writePtr = m->body.data + 10; });
    EXPECT_TRUE(log.Contains("Failed to read signature id data from message!"));
    EXPECT_EQ(handled, handler.requests.size()) << "malformed blocks never reach a handler";
    /* Already validated (a parent handing it to a child): not verified again. */
    ComMessage wire;
    // The copy drops the validation result, so the flag and signer id are set after it. The
    // receiver still has the remote and proven state from the last Receive.
    Pipe::WireCopy(message, &wire);
    wire.src = UuidValue(ID_ASKER);
    wire.cryptography.RSA_Validated = 1;
    // No installed signer has this id. Seeing it in the handler shows that the fields were kept,
    // as a new check would have found ID_ASKER in the body.
    memset(wire.signerId, 0x77, 16);
    Buffer_ForwardRead(&wire.body, 17 + 256);   /* as the parent's step left it */
    wComSession_MessageReceived(receiver, &wire, clock.mono);
    ComMessage_Dispose(&wire);
    ASSERT_EQ(handled + 1, handler.requests.size());
    EXPECT_EQ(0x77, handler.flags.back().signerId[0]);
}

TEST_F(SignatureTest, AnOwnerIsKnownOnlyByItsPinnedKey)
{
    ComMessage *message = Signed(ID_ASKER);
    g_rules.owner = ID_ASKER;
    EXPECT_EQ(0, Receive(message).cryptography.RSA_Validated) << "its key file is never used";
    EXPECT_TRUE(log.Contains("has no pinned key"));
    // The public half of the pair that signed the message, so the same message now validates.
    ComKey *pinned = keyrecord::NewKey(Key(2048, 0).publicDer);
    g_rules.pinned = pinned;
    EXPECT_EQ(1, Receive(message).cryptography.RSA_Validated);
    // Same size but another pair, so the failure comes from the key and not from the signature
    // length.
    ComKey *other = keyrecord::NewKey(Key(2048, 1).publicDer);
    g_rules.pinned = other;
    EXPECT_EQ(0, Receive(message).cryptography.RSA_Validated);
    EXPECT_TRUE(log.Contains("Owner signature failed against the pinned key"));
    // g_rules still points at the second key until TearDown, so nothing may be received after
    // this.
    ComKey_DisposePtr(&pinned);
    ComKey_DisposePtr(&other);
}

TEST_F(SignatureTest, UnknownSignersCannotGrowTheKeyRecordsWithoutEnd)
{
    ComMessage *message = Signed(ID_ASKER);
    std::vector<std::string> signers;
    // Ten more signers than the limit, so the store must give up records while the loop runs.
    for (int i = 0; i < Auth_Client_MAX_KEYS + 10; i++) {
        uuid id;
        uuid_Generate(&id);
        signers.push_back(id.text);
        // One step per message gives the signers different times of use, which the checks on the
        // first and last signer rely on.
        clock.Advance(1);
        // Only the id is replaced. The block stays well formed, so the message gets as far as the
        // key lookup.
        EXPECT_EQ(0, Receive(message, [&](ComMessage *m) { memcpy(m->body.data, id.data, 16); }).cryptography.RSA_Validated);
    }
    // Auth_Client_GetKey answers 1 for a record that is gone and 0 for one that is held.
    EXPECT_EQ(1, Auth_Client_GetKey(signers.front().c_str(), nullptr)) << "the least recently used went first";
    EXPECT_EQ(0, Auth_Client_GetKey(signers.back().c_str(), nullptr));
    EXPECT_EQ(1, Receive(message).cryptography.RSA_Validated) << "a known signer's record comes back";
}

TEST(RemoteValidation, TheRemoteSignsTheChallengeWithItsDeviceKey)
{
    Place place;
    AuthReset authReset;
    TestClock clock;
    // Only the remotes get key pairs: they sign the challenge, while the asker just checks the
    // answer.
    InstallKeyPair(ID_OTHER, Key(1024, 0));
    InstallKeyPair(ID_ANSWER, Key(2048, 1));
    struct Case {
        const char *remote;
        int state;
    };
    /* A 2048-bit device key signs 256 bytes, which the length byte states
     * as 0. */
    for (const Case &c : {Case{ID_OTHER, wComSessionRemote_VALIDATED}, Case{ID_ANSWER, wComSessionRemote_VALIDATED}}) {
        SCOPED_TRACE(c.remote);
        Node asker, remote;
        asker.Open(ID_ASKER);
        // The test creates no session on this node, so the challenge is answered without one.
        remote.Open(c.remote);
        Pipe pipe{&asker, &remote};
        wComSession *session = nullptr;
        ComValue f = Value("STRING(Core)"), r = UuidValue(c.remote);
        ASSERT_EQ(0, wComDevice_CreateSession(asker.device, nullptr, &f, &f, &r, &session));
        SessionEvents events;
        events.Attach(session);
        EXPECT_EQ(wComSessionRemote_PENDING, wComSession_ValidateRemote(session, 0, 200));
        // The second argument forces a new validation, but one already under way goes on.
        EXPECT_EQ(wComSessionRemote_PENDING, wComSession_ValidateRemote(session, 1, 200)) << "still pending";
        pipe.Run(clock, 1500);
        EXPECT_EQ(c.state, session->remoteState);
        // Exactly one event, although validation was asked for twice.
        EXPECT_EQ(c.state == wComSessionRemote_VALIDATED ? 1 : 0, events.Count(wComSessionEvent_CHANGED));
        EXPECT_EQ(c.state, wComSession_ValidateRemote(session, 0, 200)) << "kept unless forced";
        // The session goes while the recorder is still alive, so its hook needs no Detach.
        wComDevice_DestroySession(asker.device, session);
    }
}

/* Only the body is signed, so a captured body could be sent again by
 * anyone. Outside an answer session a signature counts only as the
 * sender's own, and only once the sender answered a "Sign" challenge with
 * its device key (2048 bits here, as the controllers' keys are). */
TEST(SignerBinding, APlainSignatureCountsOnlyAsTheProvenSendersOwn)
{
    /* Earlier tests in this process may have proved these ids already. */
    wComSession_ForgetProofs();
    Place place;
    AuthReset authReset;
    TestClock clock;
    InstallKeyPair(ID_ASKER, Key(2048, 0));
    InstallKeyPair(ID_ANSWER, Key(2048, 1));
    InstallKeyPair(ID_OTHER, Key(1024, 0));
    Node app, controller;
    app.Open(ID_ASKER);
    controller.Open(ID_ANSWER);
    Pipe pipe{&app, &controller};
    // Only the client gets a remote. The server must accept other sources, because a later case
    // delivers from ID_OTHER.
    ComValue core = Value("STRING(Core)"), remote = UuidValue(ID_ANSWER);
    wComSession *client = nullptr, *server = nullptr;
    ASSERT_EQ(0, wComDevice_CreateSession(app.device, nullptr, &core, &core, &remote, &client));
    ASSERT_EQ(0, wComDevice_CreateSession(controller.device, nullptr, &core, &core, nullptr, &server));
    JsonHandler handler;
    handler.Attach(server);
    LogCapture log;
    /* A request signed with signer's key; what the handler saw of it. */
    Bytes lastWire;
    // The run is long enough for a challenge and its answer as well, so the next call meets a
    // proven sender. The message itself is handled once and is not held back for the proof.
    auto send = [&](const char *signer) {
        ComMessage *message = JsonRequest(client, "{\"method\":\"signed\"}", ComMessage_Type_UnAck);
        Auth_ClientKey *key = nullptr;
        EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
        EXPECT_EQ(0, wComSession_SendSignedMessage(client, &key->privateKey, message, 1000, 1, nullptr, nullptr));
        size_t before = handler.flags.size();
        pipe.Run(clock, 1500);
        EXPECT_EQ(before + 1, handler.flags.size());
        // The log holds all traffic since the start, so the loop runs to its end and the latest
        // signed body wins.
        for (const WireMessage &w : pipe.ab)
            if (w.rsaSigned)
                lastWire = w.body;
        return handler.flags.back();
    };
    ComMessage first = send(ID_ASKER);
    EXPECT_EQ(0, first.cryptography.RSA_Validated) << "not proven yet: handled as unsigned";
    EXPECT_TRUE(log.Contains("handled as unsigned"));
    ASSERT_EQ(1u, Pipe::Methods(pipe.ba, "Sign").size()) << "the controller challenged the sender";
    ComMessage second = send(ID_ASKER);
    EXPECT_EQ(1, second.cryptography.RSA_Validated) << "the challenge was answered with the sender's key";
    EXPECT_EQ(Hex(UuidValue(ID_ASKER).value, 16), Hex(second.signerId, 16));
    EXPECT_EQ(1u, Pipe::Methods(pipe.ba, "Sign").size()) << "a proven sender is not asked again";

    struct Case {
        const char *name;
        const char *signer;     /* whose key signs */
        const char *from;       /* the source id it arrives from; nullptr: the app's */
    };
    const Case cases[] = {
        {"another key than the proven sender's", ID_OTHER, nullptr},
        {"the proven sender's body sent again from another source", ID_ASKER, ID_OTHER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sent afresh in both cases: the first leaves a body signed by ID_OTHER in lastWire, and
        // the second needs one signed by ID_ASKER.
        ComMessage seen = send(c.signer);
        if (c.from) {
            // Built by hand because the pipe would deliver it with the app's own source id.
            // Function and channel must match the server's for the device to find it.
            ComMessage wire;
            ComMessage_Initialize(&wire, ComMessage_Type_UnAck, (int32_t)lastWire.size());
            wire.src = UuidValue(c.from);
            wire.function = core;
            wire.channel = core;
            wire.content = ComMessage_Content_JSON;
            wire.cryptography.RSA_Signed = 1;
            Buffer_AddBuffer(&wire.body, lastWire.data(), (uint32_t)lastWire.size());
            size_t before = handler.flags.size();
            wComDevice_MessageReceived(controller.device, &wire, clock.mono);
            ComMessage_Dispose(&wire);
            // The message still reaches the handler; it only loses its signer.
            ASSERT_EQ(before + 1, handler.flags.size());
            seen = handler.flags.back();
        }
        EXPECT_EQ(0, seen.cryptography.RSA_Validated);
        EXPECT_TRUE(uuid_IsEmpty(seen.signerId));
    }
    wComDevice_DestroySession(app.device, client);
    wComDevice_DestroySession(controller.device, server);
}

} // namespace
