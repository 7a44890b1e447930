/*
 * Checks how page JSON becomes text, rectangles and pixels by calling the view functions directly
 * on a 128 x 64 canvas in memory. Fonts and point values come from a small resolver table, so a
 * test sets a value there, parses an element or page, and then looks at the returned text or
 * extent or counts lit pixels in the buffer. Most expected numbers follow from the screen size and
 * from characters 5 pixels wide and 10 high. Several cases use extreme integers or malformed
 * icons, which must be clipped or refused without harm to the rest. Every parsed document belongs
 * to the test and is released there.
 */
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledFonts.h"
#include "Libs/Quintara/Oled/OledView.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

/* Resolvers with a table of point values and the built-in default font. */
struct Points {
    std::map<std::string, OledPointValue> values;
    // Ignores the requested name, so all text is measured and drawn in the one built-in font.
    static const uint8_t *Font(const char *, void *) { return Monospaced_plain_8; }
    static int Point(const char *id, OledPointValue *out, void *context)
    {
        Points *p = (Points *)context;
        auto it = p->values.find(id);
        if (it == p->values.end())
            return 0;
        *out = it->second;
        return 1;
    }
    // Holds a pointer to this very object as context. A copied Points would still look values up
    // in the original, so the fixture uses its member in place.
    OledResolvers resolvers = {Font, Point, this};
    // Adds the point or replaces it. A unit longer than its field is cut by snprintf.
    void Number(const std::string &id, double n, const char *unit = "")
    {
        OledPointValue v = {};
        v.kind = OLED_VALUE_NUMBER;
        v.number = n;
        snprintf(v.unit, sizeof(v.unit), "%s", unit);
        values[id] = v;
    }
};

json_t *Parse(const std::string &text)
{
    json_error_t error;
    json_t *doc = json_loads(text.c_str(), 0, &error);
    EXPECT_NE(doc, nullptr) << error.text << " in " << text;
    return doc;
}

struct ViewTest : ::testing::Test {
    Points points;
    Display *canvas = nullptr;
    void SetUp() override { ASSERT_EQ(Display_Initialize(128, 64, nullptr, nullptr, &canvas), 0); }
    void TearDown() override { Display_Dispose(canvas); }
    // One byte holds eight rows of one column, with the lowest bit at the top. Pixel (10, 21) is
    // byte 2 x 128 + 10 = 266, bit 5.
    bool Lit(int x, int y) const { return canvas->buffer[(y / 8) * 128 + x] & (1 << (y % 8)); }
    int LitCount() const
    {
        int n = 0;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 128; x++)
                n += Lit(x, y);
        return n;
    }
    std::string Value(const std::string &element)
    {
        json_t *e = Parse(element);
        // One byte more than the longest text, for the terminator. The text is copied here, so the
        // element can be released before it is returned.
        char out[OLEDVIEW_VALUE_MAX + 1];
        OledView_FormatValue(e, &points.resolvers, out, sizeof(out));
        json_decref(e);
        return out;
    }
};

