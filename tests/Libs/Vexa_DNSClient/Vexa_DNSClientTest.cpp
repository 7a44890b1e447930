/*
 * Tests the DNS client against a resolver that the test plays by hand on loopback, and at the end
 * against a real dnsmasq. A typical case resolves a name, takes the query from the resolver's
 * socket, sends back bytes built by the test's own wire writer, makes one worker step and resolves
 * again to see what the cache holds. Time is the test clock's, so expiry and time-outs are reached
 * by moving it. The client is a single global instance, and cases that use one name repeatedly
 * dispose and initialize it in between.
 */
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/Vexa_DNSClient/Vexa_DNSClient.h"

#include "LogCapture.h"
#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/* The test's own DNS wire writer, kept apart from the client's. */
struct Wire {
    // The message so far. Its size is also the offset of the next byte, from which compression
    // pointers are worked out.
    Bytes b;
    Wire &U16(uint16_t v)
    {
        // Network byte order: 0x8180 is appended as 0x81, 0x80.
        b.push_back((uint8_t)(v >> 8));
        b.push_back((uint8_t)v);
        return *this;
    }
    Wire &U32(uint32_t v) { return U16((uint16_t)(v >> 16)).U16((uint16_t)v); }
    Wire &Name(const std::string &name)
    {
        size_t start = 0;
        while (start < name.size()) {
            size_t dot = name.find('.', start);
            if (dot == std::string::npos)
                dot = name.size();
            // Each label follows its length, and a zero ends the name: "svc.test" becomes 3 s v c
            // 4 t e s t 0. Label lengths are not checked here, so names passed in must keep within
            // 63 characters a label.
            b.push_back((uint8_t)(dot - start));
            b.insert(b.end(), name.begin() + (long)start, name.begin() + (long)dot);
            start = dot + 1;
        }
        b.push_back(0);
        return *this;
    }
    Wire &Raw(const Bytes &bytes)
    {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

// One answer record. The data is written as it stands, with its length taken from its size, so a
// test can build an A record of six bytes. The types used are 1 for A, 5 for CNAME and 28 for
// AAAA.
struct Record {
    std::string name;
    uint16_t type;
    uint32_t ttl;
    Bytes data;
};

Bytes A(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    return {a, b, c, d};
}

Bytes NameData(const std::string &name)
{
    return Wire().Name(name).b;
}

Bytes Response(uint16_t id, const std::string &question, const std::vector<Record> &records, uint16_t qtype = 1)
{
    Wire w;
    // Flags 0x8180 mark a response without error, with recursion desired and available. The counts
    // follow: one question, the answers, and no authority or additional records.
    w.U16(id).U16(0x8180).U16(1).U16((uint16_t)records.size()).U16(0).U16(0);
    w.Name(question).U16(qtype).U16(1);
    for (const Record &r : records)
        w.Name(r.name).U16(r.type).U16(1).U32(r.ttl).U16((uint16_t)r.data.size()).Raw(r.data);
    return w.b;
}

/* A resolver the test plays by hand on 127.0.0.1. */
struct FakeResolver {
    int fd = -1;
    uint16_t port = 0;
    // The sender of the last query, filled in by Take. Send answers to this address, so a query
    // has to be taken first, or the address be copied from another resolver.
    struct sockaddr_in client;

    FakeResolver()
    {
        fd = Peers_BindLoopback(SOCK_DGRAM, &port);
        memset(&client, 0, sizeof(client));
    }
    ~FakeResolver() { close(fd); }

    /* The next query, or an empty one when none arrives within ms. */
    Bytes Take(int ms = 200)
    {
        struct pollfd p = {fd, POLLIN, 0};
        // A time-out and a failed poll both count as no query.
        if (poll(&p, 1, ms) <= 0)
            return {};
        uint8_t buf[2048];
        socklen_t len = sizeof(client);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr *)&client, &len);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }
    void Send(const Bytes &datagram)
    {
        sendto(fd, datagram.data(), datagram.size(), 0, (struct sockaddr *)&client, sizeof(client));
    }
};

