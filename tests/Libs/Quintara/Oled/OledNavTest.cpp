/*
 * Drives the page navigation stack and the PIN dial directly through their C functions, with no
 * canvas or service involved. A fixture backs the navigation's callback port with an in-memory
 * page table, so a test changes what navigation sees by editing that table between calls. Input
 * arrives as knob steps, button edges and ticks that carry their own millisecond times, which
 * means no clock is needed. The asserts then read the depth, scroll, focus and entry fields of the
 * structs. The dial test needs no pages and runs without the fixture.
 */
#include "Libs/Quintara/Oled/OledNav.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

/* Pages as navigation sees them through its port. */
struct FakePage {
    // Scrolling stops at height minus 64, so a page with this default height has nothing to
    // scroll.
    int height = 64;
    std::vector<OledRect> focusable;
    // links[n] belongs to focusable[n]. This list may be the shorter one: Link answers nullptr for
    // an index past its end.
    std::vector<std::string> links;
};

struct FakePages {
    std::map<std::string, FakePage> pages;
    std::vector<std::string> home;

    // The port carries its context as void *. Port() stores this object there, and each callback
    // gets it back through this cast.
    static FakePages *Of(void *c) { return (FakePages *)c; }
    static int Exists(void *c, const char *id) { return Of(c)->pages.count(id) > 0; }
    static int32_t Focusable(void *c, const char *id)
    {
        auto it = Of(c)->pages.find(id);
        return it == Of(c)->pages.end() ? 0 : (int32_t)it->second.focusable.size();
    }
    static int32_t Height(void *c, const char *id)
    {
        auto it = Of(c)->pages.find(id);
        return it == Of(c)->pages.end() ? 64 : it->second.height;
    }
    // Returns 0 and leaves *out untouched for an unknown page or an index outside the list.
    static int Bounds(void *c, const char *id, int32_t n, OledRect *out)
    {
        auto it = Of(c)->pages.find(id);
        if (it == Of(c)->pages.end() || n < 0 || n >= (int32_t)it->second.focusable.size())
            return 0;
        *out = it->second.focusable[n];
        return 1;
    }
    // The result points into the string held by the table, so it is valid only until that entry is
    // changed or erased.
    static const char *Link(void *c, const char *id, int32_t n)
    {
        auto it = Of(c)->pages.find(id);
        if (it == Of(c)->pages.end() || n < 0 || n >= (int32_t)it->second.links.size() || it->second.links[n].empty())
            return nullptr;
        return it->second.links[n].c_str();
    }
    static int32_t HomeCount(void *c) { return (int32_t)Of(c)->home.size(); }
    static const char *HomeAt(void *c, int32_t i)
    {
        return i >= 0 && i < (int32_t)Of(c)->home.size() ? Of(c)->home[i].c_str() : nullptr;
    }
    // The initialiser is positional, so its order has to follow the members of OledNavPort. It
    // stores this, so the FakePages must stay in place for as long as the port is used.
    OledNavPort Port() { return {this, Exists, Focusable, Height, Bounds, Link, HomeCount, HomeAt}; }
};

struct NavTest : ::testing::Test {
    FakePages pages;
    OledNav nav;
    void SetUp() override
    {
        for (const char *id : {"a", "b", "c", "d"})
            pages.pages[id] = FakePage();
        OledNavPort port = pages.Port();
        OledNav_Initialize(&nav, &port);
    }
    // Copies the ids from the bottom of the stack to the top, so that a test can compare the whole
    // path in one assert.
    std::vector<std::string> Stack() const
    {
        std::vector<std::string> s;
        for (int i = 0; i < nav.depth; i++)
            s.push_back(nav.stack[i]);
        return s;
    }
};

