/*
 * Drives a gesture, proximity and colour sensor through its I2C registers. Setters change bit
 * fields kept in the record, pack them into a whole register byte with the matching _get function
 * and write that byte, so neighbouring fields survive without a read from the chip. Reads go
 * through APDS9960_read, which leaves zeros when nothing could be read. APDS9960_Initialize comes
 * first, then the owner turns on the read and write switches, then APDS9960_Begin checks the chip
 * and leaves its engines off until they are enabled. Gesture detection and the colour formulas
 * work on the values read.
 */
#include "Libs/Gesture/APDS9960.h"

#include <math.h>
#include <string.h>

#include "Libs/SystemTime/SystemTime.h"

/* A movement counts when the opposing photodiodes differ by this much. */
static const int GESTURE_THRESHOLD = 14;
/* Counted movements older than this no longer make a gesture. */
static const uint64_t GESTURE_TIMEOUT_MS = 300;
// Pause before each FIFO look in APDS9960_readGesture, so every pass of that loop blocks the
// caller for at least this long.
static const uint64_t GESTURE_SETTLE_MS = 30;

// Waits through the same line table the I2C code uses, so whoever replaces the lines also controls
// the time spent here.
void APDS9960_Delay(uint64_t ms)
{
    g_I2C_Lines.Delay(g_I2C_Lines.context, ms);
}

void APDS9960_Initialize(APDS9960 *sensor, uint8_t address)
{
    // Zeroing also clears readSwitch and writeSwitch, so no register traffic happens until the
    // owner sets them. It must come before I2C_Initialize, or it would wipe the bus state.
    memset(sensor, 0, sizeof(*sensor));
    I2C_Initialize(&sensor->i2c);
    sensor->address = address;
}

/* The sensor is specified for standard-mode I2C only. */
static int APDS9960_Write(APDS9960 *sensor, uint8_t reg, const uint8_t *bytes, uint16_t count)
{
    // With the switch off the write is dropped and reported as 0, the same as success; the shadow
    // fields have still changed by then.
    if (!sensor->writeSwitch)
        return 0;
    // The speed flag is global and shared with other I2C users, so it is saved and put back on
    // both outcomes of the transfer.
    uint8_t fast = g_I2C_SpeedFast;
    g_I2C_SpeedFast = 0;
    int result = I2C_WriteBuffer(&sensor->i2c, sensor->address, reg, 1, bytes, count);
    g_I2C_SpeedFast = fast;
    return result;
}

static int APDS9960_write8(APDS9960 *sensor, uint8_t reg, uint8_t value)
{
    return APDS9960_Write(sensor, reg, &value, 1);
}

// Returns count on success and 0 on failure or with reads switched off. The single-value helpers
// ignore that result, so to their callers a failed read looks like a register holding 0.
uint16_t APDS9960_read(APDS9960 *sensor, uint8_t reg, uint8_t *buffer, uint16_t count)
{
    memset(buffer, 0, count);
    if (!sensor->readSwitch)
        return 0;
    uint8_t fast = g_I2C_SpeedFast;
    g_I2C_SpeedFast = 0;
    int result = I2C_ReadFromReg(&sensor->i2c, sensor->address, reg, buffer, count);
    g_I2C_SpeedFast = fast;
    if (result != 0) {
        // A transfer that fails midway may have filled part of the buffer; clearing it again keeps
        // half a value from being used.
        memset(buffer, 0, count);
        return 0;
    }
    return count;
}

uint8_t APDS9960_read8(APDS9960 *sensor, uint8_t reg)
{
    // Needs no initial value: APDS9960_read zeroes the buffer before it can return early.
    uint8_t value;
    APDS9960_read(sensor, reg, &value, 1);
    return value;
}

// First byte is the high one: bytes 0x12, 0x34 give 0x1234.
uint16_t APDS9960_read16(APDS9960 *sensor, uint8_t reg)
{
    uint8_t b[2];
    APDS9960_read(sensor, reg, b, 2);
    return (uint16_t)((b[0] << 8) | b[1]);
}

