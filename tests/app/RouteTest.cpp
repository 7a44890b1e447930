/* The default-route interface from the route table, and the hardware
 * address of an interface. */
#include "AppFixture.h"
#include "NetNamespace.h"

#include "VexaController.h"

#include <sys/stat.h>

#include <string.h>

namespace {

const char *kHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

void WriteRouteTable(const SandboxRoot &root, const std::string &table)
{
    RunCommand("mkdir -p '" + root.Path("/proc/net") + "'");
    WriteWholeFile(root.Path("/proc/net/route"), table);
}

std::string Route(const std::string &name, const char *destination)
{
    return name + "\t" + destination + "\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
}

}  // namespace

TEST_F(AppTest, RouteTableGivesTheInterfaceOfTheDefaultRoute)
{
    struct Case {
        const char *title;
        std::string table;
        int result;
        const char *name;
    };
    const std::string longName(16, 'x');
    const std::string longest(15, 'y');
    /* A line longer than 256 characters whose tail reads like a default
     * route must not be split into a line of its own. */
    const std::string overlong = "wlan0\t000200C0" + std::string(250, ' ') + "evil0 00000000\n";
    const std::vector<Case> cases = {
        {"default route on a second interface",
         std::string(kHeader) + Route("eth0", "000200C0") + Route("wlan0", "00000000"), 0, "wlan0"},
        {"the first default route wins",
         std::string(kHeader) + Route("eth1", "00000000") + Route("eth0", "00000000"), 0, "eth1"},
        {"no line with destination 0", std::string(kHeader) + Route("eth0", "000200C0"), -1, nullptr},
        {"header only", kHeader, -1, nullptr},
        {"empty table", "", -1, nullptr},
        {"the header line is never a route", "eth9 00000000\n" + Route("eth0", "00000000"), 0, "eth0"},
        {"lines that do not parse are skipped",
         std::string(kHeader) + "garbage\n\n eth0 zz\n" + Route("br-lan", "0"), 0, "br-lan"},
        {"a name of 15 characters is an interface", std::string(kHeader) + Route(longest, "00000000"), 0, longest.c_str()},
        {"a field of 16 characters is not", std::string(kHeader) + Route(longName, "00000000"), -1, nullptr},
        {"an overlong line is skipped whole", std::string(kHeader) + overlong, -1, nullptr},
        {"an overlong line does not hide the next one", std::string(kHeader) + overlong + Route("eth0", "00000000"), 0,
         "eth0"},
        {"last line without a line feed", std::string(kHeader) + "ppp0\t00000000", 0, "ppp0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        WriteRouteTable(root, c.table);
        char name[VEXACONTROLLER_IFNAME_SIZE + 8];
        memset(name, 'Z', sizeof(name));
        EXPECT_EQ(get_default_route_interface(name), c.result);
        if (c.name) {
            EXPECT_STREQ(name, c.name);
        } else {
            EXPECT_EQ(name[0], 'Z');    /* untouched */
        }
        /* Never past the 16 bytes of the caller's name. */
        for (size_t i = VEXACONTROLLER_IFNAME_SIZE; i < sizeof(name); i++)
            EXPECT_EQ(name[i], 'Z');
    }
}

TEST_F(AppTest, RouteTableMissingGivesMinusOne)
{
    char name[VEXACONTROLLER_IFNAME_SIZE];
    EXPECT_EQ(get_default_route_interface(name), -1);
    EXPECT_EQ(get_default_route_interface(nullptr), -1);
    uint8_t mac[6];
    EXPECT_EQ(get_mac_default_route(mac), -1);
}

TEST_F(AppTest, MacAddressOfAnInterfaceAndOfTheDefaultRoute)
{
    WriteRouteTable(root, std::string(kHeader) + Route("eth0", "00000000"));
    int result = NetNamespace_Run("02:ab:cd:ef:01:23", [] {
        const uint8_t expected[6] = {0x02, 0xab, 0xcd, 0xef, 0x01, 0x23};
        uint8_t mac[6] = {0};
        if (get_mac_address("eth0", mac) != 0 || memcmp(mac, expected, 6) != 0)
            return 10;
        if (get_mac_address("nosuch0", mac) != -1)
            return 11;
        /* Cut to 15 characters, the name asks for an interface that is not there. */
        if (get_mac_address("eth0aaaaaaaaaaaaaaaaaaaa", mac) != -1)
            return 12;
        if (get_mac_address(nullptr, mac) != -1 || get_mac_address("eth0", nullptr) != -1)
            return 13;
        memset(mac, 0, sizeof(mac));
        if (get_mac_default_route(mac) != 0 || memcmp(mac, expected, 6) != 0)
            return 14;
        return 0;
    });
    if (result == -1)
        GTEST_SKIP() << NETNS_SKIP_MESSAGE;
    EXPECT_EQ(result, 0);

    /* A default route on an interface that does not exist here. */
    WriteRouteTable(root, std::string(kHeader) + Route("wwan7", "00000000"));
    result = NetNamespace_Run(nullptr, [] {
        uint8_t mac[6];
        return get_mac_default_route(mac) == -1 ? 0 : 20;
    });
    EXPECT_EQ(result, 0);
}
