/*
 * Runs the OLED service against a canvas and an SH1106 driver whose bus only records, so that what
 * reaches the display can be asserted as command bytes and tile counts. The fixture starts the
 * worker, the global services, the OLED service, the driver and the canvas in that order, since
 * later ones build on earlier ones. Tests register JSON pages, send knob and button input, and let
 * time pass through Run, which moves the test clock and renders every 10 ms. Results are read from
 * the bus, the canvas buffer and the global g_OledService. That global and the point reader
 * outlive a single test, so teardown has to put them back.
 */
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledFonts.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

/* The display behind the canvas: a running driver on a bus that counts
 * tiles and remembers every command. */
struct Bus {
    std::vector<uint8_t> commands;
    std::vector<int> flushTiles;   /* tiles per flush */
    int tilesThisFlush = 0;
    static int Ready(void *) { return 1; }
    static int Write(void *c, uint8_t, const uint8_t *bytes, int count)
    {
        // Two bytes led by 0x80 carry one command. Seventeen led by 0x40 carry 16 data bytes,
        // which is one tile; 64 tiles make the 1024 bytes of a full 128 x 64 frame. Other writes
        // are accepted without being recorded.
        Bus *b = (Bus *)c;
        if (count == 2 && bytes[0] == 0x80)
            b->commands.push_back(bytes[1]);
        else if (count == 17 && bytes[0] == 0x40)
            b->tilesThisFlush++;
        return 0;
    }
    int Count(uint8_t command) const { return (int)std::count(commands.begin(), commands.end(), command); }
};

// Value and unit by point id. It is global because ReadPoint gets no context argument; SetUp
// empties it for each test.
std::map<std::string, std::pair<ComValue, std::string>> g_Points;

// Returns 0 for an unknown id and then leaves value and unit as they were.
int ReadPoint(const char *id, ComValue *value, char *unit, int unitSize)
{
    auto it = g_Points.find(id);
    if (it == g_Points.end())
        return 0;
    *value = it->second.first;
    snprintf(unit, (size_t)unitSize, "%s", it->second.second.c_str());
    return 1;
}

// The caller owns the returned reference and has to release it with json_decref. The check is an
// EXPECT because gtest's ASSERT macros work only in functions that return void.
json_t *Page(const std::string &text)
{
    json_error_t error;
    json_t *doc = json_loads(text.c_str(), 0, &error);
    EXPECT_NE(doc, nullptr) << error.text;
    return doc;
}

// A JSON member without the braces around it, to be pasted into a page object. An 8 x 8 icon needs
// one byte a row, 8 bytes in all, which is the length that 12 Base64 characters ending in one "="
// decode to.
const char *kIcon = R"("icon": {"w": 8, "h": 8, "xbm": "//////////8="})";

struct ServiceTest : ::testing::Test {
    InTempDir dir;
    TestClock clock;
    Bus bus;
    SH1106 *driver = nullptr;
    Display *canvas = nullptr;

    void SetUp() override
    {
        StateMachineWorker_Initialize();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(OledService_Initialize(), 0);
        ASSERT_EQ(SH1106_Initialize(0x78, 0, Bus::Ready, Bus::Write, &bus, &driver), 0);
        SH1106_BringupNow(driver);
        // The driver is the context of the canvas's update callback. It must therefore exist
        // before the canvas, and TearDown disposes of it after the canvas.
        ASSERT_EQ(Display_Initialize(128, 64, SH1106_OnUpdate, driver, &canvas), 0);
        g_Points.clear();
        g_OledService_PointReader = ReadPoint;
        // Drops whatever the bring-up sent, so that Count covers only what the test itself causes.
        bus.commands.clear();
    }
    void TearDown() override
    {
        // The first test has already disposed of the service when it gets here, so this call also
        // has to work a second time.
        OledService_Dispose();
        Display_Dispose(canvas);
        SH1106_Dispose(driver);
        Services_DisposeGlobal();
        StateMachineWorker_Dispose();
        g_OledService_PointReader = OledService_ReadModelPoint;
    }
    /* The panel master's 10 ms tick for ms milliseconds. */
    void Run(uint64_t ms)
    {
        // The clock moves before the tick, so the last tick of Run(100) falls exactly 100 ms after
        // the call. Input sent between two runs with clock.mono carries the time of the latest
        // tick.
        for (uint64_t t = 0; t < ms; t += 10) {
            clock.Advance(10);
            bus.tilesThisFlush = 0;
            OledService_RenderTick(canvas, clock.mono);
            // Ticks that send no tile add no entry, so flushTiles lists real flushes only.
            if (bus.tilesThisFlush)
                bus.flushTiles.push_back(bus.tilesThisFlush);
        }
    }
    // The registry takes its own reference to the document, so the one made here is given up at
    // the end.
    void Register(const char *bundle, const std::string &text)
    {
        json_t *doc = Page(text);
        ASSERT_EQ(OledService_RegisterPage(bundle, doc), 0);
        json_decref(doc);
    }
    std::vector<uint8_t> Frame() const { return std::vector<uint8_t>(canvas->buffer, canvas->buffer + 1024); }
};

