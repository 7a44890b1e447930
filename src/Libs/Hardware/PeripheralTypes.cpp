/*
 * Holds the per-type settings of a channel in zeroed objects, moves them in and out of versioned
 * binary blocks and JSON, and applies them to values passing between board and controller. Blocks
 * are the common form: the readers fill a live object from one, and the writers produce the newest
 * layout. The JSON import functions never touch a live object; they build a temporary one and
 * write it as a block, which takes effect only once a reader applies it. The conversion functions
 * at the end work from the settings, and the digital ones also keep their running state in the
 * same object, so their result depends on earlier calls.
 */
#include "Libs/Hardware/PeripheralTypes.h"

#include "Libs/Communication/ComValue.h"
#include "Libs/Hardware/SensorCurve.h"
#include "Libs/JSON/JSON.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

// Indexed by the measurement byte of the analog-input block, so the order is part of the stored
// format. The spellings must also match those compared in Peripheral_MeasurementFromText, or
// exported JSON would not import to the same value.
static const char *const MEASUREMENT_TEXT[] = {"Voltage", "Ohm", "mA"};
/* Sensor codes of the version 2 and 3 analog-input blocks. */
static const char *const SENSOR_CODE_TEXT[] = {"None", "Linear", "PT1000", "PT100", "NTC15k", "NI1000LG"};

// Shared by all the InitializePtr functions; T needs a peripheral member. Zeroed memory is a
// working start: no inversion, no time limits, timing not started, and an empty sensor or a
// conversion of 0, both of which pass values through unscaled.
template <typename T> static int Peripheral_AllocateSettings(struct Peripheral *peripheral, T **out)
{
    if (!out)
        return -2;
    *out = (T *)WAllocator_Calloc(sizeof(T));
    // On this path the caller's pointer has already been set to NULL, so a later dispose does
    // nothing.
    if (!*out)
        return -1;
    (*out)->peripheral = peripheral;
    return 0;
}

// Takes the address of the pointer so that it can be cleared; disposing twice, or disposing an
// object that was never created, is harmless. The peripheral behind the back pointer is left
// alone.
template <typename T> static void Peripheral_FreeSettings(T **settings)
{
    if (!settings || !*settings)
        return;
    WAllocator_Free(*settings);
    *settings = NULL;
}

int Peripheral_DigitalInput_InitializePtr(struct Peripheral *peripheral, Peripheral_DigitalInput **out)
{
    return Peripheral_AllocateSettings(peripheral, out);
}
void Peripheral_DigitalInput_DisposePtr(Peripheral_DigitalInput **settings) { Peripheral_FreeSettings(settings); }
int Peripheral_DigitalOutput_InitializePtr(struct Peripheral *peripheral, Peripheral_DigitalOutput **out)
{
    return Peripheral_AllocateSettings(peripheral, out);
}
void Peripheral_DigitalOutput_DisposePtr(Peripheral_DigitalOutput **settings) { Peripheral_FreeSettings(settings); }
int Peripheral_AnalogInput_InitializePtr(struct Peripheral *peripheral, Peripheral_AnalogInput **out)
{
    return Peripheral_AllocateSettings(peripheral, out);
}
void Peripheral_AnalogInput_DisposePtr(Peripheral_AnalogInput **settings) { Peripheral_FreeSettings(settings); }
int Peripheral_AnalogOutput_InitializePtr(struct Peripheral *peripheral, Peripheral_AnalogOutput **out)
{
    return Peripheral_AllocateSettings(peripheral, out);
}
void Peripheral_AnalogOutput_DisposePtr(Peripheral_AnalogOutput **settings) { Peripheral_FreeSettings(settings); }
int Peripheral_RGB_InitializePtr(struct Peripheral *peripheral, Peripheral_RGB **out)
{
    return Peripheral_AllocateSettings(peripheral, out);
}
void Peripheral_RGB_DisposePtr(Peripheral_RGB **settings) { Peripheral_FreeSettings(settings); }
int Peripheral_RTC_InitializePtr(struct Peripheral *peripheral, Peripheral_RTC **out)
{
    return Peripheral_AllocateSettings(peripheral, out);
}
void Peripheral_RTC_DisposePtr(Peripheral_RTC **settings) { Peripheral_FreeSettings(settings); }

