/* Share grants: owner-signed records that give another person ordinary
 * access, kept with the revoked grant ids and an epoch in the shares
 * region of the owner store; the owner key rotation that travels in the
 * same signed-instruction form; the binding of a recipient's key and mail;
 * the "OwnerTrust" session that receives them; and the resolution that
 * authorization asks of them.
 *
 * Every integer of the instruction records and of the region is
 * little-endian. A signature code of 1 means a 128-byte RSA signature, 2 a
 * 256-byte one; the field is always 256 bytes. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "Libs/uuid/uuid.h"

struct ComMessage;
struct ComPublicKey;

constexpr uint32_t OWNERTRUST_SHARE_GRANT_SIZE = 416;
constexpr uint32_t OWNERTRUST_SHARE_REVOKE_SIZE = 302;
constexpr uint32_t OWNERTRUST_SHARE_TRANSFER_FIXED = 389;     /* plus the key */
constexpr uint32_t OWNERTRUST_SHARE_TRANSFER_KEY_MAX = 1024;
constexpr uint32_t OWNERTRUST_SHARE_MAX_GRANTS = 8;
constexpr uint32_t OWNERTRUST_SHARE_MAX_TOMBSTONES = 16;
constexpr uint32_t OWNERTRUST_SHARE_REGION_HEADER = 16;
constexpr uint32_t OWNERTRUST_SHARE_REGION_MAX = 3600;
constexpr uint32_t OWNERTRUST_SHARE_SIGNATURE_FIELD = 256;
constexpr uint64_t OWNERTRUST_SHARE_INVITE_WINDOW_S = 604800;   /* 7 days from issuedAt */

/* The one code list of the share operations; OwnerTrust_Share_ResultJSON
 * gives each its text. */
enum OwnerTrustShareResult {
    OT_SHARE_BAD_FORMAT = -1,
    OT_SHARE_WRONG_DEVICE = -2,
    OT_SHARE_UNKNOWN_SCOPE = -3,
    OT_SHARE_BAD_SIGNATURE = -4,
    OT_SHARE_NOT_VERIFIED = -5,
    OT_SHARE_REVOKED = -6,
    OT_SHARE_STALE_EPOCH = -7,
    OT_SHARE_EXPIRED = -8,
    OT_SHARE_CLOCK_UNKNOWN = -9,
    OT_SHARE_TABLE_FULL = -10,
    OT_SHARE_TOMBSTONES_FULL = -11,
    OT_SHARE_NO_OWNER_KEY = -12,
    OT_SHARE_BAD_OWNER_KEY = -13,
    OT_SHARE_SAME_OWNER = -14,
    OT_SHARE_PERSIST_FAILED = -15,
    OT_SHARE_CLOUD_REQUIRED = -16,
    OT_SHARE_NO_INVITE = -17,
    OT_SHARE_INVITE_EXPIRED = -18,
    OT_SHARE_ALREADY_ENROLLED = -19,
    OT_SHARE_TRANSFER_UNSUPPORTED = -20,
    OT_SHARE_IS_OWNER = -21,
    OT_SHARE_SAME_NETWORK = -22,
};

typedef struct OwnerTrustShareGrant {
    uint8_t version;                /* 1 */
    uuid grantId;
    uint32_t epoch;
    uuid device;
    uuid recipient;                 /* all zero: an invitation by mail only */
    char mail[65];
    uint8_t keyPin[16];             /* MD5 of the recipient's key record, all zero none */
    uint32_t scope;                 /* 1 and 3 give ordinary access */
    uint64_t issuedAt;              /* seconds */
    uint64_t expiresAt;             /* seconds, 0 none */
    uint8_t signatureCode;
    uint8_t signature[OWNERTRUST_SHARE_SIGNATURE_FIELD];
} OwnerTrustShareGrant;

typedef struct OwnerTrustShareRevoke {
    uint8_t version;
    uuid device;
    uuid grantId;                   /* all zero revokes all */
    uint32_t epoch;                 /* revoke-all: the new epoch */
    uint64_t timeValue;             /* signed, not interpreted */
    uint8_t signatureCode;
    uint8_t signature[OWNERTRUST_SHARE_SIGNATURE_FIELD];
} OwnerTrustShareRevoke;

typedef struct OwnerTrustShareTransfer {
    uint8_t version;
    uint8_t identifier[16];         /* signed, not interpreted */
    uuid device;
    uuid newOwnerId;
    char newOwnerMail[65];
    uint16_t keyLength;
    uint8_t key[OWNERTRUST_SHARE_TRANSFER_KEY_MAX];
    uint64_t issuedAt;              /* signed, not interpreted */
    uint64_t expiresAt;
    uint8_t signatureCode;
    uint8_t signature[OWNERTRUST_SHARE_SIGNATURE_FIELD];
} OwnerTrustShareTransfer;

