/* A slave on a simulated open-drain I2C bus: a register file behind one
 * address. It decodes start, repeated start and stop from the line levels
 * the master sets, samples bits on the rising edge of SCL, drives SDA for
 * its acknowledgements and its data, and keeps a transcript such as
 * "S 72+ 80+ 0F+ P" (a byte, then + for acknowledged or - for not). */
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "Libs/Gesture/I2C.h"
#include "TestSupport.h"

/* The static callbacks get the object back through the context pointer, so it must stay at one
   address while it is installed. SetSCL and SetSDA carry the action: a rising clock samples a bit,
   a falling clock moves slaveSda, and an SDA change with the clock high begins or ends a transfer.
   Fetch and Received then work on regs and pointer. */
struct I2CBusSim {
    uint8_t address = 0x39;
    uint8_t regs[256] = {};
    std::deque<uint8_t> fifo;          /* what the gesture FIFO (0xFC) serves */
    bool gestureScript = false;        /* GSTATUS valid while the FIFO holds data */
    int levelOverride = -1;            /* GFLVL answer; -1: the FIFO's byte count */

    bool nackAddress = false;          /* write address */
    bool nackReadAddress = false;
    bool nackRegister = false;         /* first byte after the write address */
    bool nackData = false;             /* every later written byte */

    std::string transcript;
    std::vector<std::pair<uint8_t, uint8_t>> writes;   /* (register, value) in order */
    int transfersBegun = 0, transfersEnded = 0;
    std::vector<int> speedAtTransfer;  /* g_I2C_SpeedFast when each began */
    int maxBytesInOneRead = 0;
    TestClock *clock = nullptr;

    I2CBusSim() { Install(); }
    /* Takes the lines away from whichever simulator holds them, so no callback can reach a
       destroyed object. */
    ~I2CBusSim() { I2C_SetLines(nullptr); }

    void Install()
    {
        I2C_Lines lines = {this, SetSCL, SetSDA, GetSDA, Transfer, Delay};
        I2C_SetLines(&lines);
    }

private:
    enum Phase { Idle, Address, Writing, Reading };
    int scl = 1, masterSda = 1, slaveSda = 1;
    Phase phase = Idle;
    bool inTransfer = false, firstWritten = false, masterAck = false;
    /* bit counts the rising edges of the current byte: 1 to 8 are data, 9 is the acknowledgement. */
    int bit = 0, readCount = 0;
    uint8_t shift = 0, pointer = 0, sending = 0;

    /* The line is high only if neither side pulls it low. */
    int Bus() const { return masterSda & slaveSda; }

    void Log(const std::string &s)
    {
        if (!transcript.empty())
            transcript += ' ';
        transcript += s;
    }

    uint8_t Fetch()
    {
        /* 0xAF and 0xAE, when scripted, answer without moving the pointer, so a longer read from
           them repeats the same register. */
        if (pointer == 0xAF && gestureScript)
            return fifo.empty() ? 0 : 1;
        if (pointer == 0xAE && (gestureScript || levelOverride >= 0))
            return (uint8_t)(levelOverride >= 0 ? levelOverride : (int)fifo.size());
        if (pointer >= 0xFC) {
            uint8_t b = 0;
            if (!fifo.empty()) {
                b = fifo.front();
                fifo.pop_front();
            }
            /* The pointer goes round 0xFC to 0xFF, so one long read keeps draining the FIFO: after
               0xFF comes 0xFC + 4 % 4 = 0xFC. */
            pointer = (uint8_t)(0xFC + (pointer - 0xFC + 1) % 4);
            return b;
        }
        return regs[pointer++];
    }

    bool Acknowledge(uint8_t byte) const
    {
        if (phase == Address) {
            /* Address 0x39 arrives as 0x72 for a write and 0x73 for a read. */
            if ((byte >> 1) != address)
                return false;
            return (byte & 1) ? !nackReadAddress : !nackAddress;
        }
        return firstWritten ? !nackData : !nackRegister;
    }

