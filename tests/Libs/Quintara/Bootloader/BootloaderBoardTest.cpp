/* A firmware update end to end: the board link's client over a pty
 * against the stand-in board with its MCU's bootloader side, the firmware
 * from the loopback HTTPS download server or from a ROM file. The stand-in
 * MCU keeps the bytes it was given; their digest is compared with the one
 * the Python writer computed over the file's chunks. */
#include "../../Hardware/Link/LinkRig.h"
#include "BootloaderTestSupport.h"

#include "Libs/Daemon/Args.h"
#include "WebPeer.h"

static const char *kFolder = "/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/firmware/PT/v3/production/stable";

struct BoardUpdateTest : ::testing::Test {
    SandboxRoot root;
    WebPeer peer;
    BoardRig rig;
    std::vector<std::string> order;      /* the client's states, each once as entered */
    std::string romPath;

    void StartBoard(const std::vector<std::string> &mcu)
    {
        ASSERT_TRUE(peer.Start(root.dir.path));
        Args_Dispose();
        ASSERT_EQ(Args_Add("download_host", peer.Host().c_str()), 0);
        /* The serial line's path goes under the sandbox root too. */
        RunCommand("mkdir -p '" + root.Path("/dev") + "' && ln -s /dev/pts '" + root.Path("/dev/pts") + "'");
        rig.peerScript = "/tests/peers/mcu_board.py";
        rig.peerArgs = mcu;
        /* The board's settings are newer than the controller's fresh ones. */
        ASSERT_TRUE(rig.Start("[]", 1800000000000ULL));
        RunCommand(std::string("mkdir -p '") + peer.Folder() + kFolder + "'");
    }
    void TearDown() override
    {
        WebPeer_EndRequests(&rig.clock.mono);
        Args_Dispose();
    }
    /* Steps the link, the board and the HTTP task until done or ms of
     * test time; notes every state the client enters. */
    bool Run(uint64_t ms, const std::function<bool()> &done)
    {
        return rig.Run(ms, done, [&] {
            /* While a request runs the test clock keeps to real time, so
             * that its time-out means what it says. */
            struct timespec pause = {0, 200000};
            for (int i = 0; i < 50; i++) {
                uint64_t now = rig.clock.mono;
                StateMachineWorker_Work(&now);
                if (!WebPeer_RequestsRunning())
                    break;
                nanosleep(&pause, nullptr);
            }
            std::string state = QuintaraBootloaderClient_State_Str(rig.hardware->bootloader->state);
            if (order.empty() || order.back() != state)
                order.push_back(state);
        });
    }
    json_t *Btl() { return rig.Ask("btl"); }
    static int Rom(void *context, const char *, uint8_t, uint8_t, char *path, uint32_t size, uint32_t *version)
    {
        snprintf(path, size, "%s", ((BoardUpdateTest *)context)->romPath.c_str());
        *version = 9;
        return 0;
    }
    std::string Order() const
    {
        std::string out;
        for (const std::string &s : order)
            out += s + " ";
        return out;
    }
    bool Saw(const std::vector<std::string> &states)
    {
        size_t at = 0;
        for (const std::string &s : order)
            if (at < states.size() && s == states[at])
                at++;
        return at == states.size();
    }
};

TEST_F(BoardUpdateTest, AnMcuRunning11WithTarget12IsUpdatedAndReports12)
{
    StartBoard({"--mode", "app", "--version", "11", "--fw-target", "12", "--btl-beats", "off"});
    json_t *made = WriteOfw(peer.Folder() + kFolder + "/12.ofw",
                            "--model PT --model-id 3 --version 12 --size 6000 --chunk 200 --trailer 7,8,9");
    ASSERT_NE(made, nullptr);
    rig.Command("next-version 12");
    /* The board's settings record (fwTarget 12) is taken first. */
    ASSERT_TRUE(Run(5000, [&] { return rig.hardware->synced && rig.hardware->record.fwTarget == 12; }));
    rig.Command("btl-beats on");
    ASSERT_TRUE(Run(120000, [&] {
        return rig.hardware->mcuInfo.fwVersion == 12 && rig.hardware->mcuInfo.mode == 2 &&
               rig.hardware->bootloader->state == QuintaraBootloaderClient_State_Idle;
    })) << Order();
    /* The states that wait for the server or the MCU, in their order. */
    EXPECT_TRUE(Saw({"DownloadingFirmware", "Erasing", "Programing", "Veryfing", "Restarting", "Idle"})) << Order();
    EXPECT_EQ(rig.hardware->bootloader->error, 0);
    std::vector<std::string> asked = peer.Requests(200);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::string(kFolder) + "/12.ofw");

    json_t *btl = Btl();
    EXPECT_EQ(json_integer_value(json_object_get(btl, "version")), 12);
    EXPECT_STREQ(json_string_value(json_object_get(btl, "imageMd5")),
                 json_string_value(json_object_get(made, "imageMd5")));
    EXPECT_EQ(JsonText(json_object_get(btl, "trailer")), "[7,8,9]");
    EXPECT_EQ(json_integer_value(json_object_get(json_object_get(btl, "counts"), "Erase")), 1);
    json_decref(btl);
    json_decref(made);
    /* Running its target, it is left alone; the board's link is back. */
    size_t before = order.size();
    ASSERT_TRUE(Run(5000, [&] { return rig.hardware->peerOnline; }));
    Run(3000, nullptr);
    EXPECT_EQ(order.size(), before);
    json_t *stats = rig.Ask("stats");
    EXPECT_EQ(json_integer_value(json_object_get(stats, "bad")), 0);
    json_decref(stats);
}

TEST_F(BoardUpdateTest, ALostAnswerIsResentAndTheChunkProgrammedOnce)
{
    StartBoard({"--mode", "bootloader", "--version", "0"});
    romPath = rig.here.dir.File("PT_v3_production_9.ofw");
    json_t *made = WriteOfw(romPath, "--model PT --model-id 3 --version 9 --size 3000 --chunk 250");
    QuintaraBootloaderClient_SetRomLookup(rig.hardware->bootloader, Rom, this);
    /* The server is down; the MCU, stuck in its bootloader, loses three
     * answers along the way. */
    peer.SetMode("fail");
    rig.Command("next-version 9");
    ASSERT_TRUE(Run(10000, [&] { return rig.hardware->bootloader->state == QuintaraBootloaderClient_State_Programing; }))
        << Order();
    rig.Command("mute 3");
    ASSERT_TRUE(Run(120000, [&] {
        return rig.hardware->mcuInfo.fwVersion == 9 && rig.hardware->mcuInfo.mode == 2 &&
               rig.hardware->bootloader->state == QuintaraBootloaderClient_State_Idle;
    })) << Order();
    EXPECT_TRUE(rig.log.Contains("programming the ROM firmware"));
    EXPECT_TRUE(rig.log.Contains("RETRY"));
    json_t *btl = Btl();
    EXPECT_STREQ(json_string_value(json_object_get(btl, "imageMd5")),
                 json_string_value(json_object_get(made, "imageMd5")));
    EXPECT_GE(json_integer_value(json_object_get(json_object_get(btl, "counts"), "duplicates")), 1);
    json_decref(btl);
    json_decref(made);
    EXPECT_EQ(peer.Requests(200).size(), 1u) << "the listing, answered 500";
}
