/*
 * Draws pages described in JSON onto the canvas and measures them by the same fields, so that
 * focus and scrolling match what is seen. Elements are drawn in array order, and fonts and point
 * values are fetched through OledResolvers each time, so the width of a Value follows its current
 * text. Positions are computed in 64 bits and clamped for the canvas, since a document may hold
 * any int. OledView_RenderPage clears the canvas itself, while the home page and the code dial
 * expect it cleared. Text measuring shares one static buffer, which ties this code to a single
 * thread.
 */
#include "Libs/Quintara/Oled/OledView.h"

#include "Libs/Codec/base64.h"
#include "Libs/JSON/JSON.h"
#include "Libs/Quintara/Oled/Display.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const int32_t SCREEN_HEIGHT = 64;

/* Scratch for measuring texts outside a canvas. */
static uint8_t s_OledView_Text[DISPLAY_TEXT_MAX];

// Saturates instead of wrapping, so a position far off the screen stays off on the same side.
static int32_t OledView_Clamp(int64_t v)
{
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

static int32_t OledView_Int(json_t *element, const char *key, int32_t def)
{
    return JSON_getInt(element, key, def, NULL);
}

static const char *OledView_Text(json_t *element, const char *key)
{
    return JSON_getString(element, key, NULL, NULL);
}

// Decides what happens to the pixels an element covers: "black" clears them, "inverse" flips them,
// and a missing or unknown name lights them.
static int32_t OledView_Color(json_t *element)
{
    const char *c = OledView_Text(element, "color");
    if (c != NULL && strcmp(c, "black") == 0)
        return DISPLAY_COLOR_CLEAR;
    if (c != NULL && strcmp(c, "inverse") == 0)
        return DISPLAY_COLOR_INVERT;
    return DISPLAY_COLOR_LIGHT;
}

static int32_t OledView_Align(json_t *element)
{
    const char *a = OledView_Text(element, "align");
    if (a != NULL && strcmp(a, "right") == 0)
        return DISPLAY_ALIGN_RIGHT;
    if (a != NULL && strcmp(a, "center") == 0)
        return DISPLAY_ALIGN_CENTER;
    return DISPLAY_ALIGN_LEFT;
}

// NULL means that there is no resolver, and callers then skip the text or reckon with a height of
// 8. A NULL element asks the resolver for its default font, as the home page and the dial do.
static const uint8_t *OledView_Font(json_t *element, const OledResolvers *r)
{
    if (r == NULL || r->font == NULL)
        return NULL;
    return r->font(element != NULL ? OledView_Text(element, "font") : NULL, r->context);
}

// Anything but a result of 1 counts as false, so a missing key switches the option off.
static int OledView_Bool(json_t *element, const char *key) { return JSON_getBool(element, key, 0, NULL) == 1; }

// Converts into the shared buffer first, because the width is taken from the converted characters
// and not from the UTF-8 bytes. Text that cannot be converted has width 0. Without a font each
// character counts 6 pixels, so "Pump" is 24 wide.
static int32_t OledView_TextWidth(const char *text, const uint8_t *font)
{
    if (text == NULL)
        return 0;
    int n = Display_UTF8ascii(text, s_OledView_Text);
    if (n < 0)
        return 0;
    if (font == NULL)
        return 6 * n;
    return Display_GetStringWidth_Internal(s_OledView_Text, n, font);
}

static const char *OledView_Type(json_t *element) { return OledView_Text(element, "type"); }

// A Button can be focused even without a link; any other type needs a link that is not empty.
// Counting and lookup both use this test, so the indices run from 0 to the count less one.
static int OledView_IsFocusable(json_t *element)
{
    const char *link = OledView_Text(element, "link");
    const char *type = OledView_Type(element);
    return (link != NULL && link[0] != '\0') || (type != NULL && strcmp(type, "Button") == 0);
}

/* The n-th focusable element, NULL none. */
static json_t *OledView_Focusable(json_t *page, int32_t n)
{
    json_t *elements = JSON_getArray(page, "elements", NULL, NULL);
    if (elements == NULL || n < 0)
        return NULL;
    size_t i;
    json_t *element;
    json_array_foreach(elements, i, element) {
        // n goes down only at focusable elements, as && stops before it at the others. With a
        // Text, a Button and a linked Icon, n = 1 passes the Text, drops to 0 at the Button and
        // matches the Icon.
        if (json_is_object(element) && OledView_IsFocusable(element) && n-- == 0)
            return element;
    }
    return NULL;
}

/* --- values ------------------------------------------------------------- */

static void OledView_FormatNumber(json_t *element, const OledPointValue *v, char *out, int size)
{
    int32_t decimals = OledView_Int(element, "decimals", 0);
    /* More digits than the text can hold only cost time in the formatter. */
    decimals = decimals < 0 ? 0 : decimals > OLEDVIEW_VALUE_MAX ? OLEDVIEW_VALUE_MAX : decimals;
    // Zero gets the "+" as well; a negative number brings its own sign.
    const char *sign = OledView_Bool(element, "showSign") && v->number >= 0 ? "+" : "";
    // With 2 decimals, showSign, showUnit and the unit "bar", 3.14159 becomes "+3.14bar", with no
    // space added. If the number alone does not fit, it is cut and the unit is left out.
    int n = snprintf(out, (size_t)size, "%s%.*f", sign, (int)decimals, v->number);
    if (n < 1 || n >= size || !OledView_Bool(element, "showUnit") || v->unit[0] == '\0')
        return;
    snprintf(out + n, (size_t)(size - n), "%s", v->unit);
}

// Writes the text of a Value element; drawing and measuring both call it, so they agree on the
// width. A point that is not found or has no value gives the element's "placeholder", or "--" when
// that is missing or empty.
void OledView_FormatValue(json_t *element, const OledResolvers *r, char *out, int size)
{
    // A larger buffer changes nothing: the text is cut to OLEDVIEW_VALUE_MAX characters wherever
    // it is used.
    if (size > OLEDVIEW_VALUE_MAX + 1)
        size = OLEDVIEW_VALUE_MAX + 1;
    OledPointValue v;
    memset(&v, 0, sizeof(v));
    const char *point = OledView_Text(element, "point");
    int found = point != NULL && point[0] != '\0' && r != NULL && r->point != NULL && r->point(point, &v, r->context) == 1;
    if (found && v.kind == OLED_VALUE_NUMBER) {
        OledView_FormatNumber(element, &v, out, size);
        return;
    }
    if (found && v.kind == OLED_VALUE_BOOL) {
        snprintf(out, (size_t)size, "%s", v.boolean ? "true" : "false");
        return;
    }
    if (found && v.kind == OLED_VALUE_TEXT) {
        // The resolver is supplied from outside, so its text is terminated here before it is read
        // as a string.
        v.text[sizeof(v.text) - 1] = '\0';
        snprintf(out, (size_t)size, "%s", v.text);
        return;
    }
    const char *placeholder = OledView_Text(element, "placeholder");
    snprintf(out, (size_t)size, "%s", placeholder != NULL && placeholder[0] != '\0' ? placeholder : "--");
}

/* 1 when the element's point holds a non-zero number or true. */
static int OledView_PointIsOn(json_t *element, const OledResolvers *r)
{
    const char *point = OledView_Text(element, "point");
    if (point == NULL || point[0] == '\0' || r == NULL || r->point == NULL)
        return 0;
    OledPointValue v;
    memset(&v, 0, sizeof(v));
    if (r->point(point, &v, r->context) != 1)
        return 0;
    // A point holding text never counts as on, whatever it says.
    return (v.kind == OLED_VALUE_NUMBER && v.number != 0) || (v.kind == OLED_VALUE_BOOL && v.boolean);
}

/* --- icons -------------------------------------------------------------- */

int OledView_DecodeIcon(json_t *icon, uint8_t *bits, int32_t *width, int32_t *height)
{
    if (!json_is_object(icon))
        return 0;
    const char *xbm = OledView_Text(icon, "xbm");
    int32_t w = OledView_Int(icon, "w", 0), h = OledView_Int(icon, "h", 0);
    if (xbm == NULL || w <= 0 || h <= 0)
        return 0;
    // Each row takes whole bytes: 10 pixels need 2, so a 10 by 4 icon has 8. The product is formed
    // in 64 bits, where two large ints cannot overflow it.
    int64_t expected = (int64_t)h * (((int64_t)w + 7) / 8);
    if (expected > OLEDVIEW_ICON_MAX)
        return 0;
    /* White space skipped, "=" or the end stops, anything else refuses. */
    char text[(OLEDVIEW_ICON_MAX + 2) / 3 * 4 + 1];
    uint32_t n = 0;
    for (const char *c = xbm; *c != '\0' && *c != '='; c++) {
        if (*c == '\t' || *c == '\n' || *c == '\r' || *c == ' ')
            continue;
        // The length test comes before the character is stored, so n stays below the size of text.
        if (!base64_is_base64(*c) || n + 1 >= sizeof(text))
            return 0;
        text[n++] = *c;
    }
    // The decoded length must be exactly what w and h call for; with less, the drawing would read
    // bytes that were never written.
    if (base64_decode_s(text, n, bits, OLEDVIEW_ICON_MAX) != expected)
        return 0;
    *width = w;
    *height = h;
    return 1;
}

// An icon that does not decode is left out without a message.
static void OledView_DrawIcon(Display *canvas, json_t *icon, int64_t x, int64_t y, int32_t color)
{
    uint8_t bits[OLEDVIEW_ICON_MAX];
    int32_t w, h;
    if (OledView_DecodeIcon(icon, bits, &w, &h))
        Display_DrawXbm(canvas, OledView_Clamp(x), OledView_Clamp(y), w, h, bits, color);
}

/* --- extents ------------------------------------------------------------ */

static void OledView_SetRect(OledRect *out, int64_t x, int64_t y, int64_t w, int64_t h)
{
    out->x = OledView_Clamp(x);
    out->y = OledView_Clamp(y);
    out->width = OledView_Clamp(w);
    out->height = OledView_Clamp(h);
}

static int OledView_TextExtent(json_t *element, char kind, OledRect *out, const OledResolvers *r)
{
    char value[OLEDVIEW_VALUE_MAX + 1];
    const char *text = OledView_Text(element, "text");
    // The value is read and formatted anew, so the extent can change between two calls when the
    // point does.
    if (kind == 'V') {
        OledView_FormatValue(element, r, value, sizeof(value));
        text = value;
    }
    const uint8_t *font = OledView_Font(element, r);
    int64_t w = OledView_TextWidth(text, font), x = OledView_Int(element, "x", 0);
    int32_t align = OledView_Align(element);
    // Moves x from the anchor to the left edge. For an anchor at 100 and a width of 24, the edge
    // is 76 for right and 88 for center.
    if (align == DISPLAY_ALIGN_RIGHT)
        x -= w;
    else if (align == DISPLAY_ALIGN_CENTER)
        x -= w / 2;
    OledView_SetRect(out, x, OledView_Int(element, "y", 0), w, font != NULL ? Display_FontHeight(font) : 8);
    return 1;
}

// The document gives the centre, the extent starts at the corner: a radius of 4 at 20, 20 gives
// 16, 16 with a size of 8 by 8.
static void OledView_CircleExtent(OledRect *out, int64_t x, int64_t y, int64_t radius)
{
    OledView_SetRect(out, x - radius, y - radius, 2 * radius, 2 * radius);
}

// Shared by extent and drawing, so that the focus frame fits the circle drawn. A missing radius is
// 4, and one below 1 becomes 1.
static int32_t OledView_LedRadius(json_t *element)
{
    int32_t r = OledView_Int(element, "radius", 4);
    return r < 1 ? 1 : r;
}

// Gives the rectangle an element takes up, in page coordinates without scroll. Returns 0 and
// leaves out alone for an element with no type or an unknown one. It goes by the first letter of
// the type where OledView_DrawElement compares the whole name, so a new type has to be added in
// both, with a look at letters already taken.
int OledView_ElementExtent(json_t *element, OledRect *out, const OledResolvers *r)
{
    const char *type = OledView_Type(element);
    if (type == NULL)
        return 0;
    int64_t x = OledView_Int(element, "x", 0), y = OledView_Int(element, "y", 0);
    switch (type[0]) {
    case 'B':
    case 'R':
        OledView_SetRect(out, x, y, OledView_Int(element, "width", 0), OledView_Int(element, "height", 0));
        return 1;
    case 'C':
        OledView_CircleExtent(out, x, y, OledView_Int(element, "radius", 0));
        return 1;
    case 'I':
        OledView_SetRect(out, x, y, OledView_Int(element, "icon/w", 0), OledView_Int(element, "icon/h", 0));
        return 1;
    case 'L':
        // Led and Line share their first letter, so here the whole name decides.
        if (strcmp(type, "Led") == 0) {
            OledView_CircleExtent(out, x, y, OledView_LedRadius(element));
            return 1;
        }
        {
            // A missing end takes the start's coordinate. Both ends belong to the line, hence the
            // + 1: from 10 to 20 it is 11 wide, and a line without x2 and y2 covers one pixel.
            int64_t x2 = OledView_Int(element, "x2", (int32_t)x), y2 = OledView_Int(element, "y2", (int32_t)y);
            OledView_SetRect(out, x < x2 ? x : x2, y < y2 ? y : y2, llabs(x2 - x) + 1, llabs(y2 - y) + 1);
        }
        return 1;
    case 'T':
    case 'V':
        return OledView_TextExtent(element, type[0], out, r);
    }
    return 0;
}

int32_t OledView_FocusableCount(json_t *page)
{
    json_t *elements = JSON_getArray(page, "elements", NULL, NULL);
    int32_t n = 0;
    size_t i;
    json_t *element;
    // A page without "elements" counts 0, as jansson gives a NULL array the size 0.
    json_array_foreach(elements, i, element) {
        if (json_is_object(element) && OledView_IsFocusable(element))
            n++;
    }
    return n;
}

// Returns 0 when n is out of range or the element has no extent, and out is then not set.
int OledView_ElementBounds(json_t *page, int32_t n, OledRect *out, const OledResolvers *r)
{
    json_t *element = OledView_Focusable(page, n);
    return element != NULL && OledView_ElementExtent(element, out, r);
}

const char *OledView_FocusedLink(json_t *page, int32_t n)
{
    json_t *element = OledView_Focusable(page, n);
    const char *link = element != NULL ? OledView_Text(element, "link") : NULL;
    // A Button without a link can have the focus but leads nowhere, so it gives NULL. Otherwise
    // the pointer lies inside the page's document.
    return link != NULL && link[0] != '\0' ? link : NULL;
}

// The height stated by the page is the least it gets; elements reaching lower extend it. With 64
// stated, an element at y 70 that is 10 high makes it 80.
int32_t OledView_ContentHeight(json_t *page, const OledResolvers *r)
{
    int64_t height = OledView_Int(page, "canvas/height", SCREEN_HEIGHT);
    json_t *elements = JSON_getArray(page, "elements", NULL, NULL);
    size_t i;
    json_t *element;
    json_array_foreach(elements, i, element) {
        OledRect e;
        if (json_is_object(element) && OledView_ElementExtent(element, &e, r) && (int64_t)e.y + e.height > height)
            height = (int64_t)e.y + e.height;
    }
    return OledView_Clamp(height);
}

/* --- page --------------------------------------------------------------- */

static void OledView_DrawLineElement(Display *canvas, json_t *element, int64_t x, int64_t y, int64_t scroll,
                                     int32_t color)
{
    // y comes in without scroll because it is also the default for y2. With y 100, no y2 and
    // scroll 80, both ends become 20; a y already scrolled would have the 80 taken off twice.
    int64_t x2 = OledView_Int(element, "x2", (int32_t)x), y2 = (int64_t)OledView_Int(element, "y2", (int32_t)y) - scroll;
    y -= scroll;
    if (y2 == y || x2 == x) {
        int horizontal = y2 == y;
        int64_t a = horizontal ? (x < x2 ? x : x2) : (y < y2 ? y : y2);
        int64_t b = horizontal ? (x < x2 ? x2 : x) : (y < y2 ? y2 : y);
        // A line from -100 to 50 becomes one from -1 with a length of 52.
        if (a < -1)
            a = -1;   /* the visible part only, so that the length fits */
        // The whole line lies above or left of the screen.
        if (b < a)
            return;
        if (horizontal)
            Display_DrawHorizontalLine(canvas, (int32_t)a, OledView_Clamp(y), OledView_Clamp(b - a + 1), color);
        else
            Display_DrawVerticalLine(canvas, OledView_Clamp(x), (int32_t)a, OledView_Clamp(b - a + 1), color);
        return;
    }
    Display_DrawLine(canvas, OledView_Clamp(x), OledView_Clamp(y), OledView_Clamp(x2), OledView_Clamp(y2), color);
}

// y is already scrolled. Without a font or a text nothing is drawn, though the element still has
// an extent.
static void OledView_DrawText(Display *canvas, json_t *element, const char *text, int64_t x, int64_t y,
                              const OledResolvers *r, int32_t color)
{
    const uint8_t *font = OledView_Font(element, r);
    if (font != NULL && text != NULL)
        Display_DrawString(canvas, OledView_Clamp(x), OledView_Clamp(y), text, font, OledView_Align(element), color);
}

static void OledView_DrawButton(Display *canvas, json_t *element, int64_t x, int64_t y, const OledResolvers *r,
                                int32_t color)
{
    int32_t w = OledView_Int(element, "width", 0), h = OledView_Int(element, "height", 0);
    Display_DrawRect(canvas, OledView_Clamp(x), OledView_Clamp(y), w, h, color);
    const uint8_t *font = OledView_Font(element, r);
    const char *text = OledView_Text(element, "text");
    // The text is centred both ways on the middle of the frame: x 10 with width 40 puts it around
    // 30. A button without text still shows its frame.
    if (font != NULL && text != NULL)
        Display_DrawString(canvas, OledView_Clamp(x + w / 2), OledView_Clamp(y + h / 2), text, font,
                           DISPLAY_ALIGN_CENTER_BOTH, color);
}

// An element of unknown type draws nothing. y is scrolled here for the other types, while a Line
// gets contentY and scroll separately.
static void OledView_DrawElement(Display *canvas, json_t *element, int64_t scroll, const OledResolvers *r)
{
    const char *type = OledView_Type(element);
    if (type == NULL)
        return;
    int64_t x = OledView_Int(element, "x", 0), contentY = OledView_Int(element, "y", 0), y = contentY - scroll;
    int32_t color = OledView_Color(element);
    if (strcmp(type, "Text") == 0) {
        OledView_DrawText(canvas, element, OledView_Text(element, "text"), x, y, r, color);
    } else if (strcmp(type, "Value") == 0) {
        char value[OLEDVIEW_VALUE_MAX + 1];
        OledView_FormatValue(element, r, value, sizeof(value));
        OledView_DrawText(canvas, element, value, x, y, r, color);
    } else if (strcmp(type, "Button") == 0) {
        OledView_DrawButton(canvas, element, x, y, r, color);
    } else if (strcmp(type, "Icon") == 0) {
        OledView_DrawIcon(canvas, JSON_getObject(element, "icon"), x, y, color);
    } else if (strcmp(type, "Led") == 0) {
        // The lamp is a filled disc when its point is on and a ring of the same radius otherwise,
        // also when the point cannot be read.
        if (OledView_PointIsOn(element, r))
            Display_FillCircle(canvas, OledView_Clamp(x), OledView_Clamp(y), OledView_LedRadius(element), color);
        else
            Display_DrawCircle(canvas, OledView_Clamp(x), OledView_Clamp(y), OledView_LedRadius(element), color);
    } else if (strcmp(type, "Line") == 0) {
        OledView_DrawLineElement(canvas, element, x, contentY, scroll, color);
    } else if (strcmp(type, "Rectangle") == 0) {
        int32_t w = OledView_Int(element, "width", 0), h = OledView_Int(element, "height", 0);
        if (OledView_Bool(element, "fill"))
            Display_FillRect(canvas, OledView_Clamp(x), OledView_Clamp(y), w, h, color);
        else
            Display_DrawRect(canvas, OledView_Clamp(x), OledView_Clamp(y), w, h, color);
    } else if (strcmp(type, "Circle") == 0) {
        int32_t radius = OledView_Int(element, "radius", 0);
        if (OledView_Bool(element, "fill"))
            Display_FillCircle(canvas, OledView_Clamp(x), OledView_Clamp(y), radius, color);
        else
            Display_DrawCircle(canvas, OledView_Clamp(x), OledView_Clamp(y), radius, color);
    }
}

// Called only for pages higher than the screen, so contentHeight is above 64 and can be divided
// by.
static void OledView_DrawScrollBar(Display *canvas, int32_t contentHeight, int32_t scroll)
{
    for (int32_t row = 0; row <= 62; row += 2)
        Display_SetPixel(canvas, 127, row, DISPLAY_COLOR_LIGHT);
    // 4096 is 64 times 64: the thumb is to the screen as the screen is to the page. A height of
    // 128 gives 32 pixels; one of 2048 would give 2 and is raised to 4.
    int64_t thumb = 4096 / contentHeight;
    if (thumb < 4)
        thumb = 4;
    int64_t top = (int64_t)scroll * SCREEN_HEIGHT / contentHeight;
    // The raised thumb can reach past the end: at height 2048 and scroll 1984, top is 62 and goes
    // back to 60.
    if (top + thumb > SCREEN_HEIGHT)
        top = SCREEN_HEIGHT - thumb;
    if (top < 0)
        top = 0;
    Display_FillRect(canvas, 126, (int32_t)top, 2, (int32_t)thumb, DISPLAY_COLOR_LIGHT);
}

void OledView_RenderPage(Display *canvas, json_t *page, int32_t scroll, int32_t focus, const OledResolvers *r)
{
    Display_Clear(canvas);
    if (page == NULL)
        return;
    json_t *elements = JSON_getArray(page, "elements", NULL, NULL);
    size_t i;
    json_t *element;
    json_array_foreach(elements, i, element) {
        if (json_is_object(element))
            OledView_DrawElement(canvas, element, scroll, r);
    }
    OledRect f;
    // Drawn after the elements and in inverse, so the frame shows on light and dark alike. It lies
    // one pixel outside: bounds of 10, 70 with size 40 by 12 at scroll 30 give a frame at 9, 39 of
    // 42 by 14. A negative focus draws none.
    if (focus >= 0 && OledView_ElementBounds(page, focus, &f, r))
        Display_DrawRect(canvas, OledView_Clamp((int64_t)f.x - 1), OledView_Clamp((int64_t)f.y - 1 - scroll),
                         OledView_Clamp((int64_t)f.width + 2), OledView_Clamp((int64_t)f.height + 2),
                         DISPLAY_COLOR_INVERT);
    int32_t height = OledView_ContentHeight(page, r);
    if (height > SCREEN_HEIGHT)
        OledView_DrawScrollBar(canvas, height, scroll);
}

/* --- home page ---------------------------------------------------------- */

static int32_t OledView_CellWidth(json_t *page, const uint8_t *font)
{
    int32_t iconW = OledView_Int(page, "icon/w", 0);
    int32_t nameW = OledView_TextWidth(OledView_Text(page, "name"), font);
    int32_t w = iconW > nameW ? iconW : nameW;
    return w == 0 ? 8 : w;
}

static void OledView_DrawCell(Display *canvas, json_t *page, int64_t cellX, int32_t width, int selected,
                              const uint8_t *font)
{
    uint8_t bits[OLEDVIEW_ICON_MAX];
    int32_t iconW = 0, iconH = 0;
    json_t *icon = JSON_getObject(page, "icon");
    /* The icon's size lays the cell out even when its bits do not decode. */
    int hasIcon = json_is_object(icon);
    int drawable = hasIcon && OledView_DecodeIcon(icon, bits, &iconW, &iconH);
    // A failed decode leaves iconH at 0, so the stated height is read here and the name stays in
    // the same place as with a drawable icon.
    if (!drawable)
        iconH = hasIcon ? OledView_Int(icon, "h", 0) : 0;
    int64_t fontH = font != NULL ? Display_FontHeight(font) : 8;
    // Icon, a gap of 2 and name are centred as one block. An icon 24 high with a font of 10 makes
    // 36, so the icon starts at 14 and the name at 40.
    int64_t h = (hasIcon ? (int64_t)iconH + 2 : 0) + fontH;
    int64_t top = (SCREEN_HEIGHT - h) / 2;
    if (top < 0)
        top = 0;
    if (drawable)
        Display_DrawXbm(canvas, OledView_Clamp(cellX + (width - iconW) / 2), (int32_t)top, iconW, iconH, bits,
                        DISPLAY_COLOR_LIGHT);
    const char *name = OledView_Text(page, "name");
    if (name != NULL && font != NULL)
        Display_DrawString(canvas, OledView_Clamp(cellX + width / 2), OledView_Clamp(top + (hasIcon ? iconH + 2 : 0)),
                           name, font, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
    if (selected)
        Display_DrawRect(canvas, OledView_Clamp(cellX - 1), OledView_Clamp(top - 1), OledView_Clamp((int64_t)width + 2),
                         OledView_Clamp(h + 2), DISPLAY_COLOR_INVERT);
}

// Lays the pinned pages out in one row in the order given. A row that fits is centred; a longer
// one is shifted so that the selected cell comes as near the middle as the ends of the row allow.
void OledView_RenderHomepage(Display *canvas, json_t *const *pinned, int32_t count, int32_t selected,
                             int32_t reserved, const OledResolvers *r)
{
    (void)reserved;
    const uint8_t *font = OledView_Font(NULL, r);
    if (count <= 0 || pinned == NULL) {
        if (font != NULL)
            Display_DrawString(canvas, 64, 28, "No pages", font, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
        return;
    }
    int64_t total = 0, selectedX = 0, selectedW = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t w = OledView_CellWidth(pinned[i], font);
        if (i == selected) {
            selectedX = total;
            selectedW = w;
        }
        // The gap of 6 goes between cells, not after the last one.
        total += w + (i + 1 < count ? 6 : 0);
    }
    int64_t start;
    if (total <= 122) {
        start = (128 - total) / 2;
    } else {
        // Five cells of 40 make a total of 224. The third starts at 92, so start is 64 - 112 = -48
        // and its centre lands on 64. The first would give 44, held at 3; the last would give
        // -140, held at -99, so that the row ends at 125. As total is above 122 here, the two
        // limits cannot cross.
        start = 64 - (selectedX + selectedW / 2);
        start = start > 3 ? 3 : start;
        start = start < 125 - total ? 125 - total : start;
    }
    for (int32_t i = 0; i < count; i++) {
        int32_t w = OledView_CellWidth(pinned[i], font);
        // Cells wholly outside the screen are skipped, which saves decoding their icons.
        if (start < 128 && start + w >= 0)
            OledView_DrawCell(canvas, pinned[i], start, w, i == selected, font);
        start += w + 6;
    }
}

/* --- code dial ---------------------------------------------------------- */

static const int32_t RING = 25600;

// Gives the short way round with its sign, from -12799 to 12800. Value 0 seen from value 99 is
// -25344, which becomes 256, one value ahead.
static int32_t OledView_RingDistance(int64_t d)
{
    int64_t m = ((d % RING) + RING) % RING;
    return (int32_t)(m > RING / 2 ? m - RING : m);
}

static void OledView_DrawNumber(Display *canvas, int32_t value, int32_t x, int32_t y, const uint8_t *font)
{
    char text[8];
    snprintf(text, sizeof(text), "%02d", (int)value);
    if (font != NULL)
        Display_DrawString(canvas, x, y, text, font, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
}

static void OledView_DrawSlots(Display *canvas, const int32_t *entered, int32_t count, int32_t slots,
                               const uint8_t *font, int32_t fontH)
{
    // A slot is 24 wide with a gap of 4, so the row takes 28 * slots - 4 of the 128 pixels. Four
    // slots take 108 and start at 10.
    int32_t first = (132 - 28 * slots) / 2;
    if (first < 0)
        first = 0;
    for (int32_t i = 0; i < slots; i++) {
        int32_t x = first + 28 * i;
        // The slot to be filled next gets a box, the others a line. When all are filled, count
        // equals slots and no box is drawn.
        if (i == count)
            Display_DrawRect(canvas, x, 0, 24, 13, DISPLAY_COLOR_LIGHT);
        else
            Display_DrawHorizontalLine(canvas, x, 12, 24, DISPLAY_COLOR_LIGHT);
        if (i < count && entered != NULL)
            OledView_DrawNumber(canvas, entered[i], x + 12, (13 - fontH) / 2 - 1, font);
    }
}

// One value is 26 pixels wide and higher values lie to the left: a distance of 256 gives 38.
static int32_t OledView_DialX(int32_t d) { return 64 - (26 * d) / 256; }

// position is wrapped onto the ring first, so any int will do. The slots, the pointer, the scale
// with its numbers and the frame around the middle then follow, spaced by the height of the font.
void OledView_RenderPinEntry(Display *canvas, const int32_t *entered, int32_t enteredCount, int32_t slots,
                             int32_t position, const OledResolvers *r)
{
    const uint8_t *font = OledView_Font(NULL, r);
    int32_t fontH = font != NULL ? Display_FontHeight(font) : 8;
    int32_t p = (int32_t)((((int64_t)position % RING) + RING) % RING);
    OledView_DrawSlots(canvas, entered, enteredCount, slots, font, fontH);
    Display_DrawHorizontalLine(canvas, 62, 15, 5, DISPLAY_COLOR_LIGHT);
    Display_DrawHorizontalLine(canvas, 63, 16, 3, DISPLAY_COLOR_LIGHT);
    Display_SetPixel(canvas, 64, 17, DISPLAY_COLOR_LIGHT);
    // Rounds to the nearest value: 300 gives 1. Near the end of the ring 25500 rounds to 100,
    // which % 100 turns into 0.
    int32_t centre = ((p + 128) / 256) % 100;
    int havePrevious = 0;
    int32_t px = 0, py = 0;
    for (int32_t k = -6; k <= 6; k++) {
        // A tick stands at every half value, so odd k are the short ones in between. The distance
        // is taken round the ring, so the scale runs on from 99 to 0.
        int32_t d = OledView_RingDistance((int64_t)(2 * centre + k) * 128 - p);
        // d * d / 16384 bends the scale downwards: one value from the middle it is 4 pixels lower,
        // two values away 16.
        int32_t x = OledView_DialX(d), y = fontH + d * d / 16384 + 32;
        if (x < 1 || x > 127 || y > 63)
            continue;
        Display_DrawVerticalLine(canvas, x, y, (k % 2 == 0) ? 6 : 3, DISPLAY_COLOR_LIGHT);
        // Joins each tick to the one before it, so the scale reads as one curve.
        if (havePrevious)
            Display_DrawLine(canvas, px, py, x, y, DISPLAY_COLOR_LIGHT);
        havePrevious = 1;
        px = x;
        py = y;
    }
    for (int32_t i = -3; i <= 3; i++) {
        // The inner % can be negative, hence the 100 added: centre 0 with i = -1 gives 99.
        int32_t value = ((centre + i) % 100 + 100) % 100;
        int32_t d = OledView_RingDistance((int64_t)value * 256 - p);
        int32_t x = OledView_DialX(d), y = d * d / 16384 + 30;
        // The limits reach 10 pixels past both sides, because x is the middle of a number and one
        // at the edge is still partly visible.
        if (x >= -10 && x <= 138 && y <= 64)
            OledView_DrawNumber(canvas, value, x, y, font);
    }
    // Measured on "00" and not on the value shown, so the frame keeps its size while the dial
    // turns. A width of 12 gives a frame from 56 that is 16 wide, centred on 64.
    int32_t w = font != NULL ? Display_GetStringWidth(canvas, "00", font) : 12;
    Display_DrawRect(canvas, 62 - w / 2, 28, w + 4, fontH + 4, DISPLAY_COLOR_LIGHT);
}
