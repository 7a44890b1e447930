/* The link object and its channels without a board: records and channel
 * files built byte by byte, messages handed in as the transport hands
 * them, and the replies read back from the transport's queue. */
#include "LinkRig.h"

#include "Libs/Communication/ComMessage.h"

#include <string.h>

#include <vector>

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    Bytes &u8(uint8_t v) { b.push_back(v); return *this; }
    Bytes &u16(uint16_t v) { return u8((uint8_t)(v >> 8)).u8((uint8_t)v); }
    Bytes &u32(uint32_t v) { return u16((uint16_t)(v >> 16)).u16((uint16_t)v); }
    Bytes &u64(uint64_t v) { return u32((uint32_t)(v >> 32)).u32((uint32_t)v); }
    Bytes &text(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return u8(0); }
    Bytes &raw(const std::string &s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
    Bytes cut(size_t n) const { Bytes c = *this; c.b.resize(n); return c; }
};

/* A device record: version 4, saveTime, count, fwTarget, 17 release bytes. */
Bytes DeviceRecord(uint64_t saveTime, uint16_t count, int32_t fwTarget, const std::string &release = "stable")
{
    std::string padded = release;
    padded.resize(17, '\0');
    return Bytes().u8(4).u64(saveTime).u16(count).u32((uint32_t)fwTarget).raw(padded);
}

/* A channel record of the given version. */
Bytes ChannelRecord(uint8_t version, uint64_t saveTime, uint8_t type, uint8_t direction, uint8_t flags,
                    const std::string &name, uint32_t logInterval = 0)
{
    Bytes r = Bytes().u8(version).u64(saveTime).u8(type).u8(0).u8(direction).u8(flags).text(name);
    if (version >= 3)
        r.u32(logInterval);
    return r;
}

struct Loaded {
    Buffer buffer;
    explicit Loaded(const Bytes &bytes)
    {
        Buffer_Allocate(&buffer, 64, 1);
        Buffer_AddBuffer(&buffer, bytes.b.data(), (uint32_t)bytes.b.size());
    }
    ~Loaded() { Buffer_Free(&buffer); }
};

TEST(HardwareRecords, DeviceRecordReadCodes)
{
    Bytes full = DeviceRecord(1234, 3, -1);
    struct Case { Bytes bytes; int expected; } cases[] = {
        {Bytes(), -1}, {Bytes().u8(3), -2}, {full.cut(5), -3}, {full.cut(10), -4}, {full.cut(14), -5},
        {full.cut(31), -6}, {full, 0},
    };
    for (Case &c : cases) {
        Loaded in(c.bytes);
        HardwareDeviceRecord record = {};
        EXPECT_EQ(Hardware_ReadRecord(&in.buffer, &record), c.expected) << c.bytes.b.size();
    }
    /* A release that fills all 17 bytes is cut to 16 characters. */
    Loaded in(DeviceRecord(1, 0, 0, "ABCDEFGHIJKLMNOPQ"));
    HardwareDeviceRecord record = {};
    ASSERT_EQ(Hardware_ReadRecord(&in.buffer, &record), 0);
    EXPECT_STREQ(record.fwRelease, "ABCDEFGHIJKLMNOP");
    /* Written back it is the 32 bytes it was read from, padded. */
    Buffer out;
    Buffer_Allocate(&out, 64, 1);
    record.fwTarget = -1;
    ASSERT_EQ(Hardware_WriteRecord(&record, &out), 0);
    Bytes expected = DeviceRecord(1, 0, -1, "ABCDEFGHIJKLMNOP");
    ASSERT_EQ(out.length, 32u);
    EXPECT_EQ(memcmp(out.data, expected.b.data(), 32), 0);
    Buffer_Free(&out);
}

TEST(HardwareRecords, ChannelRecordReadCodes)
{
    Bytes v3 = ChannelRecord(3, 77, 3, 2, 3, "DO1", 60000);
    struct Case { Bytes bytes; int expected; } cases[] = {
        {Bytes(), -1}, {Bytes().u8(4), -2}, {Bytes().u8(1), -2}, {v3.cut(8), -3}, {v3.cut(9), -4}, {v3.cut(10), -5},
        {v3.cut(11), -6}, {v3.cut(12), -7}, {v3.cut(15), -8}, {v3.cut(19), -9}, {v3, 0},
    };
    for (Case &c : cases) {
        Loaded in(c.bytes);
        PeripheralRecord record = {};
        EXPECT_EQ(Peripheral_ReadRecord(&in.buffer, &record), c.expected) << c.bytes.b.size();
    }
    Loaded v2(ChannelRecord(2, 5, 2, 1, 2, std::string(40, 'n')));
    PeripheralRecord record = {};
    ASSERT_EQ(Peripheral_ReadRecord(&v2.buffer, &record), 0);
    EXPECT_EQ(record.logInterval, 0u);
    EXPECT_EQ(strlen(record.name), 32u);
}

