/*
 * Finds services on the local network by multicast DNS and keeps the answers in a fixed cache. A
 * query is sent on the open IPv4 and IPv6 sockets and its service type is remembered; polling then
 * drains both sockets and takes only records that belong to a remembered type. Each response is
 * walked twice, first for services and then for the addresses of their hosts. The caller supplies
 * the time through the tick, which expiry and the interface refresh both depend on, so it should
 * run before queries and polls. Initialization has to come before everything else.
 */
#include "Libs/MDNS/Vexa_MDNS_Browser.h"

#include "Libs/MDNS/Vexa_MDNS_Record.h"
#include "Libs/WAllocator/WAllocator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

static const char *MDNS_GROUP4 = "224.0.0.251";
static const char *MDNS_GROUP6 = "ff02::fb";

// Has to run before any other call on the browser. Zeroing alone would leave 0 in the sockets,
// which is a valid descriptor, so both are set to -1 for "not open".
void Mdns_Browser_Init(Mdns_Browser *browser)
{
    if (browser == nullptr)
        return;
    memset(browser, 0, sizeof(*browser));
    browser->socket4 = -1;
    browser->socket6 = -1;
}

/* ---- sockets ---- */

static int Mdns_SetNonBlocking(int fd)
{
    // Mdns_Browser_DrainSocket reads until recvfrom fails, so a blocking socket would hang the
    // poll once its queue is empty. The old flags are read first so that they are kept.
    int flags = fcntl(fd, F_GETFL, 0);
    return flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ? -1 : 0;
}

// Resetting the descriptor to -1 makes a second close do nothing, instead of closing a number that
// may by then belong to another file.
static void Mdns_Close(int32_t *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

static int Mdns_ReusableSocket(int family)
{
    int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // Both options let this socket share the mDNS port with other programs on the machine, such as
    // a system responder. Their results are not checked; if the port cannot be shared, the later
    // bind fails.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
    return fd;
}

// The address is in network byte order. INADDR_ANY leaves the choice of interface to the kernel.
static int Mdns_Join4(int fd, uint32_t interfaceAddress)
{
    struct ip_mreq membership;
    inet_pton(AF_INET, MDNS_GROUP4, &membership.imr_multiaddr);
    membership.imr_interface.s_addr = interfaceAddress;
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership));
}

/* A repeated join fails harmlessly, so the results are not looked at. */
static void Mdns_Browser_JoinAll4(Mdns_Browser *browser)
{
    for (uint32_t i = 0; i < browser->ifaceCount; i++)
        Mdns_Join4(browser->socket4, browser->ifaces[i]);
}

static int Mdns_IsUsableInterface(const struct ifaddrs *item)
{
    if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET)
        return 0;
    unsigned flags = item->ifa_flags;
    if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || !(flags & IFF_MULTICAST))
        return 0;
    return ((const struct sockaddr_in *)item->ifa_addr)->sin_addr.s_addr != 0;
}

/* 1 when the table changed. */
static int Mdns_Browser_RefreshIfaces(Mdns_Browser *browser)
{
    // An empty table is read again on each call, so a network that comes up late is found at the
    // next query. Otherwise the table is kept until MDNS_IFACE_REFRESH_S has passed on the tick's
    // clock.
    if (browser->ifaceCount > 0 && browser->now - browser->ifaceRefreshedAt < MDNS_IFACE_REFRESH_S)
        return 0;
    browser->ifaceRefreshedAt = browser->now;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    uint32_t found[MDNS_IFACE_MAX];
    uint32_t count = 0;
    // Stops when the table is full, so usable interfaces beyond MDNS_IFACE_MAX are left out.
    for (struct ifaddrs *item = list; item != nullptr && count < MDNS_IFACE_MAX; item = item->ifa_next) {
        if (!Mdns_IsUsableInterface(item))
            continue;
        uint32_t address = ((const struct sockaddr_in *)item->ifa_addr)->sin_addr.s_addr;
        uint32_t i = 0;
        // Looks for the address among those already found; i reaches count only for a new one,
        // which keeps duplicates out and avoids sending a query twice.
        while (i < count && found[i] != address)
            i++;
        if (i == count)
            found[count++] = address;
    }
    freeifaddrs(list);
    // The counts are compared first, so memcmp sees only lists of equal length. The same addresses
    // in another order count as a change, which costs no more than repeated joins.
    int changed = count != browser->ifaceCount || memcmp(found, browser->ifaces, count * sizeof(uint32_t)) != 0;
    memcpy(browser->ifaces, found, count * sizeof(uint32_t));
    browser->ifaceCount = count;
    return changed;
}