TEST_F(ViewTest, ValueTexts)
{
    points.Number("dev.temp", 21.456, "\xC2\xB0" "C");
    points.Number("dev.neg", -3.25, "W");
    OledPointValue b = {};
    b.kind = OLED_VALUE_BOOL;
    b.boolean = 1;
    points.values["dev.on"] = b;
    OledPointValue t = {};
    t.kind = OLED_VALUE_TEXT;
    snprintf(t.text, sizeof(t.text), "Auto");
    points.values["dev.mode"] = t;
    // 21.456 rounds to 21.5 with one decimal and to 21 with none. A negative number of decimals
    // counts as none, and showSign adds a "+" but leaves the minus of a negative value as it is. A
    // point that cannot be read shows its placeholder, or "--" when none is given.
    struct Case {
        const char *element, *shown;
    } cases[] = {
        {R"({"point": "dev.temp", "decimals": 1, "showSign": true, "showUnit": true})", "+21.5\xC2\xB0" "C"},
        {R"({"point": "dev.temp"})", "21"},
        {R"({"point": "dev.temp", "decimals": -4})", "21"},
        {R"({"point": "dev.neg", "decimals": 2, "showSign": true, "showUnit": true})", "-3.25W"},
        {R"({"point": "dev.on"})", "true"},
        {R"({"point": "dev.mode", "showUnit": true})", "Auto"},
        {R"({"point": "dev.missing", "decimals": 1})", "--"},
        {R"({"point": "dev.missing", "placeholder": "n/a"})", "n/a"},
        {R"({"point": "", "placeholder": ""})", "--"},
        {R"({})", "--"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Value(c.element), c.shown) << c.element;
    /* Whatever "decimals" holds, the text stays within its 63 characters. */
    std::string huge = Value(R"({"point": "dev.temp", "decimals": 2147483647, "showUnit": true})");
    EXPECT_EQ(huge.size(), 63u);
    EXPECT_EQ(huge.substr(0, 6), "21.455") << "the double nearest 21.456 lies below it";
    // 1e300 has 301 digits before the decimal point, so the digits alone fill the text and the
    // unit no longer fits.
    points.Number("dev.big", 1e300, "kWh");
    EXPECT_EQ(Value(R"({"point": "dev.big", "showUnit": true})").size(), 63u);
}

TEST_F(ViewTest, ExtentsByTypeAndContentHeight)
{
    struct Case {
        // Circle and Led give their centre: x 20 with radius 5 starts at 15 and is 10 wide. A Led
        // without a radius uses 4, and a negative radius is raised to 1. A Line is normalised and
        // includes both ends, so x from 10 to 2 starts at 2 and is 9 wide.
        const char *element;
        int found;
        // Text is 5 pixels a character: "abcd" is 20 wide, so at x 50 it starts at 30 when aligned
        // right and at 40 when centred. A Value without a point is measured as "--", which gives
        // 10.
        OledRect r;
    } cases[] = {
        {R"({"type": "Button", "x": 3, "y": 4, "width": 30, "height": 12})", 1, {3, 4, 30, 12}},
        {R"({"type": "Rectangle", "x": 1, "y": 2})", 1, {1, 2, 0, 0}},
        {R"({"type": "Circle", "x": 20, "y": 30, "radius": 5})", 1, {15, 25, 10, 10}},
        {R"({"type": "Led", "x": 20, "y": 30})", 1, {16, 26, 8, 8}},
        {R"({"type": "Led", "x": 20, "y": 30, "radius": -3})", 1, {19, 29, 2, 2}},
        {R"({"type": "Line", "x": 10, "y": 5, "x2": 2, "y2": 9})", 1, {2, 5, 9, 5}},
        {R"({"type": "Icon", "x": 1, "y": 1, "icon": {"w": 9, "h": 7}})", 1, {1, 1, 9, 7}},
        {R"({"type": "Text", "x": 50, "y": 8, "text": "abcd"})", 1, {50, 8, 20, 10}},
        {R"({"type": "Text", "x": 50, "y": 8, "text": "abcd", "align": "right"})", 1, {30, 8, 20, 10}},
        {R"({"type": "Text", "x": 50, "y": 8, "text": "abcd", "align": "center"})", 1, {40, 8, 20, 10}},
        {R"({"type": "Value", "x": 0, "y": 0})", 1, {0, 0, 10, 10}},
        {R"({"type": "Blink"})", 1, {0, 0, 0, 0}},          /* the first letter decides: a "B" box */
        {R"({"type": "Gauge", "x": 3})", 0, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        json_t *e = Parse(c.element);
        // Preset to numbers that no case expects, so a field left unwritten shows up in the
        // comparison.
        OledRect r = {-1, -1, -1, -1};
        ASSERT_EQ(OledView_ElementExtent(e, &r, &points.resolvers), c.found) << c.element;
        if (c.found) {
            EXPECT_TRUE(r.x == c.r.x && r.y == c.r.y && r.width == c.r.width && r.height == c.r.height)
                << c.element << ": " << r.x << "," << r.y << " " << r.width << "x" << r.height;
        }
        json_decref(e);
    }
    json_t *page = Parse(R"({"id": "p", "elements": [{"type": "Rectangle", "x": 0, "y": 90, "width": 4, "height": 10},
                           {"type": "Text", "y": 20, "text": "x"}]})");
    // The Rectangle at y 90 with height 10 reaches lowest, so the content is 100 rows high.
    EXPECT_EQ(OledView_ContentHeight(page, &points.resolvers), 100);
    OledView_RenderPage(canvas, page, 0, -1, &points.resolvers);
    /* Scroll bar: dots on every even row of column 127, a 40-row thumb. */
    int thumb = 0;
    for (int y = 0; y < 64; y++)
        thumb += Lit(126, y);
    // 64 x 64 / 100 = 40.96, cut to 40.
    EXPECT_EQ(thumb, 40);
    EXPECT_TRUE(Lit(127, 62) && Lit(127, 50) && !Lit(127, 51));
    OledView_RenderPage(canvas, page, 36, -1, &points.resolvers);
    // The thumb starts at row 23 and, with its 40 rows, ends at row 62.
    EXPECT_TRUE(Lit(126, 23) && Lit(126, 62) && !Lit(126, 22) && !Lit(126, 63)) << "36 x 64 / 100 = 23";
    json_decref(page);
    json_t *tall = Parse(R"({"id": "t", "canvas": {"height": 200}, "elements": []})");
    // The page has no elements, so its height comes from the canvas entry alone.
    EXPECT_EQ(OledView_ContentHeight(tall, &points.resolvers), 200);
    json_decref(tall);
}

