/* The block types that carry values across a program's border (point
 * I/O) and the boolean gates. Each type's functions are those of
 * LogicBlock.h's interface; the engine reaches them through the type table.
 *
 * Point I/O (codes 2 to 7): an input block's "Output", an output block's
 * "Input" and "Value", of kind BOOL, DEC or STRING. "Scope" 1 links an
 * input block to an output block of the same program named by the block
 * object's "link"; 3 to 5 publish a point on the program's device; 0, 2
 * and anything above 5 neither.
 * Gates (201 to 204): "Input1", "Input2" (NOT: "Input") and "Output", all
 * BOOL; an unconnected input reads 0. */
#pragma once

#include "Libs/Logics/LogicBlock.h"

int Logics_BooleanInput_Initialize(LogicBlock *block, void **instance);
int Logics_BooleanInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_BooleanInput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_BooleanInput_Work(void *instance, double now, int32_t tick);
void Logics_BooleanInput_Dispose(void *instance);

int Logics_BooleanOutput_Initialize(LogicBlock *block, void **instance);
int Logics_BooleanOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_BooleanOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_BooleanOutput_Work(void *instance, double now, int32_t tick);
void Logics_BooleanOutput_Dispose(void *instance);

int Logics_DecimalInput_Initialize(LogicBlock *block, void **instance);
int Logics_DecimalInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_DecimalInput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_DecimalInput_Work(void *instance, double now, int32_t tick);
void Logics_DecimalInput_Dispose(void *instance);

int Logics_DecimalOutput_Initialize(LogicBlock *block, void **instance);
int Logics_DecimalOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_DecimalOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_DecimalOutput_Work(void *instance, double now, int32_t tick);
void Logics_DecimalOutput_Dispose(void *instance);

int Logics_StringInput_Initialize(LogicBlock *block, void **instance);
int Logics_StringInput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_StringInput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_StringInput_Work(void *instance, double now, int32_t tick);
void Logics_StringInput_Dispose(void *instance);

int Logics_StringOutput_Initialize(LogicBlock *block, void **instance);
int Logics_StringOutput_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_StringOutput_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_StringOutput_Work(void *instance, double now, int32_t tick);
void Logics_StringOutput_Dispose(void *instance);

int Logics_AND_Initialize(LogicBlock *block, void **instance);
void Logics_AND_Work(void *instance, double now, int32_t tick);
int Logics_OR_Initialize(LogicBlock *block, void **instance);
void Logics_OR_Work(void *instance, double now, int32_t tick);
int Logics_XOR_Initialize(LogicBlock *block, void **instance);
void Logics_XOR_Work(void *instance, double now, int32_t tick);
int Logics_NOT_Initialize(LogicBlock *block, void **instance);
int Logics_NOT_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_NOT_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_NOT_Work(void *instance, double now, int32_t tick);
void Logics_NOT_Dispose(void *instance);

/* InlinePage (0): a nested program from "pageData", built while enabled
 * ("Enabled", or the input "PageEnable"), run inside the block's run and
 * disposed when disabled; outputs "PageEnabled", "PageError", and the
 * page's point I/O blocks as inputs and outputs under their "Name". */
int Logics_InlinePage_Initialize(LogicBlock *block, void **instance);
int Logics_InlinePage_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_InlinePage_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_InlinePage_Work(void *instance, double now, int32_t tick);
void Logics_InlinePage_Dispose(void *instance);

/* Alarm (502): drives the dynamic alarm definition named by the block's
 * uuid from "State", "Sign", "Block" and "Delay" and shows its status. */
int Logics_Alarm_Initialize(LogicBlock *block, void **instance);
int Logics_Alarm_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_Alarm_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_Alarm_Work(void *instance, double now, int32_t tick);
void Logics_Alarm_Dispose(void *instance);
