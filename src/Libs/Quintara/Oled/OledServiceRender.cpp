/* The panel service's render tick: blanking, the setup-code screen, the
 * code dial with its animation, and navigation's pages. */
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledFonts.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdlib.h>
#include <string.h>

static const int32_t CODE_LINE_WIDTH = 124;
// 100 values of 256 steps each. RING in OledView.cpp must have the same size, as the position is
// handed over in these steps.
static const int32_t DIAL_RING = 25600;

/* The "-" nearest the middle (the earlier on a tie) that leaves two lines
 * of at most 23 and 24 characters; -1 when there is none. */
static int OledService_CodeSplit(const char *code)
{
    int length = (int)strlen(code), best = -1;
    // The bounds leave at least one character on each side of the dash, and an n of at most 23
    // fits the caller's buffer with its terminator.
    for (int n = 1; n <= OLEDSERVICE_CODE_MAX && n < length - 1; n++) {
        if (code[n] != '-' || length - n - 1 > 24)
            continue;
        // Both sides are doubled to stay in whole numbers. In "12-45-7", of length 7, the dashes
        // at 2 and 5 are both 3 off, so 2 stays and the lines become "12" and "45-7".
        if (best < 0 || abs(2 * n - length) < abs(2 * best - length))
            best = n;
    }
    return best;
}

