/* The enrolment window seen from the outside: the panel and the status
 * LEDs are recorders, the temporary network is a wCom stack of the test's
 * own, and the claim window is the real one, opened as a button press
 * opens it. */
#include "../../Libs/OwnerTrust/EnrolOracle.h"
#include "../../Libs/OwnerTrust/OwnerTrustTestSupport.h"
#include "../../Libs/wCom/wComSessionTestSupport.h"

#include "ControllerEnroll.h"
#include "ControllerModule.h"
#include "Libs/Auth/Auth_Client.h"
#include "Libs/Linux/StatusLed.h"
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"
#include "Libs/OwnerTrust/OwnerTrust_Enrollment.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string.h>
#include <string>
#include <vector>

namespace {

struct PanelRecord {
    std::string code;           /* what the panel shows, "" none */
    uint64_t duration = 0;
    int shows = 0;
};
PanelRecord s_Panel;
int s_Led[3] = {-1, -1, -1};
int s_Route = 0;                /* 1: a default route exists */
int s_State = -1;               /* -1: the real ownership state */

sessiontest::Node *s_Node;
int s_Joins, s_Leaves, s_FailJoin;

int TestJoin(ComValue *, void **network, wComSession **session)
{
    if (s_FailJoin)
        return -3;
    s_Joins++;
    ComValue function = sessiontest::Value("STRING(OwnerTrust)"), channel = sessiontest::Value("UI8(0)");
    if (wComDevice_CreateSession(s_Node->device, nullptr, &function, &channel, nullptr, session) != 0)
        return -4;
    *network = *session;
    return 0;
}

void TestLeave(void **network)
{
    s_Leaves++;
    wComDevice_DestroySession(s_Node->device, (wComSession *)*network);
    *network = nullptr;
}

int s_LinkUp = 1;              /* the carrier's link */
int TestUp(void *) { return s_LinkUp; }

const OwnerTrustEnrollNetwork kTestNetwork = {TestJoin, TestLeave, TestUp};

int Yes(void *) { return 1; }

} // namespace

extern "C" int32_t __real__Z19OwnerTrust_GetStatev(void);
extern "C" void __wrap__Z13StatusLed_Setii(int32_t channel, int32_t mode)
{
    if (channel >= 0 && channel < 3)
        s_Led[channel] = mode;
}
extern "C" void __wrap__Z26OledService_ShowSystemCodePKcm(const char *code, uint64_t durationMs)
{
    s_Panel.code = code;
    s_Panel.duration = durationMs;
    s_Panel.shows++;
}
extern "C" void __wrap__Z26OledService_ShowSystemCodePKcy(const char *code, uint64_t durationMs)
{
    __wrap__Z26OledService_ShowSystemCodePKcm(code, durationMs);
}
extern "C" void __wrap__Z27OledService_ClearSystemCodev(void) { s_Panel.code.clear(); }
extern "C" int __wrap__Z28OledService_SystemCodeActivev(void) { return !s_Panel.code.empty(); }
extern "C" int __wrap__Z27get_default_route_interfacePc(char *name)
{
    if (!s_Route)
        return -1;
    strcpy(name, "eth0");
    return 0;
}
extern "C" int32_t __wrap__Z19OwnerTrust_GetStatev(void) { return s_State >= 0 ? s_State : __real__Z19OwnerTrust_GetStatev(); }

