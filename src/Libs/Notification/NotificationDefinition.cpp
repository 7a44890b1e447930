#include "Libs/Notification/NotificationDefinition.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/DefinitionEngine/DefinitionEngine.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Notification/NotificationReport.h"
#include "Libs/Report/ReportDefinition.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"
#include "Libs/wString/wString.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "NotificationDefinition";

constexpr size_t NOTIFICATIONDEFINITION_PATH_SIZE = 192;
constexpr size_t NOTIFICATIONDEFINITION_REPORT_NAME = 160;     /* 159 characters and a NUL */
constexpr size_t NOTIFICATIONDEFINITION_GENERATED = 32;
constexpr uint32_t NOTIFICATIONDEFINITION_BODY_SIZE = 1024;

static char *NotificationDefinition_CopyText(json_t *object, const char *name, const char *fallback)
{
    const char *text = fallback;
    jansson_extend_getStringValueByName(object, name, &text);
    return text ? strdup_(text) : nullptr;
}

/* Reading the document */

static int NotificationDefinition_ReadId(NotificationDefinition *notification, json_t *document)
{
    const char *text = nullptr;
    if (jansson_extend_getStringValueByName(document, "id", &text) != 0) {
        NLOG_ERR(TAG, "NotificationDefinition: Missing 'id' field");
        return -2;
    }
    if (DefinitionEngine_ParseId(&notification->id, text) != 0) {
        NLOG_ERR(TAG, "NotificationDefinition: Invalid id '%s'", text);
        return -3;
    }
    return 0;
}

static int NotificationDefinition_ReadInterval(NotificationDefinition *notification, json_t *document)
{
    notification->interval.kind = CALENDAR_INTERVAL_MONTHLY;
    notification->interval.length = 0;
    json_t *interval = json_object_get(document, "interval");
    if (!interval)
        return 0;
    if (CalendarInterval_Parse(interval, &notification->interval.kind, &notification->interval.length) != 0) {
        NLOG_ERR(TAG, "NotificationDefinition '%s': Failed to parse interval", notification->name);
        return -4;
    }
    if (notification->interval.kind == CALENDAR_INTERVAL_FIXED && notification->interval.length == 0)
        return -5;
    return 0;
}

static int NotificationDefinition_ReadTexts(NotificationDefinition *notification, json_t *document)
{
    json_t *offset = json_object_get(document, "scheduleOffsetMs");
    if (json_is_integer(offset) && json_integer_value(offset) > 0)
        notification->scheduleOffset = (uint64_t)json_integer_value(offset);
    notification->title = NotificationDefinition_CopyText(document, "title", "Notification");
    notification->message = NotificationDefinition_CopyText(document, "message", "");
    return notification->title && notification->message ? 0 : -1;
}

static int NotificationDefinition_ReadRecipients(NotificationDefinition *notification, json_t *document)
{
    json_t *recipients = json_object_get(document, "recipients");
    size_t count = json_is_array(recipients) ? json_array_size(recipients) : 0;
    if (count > 0) {
        if (count > (size_t)INT32_MAX / sizeof(uuid))
            return -6;
        notification->recipients = (uuid *)WAllocator_Calloc(count * sizeof(uuid));
        if (!notification->recipients)
            return -6;
    }
    for (size_t i = 0; i < count; i++) {
        const char *text = json_string_value(json_array_get(recipients, i));
        if (!text || !text[0])
            continue;
        if (DefinitionEngine_ParseId(&notification->recipients[notification->recipientCount], text) != 0) {
            NLOG_WRN(TAG, "NotificationDefinition '%s': skipping invalid recipient '%s'", notification->name, text);
            continue;
        }
        notification->recipientCount++;
    }
    if (notification->recipientCount == 0)
        NLOG_WRN(TAG, "NotificationDefinition '%s': no valid recipients", notification->name);
    return 0;
}

static int NotificationDefinition_Read(NotificationDefinition *notification, json_t *document)
{
    int result = NotificationDefinition_ReadId(notification, document);
    if (result != 0)
        return result;
    notification->name = NotificationDefinition_CopyText(document, "name", "(unnamed)");
    notification->enabled = 1;
    jansson_extend_getBoolValueByName(document, "enabled", &notification->enabled);
    const char *report = nullptr;
    if (jansson_extend_getStringValueByName(document, "report", &report) == 0 &&
        !(notification->report = strdup_(report)))
        return -1;
    if (!notification->name)
        return -1;
    result = NotificationDefinition_ReadInterval(notification, document);
    if (result == 0)
        result = NotificationDefinition_ReadTexts(notification, document);
    if (result == 0)
        result = NotificationDefinition_ReadRecipients(notification, document);
    return result;
}

