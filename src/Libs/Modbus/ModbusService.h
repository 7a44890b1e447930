/* The Modbus service "Modbus": Modbus RTU and TCP devices through the Modbus
 * daemon, as virtual devices of model "MBS". */
#pragma once

/* Registers the service with the service framework and fills its
 * callbacks; 0, or a negative code that it logs itself. */
int ModbusService_Initialize(void);
