/* The Shelly service and devices against fake devices on 127.0.0.x port
 * 80, inside a network namespace of the test's own. */
#include "ShellyTestSupport.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/wait.h>

namespace {

using namespace shellytest;

struct ShellyNet : ShellyTest {
    void SetUp() override { SetUpWith(true); }

    /* The entry of a scan result with that MAC, or NULL. */
    static json_t *Entry(json_t *devices, const std::string &mac)
    {
        size_t i;
        json_t *d;
        json_array_foreach(devices, i, d) if (mac == json_string_value(json_object_get(d, "mac"))) return d;
        return nullptr;
    }
    /* A device made from a scan entry, as a client would. */
    VirtualDevice *FromScan(json_t *entry, const std::string &extra = "")
    {
        json_t *data = json_deep_copy(entry);
        if (!extra.empty()) {
            json_t *more = Json(extra);
            json_object_update(data, more);
            json_decref(more);
        }
        std::string text = Text(data);
        json_decref(data);
        return Make(json_string_value(json_object_get(entry, "name")), text);
    }
    static ShellyDevice *Object(VirtualDevice *device) { return (ShellyDevice *)device->owner; }
    /* Runs until the device has confirmed its address. */
    bool Verified(VirtualDevice *device, uint64_t clockMs = 10000)
    {
        return RunUntil([&] { return Object(device)->addressVerified == 1; }, clockMs);
    }
};

/* A client scan names three fakes (one twice, plus texts that are no
 * address); each is listed once by MAC; devices made from the results poll
 * their points, and a write sends exactly its one command. */
TEST_F(ShellyNet, ScanListsEachFakeOnceAndItsDevicesPollAndSwitch)
{
    FakeShelly &relay = Fake("127.0.0.2", "SHSW-1", "a4cf12f30001");
    Fake("127.0.0.3", "SHHT-1", "A4CF12F30002");
    FakeShelly &plus = Fake("127.0.0.4", "SNSW-001X16EU", "A4CF12F30003");
    StartService();
    json_t *found = Scan(R"J({"ips": ["127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.2", "", "127.0.0.2/../x",
                              "example.com", "127.0.0.9"]})J");
    ASSERT_EQ(json_array_size(found), 3u) << Text(found);
    EXPECT_EQ(Text(Entry(found, "A4CF12F30001")),
              R"J({"app":"","auth":false,"gen":1,"image":"shelly_1","ip":"127.0.0.2","mac":"A4CF12F30001","model":"SHSW-1",)J"
              R"J("name":"Shelly 1","profile":"","type":"SHSW-1","vendor":"SHELLY"})J");
    EXPECT_EQ(Text(Entry(found, "A4CF12F30003")),
              R"J({"app":"Plus1","auth":false,"gen":2,"image":"shelly_plus1","ip":"127.0.0.4","mac":"A4CF12F30003",)J"
              R"J("model":"SNSW-001X16EU","name":"Shelly Plus 1","profile":"","type":"","vendor":"SHELLY"})J");
    ASSERT_NE(Entry(found, "A4CF12F30002"), nullptr);
    EXPECT_EQ(relay.Count("GET /shelly auth=none"), 1) << "probed once although named twice";

    VirtualDevice *r = FromScan(Entry(found, "A4CF12F30001"));
    VirtualDevice *h = FromScan(Entry(found, "A4CF12F30002"));
    VirtualDevice *p = FromScan(Entry(found, "A4CF12F30003"));
    json_decref(found);
    ASSERT_TRUE(r && h && p);
    EXPECT_TRUE(RunUntil([&] {
        return ValueOf(r, "relay0_state") == "BOOL(False)" && ValueOf(h, "temperature") == "FLOAT(21.50)" &&
               ValueOf(h, "battery") == "UI8(87)" && ValueOf(p, "switch0_state") == "BOOL(False)";
    }, 70000)) << ValueOf(r, "relay0_state") << ValueOf(h, "temperature") << ValueOf(p, "switch0_state");
    EXPECT_EQ(ValueOf(h, "humidity"), "FLOAT(48.50)");
    EXPECT_EQ(ValueOf(p, "input0"), "BOOL(False)");
    for (FakeShelly *f : {&relay, &plus}) {
        std::vector<std::string> asked = f->Requests();
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string &l) { return l.find("turn=") != std::string::npos || l.find("Set") != std::string::npos; }), 0)
            << "making a device sends no command";
    }

    Write(r, "relay0", "BOOL(True)");
    EXPECT_TRUE(RunUntil([&] { return ValueOf(r, "relay0_state") == "BOOL(True)"; }, 10000));
    Write(p, "switch0", "BOOL(True)");
    EXPECT_TRUE(RunUntil([&] { return ValueOf(p, "switch0_state") == "BOOL(True)"; }, 10000));
    RunFor(5000);
    EXPECT_EQ(relay.Count("GET /relay/0?turn=on auth=none"), 1);
    EXPECT_EQ(VirtualPoint_WriteValue(PointOf(r, "relay0"), &PointOf(r, "relay0")->currentValue), 1);
    RunFor(5000);
    std::vector<std::string> asked = relay.Requests();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(), [](const std::string &l) { return l.find("/relay/") != std::string::npos; }), 1)
        << "writing the same value again sends nothing";
    EXPECT_EQ(plus.Count("GET /rpc/Switch.Set?id=0&on=true auth=none"), 1);
}

