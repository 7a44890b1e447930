/* The board's RGB LEDs ("INT/Logo" on channel 0, "INT/Knob" on 1): an
 * effect, its speed, a brightness and four colours, sent as one 16-byte
 * value. Numbers from inputs and documents are bounded before they become
 * bytes, so that no conversion is undefined. */
#include "Libs/Codec/hex.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Logics/Blocks/IOBoard/IOBoardBlocks.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

constexpr int RGB_LEDS = 4;
constexpr double RGB_SPEED_MAX = 60.0;          /* seconds */
constexpr double RGB_BRIGHTNESS_MAX = 100.0;    /* percent */
constexpr double RGB_EFFECT_MAX = 255.0;

typedef struct Logics_RGB {
    LogicBlock *block;
    uint8_t *activate;                  /* "Activate" */
    double *effectInput;                /* "Effect" */
    double *speedInput;                 /* "Speed" */
    double *brightnessInput;            /* "Brightness" */
    wString *colorInput[RGB_LEDS];      /* "Color_LED1" .. "Color_LED4" */
    uint32_t effect;
    double speed;
    double brightness;
    const char *color[RGB_LEDS];        /* the settings, borrowed from the document */
    uint32_t channel;
    struct Peripheral *peripheral;
    void *settings;
} Logics_RGB;

// NaN and both infinities become 0, so an endless value does not turn into the limit; finite
// values are held within 0 to limit. With the limit 60, 75 gives 60 and -3 gives 0.
double Logics_RGB_Bound(double value, double limit)
{
    if (!isfinite(value) || value < 0.0)
        return 0.0;
    return value > limit ? limit : value;
}

int Logics_RGB_Initialize(LogicBlock *block, void **instance)
{
    // The zeroed record matters: a NULL input slot means "not connected", and a NULL peripheral
    // means "not acquired yet".
    Logics_RGB *self = (Logics_RGB *)WAllocator_Calloc(sizeof(*self));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_ENUM(block, "Channel", &self->channel);
    self->effect = 1;
    LogicBlock_GetConstant_ENUM(block, "Effect", &self->effect);
    // Build stores the effect in one byte. Without this cap a setting of 300 would wrap to 44
    // instead of ending at 255.
    if (self->effect > (uint32_t)RGB_EFFECT_MAX)
        self->effect = (uint32_t)RGB_EFFECT_MAX;
    self->speed = 1.0;
    LogicBlock_GetConstant_WLDEC(block, "Speed", &self->speed);
    self->brightness = 100.0;
    LogicBlock_GetConstant_WLDEC(block, "Brightness", &self->brightness);
    for (int i = 0; i < RGB_LEDS; i++) {
        char key[16];
        snprintf(key, sizeof(key), "Color_LED%d", i + 1);
        self->color[i] = "";
        LogicBlock_GetConstant_STRING(block, key, &self->color[i]);
    }
    block->GetOutputPtr = Logics_RGB_GetOutputPtr;
    block->GetInputPtr = Logics_RGB_GetInputPtr;
    block->Work = Logics_RGB_Work;
    block->Dispose = Logics_RGB_Dispose;
    *instance = self;
    return 0;
}

int Logics_RGB_GetOutputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

int Logics_RGB_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    Logics_RGB *self = (Logics_RGB *)instance;
    static const char *const names[] = {"Activate",   "Effect",     "Speed",      "Brightness",
                                        "Color_LED1", "Color_LED2", "Color_LED3", "Color_LED4"};
    static const char *const kinds[] = {LOGICBLOCK_KIND_BOOL,   LOGICBLOCK_KIND_DEC,    LOGICBLOCK_KIND_DEC,
                                        LOGICBLOCK_KIND_DEC,    LOGICBLOCK_KIND_STRING, LOGICBLOCK_KIND_STRING,
                                        LOGICBLOCK_KIND_STRING, LOGICBLOCK_KIND_STRING};
    // The three arrays run in parallel: slots[i] belongs to names[i] and kinds[i]. A new port
    // needs an entry in each, at the same place, and a higher count in the call below.
    void *const slots[] = {&self->activate,      &self->effectInput,   &self->speedInput,    &self->brightnessInput,
                           &self->colorInput[0], &self->colorInput[1], &self->colorInput[2], &self->colorInput[3]};
    return IOBoardBlock_Answer(kind, name, names, kinds, slots, 8, address);
}