/* ---- Block readers. Each reads into a copy and commits only a whole
 * block, so that a block cut short never leaves half-applied settings. */

static int Peripheral_ReadLinear(Buffer *buffer, Peripheral_Linear *linear)
{
    // Joined with | and not ||, so all four reads are made and a non-zero result of one of them is
    // still there in the sum. The caller tests for non-zero only, since the combined number has no
    // meaning of its own.
    return Buffer_ReadFloat(buffer, &linear->inMin) | Buffer_ReadFloat(buffer, &linear->inMax) |
           Buffer_ReadFloat(buffer, &linear->outMin) | Buffer_ReadFloat(buffer, &linear->outMax);
}

static int Peripheral_ReadFilter(Buffer *buffer, Peripheral_Filter *filter)
{
    return Buffer_ReadUInt32(buffer, &filter->value) | Buffer_ReadUInt32(buffer, &filter->threshold) |
           Buffer_ReadUInt32(buffer, &filter->aggression);
}

// Reads a block of 34 bytes: version, flags and four 64-bit times. After a failure the settings
// are as before, but the bytes already read are gone from the buffer.
int Peripheral_DigitalInput_Read(Peripheral_DigitalInput *settings, Buffer *buffer)
{
    uint8_t version;
    if (!settings || !buffer || Buffer_ReadUInt8(buffer, &version) != 0)
        return -1;
    if (version != PERIPHERAL_DIGITAL_BLOCK_VERSION)
        return -2;
    // The copy starts from the live object, not from zero, because peripheral, state, started and
    // lastChange are not in the block. A reload therefore keeps the timing running: a channel that
    // has been on for 3 s still counts from its last change, now against the new limits.
    Peripheral_DigitalInput read = *settings;
    if (Buffer_ReadUInt8(buffer, &read.flags) | Buffer_ReadUInt64(buffer, &read.minOnTime) |
        Buffer_ReadUInt64(buffer, &read.maxOnTime) | Buffer_ReadUInt64(buffer, &read.minOffTime) |
        Buffer_ReadUInt64(buffer, &read.maxOffTime))
        return -1;
    *settings = read;
    return 0;
}

// Turns the numeric sensor code of the older blocks into the text the object holds: code 2 becomes
// "PT1000".
static int Peripheral_AnalogInput_ReadSensorCode(Buffer *buffer, Peripheral_AnalogInput *read)
{
    uint8_t code;
    if (Buffer_ReadUInt8(buffer, &code) != 0)
        return 1;
    // A code past the table, such as 9, is read as "None" and does not fail the block, so the
    // remaining fields still apply.
    const char *text = code < sizeof(SENSOR_CODE_TEXT) / sizeof(SENSOR_CODE_TEXT[0]) ? SENSOR_CODE_TEXT[code] : "None";
    snprintf(read->sensor, sizeof(read->sensor), "%s", text);
    return 0;
}

static int Peripheral_AnalogInput_ReadSensorText(Buffer *buffer, Peripheral_AnalogInput *read)
{
    char *text = NULL;
    if (Buffer_ReadString(buffer, &text) != 0 || !text)
        return 1;
    /* The text is cut to what the object holds; the rest of it is skipped. */
    snprintf(read->sensor, sizeof(read->sensor), "%s", text);
    return 0;
}

// The layouts by version, after the version byte: 1 is measurement and filter; 2 is measurement,
// sensor code, linear and filter; 3 puts a unit after the sensor code; 4 is like 3 with the sensor
// as text. Returns non-zero when a field is missing; the caller then drops the whole copy.
static int Peripheral_AnalogInput_ReadVersion(Buffer *buffer, uint8_t version, Peripheral_AnalogInput *read)
{
    if (Buffer_ReadUInt8(buffer, &read->measurement) != 0)
        return 1;
    // Version 1 ends with the filter. Sensor, unit and linear stay at the defaults the caller put
    // in.
    if (version == 1)
        return Peripheral_ReadFilter(buffer, &read->filter);
    int failed = version == 4 ? Peripheral_AnalogInput_ReadSensorText(buffer, read)
                              : Peripheral_AnalogInput_ReadSensorCode(buffer, read);
    if (failed)
        return 1;
    if (version >= 3 && Buffer_ReadUInt8(buffer, &read->unit) != 0)
        return 1;
    return Peripheral_ReadLinear(buffer, &read->linear) | Peripheral_ReadFilter(buffer, &read->filter);
}

