/* The network layer of a wCom stack: between a link (DataLink, wComLink or
 * a UDP endpoint) and the layer above (a bus interface or a transport). It
 * writes a message's header fields as the network header at the front of
 * every data-frame body and reads them back, and takes the cloud's "UTC"
 * service message itself to set the wall clock.
 *
 * Header (big-endian): version 1; presence bits (bit 0 id, 1 sequence,
 * always set, 2 network, 3 src, 4 dst, 5 function, 6 channel, 7 method);
 * flag bits (0 segmented, 1 highSpeed, 2 crypto pair present); hops + 1;
 * type; protocol; content; the present fields as wire ComValues in that
 * order; when segmented the segment id, a u32 address and a u32 size; when
 * flagged the crypto version 1 and its bits (0 RSA_Signed, 1 RSA_Encrypted,
 * 2 AES_Encrypted); then the payload.
 *
 * Wiring, by the owner: link.upper = {network, wComNetwork_NextMessage,
 * wComNetwork_MessageReceived}; network.lower = {link, its GetMaxSize};
 * network.upper = the layer above; the layer above's lower record =
 * {network, wComNetwork_GetMaxSize}.
 *
 * Single thread: called only from the step of the link below. */
#pragma once

#include "Libs/wCom/wComLayer.h"

#include <stdint.h>

struct ComMessage;

constexpr uint8_t wComNetwork_VERSION = 1;
constexpr uint8_t wComNetwork_CRYPTO_VERSION = 1;
constexpr uint32_t wComNetwork_FIXED_SIZE = 7;          /* version .. content */
constexpr uint32_t wComNetwork_PAYLOAD_AREA = 500;      /* what the layer above may write */

/* Presence bits */
constexpr uint8_t wComNetwork_HAS_ID = 0x01;
constexpr uint8_t wComNetwork_HAS_SEQUENCE = 0x02;
constexpr uint8_t wComNetwork_HAS_NETWORK = 0x04;
constexpr uint8_t wComNetwork_HAS_SRC = 0x08;
constexpr uint8_t wComNetwork_HAS_DST = 0x10;
constexpr uint8_t wComNetwork_HAS_FUNCTION = 0x20;
constexpr uint8_t wComNetwork_HAS_CHANNEL = 0x40;
constexpr uint8_t wComNetwork_HAS_METHOD = 0x80;

/* Flag bits; bits 3..7 are 0 */
constexpr uint8_t wComNetwork_FLAG_SEGMENTED = 0x01;
constexpr uint8_t wComNetwork_FLAG_HIGHSPEED = 0x02;
constexpr uint8_t wComNetwork_FLAG_CRYPTO = 0x04;

/* Crypto bits; bits 3..7 are 0 */
constexpr uint8_t wComNetwork_CRYPTO_RSA_SIGNED = 0x01;
constexpr uint8_t wComNetwork_CRYPTO_RSA_ENCRYPTED = 0x02;
constexpr uint8_t wComNetwork_CRYPTO_AES_ENCRYPTED = 0x04;

/* Formats of the "UTC" message's time */
constexpr uint8_t wComNetwork_UTC_DOUBLE = 1;           /* IEEE-754 double of ms since 1970 */
constexpr uint8_t wComNetwork_UTC_UINT64 = 2;           /* u64 ms since 1970 */

typedef struct wComNetwork {
    wComUpperLayer upper;
    wComLowerLayer lower;               /* empty: 500 */
    uint8_t utcSync;                    /* 1: "UTC" messages set the wall clock */
    uint32_t utcCount;                  /* "UTC" messages applied since the last TakeUTCStats */
    int64_t utcLastOffset;              /* local wall clock minus received time, ms */
    int64_t utcMinOffset;
    int64_t utcMaxOffset;
    uint64_t utcLastAt;                 /* monotonic ms of the last "UTC" message */
} wComNetwork;

typedef struct wComNetworkUTCStats {
    uint32_t count;
    int64_t lastOffset;
    int64_t minOffset;
    int64_t maxOffset;
    uint64_t lastAt;
} wComNetworkUTCStats;

int wComNetwork_Initialize(wComNetwork *network);               /* 0; -1 no network */
int wComNetwork_InitializePtr(wComNetwork **network);           /* 0, -1 no memory, -2 initialization failed */
void wComNetwork_Dispose(wComNetwork *network);
void wComNetwork_DisposePtr(wComNetwork **network);

/* Bytes the header of this message takes; a NONE sequence becomes UI64 0
 * first. */
uint32_t wComNetwork_GetHeaderSize(struct ComMessage *message);
/* The lower layer's room (500 when empty) minus the header; 0 when
 * negative; the room itself for no message. */
int wComNetwork_GetMaxSize(void *network, struct ComMessage *message);

/* Header fields of message into out, then header and payload appended to
 * out's body. 0, or the part that did not fit: -1 id, -2 sequence,
 * -3 network, -6 src, -7 dst, -4 function, -5 channel, -8 method,
 * -9 segment id, -10 segment address, -11 segment size, -12 crypto
 * version, -13 crypto bits, -14 payload (the message is printed), -15 the
 * seven fixed bytes. Hops go out as the message's count + 1, held at 255. */
int wComNetwork_BuildMessage(wComNetwork *network, struct ComMessage *out, struct ComMessage *message);

/* For the link below. NextMessage: 1 when out holds a built message, else
 * 0. MessageReceived (reading from the body's read position): 1 taken (a
 * "UTC" message, or the layer above took it), 0 not taken (version 0 or
 * empty body, no upper layer, refused above), -1 under 2 bytes after the
 * version, -2 under 4 bytes after presence and flags, -3 content above 2,
 * -4..-11 id, sequence, network, src, dst, function, channel, method did
 * not read, -12..-14 segment id, address, size did not read, -15 crypto
 * version missing, -16 not 1, -17 crypto bits missing, -18 bits 3..7 set. */
int wComNetwork_NextMessage(void *network, struct ComMessage *out, uint64_t now);
int wComNetwork_MessageReceived(void *network, struct ComMessage *message, uint64_t now);

/* Copies the statistics to out and starts a new count, minimum and maximum. */
void wComNetwork_TakeUTCStats(wComNetwork *network, wComNetworkUTCStats *out);
