/* The enrolment session on a temporary network: a wCom stack of its own
 * stands for the cloud client's network; messages are handed to the
 * session's receive handler as the network delivers them, and what the
 * work step sends is read off the transport. */
#include "../wCom/wComSessionTestSupport.h"
#include "EnrolOracle.h"
#include "OwnerTrustTestSupport.h"

#include "ControllerModule.h"
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"
#include "Libs/OwnerTrust/OwnerTrust_Enrollment.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// The canonical form of the code: sixteen characters, upper case, no dashes. The same text arms
// the passcode, yields the network id and goes to the prover, so all three have to use this one
// constant.
const char *kCode = "7K3MQ9TVXW2HJ4RP";
const char *APP_A = "aaaaaaaa-1111-4000-8000-00000000000a";
const char *APP_B = "bbbbbbbb-2222-4000-8000-00000000000b";
const char *CONTROLLER = "5e1c0a7b-0001-4000-8000-a1b2c3d4e5f6";

// The network hooks get no fixture pointer, so SetUp publishes the test's node here before any
// session can be opened.
sessiontest::Node *s_Node;
int s_Joins, s_Leaves;

// Creates a session on the node's own device instead of connecting anywhere, and hands out that
// one pointer both as the network handle and as the session. The join is counted before the
// creation, so a failed attempt with -4 counts too.
int TestJoin(ComValue *networkId, void **network, wComSession **session)
{
    s_Joins++;
    ComValue function = sessiontest::Value("STRING(OwnerTrust)"), channel = sessiontest::Value("UI8(0)");
    EXPECT_EQ(UUID, networkId->type);
    if (wComDevice_CreateSession(s_Node->device, nullptr, &function, &channel, nullptr, session) != 0)
        return -4;
    *network = *session;
    return 0;
}

// The handle is the session TestJoin created, hence the cast. Clearing it leaves no pointer to the
// destroyed session, and the counter shows a test at which step the session really left its
// network.
void TestLeave(void **network)
{
    s_Leaves++;
    wComDevice_DestroySession(s_Node->device, (wComSession *)*network);
    *network = nullptr;
}

const OwnerTrustEnrollNetwork kTestNetwork = {TestJoin, TestLeave, nullptr};

int Yes(void *) { return 1; }

// The body keeps its leading version byte, so the payload starts at index 1.
struct Sent {
    std::string method;
    ComValue dst;
    Bytes body;
};

