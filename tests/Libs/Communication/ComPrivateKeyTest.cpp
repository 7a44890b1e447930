/*
 * Takes private key records through generation, locking, saving, loading, unlocking, parsing and
 * export, and pins the result code of each refusal it provokes. A record holds its key twice: the
 * blob, which is what gets stored, and the unlocked key, which can sign; the lock type tells how
 * the blob is protected. A soft unlock or soft lock touches only the usable key, whereas a hard
 * unlock turns the blob back into plain DER, which the record then refuses to save. Tests that use
 * the disk create a Place first and put a wrap key or passphrase file there before unlocking,
 * because it is looked up at that moment. Fixed keys from Key(bits) let blobs, lengths and
 * signatures be compared with known values.
 */
#include "KeyRecordTestSupport.h"

#include "Libs/Communication/Buffer.h"
#include "Libs/wrap_key/wrap_key.h"

#include <gtest/gtest.h>

#include <set>

using namespace keyrecord;

namespace {

// Starts as an empty record, as no id is given, and is disposed on every way out of a test,
// including an ASSERT that returns early. The record is zeroed before the constructor body runs.
struct PrivateHolder {
    PrivateHolder() { EXPECT_EQ(0, ComPrivateKey_Initialize(&record, nullptr, 0)); }
    ~PrivateHolder() { ComPrivateKey_Dispose(&record); }
    ComPrivateKey record{};
};

// Gives 32 predictable bytes for each seed: seed 1 runs from 7 to 38, seed 2 from 14 to 45. Being
// repeatable, a replaced key can be put back exactly.
std::string WrapKeyBytes(uint8_t seed)
{
    std::string key(32, 0);
    for (int i = 0; i < 32; i++)
        key[i] = (char)(seed * 7 + i);
    return key;
}

// The id given here does not bind the key to one record: OlderVersionsAreReadAndWrittenAsVersion3
// locks a record with ID_B under it.
void InstallWrapKey(uint8_t seed = 1)
{
    ASSERT_EQ(0, wrap_key_write(ID_A, (const uint8_t *)WrapKeyBytes(seed).data()));
}

// The length goes in as the room available and comes back as the signature's size, 256 bytes for a
// 2048-bit key and 128 for a 1024-bit one. A larger key would need a larger array.
Bytes Signature(ComKey *key, const Bytes &data)
{
    uint8_t out[256];
    uint32_t length = sizeof(out);
    EXPECT_EQ(0, ComKey_CreateSignature(key, data.data(), (uint32_t)data.size(), out, &length));
    return Bytes(out, out + length);
}

/* The byte form of a record locked with a passphrase (type 2). */
Bytes LockedType2Bytes(uint32_t iterations)
{
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    EXPECT_EQ(0, ComPrivateKey_LockWithPassphraseType(&h.record, "pass phrase", 2, iterations));
    return PrivateBytes(&h.record);
}

} // namespace

TEST(ComPrivateKey, GeneratedRecordIsNewAndPlainAndNeverSavedSo)
{
    Place place;
    PrivateHolder h;
    ASSERT_EQ(0, ComPrivateKey_Generate(&h.record, ComKey_Size_2048, ID_A, 1));
    EXPECT_EQ(ComPrivateKey_Lock_NEW, h.record.lockType);
    EXPECT_EQ(1, ComPrivateKey_IsUnlocked(&h.record));
    EXPECT_EQ(1, ComPrivateKey_IsValid(&h.record));
    EXPECT_STREQ(ID_A, h.record.id.text);
    EXPECT_EQ(ComKey_Size_2048, ComKey_GetSizeIndex(h.record.unlocked));

    /* The byte form of a new record: lock type 255, no IV or salt, and it
     * reads back unlocked. */
    Bytes bytes = PrivateBytes(&h.record);
    // The 23 bytes are id (16), mail length (1), key type (1), lock type (1), key size (2) and
    // blob length (2). The other 5 are the version and two length bytes in front and the two CRC
    // bytes behind.
    EXPECT_EQ(23u + h.record.blobLength + 5, bytes.size());
    PrivateHolder back;
    uint32_t length = (uint32_t)bytes.size();
    // Success returns the number of bytes read, not 0; refusals are negative.
    ASSERT_EQ((int)bytes.size(), ComPrivateKey_FromBytes(&back.record, bytes.data(), &length));
    EXPECT_EQ(ComPrivateKey_Lock_NEW, back.record.lockType);
    EXPECT_EQ(1, ComPrivateKey_IsUnlocked(&back.record));
    EXPECT_EQ(Hex(Bytes(16, 0)), Hex(back.record.iv, 16));
    EXPECT_EQ(Hex(Bytes(64, 0)), Hex(back.record.salt, 64));

    /* A private key never reaches a file in the clear. */
    EXPECT_EQ(-5, ComPrivateKey_Save(&h.record));
    // Neither the final file nor the temporary one may exist, as either would hold the key in the
    // clear.
    EXPECT_FALSE(Exists(place.Private(ID_A)));
    EXPECT_FALSE(Exists(place.Private(ID_A) + ".tmp"));

    /* Without an id a new one is drawn. */
    PrivateHolder fresh;
    ASSERT_EQ(0, ComPrivateKey_Generate(&fresh.record, ComKey_Size_2048, nullptr, 2));
    EXPECT_EQ(0, uuid_IsEmpty(fresh.record.id.data));
}