static void Mdns_Browser_Open4(Mdns_Browser *browser)
{
    int fd = Mdns_ReusableSocket(AF_INET);
    if (fd < 0)
        return;
    struct sockaddr_in any = {};
    any.sin_family = AF_INET;
    any.sin_port = htons(MDNS_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // The join on the kernel's default interface has to succeed here, while the joins per
    // interface below may fail. On failure socket4 stays -1 and IPv6 can still be used.
    if (bind(fd, (const struct sockaddr *)&any, sizeof(any)) != 0 || Mdns_Join4(fd, htonl(INADDR_ANY)) != 0 ||
        Mdns_SetNonBlocking(fd) != 0) {
        close(fd);
        return;
    }
    browser->socket4 = fd;
    Mdns_Browser_RefreshIfaces(browser);
    // Joined whatever the refresh returned: a new socket has no memberships for the listed
    // interfaces, even when the table itself did not change.
    Mdns_Browser_JoinAll4(browser);
}

static void Mdns_Browser_Open6(Mdns_Browser *browser)
{
    int fd = Mdns_ReusableSocket(AF_INET6);
    if (fd < 0)
        return;
    int on = 1;
    struct sockaddr_in6 any = {};
    any.sin6_family = AF_INET6;
    any.sin6_port = htons(MDNS_PORT);
    any.sin6_addr = in6addr_any;
    struct ipv6_mreq membership = {};
    inet_pton(AF_INET6, MDNS_GROUP6, &membership.ipv6mr_multiaddr);
    // IPV6_V6ONLY has to be set before the bind, so that this socket does not claim the IPv4 side
    // of the port as well. The zeroed interface index in the membership lets the kernel pick the
    // interface.
    if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) != 0 ||
        bind(fd, (const struct sockaddr *)&any, sizeof(any)) != 0 ||
        setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership, sizeof(membership)) != 0 ||
        Mdns_SetNonBlocking(fd) != 0) {
        close(fd);
        return;
    }
    browser->socket6 = fd;
}

int Mdns_Browser_OpenSocket(Mdns_Browser *browser)
{
    if (browser == nullptr)
        return -1;
    if (browser->open)
        return 0;
    Mdns_Browser_Open4(browser);
    Mdns_Browser_Open6(browser);
    // One working family is enough; -3 means that neither socket could be opened.
    browser->open = browser->socket4 >= 0 || browser->socket6 >= 0;
    return browser->open ? 0 : -3;
}

// Only the sockets go. The cache and the remembered types stay, so entries can still be read and
// run out by the tick.
void Mdns_Browser_CloseSocket(Mdns_Browser *browser)
{
    if (browser == nullptr)
        return;
    Mdns_Close(&browser->socket4);
    Mdns_Close(&browser->socket6);
    browser->open = 0;
}

/* ---- queries ---- */

static int Mdns_Browser_IsQueried(const Mdns_Browser *browser, const char *serviceType)
{
    for (uint32_t i = 0; i < browser->queriedCount; i++)
        if (strcasecmp(browser->queried[i], serviceType) == 0)
            return 1;
    return 0;
}

