/* The metrics service "Metrics" (off by default): computed series over
 * logged points. */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int MetricsService_Initialize(void);
void MetricsService_Dispose(void);   /* stops the component and frees it */
