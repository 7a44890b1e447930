/*
 * Drives the mDNS browser over real multicast sockets inside a network namespace and checks what
 * it sends, which records it keeps and when it drops them. The fixture enters the namespace, or
 * skips the test, and sets the browser's clock to 100. Each test then opens the browser's sockets,
 * sends a query and polls until the expected entry appears or goes. The other side is played by
 * the fixture's own sockets or by a python zeroconf process, steered through a stop file and the
 * lines it prints.
 */
#include "Libs/MDNS/Vexa_MDNS_Browser.h"
#include "Libs/MDNS/Vexa_MDNS_Record.h"

#include "MdnsTestSupport.h"
#include "TestNetwork.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char *HTTP = "_http._tcp.local";

struct MdnsNet : ::testing::Test {
    Mdns_Browser browser;
    std::vector<int> sockets;

    void SetUp() override
    {
        if (TestNetwork_EnterNamespace() != 0)
            GTEST_SKIP() << TEST_NETWORK_SKIP_MESSAGE;
        Mdns_Browser_Init(&browser);
        Mdns_Browser_Tick(&browser, 100);
    }
    void TearDown() override
    {
        Mdns_Browser_CloseSocket(&browser);
        for (int fd : sockets)
            close(fd);
    }
    /* A socket of the test on the mDNS port (or an ephemeral one), in the
     * IPv4 group. */
    int Socket(bool mdnsPort)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        int on = 1;
        // The browser and the test both bind port 5353 in one namespace. Without these options the
        // second bind would fail.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_port = htons(mdnsPort ? 5353 : 0);
        EXPECT_EQ(bind(fd, (sockaddr *)&any, sizeof(any)), 0);
        ip_mreq m = {};
        inet_pton(AF_INET, "224.0.0.251", &m.imr_multiaddr);
        EXPECT_EQ(setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof(m)), 0);
        // The checks above are non-fatal, so the descriptor is recorded even when one of them
        // fails and TearDown still closes it.
        sockets.push_back(fd);
        return fd;
    }
    static void SendToGroup(int fd, const Bytes &message)
    {
        sockaddr_in group = {};
        group.sin_family = AF_INET;
        group.sin_port = htons(5353);
        inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
        // The datagram leaves from the port fd is bound to, which is what the port test varies.
        // ASSERT_EQ returns from the function, so this helper has to be void.
        ASSERT_EQ(sendto(fd, message.data(), message.size(), 0, (sockaddr *)&group, sizeof(group)),
                  (ssize_t)message.size());
    }
    /* Polls the browser until the test holds or the peer had 30 s: zeroconf
     * under a loaded machine can take seconds to send its goodbye. */
    int reads = 0;      /* datagrams the last poll read */
    // Polls before it tests, so data already queued counts on the first turn. 1500 turns of at
    // most 20 ms make the 30 s; a datagram on the IPv4 socket ends a wait early. Each turn
    // overwrites reads, so a caller that wants a total must add it up in done.
    template <typename Done> bool PollUntil(Done done)
    {
        for (int i = 0; i < 1500; i++) {
            reads = Mdns_Browser_Poll(&browser);
            if (done())
                return true;
            struct pollfd p = {browser.socket4, POLLIN, 0};
            poll(&p, 1, 20);
        }
        return false;
    }
    const MdnsBrowserEntry *Find(const char *instance)
    {
        for (int i = 0; i < Mdns_Browser_Count(&browser); i++)
            if (strcasecmp(Mdns_Browser_Get(&browser, i)->instance, instance) == 0)
                return Mdns_Browser_Get(&browser, i);
        return nullptr;
    }
};

/* Loopback is the namespace's only interface and is never in the table, so
 * the query goes once on the default IPv4 interface and once over IPv6. */
TEST_F(MdnsNet, QueryGoesOutOnceOnEachFamily)
{
    // The listener joins the group before the query goes out, because multicast is not kept for
    // later members.
    int listener = Socket(true);
    ASSERT_EQ(Mdns_Browser_OpenSocket(&browser), 0);
    ASSERT_GE(browser.socket4, 0);
    EXPECT_EQ(Mdns_Browser_OpenSocket(&browser), 0) << "already open";
    EXPECT_EQ(browser.ifaceCount, 0u);
    int sent = Mdns_Browser_Query(&browser, HTTP);
    // socket6 may stay negative where IPv6 is not available, and then only the IPv4 datagram
    // counts.
    EXPECT_EQ(sent, browser.socket6 >= 0 ? 2 : 1);
    uint8_t datagram[1500];
    struct pollfd p = {listener, POLLIN, 0};
    poll(&p, 1, 1000);
    ssize_t n = recv(listener, datagram, sizeof(datagram), 0);
    // 12 bytes of header, 18 of name (1+5 for _http, 1+4 for _tcp, 1+5 for local, 1 for the end)
    // and 4 of type and class make 34.
    ASSERT_EQ(n, 34);
    EXPECT_EQ(Hex(Bytes(datagram, datagram + n)),
              "000000000001000000000000055f68747470045f746370056c6f63616c00000c0001");
    // The socket is non-blocking, so with nothing queued recv fails at once instead of hanging the
    // test.
    EXPECT_LT(recv(listener, datagram, sizeof(datagram), 0), 0) << "one IPv4 datagram";
    struct pollfd own = {browser.socket4, POLLIN, 0};
    poll(&own, 1, 1000);
    EXPECT_GE(Mdns_Browser_Poll(&browser), 1) << "our own query comes back and is read";
    EXPECT_EQ(Mdns_Browser_Count(&browser), 0);
}

