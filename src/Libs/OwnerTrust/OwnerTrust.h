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
/* 1 the sender may act at that scope; anything else: refused. The sender is
 * the signer the session layer validated, else no one (all-zero). A
 * refusal is logged at most once a second with the count suppressed since. */
int OwnerTrust_AuthorizeMessage(struct ComMessage *message, int32_t scope);
/* The decision for a signer (all-zero: unsigned): 1 allow, 0 deny. */
int OwnerTrust_Authorize(const struct uuid *signer, int32_t scope);
void OwnerTrust_Authorize_InvalidatePin(void);                     /* drops all eight pins */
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
uint64_t OwnerTrust_CloudSync_Work(uint64_t now);
int OwnerTrust_UM_Work(uint64_t now);            /* the claim window; after the button step */
/* The ButtonCallback the core attaches (no context): opens the claim window
 * when the press pattern matches. */
void OwnerTrust_UM_ButtonTrampoline(void *context, int32_t presses, uint64_t holdMs);

/* Owner records: up to eight, packed from slot 0; every change is written
 * to the owner store before it counts and rolled back in RAM when the write
 * fails (-6 or -8). */
int OwnerTrust_IsOwned(void);                                      /* 1 any owner record, else 0 */
int OwnerTrust_FindOwner(const struct uuid *id);                   /* slot, -1 none (also null or all-zero) */
/* A new record parsed from the owner's authorizing blob (caller disposes):
 * 0; -2 null output; -1 index out of range or no blob; -3 out of memory;
 * -4 the blob does not parse. */
int OwnerTrust_GetOwnerKey(int32_t index, struct ComPublicKey **out);
int OwnerTrust_GetPendingKey(struct ComPublicKey *out);            /* as GetOwnerCert, slot 0's key blob */
int OwnerTrust_GetModuleState(uint8_t *out64);                     /* 1 set, 0 not, -1 null */
/* 0; -1 null, no RSA key or zero uuid; -4 not owner-class or unset; -7
 * list full; -3 already an owner; -6 signed but not chaining to the master
 * key; -5 not serialisable or out of memory; -8 not persisted. */
int OwnerTrust_AddOwner(struct ComPublicKey *key);
/* Claims an unowned device: 0; -1 as above; -2 already owned; -4 signed or
 * refused; -5 not serialisable; -6 not persisted. */
int OwnerTrust_SetPendingOwner(struct ComPublicKey *key);
/* 0; -1 null or no RSA key; -2 no owners or that owner not pending; -4 no
 * signature; -3 names no owner; -5 not serialisable; -6 not persisted. */
int OwnerTrust_SetVerifiedOwner(struct ComPublicKey *cert);
/* 0; -1 unknown or not verified; a store error when the save failed (RAM
 * keeps the downgrade and the save is retried). */
int OwnerTrust_DowngradeOwner(const struct uuid *id);
/* flags bit 0 also drops the shares and rights regions, bit 1 lets a
 * signature that does not verify now land pending. 0; -1 old owner unknown
 * or key unusable; -4 key type; -3 the new uuid is another owner; -6
 * signature refused; -5 not serialisable or out of memory; -8 not persisted. */
int OwnerTrust_ReplaceOwnerKeyEx(const struct uuid *oldId, struct ComPublicKey *key, uint32_t flags);
int OwnerTrust_ReplaceOwnerKey(const struct uuid *oldId, struct ComPublicKey *key);
/* 0; -1 unknown; -5 out of memory; -8 not persisted. The last owner takes
 * the regions with it and purges the foreign certificates. */
int OwnerTrust_RemoveOwner(const struct uuid *id);
int OwnerTrust_Reset(void);                                        /* 0, the store's error (RAM unchanged) */
/* 0; -1 bytes null with a length; -5 out of memory; -6 not persisted. */
int OwnerTrust_SetSharesRegion(const uint8_t *bytes, uint32_t length);
int OwnerTrust_SetRightsRegion(const uint8_t *bytes, uint32_t length);  /* also -2 over 1024 */
int OwnerTrust_SetModuleState(const uint8_t *state64);            /* the save's result, -1 null */
/* Files removed from the certs folder but the device's own and the
 * commissioning ones (at most 256); -1 no device id; -2 the folder cannot
 * be read; -3 the first removal failed. */
int OwnerTrust_PurgeForeignCerts(void);
void OwnerTrust_Dispose(void);

/* Rights lists: entries "<subject uuid>#<five slots>;", slot i the i-th
 * letter of "LRWCD" (grant), "X" (deny) or "!" (neither); the all-zero
 * subject is everyone. 1 when scope is 0, the signer is not all-zero and
 * some permission is granted; else 0. */
int OwnerTrust_Rights_Authorizes(const struct uuid *signer, int32_t scope);
/* 0 and the stored text (empty when none); -1 null buffer or capacity 0;
 * -2 does not fit. */
int OwnerTrust_Rights_GetString(char *buffer, int32_t capacity);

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