// The font is chosen for each line, so a short half stays large even when the other half needs the
// small font.
static void OledService_DrawCodeLine(Display *canvas, const char *text, int32_t y)
{
    const uint8_t *font = Display_GetStringWidth(canvas, text, ArialMT_Plain_16) <= CODE_LINE_WIDTH ? ArialMT_Plain_16
                                                                                                   : Monospaced_plain_8;
    Display_DrawString(canvas, 64, y, text, font, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
}

// Tries one large line, then two lines split at a dash, and falls back to one small line when no
// dash fits.
static void OledService_DrawCode(Display *canvas, const char *code)
{
    Display_Clear(canvas);
    Display_DrawString(canvas, 64, 5, "SETUP CODE", Monospaced_plain_8, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
    if (Display_GetStringWidth(canvas, code, ArialMT_Plain_16) <= CODE_LINE_WIDTH) {
        Display_DrawString(canvas, 64, 31, code, ArialMT_Plain_16, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
        return;
    }
    int n = OledService_CodeSplit(code);
    if (n < 0) {
        Display_DrawString(canvas, 64, 31, code, Monospaced_plain_8, DISPLAY_ALIGN_CENTER, DISPLAY_COLOR_LIGHT);
        return;
    }
    char before[OLEDSERVICE_CODE_MAX + 1], after[OLEDSERVICE_CODE_MAX + 1];
    memcpy(before, code, (size_t)n);
    before[n] = '\0';
    strncpy(after, code + n + 1, OLEDSERVICE_CODE_MAX);
    after[OLEDSERVICE_CODE_MAX] = '\0';
    OledService_DrawCodeLine(canvas, before, 21);
    OledService_DrawCodeLine(canvas, after, 41);
}

/* 1 when the screen stays dark this tick. */
static int OledService_Blank(OledService *s, Display *canvas, uint64_t now)
{
    SH1106 *driver = (SH1106 *)canvas->flushContext;
    // The difference is unsigned, so lastActivity must not lie after now. With the last input at
    // 5000 the screen goes dark at 35000. A code keeps it lit without renewing lastActivity, so
    // the screen can go dark right after a long code ends.
    if (!s->codeShown && now - s->lastActivity >= OLEDSERVICE_BLANK_AFTER_MS) {
        if (!s->blanked && driver != NULL)
            SH1106_DisplayOff(driver);
        s->blanked = 1;
        return 1;
    }
    if (s->blanked) {
        if (driver != NULL)
            SH1106_DisplayOn(driver);
        s->blanked = 0;
        Display_Invalidate(canvas);
        s->nextRender = 0;
        // Which mode draws next is not decided yet, so both the page flag and the code flag are
        // set.
        s->nav.redraw = 1;
        s->codeRedraw = 1;
    }
    return 0;
}

static void OledService_CodeTick(OledService *s, Display *canvas, uint64_t now)
{
    if (now >= s->codeDeadline) {
        // Nothing is drawn here; the next tick goes on in the mode below the code.
        OledService_ClearSystemCode();
        return;
    }
    if (!s->codeRedraw && now < s->nextRender)
        return;
    s->nextRender = now + OLEDSERVICE_CODE_PERIOD_MS;
    s->codeRedraw = 0;
    OledService_DrawCode(canvas, s->code);
    Display_Update(canvas, 0);
}

static void OledService_InputTick(OledService *s, uint64_t now)
{
    if (s->dialOpen) {
        OledPin_OnButtonTick(&s->pin, now);
        int32_t status = OledPin_Status(&s->pin);
        if (status == OLEDPIN_COMPLETE || status == OLEDPIN_CANCELLED) {
            s->dialOpen = 0;
            s->nav.redraw = 1;
        }
        return;
    }
    OledNav_OnButtonTick(&s->nav, now);
    if (s->nav.depth == 0 && s->nav.pressState > 0) {
        OledPin_Initialize(&s->pin);
        s->dialOpen = 1;
        // Starting on the value itself, the dial appears without turning.
        s->dialPosition = s->pin.value * 256;
        s->nextRender = 0;
        // The release will go to the dial, so navigation would not see it. A pressState left above
        // 0 could open the dial again as soon as it closes.
        s->nav.buttonDown = 0;
        s->nav.pressState = 0;
    }
}

/* Moves the dial position halfway towards its target on the short way
 * round; m is how far ahead the target lies. */
static int32_t OledService_DialStep(int32_t position, int32_t target, int32_t m)
{
    // From value 99 (25344) to value 2 (512) m is 768: the position moves on by 384 to 25728,
    // which the caller wraps to 128, then by 192, 96 and 48, and snaps to the target from there.
    // The other way round m is 24832, more than half the ring, and the first step is -384.
    if (m >= DIAL_RING / 2 + 1) {
        if (m >= DIAL_RING - 64)
            return target;
        int32_t step = (m - DIAL_RING) / 2;
        return position + (step != 0 ? step : -1);
    }
    if (m <= 64)
        return target;
    return position + (m / 2 > 1 ? m / 2 : 1);
}

static void OledService_DialTick(OledService *s, Display *canvas, uint64_t now)
{
    if (now < s->nextRender)
        return;
    s->nextRender = now + OLEDSERVICE_DIAL_PERIOD_MS;
    int32_t target = (s->pin.value % 100) * 256;
    // % keeps the sign in C++, so the ring is added and % taken again, which gives 0 to 25599.
    int32_t m = ((target - s->dialPosition) % DIAL_RING + DIAL_RING) % DIAL_RING;
    if (m != 0)
        s->dialPosition = (OledService_DialStep(s->dialPosition, target, m) % DIAL_RING + DIAL_RING) % DIAL_RING;
    // A dial at rest with nothing new to show is not redrawn.
    if (m == 0 && !s->pin.redraw)
        return;
    s->pin.redraw = 0;
    Display_Clear(canvas);
    OledView_RenderPinEntry(canvas, s->pin.entered, s->pin.enteredCount, OLEDPIN_SLOTS, s->dialPosition,
                            &s->resolvers);
    Display_Update(canvas, 0);
}

static void OledService_RenderHome(OledService *s, Display *canvas)
{
    int32_t count = 0;
    OledPage **pinned = OledService_CollectPinned(&count);
    json_t *stackDocs[16];
    json_t **docs = count <= 16 ? stackDocs : (json_t **)WAllocator_Alloc(sizeof(json_t *) * (size_t)count);
    if (docs == NULL) {
        // Without memory for the list the home page is drawn as if no page were pinned.
        count = 0;
        docs = stackDocs;
    }
    for (int32_t i = 0; i < count; i++)
        docs[i] = pinned[i]->document;
    // Pages may have gone since the last drawing: index 4 with 3 pages left becomes 2.
    s->nav.homeIndex = count == 0 ? 0 : s->nav.homeIndex < 0 ? 0 : s->nav.homeIndex >= count ? count - 1 : s->nav.homeIndex;
    OledView_RenderHomepage(canvas, docs, count, s->nav.homeIndex, 0, &s->resolvers);
    if (docs != stackDocs)
        WAllocator_Free(docs);
    WAllocator_Free(pinned);
}

static void OledService_NavTick(OledService *s, Display *canvas, uint64_t now)
{
    if (!s->nav.redraw && now < s->nextRender)
        return;
    s->nextRender = now + OLEDSERVICE_NAV_PERIOD_MS;
    // Cleared before drawing, so that a request raised further down survives until the next tick.
    s->nav.redraw = 0;
    Display_Clear(canvas);
    if (s->nav.depth > 0) {
        OledPage *page = OledService_FindPageById(OledNav_CurrentPageId(&s->nav));
        if (page == NULL) {
            // The cleared canvas is not sent; the home page follows on the next tick.
            OledNav_PopToHome(&s->nav);
            s->nav.redraw = 1;
            return;
        }
        OledView_RenderPage(canvas, page->document, s->nav.scroll, s->nav.focus, &s->resolvers);
    } else {
        OledService_RenderHome(s, canvas);
    }
    Display_Update(canvas, 0);
}

void OledService_RenderTick(Display *canvas, uint64_t now)
{
    OledService *s = g_OledService;
    if (s == NULL || canvas == NULL)
        return;
    // Comes before the blanking test, so that new input wakes the screen in the same tick.
    if (s->activity || s->lastActivity == 0) {
        s->activity = 0;
        s->lastActivity = now;
    }
    if (OledService_Blank(s, canvas, now))
        return;
    if (s->codeShown) {
        OledService_CodeTick(s, canvas, now);
        return;
    }
    OledService_InputTick(s, now);
    // Tested only now because OledService_InputTick may just have opened or closed the dial.
    if (s->dialOpen)
        OledService_DialTick(s, canvas, now);
    else
        OledService_NavTick(s, canvas, now);
}