// Holds the controller's side of one enrolment session. Deliver plays the arriving network
// traffic, Work runs the session and collects what it sends, and both read the time from the clock
// in trust, which moves only when a test or Work advances it. The engine, the module and the
// session keep their state outside the fixture, so SetUp and TearDown reset it around each test.
struct EnrollSession : ::testing::Test {
    void SetUp() override
    {
        OwnerTrust_Module_ResetForTest();
        OwnerTrust_Enrollment_ResetForTest();
        node.Open(CONTROLLER);
        s_Node = &node;
        s_Joins = s_Leaves = 0;
        OwnerTrust_EnrollSession_SetNetwork(&kTestNetwork);
        ASSERT_EQ(0, OwnerTrust_Passcode_ArmFromCode(kCode, 10000));
        ASSERT_EQ(0, OwnerTrust_EnrollSession_NetworkIdFromCode(kCode, &netId));
    }
    void TearDown() override
    {
        // A close may be carried out only in the next work step, so one is run while the hooks are
        // still set and the node still exists. Only then are the hooks taken away.
        OwnerTrust_EnrollSession_Close();
        OwnerTrust_EnrollSession_Work(Now());
        OwnerTrust_EnrollSession_SetNetwork(nullptr);
        OwnerTrust_Enrollment_ResetForTest();
        OwnerTrust_Passcode_DisarmSessionVerifier();
        OwnerTrust_Module_ResetForTest();
    }
    // Gets the controller ready for a claim: a registered module, its persistence, the claim
    // window opened by the button, and last the session. With multiOwner 0 an accepted claim
    // closes the window again.
    void Start(uint8_t multiOwner = 1)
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
        ASSERT_EQ(0, OwnerTrust_EnrollSession_Open(kCode));
    }
    uint64_t Now() const { return trust.clock.mono; }

    // Returns the handler's result: 1 when the message was taken, 0 when it was ignored or the
    // engine refused it. The body starts with version byte 1, and without a network argument the
    // message claims to come from the network derived from kCode.
    int Deliver(const ComValue &src, const char *method, const Bytes &payload = {}, const uuid *network = nullptr)
    {
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_UnAck, -1));
        ComMessage_SetMethodString(&message, method);
        message.src = src;
        message.network.type = UUID;
        message.network.length = 16;
        memcpy(message.network.value, (network ? network : &netId)->data, 16);
        Buffer_AddUInt8(&message.body, 1);
        if (!payload.empty())
            Buffer_AddBuffer(&message.body, payload.data(), (uint32_t)payload.size());
        int result = OwnerTrust_EnrollSession_Received(nullptr, &message, Now());
        ComMessage_Dispose(&message);
        return result;
    }
    /* A work step, then everything the transport puts on the wire for ms. */
    std::vector<Sent> Work(uint64_t ms = 0)
    {
        // The session's work step runs once, before the loop. Messages that appear later in the
        // interval therefore come from the transport repeating them, not from the session sending
        // again.
        OwnerTrust_EnrollSession_Work(Now());
        std::vector<Sent> out;
        uint64_t end = Now() + ms;
        for (;;) {
            wComTransport_Work(&node.transport, Now());
            for (;;) {
                // The message body is written into this local area, which the next pass replaces,
                // so the bytes are copied out before the loop goes round.
                uint8_t area[600];
                ComMessage m;
                ComMessage_Clear(&m);
                Buffer_Set(&m.body, area, sizeof area);
                if (wComTransport_NextMessage(&node.transport, &m, Now()) != 1)
                    break;
                std::string method = m.method.type == STRING ? (const char *)m.method.value : "";
                if (method.compare(0, 2, "Ot") == 0)    /* the session's own traffic aside */
                    out.push_back({method, m.dst, sessiontest::BodyBytes(&m)});
            }
            // Tested after draining, so Work(0) still makes one full pass. Work(2100) makes 2101
            // passes, one per millisecond, and leaves the clock 2100 ms further on.
            if (Now() >= end)
                break;
            trust.clock.Advance(1);
        }
        return out;
    }

    ot::Trust trust;
    LogCapture log;
    sessiontest::Node node;
    uuid netId;
    ComValue a = sessiontest::UuidValue(APP_A), b = sessiontest::UuidValue(APP_B);
};

TEST(EnrollSessionNetworkId, IsTheVersionFiveUuidOfTheCode)
{
    uuid id;
    ASSERT_EQ(0, OwnerTrust_EnrollSession_NetworkIdFromCode(kCode, &id));
    std::string expected = RunCommand(std::string("/usr/bin/python3 -c \"import uuid;print(uuid.uuid5("
                                                  "uuid.UUID('6f1c2a3e-4d5b-4c6a-9e7f-2b3c4d5e6f70'),'") +
                                      kCode + "'))\"");
    // Python's print adds a line end, so only the 36 characters of the uuid are compared.
    EXPECT_EQ(expected.substr(0, 36), id.text);
    EXPECT_EQ(-1, OwnerTrust_EnrollSession_NetworkIdFromCode("7k3m-q9tv-xw2h-j4rp", &id)) << "typed, not canonical";
    EXPECT_EQ(-1, OwnerTrust_EnrollSession_NetworkIdFromCode(nullptr, &id));
}

TEST_F(EnrollSession, OpenRefusesWithoutCarrierOrCode)
{
    // The bad code is tried while the hooks are still set, so -1 can only be about the code. The
    // good code without hooks then gives -3.
    EXPECT_EQ(-1, OwnerTrust_EnrollSession_Open("short"));
    OwnerTrust_EnrollSession_SetNetwork(nullptr);
    EXPECT_EQ(-3, OwnerTrust_EnrollSession_Open(kCode)) << "no cloud client in this build";
    EXPECT_EQ(0, OwnerTrust_EnrollSession_IsOpen());
}

