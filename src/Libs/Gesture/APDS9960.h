/* The APDS-9960 proximity, colour and gesture sensor over the bit-banged
 * I2C master. Nothing on the board as built carries the sensor: its record
 * starts with both transfer switches off, so every register read gives 0
 * and every write does nothing until a caller turns them on.
 *
 * The record keeps shadows of the registers it configures, so a setter
 * changes its field and writes the whole register back without reading it
 * first; the _get functions pack a shadow into its register byte and the
 * _set functions unpack a register byte into its shadow. */
#pragma once

#include <stdint.h>

#include "Libs/Gesture/I2C.h"

enum {
    APDS9960_ADDRESS = 0x39,
    APDS9960_ID_VALUE = 0xAB,

    APDS9960_ENABLE = 0x80, APDS9960_ATIME = 0x81, APDS9960_WTIME = 0x83,
    APDS9960_AILTL = 0x84, APDS9960_AILTH = 0x85, APDS9960_AIHTL = 0x86, APDS9960_AIHTH = 0x87,
    APDS9960_PILT = 0x89, APDS9960_PIHT = 0x8B, APDS9960_PERS = 0x8C, APDS9960_CONFIG1 = 0x8D,
    APDS9960_PPULSE = 0x8E, APDS9960_CONTROL = 0x8F, APDS9960_CONFIG2 = 0x90, APDS9960_ID = 0x92,
    APDS9960_STATUS = 0x93, APDS9960_CDATAL = 0x94, APDS9960_RDATAL = 0x96,
    APDS9960_GDATAL = 0x98, APDS9960_BDATAL = 0x9A, APDS9960_PDATA = 0x9C,
    APDS9960_CONFIG3 = 0x9F, APDS9960_GPENTH = 0xA0, APDS9960_GCONF1 = 0xA2,
    APDS9960_GCONF2 = 0xA3, APDS9960_GOFFSET_U = 0xA4, APDS9960_GOFFSET_D = 0xA5,
    APDS9960_GPULSE = 0xA6, APDS9960_GOFFSET_L = 0xA7, APDS9960_GOFFSET_R = 0xA9,
    APDS9960_GCONF3 = 0xAA, APDS9960_GCONF4 = 0xAB, APDS9960_GFLVL = 0xAE,
    APDS9960_GSTATUS = 0xAF, APDS9960_AICLEAR = 0xE7, APDS9960_GFIFO_U = 0xFC,
};

/* APDS9960_readGesture's answers. */
enum { APDS9960_GESTURE_NONE = 0, APDS9960_UP = 1, APDS9960_DOWN = 2, APDS9960_LEFT = 3, APDS9960_RIGHT = 4 };

/* The gesture FIFO holds 32 datasets of four bytes; a read never takes more
 * than this, whatever the level register claims. */
constexpr uint16_t APDS9960_FIFO_BYTES = 128;

typedef struct APDS9960 {
    I2C i2c;
    uint32_t writeSwitch;        /* 0: writes do nothing */
    uint32_t readSwitch;         /* 0: reads give 0 */
    uint8_t address;

    uint8_t upCount, downCount, leftCount, rightCount;
    uint8_t movementCount;       /* movements counted toward the pending gesture */
    uint64_t lastMovementMs;     /* monotonic time of the last counted movement */

    struct { uint8_t PON : 1, AEN : 1, PEN : 1, WEN : 1, AIEN : 1, PIEN : 1, GEN : 1; } enable;
    struct { uint8_t APERS : 4, PPERS : 4; } pers;
    struct { uint8_t WLONG : 1; } config1;
    struct { uint8_t PPULSE : 6, PPLEN : 2; } ppulse;
    struct { uint8_t AGAIN : 2, PGAIN : 2, LDRIVE : 2; } control;
    struct { uint8_t LED_BOOST : 2, CPSIEN : 1, PSIEN : 1; } config2;
    struct { uint8_t AVALID : 1, PVALID : 1, GINT : 1, AINT : 1, PINT : 1, PGSAT : 1, CPSAT : 1; } status;
    struct { uint8_t PMASK_R : 1, PMASK_L : 1, PMASK_D : 1, PMASK_U : 1, SAI : 1, PCMP : 1; } config3;
    struct { uint8_t GEXPERS : 2, GEXMSK : 4, GFIFOTH : 2; } gconf1;
    struct { uint8_t GWTIME : 3, GLDRIVE : 2, GGAIN : 2; } gconf2;
    struct { uint8_t GDIMS : 2; } gconf3;
    struct { uint8_t GMODE : 1, GIEN : 1; } gconf4;
    struct { uint8_t GPULSE : 6, GPLEN : 2; } gpulse;
    struct { uint8_t GVALID : 1, GFOV : 1; } gstatus;
} APDS9960;

void APDS9960_Initialize(APDS9960 *sensor, uint8_t address);
/* 0, or 1 when the ID register does not read APDS9960_ID_VALUE. */
int APDS9960_Begin(APDS9960 *sensor, uint16_t integrationTimeMs, uint8_t adcGain);

