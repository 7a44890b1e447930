/* The whole panel over a pty against the stand-in bridge with its SH1106
 * emulator: the bridge link, the display driver, the canvas and the panel
 * service wired as the panel master wires them. Every screen the test
 * looks at is captured by the emulator as a PNG and compared with the
 * golden one kept beside this test (VEXA_UPDATE_GOLDEN=1 writes them). */
#include "Libs/Codec/base64.h"
#include "Libs/Quintara/I2C_Serial.h"
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/Serial/Serial.h"
#include "Libs/Services/Services.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>
#include <sys/un.h>

#include <string>
#include <vector>

namespace {

const std::string kGolden = std::string(VEXA_SOURCE_DIR) + "/tests/Libs/Quintara/Oled/golden/";

int ReadTemperature(const char *id, ComValue *value, char *unit, int unitSize)
{
    if (strcmp(id, "dev.temp") != 0)
        return 0;
    ComValue_Clear(value);
    value->type = DOUBLE;
    ComValue_SetDouble(value, 21.456, 1);
    snprintf(unit, (size_t)unitSize, "\xC2\xB0" "C");
    return 1;
}

/* The panel master's part, as a test rig: the bridge's events go to the
 * service, a display that answers is brought up, and one pass steps the
 * link, the driver and (every 10 ms) the render tick. */
struct PanelRig {
    TestClock &clock;
    PeerProcess peer;
    int control = -1;
    Serial port;
    I2C_Serial *bridge = nullptr;
    SH1106 *driver = nullptr;
    Display *canvas = nullptr;
    uint64_t nextRender = 0;
    int inputs = 0;

    explicit PanelRig(TestClock &c) : clock(c) {}

    static void OnEvent(I2C_Serial *, int kind, int code, void *context)
    {
        PanelRig *rig = (PanelRig *)context;
        uint64_t now = rig->clock.mono;
        if (kind == I2C_SERIAL_EVENT_HELLO)
            SH1106_ResetPresence(rig->driver);
        if (kind != I2C_SERIAL_EVENT_INPUT)
            return;
        rig->inputs++;
        switch (code) {
        case 0: OledService_OnRotary(-1); break;
        case 1: OledService_OnRotary(-4); break;
        case 2: OledService_OnButtonDown(now); break;
        case 3: OledService_OnButtonUp(now); break;
        case 7: OledService_OnRotary(1); break;
        case 8: OledService_OnRotary(4); break;
        }
    }
    static void OnPresence(SH1106 *driver, uint8_t present, void *context)
    {
        PanelRig *rig = (PanelRig *)context;
        SH1106_Bringdown(driver);
        if (present && SH1106_Bringup(driver) == 1) {
            Display_Invalidate(rig->canvas);
            if (g_OledService != NULL) {
                g_OledService->codeRedraw = 1;
                g_OledService->activity = 1;
            }
        }
    }

    bool Start(const std::string &controlPath)
    {
        if (!peer.Start({"/usr/bin/python3", std::string(VEXA_SOURCE_DIR) + "/tests/peers/panel_bridge.py", "--control",
                         controlPath}))
            return false;
        std::string pty = peer.WaitForLine("PTY ");
        if (pty.empty() || peer.WaitForLine("CONTROL ").empty())
            return false;
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", controlPath.c_str());
        if (connect(control, (struct sockaddr *)&a, sizeof(a)) != 0)
            return false;
        Serial_Initialize(&port, pty.substr(4).c_str(), 115200, 'n', 8, 1);
        I2C_Serial_Initialize(OnEvent, this, &bridge);
        bridge->carrier = {&port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite, Serial_CarrierClose,
                           Serial_CarrierFlushRX, Serial_CarrierFlushTX};
        SH1106_Initialize(0x78, 0, I2C_Serial_ReadyVoid, I2C_Serial_WriteVoid, bridge, &driver);
        driver->probeEnabled = 1;
        SH1106_SetPresenceCallback(driver, OnPresence, this);
        SH1106_SetAckSource(driver, I2C_Serial_RegisterDeviceVoid);
        Display_Initialize(128, 64, SH1106_OnUpdate, driver, &canvas);
        return true;
    }
    ~PanelRig() { Stop(); }
    void Stop()
    {
        if (control >= 0) {
            Command("quit");
            close(control);
        }
        control = -1;
        Display_Dispose(canvas);
        SH1106_Dispose(driver);
        I2C_Serial_Dispose(bridge);
        if (bridge != NULL)
            Serial_Dispose(&port);
        canvas = NULL;
        driver = NULL;
        bridge = NULL;
    }

    std::string Command(const std::string &line)
    {
        std::string out = line + "\n";
        if (write(control, out.data(), out.size()) != (ssize_t)out.size())
            return "";
        std::string reply;
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }

