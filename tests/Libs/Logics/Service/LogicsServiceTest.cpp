/* The logic service as its clients see it. Programs are installed and
 * removed with LogicsService_RegisterLogic and _UnregisterLogic; a client
 * on its own stack reads and writes their points through the device
 * session, deletes and creates "LOGIC" devices, and sends "Commit" on the
 * "Logics" session; each request is signed as the owner, a shared user or
 * a stranger, or not at all, and the real ownership module decides. */
#include "../../VirtualDevice/VirtualTestSupport.h"
#include "../../OwnerTrust/OwnerTrustTestSupport.h"
#include "../LogicTestSupport.h"

#include "Libs/Alarms/Alarms.h"
#include "Libs/Auth/Auth_Client.h"
#include "Libs/Logics/Logic.h"
#include "Libs/Logics/Logics.h"
#include "Libs/Logics/LogicsService.h"
#include "Libs/Services/Services.h"
#include "Libs/WAllocator/WAllocator.h"

#include <sys/stat.h>

using logictest::Block;
using logictest::Program;
using logictest::U;
using logictest::Wire;
using vmtest::Json;
using vmtest::Text;

namespace {

// The three senders differ in what SetUp gives them. All get a key pair, but only the owner gets a
// certificate and only the shared user an entry in the rights string, so the stranger can sign a
// request and still has no right to anything.
const char *const SHARED = "d4d4d4d4-0000-4000-8000-00000000000d";
const char *const OWNER = ot::OWNER_A;
const char *const STRANGER = ot::STRANGER;

/* DecimalInput "In" -> a page that passes it on -> DecimalOutput "Out";
 * BooleanInput "Cond" -> an Alarm without delay. */
std::string EndToEndProgram(const std::string &more = "")
{
    // The page's inner blocks carry no Scope and make no device points. A value written to the
    // point "In" goes through block 1 to the page's pin "In", from inner block 11 to 12, out as
    // the pin "Temp" and through block 3 to the point "Out".
    std::string page = "{\"version\": 3, \"name\": \"Pass\", \"block\": [" + Block(11, 4, R"J({"Name": "In"})J") +
                       ", " + Block(12, 5, R"J({"Name": "Temp"})J", "[" + Wire("DEC", "Input", "Output", 11) + "]") +
                       "]}";
    // The text in more is added to the document as it is, so it must start with a comma; the tests
    // use it to give the program an "id".
    return Program({
        Block(1, 4, R"J({"Scope": 3, "Name": "In"})J"),
        Block(2, 0, "{}", "[" + Wire("DEC", "In", "Output", 1) + "]", ", \"pageData\": " + page),
        Block(3, 5, R"J({"Scope": 3, "Name": "Out"})J", "[" + Wire("DEC", "Input", "Temp", 2) + "]"),
        Block(4, 2, R"J({"Scope": 3, "Name": "Cond"})J"),
        Block(5, 502, R"J({"Title": "Dry run"})J", "[" + Wire("BOOL", "State", "Output", 4) + "]"),
    }, more);
}

int LiveTasks(const std::string &name)
{
    int n = 0;
    for (LinkedListNode *node = g_StateMachineWorker.tasks.head; node; node = node->next) {
        StateMachineTask *task = (StateMachineTask *)node->data;
        // A task marked deleted can still be linked in the worker's list, so it is not counted. A
        // task without a name compares as the empty string.
        n += !task->deleted && name == (task->name.text ? task->name.text : "");
    }
    return n;
}

// Joins two stacks: the controller's on pair.a, where the service runs, and the client's on
// pair.b, from which Request sends. Run drives the exchange of messages, while Steps only works
// the state machine worker so that programs advance. Each test calls Start itself once its
// conditions are set.
struct LogicsServiceTest : vmtest::ManagerTest {
    keyrecord::Place place;
    sessiontest::AuthReset authReset;
    // Both stay null until Start, and TearDown skips them if a test ended before that.
    wComSession *logicsClient = nullptr;
    wComSession *alarmsClient = nullptr;
    std::set<std::string> proven;   /* senders that answered the controller's challenge */

