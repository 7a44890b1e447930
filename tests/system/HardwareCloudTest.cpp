/* The "IO" device of the whole program as a client app reaches it: the
 * program built to trust the tests' master, logged in at the stand-in
 * cloud and owned from its start (its owner store holds one owner with a
 * master-signed certificate, as a claim and the cloud's certification
 * leave it; its rights list lets one more user in, below the owner
 * level), the stand-in board on "/dev/ttyUSB4", and client apps
 * (tests/peers/device_client.py) on the controller's network through the
 * router, the owner's app signing its requests with the owner's key. */
#include "AppPeer.h"
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sys/stat.h>

#include <algorithm>

using namespace systemtest;

namespace {

const char *const kNetwork = "5e7f0000-aaaa-4bbb-8ccc-0000000000c1";
const char *const kOwner = "0a0a0a0a-3333-4000-8000-0000000000c1";
const char *const kOwnerApp = "c11e0000-0000-4000-8000-0000000000c1";
const char *const kStrangerApp = "c11e0000-0000-4000-8000-0000000000c2";
const char *const kImpostorApp = "c11e0000-0000-4000-8000-0000000000c3";
const char *const kUser = "c11e0000-0000-4000-8000-0000000000c4";   /* let in by the rights list */
const char *const kPeers = VEXA_SOURCE_DIR "/tests/peers/";

/* Runs a python program over JSON documents (docs[i] parsed by python's
 * json), the documents passed in files: its output, errors included. */
std::string PythonOver(const TempDir &dir, const std::string &program, const std::vector<std::string> &docs)
{
    WriteWholeFile(dir.File("check.py"), "import json, sys\n"
                                         "docs = [json.load(open(p)) for p in sys.argv[1:]]\n" + program);
    std::string command = "/usr/bin/python3 " + dir.File("check.py");
    for (size_t i = 0; i < docs.size(); i++) {
        const std::string path = dir.File("doc" + std::to_string(i) + ".json");
        WriteWholeFile(path, docs[i]);
        command += " " + path;
    }
    return RunCommand(command + " 2>&1");
}

/* The names of the device's points in sorted order, as python lists them
 * from an answer to "point" {"cmd": "list"}, e.g. "DI1,DO1". */
std::string PointNames(const TempDir &dir, const std::string &reply)
{
    std::string names = PythonOver(dir, "d = docs[0]\nassert d['code'] == 0, d\n"
                                        "print(','.join(sorted(p['name'] for p in d['data']['points'])))\n",
                                   {reply});
    while (!names.empty() && names.back() == '\n')
        names.pop_back();
    return names;
}

class HardwareCloudTest : public SystemTest {
protected:
    ControlledPeer board;
    StandInCloud cloud;
    Controller controller;
    TempDir keys;                  /* the apps' private keys, off the controller's card */
    std::string device;            /* the controller's id: also its "IO" device's */

    /* The board's record of a channel, or its stats: the control line's JSON. */
    std::string Board(const std::string &command)
    {
        std::string line = board.Command(command);
        return line.compare(0, 3, "ok ") == 0 ? line.substr(3) : line;
    }

    /* Polls the board (reading the console meanwhile) until done holds. */
    template <typename Done> bool Until(Done done, int ms = kPatienceMs)
    {
        uint64_t end = NowMs() + ms;
        while (!done()) {
            if (NowMs() >= end)
                return false;
            controller.WaitFor("\x01never", 100);
        }
        return true;
    }

    void Start(const std::string &channels)
    {
        /* Owned before the start: the owner store on the sandbox's flash,
         * the user's key where the controller looks signers up. */
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            ASSERT_EQ(mkdir((root.path + folder).c_str(), 0755), 0);
        int status = -1;
        std::string out = RunCommand(std::string("/usr/bin/python3 ") + kPeers + "owner_store.py --master-key " +
                                         kTestMasterKey + " --owner " + kOwner + " --mail owner@example.com --store " +
                                         root.path + "/etc/vexa/owner.trust --key-out " + keys.File("owner.pem") +
                                         " --user " + kUser + " --user-key-out " + keys.File("user.pem") +
                                         " --certs " + root.path + "/etc/vexa/certs 2>&1",
                                     &status);
        ASSERT_EQ(status, 0) << out;
        WriteWholeFile(work.File("config.json"), std::string("{\"network\": \"UUID(") + kNetwork +
                                                     ")\", \"name\": \"Cellar\", \"area\": \"North wing\"}");

        ASSERT_TRUE(board.Start("io_board.py", work.File("board.sock"), {"--real-clock", "--channels", channels}));
        ASSERT_EQ(mkdir((root.path + "/dev").c_str(), 0755), 0);
        ASSERT_EQ(symlink(board.pty.c_str(), (root.path + "/dev/ttyUSB4").c_str()), 0);
        ASSERT_TRUE(cloud.Start());
        controller.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        ASSERT_TRUE(Until([&] { return cloud.WaitForLogin(0); })) << "not logged in at the cloud";
        device = cloud.DeviceId(0);
        ASSERT_FALSE(device.empty());
    }

