/* Shelly devices in the device model: devices of model "SHELLY" ("Shelly
 * Device", category "device"). Each builds its points from the catalog
 * descriptor that matches its identity (ShellyDescriptor.h), keeps its LAN
 * address current (mDNS cache, the service's scan results, a "/shelly"
 * identity check every 5 minutes), polls its state over HTTP into output
 * points and sends an HTTP command when an input point takes a new value.
 * The Shelly service (ShellyService.h) registers the model and runs every
 * device's step.
 *
 * Device data: "mac" (12 hex digits, kept upper-cased, the identity the
 * address is resolved by), "gen" (1), "ip" (the last known address,
 * rewritten when it changes), "auth_user" and "auth_pass" (credentials,
 * used only with a user), "type", "app", "model", "profile" (the catalog's
 * match), "image" (set from the descriptor).
 *
 * Addresses: only dotted-quad IPv4 texts are ever requested. A new
 * address is not trusted until its "/shelly" answer names the device's MAC:
 * until then no poll and no command goes there, and a command written
 * meanwhile waits. Credentials are sent only in answer to the device's
 * challenge (Digest when it asks for Digest, else Basic), never unasked,
 * and the password is never logged.
 *
 * Requests in flight outlive a destroyed device safely: each carries a
 * record that the destroy cuts loose, and its reply is then dropped.
 * Single thread. */
#pragma once

#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/LinkedList/LinkedList.h"

#include <jansson.h>
#include <stdint.h>

struct VirtualDevice;
struct VirtualPoint;
struct VirtualManagerModel;
struct Mdns_Browser;

constexpr const char *SHELLY_MODEL_ID = "SHELLY";
constexpr const char *SHELLY_MODEL_NAME = "Shelly Device";
constexpr int32_t SHELLYDEVICE_LEGS = 32;
constexpr uint32_t SHELLYDEVICE_ADDRESS_SIZE = 16;         /* 15 characters and the terminator */
constexpr uint32_t SHELLYDEVICE_CREDENTIAL_SIZE = 64;
constexpr uint32_t SHELLYDEVICE_URL_PATH_MAX = 255;        /* a filled set template */
constexpr uint64_t SHELLYDEVICE_REQUEST_TIMEOUT = 2000;
constexpr uint64_t SHELLYDEVICE_ADDRESS_VALID = 60000;
constexpr uint64_t SHELLYDEVICE_CHECK_PERIOD = 300000;     /* identity check */
constexpr uint64_t SHELLYDEVICE_WARN_PERIOD = 60000;       /* "no known IP" */
constexpr uint64_t SHELLYDEVICE_DEFAULT_INTERVAL = 2000;
constexpr int32_t SHELLYDEVICE_FAILURE_LIMIT = 2;          /* more failures in a row: unresolved */

enum ShellyRequestKind : int32_t {
    ShellyRequest_Poll = 0,
    ShellyRequest_Control = 1,
    ShellyRequest_Verify = 2,
};

struct ShellyDevice;

typedef struct ShellyLeg {
    struct ShellyDevice *device;
    struct VirtualPoint *point;
    uint8_t isOut;                  /* a command leg */
    char *setTemplate;              /* command legs; heap */
    char *pollPath;                 /* poll legs; heap */
    char *jsonPath;
    uint8_t type;                   /* ComValue type code */
    uint64_t interval;              /* ms */
    uint64_t nextPoll;              /* monotonic ms */
} ShellyLeg;

/* One request in flight; owner NULL once its device is gone. */
typedef struct ShellyRequest {
    struct ShellyDevice *owner;
    int32_t kind;                   /* ShellyRequestKind */
    int32_t leg;
    char address[SHELLYDEVICE_ADDRESS_SIZE];
} ShellyRequest;

typedef struct ShellyDevice {
    struct VirtualDevice *device;
    char mac[13];
    int32_t gen;
    uint8_t hasCredentials;
    char user[SHELLYDEVICE_CREDENTIAL_SIZE];
    char password[SHELLYDEVICE_CREDENTIAL_SIZE];
    char address[SHELLYDEVICE_ADDRESS_SIZE];    /* "" when none is known */
    uint64_t addressValidUntil;
    uint64_t nextWarning;
    int32_t failures;               /* failed requests in a row */
    uint64_t nextIdentityCheck;
    ShellyLeg legs[SHELLYDEVICE_LEGS];
    int32_t legCount;
    uint8_t addressVerified;        /* the check confirmed the MAC at this address */
    uint8_t verifying;              /* an identity check is in flight */
    uint64_t now;                   /* of the last step, for the replies */
    char rejected[SHELLYDEVICE_ADDRESS_SIZE];  /* answered for another MAC ... */
    uint64_t rejectedUntil;         /* ... so not taken again before this */
    LinkedList requests;            /* ShellyRequest in flight */
} ShellyDevice;

/* The "SHELLY" model (an existing one is reused) with create and destroy;
 * NULL when it cannot be registered (logged). */
struct VirtualManagerModel *Shelly_Register(void);
/* 0; -1 no memory. The object becomes the device's owner. */
int Shelly_Create(struct VirtualManagerModel *model, void *context, json_t *data, struct VirtualDevice *device);
/* 0; -1 no such device. Frees the object and removes the points it made. */
int Shelly_Destroy(void *context, const char *deviceId);
/* A command leg when isOut, else a poll leg, from its "out" or "in"
 * object; nothing with 32 legs or when the point cannot be made. */
void ShellyDevice_AddLeg(ShellyDevice *object, const char *name, uint8_t isOut, json_t *definition);
void ShellyDevice_Work(ShellyDevice *object, const struct Mdns_Browser *browser, uint64_t now);
/* 1 when no address is known or more than 2 requests in a row failed. */
int ShellyDevice_IsUnresolved(const ShellyDevice *object);
/* Stores a dotted-quad address (others are ignored: 0 stored, -1 not). */
int ShellyDevice_StoreIP(ShellyDevice *object, const char *address, uint64_t now);

/* The HTTP callbacks, named for the tests. */
void ShellyDevice_OnPollDone(void *context, int event, SimpleHTTPClient *client);
void ShellyDevice_OnControlDone(void *context, int event, SimpleHTTPClient *client);
void ShellyDevice_OnVerifyDone(void *context, int event, SimpleHTTPClient *client);

/* 1 when the text is a dotted-quad IPv4 address that fits 15 characters. */
int Shelly_IsIPv4(const char *text);