TEST_F(NavTest, PushesAreBoundedAndKnownPagesOnly)
{
    EXPECT_EQ(OledNav_CurrentPageId(&nav), nullptr);
    OledNav_Push(&nav, "nope");
    EXPECT_EQ(nav.depth, 0);
    // Alternating ids show what happens at the limit: i = 0 pushes "b", i = 15 pushes "a" and
    // fills the stack, i = 16 brings "b" again. Had the last push replaced the top, the current
    // page would be "b".
    for (int i = 0; i < 17; i++)
        OledNav_Push(&nav, i % 2 ? "a" : "b");
    EXPECT_EQ(nav.depth, OLEDNAV_DEPTH_MAX);
    EXPECT_STREQ(OledNav_CurrentPageId(&nav), "a") << "the seventeenth push (\"b\") was ignored";
    std::string longId(40, 'x');
    // Both the 40-character id and its first 36 characters exist as pages, so the push finds a
    // page whichever of the two is looked up. The current id then shows the cut.
    pages.pages[longId] = FakePage();
    pages.pages[longId.substr(0, 36)] = FakePage();
    OledNav_PopToHome(&nav);
    OledNav_Push(&nav, longId.c_str());
    EXPECT_EQ(std::string(OledNav_CurrentPageId(&nav)), longId.substr(0, 36));
    // A non-zero first argument means very long even with 0 ms held. Otherwise the time decides,
    // and both limits are inclusive: 600 is already long, 2000 already very long.
    EXPECT_EQ(OledNav_ClassifyPress(1, 0), OLEDNAV_PRESS_VERY_LONG);
    EXPECT_EQ(OledNav_ClassifyPress(0, 2000), OLEDNAV_PRESS_VERY_LONG);
    EXPECT_EQ(OledNav_ClassifyPress(0, 1999), OLEDNAV_PRESS_LONG);
    EXPECT_EQ(OledNav_ClassifyPress(0, 600), OLEDNAV_PRESS_LONG);
    EXPECT_EQ(OledNav_ClassifyPress(0, 599), OLEDNAV_PRESS_SHORT);
}

TEST_F(NavTest, HoldingStepsBackAt600AndHomeAt2000WithoutWaitingForTheRelease)
{
    OledNav_Push(&nav, "a");
    OledNav_Push(&nav, "b");
    OledNav_Push(&nav, "c");
    uint64_t down = 100000;
    OledNav_OnButtonDown(&nav, down);
    std::vector<int> depths;
    // Ticks come every 10 ms for 2500 ms, and depths records changes only. {3, 2, 0} therefore
    // means one step back, one jump home and no repeats while the button stays down.
    for (uint64_t t = down; t <= down + 2500; t += 10) {
        OledNav_OnButtonTick(&nav, t);
        if (depths.empty() || depths.back() != nav.depth)
            depths.push_back(nav.depth);
        if (t == down + 590) {
            EXPECT_EQ(nav.depth, 3);
        } else if (t == down + 600 || t == down + 1990) {
            EXPECT_EQ(nav.depth, 2);
        }
    }
    EXPECT_EQ(depths, std::vector<int>({3, 2, 0}));
    // This page is pushed while the button is still held. If the release after 2500 ms were
    // classified afresh as very long, it would empty the stack again and the depth would be 0.
    OledNav_Push(&nav, "a");
    OledNav_OnButtonUp(&nav, down + 2500);
    EXPECT_EQ(nav.depth, 1) << "the release of a press that acted does nothing";
}

