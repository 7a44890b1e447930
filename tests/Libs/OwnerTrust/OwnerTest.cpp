/*
 * Drives the owner list through its life: claiming, adding, promoting, downgrading and removing
 * owners, and saving and reloading the store behind it. The helpers turn packed bytes into a
 * record for one call, and the tests then compare return codes, g_OwnerTrust and the file on disk.
 * Disk failures are produced by swapping g_File_Sync for a function that fails, and it has to be
 * put back before a save can succeed. A restart is played by OwnerTrust_Dispose followed by
 * OwnerTrust_Initialize.
 */
#include "OwnerTrustTestSupport.h"

#include "Libs/OwnerTrust/OwnerTrust_Share.h"


using namespace ot;

namespace {

// Put into g_File_Sync in place of fsync. It sets errno as the real call would, so the save sees
// an ordinary I/O error.
int FailSync(int)
{
    errno = EIO;
    return -1;
}

// The parsed record goes out of scope on return, so what the tests read from g_OwnerTrust
// afterwards has to be the store's own.
int Add(const Bytes &bytes)
{
    Record key(bytes);
    return OwnerTrust_AddOwner(key.record);
}

// Works on an unowned device only: any owner already listed, even a pending one, gives -2.
int Claim(const Bytes &bytes)
{
    Record key(bytes);
    return OwnerTrust_SetPendingOwner(key.record);
}

// Needs a signed certificate whose id is already listed as pending: an unknown id gives -3, an
// unsigned key -4, an owner already verified -2.
int Promote(const Bytes &bytes)
{
    Record cert(bytes);
    return OwnerTrust_SetVerifiedOwner(cert.record);
}

// Writes the list in slot order, as the first eight characters of each id with + for verified
// (state 2) or ? otherwise, then a space. A pending OWNER_A beside a verified OWNER_B reads
// "a1a1a1a1? b2b2b2b2+ ".
std::string OwnerIds()
{
    std::string ids;
    for (int i = 0; i < OwnerTrust_OwnerCount(); i++)
        ids += std::string(g_OwnerTrust.owners[i].id.text).substr(0, 8) + (g_OwnerTrust.owners[i].state == 2 ? "+" : "?") + " ";
    return ids;
}

// The static strings keep the returned pointer valid after the call. n must stay within 0 to 8,
// the size of the array; Id(3) gives d0000003-0000-4000-8000-000000000000.
const char *Id(int n)
{
    static std::string ids[9];
    char text[40];
    snprintf(text, sizeof(text), "d%07d-0000-4000-8000-000000000000", n);
    ids[n] = text;
    return ids[n].c_str();
}

} // namespace

