/*
 * Registers the controller's claim policy with the ownership library, which calls back into the
 * functions here. Both policy callbacks answer 1 without looking at anything, and Save writes the
 * same bytes each time, so no real state is carried over; Restore only sets the flag that
 * IsRestored reports. Register first hands over the module, then the Save and Restore pair, and
 * stops at the first step that fails.
 */
#include "ControllerModule.h"

#include "VaruRori.h"

#include <stdio.h>
#include <string.h>

static uint8_t s_Restored;

const OwnerTrustModule g_ControllerModuleTemplate = {
    {}, 1, ControllerModule_Admit, ControllerModule_ResetAllowed, NULL, 1, 0,
};

int ControllerModule_Admit(void *context)
{
    (void)context;
    return 1;
}

int ControllerModule_ResetAllowed(void *context)
{
    (void)context;
    return 1;
}

int ControllerModule_Save(void *context, uint8_t *buffer, int32_t length)
{
    (void)context;
    if (!buffer || length <= 0)
        return -1;
    memset(buffer, 0, (size_t)length);
    buffer[0] = 1;
    return 1;
}

void ControllerModule_Restore(void *context, const uint8_t *state, int hasState)
{
    (void)context;
    (void)state;
    (void)hasState;
    s_Restored = 1;
}

int ControllerModule_IsRestored(void)
{
    return s_Restored;
}

int ControllerModule_Register(void)
{
    // The template is const with an empty device type, so the parsed uuid goes into a copy.
    OwnerTrustModule module = g_ControllerModuleTemplate;
    if (uuid_Parse(&module.deviceType, VARURORI_DEVICE_TYPE) != 0) {
        printf("❌ ControllerModule: VARURORI_DEVICE_TYPE is not a uuid — module NOT registered\n");
        fflush(stdout);
        return -1;
    }
    int result = OwnerTrust_RegisterModule(&module);
    if (result != 0) {
        printf("❌ ControllerModule: OwnerTrust_RegisterModule failed (%i) — UnsafeMode will never open and "
               "enrollment is impossible (PP §18.7)\n", result);
        fflush(stdout);
        return -2;
    }
    result = OwnerTrust_Module_SetPersistence(ControllerModule_Save, ControllerModule_Restore);
    if (result != 0) {
        printf("❌ ControllerModule: OwnerTrust_Module_SetPersistence failed (%i) — UnsafeMode will never arm "
               "(PP §8.2(4))\n", result);
        fflush(stdout);
        return -3;
    }
    return 0;
}
