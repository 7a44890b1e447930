/* InlinePage: a page program built while the block is enabled, its point
 * I/O blocks offered to the parent as the block's inputs and outputs, torn
 * down and built again as "PageEnable" changes. */
#include "LogicTestSupport.h"

#include "Libs/VirtualDevice/VirtualPoint.h"

using namespace logictest;

namespace {

// The blocks come in as finished JSON text, several of them joined by commas, and an empty string
// gives a page with an empty "block" array. Version 3 is the one the reader accepts, so a case
// passes another number only to make the build fail.
std::string Page(const std::string &blocks, int version = 3)
{
    return "{\"version\": " + std::to_string(version) + ", \"name\": \"Pump\", \"block\": [" + blocks + "]}";
}

/* In (DEC) -> page -> Temp (DEC); the page doubles nothing, it passes. */
const std::string PASS_PAGE = Page(Block(11, 4, R"J({"Name": "In"})J") + ", " +
                                   Block(12, 5, R"J({"Name": "Temp"})J", "[" + Wire("DEC", "Input", "Output", 11) + "]"));

// This is the reader's line for a version it refuses, so counting it counts the build attempts
// that got as far as the reader.
const char *const READ_FAILURE = "Failed to read Logics application! Errorcode: -2";
const char *const DECLINED = "(GetOutput returned False)";

// ASSERT leaves only this function, so after a failure here the calling test goes on. The text
// carries its type, as in "DOUBLE(21.5)" or "BOOL(False)".
void Write(Logic *logic, const char *name, const char *text)
{
    VirtualPoint *point = nullptr;
    ASSERT_EQ(VirtualDevice_GetPoint(logic->device, name, &point), 0) << name;
    ComValue value;
    ASSERT_GT(ComValue_Parse(text, &value), 0) << text;
    ASSERT_GE(VirtualPoint_ReceivedValue(point, &value), 0);
}

// ASSERT cannot be used in a function that returns a value, so a missing point comes back as a
// text that fails the caller's comparison and shows in its message.
std::string Read(Logic *logic, const char *name)
{
    VirtualPoint *point = nullptr;
    if (VirtualDevice_GetPoint(logic->device, name, &point) != 0)
        return "no point";
    ComValue value;
    VirtualPoint_PeekValue(point, &value);
    return ComValue_ToString(&value);
}

// A line counts once however often it holds the part.
int Mentions(const LogCapture &log, const std::string &part)
{
    int n = 0;
    for (const LoggedLine &line : log.lines)
        n += line.Text().find(part) != std::string::npos;
    return n;
}

struct PageCase {
    const char *name;
    std::string block;          /* the InlinePage block object */
    uint8_t enabled, error;
    int readFailures;           /* after three runs */
};

} // namespace

// A version 2 page reaches the reader on each of the three runs and logs three times. A missing or
// non-object "pageData" raises PageError without getting to the reader, so those cases expect an
// error but no line.
TEST_F(LogicTest, APageIsBuiltOnlyWhileEnabledAndAFailedBuildIsTriedOnEveryRun)
{
    const PageCase cases[] = {
        {"disabled by its setting", Block(1, 0, R"J({"Enabled": false})J", "[]", ", \"pageData\": " + PASS_PAGE), 0, 0,
         0},
        {"a page of version 2", Block(1, 0, "{}", "[]", ", \"pageData\": " + Page("", 2)), 1, 1, 3},
        {"no pageData", Block(1, 0), 1, 1, 0},
        {"pageData not an object", Block(1, 0, "{}", "[]", ", \"pageData\": 5"), 1, 1, 0},
        {"a good page", Block(1, 0, "{}", "[]", ", \"pageData\": " + PASS_PAGE), 1, 0, 0},
    };
    for (const PageCase &c : cases) {
        // The captured lines pile up over the cases, and the count below must see this case's
        // only.
        log.lines.clear();
        Logic *logic = Load(Program({c.block}));
        ASSERT_NE(logic, nullptr) << c.name;
        for (int i = 1; i <= 3; i++)
            Turn(logic, clock.mono + 1000);
        EXPECT_EQ(Bool(logic, 1, "PageEnabled"), c.enabled) << c.name;
        EXPECT_EQ(Bool(logic, 1, "PageError"), c.error) << c.name;
        EXPECT_EQ(Mentions(log, READ_FAILURE), c.readFailures) << c.name;
        Dispose(logic);
    }
}

