/* A register change on a Modbus TCP server until the controller's point
 * holds it (pymodbus server -> stand-in daemon polling every millisecond ->
 * supervisor -> point registers), beside a direct read of the same
 * register by pymodbus's own client. Both include one round trip over a
 * pipe to a Python process: the change is made through the server's
 * input, the read asked for through the client's. */
#include "Libs/Modbus/ModbusMaster.h"
#include "Libs/Modbus/ModbusMasterDevice.h"
#include "Libs/Modbus/ModbusMasterRegistry.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include "ModbusPeers.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace {

struct Link {
    PythonModbusServer server{MODBUS_SERVER, {"--hr", "100=1"}};
    ModbusMaster *master = nullptr;
    ModbusMasterDevice device = {};
    bool ready = false;

    Link()
    {
        StateMachineWorker_Initialize();
        StateMachineWorker_SetThrottle(0, 0, 0, 0, 0);
        if (server.port <= 0 || ModbusMasterRegistry_InitializeGlobal(MODBUS_PEER_PATH) < 0)
            return;
        master = ModbusMasterRegistry_GetOrCreateTCP(g_ModbusMasterRegistry, "127.0.0.1", server.port);
        if (!master)
            return;
        device.slaveId = 1;
        ModbusPoint &p = device.points[0];
        p.combine = MODBUSCOMBINE_RAW16;
        p.scale = 1.0f;
        p.pollInterval = 1;
        p.registers[0] = {3, 100, 0, 0};
        p.registerCount = 1;
        device.pointCount = 1;
        ModbusMaster_AddSlave(master, &device);
        uint64_t end = Peers_RealMs() + 20000;
        while (!ModbusMaster_IsReady(master) && Peers_RealMs() < end)
            StateMachineWorker_Work(NULL);
        ready = ModbusMaster_IsReady(master) && ModbusPoint_Subscribe(&p, "bench", 1, &master->daemon) == 0;
    }

    ~Link()
    {
        ModbusMasterRegistry_DisposeGlobal();
        StateMachineWorker_Dispose();
    }
};

void BM_RegisterChangeToPointRegister(benchmark::State &state)
{
    Link link;
    if (!link.ready) {
        state.SkipWithError("no link to the pymodbus server");
        return;
    }
    const ModbusRegister &r = link.device.points[0].registers[0];
    int value = 1;
    for (auto _ : state) {
        value = value % 60000 + 1;
        link.server.Set(100, value);
        while (r.value != value)
            StateMachineWorker_Work(NULL);
    }
}
BENCHMARK(BM_RegisterChangeToPointRegister)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_DirectPymodbusRead_Reference(benchmark::State &state)
{
    PythonModbusServer server(MODBUS_SERVER, {"--hr", "100=1"});
    PeerProcess reader;
    if (server.port <= 0 ||
        !reader.Start({"/usr/bin/python3", MODBUS_TCP_READ, std::to_string(server.port), "100"}, true) ||
        reader.WaitForLine("connected", 20000).empty()) {
        state.SkipWithError("no pymodbus client");
        return;
    }
    for (auto _ : state) {
        reader.Send("read\n");
        benchmark::DoNotOptimize(reader.WaitForLine("value ", 10000));
    }
}
BENCHMARK(BM_DirectPymodbusRead_Reference)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

static Bench_Beside s_change("a register change to its point", "BM_RegisterChangeToPointRegister/min_time:2.000",
                             "BM_DirectPymodbusRead_Reference/min_time:2.000", "pymodbus read");
