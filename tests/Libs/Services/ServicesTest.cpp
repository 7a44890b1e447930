/* The service lifecycle: the registry's walk starts enabled services, each
 * running service's task calls its OnWork, and disposal stops them last
 * registered first. */
#include "Libs/Services/Services.h"

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_Events;

struct Probe {
    std::string name;
    int startResult = 0;
    int workResult = 0;
    int works = 0;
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

int ProbeStop(void *ctx)
{
    g_Events.push_back("stop " + ((Probe *)ctx)->name);
    return 0;
}

class ServicesTest : public ::testing::Test {
protected:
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
        service->callbacks = {probe, ProbeStart, nullptr, nullptr, ProbeWork, ProbeStop};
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

TEST_F(ServicesTest, RequestsAreRefusedWhileThereAreNoSessions)
{
    json_t *reply = nullptr;
    EXPECT_EQ(Services_JSONMessageReceived(g_Services, nullptr, nullptr, &reply, 0), -403);
    EXPECT_EQ(Service_MessageReceived(nullptr, nullptr, nullptr, &reply, 0), -403);
    EXPECT_EQ(reply, nullptr);
}