/* The parsed shares region; grants keep their order of installation. */
typedef struct OwnerTrustShareTable {
    uint8_t loaded;
    uint32_t epoch;
    uint8_t count;
    uint8_t tombstoneCount;
    OwnerTrustShareGrant grants[OWNERTRUST_SHARE_MAX_GRANTS];
    uint8_t tombstones[OWNERTRUST_SHARE_MAX_TOMBSTONES][16];
} OwnerTrustShareTable;

/* Grants, revocations, transfers */
int OwnerTrust_Share_Install(const uint8_t *bytes, uint32_t length);    /* 0 installed or already; negative code */
int OwnerTrust_Share_Revoke(const uint8_t *bytes, uint32_t length);     /* 0 revoked or already; negative code */
int OwnerTrust_Share_Transfer(const uint8_t *bytes, uint32_t length);   /* 0 key rotated; negative code */
int OwnerTrust_Share_ValidateGrant(const OwnerTrustShareGrant *grant);  /* 0 or a negative code */
/* 0 verified (signer gets the owner's uuid); -1 no owner key available; -2
 * no owner's key verifies; -3 the first owner whose key verifies is
 * pending while a verified one was required. */
int OwnerTrust_Share_VerifyByOwner(const uint8_t *body, uint32_t length, const uint8_t *signature,
                                   uint32_t signatureLength, int requireVerified, uuid *signer);
/* 0 none or not yet; -8 expired; -9 an expiry while the wall clock is unset. */
int OwnerTrust_Share_CheckExpiry(uint64_t expiresAt);
/* 1 when the grant counts now (epoch, tombstones, expiry, scope), else 0. */
int OwnerTrust_Share_IsLive(const OwnerTrustShareGrant *grant);

/* Record forms. Serialise: the size; parse: 0. -1 bad arguments or wrong
 * length; -2 internal size mismatch. */
int OwnerTrust_Share_SerializeGrant(const OwnerTrustShareGrant *grant, uint8_t *out, uint32_t capacity);
int OwnerTrust_Share_ParseGrant(const uint8_t *bytes, uint32_t length, OwnerTrustShareGrant *grant);
int OwnerTrust_Share_SerializeRevoke(const OwnerTrustShareRevoke *revoke, uint8_t *out, uint32_t capacity);
int OwnerTrust_Share_ParseRevoke(const uint8_t *bytes, uint32_t length, OwnerTrustShareRevoke *revoke);
/* -1 bad arguments or shorter than 389; -2 K over 1024; -3 size not 389 + K
 * (parse) or no key (serialise); -4 buffer too small; -5 size mismatch. */
int OwnerTrust_Share_SerializeTransfer(const OwnerTrustShareTransfer *transfer, uint8_t *out, uint32_t capacity);
int OwnerTrust_Share_ParseTransfer(const uint8_t *bytes, uint32_t length, OwnerTrustShareTransfer *transfer);
/* The domain text and the record up to its signature code: 169, 61 or
 * 146 + K; -1 bad arguments; -2 capacity too small; -3 serialisation failed. */
int OwnerTrust_Share_GrantSignBody(const OwnerTrustShareGrant *grant, uint8_t *out, uint32_t capacity);
int OwnerTrust_Share_RevokeSignBody(const OwnerTrustShareRevoke *revoke, uint8_t *out, uint32_t capacity);
int OwnerTrust_Share_TransferSignBody(const OwnerTrustShareTransfer *transfer, uint8_t *out, uint32_t capacity);

/* The table */
void OwnerTrust_Share_LoadTable(void);            /* rebuilds unless the cached table is current */
const OwnerTrustShareTable *OwnerTrust_Share_GetTable(void);   /* loaded first */
int OwnerTrust_Share_Commit(const OwnerTrustShareTable *table); /* 0 stored; -15 */
void OwnerTrust_Share_Invalidate(void);           /* drops the cached table and the resolution cache */
int OwnerTrust_Share_RecipientHasLiveGrant(const uuid *id);
void OwnerTrust_Share_SetChangeCallback(void (*callback)(void *context), void *context);
void OwnerTrust_Share_NotifyChange(void);         /* calls the change callback when one is set */
int32_t OwnerTrust_Share_Count(void);
uint32_t OwnerTrust_Share_GetEpoch(void);
int OwnerTrust_Share_GetByIndex(int32_t index, OwnerTrustShareGrant *out);   /* 0, -1 bad index */

