/* Programming the I/O board's MCU on this machine.
 *
 * Program64K: a 64 KB image (258 chunks of at most 255 bytes) programmed
 * from a local ".ofw" file into the stand-in MCU in its bootloader over a
 * pty, the MCU taking bytes at 115200 baud's rate (11520 bytes a second),
 * from the start until "Verified" arrives; beside the time the bytes the
 * controller sent need on such a line. Each chunk waits for its answer, so
 * the gap is the round trips and the steps between them. */
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <jansson.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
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

constexpr double LINE_BYTES_PER_SECOND = 11520.0;
double s_LineSeconds = 0;

uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

/* The board's file system in memory: the link keeps its records there. */
uint8_t s_Memory[0x8000];
int MemoryRead(void *, uint32_t offset, void *buffer, uint32_t length)
{
    memcpy(buffer, s_Memory + offset, length);
    return 0;
}
int MemoryWrite(void *, uint32_t offset, void *buffer, uint32_t length)
{
    memcpy(s_Memory + offset, buffer, length);
    return 0;
}

/* The stand-in board with its MCU as a child process. */
struct Mcu {
    pid_t pid = -1;
    int out = -1;
    int control = -1;
    std::string pty;

    bool Start(const std::string &socketPath)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VEXA_SOURCE_DIR) + "/tests/peers/mcu_board.py",
                                         "--control", socketPath, "--mode", "bootloader", "--real-clock",
                                         "--rate", "11520"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out = fds[0];
        std::string lines;
        char c;
        while (rc == 0 && lines.find("CONTROL ") == std::string::npos && read(out, &c, 1) == 1)
            lines += c;
        size_t at = lines.find("PTY ");
        if (at == std::string::npos)
            return false;
        pty = lines.substr(at + 4, lines.find('\n', at) - at - 4);
        while (read(out, &c, 1) == 1 && c != '\n') {
        }
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", socketPath.c_str());
        return connect(control, (struct sockaddr *)&a, sizeof(a)) == 0;
    }
    json_t *Ask(const std::string &line)
    {
        std::string text = line + "\n", reply;
        if (write(control, text.data(), text.size()) != (ssize_t)text.size())
            return nullptr;
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply.size() > 3 ? json_loads(reply.c_str() + 3, 0, nullptr) : nullptr;
    }
    ~Mcu()
    {
        if (control >= 0) {
            json_decref(Ask("quit"));
            close(control);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0)
            close(out);
    }
};

int64_t BytesIn(Mcu &mcu)
{
    json_t *btl = mcu.Ask("btl");
    int64_t bytes = (int64_t)json_integer_value(json_object_get(btl, "bytesIn"));
    json_decref(btl);
    return bytes;
}

void Program64K(benchmark::State &state)
{
    std::string made = Bench_Run("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/peers/ofw_writer.py fw.ofw --model PT "
                                 "--model-id 3 --version 9 --size 65536 --chunk 255");
    Mcu mcu;
    if (made.empty() || !mcu.Start("mcu.sock")) {
        state.SkipWithError("no stand-in MCU");
        return;
    }
    HardwareMemory memory;
    HardwareMemory_Initialize(&memory, nullptr, sizeof(s_Memory), MemoryRead, MemoryWrite);
    HWFS fs;
    HWFS_Initialize(&fs, &memory);
    Serial port;
    Serial_Initialize(&port, mcu.pty.c_str(), 115200, 'n', 8, 1);
    wComLink link;
    wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite, Serial_CarrierClose);
    Hardware *hardware = nullptr;
    Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &fs, &hardware);
    QuintaraBootloaderClient *client = hardware->bootloader;
    QuintaraBootloaderClient_HoldUpdates(client, 1);    /* only the file given here */
    /* Until the MCU has told its model. */
    uint64_t until = NowMs() + 10000;
    while (!hardware->mcuInfo.modelName[0] && NowMs() < until) {
        wComLink_Work(&link, NowMs());
        Hardware_Work(hardware, NowMs());
        usleep(200);
    }
    for (auto _ : state) {
        int64_t before = BytesIn(mcu);
        uint64_t begin = NowMs();
        if (QuintaraBootloaderClient_StartUpdateFromFile(client, "fw.ofw", 9) != 0) {
            state.SkipWithError("not started");
            break;
        }
        while (client->state != QuintaraBootloaderClient_State_Restart &&
               client->state != QuintaraBootloaderClient_State_Restarting &&
               client->state != QuintaraBootloaderClient_State_ERRORWAIT && NowMs() < begin + 120000) {
            wComLink_Work(&link, NowMs());
            Hardware_Work(hardware, NowMs());
            usleep(100);
        }
        double seconds = (double)(NowMs() - begin) / 1000.0;
        if (client->state == QuintaraBootloaderClient_State_ERRORWAIT)
            state.SkipWithError("the update failed");
        state.SetIterationTime(seconds);
        usleep(300000);
        s_LineSeconds = (double)(BytesIn(mcu) - before) / LINE_BYTES_PER_SECOND;
        state.counters["chunks"] = client->chunksSent;
        state.counters["line seconds"] = s_LineSeconds;
        state.counters["ops_per_second"] = 1.0 / seconds;
    }
    Hardware_DisposePtr(&hardware);
    wComLink_Dispose(&link);
    Serial_Dispose(&port);
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
}
BENCHMARK(Program64K)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-bootloader-XXXXXX";
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double ours = reporter.Rate("Program64K/iterations:1/manual_time");
    Bench_PrintRatio("64 KB images programmed a second over 115200 baud", ours,
                     s_LineSeconds > 0 ? 1.0 / s_LineSeconds : 0, "images/s", "the bytes' time on the line");
    printf("64 KB image: %.2f s to \"Verified\", its bytes %.2f s on the line\n", ours > 0 ? 1.0 / ours : 0.0,
           s_LineSeconds);
    benchmark::Shutdown();
    std::string cleanup = std::string("rm -rf '") + folder.data() + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
