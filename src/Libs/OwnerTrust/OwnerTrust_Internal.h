/* The RAM state of ownership and trust, shared by its own sources only. */
#pragma once

#include <stdint.h>

#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Store.h"
#include "Libs/uuid/uuid.h"

/* One slot of the owner list. Blobs are WAllocator blocks owned by the slot
 * and never changed once made, so a snapshot may share them. */
typedef struct OwnerTrustOwnerRecord {
    uuid id;
    int32_t state;                  /* 1 pending, 2 verified */
    uint8_t keyType;                /* 0 when the key carried none */
    uint8_t *key;                   /* a serialised public-key record */
    uint16_t keyLength;
    uint8_t *cert;                  /* slot 0 only, while verified */
    uint16_t certLength;
} OwnerTrustOwnerRecord;

typedef struct OwnerTrust {
    uint8_t initialized;
    struct {                        /* slot 0, refreshed after every change */
        int32_t state;
        const uuid *id;
        const uint8_t *key;
        const uint8_t *cert;
    } slot0;
    uint64_t sequence;              /* of the last record written or loaded */
    uint8_t loaded;
    uint8_t moduleStateSet;
    uint8_t moduleState[OWNERTRUST_MODULE_STATE_SIZE];
    uint8_t ownerCount;
    OwnerTrustOwnerRecord owners[OWNERTRUST_MAX_OWNERS];
    uint8_t *shares;
    uint16_t sharesLength;
    uint8_t *rights;                /* NUL-terminated text */
    uint16_t rightsLength;          /* NUL included */
    int32_t saveError;              /* 0 none pending */
    uint64_t nextRetry;             /* monotonic ms; 0 at once */
} OwnerTrust;

extern OwnerTrust g_OwnerTrust;

constexpr uint64_t OWNERTRUST_SAVE_RETRY_MS = 5000;
/* While set, the store's write path does not log its failures again. */
void OwnerTrust_Store_SetRetrying(int retrying);

/* The authorizing blob: the cert while verified with one, else the key. */
void OwnerTrust_Owner_AuthorizingBlob(const OwnerTrustOwnerRecord *owner, const uint8_t **blob, uint16_t *length);
/* Drops the key pins and the share cache after a change of the owner list. */
void OwnerTrust_Invalidate(void);
