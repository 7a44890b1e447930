/* Session encryption as its peers see it: the "Encrypt" exchange between
 * an asking and an answering stack over a socketpair, AES-encrypted
 * requests and replies, an asker played by Debian's python3-cryptography,
 * repeated and released answer sessions, and the refusals. */
#include "wComSessionTestSupport.h"

#include "Libs/Checksum/sha256.h"

#include <set>

namespace {

/* The signers the test makes verified owners (the real rules know none). */
std::set<std::string> g_verifiedOwners;

} // namespace

// The GNU linker's --wrap option sends calls of a symbol to __wrap_ plus its name and leaves the
// real one reachable as __real_ plus its name. The symbol here is the C++ mangled form of
// OwnerTrust_Authorize(const uuid *, int), so both declarations are extern "C" to keep the
// compiler from mangling them a second time. If that function's parameters change, the mangled
// part of these names must change with them.
extern "C" int __real__Z20OwnerTrust_AuthorizePK4uuidi(const uuid *signer, int32_t scope);

// Answers 1 for a signer in g_verifiedOwners, whatever the scope, and leaves the decision on other
// signers to the real rules. With the set empty the program behaves as if unwrapped.
extern "C" int __wrap__Z20OwnerTrust_AuthorizePK4uuidi(const uuid *signer, int32_t scope)
{
    // The lookup is by the uuid's text, so an entry must be spelled as the text field spells it;
    // the ID_ constants serve for that.
    if (g_verifiedOwners.count(signer->text))
        return 1;
    return __real__Z20OwnerTrust_AuthorizePK4uuidi(signer, scope);
}

namespace {

using namespace sessiontest;

// The key store the tests share. place and authReset are members so that they are set up before
// the constructor body installs keys, and are torn down after it in reverse order.
struct Keys {
    Place place;
    AuthReset authReset;
    Keys()
    {
        // Asker and answerer get different 2048-bit keys, the other sender a 1024-bit one. The
        // sizes show in signed bodies: a 2048-bit signature has 256 bytes, which its length byte
        // can only hold as 0, while a 1024-bit one has 128.
        InstallKeyPair(ID_ASKER, Key(2048, 0));
        InstallKeyPair(ID_ANSWER, Key(2048, 1));
        InstallKeyPair(ID_OTHER, Key(1024, 0));
    }
};

// Two stacks joined by a socketpair, with one session on each. Declaration order matters: keys
// comes first, so the key files exist before pair opens its two devices and outlive them at the
// end.
struct SecurityTest : ::testing::Test {
    Keys keys;
    TestClock clock;
    SocketPair pair{ID_ASKER, ID_ANSWER};
    wComSession *client = nullptr, *server = nullptr;
    SessionEvents clientEvents, serverEvents;
    JsonHandler handler;
    void SetUp() override
    {
        // Both sessions use the same function and channel, so the client's messages find the
        // server. The client names the answering device as its remote, which Encrypt needs as a
        // uuid; the server names none and so can serve any asker.
        ComValue core = Value("STRING(Core)"), remote = UuidValue(ID_ANSWER);
        ASSERT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &core, &core, &remote, &client));
        ASSERT_EQ(0, wComDevice_CreateSession(pair.b.device, nullptr, &core, &core, nullptr, &server));
        clientEvents.Attach(client);
        serverEvents.Attach(server);
        // The JSON handler sits on the plain server session, yet it also receives the requests
        // that arrive through the answer sessions made from it.
        handler.Attach(server);
    }
    void TearDown() override
    {
        wComDevice_DestroySession(pair.a.device, client);
        wComDevice_DestroySession(pair.b.device, server);
    }
    // Brings the client to wComSessionEncrypt_CHILD. An ASSERT in a helper leaves only the helper,
    // so a test that goes on to use the child or the answer session needs its own check if it must
    // stop there.
    void Encrypt()
    {
        ASSERT_EQ(0, wComSession_Encrypt(client));
        // Run is bounded by 3000 ms of test time, so its return does not prove success; the
        // assertion after it tells an exchange that finished from one that ran out of time.
        pair.Run(clock, 3000, [&] { return client->encryptState == wComSessionEncrypt_CHILD; });
        ASSERT_EQ(wComSessionEncrypt_CHILD, client->encryptState);
    }
};

TEST_F(SecurityTest, EncryptedRequestAndReplyCrossTwoStacks)
{
    Encrypt();
    wComSession *child = client->encryptedChild;
    ASSERT_NE(nullptr, child);
    // The two sides of the state: the client the caller holds is in CHILD and points to
    // encryptedChild, while the child itself is KEYED and holds the key.
    EXPECT_EQ(wComSessionEncrypt_KEYED, child->encryptState);
    EXPECT_EQ((std::vector<int>{wComSessionEvent_ENCRYPTED}), clientEvents.Events());
    EXPECT_EQ(child, clientEvents.seen[0].second);
    // The answering side mirrors this: the server stays a plain session and keeps the keyed one in
    // its answerSessions list.
    ASSERT_EQ(1, server->answerSessions.count);
    wComSession *answer = (wComSession *)LinkedList_GetFirst(&server->answerSessions);
    EXPECT_EQ(1, serverEvents.Count(wComSessionEvent_NEW_ANSWER_SESSION));
    // The uuid function is what ties the two ends together. A request carrying it is led to the
    // answer session, and so to the right key.
    EXPECT_EQ(0, ComValue_Compare(&answer->function, &child->function));
    EXPECT_EQ(UUID, answer->function.type);
    // An answer session has no channel of its own, so it is not bound to the server's; a request
    // through it may name the channel of one of the server's spawned children.
    EXPECT_EQ(NONE, answer->channel.type);
    EXPECT_EQ(1, answer->verifiedAsker) << "the request was signed by the key of its own source";
    EXPECT_EQ(0, memcmp(answer->sessionKey.key, child->sessionKey.key, 32));
    EXPECT_EQ(wComSessionToken_ASKER, answer->releaseTokenKind);
    // The token was chosen by the asker and travelled inside the offer. Both ends hold the same 16
    // bytes, so a later release can name the session by it.
    EXPECT_EQ(0, memcmp(answer->releaseToken, client->releaseToken, 16));

    handler.data = "{\"value\":\"21.5\"}";
    ReplyLog log;
    ComMessage *request = JsonRequest(client, "{\"method\":\"point\"}");
    EXPECT_EQ(0, ComValue_Compare(&request->function, &child->function)) << "made through the child";
    ASSERT_EQ(0, wComSession_SendMessage(client, request, 2000, 1, ReplyLog::Callback, &log));
    // Checked before the stacks run again, so it is the sending call itself that encrypted the
    // body.
    EXPECT_EQ(1, request->cryptography.AES_Encrypted);
    // The body is a 16-byte IV and whole AES blocks. The 18 characters of this JSON pad to 32
    // bytes, which with the IV makes 48.
    EXPECT_EQ(0u, request->body.length % 16);
    pair.Run(clock, 500, [&] { return !log.replies.empty(); });
    ASSERT_EQ(1u, handler.requests.size());
    EXPECT_EQ("{\"method\":\"point\"}", handler.requests[0]);
    EXPECT_EQ(1, handler.flags[0].cryptography.AES_Decrypted) << "the handler learns how it arrived";
    // The handler's data comes back wrapped: code 0 and the JSON it supplied under "data".
    ASSERT_EQ((std::vector<std::string>{"{\"code\":0,\"data\":{\"value\":\"21.5\"}}"}), log.replies);
    EXPECT_EQ((std::vector<uint8_t>{1}), log.replyDecrypted) << "the reply came back encrypted";
}