int NotificationDefinition_Initialize(NotificationDefinition *notification, json_t *document)
{
    if (!notification || !json_is_object(document))
        return -1;
    memset(notification, 0, sizeof(*notification));
    notification->document = json_incref(document);
    int result = NotificationDefinition_Read(notification, document);
    if (result != 0)
        NotificationDefinition_Dispose(notification);
    return result;
}

int NotificationDefinition_InitializePtr(json_t *document, NotificationDefinition **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    NotificationDefinition *notification = (NotificationDefinition *)WAllocator_Calloc(sizeof(NotificationDefinition));
    if (!notification)
        return -1;
    int result = NotificationDefinition_Initialize(notification, document);
    if (result != 0) {
        WAllocator_Free(notification);
        return result;
    }
    *out = notification;
    return 0;
}

void NotificationDefinition_Dispose(NotificationDefinition *notification)
{
    if (!notification)
        return;
    WAllocator_Free(notification->recipients);
    WAllocator_Free(notification->title);
    WAllocator_Free(notification->message);
    WAllocator_Free(notification->report);
    WAllocator_Free(notification->name);
    json_decref(notification->document);
    memset(notification, 0, sizeof(*notification));
}

void NotificationDefinition_DisposePtr(NotificationDefinition **notification)
{
    if (!notification || !*notification)
        return;
    NotificationDefinition_Dispose(*notification);
    WAllocator_Free(*notification);
    *notification = nullptr;
}

int NotificationDefinition_Save(NotificationDefinition *notification)
{
    if (!notification || !notification->document)
        return -1;
    if (DefinitionEngine_SaveDocument(NOTIFICATIONDEFINITION_FOLDER, &notification->id, notification->document) != 0) {
        NLOG_ERR(TAG, "NotificationDefinition_Save: Failed to write %s/%s.json", NOTIFICATIONDEFINITION_FOLDER,
                 notification->id.text);
        return -3;
    }
    return 0;
}

/* Texts */

void NotificationDefinition_ReplaceToken(const char *source, const char *token, const char *value,
                                         char *destination, size_t size)
{
    if (!destination || size == 0)
        return;
    destination[0] = 0;
    if (!source)
        return;
    size_t tokenLength = token ? strlen(token) : 0;
    size_t valueLength = value ? strlen(value) : 0;
    size_t out = 0;
    while (*source && out + 1 < size) {
        if (tokenLength && strncmp(source, token, tokenLength) == 0) {
            size_t room = size - 1 - out;
            size_t n = valueLength < room ? valueLength : room;
            memcpy(destination + out, value, n);
            out += n;
            source += tokenLength;
            continue;
        }
        destination[out++] = *source++;
    }
    destination[out] = 0;
}

/* A value substituted into the mail body, HTML-escaped. */
static void NotificationDefinition_Escape(const char *value, char *out, size_t size)
{
    wString text;
    out[0] = 0;
    if (wString_Initialize(&text, 64) != 0)
        return;
    NotificationReport_AppendEscaped(&text, value);
    snprintf(out, size, "%s", text.text ? text.text : "");
    wString_Dispose(&text);
}

/* The newest output of the notification's report, or NULL (warned). */
static json_t *NotificationDefinition_LoadReport(NotificationDefinition *notification)
{
    if (!notification->report || !notification->report[0])
        return nullptr;
    char path[NOTIFICATIONDEFINITION_PATH_SIZE];
    int result = ReportDefinition_LatestOutputPathForId(notification->report, path, (int)sizeof(path));
    json_t *output = nullptr;
    if (result == 0) {
        json_error_t error;
        output = jansson_load_file(path, 0, &error);
    }
    if (!output)
        NLOG_WRN(TAG, "NotificationDefinition '%s': no generated output for report '%s' (rc=%d)", notification->name,
                 notification->report, result);
    return output;
}

static void NotificationDefinition_ReportTexts(json_t *output, char *name, char *generated)
{
    name[0] = 0;
    generated[0] = 0;
    if (!output)
        return;
    const char *text = json_string_value(json_object_get(output, "name"));
    if (text)
        snprintf(name, NOTIFICATIONDEFINITION_REPORT_NAME, "%s", text);
    json_t *when = json_object_get(output, "generated");
    if (json_is_string(when))
        snprintf(generated, NOTIFICATIONDEFINITION_GENERATED, "%s", json_string_value(when));
    else if (json_is_integer(when))
        snprintf(generated, NOTIFICATIONDEFINITION_GENERATED, "%llu", (unsigned long long)json_integer_value(when));
}

