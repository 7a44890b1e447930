/* The engine behind the definition-driven services (computed metrics,
 * reports, notifications): one JSON document per definition in a folder of
 * its own ("%s/%s.json", the definition's uuid text), loaded at start, run
 * in turn on every main-loop pass, given a few points on one device of the
 * service's model, and changed by clients through "list", "get", "create",
 * "update" and "delete".
 *
 * What differs between the services is told once in a DefinitionEngineKind:
 * the folder, the nouns of the reply texts, the model and its device, the
 * points of a definition, and the operations on one definition record. The
 * engine never looks inside a definition; it holds each as an opaque record
 * that the kind's operations create, run and dispose.
 *
 * Reading budget: with a pass budget set, the definitions of one pass share
 * that many slot reads, and the pass starts one place further along the
 * list each time, so that one long catch-up cannot starve the others.
 *
 * Documents are replaced crash-safely (".tmp", sync, rename); the document
 * they replace is kept as "%s.bak" beside it when it is whole. A document
 * that no longer reads as JSON is set aside (File_SetAside) and the newest
 * whole copy takes its place: the ".tmp" a cut save left whole, else the
 * ".bak". Paths are always built from the definition's own uuid text, never
 * from request text.
 *
 * Ownership: the engine owns its definitions and their records; the device
 * and its points belong to the device manager. The model stays registered
 * when the engine goes, with its context cleared, so that its handlers then
 * do nothing (create answers -1, destroy 0). Single thread. */
#pragma once

#include "Libs/LinkedList/LinkedList.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct ComMessage;
struct VirtualDevice;
struct VirtualPoint;
struct VirtualManagerModel;

constexpr int32_t DEFINITIONENGINE_MAX_POINTS = 3;
constexpr uint32_t DEFINITIONENGINE_POINT_NAME_SIZE = 192;     /* the longest kind's names and a NUL */

/* One point every definition gets: direction (0 input, 1 output), value
 * type code and initial value text; the unit comes from PointUnit. */
typedef struct DefinitionPointSpec {
    int32_t direction;
    int32_t type;
    const char *value;
} DefinitionPointSpec;

typedef struct DefinitionEngineKind {
    const char *tag;                    /* log tag and prefix, "MetricsEngine" */
    const char *folder;                 /* "metrics" */
    const char *noun;                   /* "metric", in "A metric with this id already exists" */
    const char *nounTitle;              /* "Metric", in "Metric not found" */
    const char *modelId;                /* "metrics" */
    const char *displayName;            /* "Metrics" */
    const char *deviceSeed;             /* "metrics-device": the device id is its MD5 */
    const char *deviceDescription;      /* the model's get handler */
    int32_t pointCount;                 /* 1 .. DEFINITIONENGINE_MAX_POINTS */
    DefinitionPointSpec points[DEFINITIONENGINE_MAX_POINTS];
    uint32_t passBudget;                /* slot reads per pass for all; 0: no budget and no rotation */
    uint8_t logInitFailure;             /* "create" logs "Failed to initialize %s (err=%i)" */

    /* The operations on one definition record. */
    int (*Create)(json_t *document, void **out);        /* 0, else the initialization's code */
    void (*Dispose)(void **definition);                 /* and *definition = NULL */
    const uuid *(*Id)(void *definition);
    const char *(*Name)(void *definition);              /* NULL: none */
    json_t *(*Document)(void *definition);              /* borrowed */
    int (*Save)(void *definition);                      /* 0 stored */
    void (*Work)(void *definition, uint64_t now, uint32_t *budget);   /* budget NULL: unlimited */
    json_t *(*Summary)(void *definition);               /* new reference */
    json_t *(*Details)(void *definition, json_t *request);   /* new reference */
    void (*Created)(void *definition);                  /* may be NULL: a new definition, before its save */
    int (*DeleteOutput)(void *definition);              /* may be NULL */
    void (*Sync)(void *definition);                     /* may be NULL */
    /* The index-th point: its name (empty: none can be made), the slot
     * that holds it, its unit (NULL ""), and publishing all of them. */
    void (*PointName)(void *definition, int32_t index, char *buffer, int size);
    struct VirtualPoint **(*Point)(void *definition, int32_t index);
    const char *(*PointUnit)(void *definition, int32_t index);
    void (*Publish)(void *definition);
} DefinitionEngineKind;

