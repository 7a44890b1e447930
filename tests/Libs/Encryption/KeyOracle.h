/* The outside oracle for key tests: openssl makes keys, signs, encrypts and
 * decrypts with the same padding rules, and Debian's /usr/bin/python3
 * computes what a standard fixes (PBKDF2, CRC). Keys come from openssl
 * rather than from the code under test, so a test of the encoding does not
 * pass by agreeing with itself; openssl is also far quicker at it. */
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

inline Bytes ToBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

inline std::string ToText(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

inline std::string Hex(const uint8_t *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string Hex(const Bytes &bytes)
{
    return Hex(bytes.data(), bytes.size());
}

inline Bytes FromHex(const std::string &hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return out;
}

inline Bytes ReadBytes(const std::string &path)
{
    return ToBytes(ReadWholeFile(path));
}

inline void WriteBytes(const std::string &path, const Bytes &bytes)
{
    WriteWholeFile(path, ToText(bytes));
}

/* Runs an oracle command and fails the test when it does not exit 0. */
inline std::string Oracle(const std::string &command)
{
    int status = -1;
    std::string out = RunCommand(command + " 2>/dev/null", &status);
    EXPECT_EQ(0, status) << command;
    return out;
}

/* A key pair made by openssl: its PEM and its PKCS #1 DER forms. */
struct OracleKey {
    std::string pem;             /* private key, PEM */
    std::string publicPem;       /* public key, PEM (SubjectPublicKeyInfo) */
    Bytes privateDer;            /* RSAPrivateKey */
    Bytes publicDer;             /* RSAPublicKey */
};

inline OracleKey Oracle_MakeKey(const TempDir &dir, int bits, const std::string &name)
{
    OracleKey key;
    key.pem = dir.File(name + ".pem");
    key.publicPem = dir.File(name + ".pub.pem");
    Oracle("openssl genrsa -out " + key.pem + " " + std::to_string(bits));
    Oracle("openssl rsa -in " + key.pem + " -pubout -out " + key.publicPem);
    Oracle("openssl rsa -in " + key.pem + " -traditional -outform DER -out " + dir.File(name + ".der"));
    Oracle("openssl rsa -in " + key.pem + " -RSAPublicKey_out -outform DER -out " + dir.File(name + ".pub.der"));
    key.privateDer = ReadBytes(dir.File(name + ".der"));
    key.publicDer = ReadBytes(dir.File(name + ".pub.der"));
    return key;
}

/* PKCS #1 v1.5 signature of the bare SHA-256 digest of data. */
inline Bytes Oracle_Sign(const TempDir &dir, const OracleKey &key, const Bytes &data)
{
    WriteBytes(dir.File("oracle.data"), data);
    Oracle("openssl dgst -sha256 -binary -out " + dir.File("oracle.digest") + " " + dir.File("oracle.data"));
    Oracle("openssl pkeyutl -sign -inkey " + key.pem + " -pkeyopt rsa_padding_mode:pkcs1 -in " +
           dir.File("oracle.digest") + " -out " + dir.File("oracle.sig"));
    return ReadBytes(dir.File("oracle.sig"));
}

/* 1 when openssl accepts the signature over the bare digest of data. */
inline bool Oracle_Verify(const TempDir &dir, const OracleKey &key, const Bytes &data, const Bytes &signature)
{
    WriteBytes(dir.File("oracle.data"), data);
    WriteBytes(dir.File("oracle.sig"), signature);
    Oracle("openssl dgst -sha256 -binary -out " + dir.File("oracle.digest") + " " + dir.File("oracle.data"));
    int status = -1;
    RunCommand("openssl pkeyutl -verify -pubin -inkey " + key.publicPem +
                   " -pkeyopt rsa_padding_mode:pkcs1 -in " + dir.File("oracle.digest") + " -sigfile " +
                   dir.File("oracle.sig") + " >/dev/null 2>&1",
               &status);
    return status == 0;
}

/* Debian's python with python3-cryptography and python3-crcmod. */
inline std::string Python(const TempDir &dir, const std::string &script)
{
    WriteWholeFile(dir.File("oracle.py"), script);
    return Oracle("/usr/bin/python3 " + dir.File("oracle.py"));
}
