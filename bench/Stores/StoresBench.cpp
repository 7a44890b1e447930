/* What writing a store so that a power cut leaves the old or the new content
 * whole costs, beside the write it replaced, on this machine.
 *
 * BoardImageSave: one channel record saved through the board file system
 * onto "hardware.dat" as the hardware service does it now: the image in
 * memory, committed whole (32 KiB and its trailer to a synced temporary
 * file, the previous file linked as ".bak", renamed into place, the folder
 * synced). BoardBlocksInPlace: the same save written block by block into
 * the file in place as it was before, without a sync (Arg 0, what it was)
 * and with one (Arg 1, what an in-place save that reaches the card costs).
 *
 * BoardImageBurst: 32 channel records saved in one commit, as an EEPROM
 * reset or the first start saves every channel.
 *
 * DeviceFileSave: a device file of 16 points written through a synced
 * temporary file and a rename (jansson_dump_file_atomic, as the device
 * model saves), beside DeviceFileInPlace, the same document written over
 * the file with no sync (jansson_dump_file).
 *
 * A save runs inside the 20 ms pass of the one thread on the board; the
 * program prints each save's wall-clock time beside that budget (the
 * rates are wall-clock too: a sync waits for the card, not the CPU). */
#include "Libs/FileEEPROM/FileEEPROM.h"
#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/HardwareService.h"
#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/JSON/JSON.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <jansson.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const double PASS_MS = 20.0;
double s_DeviceFileBytes = 0;

int EepromRead(void *context, uint32_t offset, void *buffer, uint32_t length)
{
    return FileEEPROM_Read((FileEEPROM *)context, offset, buffer, length) == (int64_t)length ? 0 : -1;
}
int EepromWrite(void *context, uint32_t offset, void *buffer, uint32_t length)
{
    return FileEEPROM_Write((FileEEPROM *)context, offset, buffer, length) == (int64_t)length ? 0 : -1;
}

/* The largest channel record: an analog input with a 32-character name. */
struct Channel {
    Hardware hardware = {};
    Peripheral peripheral = {};

    explicit Channel(HWFS *fs)
    {
        HWFS_MakeDir(fs, HARDWARE_PIO_FOLDER);
        hardware.role = HARDWARE_ROLE_MASTER;
        hardware.hwfs = fs;
        peripheral.hardware = &hardware;
        peripheral.index = 7;
        Peripheral_Setup(&peripheral, 0, Peripheral_Type_AnalogInput, Peripheral_Direction_MRSW,
                         "INT/ANALOG_INPUT_WITH_LONG_NAME_");
        snprintf(((Peripheral_AnalogInput *)peripheral.settings)->sensor, PERIPHERAL_SENSOR_MAX + 1, "%s",
                 "SENSOR_CURVE_NAME_OF_24_");
    }
    ~Channel() { free(peripheral.settings); }
    bool Save()
    {
        peripheral.saveTime++;
        return Peripheral_Save(&peripheral) == 0;
    }
};

void BoardImageSave(benchmark::State &state)
{
    unlink("hardware.dat");
    unlink("hardware.dat.bak");
    HardwareImage image;
    HardwareMemory memory;
    HWFS fs;
    if (HardwareService_OpenStore(&image, &memory, &fs, "hardware.dat") != 0) {
        state.SkipWithError("the store did not open");
        return;
    }
    {
        Channel channel(&fs);
        for (auto _ : state)
            if (!channel.Save())
                state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations());
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
    HardwareImage_Dispose(&image);
}
BENCHMARK(BoardImageSave)->UseRealTime()->Unit(benchmark::kMicrosecond);

/* Every channel saved at once (an EEPROM reset, the first start): the
 * saves held and committed together, as the board object does. */
void BoardImageBurst(benchmark::State &state)
{
    unlink("hardware.dat");
    unlink("hardware.dat.bak");
    HardwareImage image;
    HardwareMemory memory;
    HWFS fs;
    if (HardwareService_OpenStore(&image, &memory, &fs, "hardware.dat") != 0) {
        state.SkipWithError("the store did not open");
        return;
    }
    {
        std::vector<Channel *> channels;
        for (int i = 0; i < state.range(0); i++) {
            channels.push_back(new Channel(&fs));
            channels.back()->peripheral.index = (uint16_t)i;
        }
        for (auto _ : state) {
            HardwareMemory_Hold(&memory);
            for (Channel *channel : channels)
                if (!channel->Save())
                    state.SkipWithError("save failed");
            if (HardwareMemory_Release(&memory) != 0)
                state.SkipWithError("commit failed");
        }
        for (Channel *channel : channels)
            delete channel;
    }
    state.SetItemsProcessed(state.iterations());
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
    HardwareImage_Dispose(&image);
}
BENCHMARK(BoardImageBurst)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BoardBlocksInPlace(benchmark::State &state)
{
    unlink("inplace.dat");
    FileEEPROM eeprom;
    FileEEPROM_Initialize(&eeprom, "inplace.dat");
    HardwareMemory memory;
    HardwareMemory_Initialize(&memory, &eeprom, HARDWARESERVICE_EEPROM_SIZE, EepromRead, EepromWrite);
    HWFS fs;
    HWFS_Initialize(&fs, &memory);
    {
        Channel channel(&fs);
        for (auto _ : state) {
            if (!channel.Save())
                state.SkipWithError("save failed");
            if (state.range(0))
                FileEEPROM_Flush(&eeprom);
        }
    }
    state.SetItemsProcessed(state.iterations());
    HWFS_Dispose(&fs);
    HardwareMemory_Dispose(&memory);
    FileEEPROM_Dispose(&eeprom);
}
BENCHMARK(BoardBlocksInPlace)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

