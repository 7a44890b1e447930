/*
 * Keeps the pages and fonts that bundles bring in two linked lists of one heap object, and gives
 * navigation a table of port functions through which it asks about those pages by id. Page changes
 * and setup codes only set flags such as nav.redraw; the drawing happens in the render tick, which
 * works on the same object. Knob turns and button edges go to the code dial or to navigation by
 * the mode of that moment, and to neither while a code is shown. The drawing code comes back for
 * fonts and point values through the two resolvers. OledService_Initialize has to run first, as
 * registration fails without the singleton it creates.
 */
#include "Libs/Quintara/Oled/OledService.h"

#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledFonts.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/Services/Services.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

static const char *TAG = "Oled";

OledService *g_OledService = NULL;
// OledService_PointResolver calls through this pointer. Set to NULL, it makes each point count as
// not found, and Value elements then show their placeholder.
OledServicePointReader g_OledService_PointReader = OledService_ReadModelPoint;

// out must hold max + 1 bytes. A longer id is cut to max characters, and the lookups compare at
// most max characters too, so the full id still finds the shortened entry.
static void OledService_CopyId(char *out, const char *id, int max)
{
    strncpy(out, id, (size_t)max);
    out[max] = '\0';
}

/* --- navigation port ---------------------------------------------------- */

static json_t *OledService_PageDocument(const char *id)
{
    OledPage *page = OledService_FindPageById(id);
    return page != NULL ? page->document : NULL;
}

static int OledService_PortPageExists(void *, const char *id) { return OledService_FindPageById(id) != NULL; }

static int32_t OledService_PortFocusableCount(void *, const char *id)
{
    json_t *doc = OledService_PageDocument(id);
    return doc != NULL ? OledView_FocusableCount(doc) : 0;
}

static int32_t OledService_PortContentHeight(void *context, const char *id)
{
    json_t *doc = OledService_PageDocument(id);
    // 64 is the screen height, the same figure OledView_ContentHeight starts from.
    return doc != NULL ? OledView_ContentHeight(doc, &((OledService *)context)->resolvers) : 64;
}

static int OledService_PortElementBounds(void *context, const char *id, int32_t n, OledRect *out)
{
    json_t *doc = OledService_PageDocument(id);
    return doc != NULL && OledView_ElementBounds(doc, n, out, &((OledService *)context)->resolvers);
}

// The link is a pointer into the page's document and holds only as long as that page stays
// registered.
static const char *OledService_PortFocusedLink(void *, const char *id, int32_t n)
{
    json_t *doc = OledService_PageDocument(id);
    return doc != NULL ? OledView_FocusedLink(doc, n) : NULL;
}

static int32_t OledService_PortHomepageCount(void *)
{
    int32_t count = 0;
    OledPage **pinned = OledService_CollectPinned(&count);
    WAllocator_Free(pinned);
    return count;
}

static const char *OledService_PortHomepagePageIdAt(void *, int32_t index)
{
    int32_t count = 0;
    OledPage **pinned = OledService_CollectPinned(&count);
    // pageId lies in the OledPage, not in the array, so it outlives the free below and holds until
    // the page is unregistered.
    const char *id = index >= 0 && index < count ? pinned[index]->pageId : NULL;
    WAllocator_Free(pinned);
    return id;
}

/* --- life ----------------------------------------------------------------- */

int OledService_Start(void *context)
{
    (void)context;
    return 0;
}