TEST(OwnerTrustOwners, AdmissionCodes)
{
    Trust trust;
    // Type 0 is accepted as a claim but refused by AddOwner, so the same bytes appear in both
    // steps.
    Bytes typeless = Pack(OWNER_A, "owner@example.com", 0, 3, 0, Key(2048, 1));
    Bytes foreign = Pack(OWNER_B, "owner@example.com", 2, 3, 0, Key(2048, 2), &Key(2048, 3), STRANGER);
    keyrecord::KeyRecordLog log;
    // The steps share one owner list and build on each other, so their order matters: the
    // promotion at the end needs the claim made in the third step.
    struct Step {
        const char *name;
        std::function<int()> call;
        int code;
        const char *owners;
    } steps[] = {
        {"a key without type is refused as owner", [&] { return Add(typeless); }, -4, ""},
        {"a signed claim", [&] { return Claim(OwnerCert(OWNER_A, 1)); }, -4, ""},
        {"a typeless claim", [&] { return Claim(typeless); }, 0, "a1a1a1a1? "},
        {"a second claim, even while pending", [&] { return Claim(OwnerKey(OWNER_B, 2)); }, -2, "a1a1a1a1? "},
        {"the same uuid again", [&] { return Add(OwnerKey(OWNER_A, 1)); }, -3, "a1a1a1a1? "},
        {"a signature not chaining", [&] { return Add(foreign); }, -6, "a1a1a1a1? "},
        {"a share key", [&] { return Add(OwnerKey(OWNER_B, 2, 4)); }, -4, "a1a1a1a1? "},
        {"a certified account", [&] { return Add(OwnerCert(OWNER_B, 2, 3)); }, 0, "a1a1a1a1? b2b2b2b2+ "},
        {"no owner with that id", [&] { return Promote(OwnerCert(STRANGER, 3)); }, -3, "a1a1a1a1? b2b2b2b2+ "},
        {"promoting an unsigned key", [&] { return Promote(OwnerKey(OWNER_A, 1)); }, -4, "a1a1a1a1? b2b2b2b2+ "},
        {"promoting a verified owner", [&] { return Promote(OwnerCert(OWNER_B, 2)); }, -2, "a1a1a1a1? b2b2b2b2+ "},
        {"promoting the pending one", [&] { return Promote(OwnerCert(OWNER_A, 1)); }, 0, "a1a1a1a1+ b2b2b2b2+ "},
    };
    for (const Step &s : steps) {
        EXPECT_EQ(s.code, s.call()) << s.name;
        // Compared after refusals too: a refused call must leave the list exactly as it was.
        EXPECT_EQ(s.owners, OwnerIds()) << s.name;
    }
    EXPECT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
    /* The claimed key had no type; its certificate brings one. */
    EXPECT_EQ(2, g_OwnerTrust.owners[0].keyType);
    EXPECT_TRUE(log.Has("WRN OwnerTrust: SetPendingOwner refused: the device is already owned (state 1)"));
    EXPECT_TRUE(log.Has("WRN OwnerTrust: AddOwner refused: " + std::string(OWNER_A) + " is already an owner"));

    // Two owners are listed already, so these six fill the list to eight. All of them use key 3,
    // which shows that duplicates are judged by uuid and not by key.
    for (int n = 3; n <= 8; n++)
        ASSERT_EQ(0, Add(OwnerKey(Id(n), 3))) << n;
    EXPECT_EQ(8, OwnerTrust_OwnerCount());
    // The id is new, so the full list is the reason for this refusal and not a duplicate.
    EXPECT_EQ(-7, Add(OwnerKey(STRANGER, 3)));
    EXPECT_EQ(8, OwnerTrust_OwnerCount());
    EXPECT_TRUE(log.Has("WRN OwnerTrust: AddOwner refused: the owner list is full (8)"));
}

TEST(OwnerTrustOwners, SlotZeroCarriesTheCertificateWhileVerified)
{
    Trust trust;
    ASSERT_EQ(0, Claim(OwnerKey(OWNER_A, 1)));
    // A pending owner has no certificate to carry.
    EXPECT_EQ(nullptr, g_OwnerTrust.owners[0].cert);
    ASSERT_EQ(0, Add(OwnerCert(OWNER_B, 2)));
    /* Slot 1 keeps its certificate as its key. */
    EXPECT_EQ(Hex(OwnerCert(OWNER_B, 2)), Hex(g_OwnerTrust.owners[1].key, g_OwnerTrust.owners[1].keyLength));
    EXPECT_EQ(nullptr, g_OwnerTrust.owners[1].cert);

    // Removing slot 0 moves OWNER_B down into it. Being verified, it must now fill the cert field
    // as well, with the same bytes that served as its key in slot 1.
    ASSERT_EQ(0, OwnerTrust_RemoveOwner(U(OWNER_A)));
    ASSERT_EQ(1, OwnerTrust_OwnerCount());
    EXPECT_STREQ(OWNER_B, g_OwnerTrust.owners[0].id.text);
    EXPECT_EQ(Hex(g_OwnerTrust.owners[0].key, g_OwnerTrust.owners[0].keyLength),
              Hex(g_OwnerTrust.owners[0].cert, g_OwnerTrust.owners[0].certLength));

    ComPublicKey cert{};
    // The key object has to be initialized before OwnerTrust_GetOwnerCert fills it.
    ComPublicKey_Initialize(&cert, nullptr, 0);
    ASSERT_EQ(0, OwnerTrust_GetOwnerCert(&cert));
    EXPECT_STREQ("owner@example.com", cert.mail);
    ComPublicKey_Dispose(&cert);
    OwnerTrustOwnerInfo info;
    ASSERT_EQ(0, OwnerTrust_GetOwner(0, &info));
    EXPECT_EQ(2, info.state);
    EXPECT_STREQ("owner@example.com", info.mail);
    // One owner is left, so index 1 is just past the end.
    EXPECT_EQ(-1, OwnerTrust_GetOwner(1, &info));

    ASSERT_EQ(0, OwnerTrust_DowngradeOwner(&g_OwnerTrust.owners[0].id));
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState());
    EXPECT_EQ(nullptr, g_OwnerTrust.owners[0].cert);
    // The owner is pending by now, and there is nothing left to downgrade.
    EXPECT_EQ(-1, OwnerTrust_DowngradeOwner(&g_OwnerTrust.owners[0].id));
    EXPECT_EQ(-1, OwnerTrust_GetOwnerCert(&cert));
}

