/* The core's start-up and main-loop pass, and the controller application
 * around it. */
#include "AppFixture.h"
#include "NetNamespace.h"
#include "Libs/Shelly/ShellyService.h"

#include "../Libs/HTTP/HTTPTestSupport.h"

#include "FactoryReset.h"
#include "VexaController.h"

#include "Libs/Replay/Replay.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/Services/Services.h"
#include "Libs/SystemTime/SystemTime.h"

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>


TEST_F(AppTest, CoreDeviceIdCarriesTheTypePrefixAndTheMac)
{
    Boot();
    EXPECT_STREQ(ComID_ToString(&g_VaruRori.deviceId), kDeviceId);

    /* Without a MAC the device type's last six bytes stand in. */
    Shutdown();
    RunCommand("rm -f '" + work.path + "'/config.json*");
    Boot(nullptr);
    EXPECT_STREQ(ComID_ToString(&g_VaruRori.deviceId), "a3d1e733-0000-0000-0000-15393e262402");
}

TEST_F(AppTest, CoreRestartFlagRisesOnTheFirstPassAtTheDeadline)
{
    Boot();
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.restartFlag, 0);

    VaruRori_Reboot(4000, VARURORI_REBOOT_SOFTWARE);
    EXPECT_EQ(g_VaruRori.restartReason, VARURORI_REBOOT_SOFTWARE);
    clock.Advance(3999);
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.restartFlag, 0);

    /* A second call replaces the first deadline and reason. */
    VaruRori_Reboot(3000, VARURORI_REBOOT_NETWORK);
    EXPECT_EQ(g_VaruRori.restartReason, VARURORI_REBOOT_NETWORK);
    clock.Advance(2999);
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.restartFlag, 0);
    clock.Advance(1);
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.restartFlag, 1);
}

TEST_F(AppTest, CoreRebootWithoutDelayRaisesTheFlagOnTheNextPass)
{
    Boot();
    VaruRori_Reboot(0, 1);
    EXPECT_NE(g_VaruRori.restartDeadline, 0u);
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.restartFlag, 1);
}

TEST_F(AppTest, CoreAppliesTheConfiguredTimeZoneOnTheFirstPass)
{
    TimeZoneGuard guard;
    struct Case {
        const char *document;
        const char *expected;
    };
    const Case cases[] = {
        {"{\"timezone\": {\"TZ\": \"EST5EDT,M3.2.0,M11.1.0\", \"region\": \"America\"}}", "EST5EDT,M3.2.0,M11.1.0"},
        {"{}", "CET-1CEST-2,M3.5.0/02:00:00,M10.5.0/03:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.document);
        Shutdown();
        Write("config.json", c.document);
        unsetenv("TZ");
        Boot();
        EXPECT_EQ(g_VaruRori.timeZoneApplied, 0);
        VaruRori_Work();
        EXPECT_EQ(g_VaruRori.timeZoneApplied, 1);
        ASSERT_NE(getenv("TZ"), nullptr);
        EXPECT_STREQ(getenv("TZ"), c.expected);
        /* Applied once: a later change of the environment stays. */
        setenv("TZ", "UTC0", 1);
        VaruRori_Work();
        EXPECT_STREQ(getenv("TZ"), "UTC0");
    }
}

TEST_F(AppTest, CoreDelayedCloudPublicationHappensOnceAfterThirtySeconds)
{
    Boot();
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.cloudDataPublished, 0);
    clock.Advance(29999);
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.cloudDataPublished, 0);
    clock.Advance(1);
    VaruRori_Work();
    EXPECT_EQ(g_VaruRori.cloudDataPublished, 1);
}

TEST_F(AppTest, CoreButtonRegistrationHoldsOneButton)
{
    Boot();
    Button first, second;
    Button_Initiate(&first, 1, 500);
    Button_Initiate(&second, 2, 500);
    EXPECT_EQ(VaruRori_RegisterButton(nullptr), -1);
    EXPECT_EQ(VaruRori_RegisterButton(&first), 0);
    EXPECT_EQ(VaruRori_RegisterButton(&second), -2);
    EXPECT_EQ(g_VaruRori.button, &first);
    EXPECT_EQ(first.subscribers.count, 1);
    EXPECT_EQ(VaruRori_UnregisterButton(&second), -2);
    EXPECT_EQ(VaruRori_UnregisterButton(nullptr), -1);
    EXPECT_EQ(VaruRori_UnregisterButton(&first), 0);
    EXPECT_EQ(g_VaruRori.button, nullptr);
    EXPECT_EQ(first.subscribers.count, 0);
    Button_Dispose(&first);
    Button_Dispose(&second);
}