uint16_t IdOf(const Bytes &query)
{
    // The id is the first two bytes in network order; the query must hold at least those.
    return (uint16_t)(query[0] << 8 | query[1]);
}

std::string Dotted(uint32_t address)
{
    struct in_addr a;
    a.s_addr = htonl(address);
    return inet_ntoa(a);
}

// Fixture with a client that asks the fake resolver. The resolver is a member and therefore bound
// before SetUp passes its port on. The log is captured for the whole test, over all the rows of a
// table.
struct DnsTest : ::testing::Test {
    TestClock clock;
    LogCapture log;
    FakeResolver resolver;

    void SetUp() override
    {
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, resolver.port), 0);
    }
    void TearDown() override
    {
        Vexa_DNSClient_Dispose();
        StateMachineWorker_Dispose();
    }
    /* One worker step at the test clock's time; a datagram sent on loopback
     * is queued before sendto returns. */
    void Step(uint64_t advance = Vexa_DNSClient_WORK_INTERVAL_MS)
    {
        // Moves the clock first and then calls the client's work directly, so a step also runs
        // while the task is suspended.
        clock.Advance(advance);
        Vexa_DNSClient_Work(g_Vexa_DNSClient->task, clock.mono);
    }
    int Resolve(const std::string &host, std::string *address = nullptr)
    {
        // Starts at 0, so a result without an address comes back as an empty text.
        uint32_t a = 0;
        int result = Vexa_DNSClient_Resolve(host.c_str(), &a);
        if (address)
            *address = a ? Dotted(a) : "";
        return result;
    }
    /* Resolve once, answer the query it sent with records. */
    Bytes Ask(const std::string &host)
    {
        // Sends and takes the query only; the reply is up to the caller. The name must not be in
        // the cache with a valid address, or the result would not be pending.
        EXPECT_EQ(Resolve(host), DNSResolve_Pending);
        Bytes query = resolver.Take();
        EXPECT_FALSE(query.empty()) << host;
        return query;
    }
    Vexa_DNSClientItem *Entry(const std::string &host)
    {
        for (Vexa_DNSClientItem &item : g_Vexa_DNSClient->items)
            if (item.host && host == item.host)
                return &item;
        return nullptr;
    }
};

TEST_F(DnsTest, LocalNamesAndAddressTextsAnswerWithoutAQuery)
{
    struct {
        const char *host;
        const char *address;
    } cases[] = {{"localhost", "127.0.0.1"}, {"192.168.1.10", "192.168.1.10"}, {"10.0.0.255", "10.0.0.255"}};
    for (auto &c : cases) {
        std::string address;
        EXPECT_EQ(Resolve(c.host, &address), DNSResolve_Valid) << c.host;
        EXPECT_EQ(address, c.address);
    }
    // Proving that nothing was sent costs the full wait, hence 50 ms here and not the default 200.
    EXPECT_TRUE(resolver.Take(50).empty());
}

TEST_F(DnsTest, FirstResolveSendsOneAQueryAndWaitsWithoutSendingAgain)
{
    Bytes query = Ask("www.example.com");
    // The id is random and is copied from the query; the rest must match byte for byte: recursion
    // desired, one question, no records, type A, class IN.
    Bytes expected = Wire().U16(IdOf(query)).U16(0x0100).U16(1).U16(0).U16(0).U16(0)
                         .Name("www.example.com").U16(1).U16(1).b;
    EXPECT_EQ(query, expected);

    EXPECT_EQ(Resolve("www.example.com"), DNSResolve_Pending);
    Step();
    EXPECT_EQ(Resolve("www.example.com"), DNSResolve_Pending);
    EXPECT_TRUE(resolver.Take(50).empty());
}

/* A forger who saw no query has to guess both; a counter or the kernel's
 * first choice of port would hand them over. */
