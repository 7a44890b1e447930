/*
 * Draws lines, circles, bitmaps and text into a one-bit canvas in memory and sends the changed
 * parts out through a flush callback. A byte holds eight pixels stacked vertically, bit 0 at the
 * top, and a page of 128 bytes covers eight rows. Shapes are clipped in 64-bit arithmetic, and the
 * colour rule is applied to whole bytes in one place. Text is first converted into a scratch area
 * of the canvas that the string functions share, then measured and drawn from the font's table. An
 * update compares the buffer with a shadow copy of what was last flushed.
 */
#include "Libs/Quintara/Oled/Display.h"

#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

/* Circles up to this radius take the midpoint walk (about 0.7 x radius
 * steps); larger ones are drawn row by row and column by column over the
 * canvas alone. */
static const int64_t DISPLAY_MIDPOINT_RADIUS_MAX = 1024;

int Display_Initialize(uint16_t width, uint16_t height, DisplayFlushFunc flushFunc, void *flushContext, Display **out)
{
    // Rows are counted in whole pages of eight, so 60 rows need 8 of them. Width cannot exceed 128
    // because that is the fixed distance between pages in the buffer.
    if ((uint32_t)width * ((height + 7u) / 8u) > DISPLAY_BUFFER_SIZE || width > 128)
        return -1;
    Display *canvas = (Display *)WAllocator_Alloc(sizeof(Display));
    if (canvas == NULL)
        return -1;
    memset(canvas, 0, sizeof(*canvas));
    canvas->width = width;
    canvas->height = height;
    canvas->flush = flushFunc;
    canvas->flushContext = flushContext;
    *out = canvas;
    return 0;
}

void Display_Clear(Display *canvas) { memset(canvas->buffer, 0, sizeof(canvas->buffer)); }
// Takes effect in Display_Update, which sends the whole canvas until DISPLAY_FULL_FLUSHES flushes
// have succeeded again. The pixels and the shadow stay as they are.
void Display_Invalidate(Display *canvas) { canvas->updateCount = 0; }
void Display_Dispose(Display *canvas) { WAllocator_Free(canvas); }

// With 0x0F in the target and bits 0x3C, light gives 0x3F, clear 0x03 and invert 0x33. A colour
// outside these three leaves the byte alone.
static void Display_ApplyByte(uint8_t *target, uint8_t bits, int32_t color)
{
    if (color == DISPLAY_COLOR_LIGHT)
        *target |= bits;
    else if (color == DISPLAY_COLOR_CLEAR)
        *target &= (uint8_t)~bits;
    else if (color == DISPLAY_COLOR_INVERT)
        *target ^= bits;
}

static void Display_Plot(Display *canvas, int64_t x, int64_t y, int32_t color)
{
    if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height)
        return;
    // Pixel (5, 10) is in page 1, so byte 133, and its bit is 10 & 7 = 2, mask 0x04.
    Display_ApplyByte(&canvas->buffer[(y / 8) * 128 + x], (uint8_t)(1u << (y & 7)), color);
}

void Display_SetPixel(Display *canvas, int32_t x, int32_t y, int32_t color) { Display_Plot(canvas, x, y, color); }

static void Display_HLine(Display *canvas, int64_t x, int64_t y, int64_t length, int32_t color)
{
    if (length <= 0 || y < 0 || y >= canvas->height)
        return;
    // Taken before x is clamped, or a line starting left of the canvas would grow: x = -3 with
    // length 5 covers columns 0 and 1.
    int64_t end = x + length;          /* exclusive */
    if (x < 0)
        x = 0;
    if (end > canvas->width)
        end = canvas->width;
    uint8_t bit = (uint8_t)(1u << (y & 7));
    for (int64_t c = x; c < end; c++)
        Display_ApplyByte(&canvas->buffer[(y / 8) * 128 + c], bit, color);
}

static void Display_VLine(Display *canvas, int64_t x, int64_t y, int64_t length, int32_t color)
{
    if (length <= 0 || x < 0 || x >= canvas->width)
        return;
    int64_t end = y + length;
    if (y < 0)
        y = 0;
    if (end > canvas->height)
        end = canvas->height;
    // Each turn fills one page's share. For y = 5 and length 6 the first mask is 0xE0 (rows 5 to
    // 7) and the second 0x07 (rows 8 to 10).
    while (y < end) {
        int64_t first = y & 7;
        int64_t count = end - y < 8 - first ? end - y : 8 - first;
        uint8_t bits = (uint8_t)(((1u << count) - 1u) << first);   /* whole bytes where the line covers them */
        Display_ApplyByte(&canvas->buffer[(y / 8) * 128 + x], bits, color);
        y += count;
    }
}