static void Mdns_Browser_Remember(Mdns_Browser *browser, const char *serviceType)
{
    if (Mdns_Browser_IsQueried(browser, serviceType) || strlen(serviceType) >= MDNS_TEXT_SIZE)
        return;
    // Slots fill in order, then the oldest type is overwritten. Were there 4 slots, the fourth
    // type would go to slot 3 and set queriedNext to 0; the fifth would then replace slot 0 and
    // move queriedNext to 1.
    uint32_t slot = browser->queriedCount < MDNS_QUERIED_TYPES ? browser->queriedCount++ : browser->queriedNext;
    if (browser->queriedCount == MDNS_QUERIED_TYPES)
        browser->queriedNext = (slot + 1) % MDNS_QUERIED_TYPES;
    memcpy(browser->queried[slot], serviceType, strlen(serviceType) + 1);
}

/* The query message in buffer: its length, or -2. */
static int Mdns_BuildQuery(const char *serviceType, uint8_t *buffer)
{
    DNS_Builder *builder = (DNS_Builder *)WAllocator_Alloc(sizeof(DNS_Builder));
    if (builder == nullptr)
        return -2;
    int length = -2;
    if (DNS_Builder_BeginQuery(builder, buffer, MDNS_PACKET_SIZE, 0) == 0 &&
        DNS_AppendQuestion(builder, serviceType, DNS_TYPE_PTR, DNS_CLASS_IN, 0) == 0)
        length = DNS_Builder_Finish(builder);
    WAllocator_Free(builder);
    return length < 0 ? -2 : length;
}

// Returns how many copies went out whole: with three interfaces and one failing send it is 2. With
// an empty table a single copy goes out by the kernel's default route.
static int Mdns_Browser_Send4(Mdns_Browser *browser, const uint8_t *message, int length)
{
    if (Mdns_Browser_RefreshIfaces(browser))
        Mdns_Browser_JoinAll4(browser);
    struct sockaddr_in group = {};
    group.sin_family = AF_INET;
    group.sin_port = htons(MDNS_PORT);
    inet_pton(AF_INET, MDNS_GROUP4, &group.sin_addr);
    if (browser->ifaceCount == 0)
        return sendto(browser->socket4, message, (size_t)length, 0, (const struct sockaddr *)&group, sizeof(group)) ==
               length;
    int sent = 0;
    for (uint32_t i = 0; i < browser->ifaceCount; i++) {
        struct in_addr out;
        out.s_addr = browser->ifaces[i];
        // Selects the interface the next send leaves by. Without it the copies would all take the
        // same one.
        setsockopt(browser->socket4, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof(out));
        sent += sendto(browser->socket4, message, (size_t)length, 0, (const struct sockaddr *)&group,
                       sizeof(group)) == length;
    }
    return sent;
}

static int Mdns_Browser_Send6(Mdns_Browser *browser, const uint8_t *message, int length)
{
    struct sockaddr_in6 group = {};
    group.sin6_family = AF_INET6;
    group.sin6_port = htons(MDNS_PORT);
    inet_pton(AF_INET6, MDNS_GROUP6, &group.sin6_addr);
    return sendto(browser->socket6, message, (size_t)length, 0, (const struct sockaddr *)&group, sizeof(group)) ==
           length;
}

// Returns the number of datagrams sent over both families, which is 0 when no socket is open, or a
// negative code when no message could be made.
int Mdns_Browser_Query(Mdns_Browser *browser, const char *serviceType)
{
    if (browser == nullptr || serviceType == nullptr)
        return -1;
    uint8_t *message = (uint8_t *)WAllocator_Alloc(MDNS_PACKET_SIZE);
    if (message == nullptr)
        return -2;
    int length = Mdns_BuildQuery(serviceType, message);
    int sent = length;
    if (length > 0) {
        // Remembered before the first send, because answers are taken only for remembered types.
        // This also happens when the sockets are closed.
        Mdns_Browser_Remember(browser, serviceType);
        sent = 0;
        if (browser->open && browser->socket4 >= 0)
            sent += Mdns_Browser_Send4(browser, message, length);
        if (browser->open && browser->socket6 >= 0)
            sent += Mdns_Browser_Send6(browser, message, length);
    }
    WAllocator_Free(message);
    return sent;
}

/* ---- the cache ---- */

