/* The panel's frame costs on this machine.
 *
 * RenderAndUpdate: one frame of a busy page (texts, a value, buttons,
 * shapes, the focus moving each frame) rendered and handed to a flush that
 * takes it, beside a plain memcmp and memcpy of the 1024-byte frame buffer,
 * which is what the tile comparison and the shadow copy cost at the least.
 *
 * FullFlush: every tile sent through the display driver and the bridge link
 * over a pty to the stand-in bridge, until the bridge has taken every byte,
 * beside the time the bytes need on a 115200-baud line (10 bits a byte);
 * once with the bridge reading as fast as it can, once with it reading at
 * the line's rate, so that the pty's buffer fills as a real UART's does. */
#include "Libs/Quintara/I2C_Serial.h"
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledFonts.h"
#include "Libs/Quintara/Oled/OledView.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/Serial/Serial.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

const char *kPage = R"({"id": "bench", "elements": [
  {"type": "Text", "x": 0, "y": 0, "text": "Living room"},
  {"type": "Line", "x": 0, "y": 11, "x2": 120, "y2": 11},
  {"type": "Text", "x": 0, "y": 16, "text": "Temp"},
  {"type": "Value", "x": 120, "y": 16, "align": "right", "point": "p", "decimals": 1, "showUnit": true},
  {"type": "Button", "x": 4, "y": 40, "width": 40, "height": 14, "text": "One", "link": "a"},
  {"type": "Button", "x": 48, "y": 40, "width": 40, "height": 14, "text": "Two", "link": "b"},
  {"type": "Circle", "x": 108, "y": 46, "radius": 8, "fill": true},
  {"type": "Rectangle", "x": 0, "y": 60, "width": 120, "height": 30}]})";

const uint8_t *Font(const char *, void *) { return Monospaced_plain_8; }
int Point(const char *, OledPointValue *out, void *)
{
    out->kind = OLED_VALUE_NUMBER;
    out->number = 21.456;
    snprintf(out->unit, sizeof(out->unit), "C");
    return 1;
}
int TakeFlush(const uint8_t *frame, const uint8_t *dirty, void *)
{
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(dirty);
    return 0;
}

void RenderAndUpdate(benchmark::State &state)
{
    Display *canvas = nullptr;
    Display_Initialize(128, 64, TakeFlush, nullptr, &canvas);
    json_t *page = json_loads(kPage, 0, nullptr);
    OledResolvers resolvers = {Font, Point, nullptr};
    int32_t focus = 0;
    for (auto _ : state) {
        OledView_RenderPage(canvas, page, 0, focus, &resolvers);
        focus ^= 1;
        benchmark::DoNotOptimize(Display_Update(canvas, 0));
    }
    json_decref(page);
    Display_Dispose(canvas);
}
BENCHMARK(RenderAndUpdate);

void Memcmp1024(benchmark::State &state)
{
    std::vector<uint8_t> a(1024, 1), b(1024, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(memcmp(a.data(), b.data(), 1024));
    }
}
BENCHMARK(Memcmp1024);