void Display_DrawHorizontalLine(Display *canvas, int32_t x, int32_t y, int32_t length, int32_t color)
{
    Display_HLine(canvas, x, y, length, color);
}

void Display_DrawVerticalLine(Display *canvas, int32_t x, int32_t y, int32_t length, int32_t color)
{
    Display_VLine(canvas, x, y, length, color);
}

/* Bresenham's line in its closed form: step k of the major axis has the
 * minor offset round-half-up(k x minor / major). The same pixels as the
 * incremental walk, but the walk can start where the canvas begins, so a
 * line between far-away points costs one canvas width. */
static int64_t Display_LineMinor(uint64_t k, uint64_t minor, uint64_t major)
{
    uint64_t product = k * minor;                 /* both below 2^32 */
    // The remainder decides the rounding. For a slope of 2 / 5, step 2 has quotient 0 and
    // remainder 4 and gives 1; step 3 has quotient 1 and remainder 1 and stays at 1. major must
    // not be zero.
    uint64_t q = product / major, r = product % major;
    return (int64_t)(q + (2 * r >= major ? 1 : 0));
}

// Gives the part of the walk whose major coordinate is on the canvas. From 130 going down with a
// limit of 128, k starts at 3, which is column 127. When nothing is visible, first ends up above
// last and the caller's loop does not run.
static void Display_LineRange(int64_t start, int64_t step, int64_t major, int64_t limit, int64_t *first, int64_t *last)
{
    /* k in 0..major with 0 <= start + step * k < limit */
    int64_t a = step > 0 ? -start : start - (limit - 1);
    int64_t b = step > 0 ? limit - 1 - start : start;
    *first = a > 0 ? a : 0;
    *last = b < major ? b : major;
}

void Display_DrawLine(Display *canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t color)
{
    int64_t dx = (int64_t)x1 - x0, dy = (int64_t)y1 - y0;
    int64_t sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    uint64_t adx = (uint64_t)(dx < 0 ? -dx : dx), ady = (uint64_t)(dy < 0 ? -dy : dy);
    int64_t first, last;
    if (adx >= ady) {
        Display_LineRange(x0, sx, (int64_t)adx, canvas->width, &first, &last);
        // Both end points are drawn. Only the major axis is clipped beforehand; Display_Plot drops
        // steps whose minor coordinate is outside. With equal end points adx is 0, and the test
        // keeps Display_LineMinor from dividing by it.
        for (int64_t k = first; k <= last; k++)
            Display_Plot(canvas, x0 + sx * k, y0 + sy * (adx ? Display_LineMinor((uint64_t)k, ady, adx) : 0), color);
        return;
    }
    Display_LineRange(y0, sy, (int64_t)ady, canvas->height, &first, &last);
    for (int64_t k = first; k <= last; k++)
        Display_Plot(canvas, x0 + sx * Display_LineMinor((uint64_t)k, adx, ady), y0 + sy * k, color);
}

void Display_DrawRect(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t color)
{
    if (width <= 0 || height <= 0)
        return;
    /* Each pixel once: an inverting frame keeps its corners. */
    Display_HLine(canvas, x, y, width, color);
    if (height > 1)
        Display_HLine(canvas, x, (int64_t)y + height - 1, width, color);
    // The columns leave out the first and last row. For a height of 1 or 2 the length is -1 or 0,
    // which Display_VLine ignores.
    Display_VLine(canvas, x, (int64_t)y + 1, (int64_t)height - 2, color);
    if (width > 1)
        Display_VLine(canvas, (int64_t)x + width - 1, (int64_t)y + 1, (int64_t)height - 2, color);
}

void Display_FillRect(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t color)
{
    int64_t start = x < 0 ? 0 : x;
    int64_t end = (int64_t)x + (width > 0 ? width : 0);
    if (end > canvas->width)
        end = canvas->width;
    for (int64_t c = start; c < end; c++)
        Display_VLine(canvas, c, y, height, color);
}

