/* The service lifecycle: the registry's walk starts enabled services, each
 * running service's task calls its OnWork, and disposal stops them last
 * registered first; the documents under "apps", dynamic apps, and the
 * sessions of the registry and of each service as a client reaches them
 * through a second wCom stack. */
#include "../wCom/wComSessionTestSupport.h"

#include "Libs/File/File.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "CoreSessionFake.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_Events;
bool g_RefuseServiceTasks;      /* the worker makes no "Service" task while set */

}  // namespace

#define VEXA_CREATE_TASK_SYMBOL \
    "_Z29StateMachineWorker_CreateTaskPvPFiP16StateMachineTask" VEXA_CXX_UINT64 "EPKcS5_"

extern "C" StateMachineTask *RealCreateTask(void *ctx, StateMachineTaskFunc callback, const char *name,
                                            const char *text) __asm__("__real_" VEXA_CREATE_TASK_SYMBOL);
extern "C" StateMachineTask *WrapCreateTask(void *ctx, StateMachineTaskFunc callback, const char *name,
                                            const char *text) __asm__("__wrap_" VEXA_CREATE_TASK_SYMBOL);
extern "C" StateMachineTask *WrapCreateTask(void *ctx, StateMachineTaskFunc callback, const char *name,
                                            const char *text)
{
    if (g_RefuseServiceTasks && name && strcmp(name, "Service") == 0)
        return nullptr;
    return RealCreateTask(ctx, callback, name, text);
}

namespace {

struct Probe {
    std::string name;
    int startResult = 0;
    int workResult = 0;
    int works = 0;
    std::vector<std::string> configured;        /* what OnConfigure was offered */
    const char *answer = nullptr;               /* OnConfigure's answer; NULL: the offer */
    const char *registersOnStart = nullptr;     /* uuid of a service registered by OnStart */
};

int ProbeStart(void *ctx)
{
    Probe *probe = (Probe *)ctx;
    g_Events.push_back("start " + probe->name);
    if (probe->registersOnStart) {
        Service *late = nullptr;
        Services_Register(probe->registersOnStart, "Late", "0", 1, &late);
    }
    return probe->startResult;
}

int ProbeWork(void *ctx, uint64_t)
{
    Probe *probe = (Probe *)ctx;
    probe->works++;
    return probe->workResult;
}

json_t *ProbeConfigure(void *ctx, json_t *proposed)
{
    Probe *probe = (Probe *)ctx;
    char *text = json_dumps(proposed, JSON_COMPACT | JSON_SORT_KEYS);
    probe->configured.push_back(text ? text : "");
    free(text);
    return probe->answer ? json_loads(probe->answer, 0, nullptr) : json_deep_copy(proposed);
}

int ProbeMessage(void *ctx, ComMessage *, json_t *, json_t **reply, uint64_t)
{
    *reply = json_pack("{s:s}", "from", ((Probe *)ctx)->name.c_str());
    return 7;
}

int ProbeStop(void *ctx)
{
    g_Events.push_back("stop " + ((Probe *)ctx)->name);
    return 0;
}

class ServicesTest : public ::testing::Test {
protected:
    InTempDir work;
    coresession::Reset reset;
    void SetUp() override
    {
        g_Events.clear();
        StateMachineWorker_Initialize();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        EXPECT_EQ(Services_InitializeGlobal(), 1);
    }
    void TearDown() override
    {
        Services_DisposeGlobal();
        StateMachineWorker_Dispose();
    }

    Service *Add(const char *uuidText, Probe *probe, uint8_t enabled)
    {
        Service *service = nullptr;
        EXPECT_EQ(Services_Register(uuidText, probe->name.c_str(), "0000000", enabled, &service), 0);
        service->callbacks = {probe, ProbeStart, ProbeConfigure, ProbeMessage, ProbeWork, ProbeStop};
        return service;
    }

    /* Kept by the fixture: the services call them until TearDown. */
    Probe &NewProbe(const char *name)
    {
        probes.emplace_back();
        probes.back().name = name;
        return probes.back();
    }

    void Step(int count)
    {
        for (int i = 0; i < count; i++)
            StateMachineWorker_Work(nullptr);
    }