TEST(OwnerTrustOwners, FailedSaveRollsEveryChangeBack)
{
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    ASSERT_EQ(0, Add(OwnerCert(OWNER_A, 1)));
    ASSERT_EQ(0, Add(OwnerKey(OWNER_B, 2)));
    ASSERT_EQ(0, OwnerTrust_Rights_SetString((std::string(STRANGER) + "#LRWCD;").c_str()));
    uint8_t shares[3] = {1, 2, 3};
    ASSERT_EQ(0, OwnerTrust_SetSharesRegion(shares, 3));
    // The same failing sync comes back under a different number depending on the call, for example
    // -8 from add, -6 from promote and -5 from reset.
    struct Case {
        const char *name;
        std::function<int()> change;
        int code;
    } cases[] = {
        {"add", [] { return Add(OwnerKey(STRANGER, 3)); }, -8},
        {"promote", [] { return Promote(OwnerCert(OWNER_B, 2)); }, -6},
        {"replace", [] {
             // Would put STRANGER's id and key in the place of OWNER_B, so a lost rollback shows
             // up in the snapshot as another id.
             Record key(OwnerKey(STRANGER, 3));
             return OwnerTrust_ReplaceOwnerKeyEx(U(OWNER_B), key.record, 1);
         }, -8},
        {"remove", [] { return OwnerTrust_RemoveOwner(U(OWNER_A)); }, -8},
        {"rights", [] { return OwnerTrust_Rights_SetString((std::string(OWNER_B) + "#L!!!!;").c_str()); }, -3},
        {"shares", [] { return OwnerTrust_SetSharesRegion((const uint8_t *)"xy", 2); }, -6},
        {"reset", [] { return OwnerTrust_Reset(); }, -5},
    };
    // Taken once for the whole table: every case must return to this same state, so none of them
    // can build on another.
    Bytes file = ReadBytes(trust.Store());
    std::string before = Snapshot();
    for (const Case &c : cases) {
        g_File_Sync = FailSync;
        EXPECT_EQ(c.code, c.change()) << c.name;
        // Restored before the checks, so that a retry left armed by mistake would succeed in
        // OwnerTrust_Work and show up as a changed file.
        g_File_Sync = fsync;
        EXPECT_EQ(before, Snapshot()) << c.name;
        // A change that was rolled back leaves nothing to write later, so no error is kept and
        // OwnerTrust_Work has no next time to report.
        EXPECT_EQ(0, g_OwnerTrust.saveError) << c.name;
        EXPECT_EQ(0u, OwnerTrust_Work(trust.clock.mono)) << c.name;
        EXPECT_EQ(Hex(file), Hex(ReadBytes(trust.Store()))) << c.name;
    }
    /* Removing the last owner under a failing save keeps owner and regions. */
    ASSERT_EQ(0, OwnerTrust_RemoveOwner(U(OWNER_B)));
    // The list is one owner shorter now, so the earlier snapshot no longer applies.
    before = Snapshot();
    g_File_Sync = FailSync;
    EXPECT_EQ(-8, OwnerTrust_RemoveOwner(U(OWNER_A)));
    g_File_Sync = fsync;
    EXPECT_EQ(before, Snapshot());
}

