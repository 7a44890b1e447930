/* The schedules' session as a client reaches it: spawned from the core
 * session on the controller's stack, answering over the wire, and the
 * registry refused when there is no core session to spawn from. */
#include "../wCom/wComSessionTestSupport.h"
#include "CoreSeams.h"

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/wScheduleV2/wSchedulesV2.h"

namespace {

const char *const kId = "0b6d3c1e-7a4f-4c2e-9d8b-1a2b3c4d5e6f";
// Only the first column is named; the rest are zero-filled and so are empty names.
const char kNames[WSCHEDULEV2_OUTPUTS][WSCHEDULEV2_NAME_SIZE] = {"heat"};

struct SessionSpawnTest : ::testing::Test {
    TestClock clock;
    InTempDir dir;
    LogCapture log;
    // Constructed before SetUp runs, so a core session exists when the registry spawns its own,
    // and destroyed only after TearDown has disposed the registry.
    TestCore core;
    wSchedulesV2 *registry = nullptr;

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(wSchedulesV2_Initialize(&registry), 0);
    }
    void TearDown() override
    {
        // registry is null here after the test that disposes it itself.
        wSchedulesV2_Dispose(registry);
        StateMachineWorker_Dispose();
    }
};

}  // namespace

TEST_F(SessionSpawnTest, TheRegistrysSessionIsSpawnedFromTheCoreAndAnswersOverTheWire)
{
    wComSession *session = registry->session;
    ASSERT_NE(session, nullptr);
    // The parent link is what makes this a spawned session: disposing the registry must later take
    // it out of the core session's children.
    EXPECT_EQ(session->parent, core.session);
    EXPECT_STREQ((const char *)session->channel.value, "wSchedulesV2");
    EXPECT_STREQ(session->utilizer.text, WSCHEDULESV2_UTILIZER);
    EXPECT_EQ(session->handlers.context, registry);
    EXPECT_EQ(session->handlers.JSONMessageReceived, wSchedulesV2_JSON_Received);
    // Only the JSON handler is set, so requests reach the registry already parsed.
    EXPECT_EQ(session->handlers.MessageReceived, nullptr);
    wScheduleV2 *schedule = nullptr;
    ASSERT_EQ(wSchedulesV2_Open(registry, kId, "Heating", kNames, &schedule), 0);

    /* A client that asks the controller's "STRING(Core)" function on the
     * schedules' channel. */
    sessiontest::Node client;
    client.Open(sessiontest::ID_ASKER);
    // Joins the client's node to the core's, so the request below travels as messages instead of
    // as a direct call.
    sessiontest::Pipe pipe{core.node, &client};
    ComValue function = sessiontest::Value("STRING(Core)"), channel = sessiontest::Value(WSCHEDULESV2_CHANNEL),
             controller = sessiontest::UuidValue(sessiontest::ID_ANSWER);
    wComSession *asker = nullptr;
    ASSERT_EQ(wComDevice_CreateSession(client.device, nullptr, &function, &channel, &controller, &asker), 0);
    ComMessage *request = nullptr;
    json_t *empty = json_object();
    ASSERT_EQ(wComSession_CreateJSONMessage(asker, nullptr, ComMessage_Type_Request, "list", empty, &request), 0);
    // Drops the test's own reference; the request has been built by now.
    json_decref(empty);
    // Handed to SendMessage by address as the callback's context, so it has to outlive the pipe's
    // run.
    sessiontest::ReplyLog replies;
    ASSERT_EQ(wComSession_SendMessage(asker, request, 1000, 1, sessiontest::ReplyLog::Callback, &replies), 0);
    // The reply is looked for only after the pipe has run, with the test clock passed in to drive
    // it.
    pipe.Run(clock, 200);
    ASSERT_EQ(replies.replies.size(), 1u);
    // The schedule was opened directly on the registry, so finding its uuid in the reply shows
    // that the session answers from that same registry.
    EXPECT_NE(replies.replies[0].find(std::string("\"uuid\":\"") + kId + "\""), std::string::npos) << replies.replies[0];
    // A find result of 0 means the text begins with this, so the reply carries code 0 as its first
    // member.
    EXPECT_EQ(replies.replies[0].find("{\"code\":0,"), 0u) << replies.replies[0];
    wComDevice_DestroySession(client.device, asker);

    size_t children = core.session->children.count;
    wSchedulesV2_Dispose(registry);
    // Cleared so that TearDown does not dispose the same registry a second time.
    registry = nullptr;
    EXPECT_EQ(core.session->children.count, children - 1);
}

TEST_F(SessionSpawnTest, WithoutACoreSessionTheRegistryIsNotMadeAndLeavesNothingBehind)
{
    // Counted while the fixture's own registry is running, so its tasks are part of the baseline
    // and only what the failed attempt leaves would show.
    uint32_t tasks = g_StateMachineWorker.tasks.count;
    g_TestCore = nullptr;
    wSchedulesV2 *other = nullptr;
    EXPECT_EQ(wSchedulesV2_Initialize(&other), -4);
    // Put back before the remaining checks. The check above is an EXPECT, which does not leave the
    // test, so this line is reached even when it fails.
    g_TestCore = core.session;
    EXPECT_EQ(other, nullptr);
    for (int step = 0; step < 3; step++)       /* the worker frees a deleted task when it reaches it */
        StateMachineWorker_Work(&clock.mono);
    EXPECT_EQ(g_StateMachineWorker.tasks.count, tasks);
    // The spawn's own code, -2, appears only in the log; the caller gets -4, which tells which
    // step of Initialize failed.
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "wSchedulesV2", "wSchedulesV2_Initialize: VaruRori_SpawnSession failed: -2"), 1);
}