int Peripheral_AnalogInput_Read(Peripheral_AnalogInput *settings, Buffer *buffer)
{
    uint8_t version;
    if (!settings || !buffer || Buffer_ReadUInt8(buffer, &version) != 0)
        return -1;
    if (version < 1 || version > PERIPHERAL_ANALOGINPUT_BLOCK_VERSION)
        return -2;
    Peripheral_AnalogInput read = *settings;
    // Fields that an older version lacks must not keep what the object held before. Without these
    // resets, a version 1 block applied over a "PT1000" channel would leave it converting with
    // that curve.
    snprintf(read.sensor, sizeof(read.sensor), "None");
    read.unit = 0;
    // Input 0 to 10 onto 0 to 100. The same numbers are the defaults in
    // Peripheral_AnalogInput_FromJSON; change both together.
    read.linear = {0.0f, 10.0f, 0.0f, 100.0f};
    if (Peripheral_AnalogInput_ReadVersion(buffer, version, &read) != 0)
        return -1;
    *settings = read;
    return 0;
}

int Peripheral_AnalogOutput_Read(Peripheral_AnalogOutput *settings, Buffer *buffer)
{
    uint8_t version;
    if (!settings || !buffer || Buffer_ReadUInt8(buffer, &version) != 0)
        return -1;
    if (version < 1 || version > PERIPHERAL_ANALOGOUTPUT_BLOCK_VERSION)
        return -2;
    Peripheral_AnalogOutput read = *settings;
    // As with the analog input, these are reset because a version 1 block carries only the filter
    // and would otherwise inherit the previous scaling.
    read.conversion = 0;
    read.unit = 0;
    // The reverse of the input default, 0 to 100 onto 0 to 10, and repeated in
    // Peripheral_AnalogOutput_FromJSON.
    read.linear = {0.0f, 100.0f, 0.0f, 10.0f};
    int failed = 0;
    if (version == 2)
        failed = Buffer_ReadUInt8(buffer, &read.conversion) | Buffer_ReadUInt8(buffer, &read.unit) |
                 Peripheral_ReadLinear(buffer, &read.linear);
    if (failed || Peripheral_ReadFilter(buffer, &read.filter) != 0)
        return -1;
    *settings = read;
    return 0;
}

// The block is its version byte alone, so there is nothing to store and reading only checks it.
int Peripheral_RGB_Read(Peripheral_RGB *settings, Buffer *buffer)
{
    uint8_t version;
    if (!settings || !buffer || Buffer_ReadUInt8(buffer, &version) != 0 || version != PERIPHERAL_RGB_BLOCK_VERSION)
        return -1;
    return 0;
}

int Peripheral_RTC_Read(Peripheral_RTC *settings, Buffer *buffer)
{
    uint8_t version;
    uint16_t interval;
    if (!settings || !buffer || Buffer_ReadUInt8(buffer, &version) != 0 || version != PERIPHERAL_RTC_BLOCK_VERSION)
        return -1;
    // Read into a local first, so a block cut after its version byte leaves the old interval in
    // place.
    if (Buffer_ReadUInt16(buffer, &interval) != 0)
        return -1;
    settings->interval = interval;
    return 0;
}

/* ---- Block writers. The writers share the block layout with FromJSON,
 * so each block is written by one function from a plain object. */

static int Peripheral_WriteLinearFilter(Buffer *buffer, const Peripheral_Linear *linear,
                                        const Peripheral_Filter *filter)
{
    // The counterpart of Peripheral_ReadLinear and Peripheral_ReadFilter: 16 bytes of scale, then
    // 12 of filter, the tail of both analog blocks. A change to the fields here needs the same
    // change there and a new block version.
    return Buffer_AddFloat(buffer, linear->inMin) | Buffer_AddFloat(buffer, linear->inMax) |
           Buffer_AddFloat(buffer, linear->outMin) | Buffer_AddFloat(buffer, linear->outMax) |
           Buffer_AddUInt32(buffer, filter->value) | Buffer_AddUInt32(buffer, filter->threshold) |
           Buffer_AddUInt32(buffer, filter->aggression);
}

