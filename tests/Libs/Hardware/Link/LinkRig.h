/* What the board-link tests share: the device manager on a core session
 * of the rig's own, the board file system on a block store held in memory,
 * and, for the tests that talk to a board, the stand-in I/O board
 * (tests/peers/io_board.py) on a pty pair, driven by the test clock: every
 * step of 10 ms advances the clock, steps the link and the board object
 * as the panel master does, and tells the board the time. */
#pragma once

#include "../HWFS/MemoryStore.h"
#include "../../wCom/wComSessionTestSupport.h"

#include "Libs/Hardware/HWFS/HWFS.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/Hardware/SensorCurve.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/Serial/Serial.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComSession.h"
#include "Libs/wCom/wComTransport.h"
#include "LogCapture.h"
#include "Peers.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/un.h>

#include <functional>
#include <string>
#include <vector>

extern wComSession *g_LinkRigCore;

/* The device manager with the seams it needs, its core session on one
 * end of a socket pair and a client's session on the other, which talks
 * to "STRING(VirtualDevice)" as an app would. */
struct ManagerRig {
    static constexpr const char *CONTROLLER = "5c0e1a2b-3d4f-4a5b-8c6d-7e8f90a1b2c3";
    static constexpr const char *CLIENT = "9f8e7d6c-5b4a-4938-8271-605f4e3d2c1b";
    sessiontest::SocketPair pair{CONTROLLER, CLIENT};
    wComSession *client = nullptr;
    bool up = false;

    void Start()
    {
        g_SystemTimeMS_IsSet = 1;
        ASSERT_EQ(StateMachineWorker_Initialize(), 0);
        ASSERT_EQ(Scheduler_Initialize(), 0);
        ASSERT_EQ(TimeSeriesRegistry_Initialize(), 0);
        ComValue function = sessiontest::Value("STRING(Core)");
        ComValue channel = sessiontest::Value("STRING(VirtualDevice)");
        ComValue toClient = sessiontest::UuidValue(CLIENT);
        ComValue toController = sessiontest::UuidValue(CONTROLLER);
        ASSERT_EQ(wComDevice_CreateSession(pair.a.device, nullptr, &function, nullptr, &toClient, &g_LinkRigCore), 0);
        ASSERT_EQ(VirtualManager_Initialize(), 0);
        ASSERT_EQ(wComDevice_CreateSession(pair.b.device, nullptr, &function, &channel, &toController, &client), 0);
        up = true;
    }
    void Step(uint64_t now)
    {
        pair.a.Step(now);
        pair.b.Step(now);
    }
    /* Sends the client's request; the replies land in log. */
    void Send(const char *method, const std::string &body, sessiontest::ReplyLog *log)
    {
        json_t *document = json_loads(body.c_str(), 0, nullptr);
        ComMessage *message = nullptr;
        ASSERT_EQ(wComSession_CreateJSONMessage(client, nullptr, ComMessage_Type_Request, method, document, &message), 0);
        json_decref(document);
        ASSERT_EQ(wComSession_SendMessage(client, message, 2000, 0, sessiontest::ReplyLog::Callback, log), 0);
    }
    ~ManagerRig()
    {
        if (!up)
            return;
        VirtualManager_Dispose();
        wComSession_Dispose(client);
        wComSession_Dispose(g_LinkRigCore);
        g_LinkRigCore = nullptr;
        TimeSeriesRegistry_Dispose();
        Scheduler_Dispose();
        StateMachineWorker_Dispose();
    }
};

/* The board file system on a fresh in-memory "hardware.dat". */
struct StoreRig {
    MemoryStore store;
    HardwareMemory memory;
    HWFS fs;
    StoreRig()
    {
        HardwareMemory_Initialize(&memory, &store, 0x8000, MemoryStore::Read, MemoryStore::Write);
        HWFS_Initialize(&fs, &memory);
    }
    ~StoreRig()
    {
        HWFS_Dispose(&fs);
        HardwareMemory_Dispose(&memory);
    }
};

