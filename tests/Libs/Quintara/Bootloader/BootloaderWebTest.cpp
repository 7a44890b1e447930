/* The bootloader client against a loopback HTTPS download server (the
 * stand-in web server under a test CA the client trusts): which paths it
 * asks for, what it does with what comes back, the ROM fallback when the
 * server fails, the hourly limit on listings and the cache file's life. */
#include "BootloaderTestSupport.h"

#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "WebPeer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

// Runs the client's listing and download steps against a local HTTPS server and checks both the
// requests made and the state reached. The fixture starts the server, builds a rig on its address
// and holds the ROM lookup's answers. A test puts files into the served folder and sends a
// heartbeat; RunUntilState() or Settle() then steps the HTTP worker and the client in turn. These
// loops wait in real time but do not advance the client's test clock. Requests add up over a test,
// so the expected counts grow from round to round.
static const char *kBase = "/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/firmware";
// The base followed by the model, its number, the kind of unit and the channel. It has to agree
// with the values SetUp() puts into the hardware record.
static const char *kFolder = "/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/firmware/PT/v3/production/stable";

struct BootloaderWebTest : ::testing::Test {
    SandboxRoot root;
    WebPeer peer;
    // Held by pointer because the client's base URL is not known until the server has started.
    std::unique_ptr<ClientRig> rig;
    // An empty path makes the lookup answer that there is no ROM file.
    std::string romPath;
    uint32_t romVersion = 0;
    int romAsked = 0;

    void SetUp() override
    {
        // Comes first, since the address the server listens on goes into the client's base URL.
        ASSERT_TRUE(peer.Start(root.dir.path));
        rig.reset(new ClientRig(("https://" + peer.Host() + kBase).c_str()));
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        RunCommand(std::string("mkdir -p '") + peer.Folder() + kFolder + "'");
        // Filled in here so that a test can ask for the cache path before the first heartbeat has
        // come.
        snprintf(rig->info.modelName, sizeof(rig->info.modelName), "PT");
        rig->info.modelID = 3;
        snprintf(rig->info.fwRelease, sizeof(rig->info.fwRelease), "stable");
    }
    void TearDown() override
    {
        // Ending the requests uses the rig's clock, so it has to happen before the rig is
        // destroyed. The worker that runs the requests goes last.
        WebPeer_EndRequests(&rig->clock.mono);
        rig.reset();
        StateMachineWorker_Dispose();
    }
    std::string Served(const std::string &name) { return peer.Folder() + kFolder + "/" + name; }
    void Listing(const std::string &json) { WriteWholeFile(Served("_index.json"), json); }
    /* Steps the HTTP task and the client in real time until the state is
     * reached or the client rests in a state it would not leave by itself. */
    bool RunUntilState(int32_t state, int ms = 20000)
    {
        uint64_t end = Peers_RealMs() + (uint64_t)ms;
        struct timespec pause = {0, 200000};
        while (rig->State() != state && Peers_RealMs() < end) {
            // The worker gets the address of a copy, so the rig's clock cannot be changed through
            // it.
            uint64_t now = rig->clock.mono;
            StateMachineWorker_Work(&now);
            QuintaraBootloaderClient_Work(rig->client, rig->clock.mono);
            nanosleep(&pause, nullptr);
        }
        return rig->State() == state;
    }
    /* Until nothing runs any more and the client is Idle or failed. */
    void Settle()
    {
        uint64_t end = Peers_RealMs() + 20000;
        struct timespec pause = {0, 200000};
        while (Peers_RealMs() < end) {
            uint64_t now = rig->clock.mono;
            StateMachineWorker_Work(&now);
            QuintaraBootloaderClient_Work(rig->client, rig->clock.mono);
            int32_t s = rig->State();
            // Erase is a resting state here because the client leaves it when asked for its next
            // message, which this loop does not do. ERRORWAIT holds because the test clock stands
            // still. If nothing settles within 20 s the function returns all the same, and the
            // caller's checks decide.
            if (!WebPeer_RequestsRunning() && (s == QuintaraBootloaderClient_State_Idle ||
                                               s == QuintaraBootloaderClient_State_ERRORWAIT ||
                                               s == QuintaraBootloaderClient_State_Erase))
                return;
            nanosleep(&pause, nullptr);
        }
    }
    // Handed to the client as a plain function, so it is static and finds the fixture through the
    // context pointer.
    static int Rom(void *context, const char *model, uint8_t modelID, uint8_t, char *path, uint32_t size,
                   uint32_t *version)
    {
        BootloaderWebTest *self = (BootloaderWebTest *)context;
        // Counted before the checks, so a lookup that finds nothing is seen as well.
        self->romAsked++;
        if (self->romPath.empty() || strcmp(model, "PT") != 0 || modelID != 3)
            return -3;
        snprintf(path, size, "%s", self->romPath.c_str());
        *version = self->romVersion;
        return 0;
    }
    std::vector<std::string> Asked() { return peer.Requests(200); }
};