void Memcpy1024(benchmark::State &state)
{
    std::vector<uint8_t> a(1024, 1), b(1024, 0);
    for (auto _ : state) {
        memcpy(b.data(), a.data(), 1024);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(Memcpy1024);

uint64_t RealMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

/* The stand-in bridge as a child process and its control socket. */
struct BridgePeer {
    pid_t pid = -1;
    int out = -1, control = -1;
    std::string folder, pty;

    bool Start(int rate)
    {
        char templ[] = "/tmp/panelbench.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return false;
        folder = templ;
        std::string sock = folder + "/control", script = std::string(VEXA_SOURCE_DIR) + "/tests/peers/panel_bridge.py";
        std::string rateText = std::to_string(rate);
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const char *argv[] = {"/usr/bin/python3", script.c_str(), "--control", sock.c_str(), "--rate", rateText.c_str(), nullptr};
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, (char *const *)argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0)
            return false;
        out = fds[0];
        std::string lines;
        char c;
        while (lines.find("CONTROL") == std::string::npos && read(out, &c, 1) == 1)
            lines += c;
        size_t at = lines.find("PTY ");
        if (at == std::string::npos)
            return false;
        pty = lines.substr(at + 4, lines.find('\n', at) - at - 4);
        usleep(100000);
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", sock.c_str());
        return connect(control, (struct sockaddr *)&a, sizeof(a)) == 0;
    }
    std::string Command(const std::string &line)
    {
        std::string text = line + "\n", reply;
        if (write(control, text.data(), text.size()) < 0)
            return "";
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }
    long Bytes()
    {
        std::string s = Command("stats");
        size_t at = s.find("bytes=");
        return at == std::string::npos ? -1 : atol(s.c_str() + at + 6);
    }
    ~BridgePeer()
    {
        if (control >= 0) {
            Command("quit");
            close(control);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
        if (!folder.empty()) {
            unlink((folder + "/control").c_str());
            rmdir(folder.c_str());
        }
    }
};

int g_ShortWrites;
long g_Written;

int CountingWrite(void *port, const uint8_t *bytes, int count)
{
    int n = Serial_Write((Serial *)port, bytes, count);
    g_Written += n > 0 ? n : 0;
    return n;
}

void CountShort(I2C_Serial *, int kind, int, void *)
{
    if (kind == I2C_SERIAL_EVENT_SHORT_WRITE)
        g_ShortWrites++;
}

void FullFlush(benchmark::State &state)
{
    BridgePeer peer;
    if (!peer.Start((int)state.range(0))) {
        state.SkipWithError("the stand-in bridge did not start");
        return;
    }
    StateMachineWorker_Initialize();
    Serial port;
    Serial_Initialize(&port, peer.pty.c_str(), 115200, 'n', 8, 1);
    I2C_Serial *bridge = nullptr;
    I2C_Serial_Initialize(CountShort, nullptr, &bridge);
    bridge->carrier = {&port, Serial_CarrierOpen, Serial_CarrierRead, CountingWrite, Serial_CarrierClose,
                       Serial_CarrierFlushRX, Serial_CarrierFlushTX};
    uint64_t now = 1000;
    for (int i = 0; i < 3; i++)
        I2C_Serial_Step(bridge, now += 200);
    peer.Command("hello");
    for (int i = 0; i < 50 && bridge->state != I2C_SERIAL_RUNNING; i++) {
        usleep(2000);
        I2C_Serial_Step(bridge, now += 200);
    }
    SH1106 *driver = nullptr;
    SH1106_Initialize(0x78, 0, I2C_Serial_ReadyVoid, I2C_Serial_WriteVoid, bridge, &driver);
    SH1106_BringupNow(driver);
    Display *canvas = nullptr;
    Display_Initialize(128, 64, SH1106_OnUpdate, driver, &canvas);
    g_ShortWrites = 0;
    const long frame = 64 * (2 * 6 + 21) + 8 * 6;    /* a full flush: page, column and data frames */
    long taken = 0;
    for (auto _ : state) {
        long before = peer.Bytes();
        bridge->ready = 1;
        bridge->ackPending = 0;
        long written = g_Written;
        uint64_t start = RealMs();
        Display_Update(canvas, 1);
        written = g_Written - written;
        while (RealMs() - start < 5000 && peer.Bytes() - before < written) {
            I2C_Serial_Step(bridge, now++);
            usleep(200);
        }
        state.SetIterationTime((double)(RealMs() - start) / 1000.0);
        taken += written;
    }
    state.counters["bytes"] = (double)frame;
    state.counters["line_ms"] = frame * 10.0 * 1000.0 / 115200.0;
    state.counters["taken_bytes"] = (double)taken / (double)state.iterations();
    state.counters["short_writes"] = (double)g_ShortWrites / (double)state.iterations();
    Display_Dispose(canvas);
    SH1106_Dispose(driver);
    I2C_Serial_Dispose(bridge);
    Serial_Dispose(&port);
    StateMachineWorker_Dispose();
}
BENCHMARK(FullFlush)->Arg(0)->Arg(11520)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
