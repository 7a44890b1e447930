/* stands in until the factory console is built */
/* Until then no console command runs: the least the controller can do on
 * its behalf. */
#include "Libs/OwnerTrust/OwnerTrust.h"

int OwnerTrust_Factory_Initialize(void)
{
    return 0;
}

