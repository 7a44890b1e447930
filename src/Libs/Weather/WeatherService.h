/* The weather service "Weather" (off by default): forecasts for the
 * configured location. */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int WeatherService_Initialize(void);
void WeatherService_Dispose(void);   /* stops the component and frees it */
