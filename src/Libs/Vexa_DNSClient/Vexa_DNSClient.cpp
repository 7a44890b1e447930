#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Libs/Codec/Memory.h"
#include "Libs/Codec/Random.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

static const char *const DNS_TAG = "Vexa_DNSClient";

Vexa_DNSClient *g_Vexa_DNSClient = NULL;

static const uint32_t DNS_HEADER_SIZE = 12;
static const uint16_t DNS_FLAGS_QUERY = 0x0100;    /* standard query, recursion desired */
static const uint16_t DNS_TYPE_A = 1;
static const uint16_t DNS_TYPE_CNAME = 5;
static const uint16_t DNS_CLASS_IN = 1;
static const uint32_t DNS_MAX_QUERY_NAME = 254;
static const uint32_t DNS_MAX_LABEL = 63;
static const uint32_t DNS_MAX_RECORD_DATA = 258;
/* Compression pointers followed for one name; enough for any real message,
 * and a loop of pointers ends here instead of spinning. */
static const uint32_t DNS_MAX_POINTERS = 32;
/* Source ports are drawn from the dynamic range. */
static const uint16_t DNS_PORT_BASE = 49152;
static const uint16_t DNS_PORT_SPAN = 16384;
static const int DNS_BIND_ATTEMPTS = 8;

typedef struct DNSHeader {
    uint16_t id;
    uint16_t flags;
    uint16_t questions;
    uint16_t answers;
    uint16_t authority;
    uint16_t additional;
} DNSHeader;

typedef struct DNSQuestion {
    char name[Vexa_DNSClient_MAX_NAME + 1];
    uint16_t type;
    uint16_t klass;
} DNSQuestion;

/* One resource record; its data stays in the datagram at dataAt. */
typedef struct DNSAnswer {
    char name[Vexa_DNSClient_MAX_NAME + 1];
    uint16_t type;
    uint16_t klass;
    int32_t ttl;
    uint16_t length;
    uint32_t dataAt;
} DNSAnswer;

/* A received datagram and the read position in it. */
typedef struct DNSMessage {
    const uint8_t *bytes;
    uint32_t length;
    uint32_t at;
} DNSMessage;