    TestClock clock;
    std::deque<Probe> probes;
};

const char *kFirst = "11111111-1111-4111-8111-111111111111";
const char *kSecond = "22222222-2222-4222-8222-222222222222";
const char *kLate = "33333333-3333-4333-8333-333333333333";

}  // namespace

TEST_F(ServicesTest, EnabledServicesStartInRegistrationOrderOnTheFirstWalk)
{
    Probe &a = NewProbe("a");
    Probe &b = NewProbe("b");
    Probe &off = NewProbe("off");
    Service *first = Add(kFirst, &a, 1);
    Service *disabled = Add("44444444-4444-4444-8444-444444444444", &off, 0);
    Service *second = Add(kSecond, &b, 1);
    Step(1);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"start a", "start b"}));
    EXPECT_EQ(first->running, 1);
    EXPECT_EQ(second->running, 1);
    EXPECT_EQ(disabled->running, 0);
    EXPECT_EQ(first->task != nullptr, true);
    EXPECT_EQ(std::string(first->task->name.text), "Service/a");
}

TEST_F(ServicesTest, AServiceRegisteredDuringTheWalkStartsInTheSameWalk)
{
    Probe &a = NewProbe("a");
    a.registersOnStart = kLate;
    Add(kFirst, &a, 1);
    Step(1);
    Service *late = nullptr;
    ASSERT_EQ(Services_Get(kLate, &late), 0);
    EXPECT_EQ(late->running, 1);
    EXPECT_EQ(Services_Get("55555555-5555-4555-8555-555555555555", &late), 1);
}

TEST_F(ServicesTest, OnWorkRunsEveryTurnOrOnceASecondWhenIdle)
{
    Probe &busy = NewProbe("busy");
    Probe &idle = NewProbe("idle");
    idle.workResult = 1;
    Add(kFirst, &busy, 1);
    Add(kSecond, &idle, 1);
    Step(1);                 /* the walk starts both */
    Step(30);
    EXPECT_GE(busy.works, 9);
    EXPECT_EQ(idle.works, 1);
    clock.Advance(1000);
    Step(30);
    EXPECT_EQ(idle.works, 2);
}

TEST_F(ServicesTest, AFailedStartIsRetriedAtTheNextWalk)
{
    Probe &a = NewProbe("a");
    a.startResult = -5;
    Service *service = Add(kFirst, &a, 1);
    Step(3);
    EXPECT_EQ(service->running, 0);
    EXPECT_EQ(g_Events.size(), 1u);
    a.startResult = 0;
    clock.Advance(1000);
    Step(3);
    EXPECT_EQ(service->running, 1);
    EXPECT_EQ(g_Events.size(), 2u);
}

TEST_F(ServicesTest, DisposalStopsTheLastRegisteredFirst)
{
    Probe &a = NewProbe("a");
    Probe &b = NewProbe("b");
    Probe &c = NewProbe("c");
    Add(kFirst, &a, 1);
    Add(kSecond, &b, 1);
    Add(kLate, &c, 1);
    Step(1);
    g_Events.clear();
    Services_DisposeGlobal();
    EXPECT_EQ(g_Events, (std::vector<std::string>{"stop c", "stop b", "stop a"}));
    EXPECT_EQ(g_Services, nullptr);
    EXPECT_EQ(Services_GetList(), nullptr);
}

TEST_F(ServicesTest, EnableAndDisableActAtOnce)
{
    Probe &a = NewProbe("a");
    Service *service = Add(kFirst, &a, 0);
    EXPECT_EQ(Service_Enable(service), 0);
    EXPECT_EQ(service->running, 1);
    EXPECT_EQ(Service_Disable(service), 0);
    EXPECT_EQ(service->running, 0);
    EXPECT_EQ(service->task, nullptr);
    EXPECT_EQ(g_Events, (std::vector<std::string>{"start a", "stop a"}));
    EXPECT_EQ(Service_Enable(nullptr), -1);
}

