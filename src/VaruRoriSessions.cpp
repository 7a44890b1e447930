/* stands in until the core and home-network sessions are built */
/* Spawning works as it will, from whatever wCom session stands for the
 * core session; the program as built has none, so every spawn answers -2. */
#include "VaruRori.h"

#include "Libs/wCom/wComDevice.h"
#include "Libs/wCom/wComSession.h"

wComSession *g_VaruRori_CoreWComSession = nullptr;
wComDevice *g_VaruRori_CloudDevice = nullptr;

int VaruRori_SpawnSession(ComValue *channel, const char *utilizer, wComSession **out)
{
    if (!channel || channel->type == NONE)
        return -3;
    if (!g_VaruRori_CoreWComSession || !g_VaruRori_CoreWComSession->device)
        return -2;
    return wComSession_Spawn(g_VaruRori_CoreWComSession, utilizer, nullptr, channel, nullptr, out);
}

void VaruRori_UnSpawnSession(wComSession *session)
{
    if (!session)
        return;
    if (session->parent)
        wComSession_Unspawn(session->parent, session);
    else
        wComSession_Dispose(session);
}

wComDevice *VaruRori_GetCloudDevice(void)
{
    return g_VaruRori_CloudDevice;
}