TEST_F(DnsTest, QueryIdsAndSourcePortAreDrawnAtRandom)
{
    std::vector<uint16_t> ids;
    // None of the twelve is answered, so all are pending together and their ids must differ.
    for (int i = 0; i < 12; i++)
        ids.push_back(IdOf(Ask("host" + std::to_string(i) + ".test")));
    int consecutive = 0;
    for (size_t i = 1; i < ids.size(); i++)
        consecutive += ids[i] == (uint16_t)(ids[i - 1] + 1);
    EXPECT_LT(consecutive, 3);
    EXPECT_EQ(std::set<uint16_t>(ids.begin(), ids.end()).size(), ids.size()) << "no two pending queries share an id";
    // The dynamic port range begins at 49152.
    EXPECT_GE(ntohs(resolver.client.sin_port), 49152);
}

TEST_F(DnsTest, AnswerBecomesTheAddressForItsTtlWithATenSecondFloor)
{
    struct {
        uint32_t ttl;
        uint64_t keptMs;
    } cases[] = {{0, 10000}, {9, 10000}, {30, 30000}, {0x80000000u, 10000}};
    for (auto &c : cases) {
        // A name of its own for each row, so the entries of earlier rows do not interfere.
        std::string host = "ttl" + std::to_string(c.ttl) + ".test";
        Bytes query = Ask(host);
        resolver.Send(Response(IdOf(query), host, {{host, 1, c.ttl, A(10, 0, 0, 7)}}));
        Step();
        uint64_t answeredAt = clock.mono;
        std::string address;
        EXPECT_EQ(Resolve(host, &address), DNSResolve_Valid) << host;
        EXPECT_EQ(address, "10.0.0.7");
        // The limit is exact: with a TTL of 30 the address is valid 29999 ms after the answer and
        // expired at 30000.
        clock.SetMono(answeredAt + c.keptMs - 1);
        EXPECT_EQ(Resolve(host), DNSResolve_Valid) << host;
        clock.SetMono(answeredAt + c.keptMs);
        EXPECT_EQ(Resolve(host), DNSResolve_Pending) << host << ": expired, asked again";
        // Takes the renewed query off the socket; otherwise the next row's Ask would read it in
        // place of its own and answer with the wrong id.
        EXPECT_FALSE(resolver.Take().empty());
    }
}

/* Which answers are taken: the chain from the asked name through its
 * CNAMEs to an A record; everything else leaves the query pending. */
TEST_F(DnsTest, AnswerIsTakenOnlyWhenItAnswersTheQuery)
{
    const std::string h = "svc.test";
    struct Case {
        const char *what;
        std::vector<Record> records;
        const char *address;    /* "" the query stays pending */
        // The TTL the entry must keep, the shortest along the chain: 20, 300 and 60 give 20. Rows
        // that stay pending do not use it.
        uint32_t ttl;
    } cases[] = {
        {"A first", {{h, 1, 60, A(10, 1, 1, 1)}}, "10.1.1.1", 60},
        {"CNAME then A", {{h, 5, 300, NameData("real.test")}, {"real.test", 1, 60, A(10, 1, 1, 2)}}, "10.1.1.2", 60},
        {"chain of two, shortest TTL",
         {{h, 5, 20, NameData("mid.test")}, {"mid.test", 5, 300, NameData("end.test")}, {"end.test", 1, 60, A(10, 1, 1, 3)}},
         "10.1.1.3", 20},
        {"name in other case", {{"SVC.Test", 1, 60, A(10, 1, 1, 4)}}, "10.1.1.4", 60},
        {"A of an unrelated name before ours", {{"other.test", 1, 60, A(6, 6, 6, 6)}, {h, 1, 60, A(10, 1, 1, 5)}},
         "10.1.1.5", 60},
        {"A of an unrelated name only", {{"other.test", 1, 60, A(6, 6, 6, 6)}}, "", 0},
        {"CNAME without its A", {{h, 5, 60, NameData("real.test")}}, "", 0},
        {"AAAA only", {{h, 28, 60, Bytes(16, 1)}}, "", 0},
        {"A of six bytes, then a good one", {{h, 1, 60, Bytes(6, 9)}, {h, 1, 60, A(10, 1, 1, 6)}}, "10.1.1.6", 60},
        {"no answers", {}, "", 0},
    };
    for (const Case &c : cases) {
        Bytes query = Ask(h);
        resolver.Send(Response(IdOf(query), h, c.records));
        Step();
        std::string address;
        int result = Resolve(h, &address);
        if (*c.address) {
            EXPECT_EQ(result, DNSResolve_Valid) << c.what;
            EXPECT_EQ(address, c.address) << c.what;
            EXPECT_EQ(Entry(h)->ttl, c.ttl) << c.what;
        } else {
            EXPECT_EQ(result, DNSResolve_Pending) << c.what;
        }
        // Every row asks the same name, so the cache has to be emptied or the next Ask would find
        // this row's entry.
        Vexa_DNSClient_Dispose();
        ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, resolver.port), 0);
    }
    // Left by the row with the six-byte A record, whose bad record is passed over for the good one
    // behind it.
    EXPECT_TRUE(log.Has("Vexa_DNSClient: Warning! Wrong A type answer data length! > 6"));
}