TEST_F(ViewTest, FocusableElementsAndLinks)
{
    json_t *page = Parse(R"({"id": "p", "elements": [
        {"type": "Text", "text": "no"},
        {"type": "Button", "x": 2, "y": 70, "width": 20, "height": 12},
        {"type": "Text", "text": "go", "link": "next", "x": 5, "y": 10},
        {"type": "Rectangle", "link": ""}]})");
    // The Button counts even without a link, the Text "go" because it has one. Indexes run over
    // the focusable elements only: 0 is the second element of the page, 1 the third.
    EXPECT_EQ(OledView_FocusableCount(page), 2);
    EXPECT_EQ(OledView_FocusedLink(page, 0), nullptr) << "a Button without link opens nothing";
    EXPECT_STREQ(OledView_FocusedLink(page, 1), "next");
    EXPECT_EQ(OledView_FocusedLink(page, 2), nullptr);
    OledRect r;
    EXPECT_EQ(OledView_ElementBounds(page, 0, &r, &points.resolvers), 1);
    // Bounds are in page rows, not screen rows, so 70 lies below the visible 64.
    EXPECT_EQ(r.y, 70);
    EXPECT_EQ(OledView_ElementBounds(page, -1, &r, &points.resolvers), 0);
    EXPECT_EQ(OledView_ElementBounds(page, 2, &r, &points.resolvers), 0);
    /* The focus frame inverts one pixel outside the element: "go" is
     * 10 x 10, its frame 12 x 12. */
    OledView_RenderPage(canvas, page, 0, 1, &points.resolvers);
    // The next render draws into the same buffer, so the focused frame has to be copied first. The
    // scroll bar is in both frames and cancels out in the comparison.
    uint8_t focused[1024];
    memcpy(focused, canvas->buffer, sizeof(focused));
    OledView_RenderPage(canvas, page, 0, -1, &points.resolvers);
    int differ = 0;
    for (int i = 0; i < 1024; i++)
        differ += __builtin_popcount(canvas->buffer[i] ^ focused[i]);
    // The frame is one pixel thick: two rows of 12 and two columns of the remaining 10, 44 pixels
    // together.
    EXPECT_EQ(differ, 2 * 12 + 2 * 10);
    json_decref(page);
}

