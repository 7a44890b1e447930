/* The enrolment engine fed message by message. The app's side is the
 * Python prover in tests/peers (SPAKE2+, session key, AES-128-CCM sealing),
 * written apart from the controller's code. */
#include "EnrolOracle.h"
#include "LogCapture.h"
#include "OwnerTrustTestSupport.h"

#include "ControllerModule.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/OwnerTrust/OwnerTrust_Enrollment.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "Libs/OwnerTrust/crypto.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {



const char *kCode = "7K3MQ9TVXW2HJ4RP";
// The prover's secret scalar is fixed, because "share" and "confirm" run as separate processes and
// must compute with the same one.
const char *kProverScalar = "5a17c0de";

int Yes(void *) { return 1; }

// The payload comes without the version byte, which Next has already checked and removed.
struct Answer {
    std::string method;
    Bytes payload;
};

// Drives the engine directly, with no network or session around it. Send puts one message in and
// Next takes one answer out; Exchange uses both to reach the secured state and leaves salt,
// iterations and the two key halves behind for Args, Seal and Open. The engine's state lies
// outside the fixture, so SetUp and TearDown reset it. Time is trust.clock and moves only when a
// test advances it.
struct Enrollment : ::testing::Test {
    void SetUp() override
    {
        OwnerTrust_Module_ResetForTest();
        OwnerTrust_Enrollment_ResetForTest();
        // The smallest MTU is set before any exchange, since it cannot be changed during one. The
        // segment lengths used below depend on it.
        ASSERT_EQ(0, OwnerTrust_Enrollment_SetMtu(OWNERTRUST_ENROLL_MTU_MIN));
        ASSERT_EQ(0, OwnerTrust_Enrollment_Init());
        ASSERT_EQ(0, OwnerTrust_Passcode_ArmFromCode(kCode, 10000));
        uint8_t packed[COMID_PACKED_SIZE];
        ComID_Pack(&g_VaruRori.deviceId, packed);
        deviceId.assign(packed, packed + sizeof packed);
    }
    void TearDown() override
    {
        OwnerTrust_Enrollment_ResetForTest();
        OwnerTrust_Passcode_DisarmSessionVerifier();
        OwnerTrust_Module_ResetForTest();
    }
    // Called first in each test. It also opens the claim window through the button, so tests that
    // need it closed have to close it themselves. With multiOwner 0 the first accepted claim
    // closes it.
    void RegisterModule(uint8_t multiOwner)
    {
        OwnerTrustModule m;
        memset(&m, 0, sizeof m);
        ASSERT_EQ(0, uuid_Parse(&m.deviceType, VARURORI_DEVICE_TYPE));
        m.permissive = 1;
        m.multiOwner = multiOwner;
        m.admit = m.resetAllowed = Yes;
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, OwnerTrust_RegisterModule(&m));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, OwnerTrust_Module_SetPersistence(ControllerModule_Save, ControllerModule_Restore));
        ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
    }

    uint64_t Now() const { return trust.clock.mono; }

    /* A message with the method and a body of the version byte and payload. */
    int SendRaw(const char *method, const Bytes &body)
    {
        // Sends the body just as given, so a test can leave out the version byte or use a wrong
        // one. The result is 1 for a message that was taken, 0 for a name that is not the
        // engine's, and -1 for a refusal.
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_UnAck, -1));
        ComMessage_SetMethodString(&message, method);
        if (!body.empty())
            Buffer_AddBuffer(&message.body, body.data(), (uint32_t)body.size());
        int result = OwnerTrust_Enrollment_MessageReceived(&message, nullptr, Now());
        ComMessage_Dispose(&message);
        return result;
    }
    int Send(const char *method, const Bytes &payload = {})
    {
        // An empty payload still gives a body of one byte, the version, which is all that
        // "OtParams" needs.
        Bytes body{1};
        body.insert(body.end(), payload.begin(), payload.end());
        return SendRaw(method, body);
    }
    /* The next outgoing message: its method and payload (the version byte checked). */
    bool Next(Answer *answer)
    {
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_UnAck, 4097));
        int produced = OwnerTrust_Enrollment_NextMessage(&message, nullptr, Now());
        // With nothing to send the answer stays as it was, so the result has to be looked at
        // before the answer is.
        if (produced) {
            answer->method = (const char *)message.method.value;
            const uint8_t *body = message.body.data;
            EXPECT_GE(message.body.length, 1u);
            EXPECT_EQ(1, body[0]) << "version byte";
            // Copied here because the message is disposed of before the return.
            answer->payload.assign(body + 1, body + message.body.length);
        }
        ComMessage_Dispose(&message);
        return produced == 1;
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. Without a
    // message the test is marked failed and goes on with an empty answer, whose method then fails
    // the next comparison.
    Answer NextOrFail()
    {
        Answer a;
        EXPECT_TRUE(Next(&a));
        return a;
    }
    // Usable only after salt and iterations have been read from "OtParamsRsp". Both prover runs of
    // one exchange must get identical arguments.
    std::string Args() const
    {
        return std::string("--code ") + kCode + " --salt " + Hex(salt) + " --iterations " +
               std::to_string(iterations) + " --device-id " + Hex(deviceId) + " --x " + kProverScalar;
    }
    /* OtParams -> OtParamsRsp -> OtPake1 -> OtPake2 -> OtPake3 -> OtStatus 0, the
     * prover checking cB; the session halves kept for sealing. */
    void Exchange()
    {
        // "OtParams" starts a new exchange from whatever state the last one ended in, failed or
        // secured, which is why tests can call Exchange repeatedly without a reset. It must not be
        // called during a back-off: the answer would then be "OtStatus" 2.
        ASSERT_EQ(1, Send("OtParams"));
        Answer params = NextOrFail();
        ASSERT_EQ("OtParamsRsp", params.method);
        ASSERT_GE(params.payload.size(), 1u);
        // The payload is a length byte, the salt and a four-byte count. A 16-byte salt, for
        // example, gives 1 + 16 + 4 = 21 bytes.
        size_t n = params.payload[0];
        ASSERT_EQ(1 + n + 4, params.payload.size());
        salt.assign(params.payload.begin() + 1, params.payload.begin() + 1 + n);
        const uint8_t *it = params.payload.data() + 1 + n;
        // The count comes high byte first: 10000 arrives as 00 00 27 10, and 0x27 * 256 + 0x10 =
        // 9984 + 16.
        iterations = (uint32_t)it[0] << 24 | (uint32_t)it[1] << 16 | (uint32_t)it[2] << 8 | it[3];
        ASSERT_EQ(10000u, iterations);
        auto share = RunProver("share " + Args());
        ASSERT_EQ(1, Send("OtPake1", FromHex(share["X"])));
        Answer pake2 = NextOrFail();
        ASSERT_EQ("OtPake2", pake2.method);
        // The controller's 65-byte share followed by its 32-byte confirmation cB.
        ASSERT_EQ(97u, pake2.payload.size());
        int status = -1;
        auto confirm = RunProver("confirm " + Args() + " --pake2 " + Hex(pake2.payload), &status);
        // The prover ends with a status other than 0 when cB is wrong, so this is the check that
        // the controller knows the code too.
        ASSERT_EQ(0, status) << "the prover refused cB";
        ASSERT_EQ(1, Send("OtPake3", FromHex(confirm["cA"])));
        Answer done = NextOrFail();
        ASSERT_EQ("OtStatus", done.method);
        ASSERT_EQ(Bytes{0}, done.payload);
        Bytes key = FromHex(confirm["session_key"]);
        ASSERT_EQ(32u, key.size());
        // Each direction has its own key: the first half seals the app's requests, the second half
        // the controller's answers.
        appKey.assign(key.begin(), key.begin() + 16);
        controllerKey.assign(key.begin() + 16, key.end());
        ASSERT_EQ(OWNERTRUST_ENROLL_SECURED, OwnerTrust_Enrollment_GetState());
    }
    // The method name is sealed along with the plaintext, so the result opens only under that
    // name. The counter is the caller's to choose; within one session it has to rise from request
    // to request.
    Bytes Seal(const char *method, const Bytes &plain, uint64_t counter, const Bytes *key = nullptr)
    {
        // The plaintext is joined to its option with "=", so that an empty one, as "OtInfo" has,
        // still reaches the prover as a value.
        auto out = RunProver("seal --key " + Hex(key ? *key : appKey) + " --direction 1 --counter " +
                                 std::to_string(counter) + " --method " + method + " --plain=" + Hex(plain));
        return FromHex(out["sealed"]);
    }
    int SendSealed(const char *method, const Bytes &plain, uint64_t counter)
    {
        return Send(method, Seal(method, plain, counter));
    }
    /* Opens a controller answer; its plaintext, the counter in *counter. */
    Bytes Open(const Answer &answer, uint64_t *counter = nullptr)
    {
        int status = -1;
        auto out = RunProver("open --key " + Hex(controllerKey) + " --direction 2 --method " + answer.method +
                                     " --sealed " + Hex(answer.payload),
                                 &status);
        // The prover's exit status tells whether the tag was right for this key, direction and
        // method.
        EXPECT_EQ(0, status) << answer.method << " does not open";
        if (counter)
            *counter = std::stoull(out["counter"]);
        return FromHex(out["plain"]);
    }
    /* The unsolicited attestation notice that follows "OtStatus" 0. */
    void TakeAttestNotice()
    {
        // The notice is queued ahead of the answers to later requests, so it has to be taken after
        // Exchange before another answer is read. It uses up the controller's counter 0, and the
        // next sealed answer carries 1.
        Answer notice = NextOrFail();
        ASSERT_EQ("OtAttest", notice.method);
        // Starts at 99 so that the 0 expected below must really have come from the message.
        uint64_t counter = 99;
        EXPECT_EQ(Bytes(4, 0), Open(notice, &counter));
        EXPECT_EQ(0u, counter);
    }

    ot::Trust trust;
    LogCapture log;
    Bytes deviceId, salt, appKey, controllerKey;
    uint32_t iterations = 0;
};