TEST_F(EnrollSession, FirstAcceptedAppIsBoundAndOthersAreIgnored)
{
    Start();
    EXPECT_EQ(2048, OwnerTrust_Enrollment_GetMtu());
    uuid other;
    // Each row spoils one thing, the source, the network or the method, and keeps the other two
    // valid, so a zero result can be pinned on that one.
    uuid_Generate(&other);
    ComValue text = sessiontest::Value("STRING(app)");
    struct Case {
        const char *name;
        ComValue src;
        const char *method;
        const uuid *network;
    } ignored[] = {
        {"source not a uuid", text, "OtParams", nullptr},
        {"another network", a, "OtParams", &other},
        {"not an enrolment message", a, "Hello", nullptr},
    };
    for (const Case &c : ignored)
        EXPECT_EQ(0, Deliver(c.src, c.method, {}, c.network)) << c.name;
    EXPECT_EQ(0u, Work().size());

    // The share has the right length but no "OtParams" came before it. A sender is bound only once
    // the engine accepts its message; otherwise a stray message from b would lock a out.
    EXPECT_EQ(0, Deliver(b, "OtPake1", Bytes(65, 4))) << "refused by the engine";
    EXPECT_EQ(1, Deliver(a, "OtParams")) << "b was not bound by its refused message";
    EXPECT_EQ(0, Deliver(b, "OtParams")) << "a is bound now";
    std::vector<Sent> sent = Work();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("OtParamsRsp", sent[0].method);
    EXPECT_EQ(0, ComValue_Compare(&a, &sent[0].dst));
    EXPECT_EQ(1, sent[0].body[0]);

    // Messages are refused as soon as the window is closed, but the network is left in the
    // following work step, which is why s_Leaves is read after Work.
    OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    EXPECT_EQ(0, Deliver(a, "OtParams")) << "the claim window is closed";
    Work();
    EXPECT_EQ(0, OwnerTrust_EnrollSession_IsOpen()) << "the window closing closed the session";
    EXPECT_EQ(1, s_Leaves);
    EXPECT_EQ(OWNERTRUST_ENROLL_IDLE, OwnerTrust_Enrollment_GetState());
}

/* The engine's transport predicate runs inside the receive: closing the
 * session from there is what a claim does through the claim window. */
int s_CloseInside;
// Returns 1 either way, so the message is accepted even when the close was asked for. The flag
// limits the close to the one receive under test.
int CloseInside(void *)
{
    if (s_CloseInside)
        OwnerTrust_EnrollSession_Close();
    return 1;
}

TEST_F(EnrollSession, CloseDuringAReceiveWaitsAndFirstSendsTheQueuedAnswer)
{
    Start();
    // Binds the app and drains the first answer, so that the single answer counted at the end
    // belongs to the receive that closed the session.
    ASSERT_EQ(1, Deliver(a, "OtParams"));
    Work();
    s_CloseInside = 1;
    OwnerTrust_Enrollment_SetTransportPredicate(CloseInside, nullptr);
    ASSERT_EQ(1, Deliver(a, "OtParams"));
    s_CloseInside = 0;
    EXPECT_EQ(1, OwnerTrust_EnrollSession_IsOpen()) << "never closed inside its own handler";
    EXPECT_EQ(0, s_Leaves);
    std::vector<Sent> sent = Work();
    ASSERT_EQ(1u, sent.size()) << "the answer queued before the close still goes out";
    EXPECT_EQ("OtParamsRsp", sent[0].method);
    EXPECT_EQ(0, OwnerTrust_EnrollSession_IsOpen());
    EXPECT_EQ(1, s_Leaves);
}

TEST_F(EnrollSession, BodiesBeyondTheCarrierAreSentThreeTimes)
{
    Start();
    struct Case {
        int maxSize;
        size_t sends;
    } cases[] = {{500, 1}, {30, 3}};    /* "OtParamsRsp" carries 1 + 1 + 16..32 + 4 bytes */
    for (const Case &c : cases) {
        // Both cases run in the same session with a already bound; only the size the carrier takes
        // changes.
        node.maxSize = c.maxSize;
        ASSERT_EQ(1, Deliver(a, "OtParams"));
        // Long enough for the repeats to fall inside it. The 500-byte case runs just as long,
        // which proves that a body that fits is sent exactly once.
        std::vector<Sent> sent = Work(2100);
        size_t n = 0;
        for (const Sent &s : sent)
            n += s.method == "OtParamsRsp" && s.body.size() > 0;
        EXPECT_GE(n, c.sends) << c.maxSize;
        if (c.sends == 1) {
            EXPECT_EQ(1u, n);
        }
    }
}

