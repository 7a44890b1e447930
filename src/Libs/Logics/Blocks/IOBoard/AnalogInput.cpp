/* An analog input of the board: "Raw" is what the board reports, "Output"
 * that reading converted for the sensor type (resistance curves, 0-10 V
 * scales). The sensor type also sets what the board measures. */
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/PeripheralTypes.h"
#include "Libs/Hardware/SensorCurve.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

constexpr uint32_t ANALOGINPUT_SENSOR_TYPES = 22;

typedef struct Logics_AnalogInput {
    LogicBlock *block;
    double output;                      /* "Output" */
    double raw;                         /* "Raw" */
    uint8_t overriden;                  /* "Overriden" */
    uint8_t error;                      /* "Error" */
    uint32_t sensorType;                /* "SensorType", 0 to 21 */
    IOBoardBlock io;
} Logics_AnalogInput;

/* The measurement each sensor type needs; types 8 to 21 read volts. */
static const uint8_t MEASUREMENT[8] = {
    Peripheral_Measurement_Voltage, Peripheral_Measurement_Ohm,     Peripheral_Measurement_mA,
    Peripheral_Measurement_Ohm,     Peripheral_Measurement_Ohm,     Peripheral_Measurement_Voltage,
    Peripheral_Measurement_Voltage, Peripheral_Measurement_Ohm};

int Logics_AnalogInput_Initialize(LogicBlock *block, void **instance)
{
    Logics_AnalogInput *self = (Logics_AnalogInput *)WAllocator_Calloc(sizeof(*self));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_ENUM(block, "SensorType", &self->sensorType);
    if (self->sensorType >= ANALOGINPUT_SENSOR_TYPES)
        self->sensorType = 0;
    if (IOBoardBlock_Initialize(&self->io, block, 0, 1) != 0) {
        Logics_AnalogInput_Dispose(self);
        return -1;
    }
    block->GetOutputPtr = Logics_AnalogInput_GetOutputPtr;
    block->GetInputPtr = Logics_AnalogInput_GetInputPtr;
    block->Work = Logics_AnalogInput_Work;
    block->Dispose = Logics_AnalogInput_Dispose;
    *instance = self;
    return 0;
}

int Logics_AnalogInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_AnalogInput *self = (Logics_AnalogInput *)instance;
    static const char *const names[] = {"Output", "Raw", "Overriden", "Error"};
    static const char *const kinds[] = {LOGICBLOCK_KIND_DEC, LOGICBLOCK_KIND_DEC, LOGICBLOCK_KIND_BOOL,
                                        LOGICBLOCK_KIND_BOOL};
    void *const fields[] = {&self->output, &self->raw, &self->overriden, &self->error};
    return IOBoardBlock_Answer(kind, name, names, kinds, fields, 4, address);
}

int Logics_AnalogInput_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

/* Sets the board's measurement for the sensor type; a change is saved and
 * sent to the board. */
static void Logics_AnalogInput_SetMeasurement(Logics_AnalogInput *self)
{
    /* The channel's current settings object: a record taken from the
     * board replaces it, and the one handed over with the ownership would
     * then be gone. */
    Peripheral *peripheral = self->io.peripheral;
    if (peripheral->type != Peripheral_Type_AnalogInput)
        return;
    Peripheral_AnalogInput *settings = (Peripheral_AnalogInput *)peripheral->settings;
    uint8_t wanted = self->sensorType < 8 ? MEASUREMENT[self->sensorType] : (uint8_t)Peripheral_Measurement_Voltage;
    if (!settings || settings->measurement == wanted)
        return;
    settings->measurement = wanted;
    peripheral->saveTime = SystemTimeMS(NULL);
    Peripheral_Save(peripheral);
    peripheral->syncState = Peripheral_Sync_Needed;
}

static double Logics_AnalogInput_Convert(uint32_t sensorType, float r, double raw)
{
    const char *curve = sensorType == 3 ? "PT1000" : sensorType == 7 ? "NI1000LG" : NULL;
    if (curve) {
        const SensorCurve *table = SensorCurve_GetByName(curve);
        return table ? (double)SensorCurve_Lookup(table, r) : (double)r;
    }
    if (sensorType == 5)
        return (double)(r * 50.0f / 10.0f);
    if (sensorType == 6)
        return (double)(r * 100.0f / 10.0f);
    return raw;
}

void Logics_AnalogInput_Work(void *instance, double, int32_t)
{
    Logics_AnalogInput *self = (Logics_AnalogInput *)instance;
    self->overriden = 0;
    int owned = IOBoardBlock_Acquire(&self->io, self, Peripheral_Type_AnalogInput, Peripheral_Direction_MRSW, NULL);
    if (owned == -1) {
        self->error = 1;                /* refused: the readings are kept */
        return;
    }
    if (owned == 1) {
        Logics_AnalogInput_SetMeasurement(self);
        const ComValue *reported = &self->io.peripheral->remoteValue;
        if (ComValue_IsNumber(reported)) {
            float r = ComValue_ToFloat(reported);
            self->raw = ComValue_ToDouble(reported);
            self->output = Logics_AnalogInput_Convert(self->sensorType, r, self->raw);
            self->error = 0;
            return;
        }
    }
    self->output = 0.0;
    self->raw = 0.0;
    self->error = 1;
}

void Logics_AnalogInput_Dispose(void *instance)
{
    Logics_AnalogInput *self = (Logics_AnalogInput *)instance;
    IOBoardBlock_Dispose(&self->io, self);
    WAllocator_Free(self);
}