TEST_F(ServicesTest, RegistrationRefusesAnInvalidUuidAndCutsLongTexts)
{
    Service *service = nullptr;
    EXPECT_EQ(Services_Register("not-a-uuid", "x", "0", 1, &service), -1);
    EXPECT_EQ(service, nullptr);
    std::string longName(100, 'n');
    ASSERT_EQ(Services_Register(kFirst, longName.c_str(), "01234567890123456789", 1, &service), 0);
    EXPECT_EQ(strlen(service->name), SERVICE_NAME_MAX);
    EXPECT_EQ(strlen(service->icon), SERVICE_ICON_MAX);
    EXPECT_EQ(Services_GetList()->count, 1);
    EXPECT_EQ(Services_Unregister(service), 0);
    EXPECT_EQ(Services_GetList()->count, 0);
}

namespace {

std::string Document(const char *uuidText)
{
    return ReadWholeFile(std::string("apps/") + uuidText + "/config.json");
}

std::string Compact(json_t *value)
{
    char *text = value ? json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS) : nullptr;
    std::string out = text ? text : "";
    free(text);
    return out;
}

std::string CompactFile(const char *uuidText)
{
    json_t *document = json_loads(Document(uuidText).c_str(), 0, nullptr);
    std::string out = Compact(document);
    json_decref(document);
    return out;
}

void WriteDocument(const char *uuidText, const std::string &text)
{
    mkdir("apps", 0777);
    mkdir((std::string("apps/") + uuidText).c_str(), 0777);
    WriteWholeFile(std::string("apps/") + uuidText + "/config.json", text);
}

int FailingSync(int)
{
    errno = EIO;
    return -1;
}

}  // namespace

TEST_F(ServicesTest, ANewServiceGetsItsFolderAndDefaultDocumentWrittenWhole)
{
    Probe &a = NewProbe("a");
    Add(kFirst, &a, 1);
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{},\"enabled\":true,\"version\":1}");
    EXPECT_NE(access((std::string("apps/") + kFirst + "/config.json.tmp").c_str(), F_OK), 0);
    Step(1);
    EXPECT_EQ(a.configured, (std::vector<std::string>{"{}"})) << "the stored settings are applied at start";
}

/* What a stored document makes of a service registered enabled by default. */
TEST_F(ServicesTest, StoredDocumentsDecideTheStateAndKeepTheirSettings)
{
    struct Case {
        const char *stored;
        uint8_t enabled;
        const char *after;      /* the document on disk afterwards */
    } cases[] = {
        {"{\"version\":1,\"enabled\":false,\"app\":{\"x\":1}}", 0, "{\"app\":{\"x\":1},\"enabled\":false,\"version\":1}"},
        {"{\"enabled\":false,\"app\":{\"x\":1}}", 0, "{\"app\":{\"x\":1},\"enabled\":false}"},
        /* No readable "enabled": the default, and the settings survive the rewrite. */
        {"{\"version\":1,\"app\":{\"x\":1}}", 1, "{\"app\":{\"x\":1},\"enabled\":true,\"version\":1}"},
        {"{\"version\":1,\"enabled\":\"no\",\"app\":{\"x\":1}}", 1, "{\"app\":{\"x\":1},\"enabled\":true,\"version\":1}"},
        {"{\"version\":2,\"enabled\":false,\"app\":{\"x\":1}}", 1, "{\"app\":{},\"enabled\":true,\"version\":1}"},
        {"{\"version\":1,", 1, "{\"app\":{},\"enabled\":true,\"version\":1}"},
        {"[1]", 1, "{\"app\":{},\"enabled\":true,\"version\":1}"},
    };
    for (const Case &c : cases) {
        Services_DisposeGlobal();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        WriteDocument(kFirst, c.stored);
        Probe &a = NewProbe("a");
        Service *service = Add(kFirst, &a, 1);
        EXPECT_EQ(service->enabled, c.enabled) << c.stored;
        EXPECT_EQ(CompactFile(kFirst), c.after) << c.stored;
    }
}

