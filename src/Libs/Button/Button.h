/* The push button: a debounced GPIO input that counts presses and reports
 * a series of them once the button has stayed released for the release
 * time-out. Subscribers get the number of presses and how long the first
 * press was held.
 *
 * A level must hold for more than 50 ms to count. Button_Work is called
 * once per main-loop pass with the monotonic time and reads no clock. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"

typedef void (*ButtonCallback)(void *context, int32_t presses, uint64_t holdMs);

typedef struct ButtonSubscriber {
    void *context;
    ButtonCallback callback;
} ButtonSubscriber;

typedef struct Button {
    int32_t gpio;                   /* -1 after dispose */
    int32_t presses;                /* in the current series */
    uint64_t firstPress;            /* held: its start; released: its duration */
    uint64_t lastRawChange;
    uint64_t releasedAt;
    uint64_t releaseTimeout;
    uint64_t liveHold;              /* while the first press is held; 0 after a report */
    uint8_t rawLevel;
    uint8_t debouncedLevel;
    uint8_t reportPending;
    int32_t fd;                     /* value file, -1 when none */
    uint8_t activeLow;              /* inverted by sysfs */
    LinkedList subscribers;         /* of ButtonSubscriber, called in order of attachment */
} Button;

extern Button *g_Button;

int Button_Initiate(Button *button, int32_t gpio, uint64_t releaseTimeout);     /* 0 */
/* 0; -1 export or open failed (logged; the button then never fires). */
int Button_InitiateLinux(Button *button, int32_t gpio, uint64_t releaseTimeout, uint8_t activeLow);
/* A record of its own, without a line: 0; -1 no memory, -2 initiation failed. */
int Button_InitiatePtr(Button **button, int32_t gpio, uint64_t releaseTimeout);
int Button_InitiateGlobal(int32_t gpio, uint64_t releaseTimeout);   /* as Ptr; 1 g_Button exists already */

int Button_Attach(Button *button, ButtonCallback callback, void *context);  /* 0; -1 null callback, -2 no memory */
void Button_Detach(Button *button, ButtonCallback callback, void *context); /* first match only */

void Button_Work(Button *button, uint64_t now);

void Button_Dispose(Button *button);
void Button_DisposePtr(Button **button);            /* also frees the record and clears the pointer */
void Button_DisposeGlobal(void);
