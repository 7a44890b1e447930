/* Drawing of panel pages, the home page of pinned pages and the code dial,
 * and the geometry navigation asks about a page.
 *
 * A page is a ".oled" JSON document from a bundle:
 *   {"id", "name", "icon": {"w", "h", "xbm"}, "pinnedToHome",
 *    "canvas": {"height"}, "elements": [...]}
 * Elements ("Text", "Value", "Button", "Icon", "Led", "Line", "Rectangle",
 * "Circle") are drawn in order at content coordinates; the screen shows
 * content rows scroll..scroll+63. An element is focusable when it has a
 * non-empty "link" or is a "Button".
 *
 * Fonts and live point values come through the resolvers the panel
 * service owns. Numbers in documents are taken as 32-bit integers and the
 * canvas clips everything, so any document draws in bounded time.
 *
 * Single thread; texts are measured in one shared scratch buffer. */
#pragma once

#include <jansson.h>
#include <stdint.h>

struct Display;

constexpr int OLEDVIEW_VALUE_MAX = 63;       /* characters of a value text */
constexpr int OLEDVIEW_ICON_MAX = 512;       /* decoded bytes of an icon */

enum { OLED_VALUE_NONE = 0, OLED_VALUE_NUMBER = 1, OLED_VALUE_BOOL = 2, OLED_VALUE_TEXT = 3 };

typedef struct OledPointValue {
    int32_t kind;              /* OLED_VALUE_* */
    double number;
    uint8_t boolean;
    char text[129];
    char unit[33];             /* the point's "unit" */
} OledPointValue;

/* Never NULL in the service: unknown names give the default font. */
typedef const uint8_t *(*OledFontResolverFunc)(const char *name, void *context);
typedef int (*OledPointResolverFunc)(const char *pointId, OledPointValue *out, void *context);   /* 1 found */

typedef struct OledResolvers {
    OledFontResolverFunc font;
    OledPointResolverFunc point;
    void *context;
} OledResolvers;

typedef struct OledRect {
    int32_t x, y, width, height;
} OledRect;

void OledView_RenderPage(struct Display *canvas, json_t *page, int32_t scroll, int32_t focus,
                         const OledResolvers *resolvers);
void OledView_RenderHomepage(struct Display *canvas, json_t *const *pinned, int32_t count, int32_t selected,
                             int32_t reserved, const OledResolvers *resolvers);
/* position: 1/256 value steps on the ring of 100 values (0..25599) */
void OledView_RenderPinEntry(struct Display *canvas, const int32_t *entered, int32_t enteredCount, int32_t slots,
                             int32_t position, const OledResolvers *resolvers);

int32_t OledView_FocusableCount(json_t *page);
/* 1 and the n-th focusable element's extent, 0 none */
int OledView_ElementBounds(json_t *page, int32_t n, OledRect *out, const OledResolvers *resolvers);
const char *OledView_FocusedLink(json_t *page, int32_t n);   /* the "link", NULL none */
int32_t OledView_ContentHeight(json_t *page, const OledResolvers *resolvers);
int OledView_ElementExtent(json_t *element, OledRect *out, const OledResolvers *resolvers);   /* 1, 0 no extent */
/* The text a "Value" element shows, at most 63 characters. */
void OledView_FormatValue(json_t *element, const OledResolvers *resolvers, char *out, int size);
/* 1 and the icon's bits, width and height; 0 not drawable. bits holds
 * OLEDVIEW_ICON_MAX bytes. */
int OledView_DecodeIcon(json_t *icon, uint8_t *bits, int32_t *width, int32_t *height);