/* The master without a line: the device manager, the "IO" device and
 * the board file system, with channel files written beforehand. */
struct Master : ::testing::Test {
    TestClock clock;
    InTempDir here;
    LogCapture log;
    ManagerRig manager;
    StoreRig store;
    Hardware *hardware = nullptr;

    void SetUp() override { manager.Start(); }
    void TearDown() override { Hardware_DisposePtr(&hardware); }

    void WriteFile(const char *path, const Bytes &bytes)
    {
        HWFS_MakeDir(&store.fs, "/PIO");
        int handle = HWFS_Open(&store.fs, path, "w");
        ASSERT_GE(handle, 0) << path;
        ASSERT_EQ(HWFS_Write(&store.fs, handle, bytes.b.data(), (uint32_t)bytes.b.size()), 0);
        HWFS_Close(&store.fs, handle);
    }
    Bytes ReadFile(const char *path)
    {
        Bytes out;
        int handle = HWFS_Open(&store.fs, path, "r");
        if (handle < 0)
            return out;
        out.b.resize(HWFS_GetSize(&store.fs, handle));
        HWFS_Read(&store.fs, handle, out.b.data(), (uint32_t)out.b.size());
        HWFS_Close(&store.fs, handle);
        return out;
    }
    /* Starts the object with count channels from their files (or fresh). */
    void Start(uint16_t count)
    {
        WriteFile("device", DeviceRecord(1600000000000ULL, count, 5));
        ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, nullptr, &store.fs, &hardware), 0);
        ASSERT_EQ(hardware->peripherals.count, count);
    }
    Peripheral *Channel(uint16_t index) { return Hardware_GetPeripheral(hardware, index); }

    /* A message as the board sends it, handed to the link object. */
    int Receive(int32_t type, const char *method, const Bytes &body)
    {
        ComMessage message;
        ComMessage_Initialize(&message, type, -1);
        if (method)
            ComMessage_SetMethodString(&message, method);
        ComValue_Parse("UI16(7)", &message.id);
        Buffer_AddBuffer(&message.body, body.b.data(), (uint32_t)body.b.size());
        int result = Hardware_MessageReceived(hardware, &message, clock.mono);
        ComMessage_Dispose(&message);
        return result;
    }
    /* The body of the last reply in the queue, "" when there is none. */
    std::vector<uint8_t> LastReply()
    {
        std::vector<uint8_t> out;
        for (LinkedListNode *n = LinkedList_GetFirstNode(&hardware->transport.queue); n; n = n->next) {
            ComMessage *m = (ComMessage *)n->data;
            if (m->type == ComMessage_Type_Response)
                out.assign(m->body.data, m->body.data + m->body.length);
        }
        return out;
    }
    Bytes Value(uint16_t index, const char *text)
    {
        ComValue value;
        ComValue_Parse(text, &value);
        Buffer b;
        Buffer_Allocate(&b, 64, 1);
        Buffer_AddUInt16(&b, index);
        Buffer_AddComValue(&b, &value);
        Bytes out;
        out.b.assign(b.data, b.data + b.length);
        Buffer_Free(&b);
        return out;
    }
};

