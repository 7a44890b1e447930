/* The first-boot MCU install: the ROM file choice, the marker watch and
 * the erase-then-program sequence against a board link object made in the
 * test (the MCU's reports set by hand, the bootloader client stepped), and
 * end to end against the stand-in board with its bootloader on a pty. */
#include "../../Libs/Hardware/Link/LinkRig.h"
#include "../../Libs/Quintara/Bootloader/BootloaderTestSupport.h"

#include "McuInstall.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Counts lines, not occurrences: a line that holds the part twice adds 1.
int CountPart(const LogCapture &log, const std::string &part)
{
    int n = 0;
    for (const LoggedLine &l : log.lines)
        n += l.message.find(part) != std::string::npos;
    return n;
}

// root is declared first because the initialisers of folder and marker call it. The installer is
// given the plain paths and applies the sandbox root itself, so found files come back under the
// root while its messages show the plain path.
struct RomFolder {
    SandboxRoot root;
    std::string folder = root.Path("/usr/lib/vexa/firmware");
    std::string marker = root.Path("/etc/vexa/mcu-install");
    RomFolder()
    {
        RunCommand("mkdir -p '" + folder + "' '" + root.Path("/etc/vexa") + "'");
        McuInstall_SetPaths(MCUINSTALL_ROM_FOLDER, MCUINSTALL_MARKER);
    }
    // One byte is enough for the lookup, which goes by the name; a test that programs a file needs
    // a real one from WriteOfw.
    void Touch(const std::string &name) { WriteWholeFile(folder + "/" + name, "x"); }
};

TEST(McuInstallRom, TheWantedTagRanksAboveAnUntaggedFileAndTheHighestMinorWins)
{
    LogCapture log;
    RomFolder rom;
    // Only the first three can be chosen here. The others are near misses that must not be
    // counted: a minor of 0, other majors, a further suffix, a longer or empty model name, and a
    // blank or plus sign before the minor.
    for (const char *name : {"PT_v3_12.ofw", "PT_v3_production_9.ofw", "PT_v3_beta_20.ofw", "PT_v3_alpha_30.ofw",
                             "PT_v3_0.ofw", "PT_v0_40.ofw", "PT_v256_40.ofw", "PT_v3_41.ofw.bak", "PTX_v3_42.ofw",
                             "PT_v4_43.ofw", "PT_v3_ 44.ofw", "PT_v3_+45.ofw", "_v3_46.ofw"})
        rom.Touch(name);
    struct Case {
        uint8_t beta;
        const char *file;
        uint32_t version;
        int count;
    };
    // For production the candidates are 12 (untagged) and production 9, and the tag wins although
    // 9 is lower. For beta they are 12 and beta 20. A file with the other tag is not even counted,
    // hence 2 each time. A beta value of 2 is treated as production.
    const Case cases[] = {{0, "PT_v3_production_9.ofw", 9, 2}, {1, "PT_v3_beta_20.ofw", 20, 2},
                          {2, "PT_v3_production_9.ofw", 9, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.beta);
        char path[512];
        uint32_t version = 0;
        ASSERT_EQ(McuInstall_FindRomFile("PT", 3, c.beta, path, sizeof(path), &version), 0);
        EXPECT_EQ(std::string(path), rom.folder + "/" + c.file);
        EXPECT_EQ(version, c.version);
        EXPECT_TRUE(log.Contains(std::to_string(c.count) + " ROM firmware files for PT v3 (" +
                                 (c.beta == 1 ? "beta" : "production") + ")"));
        EXPECT_TRUE(log.Contains(std::string("(image build error), using ") + c.file));
    }
    /* Only untagged files: the highest minor, no warning for one. */
    char path[512];
    uint32_t version = 0;
    // 5 and 11 show that minors are compared as numbers; as text, 5 would sort above 11.
    rom.Touch("QX_v7_5.ofw");
    rom.Touch("QX_v7_11.ofw");
    ASSERT_EQ(McuInstall_FindRomFile("QX", 7, 0, path, sizeof(path), &version), 0);
    EXPECT_EQ(version, 11u);
    rom.Touch("ZZ_v1_3.ofw");
    // The log keeps the earlier lines, so the count is taken before the call and must be the same
    // after it.
    int warnings = CountPart(log, "ROM firmware files for");
    ASSERT_EQ(McuInstall_FindRomFile("ZZ", 1, 0, path, sizeof(path), &version), 0);
    EXPECT_EQ(CountPart(log, "ROM firmware files for"), warnings);

    // Each failure has its own code: -1 for an empty model, -3 when no file matches, -4 when the
    // path does not fit the buffer (here 10 bytes for a file that does exist), and -2 for a folder
    // that is not there.
    EXPECT_EQ(McuInstall_FindRomFile("", 3, 0, path, sizeof(path), &version), -1);
    EXPECT_EQ(McuInstall_FindRomFile("PT", 5, 0, path, sizeof(path), &version), -3);
    EXPECT_EQ(McuInstall_FindRomFile("PT", 3, 0, path, 10, &version), -4);
    McuInstall_SetPaths("/usr/lib/vexa/nowhere", nullptr);
    EXPECT_EQ(McuInstall_FindRomFile("PT", 3, 0, path, sizeof(path), &version), -2);
    McuInstall_SetPaths(MCUINSTALL_ROM_FOLDER, nullptr);
}