TEST_F(ServiceTest, RegistersTheOledServiceAndReleasesEverythingOnStop)
{
    Service *service = nullptr;
    ASSERT_EQ(Services_Get(OLEDSERVICE_UUID, &service), 0);
    EXPECT_STREQ(service->name, "Oled");
    EXPECT_STREQ(service->icon, "3132438");
    EXPECT_EQ(service->enabled, 1);
    json_t *doc = Page(R"({"id": "p"})");
    ASSERT_EQ(OledService_RegisterPage("b1", doc), 0);
    // One reference belongs to this test and one to the registry. Stopping the service must give
    // back the second, which brings the count down to 1.
    EXPECT_EQ(doc->refcount, 2u);
    ASSERT_EQ(OledService_RegisterFont("b1", "f", Monospaced_plain_8, Monospaced_plain_8_Length), 0);
    EXPECT_EQ(service->callbacks.OnStop(service->callbacks.ctx), 0);
    EXPECT_EQ(doc->refcount, 1u);
    EXPECT_EQ(OledService_FindPageById("p"), nullptr);
    // A registered font is kept as a copy at another address. Getting the built-in array's own
    // pointer therefore means that "f" is gone and the fallback answered.
    EXPECT_EQ(OledService_FontResolver("f", nullptr), Monospaced_plain_8);
    json_decref(doc);
    OledService_Dispose();
    EXPECT_EQ(g_OledService, nullptr);
    EXPECT_EQ(OledService_RegisterPage("b1", doc), -1);
    EXPECT_EQ(OledService_SystemCodeActive(), 0);
    // These calls return nothing to check. They have to come back quietly while g_OledService is
    // null.
    OledService_ShowSystemCode("X", 1000);
    OledService_OnRotary(1);
    OledService_RenderTick(canvas, clock.mono);
}

TEST_F(ServiceTest, PageRegistry)
{
    json_t *noId = Page(R"({"name": "x"})");
    // A page without an id gives -2, which keeps it apart from the -1 for a null bundle or
    // document.
    EXPECT_EQ(OledService_RegisterPage("b1", noId), -2);
    EXPECT_EQ(OledService_RegisterPage(nullptr, noId), -1);
    EXPECT_EQ(OledService_RegisterPage("b1", nullptr), -1);
    json_decref(noId);
    Register("b1", R"({"id": "p", "name": "first"})");
    // Bundle and id together form the key, so the same pair replaces the page and the count stays
    // 1. It also keeps its place ahead of the page that b2 adds below.
    Register("b1", R"({"id": "p", "name": "again"})");
    EXPECT_EQ(g_OledService->pages.count, 1);
    EXPECT_STREQ(OledService_FindPageById("p")->name, "again");
    Register("b2", R"({"id": "p", "name": "other"})");
    EXPECT_EQ(g_OledService->pages.count, 2);
    EXPECT_STREQ(OledService_FindPageById("p")->name, "again") << "the first registered wins";
    // The bundle has to match as well: b3 owns no "p", although two other bundles do.
    EXPECT_EQ(OledService_UnregisterPage("b3", "p"), -1);
    EXPECT_EQ(OledService_UnregisterPage("b1", "p"), 0);
    EXPECT_STREQ(OledService_FindPageById("p")->name, "other");
    Register("b2", std::string(R"({"id": ")") + std::string(50, 'q') + "\"}");
    EXPECT_NE(OledService_FindPageById(std::string(36, 'q').c_str()), nullptr) << "ids count to 36 characters";
}

