/* The device session as a client sees it: requests from the client stack
 * over the socketpair, answers as {"code", "data"} or none at all. */
#include "VirtualTestSupport.h"

#include <sys/stat.h>

using namespace vmtest;

namespace {

// Point addresses on the wire are the device's uuid, a dot and the point's name.
const std::string SWITCH = std::string(DEV_A) + ".Switch";
// Switch is a plain input, Level an output that holds a FLOAT, and Bell an input with a pulse
// value and a default to fall back to. The order matters: the tests below pick list entries by
// index.
const std::string POINTS =
    R"J([{"name": "Switch", "direction": 0, "type": 9},
        {"name": "Level", "direction": 1, "type": 10, "unit": "%"},
        {"name": "Bell", "direction": 0, "type": 9, "pulse": "BOOL(True)", "default": "BOOL(False)"}])J";

struct SessionTest : ManagerTest {
    void SetUp() override
    {
        // The base set-up has to run first, since the device is made in the manager it prepares.
        ManagerTest::SetUp();
        Device(DEV_A, POINTS, "Hall");
    }
};

struct PointCase {
    const char *cmd;
    std::string id;
    // Raw JSON text put in after the id; it starts with its own comma, or is empty for a request
    // without further keys.
    std::string more;
    std::string answer;
};

} // namespace

TEST_F(SessionTest, TheGateRefusesUnauthorizedIgnoresValueMessagesAndUnknownMethods)
{
    // At -1 even the ordinary level 0 is refused, so "list", which any authorized client may ask
    // for, gives -403 and leaves the time of the last authorized message at 0.
    Gate::allowed = -1;
    EXPECT_EQ(Ask("list", "{}"), R"J({"code":-403})J");
    EXPECT_EQ(g_VirtualManager->authorizedTime, 0u);
    Gate::allowed = 0;
    // The count is taken here so that an unchanged value proves the message was dropped before the
    // gate, not refused by it.
    int before = Gate::calls;
    EXPECT_EQ(Ask("value", R"J({"src": "x", "value": "BOOL(True)"})J"), "no answer");
    EXPECT_EQ(Gate::calls, before) << "a value message is not even authorized";
    EXPECT_EQ(g_VirtualManager->authorizedTime, 0u);
    // An unknown method does pass the gate and so sets the authorized time, but the client gets no
    // answer to it.
    EXPECT_EQ(Ask("noSuchMethod", "{}"), "no answer");
    EXPECT_NE(g_VirtualManager->authorizedTime, 0u);
}

TEST_F(SessionTest, ListAndHeartbeatHashesMatchUntilTheDeviceListChanges)
{
    json_t *list = Json(Ask("list", "{}"));
    json_t *data = json_object_get(list, "data");
    EXPECT_EQ(json_integer_value(json_object_get(list, "code")), 0);
    EXPECT_EQ(Text(json_object_get(json_array_get(json_object_get(data, "devices"), 0), "name")), "\"Hall\"");
    // The hashes are copied into strings of their own, as the list they come from is a separate
    // JSON object with its own lifetime.
    std::string hash = json_string_value(json_object_get(data, "hash"));
    std::string points = json_string_value(json_object_get(data, "pointsHash"));
    std::string request = "{\"hash\": \"" + hash + "\", \"pointsHash\": \"" + points + "\"}";
    json_t *beat = Json(Ask("heartbeat", request));
    EXPECT_EQ(Text(json_object_get(json_object_get(beat, "data"), "match")), "true");
    EXPECT_EQ(Text(json_object_get(json_object_get(beat, "data"), "status")), "\"alive\"");
    EXPECT_NE(g_VirtualManager->heartbeatTime, 0u);
    json_decref(beat);
    Gate::allowed = 1;
    // Creating needs level 1. Only the first ten characters are compared, since the answer goes on
    // with an id made for the new device.
    EXPECT_EQ(Ask("create", R"J({"model": "TST", "name": "Porch", "data": {"points": []}})J").substr(0, 10),
              R"J({"code":0,)J");
    // The old hashes are sent once more: the answer must say they no longer match and carry the
    // new hash, from which a client learns that it has to fetch the list again.
    beat = Json(Ask("heartbeat", request));
    EXPECT_EQ(Text(json_object_get(json_object_get(beat, "data"), "match")), "false");
    EXPECT_NE(Text(json_object_get(json_object_get(beat, "data"), "hash")), "\"" + hash + "\"");
    json_decref(beat);
    json_decref(list);
}