// A downgrade is the exception to the rollback: it takes away trust, so it stays in force in RAM
// even when it cannot be saved, and OwnerTrust_Work keeps trying to write it.
TEST(OwnerTrustOwners, DowngradeHoldsInRamAndTheSaveIsRetried)
{
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    // Zero means that no save is waiting.
    EXPECT_EQ(0u, OwnerTrust_Work(trust.clock.mono));
    ASSERT_EQ(0, Add(OwnerCert(OWNER_A, 1)));
    uint64_t sequence = g_OwnerTrust.sequence;
    g_File_Sync = FailSync;
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(-5, OwnerTrust_DowngradeOwner(U(OWNER_A)));
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState());
    EXPECT_TRUE(log.Has("ERR OwnerTrust: Could not persist the downgrade of " + std::string(OWNER_A) +
                        " (-5) — running Pending from RAM"));
    /* At once, then every 5000 ms; the failure is logged by the save that
     * armed the retry, not again by every retry. */
    auto syncFailures = [&] {
        int found = 0;
        for (const LoggedLine &line : log.lines)
            found += line.message.find("fsync(") == 0;
        return found;
    };
    // Counted after the downgrade and before any retry, as the base that the quiet retries must
    // not raise.
    int reported = syncFailures();
    EXPECT_GE(reported, 1);
    uint64_t now = trust.clock.mono;
    // The first call tries at once, fails and returns the time of the next attempt. A call one
    // millisecond early leaves that time unchanged.
    EXPECT_EQ(now + 5000, OwnerTrust_Work(now));
    EXPECT_EQ(now + 5000, OwnerTrust_Work(now + 4999));
    // Eleven failing retries, from now + 5000 to now + 55000.
    for (uint64_t at = now + 5000; at < now + 60000; at += 5000)
        OwnerTrust_Work(at);
    EXPECT_EQ(syncFailures(), reported) << "the retries stay quiet";
    now += 60000;
    g_File_Sync = fsync;
    // Failed attempts must not use up sequence numbers; the one that succeeds below raises it by
    // exactly one.
    EXPECT_EQ(sequence, g_OwnerTrust.sequence);
    // now has moved on by 60000, so this is well past the time the last retry asked for.
    EXPECT_EQ(0u, OwnerTrust_Work(now + 5000));
    EXPECT_EQ(sequence + 1, g_OwnerTrust.sequence);
    EXPECT_TRUE(log.Has("WRN OwnerTrust: The owner store is written again"));
    OwnerTrust_Dispose();
    // Loads from disk, which proves that the retry wrote the pending state and not the verified
    // one.
    ASSERT_EQ(0, OwnerTrust_Initialize());
    EXPECT_EQ(OWNERTRUST_STATE_PENDING, OwnerTrust_GetState());
}

