/* The settings objects of the I/O board's channel kinds that carry
 * settings of their own: digital inputs and outputs, analog inputs and
 * outputs, the RGB LEDs and the real-time clock. Each object lives with
 * its Peripheral, travels as the settings block of the channel's record
 * (each block begins with its own version byte; older versions are still
 * read), is shown as the "settings" member of the "IO" device data and,
 * for inputs, turns the board's raw value into the value of the point.
 *
 * The filter values, the outputs' on and off times and the analog-output
 * conversion are the board's settings: the controller stores, syncs and
 * shows them; the only arithmetic it applies itself is the input
 * conversion. Every object begins with its Peripheral pointer. */
#pragma once

#include "Libs/Communication/Buffer.h"

#include <jansson.h>
#include <stdint.h>

struct Peripheral;

constexpr int PERIPHERAL_SENSOR_MAX = 24;           /* characters of a sensor text */
constexpr uint8_t PERIPHERAL_DIGITAL_INVERTED = 0x01;

enum Peripheral_Measurement : uint8_t {
    Peripheral_Measurement_Voltage = 0,
    Peripheral_Measurement_Ohm = 1,
    Peripheral_Measurement_mA = 2,
};

/* Settings block versions written today. */
constexpr uint8_t PERIPHERAL_DIGITAL_BLOCK_VERSION = 1;
constexpr uint8_t PERIPHERAL_ANALOGINPUT_BLOCK_VERSION = 4;
constexpr uint8_t PERIPHERAL_ANALOGOUTPUT_BLOCK_VERSION = 2;
constexpr uint8_t PERIPHERAL_RGB_BLOCK_VERSION = 1;
constexpr uint8_t PERIPHERAL_RTC_BLOCK_VERSION = 1;

typedef struct Peripheral_DigitalInput {
    struct Peripheral *peripheral;
    uint8_t flags;                      /* bit 0 inverted */
    uint64_t minOnTime;                 /* ms; 0 disables each limit */
    uint64_t maxOnTime;
    uint64_t minOffTime;
    uint64_t maxOffTime;
    uint8_t started;                    /* the timing has seen its first input */
    uint8_t state;                      /* the published state */
    uint64_t lastChange;                /* monotonic ms of the last change of state */
} Peripheral_DigitalInput;

typedef Peripheral_DigitalInput Peripheral_DigitalOutput;

typedef struct Peripheral_Linear {
    float inMin;
    float inMax;
    float outMin;
    float outMax;
} Peripheral_Linear;

typedef struct Peripheral_Filter {
    uint32_t value;
    uint32_t threshold;
    uint32_t aggression;
} Peripheral_Filter;

typedef struct Peripheral_AnalogInput {
    struct Peripheral *peripheral;
    uint8_t measurement;                /* Peripheral_Measurement */
    char sensor[PERIPHERAL_SENSOR_MAX + 1];  /* "None", "Linear" or a sensor-curve name */
    uint8_t unit;                       /* ComUnit_PRI code */
    Peripheral_Linear linear;
    Peripheral_Filter filter;
} Peripheral_AnalogInput;

typedef struct Peripheral_AnalogOutput {
    struct Peripheral *peripheral;
    uint8_t conversion;                 /* 1 Linear, else None */
    uint8_t unit;
    Peripheral_Linear linear;
    Peripheral_Filter filter;
} Peripheral_AnalogOutput;

typedef struct Peripheral_RGB {
    struct Peripheral *peripheral;
    uint32_t reserved;
} Peripheral_RGB;

typedef struct Peripheral_RTC {
    struct Peripheral *peripheral;
    uint16_t interval;
} Peripheral_RTC;

/* Life: InitializePtr allocates the object with every field but the
 * peripheral zero: 0, -1 no memory, -2 failed. DisposePtr frees it and
 * clears the pointer. */