TEST_F(Enrollment, ExchangeWithTheProverThenAClaimAndTheControllerSummary)
{
    RegisterModule(1);
    Exchange();
    TakeAttestNotice();
    Answer none;
    EXPECT_FALSE(Next(&none)) << "the notice goes out once";

    // The app counts its requests separately from the controller's answers: this is its counter 0,
    // while the acknowledgement comes with 1, after the notice.
    ASSERT_EQ(1, SendSealed("OtClaim", ot::OwnerKey(ot::OWNER_A, 1), 0));
    Answer ack = NextOrFail();
    ASSERT_EQ("OtClaimAck", ack.method);
    uint64_t counter = 0;
    Bytes plain = Open(ack, &counter);
    EXPECT_EQ(1u, counter);
    ASSERT_EQ(17u, plain.size());
    EXPECT_EQ(0, plain[0]);
    EXPECT_EQ(0, memcmp(plain.data() + 1, ot::U(ot::OWNER_A)->data, 16));
    EXPECT_GE(OwnerTrust_FindOwner(ot::U(ot::OWNER_A)), 0);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen()) << "a multi-owner controller keeps the window open";

    ASSERT_EQ(1, SendSealed("OtClaim", ot::OwnerKey(ot::OWNER_B, 2), 1));
    plain = Open(NextOrFail());
    // A refused claim has the same 17 bytes as an accepted one, with the reason in the first and
    // zeros in place of the owner id.
    EXPECT_EQ(2, plain[0]) << "one claim per session";
    EXPECT_EQ(Bytes(16, 0), Bytes(plain.begin() + 1, plain.end()));

    ASSERT_EQ(1, SendSealed("OtInfo", {}, 2));
    Answer info = NextOrFail();
    ASSERT_EQ("OtInfoRsp", info.method);
    plain = Open(info);
    uuid device;
    ComID_ToUUID(&g_VaruRori.deviceId, &device);
    // The fixed part: 16 bytes of device id, 16 of network id, the state, and the length k of a
    // field that is skipped here. At least one byte must follow.
    ASSERT_GE(plain.size(), 35u);
    EXPECT_EQ(0, memcmp(plain.data(), device.data, 16));
    EXPECT_EQ(Bytes(16, 0), Bytes(plain.begin() + 16, plain.begin() + 32)) << "no network provisioned";
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, plain[32]);
    size_t k = plain[33];
    // From here the offsets depend on k. The owner count is at 34 + k and the owner's id starts at
    // 35 + k.
    size_t at = 34 + k;
    ASSERT_EQ(1, plain[at++]) << "owner count";
    EXPECT_EQ(0, memcmp(plain.data() + at, ot::U(ot::OWNER_A)->data, 16));
    at += 16;
    EXPECT_EQ(2, plain[at++]) << "key type";
    EXPECT_EQ(1, plain[at++]) << "pending";
    // A length byte, then the text. For the 17 characters of the address the length is at 53 + k
    // and the text ends before 71 + k.
    std::string mail(plain.begin() + at + 1, plain.begin() + at + 1 + plain[at]);
    EXPECT_EQ("owner@example.com", mail);
    at += 1 + mail.size();
    // The capabilities byte must be the last one, so the whole answer is 72 + k bytes. A field
    // added to the answer makes this fail.
    ASSERT_EQ(at + 1, plain.size());
    EXPECT_EQ(0x13, plain[at]) << "capabilities with 0x10";
}

