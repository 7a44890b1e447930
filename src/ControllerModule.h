/* The controller's ownership module: the claim policy the controller
 * registers with ownership and trust. */
#pragma once

/* 0; -1 the device-type text does not parse; -2 registration refused;
 * -3 persistence refused. */
int ControllerModule_Register(void);
