/* The bytes of a "hardware.dat" held in memory, with the faults a card can
 * show: failed reads or writes of given blocks, and writes that land
 * altered. */
#pragma once

#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "Libs/Hardware/HWFS/HardwareMemory.h"
#include "TestSupport.h"

/* Read and Write get this object back through the context pointer, so it must outlive the
   HardwareMemory attached to it and keep its address. */
struct MemoryStore {
    std::vector<uint8_t> bytes;
    std::set<uint32_t> failReads, failWrites, corruptWrites;   /* block numbers */
    /* Calls are counted before the fault checks, so refused ones count too. A read of 3 bytes,
       magic and flags, is taken as a header read. */
    int reads = 0, headerReads = 0, writes = 0;

    explicit MemoryStore(uint32_t size = 0x8000) : bytes(size, 0) {}

    static int Read(void *context, uint32_t offset, void *buffer, uint32_t length)
    {
        MemoryStore *s = (MemoryStore *)context;
        s->reads++;
        if (length == 3)
            s->headerReads++;
        if (s->failReads.count(offset / HARDWARE_MEMORY_BLOCK_SIZE) || offset + length > s->bytes.size())
            return -1;
        memcpy(buffer, s->bytes.data() + offset, length);
        return 0;
    }

    static int Write(void *context, uint32_t offset, void *buffer, uint32_t length)
    {
        MemoryStore *s = (MemoryStore *)context;
        s->writes++;
        uint32_t block = offset / HARDWARE_MEMORY_BLOCK_SIZE;
        if (s->failWrites.count(block) || offset + length > s->bytes.size())
            return -1;
        memcpy(s->bytes.data() + offset, buffer, length);
        /* One bit of the eleventh byte written is flipped and 0 is still returned, so the caller
           learns of it only by reading back. */
        if (s->corruptWrites.count(block))
            s->bytes[offset + 10] ^= 0x01;
        return 0;
    }

    void Attach(HardwareMemory *memory)
    {
        /* The size is passed once, here; a Load that changes it has to come before Attach. */
        HardwareMemory_Initialize(memory, this, (uint32_t)bytes.size(), Read, Write);
    }

    /* Points into the live bytes, without a range check; edits show in the next read. */
    uint8_t *Block(uint32_t n) { return bytes.data() + n * HARDWARE_MEMORY_BLOCK_SIZE; }

    void Save(const std::string &path) const
    {
        WriteWholeFile(path, std::string(bytes.begin(), bytes.end()));
    }
    void Load(const std::string &path)
    {
        std::string data = ReadWholeFile(path);
        bytes.assign(data.begin(), data.end());
    }
};
