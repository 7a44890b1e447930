/* The logic engine's service "Logics": runs the automation programs and
 * exposes each as a device of model "LOGIC". */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int LogicsService_Initialize(void);
void LogicsService_Dispose(void);   /* stops the component and frees it */
