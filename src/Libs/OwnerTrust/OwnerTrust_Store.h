/* The owner store: owner records, the shares and rights regions and the
 * module state in one file, "/etc/vexa/owner.trust", on the flash.
 *
 * A save never leaves the device without a readable record, even through a
 * power cut: the new record goes to ".tmp", is flushed and synced, the
 * previous record becomes ".bak", and only then does ".tmp" take the
 * primary's place. A load reads all three and takes the newest valid
 * record by its sequence number (raised by one on every save), healing the
 * primary when the winner was another file.
 *
 * Format "OTR1", big-endian: magic, version (1..3; 2 or 3 written), state,
 * 2 reserved, u64 sequence, slot-0 owner uuid[16], u16 lengths of pending
 * key P, cert C, module state M (64), shares S, rights R (v2+), v3: owner
 * count N and a reserved byte; then the blobs in that order; v3: per owner
 * slot 1..N-1 a zero byte, its state, u16 key length and the key; last a
 * u16 crc16(0x5A5A) over everything from the version byte on. */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

constexpr uint32_t OWNERTRUST_STORE_MIN = 42;
constexpr uint32_t OWNERTRUST_STORE_MAX = 16384;
constexpr uint32_t OWNERTRUST_MODULE_STATE_SIZE = 64;
constexpr uint32_t OWNERTRUST_RIGHTS_MAX = 1024;      /* NUL included */
constexpr uint16_t OWNERTRUST_STORE_CRC_SEED = 0x5A5A;
extern const char *const OWNERTRUST_STORE_PATH;       /* "/etc/vexa/owner.trust" */
extern const char *const OWNERTRUST_STORE_BAK;        /* ... ".bak" */
extern const char *const OWNERTRUST_STORE_TMP;        /* ... ".tmp" */

/* One blob of the record: a reference, never a copy. */
typedef struct OwnerTrustBlob {
    const uint8_t *data;
    uint16_t length;
} OwnerTrustBlob;

typedef struct OwnerTrustStoreOwner {
    int32_t state;                  /* 1 pending, 2 verified */
    OwnerTrustBlob key;
} OwnerTrustStoreOwner;

/* The flat record exchanged with the store. */
typedef struct OwnerTrustStoreRecord {
    int32_t state;                  /* OwnerTrustState */
    uint64_t sequence;
    uuid owner;                     /* slot 0's uuid, zero without owners */
    OwnerTrustBlob pendingKey;      /* slot 0's key blob */
    OwnerTrustBlob cert;            /* slot 0's cert blob */
    uint8_t moduleState[OWNERTRUST_MODULE_STATE_SIZE];
    OwnerTrustBlob shares;
    OwnerTrustBlob rights;
    uint8_t ownerCount;
    int32_t slot0State;
    OwnerTrustStoreOwner owners[8]; /* slots 1..7 used; 0 is the fields above */
} OwnerTrustStoreRecord;

/* Bytes written; -1 null argument; -2 refused by the size rules; -3 buffer
 * too small; -4 state above 2; -5 a length without data; -6 the written
 * size differs from the computed one. */
int OwnerTrust_Store_Serialize(const OwnerTrustStoreRecord *record, uint8_t *buffer, uint32_t capacity);
/* 0 and a record whose blobs point into bytes; negative codes in the order
 * they are checked: -1 null; -2 length outside 42..16384; -3 magic; -4
 * version; -5 state; -12 v3 count over 8; -13 count and state disagree; -6
 * module state over 64; -7 key or cert over 1024; -10 rights over 1024;
 * -8 size rule; -9 CRC; -14 owners without key or cert; -15 owners with a
 * zero uuid; per owner entry -16 runs past the CRC, -17 reserved byte, -18
 * state, -19 key length, -24 key does not peek, -25 key not a v3 owner-class
 * key with a uuid, -26 uuid repeats; -8 entries do not end at the CRC; -13
 * the owners' state differs from the stored one. */
int OwnerTrust_Store_Deserialize(OwnerTrustStoreRecord *record, const uint8_t *bytes, uint32_t length);
/* The serialised size; -1 null; -2 pending key, -3 cert, -5 rights over
 * 1024; -20 count over 8; -21 owners with state 0; -22 a slot 1..7 state not
 * 1 or 2; -23 its key missing or over 1024; -24 does not peek; -25 not a v3
 * owner-class key with a uuid; -26 uuid repeats; -4 over 16384. */
int OwnerTrust_Store_RecordSize(const OwnerTrustStoreRecord *record);
/* 3 with two or more owners, or one Account or Team owner (by a peek of its
 * material); else 2 (also for NULL). */
int OwnerTrust_Store_VersionFor(const OwnerTrustStoreRecord *record);
/* Raises the record's sequence and writes it. 0; -1 null; -2 size rules;
 * -3 out of memory; -4 not serialisable; -5 scratch file not written; -6 or
 * -7 from the promotion. */
int OwnerTrust_Store_Save(OwnerTrustStoreRecord *record);
/* 0; -6 the primary could not become ".bak"; -7 ".tmp" could not become
 * the primary. */
int OwnerTrust_Store_PromoteTmp(void);
/* 0 and the record, its blobs in *buffer (released with
 * OwnerTrust_Store_DisposeBuffer); 1 no valid record; -1 null argument; -2,
 * -3 out of memory. */
int OwnerTrust_Store_Load(OwnerTrustStoreRecord *record, uint8_t **buffer);
void OwnerTrust_Store_DisposeBuffer(uint8_t **buffer);
int OwnerTrust_Store_Reset(void);                       /* the save of an empty record */
void OwnerTrust_Store_RecordDefault(OwnerTrustStoreRecord *record);
