/* What the time-series tests share: a working directory of their own (the
 * series land in its "TS"), a test clock with the wall clock taken as set,
 * and helpers that look at the file the way an outside reader would. */
#pragma once

#include "Libs/SystemTime/SystemTime.h"
#include "Libs/TimeSeries/TimeSeries.h"

#include "../Folder/FsFixture.h"

#include <stdio.h>
#include <string>

static const char *const kSeriesId = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

struct SeriesTest : InDataFolder {
    TestClock clock{1700000000123ULL, 5000000ULL};
    uint8_t wasSet = 0;

    void SetUp() override
    {
        InDataFolder::SetUp();
        wasSet = g_SystemTimeMS_IsSet;
        g_SystemTimeMS_IsSet = 1;
    }
    void TearDown() override
    {
        g_SystemTimeMS_IsSet = wasSet;
        InDataFolder::TearDown();
    }

    static std::string SeriesPath(const char *id = kSeriesId) { return std::string("TS/") + id + ".ts"; }
    /* count bytes at offset, fewer at the end of the file; never the whole file */
    static std::string Bytes(const std::string &path, uint64_t offset, size_t count)
    {
        std::string out(count, '\0');
        FILE *f = fopen(path.c_str(), "rb");
        if (!f)
            return std::string();
        size_t n = fseeko(f, (off_t)offset, SEEK_SET) == 0 ? fread(&out[0], 1, count, f) : 0;
        fclose(f);
        out.resize(n);
        return out;
    }
};

inline ComValue MakeNumber(uint8_t type, double number)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = type;
    ComValue_SetDouble(&v, number, 0);
    return v;
}

inline ComValue MakeBool(int on)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = BOOL;
    v.value[0] = on ? 1 : 0;
    v.length = 1;
    return v;
}
