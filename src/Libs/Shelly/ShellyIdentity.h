/* What a Shelly device says about itself in its "/shelly" document: the
 * generation, the product codes the catalog matches on (ShellyDescriptor.h),
 * its MAC and whether it wants credentials. Discovery and the devices read
 * it; nothing else is kept of the document. */
#pragma once

#include <stdint.h>

constexpr uint32_t SHELLYIDENTITY_TYPE_SIZE = 32;      /* 31 characters and the terminator */
constexpr uint32_t SHELLYIDENTITY_APP_SIZE = 32;
constexpr uint32_t SHELLYIDENTITY_MODEL_SIZE = 40;
constexpr uint32_t SHELLYIDENTITY_PROFILE_SIZE = 24;
constexpr uint32_t SHELLYIDENTITY_MAC_SIZE = 13;

typedef struct ShellyIdentity {
    int32_t gen;                                /* "gen", 1 when absent */
    char type[SHELLYIDENTITY_TYPE_SIZE];        /* generation-1 product code */
    char app[SHELLYIDENTITY_APP_SIZE];
    char model[SHELLYIDENTITY_MODEL_SIZE];      /* later generations' product code */
    char profile[SHELLYIDENTITY_PROFILE_SIZE];  /* "cover", "switch", ... */
    char mac[SHELLYIDENTITY_MAC_SIZE];          /* upper case */
    uint8_t auth;                               /* "auth", else "auth_en", else 0 */
} ShellyIdentity;

void ShellyIdentity_Clear(ShellyIdentity *identity);
/* 0; -1 the text is not JSON. The identity is cleared first; texts that
 * are absent or not strings stay empty, longer ones are cut. */
int ShellyIdentity_Parse(const char *text, ShellyIdentity *out);
/* Copies at most size - 1 characters of text upper-cased; "" for NULL. */
void ShellyIdentity_CopyUpper(char *out, uint32_t size, const char *text);
