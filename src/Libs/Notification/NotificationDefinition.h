/* One notification: a message sent to a list of users, through the auth
 * server, on a calendar rhythm (the start of every period plus an offset)
 * or when a client fires its trigger point, optionally carrying the newest
 * output of a report as an HTML table. The definition document is
 * "notifications/%s.json" (the id). "{report}" and "{generated}" in the
 * title and the message are replaced by the report's name and generation
 * time; in the body those values are HTML-escaped, while the message's own
 * HTML stays as written.
 *
 * The send state (next send, last send and its result) lives in the record
 * only. After the clock jumps ahead, one send is made and the next placed
 * after the present. The engine (NotificationEngine.h) owns the record and
 * its points. Single thread. */
#pragma once

#include "Libs/CalendarInterval/CalendarInterval.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct VirtualPoint;

constexpr const char *NOTIFICATIONDEFINITION_FOLDER = "notifications";
constexpr int32_t NOTIFICATIONDEFINITION_POINT_NAME_MAX = 191;
constexpr uint64_t NOTIFICATIONDEFINITION_TRIGGER_GAP = 1000;      /* ms */
constexpr uint32_t NOTIFICATIONDEFINITION_TEXT_SIZE = 1024;
constexpr uint32_t NOTIFICATIONDEFINITION_MESSAGE_SIZE = 2048;

/* Send results (lastStatus). */
enum {
    NOTIFICATION_SENT = 0,
    NOTIFICATION_NO_CLIENT = -1,
    NOTIFICATION_NO_RECIPIENTS = -2,
    NOTIFICATION_SOME_FAILED = -3,
};

typedef struct NotificationDefinition {
    uuid id;
    char *name;
    uint8_t enabled;
    char *report;                       /* report id text, or NULL */
    CalendarInterval interval;
    uint64_t scheduleOffset;            /* ms */
    char *title;
    char *message;
    uuid *recipients;                   /* the valid ones */
    int32_t recipientCount;
    uint64_t nextSend;                  /* wall ms */
    uint8_t scheduled;
    uint64_t lastSent;                  /* wall ms, 0 never */
    int32_t lastStatus;
    struct VirtualPoint *triggerPoint;  /* the engine's */
    struct VirtualPoint *lastSentPoint;
    struct VirtualPoint *lastStatusPoint;
    uint8_t lastTrigger;
    uint8_t triggerSeen;
    uint64_t lastTriggerTime;           /* wall ms */
    json_t *document;                   /* own reference */
} NotificationDefinition;

/* 0; -1 no record or document (or memory for InitializePtr, the name or the
 * texts); -2 "id" missing; -3 "id" not a uuid; -4 "interval" unparsable;
 * -5 a fixed interval of length 0; -6 no memory for the recipients. */
int NotificationDefinition_Initialize(NotificationDefinition *notification, json_t *document);
int NotificationDefinition_InitializePtr(json_t *document, NotificationDefinition **out);
void NotificationDefinition_Dispose(NotificationDefinition *notification);
void NotificationDefinition_DisposePtr(NotificationDefinition **notification);

/* "notifications/%s.json", the one it replaces kept as ".bak": 0, -1 no
 * record or document, -3 the write failed (logged). */
int NotificationDefinition_Save(NotificationDefinition *notification);
/* The schedule and the trigger; the wall clock decides, now is not used. */
void NotificationDefinition_Work(NotificationDefinition *notification, uint64_t now);
/* Builds and sends the notification to every recipient: a send result. */
int NotificationDefinition_Send(NotificationDefinition *notification);
void NotificationDefinition_PublishStatus(NotificationDefinition *notification);

/* {"id", "name", "enabled", "interval", "recipients" (count), "lastSent", "lastStatus"}. */
json_t *NotificationDefinition_ToSummaryJSON(NotificationDefinition *notification);
/* {"definition", "lastSent", "lastStatus"}. */
json_t *NotificationDefinition_ToDetailsJSON(NotificationDefinition *notification);
/* "notifications/%s/trigger", ".../lastSent", ".../lastStatus" with the
 * name (the id text when it is empty), cut to 191 characters. */
char *NotificationDefinition_TriggerPointName(const NotificationDefinition *notification, char *buffer, int size);
char *NotificationDefinition_LastSentPointName(const NotificationDefinition *notification, char *buffer, int size);
char *NotificationDefinition_LastStatusPointName(const NotificationDefinition *notification, char *buffer, int size);

/* source into destination with every token replaced by value, at most
 * size - 1 characters and a NUL (what does not fit is cut); an empty or
 * missing token copies unchanged. */
void NotificationDefinition_ReplaceToken(const char *source, const char *token, const char *value,
                                         char *destination, size_t size);