TEST_F(ServiceTest, FontsAreCheckedCountedAndGoWithTheirBundle)
{
    // Only the first 100 bytes of a real font. Registration has to notice that the rest is absent
    // and refuse it.
    std::vector<uint8_t> broken(Monospaced_plain_8, Monospaced_plain_8 + 100);
    EXPECT_EQ(OledService_RegisterFont("A", "bad", broken.data(), (uint32_t)broken.size()), -1);
    EXPECT_EQ(OledService_RegisterFont("A", "bad", Monospaced_plain_8, 0), -1);
    EXPECT_EQ(OledService_RegisterFont("A", nullptr, Monospaced_plain_8, 10), -1);
    ASSERT_EQ(OledService_RegisterFont("A", "big", ArialMT_Plain_16, ArialMT_Plain_16_Length), 0);
    // The name is taken already, so this returns 0 but its bytes are not used: A's larger font
    // goes on serving both bundles.
    ASSERT_EQ(OledService_RegisterFont("B", "big", Monospaced_plain_8, Monospaced_plain_8_Length), 0);
    const uint8_t *big = OledService_FontResolver("big", nullptr);
    EXPECT_EQ(memcmp(big, ArialMT_Plain_16, ArialMT_Plain_16_Length), 0) << "the first bytes are kept";
    EXPECT_NE(big, ArialMT_Plain_16) << "a copy";
    EXPECT_EQ(OledService_FontResolver(nullptr, nullptr), Monospaced_plain_8);
    EXPECT_EQ(OledService_FontResolver("none", nullptr), Monospaced_plain_8);
    // A brought the bytes, so removing its bundle takes the font away although B registered the
    // name too. B's own removal then finds nothing and returns -1.
    EXPECT_EQ(OledService_UnregisterBundle("A"), 0);
    EXPECT_EQ(OledService_FontResolver("big", nullptr), Monospaced_plain_8) << "owned by A: gone for B as well";
    EXPECT_EQ(OledService_UnregisterFont("B", "big"), -1);

    ASSERT_EQ(OledService_RegisterFont("A", "f", Monospaced_plain_8, Monospaced_plain_8_Length), 0);
    ASSERT_EQ(OledService_RegisterFont("B", "f", Monospaced_plain_8, Monospaced_plain_8_Length), 0);
    // Removing single registrations counts down instead. After B's removal the copy still answers,
    // and only A's removal brings back the built-in font.
    EXPECT_EQ(OledService_UnregisterFont("B", "f"), 0);
    EXPECT_NE(OledService_FontResolver("f", nullptr), Monospaced_plain_8);
    EXPECT_EQ(OledService_UnregisterFont("A", "f"), 0);
    EXPECT_EQ(OledService_FontResolver("f", nullptr), Monospaced_plain_8);
}