// A second call finds the singleton and returns 0 without touching pages or fonts. g_OledService
// is set last, after the registration succeeded, so a failed attempt leaves it NULL and a later
// call can try again.
int OledService_Initialize(void)
{
    if (g_OledService != NULL)
        return 0;
    OledService *s = (OledService *)WAllocator_Alloc(sizeof(OledService));
    if (s == NULL)
        return -1;
    // Zero is the state the tick starts from: no code, no dial, screen not blanked, and
    // lastActivity 0, which makes the first tick begin the blanking time.
    memset(s, 0, sizeof(*s));
    LinkedList_Initialize(&s->pages);
    LinkedList_Initialize(&s->fonts);
    s->resolvers = {OledService_FontResolver, OledService_PointResolver, s};
    OledNavPort port = {s,
                        OledService_PortPageExists,
                        OledService_PortFocusableCount,
                        OledService_PortContentHeight,
                        OledService_PortElementBounds,
                        OledService_PortFocusedLink,
                        OledService_PortHomepageCount,
                        OledService_PortHomepagePageIdAt};
    OledNav_Initialize(&s->nav, &port);
    int result = Services_Register(OLEDSERVICE_UUID, "Oled", "3132438", 1, &s->service);
    if (result != 0) {
        NLOG_ERR(TAG, "Services_Register: Failed to initialize Service for %s. Errorcode: %i", "Oled", result);
        WAllocator_Free(s);
        return -2;
    }
    s->service->callbacks.ctx = NULL;
    s->service->callbacks.OnStart = OledService_Start;
    s->service->callbacks.OnStop = OledService_Stop;
    g_OledService = s;
    return 0;
}

static void OledService_FreeFont(OledFont *font)
{
    WAllocator_Free(font->bytes);
    WAllocator_Free(font);
}

// Empties the registry but keeps the singleton, so pages and fonts can be registered again
// afterwards.
int OledService_Stop(void *context)
{
    (void)context;
    OledService *s = g_OledService;
    if (s == NULL)
        return -1;
    OledPage *page;
    while ((page = (OledPage *)LinkedList_RemoveFirst(&s->pages)) != NULL) {
        // Gives back the reference that OledService_RegisterPage took. page->name points into the
        // document and must not be read after this.
        json_decref(page->document);
        WAllocator_Free(page);
    }
    OledFont *font;
    while ((font = (OledFont *)LinkedList_RemoveFirst(&s->fonts)) != NULL)
        OledService_FreeFont(font);
    // Navigation may still stand on a page that was just freed, so it is sent home.
    OledNav_PopToHome(&s->nav);
    return 0;
}

void OledService_Dispose(void)
{
    OledService *s = g_OledService;
    if (s == NULL)
        return;
    // Has to come before g_OledService is cleared, since Stop works on the global. It also frees
    // the entries, so the lists disposed of below are empty.
    OledService_Stop(NULL);
    /* The service record belongs to the registry, which may have freed it
     * already (it disposes the last registered first); its callbacks find
     * no singleton from now on. */
    LinkedList_Dispose(&s->pages);
    LinkedList_Dispose(&s->fonts);
    WAllocator_Free(s);
    g_OledService = NULL;
}

/* --- pages ---------------------------------------------------------------- */

OledPage *OledService_FindPageById(const char *pageId)
{
    if (g_OledService == NULL || pageId == NULL)
        return NULL;
    // Two bundles may register the same page id. The list is in registration order, so the earlier
    // page is found until it is removed, and then the later one.
    for (LinkedListNode *n = g_OledService->pages.head; n != NULL; n = n->next) {
        OledPage *page = (OledPage *)n->data;
        if (strncmp(page->pageId, pageId, OLEDNAV_ID_MAX) == 0)
            return page;
    }
    return NULL;
}

// Bundle and page id together are the key here. g_OledService is not tested, as the caller has
// done so.
static OledPage *OledService_FindPage(const char *bundleId, const char *pageId)
{
    for (LinkedListNode *n = g_OledService->pages.head; n != NULL; n = n->next) {
        OledPage *page = (OledPage *)n->data;
        if (strncmp(page->bundleId, bundleId, OLEDSERVICE_BUNDLE_ID_MAX) == 0 &&
            strncmp(page->pageId, pageId, OLEDNAV_ID_MAX) == 0)
            return page;
    }
    return NULL;
}

