/* The board's three status LEDs, each on a GPIO output. A channel's mode
 * says what it shows; StatusLed_Work turns the modes into levels against
 * two shared blink clocks, so every LED blinking at the same rate blinks in
 * step. A line that cannot be opened leaves its LED dark. */
#pragma once

#include <stdint.h>

enum StatusLedMode {
    STATUSLED_OFF = 0,
    STATUSLED_ON = 1,
    STATUSLED_BLINK_SLOW = 2,       /* 500 ms on, 500 ms off */
    STATUSLED_BLINK_FAST = 3        /* 100 ms on, 100 ms off; any other mode: off */
};

constexpr int32_t STATUSLED_CHANNELS = 3;

typedef struct StatusLedChannel {
    int32_t gpio;
    int32_t fd;                     /* value file, -1 when unavailable */
    int32_t mode;
    int32_t level;                  /* last written, -1 when not yet */
    uint8_t writeFailureLogged;
} StatusLedChannel;

typedef struct StatusLedBlinkClock {
    uint64_t nextToggle;            /* monotonic ms */
    int32_t phase;                  /* 0 or 1 */
} StatusLedBlinkClock;

/* Exports, opens and darkens each channel; a channel that fails stays
 * unavailable. 0, or the first failure's code. */
int StatusLed_Initiate(int32_t gpio0, int32_t gpio1, int32_t gpio2);
/* Ignored before StatusLed_Initiate or for a channel outside 0..2. */
void StatusLed_Set(int32_t channel, int32_t mode);
void StatusLed_Work(uint64_t now);
void StatusLed_Dispose(void);