    void SetUp() override
    {
        ComPublicKey_SetMasterRecord(ot::MasterRecord().data(), (uint32_t)ot::MasterRecord().size());
        ASSERT_EQ(ComID_Parse(ot::DEVICE_ID, &g_VaruRori.deviceId), 1);
        OwnerTrust_Dispose();
        // The flag is set by hand for the base class's set-up; the real OwnerTrust_Initialize
        // follows below, once the stacks exist.
        g_OwnerTrust.initialized = 1;
        // The keys are installed before the base class builds the stacks. The owner's number 1 is
        // the one also given to OwnerCert below.
        for (auto [id, which] : {std::pair<const char *, int>{OWNER, 1}, {SHARED, 4}, {STRANGER, 3}})
            sessiontest::InstallKeyPair(id, ot::Key(2048, which));
        vmtest::ManagerTest::SetUp();
        /* The client stack sends as each signer in turn (SendAs): the core
         * and the sessions spawned from it take any source. */
        ComValue_Clear(&core->remote);
        for (LinkedListNode *node = LinkedList_GetFirstNode(&core->children); node; node = node->next)
            ComValue_Clear(&((wComSession *)node->data)->remote);
        // LogicsService_Initialize finds the network for its "Logics" session here, so this must
        // be set before Start. With null the service still comes up, but without a session.
        vmtest::Gate::cloud = pair.a.device;
        ASSERT_EQ(OwnerTrust_Initialize(), 0);
        ot::Record cert(ot::OwnerCert(OWNER, 1));
        ASSERT_EQ(OwnerTrust_AddOwner(cert.record), 0);
        ASSERT_EQ(OwnerTrust_Rights_SetString((std::string(SHARED) + "#!R!!!;").c_str()), 0);
        // The result is ignored, as a folder that already exists is just as good.
        mkdir("alarms", 0755);
        ASSERT_EQ(Alarms_Initialize(), 0);
        ASSERT_EQ(Services_InitializeGlobal(), 0);
    }
    void TearDown() override
    {
        // The service goes first, while the alarm engine and the device manager its programs use
        // are still there. The client sessions go before the base class takes down the stack they
        // were created on.
        LogicsService_Dispose();
        Services_DisposeGlobal();
        Alarms_Dispose();
        for (wComSession *session : {logicsClient, alarmsClient})
            if (session)
                wComSession_Dispose(session);
        vmtest::ManagerTest::TearDown();
        OwnerTrust_Dispose();
        ComID_Clear(&g_VaruRori.deviceId);
    }

    wComSession *ClientOn(const char *channelText)
    {
        ComValue function = vmtest::Value("STRING(Core)"), channel = vmtest::Value(channelText),
                 to = vmtest::UuidValue(vmtest::CONTROLLER);
        wComSession *session = nullptr;
        // EXPECT is used because ASSERT returns without a value and cannot stand in a function
        // that returns one. On failure the caller gets null.
        EXPECT_EQ(wComDevice_CreateSession(pair.b.device, nullptr, &function, &channel, &to, &session), 0);
        return session;
    }
    void Start()
    {
        // Kept out of SetUp so that a test can first take away the cloud device or block the
        // storage folder.
        ASSERT_EQ(LogicsService_Initialize(), 0);
        logicsClient = ClientOn(LOGICS_SESSION_CHANNEL);
        alarmsClient = ClientOn(ALARMS_CHANNEL);
    }