TEST(ComPrivateKey, GenerateRefusals)
{
    KeyRecordLog log;
    struct Case {
        int index;
        const char *id;
        uint8_t type;
        int result;
    } cases[] = {
        {3, ID_A, 1, -1},
        {2, "not-a-uuid", 1, -1},
        {2, ID_A, 0, -5},
        {0, ID_A, 1, -3},
        {1, ID_A, 1, -3},    /* 1024-bit keys are read, never made */
    };
    for (const Case &c : cases) {
        PrivateHolder h;
        EXPECT_EQ(c.result, ComPrivateKey_Generate(&h.record, c.index, c.id, c.type)) << c.index << " " << c.id;
        EXPECT_EQ(0, ComPrivateKey_IsUnlocked(&h.record));
    }
    EXPECT_TRUE(log.Has("ERR ComPrivateKey: ComPrivateKey_Generate without a keyType"));
}

TEST(ComPrivateKey, WrapKeyLockMatchesTheFormatAndUnlocksAfterLoading)
{
    Place place;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_SetMail(&h.record, "device@example.com"));
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    EXPECT_EQ(ComPrivateKey_Lock_WRAP, h.record.lockType);
    EXPECT_EQ(0, ComPrivateKey_IsUnlocked(&h.record));
    // The ciphertext fills whole 16-byte blocks, and padding is added even when the DER already
    // does. A DER of 1190 bytes gives (74 + 1) * 16 = 1200, and so would one of 1184.
    EXPECT_EQ((h.record.blobLength / 16) * 16, h.record.blobLength);
    EXPECT_EQ((Key(2048).privateDer.size() / 16 + 1) * 16, h.record.blobLength);
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    EXPECT_EQ(0600u, ModeOf(place.Private(ID_A)));
    EXPECT_FALSE(Exists(place.Private(ID_A) + ".tmp"));

    auto fields = ReadRecord("private " + place.Private(ID_A) + " wrap " + place.WrapKey());
    EXPECT_EQ("3", fields["version"]);
    // 18 is the length of the mail address, and 80 is the IV (16) plus the salt (64). This lock
    // type stores no iteration count, so its tail is 4 bytes shorter than that of type 2.
    EXPECT_EQ(std::to_string(23 + 18 + h.record.blobLength + 80), fields["length"]);
    EXPECT_EQ(UuidHex(h.record.id), fields["id"]);
    EXPECT_EQ("device@example.com", fields["mail"]);
    EXPECT_EQ("1", fields["type"]);
    EXPECT_EQ("1", fields["lock"]);
    EXPECT_EQ("2048", fields["bits"]);
    EXPECT_EQ(Hex(Key(2048).privateDer), fields["der"]);

    PrivateHolder loaded;
    // 1 means a stored record was loaded and 0 that none was. The loaded record is still locked.
    ASSERT_EQ(1, ComPrivateKey_Initialize(&loaded.record, ID_A, 1));
    EXPECT_EQ(ComPrivateKey_Lock_WRAP, loaded.record.lockType);
    EXPECT_EQ(0, ComPrivateKey_IsUnlocked(&loaded.record));
    ComKey *key = ComPrivateKey_SoftUnlock(&loaded.record);
    ASSERT_NE(nullptr, key);
    // The second call returns the same pointer: the usable key is kept in the record and belongs
    // to it, so callers do not free it.
    EXPECT_EQ(key, ComPrivateKey_SoftUnlock(&loaded.record));
    Bytes data = ToBytes("sign me");
    // Compared byte for byte, which requires a signature scheme that gives the same result for the
    // same key and data.
    EXPECT_EQ(Hex(Oracle_Sign(place.scratch, Key(2048), data)), Hex(Signature(key, data)));

    /* A soft unlock leaves the record locked: saved again, it still is. */
    EXPECT_EQ(ComPrivateKey_Lock_WRAP, loaded.record.lockType);
    ASSERT_EQ(0, ComPrivateKey_Save(&loaded.record));
    EXPECT_EQ("1", ReadRecord("private " + place.Private(ID_A) + " wrap " + place.WrapKey())["lock"]);
}

TEST(ComPrivateKey, LockRefusals)
{
    Place place;
    KeyRecordLog log;
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    // Taken before the failed lock, to show that a missing wrap key changes nothing in the record.
    Bytes plain = PrivateBytes(&h.record);
    /* No wrap key anywhere. */
    EXPECT_EQ(-3, ComPrivateKey_Lock(&h.record));
    EXPECT_TRUE(log.Has("ERR ComPrivateKey: Failed to get wrap key: 1"));
    EXPECT_EQ(Hex(plain), Hex(PrivateBytes(&h.record)));
    EXPECT_EQ(1, ComPrivateKey_IsUnlocked(&h.record));

    InstallWrapKey();
    // Drops the usable key while the blob stays plain. Locking needs the usable key and answers -2
    // until the soft unlock below reads it from the blob again.
    ComPrivateKey_SoftLock(&h.record);
    EXPECT_EQ(-2, ComPrivateKey_Lock(&h.record));
    EXPECT_EQ(-2, ComPrivateKey_LockWithPassphrase(&h.record, "x"));
    ASSERT_NE(nullptr, ComPrivateKey_SoftUnlock(&h.record));
    // An empty passphrase and a null one are refused alike, and the record stays lockable, as the
    // next step shows.
    EXPECT_EQ(-3, ComPrivateKey_LockWithPassphrase(&h.record, ""));
    EXPECT_EQ(-3, ComPrivateKey_LockWithPassphrase(&h.record, nullptr));
    // From here on the blob is ciphertext. Even with the key soft-unlocked, each way of locking
    // answers -1, because it would encrypt the blob a second time.
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    ASSERT_NE(nullptr, ComPrivateKey_SoftUnlock(&h.record));
    EXPECT_EQ(-1, ComPrivateKey_Lock(&h.record));
    EXPECT_EQ(-1, ComPrivateKey_LockWithPassphrase(&h.record, "x"));
    EXPECT_EQ(-1, ComPrivateKey_LockWithPassphraseType(&h.record, "x", 2, 0));
}