/* The hashes are zlib's CRC-32 of the key-sorted compact text, as python
 * computes it over the same document. */
TEST_F(SessionTest, TheDeviceListHashIsTheCrcOfTheSortedCompactList)
{
    // A 32-bit value takes at most eight hex digits and the terminator, which fits. Both sides
    // print without leading zeros, so the texts can be compared directly.
    char hash[12];
    snprintf(hash, sizeof(hash), "%x", VirtualManager_GetHash());
    // Only id, type, model and name go into the hash. The keys are deliberately out of order here:
    // sort_keys puts them in order, and the separators remove the spaces that python would add
    // after commas and colons. A change to either would alter the hash.
    std::string script = std::string("import json, zlib\n") + "d = [{'id': '" + DEV_A +
                         "', 'type': 'device', 'model': 'TST', 'name': 'Hall'}]\n"
                         "print('%x' % zlib.crc32(json.dumps(d, sort_keys=True, separators=(',', ':')).encode()))\n";
    WriteWholeFile("hash.py", script);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 hash.py", &status);
    EXPECT_EQ(out, std::string(hash) + "\n");
}

TEST_F(SessionTest, PointCommandsAnswerAsClientsExpect)
{
    const std::string level = std::string(DEV_A) + ".Level", bell = std::string(DEV_A) + ".Bell";
    const std::string other = std::string(REMOTE) + ".Switch";
    std::string upper = SWITCH;
    // The whole address is put in upper case and the six letters of the point name are then
    // restored, so only the case of the uuid differs from the stored one.
    for (char &c : upper)
        c = (char)toupper((unsigned char)c);
    upper.replace(upper.size() - 6, 6, "Switch");
    // The rows run in order on one device and build on each other. Switch starts at False; the
    // first good write makes it True, so the same write again gives 1 because nothing changes.
    // Setting only the settings keeps True, and setting only the value later keeps "inverted". An
    // id for another device gets no answer, while an unknown point on this device gets -2. Text
    // that does not parse and NONE(), which does parse, fail with different codes.
    const PointCase cases[] = {
        {"get", SWITCH, "", R"J({"code":0,"data":{"settings":{},"value":"BOOL(False)"}})J"},
        {"get", upper, "", R"J({"code":0,"data":{"settings":{},"value":"BOOL(False)"}})J"},
        {"get", other, "", "no answer"},
        {"get", std::string(DEV_A) + ".Nope", "", R"J({"code":-2,"data":"Point not found!"})J"},
        {"get", "garbage", "", R"J({"code":-1,"data":{}})J"},
        {"write", SWITCH, "", R"J({"code":-1,"data":"Value missing!"})J"},
        {"write", SWITCH, R"J(, "value": "BOOL(maybe)")J", R"J({"code":-1,"data":"Invalid value!"})J"},
        {"write", SWITCH, R"J(, "value": "NONE()")J", R"J({"code":-2,"data":"Invalid value!"})J"},
        {"write", SWITCH, R"J(, "value": "BOOL(True)")J", R"J({"code":0,"data":{"value":"BOOL(True)"}})J"},
        {"write", SWITCH, R"J(, "value": "BOOL(True)")J", R"J({"code":1,"data":"Failed to write value!"})J"},
        {"write", SWITCH, R"J(, "value": "STRING(on)")J", R"J({"code":1,"data":"Failed to write value!"})J"},
        {"write", level, R"J(, "value": "UI8(42)")J", R"J({"code":0,"data":{"value":"FLOAT(42.00)"}})J"},
        {"set", SWITCH, R"J(, "settings": [1])J", R"J({"code":-7,"data":"Settings must be an object!"})J"},
        {"set", SWITCH, R"J(, "value": "junk")J", R"J({"code":-6,"data":"Invalid value!"})J"},
        {"set", SWITCH, "", R"J({"code":-5,"data":"Value missing!"})J"},
        {"set", SWITCH, R"J(, "settings": {"inverted": true})J",
         R"J({"code":0,"data":{"settings":{"inverted":true},"value":"BOOL(True)"}})J"},
        {"set", SWITCH, R"J(, "value": "BOOL(False)")J",
         R"J({"code":0,"data":{"settings":{"inverted":true},"value":"BOOL(False)"}})J"},
        {"pulse", bell, "", R"J({"code":0,"data":{"settings":{},"value":"BOOL(True)"}})J"},
        {"pulse", SWITCH, "", R"J({"code":1,"data":"Failed to set value!"})J"},
        {"spin", SWITCH, "", R"J({"code":-3,"data":"Unknown command!"})J"},
        {"list", "", "", R"J({"code":-1,"data":"Device id missing!"})J"},
        {"list", REMOTE, "", R"J({"code":-2,"data":"Device not found!"})J"},
    };
    for (const PointCase &c : cases) {
        std::string request = "{\"cmd\": \"" + std::string(c.cmd) + "\"";
        // An empty id leaves the key out altogether, which is how the row for a missing device id
        // is made.
        if (!c.id.empty())
            request += ", \"id\": \"" + c.id + "\"";
        EXPECT_EQ(Ask("point", request + c.more + "}"), c.answer) << c.cmd << " " << c.id << c.more;
    }
    EXPECT_EQ(Ask("point", "{}"), R"J({"code":-1,"data":{}})J");
    // The list is asked for after the table, so it must show the "inverted" setting that the rows
    // above left on Switch.
    json_t *list = Json(Ask("point", std::string(R"J({"cmd": "list", "id": ")J") + DEV_A + "\"}"));
    json_t *points = json_object_get(json_object_get(list, "data"), "points");
    EXPECT_EQ(json_array_size(points), 3u);
    EXPECT_EQ(Text(json_object_get(json_array_get(points, 2), "isPulse")), "true");
    EXPECT_EQ(Text(json_object_get(json_array_get(points, 0), "settings")), R"J({"inverted":true})J");
    json_decref(list);
}

