/* What the Shelly tests share: the device manager and the service
 * registry on the device-model tests' stacks, the Shelly service started
 * in a network namespace of the test's own (fake devices listen on
 * 127.0.0.x port 80 there, as devices on a LAN would), fake devices
 * (tests/peers/shelly_device.py) with their request logs, and a clock that
 * follows real time while a request is on the wire and jumps while
 * nothing is. */
#pragma once

#include "../VirtualDevice/VirtualTestSupport.h"

#include "Libs/Services/Services.h"
#include "Libs/Shelly/ShellyDescriptor.h"
#include "Libs/Shelly/ShellyDevice.h"
#include "Libs/Shelly/ShellyService.h"

#include "Peers.h"
#include "TestNetwork.h"

#include <ifaddrs.h>
#include <unistd.h>

#include <memory>

namespace shellytest {

using vmtest::Json;
using vmtest::Text;

/* One fake device in its own process. */
struct FakeShelly {
    PeerProcess process;
    std::string address;
    std::string mac;
    std::string logPath;

    bool Start(const TempDir &dir, const std::string &at, const std::string &persona, const std::string &macText,
               const std::vector<std::string> &extra = {})
    {
        address = at;
        mac = macText;
        logPath = dir.File("requests-" + at + ".log");
        std::vector<std::string> args = {"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/shelly_device.py",
                                         "--address", at, "--port", "80", "--persona", persona, "--mac", macText,
                                         "--log", logPath};
        args.insert(args.end(), extra.begin(), extra.end());
        return process.Start(args, true) && !process.WaitForLine("PORT ", 10000).empty();
    }
    void Command(const std::string &line) { process.Send(line + "\n"); }
    /* Every request so far, "GET <path> auth=<kind>". */
    std::vector<std::string> Requests() const { return SplitLines(ReadWholeFile(logPath)); }
    int Count(const std::string &line) const
    {
        int n = 0;
        for (const std::string &r : Requests())
            n += r == line;
        return n;
    }
};

inline int NoInterfaces(struct ifaddrs **out)
{
    *out = nullptr;
    return 0;
}
inline void FreeNothing(struct ifaddrs *) {}

struct ShellyTest : vmtest::ManagerTest {
    bool network = false;           /* in a namespace of its own */
    bool managerUp = false;
    TempDir peers;
    std::vector<std::unique_ptr<FakeShelly>> fakes;
    uint64_t lastReal = 0;

    /* Enters a namespace first when the test talks to fakes. */
    void SetUpWith(bool withNetwork)
    {
        if (withNetwork) {
            if (TestNetwork_EnterNamespace() != 0)
                GTEST_SKIP() << TEST_NETWORK_SKIP_MESSAGE;
            network = true;
        }
        vmtest::ManagerTest::SetUp();
        managerUp = true;
        ShellyService_SetInterfaceSource(NoInterfaces, FreeNothing);
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(ShellyService_Initialize(), 0);
        lastReal = Peers_RealMs();
    }
    void SetUp() override {}
    void TearDown() override
    {
        if (managerUp) {
            ShellyService_Dispose();
            Drain();
            Services_DisposeGlobal();
            ShellyDescriptor_Dispose();
            vmtest::ManagerTest::TearDown();
        }
        ShellyService_SetInterfaceSource(nullptr, nullptr);
        fakes.clear();
    }

    /* The service running: only inside the namespace, since it opens its
     * mDNS sockets. */
    void StartService()
    {
        ASSERT_TRUE(network);
        ASSERT_EQ(Service_Start(g_ShellyService->service), 0);
    }

    FakeShelly &Fake(const std::string &at, const std::string &persona, const std::string &mac,
                     const std::vector<std::string> &extra = {})
    {
        fakes.push_back(std::make_unique<FakeShelly>());
        EXPECT_TRUE(fakes.back()->Start(peers, at, persona, mac, extra)) << persona << " at " << at;
        return *fakes.back();
    }