TEST(ComPrivateKey, HardUnlockMakesThePlainKeyThatIsNotSaved)
{
    Place place;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    // Kept to show that the refused save further down leaves the locked file as it was.
    Bytes locked = ReadBytes(place.Private(ID_A));

    ASSERT_NE(nullptr, ComPrivateKey_Unlock(&h.record));
    EXPECT_EQ(ComPrivateKey_Lock_PLAIN, h.record.lockType);
    // A hard unlock writes the decrypted DER back into the blob, and this is why the record may no
    // longer be saved.
    EXPECT_EQ(Hex(Key(2048).privateDer), Hex(h.record.blob, h.record.blobLength));
    EXPECT_EQ(-5, ComPrivateKey_Save(&h.record));
    EXPECT_EQ(Hex(locked), Hex(ReadBytes(place.Private(ID_A))));
}

TEST(ComPrivateKey, WrongWrapKeyDoesNotUnlock)
{
    Place place;
    KeyRecordLog log;
    InstallWrapKey(1);
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    // Replaces the key file directly, so the record was locked under seed 1 while the lookup now
    // finds seed 2.
    WriteWholeFile(place.WrapKey(), WrapKeyBytes(2));
    EXPECT_EQ(nullptr, ComPrivateKey_SoftUnlock(&h.record));
    EXPECT_EQ(nullptr, ComPrivateKey_Unlock(&h.record));
    // A failed hard unlock must leave both lock type and blob alone. Otherwise the last step, with
    // the right key back in place, could not succeed.
    EXPECT_EQ(ComPrivateKey_Lock_WRAP, h.record.lockType);
    WriteWholeFile(place.WrapKey(), WrapKeyBytes(1));
    EXPECT_NE(nullptr, ComPrivateKey_SoftUnlock(&h.record));
}

TEST(ComPrivateKey, WithoutWrapKeyThePassphraseFileInTheWorkingFolderIsUsed)
{
    Place place;
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    // A passphrase given without a type yields the same lock type as the wrap key. The record does
    // not say which of the two was used; what is found when unlocking decides.
    ASSERT_EQ(0, ComPrivateKey_LockWithPassphrase(&h.record, "correct horse"));
    EXPECT_EQ(ComPrivateKey_Lock_WRAP, h.record.lockType);
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    auto fields = ReadRecord("private " + place.Private(ID_A) + " passphrase 'correct horse'");
    EXPECT_EQ(Hex(Key(2048).privateDer), fields["der"]);
    // This lock type carries no count of its own, so the 1024 rounds are a fixed part of the
    // format that cannot change without losing stored keys.
    EXPECT_EQ("1024", fields["iterations"]);

    /* In the certificate folder the passphrase file is not looked for. */
    WriteWholeFile(place.Cert(std::string(ID_A) + ".pwd"), "correct horse");
    PrivateHolder loaded;
    ASSERT_EQ(1, ComPrivateKey_Initialize(&loaded.record, ID_A, 1));
    EXPECT_EQ(nullptr, ComPrivateKey_SoftUnlock(&loaded.record));

    // Writes to the working folder under the bare file name. The record that just failed to unlock
    // now succeeds, so a failed lookup is not remembered.
    ASSERT_EQ(0, ComPrivateKey_WritePassphraseFile(ID_A, "correct horse"));
    std::string pwd = place.Work(std::string(ID_A) + ".pwd");
    EXPECT_EQ("correct horse", ReadWholeFile(pwd));
    EXPECT_EQ(0600u, ModeOf(pwd));
    EXPECT_FALSE(Exists(pwd + ".tmp"));
    EXPECT_NE(nullptr, ComPrivateKey_SoftUnlock(&loaded.record));
    EXPECT_EQ(-1, ComPrivateKey_WritePassphraseFile(ID_A, ""));
}