static void NotificationDefinition_Title(NotificationDefinition *notification, const char *name,
                                         const char *generated, char *title)
{
    char step[NOTIFICATIONDEFINITION_TEXT_SIZE];
    NotificationDefinition_ReplaceToken(notification->title ? notification->title : "Notification", "{report}", name,
                                        step, sizeof(step));
    NotificationDefinition_ReplaceToken(step, "{generated}", generated, title, NOTIFICATIONDEFINITION_TEXT_SIZE);
}

static void NotificationDefinition_Body(NotificationDefinition *notification, json_t *output, const char *name,
                                        const char *generated, wString *body)
{
    char escapedName[NOTIFICATIONDEFINITION_REPORT_NAME * 6];
    char escapedGenerated[NOTIFICATIONDEFINITION_GENERATED * 6];
    NotificationDefinition_Escape(name, escapedName, sizeof(escapedName));
    NotificationDefinition_Escape(generated, escapedGenerated, sizeof(escapedGenerated));
    char step[NOTIFICATIONDEFINITION_TEXT_SIZE];
    char message[NOTIFICATIONDEFINITION_MESSAGE_SIZE];
    NotificationDefinition_ReplaceToken(notification->message, "{report}", escapedName, step, sizeof(step));
    NotificationDefinition_ReplaceToken(step, "{generated}", escapedGenerated, message, sizeof(message));
    if (message[0]) {
        wString_Put(body, "<p style=\"font-family:Arial,Helvetica,sans-serif\">");
        wString_Put(body, message);
        wString_Put(body, "</p>");
    }
    if (output)
        NotificationReport_RenderHtmlTable(output, body);
}

static int NotificationDefinition_Deliver(NotificationDefinition *notification, const char *title, const char *body)
{
    if (!g_AuthClient) {
        NLOG_WRN(TAG, "NotificationDefinition '%s': no Auth client \xE2\x80\x94 cannot send", notification->name);
        return NOTIFICATION_NO_CLIENT;
    }
    if (notification->recipientCount == 0) {
        NLOG_WRN(TAG, "NotificationDefinition '%s': no recipients \xE2\x80\x94 nothing to send", notification->name);
        return NOTIFICATION_NO_RECIPIENTS;
    }
    int status = NOTIFICATION_SENT;
    for (int32_t i = 0; i < notification->recipientCount; i++) {
        const uuid *recipient = &notification->recipients[i];
        int result = Auth_Client_SendNotificationEx(g_AuthClient, recipient->data, title, body, nullptr, 0);
        if (result != 0) {
            NLOG_WRN(TAG, "NotificationDefinition '%s': send to '%s' failed (%i)", notification->name, recipient->text,
                     result);
            status = NOTIFICATION_SOME_FAILED;
        }
    }
    return status;
}

int NotificationDefinition_Send(NotificationDefinition *notification)
{
    if (!notification)
        return NOTIFICATION_NO_CLIENT;
    json_t *output = NotificationDefinition_LoadReport(notification);
    char name[NOTIFICATIONDEFINITION_REPORT_NAME];
    char generated[NOTIFICATIONDEFINITION_GENERATED];
    NotificationDefinition_ReportTexts(output, name, generated);
    char title[NOTIFICATIONDEFINITION_TEXT_SIZE];
    NotificationDefinition_Title(notification, name, generated, title);
    wString body;
    int haveBody = wString_Initialize(&body, NOTIFICATIONDEFINITION_BODY_SIZE) == 0;
    if (haveBody)
        NotificationDefinition_Body(notification, output, name, generated, &body);
    json_decref(output);
    uint64_t sentAt = SystemTimeMS(nullptr);
    int status = NotificationDefinition_Deliver(notification, title, haveBody && body.text ? body.text : "");
    notification->lastSent = sentAt;
    notification->lastStatus = status;
    NotificationDefinition_PublishStatus(notification);
    if (haveBody)
        wString_Dispose(&body);
    return status;
}

/* Work */

