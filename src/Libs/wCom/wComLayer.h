/* The two records that join the layers of a wCom stack (links, network,
 * transport, devices, the message bus, UDP endpoints, the logic engine's
 * network blocks). A layer calls the one above it through a
 * wComUpperLayer and asks the one below it for room through a
 * wComLowerLayer; the owner of the stack writes both records directly.
 * An empty function slot means "nobody there". */
#pragma once

#include <stdint.h>

struct ComMessage;

/* Fills message with the next outgoing message; 1 when it produced one. */
typedef int (*wComUpperLayer_NextMessageFunc)(void *context, struct ComMessage *message, uint64_t now);
/* Offers a received message; 1 when it was taken. The message is valid only
 * during the call. */
typedef int (*wComUpperLayer_MessageReceivedFunc)(void *context, struct ComMessage *message, uint64_t now);
/* The fourth slot, used by sessions; no layer of the stack calls it. */
typedef int (*wComUpperLayer_HookFunc)(void *context, struct ComMessage *message, uint64_t now);

typedef struct wComUpperLayer {
    void *context;
    wComUpperLayer_NextMessageFunc NextMessage;
    wComUpperLayer_MessageReceivedFunc MessageReceived;
    wComUpperLayer_HookFunc Hook;
} wComUpperLayer;

/* Largest body the layer below can carry for this message. */
typedef int (*wComLowerLayer_GetMaxSizeFunc)(void *context, struct ComMessage *message);

typedef struct wComLowerLayer {
    void *context;
    wComLowerLayer_GetMaxSizeFunc GetMaxSize;
} wComLowerLayer;

/* What a layer answers for an empty lower record: the largest frame body. */
constexpr int wComLowerLayer_DEFAULT_MAX_SIZE = 500;

/* The lower record's answer, or 500 when it is empty. */
inline int wComLowerLayer_GetMaxSize(const wComLowerLayer *lower, struct ComMessage *message)
{
    if (lower == nullptr || lower->GetMaxSize == nullptr)
        return wComLowerLayer_DEFAULT_MAX_SIZE;
    return lower->GetMaxSize(lower->context, message);
}