TEST(ComPrivateKey, PassphraseLockType2)
{
    Place place;
    KeyRecordLog log;
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 2);
    ASSERT_EQ(0, ComPrivateKey_LockWithPassphraseType(&h.record, "s3cret phrase", 2, 12345));
    EXPECT_EQ(ComPrivateKey_Lock_PASSPHRASE, h.record.lockType);
    EXPECT_EQ(12345u, h.record.iterations);
    EXPECT_EQ(0, ComPrivateKey_IsUnlocked(&h.record));
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    auto fields = ReadRecord("private " + place.Private(ID_A) + " passphrase 's3cret phrase'");
    EXPECT_EQ("2", fields["lock"]);
    EXPECT_EQ("12345", fields["iterations"]);
    // The tail is 84 bytes: IV (16), salt (64) and the iteration count (4).
    EXPECT_EQ(std::to_string(23 + h.record.blobLength + 84), fields["length"]);
    EXPECT_EQ(Hex(Key(2048).privateDer), fields["der"]);

    // The last argument selects a soft unlock with 1, which keeps the lock type, and a hard one
    // with 0, which makes the record plain, as at the end of this test.
    EXPECT_EQ(nullptr, ComPrivateKey_UnlockWithPassphrase(&h.record, "wrong phrase", 1));
    ASSERT_NE(nullptr, ComPrivateKey_UnlockWithPassphrase(&h.record, "s3cret phrase", 1));
    EXPECT_EQ(ComPrivateKey_Lock_PASSPHRASE, h.record.lockType);

    PrivateHolder loaded;
    // The 2 here is the expected key type, which merely has the same value as the lock type.
    ASSERT_EQ(1, ComPrivateKey_Initialize(&loaded.record, ID_A, 2));
    std::string pwd = std::string(ID_A) + ".pwd";
    EXPECT_EQ(nullptr, ComPrivateKey_SoftUnlock(&loaded.record));
    // The message names the file that was looked for, so the user can tell which one to supply.
    EXPECT_TRUE(log.Has(std::string("ERR ComPrivateKey: Private key ") + ID_A +
                        " is passphrase-locked (type 2) and no passphrase file " + pwd + " exists"));
    ASSERT_EQ(0, ComPrivateKey_WritePassphraseFile(ID_A, "s3cret phrase"));
    EXPECT_NE(nullptr, ComPrivateKey_SoftUnlock(&loaded.record));

    ASSERT_NE(nullptr, ComPrivateKey_UnlockWithPassphrase(&loaded.record, "s3cret phrase", 0));
    EXPECT_EQ(ComPrivateKey_Lock_PLAIN, loaded.record.lockType);
}

TEST(ComPrivateKey, PassphraseLockTypeCodes)
{
    // The stored field is the count left in the record. For type 2, 10000 is the lowest count
    // accepted, 9999 is refused, and 0 selects the default of 200000. Type 1 ignores the 5 it is
    // given and stores 0. A refused call leaves the record plain.
    struct Case {
        uint8_t type;
        uint32_t iterations;
        const char *passphrase;
        int result;
        uint8_t lockType;
        uint32_t stored;
    } cases[] = {
        {3, 10000, "p", -6, ComPrivateKey_Lock_PLAIN, 0},
        {0, 10000, "p", -6, ComPrivateKey_Lock_PLAIN, 0},
        {2, 1, "p", -6, ComPrivateKey_Lock_PLAIN, 0},
        {2, 9999, "p", -6, ComPrivateKey_Lock_PLAIN, 0},
        {2, 10000, "", -3, ComPrivateKey_Lock_PLAIN, 0},
        {2, 10000, "p", 0, ComPrivateKey_Lock_PASSPHRASE, 10000},
        {2, 0, "p", 0, ComPrivateKey_Lock_PASSPHRASE, 200000},
        {1, 5, "p", 0, ComPrivateKey_Lock_WRAP, 0},
    };
    for (const Case &c : cases) {
        PrivateHolder h;
        FillPrivate(&h.record, Key(2048), ID_A, 1);
        EXPECT_EQ(c.result, ComPrivateKey_LockWithPassphraseType(&h.record, c.passphrase, c.type, c.iterations))
            << (int)c.type << "/" << c.iterations;
        EXPECT_EQ(c.lockType, h.record.lockType) << (int)c.type << "/" << c.iterations;
        EXPECT_EQ(c.stored, h.record.iterations) << (int)c.type << "/" << c.iterations;
        // A successful lock drops the usable key at once, while a refused one leaves it in place.
        EXPECT_EQ(c.result == 0 ? 0 : 1, ComPrivateKey_IsUnlocked(&h.record));
    }
}

TEST(ComPrivateKey, StoredRecordsThatAreRefusedStayOnDisk)
{
    Place place;
    KeyRecordLog log;
    Bytes type2 = LockedType2Bytes(10000);
    // The byte at offset 21: header (3), id (16), mail length (1), no mail, key type (1).
    const size_t lock = 3 + 16 + 1 + 0 + 1;     /* no mail: the lock-type byte */

    Bytes low = type2;
    // The record ends with the four-byte count and the two-byte CRC, so the third byte from the
    // end is the lowest byte of the count.
    low[low.size() - 3] = 0x0F;                  /* 10000 = 0x2710 -> 0x270F */
    // Length and CRC have to match the changed content again, or the parser would stop at the CRC
    // with -4 and never reach the count.
    Reframe(low, COMPRIVATEKEY_CRC_SEED);
    Bytes unknown = LockedType2Bytes(10000);
    unknown[lock] = 7;
    // Removes 6 bytes, and the next line gives back 2 as room for the new CRC. What remains has
    // the tail of a type 1 record.
    unknown.resize(unknown.size() - 4 - 2);      /* drop the count and the CRC */
    unknown.resize(unknown.size() + 2);
    Reframe(unknown, COMPRIVATEKEY_CRC_SEED);
    Bytes trailer = type2;
    // Deliberately not reframed: the flipped bit is in the CRC itself.
    trailer.back() ^= 1;

    struct Case {
        const char *name;
        Bytes content;
        int parse;
    } cases[] = {
        {"9999 iterations", low, -9},
        {"unknown lock type", unknown, -11},
        {"damaged trailer", trailer, -4},
        {"empty", Bytes(), -1},
    };
    for (const Case &c : cases) {
        PrivateHolder parsed;
        uint32_t length = (uint32_t)c.content.size();
        EXPECT_EQ(c.parse, ComPrivateKey_FromBytes(&parsed.record, c.content.data(), &length)) << c.name;
        WriteBytes(place.Private(ID_A), c.content);
        PrivateHolder loaded;
        // Initialize answers 0 for a refused file just as for a missing one. Only Load tells them
        // apart: -5 for refused, -2 for empty and -1 for missing.
        EXPECT_EQ(0, ComPrivateKey_Initialize(&loaded.record, ID_A, 0)) << c.name;
        EXPECT_EQ(c.content.empty() ? -2 : -5, ComPrivateKey_Load(&loaded.record)) << c.name;
        EXPECT_EQ(0, ComPrivateKey_IsUnlocked(&loaded.record)) << c.name;
        // A record that cannot be read may be the only copy of a key, so refusing it must not
        // delete the file.
        EXPECT_TRUE(Exists(place.Private(ID_A))) << c.name;
    }
    EXPECT_TRUE(log.Has(std::string("WRN ComPrivateKey: Refusing private key ") + ID_A +
                        ": lock type 2 with 9999 iterations (< 10000)"));
    PrivateHolder missing;
    EXPECT_EQ(0, ComPrivateKey_Initialize(&missing.record, ID_B, 0));
    EXPECT_EQ(-1, ComPrivateKey_Load(&missing.record));
}