// The value goes from device point In through block #2, the page in #3 and block #4 to device
// point Out, while En drives PageEnable through block #1. The page is taken through on, off and on
// again.
TEST_F(LogicTest, AValuePassesThePageAndItsTeardownLeavesNoParentInputPointingIntoIt)
{
    Logic *logic = LoadOnDevice(Program({
        Block(1, 2, R"J({"Scope": 3, "Name": "En", "Value": true})J"),
        Block(2, 4, R"J({"Scope": 3, "Name": "In"})J"),
        Block(3, 0, "{}", "[" + Wire("BOOL", "PageEnable", "Output", 1) + ", " + Wire("DEC", "In", "Output", 2) + "]",
              ", \"pageData\": " + PASS_PAGE),
        Block(4, 5, R"J({"Scope": 3, "Name": "Out"})J", "[" + Wire("DEC", "Input", "Temp", 3) + "]"),
    }));
    ASSERT_NE(logic, nullptr);
    /* At load the page does not exist: both terminals are declined once. */
    EXPECT_EQ(Mentions(log, "to input \"In\" of block #3 (GetInput returned False)"), 1);
    EXPECT_EQ(Mentions(log, std::string("to input \"Input\" of block #4 ") + DECLINED), 1);

    Write(logic, "In", "DOUBLE(21.5)");
    // Out is read straight after this one turn, so the turn has to build the page, wire the parent
    // to it and carry 21.5 all the way through.
    Turn(logic, clock.mono + 1000);
    EXPECT_EQ(Read(logic, "Out"), "DOUBLE(21.5000)");
    EXPECT_EQ(Bool(logic, 3, "PageEnabled"), 1);
    // This repeats the leading fields of the block's instance in their order. If the real layout
    // changes, this view must change with it, or the checks read other memory.
    struct InlinePageView {
        LogicBlock *block;
        uint8_t *enableInput;
        uint8_t enabled, error;
        Logic *page;
    };
    // The view stays valid over the teardown: the block's instance remains, and only its page
    // pointer changes.
    InlinePageView *view = Instance<InlinePageView>(logic, 3);
    ASSERT_NE(view->page, nullptr);
    EXPECT_STREQ(Logic_GetFullName(view->page), "Heating/Pump");
    EXPECT_EQ(view->page->device, nullptr);
    // The nested page has no task of its own, so it runs only when its block in the parent runs.
    EXPECT_EQ(view->page->task, nullptr);

    /* Off: the page goes on the next run and the parent is wired again at
     * once, so the output block keeps its held value and reads nothing
     * freed (the sanitizer would stop a read into the page). */
    Write(logic, "En", "BOOL(False)");
    // 25 is written while the page goes away; Out still showing 21.5 later proves that it did not
    // get through.
    Write(logic, "In", "DOUBLE(25)");
    Turn(logic, clock.mono + 1000);
    EXPECT_EQ(view->page, nullptr);
    // The log was not cleared, so the 2 is the refusal at load plus one from the wiring after the
    // teardown.
    EXPECT_EQ(Mentions(log, std::string("to input \"Input\" of block #4 ") + DECLINED), 2);
    Turn(logic, clock.mono + 1000);
    EXPECT_EQ(Read(logic, "Out"), "DOUBLE(21.5000)");
    struct OutputView {
        LogicBlock *block;
        double *input;
    };
    // The slot held an address inside the page's block, so it must be null once the page is gone.
    EXPECT_EQ(Instance<OutputView>(logic, 4)->input, nullptr);

    /* On again: a new page from the document, wired in again. */
    Write(logic, "En", "BOOL(True)");
    // 30 differs from the held 21.5 and the blocked 25, so reading it back can only mean a fresh
    // pass through the new page.
    Write(logic, "In", "DOUBLE(30)");
    Turn(logic, clock.mono + 1000);
    ASSERT_NE(view->page, nullptr);
    EXPECT_EQ(Read(logic, "Out"), "DOUBLE(30.0000)");
}

TEST_F(LogicTest, PageTerminalsAreFoundByKindAndNameOnly)
{
    // With no "Enabled" setting and PageEnable unwired, the page is still built on the first turn.
    Logic *logic = Load(Program({Block(1, 0, "{}", "[]", ", \"pageData\": " + PASS_PAGE)}));
    ASSERT_NE(logic, nullptr);
    LogicBlock *block = Logic_GetBlock(logic, 1);
    void *address = nullptr;
    EXPECT_EQ(LogicBlock_GetOutput(block, "DEC", "Temp", &address), 0) << "no page yet";
    Turn(logic, clock.mono + 1000);
    struct Ask {
        const char *kind, *name;
        int output;                 /* 1 output request, 0 input request */
        int given;
    } asks[] = {
        {"DEC", "Temp", 1, 1},      {"DEC", "In", 0, 1},       {"BOOL", "Temp", 1, 0},
        {"STRING", "Temp", 1, 0},   {"DEC", "In", 1, 0},       {"DEC", "Temp", 0, 0},
        {"CARRIER_LINE", "Temp", 1, 0}, {"BOOL", "PageEnable", 0, 1}, {"BOOL", "PageError", 1, 1},
        {"DEC", "PageError", 1, 0},
    };
    // Kind, name and direction must all fit: "Temp" is given as a DEC output but not as BOOL or as
    // an input. The block's own terminals follow the same rule, so PageError is given as BOOL and
    // declined as DEC.
    for (const Ask &a : asks) {
        address = nullptr;
        int given = a.output ? LogicBlock_GetOutput(block, a.kind, a.name, &address)
                             : LogicBlock_GetInput(block, a.kind, a.name, &address);
        EXPECT_EQ(given, a.given) << a.kind << " " << a.name << (a.output ? " output" : " input");
    }
}
