/* The next booking of one booking calendar, asked of the booking server
 * over plain HTTP and shown once a tick. */
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/JSON/JsonParser.h"
#include "Libs/Logics/Blocks/Booking/BookingBlocks.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

// Each pass runs in two halves: the booking held in the record is turned into outputs first, then
// a request is started if one is due. The answer arrives later through the HTTP client's callback,
// which stores start, end, title and heat in the record; the outputs follow at the next pass.
// Wall-clock seconds decide whether a booking is coming, running or over, while monotonic seconds
// time the polls, so setting the clock does not disturb the polling. At most one request is out at
// a time, and its small record is the link between callback and block.
struct Logics_KQZBokning;

/* What a request's callback holds: the block, or NULL once the block was
 * disposed while the request was out. Freed by the final callback. */
typedef struct KQZBokning_Request {
    struct Logics_KQZBokning *owner;
} KQZBokning_Request;

// The order is shared with s_InputNames, and Setpoint1 to Setpoint5 must stay consecutive because
// a heat code is turned into an index by adding to Setpoint1.
enum KQZBokning_Input { SetpHigh, SetpLow, SetpClean, Setpoint1, Setpoint2, Setpoint3, Setpoint4, Setpoint5, SetpMax,
                        KQZBokning_INPUTS };

static const char *const s_InputNames[KQZBokning_INPUTS] = {"SetpHigh",  "SetpLow",   "SetpClean",
                                                            "Setpoint1", "Setpoint2", "Setpoint3",
                                                            "Setpoint4", "Setpoint5", "SetpMax"};

typedef struct Logics_KQZBokning {
    LogicBlock *block;
    double *inputs[KQZBokning_INPUTS];  /* by KQZBokning_Input */
    uint8_t hasBooking;                 /* "HasBooking" */
    uint8_t active;                     /* "Active" */
    double timeToStart;                 /* "TimeToStart", seconds */
    double timeToEnd;                   /* "TimeToEnd", seconds */
    wString nextTitle;                  /* "NextTitle" */
    double nextSetpoint;                /* "NextSetpoint" */
    wString infoText;                   /* "InfoText" */
    uint32_t start;                     /* wall-clock seconds; KQZBOKNING_NONE */
    uint32_t end;
    uint8_t known;
    wString title;
    int32_t heat;
    uint8_t inFlight;
    double nextPoll;                    /* monotonic seconds */
    double interval;                    /* "UpdateInterval", whole seconds */
    const char *calendar;               /* "UUID", borrowed from the document */
    uint8_t refused;                    /* an unsafe "Address" or "URL": never polls */
    KQZBokning_Request *request;        /* the record of the request out, or NULL */
    char url[SimpleHTTPClient_URL_SIZE];
} Logics_KQZBokning;

/* 1 when the text holds a space or a control character, which would
 * split the request line or add a header line. */
static int KQZBokning_HasUnsafe(const char *text)
{
    // The bytes are compared as unsigned: as signed chars, the bytes of UTF-8 letters such as å
    // would be negative and count as control characters.
    for (const unsigned char *c = (const unsigned char *)text; *c; c++)
        if (*c <= 0x20 || *c == 0x7F)
            return 1;
    return 0;
}

/* The request URL from "Address", "Port" and "URL"; refused (logged
 * once) when a part is unsafe or the whole does not fit. */
static void KQZBokning_BuildURL(Logics_KQZBokning *self)
{
    const char *address = "";
    const char *path = "";
    double port = 80;
    LogicBlock_GetConstant_STRING(self->block, "Address", &address);
    LogicBlock_GetConstant_STRING(self->block, "URL", &path);
    LogicBlock_GetConstant_WLDEC(self->block, "Port", &port);
    // snprintf returns the length the whole text would need, so a result of at least the buffer's
    // size, tested below, means that the URL was cut. A path of "api" gets a leading slash, "/api"
    // stays as it is.
    int length = snprintf(self->url, sizeof(self->url), "http://%s:%u%s%s", address,
                          (unsigned)LogicBlock_DoubleToUInt32(port), path[0] == '/' ? "" : "/", path);
    if (!KQZBokning_HasUnsafe(address) && !KQZBokning_HasUnsafe(path) && length > 0 &&
        (size_t)length < sizeof(self->url))
        return;
    NLOG_ERR(KQZBOKNING_TAG,
             "Logics_KQZBokning #%u: \"Address\" or \"URL\" holds spaces or control characters or is too long; "
             "the block does not poll",
             self->block->id);
    self->refused = 1;
    self->url[0] = 0;
}

static void KQZBokning_ReadSettings(Logics_KQZBokning *self)
{
    double interval = 300;
    LogicBlock_GetConstant_WLDEC(self->block, "UpdateInterval", &interval);
    self->interval = (double)LogicBlock_DoubleToUInt32(interval);
    // An empty text rather than NULL, since Poll reads the first character without a null check.
    self->calendar = "";
    LogicBlock_GetConstant_STRING(self->block, "UUID", &self->calendar);
    KQZBokning_BuildURL(self);
}

