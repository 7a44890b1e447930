/* The live-line list and the forwarding upper record of the network
 * blocks (CommunicationBlocks.h). A program holds a handful of lines, so a
 * plain list is searched. */
#include "Libs/LinkedList/LinkedList.h"
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"

#include <string.h>

// The list holds only addresses of records that sit inside their blocks' instances, so a block
// must unregister its record before it frees the instance.
static LinkedList s_LiveLines;

int NetworkLine_Register(NetworkLine *line)
{
    return LinkedList_AddLast(&s_LiveLines, line) == 0 ? 0 : -1;
}

void NetworkLine_Unregister(NetworkLine *line)
{
    LinkedList_Remove(&s_LiveLines, line);
}

// Null counts as not live. Callers ask this before they read a record kept from earlier, because
// its block may have been disposed since.
int NetworkLine_IsLive(const NetworkLine *line)
{
    return line && LinkedList_IndexOf(&s_LiveLines, (void *)line) >= 0;
}

// The upper record is looked up at each call, so a layer that attaches or clears itself later
// takes effect at once. With no handler set the answer is 0.
static int NetworkLine_NextMessage(void *context, ComMessage *message, uint64_t now)
{
    const wComUpperLayer *upper = &((NetworkLine *)context)->upper;
    return upper->NextMessage ? upper->NextMessage(upper->context, message, now) : 0;
}

static int NetworkLine_MessageReceived(void *context, ComMessage *message, uint64_t now)
{
    const wComUpperLayer *upper = &((NetworkLine *)context)->upper;
    return upper->MessageReceived ? upper->MessageReceived(upper->context, message, now) : 0;
}

static int NetworkLine_Hook(void *context, ComMessage *message, uint64_t now)
{
    const wComUpperLayer *upper = &((NetworkLine *)context)->upper;
    return upper->Hook ? upper->Hook(upper->context, message, now) : 0;
}

// The line itself becomes the context, which the three forwarders cast back.
wComUpperLayer NetworkLine_ForwardUpper(NetworkLine *line)
{
    return {line, NetworkLine_NextMessage, NetworkLine_MessageReceived, NetworkLine_Hook};
}

// Returns 1 with the address set, or 0 with it untouched when kind and name don't both match.
int NetworkLine_GetOutput(NetworkLine *line, uint8_t *error, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_NETWORK_LINE) == 0 && strcmp(name, "Network") == 0)
        *address = line;
    else if (strcmp(kind, LOGICBLOCK_KIND_BOOL) == 0 && strcmp(name, "Error") == 0)
        *address = error;
    else
        return 0;
    return 1;
}
