/* Ownership's answers for the tests of the top level: the verdict and the
 * core session from CoreSessionFake.h, the owner data from g_Owners. */
#include "OwnerFake.h"

#include "AllocWrap.h"
#include "CoreSessionFake.h"
#include "Libs/Communication/ComPublicKey.h"

#include <stdio.h>
#include <string.h>

// Shared by all the wrappers below and kept between tests, so a test has to set what it relies on.
OwnerFake g_Owners;

// The linker's wrap option sends calls here by the mangled name; a changed signature changes that
// name.
extern "C" int32_t __wrap__Z19OwnerTrust_GetStatev(void)
{
    return g_Owners.state;
}

extern "C" int32_t __wrap__Z21OwnerTrust_OwnerCountv(void)
{
    return (int32_t)g_Owners.list.size();
}

extern "C" int __wrap__Z19OwnerTrust_GetOwneriP19OwnerTrustOwnerInfo(int32_t index, OwnerTrustOwnerInfo *out)
{
    if (index < 0 || index >= (int32_t)g_Owners.list.size() || !out)
        return -1;
    *out = g_Owners.list[index];
    return 0;
}

extern "C" int __wrap__Z21OwnerTrust_GetOwnerIdP4uuid(uuid *out)
{
    if (g_Owners.list.empty())
        return -1;
    *out = g_Owners.list[0].uuid;
    return 0;
}

// The length includes the closing zero: "abc" gives 4. Without rights, text and length stay
// untouched. The pointer holds until rights changes.
extern "C" const char *__wrap__Z20OwnerTrust_GetRightsPPKcPj(const char **text, uint32_t *length)
{
    if (g_Owners.rights.empty())
        return nullptr;
    if (text)
        *text = g_Owners.rights.c_str();
    if (length)
        *length = (uint32_t)g_Owners.rights.size() + 1;
    return g_Owners.rights.c_str();
}

extern "C" int __wrap__Z27OwnerTrust_Rights_SetStringPKc(const char *text)
{
    // A refused text leaves the old rights in place.
    if (g_Owners.setRightsResult == 0)
        g_Owners.rights = text;
    return g_Owners.setRightsResult;
}

// size_t mangles differently per platform, so its letter is added by macro.
#define VEXA_SHARE_MAIL_SYMBOL "_Z36OwnerTrust_Share_GetVerifiedMailListPc" VEXA_CXX_SIZE_T

// The asm label sets the symbol, which an identifier could not be built from.
extern "C" int WrapShareMails(char *buffer, size_t size) __asm__("__wrap_" VEXA_SHARE_MAIL_SYMBOL);
extern "C" int WrapShareMails(char *buffer, size_t size)
{
    // The closing zero needs room too: 3 characters take 4 bytes.
    if (g_Owners.shares.size() + 1 > size)
        return -2;
    memcpy(buffer, g_Owners.shares.c_str(), g_Owners.shares.size() + 1);
    return 0;
}

extern "C" int __wrap__Z23OwnerTrust_GetOwnerCertP12ComPublicKey(ComPublicKey *out)
{
    if (g_Owners.ownerMail.empty())
        return -1;
    // Everything but the mail is zero.
    memset(out, 0, sizeof(*out));
    snprintf(out->mail, sizeof(out->mail), "%s", g_Owners.ownerMail.c_str());
    return 0;
}
