/* The hardware service "Hardware": opens the I/O board's serial line,
 * creates g_Hardware and registers the device model "IO". */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, -1 no memory, -2 the service could not be registered. */
int HardwareService_Initialize(void);
