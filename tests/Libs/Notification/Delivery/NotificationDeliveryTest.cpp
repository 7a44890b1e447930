/* A notification with a report table sent through the real auth client to
 * the stand-in auth server (behind the stand-in cloud router on loopback):
 * what the server received is read with python's html.parser against the
 * report output, and every text of the output arrives escaped. */
#include "../../wCom/Client/CloudRouterPeer.h"
#include "../../wCom/wComSessionTestSupport.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Folder/Folder.h"
#include "Libs/Notification/NotificationDefinition.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"

using namespace cloudtest;

namespace {

const char *const DEVICE = "1a2b3c4d-0000-4000-8000-0000000000d7";
const char *const ALICE = "a11ce000-0000-4000-8000-000000000001";
const char *const BOB = "b0b00000-0000-4000-8000-000000000002";
// Has to equal the "id" inside OUTPUT; it also names the folder the output file is written to.
const char *const REPORT = "5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";

// The texts carry each character HTML treats specially: & < > and both quotes. The rows cover a
// closed period, an incomplete one with a null value, and an open one that the table must leave
// out. The second column's empty unit checks that no empty brackets are printed.
const char *const OUTPUT =
    "{\"id\": \"5e1f0a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b\", \"name\": \"Heat & <Cold>\", \"generated\": "
    "\"2025-04-01 00:05:00\", \"columns\": [{\"id\": \"a\", \"label\": \"<b>Rise</b>\", \"unit\": \"m\\u00b3\"}, "
    "{\"id\": \"b\", \"label\": \"O'Brien \\\"x\\\"\", \"unit\": \"\"}], \"rows\": ["
    "{\"period\": {\"start\": \"2025-02-01 00:00:00\"}, \"state\": \"closed\", \"values\": [12.5, -4]},"
    "{\"period\": {\"start\": \"2025-03-01 00:00:00\"}, \"state\": \"incomplete\", \"values\": [null, 0]},"
    "{\"period\": {\"start\": \"2025-04-01 00:00:00\"}, \"state\": \"open\", \"values\": [1, 1]}], "
    "\"state\": \"incomplete\"}";

class NotificationDeliveryTest : public ::testing::Test {
protected:
    keyrecord::Place place;
    TestClock clock;
    LogCapture log;
    RouterPeer router;
    StandInPeer server;
    // Takes the clock by name, so it has to be declared after it.
    ControllerPasses passes{clock};
    Bytes master;     /* the client keeps pointing at it */

    // Each step needs the one before: the server is launched with the router's port, its start
    // output supplies the master record, and that record is set before the clients that depend on
    // it are started.
    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(BridgeHandler_Initialize(), 0);
        sessiontest::InstallKeyPair(DEVICE, keyrecord::Key(2048));
        // Extra work for every pass: the auth client and the scheduler are stepped by hand with
        // the test clock. The auth client is tested for null because passes may run while it does
        // not exist.
        passes.also = [](uint64_t now) {
            if (g_AuthClient)
                Auth_Client_Step(g_AuthClient, now);
            Scheduler_Work(g_Scheduler->task, now);
        };
        passes.awaiting = [this] { return AwaitingServer(); };
        passes.stepMs = 100;
        ASSERT_TRUE(router.Start());
        ASSERT_TRUE(server.Launch("auth_server.py", {"--router-port", std::to_string(router.port)},
                                  {"master", "control", "ready"}));
        master = FromHex(server.start["master"]);
        ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());
        ComValue id = sessiontest::UuidValue(DEVICE);
        ASSERT_EQ(CloudClient_InitializeGlobal("127.0.0.1", router.port, &id), 0);
        ASSERT_EQ(Auth_Client_InitializeGlobal(), 0);
    }
    // Takes things down in the reverse order of SetUp. The master record is cleared last, before
    // the member holding its bytes is destroyed.
    void TearDown() override
    {
        Auth_Client_DisposeGlobal();
        CloudClient_DisposeGlobal();
        BridgeHandler_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
        ComPublicKey_SetMasterRecord(NULL, 0);
    }
    /* A request to the server is in flight, or a long answer is arriving
     * in segments: the passes wait for the server in real time. */
    bool AwaitingServer()
    {
        // Without a running server, a bus or an auth client there is nothing to wait for, and the
        // pointers followed below would not be there.
        if (!server.process.pid || !g_BusHandler || !g_AuthClient)
            return false;
        wComTransport *transport = g_BusHandler->mainBus->transport;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&transport->queue); n; n = n->next) {
            ComMessage *m = (ComMessage *)n->data;
            // A method that is not text becomes "", so the strcmp below gets a string in every
            // case.
            const char *method = m->method.type == STRING ? (const char *)m->method.value : "";
            // Counts only messages to the auth server that still wait for an answer. Service
            // messages and "EncryptRelease" do not hold up the passes.
            if (m->state == ComMessage_State_WAITING && m->type != ComMessage_Type_Service &&
                ComValue_Compare(&m->dst, &g_AuthClient->serverId) == 0 && strcmp(method, "EncryptRelease") != 0)
                return true;
        }
        CloudClientNetwork *network = g_AuthClient->network;
        if (!network || !network->device)
            return false;
        // A long answer may have left the queue's view and live on as a segment receiver, so
        // requested and partly received ones count as waiting too.
        for (LinkedListNode *n = LinkedList_GetFirstNode(&network->device->receivers); n; n = n->next) {
            int32_t state = ((wComSegmentReceiver *)n->data)->state;
            if (state == wComSegmentReceiver_State_Requested || state == wComSegmentReceiver_State_Receiving)
                return true;
        }
        return false;
    }
    bool Online() const { return g_AuthClient && g_AuthClient->encryptedSession; }
    // Advances test time one step at a time and asks done() between steps: 40000 ms at 100 ms a
    // step is up to 400 passes. authUp is refreshed before each pass, as the connection may come
    // up on the way. The final done() lets a condition met in the last step count.
    template <typename Done> bool RunUntil(Done done, uint64_t ms)
    {
        uint64_t end = clock.mono + ms;
        while (!done() && clock.mono < end) {
            passes.authUp = Online();
            passes.RunUntil(clock.mono + passes.stepMs, true);
        }
        return done();
    }
};

