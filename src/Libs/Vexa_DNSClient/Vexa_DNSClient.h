/* The program's own name resolver: IPv4 (type A) queries over UDP to one
 * configured resolver, answers kept in a cache of 16 host names, and never
 * a blocking call. Clients poll Vexa_DNSClient_Resolve from their connect
 * step; the resolver's task "Vexa_DNSClient" collects the answers, and
 * sleeps until resumed while no query is outstanding.
 *
 * Answers are trusted only as far as they can be checked: they must come
 * from the resolver's address and port, to the random source port of our
 * socket, carry the random id of a query we sent and repeat its question;
 * the answer section is then followed from the asked name through its
 * CNAME records to the first A record of the name the chain ends at.
 *
 * A valid entry stays in the cache after its TTL: its old address is
 * handed out (result 3) while a refresh runs and after a refresh failed,
 * so a resolver that goes away does not cut off hosts already known. When
 * all 16 entries hold names, the oldest entry that no caller is waiting on
 * makes room for a new name.
 *
 * Single thread: Resolve runs inside other tasks' steps and the worker step
 * is a task of its own; Resolve reads the monotonic clock itself. */
#pragma once

#include <stdint.h>

#include <netinet/in.h>

#include "Libs/StateMachineWorker/StateMachineWorker.h"

constexpr int Vexa_DNSClient_CACHE_SIZE = 16;
constexpr uint64_t Vexa_DNSClient_WORK_INTERVAL_MS = 100;     /* between worker steps with work */
constexpr uint64_t Vexa_DNSClient_QUERY_TIMEOUT_MS = 10000;   /* a query without answer has failed */
constexpr uint64_t Vexa_DNSClient_FAILED_KEEP_MS = 10000;     /* a failed entry is freed after this */
constexpr uint32_t Vexa_DNSClient_MIN_TTL = 10;               /* seconds an answer is kept at least */
constexpr uint32_t Vexa_DNSClient_RECV_SIZE = 2048;
constexpr uint32_t Vexa_DNSClient_MAX_NAME = 255;             /* characters of a name text */

/* The settings the core starts the resolver with: 1.1.1.1, port 53. */
constexpr uint32_t Vexa_DNSClient_DEFAULT_RESOLVER = 0x01010101;
constexpr uint16_t Vexa_DNSClient_DEFAULT_PORT = 53;

/* What Resolve answers; 2 and 3 give an address. */
enum DNSResolveResult : int {
    DNSResolve_Pending = 1,             /* a query is under way; ask again later */
    DNSResolve_Valid = 2,
    DNSResolve_Stale = 3,               /* the old address, while a new query runs */
    DNSResolve_Failed = 4
};

enum Vexa_DNSClientItem_State : int32_t {
    Vexa_DNSClientItem_Created = 0,     /* query not yet sent */
    Vexa_DNSClientItem_Pending = 1,
    Vexa_DNSClientItem_Valid = 2,
    Vexa_DNSClientItem_Failed = 4
};

/* One cache entry; free while host is NULL. */
typedef struct Vexa_DNSClientItem {
    uint8_t stale;                      /* 1: holds an address whose refresh failed */
    char *host;                         /* heap copy, compared case-sensitively */
    int32_t state;                      /* Vexa_DNSClientItem_State */
    uint16_t id;                        /* transaction id of the last query */
    uint64_t time;                      /* monotonic ms of creation, send, answer or failure */
    uint32_t ttl;                       /* seconds, at least Vexa_DNSClient_MIN_TTL */
    uint32_t address;                   /* IPv4, host byte order; 0 none ever received */
} Vexa_DNSClientItem;

typedef struct Vexa_DNSClient {
    uint32_t resolverAddress;           /* host byte order, as given */
    uint16_t resolverPort;
    int32_t fd;                         /* UDP, non-blocking, bound to a random port */
    struct sockaddr_in resolver;        /* the only destination and the only accepted sender */
    StateMachineTask *task;             /* "Vexa_DNSClient" */
    uint64_t nextWork;                  /* monotonic ms */
    Vexa_DNSClientItem items[Vexa_DNSClient_CACHE_SIZE];
} Vexa_DNSClient;

/* NULL before Vexa_DNSClient_Initialize and after Vexa_DNSClient_Dispose. */
extern Vexa_DNSClient *g_Vexa_DNSClient;

/* resolver: IPv4 in host byte order. 0; 1 exists already; -1 no memory;
 * -2 the socket cannot be made; -3 no task. */
int Vexa_DNSClient_Initialize(uint32_t resolver, uint16_t port);

/* "localhost" and dotted IPv4 texts are answered without a query. address
 * (may be NULL) gets the IPv4 address in host byte order with 2 and 3. */
int Vexa_DNSClient_Resolve(const char *host, uint32_t *address);

/* The task step: at most one datagram read per 100 ms, time-outs, freeing. */
int Vexa_DNSClient_Work(StateMachineTask *task, uint64_t now);

void Vexa_DNSClient_Dispose(void);