// The registry takes a reference of its own, so the caller still has to release its own.
// Registering the same bundle and id again replaces the earlier page and puts the new one at the
// end of the list.
int OledService_RegisterPage(const char *bundleId, json_t *document)
{
    OledService *s = g_OledService;
    if (s == NULL || bundleId == NULL || document == NULL)
        return -1;
    const char *id = JSON_getString(document, "id", NULL, NULL);
    if (id == NULL)
        return -2;
    // The result is not looked at: -1 can only mean that there was no earlier page.
    OledService_UnregisterPage(bundleId, id);
    OledPage *page = (OledPage *)WAllocator_Alloc(sizeof(OledPage));
    if (page == NULL)
        return -3;
    memset(page, 0, sizeof(*page));
    OledService_CopyId(page->bundleId, bundleId, OLEDSERVICE_BUNDLE_ID_MAX);
    OledService_CopyId(page->pageId, id, OLEDNAV_ID_MAX);
    // Borrowed from the document, not copied; the reference taken below keeps it alive as long as
    // the page.
    page->name = JSON_getString(document, "name", NULL, NULL);
    page->hasIcon = json_is_object(json_object_get(document, "icon"));
    // Only a JSON true counts. The result is 0 or 1, which OledService_CollectPinned adds up to
    // size its array.
    page->pinned = page->hasIcon && json_is_true(json_object_get(document, "pinnedToHome"));
    if (LinkedList_AddLast(&s->pages, page) != 0) {
        WAllocator_Free(page);
        return -3;
    }
    // Taken only once the page is in the list, so the failure path above has no reference to give
    // back.
    page->document = json_incref(document);
    s->nav.redraw = 1;
    return 0;
}

int OledService_UnregisterPage(const char *bundleId, const char *pageId)
{
    OledService *s = g_OledService;
    if (s == NULL || bundleId == NULL || pageId == NULL)
        return -1;
    OledPage *page = OledService_FindPage(bundleId, pageId);
    if (page == NULL)
        return -1;
    // Needs page->pageId, so it comes before the free. OledService_UnregisterBundle passes both
    // arguments from inside the page, so they must not be read after the free either.
    OledNav_ReconcileAfterRemoval(&s->nav, page->pageId);
    LinkedList_Remove(&s->pages, page);
    json_decref(page->document);
    WAllocator_Free(page);
    s->nav.redraw = 1;
    return 0;
}

/* --- fonts ---------------------------------------------------------------- */

static OledFont *OledService_FindFont(const char *name)
{
    for (LinkedListNode *n = g_OledService->fonts.head; n != NULL; n = n->next) {
        OledFont *font = (OledFont *)n->data;
        if (strncmp(font->name, name, OLEDSERVICE_FONT_NAME_MAX) == 0)
            return font;
    }
    return NULL;
}

// Goes by the bundle that registered the name first; one that merely added a reference is not
// found here.
static OledFont *OledService_FindOwnedFont(const char *bundleId)
{
    for (LinkedListNode *n = g_OledService->fonts.head; n != NULL; n = n->next) {
        OledFont *font = (OledFont *)n->data;
        if (strncmp(font->bundleId, bundleId, OLEDSERVICE_BUNDLE_ID_MAX) == 0)
            return font;
    }
    return NULL;
}

// Font names are shared by all bundles. If A registers "Big" and B registers "Big" as well, B's
// bytes are checked but not stored, A's copy stays and references becomes 2, so it takes two calls
// to unregister before the font is freed.
int OledService_RegisterFont(const char *bundleId, const char *name, const uint8_t *bytes, uint32_t length)
{
    if (g_OledService == NULL || bundleId == NULL || name == NULL || bytes == NULL || length == 0)
        return -1;
    /* A font drawn from is read by its own offsets: one that points past
     * its end would make every page that uses it read foreign memory. */
    if (Display_FontCheck(bytes, length) != 0)
        return -1;
    OledFont *font = OledService_FindFont(name);
    if (font != NULL) {
        font->references++;
        return 0;
    }
    font = (OledFont *)WAllocator_Alloc(sizeof(OledFont));
    if (font == NULL)
        return -2;
    memset(font, 0, sizeof(*font));
    font->bytes = (uint8_t *)WAllocator_Alloc(length);
    if (font->bytes == NULL) {
        WAllocator_Free(font);
        return -3;
    }
    memcpy(font->bytes, bytes, length);
    font->length = length;
    font->references = 1;
    OledService_CopyId(font->bundleId, bundleId, OLEDSERVICE_BUNDLE_ID_MAX);
    OledService_CopyId(font->name, name, OLEDSERVICE_FONT_NAME_MAX);
    if (LinkedList_AddLast(&g_OledService->fonts, font) != 0) {
        OledService_FreeFont(font);
        return -2;
    }
    return 0;
}

