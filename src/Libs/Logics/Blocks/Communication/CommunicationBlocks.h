/* The block types that let a program build a wCom stack of its own: two
 * carriers that open a byte stream (SerialCarrier 1101, TCPCarrier 1102),
 * two data links that frame messages over a carrier or over UDP datagrams
 * (wComDataLink 1112, UDPDataLink 1114) and a network layer (wComNetwork
 * 1121) on a data link. They pass two records through ordinary wiring: a
 * carrier's "Carrier" (CARRIER_LINE) and a link's or network's "Network"
 * (NETWORK_LINE). None has stored keys; all have divider 0.
 *
 * A NetworkLine sits in the block that offers it as "Network" (its owner).
 * The block above writes the upper half on every run; the owner writes the
 * lower half on every run and serves its own layer's upper calls from the
 * upper half as it is at the moment of the call, so that whatever one side
 * clears takes effect at once. A new stack is therefore complete after
 * each of its blocks has run once.
 *
 * Disposal in any block order: an owner takes its record off the list of
 * live lines first; a block above clears the half it wrote into the record
 * below only while that record is live, and asks the record below for room
 * only while it is live. So no layer calls into a disposed block and no
 * block writes into a freed one.
 *
 * Single thread; a wComDataLink's link runs in a priority task of its own
 * and a UDP endpoint in its own task, besides the program's turns. */
#pragma once

#include "Libs/Logics/LogicBlock.h"
#include "Libs/wCom/wComLayer.h"

#include <stdint.h>

/* A byte stream's context and operations; an empty slot: the stream lacks
 * it. Open: 0 open, 2 still opening, else failed. Read and Write: bytes
 * moved, 0 none yet, negative closed or failed. */
typedef struct CarrierLine {
    void *context;
    int (*Open)(void *context);
    int (*FlushRX)(void *context);
    int (*FlushTX)(void *context);
    int (*Read)(void *context, uint8_t *buffer, int capacity);
    int (*Write)(void *context, const uint8_t *bytes, int count);
    int (*Close)(void *context);
    int32_t (*GetBaudRate)(void *context);
} CarrierLine;

typedef struct NetworkLine {
    wComUpperLayer upper;               /* written by the block above */
    wComLowerLayer lower;               /* written by the owner */
} NetworkLine;

/* The live-line list. Register: 0, -1 no memory. IsLive: 1 while the
 * owner has not taken the record off. */
int NetworkLine_Register(NetworkLine *line);
void NetworkLine_Unregister(NetworkLine *line);
int NetworkLine_IsLive(const NetworkLine *line);
/* The upper record an owner installs on its own layer: calls go to the
 * line's upper half as it is at the moment of the call (1 taken or
 * produced, 0 nobody there). */
wComUpperLayer NetworkLine_ForwardUpper(NetworkLine *line);
/* The two outputs every link and network block has: "Network"
 * (NETWORK_LINE) and "Error" (BOOL). 1 given, 0 declined. */
int NetworkLine_GetOutput(NetworkLine *line, uint8_t *error, const char *kind, const char *name, void **address);

int Logics_SerialCarrier_Initialize(LogicBlock *block, void **instance);
int Logics_SerialCarrier_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_SerialCarrier_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_SerialCarrier_Work(void *instance, double now, int32_t tick);
void Logics_SerialCarrier_Dispose(void *instance);

int Logics_TCPCarrier_Initialize(LogicBlock *block, void **instance);
int Logics_TCPCarrier_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_TCPCarrier_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_TCPCarrier_Work(void *instance, double now, int32_t tick);
void Logics_TCPCarrier_Dispose(void *instance);

int Logics_wComDataLink_Initialize(LogicBlock *block, void **instance);
int Logics_wComDataLink_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_wComDataLink_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_wComDataLink_Work(void *instance, double now, int32_t tick);
void Logics_wComDataLink_Dispose(void *instance);
/* The link's priority task: one link step per worker pass. */
int Logics_wComDataLink_TaskWork(struct StateMachineTask *task, uint64_t now);

int Logics_UDPDataLink_Initialize(LogicBlock *block, void **instance);
int Logics_UDPDataLink_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_UDPDataLink_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_UDPDataLink_Work(void *instance, double now, int32_t tick);
void Logics_UDPDataLink_Dispose(void *instance);

int Logics_wComNetwork_Initialize(LogicBlock *block, void **instance);
int Logics_wComNetwork_GetOutputPtr(void *instance, const char *kind, const char *name, void **address);
int Logics_wComNetwork_GetInputPtr(void *instance, const char *kind, const char *name, void **address);
void Logics_wComNetwork_Work(void *instance, double now, int32_t tick);
void Logics_wComNetwork_Dispose(void *instance);
