/* One named, typed value of a virtual device: a relay output, a Modbus
 * register, a logic program's input, a spot price.
 *
 * Two sides write a point. Its owner (the component behind the device's
 * model) publishes with VirtualPoint_SetValue and takes over what others
 * delivered with VirtualPoint_GetValue. Everybody else (clients, other
 * controllers, connected points, pulses) delivers through
 * VirtualPoint_ReceivedValue or, for a client write that must reach the
 * card at once, VirtualPoint_WriteValue. The current value is the owner's;
 * the received value is what arrived last from outside.
 *
 * A point connects to at most 16 other points by their ids ("<device
 * uuid>.<point name>", local or on another controller). Its work step,
 * run by the manager's task on every pass, pushes the current value to the
 * connections (within 50 ms of a change, every 2000 ms in any case unless
 * it is a pulse point), lets an input pull from them once a second, ends a
 * pulse 250 ms after it fired, reports the value to watching clients and
 * writes its time-series log.
 *
 * Values that arrive in another type are converted into the point's type
 * (numbers only) or refused; nothing stores a value of a foreign type in
 * the received value. Pulses are timed on the monotonic clock.
 *
 * Other components read fields directly: the MCP tools name, direction,
 * unit, description, the current value's type and whether pulseValue is
 * set; logic input blocks hasConnections; the metrics engine series,
 * seriesId.text and logging. Single thread; a point must not be disposed
 * while its device's work step runs. */
#pragma once

#include "Libs/Communication/ComValue.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdint.h>

struct VirtualDevice;
struct TimeSeries;

enum VirtualPointDirection : uint32_t {
    VirtualPointDirection_INPUT = 0,
    VirtualPointDirection_OUTPUT = 1,   /* any other value in a definition reads as an input */
};

/* What the point's device must save, and how soon (VirtualDevice_Work). */
enum VirtualChangeKind : uint32_t {
    VirtualChangeKind_NONE = 0,
    VirtualChangeKind_OWNER_VALUE = 1,      /* SetValue: within 600000 ms */
    VirtualChangeKind_RECEIVED_VALUE = 2,   /* ReceivedValue or a pull: within 600000 ms */
    VirtualChangeKind_CLIENT_WRITE = 3,     /* WriteValue: at once */
    VirtualChangeKind_CONNECTIONS = 4,      /* Connect, Disconnect: at once */
    VirtualChangeKind_SETTINGS = 5,         /* SetSettings, device-level changes: at once */
};

constexpr int32_t VIRTUALPOINT_CONNECTIONS = 16;
constexpr uint64_t VIRTUALPOINT_PULSE_MS = 250;
constexpr uint64_t VIRTUALPOINT_PULL_INTERVAL = 1000;
constexpr uint64_t VIRTUALPOINT_SEND_GAP = 50;          /* between two sends of a changed value */
constexpr uint64_t VIRTUALPOINT_SEND_REFRESH = 2000;    /* every connection hears a non-pulse point this often */
/* Client reports: gap between two reports and the period of an unchanged
 * value, with a client heartbeat and without one. */
constexpr uint64_t VIRTUALPOINT_UPDATE_GAP_WATCHED = 1000;
constexpr uint64_t VIRTUALPOINT_UPDATE_FORCE_WATCHED = 4000;
constexpr uint64_t VIRTUALPOINT_UPDATE_GAP_IDLE = 600000;
constexpr uint64_t VIRTUALPOINT_UPDATE_FORCE_IDLE = 240000;

