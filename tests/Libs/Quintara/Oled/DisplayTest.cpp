/*
 * Checks a one-bit drawing canvas of 128 x 64 pixels, its text and fonts, and the way it offers
 * changed tiles for output. Drawing tests draw, collect the lit pixels as a set and compare them
 * with a set found another way, by geometry or by Python. Several draw with the inverting colour,
 * because a pixel touched twice goes dark again and shows up as missing. The flush test steers a
 * recording target through its return value and counts the tiles offered. Two tests run
 * /usr/bin/python3, one of them with PIL.
 */
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledFonts.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Holds (x, y) pairs. A set ignores drawing order, so two ways of drawing the same picture compare
// equal.
typedef std::set<std::pair<int, int>> Pixels;

/* A flush target that records what it was offered and answers as told. */
struct FlushRecorder {
    int calls = 0;
    // Returned for each flush: 0 accepts the tiles, 1 refuses them.
    int result = 0;
    std::vector<int> dirtyCounts;
    // Adds up the dirty flags, which gives the number of tiles as long as each flag is 0 or 1.
    static int Flush(const uint8_t *, const uint8_t *dirty, void *context)
    {
        FlushRecorder *r = (FlushRecorder *)context;
        r->calls++;
        int n = 0;
        for (uint32_t i = 0; i < DISPLAY_TILES; i++)
            n += dirty[i];
        r->dirtyCounts.push_back(n);
        return r->result;
    }
};

struct CanvasTest : ::testing::Test {
    FlushRecorder flush;
    Display *canvas = nullptr;
    void SetUp() override { ASSERT_EQ(Display_Initialize(128, 64, FlushRecorder::Flush, &flush, &canvas), 0); }
    void TearDown() override { Display_Dispose(canvas); }
    // A byte holds eight pixels one below the other, lowest bit on top, and 128 bytes make one
    // page. Pixel (5, 9) is bit 1 of byte 1 * 128 + 5 = 133. There is no range check: x must be 0
    // to 127 and y 0 to 63.
    bool Lit(int x, int y) const { return canvas->buffer[(y / 8) * 128 + x] & (1 << (y % 8)); }
    // Scans the whole canvas, so stray pixels far from the shape also break a comparison.
    Pixels LitPixels() const
    {
        Pixels p;
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 128; x++)
                if (Lit(x, y))
                    p.insert({x, y});
        return p;
    }
};

TEST_F(CanvasTest, PixelsOutsideChangeNothingAndColoursLightClearInvert)
{
    // One point just past each edge, then the extremes of the integer range.
    int outside[][2] = {{-1, 0}, {128, 0}, {0, 64}, {0, -1}, {INT32_MIN, INT32_MAX}};
    for (auto &p : outside)
        Display_SetPixel(canvas, p[0], p[1], DISPLAY_COLOR_LIGHT);
    EXPECT_TRUE(LitPixels().empty());

    Display_SetPixel(canvas, 5, 9, DISPLAY_COLOR_LIGHT);
    EXPECT_TRUE(Lit(5, 9));
    Display_SetPixel(canvas, 5, 9, DISPLAY_COLOR_CLEAR);
    EXPECT_FALSE(Lit(5, 9));
    Display_SetPixel(canvas, 5, 9, DISPLAY_COLOR_LIGHT);
    // Two inversions cancel out, so the pixel ends lit as it started.
    Display_SetPixel(canvas, 5, 9, DISPLAY_COLOR_INVERT);
    Display_SetPixel(canvas, 5, 9, DISPLAY_COLOR_INVERT);
    EXPECT_TRUE(Lit(5, 9));
    Display_SetPixel(canvas, 6, 9, 3);
    EXPECT_EQ(LitPixels(), Pixels({{5, 9}})) << "colour 3 draws nothing";
}

