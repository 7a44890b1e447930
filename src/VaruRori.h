/* The core of the controller: one global record, g_VaruRori, with the
 * device's identity, its provisioned network, its configuration document
 * and its sessions on the cloud; VaruRori_Init brings up the core services
 * in a fixed order, VaruRori_Work is one pass of the main loop and
 * VaruRori_Dispose takes it all down again.
 *
 * The configuration document "config.json" in the working directory is
 * loaded once at start-up, repaired and migrated, kept in g_VaruRori.config
 * and written back crash-safely on every change (".tmp" written and synced,
 * the old primary kept as ".bak", a damaged one quarantined as ".corrupt").
 *
 * Single thread; other modules read g_VaruRori without locking. */
#pragma once

#include <jansson.h>
#include <stdint.h>

#include "Libs/Button/Button.h"
#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComValue.h"
#include "Libs/EventHooks/EventHooks.h"
#include "Libs/uuid/uuid.h"

struct CloudClientNetwork;
struct CloudClientSession;
struct ComMessage;
struct wComDevice;
struct wComSession;

/* The first four bytes are every device id's prefix; the last six its
 * address when no MAC is given. Also the hardware "type" of the device. */
constexpr const char *VARURORI_DEVICE_TYPE = "a3d1e733-06cb-4741-8570-15393e262402";
constexpr uint32_t VARURORI_SOFTWARE_VERSION = 132389;

/* Reasons given with VaruRori_Reboot. */
constexpr int32_t VARURORI_REBOOT_SOFTWARE = 3;     /* a new program file was installed */
constexpr int32_t VARURORI_REBOOT_NETWORK = 6;      /* the owner changed the network id */

typedef struct VaruRori {
    ComID deviceId;                         /* prefix of the device type, configured index, MAC */
    ComValue networkId;                     /* UUID once provisioned, else NONE */
    json_t *config;                         /* the configuration document, owned here */
    struct CloudClientSession *coreSession; /* "STRING(Core)" on the cloud network */
    struct CloudClientNetwork *homeNetwork; /* network id = deviceId, or NULL */
    struct CloudClientSession *homeSession;
    uint8_t restartFlag;                    /* 1 once the restart deadline has passed */
    uint8_t cloudDataPublished;             /* the delayed central-data publication happened */
    uint8_t timeZoneApplied;                /* 1 once the configured TZ has been applied */
    int32_t restartReason;                  /* stored only */
    uint64_t cloudDataPublishAt;            /* monotonic ms: start + 30000 */
    uint64_t restartDeadline;               /* monotonic ms; 0 none */
    Button *button;                         /* registered with VaruRori_RegisterButton, or NULL */
    EventHooks hooks;                       /* the core's own events, owner g_VaruRori */
} VaruRori;

extern VaruRori g_VaruRori;

/* Start-up, pass, shut-down */
int VaruRori_Init(const uint8_t *mac, const char *programName);    /* 0, always; mac may be NULL */
uint64_t VaruRori_Work(void);               /* the pass's monotonic ms */
void VaruRori_Dispose(void);
/* Arms a restart: the restart flag is raised by the first pass at or after
 * monotonic now + delay. A later call replaces the deadline and reason. */
void VaruRori_Reboot(uint64_t delayMs, int32_t reason);

/* The device key pair, key id the device id's text: loaded and checked, or
 * made new when there is none or it cannot be used (set aside under a new
 * name, never deleted). 0; -1 the wrap key cannot be read (nothing
 * touched); -2 the private-key file is there but cannot be opened (nothing
 * touched); -3..-10 a step of making the new pair failed; -11 an
 * unexpected wrap-key result. */
int VaruRori_InitializeKey(void);

/* The cloud client's central-data document: "network", "name",
 * "location", "mail", "software", "localIPs", "publicIP". */
void VaruRori_UpdateCloudClientData(void);
void VaruRori_FillCentralData(json_t *document);
json_t *VaruRori_GetCentralData(void);      /* the cloud client's document, or NULL */
void VaruRori_CentralDataUpdated(void);     /* tells the cloud client it changed */
/* The ";"-separated addresses that receive alerts: the verified share
 * mails, then the owner's unless it is among them. The number of
 * addresses (0 none); -1 bad arguments; -2 it does not fit (out emptied). */
int VaruRori_GetAlertMailList(char *out, size_t size);

/* The push button whose presses open the claim window. */
int VaruRori_RegisterButton(Button *button);    /* 0, -1 no button, -2 one is registered already */
int VaruRori_UnregisterButton(Button *button);  /* 0, -1 no button, -2 not the registered one */

/* The core session and its children. Components that answer clients spawn
 * a child of the core session (its function "STRING(Core)") with a channel
 * and utilizer of their own and fill its handlers. */
