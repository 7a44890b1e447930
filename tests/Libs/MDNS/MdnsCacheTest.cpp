/*
 * Tests what the mDNS browser remembers from responses, without opening a socket. Each fixture
 * test builds datagrams with Response, hands them to the browser through Handle and then looks at
 * the entries by index, instance or host. The browser's clock moves only when a test calls
 * Mdns_Browser_Tick, so expiry times can be checked as exact numbers. Because the fixture queries
 * the HTTP type first, instances of that type are accepted from the start.
 */
#include "Libs/MDNS/Vexa_MDNS_Browser.h"
#include "Libs/MDNS/Vexa_MDNS_Record.h"

#include "MdnsTestSupport.h"

#include <string.h>

namespace {

const char *HTTP = "_http._tcp.local";

/* A response a responder would send, built record by record. */
struct Response {
    // The builder writes into this array from the constructor on, so a Response must stay where it
    // is. The append methods return a reference for chaining; a copy's builder would still write
    // to the first object's buffer.
    uint8_t buffer[1232];
    DNS_Builder builder;
    Response() { DNS_Builder_BeginResponse(&builder, buffer, sizeof(buffer), 0); }
    Response &Ptr(const char *type, const char *instance, uint32_t ttl = 4500)
    {
        // The PTR is the one record here sent without the cache-flush bit: many instances share
        // the type's name, while the other records belong to a single owner.
        EXPECT_EQ(DNS_AppendPTR(&builder, type, instance, ttl, 0), 0);
        return *this;
    }
    Response &Srv(const char *instance, const char *host, uint16_t port, uint32_t ttl = 120)
    {
        EXPECT_EQ(DNS_AppendSRV(&builder, instance, 0, 0, port, host, ttl, 1), 0);
        return *this;
    }
    Response &Txt(const char *instance, const char *text, uint32_t ttl = 4500)
    {
        const char *strings[] = {text};
        EXPECT_EQ(DNS_AppendTXT(&builder, instance, strings, 1, ttl, 1), 0);
        return *this;
    }
    Response &A(const char *host, uint8_t last)
    {
        const uint8_t address[4] = {10, 0, 0, last};
        EXPECT_EQ(DNS_AppendA(&builder, host, address, 120, 1), 0);
        return *this;
    }
    Response &Aaaa(const char *host)
    {
        uint8_t address[16] = {0xfe, 0x80};
        address[15] = 7;
        EXPECT_EQ(DNS_AppendAAAA(&builder, host, address, 120, 1), 0);
        return *this;
    }
    Bytes Message()
    {
        int length = DNS_Builder_Finish(&builder);
        EXPECT_GT(length, 0);
        return Bytes(buffer, buffer + length);
    }
};

struct MdnsCache : ::testing::Test {
    Mdns_Browser browser;
    void SetUp() override
    {
        Mdns_Browser_Init(&browser);
        // Starts the clock at 1000, which is why the tests expect an expiry of 1000 plus the TTL.
        Mdns_Browser_Tick(&browser, 1000);
        /* Not open: the type is remembered, nothing is sent. */
        ASSERT_EQ(Mdns_Browser_Query(&browser, HTTP), 0);
    }
    // Returns the browser's count of PTR, SRV and TXT records it took. Address records are not in
    // that number, even when they fill in an entry.
    int Handle(Response &response)
    {
        Bytes message = response.Message();
        return Mdns_Browser_HandleResponse(&browser, message.data(), (uint32_t)message.size());
    }
    // Compares without regard to case, as DNS names require. The tests look an entry up again
    // after each response or tick, since either can remove it.
    const MdnsBrowserEntry *Find(const char *instance)
    {
        for (int i = 0; i < Mdns_Browser_Count(&browser); i++) {
            const MdnsBrowserEntry *entry = Mdns_Browser_Get(&browser, i);
            if (strcasecmp(entry->instance, instance) == 0)
                return entry;
        }
        return nullptr;
    }
};

TEST_F(MdnsCache, PtrSrvAndAddressMakeOneEntry)
{
    Response r;
    // The SRV comes before the address because it gives the entry its host name, and an address is
    // attached only to an entry whose host is already known.
    r.Ptr(HTTP, "Lamp._http._tcp.local").Srv("Lamp._http._tcp.local", "lamp-1.local", 80).A("LAMP-1.local", 5);
    r.Aaaa("lamp-1.local").Txt("Lamp._http._tcp.local", "gen=2");
    EXPECT_EQ(Handle(r), 3) << "PTR, SRV and TXT taken";
    ASSERT_EQ(Mdns_Browser_Count(&browser), 1);
    const MdnsBrowserEntry *e = Mdns_Browser_Get(&browser, 0);
    EXPECT_STREQ(e->instance, "Lamp._http._tcp.local");
    EXPECT_STREQ(e->host, "lamp-1.local");
    EXPECT_EQ(e->port, 80);
    ASSERT_EQ(e->hasIPv4, 1) << "host names match ignoring case";
    EXPECT_EQ(Hex(Bytes(e->ipv4, e->ipv4 + 4)), "0a000005");
    EXPECT_EQ(e->hasIPv6, 1);
    EXPECT_EQ(e->ipv6[15], 7);
    EXPECT_EQ(std::string((const char *)e->txt, e->txtLength), "\x05gen=2");
    // The longest TTL decides: 4500 from the PTR and TXT gives 5500, although the SRV alone would
    // end at 1120.
    EXPECT_EQ(e->expiry, 1000u + 4500u);
    EXPECT_EQ(Mdns_Browser_FindByHost(&browser, "Lamp-1.Local"), e);
    EXPECT_EQ(Mdns_Browser_FindByHost(&browser, ""), nullptr);
    EXPECT_EQ(Mdns_Browser_Get(&browser, 1), nullptr);
}

TEST_F(MdnsCache, AddressBeforeAnyHostIsNotStored)
{
    Response early;
    early.A("lamp-1.local", 5);
    EXPECT_EQ(Handle(early), 0);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 0) << "address records never make entries";
    Response later;
    later.Ptr(HTTP, "Lamp._http._tcp.local").Srv("Lamp._http._tcp.local", "lamp-1.local", 80);
    Handle(later);
    ASSERT_EQ(Mdns_Browser_Count(&browser), 1);
    // The early address was dropped, not held back, so the entry has none until a responder sends
    // it again.
    EXPECT_EQ(Mdns_Browser_Get(&browser, 0)->hasIPv4, 0);
}