TEST_F(NotificationDeliveryTest, TheStandInReceivesTheEscapedTableForEveryRecipient)
{
    // The send below needs the encrypted session, so the connection has to be up first.
    ASSERT_TRUE(RunUntil([this] { return Online(); }, 40000));
    std::string folder = std::string("reports/output/") + REPORT;
    ASSERT_EQ(Folder_Create(folder.c_str()), 0);
    // Written by hand where a finished report would leave its output, so no report has to run.
    WriteWholeFile(folder + "/2025-04-01_00-00-00.json", OUTPUT);
    json_t *document = json_loads(("{\"id\": \"70f1ca71-0000-4000-8000-0000000000aa\", \"name\": \"Monthly\", "
                                   "\"report\": \"" + std::string(REPORT) +
                                   "\", \"title\": \"Report {report} ({generated})\", \"message\": \"<i>{report}</i>\", "
                                   "\"recipients\": [\"" + ALICE + "\", \"" + BOB + "\"]}")
                                      .c_str(),
                                  0, nullptr);
    NotificationDefinition notification;
    ASSERT_EQ(NotificationDefinition_Initialize(&notification, document), 0);
    // The definition is used after its document is released, so it may not keep pointers into it.
    json_decref(document);
    EXPECT_EQ(NotificationDefinition_Send(&notification), 0);
    // Sending only starts the delivery; the two messages, one per recipient, reach the server
    // during these passes.
    ASSERT_TRUE(RunUntil([&] { return server.Lines("notification ").size() == 2; }, 5000));
    std::vector<std::string> recipients;
    for (const std::string &line : server.Lines("notification ")) {
        // Skips the 13 characters of "notification ", leaving the JSON.
        json_t *got = json_loads(line.c_str() + 13, 0, nullptr);
        ASSERT_NE(got, nullptr) << line;
        recipients.push_back(json_string_value(json_object_get(got, "recipient")));
        // The subject is plain text, so the report's name stands there unescaped, unlike in the
        // body.
        EXPECT_STREQ(json_string_value(json_object_get(got, "subject")), "Report Heat & <Cold> (2025-04-01 00:05:00)");
        std::string body = json_string_value(json_object_get(got, "body"));
        // The <i> comes from the notification's own message and stays markup, while the name put
        // in for {report} is escaped.
        std::string paragraph = "<p style=\"font-family:Arial,Helvetica,sans-serif\"><i>Heat &amp; &lt;Cold&gt;</i></p>";
        // An assertion and not an expectation, because the substr below cuts off exactly this
        // paragraph.
        ASSERT_EQ(body.rfind(paragraph, 0), 0u) << body;
        WriteWholeFile("body.html", body.substr(paragraph.size()));
        WriteWholeFile("output.json", OUTPUT);
        std::vector<std::string> table = SplitLines(
            RunCommand("python3 " VEXA_SOURCE_DIR "/tests/peers/html_table.py body.html output.json"));
        ASSERT_FALSE(table.empty());
        EXPECT_EQ(table.back(), "ok") << body;
        EXPECT_EQ(table[0], "title Heat & <Cold>");
        // The parser has already decoded the entities, so the label reads as the literal text
        // <b>Rise</b>. The two searches in the raw body below prove that it was sent escaped.
        EXPECT_EQ(table[3], "head Period|<b>Rise</b> (m\xC2\xB3)|O'Brien \"x\"");
        // The header is at index 3, the two rows follow at 4 and 5, and "ok" closes the list at 6.
        EXPECT_EQ(table.size(), 7u) << "two rows: the open one is left out";
        EXPECT_NE(body.find("&lt;b&gt;Rise&lt;/b&gt; (m\xC2\xB3)"), std::string::npos);
        EXPECT_NE(body.find("O&#39;Brien &quot;x&quot;"), std::string::npos);
        json_decref(got);
    }
    // Compares the order as well: recipients are served as the definition lists them.
    EXPECT_EQ(recipients, (std::vector<std::string>{ALICE, BOB}));
    EXPECT_EQ(notification.lastStatus, 0);
    NotificationDefinition_Dispose(&notification);
}

} // namespace