TEST_F(AppTest, ControllerServiceStartsOnTheRegistrysFirstTurnAndStopsAtDispose)
{
    Boot();
    ASSERT_EQ(Services_Register(VEXACONTROLLER_SERVICE_UUID, VEXACONTROLLER_SERVICE_NAME, VEXACONTROLLER_SERVICE_ICON, 1,
                                &g_VexaController.service),
              0);
    g_VexaController.service->callbacks.OnStart = VexaController_Start;
    g_VexaController.service->callbacks.OnWork = VexaController_Work;
    g_VexaController.service->callbacks.OnStop = VexaController_Stop;

    for (int pass = 0; pass < 5 && !g_VexaController.service->running; pass++)
        VaruRori_Work();
    ASSERT_EQ(g_VexaController.service->running, 1);
    /* Its start attached the push button to the core and to the reset. */
    EXPECT_EQ(g_VaruRori.button, &g_VexaController.button);
    EXPECT_EQ(g_VexaController.button.subscribers.count, 2);
    EXPECT_TRUE(log.Contains("Button_InitiateLinux(gpio24) failed"));
    /* the Shelly service is registered, and off here, on the host's network */
    Service *shelly = nullptr;
    ASSERT_EQ(Services_Get(SHELLYSERVICE_UUID, &shelly), 0);
    EXPECT_EQ(shelly->running, 0);
    EXPECT_FALSE(log.Contains("Mdns_Browser_OpenSocket failed"));
    /* the start made the replay service: on a child of the core session
     * once that has a device, else without a session */
    ASSERT_NE(g_Replay, nullptr);
    EXPECT_NE(g_Replay->task, nullptr);
    wComSession *core = VaruRori_GetCoreSession();
    if (core && core->device) {
        ASSERT_NE(g_Replay->session, nullptr);
        EXPECT_EQ(g_Replay->session->parent, core);
    } else {
        EXPECT_EQ(g_Replay->session, nullptr);
        EXPECT_TRUE(log.Contains("Replay_Initialize: VaruRori_SpawnSession failed: -2"));
    }

    Shutdown();
    EXPECT_EQ(g_VaruRori.button, nullptr);
}

TEST_F(AppTest, ControllerButtonStartsTheFactoryResetOnlyOnFivePresses)
{
    for (int presses : {1, 4, 6}) {
        log.lines.clear();
        VexaController_ButtonEvent(nullptr, presses, 100);
        EXPECT_FALSE(log.Contains("Factory reset")) << presses;
    }
    VexaController_ButtonEvent(nullptr, 5, 100);
    /* Nothing can consent to it yet, so it is refused. */
    EXPECT_TRUE(log.Contains("Factory reset refused by the module"));
}

TEST_F(AppTest, ControllerSoftwareUpdateHookRefusesImagesItCannotTrust)
{
    Boot();
    const uint8_t none[16] = {0};
    const uint8_t some[16] = {1};
    const std::string tooLong = "https://h.example/" + std::string(1010, 'a');
    struct Case {
        const char *title;
        std::string url;
        const uint8_t *md5;
    } cases[] = {
        {"plain http", "http://updates.example/1.bin", some},
        {"no digest", "https://updates.example/1.bin", none},
        {"a URL that would be cut", tooLong, some},
        {"a URL that does not split", "https://", some},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        log.lines.clear();
        EXPECT_EQ(VexaController_OTAStart(c.url.c_str(), c.md5), -1);
        EXPECT_TRUE(log.Contains("VexaController_OTAStart"));
    }
    EXPECT_FALSE(Exists("VexaController"));
}

/* From the hook to the restart: the image comes over the scripted carrier,
 * lands in "/tmp/software.bin" (a link planted there is replaced, not
 * followed) and is installed only when it matches its digest. */