TEST_F(BootloaderWebTest, FollowingTheLatestListsTheFolderThenFetchesTheHighestFile)
{
    struct Case {
        const char *listing;
        uint32_t version;
    };
    const Case cases[] = {
        {R"({"list":[{"name":"12.ofw","dir":false},{"name":"readme.txt","dir":false}]})", 12},
        {R"({"list":[{"name":"7.ofw","dir":false},{"name":"9.ofw","dir":true},{"name":"8.ofw","dir":false}]})", 8},
    };
    size_t before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.listing);
        // The second listing holds a directory named 9.ofw, so 8 is the highest file. The MCU runs
        // 11, and the client still goes on to the erase: the highest file offered is taken even
        // when its number is lower than the running one.
        Listing(c.listing);
        std::string file = std::to_string(c.version) + ".ofw";
        json_decref(WriteOfw(Served(file), "--model PT --model-id 3 --version " + std::to_string(c.version)));
        rig->info.fwTarget = 0;
        rig->Heartbeat(2, 11, 0);
        ASSERT_EQ(rig->State(), QuintaraBootloaderClient_State_Starting);
        ASSERT_TRUE(RunUntilState(QuintaraBootloaderClient_State_Erase)) << rig->StateText();
        EXPECT_EQ(rig->client->target, c.version);
        EXPECT_EQ(rig->info.latest, c.version);
        std::vector<std::string> asked = Asked();
        // Each round adds two requests, first the listing and then the one file chosen from it.
        ASSERT_EQ(asked.size(), before + 2);
        EXPECT_EQ(asked[before], std::string(kFolder) + "/?json=true");
        EXPECT_EQ(asked[before + 1], std::string(kFolder) + "/" + file);
        before = asked.size();
        char cache[600];
        QuintaraBootloaderClient_CachePath(rig->client, c.version, cache, sizeof(cache));
        EXPECT_EQ(ReadWholeFile(cache), ReadWholeFile(Served(file)));
        // No MCU answers the erase, so the client is put back to Idle by hand for the next
        // heartbeat to start something.
        rig->client->state = QuintaraBootloaderClient_State_Idle;
    }
}

TEST_F(BootloaderWebTest, APinnedTargetFetchesOnlyItsFileAndADamagedCopyIsFetchedAgain)
{
    json_decref(WriteOfw(Served("12.ofw"), "--model PT --model-id 3 --version 12"));
    rig->info.fwTarget = 12;
    rig->Heartbeat(2, 11, 12);
    ASSERT_TRUE(RunUntilState(QuintaraBootloaderClient_State_Erase)) << rig->StateText();
    std::vector<std::string> asked = Asked();
    // A pinned version is known beforehand, so the file is fetched without a listing.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::string(kFolder) + "/12.ofw");

    /* The card's copy loses a byte: its digest fails, it is removed and
     * the server's file fetched once more. */
    char cache[600];
    QuintaraBootloaderClient_CachePath(rig->client, 12, cache, sizeof(cache));
    std::string bytes = ReadWholeFile(cache);
    // Byte 100 lies behind the 20 bytes of digest and length, so the body no longer matches its
    // digest.
    bytes[100] ^= 0x01;
    WriteWholeFile(cache, bytes);
    rig->client->state = QuintaraBootloaderClient_State_Idle;
    rig->Heartbeat(2, 11, 12);
    ASSERT_TRUE(RunUntilState(QuintaraBootloaderClient_State_Erase)) << rig->StateText();
    EXPECT_TRUE(rig->log.Contains("Hash error!"));
    // One request from the first round and one for the replacement; the damaged copy was given up
    // without a listing.
    EXPECT_EQ(Asked().size(), 2u);
    EXPECT_EQ(ReadWholeFile(cache), ReadWholeFile(Served("12.ofw")));
}