TEST_F(DnsTest, ForgedOrBrokenDatagramsAreIgnored)
{
    const std::string h = "svc.test";
    struct Case {
        const char *what;
        // Builds the datagram once the query's id is known. In most rows the id is right, so that
        // only the flaw named by the row can cause the refusal.
        Bytes (*make)(uint16_t id, const std::string &h);
    } cases[] = {
        {"wrong id", [](uint16_t id, const std::string &h) { return Response((uint16_t)(id + 1), h, {{h, 1, 60, A(6, 6, 6, 6)}}); }},
        {"other question", [](uint16_t id, const std::string &h) { return Response(id, "evil.test", {{h, 1, 60, A(6, 6, 6, 6)}}); }},
        {"question of type AAAA", [](uint16_t id, const std::string &h) { return Response(id, h, {{h, 1, 60, A(6, 6, 6, 6)}}, 28); }},
        {"no question", [](uint16_t id, const std::string &h) {
             (void)h;
             // The question count is 0 and the answer follows the header directly, with the right
             // id and name.
             return Wire().U16(id).U16(0x8180).U16(0).U16(1).U16(0).U16(0).Name("svc.test").U16(1).U16(1).U32(60)
                 .U16(4).Raw(A(6, 6, 6, 6)).b;
         }},
        {"cut in its answer", [](uint16_t id, const std::string &h) {
             Bytes b = Response(id, h, {{h, 1, 60, A(6, 6, 6, 6)}});
             // The record still announces four bytes of address, but two are left.
             b.resize(b.size() - 2);
             return b;
         }},
        {"record data length past the end", [](uint16_t id, const std::string &h) {
             Bytes b = Response(id, h, {{h, 1, 60, A(6, 6, 6, 6)}});
             // The last four bytes are the address and the two before them its length, so this is
             // the low byte of the length: 4 becomes 0x40, 64 bytes where four remain.
             b[b.size() - 5] = 0x40;
             return b;
         }},
        {"answer name is a pointer loop", [](uint16_t id, const std::string &h) {
             Bytes b = Wire().U16(id).U16(0x8180).U16(1).U16(1).U16(0).U16(0).Name(h).U16(1).U16(1).b;
             // The offset at which the answer's name will stand: 12 bytes of header, 10 of name
             // and 4 of type and class make 26. The pointer 0xC01A placed there leads to itself,
             // and a reader that followed it without a limit would never finish.
             uint16_t self = (uint16_t)b.size();
             return Wire().Raw(b).U16((uint16_t)(0xC000 | self)).U16(1).U16(1).U32(60).U16(4).Raw(A(6, 6, 6, 6)).b;
         }},
        {"shorter than a header", [](uint16_t id, const std::string &h) {
             (void)h;
             return Bytes{(uint8_t)(id >> 8), (uint8_t)id, 0x81, 0x80};
         }},
    };
    for (const Case &c : cases) {
        Bytes query = Ask(h);
        resolver.Send(c.make(IdOf(query), h));
        Step();
        // Pending and not failed: a bad datagram must not end the query, since the right answer
        // may still come.
        EXPECT_EQ(Resolve(h), DNSResolve_Pending) << c.what;
        Vexa_DNSClient_Dispose();
        ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, resolver.port), 0);
    }

    /* The right answer from another port of the same machine. */
    Bytes query = Ask(h);
    // Has a socket and port of its own; with the client's address copied over, its answer reaches
    // the client with the right id and question. Only the source port is wrong.
    FakeResolver other;
    other.client = resolver.client;
    other.Send(Response(IdOf(query), h, {{h, 1, 60, A(6, 6, 6, 6)}}));
    Step();
    EXPECT_EQ(Resolve(h), DNSResolve_Pending);
    EXPECT_EQ(g_Vexa_DNSClient->resolver.sin_port, htons(resolver.port)) << "a reception never moves the resolver";
    // The same query is still open and takes the answer from the real resolver, which shows that
    // the forged one neither ended nor changed it.
    resolver.Send(Response(IdOf(query), h, {{h, 1, 60, A(10, 2, 2, 2)}}));
    Step();
    std::string address;
    EXPECT_EQ(Resolve(h, &address), DNSResolve_Valid);
    EXPECT_EQ(address, "10.2.2.2");
}

