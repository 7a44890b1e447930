#include "KeyRecordTestSupport.h"

#include "Libs/Communication/Buffer.h"

#include <gtest/gtest.h>

using namespace keyrecord;

namespace {

struct PublicHolder {
    PublicHolder() { EXPECT_EQ(0, ComPublicKey_Initialize(&record, nullptr, 0)); }
    ~PublicHolder() { ComPublicKey_Dispose(&record); }
    ComPublicKey record{};
};

struct KeyHolder {
    explicit KeyHolder(const Bytes &der) : key(NewKey(der)) {}
    ~KeyHolder() { ComKey_DisposePtr(&key); }
    ComKey *key;
};

/* A master record as a build would carry it: version 3, type 255, expiry
 * 0, a 2048-bit key self-signed; a 12-character mail makes it 591 bytes. */
Bytes MakeMasterRecord(const char *id)
{
    PublicHolder master;
    FillPublic(&master.record, Key(2048, 9), id, "root@vexa.io", COMPUBLICKEY_TYPE_MASTER, 3);
    KeyHolder signer(Key(2048, 9).privateDer);
    EXPECT_EQ(0, ComPublicKey_Sign(&master.record, 0, &master.record.id, signer.key));
    return PublicBytes(&master.record);
}

} // namespace

TEST(ComPublicKey, SavedCertificateReadsBackAndMatchesTheFormat)
{
    Place place;
    PublicHolder saved;
    FillPublic(&saved.record, Key(2048), ID_A, "owner@example.com", 2, 3);
    KeyHolder own(Key(2048).privateDer);
    ASSERT_EQ(0, ComPublicKey_Sign(&saved.record, 1893456000000ULL, &saved.record.id, own.key));
    EXPECT_EQ(1, saved.record.isSelfSigned);
    ASSERT_EQ(0, ComPublicKey_Save(&saved.record));

    std::string path = place.Public(ID_A);
    EXPECT_EQ(0600u, ModeOf(path));
    EXPECT_FALSE(Exists(path + ".tmp"));
    EXPECT_EQ(Hex(PublicBytes(&saved.record)), Hex(ReadBytes(path)));

    WriteBytes(place.scratch.File("signer.der"), Key(2048).publicDer);
    auto fields = ReadRecord("public " + path + " " + place.scratch.File("signer.der"));
    EXPECT_EQ("3", fields["version"]);
    /* L = 31 + M + D, + 1 for version 3, + 16 + 256 signed. */
    EXPECT_EQ(std::to_string(31 + 17 + 270 + 1 + 16 + 256), fields["length"]);
    EXPECT_EQ(UuidHex(saved.record.id), fields["id"]);
    EXPECT_EQ("owner@example.com", fields["mail"]);
    EXPECT_EQ("2", fields["type"]);
    EXPECT_EQ("1893456000000", fields["expiry"]);
    EXPECT_EQ("2048", fields["bits"]);
    EXPECT_EQ("2048", fields["modulus"]);
    EXPECT_EQ("2048", fields["signbits"]);
    EXPECT_EQ(UuidHex(saved.record.id), fields["signer"]);
    EXPECT_EQ("valid", fields["signature"]);

    PublicHolder loaded;
    ASSERT_EQ(1, ComPublicKey_Initialize(&loaded.record, ID_A, 2));
    EXPECT_EQ(3, loaded.record.version);
    EXPECT_STREQ("owner@example.com", loaded.record.mail);
    EXPECT_EQ(2, loaded.record.keyType);
    EXPECT_EQ(1893456000000ULL, loaded.record.expiry);
    EXPECT_EQ(ComKey_Size_2048, loaded.record.sizeIndex);
    EXPECT_EQ(1, loaded.record.isSigned);
    EXPECT_EQ(1, loaded.record.isValidated);
    EXPECT_EQ(1, loaded.record.isSelfSigned);
    EXPECT_EQ(Hex(PublicBytes(&saved.record)), Hex(PublicBytes(&loaded.record)));
}

