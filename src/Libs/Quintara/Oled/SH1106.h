/* The SH1106 OLED controller behind the panel bridge's I2C bus.
 *
 * The driver is given a ready test and an I2C write (the bridge's, in the
 * controller); it never touches a line itself. It probes whether the
 * display answers (a no-operation command every 1500 ms, debounced over 4
 * differing answers in a row), brings the display up when told, switches
 * it on and off, and writes the 16x8-pixel tiles of the frame buffer that
 * the canvas marks as changed. A command is the write 0x80, command; data
 * is 0x40 and 16 bytes of one tile.
 *
 * Acknowledgements reach the driver through SH1106_OnBridgeAck: every
 * answer the bridge routes to the driver's address counts towards the
 * presence, that of a probe and of any other write alike.
 *
 * Single thread: SH1106_Work runs in the panel master's priority task. */
#pragma once

#include <stdint.h>

struct SH1106;

typedef int (*SH1106_ReadyFunc)(void *bridge);                                   /* 1 bus free */
typedef int (*SH1106_WriteFunc)(void *bridge, uint8_t address, const uint8_t *bytes, int count); /* 0 or negative */
typedef void (*SH1106_PresenceFunc)(struct SH1106 *driver, uint8_t present, void *context);
typedef void (*SH1106_BridgeAckFunc)(void *driver, uint8_t address, uint8_t acked);
/* Registers ackFunc (with ackContext) for acknowledgements to address. */
typedef void (*SH1106_AckSourceFunc)(void *bridge, uint8_t address, SH1106_BridgeAckFunc ackFunc, void *ackContext);

enum {
    SH1106_STATE_BRINGUP = 2,      /* waiting for the bus */
    SH1106_STATE_INITIALISE = 3,
    SH1106_STATE_SETTLE = 4,
    SH1106_STATE_RUNNING = 5,
    SH1106_STATE_SWITCH_OFF = 6,
    SH1106_STATE_OFF = 7,
};

constexpr uint64_t SH1106_PROBE_INTERVAL_MS = 1500;
constexpr int SH1106_PRESENCE_DEBOUNCE = 4;      /* differing answers in a row */

typedef struct SH1106 {
    SH1106_ReadyFunc ready;
    SH1106_WriteFunc write;
    void *bridge;
    uint8_t address;               /* 8-bit form, 0x78 on the panel */
    int32_t rows32;                /* non-zero: the settings of a 32-row panel */
    int32_t state;
    uint64_t waitUntil;            /* monotonic ms, 0 none */
    uint8_t flipRequested;
    uint8_t flipped;
    uint8_t displayOn;
    uint8_t broughtUp;
    uint8_t probeEnabled;
    uint64_t nextProbe;
    uint8_t present;               /* debounced */
    int32_t differing;             /* answers in a row that differ from present */
    SH1106_PresenceFunc presenceFunc;
    void *presenceContext;
    uint8_t probeOutstanding;
    SH1106_AckSourceFunc ackSource;
    uint8_t initSent;              /* state 3: sent, the display gets 100 ms before tiles */
} SH1106;

int SH1106_Initialize(uint8_t address, int32_t rows32, SH1106_ReadyFunc readyFunc, SH1106_WriteFunc writeFunc,
                      void *context, SH1106 **out);            /* 0, -1 no memory */
void SH1106_SetPresenceCallback(SH1106 *driver, SH1106_PresenceFunc func, void *context);
/* Stores func and registers SH1106_OnBridgeAck with it at once. */
void SH1106_SetAckSource(SH1106 *driver, SH1106_AckSourceFunc func);
void SH1106_OnBridgeAck(void *driver, uint8_t address, uint8_t acked);

int SH1106_SendCommand(SH1106 *driver, uint8_t command);       /* the write function's result */
void SH1106_SendInitCommands(SH1106 *driver);
void SH1106_Work(SH1106 *driver, uint64_t now);

int SH1106_Bringup(SH1106 *driver);        /* 1 a bring-up starts, 0 already brought up */
void SH1106_Bringdown(SH1106 *driver);     /* the next step switches the display off */
void SH1106_BringupNow(SH1106 *driver);    /* initialisation at once, running */
void SH1106_ResetPresence(SH1106 *driver);

void SH1106_DisplayOn(SH1106 *driver);
void SH1106_DisplayOff(SH1106 *driver);
void SH1106_FlipScreenVertically(SH1106 *driver);
void SH1106_ResetOrientation(SH1106 *driver);
void SH1106_MirrorScreen(SH1106 *driver);
void SH1106_InvertDisplay(SH1106 *driver);
void SH1106_NormalDisplay(SH1106 *driver);
void SH1106_SetContrast(SH1106 *driver, uint8_t contrast, uint8_t precharge, uint8_t comdetect);
void SH1106_SetBrightness(SH1106 *driver, uint8_t level);

/* Tile flush: 0 sent, 1 bus not ready, 2 display not initialised (state
 * not settling or running). The frame buffer is 8 pages of 128 bytes, the
 * dirty map 8 x 8 bytes, page-major, 1 = changed. */
int SH1106_Update(SH1106 *driver, const uint8_t *dirty, const uint8_t *frame);
/* The same as the canvas's flush function (context: the driver). */
int SH1106_OnUpdate(const uint8_t *frame, const uint8_t *dirty, void *driver);

void SH1106_Dispose(SH1106 *driver);