static int Vexa_DNSClient_NonBlock(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

/* Answers are accepted only at the port we sent from, so a port nobody can
 * predict leaves a forger the id and the port to guess. Without a free one
 * after a few draws the kernel picks the port at the first send. */
static void Vexa_DNSClient_BindRandomPort(int fd)
{
    for (int attempt = 0; attempt < DNS_BIND_ATTEMPTS; attempt++) {
        uint16_t draw = 0;
        Random_Buffer((uint8_t *)&draw, sizeof(draw));
        struct sockaddr_in local;
        memset(&local, 0, sizeof(local));
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons((uint16_t)(DNS_PORT_BASE + draw % DNS_PORT_SPAN));
        if (bind(fd, (struct sockaddr *)&local, sizeof(local)) == 0)
            return;
    }
}

int Vexa_DNSClient_Initialize(uint32_t resolver, uint16_t port)
{
    if (g_Vexa_DNSClient != NULL)
        return 1;
    Vexa_DNSClient *dns = (Vexa_DNSClient *)WAllocator_Alloc(sizeof(Vexa_DNSClient));
    if (dns == NULL)
        return -1;
    memset(dns, 0, sizeof(*dns));
    dns->fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (dns->fd < 0) {
        WAllocator_Free(dns);
        return -2;
    }
    Vexa_DNSClient_NonBlock(dns->fd);
    Vexa_DNSClient_BindRandomPort(dns->fd);
    dns->resolverAddress = resolver;
    dns->resolverPort = port;
    dns->resolver.sin_family = AF_INET;
    dns->resolver.sin_addr.s_addr = htonl(resolver);
    dns->resolver.sin_port = htons(port);
    dns->task = StateMachineWorker_CreateTask(dns, Vexa_DNSClient_Work, "Vexa_DNSClient", NULL);
    if (dns->task == NULL) {
        close(dns->fd);
        WAllocator_Free(dns);
        return -3;
    }
    g_Vexa_DNSClient = dns;
    return 0;
}

/* Cache */

static void Vexa_DNSClient_DisposeItem(Vexa_DNSClientItem *item)
{
    WAllocator_Free(item->host);
    memset(item, 0, sizeof(*item));
}

static Vexa_DNSClientItem *Vexa_DNSClient_FindItemByHost(Vexa_DNSClient *dns, const char *host)
{
    for (Vexa_DNSClientItem &item : dns->items)
        if (item.host != NULL && strcmp(item.host, host) == 0)
            return &item;
    return NULL;
}

static Vexa_DNSClientItem *Vexa_DNSClient_FindItemByID(Vexa_DNSClient *dns, uint16_t id)
{
    for (Vexa_DNSClientItem &item : dns->items)
        if (item.host != NULL && item.id == id)
            return &item;
    return NULL;
}

/* A free entry, else the oldest one that no caller waits on (pending
 * entries keep theirs); NULL when every entry is pending. */
static Vexa_DNSClientItem *Vexa_DNSClient_FreeSlot(Vexa_DNSClient *dns)
{
    Vexa_DNSClientItem *oldest = NULL;
    for (Vexa_DNSClientItem &item : dns->items) {
        if (item.host == NULL)
            return &item;
        if (item.state != Vexa_DNSClientItem_Pending && (oldest == NULL || item.time < oldest->time))
            oldest = &item;
    }
    if (oldest != NULL)
        Vexa_DNSClient_DisposeItem(oldest);
    return oldest;
}

static Vexa_DNSClientItem *Vexa_DNSClient_NewItem(Vexa_DNSClient *dns, const char *host, uint64_t now)
{
    Vexa_DNSClientItem *item = Vexa_DNSClient_FreeSlot(dns);
    if (item == NULL)
        return NULL;
    item->host = strdup_(host);
    if (item->host == NULL)
        return NULL;
    item->time = now;
    item->address = 0;
    item->ttl = Vexa_DNSClient_MIN_TTL;
    item->state = Vexa_DNSClientItem_Created;
    return item;
}

/* Query writer */

/* Ids are drawn at random so that an answer cannot be forged by counting;
 * one already held by another entry is drawn again, so an answer always
 * names one entry. */
static uint16_t Vexa_DNSClient_NewID(Vexa_DNSClient *dns, Vexa_DNSClientItem *item)
{
    for (;;) {
        uint16_t id = 0;
        Random_Buffer((uint8_t *)&id, sizeof(id));
        Vexa_DNSClientItem *holder = Vexa_DNSClient_FindItemByID(dns, id);
        if (holder == NULL || holder == item)
            return id;
    }
}

static uint32_t Vexa_DNSClient_WriteHeader(uint8_t *out, uint16_t id)
{
    uint16_t fields[6] = {id, DNS_FLAGS_QUERY, 1, 0, 0, 0};
    uint32_t at = 0;
    for (uint16_t &field : fields)
        at += (uint32_t)Memory_UInt16ToBuffer(&field, out + at);
    return at;
}

/* Labels split at each "."; an empty label (a leading, doubled or trailing
 * dot) would end the name early on the wire, so it is refused as well.
 * Bytes written, -2 name too long, -3 a label too long or empty. */
static int Vexa_DNSClient_WriteName(uint8_t *out, const char *name)
{
    size_t length = strlen(name);
    if (length > DNS_MAX_QUERY_NAME)
        return -2;
    uint32_t at = 0;
    const char *label = name;
    for (;;) {
        const char *dot = strchr(label, '.');
        size_t size = dot ? (size_t)(dot - label) : strlen(label);
        if (size == 0 || size > DNS_MAX_LABEL)
            return -3;
        out[at++] = (uint8_t)size;
        memcpy(out + at, label, size);
        at += (uint32_t)size;
        if (dot == NULL)
            break;
        label = dot + 1;
    }
    out[at++] = 0;
    return (int)at;
}

static int Vexa_DNSClient_WriteQuestion(uint8_t *out, const char *name)
{
    int at = Vexa_DNSClient_WriteName(out, name);
    if (at < 0)
        return at;
    uint16_t type = DNS_TYPE_A, klass = DNS_CLASS_IN;
    at += Memory_UInt16ToBuffer(&type, out + at);
    at += Memory_UInt16ToBuffer(&klass, out + at);
    return at;
}

/* 0 sent (state pending), -2/-3 the name cannot be asked, -4 not sent. */
static int Vexa_DNSClient_Send(Vexa_DNSClient *dns, Vexa_DNSClientItem *item, uint64_t now)
{
    uint8_t packet[DNS_HEADER_SIZE + DNS_MAX_QUERY_NAME + 2 + 4];
    uint16_t id = Vexa_DNSClient_NewID(dns, item);
    uint32_t length = Vexa_DNSClient_WriteHeader(packet, id);
    int question = Vexa_DNSClient_WriteQuestion(packet + length, item->host);
    if (question < 0)
        return question;
    length += (uint32_t)question;
    ssize_t sent = sendto(dns->fd, packet, length, 0, (struct sockaddr *)&dns->resolver, sizeof(dns->resolver));
    if (sent != (ssize_t)length)
        return -4;
    item->id = id;
    /* A stale entry keeps the time of the query that last went out, so its
     * old address is handed out for one more TTL from then. */
    if (!item->stale)
        item->time = now;
    item->state = Vexa_DNSClientItem_Pending;
    return 0;
}

static void Vexa_DNSClient_Give(uint32_t *out, uint32_t address)
{
    if (out != NULL)
        *out = address;
}

/* The query of step 6 of a Resolve: 3 stale, 1 pending, 4 not sent. */
static int Vexa_DNSClient_Query(Vexa_DNSClient *dns, Vexa_DNSClientItem *item, uint64_t now)
{
    if (Vexa_DNSClient_Send(dns, item, now) != 0)
        return item->stale ? DNSResolve_Stale : DNSResolve_Failed;
    StateMachineWorker_ResumeTask(dns->task);
    return item->stale ? DNSResolve_Stale : DNSResolve_Pending;
}

int Vexa_DNSClient_Resolve(const char *host, uint32_t *address)
{
    if (host == NULL)
        return DNSResolve_Failed;
    if (strcmp(host, "localhost") == 0) {
        Vexa_DNSClient_Give(address, INADDR_LOOPBACK);
        return DNSResolve_Valid;
    }
    struct in_addr parsed;
    if (inet_pton(AF_INET, host, &parsed) == 1) {
        Vexa_DNSClient_Give(address, ntohl(parsed.s_addr));
        return DNSResolve_Valid;
    }
    Vexa_DNSClient *dns = g_Vexa_DNSClient;
    if (dns == NULL)
        return DNSResolve_Failed;
    uint64_t now = SystemMonotonicMS(NULL);
    Vexa_DNSClientItem *item = Vexa_DNSClient_FindItemByHost(dns, host);
    if (item == NULL) {
        item = Vexa_DNSClient_NewItem(dns, host, now);
        if (item == NULL)
            return DNSResolve_Failed;
    } else if (item->state == Vexa_DNSClientItem_Pending) {
        return DNSResolve_Pending;
    } else if (item->state == Vexa_DNSClientItem_Valid) {
        if (now < item->time + (uint64_t)item->ttl * 1000) {
            Vexa_DNSClient_Give(address, item->address);
            return DNSResolve_Valid;
        }
        if (item->stale)
            Vexa_DNSClient_Give(address, item->address);
    }
    return Vexa_DNSClient_Query(dns, item, now);
}

/* Response reader */

static int Vexa_DNSClient_ReadUInt16(DNSMessage *msg, uint16_t *out)
{
    if (msg->at + 2 > msg->length)
        return -1;
    msg->at += (uint32_t)Memory_ParseUInt16(msg->bytes + msg->at, out);
    return 0;
}

/* The name at msg->at into out (at most 255 characters); msg->at moves past
 * the name's bytes in place (up to its zero byte or its first pointer).
 * Label lengths above 63 are the reserved label types and fail, as do
 * labels holding a zero byte, which no host name has. */
static int Vexa_DNSClient_ParseName(DNSMessage *msg, char *out)
{
    uint32_t at = msg->at, written = 0, pointers = 0;
    uint32_t end = 0;
    for (;;) {
        if (at >= msg->length)
            return -1;
        uint8_t label = msg->bytes[at];
        if ((label & 0xC0) == 0xC0) {
            if (at + 1 >= msg->length || ++pointers > DNS_MAX_POINTERS)
                return -1;
            if (end == 0)
                end = at + 2;
            at = ((uint32_t)(label & 0x3F) << 8) | msg->bytes[at + 1];
            continue;
        }
        if (label > DNS_MAX_LABEL)
            return -1;
        if (label == 0)
            break;
        uint32_t grown = written + (written ? 1 : 0) + label;
        if (at + 1 + label > msg->length || grown > Vexa_DNSClient_MAX_NAME ||
            memchr(msg->bytes + at + 1, 0, label) != NULL)
            return -1;
        if (written)
            out[written++] = '.';
        memcpy(out + written, msg->bytes + at + 1, label);
        written += label;
        at += 1 + label;
    }
    out[written] = '\0';
    msg->at = end ? end : at + 1;
    return 0;
}

static int Vexa_DNSClient_ParseHeader(DNSMessage *msg, DNSHeader *header)
{
    if (msg->length < DNS_HEADER_SIZE)
        return -1;
    uint16_t *fields[6] = {&header->id,      &header->flags,     &header->questions,
                           &header->answers, &header->authority, &header->additional};
    for (uint16_t *field : fields)
        Vexa_DNSClient_ReadUInt16(msg, field);
    return 0;
}

static int Vexa_DNSClient_ParseQuestion(DNSMessage *msg, DNSQuestion *question)
{
    if (Vexa_DNSClient_ParseName(msg, question->name) != 0)
        return -1;
    if (Vexa_DNSClient_ReadUInt16(msg, &question->type) != 0 || Vexa_DNSClient_ReadUInt16(msg, &question->klass) != 0)
        return -1;
    return 0;
}

static int Vexa_DNSClient_ParseAnswer(DNSMessage *msg, DNSAnswer *answer)
{
    uint16_t ttlHigh = 0, ttlLow = 0;
    if (Vexa_DNSClient_ParseName(msg, answer->name) != 0 || Vexa_DNSClient_ReadUInt16(msg, &answer->type) != 0 ||
        Vexa_DNSClient_ReadUInt16(msg, &answer->klass) != 0 || Vexa_DNSClient_ReadUInt16(msg, &ttlHigh) != 0 ||
        Vexa_DNSClient_ReadUInt16(msg, &ttlLow) != 0 || Vexa_DNSClient_ReadUInt16(msg, &answer->length) != 0)
        return -1;
    answer->ttl = (int32_t)(((uint32_t)ttlHigh << 16) | ttlLow);
    if (answer->length > DNS_MAX_RECORD_DATA || msg->at + answer->length > msg->length)
        return -1;
    answer->dataAt = msg->at;
    msg->at += answer->length;
    return 0;
}

/* The entry this response answers: a query of it must be out, and its id
 * and its one question, type A class IN for the entry's host, must match;
 * NULL otherwise. */
static Vexa_DNSClientItem *Vexa_DNSClient_MatchQuery(Vexa_DNSClient *dns, DNSMessage *msg, const DNSHeader *header)
{
    Vexa_DNSClientItem *item = Vexa_DNSClient_FindItemByID(dns, header->id);
    if (item == NULL || item->state != Vexa_DNSClientItem_Pending || header->questions != 1)
        return NULL;
    DNSQuestion question;
    if (Vexa_DNSClient_ParseQuestion(msg, &question) != 0)
        return NULL;
    if (question.type != DNS_TYPE_A || question.klass != DNS_CLASS_IN || strcmpi(question.name, item->host) != 0)
        return NULL;
    return item;
}

static uint32_t Vexa_DNSClient_TTL(int32_t ttl)
{
    return ttl < (int32_t)Vexa_DNSClient_MIN_TTL ? Vexa_DNSClient_MIN_TTL : (uint32_t)ttl;
}

/* Follows the answers from the asked name through its CNAMEs to the first
 * A record of the name the chain has reached. 0 with the address and the
 * shortest TTL along the chain, 1 no usable A record, -1 unparsable. */
static int Vexa_DNSClient_WalkAnswers(DNSMessage *msg, const DNSHeader *header, const char *host, uint32_t *address,
                                      uint32_t *ttl)
{
    char current[Vexa_DNSClient_MAX_NAME + 1];
    snprintf(current, sizeof(current), "%s", host);
    *ttl = UINT32_MAX;
    for (uint32_t n = 0; n < header->answers; n++) {
        DNSAnswer answer;
        if (Vexa_DNSClient_ParseAnswer(msg, &answer) != 0)
            return -1;
        if (strcmpi(answer.name, current) != 0)
            continue;
        if (answer.type == DNS_TYPE_CNAME) {
            DNSMessage target = {msg->bytes, msg->length, answer.dataAt};
            if (Vexa_DNSClient_ParseName(&target, current) != 0)
                return -1;
            uint32_t linkTTL = Vexa_DNSClient_TTL(answer.ttl);
            *ttl = linkTTL < *ttl ? linkTTL : *ttl;
            continue;
        }
        if (answer.type != DNS_TYPE_A)
            continue;
        if (answer.length != 4) {
            NLOG_WRN(DNS_TAG, "Warning! Wrong A type answer data length! > %u", (unsigned)answer.length);
            continue;
        }
        Memory_ParseUInt32(msg->bytes + answer.dataAt, address);
        uint32_t recordTTL = Vexa_DNSClient_TTL(answer.ttl);
        *ttl = recordTTL < *ttl ? recordTTL : *ttl;
        return 0;
    }
    return 1;
}

static void Vexa_DNSClient_HandleResponse(Vexa_DNSClient *dns, const uint8_t *bytes, uint32_t length, uint64_t now)
{
    DNSMessage msg = {bytes, length, 0};
    DNSHeader header;
    if (Vexa_DNSClient_ParseHeader(&msg, &header) != 0)
        return;
    Vexa_DNSClientItem *item = Vexa_DNSClient_MatchQuery(dns, &msg, &header);
    if (item == NULL)
        return;
    uint32_t address = 0, ttl = 0;
    if (Vexa_DNSClient_WalkAnswers(&msg, &header, item->host, &address, &ttl) != 0)
        return;
    item->time = now;
    item->ttl = ttl;
    item->address = address;
    item->stale = 0;
    item->state = Vexa_DNSClientItem_Valid;
}

/* One datagram, taken only from the resolver's address and port. */
static void Vexa_DNSClient_Recv(Vexa_DNSClient *dns, uint64_t now)
{
    uint8_t buffer[Vexa_DNSClient_RECV_SIZE];
    struct sockaddr_in from;
    socklen_t fromLength = sizeof(from);
    memset(&from, 0, sizeof(from));
    ssize_t got = recvfrom(dns->fd, buffer, sizeof(buffer), 0, (struct sockaddr *)&from, &fromLength);
    if (got <= 0)
        return;
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != dns->resolver.sin_addr.s_addr ||
        from.sin_port != dns->resolver.sin_port)
        return;
    Vexa_DNSClient_HandleResponse(dns, buffer, (uint32_t)got, now);
}

