/*
 * Drives the display as a state machine that SH1106_Work advances by at most one state per call,
 * using a ready test and a write function supplied by the caller. A bring-up waits for the bus,
 * sends the setup commands, pauses, and then stays in the running state, where probes and a
 * requested flip are handled. Changed tiles take a separate path through SH1106_Update, which
 * depends on the state that SH1106_Work has reached. Answers to writes feed one debounced presence
 * flag, whether they come back directly or through the acknowledgement callback.
 */
#include "Libs/Quintara/Oled/SH1106.h"

#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

int SH1106_Initialize(uint8_t address, int32_t rows32, SH1106_ReadyFunc readyFunc, SH1106_WriteFunc writeFunc,
                      void *context, SH1106 **out)
{
    SH1106 *driver = (SH1106 *)WAllocator_Alloc(sizeof(SH1106));
    if (driver == NULL)
        return -1;
    // Zeroing leaves the callbacks null and probing and flipping off until they are set. On
    // failure above, *out is not written.
    memset(driver, 0, sizeof(*driver));
    driver->ready = readyFunc;
    driver->write = writeFunc;
    driver->bridge = context;
    driver->address = address;
    driver->rows32 = rows32;
    /* Not brought up: the first step switches the display off. */
    driver->state = SH1106_STATE_BRINGUP;
    *out = driver;
    return 0;
}

void SH1106_SetPresenceCallback(SH1106 *driver, SH1106_PresenceFunc func, void *context)
{
    driver->presenceFunc = func;
    driver->presenceContext = context;
}

void SH1106_SetAckSource(SH1106 *driver, SH1106_AckSourceFunc func)
{
    driver->ackSource = func;
    if (func != NULL)
        func(driver->bridge, driver->address, SH1106_OnBridgeAck, driver);
}

// Only an unbroken run of differing answers changes the presence. With present 0, the answers 1,
// 1, 0, 1, 1, 1, 1 switch it at the seventh, because the 0 restarts the count.
static void SH1106_CountAnswer(SH1106 *driver, uint8_t answer)
{
    if (answer == driver->present) {
        driver->differing = 0;
        return;
    }
    if (++driver->differing < SH1106_PRESENCE_DEBOUNCE)
        return;
    // Stored before the callback runs, so the callback already sees the new state in the driver.
    driver->present = answer;
    driver->differing = 0;
    if (driver->presenceFunc != NULL)
        driver->presenceFunc(driver, answer, driver->presenceContext);
}

void SH1106_OnBridgeAck(void *context, uint8_t address, uint8_t acked)
{
    SH1106 *driver = (SH1106 *)context;
    if (address != driver->address)
        return;
    driver->probeOutstanding = 0;
    SH1106_CountAnswer(driver, acked ? 1 : 0);
}

int SH1106_SendCommand(SH1106 *driver, uint8_t command)
{
    uint8_t frame[2] = {0x80, command};
    return driver->write(driver->bridge, driver->address, frame, 2);
}

void SH1106_SendInitCommands(SH1106 *driver)
{
    const uint8_t head[] = {0xAE, 0xD5, 0xF0, 0xA8, 0x7F, 0xD3, 0x00, 0x40, 0x8D, 0x14, 0x20, 0x00};
    for (uint8_t c : head)
        SH1106_SendCommand(driver, c);
    // Sets the unflipped orientation, so a flip has to be sent after these commands, not before
    // them.
    SH1106_ResetOrientation(driver);
    const uint8_t tail[] = {0xDA, (uint8_t)(driver->rows32 ? 0x02 : 0x12), 0x81, (uint8_t)(driver->rows32 ? 0x8F : 0xCF),
                            0xD9, 0xF1, 0xDB, 0x40, 0xA4, 0xA6, 0x2E, 0xAF};
    for (uint8_t c : tail)
        SH1106_SendCommand(driver, c);
}

static void SH1106_Probe(SH1106 *driver, uint64_t now)
{
    if (!driver->probeEnabled || now < driver->nextProbe)
        return;
    driver->nextProbe = now + SH1106_PROBE_INTERVAL_MS;
    // Without an acknowledgement source the write's own result is the answer. With one, the answer
    // arrives later in SH1106_OnBridgeAck, and no second probe is sent while one is outstanding.
    if (driver->ackSource == NULL) {
        SH1106_CountAnswer(driver, SH1106_SendCommand(driver, 0xE3) == 0 ? 1 : 0);
        return;
    }
    if (driver->probeOutstanding)
        return;
    if (SH1106_SendCommand(driver, 0xE3) == 0)
        driver->probeOutstanding = 1;
}

static void SH1106_FlipIfRequested(SH1106 *driver)
{
    if (driver->flipRequested && !driver->flipped)
        SH1106_FlipScreenVertically(driver);
}

