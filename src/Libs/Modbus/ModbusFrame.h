/* The frames the controller and the Modbus daemon exchange over their
 * AF_UNIX socket: type (1 byte), payload length (16-bit big-endian),
 * payload, every multi-byte field big-endian.
 *
 * Builders write a payload into the caller's bytes and return its length;
 * parsers read a received payload in place and never trust its count
 * field: a frame whose register count disagrees with its length is
 * refused before any value is read. */
#pragma once

#include <stdint.h>

constexpr uint32_t MODBUSFRAME_HEADER_SIZE = 3;
constexpr uint32_t MODBUSFRAME_SUBSCRIBE_SIZE = 10;
constexpr uint32_t MODBUSFRAME_UNSUBSCRIBE_SIZE = 6;
constexpr uint32_t MODBUSFRAME_ERROR_SIZE = 8;
constexpr uint32_t MODBUSFRAME_STATUS_SIZE = 2;

enum ModbusFrame_Type : uint8_t {
    MODBUSFRAME_SUBSCRIBE = 1,          /* to a master daemon */
    MODBUSFRAME_UNSUBSCRIBE = 2,
    MODBUSFRAME_WRITE = 3,
    MODBUSFRAME_VALUE = 4,              /* from a master daemon */
    MODBUSFRAME_ERROR = 5,
    MODBUSFRAME_STATUS = 6,             /* from either */
    MODBUSFRAME_SET_REGISTER = 7,       /* to a slave daemon */
    MODBUSFRAME_REGISTERS_WRITTEN = 8   /* from a slave daemon */
};

/* A run of registers as a value, write, set-register or registers-written
 * frame carries it. The values stay in the payload, big-endian. */
typedef struct ModbusRegisterBlock {
    uint8_t slaveId;                    /* 0 in the slave daemon's frames, which carry none */
    uint8_t function;
    uint16_t start;
    uint16_t count;
    const uint8_t *values;              /* count 16-bit values */
} ModbusRegisterBlock;

typedef struct ModbusErrorFrame {
    uint8_t slaveId;
    uint8_t function;
    uint16_t address;
    int32_t code;
} ModbusErrorFrame;

void ModbusFrame_SetHeader(uint8_t header[MODBUSFRAME_HEADER_SIZE], uint8_t type, uint16_t length);
uint8_t ModbusFrame_Type(const uint8_t *frame);
uint16_t ModbusFrame_Length(const uint8_t *frame);                   /* the payload's */

/* Builders: the payload length. Write and set-register frames return -1
 * when count values do not fit the room (count up to 0xFFFF is allowed). */
int ModbusFrame_BuildSubscribe(uint8_t out[MODBUSFRAME_SUBSCRIBE_SIZE], uint8_t slaveId, uint8_t function,
                               uint16_t start, uint16_t count, uint32_t intervalMs);
int ModbusFrame_BuildUnsubscribe(uint8_t out[MODBUSFRAME_UNSUBSCRIBE_SIZE], uint8_t slaveId, uint8_t function,
                                 uint16_t start, uint16_t count);
int ModbusFrame_BuildWrite(uint8_t *out, uint32_t room, uint8_t slaveId, uint8_t function, uint16_t start,
                           uint16_t count, const uint16_t *values);
int ModbusFrame_BuildSetRegister(uint8_t *out, uint32_t room, uint8_t function, uint16_t start,
                                 uint16_t count, const uint16_t *values);

/* Parsers: 0, -1 shorter than its fixed fields, -2 the count does not match
 * the length. Value and write frames carry a slave id, set-register and
 * registers-written frames do not. */
int ModbusFrame_ParseValue(const uint8_t *payload, uint32_t length, ModbusRegisterBlock *out);
int ModbusFrame_ParseRegistersWritten(const uint8_t *payload, uint32_t length, ModbusRegisterBlock *out);
int ModbusFrame_ParseError(const uint8_t *payload, uint32_t length, ModbusErrorFrame *out);   /* 0, -1 */
int ModbusFrame_ParseStatus(const uint8_t *payload, uint32_t length, uint8_t *slaveId, uint8_t *state); /* 0, -1 */

uint16_t ModbusRegisterBlock_Value(const ModbusRegisterBlock *block, uint16_t index);