TEST_F(Enrollment, RefusedConfirmationsBackOffFromTenSecondsToFiveMinutes)
{
    RegisterModule(1);
    uint8_t scalar[32] = {0}, X[65];
    // Nine times the base point is a valid share, so the engine accepts it and answers. The
    // exchange then fails at the confirmation, the only step that counts as a guess.
    scalar[31] = 9;
    ASSERT_EQ(0, MatterCrypto_P256_MulG(scalar, X));
    // The wait doubles with each failure in a row and is capped: after 160 s would come 320 s,
    // which becomes 300.
    const uint64_t expected[] = {10, 20, 40, 80, 160, 300, 300, 300};
    for (uint64_t seconds : expected) {
        Answer a;
        ASSERT_EQ(1, Send("OtParams"));
        ASSERT_EQ("OtParamsRsp", NextOrFail().method);
        ASSERT_EQ(1, Send("OtPake1", Bytes(X, X + 65)));
        ASSERT_EQ("OtPake2", NextOrFail().method);
        // The right length with the wrong content, so it is compared and refused. Here, unlike
        // with a malformed message, the app is told, with status 1.
        EXPECT_EQ(-1, Send("OtPake3", Bytes(32, 0x5a)));
        a = NextOrFail();
        EXPECT_EQ("OtStatus", a.method);
        EXPECT_EQ(Bytes{1}, a.payload);
        EXPECT_FALSE(Next(&a)) << "nothing else is queued";
        EXPECT_EQ(OWNERTRUST_ENROLL_FAILED, OwnerTrust_Enrollment_GetState());
        EXPECT_EQ(Now() + seconds * 1000, OwnerTrust_Enrollment_BackoffTill());
        // One millisecond before the end, "OtParams" is still taken but answered with status 2,
        // and the engine goes back to idle. The last millisecond is added afterwards, so the next
        // round starts exactly at BackoffTill, when an exchange must be possible again. Asking too
        // early does not prolong the wait.
        trust.clock.Advance(seconds * 1000 - 1);
        ASSERT_EQ(1, Send("OtParams"));
        a = NextOrFail();
        EXPECT_EQ("OtStatus", a.method);
        EXPECT_EQ(Bytes{2}, a.payload) << "still backing off";
        EXPECT_EQ(OWNERTRUST_ENROLL_IDLE, OwnerTrust_Enrollment_GetState());
        trust.clock.Advance(1);
    }
    EXPECT_EQ(8u, OwnerTrust_Enrollment_PakeFails());
    // Counted before the failure at the end of the test, which backs off for 10 s once more.
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_WRN, "OwnerTrust", "Enrollment: PAKE confirmation failed (-6); backing off 10 s"));
    EXPECT_EQ(3, log.Count(NLOG_LEVEL_WRN, "OwnerTrust", "Enrollment: PAKE confirmation failed (-6); backing off 300 s"));

    Exchange();     /* a good confirmation starts the count afresh */
    EXPECT_EQ(0u, OwnerTrust_Enrollment_PakeFails());
    EXPECT_EQ(0u, OwnerTrust_Enrollment_BackoffTill());
    ASSERT_EQ(1, Send("OtParams"));
    NextOrFail();
    ASSERT_EQ(1, Send("OtPake1", Bytes(X, X + 65)));
    NextOrFail();
    EXPECT_EQ(-1, Send("OtPake3", Bytes(32, 0)));
    EXPECT_EQ(Now() + 10000, OwnerTrust_Enrollment_BackoffTill());
}

