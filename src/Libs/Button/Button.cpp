/*
 * Turns a polled GPIO level into series of presses and hands each finished series to the attached
 * callbacks. A Button_Work pass samples the line, runs the sample through the debouncer and then
 * reports if the button has been released for long enough. The debouncer counts presses and keeps
 * the timing fields, and Button_Work clears the count once the callbacks have run. A record must
 * be initiated before it is used, and disposing it leaves it without a line or subscribers.
 */
#include "Libs/Button/Button.h"

#include "Libs/Linux/SysfsGpio.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

static const char *const TAG = "Button";

/* A level must hold for more than this to count, so contact bounce and
 * short glitches on the line never make a press. */
static const uint64_t DEBOUNCE_MS = 50;

Button *g_Button;

int Button_Initiate(Button *button, int32_t gpio, uint64_t releaseTimeout)
{
    if (!button)
        return -1;
    // Meant for a fresh or disposed record: clearing it forgets any descriptor and subscribers it
    // held without releasing them.
    memset(button, 0, sizeof(*button));
    button->gpio = gpio;
    button->releaseTimeout = releaseTimeout;
    // 0 is a valid descriptor, so the zeroed field cannot stand for "no line".
    button->fd = -1;
    LinkedList_Initialize(&button->subscribers);
    return 0;
}

int Button_InitiateLinux(Button *button, int32_t gpio, uint64_t releaseTimeout, uint8_t activeLow)
{
    if (Button_Initiate(button, gpio, releaseTimeout) != 0)
        return -1;
    button->activeLow = activeLow ? 1 : 0;
    int result = SysfsGpio_Export(gpio, 0, button->activeLow);
    if (result != 0) {
        NLOG_ERR(TAG, "Button_InitiateLinux: gpio%d export failed (%i); the button will never fire", (int)gpio, result);
        return -1;
    }
    int fd = SysfsGpio_Open(gpio);
    if (fd < 0) {
        NLOG_ERR(TAG, "Button_InitiateLinux: gpio%d open failed (%i); the button will never fire", (int)gpio, fd);
        return -1;
    }
    // Stored only after both steps succeed. After a failure fd is still -1, which Button_Work
    // takes as a released button.
    button->fd = fd;
    return 0;
}

int Button_InitiatePtr(Button **button, int32_t gpio, uint64_t releaseTimeout)
{
    if (!button)
        return -2;
    Button *created = (Button *)WAllocator_Alloc(sizeof(Button));
    if (!created)
        return -1;
    int result = Button_Initiate(created, gpio, releaseTimeout);
    if (result != 0) {
        NLOG_ERR(TAG, "Button_InitiatePtr: Button_Initiate failed: %i", result);
        WAllocator_Free(created);
        return -2;
    }
    *button = created;
    return 0;
}

int Button_InitiateGlobal(int32_t gpio, uint64_t releaseTimeout)
{
    // An existing button keeps its own gpio and time-out; the arguments are ignored.
    if (g_Button)
        return 1;
    return Button_InitiatePtr(&g_Button, gpio, releaseTimeout);
}

int Button_Attach(Button *button, ButtonCallback callback, void *context)
{
    if (!button || !callback)
        return -1;
    ButtonSubscriber *subscriber = (ButtonSubscriber *)WAllocator_Alloc(sizeof(ButtonSubscriber));
    if (!subscriber)
        return -2;
    subscriber->context = context;
    subscriber->callback = callback;
    // The list holds just the pointer, so the record belongs to the button until Detach or Dispose
    // frees it. Attaching the same pair twice makes two records and two calls per report.
    if (LinkedList_AddLast(&button->subscribers, subscriber) != 0) {
        WAllocator_Free(subscriber);
        return -2;
    }
    return 0;
}

