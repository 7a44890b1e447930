/* What the ownership tests share: a sandboxed "/etc/vexa" with a test
 * master key, certificates packed by KeyPacker.py and signed by openssl
 * (never by the code under test), a device identity, and a fresh ownership
 * state per test. */
#pragma once

#include "../Communication/KeyRecordTestSupport.h"

#include "Libs/Communication/ComID.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/File/File.h"
#include "Libs/OwnerTrust/OwnerTrust.h"
#include "Libs/OwnerTrust/OwnerTrust_Attest.h"
#include "Libs/OwnerTrust/OwnerTrust_Internal.h"
#include "Libs/OwnerTrust/OwnerTrust_Key.h"
#include "Libs/OwnerTrust/OwnerTrust_Store.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/wrap_key/wrap_key.h"
#include "VaruRori.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <errno.h>
#include <sstream>
#include <unistd.h>
#include <string>

namespace ot {

using keyrecord::Key;
using keyrecord::Place;

const char *const MASTER_ID = "f0e1d2c3-b4a5-4968-8776-655443322110";
const char *const DEVICE_ID = "5e1c0a7b-0001-0000-0000-a1b2c3d4e5f6";   /* a ComID: prefix, index 1, a MAC */
const char *const OWNER_A = "a1a1a1a1-0000-4000-8000-00000000000a";
const char *const OWNER_B = "b2b2b2b2-0000-4000-8000-00000000000b";
const char *const STRANGER = "c3c3c3c3-0000-4000-8000-00000000000c";

/* A record packed from its fields; signer NULL leaves it unsigned. */
inline Bytes Pack(const char *id, const char *mail, int type, int version, uint64_t expiry, const OracleKey &key,
                  const OracleKey *signer = nullptr, const char *signerId = MASTER_ID)
{
    static TempDir *dir = new TempDir();
    static std::map<std::string, Bytes> made;
    std::string der = dir->File(std::to_string(std::hash<std::string>()(key.pem)) + ".der");
    WriteBytes(der, key.publicDer);
    std::string arguments = std::string(id) + " " + (mail[0] ? mail : "-") + " " + std::to_string(type) + " " +
                            std::to_string(version) + " " + std::to_string(expiry) + " " + der;
    if (signer)
        arguments += std::string(" ") + signerId + " " + signer->pem;
    auto found = made.find(arguments);
    if (found != made.end())
        return found->second;
    std::string hex =
        Oracle("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/OwnerTrust/KeyPacker.py " + arguments);
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.pop_back();
    return made.emplace(arguments, FromHex(hex)).first->second;
}

inline const OracleKey &MasterKey() { return Key(2048, 9); }

/* The master record the tests' build carries: version 3, type 255, self-signed. */
inline const Bytes &MasterRecord()
{
    static Bytes record = Pack(MASTER_ID, "root@vexa.io", 255, 3, 0, MasterKey(), &MasterKey(), MASTER_ID);
    return record;
}

/* A master-signed owner-class certificate, and the same key unsigned. */
inline Bytes OwnerCert(const char *id, int which, int type = 2, uint64_t expiry = 0)
{
    return Pack(id, "owner@example.com", type, 3, expiry, Key(2048, which), &MasterKey());
}
inline Bytes OwnerKey(const char *id, int which, int type = 2)
{
    return Pack(id, "owner@example.com", type, 3, 0, Key(2048, which));
}

/* A heap record parsed from bytes, disposed with the holder. */
struct Record {
    explicit Record(const Bytes &bytes)
    {
        EXPECT_EQ(0, ComPublicKey_InitializePtr(nullptr, 0, &record));
        uint32_t length = (uint32_t)bytes.size();
        parsed = ComPublicKey_FromBytes(record, bytes.data(), &length);
    }
    ~Record() { ComPublicKey_DisposePtr(&record); }
    ComPublicKey *operator->() { return record; }
    ComPublicKey *record = nullptr;
    int parsed;
};

inline uuid Uuid(const char *text)
{
    uuid id;
    EXPECT_EQ(0, uuid_Parse(&id, text));
    return id;
}

/* The parsed uuid in a ring of eight, for passing by address. */
inline const uuid *U(const char *text)
{
    static uuid ring[8];
    static int next;
    uuid *id = &ring[next++ % 8];
    EXPECT_EQ(0, uuid_Parse(id, text));
    return id;
}

inline const OracleKey &DeviceKey() { return Key(2048, 5); }

/* The device's key pair as the factory leaves it: the private record
 * locked with the wrap key, and its master-signed certificate. */
inline void InstallDevice(const Place &place, const Bytes &cert)
{
    uint8_t wrap[32];
    for (int i = 0; i < 32; i++)
        wrap[i] = (uint8_t)(i * 7 + 1);
    ASSERT_GE(wrap_key_write(DEVICE_ID, wrap), 0);
    ComPrivateKey key = {};
    keyrecord::FillPrivate(&key, DeviceKey(), DEVICE_ID, OWNERTRUST_KEY_DEVICE);
    ASSERT_EQ(0, ComPrivateKey_Lock(&key));
    ASSERT_EQ(0, ComPrivateKey_Save(&key));
    ComPrivateKey_Dispose(&key);
    if (!cert.empty())
        WriteBytes(place.Public(DEVICE_ID), cert);
}

inline Bytes DeviceCert(const char *id = DEVICE_ID, int which = 5, const char *mail = "")
{
    return Pack(id, mail, 1, 3, 0, Key(2048, which), &MasterKey());
}

/* A sandbox with the test master key, this device's identity and a clean
 * ownership state; the wall clock is set unless a test clears it. */
struct Trust {
    Trust()
    {
        ComPublicKey_SetMasterRecord(MasterRecord().data(), (uint32_t)MasterRecord().size());
        EXPECT_EQ(1, ComID_Parse(DEVICE_ID, &g_VaruRori.deviceId));
        g_SystemTimeMS_IsSet = 1;
        OwnerTrust_Dispose();
        g_OwnerTrust.initialized = 1;
    }
    ~Trust()
    {
        OwnerTrust_Dispose();
        OwnerTrust_Attest_Dispose();
        ComID_Clear(&g_VaruRori.deviceId);
        g_File_Sync = fsync;
    }
    std::string Store(const char *suffix = "") const { return place.root.Path(std::string("/etc/vexa/owner.trust") + suffix); }
    TestClock clock;
    Place place;
};

/* Everything RAM holds about the owners, as one comparable text. */
inline std::string Snapshot()
{
    std::ostringstream out;
    out << "state " << OwnerTrust_GetState() << " count " << OwnerTrust_OwnerCount();
    for (int i = 0; i < OwnerTrust_OwnerCount(); i++) {
        const OwnerTrustOwnerRecord &o = g_OwnerTrust.owners[i];
        out << " | " << o.id.text << " " << o.state << " type " << (int)o.keyType << " key "
            << Hex(o.key, o.keyLength) << " cert " << (o.cert ? Hex(o.cert, o.certLength) : "-");
    }
    out << " | shares " << Hex(g_OwnerTrust.shares, g_OwnerTrust.sharesLength) << " rights "
        << Hex(g_OwnerTrust.rights, g_OwnerTrust.rightsLength);
    return out.str();
}

/* What a fresh process of this test program loads from the same sandbox:
 * its Snapshot() line, "snapshot ...". */
inline std::string ChildSnapshot(const std::string &scratch)
{
    /* Under user-mode emulation the program runs through the emulator. */
    std::string self = Emulator() ? std::string(Emulator()) + " " + program_invocation_name
                                  : "/proc/" + std::to_string(getpid()) + "/exe";
    std::string command = "OT_FAULT_DIR=" + scratch + " OT_FAULT_OP=show " + self +
                          " --gtest_also_run_disabled_tests --gtest_filter=OwnerTrustFault.DISABLED_Child 2>&1";
    std::string out = RunCommand(command);
    size_t at = out.find("snapshot ");
    return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
}

} // namespace ot