TEST_F(Master, ChannelFilesLoadOrAreReplacedByFreshRecords)
{
    WriteFile("/PIO/0.pio", ChannelRecord(2, 900, 3, 2, 3, "Old"));          /* version 2: no log interval */
    WriteFile("/PIO/1.pio", ChannelRecord(3, 900, 11, 2, 3, "Alien"));       /* no such type */
    WriteFile("/PIO/2.pio", ChannelRecord(3, 900, 3, 2, 3, "Cut").cut(12));  /* unreadable */
    /* 3: no file at all */
    Start(4);
    EXPECT_STREQ(Channel(0)->name, "Old");
    EXPECT_EQ(Channel(0)->saveTime, 900u);
    EXPECT_EQ(Channel(0)->logInterval, 0u);
    EXPECT_NE(Channel(0)->point, nullptr);
    EXPECT_TRUE(log.Contains("Hardware.Peripheral: PIO: /PIO/1.pio > Invalid type: 11"));
    for (uint16_t i = 1; i < 4; i++) {
        EXPECT_EQ(Channel(i)->saveTime, 0u) << i;
        EXPECT_EQ(Channel(i)->type, 0) << i;
        EXPECT_EQ(Channel(i)->point, nullptr) << i;     /* fresh records are not enabled */
        Bytes fresh = ReadFile(("/PIO/" + std::to_string(i) + ".pio").c_str());
        EXPECT_EQ(fresh.b, ChannelRecord(3, 0, 0, 0, 0, "").b) << i;
    }
    /* The version 2 record is rewritten as version 3 on its next save. */
    ASSERT_EQ(Peripheral_Save(Channel(0)), 0);
    Bytes saved = ReadFile("/PIO/0.pio");
    ASSERT_GE(saved.b.size(), 1u);
    EXPECT_EQ(saved.b[0], 3);
    EXPECT_EQ(saved.b.size(), ChannelRecord(3, 900, 3, 2, 3, "Old").b.size() + 34);   /* with the digital block */
}

TEST_F(Master, AnOwnedOutputIgnoresItsPointUntilReleased)
{
    WriteFile("/PIO/0.pio", ChannelRecord(3, 900, 3, 2, 3, "DO1"));
    Start(1);
    Peripheral *p = Channel(0);
    p->syncState = Peripheral_Sync_Done;
    ComValue on, off;
    ComValue_Parse("BOOL(True)", &on);
    ComValue_Parse("BOOL(False)", &off);
    Peripheral_Work(p, clock.mono, 0);             /* the first read takes the point's start value */
    int token;
    void *settings = nullptr;
    ASSERT_EQ(Peripheral_TakeOwnership(p, &settings, &token), 0);
    EXPECT_EQ(settings, p->settings);
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, &token), 1);
    int other;
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, &other), -1);
    EXPECT_EQ(Peripheral_TakeOwnership(p, nullptr, nullptr), -1);

    VirtualPoint_WriteValue(p->point, &on);
    Peripheral_Work(p, clock.mono, 0);
    EXPECT_EQ(ComValue_Compare(&p->value, &on), 1);   /* the client's write did not reach it */
    p->nextSend = 12345;
    EXPECT_EQ(Peripheral_SetValue(p, &on), 0);
    EXPECT_EQ(p->nextSend, 0u);
    EXPECT_EQ(Peripheral_SetValue(p, &on), 1);
    EXPECT_EQ(Peripheral_SetValue(p, &off), 0);

    /* Released, the client's write waiting at the point goes through. */
    EXPECT_EQ(Peripheral_ReleaseOwnership(p, &settings, &other), -1);
    EXPECT_EQ(Peripheral_ReleaseOwnership(p, &settings, &token), 0);
    EXPECT_EQ(settings, nullptr);
    Peripheral_Work(p, clock.mono, 0);
    EXPECT_EQ(ComValue_Compare(&p->value, &on), 0);
}

TEST_F(Master, BoardValuesReachInputsAndTheRTCValueIsTakenOnce)
{
    WriteFile("/PIO/0.pio", ChannelRecord(3, 900, 2, 1, 3, "DI1"));
    WriteFile("/PIO/1.pio", Bytes(ChannelRecord(3, 900, 10, 1, 3, "INT/RTC")).u8(1).u16(0));
    Start(2);
    Peripheral *di = Channel(0);
    di->nextSend = 999999999;
    EXPECT_EQ(Receive(0, nullptr, Value(0, "BOOL(True)")), 1);
    EXPECT_EQ(ComValue_ToBool(&di->value), 1);      /* an input of the master takes it as its value */
    EXPECT_EQ(di->nextSend, 0u);                    /* and echoes it to the board */
    /* The same value again is taken but changes nothing. */
    di->nextSend = 5;
    di->remoteSeen = 0;
    EXPECT_EQ(Receive(0, nullptr, Value(0, "BOOL(True)")), 1);
    EXPECT_EQ(di->remoteSeen, 0);
    EXPECT_EQ(di->nextSend, 5u);
    /* Unknown channels and values that do not read are not taken. */
    EXPECT_EQ(Receive(0, nullptr, Value(9, "BOOL(True)")), 0);
    EXPECT_EQ(Receive(0, nullptr, Bytes().u16(0)), 0);

    Peripheral *rtc = Hardware_SearchPeripheralByName(hardware, "INT/RTC");
    ASSERT_EQ(rtc, Channel(1));
    EXPECT_EQ(Receive(0, nullptr, Value(1, "UI64(1700000123456)")), 1);
    ComValue got;
    EXPECT_EQ(Peripheral_GetValue(rtc, BOOL, &got, 1), -1);
    EXPECT_EQ(Peripheral_GetValue(rtc, UI64, &got, 1), 0);
    EXPECT_EQ(ComValue_ToUInt64(&got), 1700000123456ULL);
    EXPECT_EQ(Peripheral_GetValue(rtc, UI64, &got, 1), -1);
    EXPECT_EQ(Hardware_SearchPeripheral(hardware, 2, 0, 1), di);
    EXPECT_EQ(Hardware_SearchPeripheral(hardware, 2, 0, 2), nullptr);
}