namespace {

struct Window : ::testing::Test {
    void SetUp() override
    {
        OwnerTrust_Module_ResetForTest();
        node.Open("5e1c0a7b-0001-4000-8000-a1b2c3d4e5f6");
        s_Node = &node;
        s_Joins = s_Leaves = s_FailJoin = 0;
        s_LinkUp = 1;
        s_Panel = PanelRecord();
        s_Led[0] = s_Led[1] = s_Led[2] = -1;
        s_Route = 0;
        s_State = -1;
        OwnerTrust_EnrollSession_SetNetwork(&kTestNetwork);
        OwnerTrustModule m;
        memset(&m, 0, sizeof m);
        ASSERT_EQ(0, uuid_Parse(&m.deviceType, VARURORI_DEVICE_TYPE));
        m.permissive = 1;
        m.admit = m.resetAllowed = Yes;
        testing::internal::CaptureStdout();
        ASSERT_EQ(0, OwnerTrust_RegisterModule(&m));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(0, OwnerTrust_Module_SetPersistence(ControllerModule_Save, ControllerModule_Restore));
        ASSERT_EQ(0, ControllerEnroll_Initialize());
    }
    void TearDown() override
    {
        ControllerEnroll_Dispose();
        OwnerTrust_EnrollSession_Work(Now());
        OwnerTrust_EnrollSession_SetNetwork(nullptr);
        OwnerTrust_Module_ResetForTest();
    }
    uint64_t Now() const { return trust.clock.mono; }
    /* A press of the button; the claim window's own step follows. */
    void Press()
    {
        OwnerTrust_UM_OnButton(1, 0);
        Step(0);
    }
    void Step(uint64_t ms = 10)
    {
        trust.clock.Advance(ms);
        OwnerTrust_UM_Work(Now());
        ControllerEnroll_Work(Now());
    }
    void Run(uint64_t ms, uint64_t step = 10)
    {
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }
    /* The canonical code behind the shown one. */
    static std::string Raw(const std::string &shown)
    {
        std::string out;
        for (char c : shown)
            if (c != '-')
                out += c;
        return out;
    }

    ot::Trust trust;
    LogCapture log;
    sessiontest::Node node;
};

TEST_F(Window, APressArmsAFreshCodeShownInFourGroupsWithItsVerifierAndSession)
{
    std::vector<std::string> codes;
    for (int round = 0; round < 3; round++) {
        Press();
        ASSERT_EQ(CONTROLLERENROLL_ARMED, m_Enroll.state);
        ASSERT_TRUE(std::regex_match(s_Panel.code, std::regex("([0-9A-HJKMNP-TV-Z]{4}-){3}[0-9A-HJKMNP-TV-Z]{4}")))
            << s_Panel.code;
        EXPECT_EQ(CONTROLLERENROLL_SHOW_MS, s_Panel.duration);
        EXPECT_EQ(1, OwnerTrust_Passcode_SessionVerifierArmed());
        EXPECT_EQ(1, OwnerTrust_EnrollSession_IsOpen());
        EXPECT_EQ(1, ControllerEnroll_IsWindowOpen());
        EXPECT_EQ(STATUSLED_BLINK_SLOW, s_Led[0]);
        uuid expected, joined;
        ASSERT_EQ(0, OwnerTrust_EnrollSession_NetworkIdFromCode(Raw(s_Panel.code).c_str(), &expected));
        ASSERT_EQ(0, OwnerTrust_EnrollSession_GetNetworkId(&joined));
        EXPECT_STREQ(expected.text, joined.text) << "the session is on the shown code's network";
        EXPECT_EQ(std::string(CONTROLLERENROLL_CODE_LENGTH + 1, '\0'), std::string(m_Enroll.code, sizeof(m_Enroll.code)))
            << "the raw code is wiped once the session is open";
        codes.push_back(s_Panel.code);
        OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_TIMEOUT);
        Step();
        EXPECT_EQ(CONTROLLERENROLL_IDLE, m_Enroll.state);
        EXPECT_EQ("", s_Panel.code);
        EXPECT_EQ(0, OwnerTrust_Passcode_SessionVerifierArmed());
    }
    EXPECT_NE(codes[0], codes[1]);
    EXPECT_NE(codes[1], codes[2]);
    for (const std::string &line : log.Texts())
        for (const std::string &code : codes) {
            EXPECT_EQ(std::string::npos, line.find(code)) << line;
            EXPECT_EQ(std::string::npos, line.find(Raw(code))) << line;
        }
}

/* The claim window's rule: a press while it is open only moves its close
 * time, so the code and the network stay as they are. */
TEST_F(Window, ASecondPressWhileArmedKeepsTheCodeAndTheNetwork)
{
    Press();
    std::string first = s_Panel.code;
    Run(60000, 100);
    Press();
    EXPECT_EQ(first, s_Panel.code);
    EXPECT_EQ(1, s_Joins) << "no second network";
    Run(119000, 100);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen()) << "the window's close time moved with the second press";
    EXPECT_EQ(first, s_Panel.code) << "refreshed every 30 s";
    Run(1100, 100);
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    EXPECT_EQ("", s_Panel.code);
}