TEST(ComPublicKey, CertificateSignedByAnotherKey)
{
    Place place;
    for (int signerBits : {2048, 1024}) {
        PublicHolder cert;
        FillPublic(&cert.record, Key(2048), ID_A, "share@example.com", 4, 3);
        KeyHolder signer(Key(signerBits, 1).privateDer);
        KeyHolder signerPublic(Key(signerBits, 1).publicDer);
        KeyHolder stranger(Key(2048, 2).publicDer);
        uuid signerId;
        uuid_Parse(&signerId, ID_SIGNER);
        EXPECT_EQ(-5, ComPublicKey_Verify(&cert.record, signerPublic.key));
        ASSERT_EQ(0, ComPublicKey_Sign(&cert.record, 1700000000, &signerId, signer.key));
        EXPECT_EQ(signerBits == 2048 ? ComKey_Size_2048 : ComKey_Size_1024, cert.record.signSizeIndex);
        EXPECT_EQ(0, cert.record.isSelfSigned);
        EXPECT_EQ(-6, ComPublicKey_Verify(&cert.record, stranger.key));
        EXPECT_EQ(0, cert.record.isValidated);
        /* A private key object does not verify. */
        EXPECT_EQ(-6, ComPublicKey_Verify(&cert.record, signer.key));
        EXPECT_EQ(0, ComPublicKey_Verify(&cert.record, signerPublic.key));
        EXPECT_EQ(1, cert.record.isValidated);

        /* Read back, it is not self-signed, so nothing verified it yet. */
        Bytes bytes = PublicBytes(&cert.record);
        PublicHolder back;
        uint32_t length = (uint32_t)bytes.size();
        ASSERT_EQ((int)bytes.size(), ComPublicKey_FromBytes(&back.record, bytes.data(), &length));
        EXPECT_EQ(0, back.record.isValidated);
        EXPECT_EQ(0, ComPublicKey_Verify(&back.record, signerPublic.key));

        WriteBytes(place.scratch.File("cert.public"), bytes);
        WriteBytes(place.scratch.File("signer.der"), Key(signerBits, 1).publicDer);
        auto fields = ReadRecord("public " + place.scratch.File("cert.public") + " " + place.scratch.File("signer.der"));
        EXPECT_EQ(std::to_string(signerBits), fields["signbits"]);
        EXPECT_EQ(Hex(signerId.data, 16), fields["signer"]);
        EXPECT_EQ("valid", fields["signature"]);
    }
}

TEST(ComPublicKey, Version2CertificatesDoNotCoverMailOrType)
{
    for (uint8_t version : {2, 3}) {
        PublicHolder cert;
        FillPublic(&cert.record, Key(2048), ID_A, "a@example.com", 2, version);
        KeyHolder signer(Key(2048, 1).privateDer);
        KeyHolder signerPublic(Key(2048, 1).publicDer);
        uuid signerId;
        uuid_Parse(&signerId, ID_SIGNER);
        ASSERT_EQ(0, ComPublicKey_Sign(&cert.record, 5, &signerId, signer.key));
        ASSERT_EQ(0, ComPublicKey_SetMail(&cert.record, "b@example.com"));
        cert.record.keyType = 3;
        EXPECT_EQ(version == 2 ? 0 : -6, ComPublicKey_Verify(&cert.record, signerPublic.key)) << (int)version;
        cert.record.expiry = 6;
        EXPECT_EQ(-6, ComPublicKey_Verify(&cert.record, signerPublic.key)) << (int)version;
    }
}

TEST(ComPublicKey, Version2RecordTakesTheExpectedType)
{
    Place place;
    PublicHolder saved;
    FillPublic(&saved.record, Key(2048), ID_A, "v2@example.com", 0, 2);
    ASSERT_EQ(0, ComPublicKey_Save(&saved.record));
    auto fields = ReadRecord("public " + place.Public(ID_A));
    EXPECT_EQ("2", fields["version"]);
    EXPECT_EQ("v2@example.com", fields["mail"]);
    EXPECT_EQ(0u, fields.count("type"));

    PublicHolder loaded;
    ASSERT_EQ(1, ComPublicKey_Initialize(&loaded.record, ID_A, 2));
    EXPECT_EQ(2, loaded.record.version);
    EXPECT_STREQ("v2@example.com", loaded.record.mail);
    EXPECT_EQ(2, loaded.record.keyType);
}