TEST_F(SecurityTest, KeepAlivesHoldTheSessionOpenAndSilenceEndsIt)
{
    Encrypt();
    wComSession *answer = (wComSession *)LinkedList_GetFirst(&server->answerSessions);
    // 25 s is more than twice the 10 s after which a silent session expires, so both ends can only
    // still be open if something refreshed them in between.
    pair.Run(clock, 25000);
    EXPECT_EQ(wComSessionEncrypt_CHILD, client->encryptState) << "the keep-alives refresh both ends";
    EXPECT_EQ(1, server->answerSessions.count);
    // The same pointer as before: the session was kept alive and not replaced by a second
    // exchange.
    EXPECT_EQ(answer, LinkedList_GetFirst(&server->answerSessions));

    /* The answering stack goes silent: both ends expire 10 s later. */
    LogCapture log;
    // end is computed once from the starting clock, since SetMono moves clock.mono in the loop.
    // Side a gets its full step, side b only the transport's work, which is enough for b's own
    // timeout to run. 11000 steps of 1 ms pass the 10 s limit with a second to spare.
    for (uint64_t t = clock.mono, end = clock.mono + 11000; t < end; t++) {
        clock.SetMono(t);
        pair.a.Step(t);
        wComTransport_Work(&pair.b.transport, t);
    }
    EXPECT_EQ(1, clientEvents.Count(wComSessionEvent_CHILD_EXPIRED));
    EXPECT_EQ(nullptr, client->encryptedChild);
    // Only the departure from CHILD is fixed here; which state follows is left open.
    EXPECT_NE(wComSessionEncrypt_CHILD, client->encryptState);
    EXPECT_EQ(0, server->answerSessions.count);
    EXPECT_EQ(1, serverEvents.Count(wComSessionEvent_ANSWER_SESSION_ENDED));
    EXPECT_TRUE(log.Contains("timeout"));
}

TEST_F(SecurityTest, DisposingTheAskerReleasesItsAnswerSession)
{
    Encrypt();
    ASSERT_EQ(1, server->answerSessions.count);
    wComDevice_DestroySession(pair.a.device, client);
    // Cleared because the session is gone; the pointer is filled again at the end of the test.
    client = nullptr;
    // The 300 ms allowed are far below the 10 s timeout, so a session that ends in this time was
    // released by the asker's message and did not merely expire.
    pair.Run(clock, 300, [&] { return server->answerSessions.count == 0; });
    EXPECT_EQ(0, server->answerSessions.count);
    EXPECT_EQ(1, serverEvents.Count(wComSessionEvent_ANSWER_SESSION_ENDED));
    EXPECT_EQ(0, pair.a.device->sessions.count) << "the child went with its asker";
    ComValue core = Value("STRING(Core)"), remote = UuidValue(ID_ANSWER);
    // TearDown destroys client on device a, so the test leaves a fresh session there in place of
    // the one it used up.
    ASSERT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &core, &core, &remote, &client));
}

/* The answering session holds back its answer so the test can forge one. */
struct HeldRequest {
    // A copy of the request that outlives the callback, so that the test can answer it later. The
    // test disposes it once, so one object serves one request.
    ComMessage held;
    int count = 0;
    // Returns 0 without touching the reply argument, so no answer goes out by itself and the
    // request stays pending at the asker.
    static int Handle(void *context, ComMessage *message, json_t *, json_t **, uint64_t)
    {
        HeldRequest *self = (HeldRequest *)context;
        // The copy needs an initialized target. The message handed to the callback is not used
        // after it returns.
        ComMessage_Initialize(&self->held, message->type, -1);
        ComMessage_Copy(&self->held, message);
        self->count++;
        return 0;
    }
};

TEST_F(SecurityTest, PlainReplyToAnEncryptedRequestIsNotItsAnswer)
{
    HeldRequest held;
    // Takes the place of the fixture's JsonHandler, which would answer the request at once. It is
    // set before Encrypt, so it is in place when the answer session comes into being.
    server->handlers.context = &held;
    server->handlers.JSONMessageReceived = HeldRequest::Handle;
    Encrypt();
    ReplyLog log;
    ComMessage *request = JsonRequest(client, "{\"method\":\"point\"}");
    // The 3000 ms keep the request pending through the wait, the plain reply and the real one;
    // each wait below takes at most 300 ms.
    ASSERT_EQ(0, wComSession_SendMessage(client, request, 3000, 1, ReplyLog::Callback, &log));
    pair.Run(clock, 300, [&] { return held.count == 1; });
    ASSERT_EQ(1, held.count);

    /* Someone who saw the request answers it in the clear. */
    ComMessage forged;
    // The reply matches the request in all that a plain sender could copy: the id, the function,
    // and source and destination exchanged. What it lacks is encryption, so that alone must keep
    // it from the callback.
    ComMessage_Initialize(&forged, ComMessage_Type_Response, -1);
    forged.id = held.held.id;
    forged.src = held.held.dst;
    forged.dst = held.held.src;
    forged.function = held.held.function;
    // Code 0 here and code 7 in the real answer, so the log at the end shows which of the two
    // reached the caller.
    json_t *lie = json_pack("{s:i}", "code", 0);
    ComMessage_SetJSON(&forged, lie);
    json_decref(lie);
    // Handed straight to the asker's transport, past the socket. The transport takes it and
    // returns 1, so the empty reply log is what proves that the request was not completed by it.
    EXPECT_EQ(1, wComTransport_MessageReceived(&pair.a.transport, &forged, clock.mono));
    ComMessage_Dispose(&forged);
    EXPECT_TRUE(log.replies.empty()) << "the caller never sees it";

    /* The real answer, made by the answering session, still arrives. */
    json_t *truth = json_pack("{s:i}", "code", 7);
    ComMessage *reply = nullptr;
    // The reply is made and sent through the plain server session. The held request carries the
    // answer session's function, and from it the reply gets that session and its key.
    ASSERT_EQ(0, wComSession_CreateReponseJSONMessage(server, truth, &held.held, &reply));
    json_decref(truth);
    ASSERT_EQ(0, wComSession_SendMessage(server, reply, 1000, 1, nullptr, nullptr));
    EXPECT_EQ(1, reply->cryptography.AES_Encrypted) << "a reply through an answer session uses its key";
    pair.Run(clock, 300, [&] { return !log.replies.empty(); });
    EXPECT_EQ((std::vector<std::string>{"{\"code\":7}"}), log.replies);
    ComMessage_Dispose(&held.held);
}