// Square root rounded down, found one binary digit at a time while bit runs down through powers of
// four. For 10, bit starts at 4, leaving 6 with r = 4; at bit 1, 6 >= 5 holds and r becomes 2 + 1
// = 3.
static int64_t Display_Isqrt(uint64_t n)
{
    uint64_t r = 0, bit = (uint64_t)1 << 62;
    while (bit > n)
        bit >>= 2;
    while (bit != 0) {
        if (n >= r + bit) {
            n -= r + bit;
            r = (r >> 1) + bit;
        } else {
            r >>= 1;
        }
        bit >>= 2;
    }
    return (int64_t)r;
}

/* 1 when the square of side 2r + 1 around (x, y) meets the canvas. */
static int Display_CircleVisible(const Display *canvas, int64_t x, int64_t y, int64_t r)
{
    return r >= 0 && x + r >= 0 && y + r >= 0 && x - r < canvas->width && y - r < canvas->height;
}

/* The eight symmetric points of a midpoint step, limited to the quadrants
 * asked for (bit 1 upper right, 2 upper left, 4 lower left, 8 lower right). */
static void Display_CirclePoints(Display *canvas, int64_t cx, int64_t cy, int64_t a, int64_t b, uint8_t quads,
                                 int32_t color)
{
    if (quads & 1) { Display_Plot(canvas, cx + a, cy - b, color); Display_Plot(canvas, cx + b, cy - a, color); }
    if (quads & 2) { Display_Plot(canvas, cx - a, cy - b, color); Display_Plot(canvas, cx - b, cy - a, color); }
    if (quads & 4) { Display_Plot(canvas, cx - a, cy + b, color); Display_Plot(canvas, cx - b, cy + a, color); }
    if (quads & 8) { Display_Plot(canvas, cx + a, cy + b, color); Display_Plot(canvas, cx + b, cy + a, color); }
}

/* A large outline over the canvas alone: every visible row and column gets
 * its crossing points, so the visible arc is drawn without gaps. */
static void Display_LargeCircle(Display *canvas, int64_t cx, int64_t cy, int64_t r, int32_t color)
{
    uint64_t rr = (uint64_t)r * (uint64_t)r;
    for (int64_t y = 0; y < canvas->height; y++) {
        int64_t d = y - cy;
        // Skipping rows beyond the radius also keeps rr - d * d from wrapping in unsigned
        // arithmetic.
        if (d < -r || d > r)
            continue;
        int64_t w = Display_Isqrt(rr - (uint64_t)(d * d));
        Display_Plot(canvas, cx - w, y, color);
        Display_Plot(canvas, cx + w, y, color);
    }
    for (int64_t x = 0; x < canvas->width; x++) {
        int64_t d = x - cx;
        if (d < -r || d > r)
            continue;
        int64_t h = Display_Isqrt(rr - (uint64_t)(d * d));
        if (h == 0)
            continue;   /* the row pass drew the axis point */
        Display_Plot(canvas, x, cy - h, color);
        Display_Plot(canvas, x, cy + h, color);
    }
}

static void Display_MidpointCircle(Display *canvas, int64_t cx, int64_t cy, int64_t r, uint8_t quads, int32_t color)
{
    // The sign of f decides whether the next step also moves b inwards; ddx and ddy are its
    // running increments. For r = 3 the pairs (a, b) are (1, 3) and (2, 2). The points on the axes
    // are not among them, so each caller plots those itself.
    int64_t f = 1 - r, ddx = 1, ddy = -2 * r, a = 0, b = r;
    while (a < b) {
        if (f >= 0) {
            b--;
            ddy += 2;
            f += ddy;
        }
        a++;
        ddx += 2;
        f += ddx;
        Display_CirclePoints(canvas, cx, cy, a, b, quads, color);
    }
}

void Display_DrawCircle(Display *canvas, int32_t x, int32_t y, int32_t radius, int32_t color)
{
    int64_t r = radius;
    if (!Display_CircleVisible(canvas, x, y, r))
        return;
    if (r > DISPLAY_MIDPOINT_RADIUS_MAX) {
        Display_LargeCircle(canvas, x, y, r, color);
        return;
    }
    Display_MidpointCircle(canvas, x, y, r, 15, color);
    Display_Plot(canvas, x, (int64_t)y + r, color);
    Display_Plot(canvas, x, (int64_t)y - r, color);
    Display_Plot(canvas, (int64_t)x + r, y, color);
    Display_Plot(canvas, (int64_t)x - r, y, color);
}