TEST_F(Window, TheCodeIsShownAgainEvery30Seconds)
{
    Press();
    int shows = s_Panel.shows;
    Run(29990);
    EXPECT_EQ(shows, s_Panel.shows);
    Step();
    EXPECT_EQ(shows + 1, s_Panel.shows);
    EXPECT_EQ(CONTROLLERENROLL_SHOW_MS, s_Panel.duration);
    Run(30000);
    EXPECT_EQ(shows + 2, s_Panel.shows);
}

TEST_F(Window, ALostChannelClosesTheWindowTwoSecondsLater)
{
    Press();
    OwnerTrust_EnrollSession_Close();
    OwnerTrust_EnrollSession_Work(Now());
    ASSERT_EQ(0, OwnerTrust_EnrollSession_IsOpen());
    Step();     /* the loss is noticed */
    Run(1990);
    EXPECT_EQ(1, OwnerTrust_UM_IsOpen());
    EXPECT_EQ(CONTROLLERENROLL_ARMED, m_Enroll.state);
    Step();
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    EXPECT_EQ(CONTROLLERENROLL_IDLE, m_Enroll.state);
    EXPECT_EQ("", s_Panel.code);
    EXPECT_TRUE(log.Contains("Enrollment channel lost while the window is open — closing UM"));
}

/* The session stays open while its link is down: the link's loss is the
 * channel's, and a link back within the 2 s keeps the window. */
TEST_F(Window, ALinkDownFor2sClosesTheWindowALinkBackSoonerKeepsIt)
{
    struct Case {
        const char *name;
        uint64_t downMs;
        bool closes;
    } cases[] = {
        {"back after 1.5 s", 1500, false},
        {"down to the end", 4000, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Press();
        const std::string shown = s_Panel.code;
        ASSERT_FALSE(shown.empty());
        s_LinkUp = 0;
        Step();     /* the loss is noticed */
        const uint64_t lost = Now();
        uint64_t closedAt = 0;
        for (uint64_t t = 10; t <= c.downMs; t += 10) {
            Step();
            if (!closedAt && !OwnerTrust_UM_IsOpen())
                closedAt = Now();
        }
        s_LinkUp = 1;
        Run(3000);
        EXPECT_EQ(c.closes ? 0 : 1, OwnerTrust_EnrollSession_IsOpen()) << "the session goes with the window";
        if (c.closes) {
            EXPECT_EQ(lost + 2000, closedAt);
            EXPECT_EQ("", s_Panel.code);
            EXPECT_TRUE(log.Contains("Enrollment channel lost while the window is open — closing UM"));
        } else {
            EXPECT_EQ(0u, closedAt);
            EXPECT_EQ(CONTROLLERENROLL_ARMED, m_Enroll.state);
            EXPECT_EQ(shown, s_Panel.code);
            EXPECT_FALSE(log.Contains("Enrollment channel lost while the window is open — closing UM"));
            OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
            Step();
        }
    }
}

TEST_F(Window, AClaimTearsTheWindowDownAtOnce)
{
    Press();
    OwnerTrust_UM_CloseOnClaim();
    EXPECT_EQ(CONTROLLERENROLL_IDLE, m_Enroll.state);
    EXPECT_EQ("", s_Panel.code);
    EXPECT_EQ(0, OwnerTrust_Passcode_SessionVerifierArmed());
    Step();
    EXPECT_EQ(0, OwnerTrust_EnrollSession_IsOpen());
    EXPECT_EQ(1, s_Leaves);
}

TEST_F(Window, AFailedArmingClosesTheClaimWindowOnTheNextStepWithoutACode)
{
    s_FailJoin = 1;
    OwnerTrust_UM_OnButton(1, 0);
    EXPECT_EQ("", s_Panel.code);
    EXPECT_EQ(1, m_Enroll.closeWindowPending);
    EXPECT_EQ(0, OwnerTrust_Passcode_SessionVerifierArmed());
    EXPECT_TRUE(log.Contains("Enrollment window aborted: OwnerTrust_EnrollSession_Open failed (-3)"));
    Step(0);
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen());
    EXPECT_EQ(0, m_Enroll.closeWindowPending);
    s_FailJoin = 0;
    Press();
    EXPECT_EQ(CONTROLLERENROLL_ARMED, m_Enroll.state) << "the next press works";
}