TEST_F(DnsTest, CompressedNamesInAnswersResolve)
{
    const std::string h = "www.example.test";
    Bytes query = Ask(h);
    Wire w;
    w.U16(IdOf(query)).U16(0x8180).U16(1).U16(2).U16(0).U16(0).Name(h).U16(1).U16(1);
    /* www.example.test CNAME cdn.example.test, both by pointers into the question */
    w.U16(0xC00C).U16(5).U16(1).U32(60).U16(6).Raw({3, 'c', 'd', 'n', 0xC0, 16});
    // The CNAME's data is the last six bytes so far and starts at offset 46. The next record's
    // name is thus 0xC02E, a pointer to a name that itself ends in a pointer.
    uint16_t cdnAt = (uint16_t)(w.b.size() - 6);
    w.U16((uint16_t)(0xC000 | cdnAt)).U16(1).U16(1).U32(60).U16(4).Raw(A(10, 3, 3, 3));
    resolver.Send(w.b);
    Step();
    std::string address;
    EXPECT_EQ(Resolve(h, &address), DNSResolve_Valid);
    EXPECT_EQ(address, "10.3.3.3");
}

/* After its TTL an entry is asked again; while that query is out and after
 * it failed, the old address is handed on rather than none. */
TEST_F(DnsTest, RefreshThatTimesOutKeepsTheOldAddressAsStale)
{
    const std::string h = "svc.test";
    Bytes query = Ask(h);
    resolver.Send(Response(IdOf(query), h, {{h, 1, 30, A(10, 4, 4, 4)}}));
    Step();
    // Exactly the TTL, so the next resolve finds the entry expired and sends the refresh.
    clock.Advance(30000);
    EXPECT_EQ(Resolve(h), DNSResolve_Pending);
    uint64_t refreshSentAt = clock.mono;
    // Takes the refresh off the socket without an answer, so that the query taken further down is
    // the new one.
    EXPECT_FALSE(resolver.Take().empty());

    while (clock.mono < refreshSentAt + Vexa_DNSClient_QUERY_TIMEOUT_MS)
        Step();
    EXPECT_EQ(Entry(h)->stale, 1);
    std::string address;
    // After the failed refresh the old address counts as valid for a while, and only the entry's
    // stale mark shows its age.
    EXPECT_EQ(Resolve(h, &address), DNSResolve_Valid);
    EXPECT_EQ(address, "10.4.4.4");

    // 30 seconds after the refresh was sent that time is over. Resolve asks anew, but returns
    // stale with the old address where a name without one would be pending.
    clock.SetMono(refreshSentAt + 30000);
    address.clear();
    EXPECT_EQ(Resolve(h, &address), DNSResolve_Stale);
    EXPECT_EQ(address, "10.4.4.4");
    Bytes again = resolver.Take();
    ASSERT_FALSE(again.empty());
    resolver.Send(Response(IdOf(again), h, {{h, 1, 30, A(10, 5, 5, 5)}}));
    Step();
    EXPECT_EQ(Resolve(h, &address), DNSResolve_Valid);
    EXPECT_EQ(address, "10.5.5.5");
    EXPECT_EQ(Entry(h)->stale, 0);
}