TEST_F(ServiceTest, PointsResolveByType)
{
    ComValue b, s, f;
    ComValue_Clear(&b);
    b.type = BOOL;
    b.value[0] = 1;
    ComValue_SetString(&s, "Auto", 1);
    ComValue_Clear(&f);
    f.type = FLOAT;
    ComValue_SetFloat(&f, 21.5f, 1);
    g_Points["d.b"] = {b, ""};
    g_Points["d.s"] = {s, ""};
    // The literal is split after \xB0 because a hex escape takes in every hex digit that follows,
    // and C is one.
    g_Points["d.f"] = {f, "\xC2\xB0" "C"};
    OledPointValue v;
    // Filled with a non-zero pattern so that stale memory cannot pass for a cleared result: the
    // failed lookup has to write both the kind and the unit itself.
    memset(&v, 0x55, sizeof(v));
    EXPECT_EQ(OledService_PointResolver("d.none", &v, nullptr), 0);
    EXPECT_EQ(v.kind, OLED_VALUE_NONE);
    EXPECT_EQ(v.unit[0], '\0');
    EXPECT_EQ(OledService_PointResolver(nullptr, &v, nullptr), 0);
    ASSERT_EQ(OledService_PointResolver("d.b", &v, nullptr), 1);
    EXPECT_EQ(v.kind, OLED_VALUE_BOOL);
    EXPECT_EQ(v.boolean, 1);
    ASSERT_EQ(OledService_PointResolver("d.s", &v, nullptr), 1);
    EXPECT_EQ(v.kind, OLED_VALUE_TEXT);
    EXPECT_STREQ(v.text, "Auto");
    ASSERT_EQ(OledService_PointResolver("d.f", &v, nullptr), 1);
    EXPECT_EQ(v.kind, OLED_VALUE_NUMBER);
    // 21.5 has an exact binary form, so it survives the step from float to double unchanged.
    EXPECT_DOUBLE_EQ(v.number, 21.5);
    EXPECT_STREQ(v.unit, "\xC2\xB0" "C");
}

TEST_F(ServiceTest, HomeOrderByNameWithoutCaseThenId)
{
    // Registered in the reverse of the expected order, so the result can only come from sorting.
    // "Alpha" and "alpha" are equal without case, which leaves the id to put 1 before 2, and the
    // page without a name comes first.
    Register("b", std::string(R"({"id": "3", "name": "beta", "pinnedToHome": true, )") + kIcon + "}");
    Register("b", std::string(R"({"id": "2", "name": "Alpha", "pinnedToHome": true, )") + kIcon + "}");
    Register("b", std::string(R"({"id": "1", "name": "alpha", "pinnedToHome": true, )") + kIcon + "}");
    Register("b", std::string(R"({"id": "0", "pinnedToHome": true, )") + kIcon + "}");
    Register("b", R"({"id": "9", "name": "aaa", "pinnedToHome": true})");   /* no icon: never pinned */
    Register("b", std::string(R"({"id": "8", "name": "aaa", )") + kIcon + "}");
    int32_t count = 0;
    OledPage **pinned = OledService_CollectPinned(&count);
    ASSERT_EQ(count, 4);
    std::vector<std::string> ids;
    for (int i = 0; i < count; i++)
        ids.push_back(pinned[i]->pageId);
    // The array is the caller's to free, and only the array: the pages in it remain with the
    // registry.
    WAllocator_Free(pinned);
    EXPECT_EQ(ids, std::vector<std::string>({"0", "1", "2", "3"}));
}

TEST_F(ServiceTest, SetupCodeTakesOverUntilItsDeadline)
{
    Register("b", R"({"id": "p", "elements": [{"type": "Button", "link": "q", "width": 9, "height": 9}]})");
    Register("b", R"({"id": "q"})");
    // The code has 30 characters and is kept to its first 23, which end at W.
    OledService_ShowSystemCode("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123", 5000);
    EXPECT_STREQ(g_OledService->code, "ABCDEFGHIJKLMNOPQRSTUVW");
    EXPECT_EQ(OledService_SystemCodeActive(), 1);
    Run(100);
    int32_t before = g_OledService->nav.depth;
    OledService_OnRotary(1);
    OledService_OnButtonDown(clock.mono);
    OledService_OnButtonUp(clock.mono + 50);
    OledService_OnButton(OLEDNAV_PRESS_SHORT, clock.mono);
    EXPECT_EQ(g_OledService->nav.depth, before) << "knob and button do nothing";
    EXPECT_EQ(g_OledService->nav.buttonDown, 0u);
    /* The screen stays on past 30 s for a code... */
    OledService_ShowSystemCode("ABCD-EFGH-IJKL-MNOP", 40000);
    // 35 s is past the 30 s after which an idle screen goes dark, yet 5 s short of this code's
    // deadline.
    Run(35000);
    EXPECT_EQ(bus.Count(0xAE), 0);
    EXPECT_EQ(OledService_SystemCodeActive(), 1);
    /* ... until its deadline; then the page comes back and blanking resumes. */
    Run(5000);
    // 35000 + 5000 ms lands exactly on the 40000 ms deadline, so the tick at the deadline already
    // ends the code and clears its text.
    EXPECT_EQ(OledService_SystemCodeActive(), 0);
    EXPECT_EQ(g_OledService->code[0], '\0');
    OledService_ShowSystemCode("X", 100000);
    // A null code ends the display at once, long before the 100 s given above.
    OledService_ShowSystemCode(nullptr, 0);
    EXPECT_EQ(OledService_SystemCodeActive(), 0);
}

