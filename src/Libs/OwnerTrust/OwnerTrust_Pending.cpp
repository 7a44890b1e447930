/* stands in until share grants and certificate sync are built */
/* Until then no share grant exists (so none
 * authorizes anyone), no owner certificate is fetched: the least the controller can do on their behalf. */
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Share.h"

void OwnerTrust_Share_Invalidate(void)
{
}

void OwnerTrust_Share_NotifyChange(void)
{
}

int OwnerTrust_Share_ResolveForAuthorize(const uuid *signer, int32_t scope)
{
    (void)signer;
    (void)scope;
    return 0;
}

int OwnerTrust_Share_RecipientHasLiveGrant(const uuid *id)
{
    (void)id;
    return 0;
}

int OwnerTrust_Share_Initialize(void)
{
    return -1;
}

int OwnerTrust_Share_GetVerifiedMailList(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = 0;
    return 0;
}

int OwnerTrust_CloudSync_BootVerify(void)
{
    return 0;
}

int OwnerTrust_CloudSync_Work(uint64_t now)
{
    (void)now;
    return 0;
}

int32_t OwnerTrust_CloudSync_GetDeniedCerts(void)
{
    return 0;
}
