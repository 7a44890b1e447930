/* Builders shared by the ComValue tests: values made from host numbers and
 * bytes directly, so a test of one form never depends on another form; and
 * the log lines in the form the codec tests compare them. */
#pragma once

#include "Libs/Communication/ComValue.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>
#include <vector>

template <typename T> static ComValue Num(uint8_t type, T number)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = type;
    v.length = (uint8_t)sizeof(T);
    memcpy(v.value, &number, sizeof(T));
    return v;
}

static inline ComValue Bytes(uint8_t type, const std::string &bytes, uint8_t length = 0)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = type;
    v.length = length ? length : (uint8_t)bytes.size();
    memcpy(v.value, bytes.data(), bytes.size());
    return v;
}

static inline ComValue Bool(uint8_t byte)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = BOOL;
    v.value[0] = byte;
    return v;
}

static inline ComValue Str(const std::string &text)
{
    ComValue v;
    EXPECT_EQ(ComValue_SetString(&v, text.c_str(), 0), 0);
    return v;
}

static inline ComValue OfType(uint8_t type)
{
    ComValue v;
    ComValue_Clear(&v);
    v.type = type;
    return v;
}

template <typename T> static T Get(const ComValue &v)
{
    T number;
    memcpy(&number, v.value, sizeof(T));
    return number;
}

static inline std::string Hex(const uint8_t *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

static inline std::string Unhex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += (char)std::stoi(hex.substr(i, 2), nullptr, 16);
    return out;
}

static const std::string kUuidBytes = Unhex("0123456789abcdeffedcba9876543210");
static const char kUuidText[] = "01234567-89ab-cdef-fedc-ba9876543210";

/* The captured lines as "tag|level|message", the level as its number. */
struct PipedLog : LogCapture {
    std::vector<std::string> Piped() const
    {
        std::vector<std::string> piped;
        for (const LoggedLine &l : lines)
            piped.push_back(l.tag + "|" + std::to_string(l.level) + "|" + l.message);
        return piped;
    }
    /* Every piped line followed by "\n", for failure messages and searches. */
    std::string All() const
    {
        std::string out;
        for (const std::string &l : Piped())
            out += l + "\n";
        return out;
    }
};