/* Each state of the exchange against each message of the wrong state or
 * length: the exchange fails and nothing is answered. */
TEST_F(Enrollment, MessagesOutOfStateOrLengthFailTheExchange)
{
    RegisterModule(1);
    uint8_t scalar[32] = {0}, X[65];
    scalar[31] = 9;
    ASSERT_EQ(0, MatterCrypto_P256_MulG(scalar, X));
    Bytes share(X, X + 65);
    // Brings a fresh exchange to the wanted state. The comparisons rely on the states being
    // numbered in the order they are reached. Each answer is taken at once, so anything Next finds
    // later was caused by the message under test.
    auto reach = [&](int state) {
        OwnerTrust_Enrollment_Reset();
        Answer a;
        if (state >= OWNERTRUST_ENROLL_PARAMS_SENT) {
            EXPECT_EQ(1, Send("OtParams"));
            EXPECT_TRUE(Next(&a));
        }
        if (state >= OWNERTRUST_ENROLL_PAKE2_SENT) {
            EXPECT_EQ(1, Send("OtPake1", share));
            EXPECT_TRUE(Next(&a));
        }
        EXPECT_EQ(state, OwnerTrust_Enrollment_GetState());
    };
    struct Case {
        const char *name;
        int state;
        const char *method;
        // Left empty in the two rows that need a valid share, which is only known at run time and
        // is filled in below.
        Bytes body;     /* with the version byte */
        int result;
        int after;
    } cases[] = {
        {"share of 64", OWNERTRUST_ENROLL_PARAMS_SENT, "OtPake1", Bytes(65, 4), -1, OWNERTRUST_ENROLL_FAILED},
        {"share of 66", OWNERTRUST_ENROLL_PARAMS_SENT, "OtPake1", Bytes(67, 4), -1, OWNERTRUST_ENROLL_FAILED},
        {"share off the curve", OWNERTRUST_ENROLL_PARAMS_SENT, "OtPake1", Bytes(66, 4), -1, OWNERTRUST_ENROLL_FAILED},
        {"share before params", OWNERTRUST_ENROLL_IDLE, "OtPake1", {}, -1, OWNERTRUST_ENROLL_FAILED},
        {"second share", OWNERTRUST_ENROLL_PAKE2_SENT, "OtPake1", {}, -1, OWNERTRUST_ENROLL_FAILED},
        {"confirmation of 31", OWNERTRUST_ENROLL_PAKE2_SENT, "OtPake3", Bytes(32, 1), -1, OWNERTRUST_ENROLL_FAILED},
        {"confirmation of 33", OWNERTRUST_ENROLL_PAKE2_SENT, "OtPake3", Bytes(34, 1), -1, OWNERTRUST_ENROLL_FAILED},
        {"confirmation before the share", OWNERTRUST_ENROLL_PARAMS_SENT, "OtPake3", Bytes(33, 1), -1,
         OWNERTRUST_ENROLL_FAILED},
        {"sealed request unsecured", OWNERTRUST_ENROLL_PAKE2_SENT, "OtInfo", Bytes(25, 1), -1,
         OWNERTRUST_ENROLL_FAILED},
        {"segment unsecured", OWNERTRUST_ENROLL_IDLE, "OtSeg", Bytes{1, 0, 2, 7}, -1, OWNERTRUST_ENROLL_FAILED},
        {"version 2", OWNERTRUST_ENROLL_PARAMS_SENT, "OtParams", Bytes{2}, -1, OWNERTRUST_ENROLL_FAILED},
        {"no version byte", OWNERTRUST_ENROLL_PARAMS_SENT, "OtParams", Bytes{}, -1, OWNERTRUST_ENROLL_FAILED},
        {"not an enrolment name", OWNERTRUST_ENROLL_PARAMS_SENT, "OtParamsRsp", Bytes{1}, 0,
         OWNERTRUST_ENROLL_PARAMS_SENT},
    };
    // The copy is changed and the table is not. Rows for "OtPake1" are written as runs of the byte
    // 4 and get their version byte in the last step of the preparation; the other rows already
    // start with the version they want to send.
    for (Case &c : cases) {
        reach(c.state);
        Bytes body = c.body;
        if (std::string(c.name) == "share before params" || std::string(c.name) == "second share") {
            body = Bytes{1};
            body.insert(body.end(), share.begin(), share.end());
        }
        // Has to run before the next step puts in the version byte. With the last byte changed
        // from 4 to 5, the 65 bytes look like an uncompressed point but do not lie on the curve.
        if (std::string(c.name) == "share off the curve")
            body[1] = 4, body[65] ^= 1;
        // Turns the first 4 into the version byte and leaves a share that starts with 4. Bytes(65,
        // 4) becomes the version and 64 bytes of share, one too few; Bytes(67, 4) leaves 66, one
        // too many. Rows with a real share start with 1 and are not touched.
        if (body.size() > 1 && body[0] == 4 && std::string(c.method) == "OtPake1")
            body[0] = 1, body[1] = 4;
        EXPECT_EQ(c.result, SendRaw(c.method, body)) << c.name;
        EXPECT_EQ(c.after, OwnerTrust_Enrollment_GetState()) << c.name;
        Answer a;
        if (c.result < 0) {
            EXPECT_FALSE(Next(&a)) << c.name << ": answered " << a.method;
        }
    }
    // A back-off started by one of these rows would also spoil the rows after it, as reach would
    // get status 2 instead of the parameters.
    EXPECT_EQ(0u, OwnerTrust_Enrollment_PakeFails()) << "malformed confirmations are no guesses";
}