    void Stop()
    {
        controller.Send("q");
        int status = controller.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    std::string Log() { return ReadWholeFile(work.File("N_cur.log")); }
    std::string WithId(const std::string &members = "") const
    {
        return "{\"id\": \"" + device + "\"" + (members.empty() ? "" : ", " + members) + "}";
    }
};

}  // namespace

TEST_F(HardwareCloudTest, TheOwnersAppChangesTheChannelsResetsTheBoardAndReadsTheFirmwareStatus)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"([{"type": 3, "direction": 2, "name": "DO1"},)"
                                  R"( {"type": 2, "direction": 1, "name": "DI1"},)"
                                  R"( {"type": 5, "direction": 1, "name": "AI1"}])"));
    ASSERT_TRUE(Until([&] {
        const std::string stats = Board("stats");
        return stats.find("\"Peripheral\": 3") != std::string::npos && stats.find("\"bad\": 0") != std::string::npos;
    })) << Board("stats");
    App owner, user, stranger, impostor;
    ASSERT_TRUE(owner.Launch(controller, cloud.router.port, device, kNetwork, kOwnerApp, keys.File("owner.pem"), kOwner));
    ASSERT_TRUE(user.Launch(controller, cloud.router.port, device, kNetwork, kUser, keys.File("user.pem")));
    ASSERT_TRUE(stranger.Launch(controller, cloud.router.port, device, kNetwork, kStrangerApp));
    /* Another key, signing in the owner's name. */
    ASSERT_EQ(RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                         keys.File("other.pem") + " 2>/dev/null; echo $?"),
              "0\n");
    /* Its offer would not verify against the owner's pinned key: it signs
     * its requests in the clear. */
    ASSERT_TRUE(impostor.Launch(controller, cloud.router.port, device, kNetwork, kImpostorApp, keys.File("other.pem"), kOwner,
                                true));
    TempDir scratch;

    /* The client lists the devices and finds "IO" with its channels' points. */
    const std::string list = owner.Ask("list", "{}");
    EXPECT_EQ(PythonOver(scratch,
                         "d = docs[0]\nassert d['code'] == 0, d\n"
                         "io = [x for x in d['data']['devices'] if x['model'] == 'IO']\n"
                         "print(len(io), io[0]['id'], io[0]['name'])\n",
                         {list}),
              "1 " + device + " I/O Controller\n")
        << list;
    EXPECT_EQ(PointNames(scratch, owner.Ask("point", "{\"cmd\": \"list\", \"id\": \"" + device + "\"}")),
              "AI1,DI1,DO1");

    /* "Discover" on "STRING(Hardware)" is answered to any peer, even one
     * that signs nothing: byte 1, the packed device id, the configured name
     * and area; another first byte is taken without an answer. */
    ASSERT_TRUE(stranger.peer.Command("discover 0"));
    ASSERT_TRUE(stranger.peer.Command("discover 1"));
    std::string packedId = device;
    packedId.erase(std::remove(packedId.begin(), packedId.end(), '-'), packedId.end());
    ASSERT_TRUE(Until([&] { return !stranger.peer.Lines("discovered ").empty(); })) << "no answer to Discover";
    controller.WaitFor("\x01never", 1000);
    EXPECT_EQ(stranger.peer.Lines("discovered "),
              std::vector<std::string>{"discovered 1 " + packedId + " \"Cellar\" \"North wing\""});

    /* Owner-level asks of clients that are not the owner change nothing;
     * the user the rights list lets in is refused at the owner level
     * alone, its list is answered. */
    struct Refused {
        const char *who;
        App &app;
        const char *method;
        bool listed;
    } refused[] = {
        {"a user with rights, not the owner", user, "reset", true},
        {"a client that signs nothing", stranger, "commit", false},
        {"a client that signs in the owner's name with another key", impostor, "reset", false},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.who);
        EXPECT_EQ(r.app.Ask(r.method, WithId()), R"({"code":-403})");
        const std::string list = r.app.Ask("list", "{}");
        EXPECT_TRUE(r.listed ? list.rfind(R"({"code":0,)", 0) == 0 : list == R"({"code":-403})") << list;
    }
    EXPECT_NE(Board("stats").find("\"eraseRequests\": 0"), std::string::npos) << Board("stats");

    /* A rename reaches the board; "enabled": false drops the channel's
     * point and clears the board's enabled flag. */
    EXPECT_EQ(owner.Ask("set", WithId(R"("data": {"peripherals": [{"index": 0, "name": "Relay"},)"
                                      R"( {"index": 1, "enabled": false}]})")),
              R"({"code":0,"data":{}})");
    EXPECT_EQ(owner.Ask("commit", WithId()), R"({"code":0,"data":{}})");
    EXPECT_TRUE(Until([&] {
        return Board("channel 0").find("\"name\": \"Relay\"") != std::string::npos &&
               Board("channel 1").find("\"flags\": 1,") != std::string::npos;
    })) << Board("channel 0") << " " << Board("channel 1");
    EXPECT_EQ(PointNames(scratch, owner.Ask("point", "{\"cmd\": \"list\", \"id\": \"" + device + "\"}")),
              "AI1,Relay");

    /* An EEPROM reset, watched to its end; the board counts it. Its clock
     * restarts with it, so it stamps its defaults early, a second in. */
    ASSERT_EQ(board.Command("erase normal 5000 1000"), "ok");
    EXPECT_EQ(owner.Ask("reset", WithId()), R"({"code":0,"data":{}})");
    std::string status;
    std::vector<std::string> seen;
    EXPECT_TRUE(Until([&] {
        status = owner.Ask("resetStatus", WithId());
        const std::string key = "\"stateStr\":\"";
        const size_t at = status.find(key);
        std::string state = status;
        if (at != std::string::npos)
            state = status.substr(at + key.size(), status.find('"', at + key.size()) - at - key.size());
        if (seen.empty() || seen.back() != state)
            seen.push_back(state);
        return state == "Done" || state == "Failed";
    })) << status;
    /* Idle -> Sent -> Rebooting -> Syncing -> Done, each state held long
     * enough to be seen or passed between two asks, never one backwards. */
    const std::vector<std::string> order = {"Idle", "Sent", "Rebooting", "Syncing", "Done"};
    size_t last = 0;
    std::string states;
    for (const std::string &state : seen) {
        size_t at = std::find(order.begin(), order.end(), state) - order.begin();
        EXPECT_TRUE(at < order.size() && at > last) << state;
        last = at;
        states += state + " ";
    }
    EXPECT_EQ(seen.back(), "Done") << states << status;
    EXPECT_NE(Board("stats").find("\"eraseRequests\": 1,"), std::string::npos) << Board("stats");
    /* The board came back with its defaults, which took over: the renamed
     * channel has its old name and the disabled one its point again. */
    EXPECT_EQ(PointNames(scratch, owner.Ask("point", "{\"cmd\": \"list\", \"id\": \"" + device + "\"}")),
              "AI1,DI1,DO1");

    /* The status documents' keys and kinds, as python's json reads them. */
    const std::string firmware = owner.Ask("firmwareStatus", WithId());
    EXPECT_EQ(PythonOver(scratch,
                         "r, f = docs[0]['data'], docs[1]['data']\n"
                         "def kinds(d, spec):\n"
                         "    assert sorted(d) == sorted(spec), sorted(d)\n"
                         "    for k, t in spec.items():\n"
                         "        assert type(d[k]) is t, (k, d[k])\n"
                         "kinds(r, {'state': int, 'stateStr': str, 'error': int, 'errorStr': str, 'peerOnline': bool})\n"
                         "assert r['state'] == 4 and r['error'] == 0 and r['peerOnline'] is True, r\n"
                         "kinds(f, {'deviceType': str, 'revision': int, 'mode': int, 'modelName': str, 'modelID': int,\n"
                         "          'hwVersion': int, 'hwBeta': bool, 'state': int, 'stateStr': str, 'progress': float,\n"
                         "          'current': int, 'target': int, 'latest': int, 'error': int})\n"
                         "assert f['deviceType'] == 'a3d1e733-06cb-4741-8570-15393e262402' and f['revision'] == 1, f\n"
                         "assert 0 <= f['progress'] <= 100 and f['error'] == 0, f\n"
                         "print('ok')\n",
                         {status, firmware}),
              "ok\n")
        << status << " " << firmware;

    Stop();
    const std::string log = Log();
    EXPECT_EQ(log.find("FAILED RE-VERIFICATION"), std::string::npos) << "the stored owner stays verified";
    EXPECT_NE(log.find(std::string("Denied: signer ") + kUser + ", scope 1"), std::string::npos) << log;
    EXPECT_NE(log.find("Owner signature failed against the pinned key"), std::string::npos) << log;
    EXPECT_NE(ReadWholeFile(work.File("config.json")).find(kNetwork), std::string::npos) << "on the network it was given";
    EXPECT_NE(Board("stats").find("\"bad\": 0,"), std::string::npos) << Board("stats");
}