// First byte is the low one, the order of the colour data registers: bytes 0x34, 0x12 give 0x1234.
uint16_t APDS9960_read16R(APDS9960 *sensor, uint8_t reg)
{
    uint8_t b[2];
    APDS9960_read(sensor, reg, b, 2);
    return (uint16_t)((b[1] << 8) | b[0]);
}

uint32_t APDS9960_read32(APDS9960 *sensor, uint8_t reg)
{
    uint8_t b[4];
    APDS9960_read(sensor, reg, b, 4);
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

/* ---- shadows ---- */

uint8_t APDS9960_enabled_get(const APDS9960 *s)
{
    // Every enable setter rewrites this whole byte, so the shadow must match the chip. PON, PEN
    // and PIEN set give 1 + 4 + 32 = 0x25.
    return (uint8_t)(s->enable.PON | s->enable.AEN << 1 | s->enable.PEN << 2 | s->enable.WEN << 3 |
                     s->enable.AIEN << 4 | s->enable.PIEN << 5 | s->enable.GEN << 6);
}

uint8_t APDS9960_pers_get(const APDS9960 *s)
{
    return (uint8_t)(s->pers.APERS | s->pers.PPERS << 4);
}

uint8_t APDS9960_config1_get(const APDS9960 *s)
{
    /* Bits 5 and 6 are reserved and must be written as 1. */
    return (uint8_t)(0x60 | s->config1.WLONG << 1);
}

uint8_t APDS9960_ppulse_get(const APDS9960 *s)
{
    return (uint8_t)(s->ppulse.PPULSE | s->ppulse.PPLEN << 6);
}

uint8_t APDS9960_control_get(const APDS9960 *s)
{
    // Both gains and the LED drive share this register: AGAIN 1, PGAIN 2 and LDRIVE 3 pack to 1 +
    // 8 + 192 = 0xC9.
    return (uint8_t)(s->control.AGAIN | s->control.PGAIN << 2 | s->control.LDRIVE << 6);
}

uint8_t APDS9960_config2_get(const APDS9960 *s)
{
    /* Bit 0 is reserved and must be written as 1. */
    return (uint8_t)(0x01 | s->config2.LED_BOOST << 4 | s->config2.CPSIEN << 6 | s->config2.PSIEN << 7);
}

uint8_t APDS9960_config3_get(const APDS9960 *s)
{
    return (uint8_t)(s->config3.PMASK_R | s->config3.PMASK_L << 1 | s->config3.PMASK_D << 2 |
                     s->config3.PMASK_U << 3 | s->config3.SAI << 4 | s->config3.PCMP << 5);
}

uint8_t APDS9960_gconf1_get(const APDS9960 *s)
{
    return (uint8_t)(s->gconf1.GEXPERS | s->gconf1.GEXMSK << 2 | s->gconf1.GFIFOTH << 6);
}

uint8_t APDS9960_gconf2_get(const APDS9960 *s)
{
    return (uint8_t)(s->gconf2.GWTIME | s->gconf2.GLDRIVE << 3 | s->gconf2.GGAIN << 5);
}

uint8_t APDS9960_gpulse_get(const APDS9960 *s)
{
    return (uint8_t)(s->gpulse.GPULSE | s->gpulse.GPLEN << 6);
}

uint8_t APDS9960_gconf3_get(const APDS9960 *s)
{
    return s->gconf3.GDIMS;
}

uint8_t APDS9960_gconf4_get(const APDS9960 *s)
{
    return (uint8_t)(s->gconf4.GMODE | s->gconf4.GIEN << 1);
}

// Unpacks a status byte into the shadow; bit 3 has no field and is skipped.
void APDS9960_status_set(APDS9960 *s, uint8_t v)
{
    s->status.AVALID = v & 1;
    s->status.PVALID = (v >> 1) & 1;
    s->status.GINT = (v >> 2) & 1;
    s->status.AINT = (v >> 4) & 1;
    s->status.PINT = (v >> 5) & 1;
    s->status.PGSAT = (v >> 6) & 1;
    s->status.CPSAT = (v >> 7) & 1;
}

void APDS9960_gconf4_set(APDS9960 *s, uint8_t v)
{
    s->gconf4.GMODE = v & 1;
    s->gconf4.GIEN = (v >> 1) & 1;
}

void APDS9960_gstatus_set(APDS9960 *s, uint8_t v)
{
    s->gstatus.GVALID = v & 1;
    s->gstatus.GFOV = (v >> 1) & 1;
}

/* ---- setters ---- */

static int WriteEnable(APDS9960 *s)
{
    return APDS9960_write8(s, APDS9960_ENABLE, APDS9960_enabled_get(s));
}

int APDS9960_enable(APDS9960 *s, int on)
{
    s->enable.PON = on ? 1 : 0;
    return WriteEnable(s);
}

int APDS9960_enableProximity(APDS9960 *s, int on)
{
    s->enable.PEN = on ? 1 : 0;
    return WriteEnable(s);
}

int APDS9960_enableColor(APDS9960 *s, int on)
{
    s->enable.AEN = on ? 1 : 0;
    return WriteEnable(s);
}

int APDS9960_enableGesture(APDS9960 *s, int on)
{
    // Gesture mode is left before the engine is disabled. Turning the engine on does not set GMODE
    // here.
    if (!on) {
        s->gconf4.GMODE = 0;
        APDS9960_write8(s, APDS9960_GCONF4, APDS9960_gconf4_get(s));
    }
    s->enable.GEN = on ? 1 : 0;
    // Drops half a swipe counted earlier, so it cannot pair with the first movement after the
    // switch.
    APDS9960_resetCounts(s);
    return WriteEnable(s);
}

int APDS9960_enableProximityInterrupt(APDS9960 *s)
{
    s->enable.PIEN = 1;
    WriteEnable(s);
    // The caller gets the result of the clearing write, not that of the enable write.
    return APDS9960_clearInterrupt(s);
}

int APDS9960_disableProximityInterrupt(APDS9960 *s)
{
    s->enable.PIEN = 0;
    return WriteEnable(s);
}

int APDS9960_enableColorInterrupt(APDS9960 *s)
{
    s->enable.AIEN = 1;
    return WriteEnable(s);
}

int APDS9960_disableColorInterrupt(APDS9960 *s)
{
    s->enable.AIEN = 0;
    return WriteEnable(s);
}

int APDS9960_setADCIntegrationTime(APDS9960 *s, uint16_t ms)
{
    // The register counts down from 256 in steps of 2.78 ms. For 100 ms, 256 - 35.97 = 220.03 is
    // stored as 220, which reads back as 36 * 2.78 = 100.08 ms. The clamps matter at the ends: 0
    // ms would give 256, which does not fit a byte, and anything above about 711 ms would go
    // negative.
    float atime = 256.0f - (float)ms / 2.78f;
    if (atime > 255.0f)
        atime = 255.0f;
    if (atime < 0.0f)
        atime = 0.0f;
    return APDS9960_write8(s, APDS9960_ATIME, (uint8_t)atime);
}

float APDS9960_getADCIntegrationTime(APDS9960 *s)
{
    return (256.0f - (float)APDS9960_read8(s, APDS9960_ATIME)) * 2.78f;
}

int APDS9960_setADCGain(APDS9960 *s, uint8_t gain)
{
    s->control.AGAIN = gain & 3;
    return APDS9960_write8(s, APDS9960_CONTROL, APDS9960_control_get(s));
}

uint8_t APDS9960_getADCGain(APDS9960 *s)
{
    // Asks the chip rather than the shadow, so a failed read shows as gain 0.
    return APDS9960_read8(s, APDS9960_CONTROL) & 0x03;
}

int APDS9960_setProxGain(APDS9960 *s, uint8_t gain)
{
    s->control.PGAIN = gain & 3;
    return APDS9960_write8(s, APDS9960_CONTROL, APDS9960_control_get(s));
}

uint8_t APDS9960_getProxGain(APDS9960 *s)
{
    return (APDS9960_read8(s, APDS9960_CONTROL) >> 2) & 0x03;
}

int APDS9960_setLED(APDS9960 *s, uint8_t drive, uint8_t boost)
{
    s->config2.LED_BOOST = boost & 3;
    APDS9960_write8(s, APDS9960_CONFIG2, APDS9960_config2_get(s));
    s->control.LDRIVE = drive & 3;
    return APDS9960_write8(s, APDS9960_CONTROL, APDS9960_control_get(s));
}

int APDS9960_setProxPulse(APDS9960 *s, uint8_t pulseLength, uint8_t pulses)
{
    // The field holds pulses minus one in six bits, hence the range 1 to 64. Eight pulses with
    // length 1 are written as 7 + 0x40 = 0x47.
    if (pulses < 1)
        pulses = 1;
    if (pulses > 64)
        pulses = 64;
    s->ppulse.PPLEN = pulseLength & 3;
    s->ppulse.PPULSE = (uint8_t)(pulses - 1);
    return APDS9960_write8(s, APDS9960_PPULSE, APDS9960_ppulse_get(s));
}

int APDS9960_setProximityInterruptThreshold(APDS9960 *s, uint8_t low, uint8_t high, uint8_t persistence)
{
    APDS9960_write8(s, APDS9960_PILT, low);
    APDS9960_write8(s, APDS9960_PIHT, high);
    // Capped instead of masked, so a too large persistence becomes the longest one, not a small
    // remainder.
    s->pers.PPERS = persistence > 7 ? 7 : persistence;
    return APDS9960_write8(s, APDS9960_PERS, APDS9960_pers_get(s));
}

int APDS9960_setIntLimits(APDS9960 *s, uint16_t low, uint16_t high)
{
    // Each 16-bit limit is split low byte first: 0x1234 sends 0x34, then 0x12. Only the last
    // write's result is returned.
    APDS9960_write8(s, APDS9960_AILTL, (uint8_t)(low & 0xFF));
    APDS9960_write8(s, APDS9960_AILTH, (uint8_t)(low >> 8));
    APDS9960_write8(s, APDS9960_AIHTL, (uint8_t)(high & 0xFF));
    return APDS9960_write8(s, APDS9960_AIHTH, (uint8_t)(high >> 8));
}

int APDS9960_setGestureDimensions(APDS9960 *s, uint8_t dimensions)
{
    s->gconf3.GDIMS = dimensions & 3;
    return APDS9960_write8(s, APDS9960_GCONF3, APDS9960_gconf3_get(s));
}

int APDS9960_setGestureFIFOThreshold(APDS9960 *s, uint8_t threshold)
{
    s->gconf1.GFIFOTH = threshold & 3;
    return APDS9960_write8(s, APDS9960_GCONF1, APDS9960_gconf1_get(s));
}

int APDS9960_setGestureGain(APDS9960 *s, uint8_t gain)
{
    s->gconf2.GGAIN = gain & 3;
    return APDS9960_write8(s, APDS9960_GCONF2, APDS9960_gconf2_get(s));
}

int APDS9960_setGestureProximityThreshold(APDS9960 *s, uint8_t threshold)
{
    return APDS9960_write8(s, APDS9960_GPENTH, threshold);
}

int APDS9960_setGestureOffset(APDS9960 *s, uint8_t up, uint8_t down, uint8_t left, uint8_t right)
{
    APDS9960_write8(s, APDS9960_GOFFSET_U, up);
    APDS9960_write8(s, APDS9960_GOFFSET_D, down);
    APDS9960_write8(s, APDS9960_GOFFSET_L, left);
    return APDS9960_write8(s, APDS9960_GOFFSET_R, right);
}

/* Writing the register address alone clears the colour interrupt. */
int APDS9960_clearInterrupt(APDS9960 *s)
{
    return APDS9960_Write(s, APDS9960_AICLEAR, NULL, 0);
}

void APDS9960_resetCounts(APDS9960 *s)
{
    s->upCount = s->downCount = s->leftCount = s->rightCount = 0;
    s->movementCount = 0;
}

int APDS9960_Begin(APDS9960 *s, uint16_t integrationTimeMs, uint8_t adcGain)
{
    // Checked before any write, so a different device at this address is not reconfigured. A
    // failed read gives 0 and is judged by the same comparison.
    if (APDS9960_read8(s, APDS9960_ID) != APDS9960_ID_VALUE)
        return 1;
    APDS9960_setADCIntegrationTime(s, integrationTimeMs);
    APDS9960_setADCGain(s, adcGain);
    APDS9960_enableGesture(s, 0);
    APDS9960_enableProximity(s, 0);
    APDS9960_enableColor(s, 0);
    APDS9960_disableColorInterrupt(s);
    APDS9960_disableProximityInterrupt(s);
    APDS9960_clearInterrupt(s);
    // Power is cycled with the engines and interrupts already off, with a pause after each change
    // before the next register write.
    APDS9960_enable(s, 0);
    APDS9960_Delay(10);
    APDS9960_enable(s, 1);
    APDS9960_Delay(10);
    APDS9960_setGestureDimensions(s, 0);
    APDS9960_setGestureFIFOThreshold(s, 1);
    APDS9960_setGestureGain(s, 2);
    APDS9960_setGestureProximityThreshold(s, 50);
    APDS9960_resetCounts(s);
    APDS9960_setProxGain(s, 0);
    // Written straight to the register; the gpulse shadow is not updated, so APDS9960_gpulse_get
    // does not reflect it.
    APDS9960_write8(s, APDS9960_GPULSE, 0xC9);
    // Means the ID matched; the results of the setup writes are not collected.
    return 0;
}

/* ---- readers ---- */

uint8_t APDS9960_getProximityInterrupt(APDS9960 *s)
{
    // One read refreshes every status field, not just the one returned.
    APDS9960_status_set(s, APDS9960_read8(s, APDS9960_STATUS));
    return s->status.PINT;
}

uint8_t APDS9960_colorDataReady(APDS9960 *s)
{
    APDS9960_status_set(s, APDS9960_read8(s, APDS9960_STATUS));
    return s->status.AVALID;
}

uint8_t APDS9960_readProximity(APDS9960 *s)
{
    return APDS9960_read8(s, APDS9960_PDATA);
}

uint8_t APDS9960_gestureValid(APDS9960 *s)
{
    APDS9960_gstatus_set(s, APDS9960_read8(s, APDS9960_GSTATUS));
    return s->gstatus.GVALID;
}

void APDS9960_getColorData(APDS9960 *s, uint16_t *clear, uint16_t *red, uint16_t *green, uint16_t *blue)
{
    *clear = APDS9960_read16R(s, APDS9960_CDATAL);
    *red = APDS9960_read16R(s, APDS9960_RDATAL);
    *green = APDS9960_read16R(s, APDS9960_GDATAL);
    *blue = APDS9960_read16R(s, APDS9960_BDATAL);
}

/* A swipe passes one photodiode of a pair before the other: first a
 * movement toward one side is counted, then one toward the opposite side,
 * and the second names the direction the hand went. */
static uint8_t Gesture_Count(APDS9960 *s, uint8_t *toward, uint8_t *opposite, uint8_t direction, uint64_t now)
{
    // Restarts the timeout in APDS9960_readGesture, which then measures from this movement.
    s->lastMovementMs = now;
    s->movementCount++;
    if (*opposite > 0) {
        APDS9960_resetCounts(s);
        return direction;
    }
    (*toward)++;
    return APDS9960_GESTURE_NONE;
}

// Uses the first four bytes, in the order up, down, left, right. Bytes 40 and 20 differ by +20,
// past the threshold of 14, and count one up. A later 20 and 40 give -20, find that up count and
// return APDS9960_DOWN. Smaller differences change no count.
static uint8_t Gesture_Evaluate(APDS9960 *s, const uint8_t *data, uint64_t now)
{
    int upDown = (int)data[0] - (int)data[1];
    int leftRight = (int)data[2] - (int)data[3];
    uint8_t gesture = APDS9960_GESTURE_NONE;
    if (upDown >= GESTURE_THRESHOLD)
        gesture = Gesture_Count(s, &s->upCount, &s->downCount, APDS9960_UP, now);
    else if (upDown <= -GESTURE_THRESHOLD)
        gesture = Gesture_Count(s, &s->downCount, &s->upCount, APDS9960_DOWN, now);
    // A finished vertical swipe wins: the horizontal pair is not looked at, and all counts have
    // just been reset.
    if (gesture)
        return gesture;
    if (leftRight >= GESTURE_THRESHOLD)
        gesture = Gesture_Count(s, &s->leftCount, &s->rightCount, APDS9960_LEFT, now);
    else if (leftRight <= -GESTURE_THRESHOLD)
        gesture = Gesture_Count(s, &s->rightCount, &s->leftCount, APDS9960_RIGHT, now);
    return gesture;
}

uint8_t APDS9960_readGesture(APDS9960 *s)
{
    uint8_t data[APDS9960_FIFO_BYTES];
    // Starts the timeout at entry, so a hand that never causes a counted movement cannot hold the
    // loop open indefinitely.
    s->lastMovementMs = SystemMonotonicMS(NULL);
    // A failed status read gives 0 and ends the loop too. Leaving this way keeps the counts, so
    // the next call can complete a swipe begun in this one.
    while (APDS9960_gestureValid(s)) {
        APDS9960_Delay(GESTURE_SETTLE_MS);
        uint16_t level = APDS9960_read8(s, APDS9960_GFLVL);
        // The level byte can be as high as 255, so it is capped to what data can hold.
        if (level > APDS9960_FIFO_BYTES)
            level = APDS9960_FIFO_BYTES;
        uint16_t got = level ? APDS9960_read(s, APDS9960_GFIFO_U, data, level) : 0;
        uint64_t now = SystemMonotonicMS(NULL);
        // Gesture_Evaluate indexes four bytes; with fewer, data would be partly unset.
        if (got >= 4) {
            uint8_t gesture = Gesture_Evaluate(s, data, now);
            if (gesture)
                return gesture;
        }
        // A movement counted in this pass set lastMovementMs to now, making the difference 0, so
        // only passes without one move toward the timeout.
        if (now - s->lastMovementMs > GESTURE_TIMEOUT_MS) {
            APDS9960_resetCounts(s);
            return APDS9960_GESTURE_NONE;
        }
    }
    return APDS9960_GESTURE_NONE;
}

/* ---- colour ---- */

static uint16_t Saturate16(float v)
{
    // NaN and both infinities become 0, and negatives too. Converting a float outside the range of
    // uint16_t is undefined, so the limits are tested before the cast, which drops the fraction.
    if (!isfinite(v) || v <= 0.0f)
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return (uint16_t)v;
}

// Shared by the colour temperature and lux so both use the same luminance. Strong blue with little
// green makes it negative.
static float Color_Y(float r, float g, float b)
{
    return -0.32466f * r + 1.57837f * g - 0.73191f * b;
}

// Maps RGB to X, Y, Z, then to chromaticity x, y, and feeds McCamy's cubic approximation. For 100,
// 100, 100 the sums are X 45.0, Y 52.2, Z 65.2, so x is 0.277, y is 0.321, n is about 0.405 and
// the result about 8890 K.
uint16_t APDS9960_calculateColorTemperature(uint16_t red, uint16_t green, uint16_t blue)
{
    float r = red, g = green, b = blue;
    float X = -0.14282f * r + 1.54924f * g - 0.95641f * b;
    float Y = Color_Y(r, g, b);
    float Z = -0.68202f * r + 0.77073f * g + 0.56332f * b;
    float sum = X + Y + Z;
    // Three zero channels, as in darkness or after failed reads, end here instead of dividing by
    // zero.
    if (sum == 0.0f)
        return 0;
    float x = X / sum;
    float y = Y / sum;
    float denominator = 0.1858f - y;
    if (denominator == 0.0f)
        return 0;
    float n = (x - 0.3320f) / denominator;
    float cct = 449.0f * n * n * n + 3525.0f * n * n + 6823.3f * n + 5520.33f;
    return Saturate16(cct);
}

// Luminance alone, cut to a whole number: 100, 100, 100 gives 52.18 and returns 52, while a
// negative luminance returns 0.
uint16_t APDS9960_calculateLux(uint16_t red, uint16_t green, uint16_t blue)
{
    return Saturate16(Color_Y(red, green, blue));
}