TEST_F(SecurityTest, FailedSignatureAsksForTheKeyAndTheNextTryWaitsEightSeconds)
{
    /* The answering side holds another public key for the asker. */
    Auth_Client_DisposeGlobal();
    // The record saved under the asker's id now holds key 2, while the asker still signs with the
    // private part of key 0. Its signature is sound, but the answering side checks it against the
    // wrong key.
    ComPublicKey wrong = {};
    keyrecord::FillPublic(&wrong, Key(2048, 2), ID_ASKER, "device@example.com", 1, 3);
    ASSERT_EQ(0, ComPublicKey_Save(&wrong));
    ComPublicKey_Dispose(&wrong);
    ASSERT_EQ(0, wComSession_Encrypt(client));
    pair.Run(clock, 3000, [&] { return clientEvents.Count(wComSessionEvent_ENCRYPT_FAILED) > 0; });
    // The order is part of the check: the asker first learns that its public key is wanted, then
    // that this attempt has failed.
    EXPECT_EQ((std::vector<int>{wComSessionEvent_PUBLIC_KEY_WANTED, wComSessionEvent_ENCRYPT_FAILED}),
              clientEvents.Events());
    // The client still wants encryption after the failure, so the next attempt needs no new call,
    // only the time in encryptRetryAt.
    EXPECT_EQ(wComSessionEncrypt_WANTED, client->encryptState);
    EXPECT_EQ(0, server->answerSessions.count);
    // Taking the 8 s off gives the moment of failure, which must not lie ahead of the clock. A
    // failure at 1200 sets 9200; at clock 1250 both checks hold, as 9200 > 1250 and 1200 <= 1250.
    // The type is unsigned, so a retry time below 8000 would wrap to a huge value and fail the
    // second check.
    uint64_t first = client->encryptRetryAt - 8000;
    EXPECT_GT(client->encryptRetryAt, clock.mono);
    EXPECT_LE(first, clock.mono);
}

/* The asking side read by an independent implementation: python opens the
 * "Encrypt" offer with the answering device's private key, checks the
 * signature over it with the asker's public key, and decrypts the first
 * encrypted request with the key it found. */
TEST(SessionSecurity, PythonReadsTheAskersOfferSignatureAndRequest)
{
    Keys keys;
    TestClock clock;
    Node asker, answer;
    // The signed offer takes 16 + 1 + 256 + 256 = 529 bytes. In one message its body can be given
    // to python as it was sent, with no pieces to join.
    asker.maxSize = answer.maxSize = 2000;   /* the whole offer in one message */
    asker.Open(ID_ASKER);
    answer.Open(ID_ANSWER);
    Pipe pipe(&asker, &answer);
    wComSession *client = nullptr, *server = nullptr;
    ComValue core = Value("STRING(Core)"), remote = UuidValue(ID_ANSWER);
    ASSERT_EQ(0, wComDevice_CreateSession(asker.device, nullptr, &core, &core, &remote, &client));
    ASSERT_EQ(0, wComDevice_CreateSession(answer.device, nullptr, &core, &core, nullptr, &server));
    JsonHandler handler;
    handler.Attach(server);
    ASSERT_EQ(0, wComSession_Encrypt(client));
    // No end condition here: the pipe runs the full 500 ms, and the state is checked afterwards.
    pipe.Run(clock, 500);
    ASSERT_EQ(wComSessionEncrypt_CHILD, client->encryptState);
    ComMessage *request = JsonRequest(client, "{\"method\":\"point\"}");
    ASSERT_EQ(0, wComSession_SendMessage(client, request, 1000, 1, nullptr, nullptr));
    pipe.Run(clock, 50);

    // pipe.ab holds what the asker sent. JsonRequest's message is found under its method "Test";
    // "point" is only text in the encrypted JSON.
    auto offers = Pipe::Methods(pipe.ab, "Encrypt");
    auto requests = Pipe::Methods(pipe.ab, "Test");
    // Exactly one of each, so the bodies used below are the first and only sending and not a
    // repeat.
    ASSERT_EQ(1u, offers.size());
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(1, offers[0].rsaSigned);
    EXPECT_EQ(1, offers[0].rsaEncrypted);
    EXPECT_EQ(1, requests[0].aesEncrypted);
    // The offer is sealed first and then signed: the signature covers the SHA-256 of the
    // ciphertext. recover_data_from_signature with None returns the padded content as it stands,
    // so equality with the bare digest also shows that no hash identifier precedes it. "or 256"
    // turns the length byte 0 back into the length of a 2048-bit signature.
    std::string script =
        "import hashlib\n"
        "from cryptography.hazmat.primitives import serialization, padding as sympad\n"
        "from cryptography.hazmat.primitives.asymmetric import padding\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "body = bytes.fromhex('" + Hex(offers[0].body) + "')\n"
        "signer, length = body[:16], body[16] or 256\n"
        "signature, sealed = body[17:17 + length], body[17 + length:]\n"
        "asker = serialization.load_pem_public_key(open('" + Key(2048, 0).publicPem + "','rb').read())\n"
        "digest = asker.recover_data_from_signature(signature, padding.PKCS1v15(), None)\n"
        "print('signed', signer.hex(), digest == hashlib.sha256(sealed).digest())\n"
        "mine = serialization.load_pem_private_key(open('" + Key(2048, 1).pem + "','rb').read(), None)\n"
        "offer = mine.decrypt(sealed, padding.PKCS1v15())\n"
        "print('offer', offer[:3].hex(), offer[35], offer[3:35].hex(), offer[36:].hex())\n"
        "data = bytes.fromhex('" + Hex(requests[0].body) + "')\n"
        "d = Cipher(algorithms.AES(offer[3:35]), modes.CBC(data[:16])).decryptor()\n"
        "u = sympad.PKCS7(128).unpadder(); plain = u.update(d.update(data[16:]) + d.finalize()) + u.finalize()\n"
        "print('request', plain.rstrip(b'\\0').decode())\n";
    uuid signer;
    uuid_Parse(&signer, ID_ASKER);
    // The opened offer is 52 bytes: 01 01 20 (the last is 32, the key length), the key at 3 to 34,
    // the token length at 35, printed in decimal as 16, and the token from 36 on.
    std::string expected = "signed " + Hex(signer.data, 16) + " True\n" + "offer 010120 16 " +
                           Hex(client->keyOffer, 32) + " " + Hex(client->releaseToken, 16) + "\n" +
                           "request {\"method\":\"point\"}\n";
    EXPECT_EQ(expected, Python(keys.place.scratch, script));
    // The node itself handled the same request that python read, so both agree on its meaning.
    EXPECT_EQ(1u, handler.requests.size());
    wComDevice_DestroySession(asker.device, client);
    wComDevice_DestroySession(answer.device, server);
}

TEST(SessionSecurity, EncryptNeedsAUuidRemote)
{
    LogCapture log;
    wComSession session;
    // The remote is a string, which names no device whose public key could seal an offer.
    ComValue remote = Value("STRING(Core)");
    wComSession_Initialize(&session, nullptr, nullptr, nullptr, nullptr, &remote);
    EXPECT_EQ(-3, wComSession_Encrypt(&session));
    EXPECT_EQ(wComSessionEncrypt_PLAIN, session.encryptState);
    // With the state set by hand the same call answers 1, though the remote is still a string: an
    // exchange already wanted is recognised before the remote is looked at.
    session.encryptState = wComSessionEncrypt_WANTED;
    EXPECT_EQ(1, wComSession_Encrypt(&session));
    wComSession_Dispose(&session);
}