int Peripheral_DigitalInput_Write(const Peripheral_DigitalInput *settings, Buffer *buffer)
{
    if (!settings || !buffer)
        return -1;
    // Only the configured values are written. The timing state and the back pointer belong to the
    // running object and are not persisted.
    int failed = Buffer_AddUInt8(buffer, PERIPHERAL_DIGITAL_BLOCK_VERSION) | Buffer_AddUInt8(buffer, settings->flags) |
                 Buffer_AddUInt64(buffer, settings->minOnTime) | Buffer_AddUInt64(buffer, settings->maxOnTime) |
                 Buffer_AddUInt64(buffer, settings->minOffTime) | Buffer_AddUInt64(buffer, settings->maxOffTime);
    // After a failure the buffer may already hold part of the block, so its contents are not to be
    // used.
    return failed ? -1 : 0;
}

int Peripheral_AnalogInput_Write(const Peripheral_AnalogInput *settings, Buffer *buffer)
{
    if (!settings || !buffer)
        return -1;
    // This is the layout the reader expects for version 4, with the sensor as text. Objects loaded
    // from older blocks are thus upgraded the next time they are written.
    int failed = Buffer_AddUInt8(buffer, PERIPHERAL_ANALOGINPUT_BLOCK_VERSION) |
                 Buffer_AddUInt8(buffer, settings->measurement) | Buffer_AddString(buffer, settings->sensor) |
                 Buffer_AddUInt8(buffer, settings->unit) |
                 Peripheral_WriteLinearFilter(buffer, &settings->linear, &settings->filter);
    return failed ? -1 : 0;
}

int Peripheral_AnalogOutput_Write(const Peripheral_AnalogOutput *settings, Buffer *buffer)
{
    if (!settings || !buffer)
        return -1;
    int failed = Buffer_AddUInt8(buffer, PERIPHERAL_ANALOGOUTPUT_BLOCK_VERSION) |
                 Buffer_AddUInt8(buffer, settings->conversion) | Buffer_AddUInt8(buffer, settings->unit) |
                 Peripheral_WriteLinearFilter(buffer, &settings->linear, &settings->filter);
    return failed ? -1 : 0;
}

int Peripheral_RGB_Write(const Peripheral_RGB *settings, Buffer *buffer)
{
    if (!settings || !buffer)
        return -1;
    return Buffer_AddUInt8(buffer, PERIPHERAL_RGB_BLOCK_VERSION) ? -1 : 0;
}

int Peripheral_RTC_Write(const Peripheral_RTC *settings, Buffer *buffer)
{
    if (!settings || !buffer)
        return -1;
    return (Buffer_AddUInt8(buffer, PERIPHERAL_RTC_BLOCK_VERSION) | Buffer_AddUInt16(buffer, settings->interval)) ? -1
                                                                                                                  : 0;
}

/* ---- JSON */

static json_t *Peripheral_LinearToJSON(const Peripheral_Linear *linear)
{
    return json_pack("{s:f, s:f, s:f, s:f}", "inMin", (double)linear->inMin, "inMax", (double)linear->inMax, "outMin",
                     (double)linear->outMin, "outMax", (double)linear->outMax);
}

static json_t *Peripheral_FilterToJSON(const Peripheral_Filter *filter)
{
    return json_pack("{s:I, s:I, s:I}", "value", (json_int_t)filter->value, "threshold", (json_int_t)filter->threshold,
                     "aggression", (json_int_t)filter->aggression);
}

json_t *Peripheral_DigitalInput_ToJSON(const Peripheral_DigitalInput *settings)
{
    if (!settings)
        return json_object();
    return json_pack("{s:b, s:I, s:I, s:I, s:I}", "inverted", (settings->flags & PERIPHERAL_DIGITAL_INVERTED) != 0,
                     "minOnTime", (json_int_t)settings->minOnTime, "maxOnTime", (json_int_t)settings->maxOnTime,
                     "minOffTime", (json_int_t)settings->minOffTime, "maxOffTime",
                     (json_int_t)settings->maxOffTime);
}

