/* The seams of the service tests: every request is allowed, sessions spawn
 * from the rig's own core session, the cloud device is the test's, and the
 * panel's input functions record what reaches them. */
#include "../Link/LinkRig.h"
#include "ServiceRig.h"

wComSession *g_LinkRigCore = nullptr;
wComDevice *g_ServiceRigCloud = nullptr;
std::vector<std::string> g_PanelInputs;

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

extern "C" wComDevice *__wrap__Z23VaruRori_GetCloudDevicev(void) { return g_ServiceRigCloud; }

extern "C" void __wrap__Z20OledService_OnRotaryi(int32_t steps) { g_PanelInputs.push_back("rotary " + std::to_string(steps)); }
extern "C" void __wrap__Z24OledService_OnButtonDownm(uint64_t) { g_PanelInputs.push_back("down"); }
extern "C" void __wrap__Z24OledService_OnButtonDowny(uint64_t) { g_PanelInputs.push_back("down"); }
extern "C" void __wrap__Z22OledService_OnButtonUpm(uint64_t) { g_PanelInputs.push_back("up"); }
extern "C" void __wrap__Z22OledService_OnButtonUpy(uint64_t) { g_PanelInputs.push_back("up"); }
