/* The panel master: the priority task that steps the I/O board and the
 * front panel, the bridge's input routing, the discovery answer and the
 * hourly clock check. */
#include "Libs/Hardware/HardwareMaster.h"

#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComMessage.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/HardwareService.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/Quintara/I2C_Serial.h"
#include "Libs/Quintara/Oled/Display.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Quintara/Oled/SH1106.h"
#include "Libs/Scheduler/Scheduler.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/UDP/NTPClient.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComLink.h"
#include "Libs/wCom/wComSession.h"
#include "VaruRori.h"

#include <string.h>

static const char *TAG = "HardwareMaster";

#ifndef HARDWARE_BUILD_TIME_S
#define HARDWARE_BUILD_TIME_S 0
#endif

uint64_t HardwareMaster_BuildTimeMS(void)
{
    return (uint64_t)HARDWARE_BUILD_TIME_S * 1000ULL;
}

/* ---- Set-up and disposal */

static int HardwareMaster_OpenDiscovery(HardwareMaster *master)
{
    ComValue function, channel;
    wComDevice *cloud = VaruRori_GetCloudDevice();
    if (!cloud || ComValue_Parse(HARDWAREMASTER_FUNCTION, &function) <= 0 ||
        ComValue_Parse(HARDWAREMASTER_CHANNEL, &channel) <= 0)
        return -1;
    if (wComDevice_CreateSession(cloud, HARDWAREMASTER_UTILIZER, &function, &channel, NULL, &master->session) != 0) {
        master->session = NULL;
        return -1;
    }
    master->session->handlers.context = master;
    master->session->handlers.MessageReceived = HardwareMaster_MessageReceived;
    return 0;
}

/* The bridge on "/dev/ttyUSB3", the display driver on it and the canvas
 * that flushes into the driver; what cannot be made stays NULL and the
 * task steps around it. */
static void HardwareMaster_OpenPanel(HardwareMaster *master)
{
    if (I2C_Serial_Initialize(I2C_Serial_Callback, master, &master->bridge) != 0) {
        master->bridge = NULL;
        NLOG_ERR(TAG, "I2C_Serial_Initialize failed — no front panel this run");
        return;
    }
    if (Serial_Initialize(&master->panelPort, HARDWAREMASTER_PANEL_PORT, 115200, 'n', 8, 1) != 0) {
        NLOG_ERR(TAG, "Serial_Initialize(%s) failed — no front panel this run", HARDWAREMASTER_PANEL_PORT);
        return;
    }
    master->panelPortInitialized = 1;
    master->bridge->carrier = {&master->panelPort, Serial_CarrierOpen, Serial_CarrierRead, Serial_CarrierWrite,
                               Serial_CarrierClose, Serial_CarrierFlushRX, Serial_CarrierFlushTX};
    if (SH1106_Initialize(HARDWAREMASTER_DISPLAY_ADDRESS, 0, I2C_Serial_ReadyVoid, I2C_Serial_WriteVoid,
                          master->bridge, &master->driver) != 0) {
        master->driver = NULL;
        NLOG_ERR(TAG, "SH1106_Initialize failed — no display this run");
        return;
    }
    master->driver->probeEnabled = 1;
    SH1106_SetPresenceCallback(master->driver, HardwareMaster_OnDisplayPresence, master);
    SH1106_SetAckSource(master->driver, I2C_Serial_RegisterDeviceVoid);
    if (Display_Initialize(128, 64, SH1106_OnUpdate, master->driver, &master->canvas) != 0) {
        master->canvas = NULL;
        NLOG_ERR(TAG, "Display_Initialize failed — the panel is not drawn this run");
    }
}

int HardwareMaster_Initialize(HardwareMaster *master, Hardware *hardware)
{
    memset(master, 0, sizeof(*master));
    master->hardware = hardware;
    int result = 0;
    if (HardwareMaster_OpenDiscovery(master) != 0) {
        NLOG_ERR(TAG, "The discovery session could not be created — \"Discover\" goes unanswered");
        result = -1;
    }
    master->task = StateMachineWorker_CreatePrio(master, HardwareMaster_Work);
    if (!master->task) {
        HardwareMaster_Dispose(master);
        return -2;
    }
    master->scheduled = Scheduler_New(master, HardwareMaster_SchedulerTask, HARDWAREMASTER_CLOCK_INTERVAL_MS,
                                      SCHEDULER_FLAG_REPEAT) != NULL;
    if (!master->scheduled)
        NLOG_ERR(TAG, "Scheduler_New failed — the board's clock is not kept this run");
    HardwareMaster_OpenPanel(master);
    return result;
}