TEST_F(NavTest, ReleaseClassifiesUnactedPresses)
{
    pages.pages["a"].focusable = {{0, 0, 10, 10}};
    pages.pages["a"].links = {"b"};
    pages.home = {"a"};
    // Each case starts from the stack {a, b}. 100 ms follows the link of "b" to itself and stacks
    // it twice, 700 ms goes back to "a", and 2100 ms empties the stack.
    struct Case {
        uint64_t held;
        std::vector<std::string> after;
    } cases[] = {{100, {"a", "b", "b"}}, {700, {"a"}}, {2100, {}}};
    for (const Case &c : cases) {
        pages.pages["b"].focusable = {{0, 0, 4, 4}};
        pages.pages["b"].links = {"b"};
        OledNav_PopToHome(&nav);
        OledNav_OnButton(&nav, OLEDNAV_PRESS_SHORT);   /* home: the selected pinned page */
        OledNav_OnButton(&nav, OLEDNAV_PRESS_SHORT);   /* its focused link */
        OledNav_OnButtonDown(&nav, 1000);
        OledNav_OnButtonUp(&nav, 1000 + c.held);   /* no tick in between: classified at the release */
        EXPECT_EQ(Stack(), c.after) << c.held;
        pages.pages["b"] = FakePage();
    }
    /* A Button without link opens nothing. */
    OledNav_PopToHome(&nav);
    OledNav_Push(&nav, "c");
    pages.pages["c"].focusable = {{0, 0, 4, 4}};
    pages.pages["c"].links = {""};
    OledNav_OnButton(&nav, OLEDNAV_PRESS_SHORT);
    EXPECT_EQ(nav.depth, 1);
}

TEST_F(NavTest, KnobScrollsPagesAndMovesFocusIntoView)
{
    // Without focusable elements a knob step scrolls 8 rows. The limit is 100 - 64 = 36, so the
    // fifth step goes from 32 to 36 instead of 40, and four steps back give 36 - 32 = 4.
    pages.pages["tall"].height = 100;
    OledNav_Push(&nav, "tall");
    std::vector<int> scrolls;
    for (int i = 0; i < 6; i++) {
        OledNav_OnRotary(&nav, 1);
        scrolls.push_back(nav.scroll);
    }
    EXPECT_EQ(scrolls, std::vector<int>({8, 16, 24, 32, 36, 36}));
    OledNav_OnRotary(&nav, -4);
    EXPECT_EQ(nav.scroll, 4);

    FakePage &f = pages.pages["form"];
    f.height = 120;
    // The elements cover rows 2 to 11, 70 to 81 and 110 to 119. Scrolling moves only as far as the
    // focused one needs: for the second, its end at 82 less 64 visible rows gives 18.
    f.focusable = {{0, 2, 10, 10}, {0, 70, 10, 12}, {0, 110, 10, 10}};
    OledNav_Push(&nav, "form");
    EXPECT_EQ(nav.focus, 0);
    OledNav_OnRotary(&nav, 1);
    EXPECT_EQ(nav.focus, 1);
    EXPECT_EQ(nav.scroll, 18) << "rows 70 to 81 brought into view";
    // Four steps from index 1 stop at the last index, 2; the focus does not wrap round.
    OledNav_OnRotary(&nav, 4);
    EXPECT_EQ(nav.focus, 2);
    EXPECT_EQ(nav.scroll, 56) << "clamped to 120 - 64";
    OledNav_OnRotary(&nav, -1);
    EXPECT_EQ(nav.scroll, 56) << "rows 70 to 81 are in view: the scroll stays";
    OledNav_OnRotary(&nav, -4);
    EXPECT_EQ(nav.focus, 0);
    EXPECT_EQ(nav.scroll, 2) << "its top";

    /* At home the selection is clamped; without pinned pages it stays 0. */
    OledNav_PopToHome(&nav);
    // Cleared by hand, so that a non-zero value afterwards can only come from the knob step. A
    // turn that changes nothing must not ask for a redraw.
    nav.redraw = 0;
    OledNav_OnRotary(&nav, 3);
    EXPECT_EQ(nav.homeIndex, 0);
    EXPECT_EQ(nav.redraw, 0);
    // The home list grows after navigation was initialised, so the count has to be read through
    // the port at each turn. Four steps from 0 stop at index 2.
    pages.home = {"a", "b", "c"};
    OledNav_OnRotary(&nav, 4);
    EXPECT_EQ(nav.homeIndex, 2);
    OledNav_OnRotary(&nav, -1);
    EXPECT_EQ(nav.homeIndex, 1);
}