json_t *Peripheral_AnalogInput_ToJSON(const Peripheral_AnalogInput *settings)
{
    if (!settings)
        return json_object();
    // The reader stores the measurement byte without a range check, so the index is bounded here;
    // 3 and above are shown as "Voltage".
    const char *measurement = settings->measurement <= 2 ? MEASUREMENT_TEXT[settings->measurement] : "Voltage";
    // The o format takes over the references of the two nested objects, so they are not released
    // here.
    return json_pack("{s:s, s:s, s:I, s:o, s:o}", "measurement", measurement, "sensor", settings->sensor, "unit",
                     (json_int_t)settings->unit, "linear", Peripheral_LinearToJSON(&settings->linear), "filter",
                     Peripheral_FilterToJSON(&settings->filter));
}

json_t *Peripheral_AnalogOutput_ToJSON(const Peripheral_AnalogOutput *settings)
{
    if (!settings)
        return json_object();
    // Only 1 counts as "Linear", the same test Peripheral_AnalogOutput_Convert makes, so the text
    // agrees with what the channel does.
    return json_pack("{s:s, s:I, s:o, s:o}", "conversion", settings->conversion == 1 ? "Linear" : "None", "unit",
                     (json_int_t)settings->unit, "linear", Peripheral_LinearToJSON(&settings->linear), "filter",
                     Peripheral_FilterToJSON(&settings->filter));
}

json_t *Peripheral_RGB_ToJSON(const Peripheral_RGB *) { return json_object(); }

json_t *Peripheral_RTC_ToJSON(const Peripheral_RTC *settings)
{
    return json_pack("{s:I}", "interval", (json_int_t)(settings ? settings->interval : 0));
}

/* A JSON integer member, else 0. */
static json_int_t Peripheral_JSONInteger(json_t *json, const char *name)
{
    // Jansson returns NULL for a missing member and also when json itself is NULL or no object,
    // and the type test is false for NULL. Callers can therefore pass a nested object that may be
    // absent. A real such as 5.0 is not an integer and gives 0.
    json_t *member = json_object_get(json, name);
    return json_is_integer(member) ? json_integer_value(member) : 0;
}

/* A JSON number member (integer or real), else the default. */
static float Peripheral_JSONNumber(json_t *json, const char *name, float otherwise)
{
    json_t *member = json_object_get(json, name);
    return json_is_number(member) ? (float)json_number_value(member) : otherwise;
}

// Defaults apply member by member: with the analog-input defaults, {"linear": {"inMax": 20}} gives
// 0 to 20 onto 0 to 100.
static Peripheral_Linear Peripheral_LinearFromJSON(json_t *json, Peripheral_Linear defaults)
{
    json_t *linear = json_object_get(json, "linear");
    return {Peripheral_JSONNumber(linear, "inMin", defaults.inMin), Peripheral_JSONNumber(linear, "inMax", defaults.inMax),
            Peripheral_JSONNumber(linear, "outMin", defaults.outMin),
            Peripheral_JSONNumber(linear, "outMax", defaults.outMax)};
}

static Peripheral_Filter Peripheral_FilterFromJSON(json_t *json)
{
    json_t *filter = json_object_get(json, "filter");
    return {(uint32_t)Peripheral_JSONInteger(filter, "value"), (uint32_t)Peripheral_JSONInteger(filter, "threshold"),
            (uint32_t)Peripheral_JSONInteger(filter, "aggression")};
}

// A unit outside 0 to COMUNIT_COUNT - 1 becomes 0. The range is tested before the cast, since
// narrowing first could turn a large number into a valid unit.
static uint8_t Peripheral_UnitFromJSON(json_t *json)
{
    json_int_t unit = Peripheral_JSONInteger(json, "unit");
    return unit >= 0 && unit < (json_int_t)COMUNIT_COUNT ? (uint8_t)unit : 0;
}

// Anything but an exact "Ohm" or "mA" is Voltage, including NULL, so callers pass the result of
// json_string_value unchecked.
static uint8_t Peripheral_MeasurementFromText(const char *text)
{
    if (text && strcmp(text, "Ohm") == 0)
        return Peripheral_Measurement_Ohm;
    if (text && strcmp(text, "mA") == 0)
        return Peripheral_Measurement_mA;
    return Peripheral_Measurement_Voltage;
}