void Display_DrawCircleQuads(Display *canvas, int32_t x, int32_t y, int32_t radius, uint8_t quadrants, int32_t color)
{
    int64_t r = radius;
    // Radii above the midpoint limit draw nothing here, unlike in Display_DrawCircle, which has
    // another method for them.
    if (!Display_CircleVisible(canvas, x, y, r) || r > DISPLAY_MIDPOINT_RADIUS_MAX)
        return;
    Display_MidpointCircle(canvas, x, y, r, quadrants, color);
    // An axis point belongs to the two quadrants beside it and is drawn when either is asked for.
    // A mask of 6, the left half, gives the top, bottom and left points but not the right one.
    if (quadrants & 3)
        Display_Plot(canvas, x, (int64_t)y - r, color);
    if (quadrants & 12)
        Display_Plot(canvas, x, (int64_t)y + r, color);
    if (quadrants & 9)
        Display_Plot(canvas, (int64_t)x + r, y, color);
    if (quadrants & 6)
        Display_Plot(canvas, (int64_t)x - r, y, color);
}

/* Spans from the midpoint walk, each row once with its widest span, so an
 * inverting fill inverts every pixel exactly once. */
void Display_FillCircle(Display *canvas, int32_t x, int32_t y, int32_t radius, int32_t color)
{
    int64_t r = radius, cx = x, cy = y;
    if (!Display_CircleVisible(canvas, cx, cy, r))
        return;
    if (r > DISPLAY_MIDPOINT_RADIUS_MAX) {
        uint64_t rr = (uint64_t)r * (uint64_t)r;
        for (int64_t row = 0; row < canvas->height; row++) {
            int64_t d = row - cy;
            if (d < -r || d > r)
                continue;
            int64_t w = Display_Isqrt(rr - (uint64_t)(d * d));
            Display_HLine(canvas, cx - w, row, 2 * w + 1, color);
        }
        return;
    }
    // half[d] is the half width of the rows d above and below the centre, with -1 for not yet set.
    // The radius is at most 1024 here, so indices and values fit.
    int16_t half[DISPLAY_MIDPOINT_RADIUS_MAX + 1];
    for (int64_t d = 0; d <= r; d++)
        half[d] = -1;
    half[0] = (int16_t)r;
    int64_t f = 1 - r, ddx = 1, ddy = -2 * r, a = 0, b = r;
    while (a < b) {
        if (f >= 0) {
            b--;
            ddy += 2;
            f += ddy;
        }
        a++;
        ddx += 2;
        f += ddx;
        // Each step serves two rows: row a reaches out to b, and row b to a. Row b can come up
        // several times while b stands still, and the larger width has to win. For r = 2 the half
        // widths end as 2, 2 and 1, so the rows have 5, 5 and 3 pixels.
        if (half[a] < b)
            half[a] = (int16_t)b;
        if (half[b] < a)
            half[b] = (int16_t)a;
    }
    half[r] = half[r] < 0 ? 0 : half[r];
    for (int64_t d = 0; d <= r; d++) {
        if (half[d] < 0)
            continue;
        Display_HLine(canvas, cx - half[d], cy + d, 2 * half[d] + 1, color);
        if (d > 0)
            Display_HLine(canvas, cx - half[d], cy - d, 2 * half[d] + 1, color);
    }
}

/* Nothing in the controller draws one; kept for pages to come. The bar
 * must lie within 2^30 of the canvas, so that its sums cannot overflow. */
void Display_DrawProgressBar(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t percent,
                             int32_t color)
{
    const int32_t far = 1 << 30;
    if (width <= 0 || height <= 0 || width > far || height > far || x < -far || x > far || y < -far || y > far)
        return;
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    int32_t radius = height / 2, cx = x + radius, cy = y + radius;
    int32_t right = x + width - radius - 1;
    Display_HLine(canvas, cx, y, width - 2 * radius + 1, color);
    Display_HLine(canvas, cx, (int64_t)y + height, width - 2 * radius + 1, color);
    Display_DrawCircleQuads(canvas, cx, cy, radius, 6, color);
    Display_DrawCircleQuads(canvas, right, cy, radius, 9, color);
    int32_t inner = width - 2 * radius - 2;
    // Widened because inner * percent can pass 32 bits for a wide bar. A bar 100 wide and 10 high
    // has radius 5 and inner 88, so 50 percent fills 44 columns.
    int32_t fill = inner > 0 ? (int32_t)((int64_t)inner * percent / 100) : 0;
    if (radius < 2)
        return;
    Display_FillCircle(canvas, cx, cy, radius - 2, color);
    Display_FillRect(canvas, cx + 1, y + 2, fill, height - 3, color);
    Display_FillCircle(canvas, cx + fill, cy, radius - 2, color);
}