TEST_F(NavTest, RemovalCutsTheStackAtThePageAndPopsMissingPages)
{
    // The cut is made at the topmost occurrence: removing "a" from {a, b, a, c} leaves {a, b}. If
    // the page then on top is unknown to the port it goes too, so removing "c" with "b" gone
    // leaves {a}. An id that is not on the stack changes nothing.
    struct Case {
        std::vector<std::string> stack;
        std::string removed;
        std::vector<std::string> gone;      /* pages the port no longer knows */
        std::vector<std::string> after;
    } cases[] = {
        {{"a", "b", "c"}, "b", {}, {"a"}},
        {{"a", "b", "c"}, "c", {}, {"a", "b"}},
        {{"a", "b", "a", "c"}, "a", {}, {"a", "b"}},
        {{"a", "b", "c"}, "c", {"b"}, {"a"}},
        {{"a", "b"}, "z", {}, {"a", "b"}},
    };
    for (const Case &c : cases) {
        OledNav_PopToHome(&nav);
        for (const std::string &id : c.stack)
            OledNav_Push(&nav, id.c_str());
        // Erased only after the pushes, because a push of an unknown page is ignored.
        for (const std::string &id : c.gone)
            pages.pages.erase(id);
        OledNav_ReconcileAfterRemoval(&nav, c.removed.c_str());
        EXPECT_EQ(Stack(), c.after) << c.removed;
        for (const std::string &id : c.gone)
            pages.pages[id] = FakePage();
    }
}

TEST(PinTest, DialTurnsEntersRemovesAndCompletes)
{
    OledPin pin;
    OledPin_Initialize(&pin);
    // The dial is a ring of 0 to 99: 2 - 4 wraps to 98, and 98 + 4 wraps back to 2. The huge step
    // below is checked for its range only.
    pin.value = 2;
    OledPin_OnRotary(&pin, -4);
    EXPECT_EQ(pin.value, 98);
    OledPin_OnRotary(&pin, 4);
    EXPECT_EQ(pin.value, 2);
    OledPin_OnRotary(&pin, -2147483647);
    EXPECT_GE(pin.value, 0);
    EXPECT_LE(pin.value, 99);
    pin.value = 7;
    // Replays one whole press from time 5000, with ticks every 10 ms up to just before the
    // release. A 700 ms press thus already passes the 600 ms limit during a tick, as it would on a
    // running device.
    auto press = [&](uint64_t held) {
        OledPin_OnButtonDown(&pin, 5000);
        for (uint64_t t = 5000; t < 5000 + held; t += 10)
            OledPin_OnButtonTick(&pin, t);
        OledPin_OnButtonUp(&pin, 5000 + held);
    };
    press(100);
    press(100);
    EXPECT_EQ(pin.enteredCount, 2);
    press(700);
    EXPECT_EQ(pin.enteredCount, 1) << "a long press removes the last entry";
    // One entry is left here. Two more make three, which still counts as entering; the fourth
    // completes the dial.
    press(100);
    press(100);
    EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_ENTERING);
    press(100);
    EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_COMPLETE);
    EXPECT_EQ(std::vector<int>(pin.entered, pin.entered + 4), std::vector<int>({7, 7, 7, 7}));
    OledPin_OnRotary(&pin, 1);
    EXPECT_EQ(pin.value, 7) << "a finished dial takes nothing";

    OledPin_Initialize(&pin);
    // The ticks pass 600 ms on a dial without entries and later 2000 ms. After the release the
    // dial must read as cancelled.
    press(2100);
    EXPECT_EQ(OledPin_Status(&pin), OLEDPIN_CANCELLED);
    EXPECT_EQ(OledPin_Status(nullptr), OLEDPIN_CANCELLED);
}

}  // namespace