void Button_Detach(Button *button, ButtonCallback callback, void *context)
{
    if (!button)
        return;
    for (LinkedListNode *node = button->subscribers.head; node; node = node->next) {
        ButtonSubscriber *subscriber = (ButtonSubscriber *)node->data;
        if (subscriber->callback == callback && subscriber->context == context) {
            // The loop ends right after the removal, so it never steps on from a node that has
            // been taken out.
            LinkedList_Remove(&button->subscribers, subscriber);
            WAllocator_Free(subscriber);
            return;
        }
    }
}

static void Button_Report(Button *button)
{
    /* The next node is taken first so that a subscriber may detach itself. */
    LinkedListNode *next;
    for (LinkedListNode *node = button->subscribers.head; node; node = next) {
        next = node->next;
        ButtonSubscriber *subscriber = (ButtonSubscriber *)node->data;
        subscriber->callback(subscriber->context, button->presses, button->firstPress);
    }
}

static void Button_Debounce(Button *button, uint64_t now)
{
    // The first test keeps the unsigned subtraction from wrapping if now is behind the last
    // change. With a change at 1000, a pass at 1050 is still too early and one at 1051 accepts the
    // level.
    if (now < button->lastRawChange || now - button->lastRawChange <= DEBOUNCE_MS)
        return;
    if (button->rawLevel == button->debouncedLevel)
        return;
    button->debouncedLevel = button->rawLevel;
    if (button->debouncedLevel) {
        button->presses++;
        // Only the first press of a series is timed; later ones just raise the count.
        if (button->presses == 1)
            button->firstPress = now;
        return;
    }
    // Turns the start time into a duration. Both edges are accepted late by about the same
    // debounce delay, so it cancels out: accepted at 1051 and released at 1351 gives 300 ms.
    if (button->presses == 1)
        button->firstPress = now - button->firstPress;
    // Each further release restarts the wait, so a series ends only after a full time-out without
    // a press.
    button->releasedAt = now;
    button->reportPending = 1;
}

void Button_Work(Button *button, uint64_t now)
{
    if (!button)
        return;
    /* A failed read counts as released. */
    uint8_t raw = (button->fd >= 0 && SysfsGpio_Read(button->fd) == 1) ? 1 : 0;
    // Any flicker restarts the debounce period, since the time of the last raw change is what
    // Button_Debounce measures from.
    if (raw != button->rawLevel) {
        button->rawLevel = raw;
        button->lastRawChange = now;
    }

    Button_Debounce(button, now);

    // A press that is held blocks the report, so it joins the running series. With a time-out of 0
    // the report goes out in the same pass that accepts the release.
    if (button->reportPending && !button->debouncedLevel && now >= button->releasedAt &&
        now - button->releasedAt >= button->releaseTimeout) {
        button->reportPending = 0;
        Button_Report(button);
        // Cleared after the callbacks because Button_Report reads the count; the next press then
        // starts a new series at 1.
        button->presses = 0;
        button->liveHold = 0;
    }

    // firstPress is still a start time here, as the first press has not been released yet.
    if (button->debouncedLevel && button->presses == 1)
        button->liveHold = now - button->firstPress;
}

void Button_Dispose(Button *button)
{
    if (!button)
        return;
    SysfsGpio_Close(button->fd);
    ButtonSubscriber *subscriber;
    while ((subscriber = (ButtonSubscriber *)LinkedList_RemoveFirst(&button->subscribers)) != NULL)
        WAllocator_Free(subscriber);
    LinkedList_Dispose(&button->subscribers);
    // Ends in the state of a button without a line, so a later Button_Work reads "released" and
    // has nobody to call.
    memset(button, 0, sizeof(*button));
    button->gpio = -1;
    button->fd = -1;
}

void Button_DisposePtr(Button **button)
{
    if (!button || !*button)
        return;
    Button_Dispose(*button);
    WAllocator_Free(*button);
    *button = NULL;
}

void Button_DisposeGlobal(void)
{
    Button_DisposePtr(&g_Button);
}