TEST_F(ViewTest, ShapesOfPageElements)
{
    // Lines include both ends: 10 to 2 lights 9 pixels, and rows 50 to 70 light the 14 that are on
    // screen. The sloped line lights one pixel for each of its 10 columns.
    struct Case {
        // Coordinates at the ends of the int range check that clipping does not overflow. The
        // Rectangle at -2147483648 with width 2147483647 ends at -1, just off the screen, while
        // the line across the full range lights exactly the 128 visible columns.
        const char *element;
        int lit;
    } cases[] = {
        {R"({"type": "Line", "x": 10, "y": 5, "x2": 2, "y2": 5})", 9},
        {R"({"type": "Line", "x": 3, "y": 50, "x2": 3, "y2": 70})", 14},
        {R"({"type": "Line", "x": 0, "y": 0, "x2": 9, "y2": 3})", 10},
        {R"({"type": "Line", "x": -2147483648, "y": 5, "x2": 2147483647, "y2": 5})", 128},
        {R"({"type": "Line", "x": 5, "y": -2147483648, "x2": 5, "y2": 2147483647})", 64},
        {R"({"type": "Rectangle", "x": 2, "y": 2, "width": 5, "height": 4, "fill": true})", 20},
        {R"({"type": "Rectangle", "x": -2147483648, "y": -2147483648, "width": 2147483647, "height": 2147483647, "fill": true})", 0},
        {R"({"type": "Circle", "x": 64, "y": 32, "radius": 2147483647, "fill": true})", 128 * 64},
        {R"({"type": "Circle", "x": 2147483647, "y": 2147483647, "radius": 2147483647})", 0},
        {R"({"type": "Rectangle", "x": 1, "y": 1, "width": 3, "height": 3, "color": "inverse", "fill": true})", 9},
        {R"({"type": "Unknown", "x": 1, "y": 1, "width": 3, "height": 3})", 0},
    };
    for (const Case &c : cases) {
        std::string doc = std::string(R"({"id": "s", "canvas": {"height": 64}, "elements": [)") + c.element + "]}";
        json_t *page = Parse(doc);
        OledView_RenderPage(canvas, page, 0, -1, &points.resolvers);
        int lit = LitCount();
        /* Scroll bar dots are not part of the shape: count without column 127 when a bar is drawn. */
        if (OledView_ContentHeight(page, &points.resolvers) > 64) {
            for (int y = 0; y < 64; y++)
                lit -= Lit(127, y) + Lit(126, y);
        }
        EXPECT_EQ(lit, c.lit) << c.element;
        json_decref(page);
    }
    json_t *line = Parse(R"({"id": "l", "elements": [{"type": "Line", "x": 10, "y": 5, "x2": 2, "y2": 5}]})");
    OledView_RenderPage(canvas, line, 0, -1, &points.resolvers);
    // The end points are lit and their outer neighbours dark, although the line is given from
    // right to left.
    EXPECT_TRUE(Lit(2, 5) && Lit(10, 5) && !Lit(1, 5) && !Lit(11, 5));
    json_decref(line);
}