TEST(ComPublicKey, Version1RecordReadsWithoutMailAsVersion2)
{
    const Bytes &der = Key(2048).publicDer;
    Bytes record = {1, 0, 0};
    uuid id;
    uuid_Parse(&id, ID_B);
    record.insert(record.end(), id.data, id.data + 16);
    for (int i = 0; i < 8; i++)
        record.push_back(0);
    record.insert(record.end(), {0x08, 0x00, (uint8_t)(der.size() >> 8), (uint8_t)der.size()});
    record.insert(record.end(), der.begin(), der.end());
    record.insert(record.end(), {0, 0, 0, 0});
    Reframe(record, COMPUBLICKEY_CRC_SEED);

    PublicHolder back;
    uint32_t length = (uint32_t)record.size();
    ASSERT_EQ((int)record.size(), ComPublicKey_FromBytes(&back.record, record.data(), &length));
    EXPECT_EQ((uint32_t)record.size(), length);
    EXPECT_EQ(2, back.record.version);
    EXPECT_STREQ("", back.record.mail);
    EXPECT_STREQ(ID_B, back.record.id.text);
    EXPECT_EQ(0, back.record.isSigned);
}

TEST(ComPublicKey, ParseRefusesDamagedRecords)
{
    PublicHolder good;
    FillPublic(&good.record, Key(2048), ID_A, "x@example.com", 2, 3);
    const Bytes bytes = PublicBytes(&good.record);
    const size_t mail = 3 + 16;                 /* the mail-length byte */
    const size_t bits = mail + 1 + 13 + 1 + 8;  /* the key-size field */
    const size_t der = bits + 4;
    const size_t sign = der + 270;              /* the signature-size field */

    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        bool reframe;
        int result;
    } cases[] = {
        {"intact", [](Bytes &) {}, false, (int)bytes.size()},
        {"four bytes", [](Bytes &b) { b.resize(4); }, false, -1},
        {"version 0", [](Bytes &b) { b[0] = 0; }, false, -2},
        {"version 4", [](Bytes &b) { b[0] = 4; }, false, -2},
        {"length past the end", [](Bytes &b) { b[2] += 1; }, false, -3},
        {"trailer flipped", [](Bytes &b) { b.back() ^= 1; }, false, -4},
        {"body flipped", [](Bytes &b) { b[30] ^= 1; }, false, -4},
        {"crc with seed 0xFFFF",
         [](Bytes &b) {
             uint16_t crc = crc16(0xFFFF, b.data() + 3, (uint32_t)b.size() - 5);
             b[b.size() - 2] = (uint8_t)(crc >> 8);
             b[b.size() - 1] = (uint8_t)crc;
         },
         false, -4},
        {"key size 4096", [&](Bytes &b) { b[bits] = 0x10; }, true, -5},
        {"key size 1024 over a 2048-bit key", [&](Bytes &b) { b[bits] = 0x04; }, true, -5},
        {"der garbage", [&](Bytes &b) { memset(b.data() + der, 0x33, 40); }, true, -7},
        {"signature size 512", [&](Bytes &b) { b[sign] = 0x02; }, true, -8},
        {"signature size 2048 without signature", [&](Bytes &b) { b[sign] = 0x08; }, true, -10},
        {"cut inside the key", [&](Bytes &b) { b.resize(der + 100 + 2); }, true, -10},
        {"mail of 65 bytes",
         [&](Bytes &b) {
             b[mail] = 65;
             b.insert(b.begin() + (long)mail + 1, 52, 'm');
         },
         true, -11},
    };
    for (const Case &c : cases) {
        Bytes changed = bytes;
        c.change(changed);
        if (c.reframe)
            Reframe(changed, COMPUBLICKEY_CRC_SEED);
        PublicHolder parsed;
        uint32_t length = (uint32_t)changed.size();
        EXPECT_EQ(c.result, ComPublicKey_FromBytes(&parsed.record, changed.data(), &length)) << c.name;
        EXPECT_EQ(c.result > 0 ? 1 : 0, ComPublicKey_IsValid(&parsed.record)) << c.name;
    }

    /* A version-2 mail over 64 bytes is skipped, not refused. */
    Bytes v2 = bytes;
    v2[0] = 2;
    v2.erase(v2.begin() + (long)mail + 1 + 13);     /* the key-type byte */
    v2[mail] = 65;
    v2.insert(v2.begin() + (long)mail + 1, 52, 'm');
    Reframe(v2, COMPUBLICKEY_CRC_SEED);
    PublicHolder parsed;
    uint32_t length = (uint32_t)v2.size();
    EXPECT_EQ((int)v2.size(), ComPublicKey_FromBytes(&parsed.record, v2.data(), &length));
    EXPECT_STREQ("", parsed.record.mail);
}

