/* The Shelly service "Shelly": Shelly devices found by mDNS and driven over
 * HTTP, as virtual devices of model "SHELLY". */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int ShellyService_Initialize(void);
void ShellyService_Dispose(void);   /* stops the component and frees it */