    /* Test-clock milliseconds of passes. While an answer is awaited the
     * pass waits (in real time) for the bridge's byte, so that the peer's
     * speed never decides a time-out. */
    void Run(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t++) {
            if ((bridge->ackPending || bridge->readPending) && port.fd >= 0) {
                struct pollfd p = {port.fd, POLLIN, 0};
                poll(&p, 1, 200);
            }
            uint64_t now = clock.mono;
            I2C_Serial_Step(bridge, now);
            SH1106_Work(driver, now);
            if (now >= nextRender) {
                nextRender = now + 10;
                OledService_RenderTick(canvas, now);
            }
            clock.Advance(1);
        }
    }
    /* Passes as a busy board makes them: one every gap ms, the driver's
     * step before the bridge's turn as the panel master orders them, and
     * an answer the bridge owes arrived (in real time) before the next. */
    void RunSlowPasses(int passes, uint64_t gap)
    {
        for (int i = 0; i < passes; i++) {
            if ((bridge->ackPending || bridge->readPending) && port.fd >= 0) {
                struct pollfd p = {port.fd, POLLIN, 0};
                poll(&p, 1, 200);
            }
            SH1106_Work(driver, clock.mono);
            I2C_Serial_Step(bridge, clock.mono);
            clock.Advance(gap);
        }
    }
    /* A knob or button code from the bridge, taken by the link before the
     * test clock moves on: the press times are the test's, not the pty's. */
    void Input(int code)
    {
        int before = inputs;
        ASSERT_EQ(Command("input " + std::to_string(code)), "ok");
        for (uint64_t end = Peers_RealMs() + 2000; inputs == before && Peers_RealMs() < end;) {
            struct pollfd p = {port.fd, POLLIN, 0};
            poll(&p, 1, 10);
            I2C_Serial_Step(bridge, clock.mono);
        }
        ASSERT_EQ(inputs, before + 1) << "input " << code;
    }
    /* The emulator's visible RAM, which must be the canvas after a flush. */
    std::string Ram() { return Command("ram"); }
    std::string CanvasHex() const
    {
        static const char *digits = "0123456789abcdef";
        std::string hex = "ok ";
        for (uint32_t i = 0; i < DISPLAY_BUFFER_SIZE; i++) {
            hex += digits[canvas->shadow[i] >> 4];
            hex += digits[canvas->shadow[i] & 15];
        }
        return hex;
    }
};

std::string Icon(const std::vector<const char *> &rows)
{
    std::vector<uint8_t> bits;
    for (const char *row : rows) {
        uint16_t v = 0;
        for (int x = 0; x < 16 && row[x]; x++)
            if (row[x] == '#')
                v |= (uint16_t)(1u << x);
        bits.push_back((uint8_t)v);
        bits.push_back((uint8_t)(v >> 8));
    }
    char text[256];
    base64_encode_s(bits.data(), (uint32_t)bits.size(), text, sizeof(text));
    return std::string(R"({"w": 16, "h": )") + std::to_string(rows.size()) + R"(, "xbm": ")" + text + "\"}";
}

struct PanelEndToEnd : ::testing::Test {
    InTempDir dir;
    TestClock clock;
    PanelRig rig{clock};