TEST(ComPublicKey, SelfSignedRecordWithACorruptSignatureLoadsUnvalidated)
{
    PublicHolder cert;
    FillPublic(&cert.record, Key(2048), ID_A, "", 1, 3);
    KeyHolder own(Key(2048).privateDer);
    ASSERT_EQ(0, ComPublicKey_Sign(&cert.record, 0, &cert.record.id, own.key));
    Bytes bytes = PublicBytes(&cert.record);
    bytes[bytes.size() - 10] ^= 0x40;
    Reframe(bytes, COMPUBLICKEY_CRC_SEED);
    PublicHolder back;
    uint32_t length = (uint32_t)bytes.size();
    EXPECT_EQ((int)bytes.size(), ComPublicKey_FromBytes(&back.record, bytes.data(), &length));
    EXPECT_EQ(1, back.record.isSigned);
    EXPECT_EQ(0, back.record.isValidated);
    EXPECT_EQ(0, back.record.isSelfSigned);
}

TEST(ComPublicKey, DamagedOrEmptyFilesAreRemovedWhenRead)
{
    Place place;
    PublicHolder saved;
    FillPublic(&saved.record, Key(2048), ID_A, "", 1, 3);
    Bytes good = PublicBytes(&saved.record);
    Bytes damaged = good;
    damaged.back() ^= 1;
    struct Case {
        const char *name;
        Bytes content;
        int load;
    } cases[] = {
        {"empty", Bytes(), -2},
        {"damaged trailer", damaged, -5},
        {"half a record", Bytes(good.begin(), good.begin() + 100), -5},
    };
    for (const Case &c : cases) {
        WriteBytes(place.Public(ID_A), c.content);
        PublicHolder loaded;
        EXPECT_EQ(0, ComPublicKey_Initialize(&loaded.record, ID_A, 0)) << c.name;
        EXPECT_EQ(0, ComPublicKey_IsValid(&loaded.record)) << c.name;
        EXPECT_FALSE(Exists(place.Public(ID_A))) << c.name;
        WriteBytes(place.Public(ID_A), c.content);
        EXPECT_EQ(c.load, ComPublicKey_LoadFromFile(&loaded.record, nullptr)) << c.name;
        EXPECT_FALSE(Exists(place.Public(ID_A))) << c.name;
    }
    PublicHolder missing;
    EXPECT_EQ(0, ComPublicKey_Initialize(&missing.record, ID_B, 0));
    EXPECT_EQ(-1, ComPublicKey_Load(&missing.record));
}

TEST(ComPublicKey, HalfWrittenTemporaryIsIgnored)
{
    Place place;
    PublicHolder saved;
    FillPublic(&saved.record, Key(2048), ID_A, "t@example.com", 1, 3);
    Bytes good = PublicBytes(&saved.record);
    WriteBytes(place.Public(ID_A) + ".tmp", Bytes(good.begin(), good.begin() + 200));

    PublicHolder none;
    EXPECT_EQ(0, ComPublicKey_Initialize(&none.record, ID_A, 0));
    ASSERT_EQ(0, ComPublicKey_Save(&saved.record));
    EXPECT_FALSE(Exists(place.Public(ID_A) + ".tmp"));

    WriteBytes(place.Public(ID_A) + ".tmp", Bytes(good.begin(), good.begin() + 200));
    PublicHolder loaded;
    EXPECT_EQ(1, ComPublicKey_Initialize(&loaded.record, ID_A, 0));
    EXPECT_STREQ("t@example.com", loaded.record.mail);
}

TEST(ComPublicKey, KeyFilesAreOpenedReadOnly)
{
    Place place;
    PublicHolder saved;
    FillPublic(&saved.record, Key(2048), ID_A, "ro@example.com", 1, 3);
    ASSERT_EQ(0, ComPublicKey_Save(&saved.record));
    std::string platformPath = ComPublicKey_GetPath(ID_A);
    ExpectReadableWithoutWriteAccess(place.Public(ID_A), [&]() {
        PublicHolder loaded;
        uint8_t digest[16];
        return ComPublicKey_LoadFromFile(&loaded.record, platformPath.c_str()) == 0 &&
               strcmp(loaded.record.mail, "ro@example.com") == 0 &&
               ComPublicKey_GetHashFromFile(ID_A, digest) == 0;
    });
}