TEST_F(DnsTest, UnansweredNameFailsAfterTenSecondsAndIsFreedTenSecondsLater)
{
    Ask("gone.test");
    uint64_t sentAt = clock.mono;
    // Stops one step short of the time-out, so the entry is still pending here and the single step
    // after the loop makes it fail.
    while (clock.mono + Vexa_DNSClient_WORK_INTERVAL_MS < sentAt + Vexa_DNSClient_QUERY_TIMEOUT_MS)
        Step();
    EXPECT_EQ(Entry("gone.test")->state, Vexa_DNSClientItem_Pending);
    Step();
    EXPECT_EQ(Entry("gone.test")->state, Vexa_DNSClientItem_Failed);
    uint64_t failedAt = clock.mono;
    EXPECT_EQ(g_Vexa_DNSClient->task->suspendUntilMono, 0u) << "a failed entry keeps the task awake";
    // The failed entry stays for its keep time and is then freed. Its timing depends on the
    // worker, so the task may only sleep once the entry is gone.
    while (clock.mono < failedAt + Vexa_DNSClient_FAILED_KEEP_MS)
        Step();
    EXPECT_EQ(Entry("gone.test"), nullptr);
    EXPECT_EQ(g_Vexa_DNSClient->task->suspendUntilMono, STATEMACHINE_SUSPEND_FOREVER)
        << "nothing outstanding: asleep until the next query";

    EXPECT_EQ(Resolve("gone.test"), DNSResolve_Pending);
    EXPECT_EQ(g_Vexa_DNSClient->task->suspendUntilMono, 0u) << "a sent query wakes the task";
}

TEST_F(DnsTest, FullCacheMakesRoomFromItsOldestEntry)
{
    for (int i = 0; i < Vexa_DNSClient_CACHE_SIZE; i++) {
        std::string host = "h" + std::to_string(i) + ".test";
        Bytes query = Ask(host);
        // The TTL of an hour keeps the entries valid while the cache fills, so the one that goes
        // does so for its age. Each is answered one step after the last, which makes h0 the
        // oldest.
        resolver.Send(Response(IdOf(query), host, {{host, 1, 3600, A(10, 6, 0, (uint8_t)i)}}));
        Step();
        ASSERT_EQ(Resolve(host), DNSResolve_Valid) << host;
    }
    EXPECT_EQ(Resolve("new.test"), DNSResolve_Pending);
    EXPECT_FALSE(resolver.Take().empty());
    EXPECT_EQ(Entry("h0.test"), nullptr) << "the oldest answer went";
    std::string address;
    // Only one slot was needed, so the second oldest must still be there.
    EXPECT_EQ(Resolve("h1.test", &address), DNSResolve_Valid);
    EXPECT_EQ(address, "10.6.0.1");
}

TEST_F(DnsTest, PendingQueriesAreNeverEvicted)
{
    // The clock stands still here, so none of the queries times out and every slot stays pending.
    for (int i = 0; i < Vexa_DNSClient_CACHE_SIZE; i++)
        Ask("p" + std::to_string(i) + ".test");
    EXPECT_EQ(Resolve("one-too-many.test"), DNSResolve_Failed);
    EXPECT_TRUE(resolver.Take(50).empty());
}

