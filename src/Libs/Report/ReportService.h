/* The report service "Report" (off by default): periodic reports over logged
 * points. */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int ReportService_Initialize(void);
void ReportService_Dispose(void);   /* stops the component and frees it */
