/* The ownership module and the claim window.
 *
 * The product decides whether and when the controller may be claimed
 * through one registered module: whether it takes several owners, whether
 * the claim window stays open whenever nothing refuses it, an admission
 * callback and a factory-reset consent callback. The module may keep 64
 * bytes of its own state in the owner store.
 *
 * The claim window ("UnsafeMode") is opened by a matching button press for
 * 120 s (a further press moves the close time), slides while its hold
 * predicate holds (an active enrolment exchange), and closes on time-out
 * (reason 1), on a claim (0) or when the enrolment window or the factory
 * reset closes it (2). It starts closed at every start of the process.
 *
 * Single thread: the button callback, the work step and the enrolment
 * engine all run on the main loop. */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

typedef struct OwnerTrustModule {
    uuid deviceType;                    /* must be this build's device type */
    uint8_t permissive;                 /* 1 permissive admission */
    int (*admit)(void *context);        /* 1 admits opening the window; mandatory */
    int (*resetAllowed)(void *context); /* 1 consents to a factory reset; mandatory */
    void *context;
    uint8_t multiOwner;                 /* 1 several owners */
    uint8_t alwaysOpen;                 /* 1 open whenever nothing refuses it */
} OwnerTrustModule;

/* Bytes written (0..64) or negative. */
typedef int (*OwnerTrustModuleSave)(void *context, uint8_t *buffer, int32_t length);
typedef void (*OwnerTrustModuleRestore)(void *context, const uint8_t *state, int hasState);

enum OwnerTrustCapability {
    OWNERTRUST_CAP_MULTI_OWNER = 1 << 0,
    OWNERTRUST_CAP_OWNER_ADD_OVER_SESSION = 1 << 1,
    OWNERTRUST_CAP_RESET_FOR_NEW_OWNER = 1 << 2,
    OWNERTRUST_CAP_TRANSFER = 1 << 3     /* never set: a transfer is only a key rotation */
};

enum OwnerTrustUMReason {
    OWNERTRUST_UM_CLOSED_CLAIM = 0,
    OWNERTRUST_UM_CLOSED_TIMEOUT = 1,
    OWNERTRUST_UM_CLOSED_EXTERNAL = 2    /* the enrolment window or the factory reset */
};

constexpr uint64_t OWNERTRUST_UM_WINDOW_MS = 120000;
constexpr uint64_t OWNERTRUST_UM_ALWAYS_OPEN_AFTER_MS = 60000;
constexpr uint64_t OWNERTRUST_MODULE_BANNER_MS = 10000;

typedef void (*OwnerTrustUMListener)(int open, int32_t reason, void *context);
typedef int (*OwnerTrustUMHold)(void *context);

/* Module registry */
/* 0; -1 module, admit or resetAllowed missing; -2 one is registered
 * already; -3 the build's device type does not parse or differs; -4
 * multiOwner without permissive; -5 alwaysOpen without multiOwner. Each
 * outcome is printed as one line. */
int OwnerTrust_RegisterModule(const OwnerTrustModule *module);
const OwnerTrustModule *OwnerTrust_GetModule(void);     /* the copy, or NULL */
int OwnerTrust_Module_MultiOwner(void);                 /* 1/0 */
int OwnerTrust_Module_AlwaysOpen(void);                 /* 1/0 */
/* 0 after calling restore once; -1 no module or a callback missing; -2 the
 * module state cannot be read. */
int OwnerTrust_Module_SetPersistence(OwnerTrustModuleSave save, OwnerTrustModuleRestore restore);
int OwnerTrust_Module_IsRestored(void);                 /* 1/0 */
/* 0 or the store's result; -1 no module or no save callback; -2 save gave
 * a negative count or more than 64. */
int OwnerTrust_Module_StateChanged(void);
void OwnerTrust_Module_BootCheck(uint64_t now);         /* the no-module banner, once, 10 s in */

/* Claim window */
int OwnerTrust_UM_OnButton(int32_t clicks, uint64_t holdMs);   /* 1 opened or re-armed, else 0 */
void OwnerTrust_UM_Close(int32_t reason);                      /* nothing when closed */
void OwnerTrust_UM_CloseOnClaim(void);
int OwnerTrust_UM_IsOpen(void);                                /* 1/0 */
int32_t OwnerTrust_UM_GetState(void);                          /* 0 closed, 1 open */
int OwnerTrust_UM_SetListener(OwnerTrustUMListener listener, void *context);   /* 0; NULL removes */
int OwnerTrust_UM_SetHoldPredicate(OwnerTrustUMHold hold, void *context);      /* 0; NULL removes */
int OwnerTrust_UM_SetButtonPattern(int32_t clicks, uint64_t minHoldMs);       /* 0; -1 for 0 clicks */
const char *OwnerTrust_UM_Refusal(void);                       /* NULL when nothing refuses opening */

/* Tests only: forgets the module and closes the window without notifying,
 * as at the start of the process. */
void OwnerTrust_Module_ResetForTest(void);