    /* The reply {"code", "data"} to a request signed by signer (NULL:
     * unsigned), or "no answer". */
    std::string Request(wComSession *session, const char *method, const std::string &body, const char *signer)
    {
        json_t *document = Json(body);
        ComMessage *message = nullptr;
        EXPECT_EQ(wComSession_CreateJSONMessage(session, nullptr, ComMessage_Type_Request, method, document, &message),
                  0);
        json_decref(document);
        sessiontest::ReplyLog replies;
        // SendAs makes the client's stack speak as the signer and runs the clock while the
        // controller's challenge is answered. An unsigned request sets the sender back to the
        // plain client, since an earlier call may have left a signer's id on the device.
        if (signer)
            sessiontest::SendAs(session, signer, proven, [&] { Run(1000); });
        else
            session->device->deviceId = vmtest::UuidValue(vmtest::CLIENT);
        if (signer) {
            Auth_ClientKey *key = nullptr;
            EXPECT_EQ(Auth_Client_AddKey(signer, 0, &key), 0);
            EXPECT_EQ(wComSession_SendSignedMessage(session, &key->privateKey, message, 2000, 1,
                                                    sessiontest::ReplyLog::Callback, &replies), 0);
        } else {
            EXPECT_EQ(wComSession_SendMessage(session, message, 2000, 1, sessiontest::ReplyLog::Callback, &replies), 0);
        }
        // Ends as soon as a reply is in. Only a request that gets none uses the full 1500 ms.
        Run(1500, [&] { return !replies.replies.empty(); });
        // The reply log is a local of this function, so its callback must be removed before
        // returning; a late reply would otherwise write to a dead stack frame.
        wComSession_RemoveCallbacks(session, &replies);
        return replies.replies.empty() ? "no answer" : replies.replies[0];
    }
    static int Code(const std::string &reply)
    {
        json_t *document = json_loads(reply.c_str(), 0, nullptr);
        // Text that is not JSON, such as "no answer", becomes 1000, which no test expects, so
        // silence cannot pass for success. json_decref accepts the null document.
        int code = document ? (int)json_integer_value(json_object_get(document, "code")) : 1000;
        json_decref(document);
        return code;
    }
    /* The worker's steps, the program's task among them, for ms. */
    void Steps(uint64_t ms)
    {
        // Time moves in steps of 5 ms with one worker pass each, so Steps(3000) makes 600 passes.
        // A remainder is rounded up to a whole step.
        for (uint64_t i = 0; i < ms; i += 5) {
            clock.Advance(5);
            StateMachineWorker_Work(&clock.mono);
        }
    }
    static Logics *Container() { return g_LogicsService ? g_LogicsService->logics : nullptr; }
    std::string Install(const char *id, const std::string &program)
    {
        json_t *document = Json(program);
        // The result is returned as text, which is why the tests compare with "0" and "-4". The
        // document's reference is dropped here whether or not the call succeeded.
        int result = LogicsService_RegisterLogic(id, "Heating", document);
        json_decref(document);
        return std::to_string(result);
    }
};

} // namespace

TEST_F(LogicsServiceTest, AProgramIsInstalledAsADeviceWithItsPointsAndTaskAndRemovedWithThem)
{
    Start();
    const std::string program = EndToEndProgram(std::string(", \"id\": \"") + vmtest::DEV_A + "\"");
    ASSERT_EQ(Install(vmtest::DEV_A, program), "0");
    VirtualDevice *device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(vmtest::DEV_A, &device), 0);
    EXPECT_STREQ(device->model->modelId, "LOGIC");
    // The points are "In", "Out" and "Cond"; the inner blocks of the page add none.
    EXPECT_EQ(device->points.count, 3);
    EXPECT_EQ(LiveTasks(std::string("Logic/") + vmtest::DEV_A), 1);
    // Kept to show below that a refused second install leaves this very program in place.
    Logic *first = (Logic *)device->owner;
    ASSERT_NE(first, nullptr);

    // The device id is already taken, so the install fails with -4 and the container must still
    // hold one program.
    EXPECT_EQ(Install(vmtest::DEV_A, program), "-4");
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Logics", std::string("VirtualManager_CreateDevice(LOGIC/") +
                                                          vmtest::DEV_A + "): 1"));
    ASSERT_EQ(Container()->programs.count, 1);
    EXPECT_EQ(Container()->programs.head->data, first) << "the first program keeps running";

    EXPECT_EQ(LogicsService_UnregisterLogic(vmtest::DEV_A), 0);
    EXPECT_EQ(VirtualManager_GetDeviceByID(vmtest::DEV_A, &device), 1);
    EXPECT_EQ(Container()->programs.count, 0);
    EXPECT_EQ(LiveTasks(std::string("Logic/") + vmtest::DEV_A), 0);
    EXPECT_EQ(Alarms_Find(U(5).c_str()), nullptr) << "its alarm went with it";

    // Counted before the two failing calls: -2 for an id that is no longer there and -1 for null
    // must both leave the log as it is.
    int lines = log.CountTag("Logics");
    EXPECT_EQ(LogicsService_UnregisterLogic(vmtest::DEV_A), -2);
    EXPECT_EQ(LogicsService_UnregisterLogic(nullptr), -1);
    EXPECT_EQ(log.CountTag("Logics"), lines) << "an unknown id is no error";
}