int Peripheral_DigitalInput_InitializePtr(struct Peripheral *peripheral, Peripheral_DigitalInput **out);
void Peripheral_DigitalInput_DisposePtr(Peripheral_DigitalInput **settings);
int Peripheral_DigitalOutput_InitializePtr(struct Peripheral *peripheral, Peripheral_DigitalOutput **out);
void Peripheral_DigitalOutput_DisposePtr(Peripheral_DigitalOutput **settings);
int Peripheral_AnalogInput_InitializePtr(struct Peripheral *peripheral, Peripheral_AnalogInput **out);
void Peripheral_AnalogInput_DisposePtr(Peripheral_AnalogInput **settings);
int Peripheral_AnalogOutput_InitializePtr(struct Peripheral *peripheral, Peripheral_AnalogOutput **out);
void Peripheral_AnalogOutput_DisposePtr(Peripheral_AnalogOutput **settings);
int Peripheral_RGB_InitializePtr(struct Peripheral *peripheral, Peripheral_RGB **out);
void Peripheral_RGB_DisposePtr(Peripheral_RGB **settings);
int Peripheral_RTC_InitializePtr(struct Peripheral *peripheral, Peripheral_RTC **out);
void Peripheral_RTC_DisposePtr(Peripheral_RTC **settings);

/* Block readers: 0; -1 no version byte (RGB and RTC: any version but 1),
 * or a block cut short; -2 unknown version. A refused block changes
 * nothing. */
int Peripheral_DigitalInput_Read(Peripheral_DigitalInput *settings, Buffer *buffer);
int Peripheral_AnalogInput_Read(Peripheral_AnalogInput *settings, Buffer *buffer);
int Peripheral_AnalogOutput_Read(Peripheral_AnalogOutput *settings, Buffer *buffer);
int Peripheral_RGB_Read(Peripheral_RGB *settings, Buffer *buffer);
int Peripheral_RTC_Read(Peripheral_RTC *settings, Buffer *buffer);

/* Block writers, the current versions: 0, -1 the buffer took no more. */
int Peripheral_DigitalInput_Write(const Peripheral_DigitalInput *settings, Buffer *buffer);
int Peripheral_AnalogInput_Write(const Peripheral_AnalogInput *settings, Buffer *buffer);
int Peripheral_AnalogOutput_Write(const Peripheral_AnalogOutput *settings, Buffer *buffer);
int Peripheral_RGB_Write(const Peripheral_RGB *settings, Buffer *buffer);
int Peripheral_RTC_Write(const Peripheral_RTC *settings, Buffer *buffer);

/* The "settings" objects of the device data (new references). */
json_t *Peripheral_DigitalInput_ToJSON(const Peripheral_DigitalInput *settings);
json_t *Peripheral_AnalogInput_ToJSON(const Peripheral_AnalogInput *settings);
json_t *Peripheral_AnalogOutput_ToJSON(const Peripheral_AnalogOutput *settings);
json_t *Peripheral_RGB_ToJSON(const Peripheral_RGB *settings);
json_t *Peripheral_RTC_ToJSON(const Peripheral_RTC *settings);

/* A "settings" object to a block of the current version: 0, -1 the buffer
 * took no more. Integers are taken only from JSON integers (else 0). */
int Peripheral_DigitalInput_FromJSON(json_t *json, Buffer *buffer);
int Peripheral_AnalogInput_FromJSON(json_t *json, Buffer *buffer);
int Peripheral_AnalogOutput_FromJSON(json_t *json, Buffer *buffer);
int Peripheral_RGB_FromJSON(json_t *json, Buffer *buffer);
int Peripheral_RTC_FromJSON(json_t *json, Buffer *buffer);

/* The reading of an analog input for the board's raw value x, in single
 * precision: x itself without settings, for the sensor "None" or "" and
 * for a curve that cannot be had; "Linear" maps inMin..inMax onto
 * outMin..outMax without clamping (outMin when the input range is empty);
 * any other sensor is looked up in its sensor curve. */
float Peripheral_AnalogInput_Convert(const Peripheral_AnalogInput *settings, double x);

/* The published state of a digital input for the raw input at now:
 * inversion first, then minOnTime and minOffTime hold the state at least
 * that long, maxOnTime forces it off and maxOffTime on after that long (0
 * disables each limit). Without settings the input unchanged. */
uint8_t Peripheral_DigitalInput_Apply(Peripheral_DigitalInput *settings, uint8_t input, uint64_t now);

/* Output-side counterparts; no part of the controller calls them, the
 * board applies its outputs' settings itself. DigitalOutput applies the
 * same timing to the raw input and inverts the result; AnalogOutput with
 * conversion 1 clamps x to the input range and maps it linearly. */
uint8_t Peripheral_DigitalOutput_Apply(Peripheral_DigitalOutput *settings, uint8_t input, uint64_t now);
float Peripheral_AnalogOutput_Convert(const Peripheral_AnalogOutput *settings, double x);