typedef struct VirtualPoint {
    struct VirtualDevice *device;
    uint32_t direction;                 /* VirtualPointDirection */
    char *name;                         /* "No name!" when the definition has none */
    char *unit;
    char *description;
    uint8_t mcp;                        /* exposed to the MCP tools */
    char *connections[VIRTUALPOINT_CONNECTIONS];   /* target point ids, NULL = empty slot */
    ComValue currentValue;              /* its type is the point's type */
    ComValue receivedValue;
    ComValue pulseValue;                /* NONE: not a pulse point */
    ComValue defaultValue;              /* what a pulse falls back to */
    ComValue lastPulseRequest;
    json_t *settings;                   /* own reference, an object, never NULL after init */
    uint32_t changeKind;                /* VirtualChangeKind not yet saved */
    uint8_t sendDue;
    uint8_t updateDue;
    uint8_t hasConnections;
    uint8_t firstRead;                  /* 1 until the owner's first GetValue */
    uint64_t lastPullTime;              /* monotonic ms; 0 until the first work step */
    uint64_t lastSendTime;
    uint64_t lastUpdateTime;
    uint64_t pulseEndTime;              /* monotonic ms; 0 no pulse running */
    struct TimeSeries *series;          /* the log, held as writer */
    uuid seriesId;                      /* cleared without a log */
    uint8_t logging;
    uint64_t nextLogTime;               /* monotonic ms; 0 not computed */
    /* Its entry in the manager's update ring (index + 1, 0 none): a point
     * finds its own entry at once, and on a full ring without one it is
     * refused before any text is made, so thousands of points waiting for
     * the pump cost no more than a comparison each pass. */
    int16_t updateSlot;
    /* A log whose series could not be formatted because the wall clock was
     * not set yet (a board booting before it has the time) is set up once
     * more by the first work step after the clock is set. */
    uint64_t logInterval;
    uint8_t logPending;
} VirtualPoint;

/* Life cycle. On 0 the point has taken over the caller's reference on the
 * definition (and released it); on failure the definition stays the
 * caller's. 0, -1 no memory, -2 initialisation failed (logged). */
int VirtualPoint_InitializePtr(struct VirtualDevice *device, json_t *definition, const char *startValue,
                               json_t *settings, VirtualPoint **out);
int VirtualPoint_Initialize(VirtualPoint *point, struct VirtualDevice *device, json_t *definition,
                            const char *startValue, json_t *settings);     /* 0 */
void VirtualPoint_Dispose(VirtualPoint *point);     /* gives the log back, frees texts and settings */
void VirtualPoint_DisposePtr(VirtualPoint **point);

/* The owner's side. SetValue: 0 published, 1 equal to the current value,
 * -1 no value. GetValue: 0 when something new was taken over (or on the
 * first read), else 1; the current value is copied out either way. */
int VirtualPoint_SetValue(VirtualPoint *point, const ComValue *value);
int VirtualPoint_GetValue(VirtualPoint *point, ComValue *out);
int VirtualPoint_PeekValue(VirtualPoint *point, ComValue *out);  /* 0, -1 an argument is NULL */

/* Values from outside: 0 taken; 1 nothing changed; 2 refused, an input
 * with connections takes values only from them; -1 refused (NULL for a
 * point that is not a pulse point, a type that does not convert). NULL
 * fires a pulse point. WriteValue also marks the point to be saved at once. */
int VirtualPoint_ReceivedValue(VirtualPoint *point, const ComValue *value);
int VirtualPoint_WriteValue(VirtualPoint *point, const ComValue *value);

/* Settings: borrowed, NULL for a NULL point. Set: 0 a deep copy replaces
 * them (an empty object for NULL), -1 no point, -2 not an object, -3 the
 * copy failed. */
json_t *VirtualPoint_GetSettings(VirtualPoint *point);
int VirtualPoint_SetSettings(VirtualPoint *point, json_t *settings);

/* Connections. IsConnected: 1 a slot holds exactly the text (NULL: any
 * slot used), else 0. Connect: 0, 1 already connected, -1 all 16 used.
 * Disconnect: 0, 1 no slot holds it. */
int VirtualPoint_IsConnected(VirtualPoint *point, const char *target);
int VirtualPoint_Connect(VirtualPoint *point, const char *target);
int VirtualPoint_Disconnect(VirtualPoint *point, const char *target);

/* A new object describing the point for clients ("name", "direction",
 * "type", "isPulse", "value", "unit", "description", "mcp", "settings",
 * "connections", "logUUID"), or NULL without memory. */
json_t *VirtualPoint_GetData(VirtualPoint *point);

/* The periodic step; now = monotonic ms. 0. */
int VirtualPoint_Work(VirtualPoint *point, uint64_t now);

int VirtualPoint_IsPulse(const VirtualPoint *point);       /* 1 a pulse value is set */