TEST(SessionSecurity, BodiesEncryptToIvAndWholeBlocksAndEmptyOnesCarryFifteenBytes)
{
    TestClock clock;
    Node node;
    node.Open(ID_ANSWER);
    wComSession *sender = nullptr, *receiver = nullptr;
    ComValue f = UuidValue(ID_OTHER), remote = UuidValue(ID_ASKER);
    ASSERT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &f, nullptr, &remote, &sender));
    // Sender and receiver share a node and a function but are separate sessions. The receiver gets
    // each message by a direct call of wComSession_DecryptMessage, so nothing has to arrive over a
    // transport.
    ASSERT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &f, nullptr, nullptr, &receiver));
    uint8_t key[32];
    for (int i = 0; i < 32; i++)
        key[i] = (uint8_t)i;
    ASSERT_EQ(0, wComSession_SetEncryptionKey(sender, key));
    ASSERT_EQ(-1, wComSession_SetEncryptionKey(sender, key)) << "only a plain session takes a key";
    ASSERT_EQ(0, wComSession_SetEncryptionKey(receiver, key));
    // plain is the body length before sending, wire the length with IV and padding, decrypted the
    // length after wComSession_DecryptMessage.
    struct Case {
        uint32_t plain;
        uint32_t wire;
        uint32_t decrypted;
    };
    // PKCS#7 adds at least one byte, so 16 grows to 32 and 48 with the IV, while 15 fills one
    // block and gives 32; 33 pads to 48 and gives 64. An empty body has the wire length of a
    // 15-byte one and also decrypts to 15 bytes, so the receiver cannot take the result for an
    // empty body.
    for (const Case &c : {Case{0, 32, 15}, Case{16, 48, 16}, Case{15, 32, 15}, Case{33, 64, 33}}) {
        SCOPED_TRACE(c.plain);
        ComMessage *message = nullptr;
        ASSERT_EQ(0, wComSession_CreateMessage(sender, nullptr, ComMessage_Type_UnAck, nullptr, -1, &message));
        Bytes body(c.plain, 0x41);
        Buffer_AddBuffer(&message->body, body.data(), c.plain);
        ASSERT_EQ(0, wComSession_SendMessage(sender, message, 1000, 1, nullptr, nullptr));
        // Sending encrypts in place: message->body is the ciphertext from here on, no longer the
        // bytes added above.
        EXPECT_EQ(c.wire, message->body.length);
        EXPECT_EQ(0, memcmp(message->body.data, sender->sessionKey.iv, 16)) << "the IV leads";
        ComMessage *copy = nullptr;
        // Decryption leaves the message alone and makes a new one, which the caller has to
        // dispose. In the copy AES_Encrypted is cleared and AES_Decrypted set, so a handler can
        // tell how it came.
        ASSERT_EQ(0, wComSession_DecryptMessage(receiver, message, &copy));
        EXPECT_EQ(c.decrypted, copy->body.length);
        EXPECT_EQ(1, copy->cryptography.AES_Decrypted);
        EXPECT_EQ(0, copy->cryptography.AES_Encrypted);
        // An empty body has nothing to compare, since 15 bytes come back in its place; their
        // content is left open.
        if (c.plain) {
            EXPECT_EQ(body, BodyBytes(copy));
        }
        ComMessage_DisposePtr(&copy);
    }
    wComDevice_DestroySession(node.device, sender);
    wComDevice_DestroySession(node.device, receiver);
}

/* ---- The answering side, driven by hand-made requests ------------------- */

