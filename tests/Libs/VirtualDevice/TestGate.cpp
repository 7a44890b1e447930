/* The tests' ownership gate, linked in place of the real one. */
#include "VirtualTestSupport.h"

#include "Libs/Communication/ComMessage.h"

#include <string.h>

namespace vmtest {
int Gate::allowed = 0;
int Gate::revokedSet = 0;
uint8_t Gate::revoked[16];
int Gate::calls = 0;
} // namespace vmtest

extern "C" int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message, int32_t scope)
{
    using vmtest::Gate;
    Gate::calls++;
    if (!message || scope > Gate::allowed)
        return 0;
    if (Gate::revokedSet && message->cryptography.RSA_Validated && memcmp(message->signerId, Gate::revoked, 16) == 0)
        return 0;
    return 1;
}