TEST_F(CanvasTest, StraightLinesAreClipped)
{
    // A line covers start to start + length - 1, cut to the canvas: -10 with length 20 ends at 9,
    // so 0 to 9 are lit. INT32_MIN + 10 with length INT32_MAX ends at 8, while from INT32_MIN
    // itself it ends at -2 and shows nothing. Starting at INT32_MAX, the end no longer fits in 32
    // bits and must not wrap back into view.
    struct Case {
        bool horizontal;
        int x, y, length;
        int from, to;   /* lit range along the line, inclusive; from > to: nothing */
    } cases[] = {
        {true, -10, 3, 20, 0, 9},      {true, 120, 3, 20, 120, 127},  {true, 0, 3, 0, 1, 0},
        {true, 0, 3, -5, 1, 0},        {true, 0, 64, 10, 1, 0},        {true, INT32_MIN, 3, INT32_MAX, 1, 0},
        {true, INT32_MIN + 10, 3, INT32_MAX, 0, 8}, {true, -2147483000, 3, INT32_MAX, 0, 127},
        {false, 3, -10, 20, 0, 9},     {false, 3, 5, 13, 5, 17},       {false, 3, 60, 100, 60, 63},
        {false, 3, 0, 64, 0, 63},      {false, 128, 0, 64, 1, 0},      {false, 3, INT32_MAX, INT32_MAX, 1, 0},
    };
    for (const Case &c : cases) {
        Display_Clear(canvas);
        if (c.horizontal)
            Display_DrawHorizontalLine(canvas, c.x, c.y, c.length, DISPLAY_COLOR_LIGHT);
        else
            Display_DrawVerticalLine(canvas, c.x, c.y, c.length, DISPLAY_COLOR_LIGHT);
        Pixels expected;
        // For cases that draw nothing, from is greater than to, the loop does not run and the
        // expected set stays empty.
        for (int i = c.from; i <= c.to; i++)
            expected.insert(c.horizontal ? std::make_pair(i, c.y) : std::make_pair(c.x, i));
        EXPECT_EQ(LitPixels(), expected) << c.horizontal << " " << c.x << "," << c.y << " " << c.length;
    }
}

/* A line lights max(|dx|, |dy|) + 1 pixels, both ends, one per step of its
 * major axis, each within half a pixel of the true line. */
TEST_F(CanvasTest, LinesLightOnePixelPerMajorStepWithinHalfAPixel)
{
    int lines[][4] = {{0, 0, 127, 63}, {127, 63, 0, 0}, {10, 5, 2, 5},   {5, 60, 5, 2},  {0, 63, 127, 0},
                      {3, 3, 3, 3},    {20, 10, 27, 50}, {100, 0, 90, 63}, {0, 0, 7, 2}, {40, 30, 13, 21}};
    for (auto &l : lines) {
        Display_Clear(canvas);
        Display_DrawLine(canvas, l[0], l[1], l[2], l[3], DISPLAY_COLOR_INVERT);   /* a pixel drawn twice would vanish */
        Pixels p = LitPixels();
        int dx = l[2] - l[0], dy = l[3] - l[1];
        // From (20, 10) to (27, 50) the larger difference is 40, so 41 pixels are due. The single
        // point (3, 3) has 0 steps and 1 pixel.
        int steps = std::max(abs(dx), abs(dy));
        EXPECT_EQ((int)p.size(), steps + 1) << l[0] << "," << l[1] << "-" << l[2] << "," << l[3];
        EXPECT_TRUE(p.count({l[0], l[1]}) && p.count({l[2], l[3]}));
        for (auto &q : p) {
            // Measures along the minor axis: the vertical gap for flat lines, the horizontal gap
            // for steep ones. On (0, 0) to (7, 2) the true height at x = 3 is 6 / 7, about 0.86,
            // so row 1 is 0.14 away. The test on dx avoids dividing by zero for a single point; in
            // the steep branch dy cannot be 0.
            double dist = abs(dx) >= abs(dy) ? (dx ? fabs(l[1] + (double)(q.first - l[0]) * dy / dx - q.second) : 0)
                                             : fabs(l[0] + (double)(q.second - l[1]) * dx / dy - q.first);
            EXPECT_LE(dist, 0.5) << q.first << "," << q.second;
        }
    }
}