TEST_F(Master, AnUnchangedValueGoesToTheBoardEveryTenSeconds)
{
    Start(12);
    std::vector<int> sent(12, 0);
    uint64_t start = clock.mono;
    for (uint64_t t = start; t < start + 20000; t += 5) {
        ComMessage message;
        ComMessage_Initialize(&message, 0, 500);
        if (Hardware_NextMessage(hardware, &message, t) == 1) {
            uint16_t index;
            Buffer_ReadUInt16(&message.body, &index);
            ASSERT_LT(index, 12);
            sent[index]++;
        }
        ComMessage_Dispose(&message);
    }
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(sent[i], 2) << i;
}

TEST_F(Master, RenamingOrDisablingAChannelRemakesOrDropsItsPoint)
{
    WriteFile("/PIO/0.pio", Bytes(ChannelRecord(3, 900, 5, 1, 3, "AI1")).u8(4).u8(0).text("None").u8(4)
                                .u32(0).u32(0x41200000).u32(0).u32(0x42c80000).u32(0).u32(0).u32(0));
    Start(1);
    Peripheral *p = Channel(0);
    ASSERT_NE(p->point, nullptr);
    EXPECT_STREQ(p->point->unit, ComUnit_ToString(4));
    snprintf(p->name, sizeof(p->name), "Tank");
    EXPECT_EQ(Peripheral_SyncVirtualPoint(p), 0);
    ASSERT_NE(p->point, nullptr);
    EXPECT_STREQ(p->point->name, "Tank");
    VirtualPoint *found = nullptr;
    EXPECT_EQ(VirtualDevice_GetPoint(hardware->ioDevice, "AI1", &found), 1);
    p->enabled = 0;
    EXPECT_EQ(Peripheral_SyncVirtualPoint(p), 0);
    EXPECT_EQ(p->point, nullptr);
    EXPECT_EQ(VirtualDevice_GetPoint(hardware->ioDevice, "Tank", &found), 1);
}

TEST_F(Master, DeviceRecordsFromTheBoardWinByTheirSaveTime)
{
    Start(0);
    struct Case {
        const char *what;
        uint64_t ours, theirs;
        int8_t code;
        bool recordFollows;
        uint64_t after;
    } cases[] = {
        {"board newer: taken", 1000, 2000, 0, false, 2000},
        {"equal: nothing travels", 2000, 2000, 1, false, 2000},
        {"ours newer: ours follows", 3000, 2000, 2, true, 3000},
    };
    for (const Case &c : cases) {
        hardware->record.saveTime = c.ours;
        hardware->record.peripheralCount = 0;
        hardware->synced = 0;
        EXPECT_EQ(Receive(ComMessage_Type_Request, "Device", DeviceRecord(c.theirs, 0, 9)), 1) << c.what;
        std::vector<uint8_t> reply = LastReply();
        ASSERT_FALSE(reply.empty()) << c.what;
        EXPECT_EQ((int8_t)reply[0], c.code) << c.what;
        EXPECT_EQ(reply.size(), c.recordFollows ? 33u : 1u) << c.what;
        EXPECT_EQ(hardware->record.saveTime, c.after) << c.what;
        EXPECT_EQ(hardware->synced, c.code != 2) << c.what;
    }
    EXPECT_EQ(hardware->record.fwTarget, 9);
    /* The board's count always stands on the master: with ours newer the
     * reply carries its count, and adopting makes the channels. */
    hardware->record.saveTime = 100;
    EXPECT_EQ(Receive(ComMessage_Type_Request, "Device", DeviceRecord(200, 2, 0)), 1);
    EXPECT_EQ(hardware->peripherals.count, 2);
    /* A board after its EEPROM reset asks for "the latest" with an early
     * save time: that is not taken as the owner's wish. */
    hardware->record.saveTime = 0;
    EXPECT_EQ(Receive(ComMessage_Type_Request, "Device", DeviceRecord(5, 2, 0)), 1);
    EXPECT_EQ(hardware->record.fwTarget, -1);
    EXPECT_EQ(hardware->mcuInfo.fwTarget, -1);
    /* Once the MCU reports application mode with version 7, the target is
     * pinned to it and a device sync follows. */
    hardware->synced = 1;
    hardware->mcuInfo.mode = 2;
    hardware->mcuInfo.fwVersion = 7;
    Hardware_Work(hardware, clock.mono);
    EXPECT_EQ(hardware->record.fwTarget, 7);
    EXPECT_EQ(hardware->synced, 0);
    EXPECT_GT(hardware->record.saveTime, 1000u);
    /* A record that does not read answers -2. */
    EXPECT_EQ(Receive(ComMessage_Type_Request, "Device", Bytes().u8(4).u32(1)), 1);
    EXPECT_EQ((int8_t)LastReply()[0], -2);
}