/* The real road of the deferred close: on a single-owner controller the
 * claim closes the claim window from inside the receive, and the window's
 * owner closes the session. The app still reads its "OtClaimAck". */
TEST_F(EnrollSession, SingleOwnerClaimIsAnsweredBeforeTheSessionCloses)
{
    Start(0);
    // Stands for the owner of the window: whenever it closes, for whatever reason, the session is
    // closed. During "OtClaim" this runs inside the receive handler.
    OwnerTrust_UM_SetListener(
        [](int open, int32_t, void *) {
            if (!open)
                OwnerTrust_EnrollSession_Close();
        },
        nullptr);
    auto payload = [](const Sent &s) { return Bytes(s.body.begin() + 1, s.body.end()); };
    ASSERT_EQ(1, Deliver(a, "OtParams"));
    std::vector<Sent> sent = Work();
    ASSERT_EQ(1u, sent.size());
    Bytes params = payload(sent[0]);
    // The first payload byte is the salt's length and the salt follows it. The four bytes after
    // that carry the iteration count, given to the prover below as the 10000 used when arming.
    Bytes salt(params.begin() + 1, params.begin() + 1 + params[0]);
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(&g_VaruRori.deviceId, packed);
    // Each prover run is a process of its own and remembers nothing, so "share" and "confirm" need
    // the same arguments. The fixed --x makes both work with the same secret scalar.
    std::string args = std::string("--code ") + kCode + " --salt " + Hex(salt) + " --iterations 10000 --device-id " +
                       Hex(packed, sizeof packed) + " --x 1234abcd";
    ASSERT_EQ(1, Deliver(a, "OtPake1", FromHex(RunProver("share " + args)["X"])));
    sent = Work();
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ("OtPake2", sent[0].method);
    auto confirm = RunProver("confirm " + args + " --pake2 " + Hex(payload(sent[0])));
    ASSERT_EQ(1, Deliver(a, "OtPake3", FromHex(confirm["cA"])));
    sent = Work();
    // One work step sends everything the engine has queued: the status, then the attestation
    // notice.
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("OtStatus", sent[0].method);
    EXPECT_EQ("OtAttest", sent[1].method);
    Bytes key = FromHex(confirm["session_key"]);
    // The 32-byte session key is split: the first 16 bytes seal what the app sends, the last 16
    // what the controller sends.
    std::string appKey = Hex(key.data(), 16), controllerKey = Hex(key.data() + 16, 16);

    auto sealed = RunProver("seal --key " + appKey + " --direction 1 --counter 0 --method OtClaim --plain=" +
                            Hex(ot::OwnerKey(ot::OWNER_A, 1)));
    ASSERT_EQ(1, Deliver(a, "OtClaim", FromHex(sealed["sealed"])));
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    EXPECT_EQ(1, OwnerTrust_EnrollSession_IsOpen()) << "closing waits for the work step";
    // The same work step sends the queued acknowledgement and then closes the session. Closing
    // first would lose the app its only proof of the claim.
    sent = Work();
    ASSERT_EQ(1u, sent.size());
    ASSERT_EQ("OtClaimAck", sent[0].method);
    EXPECT_EQ(0, ComValue_Compare(&a, &sent[0].dst));
    int status = -1;
    auto ack = RunProver("open --key " + controllerKey + " --direction 2 --method OtClaimAck --sealed " +
                             Hex(payload(sent[0])),
                         &status);
    ASSERT_EQ(0, status);
    Bytes plain = FromHex(ack["plain"]);
    // One status byte, 0 for success, and the 16-byte id of the owner.
    ASSERT_EQ(17u, plain.size());
    EXPECT_EQ(0, plain[0]);
    EXPECT_EQ(0, memcmp(plain.data() + 1, ot::U(ot::OWNER_A)->data, 16));
    EXPECT_EQ(0, OwnerTrust_EnrollSession_IsOpen());
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState());
}

} // namespace