TEST_F(LogicsServiceTest, RemovingTheDeviceDisposesItsProgramWhateverTheDocumentsId)
{
    Start();
    const struct {
        const char *name;
        // Extra text for the document, with the "id" in four variants. The device is installed as
        // DEV_A in each of them, so a removal that looked the program up by the document's id
        // would miss it in the last three.
        std::string more;
    } cases[] = {
        {"the device's id", std::string(", \"id\": \"") + vmtest::DEV_A + "\""},
        {"no id", ""},
        {"another id", std::string(", \"id\": \"") + vmtest::DEV_B + "\""},
        {"an id that does not parse", ", \"id\": \"zz\""},
    };
    // Each case installs DEV_A twice, once for each way of removal. As an id in use is refused
    // with -4, the next install returning "0" also shows that the last removal was complete.
    for (const auto &c : cases) {
        ASSERT_EQ(Install(vmtest::DEV_A, EndToEndProgram(c.more)), "0") << c.name;
        EXPECT_EQ(LogicsService_UnregisterLogic(vmtest::DEV_A), 0) << c.name;
        EXPECT_EQ(Container()->programs.count, 0) << c.name << ": by unregister";
        ASSERT_EQ(Install(vmtest::DEV_A, EndToEndProgram(c.more)), "0") << c.name;
        EXPECT_EQ(Code(Request(client, "delete", std::string("{\"id\": \"") + vmtest::DEV_A + "\"}", OWNER)), 0);
        EXPECT_EQ(Container()->programs.count, 0) << c.name << ": by a client's delete";
    }
}

TEST_F(LogicsServiceTest, CommitAnswersEveryAuthorizedSenderAndRefusesTheOthers)
{
    Start();
    ASSERT_NE(logicsClient, nullptr);
    ASSERT_EQ(Install(vmtest::DEV_A, EndToEndProgram(std::string(", \"id\": \"") + vmtest::DEV_A + "\"")), "0");
    // The bodies fail one step later each time, which fixes the order of the checks: version,
    // uuid, program, file. {"version": 2} has no uuid either but is answered with -1, and a uuid
    // that is a number counts as missing. The last uuid gets past the lookup and fails only at the
    // file.
    const struct {
        const char *body;
        const char *reply;
    } requests[] = {
        {R"J({"version": 2})J", R"J({"code":-1,"data":"Unknown request version!"})J"},
        {R"J({"version": 1})J", R"J({"code":-2,"data":"No uuid in request!"})J"},
        {R"J({"version": 1, "uuid": 5})J", R"J({"code":-2,"data":"No uuid in request!"})J"},
        {R"J({"version": 1, "uuid": "0a1b2c3d-0000-4000-8000-0000000000ff"})J",
         R"J({"code":-3,"data":"Failed to find app!"})J"},
        {R"J({"version": 1, "uuid": "0a1b2c3d-0000-4000-8000-00000000000a"})J",
         R"J({"code":-4,"data":"Failed to commit .save file!"})J"},
    };
    const struct {
        const char *name;
        const char *signer;
        bool allowed;
    } senders[] = {{"owner", OWNER, true}, {"shared user", SHARED, true}, {"stranger", STRANGER, false},
                   {"unsigned", nullptr, false}};
    for (const auto &s : senders) {
        for (const auto &r : requests) {
            clock.Advance(2000);    /* past the window of an earlier denial line */
            // A refused sender gets the bare -403 for all five bodies, so the reply does not tell
            // it whether the uuid belongs to a program.
            std::string reply = Request(logicsClient, "Commit", r.body, s.signer);
            EXPECT_EQ(reply, s.allowed ? r.reply : "{\"code\":-403}") << s.name << " " << r.body;
        }
        // An unknown method gets no reply even for the owner, so each of these requests waits out
        // the full time in Request.
        EXPECT_EQ(Request(logicsClient, "Save", R"J({"version": 1})J", s.signer), "no answer") << s.name;
    }
}