/* A device file as the device model keeps it: 16 points with their
 * connections and values. */
json_t *DeviceDocument()
{
    json_t *points = json_array(), *values = json_object(), *connections = json_array();
    for (int i = 0; i < 16; i++) {
        char name[32];
        snprintf(name, sizeof(name), "point-%02d", i);
        json_array_append_new(points, json_pack("{s:s, s:s, s:i, s:s, s:b, s:f}", "name", name, "type", "FLOAT",
                                                "direction", 3, "unit", "degC", "log", 1, "interval", 60.0));
        json_object_set_new(values, name, json_pack("{s:f, s:I}", "value", 21.5 + i, "time", 1800000000000LL + i));
        json_array_append_new(connections, json_pack("{s:s, s:s, s:s}", "from", name, "device",
                                                     "a3d1e733-0000-0000-0000-02fc00000001", "point", name));
    }
    return json_pack("{s:s, s:s, s:s, s:s, s:o, s:o, s:o}", "id", "5e7f0000-aaaa-4bbb-8ccc-0000000000c1", "name",
                     "Living room", "model", "b999e320-d113-4907-9ba5-3da944334b15", "area", "Ground floor",
                     "points", points, "values", values, "connections", connections);
}

void DeviceFileSave(benchmark::State &state)
{
    json_t *document = DeviceDocument();
    for (auto _ : state)
        if (jansson_dump_file_atomic(document, "device.json", JSON_INDENT(1)) != 0)
            state.SkipWithError("write failed");
    struct stat status;
    s_DeviceFileBytes = stat("device.json", &status) == 0 ? (double)status.st_size : 0;
    state.SetItemsProcessed(state.iterations());
    json_decref(document);
}
BENCHMARK(DeviceFileSave)->UseRealTime()->Unit(benchmark::kMicrosecond);

void DeviceFileInPlace(benchmark::State &state)
{
    json_t *document = DeviceDocument();
    for (auto _ : state)
        if (jansson_dump_file(document, "device-inplace.json", JSON_INDENT(1)) != 0)
            state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations());
    json_decref(document);
}
BENCHMARK(DeviceFileInPlace)->UseRealTime()->Unit(benchmark::kMicrosecond);

/* Milliseconds one call takes, from the run's rate; 0 when none ran. */
double MsPerCall(const RatioReporter &reporter, const std::string &name)
{
    double rate = reporter.Rate(name);
    return rate > 0 ? 1000.0 / rate : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-bench-stores-XXXXXX";
    std::vector<char> folder(templ.begin(), templ.end());
    folder.push_back(0);
    if (!mkdtemp(folder.data()) || chdir(folder.data()) != 0)
        return 1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    Bench_PrintRatio("board image saves a second, committed whole", reporter.Rate("BoardImageSave/real_time"),
                     reporter.Rate("BoardBlocksInPlace/0/real_time"), "saves/s", "blocks written in place, no sync");
    Bench_PrintRatio("board image saves a second, committed whole", reporter.Rate("BoardImageSave/real_time"),
                     reporter.Rate("BoardBlocksInPlace/1/real_time"), "saves/s", "blocks written in place, then fsync");
    Bench_PrintRatio("device file saves a second, synced and renamed", reporter.Rate("DeviceFileSave/real_time"),
                     reporter.Rate("DeviceFileInPlace/real_time"), "saves/s", "written over in place, no sync");
    Bench_PrintRatio("board image save, ms", MsPerCall(reporter, "BoardImageSave/real_time"), PASS_MS, "ms", "the pass");
    Bench_PrintRatio("device file save, ms", MsPerCall(reporter, "DeviceFileSave/real_time"), PASS_MS, "ms", "the pass");
    Bench_PrintRatio("32 channels saved in one commit, ms", MsPerCall(reporter, "BoardImageBurst/32/real_time"),
                     PASS_MS, "ms", "the pass");
    printf("device file %.0f bytes, board image %u bytes and its trailer\n", s_DeviceFileBytes,
           (unsigned)HARDWARESERVICE_EEPROM_SIZE);
    benchmark::Shutdown();
    std::string cleanup = std::string("rm -rf '") + folder.data() + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
