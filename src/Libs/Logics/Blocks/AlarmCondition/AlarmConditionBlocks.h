/* Blocks that turn measurements into alarm conditions: AnalogAlarm
 * (1303, a limit with a start delay and a release differential),
 * BinaryAlarm (305, latches after a number of rising edges within a
 * window) and MoldRisk (1304, integrates a mould-growth rate). They raise
 * conditions only; an Alarm block wired to them reaches the registry.
 * Nothing is stored: a reload starts them in the normal state. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(AnalogAlarm);
LOGICS_BLOCK_DECLARE(BinaryAlarm);
LOGICS_BLOCK_DECLARE(MoldRisk);

/* The mould-growth rate, in mould-index units a day, at a temperature (°C)
 * and relative humidity (%), after the VTT model for pine sapwood (Hukka
 * and Viitanen): growth only between 0 and 50 °C and above the critical
 * humidity, whose curve falls with temperature down to humidThreshold at
 * tempThreshold and stays there above it. 0 outside growth conditions. */
double MoldRisk_GrowthRate(double temperature, double humidity, double tempThreshold, double humidThreshold);