TEST_F(Master, ResetRefusesWhileOfflineOrUpdatingAndOnceRunningChangesNothing)
{
    Start(0);
    EXPECT_EQ(Hardware_Reset(hardware), -2);
    EXPECT_EQ(hardware->eraseState, (uint32_t)Hardware_Erase_Failed);
    EXPECT_EQ(hardware->eraseError, (uint32_t)Hardware_EraseError_Offline);
    hardware->peerOnline = 1;
    ASSERT_NE(hardware->bootloader, nullptr);
    hardware->bootloader->state = QuintaraBootloaderClient_State_Program;
    EXPECT_EQ(Hardware_Reset(hardware), -1);
    EXPECT_STREQ(Hardware_EraseError_Str(hardware->eraseError), "Firmware update in progress");
    hardware->bootloader->state = QuintaraBootloaderClient_State_Idle;
    EXPECT_EQ(Hardware_ResetNoSync(hardware), 0);
    EXPECT_EQ(hardware->eraseState, (uint32_t)Hardware_Erase_Sent);
    EXPECT_EQ(hardware->eraseResync, 0);
    EXPECT_EQ(Hardware_Reset(hardware), 0);
    EXPECT_EQ(hardware->eraseResync, 0);
    EXPECT_TRUE(log.Contains("Hardware_Reset: EEPROM reset already in progress (Sent)"));
}

} // namespace

namespace {

/* The list order follows the syncs; a shrinking count must drop the
 * highest indices, or growing again would make a second channel 0. */
TEST_F(Master, AShrinkingCountDropsTheHighestIndicesWhateverTheListOrder)
{
    Start(3);
    LinkedList_MoveToEnd(&hardware->peripherals, Channel(0));
    hardware->record.peripheralCount = 2;
    ASSERT_EQ(Hardware_ConfigurePeripherals(hardware), 0);
    ASSERT_EQ(hardware->peripherals.count, 2);
    EXPECT_NE(Channel(0), nullptr);
    EXPECT_NE(Channel(1), nullptr);
    EXPECT_EQ(Channel(2), nullptr);
    hardware->record.peripheralCount = 3;
    EXPECT_EQ(Hardware_ConfigurePeripherals(hardware), 0);
    EXPECT_NE(Channel(2), nullptr);
    EXPECT_EQ(hardware->peripherals.count, 3);
}

} // namespace

namespace {

int CountQueued(Hardware *hardware, const char *method)
{
    int count = 0;
    for (LinkedListNode *n = LinkedList_GetFirstNode(&hardware->transport.queue); n; n = n->next) {
        ComMessage *m = (ComMessage *)n->data;
        count += m->method.type == STRING && strcmp((const char *)m->method.value, method) == 0;
    }
    return count;
}

/* While the MCU is being programmed nothing but the bootloader's own
 * messages may go to it: no device sync, no channel sync, no value. */
TEST_F(Master, AFirmwareUpdateHoldsEveryOtherMessage)
{
    Start(2);
    hardware->synced = 0;
    hardware->bootloader->state = QuintaraBootloaderClient_State_Program;
    for (int i = 0; i < 300; i++) {
        clock.Advance(10);
        Hardware_Work(hardware, clock.mono);
    }
    EXPECT_EQ(CountQueued(hardware, "Device"), 0);
    EXPECT_EQ(CountQueued(hardware, "Peripheral"), 0);
    ComMessage message;
    ComMessage_Initialize(&message, 0, 500);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Hardware_NextMessage(hardware, &message, clock.mono), 0);
    EXPECT_EQ(Hardware_Reset(hardware), -1);

