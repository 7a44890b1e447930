/*
 * Tests a list of event hooks by registering probes and raising events on it. Each probe travels
 * as its hook's ctx; ProbeHook logs the label, runs the optional action and returns the stored
 * answer. Raise clears the shared log, raises one event and hands back the labels in call order
 * together with the folded answer. Actions change the list while an event is running, which is
 * where the order of calls and the lifetime of hooks matter most.
 */
#include "Libs/EventHooks/EventHooks.h"

#include <functional>
#include <set>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

/* A hook's context: its label for the call log, its answer, and what it
 * does when called. */
struct Probe {
    // The defaults let a vector of probes be sized first and filled in afterwards.
    Probe(const char *name = "", int value = 0) : label(name), answer(value) {}
    std::string label;
    int answer;
    std::function<void(EventHooks *, int)> action;
    // ProbeHook compares this with the hook it is handed, so it must be set before the first event
    // reaches the probe.
    EventHook *hook = nullptr;
};

std::vector<std::string> s_Log;
// Just the address matters: it shows that the data pointer reaches each hook unchanged.
int s_Data;

int ProbeHook(EventHooks *list, int event, EventHook *hook, void *data)
{
    Probe *probe = (Probe *)hook->ctx;
    EXPECT_EQ(hook, probe->hook);
    EXPECT_EQ(data, &s_Data);
    s_Log.push_back(probe->label);
    // The label is logged before the action runs, so a probe that unhooks itself still shows up,
    // and the labels of a nested event follow its own.
    if (probe->action)
        probe->action(list, event);
    return probe->answer;
}

struct EventHooksTest : ::testing::Test {
    EventHooks list;
    void SetUp() override
    {
        s_Log.clear();
        EXPECT_EQ(EventHooks_Initialize(&list, (uintptr_t)0x1234), 0);
    }
    void TearDown() override { EventHooks_Dispose(&list); }

    // The list keeps the probe's address as ctx, so a probe must not move while it is hooked.
    EventHook *Hook(Probe &probe, int32_t event = EVENTHOOKS_ALL_EVENTS)
    {
        probe.hook = event == EVENTHOOKS_ALL_EVENTS ? EventHooks_Hook(&list, &probe, ProbeHook)
                                                    : EventHooks_HookEvent(&list, event, &probe, ProbeHook);
        EXPECT_NE(probe.hook, nullptr);
        return probe.hook;
    }
    /* Raises the event; returns the labels called and the folded answer. */
    std::vector<std::string> Raise(int32_t event, int *result = nullptr)
    {
        // An action that raises a nested event calls EventHooks_NewEvent itself, because Raise
        // would wipe the labels logged so far.
        s_Log.clear();
        int r = EventHooks_NewEvent(&list, event, &s_Data);
        if (result)
            *result = r;
        return s_Log;
    }
    using Calls = std::vector<std::string>;
};

// Once a negative answer is seen, positive ones no longer count: 2, -1, 5, -3 folds to -3,
// although 5 is the largest. The pairs -2, 7 and 7, -2 show that order does not matter.
TEST_F(EventHooksTest, AnswerIsTheMostNegativeWhenAnyIsNegativeElseTheLargest)
{
    struct Case {
        std::vector<int> answers;
        int expected;
    } cases[] = {
        {{2, -1, 5, -3}, -3},
        {{0, 4, 1}, 4},
        {{}, 0},
        {{-2, 7}, -2},
        {{7, -2}, -2},
        {{-5, -1, -9, -4}, -9},
        {{3}, 3},
        {{0, 0}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.answers));
        // SetUp has already initialized the list, so it is emptied before each case starts it
        // afresh.
        EventHooks_Dispose(&list);
        EventHooks_Initialize(&list, 0);
        std::vector<Probe> probes(c.answers.size());
        for (size_t i = 0; i < probes.size(); i++) {
            probes[i].label = std::to_string(i);
            probes[i].answer = c.answers[i];
            Hook(probes[i], 7);
        }
        // 99 is no case's expected answer, so the case without hooks proves that 0 was really
        // stored.
        int result = 99;
        Calls calls = Raise(7, &result);
        EXPECT_EQ(result, c.expected);
        /* a refusal does not stop the others from hearing of the event */
        EXPECT_EQ(calls.size(), c.answers.size());
    }
}

TEST_F(EventHooksTest, HooksAreCalledForTheirEventOrForEveryEventInRegistrationOrder)
{
    Probe three{"three"}, all{"all"}, one{"one"}, explicitAll{"explicitAll"};
    Hook(three, 3);
    Hook(all);
    Hook(one, 1);
    Hook(explicitAll, 0x7fffffff);
    // A hook for all events carries this number as its event, so a hook given the number outright
    // hears 1, 3 and 5 too.
    EXPECT_EQ(all.hook->event, 0x7fffffff);
    EXPECT_EQ(Raise(1), Calls({"all", "one", "explicitAll"}));
    EXPECT_EQ(Raise(3), Calls({"three", "all", "explicitAll"}));
    EXPECT_EQ(Raise(5), Calls({"all", "explicitAll"}));
    EXPECT_EQ(list.owner, (uintptr_t)0x1234);
}