TEST_F(SessionTest, ConnectNeedsOwnerLevelAndStoresARemoteTarget)
{
    std::string request = "{\"src\": \"" + SWITCH + "\", \"dst\": \"" + REMOTE + ".Lamp\"}";
    // Level 0 may read and write points but not change connections.
    EXPECT_EQ(Ask("connect", request), R"J({"code":-403})J");
    Gate::allowed = 1;
    // The target's device is not known to this manager; it is stored all the same, as it may live
    // elsewhere. The same pair a second time gives 1 and adds nothing.
    EXPECT_EQ(Ask("connect", request), R"J({"code":0,"data":{}})J");
    EXPECT_EQ(Ask("connect", request), R"J({"code":1,"data":{}})J");
    // A source whose device part is not a uuid is only logged. The next request has a valid uuid
    // but an empty point name, and it gets no answer either.
    EXPECT_EQ(Ask("connect", R"J({"src": "nope.Switch", "dst": "x"})J"), "no answer");
    EXPECT_TRUE(log.Has("VirtualManager: VirtualManager_JSON_Received: connect > uuid_tryParse failed"));
    EXPECT_EQ(Ask("connect", "{\"src\": \"" + std::string(DEV_A) + ".\", \"dst\": \"" + REMOTE + ".Lamp\"}"),
              "no answer");
    Work(1);   /* the connection reaches the card at the next work step */
    // The file holds the source as the bare point name, without the device id, since the file
    // already belongs to that device.
    EXPECT_NE(FileText(DeviceFile(DEV_A, "TST")).find(std::string("\"connections\":[\"Switch>") + REMOTE + ".Lamp\"]"),
              std::string::npos);
    EXPECT_EQ(Ask("disconnect", request), R"J({"code":0,"data":{}})J");
    // A connection that is already gone gives 1, the counterpart of connecting twice.
    EXPECT_EQ(Ask("disconnect", request), R"J({"code":1,"data":{}})J");
}