void SH1106_Work(SH1106 *driver, uint64_t now)
{
    if (driver == NULL)
        return;
    if (driver->waitUntil != 0 && now < driver->waitUntil)
        return;
    driver->waitUntil = 0;
    // Catches a fresh driver as well as a bring-down from any active state, so both pass through
    // the off command. The two off states are excluded, or the command would be repeated forever.
    if (!driver->broughtUp && driver->state != SH1106_STATE_SWITCH_OFF && driver->state != SH1106_STATE_OFF)
        driver->state = SH1106_STATE_SWITCH_OFF;
    switch (driver->state) {
    case SH1106_STATE_BRINGUP:
        if (driver->ready(driver->bridge) == 1)
            driver->state = SH1106_STATE_INITIALISE;
        break;
    case SH1106_STATE_INITIALISE:
        // This state takes two steps: the first sends and waits 100 ms, the second moves on.
        if (!driver->initSent) {
            SH1106_SendInitCommands(driver);
            driver->displayOn = 1;
            SH1106_FlipIfRequested(driver);
            driver->initSent = 1;
            driver->waitUntil = now + 100;
            break;
        }
        driver->initSent = 0;
        driver->state = SH1106_STATE_SETTLE;
        break;
    case SH1106_STATE_SETTLE:
        // SH1106_Update already accepts tiles during this second; only the next step, with its
        // flip and probes, is held back.
        driver->waitUntil = now + 1000;
        driver->state = SH1106_STATE_RUNNING;
        break;
    case SH1106_STATE_RUNNING:
        SH1106_FlipIfRequested(driver);
        SH1106_Probe(driver, now);
        break;
    case SH1106_STATE_SWITCH_OFF:
        SH1106_DisplayOff(driver);
        driver->state = SH1106_STATE_OFF;
        break;
    case SH1106_STATE_OFF:
        // Probing goes on while the display is off, so presence is still tracked.
        SH1106_Probe(driver, now);
        break;
    }
}

int SH1106_Bringup(SH1106 *driver)
{
    if (driver->broughtUp)
        return 0;
    driver->state = SH1106_STATE_BRINGUP;
    driver->broughtUp = 1;
    // Drops any pending wait and a half-finished initialisation, so the full command sequence is
    // sent again.
    driver->waitUntil = 0;
    driver->initSent = 0;
    return 1;
}

void SH1106_Bringdown(SH1106 *driver)
{
    driver->broughtUp = 0;
    driver->waitUntil = 0;
}

void SH1106_BringupNow(SH1106 *driver)
{
    SH1106_SendInitCommands(driver);
    driver->displayOn = 1;
    driver->broughtUp = 1;
    driver->waitUntil = 0;
    driver->state = SH1106_STATE_RUNNING;
}

void SH1106_ResetPresence(SH1106 *driver)
{
    driver->present = 0;
    driver->differing = 0;
    driver->probeOutstanding = 0;
}

void SH1106_DisplayOn(SH1106 *driver)
{
    if (SH1106_SendCommand(driver, 0xAF) == 0)
        driver->displayOn = 1;
}

void SH1106_DisplayOff(SH1106 *driver)
{
    if (SH1106_SendCommand(driver, 0xAE) == 0)
        driver->displayOn = 0;
}

void SH1106_FlipScreenVertically(SH1106 *driver)
{
    SH1106_SendCommand(driver, 0xA1);
    SH1106_SendCommand(driver, 0xC8);
    driver->flipped = 1;
}

void SH1106_ResetOrientation(SH1106 *driver)
{
    SH1106_SendCommand(driver, 0xA0);
    SH1106_SendCommand(driver, 0xC0);
}

void SH1106_MirrorScreen(SH1106 *driver)
{
    SH1106_SendCommand(driver, 0xA0);
    SH1106_SendCommand(driver, 0xC8);
}

void SH1106_InvertDisplay(SH1106 *driver) { SH1106_SendCommand(driver, 0xA7); }
void SH1106_NormalDisplay(SH1106 *driver) { SH1106_SendCommand(driver, 0xA6); }

void SH1106_SetContrast(SH1106 *driver, uint8_t contrast, uint8_t precharge, uint8_t comdetect)
{
    const uint8_t commands[] = {0xD9, precharge, 0x81, contrast, 0xDB, comdetect, 0xA4, 0xA6, 0xAF};
    for (uint8_t c : commands)
        SH1106_SendCommand(driver, c);
}

void SH1106_SetBrightness(SH1106 *driver, uint8_t level)
{
    int contrast = (int)(level * 1.171);
    // Keeps the top of the range within a byte: level 255 gives 298, less 43 is 255.
    if (level >= 128)
        contrast -= 43;
    SH1106_SetContrast(driver, (uint8_t)contrast, level == 0 ? 0 : 0xF1, (uint8_t)(level / 8));
}

int SH1106_Update(SH1106 *driver, const uint8_t *dirty, const uint8_t *frame)
{
    if (driver->ready(driver->bridge) != 1)
        return 1;
    if (driver->state != SH1106_STATE_SETTLE && driver->state != SH1106_STATE_RUNNING)
        return 2;
    for (int page = 0; page < 8; page++) {
        uint8_t pageSent = 0;
        for (int tile = 0; tile < 8; tile++) {
            // Only the exact value 1 counts as changed.
            if (dirty[page * 8 + tile] != 1)
                continue;
            if (!pageSent)
                SH1106_SendCommand(driver, (uint8_t)(0xB0 + page));
            pageSent = 1;
            /* 132 columns in the chip's RAM; the visible 128 start at 2. */
            SH1106_SendCommand(driver, 0x02);
            // Together with the low nibble 2 this selects column tile * 16 + 2: tile 3 sends 0x13
            // and starts at column 50.
            SH1106_SendCommand(driver, (uint8_t)(0x10 + tile));
            uint8_t data[17];
            data[0] = 0x40;
            memcpy(data + 1, frame + page * 128 + tile * 16, 16);
            driver->write(driver->bridge, driver->address, data, 17);
        }
    }
    return 0;
}

int SH1106_OnUpdate(const uint8_t *frame, const uint8_t *dirty, void *driver)
{
    return SH1106_Update((SH1106 *)driver, dirty, frame);
}

void SH1106_Dispose(SH1106 *driver)
{
    WAllocator_Free(driver);
}
