/*
 * Packs and unpacks the headers and payloads that cross the daemon socket, working on buffers the
 * caller owns. The subscribe, unsubscribe and register builders all start from one routine that
 * writes the common head, and the two register builders share the check that the values fit the
 * room. The two register parsers likewise share one length check. A parsed register block points
 * into the payload it came from, so it is usable only while those bytes stay unchanged.
 */
#include "Libs/Modbus/ModbusFrame.h"

#include "Libs/Codec/Memory.h"

void ModbusFrame_SetHeader(uint8_t header[MODBUSFRAME_HEADER_SIZE], uint8_t type, uint16_t length)
{
    header[0] = type;
    Memory_UInt16ToBuffer(&length, header + 1);
}

uint8_t ModbusFrame_Type(const uint8_t *frame)
{
    return frame[0];
}

uint16_t ModbusFrame_Length(const uint8_t *frame)
{
    uint16_t length = 0;
    Memory_ParseUInt16(frame + 1, &length);
    return length;
}

/* slave id (optional), function, start, count: the head every register
 * frame shares. */
static int ModbusFrame_PutHead(uint8_t *out, int withSlave, uint8_t slaveId, uint8_t function,
                               uint16_t start, uint16_t count)
{
    // The running offset relies on the Memory helpers returning the number of bytes written. The
    // head takes 1 + 1 + 2 + 2 = 6 bytes with a slave id and 5 without.
    int n = 0;
    if (withSlave)
        out[n++] = slaveId;
    out[n++] = function;
    n += Memory_UInt16ToBuffer(&start, out + n);
    n += Memory_UInt16ToBuffer(&count, out + n);
    return n;
}

int ModbusFrame_BuildSubscribe(uint8_t out[MODBUSFRAME_SUBSCRIBE_SIZE], uint8_t slaveId, uint8_t function,
                               uint16_t start, uint16_t count, uint32_t intervalMs)
{
    int n = ModbusFrame_PutHead(out, 1, slaveId, function, start, count);
    // The 6-byte head plus the 4-byte interval makes the 10 bytes of MODBUSFRAME_SUBSCRIBE_SIZE.
    return n + Memory_UInt32ToBuffer(&intervalMs, out + n);
}

int ModbusFrame_BuildUnsubscribe(uint8_t out[MODBUSFRAME_UNSUBSCRIBE_SIZE], uint8_t slaveId, uint8_t function,
                                 uint16_t start, uint16_t count)
{
    return ModbusFrame_PutHead(out, 1, slaveId, function, start, count);
}

static int ModbusFrame_BuildRegisters(uint8_t *out, uint32_t room, int withSlave, uint8_t slaveId,
                                      uint8_t function, uint16_t start, uint16_t count, const uint16_t *values)
{
    // The sum is done in 32 bits, so the largest count gives 6 + 131070 = 131076 instead of
    // wrapping. The test comes before the first write, so a refused frame leaves the output
    // untouched.
    uint32_t need = (withSlave ? 6u : 5u) + 2u * count;
    if (need > room)
        return -1;
    int n = ModbusFrame_PutHead(out, withSlave, slaveId, function, start, count);
    for (uint16_t i = 0; i < count; i++)
        n += Memory_UInt16ToBuffer(&values[i], out + n);
    return n;
}

int ModbusFrame_BuildWrite(uint8_t *out, uint32_t room, uint8_t slaveId, uint8_t function, uint16_t start,
                           uint16_t count, const uint16_t *values)
{
    return ModbusFrame_BuildRegisters(out, room, 1, slaveId, function, start, count, values);
}

int ModbusFrame_BuildSetRegister(uint8_t *out, uint32_t room, uint8_t function, uint16_t start,
                                 uint16_t count, const uint16_t *values)
{
    // The slave id passed as 0 is a filler: without the slave flag it is not written.
    return ModbusFrame_BuildRegisters(out, room, 0, 0, function, start, count, values);
}

static int ModbusFrame_ParseRegisters(const uint8_t *payload, uint32_t length, int withSlave,
                                      ModbusRegisterBlock *out)
{
    uint32_t head = withSlave ? 6u : 5u;
    if (length < head)
        return -1;
    uint32_t n = 0;
    out->slaveId = withSlave ? payload[n++] : 0;
    out->function = payload[n++];
    Memory_ParseUInt16(payload + n, &out->start);
    Memory_ParseUInt16(payload + n + 2, &out->count);
    // Only the address is stored here. With a slave id, a length of 10 matches a count of 2 (6 +
    // 4), while a count of 3 would need 12 and gives -2. By then the block is already filled in,
    // so callers may use it only after a result of 0.
    out->values = payload + head;
    /* The count decides how many values are read: one that promises more
     * than the payload holds would read past it. */
    if (length != head + 2u * out->count)
        return -2;
    return 0;
}

int ModbusFrame_ParseValue(const uint8_t *payload, uint32_t length, ModbusRegisterBlock *out)
{
    return ModbusFrame_ParseRegisters(payload, length, 1, out);
}

int ModbusFrame_ParseRegistersWritten(const uint8_t *payload, uint32_t length, ModbusRegisterBlock *out)
{
    return ModbusFrame_ParseRegisters(payload, length, 0, out);
}

int ModbusFrame_ParseError(const uint8_t *payload, uint32_t length, ModbusErrorFrame *out)
{
    // Unlike the register frames, a longer payload is accepted and its extra bytes are ignored.
    if (length < MODBUSFRAME_ERROR_SIZE)
        return -1;
    out->slaveId = payload[0];
    out->function = payload[1];
    Memory_ParseUInt16(payload + 2, &out->address);
    Memory_ParseInt32(payload + 4, &out->code);
    return 0;
}

int ModbusFrame_ParseStatus(const uint8_t *payload, uint32_t length, uint8_t *slaveId, uint8_t *state)
{
    if (length < MODBUSFRAME_STATUS_SIZE)
        return -1;
    *slaveId = payload[0];
    *state = payload[1];
    return 0;
}

uint16_t ModbusRegisterBlock_Value(const ModbusRegisterBlock *block, uint16_t index)
{
    // The index is not compared with the count, so the caller keeps it below block->count. Index 3
    // reads bytes 6 and 7 of the values.
    uint16_t value = 0;
    Memory_ParseUInt16(block->values + 2u * index, &value);
    return value;
}