/* The code screen against the same texts drawn by hand: one line in the
 * large font when it fits, else two lines split at the "-" nearest the
 * middle (the earlier on a tie), else the whole code in the small font. */
TEST_F(ServiceTest, SetupCodeLinesAndFonts)
{
    struct Line {
        const char *text;
        // A single line sits at y 31, a pair at 21 and 41.
        int y;
        const uint8_t *font;
    };
    const uint8_t *big = ArialMT_Plain_16, *small = Monospaced_plain_8;
    // In "WWW-WWW-WW" the dashes at 3 and 7 are both 2 away from the middle at 5, so the earlier
    // one splits it. The dash at the split is not drawn. A dash at the very end would leave an
    // empty second line, so that code stays whole in the small font.
    struct Case {
        const char *code;
        // Each half picks its font for itself, so a short first line can be large above a small
        // second one.
        std::vector<Line> lines;
    } cases[] = {
        {"K7Q2-M9", {{"K7Q2-M9", 31, big}}},
        {"ABCD-EFGH-IJKL-MNOP", {{"ABCD-EFGH", 21, big}, {"IJKL-MNOP", 41, big}}},
        {"WWW-WWW-WW", {{"WWW", 21, big}, {"WWW-WW", 41, big}}},
        {"WWWWWWWWWWWWWWWWWWWWWW-", {{"WWWWWWWWWWWWWWWWWWWWWW-", 31, small}}},
        {"WWWWWWWWWWWWWWWWWWWWWWW", {{"WWWWWWWWWWWWWWWWWWWWWWW", 31, small}}},
        {"W-WWWWWWWWWWWWWWWWWWWWW", {{"W", 21, big}, {"WWWWWWWWWWWWWWWWWWWWW", 41, small}}},
    };
    // This canvas has no update callback: it serves purely as a buffer to compare with.
    Display *expected = nullptr;
    ASSERT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &expected), 0);
    for (const Case &c : cases) {
        OledService_ShowSystemCode(c.code, 60000);
        Run(20);
        Display_Clear(expected);
        Display_DrawString(expected, 64, 5, "SETUP CODE", small, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
        for (const Line &l : c.lines)
            Display_DrawString(expected, 64, l.y, l.text, l.font, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
        EXPECT_EQ(Frame(), std::vector<uint8_t>(expected->buffer, expected->buffer + 1024)) << c.code;
    }
    // If this text fitted on one line, no split would take place and the tie would go untested.
    EXPECT_GT(Display_GetStringWidth(expected, "WWW-WWW-WW", big), 124) << "the tie case must not fit on one line";
    Display_Dispose(expected);
}

TEST_F(ServiceTest, BlanksAfter30sAndTheFirstKnobStepWakesAndActs)
{
    Register("b", R"({"id": "p", "elements": [{"type": "Button", "width": 9, "height": 9},
                                              {"type": "Button", "y": 20, "width": 9, "height": 9}]})");
    // Pushed straight onto the navigation, since the page is not pinned and the home screen could
    // not open it. Its two Buttons give the knob step a focus to move.
    OledNav_Push(&g_OledService->nav, "p");
    Run(29990);
    EXPECT_EQ(bus.Count(0xAE), 0);
    // The two runs add up to 30010 ms, so the off command comes at one of the last two ticks.
    Run(20);
    EXPECT_EQ(bus.Count(0xAE), 1);
    Run(10000);
    EXPECT_EQ(bus.Count(0xAE), 1) << "switched off once";
    // Emptied so that the entries below are only the flushes that follow the wake-up.
    bus.flushTiles.clear();
    OledService_OnRotary(1);
    EXPECT_EQ(g_OledService->nav.focus, 1) << "the waking step acts";
    Run(1000);
    EXPECT_EQ(bus.Count(0xAF), 1);
    ASSERT_GE(bus.flushTiles.size(), 4u);
    // 64 tiles are the whole frame. After being switched off, the display gets everything sent
    // again, not just the tiles that changed.
    EXPECT_EQ(std::vector<int>(bus.flushTiles.begin(), bus.flushTiles.begin() + 4), std::vector<int>(4, 64))
        << "invalidated: four full flushes";
}