struct wComSession *VaruRori_GetCoreSession(void);  /* the core session's wCom session, or NULL */
/* 0; -1 the session cannot be made; -2 the core session has no device
 * (or there is no core session: none exists without the cloud client); -3
 * no channel, or one of type NONE. */
int VaruRori_SpawnSession(ComValue *channel, const char *utilizer, struct wComSession **out);
void VaruRori_UnSpawnSession(struct wComSession *session);  /* destroys a spawned child and unlinks it */
int VaruRori_AuthSessionUp(void);           /* 1 while the auth-server session is encrypted, else 0 */

/* The core session's handler: "Discover", "Hardware", "Read", "Write"
 * (scope 0), "GetRights", "SetRights" (owner level); -403 refused, -1 no
 * method text or an unknown one ("Unknown method"). "Write" stores "name",
 * "location", "area", "timezone" and services' settings at ordinary
 * access; "network", "id", "index" and "software" only at owner level (left
 * unchanged otherwise); a "timezone/TZ" that is not a POSIX rule refuses
 * the whole request with -1. */
int VaruRori_JSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                                 uint64_t now);
/* Event 0 (a new encrypted answer session) is raised as event 1 on the
 * core's hooks; an answer of 3 refuses it (-1); else 0. */
int VaruRori_SessionEvent(EventHooks *hooks, int event, EventHook *hook, void *session);
/* 1 for a printable rule of at most 64 characters that does not start with
 * ":" or "/" (which would name a zone file), else 0. */
int VaruRori_IsPosixTimeZone(const char *rule);

/* The home network (network id = device id): "Network" answers encrypted,
 * authorized requests with the provisioned network through the asker's
 * encrypted answer session; the handler itself never leaves a reply. */
int VaruRori_HomeJSONMessageReceived(void *context, struct ComMessage *message, json_t *request, json_t **reply,
                                     uint64_t now);     /* 0 */
int VaruRori_HomeNetwork_Gate(struct ComMessage *message);  /* 0 answer, 1 ignore, 2 refuse, 3 not offered */
void VaruRori_HomeNetwork_Reply(struct wComSession *home, struct ComMessage *request, int code, json_t *data);
int VaruRori_HomeSessionEvent(EventHooks *hooks, int event, EventHook *hook, void *session);   /* 0 */
/* The cloud network's wComDevice, for components that open a session of
 * their own on it; NULL while there is none (until the cloud client is
 * wired to the core). */
struct wComDevice *VaruRori_GetCloudDevice(void);

/* The configuration document */
/* With out and a loaded document: a new reference. Otherwise runs the load
 * procedure, then hands out a reference when out is given. 0, always. */
int VaruRori_ReadConfig(json_t **out);
/* doc (may be NULL: the in-memory one, the defaults when there is none)
 * becomes the in-memory document and is written. 0 stored, -1 no document,
 * -2 not stored (a given doc stays in memory all the same). */
int VaruRori_WriteConfig(json_t *doc);
/* A write of the document in memory that failed is tried again here with
 * a back-off until the card takes it (reported once). */
void VaruRori_ConfigWork(uint64_t now);
int VaruRori_UpdateConfig(json_t *doc);     /* merged into a copy and written; its result, -1 no document */
json_t *VaruRori_DefaultConfig(void);       /* a new document; NULL no memory */
/* 0 loaded, 1 no such file, -2 it exists but cannot be opened, -1 it does not parse. */
int VaruRori_LoadConfigFile(const char *path, json_t **out);
/* 0; -1 below 3 or above 5; -3 the document was not prepared; else the
 * write's result (the previous document and level stay). */
int VaruRori_SetLogLevel(int32_t level);
/* 0; -1 no or empty uuid; -3 the document was not prepared; else the
 * write's result (the previous document and network id stay). */
int VaruRori_SetNetworkId(const struct uuid *id);

/* The test seam of the config writer: what ".tmp" and the folder are put
 * on the medium with (fsync). */
extern int (*g_VaruRori_ConfigSync)(int fd);

/* The JSON library's allocation functions, through WAllocator. */
void *Jansson_config_malloc(size_t size);
void Jansson_config_free(void *block);

void VaruRori_Shutdown(void);               /* sets a flag that nothing reads */
void VaruRori_CheckOTA(void);               /* sets cloudDataPublished */
int VexeCore_FactoryReset(void);            /* removes nothing; 0 */

/* Lines and calls that lead nowhere on the board as built. */
extern int g_VC_PlaceHolder_Value_INT;
void g_VC_PlaceHolder_Function_VOID(void);
char g_VC_PlaceHolder_Function_CHAR(void);  /* 0 */
int g_VC_PlaceHolder_Function_INT(void);    /* 0 */
