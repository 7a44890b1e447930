/* stands in until the enrolment window is built */
#include "ControllerEnroll.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "ControllerEnroll";

/* No window is set up, so the controller cannot be claimed. */
int ControllerEnroll_Initialize(void)
{
    NLOG_WRN(TAG, "ControllerEnroll_Initialize: enrolment is not available in this build");
    return -1;
}

void ControllerEnroll_Work(uint64_t now)
{
    (void)now;
}

void ControllerEnroll_Dispose(void)
{
}