int HardwareMaster_InitializePtr(Hardware *hardware, HardwareMaster **out)
{
    HardwareMaster *master = (HardwareMaster *)WAllocator_Alloc(sizeof(HardwareMaster));
    if (!master)
        return -2;
    int result = HardwareMaster_Initialize(master, hardware);
    if (result == -2) {
        WAllocator_Free(master);
        return -2;
    }
    *out = master;
    return result;
}

void HardwareMaster_Dispose(HardwareMaster *master)
{
    if (!master)
        return;
    if (master->scheduled)
        Scheduler_Remove(master);
    if (master->session)
        wComSession_Dispose(master->session);
    if (master->task)
        StateMachineWorker_DeleteTask(master->task);
    /* the canvas flushes into the driver and the driver writes to the bridge */
    Display_Dispose(master->canvas);
    SH1106_Dispose(master->driver);
    I2C_Serial_Dispose(master->bridge);
    if (master->panelPortInitialized)
        Serial_Dispose(&master->panelPort);
    memset(master, 0, sizeof(*master));
}

void HardwareMaster_DisposePtr(HardwareMaster **master)
{
    if (!master || !*master)
        return;
    HardwareMaster_Dispose(*master);
    WAllocator_Free(*master);
    *master = NULL;
}

/* ---- The task */

static void HardwareMaster_WatchBoard(HardwareMaster *master)
{
    Hardware *hardware = master->hardware;
    if (hardware->peerOnline == 1 && master->peerOnline == 0 && master->driver && master->driver->present)
        SH1106_ResetPresence(master->driver);
    master->peerOnline = hardware->peerOnline;
    if (hardware->eraseState == Hardware_Erase_Sent && master->eraseState != Hardware_Erase_Sent && g_OledService)
        g_OledService->activity = 1;
    master->eraseState = hardware->eraseState;
}

int HardwareMaster_Work(StateMachineTask *task, uint64_t now)
{
    HardwareMaster *master = (HardwareMaster *)task->ctx;
    if (master->hardware) {
        if (master->hardware->link)
            wComLink_Work(master->hardware->link, now);
        Hardware_Work(master->hardware, now);
        HardwareMaster_WatchBoard(master);
        HardwareService_Work(now);
    }
    if (master->driver)
        SH1106_Work(master->driver, now);
    if (now >= master->nextRender) {
        master->nextRender = now + HARDWAREMASTER_RENDER_MS;
        if (master->canvas)
            OledService_RenderTick(master->canvas, now);
    }
    return 0;
}

/* ---- The panel's bridge and display */

void I2C_Serial_Callback(I2C_Serial *bridge, int kind, int code, void *context)
{
    (void)bridge;
    HardwareMaster *master = (HardwareMaster *)context;
    if (!master || !master->driver)
        return;
    if (kind == I2C_SERIAL_EVENT_HELLO) {
        SH1106_ResetPresence(master->driver);
        return;
    }
    if (kind != I2C_SERIAL_EVENT_INPUT)
        return;
    switch (code) {
    case 0: OledService_OnRotary(-1); break;
    case 1: OledService_OnRotary(-4); break;
    case 2: OledService_OnButtonDown(SystemMonotonicMS(NULL)); break;
    case 3: OledService_OnButtonUp(SystemMonotonicMS(NULL)); break;
    case 7: OledService_OnRotary(1); break;
    case 8: OledService_OnRotary(4); break;
    default: break;
    }
}

void HardwareMaster_OnDisplayPresence(SH1106 *driver, uint8_t present, void *context)
{
    HardwareMaster *master = (HardwareMaster *)context;
    SH1106_Bringdown(driver);
    if (!present || SH1106_Bringup(driver) != 1)
        return;
    if (master && master->canvas)
        Display_Invalidate(master->canvas);
    if (g_OledService) {
        g_OledService->codeRedraw = 1;
        g_OledService->activity = 1;
    }
}

