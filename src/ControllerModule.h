/* The controller's ownership module: the claim policy the controller
 * registers with ownership and trust. Several owners, permissive
 * admission, the window opened by the button only; the controller always
 * admits and always consents to a factory reset. */
#pragma once

#include <stdint.h>

#include "Libs/OwnerTrust/OwnerTrust_Module.h"

extern const OwnerTrustModule g_ControllerModuleTemplate;   /* device type filled at registration */

/* 0; -1 the device-type text does not parse; -2 registration refused;
 * -3 persistence refused. Each failure is printed as one line. */
int ControllerModule_Register(void);
/* Zeros with a first byte 1: 1; -1 null buffer or length 0 or less. */
int ControllerModule_Save(void *context, uint8_t *buffer, int32_t length);
/* Marks the module restored; the state is not read. */
void ControllerModule_Restore(void *context, const uint8_t *state, int hasState);
int ControllerModule_IsRestored(void);
int ControllerModule_Admit(void *context);           /* 1 */
int ControllerModule_ResetAllowed(void *context);    /* 1 */