/* Counters may skip but never repeat, go back, or wrap past 2^64-1. */
TEST_F(Enrollment, InboundCountersRepeatedLoweredOrPastTheLastAreRefused)
{
    RegisterModule(1);
    struct Case {
        const char *name;
        // Sent one after the other under the same key. The first is accepted in each row, even
        // UINT64_MAX, after which no higher counter exists and the session can take no further
        // sealed request.
        uint64_t first, second;
        int secondResult;
    } cases[] = {
        {"skip ahead", 0, 7, 1},
        {"repeat", 5, 5, -1},
        {"lower", 9, 8, -1},
        {"after the last counter", UINT64_MAX, 0, -1},
        {"the last counter twice", UINT64_MAX, UINT64_MAX, -1},
    };
    for (const Case &c : cases) {
        // Each row needs new keys and a new counter, since a refused request fails the whole
        // exchange.
        Exchange();
        TakeAttestNotice();
        Answer a;
        EXPECT_EQ(1, SendSealed("OtInfo", {}, c.first)) << c.name;
        // Takes the answer to the first request.
        EXPECT_TRUE(Next(&a)) << c.name;
        EXPECT_EQ(c.secondResult, SendSealed("OtInfo", {}, c.second)) << c.name;
        EXPECT_EQ(c.secondResult == 1 ? OWNERTRUST_ENROLL_SECURED : OWNERTRUST_ENROLL_FAILED,
                  OwnerTrust_Enrollment_GetState())
            << c.name;
    }
    Exchange();
    TakeAttestNotice();
    Bytes sealed = Seal("OtInfo", {}, 3);
    // The tag ends the sealed payload, so a single changed bit there is enough for a refusal.
    sealed.back() ^= 1;
    EXPECT_EQ(-1, Send("OtInfo", sealed)) << "forged tag";
    Exchange();
    TakeAttestNotice();
    // The key and the counter are right; only the name it was sealed for differs from the one it
    // is sent under.
    EXPECT_EQ(-1, Send("OtInfo", Seal("OtAttestReq", {}, 3))) << "sealed for another method";
    Exchange();
    TakeAttestNotice();
    // Sealing adds 24 bytes, so even an empty plaintext cannot give fewer.
    EXPECT_EQ(-1, Send("OtInfo", Bytes(23, 0))) << "shorter than 24 bytes";
}