int Logics_KQZBokning_Initialize(LogicBlock *block, void **instance)
{
    Logics_KQZBokning *self = (Logics_KQZBokning *)WAllocator_Calloc(sizeof(Logics_KQZBokning));
    if (!self)
        return -1;
    // title comes last in the chain, so on failure it holds nothing to release and disposing of
    // the other two is enough.
    if (wString_Initialize(&self->nextTitle, 16) != 0 || wString_Initialize(&self->infoText, 32) != 0 ||
        wString_Initialize(&self->title, 16) != 0) {
        wString_Dispose(&self->nextTitle);
        wString_Dispose(&self->infoText);
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    // Zero would be read as a booking that is long over, so both ends need the no-booking value
    // from the start.
    self->start = self->end = KQZBOKNING_NONE;
    // Work compares this with its own now, so both must count seconds on the monotonic clock.
    self->nextPoll = (double)SystemMonotonicMS(nullptr) / 1000.0 + KQZBOKNING_FIRST_POLL;
    KQZBokning_ReadSettings(self);
    block->divider = 1;
    block->GetOutputPtr = Logics_KQZBokning_GetOutputPtr;
    block->GetInputPtr = Logics_KQZBokning_GetInputPtr;
    block->Work = Logics_KQZBokning_Work;
    block->Dispose = Logics_KQZBokning_Dispose;
    *instance = self;
    return 0;
}

// Kind and name must both match. The caller gets the address of the field itself, so the record
// must not move while wires read from it.
int Logics_KQZBokning_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_KQZBokning *self = (Logics_KQZBokning *)instance;
    const struct {
        const char *kind;
        const char *name;
        void *field;
    } outputs[] = {{LOGICBLOCK_KIND_BOOL, "HasBooking", &self->hasBooking},
                   {LOGICBLOCK_KIND_BOOL, "Active", &self->active},
                   {LOGICBLOCK_KIND_DEC, "TimeToStart", &self->timeToStart},
                   {LOGICBLOCK_KIND_DEC, "TimeToEnd", &self->timeToEnd},
                   {LOGICBLOCK_KIND_STRING, "NextTitle", &self->nextTitle},
                   {LOGICBLOCK_KIND_DEC, "NextSetpoint", &self->nextSetpoint},
                   {LOGICBLOCK_KIND_STRING, "InfoText", &self->infoText}};
    for (const auto &output : outputs)
        if (strcmp(output.kind, kind) == 0 && strcmp(output.name, name) == 0) {
            *address = output.field;
            return 1;
        }
    return 0;
}

// The address handed out is that of the pointer slot, which may stay NULL when nothing is wired to
// it; hence the tests on inputs before they are read.
int Logics_KQZBokning_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_DEC) != 0)
        return 0;
    for (int i = 0; i < KQZBokning_INPUTS; i++)
        if (strcmp(s_InputNames[i], name) == 0) {
            *address = &((Logics_KQZBokning *)instance)->inputs[i];
            return 1;
        }
    return 0;
}

static void KQZBokning_SetText(wString *text, const char *value)
{
    if (strcmp(text->text ? text->text : "", value) != 0)
        wString_Set(text, value);
}

/* prefix and the seconds as "%id %ih %im %is" without leading zero units. */
static void KQZBokning_SetInfo(Logics_KQZBokning *self, const char *prefix, double seconds)
{
    // The prefix replaces the old text and the time is then added behind it, so the order matters:
    // 3725 seconds to the start give "Bokad om: 1h 2m 5s".
    wString_Set(&self->infoText, prefix);
    time_PrintFromSeconds(&self->infoText, LogicBlock_DoubleToUInt32(seconds));
}

/* An input, or SetpHigh when that one is unconnected. */
static double KQZBokning_InputOrHigh(Logics_KQZBokning *self, int input)
{
    return *(self->inputs[input] ? self->inputs[input] : self->inputs[SetpHigh]);
}

/* The coming booking's setpoint by its heat code; SetpHigh is connected. */
static double KQZBokning_SetpointForHeat(Logics_KQZBokning *self, int32_t heat)
{
    // A positive code is the setpoint itself, capped by SetpMax when that is connected: 25 with a
    // SetpMax of 22 gives 22. The value passes through float, so a SetpMax of 21.3 comes out as
    // about 21.2999992.
    if (heat > 0) {
        float value = (float)heat;
        if (self->inputs[SetpMax] && value > (float)*self->inputs[SetpMax])
            value = (float)*self->inputs[SetpMax];
        return (double)value;
    }
    if (heat == -1)
        return KQZBokning_InputOrHigh(self, SetpLow);
    if (heat == -3)
        return KQZBokning_InputOrHigh(self, SetpClean);
    // Codes -4 to -8 select Setpoint1 to Setpoint5: -6 gives Setpoint1 + 2, which is Setpoint3.
    // The codes left over, 0, -2 and those below -8, fall through to SetpHigh.
    if (heat <= -4 && heat >= -8)
        return KQZBokning_InputOrHigh(self, Setpoint1 + (-4 - heat));
    return *self->inputs[SetpHigh];
}

