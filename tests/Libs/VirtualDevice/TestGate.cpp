/* The tests' ownership gate, its owner, and the core's session seams,
 * linked in place of the real ones. */
#include "VirtualTestSupport.h"

#include "Libs/Communication/ComMessage.h"

#include <string.h>

namespace vmtest {
int Gate::allowed = 0;
int Gate::revokedSet = 0;
uint8_t Gate::revoked[16];
int Gate::calls = 0;
wComSession *Gate::core = nullptr;
wComDevice *Gate::cloud = nullptr;
uint8_t Gate::owner[16];
ComKey *Gate::ownerKey = nullptr;
} // namespace vmtest

// With ownerKey unset no id counts as the owner, so both owner lookups below fail closed.
static int IsTestOwner(const uuid *id)
{
    return vmtest::Gate::ownerKey && id && memcmp(id->data, vmtest::Gate::owner, 16) == 0;
}

// The linker's wrap option expects the mangled C++ name behind the prefix; extern "C" keeps the
// compiler from mangling it again.
extern "C" int __wrap__Z22OwnerTrust_IsOwnerUuidPK4uuid(const uuid *id)
{
    return IsTestOwner(id);
}

extern "C" ComKey *__wrap__Z29OwnerTrust_GetPinnedSignerKeyPK4uuid(const uuid *id)
{
    return IsTestOwner(id) ? vmtest::Gate::ownerKey : nullptr;
}

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message, int32_t scope)
{
    using vmtest::Gate;
    // Refused calls are counted too, so an unchanged count shows that a message did not reach the
    // gate.
    Gate::calls++;
    // With allowed at 0, scope 0 passes and scope 1 is refused; -1 refuses scope 0 as well.
    if (!message || scope > Gate::allowed)
        return 0;
    // The revoked id is compared only when the message's signature was validated.
    if (Gate::revokedSet && message->cryptography.RSA_Validated && memcmp(message->signerId, Gate::revoked, 16) == 0)
        return 0;
    return 1;
}

extern "C" int __wrap__Z21VaruRori_SpawnSessionP8ComValuePKcPP11wComSession(ComValue *channel, const char *utilizer,
                                                                           wComSession **out)
{
    // The channel is checked before the core, so a bad channel gives -3 even when no core is set.
    if (!channel || channel->type == NONE)
        return -3;
    if (!vmtest::Gate::core || !vmtest::Gate::core->device)
        return -2;
    return wComSession_Spawn(vmtest::Gate::core, utilizer, nullptr, channel, nullptr, out);
}

extern "C" void __wrap__Z23VaruRori_UnSpawnSessionP11wComSession(wComSession *session)
{
    if (session && session->parent)
        wComSession_Unspawn(session->parent, session);
}

extern "C" wComDevice *__wrap__Z23VaruRori_GetCloudDevicev(void)
{
    return vmtest::Gate::cloud;
}