TEST_F(SessionTest, ModelsCreateAndDelete)
{
    json_t *models = Json(Ask("model", R"J({"cmd": "list"})J"));
    // The process controller is listed first, ahead of the model the test registered.
    EXPECT_EQ(Text(json_array_get(json_object_get(models, "data"), 0)),
              R"J({"model":"process","name":"Process controller","type":"process"})J");
    json_decref(models);
    // A missing model name is -1, an unknown one -2 and an unknown command -3.
    EXPECT_EQ(Ask("model", R"J({"cmd": "get"})J"), R"J({"code":-1})J");
    EXPECT_EQ(Ask("model", R"J({"cmd": "get", "model": "XX"})J"), R"J({"code":-2})J");
    EXPECT_EQ(Ask("model", R"J({"cmd": "spin"})J"), R"J({"code":-3})J");
    EXPECT_EQ(Ask("model", R"J({"cmd": "get", "model": "TST"})J"),
              R"J({"code":0,"data":{"model":"TST","name":"Test device","type":"device"}})J");

    const std::string create = R"J({"model": "TST", "name": "Hall", "data": {"points": []}})J";
    EXPECT_EQ(Ask("create", create), R"J({"code":-403})J") << "creating needs owner level";
    Gate::allowed = 1;
    // The process model is listed but cannot be created this way, which is -3; an unknown model
    // gives -2 and missing data -4.
    EXPECT_EQ(Ask("create", R"J({"model": "process", "data": {}})J"), R"J({"code":-3})J");
    EXPECT_EQ(Ask("create", R"J({"model": "XX", "data": {}})J"), R"J({"code":-2})J");
    EXPECT_EQ(Ask("create", R"J({"model": "TST"})J"), R"J({"code":-4})J");
    EXPECT_EQ(Ask("create", create), R"J({"code":-5})J") << "a device of that name exists";
    json_t *made = Json(Ask("create", R"J({"model": "TST", "name": "Porch", "data": {"points": [{"name": "Lamp"}]}})J"));
    json_t *device = json_object_get(made, "data");
    // The id is copied because the text belongs to the JSON object, which is released a few lines
    // below.
    std::string id = json_string_value(json_object_get(device, "id"));
    EXPECT_EQ(Text(json_object_get(device, "type")), "\"device\"");
    EXPECT_EQ(json_array_size(json_object_get(device, "points")), 1u);
    json_decref(made);
    struct stat status;
    EXPECT_EQ(stat(DeviceFile(id.c_str(), "TST").c_str(), &status), 0);

    Gate::allowed = 0;
    // Neither the refused request nor the one for an unknown id may touch the device; the single
    // destroy counted below belongs to the last request.
    EXPECT_EQ(Ask("delete", "{\"id\": \"" + id + "\"}"), R"J({"code":-403})J");
    Gate::allowed = 1;
    EXPECT_EQ(Ask("delete", R"J({"id": "nope"})J"), R"J({"code":-2})J");
    EXPECT_EQ(Ask("delete", "{\"id\": \"" + id + "\"}"), R"J({"code":0,"data":{}})J");
    EXPECT_EQ(test.destroys, 1);
    // Deleting through the session removes the file as well, so the device does not come back at
    // the next start. The lookup by id then gives 1, not found.
    EXPECT_NE(stat(DeviceFile(id.c_str(), "TST").c_str(), &status), 0);
    EXPECT_EQ(VirtualManager_GetDeviceByID(id.c_str(), nullptr), 1);
}