void Display_DrawXbm(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t *bits,
                     int32_t color)
{
    if (bits == NULL || width <= 0 || height <= 0)
        return;
    // Rows are padded to whole bytes and bit 0 is the leftmost pixel. With a width of 10, the
    // pixel in row 1, column 9 is bit 1 of byte 3. Clear bits leave the canvas as it is.
    int64_t rowBytes = ((int64_t)width + 7) / 8;
    int64_t r0 = y < 0 ? -(int64_t)y : 0, r1 = (int64_t)canvas->height - y;
    int64_t c0 = x < 0 ? -(int64_t)x : 0, c1 = (int64_t)canvas->width - x;
    if (r1 > height)
        r1 = height;
    if (c1 > width)
        c1 = width;
    for (int64_t row = r0; row < r1; row++)
        for (int64_t col = c0; col < c1; col++)
            if (bits[row * rowBytes + col / 8] & (1u << (col & 7)))
                Display_Plot(canvas, x + col, y + row, color);
}

/* --- fonts -------------------------------------------------------------- */

static const uint32_t FONT_HEADER = 4;

// Checks that the jump table and the glyphs it refers to lie inside length bytes; the string
// functions use the entries without testing them again. Bytes 1 to 3 of the header are height,
// first code and entry count; each entry is offset high, offset low, glyph size and advance. With
// 2 entries the data starts at 12, so offset 16 and size 8 need 36 bytes.
int Display_FontCheck(const uint8_t *font, uint32_t length)
{
    // A height of zero is refused because Display_DrawGlyph divides by the number of byte rows,
    // which would be zero.
    if (font == NULL || length < FONT_HEADER || font[1] == 0)
        return -1;
    uint32_t count = font[3];
    uint32_t data = FONT_HEADER + 4 * count;
    if (data > length)
        return -1;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t *entry = font + FONT_HEADER + 4 * i;
        uint32_t offset = ((uint32_t)entry[0] << 8) | entry[1];
        // 0xFFFF marks a code that has an advance but no glyph bytes.
        if (offset == 0xFFFF)
            continue;
        if ((uint64_t)data + offset + entry[2] > length)
            return -1;
    }
    return 0;
}

uint8_t Display_FontHeight(const uint8_t *font) { return font != NULL ? font[1] : 0; }

/* The jump-table entry of a code, NULL when the font has no entry for it. */
static const uint8_t *Display_FontEntry(const uint8_t *font, uint8_t code)
{
    if (code < font[2] || code - font[2] >= font[3])
        return NULL;
    return font + FONT_HEADER + 4 * (code - font[2]);
}

/* The byte before, shared by every canvas: a character split over two
 * calls still converts, as it did on the panel. */
static uint8_t s_Display_PreviousByte;

// Turns UTF-8 into one byte per character, one input byte at a time, with -1 for bytes that yield
// nothing. C3 A9 gives -1 and then 0xE9, C2 B0 ends as 0xB0, and the euro sign E2 82 AC ends as
// 0x80. An ASCII byte clears the remembered one.
static int Display_FontTableLookupFunction(uint8_t byte)
{
    uint8_t previous = s_Display_PreviousByte;
    s_Display_PreviousByte = byte;
    if (byte < 0x80) {
        s_Display_PreviousByte = 0;
        return byte;
    }
    if (previous == 0xC2)
        return byte;
    if (previous == 0xC3)
        return byte | 0xC0;
    if (previous == 0x82 && byte == 0xAC)
        return 0x80;
    return -1;
}

