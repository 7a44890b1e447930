/* stands in until the factory reset is built */
#include "FactoryReset.h"

#include "Libs/Linux/StatusLed.h"
#include "Libs/NLog/NLog.h"

static const char *TAG = "FactoryReset";

static constexpr int32_t FACTORYRESET_PRESSES = 5;

void VexaController_ButtonEvent(void *context, int32_t presses, uint64_t holdMs)
{
    (void)context;
    (void)holdMs;
    if (presses == FACTORYRESET_PRESSES)
        VexaController_FactoryReset();
}

/* No ownership module can consent, so the reset is refused as it is on a
 * unit without one: the owners and the card stay as they are. */
int VexaController_FactoryReset(void)
{
    NLOG_WRN(TAG, "Factory reset refused by the module");
    StatusLed_Set(0, STATUSLED_BLINK_FAST);
    return -1;
}

void FactoryResetMcu_Work(uint64_t now)
{
    (void)now;
}
