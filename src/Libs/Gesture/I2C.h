/* A bit-banged I2C master. The master drives two lines, SCL and SDA, as an
 * open-drain bus: a line set high is released, so a slave may pull SDA low
 * to acknowledge or to send a bit, and the master reads the line back.
 *
 * Every line access goes through g_I2C_Lines. On the board as built no
 * sensor hangs on these lines, so the default table leads nowhere: each
 * write lands in g_VC_PlaceHolder_Value_INT, each read returns it, and
 * g_VC_PlaceHolder_Function_VOID runs before and after every transfer.
 * A test replaces the table with a simulated bus.
 *
 * Results of the transfers: 0 success, 1 the address was not acknowledged,
 * 2 a register byte was not acknowledged, 3 a data byte or the read address
 * was not acknowledged. A transfer always ends with a stop condition, also
 * when it fails. */
#pragma once

#include <stdint.h>

typedef struct I2C_Lines {
    void *context;
    void (*SetSCL)(void *context, int level);   /* 1 released, 0 pulled low */
    void (*SetSDA)(void *context, int level);
    int (*GetSDA)(void *context);               /* the level on the bus */
    void (*Transfer)(void *context, int begin); /* 1 before a transfer, 0 after */
    void (*Delay)(void *context, uint64_t ms);  /* waits ms on the monotonic clock */
} I2C_Lines;

/* The placeholder lines; I2C_SetLines(NULL) puts them back. */
extern I2C_Lines g_I2C_Lines;
void I2C_SetLines(const I2C_Lines *lines);

/* Cleared around every sensor transfer and restored after it. */
extern uint8_t g_I2C_SpeedFast;

typedef struct I2C {
    uint8_t transmissionOpen;
} I2C;

void I2C_Initialize(I2C *master);
void I2C_Dispose(I2C *master);

void I2C_StartCondition(I2C *master);
void I2C_RestartCondition(I2C *master);
void I2C_StopCondition(I2C *master);
void I2C_Clock(I2C *master);
int I2C_GetACK(I2C *master);               /* 1 when SDA reads high: no acknowledgement */
void I2C_Delay(I2C *master);               /* the lines are slow enough: nothing */
void I2C_WriteByte(I2C *master, uint8_t byte);

/* 0, 1 the address was not acknowledged, 2 a transmission is open already. */
int I2C_BeginTransmission(I2C *master, uint8_t address, uint8_t read);
int I2C_EndTransmission(I2C *master);      /* 0 */
/* Inside an open transmission: first, then count bytes. 0, 2 first was
 * not acknowledged, 3 a following byte was not. */
int I2C_Write(I2C *master, uint8_t first, const uint8_t *bytes, uint16_t count);

/* Whole transfers with their own start and stop; registerBytes (0 to 4) of
 * reg go out most significant first. */
int I2C_WriteBuffer(I2C *master, uint8_t address, uint32_t reg, uint8_t registerBytes,
                    const uint8_t *bytes, uint16_t count);
int I2C_Read(I2C *master, uint8_t address, uint8_t *buffer, uint16_t count);
int I2C_ReadBuffer(I2C *master, uint8_t address, uint32_t reg, uint8_t registerBytes,
                   uint8_t *buffer, uint16_t count);
int I2C_ReadFromReg(I2C *master, uint8_t address, uint8_t reg, uint8_t *buffer, uint16_t count);