TEST_F(ServicesTest, WriteConfigMergesAndTheSameContentIsNotWrittenAgain)
{
    WriteDocument(kFirst, "{\"version\":1,\"enabled\":false,\"app\":{\"b\":2}}");
    Probe &a = NewProbe("a");
    Service *service = Add(kFirst, &a, 1);
    json_t *change = json_pack("{s:i}", "a", 1);
    EXPECT_EQ(Service_UpdateConfig(service, change), 0);
    json_decref(change);
    EXPECT_EQ(a.configured.back(), "{\"a\":1,\"b\":2}");
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{\"a\":1,\"b\":2},\"enabled\":false,\"version\":1}");

    /* The same settings in another key order: nothing is written. */
    const std::string marked = "{\"version\":1,\"enabled\":false,\"app\":{\"a\":1,\"b\":2},\"mark\":1}";
    WriteDocument(kFirst, marked);
    a.answer = "{\"b\":2,\"a\":1}";
    json_t *proposed = json_pack("{s:i}", "c", 3);
    EXPECT_EQ(Service_SetConfig(service, proposed), 1);
    json_decref(proposed);
    EXPECT_EQ(Document(kFirst), marked);

    a.answer = "[]";
    service->callbacks.OnConfigure = nullptr;
    EXPECT_EQ(Service_SetConfig(service, nullptr), -1);
    EXPECT_EQ(Service_UpdateConfig(service, nullptr), -1);
}

TEST_F(ServicesTest, AStoppedServiceStartsAgainAndRunsAgain)
{
    Probe &a = NewProbe("a");
    Service *service = Add(kFirst, &a, 1);
    Step(5);
    int before = a.works;
    ASSERT_GT(before, 0);
    EXPECT_EQ(Service_Disable(service), 0);
    EXPECT_EQ(service->task, nullptr);
    Step(5);
    EXPECT_EQ(a.works, before);
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{},\"enabled\":false,\"version\":1}");
    EXPECT_EQ(Service_Enable(service), 0);
    ASSERT_NE(service->task, nullptr);
    Step(5);
    EXPECT_GT(a.works, before) << "the new task runs OnWork";
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{},\"enabled\":true,\"version\":1}");
}

TEST_F(ServicesTest, AServiceWhoseTaskCannotBeMadeIsStoppedAgain)
{
    Probe &a = NewProbe("a");
    Service *service = Add(kFirst, &a, 0);
    g_RefuseServiceTasks = true;
    EXPECT_EQ(Service_Start(service), -2);
    g_RefuseServiceTasks = false;
    EXPECT_EQ(g_Events, (std::vector<std::string>{"start a", "stop a"})) << "its OnStop undid the start";
    EXPECT_EQ(service->running, 0);
    EXPECT_EQ(Service_Start(service), 0) << "and a later start works";
    EXPECT_NE(service->task, nullptr);
}

TEST_F(ServicesTest, AFailedSaveStillSwitchesTheService)
{
    Probe &a = NewProbe("a");
    Service *service = Add(kFirst, &a, 1);
    Step(1);
    g_File_Sync = FailingSync;
    EXPECT_EQ(Service_Disable(service), -2);
    g_File_Sync = fsync;
    EXPECT_EQ(service->enabled, 0);
    EXPECT_EQ(service->running, 0);
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{},\"enabled\":true,\"version\":1}") << "the old document stays whole";
}

TEST_F(ServicesTest, DynamicAppsAreRegisteredFromTheirDocuments)
{
    Services_DisposeGlobal();
    WriteDocument(kFirst, "{\"version\":1,\"dynamic\":true,\"enabled\":true,\"app\":{\"name\":\"Heating\"}}");
    WriteDocument(kSecond, "{\"version\":1,\"dynamic\":true,\"enabled\":false,\"app\":{\"name\":\"Off\"}}");
    WriteDocument(kLate, "{\"version\":1,\"enabled\":true,\"app\":{\"name\":\"Plain\"}}");
    WriteDocument("44444444-4444-4444-8444-44444444444X", "{\"dynamic\":true,\"enabled\":true}");
    WriteDocument("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA", "{\"dynamic\":true,\"enabled\":true,\"app\":{}}");
    ASSERT_EQ(Services_InitializeGlobal(), 0);
    std::vector<std::string> found;
    for (LinkedListNode *node = Services_GetList()->head; node; node = node->next) {
        Service *service = (Service *)node->data;
        found.push_back(std::string(service->uuid.text) + " " + service->name + " " + service->icon);
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"11111111-1111-4111-8111-111111111111 Heating @",
                                               "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa No Name @"}));
}