TEST_F(Window, ACodeLeftOnThePanelWhileIdleIsCleared)
{
    s_Panel.code = "AAAA-BBBB-CCCC-DDDD";
    Step();
    EXPECT_EQ("", s_Panel.code);
}

struct LedCase {
    const char *name;
    int state;          /* ownership */
    int encrypted;      /* the auth-server session */
    int route;
    int window;
    int reset;
    int led[3];
};

TEST_F(Window, TheLedsShowTheWindowTheOwnershipAndTheCloudLink)
{
    const LedCase cases[] = {
        {"unowned, offline", 0, 0, 0, 0, 0, {0, 0, 0}},
        {"unowned, a route", 0, 0, 1, 0, 0, {0, 0, 2}},
        {"pending, online", 1, 1, 1, 0, 0, {0, 2, 1}},
        {"owned, online without a route", 2, 1, 0, 0, 0, {0, 1, 1}},
        {"owned, a route", 2, 0, 1, 0, 0, {0, 1, 2}},
        {"window open", 0, 1, 1, 1, 0, {2, 0, 0}},
        {"factory reset", 2, 1, 1, 0, 1, {1, 0, 0}},
        {"factory reset, window open", 0, 1, 1, 1, 1, {1, 0, 0}},
    };
    Auth_Client client;
    memset(&client, 0, sizeof client);
    wComSession *session = (wComSession *)&client;     /* only tested for NULL */
    for (const LedCase &c : cases) {
        ControllerEnroll_Dispose();
        ASSERT_EQ(0, ControllerEnroll_Initialize());
        s_State = c.state;
        s_Route = c.route;
        client.encryptedSession = c.encrypted ? session : nullptr;
        g_AuthClient = &client;
        if (c.window)
            OwnerTrust_UM_OnButton(1, 0);
        if (c.reset)
            ControllerEnroll_SetResetInProgress();
        Run(2500, 50);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(c.led[i], s_Led[i]) << c.name << ", LED " << i;
        g_AuthClient = nullptr;
        OwnerTrust_UM_Close(OWNERTRUST_UM_CLOSED_EXTERNAL);
    }
}

TEST_F(Window, LedsAreSetAtMostEvery250MsAndTheRouteReadEvery2s)
{
    s_State = 2;
    Step();
    EXPECT_EQ(1, s_Led[1]);
    s_State = 0;
    Run(240);
    EXPECT_EQ(1, s_Led[1]) << "not before 250 ms";
    Run(20);
    EXPECT_EQ(0, s_Led[1]);
    s_Route = 1;
    Run(1000);
    EXPECT_EQ(0, s_Led[2]) << "the route is read again 2 s after the last read";
    Run(1000);
    EXPECT_EQ(2, s_Led[2]);
}

/* The app's side, the Python prover, holds the code read off the panel:
 * the engine behind the window completes SPAKE2+ with it (so the code shown
 * is the code armed), and the app's claim ends the window. */
struct Claim : Window {
    struct Answer {
        std::string method;
        Bytes payload;
    };
    int Send(const char *method, const Bytes &payload = {})
    {
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_UnAck, -1));
        ComMessage_SetMethodString(&message, method);
        Buffer_AddUInt8(&message.body, 1);
        if (!payload.empty())
            Buffer_AddBuffer(&message.body, payload.data(), (uint32_t)payload.size());
        int result = OwnerTrust_Enrollment_MessageReceived(&message, nullptr, Now());
        ComMessage_Dispose(&message);
        return result;
    }
    Answer Next()
    {
        Answer answer;
        ComMessage message;
        EXPECT_EQ(0, ComMessage_Initialize(&message, ComMessage_Type_UnAck, 4097));
        if (OwnerTrust_Enrollment_NextMessage(&message, nullptr, Now()) == 1 && message.body.length >= 1) {
            answer.method = (const char *)message.method.value;
            answer.payload.assign(message.body.data + 1, message.body.data + message.body.length);
        }
        ComMessage_Dispose(&message);
        return answer;
    }
};