TEST_F(Enrollment, SegmentsJoinIntoOneSealedRequestAndMalformedOnesFail)
{
    RegisterModule(1);
    /* joined: name length, name, the sealed payload of a 500-byte OtInfo */
    auto joined = [&](uint64_t counter) {
        // The name travels inside the joined data because each piece is sent as "OtSeg". The 500
        // bytes grow by 24 when sealed, and the length byte and name add 7: 531.
        Bytes j{6};
        j.insert(j.end(), {'O', 't', 'I', 'n', 'f', 'o'});
        Bytes sealed = Seal("OtInfo", Bytes(500, 0x33), counter);
        j.insert(j.end(), sealed.begin(), sealed.end());
        return j;    /* 531 bytes: 445 + 86 */
    };
    auto segment = [](uint8_t index, uint8_t count, const Bytes &data) {
        Bytes p{index, count};
        p.insert(p.end(), data.begin(), data.end());
        return p;
    };
    Exchange();
    TakeAttestNotice();
    Bytes j = joined(0);
    ASSERT_EQ(531u, j.size());
    // With the version, the index and the count, 445 bytes of data make a body of 448. A piece
    // that is not the last must be exactly this long; the 86 bytes left over form the last one.
    EXPECT_EQ(1, Send("OtSeg", segment(0, 2, Bytes(j.begin(), j.begin() + 445))));
    Answer a;
    // The first piece is accepted without an answer; the request is handled when the last one
    // arrives.
    EXPECT_FALSE(Next(&a));
    EXPECT_EQ(1, Send("OtSeg", segment(1, 2, Bytes(j.begin() + 445, j.end()))));
    a = NextOrFail();
    EXPECT_EQ("OtInfoRsp", a.method);
    EXPECT_FALSE(Open(a).empty());

    struct Case {
        const char *name;
        // Only the last piece in a row is expected to be refused. In the two rows with two pieces
        // the first is well formed and there to set the count and the next index.
        std::vector<Bytes> segments;
    } cases[] = {
        {"count 1", {segment(0, 1, Bytes(j.begin(), j.begin() + 100))}},
        {"count 6", {segment(0, 6, Bytes(j.begin(), j.begin() + 445))}},
        {"first with index 1", {segment(1, 2, Bytes(j.begin(), j.begin() + 445))}},
        {"short non-final", {segment(0, 3, Bytes(j.begin(), j.begin() + 444))}},
        {"index skipped", {segment(0, 3, Bytes(j.begin(), j.begin() + 445)), segment(2, 3, Bytes(10, 1))}},
        {"count changed", {segment(0, 2, Bytes(j.begin(), j.begin() + 445)), segment(1, 3, Bytes(10, 1))}},
    };
    uint64_t counter = 10;
    for (const Case &c : cases) {
        Exchange();
        TakeAttestNotice();
        (void)counter;
        int result = 1;
        for (const Bytes &s : c.segments)
            result = Send("OtSeg", s);
        // The result of the last piece sent, as the loop overwrites the earlier ones.
        EXPECT_EQ(-1, result) << c.name;
        EXPECT_EQ(OWNERTRUST_ENROLL_FAILED, OwnerTrust_Enrollment_GetState()) << c.name;
    }
}

