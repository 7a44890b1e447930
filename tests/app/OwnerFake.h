/* The owner data ownership would give, as the tests of the top level set
 * them (OwnerFake.cpp wraps ownership's functions; see CMakeLists.txt). */
#pragma once

#include "Libs/OwnerTrust/OwnerTrust.h"

#include <string>
#include <vector>

struct OwnerFake {
    int32_t state = 0;
    std::vector<OwnerTrustOwnerInfo> list;
    std::string rights;
    int setRightsResult = 0;
    std::string shares;         /* the verified share mails */
    std::string ownerMail;      /* the first owner's certificate mail; "" none */
};

extern OwnerFake g_Owners;
