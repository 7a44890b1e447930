/* stands in until the cloud client is built */
/* Without a cloud client there is no temporary network to join, so the
 * enrolment session never opens. */
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"

#include "Libs/NLog/NLog.h"

static int EnrollCloud_Join(ComValue *networkId, void **network, wComSession **session)
{
    (void)networkId;
    *network = nullptr;
    *session = nullptr;
    NLOG_WRN("OwnerTrust", "EnrollSession: no cloud client / could not join the temporary network");
    return -3;
}

static void EnrollCloud_Leave(void **network)
{
    *network = nullptr;
}

const OwnerTrustEnrollNetwork g_OwnerTrustEnrollCloud = {EnrollCloud_Join, EnrollCloud_Leave};