static int Mdns_Browser_FindInstance(const Mdns_Browser *browser, const char *instance)
{
    // An expiry of 0 marks a free slot throughout the cache, so such slots are skipped. Names
    // compare without regard to case, as DNS names do.
    for (uint32_t i = 0; i < MDNS_CACHE_SIZE; i++)
        if (browser->cache[i].expiry != 0 && strcasecmp(browser->cache[i].instance, instance) == 0)
            return (int)i;
    return -1;
}

// Takes the first free slot. In a full cache it returns the entry that would expire soonest, which
// the caller then overwrites; on a tie the lowest index wins.
static int Mdns_Browser_FreeSlot(const Mdns_Browser *browser)
{
    int soonest = 0;
    for (uint32_t i = 0; i < MDNS_CACHE_SIZE; i++) {
        if (browser->cache[i].expiry == 0)
            return (int)i;
        if (browser->cache[i].expiry < browser->cache[soonest].expiry)
            soonest = (int)i;
    }
    return soonest;
}

/* The entry of the instance, made when there is none: its index, or -1
 * for a name the entry cannot hold. The expiry only grows. */
static int Mdns_Browser_Touch(Mdns_Browser *browser, const char *instance, uint32_t ttl)
{
    int index = Mdns_Browser_FindInstance(browser, instance);
    if (index < 0) {
        size_t length = strlen(instance);
        if (length >= MDNS_TEXT_SIZE)
            return -1;
        index = Mdns_Browser_FreeSlot(browser);
        // Clears what an evicted entry held, so that its host, addresses and text do not show up
        // under the new name.
        memset(&browser->cache[index], 0, sizeof(browser->cache[index]));
        memcpy(browser->cache[index].instance, instance, length + 1);
    }
    MdnsBrowserEntry *entry = &browser->cache[index];
    if (ttl > MDNS_TTL_CAP)
        ttl = MDNS_TTL_CAP;
    // Stops at the largest value instead of wrapping. With now at 4294967290 and a ttl of 10 the
    // sum would wrap to 4, and the entry would look long expired.
    uint32_t expiry = browser->now > UINT32_MAX - ttl ? UINT32_MAX : browser->now + ttl;
    if (expiry > entry->expiry)
        entry->expiry = expiry;
    // A result of 0 would mark the slot as free although it holds a name, so the smallest expiry
    // in use is 1.
    if (entry->expiry == 0)
        entry->expiry = 1;
    return index;
}

static void Mdns_Browser_Forget(Mdns_Browser *browser, const char *instance)
{
    int index = Mdns_Browser_FindInstance(browser, instance);
    if (index >= 0)
        memset(&browser->cache[index], 0, sizeof(browser->cache[index]));
}

/* 1 when name is "<label(s)>.<type>". */
static int Mdns_IsInstanceOf(const char *name, const char *type)
{
    size_t length = strlen(name), typeLength = strlen(type);
    // The length test keeps the index from going below zero and demands at least one character
    // before the dot. For "Desk._http._tcp.local" and "_http._tcp.local" the lengths are 21 and
    // 16, so position 4 has to be the dot; "._http._tcp.local" has only 17 characters and is
    // refused.
    return length > typeLength + 1 && name[length - typeLength - 1] == '.' &&
           strcasecmp(name + length - typeLength, type) == 0;
}

static int Mdns_Browser_IsInstanceOfQueried(const Mdns_Browser *browser, const char *name)
{
    for (uint32_t i = 0; i < browser->queriedCount; i++)
        if (Mdns_IsInstanceOf(name, browser->queried[i]))
            return 1;
    return 0;
}