    void SetUp() override
    {
        if (access("/usr/bin/python3", X_OK) != 0)
            GTEST_SKIP() << "no /usr/bin/python3 for the stand-in bridge";
        StateMachineWorker_Initialize();
        ASSERT_EQ(Services_InitializeGlobal(), 0);
        ASSERT_EQ(OledService_Initialize(), 0);
        g_OledService_PointReader = ReadTemperature;
        ASSERT_TRUE(rig.Start(dir.dir.File("control")));
    }
    void TearDown() override
    {
        rig.Stop();
        OledService_Dispose();
        Services_DisposeGlobal();
        StateMachineWorker_Dispose();
        g_OledService_PointReader = OledService_ReadModelPoint;
    }
    void RegisterPages()
    {
        std::string thermo = Icon({"      ##        ", "     #  #       ", "     #  #       ", "     #  #       ",
                                   "     # ##       ", "     # ##       ", "    # ## #      ", "   # #### #     ",
                                   "   # #### #     ", "    # ## #      ", "     ####       ", "                "});
        std::string bulb = Icon({"     ####       ", "   ##    ##     ", "  #        #    ", "  #   ##   #    ",
                                 "  #  #  #  #    ", "   #  ##  #     ", "    #    #      ", "     ####       ",
                                 "     #  #       ", "     ####       ", "     #  #       ", "      ##        "});
        std::string gear = Icon({"    #  #  #     ", "   ##########   ", "   #        #   ", " ###  ####  ### ",
                                 "  #  #    #  #  ", " ##  #    #  ## ", "  #  #    #  #  ", " ###  ####  ### ",
                                 "   #        #   ", "   ##########   ", "    #  #  #     ", "                "});
        const std::string pages[] = {
            R"({"id": "climate", "name": "Climate", "pinnedToHome": true, "icon": )" + thermo + R"(,
                "elements": [
                  {"type": "Text", "x": 0, "y": 0, "text": "Living room"},
                  {"type": "Line", "x": 0, "y": 11, "x2": 120, "y2": 11},
                  {"type": "Text", "x": 0, "y": 16, "text": "Temp"},
                  {"type": "Value", "x": 120, "y": 16, "align": "right", "point": "dev.temp", "decimals": 1,
                   "showSign": true, "showUnit": true},
                  {"type": "Text", "x": 0, "y": 28, "text": "Humidity"},
                  {"type": "Value", "x": 120, "y": 28, "align": "right", "point": "dev.hum", "placeholder": "--"},
                  {"type": "Led", "x": 6, "y": 46, "radius": 4, "point": "dev.temp"},
                  {"type": "Button", "x": 20, "y": 40, "width": 44, "height": 14, "text": "Lights", "link": "lights"},
                  {"type": "Button", "x": 70, "y": 40, "width": 44, "height": 14, "text": "Setup", "link": "setup"},
                  {"type": "Rectangle", "x": 0, "y": 62, "width": 120, "height": 30},
                  {"type": "Text", "x": 60, "y": 70, "align": "center", "text": "Gr\u00fc\u00dfe \u20ac5"},
                  {"type": "Button", "x": 30, "y": 96, "width": 60, "height": 14, "text": "Back", "link": "climate"}]})",
            R"({"id": "lights", "name": "Lights", "pinnedToHome": true, "icon": )" + bulb + R"(,
                "elements": [{"type": "Text", "x": 64, "y": 24, "align": "center", "text": "Lights"},
                             {"type": "Circle", "x": 64, "y": 48, "radius": 8, "fill": true}]})",
            R"({"id": "setup", "name": "Setup", "pinnedToHome": true, "icon": )" + gear + R"(,
                "elements": [{"type": "Text", "x": 0, "y": 0, "text": "Setup"}]})",
        };
        for (const std::string &text : pages) {
            json_error_t error;
            json_t *doc = json_loads(text.c_str(), 0, &error);
            ASSERT_NE(doc, nullptr) << error.text << " at " << error.line;
            ASSERT_EQ(OledService_RegisterPage("bundle-1", doc), 0);
            json_decref(doc);
        }
    }
    /* The emulator's picture of the screen against its golden. */
    void Capture(const std::string &name)
    {
        EXPECT_EQ(rig.Ram(), rig.CanvasHex()) << name << ": the emulator's RAM is the canvas";
        std::string path = dir.dir.File(name + ".png");
        ASSERT_EQ(rig.Command("png " + path), "ok");
        std::string png = ReadWholeFile(path);
        if (getenv("VEXA_UPDATE_GOLDEN") != NULL)
            WriteWholeFile(kGolden + name + ".png", png);
        EXPECT_TRUE(png == ReadWholeFile(kGolden + name + ".png")) << name << ".png differs from its golden";
    }
};

