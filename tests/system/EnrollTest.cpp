/* Claiming the controller at the device, through the whole program: it
 * runs logged in at the stand-in cloud with the stand-in panel bridge on
 * "/dev/ttyUSB3" and its GPIO lines as sysfs files in the sandbox. A press
 * of the push button puts a one-time code on the panel; the test reads it
 * off the emulated display's picture as a person would, and an app claims
 * the controller with it through the router. */
#include "CloudSupport.h"
#include "SystemSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

using namespace systemtest;

namespace {

const char *const kApp = "aaaaaaaa-1111-4000-8000-00000000000a";
const char *const kOwner = "0a0a0a0a-2222-4000-8000-0000000000a1";
const char *const kClosedLine = "Enrollment channel lost while the window is open — closing UM";

/* The board's GPIO lines as sysfs shows them, under the sandbox root: the
 * status LEDs' values are read back, the push button is pressed by writing
 * its value as the kernel would (the line is active-low, so "1" is
 * pressed). */
enum { kLedWindow = 22, kLedOwner = 18, kLedCloud = 23, kButton = 24 };
enum LedMode { kOff = 0, kOn = 1, kBlinking = 2 };

struct GpioLines {
    std::string folder;

    explicit GpioLines(const std::string &root) : folder(root + "/sys/class/gpio")
    {
        for (const std::string &dir : {root + "/sys", root + "/sys/class", folder})
            mkdir(dir.c_str(), 0755);
        WriteWholeFile(folder + "/export", "");
        for (int gpio : {kLedWindow, kLedOwner, kLedCloud, kButton}) {
            const std::string line = Line(gpio);
            mkdir(line.c_str(), 0755);
            WriteWholeFile(line + "/direction", "in");
            WriteWholeFile(line + "/active_low", "0");
            WriteWholeFile(line + "/value", "0");
        }
    }
    std::string Line(int gpio) const { return folder + "/gpio" + std::to_string(gpio); }

    /* In place, as sysfs does: a reader never meets an empty file. */
    void Set(int gpio, char level) const
    {
        int fd = open((Line(gpio) + "/value").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, &level, 1, 0), 1);
        close(fd);
    }
    char Level(int gpio) const
    {
        const std::string value = ReadWholeFile(Line(gpio) + "/value");
        return value.empty() ? '?' : value[0];
    }
    /* The LED's mode as seen over ms (the slow blink turns every 500 ms). */
    LedMode Mode(int gpio, Controller &controller, int ms = 1600) const
    {
        bool on = false, off = false;
        for (uint64_t end = NowMs() + ms; NowMs() < end;) {
            on = on || Level(gpio) == '1';
            off = off || Level(gpio) == '0';
            controller.WaitFor("\x01never", 20);
        }
        return on && off ? kBlinking : on ? kOn : kOff;
    }
};

class EnrollTest : public SystemTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cloud.Start());
        ASSERT_TRUE(panel.Start("panel_bridge.py", work.File("panel.sock")));
        ASSERT_EQ(mkdir((root.path + "/dev").c_str(), 0755), 0);
        ASSERT_EQ(symlink(panel.pty.c_str(), (root.path + "/dev/ttyUSB3").c_str()), 0);
    }

    /* The program logged in at the cloud, with its display up. */
    void Launch(Controller &controller)
    {
        controller.Start(cloud.Args(), Input::Terminal, work.path, root.path, -1, kCloudBinary);
        ASSERT_TRUE(controller.WaitFor(kStartLine)) << controller.text;
        ASSERT_TRUE(cloud.WaitForLogin(Patience())) << controller.text;
        /* the bridge greets until the controller answers: a greeting that
         * comes before the controller opened its line is not heard */
        ASSERT_EQ(panel.Command("greet"), "ok");
        bool on = false;
        for (uint64_t end = NowMs() + Patience(); !on && NowMs() < end; controller.WaitFor("\x01never", 100))
            on = panel.Command("stats").find("display=on") != std::string::npos;
        ASSERT_TRUE(on) << panel.Command("stats");
    }

    /* A press of the given length, then its release. */
    void Press(Controller &controller, int holdMs = 200)
    {
        gpio.Set(kButton, '1');
        controller.WaitFor("\x01never", holdMs);
        gpio.Set(kButton, '0');
    }

    /* What panel_code.py reads off the panel's picture now: its output,
     * with its exit status in status. */
    std::string Read(int *status)
    {
        const std::string frame = work.File("frame.png");
        EXPECT_EQ(panel.Command("png " + frame + " 2"), "ok");
        return RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/panel_code.py " + frame + " 2>&1", status);
    }

    /* The code on the panel, "" when none comes within the patience. */
    std::string WaitForCode(Controller &controller)
    {
        for (uint64_t end = NowMs() + Patience(); NowMs() < end; controller.WaitFor("\x01never", 200)) {
            int status = -1;
            std::string out = Read(&status);
            if (status == 0 && out.size() == 20)
                return out.substr(0, 19);
        }
        return "";
    }

    /* True once the panel shows no code (within ms); the reading says why. */
    bool PanelShowsNoCode(Controller &controller, int ms = 0)
    {
        std::string out;
        for (uint64_t end = NowMs() + ms;; controller.WaitFor("\x01never", 100)) {
            int status = -1;
            out = Read(&status);
            if (status == 1 && out.find("no setup code") != std::string::npos)
                return true;
            if (NowMs() >= end)
                break;
        }
        ADD_FAILURE() << out;
        return false;
    }

    /* The app claiming through the router with the code as it is typed in
     * (no dashes); its output once it has ended. The program's console is
     * read meanwhile, so that it never blocks on it. */
    std::string Claim(Controller &controller, const std::string &shown)
    {
        const std::string code = WithoutDashes(shown);
        const std::string device = WithoutDashes(cloud.DeviceId());
        PeerProcess app;
        EXPECT_TRUE(app.Start({"/usr/bin/python3", VEXA_SOURCE_DIR "/tests/peers/enrol_app.py", "--router-port",
                               std::to_string(cloud.router.port), "--code", code, "--device-id", device, "--app-id",
                               kApp, "--owner-id", kOwner, "--mail", "owner@example.com", "--key-out",
                               work.File("owner.pem")}));
        std::string all;
        for (uint64_t end = NowMs() + 2 * Patience(); NowMs() < end;) {
            struct pollfd p = {app.out, POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                char buffer[4096];
                ssize_t n = read(app.out, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                all.append(buffer, (size_t)n);
            }
            controller.WaitFor("\x01never", 20);
        }
        return all;
    }

    /* The code as the app uses it, or the packed device id's hex. */
    static std::string WithoutDashes(std::string shown)
    {
        shown.erase(std::remove(shown.begin(), shown.end(), '-'), shown.end());
        return shown;
    }

    static int Patience() { return Emulator() ? 4 * kPatienceMs : kPatienceMs; }

    /* The code was shown and used; it must never have been written out. */
    void ExpectCodeNowhereElse(Controller &controller, const std::string &shown)
    {
        const std::string code = WithoutDashes(shown);
        const std::string log = ReadWholeFile(work.File("N_cur.log"));
        ASSERT_FALSE(log.empty());
        for (const std::string &text : {shown, code}) {
            EXPECT_EQ(log.find(text), std::string::npos) << "the code in N_cur.log";
            EXPECT_EQ(controller.text.find(text), std::string::npos) << "the code on the console";
        }
    }

    StandInCloud cloud;
    ControlledPeer panel;
    GpioLines gpio{root.path};
};