    static std::vector<ShellyDevice *> Objects()
    {
        std::vector<ShellyDevice *> out;
        for (LinkedListNode *n = g_VirtualManager->devices.head; n; n = n->next) {
            VirtualDevice *d = (VirtualDevice *)n->data;
            if (d->owner && d->model && strcmp(d->model->modelId, SHELLY_MODEL_ID) == 0)
                out.push_back((ShellyDevice *)d->owner);
        }
        return out;
    }
    static bool Busy()
    {
        if (g_ShellyService && g_ShellyService->probesInFlight > 0)
            return true;
        for (ShellyDevice *o : Objects())
            if (o->requests.count > 0)
                return true;
        return false;
    }

    /* One worker turn. While something is on the wire the clock follows
     * real time (a fake answers in real time); while nothing is it jumps,
     * or by force when a test waits for a time-out. */
    void Step(uint64_t jump = 50, bool force = false)
    {
        uint64_t real = Peers_RealMs();
        uint64_t passed = real - lastReal;
        lastReal = real;
        if (Busy() && !force) {
            clock.Advance(passed > 0 ? passed : 1);
            usleep(200);
        } else {
            clock.Advance(jump);
        }
        uint64_t now = clock.mono;
        StateMachineWorker_Work(&now);
    }
    /* Turns until done() holds or the clock has gone on by clockMs. */
    bool RunUntil(const std::function<bool()> &done, uint64_t clockMs, uint64_t jump = 50, bool force = false)
    {
        uint64_t end = clock.mono + clockMs;
        uint64_t realEnd = Peers_RealMs() + 60000;
        while (clock.mono < end && Peers_RealMs() < realEnd) {
            Step(jump, force);
            if (done && done())
                return true;
        }
        return done ? done() : true;
    }
    void RunFor(uint64_t clockMs) { RunUntil(nullptr, clockMs); }
    /* Turns in real time, for peers that take their time (mDNS). */
    bool RunReal(const std::function<bool()> &done, uint64_t realMs)
    {
        uint64_t end = Peers_RealMs() + realMs;
        while (Peers_RealMs() < end) {
            usleep(2000);
            uint64_t real = Peers_RealMs();
            clock.Advance(real - lastReal);
            lastReal = real;
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
            if (done())
                return true;
        }
        return false;
    }
    /* Every request still in flight ended (by its time-out if need be)
     * and its client freed, which takes a turn of every task. */
    void Drain()
    {
        for (int i = 0; i < 3000; i++) {
            clock.Advance(5);
            uint64_t now = clock.mono;
            StateMachineWorker_Work(&now);
        }
    }

    /* A client's scan, asked again until it says done: the devices. */
    json_t *Scan(const std::string &request, uint64_t clockMs = 40000)
    {
        json_t *body = Json(request);
        json_t *result = nullptr;
        RunUntil([&] {
            json_decref(result);
            result = VirtualManager_Scan(body);
            return json_is_true(json_object_get(result, "done"));
        }, clockMs, 200);
        json_decref(body);
        json_t *devices = json_incref(json_object_get(result, "devices"));
        json_decref(result);
        return devices;
    }

    /* A "SHELLY" device made from a data text. */
    VirtualDevice *Make(const std::string &name, const std::string &data)
    {
        json_t *definition = Json("{\"name\": \"" + name + "\", \"model\": \"SHELLY\", \"data\": " + data + "}");
        VirtualDevice *device = nullptr;
        EXPECT_EQ(VirtualManager_CreateDevice(SHELLY_MODEL_ID, definition, &device), 0);
        json_decref(definition);
        return device;
    }
    static VirtualPoint *PointOf(VirtualDevice *device, const char *name)
    {
        VirtualPoint *point = nullptr;
        EXPECT_EQ(VirtualDevice_GetPoint(device, name, &point), 0) << name;
        return point;
    }
    static std::string ValueOf(VirtualDevice *device, const char *name)
    {
        VirtualPoint *point = PointOf(device, name);
        if (!point)
            return "no point";
        ComValue v;
        VirtualPoint_PeekValue(point, &v);
        return ComValue_ToString(&v);
    }
    static void Write(VirtualDevice *device, const char *name, const char *value)
    {
        ComValue v;
        ASSERT_GT(ComValue_Parse(value, &v), 0);
        ASSERT_EQ(VirtualPoint_WriteValue(PointOf(device, name), &v), 0) << name << " " << value;
    }
};

} // namespace shellytest
