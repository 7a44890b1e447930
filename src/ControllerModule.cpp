/* stands in until the controller's ownership module is built */
#include "ControllerModule.h"

/* Without a registered module the claim window stays closed and a factory
 * reset is refused. */
int ControllerModule_Register(void)
{
    return -2;
}