TEST_F(CanvasTest, FarAwayShapesDrawWhatIsVisibleAtOnce)
{
    // The differences here need more than 32 bits, and walking each step would take over four
    // billion of them. The line is still y = x, so the visible part is (0, 0) to (63, 63).
    Display_DrawLine(canvas, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, DISPLAY_COLOR_LIGHT);
    Pixels diagonal;
    for (int i = 0; i < 64; i++)
        diagonal.insert({i, i});
    EXPECT_EQ(LitPixels(), diagonal);

    Display_Clear(canvas);
    Display_FillCircle(canvas, 64, 32, INT32_MAX, DISPLAY_COLOR_LIGHT);
    EXPECT_EQ(LitPixels().size(), 128u * 64u);
    Display_Clear(canvas);
    // None of the following shapes reaches the canvas: the outlines pass far outside, the frame
    // ends at INT32_MIN + INT32_MAX - 1 = -2, and the rest starts near INT32_MAX. They share one
    // check at the end, so a failure there does not tell which one drew.
    Display_DrawCircle(canvas, 64, 32, INT32_MAX, DISPLAY_COLOR_LIGHT);
    Display_DrawCircle(canvas, INT32_MAX, INT32_MAX, INT32_MAX, DISPLAY_COLOR_LIGHT);
    Display_DrawRect(canvas, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, DISPLAY_COLOR_LIGHT);
    Display_FillRect(canvas, INT32_MAX, 0, INT32_MAX, 10, DISPLAY_COLOR_LIGHT);
    Display_DrawXbm(canvas, INT32_MAX - 3, INT32_MAX - 3, 16, 16, std::vector<uint8_t>(32, 0xFF).data(),
                    DISPLAY_COLOR_LIGHT);
    EXPECT_TRUE(LitPixels().empty());

    /* A huge circle whose arc crosses the canvas: the arc through (64, 32)
     * is drawn without gaps, one pixel wide across the rows. */
    Display_DrawCircle(canvas, -1000000000, 32, 1000000064, DISPLAY_COLOR_LIGHT);
    // The rightmost point is -1000000000 + 1000000064 = 64, on row 32. At 32 rows from there the
    // arc has bent by only about 32 * 32 / 2000000000 of a pixel, so it is practically upright and
    // each row must hold exactly one pixel.
    for (int y = 0; y < 64; y++) {
        int n = 0;
        for (int x = 0; x < 128; x++)
            n += Lit(x, y);
        EXPECT_EQ(n, 1) << y;
    }
    EXPECT_TRUE(Lit(64, 32));
    Display_Clear(canvas);
    // The far edge lies at -2147483000 + INT32_MAX - 1 = 646 both ways, so the rectangle covers
    // the whole canvas.
    Display_FillRect(canvas, -2147483000, -2147483000, INT32_MAX, INT32_MAX, DISPLAY_COLOR_LIGHT);
    EXPECT_EQ(LitPixels().size(), 128u * 64u);
}

TEST_F(CanvasTest, CirclesLieOnTheirRadiusAndFillsInvertEachPixelOnce)
{
    // Up to radius 30 the circle spans rows 2 to 62 and is not clipped, which the symmetry check
    // depends on.
    for (int r = 0; r <= 30; r++) {
        Display_Clear(canvas);
        Display_DrawCircle(canvas, 64, 32, r, DISPLAY_COLOR_LIGHT);
        Pixels p = LitPixels();
        EXPECT_TRUE(p.count({64 + r, 32}) && p.count({64 - r, 32}) && p.count({64, 32 + r}) && p.count({64, 32 - r}));
        for (auto &q : p) {
            double d = hypot(q.first - 64, q.second - 32);
            EXPECT_LT(fabs(d - r), 1.0) << r << ": " << q.first << "," << q.second;
            // Mirrors around the centre (64, 32): x = 70 has its partner at 128 - 70 = 58.
            EXPECT_TRUE(p.count({128 - q.first, q.second}) && p.count({q.first, 64 - q.second})) << "symmetric";
        }
        Display_Clear(canvas);
        Display_FillCircle(canvas, 64, 32, r, DISPLAY_COLOR_LIGHT);
        Pixels lit = LitPixels();
        Display_Clear(canvas);
        // If two spans of the fill overlapped, the shared pixels would be inverted back and
        // missing from the set.
        Display_FillCircle(canvas, 64, 32, r, DISPLAY_COLOR_INVERT);
        EXPECT_EQ(LitPixels(), lit) << r;
        for (auto &q : p)
            EXPECT_TRUE(lit.count(q)) << "the outline lies inside the fill, r " << r;
    }
}

