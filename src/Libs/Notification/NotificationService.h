/* The notification service "Notification" (off by default): scheduled
 * notifications sent through the auth server. */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int NotificationService_Initialize(void);
void NotificationService_Dispose(void);   /* stops the component and frees it */