/* Credentials go only in answer to the device's challenge: Digest SHA-256
 * for a later generation, Basic for the first, none to a device that asks
 * for none; and the password is never logged. */
TEST_F(ShellyNet, CredentialsAnswerTheDevicesChallengeOnly)
{
    FakeShelly &digest = Fake("127.0.0.4", "SNSW-001X16EU", "A4CF12F30003", {"--auth", "digest", "--password", "pw-Xq7"});
    FakeShelly &basic = Fake("127.0.0.2", "SHSW-1", "A4CF12F30001", {"--auth", "basic", "--password", "pw-Xq7"});
    FakeShelly &open = Fake("127.0.0.5", "SHSW-1", "A4CF12F30005");
    StartService();
    const std::string creds = R"J(, "auth_user": "admin", "auth_pass": "pw-Xq7")J";
    VirtualDevice *d = Make("plus", R"J({"mac": "A4CF12F30003", "gen": 2, "model": "SNSW-001X16EU", "ip": "127.0.0.4")J" + creds + "}");
    VirtualDevice *b = Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1", "ip": "127.0.0.2")J" + creds + "}");
    VirtualDevice *o = Make("open", R"J({"mac": "A4CF12F30005", "type": "SHSW-1", "ip": "127.0.0.5")J" + creds + "}");
    ASSERT_TRUE(Verified(d) && Verified(b) && Verified(o));
    Write(d, "switch0", "BOOL(True)");
    Write(b, "relay0", "BOOL(True)");
    Write(o, "relay0", "BOOL(True)");
    EXPECT_TRUE(RunUntil([&] {
        return ValueOf(d, "switch0_state") == "BOOL(True)" && ValueOf(b, "relay0_state") == "BOOL(True)" &&
               ValueOf(o, "relay0_state") == "BOOL(True)";
    }, 20000));
    EXPECT_EQ(digest.Count("GET /rpc/Switch.Set?id=0&on=true auth=none"), 1) << "asked without credentials first";
    EXPECT_EQ(digest.Count("GET /rpc/Switch.Set?id=0&on=true auth=digest"), 1);
    EXPECT_GE(digest.Count("GET /rpc/Switch.GetStatus?id=0 auth=digest"), 1);
    EXPECT_EQ(basic.Count("GET /relay/0?turn=on auth=basic"), 1);
    for (FakeShelly *f : {&digest, &basic, &open})
        for (const std::string &line : f->Requests())
            EXPECT_EQ(line.find("auth=bad"), std::string::npos) << line;
    for (const std::string &line : open.Requests())
        EXPECT_NE(line.find("auth=none"), std::string::npos) << "nothing unasked: " << line;
    EXPECT_FALSE(log.Contains("pw-Xq7"));
}

/* A fake that starts answering for another MAC loses its address at the
 * next identity check, gets no command any more, and a scan follows. */
TEST_F(ShellyNet, AFakeThatChangesItsMacLosesItsAddressAndAScanFollows)
{
    FakeShelly &relay = Fake("127.0.0.2", "SHSW-1", "A4CF12F30001");
    StartService();
    VirtualDevice *r = Make("one", R"J({"mac": "a4cf12f30001", "type": "SHSW-1", "ip": "127.0.0.2"})J");
    ASSERT_TRUE(Verified(r));
    EXPECT_EQ(Text(json_object_get(json_object_get(r->definition, "data"), "mac")), "\"A4CF12F30001\"");
    relay.Command("mac A4CF12F3FFFF");
    RunFor(1000);
    EXPECT_EQ(g_ShellyService->scanState, 0);
    EXPECT_TRUE(RunUntil([&] { return Object(r)->address[0] == 0; }, SHELLYDEVICE_CHECK_PERIOD + 5000));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_WRN, "ShellyDevice",
                             "127.0.0.2 now answers for mac=A4CF12F3FFFF, expected mac=A4CF12F30001 — dropping address and rescanning"));
    EXPECT_TRUE(ShellyDevice_IsUnresolved(Object(r)));
    RunFor(200);
    EXPECT_EQ(g_ShellyService->scanState, 1) << "an unresolved device starts a scan";
    EXPECT_EQ(g_ShellyService->automaticScan, 1);
    size_t before = relay.Requests().size();
    Write(r, "relay0", "BOOL(True)");
    RunFor(3000);
    EXPECT_EQ(relay.Requests().size(), before) << "nothing goes to the address once it answered for another MAC";
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_WRN, "ShellyDevice", "mac=A4CF12F30001 has no known IP"));
}