TEST_F(AppTest, ControllerSoftwareUpdateInstallsOnlyAMatchingDownload)
{
    static ScriptedConnection *s_server;
    SimpleHTTPClient_SetTransportFactory([](const yuarel *url, SimpleHTTPClientTransport *out) {
        if (strcmp(url->scheme, "https") != 0 || url->port != 443)
            return -1;
        *out = {s_server, ScriptedConnection::Connect, ScriptedConnection::Read, ScriptedConnection::Write,
                ScriptedConnection::Disconnect, ScriptedConnection::Dispose};
        return 0;
    });
    Boot();
    RunCommand("mkdir -p '" + root.Path("/tmp") + "'");
    const std::string image = "#!/bin/sh\necho new program\n";
    WriteWholeFile(Path("image"), image);
    const std::string hex = RunCommand("md5sum '" + Path("image") + "'");
    uint8_t good[16], bad[16];
    for (int i = 0; i < 16; i++)
        good[i] = bad[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
    bad[15] ^= 0xFF;

    for (const uint8_t *md5 : {bad, good}) {
        const bool matches = md5 == good;
        SCOPED_TRACE(matches ? "matching" : "not matching");
        Write("VexaController", "old program");
        Write("victim", "precious");
        unlink(root.Path("/tmp/software.bin").c_str());
        ASSERT_EQ(symlink(Path("victim").c_str(), root.Path("/tmp/software.bin").c_str()), 0);
        g_VaruRori.restartDeadline = 0;
        ScriptedConnection server;
        server.Serve("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(image.size()) + "\r\n\r\n" + image, 9);
        s_server = &server;

        ASSERT_EQ(VexaController_OTAStart("https://updates.example/VexaController?token=abc", md5), 0);
        for (int pass = 0; pass < 200 && server.disposed == 0; pass++) {
            VaruRori_Work();
            clock.Advance(1);
        }
        VaruRori_Work();
        EXPECT_EQ(server.written, "GET /VexaController?token=abc HTTP/1.1\r\nHost: updates.example\r\n\r\n");
        EXPECT_EQ(Read("victim"), "precious");
        if (!matches) {
            EXPECT_EQ(Read("VexaController"), "old program");
            EXPECT_EQ(g_VaruRori.restartDeadline, 0u);
            EXPECT_TRUE(log.Contains("OTA_CheckLatestCallback: HTTP error"));
            continue;
        }
        EXPECT_EQ(ReadWholeFile(root.Path("/tmp/software.bin")), image);
        EXPECT_EQ(Read("VexaController"), image);
        EXPECT_NE(g_VaruRori.restartDeadline, 0u);
        EXPECT_EQ(g_VaruRori.restartReason, VARURORI_REBOOT_SOFTWARE);
    }
    SimpleHTTPClient_SetTransportFactory(nullptr);
}

TEST_F(AppTest, ControllerCompletedDownloadReplacesTheProgramAndRestartsFourSecondsLater)
{
    Boot();
    RunCommand("mkdir -p '" + root.Path("/tmp") + "'");
    const std::string downloaded = root.Path("/tmp/software.bin");
    struct Case {
        const char *title;
        int event;
        bool downloadExists;
        const char *program;        /* "VexaController" afterwards */
        const char *logged;         /* a message that must appear, or NULL: none at all */
        bool restarts;
    };
    const Case cases[] = {
        {"progress logs nothing and changes nothing", 2, true, "old program", nullptr, false},
        {"an error leaves the program file untouched", 1, true, "old program", "OTA_CheckLatestCallback: HTTP error",
         false},
        {"done without the downloaded file keeps the old program and does not restart", 0, false, "old program",
         "File_Copy failed", false},
        {"done installs the new program", 0, true, "new program", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Write("VexaController", "old program");
        chmod(Path("VexaController").c_str(), 0644);
        unlink(downloaded.c_str());
        if (c.downloadExists)
            WriteWholeFile(downloaded, "new program");
        g_VaruRori.restartDeadline = 0;
        log.lines.clear();

        /* the client as the download leaves it: the digest the file matched */
        SimpleHTTPClient client = {};
        const std::string hex = RunCommand("printf 'new program' | md5sum");
        for (int i = 0; i < 16; i++)
            client.md5[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
        VexaController_OTAStartCallback(nullptr, c.event, &client);
        EXPECT_EQ(Read("VexaController"), c.program);
        if (c.logged) {
            EXPECT_TRUE(log.Contains(c.logged));
        } else {
            EXPECT_TRUE(log.lines.empty()) << log.Texts().front();
        }
        if (!c.restarts) {
            EXPECT_EQ(g_VaruRori.restartDeadline, 0u);
            continue;
        }
        struct stat status;
        ASSERT_EQ(stat(Path("VexaController").c_str(), &status), 0);
        EXPECT_NE(status.st_mode & S_IXUSR, 0u) << "made executable";
        EXPECT_EQ(g_VaruRori.restartReason, VARURORI_REBOOT_SOFTWARE);
        clock.Advance(3999);
        VaruRori_Work();
        EXPECT_EQ(g_VaruRori.restartFlag, 0);
        clock.Advance(1);
        VaruRori_Work();
        EXPECT_EQ(g_VaruRori.restartFlag, 1);
    }
}

/* VexaController_Init reads the MAC of "eth0" itself, so it runs in a
 * namespace where the test decides what "eth0" is. */
TEST_F(AppTest, ControllerInitTakesTheMacOfEth0)
{
    int result = NetNamespace_Run("02:11:22:33:44:55", [] {
        if (VexaController_Init() != 0)
            return 10;
        if (strcmp(ComID_ToString(&g_VaruRori.deviceId), "a3d1e733-0000-0000-0000-021122334455") != 0)
            return 11;
        Service *service = nullptr;
        if (Services_Get(VEXACONTROLLER_SERVICE_UUID, &service) != 0 || service != g_VexaController.service)
            return 12;
        for (int pass = 0; pass < 5 && !service->running; pass++)
            VaruRori_Work();
        if (!service->running || g_VaruRori.button != &g_VexaController.button)
            return 13;
        VexaController_Dispose();
        return g_VaruRori.button == nullptr ? 0 : 14;
    });
    if (result == -1)
        GTEST_SKIP() << NETNS_SKIP_MESSAGE;
    EXPECT_EQ(result, 0);
}

TEST_F(AppTest, ControllerInitWithoutEth0ExitsWithStatusOne)
{
    int result = NetNamespace_Run(nullptr, [] {
        VexaController_Init();
        return 20;      /* it must not come back */
    });
    if (result == -1)
        GTEST_SKIP() << NETNS_SKIP_MESSAGE;
    EXPECT_EQ(result, 1);
    EXPECT_FALSE(Exists("config.json"));
}

/* Standard input on the slave end of a pty for the test's length. */
struct PtyStdin {
    int master = -1, slave = -1, saved = -1;
    struct termios before {};

    bool Open()
    {
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
            return false;
        saved = dup(STDIN_FILENO);
        if (saved < 0 || dup2(slave, STDIN_FILENO) != STDIN_FILENO)
            return false;
        clearerr(stdin);
        return tcgetattr(STDIN_FILENO, &before) == 0;
    }
    /* Until standard input is readable, or a second passed. */
    bool WaitReadable()
    {
        struct pollfd input = {STDIN_FILENO, POLLIN, 0};
        return poll(&input, 1, 1000) == 1;
    }
    ~PtyStdin()
    {
        if (saved >= 0) {
            dup2(saved, STDIN_FILENO);
            close(saved);
        }
        clearerr(stdin);
        close(slave);
        close(master);
    }
};

static bool SameTerminal(const struct termios &a, const struct termios &b)
{
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST_F(AppTest, ConsoleTakesSingleKeysWithoutEchoAndRestoresTheTerminal)
{
    PtyStdin pty;
    ASSERT_TRUE(pty.Open());
    /* In line mode, before the console is open, a key is not one yet. */
    ASSERT_EQ(write(pty.master, "x", 1), 1);
    EXPECT_EQ(kbhit(), 0);
    /* Its echo comes back in line mode; taken off before the raw keys. */
    struct pollfd echoed = {pty.master, POLLIN, 0};
    char x[8];
    ASSERT_EQ(poll(&echoed, 1, 1000), 1);
    ASSERT_EQ(read(pty.master, x, sizeof x), 1);
    tcflush(STDIN_FILENO, TCIFLUSH);

    ASSERT_EQ(VexaController_OpenConsole(), 0);
    EXPECT_EQ(kbhit(), 0);
    /* Two keys at once, without Enter: each pass sees one, and the second
     * is not hidden in the stream's buffer after the first is read. */
    ASSERT_EQ(write(pty.master, "sq", 2), 2);
    ASSERT_TRUE(pty.WaitReadable());
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(kbhit(), 1);          /* still there */
    EXPECT_EQ(getchar(), 's');
    EXPECT_EQ(kbhit(), 1);
    EXPECT_EQ(getchar(), 'q');
    EXPECT_EQ(kbhit(), 0);
    struct pollfd echo = {pty.master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0) << "the keys were echoed";

    VexaController_CloseConsole();
    struct termios after;
    ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
    EXPECT_TRUE(SameTerminal(after, pty.before));
    ASSERT_EQ(write(pty.master, "q", 1), 1);
    EXPECT_EQ(kbhit(), 0);          /* closed: no keys are read */
}

/* A signal that ends the program leaves the terminal as it was and still
 * reaches the handler that had it before (the time-series flush, say); an
 * ignored one is left ignored. */
TEST_F(AppTest, ConsoleRestoresTheTerminalWhenASignalEndsTheProgram)
{
    struct Case {
        int signal;
        bool handledBefore;     /* else ignored before the console opened */
    };
    const Case cases[] = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGQUIT, true}, {SIGHUP, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        PtyStdin pty;
        ASSERT_TRUE(pty.Open());
        int ready[2], handled[2], ping[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(ping), 0);
        ASSERT_EQ(pipe(handled), 0);
        static int s_handled;
        s_handled = handled[1];
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (c.handledBefore)
                signal(c.signal, [](int number) {
                    char byte = (char)number;
                    if (write(s_handled, &byte, 1) != 1)
                        _exit(3);
                    signal(number, SIG_DFL);
                    raise(number);
                });
            else
                signal(c.signal, SIG_IGN);
            if (VexaController_OpenConsole() != 0 || write(ready[1], "R", 1) != 1)
                _exit(2);
            /* Alive after the signal: one ping answered. */
            char ask;
            if (read(ping[0], &ask, 1) == 1 && write(ready[1], "A", 1) == 1)
                for (;;)
                    pause();
            _exit(4);
        }
        close(ready[1]);
        close(ping[0]);
        close(handled[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        struct termios raw;
        ASSERT_EQ(tcgetattr(pty.slave, &raw), 0);
        EXPECT_FALSE(raw.c_lflag & ICANON);

        kill(child, c.signal);
        if (!c.handledBefore) {
            /* Pending, the signal would be taken before the answer. */
            ASSERT_EQ(write(ping[1], "P", 1), 1);
            EXPECT_EQ(read(ready[0], &byte, 1), 1);
            EXPECT_EQ(byte, 'A');
            kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), c.handledBefore ? c.signal : SIGKILL);
        struct termios after;
        ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
        if (c.handledBefore) {
            EXPECT_TRUE(SameTerminal(after, pty.before));
            EXPECT_EQ(read(handled[0], &byte, 1), 1);
            EXPECT_EQ(byte, (char)c.signal);
        } else {
            EXPECT_FALSE(after.c_lflag & ICANON) << "an ignored signal restored the terminal";
        }
        close(ready[0]);
        close(handled[0]);
        close(ping[1]);
    }
}

TEST_F(AppTest, KbhitWithoutTerminalReportsNothingAtEndOfInput)
{
    int savedStdin = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    ASSERT_EQ(dup2(null, STDIN_FILENO), STDIN_FILENO);
    clearerr(stdin);
    EXPECT_EQ(kbhit(), 0);
    EXPECT_EQ(kbhit(), 0);
    dup2(savedStdin, STDIN_FILENO);
    clearerr(stdin);
    close(savedStdin);
    close(null);
}