TEST_F(BootloaderWebTest, AServerFileThatDoesNotCheckOutIsFetchedOnceNotInALoop)
{
    // Here the file on the server is itself damaged, so another download would bring the same
    // bytes. A bad cached copy leads to a download, but a bad file just downloaded ends the
    // attempt.
    json_decref(WriteOfw(Served("12.ofw"), "--model PT --model-id 3 --version 12 --flip 60"));
    rig->info.fwTarget = 12;
    rig->Heartbeat(2, 11, 12);
    ASSERT_TRUE(RunUntilState(QuintaraBootloaderClient_State_ERRORWAIT)) << rig->StateText();
    EXPECT_EQ(rig->client->error, QuintaraBootloaderClient_Error_DoesNotFit);
    EXPECT_EQ(Asked().size(), 1u);
    char cache[600];
    QuintaraBootloaderClient_CachePath(rig->client, 12, cache, sizeof(cache));
    EXPECT_NE(access(cache, F_OK), 0);
}

TEST_F(BootloaderWebTest, AnMcuInItsBootloaderGetsTheRomFileWhenTheServerFails)
{
    struct Case {
        const char *name;
        int32_t target;
        const char *mode;
        bool rom;
    };
    // An MCU in its bootloader has no application to run, so even the targets -1 and 1, which
    // start nothing in application mode, lead to an attempt and then to the ROM file. Both a
    // failed listing and a failed download end there.
    const Case cases[] = {
        {"listing answered 500", 0, "fail", true},
        {"listing not JSON", 0, "junk", true},
        {"no wish known (only an application reports it)", -1, "fail", true},
        {"no automatic update", 1, "fail", true},
        {"download answered 500", 12, "fail", true},
        {"no ROM file", 0, "fail", false},
    };
    romVersion = 9;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string rom = rig->here.dir.File("PT_v3_production_9.ofw");
        json_decref(WriteOfw(rom, "--model PT --model-id 3 --version 9"));
        romPath = c.rom ? rom : "";
        QuintaraBootloaderClient_SetRomLookup(rig->client, Rom, this);
        peer.SetMode(c.mode);
        // The round before stopped in Erase or ERRORWAIT with its own path set; both are cleared
        // so that the results below belong to this case.
        rig->client->state = QuintaraBootloaderClient_State_Idle;
        rig->client->filePath[0] = 0;
        // A bootloader heartbeat brings no target, so the wish is written into the record
        // directly.
        rig->info.fwTarget = c.target;
        rig->Heartbeat(1, 0);
        Settle();
        if (c.rom) {
            EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Erase) << rig->StateText();
            // The ROM file is used where it lies, without a copy in the cache. Its version 9, as
            // given by the lookup, replaces the wish, even a pinned 12.
            EXPECT_EQ(rig->client->filePath, rom);
            EXPECT_EQ(rig->client->target, 9u);
            EXPECT_TRUE(rig->log.Contains("programming the ROM firmware"));
        } else {
            EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_ERRORWAIT) << rig->StateText();
            EXPECT_TRUE(rig->log.Contains("no ROM firmware for PT v3"));
        }
    }
    /* An MCU in its application is never given the ROM file. */
    romPath = rig->here.dir.File("PT_v3_production_9.ofw");
    peer.SetMode("fail");
    rig->client->state = QuintaraBootloaderClient_State_Idle;
    int asked = romAsked;
    rig->Heartbeat(2, 11, 0);
    Settle();
    EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_ERRORWAIT);
    EXPECT_EQ(romAsked, asked);
}