/* A new address is checked before any command goes there: a scan result
 * gone stale (the fake there now answers for another MAC) gets only the
 * "/shelly" check and no command; the address a later scan finds is
 * checked, written into the device file at once, and only then receives
 * the command that waited. */
TEST_F(ShellyNet, ANewAddressIsCheckedBeforeACommandGoesThere)
{
    FakeShelly &stranger = Fake("127.0.0.6", "SHSW-1", "A4CF12F30001");
    FakeShelly &relay = Fake("127.0.0.5", "SHSW-1", "A4CF12F30001");
    StartService();
    json_decref(Scan(R"J({"ips": ["127.0.0.6"]})J"));
    stranger.Command("mac A4CF12F39999");
    RunFor(500);
    VirtualDevice *r = Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1"})J");
    Write(r, "relay0", "BOOL(True)");
    EXPECT_TRUE(RunUntil([&] { return Object(r)->rejected[0] != 0; }, 10000));
    RunFor(3000);
    EXPECT_EQ(stranger.Count("GET /shelly auth=none"), 2) << "the scan's probe and the check";
    EXPECT_EQ(stranger.Requests().size(), 2u) << "no command, no poll: " << ReadWholeFile(stranger.logPath);

    json_decref(Scan(R"J({"ips": ["127.0.0.5"]})J"));
    EXPECT_TRUE(RunUntil([&] { return relay.Count("GET /relay/0?turn=on auth=none") == 1; }, 20000));
    std::vector<std::string> asked = relay.Requests();
    auto command = std::find(asked.begin(), asked.end(), "GET /relay/0?turn=on auth=none");
    ASSERT_NE(command, asked.end());
    EXPECT_EQ(std::count(asked.begin(), command, "GET /shelly auth=none"), 2) << "probe and check came first";
    EXPECT_EQ(stranger.Requests().size(), 2u);
    std::string id = r->id.text;
    json_t *file = json_load_file(vmtest::DeviceFile(id.c_str(), "SHELLY").c_str(), 0, nullptr);
    EXPECT_STREQ(json_string_value(json_object_get(json_object_get(file, "data"), "ip")), "127.0.0.5");
    json_decref(file);
}

/* A device that stops answering is unresolved after its third failed
 * request in a row, and looks for its address again at the next step. */
TEST_F(ShellyNet, ADeviceThatFallsSilentIsUnresolvedAfterThreeFailures)
{
    FakeShelly &relay = Fake("127.0.0.2", "SHSW-1", "A4CF12F30001");
    StartService();
    VirtualDevice *r = Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1", "ip": "127.0.0.2"})J");
    ASSERT_TRUE(Verified(r));
    RunFor(3000);
    relay.Command("silent 1");
    std::vector<int> failures;
    RunUntil([&] {
        if (failures.empty() || failures.back() != Object(r)->failures)
            failures.push_back(Object(r)->failures);
        return Object(r)->failures >= 3;
    }, 30000, 100, true);
    EXPECT_EQ(failures, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(ShellyDevice_IsUnresolved(Object(r)));
    EXPECT_EQ(Object(r)->addressValidUntil, 0u) << "looked up again at the next step";
    relay.Command("silent 0");
}

/* Devices announced over mDNS as "_shelly._tcp" are found by a scan that
 * names no address, once by MAC even when also named; a device whose MAC
 * is written in lower case finds its address in the mDNS cache by the last
 * six digits of its MAC; one that answers without a MAC is not listed. */
