/* stands in until the point exchange between controllers is built */
/* Until then no value leaves the controller and none arrives: sends are
 * refused as without an instance, and no remote source ever has a value. */
#include "Libs/VirtualDevice/RemotePoints.h"

int RemotePoints_Initialize(struct wComSession *session)
{
    return session ? 0 : -1;
}

void RemotePoints_Dispose(void) {}

void RemotePoints_Work(uint64_t now)
{
    (void)now;
}

void RemotePoints_NotifyLocalChange(void) {}

int RemotePoints_Send(const char *pointId, const ComValue *value)
{
    return pointId && value ? -2 : -1;
}

int RemotePoints_GetCached(const char *pointId, ComValue *out)
{
    return pointId && out ? -100 : -1;
}
