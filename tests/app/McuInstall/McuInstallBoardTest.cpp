/* The first-boot install end to end: the stand-in board's MCU, already
 * running the ROM version, is erased into its bootloader, programmed with
 * the ROM file through the board link and rebooted; the marker goes. */
#include "../../Libs/Hardware/Link/LinkRig.h"
#include "../../Libs/Quintara/Bootloader/BootloaderTestSupport.h"

#include "Libs/Daemon/Args.h"
#include "McuInstall.h"

#include <unistd.h>

namespace {

TEST(McuInstallBoard, TheRomFirmwareIsInstalledOnceAndTheMarkerRemoved)
{
    // The sandbox root has to exist before the paths below are built from it. The options are
    // emptied here and again at the end, so download_host does not reach another test.
    SandboxRoot root;
    Args_Dispose();
    ASSERT_EQ(Args_Add("download_host", "localhost:1"), 0);   /* nothing may leave the machine */
    // The link to the real /dev/pts lets the board's pty be opened by its path under the sandbox
    // root.
    RunCommand("mkdir -p '" + root.Path("/dev") + "' '" + root.Path("/etc/vexa") + "' '" +
               root.Path("/usr/lib/vexa/firmware") + "' && ln -s /dev/pts '" + root.Path("/dev/pts") + "'");
    std::string rom = root.Path("/usr/lib/vexa/firmware/PT_v3_production_9.ofw");
    // Model number 3 and version 9 match the v3 and the 9 in the file name. 5000 bytes in chunks
    // of 250 make 20 chunks.
    json_t *made = WriteOfw(rom, "--model PT --model-id 3 --version 9 --size 5000 --chunk 250");
    ASSERT_NE(made, nullptr);
    WriteWholeFile(root.Path("/etc/vexa/mcu-install"), "");
    McuInstall_SetPaths(MCUINSTALL_ROM_FOLDER, MCUINSTALL_MARKER);
    {
        // The inner block ends the rig's life before the JSON and the options are released.
        BoardRig rig;
        rig.peerScript = "/tests/peers/mcu_board.py";
        rig.peerArgs = {"--mode", "app", "--version", "9", "--fw-target", "1"};
        ASSERT_TRUE(rig.Start("[]", 1800000000000ULL));
        McuInstall_Initialize(rig.hardware);
        rig.Command("next-version 9");
        std::vector<int32_t> states;
        bool done = rig.Run(
            200000, [&] { return McuInstall_GetState() == McuInstall_Done; },
            [&] {
                // The state is noted after each step and only when it changed, so the list holds
                // transitions. Idle is missing from it because the first step already finds the
                // marker.
                McuInstall_Work(rig.clock.mono);
                if (states.empty() || states.back() != McuInstall_GetState())
                    states.push_back(McuInstall_GetState());
            });
        ASSERT_TRUE(done) << "state " << McuInstall_GetState();
        EXPECT_EQ(states, (std::vector<int32_t>{McuInstall_WaitModel, McuInstall_Erase, McuInstall_Program,
                                                McuInstall_Done}));
        EXPECT_NE(access(root.Path("/etc/vexa/mcu-install").c_str(), F_OK), 0);
        EXPECT_EQ(rig.hardware->bootloader->hold, 0);
        EXPECT_TRUE(rig.log.Contains("first-boot MCU install DONE: PT running (9)"));
        json_t *btl = rig.Ask("btl");
        EXPECT_EQ(json_integer_value(json_object_get(btl, "version")), 9);
        EXPECT_EQ(json_integer_value(json_object_get(btl, "mode")), 2);
        EXPECT_STREQ(json_string_value(json_object_get(btl, "imageMd5")),
                     json_string_value(json_object_get(made, "imageMd5")));
        /* The application's erase, then the programming's own. */
        EXPECT_EQ(json_integer_value(json_object_get(json_object_get(btl, "counts"), "Erase")), 2);
        // The number of reboots is left open, unlike the two erases, which are exact.
        EXPECT_EQ(json_integer_value(json_object_get(json_object_get(btl, "counts"), "Reboot")) >= 1, true);
        json_decref(btl);
        /* Once: the next minutes change nothing. */
        rig.Run(70000, nullptr, [&] { McuInstall_Work(rig.clock.mono); }, 100);
        EXPECT_EQ(McuInstall_GetState(), McuInstall_Done);
        // The installer must let go of rig.hardware before the rig is destroyed.
        McuInstall_Initialize(nullptr);
    }
    json_decref(made);
    Args_Dispose();
}

} // namespace
