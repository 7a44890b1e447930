/* The I/O board's costs on this machine.
 *
 * SaveChannelRecord: the largest channel record (an analog input with a
 * 32-character name) saved through the board file system onto the file
 * EEPROM "hardware.dat", with the block reads and writes each save takes,
 * beside a plain pwrite of the same bytes with and without fsync.
 *
 * CurveLookup: one sensor-curve lookup over a 15-value and a 65535-value
 * table, beside std::lower_bound on the same table.
 *
 * ValueMessages: value messages a second from the link object to the
 * stand-in board over a pty, the board taking bytes at 115200 baud's rate
 * (11520 bytes a second), beside what the line carries at most for frames
 * of that size. */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/Hardware/SensorCurve.h"
#include "Libs/Serial/Serial.h"
#include "Libs/wCom/wComLink.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <jansson.h>
#include <poll.h>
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

#include <algorithm>
#include <random>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. Board::Start hands it to posix_spawn, so the child
// sees the same environment as the benchmark.
extern char **environ;

namespace {

// Both counts are raised by the adapters below, for any file system built on them. They mean "per
// save" only because SaveChannelRecord clears them right before its loop and copies them out right
// after it.
uint64_t s_BlockReads = 0;
uint64_t s_BlockWrites = 0;
// Set by SaveChannelRecord, then read by PlainWrite and main. PlainWrite therefore has to be
// registered after it to write the same number of bytes.
double s_RecordBytes = 0;
// Mean size of a value frame, left by ValueMessages for main, which turns it into the line's
// limit. It stays 0 when no frame was counted.
double s_ValueFrameBytes = 0;

/* The hardware service's adapters onto the file EEPROM: 0 exactly when
 * every byte moved. */
int EepromRead(void *context, uint32_t offset, void *buffer, uint32_t length)
{
    // Counted before the transfer, so a failed read counts too.
    s_BlockReads++;
    // The length is widened to a signed type so that a negative result compares correctly. A short
    // count and an error both end as -1.
    return FileEEPROM_Read((FileEEPROM *)context, offset, buffer, length) == (int64_t)length ? 0 : -1;
}
int EepromWrite(void *context, uint32_t offset, void *buffer, uint32_t length)
{
    s_BlockWrites++;
    return FileEEPROM_Write((FileEEPROM *)context, offset, buffer, length) == (int64_t)length ? 0 : -1;
}

// Milliseconds on the monotonic clock, so setting the wall clock cannot stretch or cut a deadline.
// Fractions are dropped: 2 s and 1999999 ns give 2001.
uint64_t NowMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

// The library may call this several times with growing iteration counts, so all the set-up and
// teardown sits outside the timed loop. Each layer holds a pointer to the one before it: adapters
// to eeprom, file system to memory, hardware to file system.
void SaveChannelRecord(benchmark::State &state)
{
    FileEEPROM eeprom;
    FileEEPROM_Initialize(&eeprom, "hardware.dat");
    FileEEPROM_Open(&eeprom);
    HardwareMemory memory;
    HardwareMemory_Initialize(&memory, &eeprom, 0x8000, EepromRead, EepromWrite);
    HWFS fs;
    HWFS_Initialize(&fs, &memory);
    HWFS_MakeDir(&fs, HARDWARE_PIO_FOLDER);
    Hardware hardware = {};
    hardware.role = HARDWARE_ROLE_MASTER;
    hardware.hwfs = &fs;
    Peripheral peripheral = {};
    peripheral.hardware = &hardware;
    peripheral.index = 7;
    Peripheral_Setup(&peripheral, 0, Peripheral_Type_AnalogInput, Peripheral_Direction_MRSW,
                     "INT/ANALOG_INPUT_WITH_LONG_NAME_");
    // The cast holds only because Peripheral_Setup was just given the analog input type. The name
    // fills 24 characters, to make the record large.
    snprintf(((Peripheral_AnalogInput *)peripheral.settings)->sensor, PERIPHERAL_SENSOR_MAX + 1, "%s",
             "SENSOR_CURVE_NAME_OF_24_");
    Buffer record;
    Buffer_Allocate(&record, 128, 1);
    // Built once outside the timing, only to learn the record's length.
    Peripheral_BuildBuffer(&peripheral, &record);
    s_RecordBytes = record.length;
    Buffer_Free(&record);
    // Cleared after the set-up, so that preparing the file system and its folder is not charged to
    // the saves.
    s_BlockReads = s_BlockWrites = 0;
    uint64_t saves = 0;
    for (auto _ : state) {
        // Each pass saves a peripheral that differs from the one saved before.
        peripheral.saveTime++;
        if (Peripheral_Save(&peripheral) != 0)
            state.SkipWithError("save failed");
        // SkipWithError does not leave the function, so this also counts a failed pass. The
        // divisor below is thus at least 1 once the loop has run.
        saves++;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["block reads/save"] = (double)s_BlockReads / (double)saves;
    state.counters["block writes/save"] = (double)s_BlockWrites / (double)saves;
    state.counters["record bytes"] = s_RecordBytes;
    // The peripheral itself is on the stack, but its settings are on the heap and are released
    // here. The layers then go in reverse order, each before the one it points to.
    free(peripheral.settings);
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
    FileEEPROM_Dispose(&eeprom);
}
BENCHMARK(SaveChannelRecord)->Unit(benchmark::kMicrosecond);

// Argument 1 adds an fsync to each write and argument 0 leaves it out. Every write goes to offset
// 0, so the file does not grow.
void PlainWrite(benchmark::State &state)
{
    int fd = open("plain.dat", O_RDWR | O_CREAT | O_TRUNC, 0644);
    // 106 bytes stand in when SaveChannelRecord has not run, for instance when a filter left it
    // out.
    std::vector<uint8_t> bytes((size_t)(s_RecordBytes > 0 ? s_RecordBytes : 106), 0x5A);
    for (auto _ : state) {
        if (pwrite(fd, bytes.data(), bytes.size(), 0) != (ssize_t)bytes.size())
            state.SkipWithError("write failed");
        if (state.range(0) && fsync(fd) != 0)
            state.SkipWithError("fsync failed");
    }
    state.SetItemsProcessed(state.iterations());
    close(fd);
}
BENCHMARK(PlainWrite)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The table must rise, as std::lower_bound needs sorted input. The last of 65535 values is about
// 800 + 655.34 + 429.47 = 1884.81, where neighbouring floats are about 0.0001 apart, so steps of
// 0.01 and more survive rounding.
std::vector<float> CurveValues(uint32_t count)
{
    std::vector<float> values(count);
    for (uint32_t i = 0; i < count; i++)
        values[i] = 800.0f + 0.01f * (float)i + 1e-7f * (float)i * (float)i;   /* rising, gently curved */
    return values;
}

void CurveLookup(benchmark::State &state)
{
    std::vector<float> values = CurveValues((uint32_t)state.range(0));
    SensorCurve curve = {};
    curve.start = -50;
    curve.step = 0.01f;
    // 65535 is the largest count this field can hold; 65536 would become 0.
    curve.count = (uint16_t)values.size();
    // The curve borrows the vector's storage, so values must neither be resized nor go away while
    // the curve is in use.
    curve.values = values.data();
    curve.order = SensorCurve_Order(curve.values, curve.count);
    // The fixed seed, the same as in LowerBound, gives both benchmarks the same inputs. They are
    // drawn beforehand to keep the generator out of the timing.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pick(values.front(), values.back());
    std::vector<float> xs(1024);
    for (float &x : xs)
        x = pick(random);
    size_t i = 0;
    // The mask wraps the index because 1024 is a power of two: 1023 is followed by 1024 & 1023 =
    // 0. DoNotOptimize keeps the compiler from dropping the unused result.
    for (auto _ : state)
        benchmark::DoNotOptimize(SensorCurve_Lookup(&curve, xs[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CurveLookup)->Arg(15)->Arg(65535);

// The table and inputs match CurveLookup's. The search yields only a position in the table.
void LowerBound(benchmark::State &state)
{
    std::vector<float> values = CurveValues((uint32_t)state.range(0));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> pick(values.front(), values.back());
    std::vector<float> xs(1024);
    for (float &x : xs)
        x = pick(random);
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(std::lower_bound(values.begin(), values.end(), xs[i++ & 1023]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LowerBound)->Arg(15)->Arg(65535);

/* The stand-in board as a child process with its control socket. */
struct Board {
    // -1 marks what has not been opened or started, which lets the destructor clean up after a
    // Start that stopped halfway.
    pid_t pid = -1;
    int out = -1;
    int control = -1;
    std::string pty;

    // Spawns the script, learns its pty from its output, then connects to its control socket. It
    // blocks until the script has printed both lines or closed its output.
    bool Start(const std::string &socketPath, const std::string &channels)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        std::string script = std::string(VEXA_SOURCE_DIR) + "/tests/peers/io_board.py";
        std::vector<std::string> args = {"/usr/bin/python3", script,       "--control", socketPath, "--channels",
                                         channels,           "--real-clock", "--rate",   "11520"};
        // posix_spawn wants writable, null-terminated pointers. These point into the strings of
        // args, which must stay unchanged until the spawn.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the pipe, which is where the PTY and CONTROL lines
        // are read from.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // With the parent's write end closed, a child that exits ends the reads below instead of
        // leaving them waiting forever.
        close(fds[1]);
        out = fds[0];
        if (rc != 0)
            return false;
        std::string lines;
        char c;
        // Reading one byte at a time consumes nothing past the match. The PTY line has to come
        // before the CONTROL line to be found in the text.
        while (lines.find("CONTROL ") == std::string::npos && read(out, &c, 1) == 1)
            lines += c;
        size_t at = lines.find("PTY ");
        if (at == std::string::npos)
            return false;
        // For "PTY /dev/pts/5" the newline is at 14 and at is 0, so 14 - 0 - 4 = 10 characters are
        // taken: "/dev/pts/5".
        pty = lines.substr(at + 4, lines.find('\n', at) - at - 4);
        // Takes the rest of the CONTROL line, so the connect waits until that line is complete.
        while (read(out, &c, 1) == 1 && c != '\n') {
        }
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", socketPath.c_str());
        return connect(control, (struct sockaddr *)&a, sizeof(a)) == 0;
    }
    // One line out, one line back, without the newline. A failed write gives an empty string, and
    // a closed connection gives whatever had arrived.
    std::string Command(const std::string &line)
    {
        std::string text = line + "\n";
        if (write(control, text.data(), text.size()) != (ssize_t)text.size())
            return "";
        std::string reply;
        char c;
        while (read(control, &c, 1) == 1 && c != '\n')
            reply += c;
        return reply;
    }
    // Asks the board to quit first, then signals it. waitpid reaps the child so that no zombie
    // remains.
    ~Board()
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
    }
};

void ValueMessages(benchmark::State &state)
{
    /* Twelve configured channels, not enabled: values travel, no points. */
    std::string channels = "[";
    for (int i = 0; i < 12; i++)
        channels += std::string(i ? "," : "") + "{\"type\": 3, \"direction\": 2, \"flags\": 1, \"name\": \"DO" +
                    std::to_string(i) + "\"}";
    channels += "]";
    // Declared before the port and the link, so the board and its pty outlast their disposal at
    // the end of the function.
    Board board;
    if (!board.Start("board.sock", channels)) {
        state.SkipWithError("no board");
        return;
    }
    FileEEPROM eeprom;
    FileEEPROM_Initialize(&eeprom, "link.dat");
    FileEEPROM_Open(&eeprom);
    HardwareMemory memory;
    HardwareMemory_Initialize(&memory, &eeprom, 0x8000, EepromRead, EepromWrite);
    HWFS fs;
    HWFS_Initialize(&fs, &memory);
    Serial port;
    Serial_Initialize(&port, board.pty.c_str(), 115200, 'n', 8, 1);
    wComLink link;
    wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite, Serial_CarrierClose);
    Hardware *hardware = nullptr;
    Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &fs, &hardware);
    /* Until the board's channels are in step. */
    uint64_t until = NowMs() + 10000;
    // The count is checked before the list is walked, because an empty or partly filled list would
    // otherwise pass. The 12 must match the number of channels built above.
    auto synced = [&] {
        if (!hardware->synced || hardware->peripherals.count != 12)
            return false;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&hardware->peripherals); n; n = n->next)
            if (((Peripheral *)n->data)->syncState != Peripheral_Sync_Done)
                return false;
        return true;
    };
    // Nothing else drives the link or the hardware here, so both must be worked in turn for the
    // channels to come into step.
    while (!synced() && NowMs() < until) {
        wComLink_Work(&link, NowMs());
        Hardware_Work(hardware, NowMs());
        usleep(200);
    }
    if (!synced()) {
        state.SkipWithError("channels not synced");
    } else {
        for (auto _ : state) {
            // The board's counts so far, including the traffic of the synchronisation. They are
            // subtracted below so that only this run is measured.
            std::string before = board.Command("stats");
            json_t *start = json_loads(before.c_str() + 3, 0, nullptr);
            uint64_t begin = NowMs();
            bool flip = false;
            while (NowMs() < begin + 3000) {
                /* Every channel changes all the time: each is due whenever
                 * the cursor reaches it. */
                flip = !flip;
                ComValue value;
                ComValue_Parse(flip ? "BOOL(True)" : "BOOL(False)", &value);
                for (LinkedListNode *n = LinkedList_GetFirstNode(&hardware->peripherals); n; n = n->next)
                    Peripheral_SetValue((Peripheral *)n->data, &value);
                wComLink_Work(&link, NowMs());
                Hardware_Work(hardware, NowMs());
                usleep(100);
            }
            usleep(300000);     /* the board takes what the pty still holds */
            // The 0.3 s of draining is part of the time because its frames are counted too: about
            // 3.3 s, in which 11520 bytes a second allow some 38000 bytes.
            double seconds = (double)(NowMs() - begin) / 1000.0;
            json_t *end = json_loads(board.Command("stats").c_str() + 3, 0, nullptr);
            double frames = (double)(json_integer_value(json_object_get(end, "valueFrames")) -
                                     json_integer_value(json_object_get(start, "valueFrames")));
            double bytes = (double)(json_integer_value(json_object_get(end, "valueBytes")) -
                                    json_integer_value(json_object_get(start, "valueBytes")));
            state.SetIterationTime(seconds);
            state.counters["ops_per_second"] = frames / seconds;
            s_ValueFrameBytes = frames > 0 ? bytes / frames : 0;
            state.counters["frame bytes"] = s_ValueFrameBytes;
            // json_object_get only lends its result, so the two roots are all there is to release.
            json_decref(start);
            json_decref(end);
        }
    }
    Hardware_DisposePtr(&hardware);
    wComLink_Dispose(&link);
    Serial_Dispose(&port);
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
    FileEEPROM_Dispose(&eeprom);
}
// One pass already lasts a fixed time, so it is not repeated. These settings also form the name
// suffix that main looks up.
BENCHMARK(ValueMessages)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

// Works in a fresh temporary folder, so the relative names used above, the data files and the
// socket, land there and go with it.
int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-hardware-XXXXXX";
    // mkdtemp overwrites the X characters in place, so it needs a writable, terminated buffer.
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Bench_PrintRatio("channel record saves a second", reporter.Rate("SaveChannelRecord"),
                     reporter.Rate("PlainWrite/1"), "saves/s", "pwrite + fsync of the same bytes");
    Bench_PrintRatio("channel record saves a second", reporter.Rate("SaveChannelRecord"),
                     reporter.Rate("PlainWrite/0"), "saves/s", "pwrite alone");
    // The counter names must match those set in SaveChannelRecord letter for letter.
    printf("block reads per save %.1f, block writes per save %.1f, record %.0f bytes\n",
           reporter.counters["SaveChannelRecord"]["block reads/save"],
           reporter.counters["SaveChannelRecord"]["block writes/save"], s_RecordBytes);
    for (const char *size : {"15", "65535"}) {
        std::string what = std::string("curve lookups a second, ") + size + " values";
        Bench_PrintRatio(what.c_str(), reporter.Rate(std::string("CurveLookup/") + size),
                         reporter.Rate(std::string("LowerBound/") + size), "lookups/s", "std::lower_bound");
    }
    // With 8 data bits, no parity and 1 stop bit a byte takes 10 bits on the line, so 115200 baud
    // carries 11520 bytes a second. Frames of 20 bytes would give a limit of 576 messages a
    // second.
    double limit = s_ValueFrameBytes > 0 ? 11520.0 / s_ValueFrameBytes : 0;
    Bench_PrintRatio("value messages a second over 115200 baud", reporter.Rate("ValueMessages/iterations:1/manual_time"),
                     limit, "messages/s", "the line's byte limit");
    benchmark::Shutdown();
    std::string cleanup = std::string("rm -rf '") + folder.data() + "'";
    // A folder that could not be removed makes the run exit with 1.
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
