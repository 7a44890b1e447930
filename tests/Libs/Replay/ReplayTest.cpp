/* The replay service and its sessions as a client sees them: the service
 * requests through its handler, the replay sessions over the wire. */
#include "ReplayTestSupport.h"

#include <algorithm>
#include <fstream>
#include <set>

namespace replaytest {
wComSession *s_Core;
int s_Grant = 1;
int s_Authorized;
}  // namespace replaytest

using namespace replaytest;

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                             wComSession **out)
{
    if (!s_Core)
        return -2;
    return wComSession_Spawn(s_Core, utilizer, nullptr, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    wComSession_Unspawn(session->parent, session);
}

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *, int32_t scope)
{
    s_Authorized++;
    return scope == 0 && s_Grant ? 1 : 0;
}

namespace {

std::string FileText(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool OnDisk(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST_F(ReplayTest, TheServiceSessionIsSpawnedWithItsHandlerAndTask)
{
    EXPECT_EQ(1, Replay_Initialize());
    ASSERT_NE(nullptr, g_Replay->session);
    EXPECT_EQ(s_Core, g_Replay->session->parent);
    EXPECT_STREQ("Replay", (const char *)g_Replay->session->channel.value);
    EXPECT_STREQ(REPLAY_SERVICE_UTILIZER, g_Replay->session->utilizer.text);
    EXPECT_EQ(Replay_MessageReceived, g_Replay->session->handlers.JSONMessageReceived);
    EXPECT_NE(nullptr, g_Replay->task);

    /* without a core session the service still exists, without a session */
    wComSession_Unspawn(s_Core, g_Replay->session);
    Replay_Dispose();
    wComSession *core = s_Core;
    s_Core = nullptr;
    EXPECT_EQ(0, Replay_Initialize());
    EXPECT_EQ(nullptr, g_Replay->session);
    EXPECT_NE(nullptr, g_Replay->task);
    s_Core = core;
}

TEST_F(ReplayTest, TheGateAndTheSettings)
{
    WriteSeries(kSeriesId, {{0, 1}});
    std::string upper = kSeriesId;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    std::string side = std::string("TS/") + kSeriesId + ".json";
    struct {
        const char *name;
        const char *method;
        std::string request;
        uint8_t decrypted;
        int grant;
        int code;
        const char *reply;
        const char *sideFile;   /* what the side file holds afterwards; NULL: none */
    } cases[] = {
        {"undecrypted", "Discover", "{}", 0, 1, -1, "", nullptr},
        {"no method text", nullptr, "{}", 1, 1, -1, "", nullptr},
        {"refused", "Discover", "{}", 1, 0, -403, "", nullptr},
        {"discover", "Discover", "{}", 1, 1, 0, "{\"name\":\"Replay\",\"version\":1}", nullptr},
        {"unknown", "Delete", "{}", 1, 1, -1, "\"Unknown method\"", nullptr},
        {"no id", "SetVisual", "{\"visual\":\"line\"}", 1, 1, -1, "\"Missing id\"", nullptr},
        {"empty id", "SetVisual", "{\"id\":\"\",\"visual\":\"line\"}", 1, 1, -1, "\"Missing id\"", nullptr},
        {"id not a text", "ClearVisual", "{\"id\":7}", 1, 1, -1, "\"Missing id\"", nullptr},
        {"a path for an id", "SetInsights", "{\"id\":\"../../etc/passwd\",\"x\":1}", 1, 1, -1, "\"Missing id\"",
         nullptr},
        {"a uuid and more", "SetInsights", "{\"id\":\"" + std::string(kSeriesId) + "/../x\"}", 1, 1, -1,
         "\"Missing id\"", nullptr},
        {"upper case names the same file", "SetInsights", "{\"id\":\"" + upper + "\",\"x\":2,\"y\":0.5}", 1, 1, 0,
         "{\"ok\":true}", "{\"insights\":{\"x\":2.0,\"y\":0.5}}"},
        {"unknown visual", "SetVisual", "{\"id\":\"" + std::string(kSeriesId) + "\",\"visual\":\"pie\"}", 1, 1, -1,
         "\"Unknown visual\"", "{\"insights\":{\"x\":2.0,\"y\":0.5}}"},
        {"visual", "SetVisual", "{\"id\":\"" + std::string(kSeriesId) + "\",\"visual\":\"bars\"}", 1, 1, 0,
         "{\"ok\":true}", "{\"insights\":{\"x\":2.0,\"y\":0.5},\"visual\":\"bars\"}"},
        {"non-numbers count as 0", "SetInsights", "{\"id\":\"" + std::string(kSeriesId) + "\",\"x\":\"3\"}", 1, 1,
         0, "{\"ok\":true}", "{\"insights\":{\"x\":0.0,\"y\":0.0},\"visual\":\"bars\"}"},
        {"empty visual clears", "SetVisual", "{\"id\":\"" + std::string(kSeriesId) + "\",\"visual\":\"\"}", 1, 1, 0,
         "{\"ok\":true}", "{\"insights\":{\"x\":0.0,\"y\":0.0}}"},
        {"clear insights", "ClearInsights", "{\"id\":\"" + std::string(kSeriesId) + "\"}", 1, 1, 0, "{\"ok\":true}",
         nullptr},
        {"clearing what is not set", "ClearVisual", "{\"id\":\"" + std::string(kSeriesId) + "\"}", 1, 1, 0,
         "{\"ok\":true}", nullptr},
    };
    for (auto &c : cases) {
        s_Grant = c.grant;
        std::string reply = "unset";
        int asked = s_Authorized;
        EXPECT_EQ(c.code, Call(c.method, c.request.c_str(), &reply, ID_ASKER, c.decrypted)) << c.name;
        EXPECT_EQ(c.reply, reply) << c.name;
        EXPECT_EQ(c.method && c.decrypted ? 1 : 0, s_Authorized - asked) << c.name;  /* the gate comes first */
        if (c.sideFile) {
            json_t *doc = json_loads(FileText(side).c_str(), 0, nullptr);
            EXPECT_EQ(c.sideFile, doc ? Dump(doc) : "<none>") << c.name;
            json_decref(doc);
        } else {
            EXPECT_FALSE(OnDisk(side)) << c.name;
        }
    }
    EXPECT_FALSE(OnDisk("TS/" + upper + ".json"));
}

TEST_F(ReplayTest, TheCatalogueListsNamedSoundSeriesAndDeletesNothing)
{
    const char *named = kSeriesId;
    const char *unnamed = "11111111-2222-4333-8444-555555555555";
    const char *empty = "22222222-3333-4444-8555-666666666666";
    const char *damaged = "33333333-4444-4555-8666-777777777777";
    const char *writing = "44444444-5555-4666-8777-888888888888";
    WriteSeries(named, {{0, 1}, {9, 2}});
    ASSERT_EQ(0, TimeSeriesMeta_Set(named, "Boiler", "Flow temperature"));
    ASSERT_EQ(0, TimeSeriesMeta_SetInsights(named, 3, 4.5));
    ASSERT_EQ(0, TimeSeriesMeta_SetVisual(named, "area"));
    WriteSeries(unnamed, {{0, 1}});
    ASSERT_EQ(0, TimeSeriesMeta_SetInsights(unnamed, 1, 1));
    std::ofstream(SeriesPath(empty)).close();
    ASSERT_EQ(0, TimeSeriesMeta_Set(empty, "Empty", nullptr));
    WriteSeries(damaged, {{0, 1}});
    ASSERT_EQ(0, TimeSeriesMeta_Set(damaged, "Damaged", nullptr));
    {
        std::fstream f(SeriesPath(damaged), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(30);
        f.put('\x5a');
    }
    /* held by its writer: listed from the open record, nothing reopened */
    WriteSeries(writing, {{0, 5}, {1, 6}, {2, 7}}, 20000);
    ASSERT_EQ(0, TimeSeriesMeta_Set(writing, "Meter", ""));
    TimeSeries *held = nullptr;
    ASSERT_EQ(0, TimeSeriesRegistry_Acquire(writing, 1, &held));

    std::string reply;
    ASSERT_EQ(0, Call("List", "{}", &reply));
    json_t *doc = json_loads(reply.c_str(), 0, nullptr);
    json_t *items = json_object_get(doc, "items");
    std::map<std::string, std::string> listed;
    for (size_t i = 0; i < json_array_size(items); i++) {
        json_t *item = json_array_get(items, i);
        listed[json_string_value(json_object_get(item, "id"))] = Dump(item);
    }
    json_decref(doc);
    ASSERT_EQ(2u, listed.size()) << reply;
    EXPECT_EQ("{\"description\":\"Flow temperature\",\"end\":" + std::to_string(kStart + 16000) +
                  ",\"id\":\"" + named + "\",\"insights\":{\"x\":3.0,\"y\":4.5},\"interval\":1000,\"name\":\"Boiler\","
                  "\"start\":" + std::to_string(kStart) + ",\"type\":" + std::to_string(UI32) +
                  ",\"unit\":\"kWh\",\"visual\":\"area\"}",
              listed[named]);
    EXPECT_EQ("{\"end\":" + std::to_string(kStart + 8 * 20000) + ",\"id\":\"" + writing +
                  "\",\"interval\":20000,\"name\":\"Meter\",\"start\":" + std::to_string(kStart) + ",\"type\":" +
                  std::to_string(UI32) + ",\"unit\":\"kWh\"}",
              listed[writing]);
    EXPECT_EQ(1, TimeSeriesRegistry_HasWriter(writing));
    EXPECT_EQ(0, TimeSeriesRegistry_Release(writing, 1));

    /* the unnamed, the empty and the damaged series are all still on the card */
    EXPECT_TRUE(OnDisk(SeriesPath(unnamed)));
    EXPECT_TRUE(OnDisk(SeriesPath(empty)));
    EXPECT_TRUE(OnDisk(SeriesPath(damaged)) || OnDisk(SeriesPath(damaged) + ".corrupt"));
    EXPECT_TRUE(OnDisk(std::string("TS/") + damaged + ".json"));
    EXPECT_EQ(TimeSeriesRegistry_Find(named, &held), 1);   /* the private record was closed */
}