TEST_F(ViewTest, IconsDrawOnlyWhenTheyDecodeToTheirSize)
{
    /* 9x2: two bytes a row, four bytes; "/wH/AQ==" is FF 01 FF 01. */
    struct Case {
        const char *icon;
        // FF lights eight pixels and the low bit of 01 the ninth, so two rows make 18. White space
        // inside the text is skipped; a wrong length or a foreign character draws nothing at all,
        // not a part of the icon.
        int lit;
    } cases[] = {
        {R"({"w": 9, "h": 2, "xbm": "/wH/AQ=="})", 18},
        {R"({"w": 9, "h": 2, "xbm": " /wH\n/A Q\t=="})", 18},
        {R"({"w": 9, "h": 2, "xbm": "/wH/"})", 0},            /* one byte too few */
        {R"({"w": 9, "h": 2, "xbm": "/wH/AQE="})", 0},        /* one too many */
        {R"({"w": 9, "h": 2, "xbm": "/wH*AQ=="})", 0},        /* not Base64 */
        {R"({"w": 0, "h": 2, "xbm": "/wH/AQ=="})", 0},
        {R"({"w": 9, "h": 2})", 0},
        {R"({"w": 4096, "h": 2, "xbm": "/wH/AQ=="})", 0},     /* more than 512 bytes */
        {R"({"w": 2147483647, "h": 2147483647, "xbm": "/wH/AQ=="})", 0},
    };
    for (const Case &c : cases) {
        std::string doc = std::string(R"({"id": "i", "elements": [{"type": "Icon", "x": 3, "y": 3, "icon": )") +
                          c.icon + "}]}";
        json_t *page = Parse(doc);
        OledView_RenderPage(canvas, page, 0, -1, &points.resolvers);
        int lit = 0;   /* a huge icon makes the page scroll: its bar is not the icon */
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 126; x++)
                lit += Lit(x, y);
        EXPECT_EQ(lit, c.lit) << c.icon;
        json_decref(page);
    }
    // 64 x 64 needs 8 x 64 = 512 bytes. 684 characters are 171 groups of three bytes, 513, less
    // one for the "=", which hits the limit exactly.
    std::string big = std::string(R"({"w": 64, "h": 64, "xbm": ")") + std::string(683, 'A') + "=\"}";
    json_t *icon = Parse(big);
    uint8_t bits[OLEDVIEW_ICON_MAX];
    int32_t w, h;
    EXPECT_EQ(OledView_DecodeIcon(icon, bits, &w, &h), 1) << "512 bytes exactly";
    json_decref(icon);
}

TEST_F(ViewTest, HomeRowStartsCentredOrScrollsToTheSelectedCell)
{
    /* Five cells of icon width 32 (names empty): 5 x 32 + 4 x 6 = 184. */
    std::vector<json_t *> pages;
    for (int i = 0; i < 5; i++)
        pages.push_back(Parse(R"({"id": "p", "icon": {"w": 32, "h": 8, "xbm": ")" + std::string(44, 'A') + "\"}}"));
    struct Case {
        // The frame lies one pixel outside its cell: a cell at columns 3 to 34 gives 2 and 35. Two
        // cells take 32 + 6 + 32 = 70 columns, so they start at (128 - 70) / 2 = 29 and the first
        // frame spans 28 to 61.
        int count, selected, frameLeft, frameRight;
    } cases[] = {
        {5, 0, 2, 35},            /* starts at 3 */
        {5, 4, 92, 125},          /* ends at 125 */
        {2, 0, 28, 61},           /* 70 wide: starts at 29 */
    };
    for (const Case &c : cases) {
        // A frame left over from the case before would widen the measured span.
        Display_Clear(canvas);
        OledView_RenderHomepage(canvas, pages.data(), c.count, c.selected, 0, &points.resolvers);
        /* The inverted frame is the only lit thing (the icons are empty). */
        int left = 128, right = -1;
        // Both limits start off the screen, so a canvas without a lit pixel fails the asserts
        // below.
        for (int x = 0; x < 128; x++)
            for (int y = 0; y < 64; y++)
                if (Lit(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        EXPECT_EQ(left, c.frameLeft) << c.count << "/" << c.selected;
        EXPECT_EQ(right, c.frameRight) << c.count << "/" << c.selected;
    }
    for (json_t *p : pages)
        json_decref(p);
    Display_Clear(canvas);
    // With a count of 0 the page array may be null; the screen then shows a message instead of
    // staying dark.
    OledView_RenderHomepage(canvas, nullptr, 0, 0, 0, &points.resolvers);
    EXPECT_GT(LitCount(), 0) << "No pages";
}

}  // namespace