/* A client on a second stack talks to the registry's session and to one
 * service's session, both spawned from a core session of the test's. */
class ServiceSessionTest : public ServicesTest {
protected:
    struct Keys {
        keyrecord::Place place;
        sessiontest::AuthReset authReset;
        Keys()
        {
            sessiontest::InstallKeyPair(sessiontest::ID_ASKER, keyrecord::Key(2048, 0));
            sessiontest::InstallKeyPair(sessiontest::ID_ANSWER, keyrecord::Key(2048, 1));
        }
    };

    void SetUp() override
    {
        ComValue function = sessiontest::Value("STRING(Core)");
        ASSERT_EQ(0, wComDevice_CreateSession(pair.b.device, nullptr, &function, nullptr, nullptr, &core));
        coresession::core = core;
        ServicesTest::SetUp();
        ASSERT_NE(g_Services->session, nullptr);
    }
    void TearDown() override
    {
        for (wComSession *client : clients)
            wComDevice_DestroySession(pair.a.device, client);
        /* The auth client's task lives on the worker the base tears down. */
        Auth_Client_DisposeGlobal();
        ServicesTest::TearDown();
        wComDevice_DestroySession(pair.b.device, core);
    }

    wComSession *Client(const char *channelText, bool encrypted)
    {
        ComValue function = sessiontest::Value("STRING(Core)"), channel = sessiontest::Value(channelText);
        ComValue remote = sessiontest::UuidValue(sessiontest::ID_ANSWER);
        wComSession *client = nullptr;
        EXPECT_EQ(0, wComDevice_CreateSession(pair.a.device, nullptr, &function, &channel, &remote, &client));
        clients.push_back(client);
        if (encrypted) {
            EXPECT_EQ(0, wComSession_Encrypt(client));
            pair.Run(clock, 3000, [&] { return client->encryptState == wComSessionEncrypt_CHILD; });
            EXPECT_EQ(wComSessionEncrypt_CHILD, client->encryptState);
        }
        return client;
    }

    /* One request and the reply it got ("" none). */
    std::string Ask(wComSession *client, const char *method, const char *body = "{}")
    {
        json_t *document = json_loads(body, 0, nullptr);
        ComMessage *message = nullptr;
        EXPECT_EQ(0, wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method, document, &message));
        json_decref(document);
        sessiontest::ReplyLog log;
        EXPECT_EQ(0, wComSession_SendMessage(client, message, 2000, 1, sessiontest::ReplyLog::Callback, &log));
        pair.Run(clock, 300, [&] { return !log.replies.empty(); });
        return log.replies.empty() ? "" : log.replies[0];
    }

    Keys keys;
    sessiontest::SocketPair pair{sessiontest::ID_ASKER, sessiontest::ID_ANSWER};
    wComSession *core = nullptr;
    std::vector<wComSession *> clients;
};

