/* What the codec and browser tests share: hex helpers and the DNS oracle,
 * Debian's python3-zeroconf, which reads and writes DNS messages with its
 * own code. */
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline std::string Hex(const Bytes &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

inline Bytes FromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

/* Runs a python3 script (with zeroconf importable) and returns its output
 * lines. */
inline std::vector<std::string> RunPython(const std::string &script)
{
    TempDir dir;
    WriteWholeFile(dir.File("oracle.py"), script);
    int status = -1;
    std::string out = RunCommand("/usr/bin/python3 " + dir.File("oracle.py") + " 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    return SplitLines(out);
}

constexpr const char *ZEROCONF_IMPORTS =
    "from zeroconf import DNSIncoming, DNSOutgoing, DNSPointer, DNSService, DNSText, DNSAddress, DNSNsec\n"
    "from zeroconf import const\n"
    "IN = const._CLASS_IN\n"
    "UNIQUE = const._CLASS_IN | const._CLASS_UNIQUE\n";
