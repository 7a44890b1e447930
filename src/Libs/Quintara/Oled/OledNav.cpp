/*
 * Turns knob steps and button timings into moves on a stack of page ids, and runs the code dial as
 * a separate state machine with the same press scheme. A press goes through down, ticks while
 * held, then up, all on one millisecond clock; pressState tells the release what a tick has
 * already done. Page facts are asked from the port at each move, with a fallback for a callback
 * that is not set. Changes to the view set redraw.
 */
#include "Libs/Quintara/Oled/OledNav.h"

#include <string.h>

static const int32_t SCREEN_HEIGHT = 64;

void OledNav_Initialize(OledNav *nav, const OledNavPort *port)
{
    if (nav == NULL)
        return;
    // Zeroing also clears the callbacks, so with a NULL port no page counts as existing and the
    // navigator stays at home.
    memset(nav, 0, sizeof(*nav));
    nav->focus = -1;
    nav->redraw = 1;
    if (port != NULL)
        nav->port = *port;
}

const char *OledNav_CurrentPageId(OledNav *nav)
{
    if (nav == NULL || nav->depth <= 0)
        return NULL;
    return nav->stack[nav->depth - 1];
}

static int OledNav_Exists(OledNav *nav, const char *id)
{
    return id != NULL && nav->port.PageExists != NULL && nav->port.PageExists(nav->port.context, id) == 1;
}

static int32_t OledNav_Focusable(OledNav *nav, const char *id)
{
    return id != NULL && nav->port.FocusableCount != NULL ? nav->port.FocusableCount(nav->port.context, id) : 0;
}

/* Scroll limit: the content below the screen; 64 rows when not known. */
static int32_t OledNav_MaxScroll(OledNav *nav, const char *id)
{
    int32_t height = nav->port.ContentHeight != NULL ? nav->port.ContentHeight(nav->port.context, id) : SCREEN_HEIGHT;
    // 64-bit, so that a very negative height cannot overflow. A height of 100 gives a limit of 36,
    // one of 40 gives 0.
    int64_t max = (int64_t)height - SCREEN_HEIGHT;
    return max > 0 ? (int32_t)max : 0;
}

static int32_t OledNav_ClampRange(int64_t v, int64_t low, int64_t high)
{
    // Callers add steps in 64 bits before clamping, and both limits fit 32 bits, so the narrowing
    // loses nothing.
    return (int32_t)(v < low ? low : v > high ? high : v);
}

void OledNav_RestoreViewForCurrent(OledNav *nav)
{
    if (nav == NULL)
        return;
    nav->scroll = 0;
    // Positions are not kept per page: going back shows a page from its top with the first element
    // focused. At home the id is NULL, which counts as 0 focusable elements and gives focus -1.
    nav->focus = OledNav_Focusable(nav, OledNav_CurrentPageId(nav)) > 0 ? 0 : -1;
}

void OledNav_Push(OledNav *nav, const char *pageId)
{
    if (nav == NULL || nav->depth >= OLEDNAV_DEPTH_MAX || !OledNav_Exists(nav, pageId))
        return;
    char *slot = nav->stack[nav->depth++];
    // strncpy writes no terminator when the id fills all 36 characters, so the next line sets it.
    strncpy(slot, pageId, OLEDNAV_ID_MAX);
    slot[OLEDNAV_ID_MAX] = '\0';
    OledNav_RestoreViewForCurrent(nav);
    nav->redraw = 1;
}

void OledNav_Pop(OledNav *nav)
{
    if (nav == NULL)
        return;
    // The home selection is left alone, so returning home finds the same cell selected.
    if (nav->depth > 0)
        nav->depth--;
    OledNav_RestoreViewForCurrent(nav);
    nav->redraw = 1;
}

void OledNav_PopToHome(OledNav *nav)
{
    if (nav == NULL)
        return;
    nav->depth = 0;
    OledNav_RestoreViewForCurrent(nav);
    nav->redraw = 1;
}