TEST_F(ServiceSessionTest, TheRegistryListsEnablesAndDisablesAtTheRightLevel)
{
    Probe &a = NewProbe("a");
    Probe &gated = NewProbe("gated");
    Probe &controller = NewProbe("controller");
    Add(kFirst, &a, 1);
    Add(kSecond, &gated, 0)->ownerGated = 1;
    Add("b3c99a29-8a48-4cd1-8236-475447509b44", &controller, 1);
    Step(5);
    wComSession *client = Client("STRING(Services)", false);

    EXPECT_EQ(Ask(client, "list"),
              "{\"code\":0,\"data\":[{\"enabled\":true,\"icon\":\"0000000\",\"id\":\"11111111-1111-4111-8111-111111111111\","
              "\"name\":\"a\"},{\"enabled\":false,\"icon\":\"0000000\",\"id\":\"22222222-2222-4222-8222-222222222222\","
              "\"name\":\"gated\"},{\"enabled\":true,\"icon\":\"0000000\",\"id\":\"b3c99a29-8a48-4cd1-8236-475447509b44\","
              "\"name\":\"controller\"}]}");
    EXPECT_EQ(Ask(client, "Discover"), "{\"code\":0,\"data\":{}}");
    EXPECT_EQ(Ask(client, "enable", "{\"id\":\"22222222-2222-4222-8222-222222222222\"}"), "{\"code\":-403}");
    EXPECT_EQ(CompactFile(kSecond), "{\"app\":{},\"enabled\":false,\"version\":1}") << "nothing changed";
    EXPECT_EQ(Ask(client, "disable", "{\"id\":\"b3c99a29-8a48-4cd1-8236-475447509b44\"}"),
              "{\"code\":-4,\"data\":\"The controller service cannot be disabled\"}");
    EXPECT_EQ(Ask(client, "disable", "{\"id\":\"55555555-5555-4555-8555-555555555555\"}"), "{\"code\":-2}");
    EXPECT_EQ(Ask(client, "disable", "{}"), "{\"code\":-1}");
    EXPECT_EQ(Ask(client, "disable", "{\"id\":\"11111111-1111-4111-8111-111111111111\"}"),
              "{\"code\":0,\"data\":{\"enabled\":false,\"id\":\"11111111-1111-4111-8111-111111111111\"}}");
    ASSERT_FALSE(g_Events.empty());
    EXPECT_EQ(g_Events.back(), "stop a");

    coresession::grantedScope = 1;
    EXPECT_EQ(Ask(client, "enable", "{\"id\":\"22222222-2222-4222-8222-222222222222\"}"),
              "{\"code\":0,\"data\":{\"enabled\":true,\"id\":\"22222222-2222-4222-8222-222222222222\"}}");
    ASSERT_FALSE(g_Events.empty());
    EXPECT_EQ(g_Events.back(), "start gated");
    EXPECT_EQ(Ask(client, "disable", "{\"id\":\"b3c99a29-8a48-4cd1-8236-475447509b44\"}"),
              "{\"code\":-4,\"data\":\"The controller service cannot be disabled\"}")
        << "not even an owner switches the controller off from outside";

    coresession::grantedScope = -1;
    EXPECT_EQ(Ask(client, "list"), "{\"code\":-403}");
}

TEST_F(ServiceSessionTest, AServiceSessionTakesOnlyDecryptedAuthorizedRequests)
{
    Probe &a = NewProbe("a");
    Service *service = Add(kFirst, &a, 1);
    WriteDocument(kFirst, "{\"version\":1,\"enabled\":true,\"app\":{\"b\":2}}");
    ASSERT_EQ(Service_LoadConfig(service), 0);

    wComSession *plain = Client("UUID(11111111-1111-4111-8111-111111111111)", false);
    EXPECT_EQ(Ask(plain, "read_config"), "{\"code\":-1}") << "a plain request is refused";

    wComSession *client = Client("UUID(11111111-1111-4111-8111-111111111111)", true);
    EXPECT_EQ(Ask(client, "read_config"), "{\"code\":0,\"data\":{\"b\":2}}");
    EXPECT_EQ(Ask(client, "write_config", "{\"a\":1}"), "{\"code\":0,\"data\":{\"a\":1,\"b\":2}}");
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{\"a\":1,\"b\":2},\"enabled\":true,\"version\":1}");
    EXPECT_EQ(Ask(client, "own"), "{\"code\":7,\"data\":{\"from\":\"a\"}}");

    service->ownerGated = 1;
    EXPECT_EQ(Ask(client, "read_config"), "{\"code\":-403}");
    service->publicMethod = "own";
    coresession::grantedScope = -1;
    EXPECT_EQ(Ask(client, "own"), "{\"code\":7,\"data\":{\"from\":\"a\"}}") << "the public method skips the check";
    EXPECT_EQ(Ask(client, "write_config", "{\"a\":2}"), "{\"code\":-403}");
    EXPECT_EQ(CompactFile(kFirst), "{\"app\":{\"a\":1,\"b\":2},\"enabled\":true,\"version\":1}");
}
