/* What the enrolment tests share: bytes as hex, and the outside oracles —
 * the app-side prover in tests/peers (Debian's python3 with
 * python3-cryptography and python3-ecdsa), openssl and python's struct and
 * crcmod. None of them reuses the controller's code. */
#pragma once

#include "../Encryption/KeyOracle.h"     /* Bytes, Hex, FromHex, ToBytes */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <stdint.h>
#include <string>
#include <vector>

/* "name hex" lines of a peer's output. */
inline std::map<std::string, std::string> ParseNamedLines(const std::string &out)
{
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t space = line.find(' ');
        if (space != std::string::npos)
            fields[line.substr(0, space)] = line.substr(space + 1);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return fields;
}

/* Runs the prover with the arguments; its fields, status in *status. */
inline std::map<std::string, std::string> RunProver(const std::string &arguments, int *status = nullptr)
{
    int exitStatus = -1;
    std::string out =
        RunCommand(std::string("/usr/bin/python3 ") + VEXA_SOURCE_DIR + "/tests/peers/enrol_prover.py " + arguments,
                   &exitStatus);
    if (status)
        *status = exitStatus;
    return ParseNamedLines(out);
}
