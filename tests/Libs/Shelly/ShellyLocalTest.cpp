/* The Shelly service's scan bookkeeping, subnet sweep and device objects,
 * without a network: interfaces are given as data, nothing is probed. */
#include "ShellyTestSupport.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include "Libs/WAllocator/WAllocator.h"

namespace {

using namespace shellytest;

struct ShellyLocal : ShellyTest {
    void SetUp() override
    {
        SetUpWith(false);
        ASSERT_EQ(ShellyDescriptor_Load(), 0);
        ASSERT_NE(Shelly_Register(), nullptr);
    }
};

/* Interfaces as getifaddrs gives them. */
struct Interfaces {
    struct Entry {
        ifaddrs ifa;
        sockaddr_in address;
        sockaddr_in mask;
        std::string name;
    };
    std::vector<std::unique_ptr<Entry>> entries;

    void Add(const char *name, const char *address, const char *mask, unsigned flags = IFF_UP | IFF_BROADCAST,
             int family = AF_INET)
    {
        entries.push_back(std::make_unique<Entry>());
        Entry &e = *entries.back();
        e = Entry();
        e.name = name;
        e.address.sin_family = (sa_family_t)family;
        inet_pton(AF_INET, address, &e.address.sin_addr);
        e.mask.sin_family = AF_INET;
        if (mask)
            inet_pton(AF_INET, mask, &e.mask.sin_addr);
        e.ifa.ifa_name = (char *)e.name.c_str();
        e.ifa.ifa_flags = flags;
        e.ifa.ifa_addr = (sockaddr *)&e.address;
        e.ifa.ifa_netmask = mask ? (sockaddr *)&e.mask : nullptr;
        if (entries.size() > 1)
            entries[entries.size() - 2]->ifa.ifa_next = &e.ifa;
    }
    const ifaddrs *List() const { return entries.empty() ? nullptr : &entries.front()->ifa; }
};

std::vector<std::string> Swept(ShellyService *state)
{
    std::vector<std::string> out;
    char address[SHELLYSERVICE_ADDRESS_SIZE];
    while (ShellyService_NextAddress(state, address))
        out.push_back(address);
    return out;
}

/* Python's ipaddress: the hosts of the interface's network, but its own. */
std::vector<std::string> Hosts(const std::string &cidr)
{
    return SplitLines(RunCommand("/usr/bin/python3 -c \"import ipaddress as a; i = a.ip_interface('" + cidr +
                                 "'); [print(h) for h in i.network.hosts() if h != i.ip]\""));
}

TEST_F(ShellyLocal, SweepsThePrivateSubnetsButItsOwnHost)
{
    struct Case {
        const char *address;
        const char *mask;
        const char *cidr;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.20/24"},
        {"10.1.2.130", "255.255.255.128", "10.1.2.130/25"},
        {"172.31.0.9", "255.255.255.248", "172.31.0.9/29"},
        {"10.0.0.5", "255.255.255.252", "10.0.0.5/30"},
    };
    for (const Case &c : cases) {
        Interfaces list;
        list.Add("eth0", c.address, c.mask);
        ShellyService state = {};
        ASSERT_EQ(ShellyService_DetectSubnets(&state, list.List()), 1) << c.cidr;
        EXPECT_EQ(Swept(&state), Hosts(c.cidr)) << c.cidr;
    }
    /* A wider mask sweeps the /24 the address lies in. */
    Interfaces wide;
    wide.Add("eth0", "172.16.5.9", "255.240.0.0");
    ShellyService state = {};
    ASSERT_EQ(ShellyService_DetectSubnets(&state, wide.List()), 1);
    std::vector<std::string> hosts = Hosts("172.16.5.9/24");
    EXPECT_EQ(Swept(&state), hosts);
}

TEST_F(ShellyLocal, SweepsNoPublicLoopbackDownOrPointToPointInterface)
{
    Interfaces list;
    list.Add("wan", "8.8.8.8", "255.255.255.0");
    list.Add("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK);
    list.Add("down", "192.168.7.2", "255.255.255.0", IFF_BROADCAST);
    list.Add("ppp0", "10.64.0.2", "255.255.255.0", IFF_UP | IFF_POINTOPOINT);
    list.Add("nomask", "192.168.8.2", nullptr);
    list.Add("six", "192.168.9.2", "255.255.255.0", IFF_UP, AF_INET6);
    list.Add("tiny", "10.9.9.9", "255.255.255.255");
    list.Add("pair", "10.9.8.8", "255.255.255.254");
    list.Add("cgnat", "100.64.1.2", "255.255.255.0");
    list.Add("not172", "172.32.1.2", "255.255.255.0");
    ShellyService state = {};
    EXPECT_EQ(ShellyService_DetectSubnets(&state, list.List()), 0);
    EXPECT_TRUE(Swept(&state).empty());
}

TEST_F(ShellyLocal, KeepsEightDistinctSubnets)
{
    Interfaces list;
    list.Add("eth0", "192.168.1.20", "255.255.255.0");
    list.Add("eth0:1", "192.168.1.21", "255.255.255.0");
    for (int i = 0; i < 9; i++)
        list.Add("vlan", ("10.0." + std::to_string(i) + ".1").c_str(), "255.255.255.0");
    ShellyService state = {};
    EXPECT_EQ(ShellyService_DetectSubnets(&state, list.List()), 8);
    EXPECT_STREQ(state.subnets[0].prefix, "192.168.1.");
    EXPECT_EQ(state.subnets[0].ownHost, 20) << "the first interface of a prefix holds";
    EXPECT_STREQ(state.subnets[7].prefix, "10.0.6.");
}

/* Targets come first, each once, only dotted-quad addresses, 320 at most. */
TEST_F(ShellyLocal, TargetsAreDottedQuadsHeldOnceAndProbedBeforeTheSweep)
{
    ShellyService *state = g_ShellyService;
    struct Case {
        const char *address;
        int code;
    } cases[] = {
        {"192.168.1.50", 0}, {"192.168.1.50", 1}, {"203.0.113.7", 0}, {"", -2}, {"shelly.local", -2},
        {"192.168.1.5/../x", -2}, {"192.168.1.256", -2}, {"1.2.3", -2}, {"::1", -2}, {"192.168.1.5 ", -2},
        {"0x7f.1.1.1", -2}, {nullptr, -2},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ShellyService_EnqueueTarget(state, c.address), c.code) << (c.address ? c.address : "null");
    Interfaces list;
    list.Add("eth0", "192.168.1.252", "255.255.255.0");
    ASSERT_EQ(ShellyService_DetectSubnets(state, list.List()), 1);
    std::vector<std::string> swept = Swept(state);
    ASSERT_EQ(swept.size(), 2u + 253u);
    EXPECT_EQ(swept[0], "192.168.1.50");
    EXPECT_EQ(swept[1], "203.0.113.7") << "a named address outside every subnet is probed";
    EXPECT_EQ(swept[2], "192.168.1.1");
    EXPECT_EQ(swept.back(), "192.168.1.254");
    state->targetCount = 0;
    for (int i = 0; i < 330; i++)
        ShellyService_EnqueueTarget(state, ("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str());
    EXPECT_EQ(state->targetCount, 320);
    EXPECT_EQ(ShellyService_EnqueueTarget(state, "10.9.9.9"), -1);
}

ShellyIdentity Found(ShellyService *state, const char *address, const char *json)
{
    ShellyIdentity id;
    EXPECT_EQ(ShellyIdentity_Parse(json, &id), 0);
    ShellyFound *f = &state->found[state->foundCount++];
    snprintf(f->address, sizeof(f->address), "%s", address);
    f->identity = id;
    return id;
}

/* The first call starts a scan, later ones report what was found so far,
 * the one that sees the scan over says done, and the next starts anew. */
TEST_F(ShellyLocal, AClientScanIsAskedAgainUntilDone)
{
    ShellyService *state = g_ShellyService;
    json_t *request = Json(R"J({"ips": ["192.168.1.50", "", "nope", 7]})J");
    json_t *devices = json_array();
    uint8_t done = 9;
    ShellyService_ModelScan(state, request, devices, &done);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(state->scanState, 1);
    EXPECT_EQ(state->scanEnd, clock.mono + SHELLYSERVICE_SCAN_TIME);
    ASSERT_EQ(state->targetCount, 1);
    EXPECT_STREQ(state->targets[0], "192.168.1.50");
    Found(state, "192.168.1.50", R"J({"gen":2,"app":"Plus1","model":"SNSW-001X16EU","mac":"a4cf12f30003","auth_en":true})J");
    snprintf(state->found[0].name, sizeof(state->found[0].name), "Shelly Plus 1");
    ShellyService_ModelScan(state, request, devices, &done);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(json_array_size(devices), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(devices, 0), "model")), "SNSW-001X16EU");
    EXPECT_TRUE(json_is_true(json_object_get(json_array_get(devices, 0), "auth")));

    state->nextTarget = state->targetCount;
    ShellyService_Work(state, clock.mono + SHELLYSERVICE_SCAN_TIME - 1);
    EXPECT_EQ(state->scanState, 1) << "a scan lasts 25 s";
    ShellyService_Work(state, clock.mono + SHELLYSERVICE_SCAN_TIME);
    EXPECT_EQ(state->scanState, 0);
    EXPECT_EQ(state->scanResultReady, 1);
    json_array_clear(devices);
    ShellyService_ModelScan(state, request, devices, &done);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(json_array_size(devices), 1u);
    EXPECT_EQ(state->scanResultReady, 0);
    ShellyService_ModelScan(state, request, devices, &done);
    EXPECT_EQ(done, 0) << "the next call starts a new scan";
    EXPECT_EQ(state->foundCount, 0);
    json_decref(devices);
    json_decref(request);
}

TEST_F(ShellyLocal, LooksUpTheAddressOfAFoundMac)
{
    ShellyService *state = g_ShellyService;
    Found(state, "192.168.1.50", R"J({"type":"SHSW-1","mac":"A4CF12F30001"})J");
    Found(state, "", R"J({"type":"SHSW-1","mac":"A4CF12F30002"})J");
    char out[16];
    struct Case {
        const char *mac;
        int size;
        int found;
    } cases[] = {{"a4cf12f30001", 16, 1}, {"A4CF12F30001", 16, 1}, {"A4CF12F30002", 16, 0},
                 {"A4CF12F30009", 16, 0}, {"", 16, 0},           {nullptr, 16, 0},
                 {"A4CF12F30001", 0, 0}};
    for (const Case &c : cases) {
        out[0] = 0;
        EXPECT_EQ(ShellyService_LookupIP(c.mac, out, c.size), c.found) << (c.mac ? c.mac : "null");
        EXPECT_STREQ(out, c.found ? "192.168.1.50" : "");
    }
    EXPECT_EQ(ShellyService_LookupIP("A4CF12F30001", nullptr, 16), 0);
}

/* The points follow the descriptor: a settable and polled point gives an
 * input of its name and an output "%s_state"; a polled one an output of
 * its name. */
TEST_F(ShellyLocal, DevicePointsFollowTheMatchedDescriptor)
{
    struct Case {
        const char *data;
        const char *image;
        std::vector<std::pair<std::string, uint32_t>> points;   /* name, direction */
    } cases[] = {
        {R"J({"mac": "a4cf12f30001", "type": "SHSW-1"})J", "shelly_1", {{"relay0", 0}, {"relay0_state", 1}}},
        {R"J({"mac": "A4CF12F30002", "type": "SHHT-1"})J", "shelly_ht", {{"temperature", 1}, {"humidity", 1}, {"battery", 1}}},
        {R"J({"mac": "A4CF12F30004", "gen": 2, "model": "SNSW-002P16EU", "profile": "cover"})J", "shelly_plus2pm_cover",
         {{"cover0_cmd", 0}, {"cover0_pos", 0}, {"cover0_pos_state", 1}, {"cover0_state", 1}, {"cover0_power", 1}}},
        {R"J({"mac": "A4CF12F30005", "gen": 3, "model": "S9XX"})J", "shelly_generic", {{"switch0", 0}, {"switch0_state", 1}}},
        {R"J({"mac": "A4CF12F30006"})J", "shelly_generic", {{"relay0", 0}, {"relay0_state", 1}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        VirtualDevice *device = Make("dev" + std::to_string(n++), c.data);
        ASSERT_NE(device, nullptr);
        std::vector<std::pair<std::string, uint32_t>> got;
        for (LinkedListNode *n = device->points.head; n; n = n->next)
            got.push_back({((VirtualPoint *)n->data)->name, ((VirtualPoint *)n->data)->direction});
        EXPECT_EQ(got, c.points) << c.data;
        json_t *data = json_object_get(device->definition, "data");
        EXPECT_STREQ(json_string_value(json_object_get(data, "image")), c.image);
        EXPECT_EQ(std::string(json_string_value(json_object_get(data, "mac"))),
                  std::string(((ShellyDevice *)device->owner)->mac));
        EXPECT_EQ(strspn(((ShellyDevice *)device->owner)->mac, "0123456789ABCDEF"), 12u) << "kept upper-cased";
    }
}

TEST_F(ShellyLocal, ADeviceHoldsThirtyTwoLegsAndDestroyTakesItsPoints)
{
    std::string points;
    for (int i = 0; i < 20; i++)
        points += std::string(i ? "," : "") + "{\"name\":\"p" + std::to_string(i) +
                  "\",\"out\":{\"type\":1,\"set\":\"/x?v={value}\"},\"in\":{\"poll\":\"/status\",\"path\":\"v\"}}";
    ASSERT_EQ(ShellyDescriptor_LoadString(("{\"version\":1,\"devices\":[{\"match\":{\"gen\":1,\"type\":\"BIG\"},"
                                           "\"name\":\"Big\",\"image\":\"big\",\"points\":[" + points + "]}]}").c_str()), 0);
    VirtualDevice *device = Make("big", R"J({"mac": "A4CF12F30001", "type": "BIG", "ip": "10.0.0.999"})J");
    ShellyDevice *object = (ShellyDevice *)device->owner;
    EXPECT_EQ(object->legCount, 32);
    EXPECT_EQ(device->points.count, 32);
    EXPECT_EQ(object->legs[1].type, BOOL) << "an in without type reads BOOL";
    EXPECT_EQ(object->legs[1].interval, 2000u);
    EXPECT_STREQ(object->address, "") << "a data ip that is no address is not taken";
    EXPECT_TRUE(ShellyDevice_IsUnresolved(object));
    EXPECT_EQ(Shelly_Destroy(nullptr, device->id.text), 0);
    EXPECT_EQ(device->points.count, 0);
    EXPECT_EQ(device->owner, nullptr);
    EXPECT_EQ(Shelly_Destroy(nullptr, "0a1b2c3d-0000-4000-8000-0000000000ff"), -1);
}

/* A reply that arrives after its device is gone is dropped. */
TEST_F(ShellyLocal, ARequestOutlivesItsDestroyedDevice)
{
    VirtualDevice *device = Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1", "ip": "192.0.2.1"})J");
    ShellyDevice *object = (ShellyDevice *)device->owner;
    ShellyRequest *request = (ShellyRequest *)WAllocator_Calloc(sizeof(ShellyRequest));
    request->owner = object;
    request->kind = ShellyRequest_Verify;
    ASSERT_EQ(LinkedList_AddLast(&object->requests, request), 0);
    ASSERT_EQ(Shelly_Destroy(nullptr, device->id.text), 0);
    EXPECT_EQ(request->owner, nullptr);
    ShellyDevice_OnVerifyDone(request, SimpleHTTPClient_Event_Error, nullptr);  /* frees the record */
}

TEST_F(ShellyLocal, OnlyDottedQuadAddressesAreStored)
{
    VirtualDevice *device = Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1"})J");
    ShellyDevice *object = (ShellyDevice *)device->owner;
    for (const char *bad : {"", "host.local", "1.2.3.4:80", "1.2.3.4/x", "999.1.1.1", "::1", "1.2.3.4.5"})
        EXPECT_EQ(ShellyDevice_StoreIP(object, bad, clock.mono), -1) << bad;
    EXPECT_STREQ(object->address, "");
    EXPECT_EQ(ShellyDevice_StoreIP(object, "192.168.1.50", clock.mono), 0);
    EXPECT_STREQ(object->address, "192.168.1.50");
    EXPECT_EQ(object->addressValidUntil, clock.mono + SHELLYDEVICE_ADDRESS_VALID);
    EXPECT_EQ(object->addressVerified, 0);
    EXPECT_EQ(object->nextIdentityCheck, clock.mono) << "a new address is checked at once";
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(device->definition, "data"), "ip")), "192.168.1.50");
}

/* The controller stops its services through the registry, whose disposal
 * frees the service's record before the controller's own stop disposes
 * the Shelly state: that order must leave nothing touched or leaked. */
TEST_F(ShellyLocal, DisposingAfterTheRegistryFreedTheServiceIsSafe)
{
    Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1"})J");
    Services_DisposeGlobal();
    EXPECT_NE(g_ShellyService, nullptr);
    ShellyService_Dispose();
    EXPECT_EQ(g_ShellyService, nullptr);
    EXPECT_EQ(ShellyService_Initialize(), -2) << "no registry, nothing registered";
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "ShellyService", "Services_Register failed: -1"), 1);
}

} // namespace