TEST_F(SessionTest, ModelHandlersAnswerOrSayTheyAreMissing)
{
    Gate::allowed = 1;
    const std::string id = std::string("\"id\": \"") + DEV_A + "\"";
    // The test model starts without these handlers. A missing one gives -5 and a log line that
    // names it, so it can be told from a handler that ran and failed.
    EXPECT_EQ(Ask("reset", "{" + id + "}"), R"J({"code":-5})J");
    EXPECT_TRUE(log.Has("VirtualManager: VirtualManager_JSON_Received: reset > model has no reset handler"));
    // The missing curve is noticed before the missing handler: the same request gives -3 without a
    // curve and -5 with one.
    EXPECT_EQ(Ask("installSensor", "{" + id + ", \"name\": \"PT1000\"}"), R"J({"code":-3})J");
    EXPECT_EQ(Ask("installSensor", "{" + id + ", \"name\": \"PT1000\", \"curve\": {}}"), R"J({"code":-5})J");
    EXPECT_TRUE(
        log.Has("VirtualManager: VirtualManager_JSON_Received: installSensor > model has no sensorInstall handler"));
    EXPECT_EQ(Ask("firmwareStatus", "{" + id + "}"), R"J({"code":-5})J");
    EXPECT_EQ(Ask("reset", "{}"), R"J({"code":-1})J");
    EXPECT_EQ(Ask("reset", R"J({"id": "nope"})J"), R"J({"code":-2})J");
    // Any handler can be put in while the session runs, as the model is asked at each request. The
    // 3 returned here is not passed on: the client sees -4 for a failed reset.
    test.model->reset = [](void *, const char *) { return 3; };
    test.model->firmwareStatus = [](void *) { return json_pack("{s:s}", "state", "idle"); };
    test.model->sensorDelete = [](void *, const char *) { return 0; };
    EXPECT_EQ(Ask("reset", "{" + id + "}"), R"J({"code":-4})J");
    EXPECT_EQ(Ask("firmwareStatus", "{" + id + "}"), R"J({"code":0,"data":{"state":"idle"}})J");
    EXPECT_EQ(Ask("deleteSensor", "{" + id + ", \"name\": \"PT1000\"}"), R"J({"code":0,"data":{}})J");
    Gate::allowed = 0;
    // Deleting a sensor needs owner level; reading the firmware status stays open to level 0, as
    // the next line shows.
    EXPECT_EQ(Ask("deleteSensor", "{" + id + ", \"name\": \"PT1000\"}"), R"J({"code":-403})J");
    EXPECT_EQ(Ask("firmwareStatus", "{" + id + "}"), R"J({"code":0,"data":{"state":"idle"}})J");
}

TEST_F(SessionTest, ScanWithoutScanningModelsIsDoneAndEmpty)
{
    // With no model that scans there is nothing to wait for, so the first answer already says
    // done.
    EXPECT_EQ(Ask("scan", "{}"), R"J({"code":0,"data":{"devices":[],"done":true}})J");
    // The handler adds to an array it is given and clears the flag while it still has work. One
    // model that is not done makes the whole answer not done, and the client has to ask again.
    test.model->scan = [](void *, json_t *, json_t *devices, uint8_t *done) {
        json_array_append_new(devices, json_string("found"));
        *done = 0;
    };
    EXPECT_EQ(Ask("scan", "{}"), R"J({"code":0,"data":{"devices":["found"],"done":false}})J");
}

/* Credentials in a device's data are the owner's to see; a client below
 * owner level that edits the data does not wipe them. */