TEST(ComPrivateKey, ParseRefusesDamagedRecords)
{
    PrivateHolder plain;
    FillPrivate(&plain.record, Key(2048), ID_A, 1);
    const Bytes bytes = PrivateBytes(&plain.record);
    // Offset 22 is the high byte of the key size, the byte before it is the lock type, and the
    // blob starts 4 bytes on, behind size and blob length.
    const size_t bits = 3 + 16 + 1 + 1 + 1;
    const size_t blob = bits + 4;
    // Rows without reframe damage the frame itself: size, version, length or CRC. The others
    // change the content and need a matching frame to get as far as the check they are meant for.
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        bool reframe;
        int result;
    } cases[] = {
        {"intact", [](Bytes &) {}, false, (int)bytes.size()},
        {"four bytes", [](Bytes &b) { b.resize(4); }, false, -1},
        {"version 4", [](Bytes &b) { b[0] = 4; }, false, -2},
        {"length past the end", [](Bytes &b) { b[2] += 1; }, false, -3},
        {"crc with seed 0xAFAF",
         [](Bytes &b) {
             // The CRC covers what lies between the 3 header bytes and the 2 CRC bytes, hence size
             // - 5. Only the seed differs here, so the result shows that the seed is part of the
             // format.
             uint16_t crc = crc16(0xAFAF, b.data() + 3, (uint32_t)b.size() - 5);
             b[b.size() - 2] = (uint8_t)(crc >> 8);
             b[b.size() - 1] = (uint8_t)crc;
         },
         false, -4},
        {"key size 4096", [&](Bytes &b) { b[bits] = 0x10; }, true, -5},
        {"key size 1024 over a 2048-bit key", [&](Bytes &b) { b[bits] = 0x04; }, true, -5},
        {"blob of 1225 bytes",
         [&](Bytes &b) {
             // 1225 is 0x04C9, stored as 04 and C9.
             b[blob - 2] = 1225 >> 8;
             b[blob - 1] = 1225 & 0xFF;
             // Fills the blob up to the stated length with zeros in front of the CRC; a blob of
             // 1190 bytes gets 35 more. The data is then all there, and the refusal can only be
             // about the length.
             b.insert(b.end() - 2, 1225 - (b.size() - 5 - (blob - 3)), 0);
         },
         true, -6},
        {"plain blob that is no key", [&](Bytes &b) { memset(b.data() + blob, 0x42, 32); }, true, -7},
        {"lock type 2 without its fields", [&](Bytes &b) { b[bits - 1] = 2; }, true, -8},
        {"lock type 1 without its fields", [&](Bytes &b) { b[bits - 1] = 1; }, true, -10},
        {"cut inside the blob", [&](Bytes &b) { b.resize(blob + 50 + 2); }, true, -10},
        {"unknown lock type", [&](Bytes &b) { b[bits - 1] = 9; }, true, -11},
    };
    for (const Case &c : cases) {
        // Each case starts from a copy, so no damage carries over to the next row.
        Bytes changed = bytes;
        c.change(changed);
        if (c.reframe)
            Reframe(changed, COMPRIVATEKEY_CRC_SEED);
        PrivateHolder parsed;
        uint32_t length = (uint32_t)changed.size();
        EXPECT_EQ(c.result, ComPrivateKey_FromBytes(&parsed.record, changed.data(), &length)) << c.name;
    }
}

TEST(ComPrivateKey, HalfWrittenTemporaryIsIgnored)
{
    Place place;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    Bytes locked = PrivateBytes(&h.record);
    // A file cut off after 300 bytes, as an interrupted save would leave it. With no finished
    // record beside it, loading must report that there is none.
    WriteBytes(place.Private(ID_A) + ".tmp", Bytes(locked.begin(), locked.begin() + 300));
    PrivateHolder none;
    EXPECT_EQ(0, ComPrivateKey_Initialize(&none.record, ID_A, 1));
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    // The save has to cope with the leftover: it writes over it and leaves no temporary file
    // behind.
    EXPECT_FALSE(Exists(place.Private(ID_A) + ".tmp"));
    // Now the leftover lies beside a finished record, and the finished one must be loaded.
    WriteBytes(place.Private(ID_A) + ".tmp", Bytes(locked.begin(), locked.begin() + 300));
    PrivateHolder loaded;
    EXPECT_EQ(1, ComPrivateKey_Initialize(&loaded.record, ID_A, 1));
    EXPECT_NE(nullptr, ComPrivateKey_SoftUnlock(&loaded.record));
}