TEST_F(EventHooksTest, UnhookedAndDisposedHooksAreNoLongerCalled)
{
    Probe a{"a", 4}, b{"b", 6};
    Hook(a);
    Hook(b);
    EXPECT_EQ(EventHooks_Unhook(&list, b.hook), 0);
    int result = 0;
    EXPECT_EQ(Raise(2, &result), Calls({"a"}));
    EXPECT_EQ(result, 4);
    EventHooks_Dispose(&list);
    EXPECT_EQ(Raise(2, &result), Calls{});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(list.hooks.count, 0);
    /* the emptied list takes hooks again */
    Hook(b);
    EXPECT_EQ(Raise(2, &result), Calls({"b"}));
    EXPECT_EQ(result, 6);
}

TEST_F(EventHooksTest, HookWithoutAFunctionIsRefused)
{
    EXPECT_EQ(EventHooks_Hook(&list, nullptr, nullptr), nullptr);
    EXPECT_EQ(list.hooks.count, 0);
}

TEST_F(EventHooksTest, HookMayUnhookItselfOrOthersDuringAnEvent)
{
    struct Case {
        const char *name;
        int actor;                   /* the hook that unhooks */
        std::vector<int> victims;    /* what it unhooks, in order */
        // The labels logged by the event in which the unhooking happens, and by the next one.
        Calls during, after;
    } cases[] = {
        {"itself", 0, {0}, {"a", "b", "c", "d"}, {"b", "c", "d"}},
        {"the next one", 1, {2}, {"a", "b", "d"}, {"a", "b", "d"}},
        {"an earlier one", 2, {1}, {"a", "b", "c", "d"}, {"a", "c", "d"}},
        {"itself and the next one", 1, {1, 2}, {"a", "b", "d"}, {"a", "d"}},
        {"the last one, itself", 3, {3}, {"a", "b", "c", "d"}, {"a", "b", "c"}},
        {"itself twice", 1, {1, 1}, {"a", "b", "c", "d"}, {"a", "c", "d"}},
        {"every hook", 1, {0, 1, 2, 3}, {"a", "b"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EventHooks_Dispose(&list);
        EventHooks_Initialize(&list, 0);
        Probe p[4] = {{"a"}, {"b"}, {"c"}, {"d"}};
        for (Probe &probe : p)
            Hook(probe);
        std::vector<EventHook *> victims;
        for (int v : c.victims)
            victims.push_back(p[v].hook);
        p[c.actor].action = [victims](EventHooks *l, int) {
            // In the case "itself twice" the second call gets a hook already unhooked and must
            // still return 0, so the hook has to stay readable until the event ends.
            for (EventHook *hook : victims)
                EXPECT_EQ(EventHooks_Unhook(l, hook), 0);
        };
        EXPECT_EQ(Raise(1), c.during);
        // The set folds repeated victims: {1, 1} removes one hook and leaves 3, while {0, 1, 2, 3}
        // leaves 0.
        EXPECT_EQ(list.hooks.count, (int32_t)(4 - std::set<int>(c.victims.begin(), c.victims.end()).size()));
        // The action holds pointers to hooks that are gone by now, so it must not run in the
        // second event.
        p[c.actor].action = nullptr;
        EXPECT_EQ(Raise(1), c.after);
    }
}

TEST_F(EventHooksTest, DisposeDuringAnEventStopsTheRestAndFreesAfterIt)
{
    Probe a{"a"}, b{"b"}, c{"c"};
    Hook(a);
    Hook(b);
    Hook(c);
    b.action = [](EventHooks *l, int) { EventHooks_Dispose(l); };
    EXPECT_EQ(Raise(1), Calls({"a", "b"}));
    EXPECT_EQ(list.hooks.count, 0);
    EXPECT_EQ(Raise(1), Calls{});
}

TEST_F(EventHooksTest, HooksAddedDuringAnEventAreCalledInItWhenTheyMatch)
{
    Probe adder{"adder"}, matching{"matching"}, other{"other"};
    EventHooks *l = &list;
    adder.action = [&, l](EventHooks *, int) {
        // The adder runs again for event 5; without this guard both probes would be hooked twice.
        if (matching.hook)
            return;
        // The pointer is stored before the running event gets to the new hook, so the check in
        // ProbeHook holds.
        matching.hook = EventHooks_HookEvent(l, 4, &matching, ProbeHook);
        other.hook = EventHooks_HookEvent(l, 5, &other, ProbeHook);
    };
    Hook(adder);
    EXPECT_EQ(Raise(4), Calls({"adder", "matching"}));
    EXPECT_EQ(Raise(5), Calls({"adder", "other"}));
}

TEST_F(EventHooksTest, NestedEventOnTheSameListKeepsUnhookedHooksUntilTheOuterEventEnds)
{
    Probe outer{"outer"}, inner{"inner"}, victim{"victim"}, last{"last"};
    Hook(outer, 1);
    Hook(inner, 2);
    Hook(victim);
    Hook(last);
    inner.action = [&victim](EventHooks *l, int) { EventHooks_Unhook(l, victim.hook); };
    // Event 2 runs inside event 1. It calls inner, skips the victim just unhooked and calls last;
    // back in event 1, victim is skipped again and last is called a second time.
    outer.action = [](EventHooks *l, int) { EXPECT_EQ(EventHooks_NewEvent(l, 2, &s_Data), 0); };
    /* the inner event unhooks victim, which the outer event then skips */
    EXPECT_EQ(Raise(1), Calls({"outer", "inner", "last", "last"}));
    EXPECT_EQ(list.hooks.count, 3);
    outer.action = nullptr;
    EXPECT_EQ(Raise(1), Calls({"outer", "last"}));
}

} // namespace
