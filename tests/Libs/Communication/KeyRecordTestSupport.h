/* What the key-record tests share: a sandboxed "/etc/vexa/certs" with a
 * working folder of its own, openssl keys made once per test program, a log
 * capture, and the second reading of the files (KeyRecordOracle.py). */
#pragma once

#include "../Encryption/KeyOracle.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/NLog/NLog.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace keyrecord {

const char *const ID_A = "6a1f0c52-93d4-4b8e-a5f1-2d7c9e0b4a11";
const char *const ID_B = "0b7e5d2c-1a39-4f60-8e2b-c4d1f9a7e352";
const char *const ID_SIGNER = "c3d2e1f0-a9b8-4c7d-9e6f-5a4b3c2d1e0f";

/* A sandboxed root with "/etc/vexa/certs" and a working folder entered for
 * the test's lifetime: the records use both. */
struct Place {
    Place()
    {
        for (const char *folder : {"/etc", "/etc/vexa", "/etc/vexa/certs"})
            mkdir(root.Path(folder).c_str(), 0700);
        EXPECT_NE(nullptr, getcwd(previous, sizeof(previous)));
        EXPECT_EQ(0, chdir(work.path.c_str()));
    }
    ~Place() { EXPECT_EQ(0, chdir(previous)); }
    std::string Cert(const std::string &name) const { return root.Path("/etc/vexa/certs/" + name); }
    std::string Public(const char *id) const { return Cert(std::string(id) + ".public"); }
    std::string Private(const char *id) const { return Cert(std::string(id) + ".private"); }
    std::string WrapKey() const { return root.Path("/etc/wrap.key"); }
    std::string Work(const std::string &name) const { return work.File(name); }
    SandboxRoot root;
    TempDir work;
    TempDir scratch;          /* oracle files, outside both */
    char previous[4096];
};

/* openssl keys, made once per test program. */
inline const OracleKey &Key(int bits, int which = 0)
{
    static TempDir *dir = new TempDir();
    static std::map<int, OracleKey> keys;
    int slot = bits * 10 + which;
    auto found = keys.find(slot);
    if (found == keys.end())
        found = keys.emplace(slot, Oracle_MakeKey(*dir, bits, "key" + std::to_string(slot))).first;
    return found->second;
}

inline ComKey *NewKey(const Bytes &der)
{
    ComKey *key = nullptr;
    EXPECT_EQ(0, ComKey_InitializePtr(&key));
    EXPECT_EQ(0, ComKey_FromBytes(key, der.data(), (uint32_t)der.size()));
    return key;
}

/* A public-key record holding an openssl key, as a caller fills one. */
inline void FillPublic(ComPublicKey *record, const OracleKey &key, const char *id, const char *mail, uint8_t type,
                       uint8_t version)
{
    ASSERT_EQ(0, ComPublicKey_Initialize(record, nullptr, 0));
    ASSERT_EQ(0, uuid_Parse(&record->id, id));
    record->key = NewKey(key.publicDer);
    record->sizeIndex = (uint8_t)ComKey_GetSizeIndex(record->key);
    record->derLength = (uint16_t)key.publicDer.size();
    ASSERT_EQ(0, ComPublicKey_SetMail(record, mail));
    record->keyType = type;
    ASSERT_EQ(0, ComPublicKey_SetVersion(record, version));
}

/* A plain private-key record holding an openssl key. */
inline void FillPrivate(ComPrivateKey *record, const OracleKey &key, const char *id, uint8_t type)
{
    ASSERT_EQ(0, ComPrivateKey_Initialize(record, nullptr, 0));
    ASSERT_EQ(0, uuid_Parse(&record->id, id));
    memcpy(record->blob, key.privateDer.data(), key.privateDer.size());
    record->blobLength = (uint16_t)key.privateDer.size();
    record->sizeIndex = key.publicDer.size() > 200 ? ComKey_Size_2048 : ComKey_Size_1024;
    record->keyType = type;
    record->lockType = ComPrivateKey_Lock_PLAIN;
    ASSERT_NE(nullptr, ComPrivateKey_SoftUnlock(record));
}

inline Bytes PublicBytes(ComPublicKey *record)
{
    uint8_t out[4096];
    uint32_t capacity = sizeof(out);
    int length = ComPublicKey_ToBytes(record, out, &capacity);
    EXPECT_GT(length, 0);
    return length > 0 ? Bytes(out, out + length) : Bytes();
}

inline Bytes PrivateBytes(const ComPrivateKey *record)
{
    uint8_t out[4096];
    uint32_t capacity = sizeof(out);
    int length = ComPrivateKey_ToBytes(record, out, &capacity);
    EXPECT_GT(length, 0);
    return length > 0 ? Bytes(out, out + length) : Bytes();
}

/* Rewrites the frame's body length and CRC after a test changed the body. */
inline void Reframe(Bytes &record, uint16_t seed)
{
    uint16_t length = (uint16_t)(record.size() - 5);
    record[1] = (uint8_t)(length >> 8);
    record[2] = (uint8_t)length;
    uint16_t crc = crc16(seed, record.data() + 3, length);
    record[3 + length] = (uint8_t)(crc >> 8);
    record[4 + length] = (uint8_t)crc;
}

/* The oracle's "name=value" lines. */
inline std::map<std::string, std::string> ReadRecord(const std::string &arguments)
{
    std::string out = Oracle("/usr/bin/python3 " VEXA_SOURCE_DIR "/tests/Libs/Communication/KeyRecordOracle.py " +
                             arguments);
    std::map<std::string, std::string> fields;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(at, end - at);
        size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return fields;
}

inline std::string UuidHex(const uuid &id)
{
    return Hex(id.data, UUID_SIZE);
}

inline unsigned ModeOf(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 0777 : 0;
}

inline bool Exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

/* Has: a line that reads "LVL tag: message" exactly. */
struct KeyRecordLog : LogCapture {
    bool Has(const std::string &text) const
    {
        for (const LoggedLine &l : lines)
            if (std::string(NLog_LevelString(l.level)) + " " + l.tag + ": " + l.message == text)
                return true;
        return false;
    }
};

/* Runs the check in a child without the right to write the file, to show a
 * load opens it read-only: as root the child drops to "nobody" and the file
 * is that user's with mode 0400, so only a read-only open succeeds. */
inline void ExpectReadableWithoutWriteAccess(const std::string &path, const std::function<bool()> &check)
{
    chmod(path.c_str(), 0400);
    if (geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    /* The folders up to the file must be passable for that user. */
    std::string folder = path;
    while (folder.size() > 1 && folder.rfind('/') != std::string::npos) {
        folder = folder.substr(0, folder.rfind('/'));
        if (folder.empty())
            break;
        struct stat status;
        if (stat(folder.c_str(), &status) == 0)
            chmod(folder.c_str(), status.st_mode | 0011);
    }
    ASSERT_EQ(0, chown(path.c_str(), nobody->pw_uid, nobody->pw_gid));
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(3);
        FILE *writable = fopen(path.c_str(), "r+b");
        if (writable)
            _exit(4);      /* the test would prove nothing */
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

} // namespace keyrecord