int OledService_UnregisterFont(const char *bundleId, const char *name)
{
    (void)bundleId;
    if (g_OledService == NULL || name == NULL)
        return -1;
    OledFont *font = OledService_FindFont(name);
    if (font == NULL)
        return -1;
    if (--font->references <= 0) {
        LinkedList_Remove(&g_OledService->fonts, font);
        OledService_FreeFont(font);
        // Pages that name this font fall back to Monospaced_plain_8 from now on, so the screen has
        // to be redrawn.
        g_OledService->nav.redraw = 1;
    }
    return 0;
}

int OledService_UnregisterBundle(const char *bundleId)
{
    OledService *s = g_OledService;
    if (s == NULL || bundleId == NULL)
        return -1;
    for (LinkedListNode *n = s->pages.head; n != NULL;) {
        OledPage *page = (OledPage *)n->data;
        // The step to the next node is taken before the page and its node are removed.
        n = n->next;
        if (strncmp(page->bundleId, bundleId, OLEDSERVICE_BUNDLE_ID_MAX) == 0)
            OledService_UnregisterPage(page->bundleId, page->pageId);
    }
    OledFont *font;
    // Each pass drops one reference, so a font with 2 is found twice before it leaves the list and
    // the loop gets to the next one.
    while ((font = OledService_FindOwnedFont(bundleId)) != NULL) {
        char name[OLEDSERVICE_FONT_NAME_MAX + 1];
        // OledService_UnregisterFont may free the font, so the name it is given must not lie
        // inside it.
        memcpy(name, font->name, sizeof(name));
        OledService_UnregisterFont(bundleId, name);
    }
    s->nav.redraw = 1;
    return 0;
}

/* --- setup code ----------------------------------------------------------- */

void OledService_ShowSystemCode(const char *code, uint64_t durationMs)
{
    OledService *s = g_OledService;
    if (s == NULL)
        return;
    if (code == NULL) {
        OledService_ClearSystemCode();
        return;
    }
    OledService_CopyId(s->code, code, OLEDSERVICE_CODE_MAX);
    // The tick compares this with the time it is given, so both must come from the same clock.
    // Shown at 10000 for 60000, the code goes at the first tick from 70000 on; with a duration of
    // 0 the next tick clears it undrawn.
    s->codeDeadline = SystemMonotonicMS(NULL) + durationMs;
    s->codeShown = 1;
    s->codeRedraw = 1;
    s->activity = 1;
    s->nextRender = 0;
}

void OledService_ClearSystemCode(void)
{
    OledService *s = g_OledService;
    if (s == NULL || !s->codeShown)
        return;
    s->codeShown = 0;
    s->codeRedraw = 0;
    memset(s->code, 0, sizeof(s->code));
    s->codeDeadline = 0;
    s->nav.redraw = 1;
    s->nextRender = 0;
}

int OledService_SystemCodeActive(void) { return g_OledService != NULL && g_OledService->codeShown; }

/* --- input ---------------------------------------------------------------- */

/* The service that input goes to, NULL while a code is shown. */
static OledService *OledService_InputTarget(void)
{
    OledService *s = g_OledService;
    if (s == NULL)
        return NULL;
    // Set before the code test, so a turn or press counts as activity even while a code is shown.
    // Input on a dark screen is not swallowed: it wakes the screen and takes effect as well.
    s->activity = 1;
    return s->codeShown ? NULL : s;
}

void OledService_OnRotary(int32_t steps)
{
    OledService *s = OledService_InputTarget();
    if (s != NULL && s->dialOpen)
        OledPin_OnRotary(&s->pin, steps);
    else if (s != NULL)
        OledNav_OnRotary(&s->nav, steps);
}

void OledService_OnButtonDown(uint64_t now)
{
    OledService *s = OledService_InputTarget();
    if (s != NULL && s->dialOpen)
        OledPin_OnButtonDown(&s->pin, now);
    else if (s != NULL)
        OledNav_OnButtonDown(&s->nav, now);
}