typedef struct DefinitionEngine {
    const DefinitionEngineKind *kind;
    LinkedList definitions;             /* the kind's records, in load and creation order */
    int32_t rotation;                   /* where the next pass starts */
    struct VirtualManagerModel *model;
    struct VirtualDevice *device;       /* NULL: definitions run without points */
} DefinitionEngine;

/* 0; -1 no out or kind; -2 no memory; -3 the folder cannot be made
 * (logged). The device part only logs: the engine works without it. */
int DefinitionEngine_Initialize(const DefinitionEngineKind *kind, DefinitionEngine **out);
int DefinitionEngine_LoadAll(DefinitionEngine *engine);     /* definitions loaded */
void DefinitionEngine_Work(DefinitionEngine *engine, uint64_t now);
/* -1 no engine, message or reply out; -2 no method; -3 unknown method;
 * else 0 with the reply {"ok": true, ...} or {"ok": false, "error"}. */
int DefinitionEngine_HandleMessage(DefinitionEngine *engine, struct ComMessage *message, json_t *request,
                                   json_t **reply);
/* 0; -1 no engine or definition; -2 no device; -3 a point name is empty;
 * -3 - i when the i-th point (from 1) is missing afterwards, the last
 * missing one deciding. Publishes the definition's values. */
int DefinitionEngine_EnsurePoint(DefinitionEngine *engine, void *definition);
void DefinitionEngine_RemovePoint(DefinitionEngine *engine, void *definition);
void DefinitionEngine_ForgetPoints(DefinitionEngine *engine, void *definition);
void *DefinitionEngine_Find(DefinitionEngine *engine, const char *idText);     /* NULL: none */
void DefinitionEngine_SyncAll(DefinitionEngine *engine);
/* Syncs, disposes every definition, clears the model's context; *engine NULL. */
void DefinitionEngine_Dispose(DefinitionEngine **engine);

/* The model handlers (context: the engine, NULL once it is gone). */
int DefinitionEngine_DeviceCreate(struct VirtualManagerModel *model, void *context, json_t *data,
                                  struct VirtualDevice *device);   /* 0, -1 no engine or device */
json_t *DefinitionEngine_DeviceGet(void *context);                 /* {"description"}, NULL without engine */
int DefinitionEngine_DeviceDestroy(void *context, const char *deviceId);   /* 0 */

/* A definition document into "%s/%s.json" (folder, uuid text) with two-space
 * indentation, the one it replaces kept as ".bak" when that loads. 0, -1 no document,
 * -2 the write failed (logged by the caller). */
int DefinitionEngine_SaveDocument(const char *folder, const uuid *id, json_t *document);
/* Removes "%s/%s.json" and its ".bak": 0, -1 the document could not be removed. */
int DefinitionEngine_RemoveDocument(const char *folder, const uuid *id);

/* What the definitions share. */

/* Only the exact text of a uuid (36 characters) counts, read into its
 * canonical form: 0, -1 anything else (NULL, longer, shorter). A text
 * that becomes part of a path goes through here. */
int DefinitionEngine_ParseId(uuid *out, const char *text);
/* A document time: local date or date-time text, or integer ms above 0;
 * 0 when absent or unreadable. */
uint64_t DefinitionEngine_ReadTime(json_t *document, const char *key);
/* t into document[key] as local date (at midnight) or date-time text, or
 * the integer when it cannot be printed. */
void DefinitionEngine_WriteTime(json_t *document, const char *key, uint64_t t);
/* format ("metrics/%s/live") with the name, or the id text when the name
 * is empty, cut to max characters; "" without an id. */
char *DefinitionEngine_PointName(const char *name, const uuid *id, const char *format, int max, char *buffer,
                                 int size);
/* A trigger point's received value read: 1 when it fired (a rising edge
 * that comes when *lastTime is 0, lies in the future, or is at least gap
 * ms back), and then *lastTime = wallNow and the value set back to BOOL
 * false in place; 0 otherwise. *last and *seen follow every read. */
int DefinitionEngine_TriggerFired(struct VirtualPoint *point, uint8_t *last, uint8_t *seen, uint64_t *lastTime,
                                  uint64_t gap, uint64_t wallNow);
