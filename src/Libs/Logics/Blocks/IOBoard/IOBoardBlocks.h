/* The block types that read and drive channels of the controller's own I/O
 * board directly, bypassing the channels' points (codes 101 to 106). Each
 * finds its channel in g_Hardware on its first useful run and takes it
 * over: while a block owns a channel, the channel's point no longer drives
 * it. The lookup is tried again on every run until it succeeds; "Error" is
 * 1 for a run without a board, a channel or the ownership, or with a value
 * of the wrong kind from the board. "Overriden" is always 0.
 *
 *  DigitalInput (101)          "Output", "Overriden", "Error" BOOL
 *  AnalogInput (102)           "Output", "Raw" DEC; "Overriden", "Error" BOOL
 *  DigitalOutput (103)         "Input" BOOL; "Feedback", "Overriden", "Error" BOOL
 *  AnalogOutput (104)          "Input" DEC; "Feedback" DEC; "Overriden", "Error" BOOL
 *  RGB (105)                   "Activate" BOOL, "Effect", "Speed", "Brightness" DEC,
 *                              "Color_LED1" .. "Color_LED4" STRING
 *  InternalDigtalOutput (106)  as DigitalOutput, on "INT/A5V_OUT_ENABLE" */
#pragma once

#include "Libs/Logics/LogicBlock.h"
#include "Libs/wString/wString.h"

#include <stdint.h>

struct Peripheral;

/* What every I/O-board block keeps after its inputs and outputs. */
typedef struct IOBoardBlock {
    wString description;                /* "Description": kept, no effect */
    uint32_t channel;                   /* "Channel" */
    struct Peripheral *peripheral;      /* owned, or NULL */
    void *settings;                     /* the channel's per-type settings, handed over */
} IOBoardBlock;

/* Reads "Channel" (UINT or ENUM reader, the default given) and
 * "Description": 0, -1 no memory. */
int IOBoardBlock_Initialize(IOBoardBlock *io, LogicBlock *block, uint32_t channelDefault, int channelIsEnum);
/* Owns the peripheral, found by type and direction (name NULL) or by name:
 * 1 owned, 0 no board or no channel, -1 another owner holds it. */
int IOBoardBlock_Acquire(IOBoardBlock *io, const void *token, uint8_t type, uint8_t direction, const char *name);
/* Releases what is owned and frees the text. */
void IOBoardBlock_Dispose(IOBoardBlock *io, const void *token);
/* Helpers for the outputs. */
int IOBoardBlock_Answer(const char *kind, const char *name, const char *const *names, const char *const *kinds,
                        void *const *fields, int count, void **address);

int Logics_DigitalInput_Initialize(LogicBlock *block, void **instance);
int Logics_DigitalInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_DigitalInput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_DigitalInput_Work(void *instance, double now, int32_t tick);
void Logics_DigitalInput_Dispose(void *instance);

int Logics_AnalogInput_Initialize(LogicBlock *block, void **instance);
int Logics_AnalogInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_AnalogInput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_AnalogInput_Work(void *instance, double now, int32_t tick);
void Logics_AnalogInput_Dispose(void *instance);

int Logics_DigitalOutput_Initialize(LogicBlock *block, void **instance);
int Logics_DigitalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_DigitalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_DigitalOutput_Work(void *instance, double now, int32_t tick);
void Logics_DigitalOutput_Dispose(void *instance);

int Logics_AnalogOutput_Initialize(LogicBlock *block, void **instance);
int Logics_AnalogOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_AnalogOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_AnalogOutput_Work(void *instance, double now, int32_t tick);
void Logics_AnalogOutput_Dispose(void *instance);

int Logics_RGB_Initialize(LogicBlock *block, void **instance);
int Logics_RGB_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_RGB_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_RGB_Work(void *instance, double now, int32_t tick);
void Logics_RGB_Dispose(void *instance);
/* The colour of one LED (1 to 4): its input's text when connected, else
 * its setting; "#RRGGBB..." gives the three bytes, anything else 0, 0, 0. */
void Logics_RGB_SetColor(void *instance, int led, uint8_t rgb[3]);
/* A number for the RGB message: 0 for NaN, infinities and negatives,
 * limit above it. */
double Logics_RGB_Bound(double value, double limit);

int Logics_InternalDigtalOutput_Initialize(LogicBlock *block, void **instance);
int Logics_InternalDigtalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_InternalDigtalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_InternalDigtalOutput_Work(void *instance, double now, int32_t tick);
void Logics_InternalDigtalOutput_Dispose(void *instance);

/* The digital outputs' shared record and run (DigitalOutput and
 * InternalDigtalOutput differ only in how they find their channel). */
typedef struct IOBoardDigitalOutput {
    LogicBlock *block;
    uint8_t *input;                     /* "Input" */
    uint8_t feedback;                   /* "Feedback" */
    uint8_t overriden;                  /* "Overriden" */
    uint8_t error;                      /* "Error" */
    IOBoardBlock io;
} IOBoardDigitalOutput;

int IOBoardDigitalOutput_Initialize(LogicBlock *block, void **instance, uint32_t channelDefault,
                                    LogicBlock_GetPtrFunc outputs, LogicBlock_GetPtrFunc inputs,
                                    LogicBlock_WorkFunc work, LogicBlock_DisposeFunc dispose);
int IOBoardDigitalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int IOBoardDigitalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
/* Drives the owned channel and reads its feedback. */
void IOBoardDigitalOutput_Drive(IOBoardDigitalOutput *self);
void IOBoardDigitalOutput_Dispose(void *instance);