TEST_F(ShellyNet, MdnsAnnouncedDevicesAreFoundAndResolved)
{
    Fake("127.0.0.4", "SNSW-001X16EU", "A4CF12ABC123");
    Fake("127.0.0.7", "SHSW-1", "none");
    TempDir dir;
    std::string stop = dir.File("stop");
    std::string command = std::string("/usr/bin/python3 ") + VEXA_SOURCE_DIR +
                          "/tests/peers/mdns_announcer.py --stop-file " + stop +
                          " --service _shelly._tcp.local. ShellyPlus1-abc123 shellyplus1-abc123.local. 127.0.0.4 80 gen=2"
                          " --service _http._tcp.local. shelly1-nomac shelly1-nomac.local. 127.0.0.7 80";
    FILE *announcer = popen(command.c_str(), "r");
    ASSERT_NE(announcer, nullptr);
    char line[64] = "";
    ASSERT_NE(fgets(line, sizeof(line), announcer), nullptr);
    ASSERT_STREQ(line, "ready\n");
    StartService();
    ASSERT_TRUE(RunReal([&] { return Mdns_Browser_Count(&g_ShellyService->browser) >= 2; }, 20000))
        << "the idle browse hears both";
    json_t *found = Scan(R"J({"ips": ["127.0.0.4"]})J");
    EXPECT_EQ(json_array_size(found), 1u) << Text(found);
    EXPECT_NE(Entry(found, "A4CF12ABC123"), nullptr);
    json_decref(found);
    EXPECT_GE(g_ShellyService->targetCount, 2) << "the mDNS names brought the addresses";

    g_ShellyService->foundCount = 0;    /* no scan result to fall back on */
    VirtualDevice *p = Make("plus", R"J({"mac": "a4cf12abc123", "gen": 2, "model": "SNSW-001X16EU"})J");
    EXPECT_TRUE(RunUntil([&] { return strcmp(Object(p)->address, "127.0.0.4") == 0; }, 40000));
    EXPECT_TRUE(Verified(p));
    WriteWholeFile(stop, "");
    fgets(line, sizeof(line), announcer);
    pclose(announcer);
}

/* With no device and no scan the service sleeps between steps; with a
 * device it runs every turn. */
TEST_F(ShellyNet, TheIdleServiceStepsOnceASecond)
{
    StartService();
    RunFor(100);
    EXPECT_EQ(ShellyService_Work(g_ShellyService, clock.mono), 1);
    Make("one", R"J({"mac": "A4CF12F30001", "type": "SHSW-1"})J");
    EXPECT_EQ(ShellyService_Work(g_ShellyService, clock.mono), 0);
}

/* lighttpd as an independent Digest server at 127.0.0.8 port 80: "/shelly"
 * open, "/md5/status" behind Digest MD5 and "/sha/status" behind Digest
 * SHA-256 (RFC 7616), each {"on": true}. */
struct DigestServer {
    TempDir dir;
    pid_t pid = -1;

    bool Start()
    {
        std::string www = dir.File("www");
        RunCommand("mkdir -p '" + www + "/md5' '" + www + "/sha'");
        WriteWholeFile(www + "/shelly", R"J({"type":"LIGHTTPD","mac":"A4CF12F30008","auth":true})J");
        WriteWholeFile(www + "/md5/status", R"J({"on": true})J");
        WriteWholeFile(www + "/sha/status", R"J({"on": true})J");
        std::string md5 = RunCommand("printf 'admin:md5realm:pw-Xq7' | md5sum | cut -c1-32");
        std::string sha = RunCommand("printf 'admin:sharealm:pw-Xq7' | sha256sum | cut -c1-64");
        WriteWholeFile(dir.File("htdigest"), "admin:md5realm:" + md5.substr(0, 32) + "\nadmin:sharealm:" + sha.substr(0, 64) + "\n");
        WriteWholeFile(dir.File("lighttpd.conf"),
                       "server.document-root = \"" + www + "\"\nserver.systemd-socket-activation = \"enable\"\n"
                       "server.modules = (\"mod_auth\", \"mod_authn_file\")\nserver.errorlog = \"" + dir.File("error.log") + "\"\n"
                       "auth.backend = \"htdigest\"\nauth.backend.htdigest.userfile = \"" + dir.File("htdigest") + "\"\n"
                       "auth.require = (\"/md5/\" => (\"method\" => \"digest\", \"realm\" => \"md5realm\", \"require\" => \"valid-user\", \"algorithm\" => \"MD5\"),\n"
                       " \"/sha/\" => (\"method\" => \"digest\", \"realm\" => \"sharealm\", \"require\" => \"valid-user\", \"algorithm\" => \"SHA-256\"))\n");
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        inet_pton(AF_INET, "127.0.0.8", &a.sin_addr);
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(fd, 16) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fd, 3);
            fcntl(3, F_SETFD, 0);
            setenv("LISTEN_FDS", "1", 1);
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
            execlp("lighttpd", "lighttpd", "-D", "-f", dir.File("lighttpd.conf").c_str(), (char *)nullptr);
            _exit(127);
        }
        close(fd);
        return pid > 0;
    }
    ~DigestServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
};