TEST(ComPrivateKey, KeyFilesAreOpenedReadOnly)
{
    Place place;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    std::string platformPath = ComPrivateKey_GetPath(ID_A);
    /* The wrap key and the record both become the unprivileged user's. */
    if (geteuid() == 0) {
        // Root passes permission checks regardless of the mode, so the reading has to happen as an
        // ordinary user, who can read a file of mode 0400 only as its owner.
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nullptr, nobody);
        ASSERT_EQ(0, chown(place.WrapKey().c_str(), nobody->pw_uid, nobody->pw_gid));
    }
    // Without write permission, opening the wrap key for reading and writing would fail, which is
    // what this test is to notice.
    chmod(place.WrapKey().c_str(), 0400);
    // True only if loading, soft unlocking and hashing all work, so each function that opens one
    // of the files is covered.
    ExpectReadableWithoutWriteAccess(place.Private(ID_A), [&]() {
        PrivateHolder loaded;
        uint8_t digest[16];
        return ComPrivateKey_LoadFromFile(&loaded.record, platformPath.c_str()) == 0 &&
               ComPrivateKey_SoftUnlock(&loaded.record) != nullptr &&
               ComPrivateKey_GetHashFromFile(ID_A, digest) == 0;
    });
}

TEST(ComPrivateKey, KeyTypeMustMatchTheCallersExpectation)
{
    Place place;
    KeyRecordLog log;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    PrivateHolder loaded;
    // The stored type is 1, so expecting 2 is an error, whereas 0 below accepts any type and takes
    // over the stored one. The same record can be used again after the refusal.
    EXPECT_EQ(-4, ComPrivateKey_Initialize(&loaded.record, ID_A, 2));
    EXPECT_TRUE(log.Has(std::string("ERR ComPrivateKey: Key ") + ID_A + " is type 1, caller expected 2"));
    EXPECT_EQ(1, ComPrivateKey_Initialize(&loaded.record, ID_A, 0));
    EXPECT_EQ(1, loaded.record.keyType);

    // The pointer form reports the type mismatch and the unparsable id alike as -2 and leaves the
    // pointer null. On success the caller owns the record, and disposing it also clears the
    // pointer.
    ComPrivateKey *record = nullptr;
    EXPECT_EQ(-2, ComPrivateKey_InitializePtr(ID_A, 2, &record));
    EXPECT_EQ(nullptr, record);
    EXPECT_EQ(-2, ComPrivateKey_InitializePtr("nope", 0, &record));
    EXPECT_EQ(1, ComPrivateKey_InitializePtr(ID_A, 1, &record));
    ASSERT_NE(nullptr, record);
    EXPECT_NE(nullptr, ComPrivateKey_SoftUnlock(record));
    ComPrivateKey_DisposePtr(&record);
    EXPECT_EQ(nullptr, record);
}

TEST(ComPrivateKey, LockingNeverEncryptsCiphertextAgain)
{
    Place place;
    InstallWrapKey();
    /* Soft-unlocked type 2: the blob is still ciphertext. */
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_LockWithPassphraseType(&h.record, "phrase", 2, 10000));
    // The record now counts as unlocked, so that state alone cannot tell whether locking is
    // allowed. The lock type has to be checked as well.
    ASSERT_NE(nullptr, ComPrivateKey_UnlockWithPassphrase(&h.record, "phrase", 1));
    Bytes before = PrivateBytes(&h.record);
    EXPECT_EQ(-1, ComPrivateKey_Lock(&h.record));
    EXPECT_EQ(-1, ComPrivateKey_LockWithPassphrase(&h.record, "other"));
    EXPECT_EQ(Hex(before), Hex(PrivateBytes(&h.record)));

    /* A new key over a locked record is a new, plain record. */
    ASSERT_EQ(0, ComPrivateKey_Generate(&h.record, ComKey_Size_2048, ID_A, 1));
    // The blob holds plain DER again, so locking is allowed once more. Until that is done the
    // record cannot be saved.
    EXPECT_EQ(ComPrivateKey_Lock_NEW, h.record.lockType);
    EXPECT_EQ(-5, ComPrivateKey_Save(&h.record));
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    ASSERT_NE(nullptr, ComPrivateKey_SoftUnlock(&h.record));
}

TEST(ComPrivateKey, ExportPublicKeyFillsThePublicRecord)
{
    Place place;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    ComPublicKey publicRecord{};
    ASSERT_EQ(0, ComPublicKey_Initialize(&publicRecord, nullptr, 0));
    // The record is locked at this point, so the export has to unlock it by itself with the wrap
    // key.
    ASSERT_EQ(0, ComPrivateKey_ExportPublicKey(&h.record, &publicRecord));
    EXPECT_STREQ(ID_A, publicRecord.id.text);
    EXPECT_EQ(1, publicRecord.keyType);
    EXPECT_EQ(3, publicRecord.version);
    EXPECT_EQ(ComKey_Size_2048, publicRecord.sizeIndex);
    EXPECT_EQ(270, publicRecord.derLength);
    uint8_t der[600];
    uint32_t length = 0;
    ASSERT_EQ(0, ComKey_ToBytes(publicRecord.key, ComKey_Export_PUBLIC, der, sizeof(der), &length));
    EXPECT_EQ(Hex(Key(2048).publicDer), Hex(der, length));
    // The exported key must not carry the private part along.
    EXPECT_EQ(0, ComKey_IsPrivate(publicRecord.key));
    Bytes data = ToBytes("checked with the public part");
    // Signing with the private record and verifying with the public one shows that the two belong
    // together.
    Bytes signature = Signature(ComPrivateKey_SoftUnlock(&h.record), data);
    EXPECT_EQ(0, ComKey_VerifySignature(publicRecord.key, data.data(), (uint32_t)data.size(), signature.data(),
                                        (uint32_t)signature.size()));
    ComPublicKey_Dispose(&publicRecord);

    /* Nothing unlocks without the wrap key. */
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    unlink(place.WrapKey().c_str());
    PrivateHolder locked;
    // Loading needs no wrap key, since the record stays locked. The export fails because it cannot
    // unlock.
    ASSERT_EQ(1, ComPrivateKey_Initialize(&locked.record, ID_A, 1));
    ComPublicKey other{};
    ComPublicKey_Initialize(&other, nullptr, 0);
    EXPECT_EQ(-1, ComPrivateKey_ExportPublicKey(&locked.record, &other));
    ComPublicKey_Dispose(&other);
}