/* First walk: 1 when the record was taken. */
static int Mdns_Browser_TakeServiceRecord(Mdns_Browser *browser, const DNS_Record *record)
{
    // A PTR record is named after the service type and points to the instance, while SRV and TXT
    // records carry the instance as their own name.
    const char *instance = record->type == DNS_TYPE_PTR ? record->target : record->name;
    if (record->type == DNS_TYPE_PTR) {
        if (!Mdns_Browser_IsQueried(browser, record->name) || !Mdns_IsInstanceOf(instance, record->name))
            return 0;
    } else if (!Mdns_Browser_IsInstanceOfQueried(browser, instance)) {
        return 0;
    }
    // A ttl of 0 announces that the record is withdrawn. For PTR and SRV this drops the whole
    // entry; a TXT record is ignored, so the service itself stays listed.
    if (record->ttl == 0) {
        if (record->type == DNS_TYPE_TXT)
            return 0;
        Mdns_Browser_Forget(browser, instance);
        return 1;
    }
    // Any of the three record types can create the entry, so their order within a response does
    // not matter.
    int index = Mdns_Browser_Touch(browser, instance, record->ttl);
    if (index < 0)
        return 0;
    MdnsBrowserEntry *entry = &browser->cache[index];
    if (record->type == DNS_TYPE_SRV) {
        if (strlen(record->target) < MDNS_TEXT_SIZE)
            memcpy(entry->host, record->target, strlen(record->target) + 1);
        entry->port = record->port;
    } else if (record->type == DNS_TYPE_TXT) {
        // Longer data is cut to the size of the buffer. It is raw bytes, so readers have to use
        // txtLength and not look for a terminator.
        entry->txtLength = record->txtLength < MDNS_TXT_SIZE ? record->txtLength : MDNS_TXT_SIZE;
        memcpy(entry->txt, record->txt, entry->txtLength);
    }
    return 1;
}

/* Second walk: addresses for hosts the entries already name. */
static void Mdns_Browser_TakeAddress(Mdns_Browser *browser, const DNS_Record *record)
{
    // Does not stop at the first match, because several services can share one host. An entry
    // holds one address per family, and a later record replaces the earlier one.
    for (uint32_t i = 0; i < MDNS_CACHE_SIZE; i++) {
        MdnsBrowserEntry *entry = &browser->cache[i];
        if (entry->expiry == 0 || entry->host[0] == '\0' || strcasecmp(entry->host, record->name) != 0)
            continue;
        if (record->type == DNS_TYPE_A) {
            memcpy(entry->ipv4, record->a, 4);
            entry->hasIPv4 = 1;
        } else {
            memcpy(entry->ipv6, record->aaaa, 16);
            entry->hasIPv6 = 1;
        }
    }
}

static int Mdns_Browser_Walk(Mdns_Browser *browser, const uint8_t *datagram, uint32_t length, int addresses,
                             DNS_Record *record)
{
    DNS_Reader reader;
    int taken = 0;
    if (DNS_Query_Begin(&reader, datagram, length) != 0)
        return 0;
    // Ends as soon as the reader returns anything but 1; records taken before that point are kept.
    while (DNS_Reader_NextRecord(&reader, record) == 1) {
        uint16_t type = record->type;
        if (!addresses && (type == DNS_TYPE_PTR || type == DNS_TYPE_SRV || type == DNS_TYPE_TXT))
            taken += Mdns_Browser_TakeServiceRecord(browser, record);
        else if (addresses && (type == DNS_TYPE_A || type == DNS_TYPE_AAAA))
            Mdns_Browser_TakeAddress(browser, record);
    }
    return taken;
}

int Mdns_Browser_HandleResponse(Mdns_Browser *browser, const uint8_t *datagram, uint32_t length)
{
    if (browser == nullptr || datagram == nullptr)
        return -1;
    DNS_Record *record = (DNS_Record *)WAllocator_Alloc(sizeof(DNS_Record));
    if (record == nullptr)
        return 0;
    // Two walks are needed because an address record may stand before the SRV record that names
    // its host. In a single walk it would match no entry and be lost. The one heap record is
    // reused by both.
    int taken = Mdns_Browser_Walk(browser, datagram, length, 0, record);
    Mdns_Browser_Walk(browser, datagram, length, 1, record);
    WAllocator_Free(record);
    return taken;
}

/* ---- receiving ---- */