// Each input byte gives at most one output byte, so out needs no more room than text has bytes.
// The result is not terminated; the returned count is its length, and -1 means the text is too
// long.
int Display_UTF8ascii(const char *text, uint8_t *out)
{
    size_t length = strlen(text);
    if (length >= DISPLAY_TEXT_MAX)
        return -1;
    int n = 0;
    for (size_t i = 0; i < length; i++) {
        int c = Display_FontTableLookupFunction((uint8_t)text[i]);
        if (c >= 0)
            out[n++] = (uint8_t)c;
    }
    return n;
}

int32_t Display_GetStringWidth_Internal(const uint8_t *bytes, int32_t length, const uint8_t *font)
{
    if (font == NULL)
        return 0;
    int32_t widest = 0, line = 0;
    for (int32_t i = 0; i < length; i++) {
        if (bytes[i] == '\n') {
            line = 0;
            continue;
        }
        const uint8_t *entry = Display_FontEntry(font, bytes[i]);
        if (entry != NULL)
            line += entry[3];
        if (line > widest)
            widest = line;
    }
    return widest;
}

int32_t Display_GetStringWidth(Display *canvas, const char *text, const uint8_t *font)
{
    if (text == NULL || font == NULL)
        return 0;
    int n = Display_UTF8ascii(text, canvas->text);
    return n < 0 ? 0 : Display_GetStringWidth_Internal(canvas->text, n, font);
}

static void Display_DrawGlyph(Display *canvas, int64_t left, int64_t y, const uint8_t *glyph, uint8_t count,
                              uint8_t rows, int32_t color)
{
    // Glyph bytes run down a column first, rows bytes for each: with rows = 2, byte 5 is the lower
    // half of column 2.
    for (uint32_t i = 0; i < count; i++) {
        int64_t column = left + i / rows;
        if (column < 0 || column >= canvas->width || glyph[i] == 0)
            continue;
        int64_t top = y + 8 * (int64_t)(i % rows);          /* pixel row of bit 0 */
        // The page has to be rounded down also above the canvas, where C++ division rounds towards
        // zero. For top = -3 the page is -1 and the shift 5, so 0xFF becomes 0x1FE0: 0xE0 falls on
        // page -1 and is dropped, and 0x1F lands in page 0.
        int64_t page = top >= 0 ? top / 8 : -((7 - top) / 8);
        int shift = (int)(top - page * 8);
        uint16_t bits = (uint16_t)(glyph[i] << shift);
        if (page >= 0 && page < (canvas->height + 7) / 8)
            Display_ApplyByte(&canvas->buffer[page * 128 + column], (uint8_t)bits, color);
        if (page + 1 >= 0 && page + 1 < (canvas->height + 7) / 8 && (bits >> 8) != 0)
            Display_ApplyByte(&canvas->buffer[(page + 1) * 128 + column], (uint8_t)(bits >> 8), color);
    }
}

static void Display_DrawStringInternal(Display *canvas, int64_t x, int64_t y, const uint8_t *bytes, int32_t length,
                                       const uint8_t *font, int32_t alignment, int32_t color)
{
    int32_t width = Display_GetStringWidth_Internal(bytes, length, font);
    // x arrives as the left edge, the right edge or the centre, according to the alignment, and
    // leaves these lines as the left edge.
    if (alignment == DISPLAY_ALIGN_RIGHT)
        x -= width;
    else if (alignment == DISPLAY_ALIGN_CENTER || alignment == DISPLAY_ALIGN_CENTER_BOTH)
        x -= width / 2;
    uint8_t height = font[1], rows = (uint8_t)((height + 7) / 8);
    if (x + width < 0 || x >= canvas->width || y + height < 0 || y >= canvas->height)
        return;
    const uint8_t *data = font + FONT_HEADER + 4 * font[3];
    int64_t cursor = 0;
    for (int32_t i = 0; i < length; i++) {
        const uint8_t *entry = Display_FontEntry(font, bytes[i]);
        if (entry == NULL)
            continue;
        uint32_t offset = ((uint32_t)entry[0] << 8) | entry[1];
        int64_t left = x + cursor;
        int64_t columns = (entry[2] + rows - 1) / rows;
        if (offset != 0xFFFF && left + columns > 0 && left < canvas->width)
            Display_DrawGlyph(canvas, left, y, data + offset, entry[2], rows, color);
        // The cursor moves on also for codes without a glyph and for glyphs outside the canvas, or
        // the rest of the text would shift.
        cursor += entry[3];
    }
}

