/* The front panel's application side, the service "Oled": the registry of
 * pages and fonts that bundles bring, the routing of knob and button to
 * navigation or to the code dial, the setup-code screen of the enrolment
 * window, screen blanking after 30 s without input, and the render tick
 * that redraws the canvas.
 *
 * A singleton with no task of its own: the panel master's priority task
 * calls OledService_RenderTick every 10 ms once the canvas exists and
 * forwards the bridge's knob and button events; it may also set activity
 * (and codeRedraw, after the display came back) directly to wake the
 * screen. The canvas's flush context is the display driver, which the
 * tick switches off and on to blank and wake the screen.
 *
 * Modes, in order of precedence: the setup code (until its deadline or a
 * clear), the code dial (opened by a press of 600 ms or more on the home
 * page, closed when complete or cancelled; the entered values go nowhere),
 * navigation.
 *
 * Point values come through g_OledService_PointReader, the device model's
 * read of a point.
 *
 * Single thread. */
#pragma once

#include <jansson.h>
#include <stdint.h>

#include "Libs/Communication/ComValue.h"
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/Quintara/Oled/OledNav.h"
#include "Libs/Quintara/Oled/OledView.h"

struct Display;
struct Service;

#define OLEDSERVICE_UUID "5e7c1a04-3f2b-49d6-bd11-7a0c8e2f4b93"
constexpr int OLEDSERVICE_BUNDLE_ID_MAX = 36;
constexpr int OLEDSERVICE_FONT_NAME_MAX = 63;
constexpr int OLEDSERVICE_CODE_MAX = 23;
constexpr uint64_t OLEDSERVICE_BLANK_AFTER_MS = 30000;
constexpr uint64_t OLEDSERVICE_NAV_PERIOD_MS = 200;
constexpr uint64_t OLEDSERVICE_DIAL_PERIOD_MS = 40;
constexpr uint64_t OLEDSERVICE_CODE_PERIOD_MS = 1000;

typedef struct OledPage {
    char bundleId[OLEDSERVICE_BUNDLE_ID_MAX + 1];
    char pageId[OLEDNAV_ID_MAX + 1];
    json_t *document;          /* a reference held */
    const char *name;          /* inside the document, or NULL */
    uint8_t pinned;            /* "pinnedToHome" and an "icon" object */
    uint8_t hasIcon;
} OledPage;

typedef struct OledFont {
    char bundleId[OLEDSERVICE_BUNDLE_ID_MAX + 1];   /* the bundle that registered the name first */
    char name[OLEDSERVICE_FONT_NAME_MAX + 1];
    uint8_t *bytes;            /* a copy */
    uint32_t length;
    int32_t references;
} OledFont;

typedef struct OledService {
    struct Service *service;
    LinkedList pages;          /* OledPage, registration order */
    LinkedList fonts;          /* OledFont */
    OledNav nav;               /* nav.redraw is the page redraw flag */
    OledPin pin;
    uint8_t dialOpen;
    int32_t dialPosition;      /* 1/256 value steps on the ring of 25600 */
    uint8_t codeShown;
    char code[OLEDSERVICE_CODE_MAX + 1];
    uint64_t codeDeadline;     /* monotonic ms */
    uint8_t codeRedraw;
    OledResolvers resolvers;
    uint64_t nextRender;
    uint8_t activity;
    uint64_t lastActivity;     /* 0: none recorded yet */
    uint8_t blanked;
} OledService;

extern OledService *g_OledService;

/* Reads a point of the device model: 1 with its value and its "unit"
 * text, 0 when there is no such point or it cannot be read. */
typedef int (*OledServicePointReader)(const char *pointId, ComValue *value, char *unit, int unitSize);
extern OledServicePointReader g_OledService_PointReader;
int OledService_ReadModelPoint(const char *pointId, ComValue *value, char *unit, int unitSize);

/* Service life */
int OledService_Initialize(void);   /* 0, -1 no memory, -2 registration failed (logged) */
int OledService_Start(void *context);                  /* 0 */
int OledService_Stop(void *context);                   /* 0, -1 not initialised: pages and fonts released */
void OledService_Dispose(void);

/* Registry */
int OledService_RegisterPage(const char *bundleId, json_t *page);      /* 0, -1 not initialised or NULL, -2 no "id", -3 no memory */
int OledService_UnregisterPage(const char *bundleId, const char *pageId);  /* 0, -1 no such page */
/* 0; -1 not initialised, NULL, length 0 or not a whole font record; -2/-3 no memory */
int OledService_RegisterFont(const char *bundleId, const char *name, const uint8_t *bytes, uint32_t length);
int OledService_UnregisterFont(const char *bundleId, const char *name);   /* 0, -1 not initialised or no such font */
int OledService_UnregisterBundle(const char *bundleId);                   /* 0, -1 not initialised or no id */
OledPage *OledService_FindPageById(const char *pageId);                   /* first registered, any bundle */

/* Setup code */
void OledService_ShowSystemCode(const char *code, uint64_t durationMs);
void OledService_ClearSystemCode(void);
int OledService_SystemCodeActive(void);

/* Input */
void OledService_OnRotary(int32_t steps);
void OledService_OnButtonDown(uint64_t now);
void OledService_OnButtonUp(uint64_t now);
void OledService_OnButton(int32_t pressClass, uint64_t now);

/* Resolvers */
const uint8_t *OledService_FontResolver(const char *name, void *context);
int OledService_PointResolver(const char *pointId, OledPointValue *out, void *context);

/* Home order: the pinned pages by name without regard to case, ties by
 * page id; an array to free with WAllocator_Free, NULL when none. */
OledPage **OledService_CollectPinned(int32_t *count);
int OledService_HomeCompare(const OledPage *a, const OledPage *b);

void OledService_RenderTick(struct Display *canvas, uint64_t now);
