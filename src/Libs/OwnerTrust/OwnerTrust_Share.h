/* What ownership asks of share grants: the share-table cache it drops after
 * an owner change, the change notification that follows one, and the
 * resolution of a signer against the live grants. */
#pragma once

#include <stdint.h>

#include "Libs/uuid/uuid.h"

void OwnerTrust_Share_Invalidate(void);        /* drops the cached table and resolution cache */
void OwnerTrust_Share_NotifyChange(void);      /* calls the change callback when one is set */
/* 1 when a live grant authorizes the signer at scope 0 (only while Owned), else 0. */
int OwnerTrust_Share_ResolveForAuthorize(const uuid *signer, int32_t scope);
/* 0 for any scope but 0; for scope 0 the share resolution. */
int OwnerTrust_Share_Authorizes(const uuid *signer, int32_t scope);