/* No booking, or one that is over. The status text goes with the booking:
 * a cancelled booking must not leave its count-down standing. */
static void KQZBokning_ShowNone(Logics_KQZBokning *self)
{
    self->hasBooking = 0;
    self->active = 0;
    self->timeToStart = self->timeToEnd = 4294967295.0;
    KQZBokning_SetText(&self->nextTitle, KQZBOKNING_NO_BOOKING);
    KQZBokning_SetText(&self->infoText, "");
}

static void KQZBokning_Show(Logics_KQZBokning *self, uint32_t now)
{
    if (self->start == KQZBOKNING_NONE || self->end == KQZBOKNING_NONE) {
        KQZBokning_ShowNone(self);
        return;
    }
    // Both comparisons are strict, so a running booking whose end equals now is still shown, with
    // 0 seconds left. An ended one stays in the record and takes this path until a reply replaces
    // it.
    if (self->start < now && self->end < now) {
        KQZBokning_ShowNone(self);
        if (self->inputs[SetpHigh])
            self->nextSetpoint = *self->inputs[SetpHigh];
        return;
    }
    const char *title = self->title.text ? self->title.text : "";
    self->hasBooking = 1;
    self->timeToEnd = (double)self->end - (double)now;
    KQZBokning_SetText(&self->nextTitle, title);
    // With start 1000 and end 1600, now = 1000 still counts as coming with 0 seconds to go, and
    // now = 1001 is running with 599 left. nextSetpoint is not written while a booking runs.
    if (self->start < now) {
        self->active = 1;
        self->timeToStart = 0;
        KQZBokning_SetInfo(self, KQZBOKNING_RUNNING, self->timeToEnd);
        return;
    }
    self->active = 0;
    self->timeToStart = (double)self->start - (double)now;
    KQZBokning_SetInfo(self, KQZBOKNING_COMING, self->timeToStart);
    // KQZBokning_SetpointForHeat dereferences SetpHigh without a check of its own, so this test
    // must stay in front of the call.
    if (self->inputs[SetpHigh])
        self->nextSetpoint = KQZBokning_SetpointForHeat(self, self->heat);
}

/* The request body, built by the JSON encoder so that no "UUID" can change
 * its shape; NULL without memory. */
static char *KQZBokning_Body(const char *calendar)
{
    // json_pack also gives NULL for text that is not valid UTF-8. The dumped text is a separate
    // allocation, so the object can be dropped before returning; json_decref accepts NULL.
    json_t *body = json_pack("{s:s, s:s}", "method", "getNext", "uuid", calendar);
    char *text = body ? json_dumps(body, JSON_COMPACT | JSON_PRESERVE_ORDER) : nullptr;
    json_decref(body);
    return text;
}

// Returns 0 when a request was started. The request record then belongs to the callback, which
// frees it; on failure it is freed here. The config is freed as soon as the call returns and Poll
// releases the body right after, so the client must not depend on either later.
static int KQZBokning_Post(Logics_KQZBokning *self, const char *body)
{
    KQZBokning_Request *request = (KQZBokning_Request *)WAllocator_Calloc(sizeof(KQZBokning_Request));
    if (!request)
        return -1;
    request->owner = self;
    SimpleHTTPClientConfig *config = (SimpleHTTPClientConfig *)WAllocator_Calloc(sizeof(SimpleHTTPClientConfig));
    if (!config) {
        WAllocator_Free(request);
        return -1;
    }
    memcpy(config->url, self->url, sizeof(config->url));
    config->context = request;
    config->callback = Logics_KQZBokning_PostStatus;
    config->timeout = KQZBOKNING_TIMEOUT_MS;
    int result = SimpleHTTPClient_POST(config, body, (uint32_t)strlen(body));
    WAllocator_Free(config);
    if (result != 0) {
        WAllocator_Free(request);
        return result;
    }
    self->request = request;
    return 0;
}

