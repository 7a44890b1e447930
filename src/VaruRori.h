/* stands in until the core record, its start-up and its pass are built */
#pragma once

#include <stdint.h>

/* The core state that other modules read. Only the fields that built
 * modules need are here yet. */
typedef struct VaruRori {
    uint8_t timeZoneApplied;   /* 1 once the configured TZ has been applied */
} VaruRori;

extern VaruRori g_VaruRori;