static uint16_t Mdns_SourcePort(const struct sockaddr_storage *from)
{
    if (from->ss_family == AF_INET)
        return ntohs(((const struct sockaddr_in *)from)->sin_port);
    if (from->ss_family == AF_INET6)
        return ntohs(((const struct sockaddr_in6 *)from)->sin6_port);
    return 0;
}

static int Mdns_Browser_DrainSocket(Mdns_Browser *browser, int fd, uint8_t *buffer)
{
    if (fd < 0)
        return 0;
    int count = 0;
    for (;;) {
        struct sockaddr_storage from;
        socklen_t fromLength = sizeof(from);
        ssize_t size = recvfrom(fd, buffer, MDNS_PACKET_SIZE, 0, (struct sockaddr *)&from, &fromLength);
        // Any receive error ends the loop, including the usual one for an empty queue. An empty
        // datagram has size 0 and does not end it.
        if (size < 0)
            return count;
        // Counts every datagram received, also those passed over below for their source port.
        count++;
        /* Responses that do not come from the mDNS port are not mDNS
         * (RFC 6762, 11): any local program could send them. */
        if (Mdns_SourcePort(&from) == MDNS_PORT)
            Mdns_Browser_HandleResponse(browser, buffer, (uint32_t)size);
    }
}

int Mdns_Browser_Poll(Mdns_Browser *browser)
{
    if (browser == nullptr || !browser->open)
        return -1;
    // Without memory nothing is read, so waiting datagrams stay queued in the sockets for a later
    // poll. One buffer does for both sockets, as each datagram is handled before the next is
    // received.
    uint8_t *buffer = (uint8_t *)WAllocator_Alloc(MDNS_PACKET_SIZE);
    if (buffer == nullptr)
        return 0;
    int count = Mdns_Browser_DrainSocket(browser, browser->socket4, buffer);
    count += Mdns_Browser_DrainSocket(browser, browser->socket6, buffer);
    WAllocator_Free(buffer);
    return count;
}

void Mdns_Browser_Tick(Mdns_Browser *browser, uint32_t now)
{
    if (browser == nullptr)
        return;
    browser->now = now;
    for (uint32_t i = 0; i < MDNS_CACHE_SIZE; i++) {
        MdnsBrowserEntry *entry = &browser->cache[i];
        // An entry ends at its expiry and not after it: one with expiry 1120 is still there at
        // 1119 and cleared at 1120. Zeroing it also frees the slot.
        if (entry->expiry != 0 && entry->expiry <= now)
            memset(entry, 0, sizeof(*entry));
    }
}

int Mdns_Browser_Count(const Mdns_Browser *browser)
{
    int count = 0;
    for (uint32_t i = 0; browser != nullptr && i < MDNS_CACHE_SIZE; i++)
        count += browser->cache[i].expiry != 0;
    return count;
}

// Counts only slots in use, in slot order: with slots 0 and 2 filled, n = 1 gives slot 2. The
// pointer leads into the cache, so a later tick or poll may clear or overwrite what it shows. A
// negative n, or one past the last entry, gives null.
const MdnsBrowserEntry *Mdns_Browser_Get(const Mdns_Browser *browser, int n)
{
    for (uint32_t i = 0; browser != nullptr && n >= 0 && i < MDNS_CACHE_SIZE; i++) {
        if (browser->cache[i].expiry == 0)
            continue;
        if (n-- == 0)
            return &browser->cache[i];
    }
    return nullptr;
}

const MdnsBrowserEntry *Mdns_Browser_FindByHost(const Mdns_Browser *browser, const char *host)
{
    // An entry has an empty host until its SRV record arrives, so an empty search text would match
    // such entries and is refused.
    if (browser == nullptr || host == nullptr || host[0] == '\0')
        return nullptr;
    for (uint32_t i = 0; i < MDNS_CACHE_SIZE; i++) {
        const MdnsBrowserEntry *entry = &browser->cache[i];
        if (entry->expiry != 0 && strcasecmp(entry->host, host) == 0)
            return entry;
    }
    return nullptr;
}