TEST(ComPrivateKey, Reads1024BitKeys)
{
    PrivateHolder h;
    FillPrivate(&h.record, Key(1024), ID_B, 4);
    Bytes bytes = PrivateBytes(&h.record);
    PrivateHolder back;
    uint32_t length = (uint32_t)bytes.size();
    ASSERT_EQ((int)bytes.size(), ComPrivateKey_FromBytes(&back.record, bytes.data(), &length));
    EXPECT_EQ(ComKey_Size_1024, back.record.sizeIndex);
    TempDir dir;
    Bytes data = ToBytes("1024");
    // The blob is plain, so no wrap key and no Place are needed to unlock it.
    Bytes signature = Signature(ComPrivateKey_SoftUnlock(&back.record), data);
    // 1024 bits are 128 bytes.
    EXPECT_EQ(128u, signature.size());
    EXPECT_EQ(Hex(Oracle_Sign(dir, Key(1024), data)), Hex(signature));
}

TEST(ComPrivateKey, PassphraseAlphabet)
{
    TempDir dir;
    // From ! to } there are 93 characters. Without the double quote, percent sign, backslash and
    // backtick, 89 remain.
    std::string expected = Python(dir, "print(''.join(chr(c) for c in range(ord('!'), ord('}') + 1)"
                                       " if chr(c) not in '\"%\\\\`'), end='')");
    EXPECT_EQ(expected, std::string(ComPrivateKey_CharacterSet));
    EXPECT_EQ(COMPRIVATEKEY_CHARACTER_COUNT, strlen(ComPrivateKey_CharacterSet));

    std::set<char> alphabet(expected.begin(), expected.end()), seen;
    // The size includes the NUL, which leaves 4096 characters. That is about 46 for each of the 89
    // in the alphabet, so with an even draw none should be missing from the set checked below.
    char passphrase[4097];
    ComPrivateKey_GeneratePassphrase(passphrase, sizeof(passphrase));
    EXPECT_EQ(4096u, strlen(passphrase));
    for (char c : std::string(passphrase)) {
        EXPECT_EQ(1u, alphabet.count(c)) << c;
        seen.insert(c);
    }
    EXPECT_EQ(alphabet.size(), seen.size());
    char other[17];
    ComPrivateKey_GeneratePassphrase(other, sizeof(other));
    EXPECT_EQ(16u, strlen(other));
    EXPECT_NE(std::string(passphrase).substr(0, 16), std::string(other));
    // A size of 1 has room for the NUL only, which must replace the x.
    char one[1] = {'x'};
    ComPrivateKey_GeneratePassphrase(one, 1);
    EXPECT_EQ(0, one[0]);
}

TEST(ComPrivateKey, RecordsTravelInBuffersAndHash)
{
    Place place;
    InstallWrapKey();
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    Buffer buffer;
    // The record is far larger than 64 bytes, so this buffer has to grow. The fixed one of the
    // same size further down cannot, and gives -3.
    ASSERT_EQ(0, Buffer_Allocate(&buffer, 64, 1));
    uint32_t length = 0;
    ASSERT_EQ(0, ComPrivateKey_ToBuffer(&h.record, &buffer, &length));
    // ComPrivateKey_GetBytesSize counts the content alone; header and CRC add the 5.
    EXPECT_EQ(ComPrivateKey_GetBytesSize(&h.record) + 5, length);
    PrivateHolder back;
    ASSERT_EQ(0, ComPrivateKey_FromBuffer(&back.record, &buffer));
    EXPECT_EQ(0u, buffer.unread);
    EXPECT_EQ(Hex(PrivateBytes(&h.record)), Hex(PrivateBytes(&back.record)));
    Buffer_Free(&buffer);
    uint8_t small[64];
    Buffer fixed;
    Buffer_Set(&fixed, small, sizeof(small));
    EXPECT_EQ(-3, ComPrivateKey_ToBuffer(&h.record, &fixed, nullptr));

    uint8_t hash[16], fromFile[16];
    // Hashed before the save, so that the value from the file can be held against the record in
    // memory.
    ASSERT_EQ(0, ComPrivateKey_GetHash(&h.record, hash));
    ASSERT_EQ(0, ComPrivateKey_Save(&h.record));
    ASSERT_EQ(0, ComPrivateKey_GetHashFromFile(ID_A, fromFile));
    EXPECT_EQ(Hex(hash, 16), Hex(fromFile, 16));
    EXPECT_EQ(0, ComPrivateKey_ValidateHashFromFile(ID_A, hash));
    // One flipped bit is enough for the hash to be refused.
    hash[3] ^= 1;
    EXPECT_EQ(-1, ComPrivateKey_ValidateHashFromFile(ID_A, hash));
    // The record has an absolute path, while the passphrase file is a bare name and so belongs to
    // the working folder.
    EXPECT_STREQ("/etc/vexa/certs/6a1f0c52-93d4-4b8e-a5f1-2d7c9e0b4a11.private", ComPrivateKey_GetPath(ID_A));
    EXPECT_STREQ("6a1f0c52-93d4-4b8e-a5f1-2d7c9e0b4a11.pwd", ComPrivateKey_GetPassphrasePath(ID_A));
}

