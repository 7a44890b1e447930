/*
 * Builds a core session on a real controller node and, through the linker's --wrap naming, puts in
 * spawn and unspawn functions that hang client sessions under it as children.
 */
#include "CoreSeams.h"

#include "../wCom/wComSessionTestSupport.h"

wComSession *g_TestCore;

TestCore::TestCore() : node(new sessiontest::Node)
{
    node->Open(sessiontest::ID_ANSWER);
    ComValue core = sessiontest::Value("STRING(Core)"), client = sessiontest::UuidValue(sessiontest::ID_ASKER);
    EXPECT_EQ(wComDevice_CreateSession(node->device, nullptr, &core, &core, &client, &session), 0);
    g_TestCore = session;
}

TestCore::~TestCore()
{
    // Cleared before the session is destroyed, so a spawn from here on gets -2 instead of a parent
    // that is going away.
    g_TestCore = nullptr;
    wComDevice_DestroySession(node->device, session);
    delete node;
}

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                           wComSession **out)
{
    if (!g_TestCore)
        return -2;
    return wComSession_Spawn(g_TestCore, utilizer, nullptr, channel, nullptr, out) == 0 ? 0 : -1;
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    if (session && session->parent)
        wComSession_Unspawn(session->parent, session);
}
