/* The ownership gate and the core's session seams, linked in place of the
 * real ones: every request is allowed, sessions spawn from the rig's own
 * core session, and there is no cloud device. */
#include "LinkRig.h"

wComSession *g_LinkRigCore = nullptr;

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message, int32_t)
{
    return message ? 1 : 0;
}

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                           wComSession **out)
{
    if (!channel || channel->type == NONE)
        return -3;
    if (!g_LinkRigCore)
        return -2;
    return wComSession_Spawn(g_LinkRigCore, utilizer, nullptr, channel, nullptr, out);
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    if (session && session->parent)
        wComSession_Unspawn(session->parent, session);
}

extern "C" wComDevice *__wrap__Z23VaruRori_GetCloudDevicev(void) { return nullptr; }