void Display_DrawString(Display *canvas, int32_t x, int32_t y, const char *text, const uint8_t *font, int32_t alignment,
                        int32_t color)
{
    if (text == NULL || font == NULL)
        return;
    int n = Display_UTF8ascii(text, canvas->text);
    if (n <= 0)
        return;
    int64_t lineY = y;
    uint8_t height = font[1];
    if (alignment == DISPLAY_ALIGN_CENTER_BOTH) {
        int breaks = 0;
        for (int i = 0; i < n; i++)
            breaks += canvas->text[i] == '\n';
        // Moves up by half the height of the block: with a height of 13 and two line breaks, 6 +
        // 13 = 19 rows.
        lineY -= height / 2 + (height * breaks) / 2;
    }
    int start = 0;
    // Runs one past the end so that a last line without a line break is drawn too; i < n is tested
    // first so that the byte at n is not read.
    for (int i = 0; i <= n; i++) {
        if (i < n && canvas->text[i] != '\n')
            continue;
        if (i > start) {
            Display_DrawStringInternal(canvas, x, lineY, canvas->text + start, i - start, font, alignment, color);
            lineY += height;
        }
        start = i + 1;
    }
}

void Display_DrawStringMaxWidth(Display *canvas, int32_t x, int32_t y, int32_t maxWidth, const char *text,
                                const uint8_t *font, int32_t alignment, int32_t color)
{
    if (text == NULL || font == NULL)
        return;
    int n = Display_UTF8ascii(text, canvas->text);
    if (n <= 0)
        return;
    int64_t lineY = y;
    int start = 0, lastBreak = -1;
    int32_t width = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t *entry = Display_FontEntry(font, canvas->text[i]);
        width += entry != NULL ? entry[3] : 0;
        if (canvas->text[i] == ' ' || canvas->text[i] == '-')
            lastBreak = i;
        // A word wider than maxWidth has no break point after start, so it is not cut and runs
        // over.
        if (width <= maxWidth || lastBreak < start)
            continue;
        int end = canvas->text[lastBreak] == ' ' ? lastBreak : lastBreak + 1;
        Display_DrawStringInternal(canvas, x, lineY, canvas->text + start, end - start, font, alignment, color);
        lineY += font[1];
        start = lastBreak + 1;
        // Characters between the break and i already belong to the new line and are measured
        // again. With advances of 6 and maxWidth 24, "ab cd" passes the limit at d with 30; "ab"
        // is drawn and width restarts at 12 for "cd".
        width = Display_GetStringWidth_Internal(canvas->text + start, i + 1 - start, font);
    }
    if (start < n)
        Display_DrawStringInternal(canvas, x, lineY, canvas->text + start, n - start, font, alignment, color);
}

/* --- flush --------------------------------------------------------------- */

static int Display_MarkDirty(const Display *canvas, uint8_t *dirty)
{
    int any = 0;
    for (uint32_t tile = 0; tile < DISPLAY_TILES; tile++) {
        // A tile is 16 columns of one page, eight tiles to a page: tile 10 starts at 128 + 32 =
        // 160.
        uint32_t at = (tile / 8) * 128 + (tile % 8) * 16;
        dirty[tile] = memcmp(canvas->buffer + at, canvas->shadow + at, 16) != 0;
        any |= dirty[tile];
    }
    return any;
}

// Returns 0 after a successful flush, 1 when nothing changed or there is no flush function, and
// otherwise what the callback returned. updateCount counts successful flushes, not calls, so
// updates of an unchanged canvas bring the periodic refresh no nearer.
int Display_Update(Display *canvas, uint8_t full)
{
    uint8_t dirty[DISPLAY_TILES];
    if (full == 1 || canvas->updateCount < DISPLAY_FULL_FLUSHES || canvas->updateCount % DISPLAY_REFRESH_EVERY == 0)
        memset(dirty, 1, sizeof(dirty));
    else if (!Display_MarkDirty(canvas, dirty))
        return 1;
    int result = canvas->flush != NULL ? canvas->flush(canvas->buffer, dirty, canvas->flushContext) : 1;
    // After a failed flush the shadow and the count stay as they were, so the next update still
    // finds the differences and sends them again.
    if (result == 0) {
        canvas->updateCount++;
        memcpy(canvas->shadow, canvas->buffer, sizeof(canvas->shadow));
    }
    return result;
}