/* A device's polls answer lighttpd's Digest challenges, MD5 and SHA-256;
 * with a wrong password nothing is read and the failures count. */
TEST_F(ShellyNet, PollsAnswerLighttpdsDigestChallenges)
{
    DigestServer server;
    ASSERT_TRUE(server.Start());
    StartService();
    ASSERT_EQ(ShellyDescriptor_LoadString(R"J({"version":1,"devices":[{"match":{"gen":1,"type":"LIGHTTPD"},"name":"L",
        "image":"l","points":[{"name":"md5","in":{"type":9,"poll":"/md5/status","path":"on","interval":2000}},
        {"name":"sha","in":{"type":9,"poll":"/sha/status","path":"on","interval":2000}}]}]})J"), 0);
    VirtualDevice *good = Make("good", R"J({"mac": "A4CF12F30008", "type": "LIGHTTPD", "ip": "127.0.0.8",
        "auth_user": "admin", "auth_pass": "pw-Xq7"})J");
    EXPECT_TRUE(RunUntil([&] { return ValueOf(good, "md5") == "BOOL(True)" && ValueOf(good, "sha") == "BOOL(True)"; }, 20000))
        << ValueOf(good, "md5") << " " << ValueOf(good, "sha");
    ASSERT_EQ(Shelly_Destroy(nullptr, good->id.text), 0);
    VirtualDevice *bad = Make("bad", R"J({"mac": "A4CF12F30008", "type": "LIGHTTPD", "ip": "127.0.0.8",
        "auth_user": "admin", "auth_pass": "wrong"})J");
    EXPECT_TRUE(RunUntil([&] { return Object(bad)->failures >= 2; }, 20000));
    EXPECT_EQ(ValueOf(bad, "md5"), "BOOL(False)");
    EXPECT_FALSE(log.Contains("pw-Xq7"));
}

/* The cover profile end to end: its position is read, commands and
 * positions go out as the catalog's templates say, and a command text
 * cannot add path or query bytes. */
TEST_F(ShellyNet, ACoverIsReadAndDrivenAndItsCommandTextIsEscaped)
{
    FakeShelly &cover = Fake("127.0.0.9", "cover", "A4CF12F3C0C0");
    StartService();
    json_t *found = Scan(R"J({"ips": ["127.0.0.9"]})J");
    ASSERT_EQ(json_array_size(found), 1u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(found, 0), "name")), "Shelly Plus 2PM (Cover)");
    VirtualDevice *c = FromScan(json_array_get(found, 0));
    json_decref(found);
    EXPECT_TRUE(RunUntil([&] {
        return ValueOf(c, "cover0_pos_state") == "UI8(100)" && ValueOf(c, "cover0_state") == "STRING(stopped)";
    }, 10000)) << ValueOf(c, "cover0_pos_state") << " " << ValueOf(c, "cover0_state");
    Write(c, "cover0_pos", "UI8(40)");
    EXPECT_TRUE(RunUntil([&] { return ValueOf(c, "cover0_pos_state") == "UI8(40)"; }, 10000));
    Write(c, "cover0_cmd", "STRING(Open)");
    EXPECT_TRUE(RunUntil([&] { return ValueOf(c, "cover0_state") == "STRING(opening)"; }, 10000));
    Write(c, "cover0_cmd", "STRING(Close?id=1&x=1 HTTP/1.1\r\nHost: evil)");
    RunFor(3000);
    EXPECT_EQ(cover.Count("GET /rpc/Cover.GoToPosition?id=0&pos=40 auth=none"), 1);
    EXPECT_EQ(cover.Count("GET /rpc/Cover.Open?id=0 auth=none"), 1);
    EXPECT_EQ(cover.Count("GET /rpc/Cover.Close%3Fid%3D1%26x%3D1%20HTTP%2F1.1%0D%0AHost%3A%20evil?id=0 auth=none"), 1);
    EXPECT_EQ(ValueOf(c, "cover0_state"), "STRING(opening)") << "the escaped text closed nothing";
}

/* A probe waits 600 ms: a device answering "/shelly" later is not listed. */
TEST_F(ShellyNet, AProbeAnsweredTooLateFindsNothing)
{
    FakeShelly &slow = Fake("127.0.0.2", "SHSW-1", "A4CF12F30001");
    slow.Command("slow 1500");
    StartService();
    json_t *found = Scan(R"J({"ips": ["127.0.0.2"]})J");
    EXPECT_EQ(json_array_size(found), 0u) << Text(found);
    json_decref(found);
    EXPECT_EQ(slow.Count("GET /shelly auth=none"), 1);
    slow.Command("slow 0");
}

} // namespace