TEST_F(ServiceTest, LongPressAtHomeOpensTheDialWhichClosesWhenComplete)
{
    Run(100);
    OledService_OnButtonDown(clock.mono);
    // 590 ms is still too short. The next 20 ms pass the 600 ms limit, and the dial opens while
    // the button is down.
    Run(590);
    EXPECT_EQ(g_OledService->dialOpen, 0);
    Run(20);
    ASSERT_EQ(g_OledService->dialOpen, 1);
    OledService_OnButtonUp(clock.mono);
    EXPECT_EQ(g_OledService->pin.enteredCount, 0) << "the opening press enters nothing";
    /* The dial moves towards its value in halving steps, every 40 ms. */
    OledService_OnRotary(5);
    // Positions count in 1/256 of a dial value, so 5 is 1280. Even a gap of the full 1280 falls
    // below 1 after 11 halvings, so 12 samples are enough to arrive exactly.
    std::vector<int32_t> positions;
    for (int i = 0; i < 12; i++) {
        Run(40);
        positions.push_back(g_OledService->dialPosition);
    }
    EXPECT_EQ(positions.back(), 5 * 256);
    // The dial may pause or advance but not overshoot and come back.
    for (size_t i = 1; i < positions.size(); i++)
        EXPECT_GE(positions[i], positions[i - 1]);
    // 5 - 7 wraps to 98. Going back takes 7 values and going forward 93, so the position must
    // first fall below 1280 and then pass through zero to reach 98 x 256.
    OledService_OnRotary(-7);                 /* to 98: the short way round, backwards */
    Run(40);
    EXPECT_LT(g_OledService->dialPosition, 5 * 256);
    Run(1000);
    EXPECT_EQ(g_OledService->dialPosition, 98 * 256);
    // Four presses of 100 ms enter the value four times, which completes the dial. It closes
    // during the ticks that follow.
    for (int i = 0; i < 4; i++) {
        OledService_OnButtonDown(clock.mono);
        Run(100);
        OledService_OnButtonUp(clock.mono);
    }
    Run(20);
    EXPECT_EQ(g_OledService->dialOpen, 0);
    EXPECT_EQ(g_OledService->nav.depth, 0);
}

TEST_F(ServiceTest, RemovedPageSendsNavigationBelowIt)
{
    Register("b", R"({"id": "a", "elements": [{"type": "Button", "link": "b", "width": 4, "height": 4}]})");
    Register("b", R"({"id": "b", "elements": [{"type": "Button", "link": "c", "width": 4, "height": 4}]})");
    Register("b", R"({"id": "c"})");
    OledNav_Push(&g_OledService->nav, "a");
    OledNav_OnButton(&g_OledService->nav, OLEDNAV_PRESS_SHORT);
    OledNav_OnButton(&g_OledService->nav, OLEDNAV_PRESS_SHORT);
    ASSERT_EQ(g_OledService->nav.depth, 3);
    // The first argument is the bundle, the second the page id. The stack is a, b, c here, so the
    // cut at "b" also drops "c", although that page still exists.
    EXPECT_EQ(OledService_UnregisterPage("b", "b"), 0);
    EXPECT_EQ(g_OledService->nav.depth, 1);
    EXPECT_STREQ(OledNav_CurrentPageId(&g_OledService->nav), "a");
    EXPECT_EQ(OledService_UnregisterBundle("b"), 0);
    EXPECT_EQ(g_OledService->nav.depth, 0);
    // Rendering has to cope with an empty registry after the page on display was removed.
    Run(300);
    EXPECT_EQ(g_OledService->pages.count, 0);
}

}  // namespace