TEST_F(DnsTest, NamesThatCannotBeAskedFailWithoutAQuery)
{
    // An empty name, and names with an empty label in the middle, at the start or at the end; a
    // trailing dot is refused as well.
    const char *names[] = {
        "", "a..b", ".lead.test", "trail.test.",
    };
    for (const char *name : names)
        EXPECT_EQ(Resolve(name), DNSResolve_Failed) << "\"" << name << "\"";
    EXPECT_EQ(Resolve(std::string(64, 'x') + ".test"), DNSResolve_Failed) << "64-character label";
    EXPECT_EQ(Resolve(std::string(63, 'x') + ".test"), DNSResolve_Pending) << "63 characters are fine";
    // Taken off the socket so that the last check, which expects no query, does not see it.
    EXPECT_FALSE(resolver.Take().empty());
    std::string longName;
    // Adds nine characters at a time up to 261 and cuts back to 255. That leaves 28 whole labels
    // and "abc", with no dot at the end and no label over eight characters, so the total length
    // alone is the reason to refuse.
    while (longName.size() < 255)
        longName += "abcdefgh.";
    longName.resize(255);
    EXPECT_EQ(Resolve(longName), DNSResolve_Failed) << "255 characters";
    EXPECT_TRUE(resolver.Take(50).empty());
}

// The client is not initialized here, so a name that needs a query fails at once. The comparison
// with INADDR_LOOPBACK also shows that addresses come back in host order.
TEST(DnsWithoutResolver, NamesFailAndLocalNamesStillAnswer)
{
    uint32_t address = 0;
    EXPECT_EQ(Vexa_DNSClient_Resolve("example.test", &address), DNSResolve_Failed);
    EXPECT_EQ(Vexa_DNSClient_Resolve("localhost", &address), DNSResolve_Valid);
    EXPECT_EQ(address, INADDR_LOOPBACK);
}

/* dnsmasq as the resolver: its A records and a CNAME chain, encoded by a
 * real server with its own compression. */
TEST(DnsAgainstDnsmasq, ResolvesARecordsAndCnameChains)
{
    Dnsmasq dnsmasq;
    ASSERT_TRUE(dnsmasq.Start({"--host-record=target.test,10.9.8.7", "--address=/plain.test/10.1.2.3",
                               "--cname=alias.test,mid.test", "--cname=mid.test,target.test", "--local-ttl=60"},
                              "plain.test"));
    TestClock clock;
    ASSERT_EQ(StateMachineWorker_Initialize(), 0);
    ASSERT_EQ(Vexa_DNSClient_Initialize(INADDR_LOOPBACK, dnsmasq.port), 0);
    struct {
        const char *host;
        const char *address;
    } cases[] = {{"plain.test", "10.1.2.3"}, {"alias.test", "10.9.8.7"}, {"target.test", "10.9.8.7"}};
    // Sends all three queries before any answer is read. Passing null for the address is allowed.
    for (auto &c : cases)
        EXPECT_EQ(Vexa_DNSClient_Resolve(c.host, nullptr), DNSResolve_Pending) << c.host;
    std::vector<int> results(3, DNSResolve_Pending);
    // A real server answers in real time, so the limit is three real seconds, while the test clock
    // moves one work interval a round to drive the client.
    uint64_t until = Peers_RealMs() + 3000;
    uint32_t addresses[3] = {0, 0, 0};
    while (Peers_RealMs() < until && (results[0] != 2 || results[1] != 2 || results[2] != 2)) {
        clock.Advance(Vexa_DNSClient_WORK_INTERVAL_MS);
        Vexa_DNSClient_Work(g_Vexa_DNSClient->task, clock.mono);
        for (int i = 0; i < 3; i++)
            results[i] = Vexa_DNSClient_Resolve(cases[i].host, &addresses[i]);
        // Gives the server time to answer between the rounds.
        usleep(2000);
    }
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(results[i], DNSResolve_Valid) << cases[i].host;
        EXPECT_EQ(Dotted(addresses[i]), cases[i].address) << cases[i].host;
    }
    Vexa_DNSClient_Dispose();
    StateMachineWorker_Dispose();
}

}  // namespace