TEST(ComPublicKey, KeyTypeMustMatchTheCallersExpectation)
{
    Place place;
    KeyRecordLog log;
    PublicHolder saved;
    FillPublic(&saved.record, Key(2048), ID_A, "", 3, 3);
    ASSERT_EQ(0, ComPublicKey_Save(&saved.record));
    struct Case {
        uint8_t expected;
        int result;
    } cases[] = {{0, 1}, {3, 1}, {2, -4}};
    for (const Case &c : cases) {
        PublicHolder loaded;
        EXPECT_EQ(c.result, ComPublicKey_Initialize(&loaded.record, ID_A, c.expected)) << (int)c.expected;
        EXPECT_EQ(c.result == 1 ? 1 : 0, ComPublicKey_IsValid(&loaded.record));
        if (c.result == 1) {
            EXPECT_EQ(3, loaded.record.keyType);
        }
    }
    EXPECT_TRUE(log.Has(std::string("ERR ComPublicKey: Key ") + ID_A + " is type 3, caller expected 2"));

    ComPublicKey *record = nullptr;
    EXPECT_EQ(-2, ComPublicKey_InitializePtr("not-a-uuid", 0, &record));
    EXPECT_EQ(nullptr, record);
    EXPECT_TRUE(log.Has("ERR ComPublicKey: uuid_Parse failed for id: \"not-a-uuid\""));
    EXPECT_EQ(-2, ComPublicKey_InitializePtr(ID_A, 2, &record));
    EXPECT_EQ(1, ComPublicKey_InitializePtr(ID_A, 3, &record));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(1, record->heap);
    ComPublicKey_DisposePtr(&record);
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(0, ComPublicKey_InitializePtr(nullptr, 0, &record));
    ComPublicKey_DisposePtr(&record);
}

TEST(ComPublicKey, BuildWithoutAMasterRecordHasNoMasterKey)
{
    uuid master;
    EXPECT_EQ(-1, ComPublicKey_GetMasterUUID(&master));
    EXPECT_EQ(1, uuid_IsEmpty(master.data));
    /* The all-zero id is no master: it is looked up as a file and not found. */
    Place place;
    PublicHolder loaded;
    EXPECT_EQ(0, ComPublicKey_Initialize(&loaded.record, "00000000-0000-0000-0000-000000000000", 0));
}

TEST(ComPublicKey, MasterRecordComesFromTheProgramNeverFromAFile)
{
    const char *masterId = "f0e1d2c3-b4a5-4968-8776-655443322110";
    Bytes master = MakeMasterRecord(masterId);
    ASSERT_EQ(591u, master.size());
    ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());

    uuid id;
    ASSERT_EQ(0, ComPublicKey_GetMasterUUID(&id));
    EXPECT_STREQ(masterId, id.text);

    Place place;
    /* A file under the master's name is not looked at. */
    PublicHolder impostor;
    FillPublic(&impostor.record, Key(2048), masterId, "evil@example.com", 255, 3);
    ASSERT_EQ(0, ComPublicKey_SaveToFile(&impostor.record, nullptr));
    chmod(place.Public(masterId).c_str(), 0);
    PublicHolder loaded;
    ASSERT_EQ(1, ComPublicKey_Initialize(&loaded.record, masterId, 0));
    EXPECT_STREQ("root@vexa.io", loaded.record.mail);
    EXPECT_EQ(COMPUBLICKEY_TYPE_MASTER, loaded.record.keyType);
    EXPECT_EQ(1, loaded.record.isValidated);
    EXPECT_EQ(1, loaded.record.isSelfSigned);
    EXPECT_EQ(Hex(master), Hex(PublicBytes(&loaded.record)));
    EXPECT_TRUE(Exists(place.Public(masterId)));

    /* A master record that does not parse. */
    Bytes broken = master;
    broken[3 + 16 + 1 + 12 + 1 + 8] = 0x10;     /* key size 4096 */
    Reframe(broken, COMPUBLICKEY_CRC_SEED);
    ComPublicKey_SetMasterRecord(broken.data(), (uint32_t)broken.size());
    KeyRecordLog log;
    PublicHolder failed;
    EXPECT_EQ(-3, ComPublicKey_Initialize(&failed.record, masterId, 0));
    EXPECT_TRUE(log.Has("ERR ComPublicKey: ComPublicKey_FromBytes(masterkey): -5"));

    ComPublicKey_SetMasterRecord(nullptr, 0);
    EXPECT_EQ(-1, ComPublicKey_GetMasterUUID(&id));
}

