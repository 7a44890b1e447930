/* An mDNS service browser (RFC 6762, RFC 6763): sends PTR queries for a
 * service type to 224.0.0.251 and ff02::fb port 5353, listens on both
 * groups, and keeps the instances it hears of in a cache of 16 entries with
 * expiry times. It is polled and never blocks, and has no task of its own:
 * its owner (the Shelly service) embeds the record, opens it, calls
 * Mdns_Browser_Poll and Mdns_Browser_Tick from its work step and reads the
 * entries.
 *
 * What the cache takes is limited to what was asked for, because anything
 * on the network can send to the group and the owner connects to what it
 * finds: only PTR records of a service type that was queried, and SRV and
 * TXT records of instances of such a type, make or change entries;
 * addresses are taken only for a host an entry already names. Responses
 * must come from port 5353. TTLs are capped at MDNS_TTL_CAP so that one
 * record cannot pin an entry for years, and a PTR or SRV record with TTL 0
 * (the responder's goodbye) removes its instance at once.
 *
 * The cache clock is seconds given by the owner through Mdns_Browser_Tick.
 * Single thread; every call comes from the owner's work step. */
#pragma once

#include <stdint.h>

constexpr uint32_t MDNS_CACHE_SIZE = 16;
constexpr uint32_t MDNS_TEXT_SIZE = 256;        /* instance and host names, with the terminator */
constexpr uint32_t MDNS_TXT_SIZE = 256;
constexpr uint32_t MDNS_IFACE_MAX = 8;
constexpr uint32_t MDNS_PACKET_SIZE = 1232;
constexpr uint16_t MDNS_PORT = 5353;
constexpr uint32_t MDNS_IFACE_REFRESH_S = 10;
/* The longest TTL believed: RFC 6762's recommended TTL for records that
 * do not name a host (75 minutes). */
constexpr uint32_t MDNS_TTL_CAP = 4500;
constexpr uint32_t MDNS_QUERIED_TYPES = 8;      /* service types remembered; the oldest gives way */

typedef struct MdnsBrowserEntry {
    char instance[MDNS_TEXT_SIZE];  /* the PTR target: "Name._type._tcp.local" */
    char host[MDNS_TEXT_SIZE];      /* SRV target */
    uint16_t port;                  /* SRV */
    uint8_t hasIPv4;
    uint8_t ipv4[4];                /* as received */
    uint8_t hasIPv6;
    uint8_t ipv6[16];
    uint8_t txt[MDNS_TXT_SIZE];     /* raw TXT data: length-prefixed strings */
    uint32_t txtLength;
    uint32_t expiry;                /* browser seconds; 0 = free */
} MdnsBrowserEntry;

typedef struct Mdns_Browser {
    MdnsBrowserEntry cache[MDNS_CACHE_SIZE];
    uint32_t now;                   /* seconds, set by Mdns_Browser_Tick */
    int32_t socket4;                /* -1 closed */
    int32_t socket6;                /* -1 closed */
    uint8_t open;
    uint32_t ifaces[MDNS_IFACE_MAX];/* IPv4 interface addresses, network order */
    uint32_t ifaceCount;
    uint32_t ifaceRefreshedAt;      /* seconds */
    char queried[MDNS_QUERIED_TYPES][MDNS_TEXT_SIZE];
    uint32_t queriedCount;
    uint32_t queriedNext;           /* slot replaced when the table is full */
} Mdns_Browser;

void Mdns_Browser_Init(Mdns_Browser *browser);
/* 0 at least one socket works (also when already open), -3 neither, -1 no browser. */
int Mdns_Browser_OpenSocket(Mdns_Browser *browser);
void Mdns_Browser_CloseSocket(Mdns_Browser *browser);
/* Remembers the type and sends one PTR query for it: datagrams sent; 0 not
 * open; -1 missing arguments; -2 no memory or the name cannot be encoded. */
int Mdns_Browser_Query(Mdns_Browser *browser, const char *serviceType);
int Mdns_Browser_Poll(Mdns_Browser *browser);           /* datagrams read from both sockets; -1 not open */
void Mdns_Browser_Tick(Mdns_Browser *browser, uint32_t now);   /* frees every entry whose expiry has come */
int Mdns_Browser_Count(const Mdns_Browser *browser);    /* live entries; 0 for no browser */
const MdnsBrowserEntry *Mdns_Browser_Get(const Mdns_Browser *browser, int n);     /* n-th live, or NULL */
const MdnsBrowserEntry *Mdns_Browser_FindByHost(const Mdns_Browser *browser, const char *host);
/* One received message: the PTR, SRV and TXT records taken (goodbyes
 * included); -1 missing arguments. Records after a malformed one are not
 * read. */
int Mdns_Browser_HandleResponse(Mdns_Browser *browser, const uint8_t *datagram, uint32_t length);
