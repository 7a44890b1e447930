/* Movement between panel pages with the knob and the push button, and the
 * code dial.
 *
 * OledNav keeps a stack of open pages (depth 0 is the home page of pinned
 * pages), the focused element and scroll position of the page on top, and
 * the selected home-page cell. It knows pages only by id and asks the rest
 * through the port the panel service gives it. Knob steps move the focus
 * (scrolling it into view) or, on a page without focusable elements, scroll
 * 8 pixels a step. A short press opens the focused link, a long press
 * (600 ms) goes back one page and a very long one (2000 ms) home; a hold
 * acts when its time is reached, not at the release.
 *
 * OledPin is the code dial: the knob picks a value 0..99, a short press
 * enters it, a long press removes the last entry, a very long press
 * cancels; the fourth entry completes it.
 *
 * Single thread; every operation does nothing on a NULL record. */
#pragma once

#include <stdint.h>

#include "Libs/Quintara/Oled/OledView.h"

constexpr int OLEDNAV_DEPTH_MAX = 16;
constexpr int OLEDNAV_ID_MAX = 36;              /* characters of a page id */
constexpr uint64_t OLEDNAV_LONG_PRESS_MS = 600;
constexpr uint64_t OLEDNAV_VERY_LONG_PRESS_MS = 2000;
constexpr int OLEDPIN_SLOTS = 4;

enum { OLEDNAV_PRESS_SHORT = 0, OLEDNAV_PRESS_LONG = 1, OLEDNAV_PRESS_VERY_LONG = 2 };
enum { OLEDPIN_ENTERING = 0, OLEDPIN_COMPLETE = 1, OLEDPIN_CANCELLED = 2 };

typedef struct OledNavPort {
    void *context;
    int (*PageExists)(void *context, const char *id);                               /* 1/0 */
    int32_t (*FocusableCount)(void *context, const char *id);
    int32_t (*ContentHeight)(void *context, const char *id);
    int (*ElementBounds)(void *context, const char *id, int32_t n, OledRect *out);  /* 1/0 */
    const char *(*FocusedLink)(void *context, const char *id, int32_t n);           /* page id or NULL */
    int32_t (*HomepageCount)(void *context);
    const char *(*HomepagePageIdAt)(void *context, int32_t index);                  /* NULL outside */
} OledNavPort;

typedef struct OledNav {
    char stack[OLEDNAV_DEPTH_MAX][OLEDNAV_ID_MAX + 1];
    int32_t depth;              /* 0 = home */
    int32_t focus;              /* -1 nothing focusable */
    int32_t scroll;             /* content row shown at screen row 0 */
    int32_t homeIndex;
    int32_t homeIndexCopy;
    uint64_t buttonDown;        /* monotonic ms, 0 = not pressed */
    int32_t pressState;         /* 0 nothing done, 1 a long press acted, 2 a very long press acted */
    uint8_t redraw;
    OledNavPort port;
} OledNav;

typedef struct OledPin {
    int32_t value;              /* 0..99 */
    int32_t entered[OLEDPIN_SLOTS];
    int32_t enteredCount;
    int32_t status;             /* OLEDPIN_* */
    int32_t reserved;
    uint64_t buttonDown;
    int32_t pressState;
    uint8_t redraw;
} OledPin;

void OledNav_Initialize(OledNav *nav, const OledNavPort *port);
const char *OledNav_CurrentPageId(OledNav *nav);        /* NULL at home */
void OledNav_Push(OledNav *nav, const char *pageId);
void OledNav_Pop(OledNav *nav);
void OledNav_PopToHome(OledNav *nav);
void OledNav_RestoreViewForCurrent(OledNav *nav);
void OledNav_OnRotary(OledNav *nav, int32_t steps);
void OledNav_OnButtonDown(OledNav *nav, uint64_t now);
void OledNav_OnButtonTick(OledNav *nav, uint64_t now);
void OledNav_OnButtonUp(OledNav *nav, uint64_t now);
void OledNav_OnButton(OledNav *nav, int32_t pressClass);
/* Before a page goes: the stack is cut at its topmost entry and pages
 * that no longer exist are popped. */
void OledNav_ReconcileAfterRemoval(OledNav *nav, const char *pageId);
int32_t OledNav_ClassifyPress(int forced, uint64_t heldMs);

void OledPin_Initialize(OledPin *pin);
void OledPin_OnRotary(OledPin *pin, int32_t steps);
void OledPin_OnButtonDown(OledPin *pin, uint64_t now);
void OledPin_OnButtonTick(OledPin *pin, uint64_t now);
void OledPin_OnButtonUp(OledPin *pin, uint64_t now);
int32_t OledPin_Status(const OledPin *pin);             /* OLEDPIN_*, cancelled for NULL */
