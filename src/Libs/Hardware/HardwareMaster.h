/* The panel master: steps the I/O board's link and board object, the front
 * panel's display driver and the panel's render tick on one priority task,
 * owns the panel's serial bridge, display driver and canvas, answers
 * "Discover" on the discovery session "STRING(Hardware)" and keeps the
 * board's real-time clock and the system clock together once an hour.
 *
 * Single thread: the task, the bridge's events, the discovery session and
 * the hourly check all run on the one worker. */
#pragma once

#include "Libs/Serial/Serial.h"

#include <stdint.h>

struct ComMessage;
struct Display;
struct Hardware;
struct I2C_Serial;
struct NTPClient;
struct SH1106;
struct StateMachineTask;
struct wComSession;

constexpr const char *HARDWAREMASTER_UTILIZER = "420e25aa-b2ae-4ea8-9db0-5487dc11fb35";
constexpr const char *HARDWAREMASTER_FUNCTION = "STRING(Hardware)";
constexpr const char *HARDWAREMASTER_CHANNEL = "UI8(1)";
constexpr const char *HARDWAREMASTER_PANEL_PORT = "/dev/ttyUSB3";
constexpr const char *HARDWAREMASTER_RTC_NAME = "INT/RTC";
constexpr uint64_t HARDWAREMASTER_CLOCK_INTERVAL_MS = 3600000;
constexpr uint64_t HARDWAREMASTER_RENDER_MS = 10;
constexpr uint64_t HARDWAREMASTER_CLOCK_TOLERANCE_MS = 4000;
constexpr uint64_t HARDWAREMASTER_DISCOVER_TIMEOUT_MS = 1000;
constexpr uint8_t HARDWAREMASTER_DISPLAY_ADDRESS = 0x78;

typedef struct HardwareMaster {
    struct Hardware *hardware;          /* borrowed; NULL when the board's link did not come up */
    struct wComSession *session;        /* discovery, on the cloud network's device */
    struct StateMachineTask *task;
    uint8_t scheduled;                  /* the hourly clock check is on the scheduler */
    uint64_t nextRender;                /* monotonic ms */
    uint8_t peerOnline;                 /* as seen at the previous step */
    uint32_t eraseState;
    Serial panelPort;                   /* "/dev/ttyUSB3" */
    uint8_t panelPortInitialized;
    struct I2C_Serial *bridge;
    struct Display *canvas;
    struct SH1106 *driver;
} HardwareMaster;

/* 0; -1 the discovery session could not be created (the rest runs); -2
 * the task could not be created (nothing is left set up). */
int HardwareMaster_Initialize(HardwareMaster *master, struct Hardware *hardware);
int HardwareMaster_InitializePtr(struct Hardware *hardware, HardwareMaster **out);     /* 0, -1, -2; -2 also no memory */
/* Removes the scheduler entry, the discovery session and the task, and
 * disposes the canvas, the driver, the bridge and the panel's port. */
void HardwareMaster_Dispose(HardwareMaster *master);
void HardwareMaster_DisposePtr(HardwareMaster **master);

int HardwareMaster_Work(struct StateMachineTask *task, uint64_t now);      /* 0 */
/* The bridge's events: bridge up and the knob and button codes. */
void I2C_Serial_Callback(struct I2C_Serial *bridge, int kind, int code, void *master);
void HardwareMaster_OnDisplayPresence(struct SH1106 *driver, uint8_t present, void *master);
/* The discovery session's handler: 1 taken ("Discover"), else 0. */
int HardwareMaster_MessageReceived(void *master, struct ComMessage *message, uint64_t now);

/* Clock keeping: the hourly entry asks the time server, the callback
 * compares its time, the board's RTC and the system clock. */
int HardwareMaster_SchedulerTask(void *master, uint64_t now, uint64_t wall, uint64_t next);
void HardwareMaster_NTP_Callback(struct NTPClient *client, uint64_t now, int32_t status, void *master, uint64_t time);
/* No RTC reading before this (the program's build, wall-clock ms) is taken
 * for the time: a board whose battery ran flat starts its clock at zero. */
uint64_t HardwareMaster_BuildTimeMS(void);
