/* The spot-price service "Spotprice" (off by default): electricity prices
 * for the configured area, as a time series and the device "spotprice". */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int SpotpriceService_Initialize(void);
void SpotpriceService_Dispose(void);   /* stops the component and frees it */