int Peripheral_DigitalInput_FromJSON(json_t *json, Buffer *buffer)
{
    Peripheral_DigitalInput settings = {};
    json_t *inverted = json_object_get(json, "inverted");
    // Accepts true as well as a non-zero integer; a string such as "true" leaves the input not
    // inverted.
    if (json_is_true(inverted) || (json_is_integer(inverted) && json_integer_value(inverted) != 0))
        settings.flags = PERIPHERAL_DIGITAL_INVERTED;
    // A missing time becomes 0, which Peripheral_DigitalTiming takes as no limit.
    settings.minOnTime = (uint64_t)Peripheral_JSONInteger(json, "minOnTime");
    settings.maxOnTime = (uint64_t)Peripheral_JSONInteger(json, "maxOnTime");
    settings.minOffTime = (uint64_t)Peripheral_JSONInteger(json, "minOffTime");
    settings.maxOffTime = (uint64_t)Peripheral_JSONInteger(json, "maxOffTime");
    return Peripheral_DigitalInput_Write(&settings, buffer);
}

int Peripheral_AnalogInput_FromJSON(json_t *json, Buffer *buffer)
{
    Peripheral_AnalogInput settings = {};
    json_t *sensor = json_object_get(json, "sensor");
    // An empty sensor text is stored as "None", so the block always names one.
    const char *text = json_is_string(sensor) && json_string_value(sensor)[0] ? json_string_value(sensor) : "None";
    snprintf(settings.sensor, sizeof(settings.sensor), "%s", text);
    // The measurement member is honoured only for these two. With a curve sensor it is ignored:
    // "Voltage" sent along with a curve measured in "Ohm" is stored as Ohm. The comparison uses
    // the text as cut to the object's size, the one that will be stored.
    if (strcmp(settings.sensor, "None") == 0 || strcmp(settings.sensor, "Linear") == 0) {
        settings.measurement = Peripheral_MeasurementFromText(json_string_value(json_object_get(json, "measurement")));
    } else {
        /* A curve knows what it measures; one that cannot be had is taken
         * for a resistance sensor, the common kind. */
        const SensorCurve *curve = SensorCurve_GetByName(settings.sensor);
        settings.measurement = curve ? Peripheral_MeasurementFromText(curve->measurement) : (uint8_t)Peripheral_Measurement_Ohm;
    }
    settings.unit = Peripheral_UnitFromJSON(json);
    settings.linear = Peripheral_LinearFromJSON(json, {0.0f, 10.0f, 0.0f, 100.0f});
    settings.filter = Peripheral_FilterFromJSON(json);
    return Peripheral_AnalogInput_Write(&settings, buffer);
}

int Peripheral_AnalogOutput_FromJSON(json_t *json, Buffer *buffer)
{
    Peripheral_AnalogOutput settings = {};
    const char *conversion = json_string_value(json_object_get(json, "conversion"));
    settings.conversion = conversion && strcmp(conversion, "Linear") == 0 ? 1 : 0;
    settings.unit = Peripheral_UnitFromJSON(json);
    settings.linear = Peripheral_LinearFromJSON(json, {0.0f, 100.0f, 0.0f, 10.0f});
    settings.filter = Peripheral_FilterFromJSON(json);
    return Peripheral_AnalogOutput_Write(&settings, buffer);
}

int Peripheral_RGB_FromJSON(json_t *, Buffer *buffer)
{
    Peripheral_RGB settings = {};
    return Peripheral_RGB_Write(&settings, buffer);
}

int Peripheral_RTC_FromJSON(json_t *json, Buffer *buffer)
{
    Peripheral_RTC settings = {};
    settings.interval = (uint16_t)Peripheral_JSONInteger(json, "interval");
    return Peripheral_RTC_Write(&settings, buffer);
}

/* ---- Arithmetic */

static float Peripheral_MapLinear(const Peripheral_Linear *linear, float x)
{
    float span = linear->inMax - linear->inMin;
    // An input range of zero width would divide by zero; it maps everything to outMin.
    if (span == 0.0f)
        return linear->outMin;
    return linear->outMin + (linear->outMax - linear->outMin) * (x - linear->inMin) / span;
}