static void KQZBokning_Poll(Logics_KQZBokning *self, double now)
{
    if (self->refused || now < self->nextPoll)
        return;
    if (self->inFlight) {
        self->nextPoll = now + KQZBOKNING_RETRY;
        return;
    }
    // The next poll is set before anything can fail, so a missing UUID or a lack of memory is
    // logged once per interval and not on each pass. With an interval of 300, a poll at 1000 sets
    // 1300; if the request then cannot be started, the last line moves it to 1010.
    self->nextPoll = now + self->interval;
    if (!self->calendar[0]) {
        NLOG_WRN(KQZBOKNING_TAG, "Warning! No Schedule-UUID set for Logics_KQZBokning!");
        return;
    }
    char *body = KQZBokning_Body(self->calendar);
    if (!body) {
        NLOG_WRN(KQZBOKNING_TAG,
                 "Warning! Out of memory. Could not allocate data for POST-string for Logics_KQZBokning_Work!");
        return;
    }
    int result = KQZBokning_Post(self, body);
    // The text came from jansson's allocator, which a program can replace, so it is given back
    // through jansson's own free function rather than free().
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    release(body);
    if (result == 0) {
        self->inFlight = 1;
        return;
    }
    self->inFlight = 0;
    self->nextPoll = now + KQZBOKNING_RETRY;
}

void Logics_KQZBokning_Work(void *instance, double now, int32_t)
{
    Logics_KQZBokning *self = (Logics_KQZBokning *)instance;
    KQZBokning_Show(self, SystemTime());
    KQZBokning_Poll(self, now);
}

static void KQZBokning_TakeBooking(Logics_KQZBokning *self, struct _json_value *reply)
{
    const char *title = nullptr;
    if (json_extend_getStringValueByName(reply, "title", &title) == 0 && title)
        KQZBokning_SetText(&self->title, title);
    // Read into locals so that the stored times change only when both are present; a reply lacking
    // one of them leaves the earlier times standing.
    uint32_t start = 0, end = 0;
    if (json_extend_getUIntValueByName(reply, "start", &start) == 0 &&
        json_extend_getUIntValueByName(reply, "end", &end) == 0) {
        self->known = 1;
        self->start = start;
        self->end = end;
        /* The no-booking text left by an earlier answer counts as no
         * title: a booking must not be shown as "no booking". */
        if (!self->title.text || !self->title.text[0] || strcmp(self->title.text, KQZBOKNING_NO_BOOKING) == 0)
            wString_Set(&self->title, KQZBOKNING_EXTERNAL);
    }
    // Preset to 0, which KQZBokning_SetpointForHeat maps to SetpHigh, so that a reply without a
    // heat code does not keep the previous booking's.
    int32_t heat = 0;
    json_extend_getIntValueByName(reply, "heat", &heat);
    self->heat = heat;
}

static void KQZBokning_TakeReply(Logics_KQZBokning *self, SimpleHTTPClient *client)
{
    char error[128] = "";
    struct _json_value *reply =
        JsonParser_Parse((const char *)client->response.readPtr, client->response.unread, error);
    if (!reply) {
        NLOG_ERR(KQZBOKNING_TAG, "JSON error: %s", error);
        return;
    }
    int32_t success = 0;
    // Without a readable success field the reply is dropped and the booking held so far stays, as
    // it does after a parse error or a server error.
    if (json_extend_getIntValueByName(reply, "success", &success) != 0) {
        JsonParser_Free(reply);
        return;
    }
    if (success == 0) {
        KQZBokning_TakeBooking(self, reply);
    } else if (success == 1) {
        self->start = self->end = KQZBOKNING_NONE;
        self->known = 0;
        KQZBokning_SetText(&self->title, KQZBOKNING_NO_BOOKING);
    } else {
        NLOG_ERR(KQZBOKNING_TAG, "Logics_KQZBokning: Failed to fetch data. Server responded with error: %i",
                 (int)success);
    }
    JsonParser_Free(reply);
}

void Logics_KQZBokning_PostStatus(void *context, int event, SimpleHTTPClient *client)
{
    if (event != SimpleHTTPClient_Event_Done && event != SimpleHTTPClient_Event_Error)
        return;
    KQZBokning_Request *request = (KQZBokning_Request *)context;
    // The owner is read before the record is freed. When it is NULL the block's memory is gone, so
    // nothing of it may be touched after this.
    Logics_KQZBokning *self = request->owner;
    WAllocator_Free(request);
    if (!self)
        return;
    // Cleared on an error event too; otherwise the block would not poll again, and Dispose would
    // write into the freed record.
    self->request = nullptr;
    self->inFlight = 0;
    if (event == SimpleHTTPClient_Event_Done)
        KQZBokning_TakeReply(self, client);
}

void Logics_KQZBokning_Dispose(void *instance)
{
    Logics_KQZBokning *self = (Logics_KQZBokning *)instance;
    // The request record is detached but not freed, since the client still holds it as its context
    // and the callback frees it.
    if (self->request)
        self->request->owner = nullptr;
    wString_Dispose(&self->nextTitle);
    wString_Dispose(&self->infoText);
    wString_Dispose(&self->title);
    WAllocator_Free(self);
}
