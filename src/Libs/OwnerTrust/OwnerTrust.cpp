/* stands in until ownership and trust is built */
/* Until then the controller has no owner and grants nothing: every request
 * is refused, no key is pinned, no certificate passes and the claim window
 * never opens, so nothing can act on the controller's behalf. */
#include "Libs/OwnerTrust/OwnerTrust.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "OwnerTrust";

int OwnerTrust_AuthorizeMessage(struct ComMessage *message, int32_t scope)
{
    (void)message;
    (void)scope;
    return 0;
}

int OwnerTrust_IsOwnerUuid(const struct uuid *id)
{
    (void)id;
    return 0;
}

struct ComKey *OwnerTrust_GetPinnedSignerKey(const struct uuid *id)
{
    (void)id;
    return NULL;
}

int OwnerTrust_Key_IsOwnerType(uint8_t keyType)
{
    return keyType == OWNERTRUST_KEY_OWNER || keyType == OWNERTRUST_KEY_ACCOUNT || keyType == OWNERTRUST_KEY_TEAM;
}

int OwnerTrust_VerifyOwnerCert(struct ComPublicKey *record)
{
    (void)record;
    return -1;
}

int OwnerTrust_Share_RecipientHasLiveGrant(const struct uuid *id)
{
    (void)id;
    return 0;
}

int OwnerTrust_Initialize(void)
{
    NLOG_WRN(TAG, "Ownership is not available in this build: the controller stays unowned and refuses every request");
    return 0;
}

int OwnerTrust_CloudSync_BootVerify(void)
{
    return 0;
}

int OwnerTrust_Attest_Initialize(void)
{
    return 0;
}

int OwnerTrust_Factory_Initialize(void)
{
    return 0;
}

int OwnerTrust_Share_Initialize(void)
{
    return -1;
}

uint64_t OwnerTrust_Work(uint64_t now)
{
    (void)now;
    return 0;
}

int OwnerTrust_CloudSync_Work(uint64_t now)
{
    (void)now;
    return 0;
}

int OwnerTrust_UM_Work(uint64_t now)
{
    (void)now;
    return 0;
}

void OwnerTrust_UM_ButtonTrampoline(void *context, int32_t presses, uint64_t holdMs)
{
    (void)context;
    (void)presses;
    (void)holdMs;
}

int32_t OwnerTrust_GetState(void)
{
    return OWNERTRUST_STATE_UNOWNED;
}

int OwnerTrust_GetOwnerId(struct uuid *out)
{
    (void)out;
    return -1;
}

int32_t OwnerTrust_OwnerCount(void)
{
    return 0;
}

int OwnerTrust_GetOwner(int32_t index, OwnerTrustOwnerInfo *out)
{
    (void)index;
    (void)out;
    return -1;
}

int OwnerTrust_GetOwnerCert(struct ComPublicKey *out)
{
    (void)out;
    return -1;
}

uint32_t OwnerTrust_Module_Capabilities(void)
{
    return 0;
}

int32_t OwnerTrust_CloudSync_GetDeniedCerts(void)
{
    return 0;
}

const char *OwnerTrust_GetRights(const char **text, uint32_t *length)
{
    if (text)
        *text = NULL;
    if (length)
        *length = 0;
    return NULL;
}

int OwnerTrust_Rights_SetString(const char *text)
{
    (void)text;
    return -3;
}

int OwnerTrust_Share_GetVerifiedMailList(char *buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = 0;
    return 0;
}
