/* Ownership's verdict and the core session, as a test sets them. A test
 * program that includes this header in one of its sources links with
 *   -Wl,--wrap=_Z27OwnerTrust_AuthorizeMessageP10ComMessagei
 *   -Wl,--wrap=_Z23VaruRori_GetCoreSessionv
 * so that every authorization asks grantedScope and every spawn from the
 * core session uses the session the test made on a stack of its own. */
#pragma once

#include "Libs/Communication/ComMessage.h"
#include "Libs/wCom/wComSession.h"

#include <stdint.h>

namespace coresession {

/* The highest scope a sender is granted: -1 nothing, 0 ordinary access,
 * 1 owner level. Every call is counted by the scope asked. */
inline int grantedScope = 0;
inline int asked[2] = {0, 0};
inline wComSession *core = nullptr;

/* Restores the defaults at the end of a test. */
struct Reset {
    ~Reset()
    {
        grantedScope = 0;
        asked[0] = asked[1] = 0;
        core = nullptr;
    }
};

} // namespace coresession

/* Weak, so that every source of a test program may include the header. */
extern "C" __attribute__((weak)) int __wrap__Z27OwnerTrust_AuthorizeMessageP10ComMessagei(ComMessage *message,
                                                                                            int32_t scope)
{
    if (!message || scope < 0 || scope > 1)
        return 0;
    coresession::asked[scope]++;
    return coresession::grantedScope >= scope ? 1 : 0;
}

extern "C" __attribute__((weak)) wComSession *__wrap__Z23VaruRori_GetCoreSessionv(void)
{
    return coresession::core;
}