static void OledNav_MoveFocus(OledNav *nav, const char *id, int32_t count, int32_t steps)
{
    nav->focus = OledNav_ClampRange((int64_t)nav->focus + steps, 0, count - 1);
    OledRect r;
    int64_t scroll = nav->scroll;
    // Scrolls only as far as needed. With scroll 0, an element at row 60 of height 12 ends at 72,
    // so scroll becomes 8; an element above the view is put at the top row.
    if (nav->port.ElementBounds != NULL && nav->port.ElementBounds(nav->port.context, id, nav->focus, &r) == 1) {
        int64_t bottom = (int64_t)r.y + r.height;
        if (r.y < scroll)
            scroll = r.y;
        else if (bottom > scroll + SCREEN_HEIGHT)
            scroll = bottom - SCREEN_HEIGHT;
    }
    int32_t max = nav->port.ContentHeight != NULL ? OledNav_MaxScroll(nav, id) : 0;
    nav->scroll = OledNav_ClampRange(scroll, 0, max);
}

void OledNav_OnRotary(OledNav *nav, int32_t steps)
{
    if (nav == NULL)
        return;
    const char *id = OledNav_CurrentPageId(nav);
    if (id == NULL) {
        int32_t count = nav->port.HomepageCount != NULL ? nav->port.HomepageCount(nav->port.context) : 0;
        // An empty home page must leave here, as count - 1 would be a negative upper limit below.
        if (count <= 0) {
            nav->homeIndex = 0;
            return;
        }
        nav->homeIndex = OledNav_ClampRange((int64_t)nav->homeIndex + steps, 0, count - 1);
        nav->redraw = 1;
        return;
    }
    int32_t count = OledNav_Focusable(nav, id);
    if (count > 0)
        OledNav_MoveFocus(nav, id, count, steps);
    else
        nav->scroll = OledNav_ClampRange((int64_t)nav->scroll + 8 * (int64_t)steps, 0, OledNav_MaxScroll(nav, id));
    nav->redraw = 1;
}

void OledNav_OnButtonDown(OledNav *nav, uint64_t now)
{
    if (nav == NULL)
        return;
    nav->buttonDown = now;
    nav->pressState = 0;
}

void OledNav_OnButtonTick(OledNav *nav, uint64_t now)
{
    if (nav == NULL || nav->buttonDown == 0 || nav->pressState > 1)
        return;
    uint64_t held = now - nav->buttonDown;
    // The longer limit is tested first, so a first tick at 2100 ms goes straight home. With
    // regular ticks the hold goes back one page at 600 ms and then home at 2000 ms.
    if (held >= OLEDNAV_VERY_LONG_PRESS_MS) {
        OledNav_PopToHome(nav);
        nav->pressState = 2;
    } else if (held >= OLEDNAV_LONG_PRESS_MS && nav->pressState == 0) {
        OledNav_Pop(nav);
        nav->pressState = 1;
    }
}

static int32_t OledNav_ClassOf(uint64_t held)
{
    if (held < OLEDNAV_LONG_PRESS_MS)
        return OLEDNAV_PRESS_SHORT;
    return held < OLEDNAV_VERY_LONG_PRESS_MS ? OLEDNAV_PRESS_LONG : OLEDNAV_PRESS_VERY_LONG;
}

void OledNav_OnButtonUp(OledNav *nav, uint64_t now)
{
    if (nav == NULL || nav->buttonDown == 0)
        return;
    uint64_t held = now - nav->buttonDown;
    int32_t acted = nav->pressState;
    nav->buttonDown = 0;
    nav->pressState = 0;
    // When no tick has acted, the hold time decides: a release after 700 ms without a tick still
    // goes back one page.
    if (acted == 0)
        OledNav_OnButton(nav, OledNav_ClassOf(held));
}

void OledNav_OnButton(OledNav *nav, int32_t pressClass)
{
    if (nav == NULL)
        return;
    if (pressClass == OLEDNAV_PRESS_SHORT) {
        const char *id = OledNav_CurrentPageId(nav);
        const char *target = NULL;
        // On a page with nothing focusable the callback is asked with focus -1.
        if (id != NULL && nav->port.FocusedLink != NULL)
            target = nav->port.FocusedLink(nav->port.context, id, nav->focus);
        else if (id == NULL && nav->port.HomepagePageIdAt != NULL)
            target = nav->port.HomepagePageIdAt(nav->port.context, nav->homeIndex);
        /* The target may live in the stack itself: copy it first. */
        char copy[OLEDNAV_ID_MAX + 1];
        if (target != NULL) {
            strncpy(copy, target, OLEDNAV_ID_MAX);
            copy[OLEDNAV_ID_MAX] = '\0';
            OledNav_Push(nav, copy);
        }
    } else if (pressClass == OLEDNAV_PRESS_LONG) {
        OledNav_Pop(nav);
    } else if (pressClass == OLEDNAV_PRESS_VERY_LONG) {
        OledNav_PopToHome(nav);
    }
    nav->redraw = 1;
}

