/* Key records the ownership benchmarks make for themselves: a fresh
 * 2048-bit key in a version-3 record, signed by a given key. */
#pragma once

#include "Libs/Communication/ComPublicKey.h"
#include "Libs/Encryption/ComKey.h"

#include <vector>

namespace benchrecords {

inline std::vector<uint8_t> Serialise(ComPublicKey *record)
{
    uint8_t out[1024];
    uint32_t capacity = sizeof(out);
    int length = ComPublicKey_ToBytes(record, out, &capacity);
    return length > 0 ? std::vector<uint8_t>(out, out + length) : std::vector<uint8_t>();
}

/* A record for a fresh 2048-bit key, signed by signer (itself when NULL). */
inline std::vector<uint8_t> MakeRecord(const char *id, const char *mail, uint8_t type, ComKey *signer, const char *signerId,
                                ComKey **keyOut)
{
    ComKey *key = nullptr;
    ComKey_InitializePtr(&key);
    ComKey_Generate(key, ComKey_Size_2048);
    uint8_t der[600];
    uint32_t derLength = 0;
    ComKey_ToBytes(key, ComKey_Export_PUBLIC, der, sizeof(der), &derLength);
    ComPublicKey record = {};
    ComPublicKey_Initialize(&record, nullptr, 0);
    uuid_Parse(&record.id, id);
    ComKey_InitializePtr(&record.key);
    ComKey_FromBytes(record.key, der, derLength);
    record.sizeIndex = ComKey_Size_2048;
    record.derLength = (uint16_t)derLength;
    ComPublicKey_SetMail(&record, mail);
    record.keyType = type;
    ComPublicKey_SetVersion(&record, 3);
    uuid signerUuid;
    uuid_Parse(&signerUuid, signerId);
    ComPublicKey_Sign(&record, 0, &signerUuid, signer ? signer : key);
    std::vector<uint8_t> bytes = Serialise(&record);
    ComPublicKey_Dispose(&record);
    *keyOut = key;
    return bytes;
}

} // namespace benchrecords