TEST_F(CanvasTest, RectanglesOutlineAndFill)
{
    Display_DrawRect(canvas, 2, 3, 4, 3, DISPLAY_COLOR_LIGHT);
    // Width 4 and height 3 from (2, 3) reach (5, 5). Ten pixels form the edge; (3, 4) and (4, 4)
    // inside stay dark.
    EXPECT_EQ(LitPixels(), Pixels({{2, 3}, {3, 3}, {4, 3}, {5, 3}, {2, 4}, {5, 4}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    /* An inverting frame inverts every pixel once, its corners too. */
    Pixels frame = LitPixels();
    Display_Clear(canvas);
    Display_DrawRect(canvas, 2, 3, 4, 3, DISPLAY_COLOR_INVERT);
    EXPECT_EQ(LitPixels(), frame);
    Display_Clear(canvas);
    // With height 1 the top and bottom edges are the same row, and in the 1 x 1 frame all four
    // edges are one pixel. Drawing them separately would invert them back to dark.
    Display_DrawRect(canvas, 2, 3, 4, 1, DISPLAY_COLOR_INVERT);
    Display_DrawRect(canvas, 9, 3, 1, 1, DISPLAY_COLOR_INVERT);
    EXPECT_EQ(LitPixels(), Pixels({{2, 3}, {3, 3}, {4, 3}, {5, 3}, {9, 3}}));
    Display_Clear(canvas);
    Display_FillRect(canvas, 126, 62, 10, 10, DISPLAY_COLOR_LIGHT);
    EXPECT_EQ(LitPixels(), Pixels({{126, 62}, {127, 62}, {126, 63}, {127, 63}}));
}

/* The XBM reference pixels come from python3-pil reading the same text. */
TEST_F(CanvasTest, XbmMatchesPilReadingTheSameText)
{
    // Rows are padded to whole bytes: 13 pixels need 2 bytes, so 7 rows make the 14 bytes below.
    const int w = 13, h = 7;
    std::vector<uint8_t> bits = {0x01, 0x10, 0x03, 0x18, 0xFF, 0x1F, 0x55, 0x05, 0xAA, 0x0A, 0x80, 0x00, 0x0F, 0xF0};
    TempDir dir;
    std::string path = dir.File("icon.xbm");
    std::string text = "#define i_width 13\n#define i_height 7\nstatic char i_bits[] = {\n";
    for (size_t i = 0; i < bits.size(); i++) {
        char b[8];
        snprintf(b, sizeof(b), "0x%02x,", bits[i]);
        text += b;
    }
    text += "};\n";
    WriteWholeFile(path, text);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + path +
                                     "').convert('1'); print(' '.join('%d,%d' % (x, y) for y in range(im.size[1]) "
                                     "for x in range(im.size[0]) if im.getpixel((x, y))))\"",
                                 &status);
    // Stops here with Python's own output as the message, for instance when PIL is not installed.
    ASSERT_EQ(status, 0) << out;
    Pixels expected;
    int x, y, n;
    const char *s = out.c_str();
    // %n stores how many characters were used and is not counted in the result, so a full match
    // returns 2. That count moves s on to the next pair, and the end of the text stops the loop.
    while (sscanf(s, " %d,%d%n", &x, &y, &n) == 2) {
        expected.insert({x + 100, y + 60});   /* drawn at (100, 60): the last rows are cut */
        s += n;
    }
    // Without this, unreadable output would show up only as a confusing pixel mismatch.
    ASSERT_FALSE(expected.empty());
    // Drawn from row 60, icon rows 0 to 3 land on 60 to 63 and rows 4 to 6 fall off. Columns 100
    // to 112 fit.
    Pixels visible;
    for (auto &p : expected)
        if (p.second < 64)
            visible.insert(p);
    Display_DrawXbm(canvas, 100, 60, w, h, bits.data(), DISPLAY_COLOR_LIGHT);
    EXPECT_EQ(LitPixels(), visible);
}

/* The single-byte set of the panel is cp1252's for the characters it has:
 * python's encoder is the oracle. */
TEST(DisplayText, Utf8BecomesTheBytesPythonsCp1252Gives)
{
    std::string text;
    for (int c = 0x20; c <= 0x7E; c++)
        text += (char)c;
    // Builds the two-byte UTF-8 form by hand: 0xFC gives 0xC0 | 3 = 0xC3 and 0x80 | 0x3C = 0xBC.
    // The codes 0x80 to 0x9F are left out.
    for (int c = 0xA0; c <= 0xFF; c++) {
        text += (char)(0xC0 | (c >> 6));
        text += (char)(0x80 | (c & 0x3F));
    }
    text += "\xE2\x82\xAC";
    // The literal is split after \x9F and \xAC because a hex escape takes in every hex digit that
    // follows; the "e" and the "5" would become part of it.
    text += "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC" "5";
    int status = -1;
    std::string hex = RunCommand("/usr/bin/python3 -c \"import sys; t = ''.join(map(chr, range(0x20, 0x7f))) + "
                                 "''.join(map(chr, range(0xa0, 0x100))) + '\\u20ac' + 'Gr\\u00fc\\u00dfe \\u20ac5'; "
                                 "sys.stdout.write(t.encode('cp1252').hex())\"",
                                 &status);
    ASSERT_EQ(status, 0);
    uint8_t out[DISPLAY_TEXT_MAX];
    int n = Display_UTF8ascii(text.c_str(), out);
    ASSERT_GT(n, 0);
    std::string mine;
    for (int i = 0; i < n; i++) {
        char b[3];
        snprintf(b, sizeof(b), "%02x", out[i]);
        mine += b;
    }
    EXPECT_EQ(mine, hex);
    // The last 8 bytes, 16 hex digits, are checked against a fixed value as well, so this part
    // does not rest on Python alone; the euro sign becomes the single byte 0x80.
    EXPECT_EQ(mine.substr(mine.size() - 16), "4772fcdf65208035");

    // DISPLAY_TEXT_MAX - 1 characters still convert; one more is refused with -1 rather than cut
    // short.
    EXPECT_EQ(Display_UTF8ascii(std::string(DISPLAY_TEXT_MAX - 1, 'a').c_str(), out), (int)DISPLAY_TEXT_MAX - 1);
    EXPECT_EQ(Display_UTF8ascii(std::string(DISPLAY_TEXT_MAX, 'a').c_str(), out), -1);
}

TEST_F(CanvasTest, TextWidthsAlignmentAndLines)
{
    const uint8_t *f = Monospaced_plain_8;
    // Each character advances 5 pixels in this font, so five of them give 25 and the six of
    // "longer" give 30.
    EXPECT_EQ(Display_GetStringWidth(canvas, "Hello", f), 25);
    EXPECT_EQ(Display_GetStringWidth(canvas, "ab\nlonger\n", f), 30) << "the widest line";
    EXPECT_EQ(Display_GetStringWidth(canvas, "\x01\x02", f), 0) << "codes below the first have no width";
    // An overlong text measures 0, not 3000 * 5.
    EXPECT_EQ(Display_GetStringWidth(canvas, std::string(3000, 'a').c_str(), f), 0);

    // This drawing is the reference: each case below must give the same pixels moved by (dx, dy).
    // "Hi" is 10 wide and the font 10 high, so centring subtracts 5 from x, and centring both ways
    // also lifts y from 25 to 20.
    Display_DrawString(canvas, 10, 20, "Hi", f, DISPLAY_ALIGN_LEFT, DISPLAY_COLOR_LIGHT);
    Pixels left = LitPixels();
    ASSERT_FALSE(left.empty());
    struct Case {
        int x, y, align, dx, dy;
    } cases[] = {
        {20, 20, DISPLAY_ALIGN_RIGHT, 0, 0},      /* x is the right edge: 20 - 10 */
        {15, 20, DISPLAY_ALIGN_CENTER, 0, 0},     /* x is the centre */
        {15, 25, DISPLAY_ALIGN_CENTER_BOTH, 0, 0},   /* lifted by half the height */
        {10, 23, DISPLAY_ALIGN_LEFT, 0, 3},       /* a row offset inside a page */
        {10, -3, DISPLAY_ALIGN_LEFT, 0, -23},     /* partly above the canvas */
        {-4, 20, DISPLAY_ALIGN_LEFT, -14, 0},     /* partly left of it */
    };
    for (const Case &c : cases) {
        Display_Clear(canvas);
        Display_DrawString(canvas, c.x, c.y, "Hi", f, c.align, DISPLAY_COLOR_LIGHT);
        Pixels expected;
        // Only the left and top edges need cutting here, since no case reaches the right or bottom
        // edge.
        for (auto &p : left)
            if (p.first + c.dx >= 0 && p.second + c.dy >= 0)
                expected.insert({p.first + c.dx, p.second + c.dy});
        EXPECT_EQ(LitPixels(), expected) << c.x << "," << c.y << " align " << c.align;
    }
    /* Empty pieces take no line: "H" then "i" one line below. */
    Display_Clear(canvas);
    Display_DrawString(canvas, 0, 0, "H\n\ni", f, DISPLAY_ALIGN_LEFT, DISPLAY_COLOR_LIGHT);
    Pixels twoLines = LitPixels();
    Display_Clear(canvas);
    Display_DrawString(canvas, 0, 0, "H", f, DISPLAY_ALIGN_LEFT, DISPLAY_COLOR_LIGHT);
    Display_DrawString(canvas, 0, Display_FontHeight(f), "i", f, DISPLAY_ALIGN_LEFT, DISPLAY_COLOR_LIGHT);
    EXPECT_EQ(LitPixels(), twoLines);
}

TEST(DisplayFont, OnlyWholeFontRecordsPass)
{
    EXPECT_EQ(Display_FontCheck(Monospaced_plain_8, Monospaced_plain_8_Length), 0);
    EXPECT_EQ(Display_FontCheck(ArialMT_Plain_16, ArialMT_Plain_16_Length), 0);
    EXPECT_EQ(Monospaced_plain_8[0], 5);
    EXPECT_EQ(Monospaced_plain_8[1], 10);
    EXPECT_EQ(ArialMT_Plain_16[1], 19);
    /* One glyph: 'A' (65), offset 0, 4 bytes, advance 3 (height 10: 2 columns). */
    std::vector<uint8_t> good = {3, 10, 65, 1, 0x00, 0x00, 4, 3, 1, 2, 3, 4};
    EXPECT_EQ(Display_FontCheck(good.data(), (uint32_t)good.size()), 0);
    // Each record breaks one rule. Two glyphs need 4 + 2 * 4 = 12 bytes before the data, but that
    // record has 11. Offset 1 with 4 bytes needs 5 of the 4 data bytes present. Offset 65534 plus
    // 4 is 65538, which would wrap to 2 in 16-bit arithmetic and look valid.
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"short header", {3, 10, 65}},
        {"jump table past the end", {3, 10, 65, 2, 0, 0, 4, 3, 1, 2, 3}},
        {"glyph past the end", {3, 10, 65, 1, 0x00, 0x01, 4, 3, 1, 2, 3, 4}},
        {"glyph count past the end", {3, 10, 65, 1, 0x00, 0x00, 5, 3, 1, 2, 3, 4}},
        {"height 0", {3, 0, 65, 1, 0x00, 0x00, 4, 3, 1, 2, 3, 4}},
        {"offset near 64k", {3, 10, 65, 1, 0xFF, 0xFE, 4, 3, 1, 2, 3, 4}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Display_FontCheck(c.bytes.data(), (uint32_t)c.bytes.size()), -1) << c.what;
    // The record ends right after the glyph table. It passes because 0xFFFF marks a character
    // without a glyph and is not used as an offset.
    std::vector<uint8_t> noGlyph = {3, 10, 65, 1, 0xFF, 0xFF, 0, 3};
    EXPECT_EQ(Display_FontCheck(noGlyph.data(), (uint32_t)noGlyph.size()), 0) << "0xFFFF has no glyph to check";
}

TEST_F(CanvasTest, FlushOffersAllTilesAfterInvalidationThenOnlyChangedOnes)
{
    for (int i = 0; i < DISPLAY_FULL_FLUSHES; i++)
        EXPECT_EQ(Display_Update(canvas, 0), 0);
    // The canvas has 64 tiles, 8 pages of 8, each 16 pixels wide and 8 high. A new canvas offers
    // them all for four accepted flushes, even though nothing was drawn.
    EXPECT_EQ(flush.dirtyCounts, std::vector<int>(4, 64));
    // With no tile to send, the result is 1 and the flush target is not called, so the count stays
    // at 4.
    EXPECT_EQ(Display_Update(canvas, 0), 1) << "nothing changed";
    EXPECT_EQ(flush.calls, 4);
    // 17 / 16 = 1 gives the tile and 9 / 8 = 1 the page. The second pixel is in another tile, so
    // two tiles are due.
    Display_SetPixel(canvas, 17, 9, DISPLAY_COLOR_LIGHT);     /* tile 1 of page 1 */
    Display_SetPixel(canvas, 127, 63, DISPLAY_COLOR_LIGHT);   /* the last tile */
    EXPECT_EQ(Display_Update(canvas, 0), 0);
    EXPECT_EQ(flush.dirtyCounts.back(), 2);
    /* A refused flush leaves the shadow: the same tiles come again. */
    Display_SetPixel(canvas, 0, 0, DISPLAY_COLOR_LIGHT);
    flush.result = 1;
    // A refused flush returns 1, the same as when nothing changed; only the recorder can tell the
    // two apart.
    EXPECT_EQ(Display_Update(canvas, 0), 1);
    flush.result = 0;
    EXPECT_EQ(Display_Update(canvas, 0), 0);
    EXPECT_EQ(flush.dirtyCounts.back(), 1);
    EXPECT_EQ(Display_Update(canvas, 1), 0);
    EXPECT_EQ(flush.dirtyCounts.back(), 64) << "full asked for";
    /* Every hundredth accepted flush sends everything again. */
    while (canvas->updateCount < DISPLAY_REFRESH_EVERY) {
        // Inverting one pixel changes exactly one tile per round. The loop ends because accepted
        // flushes raise updateCount; a refused one leaves the test through the ASSERT.
        Display_SetPixel(canvas, 0, 0, DISPLAY_COLOR_INVERT);
        ASSERT_EQ(Display_Update(canvas, 0), 0);
        ASSERT_EQ(flush.dirtyCounts.back(), 1) << canvas->updateCount;
    }
    // Nothing was drawn since the last accepted flush, which would normally return 1. The count
    // has reached its limit, so all 64 tiles go out instead.
    EXPECT_EQ(Display_Update(canvas, 0), 0);
    EXPECT_EQ(flush.dirtyCounts.back(), 64);
}

}  // namespace