/* Only what was asked for: anyone on the network can send to the group. */
TEST_F(MdnsCache, OnlyInstancesOfAQueriedTypeAreCached)
{
    Response r;
    r.Ptr("_ssh._tcp.local", "Box._ssh._tcp.local")          /* a type nobody asked for */
        .Srv("Box._ssh._tcp.local", "box.local", 22)
        .Txt("Box._ssh._tcp.local", "x=1")
        .Ptr(HTTP, "elsewhere.example.com")                   /* a target that is no instance of the type */
        .Ptr(HTTP, "_http._tcp.local")                        /* the type itself */
        .Srv("x_http._tcp.local", "x.local", 1);              /* no label boundary */
    EXPECT_EQ(Handle(r), 0);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 0);

    Response srvFirst;
    // The type is matched without regard to case, and no PTR is needed first to create the entry.
    srvFirst.Srv("Plug._HTTP._tcp.local", "plug.local", 8080);
    EXPECT_EQ(Handle(srvFirst), 1) << "an SRV of a queried type's instance stands on its own";
    ASSERT_NE(Find("Plug._http._tcp.local"), nullptr);
    EXPECT_EQ(Find("Plug._http._tcp.local")->port, 8080);

    ASSERT_EQ(Mdns_Browser_Query(&browser, "_shelly._tcp.local"), 0);
    Response crossed;
    // Both types have been queried by now, so this is refused only because the target does not end
    // in the PTR's own type.
    crossed.Ptr(HTTP, "Other._shelly._tcp.local");
    EXPECT_EQ(Handle(crossed), 0) << "a PTR names an instance of its own type";
    Response shelly;
    shelly.Ptr("_shelly._tcp.local", "shellyplus1-a8._shelly._tcp.local");
    EXPECT_EQ(Handle(shelly), 1);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 2);
}