TEST_F(SessionTest, DataSecretsAreForOwnersOnlyAndSurviveAnOrdinaryEdit)
{
    Gate::allowed = 1;
    json_t *made = Json(Ask("create", R"J({"model": "TST", "name": "Relay", "data": {"points": [], "host": "10.0.0.7",
        "auth": {"user": "admin", "Password": "hunter2"}, "apiToken": "t0k"}})J"));
    std::string id = json_string_value(json_object_get(json_object_get(made, "data"), "id"));
    json_decref(made);
    const std::string get = "{\"id\": \"" + id + "\"}";
    // Keys come back sorted by byte value, so "Password" with its capital stands before "user".
    EXPECT_EQ(Ask("get", get), R"J({"code":0,"data":{"apiToken":"t0k","auth":{"Password":"hunter2","user":"admin"},)J"
                               R"J("commited":true,"host":"10.0.0.7","points":[]}})J");
    Gate::allowed = 0;
    // Below owner level the secret keys are left out entirely, not blanked, at the top level and
    // inside "auth" alike. The capital in "Password" does not hide it from the filter.
    EXPECT_EQ(Ask("get", get),
              R"J({"code":0,"data":{"auth":{"user":"admin"},"commited":true,"host":"10.0.0.7","points":[]}})J");
    // Level 0 may change the pending data though it may not commit it. It sends "auth" without the
    // password, as it was shown none.
    EXPECT_EQ(Ask("set", "{\"id\": \"" + id +
                             R"J(", "data": {"points": [], "host": "10.0.0.8", "auth": {"user": "root"}}})J"),
              R"J({"code":0,"data":{}})J");
    // The pending data is shown under the same filter, now with "commited" false.
    EXPECT_EQ(Ask("get", get),
              R"J({"code":0,"data":{"auth":{"user":"root"},"commited":false,"host":"10.0.0.8","points":[]}})J");
    EXPECT_EQ(Ask("commit", get), R"J({"code":-403})J");
    Gate::allowed = 1;
    EXPECT_EQ(Ask("commit", get), R"J({"code":0,"data":{}})J");
    // The owner sees the edit and the old secrets together: host and user are new, while apiToken
    // and Password come from the data before the edit.
    EXPECT_EQ(Ask("get", get), R"J({"code":0,"data":{"apiToken":"t0k","auth":{"Password":"hunter2","user":"root"},)J"
                               R"J("commited":true,"host":"10.0.0.8","points":[]}})J");
    // With the type given, the answer is the device itself with its points and without its data,
    // so no credentials are in it.
    EXPECT_EQ(Ask("get", "{\"id\": \"" + id + "\", \"type\": \"device\"}"),
              "{\"code\":0,\"data\":{\"id\":\"" + id +
                  R"J(","model":"TST","name":"Relay","points":[],"type":"device"}})J");
    EXPECT_EQ(Ask("commit", get), R"J({"code":-4})J") << "nothing pending";
}

/* Credentials inside arrays are kept as at the top level: a client below
 * owner level edits the elements it got without their secrets and sends
 * the array back whole. An array that came back with another length is
 * taken as it is: its elements may have moved, and a secret kept by
 * position could end up with another device's entry. */
TEST_F(SessionTest, SecretsInsideArraysSurviveAnOrdinaryEdit)
{
    Gate::allowed = 1;
    // The secrets sit in objects inside an array, and once in an array within an array, so the
    // merge has to go down through both levels.
    json_t *made = Json(Ask("create", R"J({"model": "TST", "name": "Hub", "data": {"points": [],
        "accounts": [{"user": "a", "password": "p1"}, {"user": "b", "apiToken": "t2"}],
        "nested": [[{"host": "h", "secret": "s"}]]}})J"));
    std::string id = json_string_value(json_object_get(json_object_get(made, "data"), "id"));
    json_decref(made);
    const std::string get = "{\"id\": \"" + id + "\"}";
    struct Case {
        const char *what;
        const char *sent;       /* the data a client below owner level sends back */
        const char *stored;     /* the data after the owner's commit */
    } cases[] = {
        {"edited in place",
         R"J({"points": [], "accounts": [{"user": "A"}, {"user": "B"}], "nested": [[{"host": "H"}]]})J",
         R"J({"accounts":[{"password":"p1","user":"A"},{"apiToken":"t2","user":"B"}],"nested":[[{"host":"H","secret":"s"}]],"points":[]})J"},
        {"an element removed",
         R"J({"points": [], "accounts": [{"user": "B"}], "nested": [[{"host": "H"}]]})J",
         R"J({"accounts":[{"user":"B"}],"nested":[[{"host":"H","secret":"s"}]],"points":[]})J"},
    };
    // The second case starts from what the first one committed. It sends one account where two are
    // stored, so that array is taken as sent and both p1 and t2 are gone; "nested" still has its
    // length of one and keeps its secret.
    for (const Case &c : cases) {
        Gate::allowed = 0;
        // The client must not see the password before it edits, or the case would not show that
        // the secret was kept on the device's side.
        EXPECT_EQ(Ask("get", get).find("p1"), std::string::npos) << c.what;
        EXPECT_EQ(Ask("set", "{\"id\": \"" + id + "\", \"data\": " + c.sent + "}"), R"J({"code":0,"data":{}})J")
            << c.what;
        Gate::allowed = 1;
        EXPECT_EQ(Ask("commit", get), R"J({"code":0,"data":{}})J") << c.what;
        // The definition is read directly, since an answer of the session could hide a key that is
        // stored.
        VirtualDevice *device = nullptr;
        ASSERT_EQ(VirtualManager_GetDeviceByID(id.c_str(), &device), 0);
        EXPECT_EQ(Text(json_object_get(device->definition, "data")), c.stored) << c.what;
    }
}

