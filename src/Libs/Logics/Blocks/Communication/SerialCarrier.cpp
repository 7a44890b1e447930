/* A serial port as a carrier: the port is set up here and opened by
 * whoever uses the carrier (a data link opens it and reopens it after a
 * hang-up). */
#include "Libs/Logics/Blocks/Communication/CommunicationBlocks.h"
#include "Libs/Serial/Serial.h"
#include "Libs/WAllocator/WAllocator.h"

#include <string.h>

typedef struct Logics_SerialCarrier {
    LogicBlock *block;
    CarrierLine carrier;                /* "Carrier" */
    Serial port;
} Logics_SerialCarrier;

/* A setting as an unsigned number, the conversion saturated. */
static uint32_t SerialCarrier_Unsigned(LogicBlock *block, const char *key, double fallback)
{
    double value = fallback;
    LogicBlock_GetConstant_WLDEC(block, key, &value);
    return LogicBlock_DoubleToUInt32(value);
}

static void SerialCarrier_FillLine(Logics_SerialCarrier *self)
{
    self->carrier = {&self->port,          Serial_CarrierOpen,  Serial_CarrierFlushRX,
                     Serial_CarrierFlushTX, Serial_CarrierRead,  Serial_CarrierWrite,
                     Serial_CarrierClose,   Serial_CarrierGetBaudRate};
}

int Logics_SerialCarrier_Initialize(LogicBlock *block, void **instance)
{
    Logics_SerialCarrier *self = (Logics_SerialCarrier *)WAllocator_Calloc(sizeof(Logics_SerialCarrier));
    if (!self)
        return -1;
    self->block = block;
    const char *path = "";
    LogicBlock_GetConstant_STRING(block, "Port", &path);
    uint8_t parity = 0;
    LogicBlock_GetConstant_BOOL(block, "Parity", &parity);
    uint32_t baud = SerialCarrier_Unsigned(block, "Baud", 115200);
    /* The port's rate is signed; a rate past its range has no speed
     * anyway and is refused when the port opens. */
    int32_t rate = baud > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)baud;
    uint8_t dataBits = (uint8_t)SerialCarrier_Unsigned(block, "DataBits", 8);
    uint8_t stopBits = (uint8_t)SerialCarrier_Unsigned(block, "StopBits", 1);
    if (Serial_Initialize(&self->port, path, rate, parity == 1 ? 'y' : 'n', dataBits, stopBits) != 0) {
        WAllocator_Free(self);
        return -1;
    }
    SerialCarrier_FillLine(self);
    block->GetOutputPtr = Logics_SerialCarrier_GetOutputPtr;
    block->GetInputPtr = Logics_SerialCarrier_GetInputPtr;
    block->Work = Logics_SerialCarrier_Work;
    block->Dispose = Logics_SerialCarrier_Dispose;
    *instance = self;
    return 0;
}

int Logics_SerialCarrier_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    if (strcmp(kind, LOGICBLOCK_KIND_CARRIER_LINE) != 0 || strcmp(name, "Carrier") != 0)
        return 0;
    *address = &((Logics_SerialCarrier *)instance)->carrier;
    return 1;
}

int Logics_SerialCarrier_GetInputPtr(void *, const char *, const char *, void **)
{
    return 0;
}

void Logics_SerialCarrier_Work(void *, double, int32_t)
{
}

void Logics_SerialCarrier_Dispose(void *instance)
{
    Logics_SerialCarrier *self = (Logics_SerialCarrier *)instance;
    Serial_Dispose(&self->port);
    WAllocator_Free(self);
}