TEST(ComPublicKey, MailAndVersionSetters)
{
    PublicHolder h;
    EXPECT_EQ(0, ComPublicKey_SetMail(&h.record, "kept@example.com"));
    EXPECT_EQ(-1, ComPublicKey_SetMail(&h.record, std::string(65, 'a').c_str()));
    EXPECT_STREQ("kept@example.com", h.record.mail);
    EXPECT_EQ(0, ComPublicKey_SetMail(&h.record, std::string(64, 'b').c_str()));
    EXPECT_EQ(64u, strlen(h.record.mail));
    for (int version = 0; version < 6; version++)
        EXPECT_EQ(version == 2 || version == 3 ? 0 : -1, ComPublicKey_SetVersion(&h.record, (uint8_t)version));
    EXPECT_EQ(3, h.record.version);
}

TEST(ComPublicKey, SerialisingChecksRoomAndTheHeldDerLength)
{
    PublicHolder h;
    uint8_t out[1024];
    uint32_t capacity = sizeof(out);
    EXPECT_EQ(-1, ComPublicKey_ToBytes(&h.record, out, &capacity));
    EXPECT_EQ(-1, ComPublicKey_Sign(&h.record, 0, nullptr, nullptr));
    EXPECT_EQ(-1, ComPublicKey_Verify(&h.record, nullptr));
    FillPublic(&h.record, Key(2048), ID_A, "", 1, 3);
    uint32_t total = ComPublicKey_GetBytesSize(&h.record) + 5;
    EXPECT_EQ(31u + 270 + 1 + 5, total);
    capacity = total - 1;
    EXPECT_EQ(-3, ComPublicKey_ToBytes(&h.record, out, &capacity));
    h.record.derLength = 100;
    capacity = sizeof(out);
    EXPECT_EQ(-5, ComPublicKey_ToBytes(&h.record, out, &capacity));
    EXPECT_EQ(270, h.record.derLength);
    EXPECT_EQ((int)total, ComPublicKey_ToBytes(&h.record, out, &capacity));
    EXPECT_EQ(total, capacity);
    /* A public key object cannot sign. */
    KeyHolder publicOnly(Key(2048).publicDer);
    EXPECT_EQ(-3, ComPublicKey_Sign(&h.record, 0, &h.record.id, publicOnly.key));
}

TEST(ComPublicKey, RecordsTravelInBuffers)
{
    PublicHolder a, b;
    FillPublic(&a.record, Key(2048), ID_A, "a@example.com", 2, 3);
    FillPublic(&b.record, Key(1024), ID_B, "b@example.com", 0, 2);

    Buffer growing;
    ASSERT_EQ(0, Buffer_Allocate(&growing, 16, 1));
    uint32_t lengthA = 0, lengthB = 0;
    ASSERT_EQ(0, ComPublicKey_ToBuffer(&a.record, &growing, &lengthA));
    ASSERT_EQ(0, ComPublicKey_ToBuffer(&b.record, &growing, &lengthB));
    EXPECT_EQ(lengthA + lengthB, growing.length);

    PublicHolder backA, backB;
    ASSERT_EQ(0, ComPublicKey_FromBuffer(&backA.record, &growing));
    EXPECT_EQ(lengthA, Buffer_GetReadAddress(&growing));
    ASSERT_EQ(0, ComPublicKey_FromBuffer(&backB.record, &growing));
    EXPECT_EQ(0u, growing.unread);
    EXPECT_STREQ(ID_A, backA.record.id.text);
    EXPECT_STREQ("b@example.com", backB.record.mail);
    EXPECT_EQ(ComKey_Size_1024, backB.record.sizeIndex);
    EXPECT_EQ(-1, ComPublicKey_FromBuffer(&backB.record, &growing));
    Buffer_Free(&growing);

    uint8_t small[100];
    Buffer fixed;
    ASSERT_EQ(0, Buffer_Set(&fixed, small, sizeof(small)));
    EXPECT_EQ(-3, ComPublicKey_ToBuffer(&a.record, &fixed, nullptr));
    EXPECT_EQ(0u, fixed.length);
    PublicHolder empty;
    EXPECT_EQ(-1, ComPublicKey_ToBuffer(&empty.record, &fixed, nullptr));
    EXPECT_EQ(-2, ComPublicKey_FromBuffer(&empty.record, nullptr));
}

