/* The panel's drawing surface: a 1-bit frame buffer of 128x64 pixels, a
 * shadow copy of what the display last received, drawing primitives,
 * bitmap-font text and a flush that hands the changed 16x8-pixel tiles to
 * the display driver.
 *
 * Byte page x 128 + column holds the 8 pixels of that column in rows
 * 8 x page (bit 0) to 8 x page + 7 (bit 7); a set bit is lit. Colours: 0
 * lights, 1 clears, 2 inverts; any other value draws nothing.
 *
 * Every primitive clips to the canvas before it loops, in 64-bit
 * arithmetic: page documents come from bundles and may hold any 32-bit
 * coordinate or radius, and a shape far outside costs no more than one on
 * the screen.
 *
 * Fonts are byte records (Display_FontCheck tells whether one is whole):
 *   0 widest glyph, 1 height (the line height), 2 first code, 3 count N,
 *   4.. 4 bytes per character: glyph offset (big-endian, 0xFFFF none),
 *   glyph byte count, advance; then the glyphs, column by column,
 *   ceil(height / 8) bytes per column, bit 0 at the top.
 * Text is UTF-8 turned into single bytes: Latin-1, 0x80 the euro sign.
 *
 * Single thread. */
#pragma once

#include <stdint.h>

constexpr uint32_t DISPLAY_BUFFER_SIZE = 1024;   /* 128 x 64 / 8 */
constexpr uint32_t DISPLAY_TILES = 64;           /* 8 pages x 8 tiles of 16 columns */
constexpr uint32_t DISPLAY_TEXT_MAX = 2048;      /* longer texts draw nothing */
/* The first flushes after an invalidation, and every hundredth, send every
 * tile: a display that missed a frame is repaired without being asked. */
constexpr int32_t DISPLAY_FULL_FLUSHES = 4;
constexpr int32_t DISPLAY_REFRESH_EVERY = 100;

enum { DISPLAY_ALIGN_LEFT = 0, DISPLAY_ALIGN_RIGHT = 1, DISPLAY_ALIGN_CENTER = 2, DISPLAY_ALIGN_CENTER_BOTH = 3 };
enum { DISPLAY_COLOR_LIGHT = 0, DISPLAY_COLOR_CLEAR = 1, DISPLAY_COLOR_INVERT = 2 };

/* 0 when sent (the shadow then takes the buffer), non-zero when not. */
typedef int (*DisplayFlushFunc)(const uint8_t *frame, const uint8_t *dirty, void *context);

typedef struct Display {
    uint16_t width;
    uint16_t height;
    uint8_t buffer[DISPLAY_BUFFER_SIZE];
    uint8_t shadow[DISPLAY_BUFFER_SIZE];
    int32_t updateCount;                 /* accepted flushes since the last invalidation */
    uint8_t text[DISPLAY_TEXT_MAX];      /* the single-byte form of the text being drawn */
    DisplayFlushFunc flush;
    void *flushContext;
} Display;

/* 0, -1 no memory or a size larger than the buffer holds */
int Display_Initialize(uint16_t width, uint16_t height, DisplayFlushFunc flushFunc, void *flushContext, Display **out);
void Display_Clear(Display *canvas);
void Display_Invalidate(Display *canvas);
void Display_Dispose(Display *canvas);

void Display_SetPixel(Display *canvas, int32_t x, int32_t y, int32_t color);
void Display_DrawHorizontalLine(Display *canvas, int32_t x, int32_t y, int32_t length, int32_t color);
void Display_DrawVerticalLine(Display *canvas, int32_t x, int32_t y, int32_t length, int32_t color);
void Display_DrawLine(Display *canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t color);
void Display_DrawRect(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t color);
void Display_FillRect(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t color);
void Display_DrawCircle(Display *canvas, int32_t x, int32_t y, int32_t radius, int32_t color);
void Display_FillCircle(Display *canvas, int32_t x, int32_t y, int32_t radius, int32_t color);
/* quadrants: 1 upper right, 2 upper left, 4 lower left, 8 lower right */
void Display_DrawCircleQuads(Display *canvas, int32_t x, int32_t y, int32_t radius, uint8_t quadrants, int32_t color);
void Display_DrawProgressBar(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, int32_t percent,
                             int32_t color);
/* Rows of ceil(width / 8) bytes, least significant bit leftmost; clear
 * bits leave the canvas as it is. */
void Display_DrawXbm(Display *canvas, int32_t x, int32_t y, int32_t width, int32_t height, const uint8_t *bits,
                     int32_t color);

/* 0 a whole font record (header, jump table and every glyph inside length,
 * height at least 1), -1 not. */
int Display_FontCheck(const uint8_t *font, uint32_t length);
uint8_t Display_FontHeight(const uint8_t *font);      /* 0 for no font */

/* UTF-8 to the single-byte set: bytes written to out (no terminator), -1
 * when the text is longer than DISPLAY_TEXT_MAX - 1 bytes. */
int Display_UTF8ascii(const char *text, uint8_t *out);
int32_t Display_GetStringWidth(Display *canvas, const char *text, const uint8_t *font);
int32_t Display_GetStringWidth_Internal(const uint8_t *bytes, int32_t length, const uint8_t *font);
void Display_DrawString(Display *canvas, int32_t x, int32_t y, const char *text, const uint8_t *font, int32_t alignment,
                        int32_t color);
void Display_DrawStringMaxWidth(Display *canvas, int32_t x, int32_t y, int32_t maxWidth, const char *text,
                                const uint8_t *font, int32_t alignment, int32_t color);

/* The flush function's result, or 1 when nothing changed (not called). */
int Display_Update(Display *canvas, uint8_t full);