    void Received(uint8_t byte, bool acked)
    {
        char text[8];
        snprintf(text, sizeof text, "%02X%c", byte, acked ? '+' : '-');
        Log(text);
        if (!acked) {
            /* After a refusal the slave ignores the clock until the next start. */
            phase = Idle;
            return;
        }
        if (phase == Address) {
            phase = (byte & 1) ? Reading : Writing;
            firstWritten = false;
            readCount = 0;
            if (phase == Reading)
                StartSending();
            return;
        }
        /* The register pointer is one byte wide. With the two-byte register 0x1234, 0x12 becomes
           the pointer and 0x34 is stored in regs[0x12] as data. */
        if (!firstWritten) {
            pointer = byte;
            firstWritten = true;
            return;
        }
        regs[pointer] = byte;
        writes.emplace_back(pointer, byte);
        pointer++;
    }

    void StartSending()
    {
        sending = Fetch();
        readCount++;
        if (readCount > maxBytesInOneRead)
            maxBytesInOneRead = readCount;
        slaveSda = (sending >> 7) & 1;
    }

    void Rising()
    {
        if (phase == Idle)
            return;
        bit++;
        /* The ninth bit is the slave's own acknowledgement and must stay out of shift. */
        if (phase != Reading && bit <= 8)
            shift = (uint8_t)((shift << 1) | Bus());
        if (phase == Reading && bit == 9)
            masterAck = Bus() == 0;
    }

    void FallingReceive()
    {
        if (bit == 8) {
            slaveSda = Acknowledge(shift) ? 0 : 1;
        } else if (bit == 9) {
            bool acked = slaveSda == 0;
            /* SDA is released and bit cleared before Received, because for a read address that
               call already puts the first data bit on SDA. */
            slaveSda = 1;
            bit = 0;
            uint8_t byte = shift;
            shift = 0;
            Received(byte, acked);
        }
    }

    void FallingSend()
    {
        /* StartSending has put out bit 7, so the first falling edge sends bit 6, and the eighth
           releases SDA for the master's acknowledgement. */
        if (bit >= 1 && bit < 8) {
            slaveSda = (sending >> (7 - bit)) & 1;
        } else if (bit == 8) {
            slaveSda = 1;
        } else if (bit == 9) {
            char text[8];
            snprintf(text, sizeof text, "%02X%c", sending, masterAck ? '+' : '-');
            Log(text);
            bit = 0;
            /* The next byte is fetched only once the master has acknowledged this one, so a read
               takes from the FIFO just the bytes it transfers. */
            if (masterAck)
                StartSending();
            else
                phase = Idle;
        }
    }

    void Falling()
    {
        if (phase == Idle)
            return;
        if (phase == Reading)
            FallingSend();
        else
            FallingReceive();
    }

    void SdaChangedWhileClockHigh(int level)
    {
        if (level == 0) {
            Log(inTransfer ? "Sr" : "S");
            inTransfer = true;
            phase = Address;
        } else {
            Log("P");
            inTransfer = false;
            phase = Idle;
        }
        /* The clock rise that leads up to a stop or repeated start may have been counted as a data
           bit; clearing bit and shift drops it. */
        bit = 0;
        shift = 0;
        slaveSda = 1;
    }

    static void SetSCL(void *context, int level)
    {
        I2CBusSim *sim = (I2CBusSim *)context;
        level = level ? 1 : 0;
        if (level == sim->scl)
            return;
        sim->scl = level;
        if (level)
            sim->Rising();
        else
            sim->Falling();
    }

    static void SetSDA(void *context, int level)
    {
        I2CBusSim *sim = (I2CBusSim *)context;
        int before = sim->Bus();
        sim->masterSda = level ? 1 : 0;
        /* The joint level is compared, so a master change hidden behind a slave holding SDA low is
           no start or stop. */
        if (sim->scl && before != sim->Bus())
            sim->SdaChangedWhileClockHigh(sim->Bus());
    }

    static int GetSDA(void *context)
    {
        return ((I2CBusSim *)context)->Bus();
    }

    static void Transfer(void *context, int begin)
    {
        I2CBusSim *sim = (I2CBusSim *)context;
        if (begin) {
            sim->transfersBegun++;
            sim->speedAtTransfer.push_back(g_I2C_SpeedFast);
        } else {
            sim->transfersEnded++;
        }
    }

    static void Delay(void *context, uint64_t ms)
    {
        I2CBusSim *sim = (I2CBusSim *)context;
        if (sim->clock)
            sim->clock->Advance(ms);
    }
};
