/* stands in until the notification service is built */
#include "Libs/Notification/NotificationService.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "NotificationService";

/* Registers nothing: the service is absent rather than half there. */
int NotificationService_Initialize(void)
{
    NLOG_WRN(TAG, "NotificationService_Initialize: not available in this build");
    return -1;
}

void NotificationService_Dispose(void)
{
}