TEST_F(MdnsNet, FindsWhatZeroconfAnnouncesAndDropsItOnGoodbye)
{
    ASSERT_EQ(Mdns_Browser_OpenSocket(&browser), 0);
    TempDir dir;
    std::string stop = dir.File("stop");
    std::string command = std::string("/usr/bin/python3 ") + VEXA_SOURCE_DIR +
                          "/tests/peers/mdns_announcer.py --stop-file " + stop +
                          " --service _http._tcp.local. Lamp lamp-1.local. 10.1.2.3 80 gen=2"
                          " --service _ssh._tcp.local. Box box.local. 10.1.2.4 22";
    FILE *peer = popen(command.c_str(), "r");
    ASSERT_NE(peer, nullptr);
    char line[64] = "";
    // Blocks until the announcer reports that it is up, so the query cannot go out before there is
    // someone to answer.
    ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
    ASSERT_STREQ(line, "ready\n");

    ASSERT_GE(Mdns_Browser_Query(&browser, HTTP), 1);
    // Waits for the address and the text, not just for the entry, because the checks below read
    // both.
    EXPECT_TRUE(PollUntil([&] {
        const MdnsBrowserEntry *e = Find("Lamp._http._tcp.local");
        return e && e->hasIPv4 && e->txtLength > 0;
    }));
    const MdnsBrowserEntry *e = Find("Lamp._http._tcp.local");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->host, "lamp-1.local");
    EXPECT_EQ(e->port, 80);
    EXPECT_EQ(Hex(Bytes(e->ipv4, e->ipv4 + 4)), "0a010203");
    const uint8_t *value = nullptr;
    uint32_t valueLength = 0;
    ASSERT_EQ(DNS_TXT_Find(e->txt, e->txtLength, "gen", &value, &valueLength), 0);
    EXPECT_EQ(std::string((const char *)value, valueLength), "2");
    EXPECT_EQ(Mdns_Browser_Count(&browser), 1) << "the _ssh service was announced but never asked for";
    EXPECT_LE(e->expiry, 100u + MDNS_TTL_CAP);

    // Creating the file tells the announcer to withdraw its services. It prints "gone" and exits,
    // and the goodbye is then read by the polling below.
    WriteWholeFile(stop, "");
    ASSERT_NE(fgets(line, sizeof(line), peer), nullptr);
    EXPECT_STREQ(line, "gone\n");
    EXPECT_EQ(pclose(peer), 0);
    EXPECT_TRUE(PollUntil([&] { return Mdns_Browser_Count(&browser) == 0; })) << "the goodbye removes it";
}

TEST_F(MdnsNet, ResponsesFromAnotherPortAreIgnored)
{
    ASSERT_EQ(Mdns_Browser_OpenSocket(&browser), 0);
    ASSERT_GE(Mdns_Browser_Query(&browser, HTTP), 1);
    // Takes what is already queued, such as the browser's own query, so the reads counted below
    // belong to the forged response.
    Mdns_Browser_Poll(&browser);
    uint8_t buffer[512];
    DNS_Builder builder;
    DNS_Builder_BeginResponse(&builder, buffer, sizeof(buffer), 0);
    DNS_AppendPTR(&builder, HTTP, "Fake._http._tcp.local", 120, 0);
    Bytes message(buffer, buffer + DNS_Builder_Finish(&builder));

    SendToGroup(Socket(false), message);
    int read = 0;
    EXPECT_TRUE(PollUntil([&] { return (read += reads) > 0; })) << "the datagram arrived and was read";
    EXPECT_EQ(Mdns_Browser_Count(&browser), 0);
    // The same bytes from port 5353 are accepted, which proves that only the source port made the
    // first attempt fail.
    SendToGroup(Socket(true), message);
    EXPECT_TRUE(PollUntil([&] { return Mdns_Browser_Count(&browser) == 1; }));
}

} // namespace