TEST_F(LogicsServiceTest, WithoutTheCloudNetworksDeviceThereIsNoSessionAndProgramsRunAllTheSame)
{
    vmtest::Gate::cloud = nullptr;
    Start();
    ASSERT_NE(Container(), nullptr);
    // The container exists without a session, so the client's "Commit" below has nobody to answer
    // it, even signed by the owner.
    EXPECT_EQ(Container()->session, nullptr);
    EXPECT_EQ(Request(logicsClient, "Commit", R"J({"version": 2})J", OWNER), "no answer");
    ASSERT_EQ(Install(vmtest::DEV_A, EndToEndProgram()), "0");
    // Points are reached through the device session, which does not depend on the service's own
    // session.
    EXPECT_EQ(Code(Request(client, "point", std::string("{\"cmd\": \"write\", \"id\": \"") + vmtest::DEV_A +
                                                ".In\", \"value\": \"DOUBLE(7.5)\"}", OWNER)), 0);
    // The write only sets "In"; the program must run before the value has passed the page and
    // reached "Out".
    Steps(3000);
    VirtualPoint *out = nullptr;
    ASSERT_EQ(VirtualManager_GetPoint((std::string(vmtest::DEV_A) + ".Out").c_str(), &out), 0);
    ComValue value;
    VirtualPoint_PeekValue(out, &value);
    EXPECT_EQ(vmtest::Str(value), "DOUBLE(7.5000)");
}

TEST_F(LogicsServiceTest, TheModelComesOnlyWithAWholeContainerAndGoesWithIt)
{
    /* A container that cannot be made registers no model. */
    WriteWholeFile("storage", "not a folder");
    // A plain file named "storage" stands where a folder is needed. The container fails with -4,
    // which is logged, and the service returns its own -3.
    EXPECT_EQ(LogicsService_Initialize(), -3);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Logics", "Failed to initialize Logics! Errorcode: -4"));
    EXPECT_EQ(VirtualManager_GetModel("LOGIC"), nullptr);
    // Without the model no device can be made, which gives the same -4 as an id already in use.
    EXPECT_EQ(Install(vmtest::DEV_A, EndToEndProgram()), "-4");
    // The failed service is disposed and the file removed, so that Start below begins anew and can
    // make its folder.
    LogicsService_Dispose();
    remove("storage");

    Start();
    VirtualManagerModel *model = VirtualManager_GetModel("LOGIC");
    ASSERT_NE(model, nullptr);
    // The model carries a plain pointer to the container, so it must not stay registered once the
    // container is gone.
    EXPECT_EQ(model->context, Container());
    EXPECT_EQ(model->selfManaged, 1);
    ASSERT_EQ(Install(vmtest::DEV_A, EndToEndProgram()), "0");

    /* A stop takes the model back: the device stays without its program,
     * and nothing a client does reaches the freed container. */
    ASSERT_EQ(LogicsService_Stop(nullptr), 0);
    EXPECT_EQ(VirtualManager_GetModel("LOGIC"), nullptr);
    EXPECT_EQ(LiveTasks(std::string("Logic/") + vmtest::DEV_A), 0);
    // With the model gone neither way of making a program works: the direct install gives -4 and
    // the client's create gives -2. The create is signed by the owner, so it is not refused for
    // lack of rights.
    EXPECT_EQ(Install(vmtest::DEV_B, EndToEndProgram()), "-4");
    EXPECT_EQ(Code(Request(client, "create", R"J({"model": "LOGIC", "name": "again", "data": {"version": 3, "block": []}})J",
                           OWNER)),
              -2);
    EXPECT_EQ(Code(Request(client, "delete", std::string("{\"id\": \"") + vmtest::DEV_A + "\"}", SHARED)), -403)
        << "the model's owner level stays with its devices";
    // The device left behind without a program can still be deleted by the owner, with no
    // container there to tell.
    EXPECT_EQ(Code(Request(client, "delete", std::string("{\"id\": \"") + vmtest::DEV_A + "\"}", OWNER)), 0);
    EXPECT_EQ(LogicsService_Start(nullptr), 0);
    EXPECT_EQ(Container(), nullptr) << "a start builds nothing";
}

/* The issue's end-to-end case: a client writes the program's points, a
 * value passes a nested page to an output point, a condition drives an
 * alarm the alarm engine shows; the owner's delete takes the device, its
 * points and its task, while a shared user may neither create nor delete. */