/* Recipients */
int OwnerTrust_Share_Enroll(const uuid *recipient, const uint8_t *key, uint32_t keyLength, const uint8_t *signature,
                            uint32_t signatureLength);
int OwnerTrust_Share_RegisterShare(const uint8_t *grant, uint32_t grantLength, const uint8_t *key, uint32_t keyLength,
                                   const uint8_t *signature, uint32_t signatureLength);
int OwnerTrust_Share_IsEnrolled(const OwnerTrustShareGrant *grant);           /* 1/0 */
/* 1 and the confirmed mail; 0 none; -1 bad buffer; -2 does not fit; -3 out of memory. */
int OwnerTrust_Share_GetVerifiedMail(const OwnerTrustShareGrant *grant, char *buffer, size_t capacity);
/* 0 and the confirmed mails of the unexpired grants joined by ";"; -1 bad
 * arguments; -2 does not fit (buffer emptied). */
int OwnerTrust_Share_GetVerifiedMailList(char *buffer, size_t size);
int OwnerTrust_Share_HasMailCert(const uuid *id);                             /* 1/0 */
/* 1 and the next recipient needing a mail certificate; 0 at the end; -1 bad arguments. */
int OwnerTrust_Share_NextUnverifiedMail(int32_t *cursor, uuid *out);
/* 0 stored or not needed; -1 bad; -17 no enrolled grant for it; -4 refused; -15 not stored. */
int OwnerTrust_Share_StoreMailCert(struct ComPublicKey *certificate);

/* The "OwnerTrust" session and resolution */
int OwnerTrust_Share_Initialize(void);            /* 0, 1 exists already, or the spawn error */
void OwnerTrust_Share_Dispose(void);
int OwnerTrust_Share_JSON_Received(void *context, struct ComMessage *message, struct json_t *request,
                                   struct json_t **reply, uint64_t now);
/* 0 restart armed; -403 not allowed; -1 missing or bad id; -22 same network; -15 not stored. */
int OwnerTrust_Share_SetNetwork(struct ComMessage *message, const char *network);
struct json_t *OwnerTrust_Share_ResultJSON(int code);
const char *OwnerTrust_Share_ResultText(int code);
/* 1 when a live grant authorizes the signer at scope 0 (only while Owned), else 0. */
int OwnerTrust_Share_ResolveForAuthorize(const uuid *signer, int32_t scope);
void OwnerTrust_Share_DropCache(void);
/* 0 for any scope but 0; for scope 0 the share resolution. */
int OwnerTrust_Share_Authorizes(const uuid *signer, int32_t scope);
/* RFC 4648 base64url (also the standard alphabet) into out: the byte count,
 * -1 empty, too long for the buffer or no bytes. */
int OwnerTrust_Share_DecodeArgument(const char *text, uint8_t *out, uint32_t capacity);

/* Owner-certificate sync */
constexpr uint64_t OWNERTRUST_SYNC_FIRST_MS = 30000;
constexpr uint64_t OWNERTRUST_SYNC_NEXT_MS = 10000;
constexpr uint64_t OWNERTRUST_SYNC_IDLE_MS = 900000;
constexpr uint64_t OWNERTRUST_SYNC_TIMEOUT_MS = 4000;
constexpr int32_t OWNERTRUST_SYNC_RETRIES = 4;

uint64_t OwnerTrust_CloudSync_Work(uint64_t now);      /* the next poll time, or 0 */
/* 1 all verified owners pass; -1 some were downgraded; -2 deferred until
 * the wall clock is set (or an internal fault clears); 0 not Owned. */
int OwnerTrust_CloudSync_BootVerify(void);
/* 0 promoted; -1 Unowned or that owner not pending; -2 null or no valid
 * owner certificate; -3 refused; -4 not persisted. */
int OwnerTrust_PromotePendingWithCert(struct ComPublicKey *certificate);
int OwnerTrust_CloudSync_GetPublicKey_Callback(void *context, int32_t event, struct ComMessage *message,
                                               struct ComMessage *reply, uint64_t now);
int OwnerTrust_CloudSync_SendGetPublicKey(const uuid *id, int share);   /* 0; -1 not created; -2 not sent */
void OwnerTrust_CloudSync_KickShareSync(void);
int32_t OwnerTrust_CloudSync_GetDeniedCerts(void);
void OwnerTrust_CloudSync_Dispose(void);