TEST_F(MdnsCache, GoodbyeRemovesTheInstance)
{
    Response hello;
    hello.Ptr(HTTP, "A._http._tcp.local").Srv("A._http._tcp.local", "a.local", 80);
    hello.Ptr(HTTP, "B._http._tcp.local").Srv("B._http._tcp.local", "b.local", 80);
    hello.Ptr(HTTP, "C._http._tcp.local").Txt("C._http._tcp.local", "k=v");
    Handle(hello);
    ASSERT_EQ(Mdns_Browser_Count(&browser), 3);
    Response byePtr, byeSrv, byeTxt;
    // A TTL of 0 is a goodbye. The lower-case name must still remove the entry stored as "A".
    byePtr.Ptr(HTTP, "a._http._tcp.local", 0);
    EXPECT_EQ(Handle(byePtr), 1);
    EXPECT_EQ(Find("A._http._tcp.local"), nullptr);
    byeSrv.Srv("B._http._tcp.local", "b.local", 80, 0);
    Handle(byeSrv);
    EXPECT_EQ(Find("B._http._tcp.local"), nullptr);
    byeTxt.Txt("C._http._tcp.local", "k=v", 0);
    // The instance may still be running with its text withdrawn, so only a PTR or SRV goodbye
    // removes it.
    EXPECT_EQ(Handle(byeTxt), 0) << "a TXT goodbye alone does not end the instance";
    ASSERT_NE(Find("C._http._tcp.local"), nullptr);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 1);
    Response unknownBye;
    unknownBye.Ptr(HTTP, "Never._http._tcp.local", 0);
    Handle(unknownBye);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 1) << "a goodbye never makes an entry";
}

TEST_F(MdnsCache, TtlsAreCappedAndTheExpiryOnlyGrows)
{
    Response forever;
    forever.Ptr(HTTP, "A._http._tcp.local", 0xFFFFFFFF);
    Handle(forever);
    ASSERT_NE(Find("A._http._tcp.local"), nullptr);
    EXPECT_EQ(Find("A._http._tcp.local")->expiry, 1000u + MDNS_TTL_CAP);
    Response shorter;
    shorter.Ptr(HTTP, "A._http._tcp.local", 60);
    Handle(shorter);
    EXPECT_EQ(Find("A._http._tcp.local")->expiry, 1000u + MDNS_TTL_CAP) << "a shorter TTL does not shorten it";
    // An entry lives up to, but not including, its expiry: one second before it is still there,
    // and at that very time it is gone.
    Mdns_Browser_Tick(&browser, 1000 + MDNS_TTL_CAP - 1);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 1);
    Mdns_Browser_Tick(&browser, 1000 + MDNS_TTL_CAP);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 0);

    /* Near the end of the clock the expiry saturates instead of wrapping. */
    Mdns_Browser_Tick(&browser, UINT32_MAX - 10);
    Response late;
    // The clock stands at 4294967285, so adding 100 in 32 bits would wrap to 89 and the new entry
    // would look long expired.
    late.Ptr(HTTP, "B._http._tcp.local", 100);
    Handle(late);
    ASSERT_NE(Find("B._http._tcp.local"), nullptr);
    EXPECT_EQ(Find("B._http._tcp.local")->expiry, UINT32_MAX);
}