TEST(ComPrivateKey, SecretsAreWipedFromTheRecord)
{
    Place place;
    InstallWrapKey();
    // Not a PrivateHolder, because the memory has to be looked at after the dispose, while the
    // record still exists.
    ComPrivateKey record{};
    FillPrivate(&record, Key(2048), ID_A, 1);
    // Makes sure both the usable key and the plain DER are present before the wipe.
    ASSERT_NE(nullptr, ComPrivateKey_Unlock(&record));
    ComPrivateKey_Dispose(&record);
    // Reads the raw bytes of the whole structure, so a field added later without being wiped shows
    // up here too.
    const uint8_t *bytes = (const uint8_t *)&record;
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof(record); i++)
        nonZero += bytes[i] != 0;
    EXPECT_EQ(0u, nonZero);

    YRL_AESKey key;
    memset(&key, 0x5C, sizeof(key));
    YRL_AESKey_Clear(&key);
    EXPECT_EQ(Hex(Bytes(sizeof(key), 0)), Hex((const uint8_t *)&key, sizeof(key)));

    /* Locking replaces the plain DER in the blob entirely. */
    PrivateHolder h;
    FillPrivate(&h.record, Key(2048), ID_A, 1);
    ASSERT_EQ(0, ComPrivateKey_Lock(&h.record));
    // Takes the whole array and not just blobLength bytes, to catch remains of the DER behind the
    // ciphertext.
    std::string blob((const char *)h.record.blob, sizeof(h.record.blob));
    std::string der = ToText(Key(2048).privateDer);
    EXPECT_EQ(std::string::npos, blob.find(der.substr(der.size() - 64)));
    // Behind the ciphertext everything must be zero.
    EXPECT_EQ(std::string(sizeof(h.record.blob) - h.record.blobLength, 0), blob.substr(h.record.blobLength));
}

TEST(ComPrivateKey, OlderVersionsAreReadAndWrittenAsVersion3)
{
    Place place;
    InstallWrapKey();
    const Bytes &der = Key(2048).privateDer;
    uuid id;
    uuid_Parse(&id, ID_B);
    struct Case {
        uint8_t version;
        const char *mail;          /* version 2 only */
    } cases[] = {{1, ""}, {2, "old@example.com"}};
    for (const Case &c : cases) {
        // The two zeros hold the place of the length, which Reframe fills in at the end together
        // with the CRC.
        Bytes record = {c.version, 0, 0};
        record.insert(record.end(), id.data, id.data + 16);
        // Version 1 goes straight from the id to the lock type; version 2 has the mail in between.
        // Neither has a key type byte.
        if (c.version == 2) {
            record.push_back((uint8_t)strlen(c.mail));
            record.insert(record.end(), c.mail, c.mail + strlen(c.mail));
        }
        // 0x0800 is the key size of 2048 bits, followed by the blob length, high byte first.
        record.insert(record.end(), {ComPrivateKey_Lock_PLAIN, 0x08, 0x00, (uint8_t)(der.size() >> 8),
                                     (uint8_t)der.size()});
        record.insert(record.end(), der.begin(), der.end());
        record.insert(record.end(), {0, 0});
        Reframe(record, COMPRIVATEKEY_CRC_SEED);

        PrivateHolder back;
        uint32_t length = (uint32_t)record.size();
        ASSERT_EQ((int)record.size(), ComPrivateKey_FromBytes(&back.record, record.data(), &length)) << c.version;
        EXPECT_STREQ(ID_B, back.record.id.text);
        EXPECT_STREQ(c.mail, back.record.mail);
        // Parsed from bytes alone, the type stays 0, as there is no caller's expectation to take
        // it from.
        EXPECT_EQ(0, back.record.keyType);
        EXPECT_EQ(ComKey_Size_2048, back.record.sizeIndex);
        EXPECT_EQ(1, ComPrivateKey_IsUnlocked(&back.record));

        /* Read from its file, a record without a type takes the expected
         * one; locked and saved again it is a version-3 record. */
        WriteBytes(place.Private(ID_B), record);
        PrivateHolder loaded;
        ASSERT_EQ(1, ComPrivateKey_Initialize(&loaded.record, ID_B, 4)) << c.version;
        EXPECT_EQ(4, loaded.record.keyType);
        // Must come before the save, as the old record is plain and would be refused with -5.
        ASSERT_EQ(0, ComPrivateKey_Lock(&loaded.record));
        ASSERT_EQ(0, ComPrivateKey_Save(&loaded.record));
        auto fields = ReadRecord("private " + place.Private(ID_B) + " wrap " + place.WrapKey());
        EXPECT_EQ("3", fields["version"]);
        // The mail of version 2 survives the rewrite, and version 1 gets an empty one.
        EXPECT_EQ(c.mail, fields["mail"]);
        EXPECT_EQ("4", fields["type"]);
        EXPECT_EQ(Hex(der), fields["der"]);
    }
}
