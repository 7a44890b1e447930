/* The panel's built-in bitmap fonts, in the font record format of
 * Display.h. Monospaced_plain_8 is the default font of every page;
 * ArialMT_Plain_16 shows the setup code. Generated from free fonts by
 * scripts/make-panel-fonts.py (licences in OledFonts.LICENSE). */
#pragma once

#include <stdint.h>

extern const uint8_t Monospaced_plain_8[];
extern const uint32_t Monospaced_plain_8_Length;
extern const uint8_t ArialMT_Plain_16[];
extern const uint32_t ArialMT_Plain_16_Length;