uint8_t APDS9960_enabled_get(const APDS9960 *sensor);
uint8_t APDS9960_pers_get(const APDS9960 *sensor);
uint8_t APDS9960_config1_get(const APDS9960 *sensor);
uint8_t APDS9960_ppulse_get(const APDS9960 *sensor);
uint8_t APDS9960_control_get(const APDS9960 *sensor);
uint8_t APDS9960_config2_get(const APDS9960 *sensor);
uint8_t APDS9960_config3_get(const APDS9960 *sensor);
uint8_t APDS9960_gconf1_get(const APDS9960 *sensor);
uint8_t APDS9960_gconf2_get(const APDS9960 *sensor);
uint8_t APDS9960_gpulse_get(const APDS9960 *sensor);
uint8_t APDS9960_gconf3_get(const APDS9960 *sensor);
uint8_t APDS9960_gconf4_get(const APDS9960 *sensor);
void APDS9960_status_set(APDS9960 *sensor, uint8_t value);
void APDS9960_gconf4_set(APDS9960 *sensor, uint8_t value);
void APDS9960_gstatus_set(APDS9960 *sensor, uint8_t value);

/* Setters: the I2C result of the (last) register write, 0 while writes are
 * switched off. */
int APDS9960_enable(APDS9960 *sensor, int on);
int APDS9960_enableProximity(APDS9960 *sensor, int on);
int APDS9960_enableColor(APDS9960 *sensor, int on);
int APDS9960_enableGesture(APDS9960 *sensor, int on);
int APDS9960_enableProximityInterrupt(APDS9960 *sensor);
int APDS9960_disableProximityInterrupt(APDS9960 *sensor);
int APDS9960_enableColorInterrupt(APDS9960 *sensor);
int APDS9960_disableColorInterrupt(APDS9960 *sensor);
int APDS9960_setADCIntegrationTime(APDS9960 *sensor, uint16_t ms);
int APDS9960_setADCGain(APDS9960 *sensor, uint8_t gain);
int APDS9960_setProxGain(APDS9960 *sensor, uint8_t gain);
int APDS9960_setLED(APDS9960 *sensor, uint8_t drive, uint8_t boost);
int APDS9960_setProxPulse(APDS9960 *sensor, uint8_t pulseLength, uint8_t pulses);
int APDS9960_setProximityInterruptThreshold(APDS9960 *sensor, uint8_t low, uint8_t high, uint8_t persistence);
int APDS9960_setIntLimits(APDS9960 *sensor, uint16_t low, uint16_t high);
int APDS9960_setGestureDimensions(APDS9960 *sensor, uint8_t dimensions);
int APDS9960_setGestureFIFOThreshold(APDS9960 *sensor, uint8_t threshold);
int APDS9960_setGestureGain(APDS9960 *sensor, uint8_t gain);
int APDS9960_setGestureProximityThreshold(APDS9960 *sensor, uint8_t threshold);
int APDS9960_setGestureOffset(APDS9960 *sensor, uint8_t up, uint8_t down, uint8_t left, uint8_t right);
int APDS9960_clearInterrupt(APDS9960 *sensor);
void APDS9960_resetCounts(APDS9960 *sensor);

/* Reads count bytes from reg: the bytes read, 0 while reads are switched
 * off or the transfer failed (the buffer is then zeroed). */
uint16_t APDS9960_read(APDS9960 *sensor, uint8_t reg, uint8_t *buffer, uint16_t count);
uint8_t APDS9960_read8(APDS9960 *sensor, uint8_t reg);
uint16_t APDS9960_read16(APDS9960 *sensor, uint8_t reg);     /* high byte first */
uint16_t APDS9960_read16R(APDS9960 *sensor, uint8_t reg);    /* low byte first */
uint32_t APDS9960_read32(APDS9960 *sensor, uint8_t reg);     /* high byte first */

float APDS9960_getADCIntegrationTime(APDS9960 *sensor);
uint8_t APDS9960_getADCGain(APDS9960 *sensor);
uint8_t APDS9960_getProxGain(APDS9960 *sensor);
uint8_t APDS9960_getProximityInterrupt(APDS9960 *sensor);
uint8_t APDS9960_colorDataReady(APDS9960 *sensor);
uint8_t APDS9960_readProximity(APDS9960 *sensor);
uint8_t APDS9960_gestureValid(APDS9960 *sensor);
void APDS9960_getColorData(APDS9960 *sensor, uint16_t *clear, uint16_t *red, uint16_t *green, uint16_t *blue);
/* APDS9960_GESTURE_NONE or the direction of a swipe. */
uint8_t APDS9960_readGesture(APDS9960 *sensor);

/* Kelvin and lux from the colour channels, 0 when the colour has no
 * defined temperature, held to 0..65535. */
uint16_t APDS9960_calculateColorTemperature(uint16_t r, uint16_t g, uint16_t b);
uint16_t APDS9960_calculateLux(uint16_t r, uint16_t g, uint16_t b);

void APDS9960_Delay(uint64_t ms);
