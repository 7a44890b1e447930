/* The front-panel service "Oled": the OLED pages, the knob and the setup
 * code behind the panel bridge. */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int OledService_Initialize(void);
void OledService_Dispose(void);   /* stops the component and frees it */