TEST_F(Enrollment, SingleOwnerControllerTakesOneClaimAndClosesTheWindow)
{
    RegisterModule(0);
    Exchange();
    TakeAttestNotice();
    // Refused with status 4, but the exchange stays secured and its one claim is not used up, as
    // the accepted "OtClaim" next shows.
    ASSERT_EQ(1, SendSealed("OtOwnerAdd", ot::OwnerKey(ot::OWNER_B, 2), 0));
    Bytes plain = Open(NextOrFail());
    EXPECT_EQ(4, plain[0]) << "several owners are not allowed";
    EXPECT_EQ(Bytes(16, 0), Bytes(plain.begin() + 1, plain.end()));

    ASSERT_EQ(1, SendSealed("OtClaim", ot::OwnerKey(ot::OWNER_A, 1), 1));
    plain = Open(NextOrFail());
    EXPECT_EQ(0, plain[0]);
    // Read after the answer was taken with Next. The claim has been made, yet the session keeps
    // answering sealed requests.
    EXPECT_EQ(OWNERTRUST_ENROLL_CLAIM_ANSWERED, OwnerTrust_Enrollment_GetState());
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen()) << "the claim closed the window";
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState());
    // The window is closed by now, but the answer is 2 and not 1: that the session has made its
    // claim is decided before the window is looked at.
    ASSERT_EQ(1, SendSealed("OtClaim", ot::OwnerKey(ot::OWNER_A, 1), 2));
    EXPECT_EQ(2, Open(NextOrFail())[0]);
    // Status 1 is about the content, where 2 would mean not allowed. The owner added in this
    // session keeps the request allowed although the window is closed.
    ASSERT_EQ(1, SendSealed("OtSetNetwork", Bytes(16, 0), 3));
    EXPECT_EQ(Bytes{1}, Open(NextOrFail())) << "allowed after the claim, the zero id malformed";
}