TEST_F(EnrollTest, APressShowsACodeThatClaimsTheControllerAndTheOwnerOutlivesARestart)
{
    std::string shown;
    {
        Controller controller;
        Launch(controller);
        EXPECT_TRUE(PanelShowsNoCode(controller)) << "no code before the press";
        EXPECT_EQ(gpio.Mode(kLedOwner, controller), kOff) << "no owner yet";
        Press(controller);
        shown = WaitForCode(controller);
        ASSERT_FALSE(shown.empty()) << "no code on the panel after the press\n" << controller.text;
        EXPECT_EQ(gpio.Mode(kLedWindow, controller), kBlinking) << "the window's LED";

        const std::string app = Claim(controller, shown);
        EXPECT_NE(app.find("status 0\n"), std::string::npos) << app;
        ASSERT_NE(app.find(std::string("claimack 0 ") + kOwner + "\n"), std::string::npos) << app;
        /* The controller takes several owners: the window, and the code
         * on the panel, stay for the next one. */
        EXPECT_EQ(WaitForCode(controller), shown);

        /* A second press while the window is open moves its end only. */
        Press(controller);
        controller.WaitFor("\x01never", 1500);
        EXPECT_EQ(WaitForCode(controller), shown);

        controller.Send("q");
        ASSERT_EQ(controller.Wait(), 0) << controller.text;
        ExpectCodeNowhereElse(controller, shown);
    }
    struct stat st;
    ASSERT_EQ(stat((root.path + "/etc/vexa/owner.trust").c_str(), &st), 0) << "the owner store in the sandbox";

    Controller again;
    Launch(again);
    /* the display keeps its picture until the program draws again */
    EXPECT_TRUE(PanelShowsNoCode(again, Patience())) << "a restart closes the window";
    EXPECT_EQ(gpio.Mode(kLedOwner, again), kBlinking) << "the claimed owner, pending, back from the store";
    EXPECT_EQ(gpio.Mode(kLedWindow, again), kOff);
    EXPECT_EQ(gpio.Mode(kLedCloud, again), kOn) << "logged in at the cloud";
    again.Send("q");
    EXPECT_EQ(again.Wait(), 0);
}

/* The enrolment session travels on the program's link to the router: when
 * the router goes away for good, the window ends 2 s after the link did,
 * not at once: the log says so, the window's LED stops and the code leaves
 * the panel. */
TEST_F(EnrollTest, TheWindowClosesTwoSecondsAfterItsChannelIsLost)
{
    Controller controller;
    Launch(controller);
    Press(controller);
    const std::string shown = WaitForCode(controller);
    ASSERT_FALSE(shown.empty()) << controller.text;
    ASSERT_EQ(gpio.Mode(kLedWindow, controller), kBlinking) << controller.text;
    ASSERT_EQ(controller.text.find(kClosedLine), std::string::npos);

    const uint64_t lost = NowMs();
    cloud.router.process.Stop();
    controller.WaitFor("\x01never", 1000);
    int status = -1;
    const std::string out = Read(&status);
    EXPECT_EQ(out, shown + "\n") << "the code stays while the link may come back";
    ASSERT_TRUE(controller.WaitFor(kClosedLine, Patience())) << controller.text;
    const uint64_t closed = NowMs() - lost;
    EXPECT_GE(closed, 2000u) << "the window waits 2 s for its channel";
    EXPECT_LE(closed, Emulator() ? 12000u : 5000u) << "and not much longer";
    controller.WaitFor("\x01never", 500);     /* the LED's last blink phase written over */
    EXPECT_EQ(gpio.Mode(kLedWindow, controller), kOff) << controller.text;
    EXPECT_TRUE(PanelShowsNoCode(controller, 3000)) << "the code leaves the panel with the window";
    controller.Send("q");
    EXPECT_EQ(controller.Wait(), 0);
    ExpectCodeNowhereElse(controller, shown);
}

}  // namespace