TEST_F(MdnsCache, SeventeenthInstanceReplacesTheSoonestToExpire)
{
    for (int i = 0; i < 16; i++) {
        Response r;
        std::string name = "Dev" + std::to_string(i) + "._http._tcp.local";
        // Dev9 expires at 1030 and the others between 1600 and 1615, so the one to be replaced is
        // neither the first nor the last added.
        r.Ptr(HTTP, name.c_str(), i == 9 ? 30 : 600 + (uint32_t)i);
        Handle(r);
    }
    ASSERT_EQ(Mdns_Browser_Count(&browser), 16);
    Response r;
    r.Ptr(HTTP, "New._http._tcp.local", 100);
    Handle(r);
    EXPECT_EQ(Mdns_Browser_Count(&browser), 16);
    EXPECT_EQ(Find("Dev9._http._tcp.local"), nullptr);
    ASSERT_NE(Find("New._http._tcp.local"), nullptr);
    // The newcomer is stored although, at 1100, it will expire before all the entries that were
    // kept.
    EXPECT_EQ(Find("New._http._tcp.local")->expiry, 1100u);
    EXPECT_NE(Find("Dev0._http._tcp.local"), nullptr);
}

/* The second record's owner name is a pointer loop: the first record is
 * kept, nothing after the loop is read. */
TEST_F(MdnsCache, PointerLoopEndsTheDatagramAtThatRecord)
{
    Response r;
    r.Ptr(HTTP, "A._http._tcp.local");
    Bytes message = r.Message();
    // The next byte goes to this offset, 44 here, so the pointer C0 2C refers to itself. A single
    // byte can hold the offset because the message is still short.
    size_t loopAt = message.size();
    message.push_back(0xC0);
    message.push_back((uint8_t)loopAt);
    // The rest of the record is well formed: type PTR, class IN, TTL 4500 and two data bytes. Only
    // the name can end the reading.
    Bytes rest = FromHex("000c00010000119400020000");
    message.insert(message.end(), rest.begin(), rest.end());
    Response tail;
    tail.Ptr(HTTP, "B._http._tcp.local");
    Bytes tailMessage = tail.Message();
    // Leaves out the tail's 12-byte header. Its pointer to offset 12 would still be right, since
    // both messages have the type name there.
    message.insert(message.end(), tailMessage.begin() + 12, tailMessage.end());
    // Byte 7 is the low byte of the answer count. Without raising it, the B record would be missed
    // merely for not being counted, which would prove nothing about the loop.
    message[7] = 3;     /* three answers */
    EXPECT_EQ(Mdns_Browser_HandleResponse(&browser, message.data(), (uint32_t)message.size()), 1);
    EXPECT_NE(Find("A._http._tcp.local"), nullptr);
    EXPECT_EQ(Find("B._http._tcp.local"), nullptr);
    EXPECT_EQ(Mdns_Browser_HandleResponse(&browser, nullptr, 0), -1);
    // A datagram too short to be a message is ignored with 0 records taken, whereas a null pointer
    // is a caller's error.
    EXPECT_EQ(Mdns_Browser_HandleResponse(&browser, message.data(), 5), 0) << "shorter than a header";
}

TEST(MdnsBrowserRecord, ClosedBrowserAnswersItsCodes)
{
    Mdns_Browser browser;
    Mdns_Browser_Init(&browser);
    EXPECT_EQ(browser.socket4, -1);
    EXPECT_EQ(browser.socket6, -1);
    // Polling needs an open browser, but a query does not: in the fixture the same call on a
    // closed one returns 0 and stores the type.
    EXPECT_EQ(Mdns_Browser_Poll(&browser), -1);
    EXPECT_EQ(Mdns_Browser_Query(&browser, nullptr), -1);
    EXPECT_EQ(Mdns_Browser_Query(nullptr, HTTP), -1);
    // A name the builder would refuse, here with an empty label, has its own code apart from the
    // -1 for null arguments.
    EXPECT_EQ(Mdns_Browser_Query(&browser, "bad..name"), -2);
    EXPECT_EQ(Mdns_Browser_OpenSocket(nullptr), -1);
    EXPECT_EQ(Mdns_Browser_Count(nullptr), 0);
    // Closing a browser that was never opened is allowed and leaves it closed.
    Mdns_Browser_CloseSocket(&browser);
    EXPECT_EQ(browser.open, 0);
}

} // namespace
