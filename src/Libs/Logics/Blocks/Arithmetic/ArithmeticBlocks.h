/* The stateless number blocks: Math (701), If (702), Span (703), Min
 * (704), Max (705), Constant (708), AnalogScaler (710) and Average (711).
 * They run on every pass, store nothing and compute in doubles. A setting
 * named like an input is the value used while that input is unconnected. */
#pragma once

#include "Libs/Logics/Blocks/LogicPort.h"

LOGICS_BLOCK_DECLARE(Math);
LOGICS_BLOCK_DECLARE(If);
LOGICS_BLOCK_DECLARE(Span);
LOGICS_BLOCK_DECLARE(Min);
LOGICS_BLOCK_DECLARE(Max);
LOGICS_BLOCK_DECLARE(Average);
LOGICS_BLOCK_DECLARE(AnalogScaler);

/* Constant has no Work: its outputs are fixed when it is built. */
int Logics_Constant_Initialize(LogicBlock *block, void **instance);
int Logics_Constant_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_Constant_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_Constant_Dispose(void *instance);

/* AnalogScaler's curve: points "x>y" separated by ";", kept in ascending
 * x without two equal x. */
typedef struct AnalogScalerPoint {
    double x;
    double y;
    struct AnalogScalerPoint *next;
} AnalogScalerPoint;

typedef struct Logics_AnalogScaler {
    LogicBlock *block;
    double *input;                      /* "Input" */
    double output;                      /* "Output" */
    uint8_t error;                      /* "Error" */
    uint8_t saturatedHigh;              /* "SaturatedHigh" */
    uint8_t saturatedLow;               /* "SaturatedLow" */
    uint8_t faulty;                     /* a piece of the curve did not read or was refused */
    char *curve;                        /* the "Curve" text, own copy */
    AnalogScalerPoint *points;
} Logics_AnalogScaler;

/* 0 every piece added; -1 the text is empty or a piece was refused (the
 * rest is still added and the curve marked faulty). */
int Logics_AnalogScaler_Parse(Logics_AnalogScaler *self, const char *text);
/* 0 added; -1 an equal x is present; -2 no memory. */
int Logics_AnalogScaler_AddPoint(Logics_AnalogScaler *self, double x, double y);
/* below: the last point with x' < x; above: the first with x' >= x; either NULL. */
void Logics_AnalogScaler_GetPoints(const Logics_AnalogScaler *self, double x, const AnalogScalerPoint **below,
                                   const AnalogScalerPoint **above);
void Logics_AnalogScaler_Clear(Logics_AnalogScaler *self);