TEST(OwnerTrustOwners, RestartFindsTheSameStateAfterEveryChange)
{
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    /* A stranger's cached key and the device's own files. */
    WriteWholeFile(trust.place.Public(STRANGER), "x");
    WriteWholeFile(trust.place.Public(DEVICE_ID), "own");
    WriteWholeFile(trust.place.Cert(std::string(DEVICE_ID) + ".private"), "own");
    WriteWholeFile(trust.place.Cert("Commissioning.verifier"), "v");
    uint8_t module[64] = {7};
    // Placed in the scratch folder whose path is handed to the child process below.
    WriteBytes(trust.place.scratch.File("master"), MasterRecord());
    // The expected state is that of the device, not of the owner touched. After the downgrade of
    // OWNER_A it is still 2 because OWNER_B is verified; once OWNER_B is removed, the pending
    // OWNER_A leaves 1.
    struct Step {
        const char *name;
        std::function<int()> change;
        int state;
    } steps[] = {
        {"add", [] { return Add(OwnerCert(OWNER_A, 1)); }, 2},
        {"add pending co-owner", [] { return Add(OwnerKey(OWNER_B, 2, 5)); }, 2},
        {"module state", [&] { return OwnerTrust_SetModuleState(module); }, 2},
        {"rights", [] { return OwnerTrust_Rights_SetString((std::string(STRANGER) + "#LR!!!;").c_str()); }, 2},
        {"promote", [] { return Promote(OwnerCert(OWNER_B, 2, 5)); }, 2},
        {"downgrade", [] { return OwnerTrust_DowngradeOwner(U(OWNER_A)); }, 2},
        {"remove", [] { return OwnerTrust_RemoveOwner(U(OWNER_B)); }, 1},
        {"remove the last", [] { return OwnerTrust_RemoveOwner(U(OWNER_A)); }, 0},
    };
    for (const Step &s : steps) {
        ASSERT_EQ(0, s.change()) << s.name;
        EXPECT_EQ(s.state, OwnerTrust_GetState()) << s.name;
        std::string before = Snapshot();
        // Loading an intact store must not write it again, so the sequence has to be the same
        // after the restart.
        uint64_t sequence = g_OwnerTrust.sequence;
        OwnerTrust_Dispose();
        ASSERT_EQ(0, OwnerTrust_Initialize()) << s.name;
        EXPECT_EQ(before, Snapshot()) << s.name;
        EXPECT_EQ(sequence, g_OwnerTrust.sequence) << s.name;
        uint8_t read[64];
        // Expected to be 1 from the first step on, before any module state was set, and still
        // after the last owner is gone.
        EXPECT_EQ(1, OwnerTrust_GetModuleState(read)) << s.name;
        /* And a controller process of its own, started on the same flash. */
        EXPECT_EQ("snapshot " + before, ChildSnapshot(trust.place.scratch.path)) << s.name;
    }
    // With the last owner gone the stranger's cached key is gone too, while the device's own
    // public and private files and the verifier stay.
    EXPECT_FALSE(keyrecord::Exists(trust.place.Public(STRANGER)));
    EXPECT_TRUE(keyrecord::Exists(trust.place.Public(DEVICE_ID)));
    EXPECT_TRUE(keyrecord::Exists(trust.place.Cert(std::string(DEVICE_ID) + ".private")));
    EXPECT_TRUE(keyrecord::Exists(trust.place.Cert("Commissioning.verifier")));
    const char *rights = nullptr;
    // The rights set in an earlier step do not outlive the last owner.
    EXPECT_EQ(nullptr, OwnerTrust_GetRights(&rights, nullptr));
}

TEST(OwnerTrustOwners, PurgeStopsAfter256Files)
{
    Trust trust;
    for (int i = 0; i < 300; i++)
        WriteWholeFile(trust.place.Cert("foreign" + std::to_string(i) + ".public"), "x");
    // The folder must be neither counted nor stop the purge: 256 and 44 add up to the 300 files
    // alone.
    mkdir(trust.place.Cert("folder").c_str(), 0700);
    keyrecord::KeyRecordLog log;
    EXPECT_EQ(256, OwnerTrust_PurgeForeignCerts());
    EXPECT_TRUE(log.Has("WRN OwnerTrust: Reset: stopped after 256 certs — more may remain in /etc/vexa/certs"));
    EXPECT_EQ(44, OwnerTrust_PurgeForeignCerts());
    // The limit holds for one call, so repeated calls get through the rest until nothing is left.
    EXPECT_EQ(0, OwnerTrust_PurgeForeignCerts());
}