/* A device password under a short name ("auth_pass") goes back to no
 * client, owners included, and an update without one keeps it. */
TEST_F(SessionTest, ShortPasswordNamesAreWriteOnlyAndSurviveAnEditWithoutThem)
{
    Gate::allowed = 1;
    json_t *made = Json(Ask("create", R"J({"model": "TST", "name": "Plug", "data": {"points": [], "auth_user": "admin",
        "auth_pass": "hunter2", "passive": 1}})J"));
    std::string id = json_string_value(json_object_get(json_object_get(made, "data"), "id"));
    json_decref(made);
    const std::string get = "{\"id\": \"" + id + "\"}";
    // Owner and ordinary level get the same text here, unlike with the full names in the tests
    // above. "passive" stays visible: starting with the letters "pass" does not make a key a
    // password.
    for (int level : {1, 0}) {
        Gate::allowed = level;
        EXPECT_EQ(Ask("get", get), R"J({"code":0,"data":{"auth_user":"admin","commited":true,"passive":1,"points":[]}})J")
            << "level " << level;
    }
    Gate::allowed = 1;
    // Neither "auth_pass" nor "passive" is sent. The password is put back from the stored data,
    // but "passive" is gone afterwards: only secrets outlive being left out.
    EXPECT_EQ(Ask("set", "{\"id\": \"" + id + R"J(", "data": {"points": [], "auth_user": "root"}})J"),
              R"J({"code":0,"data":{}})J");
    EXPECT_EQ(Ask("commit", get), R"J({"code":0,"data":{}})J");
    VirtualDevice *device = nullptr;
    ASSERT_EQ(VirtualManager_GetDeviceByID(id.c_str(), &device), 0);
    EXPECT_EQ(Text(json_object_get(device->definition, "data")),
              R"J({"auth_pass":"hunter2","auth_user":"root","points":[]})J") << "the stored password is kept";
    EXPECT_EQ(Ask("set", "{\"id\": \"" + id + R"J(", "data": {"points": [], "auth_pass": "n3w"}})J"),
              R"J({"code":0,"data":{}})J");
    EXPECT_EQ(Ask("commit", get), R"J({"code":0,"data":{}})J");
    // The same device object is still in use after the commit, but its definition is read again
    // through it. "auth_user" was not sent this time and is therefore dropped.
    EXPECT_EQ(Text(json_object_get(device->definition, "data")), R"J({"auth_pass":"n3w","points":[]})J")
        << "a new one replaces it";
}

TEST_F(SessionTest, PointsListsEveryPointOfEveryDevice)
{
    EXPECT_EQ(Ask("points", "{}"), R"J({"code":-1,"data":{}})J");
    // An unknown command is not an error here: it gives code 0 and an empty list, while a missing
    // one gives -1.
    EXPECT_EQ(Ask("points", R"J({"cmd": "other"})J"), R"J({"code":0,"data":[]})J");
    json_t *all = Json(Ask("points", R"J({"cmd": "get"})J"));
    // Index 1 is Level, the second point in the order of the definition. Each entry carries the
    // device's id and the point's name, and no value.
    EXPECT_EQ(Text(json_array_get(json_object_get(all, "data"), 1)),
              std::string("{\"id\":\"") + DEV_A + "\",\"name\":\"Level\"}");
    json_decref(all);
}