TEST_F(Enrollment, ClaimRefusalsEndTheSessionsClaimToo)
{
    RegisterModule(1);
    Exchange();
    TakeAttestNotice();
    OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    // Refused because of the window, but it still counts as the session's claim. Opening the
    // window again therefore does not help, and the next claim gets 2.
    ASSERT_EQ(1, SendSealed("OtClaim", ot::OwnerKey(ot::OWNER_A, 1), 0));
    EXPECT_EQ(1, Open(NextOrFail())[0]) << "window closed";
    ASSERT_EQ(1, OwnerTrust_UM_OnButton(1, 0));
    ASSERT_EQ(1, SendSealed("OtClaim", ot::OwnerKey(ot::OWNER_A, 1), 1));
    EXPECT_EQ(2, Open(NextOrFail())[0]) << "the session made its claim";
    EXPECT_EQ(-1, OwnerTrust_FindOwner(ot::U(ot::OWNER_A)));

    Exchange();
    TakeAttestNotice();
    // The last argument makes a key that is not of the owner class. The claim is refused with 3,
    // so this session has no owner added, which matters for the requests below.
    Bytes share = ot::OwnerKey(ot::OWNER_A, 1, 4);
    ASSERT_EQ(1, SendSealed("OtClaim", share, 0));
    EXPECT_EQ(3, Open(NextOrFail())[0]) << "not owner-class";
    // The window is still open here, so the request is allowed and fails only on its length, with
    // status 1.
    ASSERT_EQ(1, SendSealed("OtSetNetwork", Bytes(15, 1), 1));
    EXPECT_EQ(Bytes{1}, Open(NextOrFail())) << "15 bytes";
    OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    ASSERT_EQ(1, SendSealed("OtSetNetwork", Bytes(16, 1), 2));
    EXPECT_EQ(Bytes{2}, Open(NextOrFail())) << "window closed and no owner added";
    // A name of 2 bytes and a second field of 1, each behind its length: 1 + 2 + 1 + 1 = 5 bytes.
    // It is well formed and gets status 2 only because the window is closed.
    ASSERT_EQ(1, SendSealed("OtWifiConnect", Bytes{2, 'a', 'b', 1, 'k'}, 3));
    EXPECT_EQ(Bytes{2}, Open(NextOrFail()));
    // The second length now promises 2 bytes where one is left, 6 bytes in place of 5. This gives
    // -1, unlike the malformed network id, which is answered with a status.
    EXPECT_EQ(-1, SendSealed("OtWifiConnect", Bytes{2, 'a', 'b', 2, 'k'}, 4)) << "lengths do not add up";
}

TEST_F(Enrollment, AnExchangeQuietForAMinuteIsForgotten)
{
    RegisterModule(1);
    Exchange();
    EXPECT_EQ(1, OwnerTrust_Enrollment_SessionActive());
    trust.clock.Advance(60000);
    Answer a;
    // The notice from Exchange is still waiting and is handed out at 60000 ms, so the limit itself
    // does not count as idle.
    EXPECT_TRUE(Next(&a)) << "exactly a minute is not idle yet";
    trust.clock.Advance(60001);
    // Asking for the next message is enough to make the engine notice the time that has passed and
    // return to idle.
    EXPECT_FALSE(Next(&a));
    EXPECT_EQ(OWNERTRUST_ENROLL_IDLE, OwnerTrust_Enrollment_GetState());
    // The session's keys went with it, so a correctly sealed request is now refused.
    EXPECT_EQ(-1, SendSealed("OtInfo", {}, 0));
}

TEST_F(Enrollment, MtuChangesOnlyBetweenSessions)
{
    RegisterModule(1);
    // One below the smallest and one above the largest MTU; both give -1, while -2 means that an
    // exchange is under way.
    EXPECT_EQ(-1, OwnerTrust_Enrollment_SetMtu(447));
    EXPECT_EQ(-1, OwnerTrust_Enrollment_SetMtu(4097));
    ASSERT_EQ(1, Send("OtParams"));
    EXPECT_EQ(-2, OwnerTrust_Enrollment_SetMtu(2048));
    OwnerTrust_Enrollment_Reset();
    EXPECT_EQ(0, OwnerTrust_Enrollment_SetMtu(2048));
    EXPECT_EQ(2048, OwnerTrust_Enrollment_GetMtu());
    // 2048 less the 24 bytes that sealing adds.
    EXPECT_EQ(2024u, OwnerTrust_Enrollment_EgressPlainMax());
}

TEST_F(Enrollment, ParamsWithoutVerifierOrRefusedByTheTransport)
{
    RegisterModule(1);
    // Without a verifier no exchange can start, but the app is told so with status 3, and the
    // engine stays idle and ready for a later "OtParams".
    OwnerTrust_Passcode_DisarmSessionVerifier();
    ASSERT_EQ(1, Send("OtParams"));
    Answer a = NextOrFail();
    EXPECT_EQ("OtStatus", a.method);
    EXPECT_EQ(Bytes{3}, a.payload);
    EXPECT_EQ(OWNERTRUST_ENROLL_IDLE, OwnerTrust_Enrollment_GetState());
    // A predicate that returns 0 refuses the message before anything is queued, so here the app
    // gets no answer, not even a status.
    OwnerTrust_Enrollment_SetTransportPredicate([](void *) { return 0; }, nullptr);
    EXPECT_EQ(-1, Send("OtParams"));
    EXPECT_FALSE(Next(&a));
}

} // namespace