/* A link object without a line; the MCU's reports are set by hand and
 * the client is stepped as the link would step it. */
struct Installer : ::testing::Test {
    // Members are built in this order and destroyed in reverse, so the sandbox is there before the
    // others and outlives them.
    RomFolder rom;
    TestClock clock;
    InTempDir here;
    LogCapture log;
    ManagerRig manager;
    StoreRig store;
    Hardware *hardware = nullptr;
    // Borrowed from hardware and gone once that is disposed.
    QuintaraBootloaderClient *client = nullptr;

    void SetUp() override
    {
        manager.Start();
        ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, nullptr, &store.fs, &hardware), 0);
        client = hardware->bootloader;
        ASSERT_NE(client, nullptr);
        McuInstall_Initialize(hardware);
        QuintaraBootloader_HWInfo *info = &hardware->mcuInfo;
        snprintf(info->modelName, sizeof(info->modelName), "PT");
        info->modelID = 3;
        // Mode 2 is the running application, mode 1 the bootloader. Version 12 is above the 9 of
        // the ROM files, and the install goes ahead all the same.
        info->mode = 2;
        info->fwVersion = 12;
        hardware->peerOnline = 1;
    }
    void TearDown() override
    {
        // The installer is detached first, as it would otherwise keep a pointer to disposed
        // hardware.
        McuInstall_Initialize(nullptr);
        Hardware_DisposePtr(&hardware);
    }
    // The client works before the installer, so the installer sees the client's new state within
    // the same step, and a request it makes is still untouched when Step returns.
    void Step(uint64_t ms = 100)
    {
        clock.Advance(ms);
        QuintaraBootloaderClient_Work(client, clock.mono);
        McuInstall_Work(clock.mono);
    }
    void Run(uint64_t ms, uint64_t step = 100)
    {
        // The time is rounded up to whole steps.
        for (uint64_t t = 0; t < ms; t += step)
            Step(step);
    }
};

TEST_F(Installer, WithoutAMarkerItOnlyLooksOnceAMinuteAndHoldsNothing)
{
    EXPECT_EQ(McuInstall_Client(), client);
    EXPECT_EQ(client->romLookup, McuInstall_RomLookup) << "the client's fallback is the ROM lookup";
    rom.Touch("PT_v3_9.ofw");
    hardware->peerOnline = 0;           /* kept waiting for the MCU */
    // This step takes the first look and finds no marker. The marker written 30 s later is still
    // unseen 59 s after that look; the last 1.5 s cross the minute.
    Step();
    Run(30000);
    WriteWholeFile(rom.marker, "");
    Run(29000);
    EXPECT_EQ(McuInstall_GetState(), McuInstall_Idle);
    EXPECT_EQ(client->hold, 0);
    EXPECT_FALSE(log.Contains("first-boot MCU install requested"));
    Run(1500);
    EXPECT_EQ(McuInstall_GetState(), McuInstall_WaitModel);
    EXPECT_EQ(client->hold, 1);
    EXPECT_TRUE(log.Contains("first-boot MCU install requested (/etc/vexa/mcu-install), waiting for the MCU"));
}

TEST_F(Installer, AModelWithoutRomFileGivesUpAndTheMarkerStays)
{
    WriteWholeFile(rom.marker, "");
    rom.Touch("PT_v4_9.ofw");
    // Two steps are enough: the marker is seen, and the model, already reported, is looked up. The
    // only file is for v4, not v3.
    Step();
    Step();
    EXPECT_EQ(McuInstall_GetState(), McuInstall_Idle);
    EXPECT_TRUE(log.Contains("first-boot MCU install: no ROM firmware for PT v3 (production) in /usr/lib/vexa/firmware"));
    EXPECT_TRUE(log.Contains("first-boot MCU install: no ROM firmware for this model; the marker "
                             "/etc/vexa/mcu-install stays, retried on the next boot"));
    EXPECT_TRUE(Exists(rom.marker));
    EXPECT_EQ(client->hold, 0);
    /* Given up: the marker is not looked at again. */
    rom.Touch("PT_v3_9.ofw");
    Run(120000, 1000);
    EXPECT_EQ(McuInstall_GetState(), McuInstall_Idle);
    EXPECT_EQ(McuInstall_Get()->givenUp, 1);
}

