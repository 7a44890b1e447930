#include "Libs/Gesture/I2C.h"

#include "Libs/SystemTime/SystemTime.h"
#include "VaruRori.h"

static void Placeholder_SetLine(void *context, int level)
{
    (void)context;
    g_VC_PlaceHolder_Value_INT = level;
}

static int Placeholder_GetLine(void *context)
{
    (void)context;
    return g_VC_PlaceHolder_Value_INT;
}

static void Placeholder_Transfer(void *context, int begin)
{
    (void)context;
    (void)begin;
    g_VC_PlaceHolder_Function_VOID();
}

static void Monotonic_Delay(void *context, uint64_t ms)
{
    (void)context;
    uint64_t start = SystemMonotonicMS(NULL);
    while (SystemMonotonicMS(NULL) - start < ms) {
    }
}

static const I2C_Lines s_PlaceholderLines = {
    NULL, Placeholder_SetLine, Placeholder_SetLine, Placeholder_GetLine,
    Placeholder_Transfer, Monotonic_Delay,
};

I2C_Lines g_I2C_Lines = s_PlaceholderLines;
uint8_t g_I2C_SpeedFast = 0;

void I2C_SetLines(const I2C_Lines *lines)
{
    g_I2C_Lines = lines ? *lines : s_PlaceholderLines;
}

static void SCL(int level) { g_I2C_Lines.SetSCL(g_I2C_Lines.context, level); }
static void SDA(int level) { g_I2C_Lines.SetSDA(g_I2C_Lines.context, level); }

void I2C_Initialize(I2C *master)
{
    master->transmissionOpen = 0;
}

void I2C_Dispose(I2C *master)
{
    (void)master;
}

void I2C_Delay(I2C *master)
{
    (void)master;
}

/* SDA falls while SCL is high. */
void I2C_StartCondition(I2C *master)
{
    SDA(1);
    SCL(1);
    I2C_Delay(master);
    SDA(0);
    I2C_Delay(master);
    SCL(0);
}

void I2C_RestartCondition(I2C *master)
{
    I2C_StartCondition(master);
}

/* SDA rises while SCL is high. */
void I2C_StopCondition(I2C *master)
{
    SDA(0);
    SCL(1);
    I2C_Delay(master);
    SDA(1);
    I2C_Delay(master);
}

void I2C_Clock(I2C *master)
{
    SCL(1);
    I2C_Delay(master);
    SCL(0);
}

int I2C_GetACK(I2C *master)
{
    SDA(1);
    SCL(1);
    I2C_Delay(master);
    int nack = g_I2C_Lines.GetSDA(g_I2C_Lines.context) ? 1 : 0;
    SCL(0);
    return nack;
}

void I2C_WriteByte(I2C *master, uint8_t byte)
{
    for (int bit = 7; bit >= 0; bit--) {
        SDA((byte >> bit) & 1);
        I2C_Clock(master);
    }
}

/* The master acknowledges every byte but the last, which tells the slave
 * to let go of SDA before the stop. */
static uint8_t I2C_ReadByte(I2C *master, int acknowledge)
{
    uint8_t byte = 0;
    SDA(1);
    for (int bit = 0; bit < 8; bit++) {
        SCL(1);
        I2C_Delay(master);
        byte = (uint8_t)((byte << 1) | (g_I2C_Lines.GetSDA(g_I2C_Lines.context) ? 1 : 0));
        SCL(0);
    }
    SDA(acknowledge ? 0 : 1);
    I2C_Clock(master);
    SDA(1);
    return byte;
}

int I2C_BeginTransmission(I2C *master, uint8_t address, uint8_t read)
{
    if (master->transmissionOpen)
        return 2;
    master->transmissionOpen = 1;
    g_I2C_Lines.Transfer(g_I2C_Lines.context, 1);
    I2C_StartCondition(master);
    I2C_WriteByte(master, (uint8_t)((address << 1) | (read ? 1 : 0)));
    return I2C_GetACK(master) ? 1 : 0;
}

int I2C_EndTransmission(I2C *master)
{
    I2C_StopCondition(master);
    master->transmissionOpen = 0;
    g_I2C_Lines.Transfer(g_I2C_Lines.context, 0);
    return 0;
}

int I2C_Write(I2C *master, uint8_t first, const uint8_t *bytes, uint16_t count)
{
    I2C_WriteByte(master, first);
    if (I2C_GetACK(master))
        return 2;
    for (uint16_t i = 0; i < count; i++) {
        I2C_WriteByte(master, bytes[i]);
        if (I2C_GetACK(master))
            return 3;
    }
    return 0;
}

static int I2C_WriteRegister(I2C *master, uint32_t reg, uint8_t registerBytes)
{
    for (int i = registerBytes - 1; i >= 0; i--) {
        I2C_WriteByte(master, (uint8_t)(reg >> (8 * i)));
        if (I2C_GetACK(master))
            return 2;
    }
    return 0;
}

/* Opens a write transmission; on failure it is closed again. */
static int I2C_Open(I2C *master, uint8_t address, uint8_t read)
{
    int result = I2C_BeginTransmission(master, address, read);
    if (result == 1)
        I2C_EndTransmission(master);
    return result;
}

static int I2C_Close(I2C *master, int result)
{
    I2C_EndTransmission(master);
    return result;
}

int I2C_WriteBuffer(I2C *master, uint8_t address, uint32_t reg, uint8_t registerBytes,
                    const uint8_t *bytes, uint16_t count)
{
    if (registerBytes > 4)
        registerBytes = 4;
    int result = I2C_Open(master, address, 0);
    if (result)
        return result;
    result = I2C_WriteRegister(master, reg, registerBytes);
    if (result)
        return I2C_Close(master, result);
    for (uint16_t i = 0; i < count; i++) {
        I2C_WriteByte(master, bytes[i]);
        if (I2C_GetACK(master))
            return I2C_Close(master, 3);
    }
    return I2C_Close(master, 0);
}

static void I2C_ReadBytes(I2C *master, uint8_t *buffer, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++)
        buffer[i] = I2C_ReadByte(master, i + 1 < count);
}

int I2C_Read(I2C *master, uint8_t address, uint8_t *buffer, uint16_t count)
{
    int result = I2C_Open(master, address, 1);
    if (result)
        return result == 1 ? 3 : result;
    I2C_ReadBytes(master, buffer, count);
    return I2C_Close(master, 0);
}

int I2C_ReadBuffer(I2C *master, uint8_t address, uint32_t reg, uint8_t registerBytes,
                   uint8_t *buffer, uint16_t count)
{
    if (registerBytes > 4)
        registerBytes = 4;
    int result = I2C_Open(master, address, 0);
    if (result)
        return result;
    result = I2C_WriteRegister(master, reg, registerBytes);
    if (result)
        return I2C_Close(master, result);
    I2C_RestartCondition(master);
    I2C_WriteByte(master, (uint8_t)((address << 1) | 1));
    if (I2C_GetACK(master))
        return I2C_Close(master, 3);
    I2C_ReadBytes(master, buffer, count);
    return I2C_Close(master, 0);
}

int I2C_ReadFromReg(I2C *master, uint8_t address, uint8_t reg, uint8_t *buffer, uint16_t count)
{
    return I2C_ReadBuffer(master, address, reg, 1, buffer, count);
}