TEST(ComPublicKey, CopyAndHashes)
{
    Place place;
    PublicHolder source, copy;
    FillPublic(&source.record, Key(2048), ID_A, "c@example.com", 5, 3);
    ASSERT_EQ(0, ComPublicKey_Copy(&copy.record, &source.record));
    EXPECT_EQ(Hex(PublicBytes(&source.record)), Hex(PublicBytes(&copy.record)));
    EXPECT_EQ(5, copy.record.keyType);

    uint8_t hash[16], fromFile[16];
    ASSERT_EQ(0, ComPublicKey_GetHash(&source.record, hash));
    ASSERT_EQ(0, ComPublicKey_Save(&source.record));
    ASSERT_EQ(0, ComPublicKey_GetHashFromFile(ID_A, fromFile));
    EXPECT_EQ(Hex(hash, 16), Hex(fromFile, 16));
    std::string md5 = Python(place.scratch, "import hashlib\nprint(hashlib.md5(open('" + place.Public(ID_A) +
                                                "', 'rb').read()).hexdigest())\n");
    EXPECT_EQ(md5, Hex(hash, 16) + "\n");
    EXPECT_EQ(0, ComPublicKey_ValidateHashFromFile(ID_A, hash));
    hash[0] ^= 1;
    EXPECT_EQ(-1, ComPublicKey_ValidateHashFromFile(ID_A, hash));
    EXPECT_EQ(-1, ComPublicKey_ValidateHashFromFile(ID_B, hash));

    PublicHolder empty;
    memset(hash, 0xAA, sizeof(hash));
    EXPECT_EQ(-1, ComPublicKey_GetHash(&empty.record, hash));
    EXPECT_EQ(Hex(Bytes(16, 0)), Hex(hash, 16));
}

TEST(ComPublicKey, MailToIdFindsTheFirstPublicFileWithThatMail)
{
    Place place;
    PublicHolder a, b;
    FillPublic(&a.record, Key(2048), ID_A, "alice@example.com", 2, 3);
    FillPublic(&b.record, Key(2048), ID_B, "bob@example.com", 2, 3);
    ASSERT_EQ(0, ComPublicKey_Save(&a.record));
    ASSERT_EQ(0, ComPublicKey_Save(&b.record));
    /* Files that are not ".public" records are passed over. */
    ASSERT_EQ(0, ComPublicKey_SaveToFile(&a.record, "/etc/vexa/certs/x.mail"));
    WriteWholeFile(place.Cert(".public"), "short");

    uuid found;
    EXPECT_EQ(0, ComPublicKey_MailToID("bob@example.com", &found));
    EXPECT_STREQ(ID_B, found.text);
    EXPECT_EQ(0, ComPublicKey_MailToID("alice@example.com", &found));
    EXPECT_STREQ(ID_A, found.text);
    EXPECT_EQ(1, ComPublicKey_MailToID("carol@example.com", &found));
    EXPECT_TRUE(Exists(place.Cert(".public")));
}

TEST(ComPublicKey, PathsAndAccessors)
{
    EXPECT_STREQ("/etc/vexa/certs/6a1f0c52-93d4-4b8e-a5f1-2d7c9e0b4a11.public", ComPublicKey_GetPath(ID_A));
    PublicHolder h;
    EXPECT_EQ(nullptr, ComPublicKey_GetKey(&h.record));
    EXPECT_EQ(0, ComPublicKey_IsValid(&h.record));
    EXPECT_EQ(0, ComPublicKey_IsValid(nullptr));
    FillPublic(&h.record, Key(2048), ID_A, "", 1, 3);
    EXPECT_EQ(h.record.key, ComPublicKey_GetKey(&h.record));
    h.record.signSizeIndex = 7;
    ComPublicKey_Printf(nullptr, &h.record);
}