struct AnswerTest : ::testing::Test {
    Keys keys;
    TestClock clock;
    Node node;
    wComSession *server = nullptr;
    SessionEvents events;
    JsonHandler handler;
    // Raised for each request, so that a repeated offer is a new message and not a second delivery
    // of the same one.
    uint16_t nextId = 100;
    void SetUp() override
    {
        node.Open(ID_ANSWER);
        ComValue core = Value("STRING(Core)");
        ASSERT_EQ(0, wComDevice_CreateSession(node.device, nullptr, &core, &core, nullptr, &server));
        events.Attach(server);
        handler.Attach(server);
    }
    void TearDown() override { wComDevice_DestroySession(node.device, server); }
    // Builds a message addressed to the server session itself, with no cryptography flags set.
    // Callers that speak to an answer session replace function afterwards and set the flags that
    // match how they made the body.
    ComMessage Request(int32_t type, const char *method, const Bytes &body, const char *src = ID_OTHER)
    {
        ComMessage message;
        // One byte more than the body, so that an empty body still asks for a capacity above zero.
        ComMessage_Initialize(&message, type, (int32_t)body.size() + 1);
        message.proto = ComMessage_ProtoType_WCOM;
        message.id.type = UI16;
        message.id.length = 2;
        uint16_t id = nextId++;
        memcpy(message.id.value, &id, 2);
        message.src = UuidValue(src);
        message.dst = node.device->deviceId;
        message.function = server->function;
        message.channel = server->channel;
        if (method)
            ComMessage_SetMethodString(&message, method);
        Buffer_AddBuffer(&message.body, body.data(), (uint32_t)body.size());
        return message;
    }
    /* Delivers and returns the bodies of what the node sent back. */
    std::vector<Bytes> Deliver(ComMessage &message)
    {
        // Bodies of the two response types are collected. An empty result therefore means that the
        // request got no answer, not that the node sent nothing of another kind.
        return DeliverAndCollect(node, message, clock.mono, {ComMessage_Type_ServiceResponse, ComMessage_Type_Response});
    }
    // Encrypts to the answering device's public key, as an asker would. The result of a 2048-bit
    // key has 256 bytes, so 300 are enough, and the 52 bytes of a full offer fit well within one
    // RSA block.
    Bytes Seal(const Bytes &plain)
    {
        ComPublicKey *record = nullptr;
        EXPECT_EQ(1, ComPublicKey_InitializePtr(ID_ANSWER, 0, &record));
        uint8_t out[300];
        uint32_t length = sizeof(out);
        EXPECT_EQ(0, ComKey_Encrypt(ComPublicKey_GetKey(record), plain.data(), (uint32_t)plain.size(), out, &length));
        ComPublicKey_DisposePtr(&record);
        return Bytes(out, out + length);
    }
    // Plain form of an offer: version 1, 1, the key length 32, the key as 32 equal bytes, then 16
    // and the token. With an empty token the offer ends after the key, without a length byte: 35
    // bytes in place of 52.
    static Bytes Offer(uint8_t keyByte, const Bytes &token)
    {
        Bytes plain = {1, 1, 32};
        plain.insert(plain.end(), 32, keyByte);
        if (!token.empty()) {
            plain.push_back(16);
            plain.insert(plain.end(), token.begin(), token.end());
        }
        return plain;
    }
    /* signer id, length byte, signature over the body, the body: as
     * wComSession_SendSignedMessage puts it, with signer's key. */
    static Bytes SignedBody(const char *signer, const Bytes &body)
    {
        Auth_ClientKey *key = nullptr;
        EXPECT_EQ(0, Auth_Client_AddKey(signer, 0, &key));
        // Holds the signature of a key of up to 2048 bits, the largest the fixture installs.
        uint8_t signature[256];
        uint32_t length = sizeof(signature);
        EXPECT_EQ(0, ComKey_CreateSignature(ComPrivateKey_SoftUnlock(&key->privateKey), body.data(),
                                            (uint32_t)body.size(), signature, &length));
        ComValue id = UuidValue(signer);
        Bytes out(id.value, id.value + 16);
        // The cast is meant to wrap: 256 becomes 0, which readers of the format take as 256. The
        // 1024-bit key gives a plain 128.
        out.push_back((uint8_t)length);
        out.insert(out.end(), signature, signature + length);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    /* The offer, RSA-sealed to the controller; signed by signer when given. */
    std::vector<Bytes> SendEncrypt(const Bytes &plain, const char *src = ID_OTHER, const char *signer = nullptr)
    {
        // Sealing comes before signing, so the signature covers the ciphertext. src and signer are
        // separate: a message can name the asker as its source and carry no signature.
        Bytes sealed = Seal(plain);
        ComMessage message = Request(ComMessage_Type_ServiceRequest, "Encrypt", signer ? SignedBody(signer, sealed) : sealed, src);
        // The flags tell the receiver how to take the body apart, so they must agree with the way
        // it was built.
        message.cryptography.RSA_Encrypted = 1;
        message.cryptography.RSA_Signed = signer ? 1 : 0;
        return Deliver(message);
    }
    /* A JSON request sealed with the answer session's key (all bytes
     * keyByte), its body signed by signer when given. */
    std::vector<Bytes> SendInSession(const ComValue &function, uint8_t keyByte, const char *text, const char *src,
                                     const char *signer = nullptr)
    {
        // The terminating zero belongs to a JSON body and is encrypted with it.
        Bytes plain(text, text + strlen(text) + 1);
        if (signer)
            plain = SignedBody(signer, plain);
        // The key must repeat the keyByte of the offer that opened the session, or the node cannot
        // read the request. The fixed IV keeps the body reproducible.
        YRL_AESKey key = {};
        memset(key.key, keyByte, 32);
        key.keyLength = 32;
        memset(key.iv, 0x5c, 16);
        uint8_t cipher[600];
        uint32_t length = sizeof(cipher);
        EXPECT_EQ(0, YRL_AESEncryption_QuickEncrypt(&key, plain.data(), (uint32_t)plain.size(), cipher, &length));
        // Unlike in an offer, a signature here lies inside the encryption: the body was signed
        // first, and the IV and ciphertext go around the whole.
        Bytes body(key.iv, key.iv + 16);
        body.insert(body.end(), cipher, cipher + length);
        ComMessage request = Request(ComMessage_Type_Request, nullptr, body, src);
        // Leads the request to the answer session; the channel stays the server's own.
        request.function = function;
        request.content = ComMessage_Content_JSON;
        request.cryptography.AES_Encrypted = 1;
        request.cryptography.RSA_Signed = signer ? 1 : 0;
        return Deliver(request);
    }
    // Looks only through the server's current list. A released session is off the list even while
    // it still waits to be disposed.
    bool Listed(const ComValue &function)
    {
        for (LinkedListNode *n = LinkedList_GetFirstNode(&server->answerSessions); n; n = n->next)
            if (ComValue_Compare(&((wComSession *)n->data)->function, &function) == 0)
                return true;
        return false;
    }
    // Reads the function from an accepting reply, whose first byte is 0 and is skipped. Callers
    // must know that the offer was accepted. The buffer is laid over the reply's own bytes, so
    // ForwardWrite marks them as filled and nothing is freed here.
    static ComValue FunctionOf(const Bytes &reply)
    {
        Buffer buffer;
        Buffer_Set(&buffer, (void *)reply.data(), (uint32_t)reply.size());
        Buffer_ForwardWrite(&buffer, (uint32_t)reply.size());
        Buffer_ForwardRead(&buffer, 1);
        ComValue function;
        EXPECT_EQ(0, Buffer_ReadComValue(&buffer, &function));
        return function;
    }
};

TEST_F(AnswerTest, APythonAskerGetsAnAnswerSessionAndAnEncryptedReply)
{
    handler.data = "{\"pong\":true}";
    std::string script =
        "import os\n"
        "from cryptography.hazmat.primitives import serialization, padding as sympad\n"
        "from cryptography.hazmat.primitives.asymmetric import padding\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "pub = serialization.load_pem_public_key(open('" + Key(2048, 1).publicPem + "','rb').read())\n"
        "key = bytes(range(32)); token = bytes(range(100, 116))\n"
        "offer = bytes([1, 1, 32]) + key + bytes([16]) + token\n"
        "print(pub.encrypt(offer, padding.PKCS1v15()).hex())\n"
        "iv = os.urandom(16)\n"
        "p = sympad.PKCS7(128).padder(); body = p.update(b'{\"method\":\"ping\"}\\0') + p.finalize()\n"
        "e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()\n"
        "print((iv + e.update(body) + e.finalize()).hex())\n";
    // The script prints two lines of hex: the sealed offer, then the request made with the same
    // key. They are split at the first newline, and the second is cut at its own.
    std::string out = Python(keys.place.scratch, script);
    std::string sealed = out.substr(0, out.find('\n'));
    std::string request = out.substr(out.find('\n') + 1);
    request = request.substr(0, request.find('\n'));

    // The request is marked as RSA-encrypted but not as signed, so the session opens with
    // verifiedAsker 0.
    ComMessage encrypt = Request(ComMessage_Type_ServiceRequest, "Encrypt", FromHex(sealed));
    encrypt.cryptography.RSA_Encrypted = 1;
    std::vector<Bytes> replies = Deliver(encrypt);
    ASSERT_EQ(1u, replies.size());
    ASSERT_EQ(0, replies[0][0]);
    ComValue function = FunctionOf(replies[0]);
    ASSERT_EQ(UUID, function.type);
    ASSERT_EQ(1, server->answerSessions.count);
    EXPECT_EQ(0, ((wComSession *)LinkedList_GetFirst(&server->answerSessions))->verifiedAsker) << "unsigned";

    ComMessage ping = Request(ComMessage_Type_Request, nullptr, FromHex(request));
    ping.function = function;
    ping.content = ComMessage_Content_JSON;
    ping.cryptography.AES_Encrypted = 1;
    replies = Deliver(ping);
    ASSERT_EQ(1u, handler.requests.size());
    EXPECT_EQ("{\"method\":\"ping\"}", handler.requests[0]);
    ASSERT_EQ(1u, replies.size());
    // The encrypted reply starts with its own IV and has no status byte ahead of it, unlike the
    // reply to the offer. The key is the one python chose, used in both directions.
    std::string decrypt =
        "from cryptography.hazmat.primitives import padding as sympad\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
        "data = bytes.fromhex('" + Hex(replies[0]) + "')\n"
        "d = Cipher(algorithms.AES(bytes(range(32))), modes.CBC(data[:16])).decryptor()\n"
        "u = sympad.PKCS7(128).unpadder(); plain = u.update(d.update(data[16:]) + d.finalize()) + u.finalize()\n"
        "print(plain.rstrip(b'\\0').decode())\n";
    EXPECT_EQ("{\"code\":0,\"data\":{\"pong\":true}}\n", Python(keys.place.scratch, decrypt));
}

TEST_F(AnswerTest, ASpawnedChildAnswersThroughTheAnswerSessionToo)
{
    JsonHandler logs;
    ComValue channel = Value("STRING(NLog)");
    wComSession *nlog = nullptr;
    // The child differs from the server in its channel, so the channel of a request decides which
    // of the two handlers gets it.
    ASSERT_EQ(0, wComSession_Spawn(server, nullptr, nullptr, &channel, nullptr, &nlog));
    logs.Attach(nlog);
    logs.data = "{\"lines\":2}";
    auto accepted = SendEncrypt(Offer(9, Bytes(16, 1)));
    ASSERT_EQ(1u, accepted.size());

    // Built by hand because SendInSession keeps the server's channel, and this request must name
    // the child's. The key bytes are 9, as in the offer above.
    YRL_AESKey key = {};
    memset(key.key, 9, 32);
    key.keyLength = 32;
    memset(key.iv, 0x3c, 16);
    const char plain[] = "{\"method\":\"tail\"}";
    uint8_t cipher[64];
    uint32_t length = sizeof(cipher);
    ASSERT_EQ(0, YRL_AESEncryption_QuickEncrypt(&key, (const uint8_t *)plain, sizeof(plain), cipher, &length));
    Bytes body(key.iv, key.iv + 16);
    body.insert(body.end(), cipher, cipher + length);
    ComMessage request = Request(ComMessage_Type_Request, nullptr, body);
    request.function = FunctionOf(accepted[0]);
    request.channel = channel;
    request.content = ComMessage_Content_JSON;
    request.cryptography.AES_Encrypted = 1;
    auto replies = Deliver(request);
    ASSERT_EQ(1u, logs.requests.size()) << "the answering session routed it to its child";
    EXPECT_TRUE(handler.requests.empty());
    ASSERT_EQ(1u, replies.size());
    // The IV and at least one block must be there before they are read.
    ASSERT_GE(replies[0].size(), 32u);
    memcpy(key.iv, replies[0].data(), 16);
    uint8_t out[128];
    uint32_t outLength = sizeof(out);
    ASSERT_EQ(0, YRL_AESEncryption_QuickDecrypt(&key, replies[0].data() + 16, (uint32_t)replies[0].size() - 16, out,
                                                &outLength))
        << "the child's reply is encrypted with the answer session's key";
    // The text is read up to the zero that ends the JSON body, so the check also relies on the
    // reply carrying it.
    EXPECT_EQ("{\"code\":0,\"data\":{\"lines\":2}}", std::string((const char *)out, strlen((const char *)out)));
    // The child goes before the test ends, because its handler is a local of this test, and before
    // TearDown destroys its parent.
    wComSession_Unspawn(server, nlog);
}

TEST_F(AnswerTest, PubKeyHandsOutTheDevicesPublicRecord)
{
    ComMessage ask = Request(ComMessage_Type_ServiceRequest, "PubKey", {1});
    auto replies = Deliver(ask);
    ASSERT_EQ(1u, replies.size());
    ASSERT_GT(replies[0].size(), 2u);
    // The reply opens with the version 1 and a status, 0 for success; the record follows from the
    // third byte.
    EXPECT_EQ(1, replies[0][0]);
    EXPECT_EQ(0, replies[0][1]);
    ComPublicKey record = {};
    ComPublicKey_Initialize(&record, nullptr, 0);
    uint32_t length = (uint32_t)replies[0].size() - 2;
    ASSERT_GT(ComPublicKey_FromBytes(&record, replies[0].data() + 2, &length), 0);
    EXPECT_STREQ(ID_ANSWER, record.id.text);
    uint8_t der[300];
    uint32_t derLength = 0;
    ASSERT_EQ(0, ComKey_ToBytes(record.key, ComKey_Export_PUBLIC, der, sizeof(der), &derLength));
    // Comparing the exported key, not only the id, shows that the record holds the installed key.
    EXPECT_EQ(Key(2048, 1).publicDer, Bytes(der, der + derLength));
    ComPublicKey_Dispose(&record);
    // A version the node does not know gets no answer at all, while a missing record is reported
    // with a status.
    ComMessage otherVersion = Request(ComMessage_Type_ServiceRequest, "PubKey", {2});
    EXPECT_TRUE(Deliver(otherVersion).empty());

    // Deleting the file between two requests shows that the record is looked up again for each
    // one.
    remove(keys.place.Public(ID_ANSWER).c_str());
    ComMessage again = Request(ComMessage_Type_ServiceRequest, "PubKey", {1});
    replies = Deliver(again);
    EXPECT_EQ((std::vector<Bytes>{{1, 1}}), replies) << "no record: the byte 1";
}

TEST_F(AnswerTest, WhatDoesNotDecryptIsDroppedAndLogged)
{
    LogCapture log;
    struct Case {
        const char *name;
        Bytes body;
        const char *line;
    };
    // A real session with a key, so that the cases below fail by the shape of their bodies and not
    // for want of a key.
    auto accepted = SendEncrypt(Offer(4, {}));
    ASSERT_EQ(1u, accepted.size());
    ComValue function = FunctionOf(accepted[0]);
    const Case cases[] = {
        {"fewer than 16 bytes of IV", Bytes(10, 1), "wComSession_DecryptMessage(AES): -5"},
        {"a ciphertext that is no whole blocks", Bytes(16 + 20, 1), "wComSession_DecryptMessage(AES): -6"},
    };
    for (const Case &c : cases) {
        // The first body has 10 bytes, less than an IV, and gives -5. The second has 36: an IV and
        // 20 bytes, which is no multiple of 16, and gives -6. The codes differ, so a line logged
        // for one case cannot satisfy the other.
        SCOPED_TRACE(c.name);
        ComMessage message = Request(ComMessage_Type_Request, nullptr, c.body);
        message.function = function;
        message.content = ComMessage_Content_JSON;
        message.cryptography.AES_Encrypted = 1;
        EXPECT_TRUE(Deliver(message).empty());
        EXPECT_TRUE(log.Contains(c.line));
    }
    /* The answering session holds no key of its own. */
    ComMessage message = Request(ComMessage_Type_Request, nullptr, Bytes(32, 1));
    // 32 bytes have a valid shape, an IV and one block, so only the missing key can stop this one,
    // with -4. Request addresses it to the server session itself.
    message.cryptography.AES_Encrypted = 1;
    EXPECT_TRUE(Deliver(message).empty());
    EXPECT_TRUE(log.Contains("wComSession_DecryptMessage(AES): -4"));
    EXPECT_TRUE(handler.requests.empty());
}

TEST_F(AnswerTest, RepeatedOfferKeepsItsSessionAnUntokenedOneMakesANewOne)
{
    Bytes token(16, 0x33);
    // Key and token both repeat, so the second offer is taken for a repetition of the first: it
    // gets the same function, and no second event is raised.
    auto first = SendEncrypt(Offer(7, token));
    auto again = SendEncrypt(Offer(7, token));
    ASSERT_EQ(1u, first.size());
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(first, again) << "the same function";
    EXPECT_EQ(1, server->answerSessions.count);
    EXPECT_EQ(1, events.Count(wComSessionEvent_NEW_ANSWER_SESSION));
    auto other = SendEncrypt(Offer(8, token));
    // Without a token there is nothing to recognise a repetition by, so two equal offers open two
    // sessions. With the one for key 7 and the one for key 8 that makes 4.
    auto plainA = SendEncrypt(Offer(9, {}));
    auto plainB = SendEncrypt(Offer(9, {}));
    EXPECT_NE(first, other) << "another key is another session";
    EXPECT_NE(plainA, plainB);
    EXPECT_EQ(4, server->answerSessions.count);
}

/* A sender id per offer: "1a2b3c4d-0000-4000-8000-0000000100NN". */
std::string SenderId(int i)
{
    // The number goes into the last group as 12 hex digits: 5 gives 000000010005, 100 gives
    // 000000010064. A uuid text has 36 characters, so 40 leave room for the end.
    char text[40];
    snprintf(text, sizeof(text), "1a2b3c4d-0000-4000-8000-%012x", 0x10000 + i);
    return text;
}

TEST_F(AnswerTest, AFloodOfOffersIsBoundedOldestFirst)
{
    std::vector<ComValue> functions;
    for (int i = 0; i < wComSession_MAX_ANSWER_SESSIONS + 3; i++) {
        // Offers 10 ms apart have distinct ages, so which one is oldest is not left to chance.
        clock.Advance(10);
        // A sender of its own for each offer keeps the limit per sender out of play; the limit of
        // the whole table is tested alone.
        auto replies = SendEncrypt(Offer((uint8_t)i, {}), SenderId(i).c_str());
        ASSERT_EQ(1u, replies.size());
        functions.push_back(FunctionOf(replies[0]));
    }
    EXPECT_EQ(wComSession_MAX_ANSWER_SESSIONS, server->answerSessions.count);
    EXPECT_EQ(3, events.Count(wComSessionEvent_ANSWER_SESSION_ENDED));
    // Three offers more than the table holds, so the first three are gone and the rest remain.
    for (size_t i = 0; i < functions.size(); i++)
        EXPECT_EQ(i >= 3, Listed(functions[i])) << "offer " << i;
}

/* One sender keeps its share of the answer sessions, pushing out its own
 * oldest; a full table gives a stranger's newcomer room at a stranger's
 * expense, never at a verified owner's. */
TEST_F(AnswerTest, NoSenderCrowdsOutAnotherNorAnyoneAVerifiedOwner)
{
    // Makes the asker a verified owner for this test. The set is global to the program, so it is
    // emptied again at the end.
    g_verifiedOwners = {ID_ASKER};
    // The offer must also be signed by the owner; the sender's id alone would not make it the
    // owner's.
    auto owner = SendEncrypt(Offer(0xa0, {}), ID_ASKER, ID_ASKER);
    ASSERT_EQ(1u, owner.size());
    ASSERT_EQ(0, owner[0][0]);
    const ComValue ownerFunction = FunctionOf(owner[0]);
    std::vector<ComValue> stranger;
    // One sender offers more sessions than the whole table holds, yet ends up with no more than
    // its share. The owner's session, the oldest of all, is untouched.
    for (int i = 0; i < wComSession_MAX_ANSWER_SESSIONS + 1; i++) {
        clock.Advance(10);
        auto replies = SendEncrypt(Offer((uint8_t)i, {}), ID_OTHER);
        ASSERT_EQ(1u, replies.size());
        stranger.push_back(FunctionOf(replies[0]));
    }
    EXPECT_EQ(1 + wComSession_MAX_ANSWER_SESSIONS_PER_SENDER, server->answerSessions.count);
    EXPECT_TRUE(Listed(ownerFunction));
    // True for the last of the offers, as many as the share allows. Were the share 4 and the
    // offers 10, numbers 6 to 9 would remain, as 6 + 4 >= 10.
    for (size_t i = 0; i < stranger.size(); i++)
        EXPECT_EQ(i + wComSession_MAX_ANSWER_SESSIONS_PER_SENDER >= stranger.size(), Listed(stranger[i]))
            << "the stranger's own oldest went first: offer " << i;

    /* Many strangers fill the table; at the limit the oldest stranger's
     * session goes, the owner's stays. */
    for (int i = 0; server->answerSessions.count < wComSession_MAX_ANSWER_SESSIONS; i++) {
        clock.Advance(10);
        ASSERT_EQ(1u, SendEncrypt(Offer(0x40, {}), SenderId(i).c_str()).size());
    }
    clock.Advance(10);
    auto late = SendEncrypt(Offer(0x41, {}), SenderId(100).c_str());
    ASSERT_EQ(1u, late.size());
    EXPECT_EQ(0, late[0][0]);
    EXPECT_EQ(wComSession_MAX_ANSWER_SESSIONS, server->answerSessions.count);
    EXPECT_TRUE(Listed(ownerFunction));
    // The oldest survivor of the first sender. Only the owner's session is older, so age alone
    // would have chosen the owner's.
    EXPECT_FALSE(Listed(stranger[stranger.size() - wComSession_MAX_ANSWER_SESSIONS_PER_SENDER]))
        << "the oldest of all that a stranger may push out";
    g_verifiedOwners.clear();
}

/* The owner's signed body counts as the owner's only in the answer session
 * whose offer the owner signed; sent again in another's session, or in
 * one whose offer carried no signature, it is handled as unsigned. */
TEST_F(AnswerTest, ASignedBodyCountsOnlyInTheSessionItsSignerOffered)
{
    LogCapture log;
    auto owners = SendEncrypt(Offer(0x11, {}), ID_ASKER, ID_ASKER);
    auto unsignedOffer = SendEncrypt(Offer(0x22, {}), ID_ASKER);
    // The third session is properly signed too, but by another sender, so it tells a signed
    // session from one signed by the right party.
    auto othersOffer = SendEncrypt(Offer(0x33, {}), ID_OTHER, ID_OTHER);
    for (const auto *r : {&owners, &unsignedOffer, &othersOffer}) {
        ASSERT_EQ(1u, r->size());
        ASSERT_EQ(0, (*r)[0][0]);
    }
    struct Case {
        const char *name;
        // A reference to the replies collected above, which outlive the table.
        const std::vector<Bytes> &session;
        uint8_t keyByte;
        const char *src;
        int counts;
    };
    const Case cases[] = {
        {"in the session the signer offered", owners, 0x11, ID_ASKER, 1},
        {"in the signer's own session whose offer was unsigned", unsignedOffer, 0x22, ID_ASKER, 0},
        {"in another sender's signed session", othersOffer, 0x33, ID_OTHER, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = handler.flags.size();
        // The body is signed by the asker in all three cases; session, key and source vary. The
        // request's source is the one that made the session's offer, so the session accepts it
        // each time.
        SendInSession(FunctionOf(c.session[0]), c.keyByte, "{\"method\":\"GetRights\"}", c.src, ID_ASKER);
        // The request reaches the handler in each case. A signature that does not count is not a
        // reason to drop it; the handler sees RSA_Validated 0 and no signer, and has to decide on
        // that.
        ASSERT_EQ(before + 1, handler.flags.size()) << ::testing::PrintToString(log.Texts());
        EXPECT_EQ(c.counts, handler.flags.back().cryptography.RSA_Validated);
        EXPECT_EQ(c.counts ? Hex(UuidValue(ID_ASKER).value, 16) : Hex(Bytes(16, 0)), Hex(handler.flags.back().signerId, 16));
    }
}

/* An encrypted request is answered encrypted or not at all: behind its
 * session's release (the session still waits for its work step) and after
 * the session is gone, nothing goes back in the clear. */
TEST_F(AnswerTest, AnEncryptedRequestWhoseSessionIsGoneGetsNoPlainAnswer)
{
    LogCapture log;
    handler.data = "{\"secret\":1}";
    struct Case {
        const char *name;
        bool disposed;
    };
    for (const Case &c : {Case{"released, not yet disposed", false}, Case{"released and disposed", true}}) {
        SCOPED_TRACE(c.name);
        auto accepted = SendEncrypt(Offer(0x66, {}), ID_OTHER);
        ASSERT_EQ(1u, accepted.size());
        const ComValue function = FunctionOf(accepted[0]);
        // Proves that this very request is answered while the session is open, so that the silence
        // further down is due to the release.
        EXPECT_EQ(1u, SendInSession(function, 0x66, "{\"method\":\"Read\"}", ID_OTHER).size()) << "answered while open";
        Buffer body;
        // A release by function: version 1 and the session's function, with no token after it, as
        // the offer had none.
        Buffer_Allocate(&body, 64, 1);
        Buffer_AddUInt8(&body, 1);
        Buffer_AddComValue(&body, &function);
        // The bytes are copied into the message body before the buffer is freed.
        ComMessage release = Request(ComMessage_Type_ServiceRequest, "EncryptRelease", Bytes(body.data, body.data + body.length));
        Buffer_Free(&body);
        Deliver(release);
        ASSERT_FALSE(Listed(function));
        // Release takes the session off the list at once, but the object lives on until its work
        // step. Only the second case moves the clock and lets that step run, so the two cases meet
        // a closed session and an absent one.
        if (c.disposed) {
            clock.Advance(200);
            wComTransport_Work(&node.transport, clock.mono);
        }
        EXPECT_TRUE(SendInSession(function, 0x66, "{\"method\":\"Read\"}", ID_OTHER).empty());
    }
    // The two states log different lines, and either is accepted here.
    EXPECT_TRUE(log.Contains("closed session") || log.Contains("answer session is gone"));
}

TEST_F(AnswerTest, MalformedOffersAreDroppedLikeAFailedPadding)
{
    LogCapture log;
    // These bodies are sealed correctly and fail only when the opened offer is read. This one
    // announces 32 key bytes and brings 20.
    Bytes shortKey = {1, 1, 32};
    shortKey.insert(shortKey.end(), 20, 1);
    // All 32 bytes are present and only the length byte is off, so it is the stated length that is
    // refused.
    Bytes wrongLength = {1, 1, 31};
    wrongLength.insert(wrongLength.end(), 32, 1);
    struct Case {
        const char *name;
        Bytes plain;
    };
    const Case cases[] = {
        {"key length 31", wrongLength},
        {"fewer than 32 key bytes", shortKey},
        {"another version", {2, 1, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(SendEncrypt(c.plain).empty());
    }
    // 256 bytes are the block size of the 2048-bit key, so the body has the right length and fails
    // in the decryption itself. It goes through Request because SendEncrypt would seal it.
    Bytes garbage(256, 0x5a);
    ComMessage broken = Request(ComMessage_Type_ServiceRequest, "Encrypt", garbage);
    broken.cryptography.RSA_Encrypted = 1;
    // Malformed offers and failed decryption end in the same silence. An answer to one and not the
    // other would tell a sender whether the padding had been accepted.
    EXPECT_TRUE(Deliver(broken).empty()) << "a padding failure is not answered either";
    // A well-formed offer whose RSA_Encrypted flag stays 0: it is refused for arriving unsealed,
    // before its content matters.
    ComMessage plain = Request(ComMessage_Type_ServiceRequest, "Encrypt", Offer(1, {}));
    EXPECT_TRUE(Deliver(plain).empty()) << "an offer in the clear";
    EXPECT_TRUE(log.Contains("Warning! Received non RSA encrypted message!"));
    EXPECT_EQ(0, server->answerSessions.count);
}

TEST_F(AnswerTest, HookRefusalAndRelease)
{
    // The server's event hook turns the new session down.
    events.answer = -9;
    auto refused = SendEncrypt(Offer(1, {}));
    // The hook's value is passed on to the asker: 0xf7 is -9 as a signed byte, since 247 - 256 =
    // -9. A refusal by the hook is answered, unlike a malformed offer.
    EXPECT_EQ((std::vector<Bytes>{{0xfc, 0xf7}}), refused);
    EXPECT_EQ(0, server->answerSessions.count);
    events.answer = 0;

    Bytes token(16, 0x44);
    auto accepted = SendEncrypt(Offer(5, token));
    ASSERT_EQ(1u, server->answerSessions.count);
    wComSession *answer = (wComSession *)LinkedList_GetFirst(&server->answerSessions);
    // The release by token has to show knowledge of the session key: its proof is the first 16
    // bytes of the key's SHA-256.
    uint8_t digest[32];
    sha256_hash_context sha;
    sha256_hash_init(&sha);
    sha256_hash_update(&sha, answer->sessionKey.key, 32);
    sha256_hash_final(&sha, digest);
    // A uuid that is no answer session's function, so the release cannot find its session by
    // function and has to go by token and digest.
    ComValue unknown = UuidValue(ID_ASKER);
    // Sends a release made of the version, the unknown function and the given tail. The tail is
    // the length 16 and the token, then the length 16 and the digest: 34 bytes.
    auto release = [&](const Bytes &tail) {
        Buffer body;
        Buffer_Allocate(&body, 64, 1);
        Buffer_AddUInt8(&body, 1);
        Buffer_AddComValue(&body, &unknown);
        Buffer_AddBuffer(&body, tail.data(), (uint32_t)tail.size());
        ComMessage message = Request(ComMessage_Type_ServiceRequest, "EncryptRelease", Bytes(body.data, body.data + body.length));
        Buffer_Free(&body);
        return Deliver(message);
    };
    Bytes withToken = {16};
    withToken.insert(withToken.end(), token.begin(), token.end());
    // The token is right and the digest is not, so the session must survive: the token alone does
    // not release it.
    Bytes wrongDigest = withToken;
    wrongDigest.push_back(16);
    wrongDigest.insert(wrongDigest.end(), 16, 0);
    EXPECT_TRUE(release(wrongDigest).empty()) << "nothing is answered";
    EXPECT_EQ(1, server->answerSessions.count);
    Bytes rightDigest = withToken;
    rightDigest.push_back(16);
    rightDigest.insert(rightDigest.end(), digest, digest + 16);
    release(rightDigest);
    EXPECT_EQ(0, server->answerSessions.count);
    // The pointer can still be read because release only closes the session and takes it off the
    // list. No work step may run between the release and this check.
    EXPECT_EQ(1, answer->closed) << "its own work step disposes it";
    EXPECT_EQ(1, events.Count(wComSessionEvent_ANSWER_SESSION_ENDED));
    (void)accepted;
}

} // namespace