TEST_F(BootloaderWebTest, ANothingNewerListingIsAskedAgainAtMostHourlyUnlessSomethingChanged)
{
    Listing(R"({"list":[{"name":"12.ofw"}]})");
    rig->info.fwTarget = 0;
    // The MCU runs 12 and the listing offers 12, so the client ends in Idle after that one
    // request.
    rig->Heartbeat(2, 12, 0);
    Settle();
    ASSERT_EQ(rig->State(), QuintaraBootloaderClient_State_Idle);
    ASSERT_EQ(Asked().size(), 1u);
    /* Heartbeats for most of an hour: no new listing. */
    for (int i = 0; i < 59; i++) {
        rig->clock.Advance(60000);
        rig->Heartbeat(2, 12, 0);
        EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Idle);
    }
    rig->clock.Advance(60000);
    rig->Heartbeat(2, 12, 0);
    EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Starting) << "an hour on";
    Settle();
    EXPECT_EQ(Asked().size(), 2u);

    struct Change {
        const char *name;
        const char *listing;            /* of the beta channel's folder */
        std::function<void()> apply;
    };
    // Each listing offers just the version that is running, so every round ends in Idle after a
    // single request. The changes build on one another: the third keeps the beta channel and
    // differs only in the running version, 13 instead of 12.
    const Change changes[] = {
        {"another channel", R"({"list":[{"name":"12.ofw"}]})", [&] { rig->Heartbeat(2, 12, 0, "beta"); }},
        {"a manual start", R"({"list":[{"name":"12.ofw"}]})",
         [&] { QuintaraBootloaderClient_StartUpdate(rig->client, 0); }},
        {"another version running", R"({"list":[{"name":"13.ofw"}]})", [&] { rig->Heartbeat(2, 13, 0, "beta"); }},
    };
    size_t count = 2;
    // Built from the base, because Served() and Listing() reach only the stable folder.
    std::string beta = peer.Folder() + kBase + "/PT/v3/production/beta";
    RunCommand("mkdir -p '" + beta + "'");
    for (const Change &c : changes) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(beta + "/_index.json", c.listing);
        // One second is far less than the hour, so only the change itself can bring about the new
        // listing.
        rig->clock.Advance(1000);
        c.apply();
        EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Starting);
        Settle();
        EXPECT_EQ(Asked().size(), ++count);
        EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Idle);
    }
    /* Nothing changed since: quiet again. */
    rig->Heartbeat(2, 13, 0, "beta");
    EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Idle);
    /* A wish pinned to what runs, then back to the latest: listed at once. */
    rig->Heartbeat(2, 13, 13, "beta");
    EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Idle);
    rig->Heartbeat(2, 13, 0, "beta");
    EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_Starting);
    Settle();
    EXPECT_EQ(Asked().size(), ++count);
}

TEST_F(BootloaderWebTest, TheOldCacheFileGoesBeforeTheDownloadAndAGoneClientIgnoresTheAnswer)
{
    // The server leaves the request open, which keeps the client in DownloadingFirmware.
    peer.SetMode("hang");
    char cache[600];
    QuintaraBootloaderClient_CachePath(rig->client, 12, cache, sizeof(cache));
    WriteWholeFile(cache, "an older copy");
    // Target and state are set by hand to begin right at the download, without a heartbeat or a
    // look into the cache, where the old copy would have been found.
    rig->client->target = 12;
    rig->client->state = QuintaraBootloaderClient_State_DownloadFirmware;
    rig->Work();
    EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_DownloadingFirmware);
    // The old copy is gone as soon as the request is under way, so a download that fails leaves no
    // outdated file behind.
    EXPECT_NE(access(cache, F_OK), 0);
    ASSERT_NE(rig->client->request, nullptr);
    /* The client goes while the request hangs; its time-out later finds
     * nobody to tell (the sanitizers see any touch of the freed client). */
    QuintaraBootloaderClient_Dispose(&rig->client);
    WebPeer_EndRequests(&rig->clock.mono);
    EXPECT_FALSE(WebPeer_RequestsRunning());
    // The rig's destructor and the teardown expect a client, so a new one takes the place of the
    // disposed one. Its address is not asked for anything.
    EXPECT_EQ(QuintaraBootloaderClient_Initialize("HW", "https://x", nullptr, nullptr, &rig->info, &rig->client), 0);
}

TEST_F(BootloaderWebTest, APlainHttpBaseUrlIsRefusedAndNothingIsAsked)
{
    // The fixture's client has an https address; it is replaced by one that differs only in the
    // scheme.
    QuintaraBootloaderClient_Dispose(&rig->client);
    ASSERT_EQ(QuintaraBootloaderClient_Initialize("HW", ("http://" + peer.Host() + kBase).c_str(), nullptr, nullptr,
                                                  &rig->info, &rig->client),
              0);
    // The listing is there to be read, so only the plain http address can be what stops the
    // client.
    Listing(R"({"list":[{"name":"12.ofw"}]})");
    // Target 0 would begin with the listing and 12 with the download, so both kinds of request are
    // tried.
    for (int32_t target : {0, 12}) {
        SCOPED_TRACE(target);
        rig->client->state = QuintaraBootloaderClient_State_Idle;
        rig->info.fwTarget = target;
        rig->Heartbeat(2, 11, target);
        Settle();
        EXPECT_EQ(rig->State(), QuintaraBootloaderClient_State_ERRORWAIT);
        EXPECT_EQ(rig->client->error, QuintaraBootloaderClient_Error_Unsafe);
    }
    // The server was up the whole time and saw no request, so the refusal comes before anything is
    // sent.
    EXPECT_TRUE(Asked().empty());
}