    hardware->bootloader->state = QuintaraBootloaderClient_State_Idle;
    for (int i = 0; i < 150; i++) {
        clock.Advance(10);
        Hardware_Work(hardware, clock.mono);
    }
    EXPECT_EQ(CountQueued(hardware, "Device"), 1);
    int sent = 0;
    for (int i = 0; i < 4; i++)
        sent += Hardware_NextMessage(hardware, &message, clock.mono);
    EXPECT_EQ(sent, 2);
    ComMessage_Dispose(&message);
}

} // namespace

#include "Libs/Daemon/Args.h"

namespace {

/* The MCU firmware lives on the software update's download server, under
 * the board's device type and hardware revision; a host setting that is
 * no host name gives no URL at all. */
TEST_F(Master, TheFirmwareBaseURLFollowsTheDownloadHostSetting)
{
    struct Case { const char *host; const char *url; } cases[] = {
        {nullptr, "https://download.vexa.io/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/firmware"},
        {"files.example.net", "https://files.example.net/devices/a3d1e733-06cb-4741-8570-15393e262402/hw1/firmware"},
        {"evil.example/x?", ""},
    };
    for (const Case &c : cases) {
        Args_Dispose();
        if (c.host) {
            ASSERT_EQ(Args_Add("download_host", c.host), 0);
        }
        Hardware_DisposePtr(&hardware);
        Start(0);
        ASSERT_NE(hardware->bootloader, nullptr);
        EXPECT_STREQ(hardware->bootloader->baseUrl, c.url) << (c.host ? c.host : "default");
    }
    Args_Dispose();
}

} // namespace

namespace {

/* The quiet hold on a link without a carrier: it begins when the board's
 * heartbeats stop, holds the link's sending, and ends on the board's next
 * frame, its heartbeat, or a firmware update (which must reach the
 * bootloader); an update already running keeps it from starting. */
TEST_F(Master, TheQuietHoldFollowsTheBoardAndGivesWayToAnUpdate)
{
    WriteFile("device", DeviceRecord(1600000000000ULL, 0, 5));
    wComLink link;
    ASSERT_EQ(wComLink_Initialize(&link, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(Hardware_InitializePtr(HARDWARE_ROLE_MASTER, &link, &store.fs, &hardware), 0);
    auto step = [&](uint64_t ms) {
        for (uint64_t t = 0; t < ms; t += 10) {
            clock.Advance(10);
            Hardware_Work(hardware, clock.mono);
        }
    };
    auto beat = [&] { Receive(ComMessage_Type_UnAck, "Heartbeat", Bytes()); };

    beat();
    step(20);
    ASSERT_EQ(hardware->peerOnline, 1);
    EXPECT_EQ(CountQueued(hardware, "Heartbeat"), 1);      /* ours go out while the link is open */
    step(2980);
    EXPECT_EQ(hardware->peerOnline, 0);
    EXPECT_EQ(hardware->hold, 1);
    EXPECT_EQ(link.txPaused, 1);
    int queued = CountQueued(hardware, "Heartbeat");
    step(3000);
    EXPECT_EQ(CountQueued(hardware, "Heartbeat"), queued);  /* none made during the hold */

    link.framesReceived++;                                  /* any good frame from the board */
    step(10);
    EXPECT_EQ(hardware->hold, 0);
    EXPECT_EQ(link.txPaused, 0);

    /* Online, then quiet again, but an update runs: no hold. */
    beat();
    step(10);
    hardware->bootloader->state = QuintaraBootloaderClient_State_GettingLatest;
    step(3000);
    EXPECT_EQ(hardware->peerOnline, 0);
    EXPECT_EQ(hardware->hold, 0);

    /* A hold that is on gives way as soon as an update starts. */
    hardware->bootloader->state = QuintaraBootloaderClient_State_Idle;
    beat();
    step(3010);
    ASSERT_EQ(hardware->hold, 1);
    hardware->bootloader->state = QuintaraBootloaderClient_State_Erase;
    step(10);
    EXPECT_EQ(hardware->hold, 0);
    EXPECT_EQ(link.txPaused, 0);
    Hardware_DisposePtr(&hardware);
    EXPECT_EQ(link.upper.NextMessage, nullptr);              /* the link outlives the object */
    wComLink_Dispose(&link);
}

} // namespace