/* Time-outs and freeing; 1 when some entry still needs the task. */
static int Vexa_DNSClient_Sweep(Vexa_DNSClient *dns, uint64_t now)
{
    int awake = 0;
    for (Vexa_DNSClientItem &item : dns->items) {
        if (item.host == NULL)
            continue;
        switch (item.state) {
            case Vexa_DNSClientItem_Pending:
                if (now < item.time + Vexa_DNSClient_QUERY_TIMEOUT_MS) {
                    awake = 1;
                } else if (item.address != 0) {
                    item.stale = 1;
                    item.state = Vexa_DNSClientItem_Valid;
                } else {
                    item.time = now;
                    item.state = Vexa_DNSClientItem_Failed;
                    awake = 1;
                }
                break;
            case Vexa_DNSClientItem_Created:
                Vexa_DNSClient_DisposeItem(&item);
                break;
            case Vexa_DNSClientItem_Failed:
                if (now >= item.time + Vexa_DNSClient_FAILED_KEEP_MS)
                    Vexa_DNSClient_DisposeItem(&item);
                else
                    awake = 1;
                break;
            default:
                break;
        }
    }
    return awake;
}

int Vexa_DNSClient_Work(StateMachineTask *task, uint64_t now)
{
    Vexa_DNSClient *dns = (Vexa_DNSClient *)task->ctx;
    if (now < dns->nextWork)
        return 0;
    dns->nextWork = now + Vexa_DNSClient_WORK_INTERVAL_MS;
    Vexa_DNSClient_Recv(dns, now);
    if (!Vexa_DNSClient_Sweep(dns, now))
        StateMachineWorker_SuspendTask(task, 0);
    return 0;
}

void Vexa_DNSClient_Dispose(void)
{
    Vexa_DNSClient *dns = g_Vexa_DNSClient;
    if (dns == NULL)
        return;
    StateMachineWorker_DeleteTask(dns->task);
    for (Vexa_DNSClientItem &item : dns->items)
        if (item.host != NULL)
            Vexa_DNSClient_DisposeItem(&item);
    close(dns->fd);
    WAllocator_Free(dns);
    g_Vexa_DNSClient = NULL;
}