// LEDs are numbered from 1 here. A number outside 1 to 4, or text that is not a colour, gives
// black (0, 0, 0).
void Logics_RGB_SetColor(void *instance, int led, uint8_t rgb[3])
{
    Logics_RGB *self = (Logics_RGB *)instance;
    const char *text = NULL;
    // A connected input wins even when its text is unusable: the LED then goes black and does not
    // fall back to the setting.
    if (led >= 1 && led <= RGB_LEDS)
        text = self->colorInput[led - 1] ? self->colorInput[led - 1]->text : self->color[led - 1];
    memset(rgb, 0, 3);
    // Parsing goes to a scratch buffer, so text that fails halfway leaves rgb black and not half
    // written.
    uint8_t parsed[3];
    // "#FF8000" gives 255, 128, 0. Seven characters are the "#" and two hex digits for each of the
    // three bytes.
    if (text && strlen(text) >= 7 && text[0] == '#' && hex_parse_string(text + 1, parsed, 3, NULL) == 3)
        memcpy(rgb, parsed, 3);
}

/* 1 when the block owns its LED peripheral. */
static int Logics_RGB_Acquire(Logics_RGB *self)
{
    // Work asks on every run, so a peripheral that could not be had is tried again until it is,
    // and then kept until Dispose.
    if (self->peripheral)
        return 1;
    uint8_t channel = (uint8_t)self->channel;
    if (!g_Hardware || channel > 1)
        return 0;
    Peripheral *peripheral = Hardware_SearchPeripheralByName(g_Hardware, channel == 0 ? "INT/Logo" : "INT/Knob");
    if (!peripheral || Peripheral_TakeOwnership(peripheral, &self->settings, self) < 0)
        return 0;
    self->peripheral = peripheral;
    return 1;
}

// Layout: byte 0 effect, bytes 1 and 2 the speed in milliseconds with the high byte first, byte 3
// brightness, bytes 4 to 15 three colour bytes per LED.
static void Logics_RGB_Build(Logics_RGB *self, ComValue *value)
{
    ComValue_Clear(value);
    value->type = BUFFER;
    value->length = 16;
    // An unconnected "Activate" counts as on. When off, the value still goes out at its full
    // length, but with no field filled in.
    if (!(self->activate ? *self->activate : 1))
        return;
    double speed = Logics_RGB_Bound(self->speed, RGB_SPEED_MAX);
    double brightness = Logics_RGB_Bound(self->brightness, RGB_BRIGHTNESS_MAX);
    // The limit of 60 s keeps this at 60000 or less, which fits 16 bits; a limit above 65.535 s
    // would not. 1.5 s becomes 1500, sent as 5 and 220.
    uint16_t ms = (uint16_t)(speed * 1000.0);
    value->value[0] = (uint8_t)self->effect;
    value->value[1] = (uint8_t)(ms >> 8);
    value->value[2] = (uint8_t)ms;
    // Percent is scaled to 0 to 255 and cut, not rounded: 50 gives 127.5 and is sent as 127.
    value->value[3] = (uint8_t)(brightness / 100.0 * 255.0);
    for (int led = 1; led <= RGB_LEDS; led++)
        Logics_RGB_SetColor(self, led, value->value + 4 + 3 * (led - 1));
}

void Logics_RGB_Work(void *instance, double, int32_t)
{
    Logics_RGB *self = (Logics_RGB *)instance;
    if (!Logics_RGB_Acquire(self))
        return;
    // Inputs overwrite the held settings. The effect is bounded at once because it is converted to
    // an integer here; speed and brightness stay raw until Build bounds them.
    if (self->effectInput)
        self->effect = (uint32_t)Logics_RGB_Bound(*self->effectInput, RGB_EFFECT_MAX);
    if (self->speedInput)
        self->speed = *self->speedInput;
    if (self->brightnessInput)
        self->brightness = *self->brightnessInput;
    ComValue value;
    Logics_RGB_Build(self, &value);
    Peripheral_SetValue(self->peripheral, &value);
}

void Logics_RGB_Dispose(void *instance)
{
    Logics_RGB *self = (Logics_RGB *)instance;
    // Ownership goes back before the record is freed, because the peripheral was given addresses
    // inside it.
    if (self->peripheral)
        Peripheral_ReleaseOwnership(self->peripheral, &self->settings, self);
    WAllocator_Free(self);
}