TEST_F(Installer, AnMcuThatNeverReportsItsModelIsGivenUpAfterFiveMinutes)
{
    WriteWholeFile(rom.marker, "");
    rom.Touch("PT_v3_9.ofw");
    hardware->peerOnline = 0;           /* an application that is not online */
    Step();
    ASSERT_EQ(McuInstall_GetState(), McuInstall_WaitModel);
    // The wait began with the step above: 299 s are still inside the five minutes, 2 s more are
    // past them.
    Run(299000, 1000);
    EXPECT_EQ(McuInstall_GetState(), McuInstall_WaitModel);
    Run(2000, 1000);
    EXPECT_EQ(McuInstall_GetState(), McuInstall_Idle);
    EXPECT_TRUE(log.Contains("the MCU never reported its model"));
    /* A bootloader heartbeat counts while it is at most 10 s old. */
    McuInstall_Initialize(hardware);
    hardware->mcuInfo.mode = 1;
    // The age is already 10101 ms and grows by 100 with each step, so it stays too old. Set to the
    // current time below, it is 100 ms at the next step, and the installer goes straight to
    // Program, without an erase, although peerOnline is still 0.
    client->lastHeartbeat = clock.mono - 10101;
    Step();
    Step();
    EXPECT_EQ(McuInstall_GetState(), McuInstall_WaitModel);
    client->lastHeartbeat = clock.mono;
    Step();
    EXPECT_EQ(McuInstall_GetState(), McuInstall_Program);
}

TEST_F(Installer, AnApplicationThatNeverLeavesAfterEraseIsAskedThreeTimes30sApart)
{
    WriteWholeFile(rom.marker, "");
    rom.Touch("PT_v3_9.ofw");
    std::vector<uint64_t> erases;
    Step(100);
    // 1200 steps are 120 s, enough for three waits of 30 s.
    for (int i = 0; i < 1200 && McuInstall_GetState() != McuInstall_Idle; i++) {
        Step(100);
        // Step returns before the client has acted on the request, so it is caught here and each
        // request is counted once.
        if (client->state == QuintaraBootloaderClient_State_Erase) {
            erases.push_back(clock.mono);
            client->state = QuintaraBootloaderClient_State_Idle;   /* the MCU ignores it */
        }
    }
    ASSERT_EQ(erases.size(), 3u);
    EXPECT_EQ(erases[1] - erases[0], 30000u);
    EXPECT_EQ(erases[2] - erases[1], 30000u);
    // The last request also gets its full 30 s before the installer gives up.
    EXPECT_EQ(CountPart(log, "first-boot MCU install: no bootloader-mode heartbeat within 30 s of Erase"), 3);
    EXPECT_TRUE(log.Contains("the MCU application never reported the bootloader after Erase"));
    EXPECT_EQ(McuInstall_GetState(), McuInstall_Idle);
    EXPECT_TRUE(Exists(rom.marker));
    EXPECT_EQ(client->hold, 0);
}

TEST_F(Installer, AFileThatFailsIsProgrammedThreeTimesThenGivenUp)
{
    WriteWholeFile(rom.marker, "");
    /* The ROM file is for another model number than its name says. */
    json_decref(WriteOfw(rom.folder + "/PT_v3_9.ofw", "--model PT --model-id 4 --version 9"));
    // Already in the bootloader, so no erase comes first. The heartbeat is dated 100 ms ahead,
    // which is the clock's value once the first step has advanced it.
    hardware->mcuInfo.mode = 1;
    client->lastHeartbeat = clock.mono + 100;
    Run(200000, 100);
    // The attempt count can still be read after giving up.
    EXPECT_EQ(McuInstall_Get()->programAttempts, 3u);
    EXPECT_EQ(CountPart(log, "first-boot MCU install: programming did not complete (client ERROR, error 20)"), 3);
    EXPECT_TRUE(log.Contains("programming failed repeatedly"));
    EXPECT_TRUE(Exists(rom.marker));
}

} // namespace