// Turns a raw reading into the channel's value: unchanged for no sensor, scaled for "Linear", else
// looked up in the curve of that name. "None" and "Linear" are handled first because they are
// modes, not curve names.
float Peripheral_AnalogInput_Convert(const Peripheral_AnalogInput *settings, double x)
{
    float value = (float)x;
    if (!settings || !settings->sensor[0] || strcmp(settings->sensor, "None") == 0)
        return value;
    if (strcmp(settings->sensor, "Linear") == 0)
        return Peripheral_MapLinear(&settings->linear, value);
    const SensorCurve *curve = SensorCurve_GetByName(settings->sensor);
    // Without a curve of that name the raw reading is passed on, so the result is then still in
    // the measured quantity.
    return curve ? SensorCurve_Lookup(curve, value) : value;
}

// Scales a wanted value to the output range when conversion is 1. Unlike the input side it clamps
// first, so the output cannot leave outMin to outMax: with the defaults, 35 gives 3.5 and 150
// gives 10.
float Peripheral_AnalogOutput_Convert(const Peripheral_AnalogOutput *settings, double x)
{
    float value = (float)x;
    if (!settings || settings->conversion != 1)
        return value;
    const Peripheral_Linear *linear = &settings->linear;
    // The bounds are sorted because inMin may be the larger one. With 100 to 0 onto 0 to 10, 120
    // is clamped to 100 and gives 0, while 25 gives 7.5; unsorted bounds would clamp wrongly.
    float low = linear->inMin < linear->inMax ? linear->inMin : linear->inMax;
    float high = linear->inMin < linear->inMax ? linear->inMax : linear->inMin;
    value = value < low ? low : (value > high ? high : value);
    return Peripheral_MapLinear(linear, value);
}

// Two-state machine that follows the input within the minimum and maximum times, given in the unit
// of now. It changes state at most once per call and only when called, so a limit takes effect at
// the first call after it expires. now must not run backwards: the elapsed time is unsigned, and
// an earlier now would look like a huge one.
static uint8_t Peripheral_DigitalTiming(Peripheral_DigitalInput *settings, uint8_t input, uint64_t now)
{
    // The first call adopts the input at once; no minimum time holds back the starting state.
    if (!settings->started) {
        settings->state = input;
        settings->started = 1;
        settings->lastChange = now;
        return settings->state;
    }
    uint64_t t = now - settings->lastChange;
    if (settings->state) {
        // Stays on while the maximum has not run out and either the input is on or the minimum is
        // still running. With minOnTime 1000, an input that drops after 300 holds the state on
        // until 1000. The maximum wins over both: with maxOnTime 5000 the state goes off at 5000
        // even if the input stays on.
        int keep = (settings->maxOnTime == 0 || t < settings->maxOnTime) && (input || t < settings->minOnTime);
        if (!keep) {
            settings->state = 0;
            settings->lastChange = now;
        }
        return settings->state;
    }
    // An expired maxOffTime switches on even without an input. Otherwise an input is needed and
    // minOffTime must have passed; with minOffTime 0, a state forced off by maxOnTime comes back
    // on at the next call if the input is still on.
    if ((settings->maxOffTime != 0 && t >= settings->maxOffTime) || (input && t >= settings->minOffTime)) {
        settings->state = 1;
        settings->lastChange = now;
    }
    return settings->state;
}

uint8_t Peripheral_DigitalInput_Apply(Peripheral_DigitalInput *settings, uint8_t input, uint64_t now)
{
    input = input ? 1 : 0;
    if (!settings)
        return input;
    // Inversion comes before the timing, so the on and off times refer to the logical state and
    // not to the raw level.
    if (settings->flags & PERIPHERAL_DIGITAL_INVERTED)
        input = !input;
    return Peripheral_DigitalTiming(settings, input, now);
}

uint8_t Peripheral_DigitalOutput_Apply(Peripheral_DigitalOutput *settings, uint8_t input, uint64_t now)
{
    input = input ? 1 : 0;
    if (!settings)
        return input;
    uint8_t state = Peripheral_DigitalTiming(settings, input, now);
    // Inversion comes after the timing here, so the times again refer to the logical state: an
    // inverted output held on by minOnTime sends 0 to the board for that time. The stored state
    // stays uninverted.
    return (settings->flags & PERIPHERAL_DIGITAL_INVERTED) ? !state : state;
}