TEST_F(Claim, TheCodeOnThePanelClaimsTheControllerAndTheClaimEndsTheWindow)
{
    OwnerTrust_Enrollment_ResetForTest();
    ASSERT_EQ(0, OwnerTrust_Enrollment_Init());
    Press();
    ASSERT_EQ(CONTROLLERENROLL_ARMED, m_Enroll.state);
    std::string code = Raw(s_Panel.code);
    uint8_t packed[COMID_PACKED_SIZE];
    ComID_Pack(&g_VaruRori.deviceId, packed);
    Bytes deviceId(packed, packed + sizeof packed);

    ASSERT_EQ(1, Send("OtParams"));
    Answer params = Next();
    ASSERT_EQ("OtParamsRsp", params.method);
    ASSERT_GE(params.payload.size(), 1u);
    size_t n = params.payload[0];
    ASSERT_EQ(1 + n + 4, params.payload.size());
    Bytes salt(params.payload.begin() + 1, params.payload.begin() + 1 + n);
    std::string args = "--code " + code + " --salt " + Hex(salt) + " --iterations 10000 --device-id " +
                       Hex(deviceId) + " --x 5a17c0de";
    auto share = RunProver("share " + args);
    ASSERT_EQ(1, Send("OtPake1", FromHex(share["X"])));
    Answer pake2 = Next();
    ASSERT_EQ("OtPake2", pake2.method);
    int status = -1;
    auto confirm = RunProver("confirm " + args + " --pake2 " + Hex(pake2.payload), &status);
    ASSERT_EQ(0, status) << "the prover refused the controller's confirmation: another code is armed";
    ASSERT_EQ(1, Send("OtPake3", FromHex(confirm["cA"])));
    Answer done = Next();
    ASSERT_EQ("OtStatus", done.method);
    ASSERT_EQ(Bytes{0}, done.payload) << "the controller took the prover's confirmation";
    ASSERT_EQ(OWNERTRUST_ENROLL_SECURED, OwnerTrust_Enrollment_GetState());
    Answer notice = Next();
    ASSERT_EQ("OtAttest", notice.method);
    Bytes key = FromHex(confirm["session_key"]);
    ASSERT_EQ(32u, key.size());
    int opened = -1;
    RunProver("open --key " + Hex(key.data() + 16, 16) + " --direction 2 --method OtAttest --sealed " +
                  Hex(notice.payload),
              &opened);
    EXPECT_EQ(0, opened) << "the prover opens the controller's sealed notice with its half of the session key";
    EXPECT_EQ(1, ControllerEnroll_IsWindowOpen()) << "the window stays open for the claim";

    /* The claim comes through the session, as the app's messages do: the
     * window's teardown then waits for the session's next step, after the
     * claim's answer. */
    auto sealed = RunProver("seal --key " + Hex(key.data(), 16) +
                            " --direction 1 --counter 0 --method OtClaim --plain=" + Hex(ot::OwnerKey(ot::OWNER_A, 1)));
    uuid network;
    ASSERT_EQ(0, OwnerTrust_EnrollSession_GetNetworkId(&network));
    ComMessage claim;
    ASSERT_EQ(0, ComMessage_Initialize(&claim, ComMessage_Type_UnAck, -1));
    ComMessage_SetMethodString(&claim, "OtClaim");
    claim.src = sessiontest::UuidValue("aaaaaaaa-1111-4000-8000-00000000000a");
    claim.network.type = UUID;
    claim.network.length = 16;
    memcpy(claim.network.value, network.data, 16);
    Buffer_AddUInt8(&claim.body, 1);
    Bytes body = FromHex(sealed["sealed"]);
    Buffer_AddBuffer(&claim.body, body.data(), (uint32_t)body.size());
    EXPECT_EQ(1, OwnerTrust_EnrollSession_Received(nullptr, &claim, Now()));
    ComMessage_Dispose(&claim);
    EXPECT_GE(OwnerTrust_FindOwner(ot::U(ot::OWNER_A)), 0) << "claimed";
    EXPECT_EQ(0, OwnerTrust_UM_IsOpen()) << "a single-owner module closes the claim window on a claim";
    EXPECT_EQ(CONTROLLERENROLL_IDLE, m_Enroll.state);
    EXPECT_EQ("", s_Panel.code);
    EXPECT_EQ(1, OwnerTrust_EnrollSession_IsOpen()) << "closing waits for the session's step";
    Step();
    EXPECT_EQ(0, OwnerTrust_EnrollSession_IsOpen());
    OwnerTrust_Enrollment_ResetForTest();
}

} // namespace