void OledNav_ReconcileAfterRemoval(OledNav *nav, const char *pageId)
{
    if (nav == NULL || pageId == NULL)
        return;
    for (int32_t i = nav->depth - 1; i >= 0; i--) {
        // Stored ids hold at most 36 characters, so no more are compared. Removing B from A, B, C
        // sets depth to 1 and leaves A on top.
        if (strncmp(nav->stack[i], pageId, OLEDNAV_ID_MAX) == 0) {
            nav->depth = i;
            break;
        }
    }
    // Runs even if pageId was not on the stack. Without a PageExists callback it empties the
    // stack.
    while (nav->depth > 0 && !OledNav_Exists(nav, OledNav_CurrentPageId(nav)))
        nav->depth--;
    OledNav_RestoreViewForCurrent(nav);
    nav->redraw = 1;
}

int32_t OledNav_ClassifyPress(int forced, uint64_t heldMs)
{
    // In whole milliseconds these are the same limits as in OledNav_ClassOf: 600 is long, 2000
    // very long.
    if (forced || heldMs > 1999)
        return OLEDNAV_PRESS_VERY_LONG;
    return heldMs > 599 ? OLEDNAV_PRESS_LONG : OLEDNAV_PRESS_SHORT;
}

/* --- code dial ---------------------------------------------------------- */

static int OledPin_Active(const OledPin *pin) { return pin != NULL && pin->status == OLEDPIN_ENTERING; }

void OledPin_Initialize(OledPin *pin)
{
    if (pin == NULL)
        return;
    memset(pin, 0, sizeof(*pin));
    pin->redraw = 1;
}

void OledPin_OnRotary(OledPin *pin, int32_t steps)
{
    if (!OledPin_Active(pin) || steps == 0)
        return;
    // The dial wraps instead of stopping at its ends. % keeps the sign of a negative sum, hence
    // the added 100: 0 with step -1 gives 99, 98 with step 5 gives 3.
    pin->value = (int32_t)((((int64_t)pin->value + steps) % 100 + 100) % 100);
    pin->redraw = 1;
}

void OledPin_OnButtonDown(OledPin *pin, uint64_t now)
{
    // A completed or cancelled dial ignores input until OledPin_Initialize runs again.
    if (!OledPin_Active(pin))
        return;
    pin->buttonDown = now;
    pin->pressState = 0;
}

void OledPin_OnButtonTick(OledPin *pin, uint64_t now)
{
    if (!OledPin_Active(pin) || pin->buttonDown == 0 || pin->pressState > 1)
        return;
    uint64_t held = now - pin->buttonDown;
    if (held >= OLEDNAV_VERY_LONG_PRESS_MS) {
        pin->status = OLEDPIN_CANCELLED;
        pin->pressState = 2;
        pin->redraw = 1;
    } else if (held >= OLEDNAV_LONG_PRESS_MS && pin->pressState == 0) {
        // Only the count drops; entries from enteredCount on are stale until overwritten.
        if (pin->enteredCount > 0)
            pin->enteredCount--;
        pin->pressState = 1;
        pin->redraw = 1;
    }
}

void OledPin_OnButtonUp(OledPin *pin, uint64_t now)
{
    (void)now;
    if (!OledPin_Active(pin) || pin->buttonDown == 0)
        return;
    int32_t acted = pin->pressState;
    pin->buttonDown = 0;
    pin->pressState = 0;
    // The hold time is not measured here, so ticks must run during the hold for a long press to
    // count as one. The dial keeps its value, and the next entry starts from it.
    if (acted == 0 && pin->enteredCount < OLEDPIN_SLOTS) {
        pin->entered[pin->enteredCount++] = pin->value;
        if (pin->enteredCount == OLEDPIN_SLOTS)
            pin->status = OLEDPIN_COMPLETE;
    }
    pin->redraw = 1;
}

int32_t OledPin_Status(const OledPin *pin) { return pin != NULL ? pin->status : OLEDPIN_CANCELLED; }
