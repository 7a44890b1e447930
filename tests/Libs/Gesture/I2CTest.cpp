/*
 * Runs the I2C master against the simulated slave and compares the master's result with what the
 * slave decoded from the lines. A simulator has to be built before the transfer, since its
 * constructor connects it. The results follow the place of the refusal: 0 for success, 1 for the
 * write address, 2 for the register, 3 for data or a read address. A second begin on an open
 * transfer also gives 2. The last test takes the slave away and checks the answer of an empty bus.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <functional>

#include "I2CBusSim.h"
#include "Libs/Gesture/I2C.h"
#include "VaruRori.h"

// setup prepares the slave, and transfer runs one master call that may fill the 4-byte buffer
// passed to it.
struct TransferCase {
    const char *name;
    std::function<void(I2CBusSim &)> setup;
    std::function<int(I2C *, uint8_t *)> transfer;
    int result;
    const char *transcript;
};

/* Each transfer as the slave saw it on the lines, and the result the
 * master reported for it. */
TEST(I2C, TransfersAppearOnTheLinesAsTheSlaveDecodesThem)
{
    // Static, so that the lambdas below can use the arrays without a capture.
    static const uint8_t one[] = {0x0F};
    static const uint8_t two[] = {0xAA, 0xBB};
    auto none = [](I2CBusSim &) {};
    const TransferCase cases[] = {
        {"write one register", none,
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x39, 0x80, 1, one, 1); }, 0, "S 72+ 80+ 0F+ P"},
        {"two register bytes, high first", none,
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x39, 0x1234, 2, two, 2); }, 0,
         "S 72+ 12+ 34+ AA+ BB+ P"},
        {"register alone", none,
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x39, 0xE7, 1, nullptr, 0); }, 0, "S 72+ E7+ P"},
        {"read with repeated start, last byte not acknowledged",
         [](I2CBusSim &s) { s.regs[0x92] = 0xAB; s.regs[0x93] = 0x01; s.regs[0x94] = 0x80; },
         [](I2C *m, uint8_t *b) { return I2C_ReadFromReg(m, 0x39, 0x92, b, 3); }, 0,
         "S 72+ 92+ Sr 73+ AB+ 01+ 80- P"},
        {"plain read", [](I2CBusSim &s) { s.regs[0] = 0x5A; },
         [](I2C *m, uint8_t *b) { return I2C_Read(m, 0x39, b, 1); }, 0, "S 73+ 5A- P"},
        {"another address", none,
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x40, 0x80, 1, one, 1); }, 1, "S 80- P"},
        {"address refused", [](I2CBusSim &s) { s.nackAddress = true; },
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x39, 0x80, 1, one, 1); }, 1, "S 72- P"},
        {"register refused", [](I2CBusSim &s) { s.nackRegister = true; },
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x39, 0x80, 1, one, 1); }, 2, "S 72+ 80- P"},
        {"data refused", [](I2CBusSim &s) { s.nackData = true; },
         [](I2C *m, uint8_t *) { return I2C_WriteBuffer(m, 0x39, 0x80, 1, two, 2); }, 3, "S 72+ 80+ AA- P"},
        {"register refused on a read", [](I2CBusSim &s) { s.nackRegister = true; },
         [](I2C *m, uint8_t *b) { return I2C_ReadFromReg(m, 0x39, 0x92, b, 1); }, 2, "S 72+ 92- P"},
        {"read address refused after the repeated start", [](I2CBusSim &s) { s.nackReadAddress = true; },
         [](I2C *m, uint8_t *b) { return I2C_ReadFromReg(m, 0x39, 0x92, b, 1); }, 3, "S 72+ 92+ Sr 73- P"},
        {"read address refused on a plain read", [](I2CBusSim &s) { s.nackReadAddress = true; },
         [](I2C *m, uint8_t *b) { return I2C_Read(m, 0x39, b, 1); }, 3, "S 73- P"},
    };
    for (const TransferCase &c : cases) {
        SCOPED_TRACE(c.name);
        I2CBusSim sim;
        c.setup(sim);
        I2C master;
        I2C_Initialize(&master);
        uint8_t buffer[4] = {};
        EXPECT_EQ(c.result, c.transfer(&master, buffer));
        EXPECT_EQ(c.transcript, sim.transcript);
        // These hold for refused transfers as well: the master must close what it opened, and a
        // read with a repeated start still counts as one transfer.
        EXPECT_EQ(0, master.transmissionOpen);
        EXPECT_EQ(1, sim.transfersBegun);
        EXPECT_EQ(1, sim.transfersEnded);
    }
}

TEST(I2C, ReadBytesAndWrittenRegistersArriveIntact)
{
    I2CBusSim sim;
    sim.regs[0x94] = 0x34;
    sim.regs[0x95] = 0x12;
    I2C master;
    I2C_Initialize(&master);
    uint8_t b[2] = {};
    ASSERT_EQ(0, I2C_ReadFromReg(&master, 0x39, 0x94, b, 2));
    EXPECT_EQ(0x34, b[0]);
    EXPECT_EQ(0x12, b[1]);

    // All bits low, all high and mixed; the slave moves to the next register after each byte, so
    // they land in 0x84 to 0x86.
    const uint8_t data[] = {0x00, 0xFF, 0xA5};
    ASSERT_EQ(0, I2C_WriteBuffer(&master, 0x39, 0x84, 1, data, 3));
    EXPECT_EQ(0x00, sim.regs[0x84]);
    EXPECT_EQ(0xFF, sim.regs[0x85]);
    EXPECT_EQ(0xA5, sim.regs[0x86]);
}

TEST(I2C, ASecondBeginWhileOpenIsRefused)
{
    I2CBusSim sim;
    I2C master;
    I2C_Initialize(&master);
    ASSERT_EQ(0, I2C_BeginTransmission(&master, 0x39, 0));
    // The refused call must leave the open transfer alone: the transcript shows one start, and the
    // write after it still arrives.
    EXPECT_EQ(2, I2C_BeginTransmission(&master, 0x39, 0));
    const uint8_t v = 0x42;
    EXPECT_EQ(0, I2C_Write(&master, 0x8F, &v, 1));
    EXPECT_EQ(0, I2C_EndTransmission(&master));
    EXPECT_EQ(0, master.transmissionOpen);
    EXPECT_EQ("S 72+ 8F+ 42+ P", sim.transcript);
    EXPECT_EQ(0x42, sim.regs[0x8F]);
}

/* With nothing on the lines the master hears no acknowledgement: the
 * placeholders keep whatever was last written, and an acknowledgement
 * reads the released, high line. */
TEST(I2C, PlaceholderLinesLeadNowhere)
{
    I2C_SetLines(nullptr);
    I2C master;
    I2C_Initialize(&master);
    const uint8_t v = 0;
    // Nobody pulls SDA low for the acknowledgement, so the address counts as refused and the
    // result is 1, with the transfer closed all the same.
    EXPECT_EQ(1, I2C_WriteBuffer(&master, 0x39, 0x80, 1, &v, 1));
    EXPECT_EQ(1, g_VC_PlaceHolder_Value_INT);
    EXPECT_EQ(0, master.transmissionOpen);
}