TEST_F(PanelEndToEnd, HelloBringUpPagesDialCodeAndBlanking)
{
    RegisterPages();
    rig.Run(50);
    ASSERT_EQ(rig.bridge->state, I2C_SERIAL_WAIT_HELLO);
    ASSERT_EQ(rig.Command("hello"), "ok");
    rig.Run(200);
    ASSERT_EQ(rig.bridge->state, I2C_SERIAL_RUNNING);
    /* Probes every 1500 ms (the first went out before the hello and was
     * refused); the fourth acknowledgement brings the display up. */
    rig.Run(4000);
    EXPECT_EQ(rig.driver->present, 0);
    for (int i = 0; i < 400 && !rig.driver->present; i++)
        rig.Run(10);
    ASSERT_EQ(rig.driver->present, 1);
    rig.Run(1500);
    EXPECT_EQ(rig.driver->state, SH1106_STATE_RUNNING);
    EXPECT_NE(rig.Command("stats").find("display=on"), std::string::npos);
    Capture("home");

    rig.Input(7);                          /* one step forward: the next pinned page */
    rig.Run(300);
    Capture("home-second");
    rig.Input(0);
    rig.Run(50);
    rig.Input(2);                          /* a short press opens "Climate" */
    rig.Run(100);
    rig.Input(3);
    rig.Run(300);
    Capture("page-values-focus");
    rig.Input(8);                          /* four steps: to the last button, scrolled into view */
    rig.Run(300);
    Capture("page-scrolled");

    rig.Input(2);                          /* held 700 ms: back home, which opens the dial */
    rig.Run(700);
    rig.Input(3);
    rig.Run(100);
    ASSERT_EQ(g_OledService->dialOpen, 1);
    rig.Run(300);
    Capture("dial-00");
    for (int i = 0; i < 3; i++)
        rig.Input(7);
    rig.Run(60);
    Capture("dial-moving");
    rig.Run(400);
    Capture("dial-03");
    rig.Input(2);
    rig.Run(100);
    rig.Input(3);
    rig.Input(1);                          /* four back: 99 */
    rig.Run(600);
    Capture("dial-99-one-entered");

    OledService_ShowSystemCode("ABCD-EFGH-IJKL-MNOP", 120000);
    rig.Run(300);
    Capture("code-two-lines");
    OledService_ShowSystemCode("K7Q2-M9", 120000);
    rig.Run(300);
    Capture("code-one-line");
    rig.Input(7);                          /* nothing while a code is shown */
    rig.Run(1200);
    Capture("code-one-line");

    /* 30 s after the last input (the knob step above) the screen goes dark. */
    OledService_ClearSystemCode();
    rig.Run(28000);
    EXPECT_NE(rig.Command("stats").find("display=on"), std::string::npos);
    rig.Run(1000);
    EXPECT_NE(rig.Command("stats").find("display=off"), std::string::npos);
    Capture("blank");
}

/* Passes 400 ms apart, longer than the bridge's 250 ms for an answer: the
 * acknowledgements wait on the line at the next turn and still count, so
 * the display is found and lit. */
TEST_F(PanelEndToEnd, OnABoardWithSlowPassesTheDisplayIsStillBroughtUp)
{
    rig.RunSlowPasses(2, 400);
    ASSERT_EQ(rig.bridge->state, I2C_SERIAL_WAIT_HELLO);
    ASSERT_EQ(rig.Command("hello"), "ok");
    rig.RunSlowPasses(40, 400);    /* 16 s; four probes and the bring-up take about 9 */
    EXPECT_EQ(rig.driver->present, 1);
    EXPECT_EQ(rig.driver->state, SH1106_STATE_RUNNING);
    EXPECT_NE(rig.Command("stats").find("display=on"), std::string::npos) << rig.Command("stats");
}

/* The test's reader of the panel (tests/peers/panel_code.py) against the
 * pictures the panel really draws: a code in either font, split in two
 * lines, is read back whole; a screen without a full code is not read as
 * one. */
TEST_F(PanelEndToEnd, TheCodeReaderReadsTheCodeOffThePanelsPicture)
{
    rig.Run(50);
    ASSERT_EQ(rig.Command("hello"), "ok");
    for (int i = 0; i < 1000 && rig.driver->state != SH1106_STATE_RUNNING; i++)
        rig.Run(10);
    ASSERT_EQ(rig.driver->state, SH1106_STATE_RUNNING);
    rig.Run(300);

    struct Case {
        const char *shown;      /* nullptr: no code on the panel */
        const char *read;       /* what the reader prints, nullptr: it finds none */
    } cases[] = {
        {"0123-4567-89AB-CDEF", "0123-4567-89AB-CDEF"},
        {"GHJK-MNPQ-RSTV-WXYZ", "GHJK-MNPQ-RSTV-WXYZ"},
        {"WWWW-WWWW-1111-JJJJ", "WWWW-WWWW-1111-JJJJ"},     /* the first line too wide: the small font */
        {"MMMM-MMMM-WWWW-MMMM", "MMMM-MMMM-WWWW-MMMM"},     /* the second line in the small font */
        {"K7Q2-M9", nullptr},                               /* not a whole code */
        {nullptr, nullptr},                                 /* the home page */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown ? c.shown : "no code");
        if (c.shown)
            OledService_ShowSystemCode(c.shown, 120000);
        else
            OledService_ClearSystemCode();
        rig.Run(300);
        EXPECT_EQ(rig.Ram(), rig.CanvasHex());
        const std::string frame = dir.dir.File("frame.png");
        ASSERT_EQ(rig.Command("png " + frame + " 3"), "ok");
        int status = -1;
        const std::string out =
            RunCommand("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/panel_code.py " + frame + " 2>&1", &status);
        if (c.read) {
            EXPECT_EQ(0, status) << out;
            EXPECT_EQ(std::string(c.read) + "\n", out);
        } else {
            EXPECT_EQ(1, status) << out;
            EXPECT_NE(out.find("no setup code on the panel"), std::string::npos) << out;
        }
    }
}

}  // namespace