TEST(OwnerTrustOwners, UnreadableStoreStartsFreshAndLoadedOwnersGetTheirPeekedFields)
{
    Trust trust;
    // Not a store record at all. Initialization must still succeed and begin with no owner and no
    // module state.
    WriteWholeFile(trust.Store(), std::string(200, 'z'));
    keyrecord::KeyRecordLog log;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    EXPECT_EQ(OWNERTRUST_STATE_UNOWNED, OwnerTrust_GetState());
    uint8_t module[64];
    EXPECT_EQ(0, OwnerTrust_GetModuleState(module));
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_WRN, "OwnerTrust", "invalid record (-3)"));
    Bytes fresh = ReadBytes(trust.Store());
    // The unreadable file has already been replaced by an empty store at this point, before any
    // owner is added.
    EXPECT_EQ(108u, fresh.size());

    ASSERT_EQ(0, Add(OwnerCert(OWNER_A, 1, 3)));
    ASSERT_EQ(0, Add(OwnerKey(OWNER_B, 2, 5)));
    OwnerTrust_Dispose();
    ASSERT_EQ(0, OwnerTrust_Initialize());
    // Types 3 and 5 come back after the reload, so they are recovered from what was stored and not
    // just remembered from the add.
    EXPECT_EQ(3, g_OwnerTrust.owners[0].keyType);
    EXPECT_EQ(5, g_OwnerTrust.owners[1].keyType);
    EXPECT_STREQ(OWNER_B, g_OwnerTrust.owners[1].id.text);
    EXPECT_EQ(1, OwnerTrust_GetModuleState(module));
}

TEST(OwnerTrustOwners, AFailedSelfHealStillLoadsAndIsRetriedFromRam)
{
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    ASSERT_EQ(0, Add(OwnerCert(OWNER_A, 1)));
    // A second save is needed so that the record with OWNER_A alone moves to the backup.
    ASSERT_EQ(0, Add(OwnerKey(OWNER_B, 2)));
    /* The newest record is damaged; the one before it sits in ".bak". */
    Bytes primary = ReadBytes(trust.Store());
    // The checksum is left as it was, so the primary file is refused on load and the backup is
    // used.
    primary[60] ^= 1;
    WriteBytes(trust.Store(), primary);
    // The backup was written before OWNER_B was added, hence one owner, verified.
    std::string expected = "state 2 count 1";
    OwnerTrust_Dispose();
    // Set before the restart so that the write meant to repair the primary file fails, while
    // reading is unaffected.
    g_File_Sync = FailSync;
    keyrecord::KeyRecordLog log;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    // Only the start of the snapshot is compared, because the text goes on after the count.
    EXPECT_EQ(expected, Snapshot().substr(0, expected.size()));
    EXPECT_TRUE(log.Has("ERR OwnerTrust: Self-heal failed: -5 — scheduling a retry"));
    EXPECT_EQ(-5, g_OwnerTrust.saveError);
    uint64_t now = trust.clock.mono;
    // The first attempt is made at once and still fails, which sets the next one 5000 ms later.
    EXPECT_EQ(now + 5000, OwnerTrust_Work(now));
    g_File_Sync = fsync;
    EXPECT_EQ(0u, OwnerTrust_Work(now + 5000));
    Bytes healed = ReadBytes(trust.Store());
    OwnerTrustStoreRecord record;
    // Reads the primary file directly rather than through another restart, which could fall back
    // to the backup and hide a repair that did not happen.
    ASSERT_EQ(0, OwnerTrust_Store_Deserialize(&record, healed.data(), (uint32_t)healed.size()));
    EXPECT_EQ(1, record.ownerCount);
    // The file and RAM must agree on the sequence once the repair is written.
    EXPECT_EQ(g_OwnerTrust.sequence, record.sequence);
}
