/* This file stands in until the device endpoint is built: no sessions, no
 * segments and no device requests; the device passes traffic to its upper
 * record. */
#include "Libs/wCom/wComDevice.h"

#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

int wComDevice_Initialize(wComDevice *device, struct wComTransport *transport, ComValue *deviceId, ComValue *networkId)
{
    if (!device)
        return -1;
    memset(device, 0, sizeof(*device));
    device->transport = transport;
    if (networkId)
        device->networkId = *networkId;
    if (deviceId && deviceId->type != NONE) {
        device->deviceId = *deviceId;
    } else {
        ComValue_Randomize(&device->deviceId, UUID);
        device->deviceId.length = 16;
    }
    device->answersDeviceRequests = 1;
    LinkedList_Initialize(&device->sessions);
    LinkedList_Initialize(&device->receivers);
    LinkedList_Initialize(&device->senders);
    return 0;
}

int wComDevice_InitializePtr(struct wComTransport *transport, ComValue *deviceId, ComValue *networkId, wComDevice **out)
{
    if (!out)
        return -2;
    wComDevice *device = (wComDevice *)WAllocator_Alloc(sizeof(wComDevice));
    if (!device)
        return -1;
    if (wComDevice_Initialize(device, transport, deviceId, networkId) != 0) {
        WAllocator_Free(device);
        return -2;
    }
    *out = device;
    return 0;
}

void wComDevice_Dispose(wComDevice *device)
{
    if (device)
        device->removed = 1;
}

void wComDevice_Cleanup(wComDevice *device)
{
    if (!device)
        return;
    LinkedList_Clear(&device->sessions);
    LinkedList_Clear(&device->receivers);
    LinkedList_Clear(&device->senders);
    device->sessionCursor = NULL;
    device->removed = 0;
}

void wComDevice_DisposePtr(wComDevice **device)
{
    if (!device || !*device)
        return;
    wComDevice_Cleanup(*device);
    LinkedList_Dispose(&(*device)->sessions);
    LinkedList_Dispose(&(*device)->receivers);
    LinkedList_Dispose(&(*device)->senders);
    WAllocator_Free(*device);
    *device = NULL;
}

void wComDevice_Work(wComDevice *device, uint64_t now)
{
    (void)device;
    (void)now;
}

int wComDevice_NextMessage(wComDevice *device, ComMessage *out, uint64_t now)
{
    if (!device || !device->upper.NextMessage)
        return 0;
    if (device->upper.NextMessage(device->upper.context, out, now) != 1)
        return 0;
    out->src = device->deviceId;
    out->network = device->networkId;
    return 1;
}

int wComDevice_MessageReceived(wComDevice *device, ComMessage *message, uint64_t now)
{
    if (!device || !message || !device->upper.MessageReceived)
        return 0;
    /* Service traffic belongs to sessions and device requests only. */
    if (message->type >= ComMessage_Type_Service && message->type <= ComMessage_Type_ConfirmServiceResponse)
        return 0;
    return device->upper.MessageReceived(device->upper.context, message, now);
}
