/* The temporary enrolment network on the cloud client: found among its
 * networks or made, the session opened on its device, and the whole
 * network removed again when the session closes; it is up while the cloud
 * link is. */
#include "Libs/OwnerTrust/OwnerTrust_EnrollSession.h"

#include "Libs/NLog/NLog.h"
#include "Libs/wCom/Client/CloudClient.h"

#include <stdio.h>

static const char *TAG = "OwnerTrust";

static int EnrollCloud_Join(ComValue *networkId, void **network, wComSession **session)
{
    *network = NULL;
    *session = NULL;
    CloudClientNetwork *joined = NULL;
    if (!g_CloudClient || (CloudClient_GetNetwork(g_CloudClient, networkId, &joined) != 0 &&
                           CloudClient_NewNetwork(g_CloudClient, networkId, &joined) != 0) || !joined) {
        NLOG_WRN(TAG, "EnrollSession: no cloud client / could not join the temporary network");
        return -3;
    }
    ComValue function, channel;
    CloudClientSession *opened = NULL;
    if (ComValue_Parse("STRING(OwnerTrust)", &function) <= 0 || ComValue_Parse("UI8(0)", &channel) <= 0 ||
        CloudClientNetwork_OpenSession(joined, &function, &channel, NULL, &opened) != 0 || !opened ||
        !opened->session) {
        CloudClient_RemoveNetwork(g_CloudClient, &joined);
        return -4;
    }
    *network = joined;
    *session = opened->session;
    return 0;
}

/* Removing the network disposes its sessions. */
static void EnrollCloud_Leave(void **network)
{
    CloudClientNetwork *joined = (CloudClientNetwork *)*network;
    if (joined && g_CloudClient)
        CloudClient_RemoveNetwork(g_CloudClient, &joined);
    *network = NULL;
}

/* The network travels on the cloud client's link to the router: while that
 * link is down (and being reconnected) no app reaches the session. */
static int EnrollCloud_Up(void *network)
{
    (void)network;
    return g_CloudClient && g_CloudClient->linkUpSince != 0;
}

const OwnerTrustEnrollNetwork g_OwnerTrustEnrollCloud = {EnrollCloud_Join, EnrollCloud_Leave, EnrollCloud_Up};