/* ---- Discovery */

static void HardwareMaster_AnswerDiscover(HardwareMaster *master, ComMessage *request)
{
    ComMessage *reply = NULL;
    if (wComSession_CreateResponseMessage(master->session, -1, request, &reply) != 0 || !reply) {
        NLOG_ERR(TAG, "Failed to create reponse message!");
        return;
    }
    uint8_t id[COMID_PACKED_SIZE];
    memset(id, 0, sizeof(id));
    ComID_Pack(&g_VaruRori.deviceId, id);
    int failed = Buffer_AddUInt8(&reply->body, 1);
    failed |= Buffer_AddBuffer(&reply->body, id, sizeof(id));
    failed |= Buffer_AddString(&reply->body, JSON_getString(g_VaruRori.config, "name", "", NULL));
    failed |= Buffer_AddString(&reply->body, JSON_getString(g_VaruRori.config, "area", "", NULL));
    if (failed || wComSession_SendMessage(master->session, reply, HARDWAREMASTER_DISCOVER_TIMEOUT_MS, 1, NULL, NULL) != 0)
        wComSession_DestroyMessage(master->session, reply);
}

int HardwareMaster_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    (void)now;
    HardwareMaster *master = (HardwareMaster *)context;
    if (message->method.type != STRING)
        return 0;
    if (strcmp((const char *)message->method.value, "Discover") != 0) {
        ComMessage_Print("HardwareMaster_MessageReceived", message);
        return 0;
    }
    uint8_t first = 0;
    if (message->body.unread > 0 && message->body.readPtr)
        first = message->body.readPtr[0];
    if (first == 1)
        HardwareMaster_AnswerDiscover(master, message);
    return 1;
}

/* ---- Clock keeping */

int HardwareMaster_SchedulerTask(void *context, uint64_t now, uint64_t wall, uint64_t next)
{
    (void)now;
    (void)wall;
    (void)next;
    NTPClient_Get(NULL, context, HardwareMaster_NTP_Callback);
    return 0;
}

static uint64_t HardwareMaster_Distance(uint64_t a, uint64_t b)
{
    return a > b ? a - b : b - a;
}

static void HardwareMaster_WriteRTC(HardwareMaster *master, Peripheral *rtc, uint64_t time)
{
    void *settings = NULL;
    if (Peripheral_TakeOwnership(rtc, &settings, master) < 0) {
        NLOG_ERR(TAG, "Failed to take ownership of RTC!");
        return;
    }
    ComValue value;
    memset(&value, 0, sizeof(value));
    value.type = UI64;
    value.length = sizeof(time);
    memcpy(value.value, &time, sizeof(time));
    Peripheral_SetValue(rtc, &value);
    Peripheral_ReleaseOwnership(rtc, &settings, master);
}

/* The board's clock sets ours only when the time server gave no answer,
 * and never from a reading older than the program itself: a board whose
 * battery ran flat must not turn the clock back. */
void HardwareMaster_NTP_Callback(NTPClient *client, uint64_t now, int32_t status, void *context, uint64_t time)
{
    (void)client;
    (void)now;
    HardwareMaster *master = (HardwareMaster *)context;
    Peripheral *rtc = master && master->hardware
                          ? Hardware_SearchPeripheralByName(master->hardware, HARDWAREMASTER_RTC_NAME)
                          : NULL;
    if (!rtc)
        return;
    ComValue reading;
    int haveReading = Peripheral_GetValue(rtc, UI64, &reading, 1) == 0;
    uint64_t board = haveReading ? ComValue_ToUInt64(&reading) : 0;
    if (status != 0) {
        uint64_t system = SystemTimeMS(NULL);
        if (haveReading && board >= HardwareMaster_BuildTimeMS() &&
            HardwareMaster_Distance(board, system) > HARDWAREMASTER_CLOCK_TOLERANCE_MS) {
            NLOG_WRN(TAG, "No time server answer: the system clock is set from the board's RTC");
            SetSystemTimeMS(&board);
        }
        return;
    }
    if (!haveReading || HardwareMaster_Distance(time, board) > HARDWAREMASTER_CLOCK_TOLERANCE_MS)
        HardwareMaster_WriteRTC(master, rtc, time);
}