TEST_F(LogicsServiceTest, AClientDrivesAnInstalledProgramAndOnlyTheOwnerMayRemoveIt)
{
    Start();
    ASSERT_EQ(Install(vmtest::DEV_A, EndToEndProgram(std::string(", \"id\": \"") + vmtest::DEV_A + "\"")), "0");
    // Points are addressed as the device id, a dot and the point's name.
    auto point = [](const char *name) { return std::string(vmtest::DEV_A) + "." + name; };
    auto write = [&](const char *name, const char *value, const char *signer) {
        return Code(Request(client, "point",
                            "{\"cmd\": \"write\", \"id\": \"" + point(name) + "\", \"value\": \"" + value + "\"}",
                            signer));
    };
    EXPECT_EQ(write("In", "DOUBLE(21.5)", SHARED), 0);
    EXPECT_EQ(write("Cond", "BOOL(True)", OWNER), 0);
    // Sent after the 21.5 and before the program runs, so "Out" showing 21.5 below also proves
    // that the refused 99 was not stored.
    EXPECT_EQ(write("In", "DOUBLE(99)", STRANGER), -403);
    Steps(4000);

    json_t *got = Json(Request(client, "point", "{\"cmd\": \"get\", \"id\": \"" + point("Out") + "\"}", SHARED));
    // Text gives the value as JSON, so the expected string includes its quotation marks; the
    // double is printed with four decimals, 21.5 as 21.5000.
    EXPECT_EQ(Text(json_object_get(json_object_get(got, "data"), "value")), "\"DOUBLE(21.5000)\"");
    json_decref(got);

    json_t *alarms = Json(Request(alarmsClient, "list", "{}", SHARED));
    // A borrowed reference into alarms, so alarms is released only after the last check on listed.
    // It stays null if the list has no entry with the id of block 5.
    json_t *listed = nullptr;
    size_t index;
    json_t *entry;
    json_array_foreach(json_object_get(alarms, "data"), index, entry)
        if (Text(json_object_get(entry, "id")) == "\"" + U(5) + "\"")
            listed = entry;
    ASSERT_NE(listed, nullptr) << Text(alarms);
    EXPECT_EQ(Text(json_object_get(listed, "alarming")), "true") << Text(listed);
    EXPECT_EQ(Text(json_object_get(listed, "title")), "\"Dry run\"");
    json_decref(alarms);

    const std::string create = R"J({"model": "LOGIC", "id": "0a1b2c3d-0000-4000-8000-00000000000b", "name": "Other",
                                    "data": {"version": 3, "name": "Other", "block": []}})J";
    const std::string remove = std::string("{\"id\": \"") + vmtest::DEV_A + "\"}";
    EXPECT_EQ(Request(client, "create", create, SHARED), "{\"code\":-403}");
    EXPECT_EQ(Request(client, "delete", remove, SHARED), "{\"code\":-403}");
    VirtualDevice *device = nullptr;
    // The replies alone do not prove a refusal: the device of the refused create must be absent
    // and that of the refused delete still present.
    EXPECT_EQ(VirtualManager_GetDeviceByID(vmtest::DEV_B, &device), 1);
    EXPECT_EQ(VirtualManager_GetDeviceByID(vmtest::DEV_A, &device), 0);

    EXPECT_EQ(Code(Request(client, "delete", remove, OWNER)), 0);
    EXPECT_EQ(VirtualManager_GetDeviceByID(vmtest::DEV_A, &device), 1);
    VirtualPoint *gone = nullptr;
    // The point is looked up through its device, so a deleted device gives -3 here, while the
    // device lookup above gives 1.
    EXPECT_EQ(VirtualManager_GetPoint(point("Out").c_str(), &gone), -3);
    EXPECT_EQ(LiveTasks(std::string("Logic/") + vmtest::DEV_A), 0);
    EXPECT_EQ(Container()->programs.count, 0);
    EXPECT_EQ(Alarms_Find(U(5).c_str()), nullptr);

    // The body is the same one the shared user sent, so the signer alone makes the difference. The
    // new program has no blocks and still counts as one in the container.
    EXPECT_EQ(Code(Request(client, "create", create, OWNER)), 0) << "the owner may create one";
    EXPECT_EQ(Container()->programs.count, 1);
}