void OledService_OnButtonUp(uint64_t now)
{
    OledService *s = OledService_InputTarget();
    // The mode at the release decides, not the one at the press: the press that opens the dial
    // begins in navigation and ends in the dial.
    if (s != NULL && s->dialOpen)
        OledPin_OnButtonUp(&s->pin, now);
    else if (s != NULL)
        OledNav_OnButtonUp(&s->nav, now);
}

void OledService_OnButton(int32_t pressClass, uint64_t now)
{
    (void)now;
    OledService *s = g_OledService;
    // Unlike the other input functions this one records no activity, and the press class is
    // dropped while a code or the dial is up.
    if (s != NULL && !s->codeShown && !s->dialOpen)
        OledNav_OnButton(&s->nav, pressClass);
}

/* --- resolvers -------------------------------------------------------------- */

const uint8_t *OledService_FontResolver(const char *name, void *context)
{
    (void)context;
    if (name == NULL || g_OledService == NULL)
        return Monospaced_plain_8;
    OledFont *font = OledService_FindFont(name);
    // The pointer leads into the registry's copy and holds until the font is freed. An unknown
    // name gets the default font, so the result is never NULL.
    return font != NULL ? font->bytes : Monospaced_plain_8;
}

int OledService_PointResolver(const char *pointId, OledPointValue *out, void *context)
{
    (void)context;
    // Set before the first return, so that a result of 0 comes with no value and an empty unit.
    out->kind = OLED_VALUE_NONE;
    out->unit[0] = '\0';
    if (pointId == NULL || g_OledService_PointReader == NULL)
        return 0;
    ComValue value;
    memset(&value, 0, sizeof(value));
    if (g_OledService_PointReader(pointId, &value, out->unit, (int)sizeof(out->unit)) != 1)
        return 0;
    // The reader can be exchanged, so the terminator is set here whatever it wrote.
    out->unit[sizeof(out->unit) - 1] = '\0';
    if (value.type == BOOL) {
        out->kind = OLED_VALUE_BOOL;
        out->boolean = ComValue_ToBool(&value);
    } else if (value.type == STRING) {
        out->kind = OLED_VALUE_TEXT;
        snprintf(out->text, sizeof(out->text), "%s", ComValue_ToString_ex(&value));
    } else {
        // Any type other than BOOL and STRING is shown as a number.
        out->kind = OLED_VALUE_NUMBER;
        out->number = ComValue_ToDouble(&value);
    }
    return 1;
}

/* --- home order ----------------------------------------------------------- */

int OledService_HomeCompare(const OledPage *a, const OledPage *b)
{
    // A missing name sorts as "", ahead of the named pages. "pump" and "Pump" are equal here, and
    // then the page id decides, with regard to case.
    int c = strcasecmp(a->name != NULL ? a->name : "", b->name != NULL ? b->name : "");
    return c != 0 ? c : strcmp(a->pageId, b->pageId);
}

OledPage **OledService_CollectPinned(int32_t *count)
{
    *count = 0;
    if (g_OledService == NULL)
        return NULL;
    int32_t n = 0;
    for (LinkedListNode *node = g_OledService->pages.head; node != NULL; node = node->next)
        n += ((OledPage *)node->data)->pinned;
    if (n == 0)
        return NULL;
    OledPage **pinned = (OledPage **)WAllocator_Alloc(sizeof(OledPage *) * (size_t)n);
    if (pinned == NULL)
        return NULL;
    int32_t k = 0;
    /* Insertion in order: stable, so equal entries keep registration order. */
    for (LinkedListNode *node = g_OledService->pages.head; node != NULL; node = node->next) {
        OledPage *page = (OledPage *)node->data;
        if (!page->pinned)
            continue;
        // Registered as Pump, Heat, Alarm: Pump goes in at 0, Heat moves it to 1, then Alarm moves
        // both, which gives Alarm, Heat, Pump.
        int32_t at = k++;
        while (at > 0 && OledService_HomeCompare(pinned[at - 1], page) > 0) {
            pinned[at] = pinned[at - 1];
            at--;
        }
        pinned[at] = page;
    }
    *count = k;
    return pinned;
}