inline std::string JsonText(const json_t *value)
{
    if (!value)
        return "none";
    char *text = json_dumps(value, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string out = text ? text : "";
    free(text);
    return out;
}

/* The stand-in board and the controller's end of the line. */
struct BoardRig {
    TestClock clock;
    InTempDir here;
    LogCapture log;
    ManagerRig manager;
    StoreRig store;
    PeerProcess board;
    int control = -1;
    Serial port;
    wComLink link;
    Hardware *hardware = nullptr;
    std::string controlPath;
    /* The stand-in board's program and what it is given beside the rig's
     * own arguments (the board with its MCU's bootloader side is another). */
    std::string peerScript = "/tests/peers/io_board.py";
    std::vector<std::string> peerArgs;

    bool Start(const std::string &channels, uint64_t boardSaveTime = 1700000000000ULL)
    {
        manager.Start();
        controlPath = here.dir.File("board.sock");
        std::vector<std::string> args = {"/usr/bin/python3", std::string(VEXA_SOURCE_DIR) + peerScript, "--control",
                                         controlPath, "--channels", channels, "--save-time",
                                         std::to_string(boardSaveTime)};
        args.insert(args.end(), peerArgs.begin(), peerArgs.end());
        if (!board.Start(args))
            return false;
        std::string pty = board.WaitForLine("PTY ");
        if (pty.empty() || board.WaitForLine("CONTROL ").empty())
            return false;
        control = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof(a.sun_path), "%s", controlPath.c_str());
        if (connect(control, (struct sockaddr *)&a, sizeof(a)) != 0)
            return false;
        Command("time " + std::to_string(clock.mono));
        Serial_Initialize(&port, pty.substr(4).c_str(), 115200, 'n', 8, 1);
        wComLink_Initialize(&link, &port, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite,
                            Serial_CarrierClose);
        return Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &store.fs, &hardware) == 0;
    }
    ~BoardRig()
    {
        Hardware_DisposePtr(&hardware);
        if (control >= 0) {
            Command("quit");
            close(control);
        }
        board.Stop();
        wComLink_Dispose(&link);
        Serial_Dispose(&port);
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
    /* The JSON after "ok " of a command's answer. */
    json_t *Ask(const std::string &line)
    {
        std::string reply = Command(line);
        EXPECT_EQ(reply.substr(0, 3), "ok ") << line << ": " << reply;
        return json_loads(reply.size() > 3 ? reply.c_str() + 3 : "null", JSON_DECODE_ANY, nullptr);
    }

    /* One pass of the panel master's task: the link, then the board object. */
    void Step(uint64_t ms = 10)
    {
        clock.Advance(ms);
        wComLink_Work(&link, clock.mono);
        Hardware_Work(hardware, clock.mono);
        VirtualManager_Work(clock.mono);
        manager.Step(clock.mono);
        Command("time " + std::to_string(clock.mono));
    }
    /* Steps until done or ms of test time passed; done's last answer. */
    bool Run(uint64_t ms, const std::function<bool()> &done = nullptr, const std::function<void()> &each = nullptr,
             uint64_t step = 10)
    {
        uint64_t end = clock.mono + ms;
        while (clock.mono < end) {
            Step(step);
            if (each)
                each();
            if (done && done())
                return true;
        }
        return done ? done() : true;
    }

    bool AllSynced()
    {
        if (!hardware->synced || hardware->peripherals.count == 0)
            return false;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&hardware->peripherals); n; n = n->next)
            if (((Peripheral *)n->data)->syncState != Peripheral_Sync_Done)
                return false;
        return true;
    }
    VirtualPoint *Point(const char *name)
    {
        VirtualPoint *point = nullptr;
        if (!hardware->ioDevice || VirtualDevice_GetPoint(hardware->ioDevice, name, &point) != 0)
            return nullptr;
        return point;
    }
};
