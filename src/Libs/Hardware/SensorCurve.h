/* Sensor curves: named tables that turn what an analog input measures (a
 * resistance, a voltage, a current) into a reading, such as a PT1000's
 * resistance into degrees. A curve file "sensors/<name>.json" lists the
 * measurement at each reading step:
 *
 *   {"start": -50, "step": 10, "values": [803.1, 842.7, ...],
 *    "measurement": "Ohm", "name": "PT1000"}
 *
 * and a lookup inverts it, clamped to the first and last reading. No curve
 * is built in. Curves are loaded on first use into a registry of 32; a name
 * whose load failed is not tried again until the failed list is cleared
 * (listing, installing and deleting clear it). */
#pragma once

#include <jansson.h>
#include <stdint.h>

constexpr int SENSOR_CURVE_NAME_MAX = 24;
constexpr int SENSOR_CURVE_MEASUREMENT_MAX = 11;
constexpr int SENSOR_CURVE_REGISTRY_SIZE = 32;
constexpr uint32_t SENSOR_CURVE_MAX_VALUES = 65535;

typedef struct SensorCurve {
    char name[SENSOR_CURVE_NAME_MAX + 1];
    char measurement[SENSOR_CURVE_MEASUREMENT_MAX + 1];   /* "Ohm" by default */
    float start;            /* the reading of values[0] */
    float step;             /* the reading step between values */
    uint16_t count;         /* 2 .. 65535 */
    float *values;          /* owned */
    /* SensorCurve_Order of the values, set by SensorCurve_Parse: an
     * ordered table is searched by bisection, any other one scanned. */
    uint8_t order;
} SensorCurve;

enum {
    SENSOR_CURVE_UNORDERED = 0,     /* neither, a NaN among the values, or not known */
    SENSOR_CURVE_RISING = 1,        /* never falls */
    SENSOR_CURVE_FALLING = 2,       /* never rises */
};

uint8_t SensorCurve_Order(const float *values, uint32_t count);

/* 1 for a name that can name a file in "sensors": present, 1 to 24
 * characters, no "/" or "\", not "." or "..". */
int SensorCurve_NameIsSafe(const char *name);
/* The loaded curve, loading it on first use; NULL for an unsafe, failed or
 * missing name, or a full registry (logged). */
const SensorCurve *SensorCurve_GetByName(const char *name);
/* 0; -1 the file does not read as JSON (logged); else SensorCurve_Parse's. */
int SensorCurve_LoadByName(const char *name, SensorCurve *out);
/* 0; -2 "start", "step" or "values" missing or of another kind; -3 fewer
 * than 2 or more than 65535 values; -4 no memory. Logged. */
int SensorCurve_Parse(json_t *json, const char *name, SensorCurve *out);
/* The reading for measurement x; x itself without a usable curve. The
 * first segment holding x counts, found by bisection in an ordered table
 * (a 65535-value curve would otherwise cost a scan per input step). */
float SensorCurve_Lookup(const SensorCurve *curve, float x);
/* [{"name", "display", "measurement"}] of the files in "sensors". */
json_t *SensorCurve_ListJSON(void);
/* Writes the curve crash-safely and replaces a loaded copy at once:
 * 0; -1 unsafe name; -2 not an object; -3 it does not parse; -4 the file
 * could not be written. */
int SensorCurve_Install(const char *name, json_t *curve);
/* Removes the file (a loaded copy stays in use): 0; -1 unsafe name; -2 the
 * file could not be removed. */
int SensorCurve_Delete(const char *name);
void SensorCurve_Dispose(void);