static uint64_t NotificationDefinition_AddSaturated(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

/* The send after base (a period start plus the offset); past every time
 * when no boundary can be computed. */
static uint64_t NotificationDefinition_NextAfter(const NotificationDefinition *notification, uint64_t start)
{
    uint64_t next = CalendarInterval_NextBoundary(notification->interval, start);
    if (next <= start)
        return UINT64_MAX;
    return NotificationDefinition_AddSaturated(next, notification->scheduleOffset);
}

static void NotificationDefinition_Place(NotificationDefinition *notification, uint64_t wallNow)
{
    uint64_t start = CalendarInterval_AlignStart(notification->interval, wallNow);
    uint64_t send = NotificationDefinition_AddSaturated(start, notification->scheduleOffset);
    if (wallNow >= send)
        send = NotificationDefinition_NextAfter(notification, start);
    notification->nextSend = send;
    notification->scheduled = 1;
}

static void NotificationDefinition_Trigger(NotificationDefinition *notification, uint64_t wallNow)
{
    if (DefinitionEngine_TriggerFired(notification->triggerPoint, &notification->lastTrigger,
                                      &notification->triggerSeen, &notification->lastTriggerTime,
                                      NOTIFICATIONDEFINITION_TRIGGER_GAP, wallNow))
        NotificationDefinition_Send(notification);
}

void NotificationDefinition_Work(NotificationDefinition *notification, uint64_t now)
{
    (void)now;
    if (!notification || !notification->enabled || !g_SystemTimeMS_IsSet)
        return;
    uint64_t wallNow = SystemTimeMS(nullptr);
    if (!notification->scheduled) {
        NotificationDefinition_Place(notification, wallNow);
        return;
    }
    NotificationDefinition_Trigger(notification, wallNow);
    if (wallNow < notification->nextSend)
        return;
    NotificationDefinition_Send(notification);
    /* After a jump ahead one send stands for the periods missed: the next
     * one goes after the present, not one per pass until it catches up. */
    uint64_t next = notification->nextSend;
    while (next <= wallNow && next != UINT64_MAX) {
        uint64_t base = next < notification->scheduleOffset ? next : next - notification->scheduleOffset;
        next = NotificationDefinition_NextAfter(notification, base);
    }
    notification->nextSend = next;
}

void NotificationDefinition_PublishStatus(NotificationDefinition *notification)
{
    if (!notification)
        return;
    ComValue value;
    if (notification->lastSentPoint && notification->lastSent) {
        ComValue_Clear(&value);
        value.type = UI64;
        ComValue_SetDouble(&value, (double)notification->lastSent, 0);
        ComValue_GetSize(&value);
        VirtualPoint_SetValue(notification->lastSentPoint, &value);
    }
    if (notification->lastStatusPoint) {
        ComValue_Clear(&value);
        value.type = I32;
        ComValue_SetDouble(&value, (double)notification->lastStatus, 0);
        ComValue_GetSize(&value);
        VirtualPoint_SetValue(notification->lastStatusPoint, &value);
    }
}

/* Replies and points */

static json_t *NotificationDefinition_IntervalJSON(CalendarInterval interval)
{
    if (interval.kind == CALENDAR_INTERVAL_FIXED)
        return json_integer((json_int_t)interval.length);
    return json_string(CalendarInterval_TypeName(interval.kind));
}

json_t *NotificationDefinition_ToSummaryJSON(NotificationDefinition *notification)
{
    if (!notification)
        return nullptr;
    return json_pack("{s:s, s:s, s:b, s:o, s:i, s:I, s:i}", "id", notification->id.text, "name",
                     notification->name ? notification->name : "", "enabled", notification->enabled, "interval",
                     NotificationDefinition_IntervalJSON(notification->interval), "recipients",
                     (int)notification->recipientCount, "lastSent", (json_int_t)notification->lastSent, "lastStatus",
                     (int)notification->lastStatus);
}

json_t *NotificationDefinition_ToDetailsJSON(NotificationDefinition *notification)
{
    if (!notification)
        return nullptr;
    return json_pack("{s:O, s:I, s:i}", "definition", notification->document ? notification->document : json_null(),
                     "lastSent", (json_int_t)notification->lastSent, "lastStatus", (int)notification->lastStatus);
}

char *NotificationDefinition_TriggerPointName(const NotificationDefinition *notification, char *buffer, int size)
{
    return DefinitionEngine_PointName(notification ? notification->name : nullptr,
                                     notification ? &notification->id : nullptr, "notifications/%s/trigger",
                                     NOTIFICATIONDEFINITION_POINT_NAME_MAX, buffer, size);
}

char *NotificationDefinition_LastSentPointName(const NotificationDefinition *notification, char *buffer, int size)
{
    return DefinitionEngine_PointName(notification ? notification->name : nullptr,
                                     notification ? &notification->id : nullptr, "notifications/%s/lastSent",
                                     NOTIFICATIONDEFINITION_POINT_NAME_MAX, buffer, size);
}

char *NotificationDefinition_LastStatusPointName(const NotificationDefinition *notification, char *buffer, int size)
{
    return DefinitionEngine_PointName(notification ? notification->name : nullptr,
                                     notification ? &notification->id : nullptr, "notifications/%s/lastStatus",
                                     NOTIFICATIONDEFINITION_POINT_NAME_MAX, buffer, size);
}
