/* Ownership and trust: who owns the controller and whether the signer of a
 * received request may act. Every handler of a remote request asks
 * OwnerTrust_AuthorizeMessage before it acts and answers -403 when refused.
 * The core starts it, steps it on every main-loop pass and reads owner data
 * from it for its replies. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Libs/uuid/uuid.h"

struct ComMessage;
struct ComKey;
struct ComPublicKey;

enum OwnerTrustState {
    OWNERTRUST_STATE_UNOWNED = 0,   /* no owner record */
    OWNERTRUST_STATE_PENDING = 1,   /* owners, none verified */
    OWNERTRUST_STATE_OWNED = 2      /* at least one verified owner */
};

enum OwnerTrustScope {
    OWNERTRUST_SCOPE_ACCESS = 0,    /* ordinary access */
    OWNERTRUST_SCOPE_OWNER = 1      /* owner level (2 counts as owner level too) */
};

/* The key-type byte of a public-key record; 2, 3 and 5 are owner-class. */
enum OwnerTrustKeyType {
    OWNERTRUST_KEY_DEVICE = 1,
    OWNERTRUST_KEY_OWNER = 2,
    OWNERTRUST_KEY_ACCOUNT = 3,
    OWNERTRUST_KEY_SHARE = 4,
    OWNERTRUST_KEY_TEAM = 5
};

constexpr uint32_t OWNERTRUST_MAIL_MAX = 64;      /* characters */
constexpr uint32_t OWNERTRUST_MAX_OWNERS = 8;

typedef struct OwnerTrustOwnerInfo {
    struct uuid uuid;
    int32_t state;                  /* 1 pending, 2 verified */
    uint8_t keyType;                /* OwnerTrustKeyType */
    char mail[OWNERTRUST_MAIL_MAX + 1];
} OwnerTrustOwnerInfo;

/* Authorization and identity */
/* 1 the sender may act at that scope; anything else: refused. */
int OwnerTrust_AuthorizeMessage(struct ComMessage *message, int32_t scope);
int OwnerTrust_IsOwnerUuid(const struct uuid *id);                 /* 1 an owner's id, else 0 */
/* The owner's pinned RSA key (kept by ownership, never freed by the caller), or NULL. */
struct ComKey *OwnerTrust_GetPinnedSignerKey(const struct uuid *id);
int OwnerTrust_Key_IsOwnerType(uint8_t keyType);                   /* 1 for 2, 3 and 5, else 0 */
int OwnerTrust_VerifyOwnerCert(struct ComPublicKey *record);       /* 0 valid, negative reason (-9 clock not set) */
int OwnerTrust_Share_RecipientHasLiveGrant(const struct uuid *id); /* 1 a live grant names it, else 0 */

/* Start-up and main loop; results are ignored by the core */
int OwnerTrust_Initialize(void);
int OwnerTrust_CloudSync_BootVerify(void);
int OwnerTrust_Attest_Initialize(void);
int OwnerTrust_Factory_Initialize(void);
int OwnerTrust_Share_Initialize(void);           /* spawns the session "OwnerTrust" */
uint64_t OwnerTrust_Work(uint64_t now);          /* the next save-retry time, 0 none pending */
int OwnerTrust_CloudSync_Work(uint64_t now);
int OwnerTrust_UM_Work(uint64_t now);            /* the claim window; after the button step */
/* The ButtonCallback the core attaches (no context): opens the claim window
 * when the press pattern matches. */
void OwnerTrust_UM_ButtonTrampoline(void *context, int32_t presses, uint64_t holdMs);

/* Owner data */
int32_t OwnerTrust_GetState(void);                                 /* OwnerTrustState */
int OwnerTrust_GetOwnerId(struct uuid *out);                       /* 0, -1 no owner */
int32_t OwnerTrust_OwnerCount(void);                               /* 0..8 */
int OwnerTrust_GetOwner(int32_t index, OwnerTrustOwnerInfo *out);  /* 0, -1 out of range or no output */
/* The first owner's certificate into a record the caller disposes; 0, negative none. */
int OwnerTrust_GetOwnerCert(struct ComPublicKey *out);
uint32_t OwnerTrust_Module_Capabilities(void);   /* bit 0 multi-owner, 1 add over session, 2 reset for new owner, 3 transfer */
int32_t OwnerTrust_CloudSync_GetDeniedCerts(void);
/* The stored rights list and its length with the NUL (either output may be
 * NULL); NULL when there is none. */
const char *OwnerTrust_GetRights(const char **text, uint32_t *length);
int OwnerTrust_Rights_SetString(const char *text);                /* 0, -1 malformed, -2 too large, -3 not stored */
int OwnerTrust_Share_GetVerifiedMailList(char *buffer, size_t size); /* 0, -1 bad arguments, -2 too small (emptied) */
