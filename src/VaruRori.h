/* stands in until the core record, its start-up and its pass are built */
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

/* Sessions of components that answer clients: a child of the core session
 * "STRING(Core)" with its function and remote, told apart by channel; the
 * caller fills its handlers. 0; -1 the session cannot be made; -2 the core
 * session has no device (none exists until the cloud client does); -3 a
 * channel of type NONE. */
int VaruRori_SpawnSession(ComValue *channel, const char *utilizer, struct wComSession **out);
void VaruRori_UnSpawnSession(struct wComSession *session);     /* removes and destroys it */

/* The push button whose presses open the claim window. */
int VaruRori_RegisterButton(Button *button);    /* 0, -1 no button, -2 one is registered already */
int VaruRori_UnregisterButton(Button *button);  /* 0, -1 no button, -2 not the registered one */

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
