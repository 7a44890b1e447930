/*
 * Drives the LEDs from one static table of channels and two static blink clocks.
 * StatusLed_Initiate opens the lines, StatusLed_Set only records a mode, and StatusLed_Work,
 * called repeatedly with the current time, writes a line when its wanted level differs from the
 * remembered one. StatusLed_Dispose darkens and closes the lines, after which StatusLed_Initiate
 * may run again.
 */
#include "Libs/Linux/StatusLed.h"

#include "Libs/Linux/SysfsGpio.h"
#include "Libs/NLog/NLog.h"

static const char *const TAG = "StatusLed";

static const uint64_t SLOW_PHASE_MS = 500;
static const uint64_t FAST_PHASE_MS = 100;

static StatusLedChannel s_Channels[STATUSLED_CHANNELS];
static StatusLedBlinkClock s_Slow;
static StatusLedBlinkClock s_Fast;
static uint8_t s_Initiated;

// With nextToggle at 0 the next StatusLed_Work flips both phases to 1, so blinking begins with the
// lit half.
static void StatusLed_ResetClocks(void)
{
    s_Slow.nextToggle = 0;
    s_Slow.phase = 0;
    s_Fast.nextToggle = 0;
    s_Fast.phase = 0;
}

static int StatusLed_OpenChannel(StatusLedChannel *channel)
{
    int result = SysfsGpio_Export(channel->gpio, 1, 0);
    if (result != 0)
        return result;
    int fd = SysfsGpio_Open(channel->gpio);
    if (fd < 0)
        return fd;
    // Stored only once both steps have succeeded; otherwise fd keeps the -1 from
    // StatusLed_Initiate, which makes later passes skip the channel.
    channel->fd = fd;
    SysfsGpio_Write(fd, 0);
    channel->level = 0;
    return 0;
}

int StatusLed_Initiate(int32_t gpio0, int32_t gpio1, int32_t gpio2)
{
    // Closes the descriptors of an earlier start, which the loop below would overwrite.
    if (s_Initiated)
        StatusLed_Dispose();
    const int32_t gpios[STATUSLED_CHANNELS] = {gpio0, gpio1, gpio2};
    int firstFailure = 0;
    for (int32_t i = 0; i < STATUSLED_CHANNELS; i++) {
        StatusLedChannel *channel = &s_Channels[i];
        channel->gpio = gpios[i];
        channel->fd = -1;
        channel->mode = STATUSLED_OFF;
        channel->level = -1;
        channel->writeFailureLogged = 0;
        int result = StatusLed_OpenChannel(channel);
        if (result != 0) {
            NLOG_ERR(TAG, "channel %d (gpio%d) unavailable: %d", (int)i, (int)channel->gpio, result);
            if (firstFailure == 0)
                firstFailure = result;
        }
    }
    StatusLed_ResetClocks();
    // Set even after a failure, so the channels that did open keep working.
    s_Initiated = 1;
    return firstFailure;
}

void StatusLed_Set(int32_t channel, int32_t mode)
{
    if (!s_Initiated || channel < 0 || channel >= STATUSLED_CHANNELS)
        return;
    StatusLedChannel *led = &s_Channels[channel];
    if (led->mode == mode)
        return;
    led->mode = mode;
    // Matches neither 0 nor 1, so the next StatusLed_Work writes the line whatever it showed
    // before.
    led->level = -1;
}

// Counts the next phase from the pass that toggles, so a late pass flips once and does not catch
// up. With a 500 ms phase, a flip at 1000 makes the next due at 1500; if the pass comes at 1520,
// the one after is due at 2020.
static void StatusLed_Advance(StatusLedBlinkClock *clock, uint64_t now, uint64_t phaseMs)
{
    if (now < clock->nextToggle)
        return;
    clock->phase = !clock->phase;
    clock->nextToggle = now + phaseMs;
}

static int32_t StatusLed_Wanted(const StatusLedChannel *channel)
{
    switch (channel->mode) {
    case STATUSLED_ON:
        return 1;
    case STATUSLED_BLINK_SLOW:
        return s_Slow.phase;
    case STATUSLED_BLINK_FAST:
        return s_Fast.phase;
    default:
        return 0;
    }
}

void StatusLed_Work(uint64_t now)
{
    if (!s_Initiated)
        return;
    // Both clocks run even when no LED blinks, so a channel switched to blinking joins the phase
    // in progress.
    StatusLed_Advance(&s_Slow, now, SLOW_PHASE_MS);
    StatusLed_Advance(&s_Fast, now, FAST_PHASE_MS);
    for (int32_t i = 0; i < STATUSLED_CHANNELS; i++) {
        StatusLedChannel *channel = &s_Channels[i];
        if (channel->fd < 0)
            continue;
        int32_t wanted = StatusLed_Wanted(channel);
        if (wanted == channel->level)
            continue;
        /* Remembered even when the write fails, so a dead line is not
         * rewritten on every pass. */
        channel->level = wanted;
        int result = SysfsGpio_Write(channel->fd, wanted);
        if (result != 0 && !channel->writeFailureLogged) {
            channel->writeFailureLogged = 1;
            NLOG_ERR(TAG, "gpio%d: write failed (%d); further failures on this channel are silenced",
                     (int)channel->gpio, result);
        }
    }
}

void StatusLed_Dispose(void)
{
    /* Before StatusLed_Initiate the channels hold no descriptors at all
     * (zeroed storage would name standard input). */
    if (!s_Initiated)
        return;
    for (int32_t i = 0; i < STATUSLED_CHANNELS; i++) {
        StatusLedChannel *channel = &s_Channels[i];
        if (channel->fd >= 0) {
            // Written before closing, because a sysfs line keeps its last level when its value
            // file is closed.
            SysfsGpio_Write(channel->fd, 0);
            SysfsGpio_Close(channel->fd);
        }
        channel->fd = -1;
        channel->mode = STATUSLED_OFF;
        channel->level = -1;
    }
    StatusLed_ResetClocks();
    s_Initiated = 0;
}
