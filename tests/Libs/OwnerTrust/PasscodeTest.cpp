/* The code, the verifier record and file, and the verifier's side of the
 * exchange, against the app-side prover in tests/peers (its own reading of
 * the derivation, context, transcript and session key) and against a
 * verifier file built by python's struct and crcmod. */
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"

#include "Libs/Communication/ComID.h"
#include "Libs/OwnerTrust/crypto.h"
#include "VaruRori.h"

#include "EnrolOracle.h"
#include "LogCapture.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

namespace {

// The same code twice: kTypedCode is what a person types, kCode the 16-character form it
// normalises to. Tests arm with the first and derive with the second, so equal results show that
// the typing was normalised first.
const char *kCode = "ABCDEFGHJKMNPQRS";
const char *kTypedCode = "abcd-efgh-jkmn-pqrs";
// Hex text of 16 and of 32 bytes, the two ends of the accepted salt length; the refusal cases use
// 15 and 33.
const char *kSalt16 = "00112233445566778899aabbccddeeff";
const char *kSalt32 = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";

/* Builds a verifier file the way the format reads, with python's struct
 * and crcmod: version kind saltLength reserved iterations w0 L salt. */
const char *kFileScript =
    "import struct,sys,crcmod\n"
    "v,k,s,r,it=map(int,sys.argv[1:6])\n"
    "w0,L,salt=(bytes.fromhex(a) for a in sys.argv[6:9])\n"
    "body=struct.pack('<BBBBI32s65s',v,k,s,r,it,w0,L)+salt\n"
    "reg=crcmod.mkCrcFun(0x11021,initCrc=0x5AC3,rev=True,xorOut=0)(body)\n"
    "print((body+struct.pack('<H',0x5AC3 & ~reg & 0xFFFF)).hex())\n";

// Takes any memory, so whole structs can be checked, padding included. A length of zero counts as
// all zero.
bool AllZero(const void *data, size_t length)
{
    const uint8_t *bytes = (const uint8_t *)data;
    for (size_t i = 0; i < length; i++)
        if (bytes[i])
            return false;
    return true;
}

// The options that the prover's share and confirm runs have in common. There is no trailing space,
// so a caller that adds an option must start it with one.
std::string ProverArguments(const char *code, const Bytes &salt, uint32_t iterations, const Bytes &deviceId)
{
    return std::string("--code ") + code + " --salt " + Hex(salt) + " --iterations " + std::to_string(iterations) +
           " --device-id " + Hex(deviceId);
}

// Gives each test a sandboxed verifier file, a fixed device identity and no armed verifier. Both
// the armed verifier and g_VaruRori.deviceId outlive a test, which is why they are reset on the
// way in and on the way out.
struct Passcode : ::testing::Test {
    void SetUp() override
    {
        // An armed verifier wins over the file, so one left behind by an earlier test would hide
        // the file this test places.
        OwnerTrust_Passcode_DisarmSessionVerifier();
        saved = g_VaruRori.deviceId;
        ComID id;
        ComID_Clear(&id);
        const uint8_t prefix[4] = {0xa3, 0xd1, 0xe7, 0x33};
        const uint8_t address[6] = {0x02, 0x5e, 0x11, 0x22, 0x33, 0x44};
        memcpy(id.prefix, prefix, 4);
        memcpy(id.address, address, 6);
        id.index = 7;
        // Must be in place before a session begins, because the exchange is bound to this
        // identity. The prover gets the same identity as packed bytes through deviceId; if the two
        // differed, the context hashes would not match.
        g_VaruRori.deviceId = id;
        uint8_t packed[COMID_PACKED_SIZE];
        ComID_Pack(&id, packed);
        deviceId.assign(packed, packed + COMID_PACKED_SIZE);
    }
    void TearDown() override
    {
        OwnerTrust_Passcode_DisarmSessionVerifier();
        g_VaruRori.deviceId = saved;
    }

    std::string FilePath() const { return root.Path(OWNERTRUST_VERIFIER_PATH); }

    /* A record from the prover's derivation of kCode. */
    OwnerTrustVerifier Record(const char *saltHex = kSalt16, uint32_t iterations = 10000)
    {
        // Besides returning the record, this leaves the matching w1 in the fixture, so a second
        // call replaces the w1 of the first.
        Bytes salt = FromHex(saltHex);
        auto d = RunProver("derive --code " + std::string(kCode) + " --salt " + Hex(salt) + " --iterations " +
                           std::to_string(iterations));
        OwnerTrustVerifier r;
        // Clears reserved, the padding and the salt bytes past saltLength. The file test compares
        // whole structs with memcmp, and the 140-byte case reads 32 salt bytes out of a record
        // that was given only 16.
        memset(&r, 0, sizeof(r));
        r.version = 1;
        r.kind = 1;
        r.saltLength = (uint8_t)salt.size();
        r.iterations = iterations;
        Bytes w0 = FromHex(d["w0"]), L = FromHex(d["L"]);
        EXPECT_EQ(w0.size(), 32u);
        EXPECT_EQ(L.size(), 65u);
        memcpy(r.w0, w0.data(), 32);
        memcpy(r.L, L.data(), 65);
        memcpy(r.salt, salt.data(), salt.size());
        // Not part of the record: in SPAKE2+ the verifier holds only the point L made from w1,
        // while the prover needs w1 itself.
        w1 = FromHex(d["w1"]);
        return r;
    }

    Bytes PythonFile(const OwnerTrustVerifier &r)
    {
        // Packs the fields as they stand, without judging them. A record with a bad field
        // therefore still gets a correct CRC, and the loader has to refuse it for the field.
        WriteWholeFile(scratch.File("verifier.py"), kFileScript);
        char fields[64];
        snprintf(fields, sizeof(fields), "%u %u %u %u %u ", r.version, r.kind, r.saltLength, r.reserved,
                 (unsigned)r.iterations);
        std::string out = RunCommand("/usr/bin/python3 " + scratch.File("verifier.py") + " " + fields +
                                     Hex(r.w0, 32) + " " + Hex(r.L, 65) + " " + Hex(r.salt, r.saltLength));
        return FromHex(out);
    }

    void PlaceFile(const Bytes &bytes)
    {
        // The results are ignored because the folders may already exist from an earlier PlaceFile
        // or WriteVerifier in the same test.
        mkdir(root.Path("/etc").c_str(), 0700);
        mkdir(root.Path("/etc/vexa").c_str(), 0700);
        mkdir(root.Path("/etc/vexa/certs").c_str(), 0700);
        WriteWholeFile(FilePath(), std::string(bytes.begin(), bytes.end()));
    }

    SandboxRoot root;
    TempDir scratch;
    LogCapture log;
    ComID saved;
    Bytes deviceId;
    // From the latest Record() call; meaningless before the first one.
    Bytes w1;
};

} // namespace

TEST(PasscodeCode, NormalizeBuildsTheCanonicalCodeFromTypedText)
{
    // A null canonical means the text must be refused. Spaces, tabs, line ends and hyphens are
    // dropped before counting, so "----" is refused as having no characters at all.
    struct {
        const char *typed, *canonical;
    } cases[] = {
        {"abcd-efgh-jkmn-pqrs", "ABCDEFGHJKMNPQRS"},
        {" 0123 4567\t89AB\r\nCDEF- ", "0123456789ABCDEF"},
        {"ilo0-ILO0-vwxy-zTVW", "11001100VWXYZTVW"},         /* i, l, o and O read as 1, 1, 0, 0 */
        {"ABCDEFGHJKMNPQRU", nullptr},                        /* U is not in the alphabet */
        {"uBCDEFGHJKMNPQRS", nullptr},
        {"ABCDEFGHJKMNPQR", nullptr},                         /* 15 */
        {"ABCDEFGHJKMNPQRST", nullptr},                       /* 17 */
        {"ABCDEFGH_KMNPQRS", nullptr},
        {"ABCDEFGHJKMNPQR\xc3\x85", nullptr},                 /* a non-ASCII letter */
        {"----", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        char out[17];
        // Filled with a non-zero byte so that the zero check below fails if a refusal leaves the
        // buffer untouched. The 17 bytes are 16 characters and the terminator.
        memset(out, 'x', sizeof(out));
        int result = OwnerTrust_Passcode_Normalize(c.typed, out);
        if (c.canonical) {
            EXPECT_EQ(result, 0) << c.typed;
            EXPECT_STREQ(out, c.canonical);
            EXPECT_EQ(OwnerTrust_Passcode_IsCanonical(out), 1);
        } else {
            EXPECT_EQ(result, -1) << c.typed;
            EXPECT_TRUE(AllZero(out, sizeof(out))) << c.typed << ": output zeroed";
        }
    }
    char out[17];
    EXPECT_EQ(OwnerTrust_Passcode_Normalize(nullptr, out), -1);
    EXPECT_EQ(OwnerTrust_Passcode_Normalize("ABCDEFGHJKMNPQRS", nullptr), -1);

    struct {
        const char *code;
        int canonical;
    } canon[] = {{"ABCDEFGHJKMNPQRS", 1}, {"abcdefghjkmnpqrs", 0}, {"ABCD-EFGH-JKMN-PQ", 0},
                 {"ABCDEFGHJKMNPQR", 0},  {"ABCDEFGHJKMNPQRSA", 0}, {"ABCDEFGHIKMNPQRS", 0}, {nullptr, 0}};
    for (const auto &c : canon)
        EXPECT_EQ(OwnerTrust_Passcode_IsCanonical(c.code), c.canonical) << (c.code ? c.code : "(null)");
}

TEST_F(Passcode, DeriveMatchesTheProver)
{
    for (const char *saltHex : {kSalt16, kSalt32}) {
        OwnerTrustVerifier expected = Record(saltHex);
        uint8_t w0[32], L[65];
        // Uses 10000 iterations, the lowest count accepted, and both salt lengths, so the two
        // independent derivations are compared at the limits.
        ASSERT_EQ(OwnerTrust_Passcode_Derive(kCode, expected.salt, expected.saltLength, 10000, w0, L), 0);
        EXPECT_EQ(Hex(w0, 32), Hex(expected.w0, 32)) << expected.saltLength << "-byte salt";
        EXPECT_EQ(Hex(L, 65), Hex(expected.L, 65));
    }

    // 33 bytes, so that the longest refused length still reads inside the buffer. The first 16
    // make an acceptable salt, which leaves the iterations or the code as the only fault in the
    // last three rows.
    Bytes salt(33, 0x11);
    uint8_t w0[32], L[65];
    struct {
        const char *what;
        const char *code;
        size_t saltLength;
        uint32_t iterations;
    } refusals[] = {
        {"salt of 15", kCode, 15, 10000},     {"salt of 33", kCode, 33, 10000},
        {"9999 iterations", kCode, 16, 9999}, {"typed, not canonical", kTypedCode, 16, 10000},
        {"no code", nullptr, 16, 10000},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(OwnerTrust_Passcode_Derive(r.code, salt.data(), r.saltLength, r.iterations, w0, L), -1) << r.what;
}

TEST_F(Passcode, ValidateNamesTheFirstFault)
{
    OwnerTrustVerifier good = Record();
    // Each row spoils one field of a valid record, and the codes run from -2 to -7 in the order
    // the fields are checked. L is an uncompressed point, 0x04 then X then Y; flipping the last
    // bit of Y keeps its length and prefix right, so only a curve check can notice.
    struct {
        const char *what;
        void (*change)(OwnerTrustVerifier *);
        int expected;
    } cases[] = {
        {"valid", [](OwnerTrustVerifier *) {}, 0},
        {"version 2", [](OwnerTrustVerifier *r) { r->version = 2; }, -2},
        {"kind 2", [](OwnerTrustVerifier *r) { r->kind = 2; }, -3},
        {"salt length 15", [](OwnerTrustVerifier *r) { r->saltLength = 15; }, -4},
        {"salt length 33", [](OwnerTrustVerifier *r) { r->saltLength = 33; }, -4},
        {"9999 iterations", [](OwnerTrustVerifier *r) { r->iterations = 9999; }, -5},
        {"w0 zero", [](OwnerTrustVerifier *r) { memset(r->w0, 0, 32); }, -6},
        {"L compressed", [](OwnerTrustVerifier *r) { r->L[0] = 0x02; }, -7},
        {"L off the curve", [](OwnerTrustVerifier *r) { r->L[64] ^= 1; }, -7},
    };
    for (const auto &c : cases) {
        // A fresh copy for each row, so that faults do not add up and an earlier one mask a later
        // one.
        OwnerTrustVerifier r = good;
        c.change(&r);
        EXPECT_EQ(OwnerTrust_Passcode_Validate(&r), c.expected) << c.what;
    }
    EXPECT_EQ(OwnerTrust_Passcode_Validate(nullptr), -1);
}

TEST_F(Passcode, VerifierFileIsReadAndWrittenInItsFormat)
{
    for (const char *saltHex : {kSalt16, kSalt32}) {
        OwnerTrustVerifier record = Record(saltHex);
        Bytes expected = PythonFile(record);
        // 107 is four single bytes, 4 for the iterations, 32 for w0, 65 for L and 2 for the CRC.
        // With the salt that makes 123 or 139 bytes.
        ASSERT_EQ(expected.size(), 107u + record.saltLength);

        ASSERT_EQ(OwnerTrust_Passcode_WriteVerifier(&record), 0);
        EXPECT_EQ(Hex(ToBytes(ReadWholeFile(FilePath()))), Hex(expected));
        struct stat status;
        ASSERT_EQ(stat(FilePath().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << "key material is not readable by others";
        // stat has to fail here: the scratch file must be gone once the write has succeeded.
        EXPECT_NE(stat((FilePath() + ".tmp").c_str(), &status), 0) << "no scratch copy left";

        // Replaces the file just written with the Python one, so reading is tested on independent
        // bytes. A mistake made alike in writing and reading could otherwise cancel out.
        PlaceFile(expected);
        OwnerTrustVerifier loaded;
        ASSERT_EQ(OwnerTrust_Passcode_LoadVerifier(&loaded), 0);
        // loaded started out uninitialised, so this also requires the loader to clear the salt
        // bytes past saltLength.
        EXPECT_EQ(memcmp(&loaded, &record, sizeof(record)), 0) << "every field, salt length " << record.saltLength;
        EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 1);
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(Passcode, DamagedVerifierFilesAreRefused)
{
    OwnerTrustVerifier record = Record();
    Bytes good = PythonFile(record);
    // Changes the record before packing, so the CRC is right for the changed bytes. The rows that
    // edit a copy of good keep the old CRC instead.
    auto rebuilt = [&](void (*change)(OwnerTrustVerifier *)) {
        OwnerTrustVerifier r = record;
        change(&r);
        return PythonFile(r);
    };
    // The rows also fix the order of the checks. The total size comes first, where 122 and 140 lie
    // just outside 123 to 139. Then come the fields: salt length 15 gives -4 although the CRC is
    // stale too. Next is the salt length against the file size (-8), and last the CRC (-9). In the
    // version 2 row kind is wrong as well, and the version is reported.
    struct {
        const char *what;
        // Offsets used by the edits: byte 2 is the salt length, and the salt starts at 4 + 4 + 32
        // + 65 = 105, so byte 110 is its sixth byte. In the 123-byte file the CRC takes the last
        // two bytes, 121 and 122.
        Bytes file;
        std::string logged;
    } cases[] = {
        {"122 bytes", Bytes(good.begin(), good.end() - 1),
         "Commissioning verifier has an impossible size (122 bytes)"},
        {"140 bytes", [&] { Bytes f = rebuilt([](OwnerTrustVerifier *r) { r->saltLength = 32; }); f.push_back(0); return f; }(),
         "Commissioning verifier has an impossible size (140 bytes)"},
        {"salt length 20 in 123 bytes", [&] { Bytes f = good; f[2] = 20; return f; }(),
         "Commissioning verifier is invalid (-8) — this unit cannot be enrolled"},
        {"salt length 15", [&] { Bytes f = good; f[2] = 15; return f; }(),
         "Commissioning verifier is invalid (-4) — this unit cannot be enrolled"},
        {"CRC off by one bit", [&] { Bytes f = good; f.back() ^= 0x01; return f; }(),
         "Commissioning verifier is invalid (-9) — this unit cannot be enrolled"},
        {"a salt byte changed", [&] { Bytes f = good; f[110] ^= 0x40; return f; }(),
         "Commissioning verifier is invalid (-9) — this unit cannot be enrolled"},
        {"9999 iterations, CRC right", rebuilt([](OwnerTrustVerifier *r) { r->iterations = 9999; }),
         "Commissioning verifier is invalid (-5) — this unit cannot be enrolled"},
        {"version 2, CRC right", rebuilt([](OwnerTrustVerifier *r) { r->version = 2; r->kind = 2; }),
         "Commissioning verifier is invalid (-2) — this unit cannot be enrolled"},
        {"L off the curve, CRC right", rebuilt([](OwnerTrustVerifier *r) { r->L[64] ^= 1; }),
         "Commissioning verifier is invalid (-7) — this unit cannot be enrolled"},
    };
    for (const auto &c : cases) {
        PlaceFile(c.file);
        log.lines.clear();
        OwnerTrustVerifier loaded;
        // A non-zero pattern, so the check below proves that the loader clears the record when it
        // refuses a file.
        memset(&loaded, 0x5A, sizeof(loaded));
        EXPECT_EQ(OwnerTrust_Passcode_LoadVerifier(&loaded), -3) << c.what;
        EXPECT_TRUE(AllZero(&loaded, sizeof(loaded))) << c.what << ": nothing of it is handed out";
        // Counted before IsProvisioned and BeginSession run, so that the count covers this one
        // load.
        EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "OwnerTrust", c.logged), 1) << c.what;
        EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 0) << c.what;
        OwnerTrustPasscodeSession session;
        // BeginSession hands on the loader's -3 and must still set the state, since session is
        // uninitialised at this point.
        EXPECT_EQ(OwnerTrust_Passcode_BeginSession(&session), -3) << c.what;
        EXPECT_EQ(session.state, OWNERTRUST_PASSCODE_NONE);
    }

    remove(FilePath().c_str());
    log.lines.clear();
    OwnerTrustVerifier loaded;
    // A missing file gives -2 and a damaged one -3, so callers can tell a unit that was never
    // provisioned from a broken one. Only the damaged one is logged.
    EXPECT_EQ(OwnerTrust_Passcode_LoadVerifier(&loaded), -2) << "no file";
    EXPECT_EQ(OwnerTrust_Passcode_LoadVerifier(nullptr), -1);
    EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 0);
    EXPECT_TRUE(log.lines.empty()) << "an unprovisioned unit is no fault";
}

TEST_F(Passcode, WriteRefusesInvalidRecordsAndReportsFileErrors)
{
    OwnerTrustVerifier record = Record();
    OwnerTrustVerifier invalid = record;
    invalid.iterations = 9999;
    // The caller gets a plain -1; the validation code, -5 for the iterations, appears only in the
    // log.
    EXPECT_EQ(OwnerTrust_Passcode_WriteVerifier(&invalid), -1);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "OwnerTrust", "Refusing to provision an invalid commissioning verifier (-5)"),
              1);
    EXPECT_EQ(OwnerTrust_Passcode_WriteVerifier(nullptr), -1);

    /* The certificate folder is a file: nothing can be created under it. */
    mkdir(root.Path("/etc").c_str(), 0700);
    mkdir(root.Path("/etc/vexa").c_str(), 0700);
    WriteWholeFile(root.Path("/etc/vexa/certs"), "not a folder");
    EXPECT_EQ(OwnerTrust_Passcode_WriteVerifier(&record), -8);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "OwnerTrust", "Could not open the verifier scratch file: "));
}

TEST_F(Passcode, ArmedSessionVerifierTakesPrecedenceOverTheFile)
{
    OwnerTrustPasscodeSession session;
    EXPECT_EQ(OwnerTrust_Passcode_BeginSession(&session), -2) << "nothing armed, no file";

    // Arming takes no salt from the caller, so the test reads the one in use back from the session
    // before it can derive anything to compare.
    ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode(kTypedCode, 10000), 0);
    EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 1);
    EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 1) << "armed, though no file exists";
    ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&session), 0);
    EXPECT_EQ(session.state, OWNERTRUST_PASSCODE_BEGUN);
    EXPECT_EQ(session.verifier.saltLength, 16);
    EXPECT_EQ(session.verifier.iterations, 10000u);
    Bytes armedSalt(session.verifier.salt, session.verifier.salt + 16);
    uint8_t w0[32], L[65];
    ASSERT_EQ(OwnerTrust_Passcode_Derive(kCode, session.verifier.salt, 16, 10000, w0, L), 0);
    EXPECT_EQ(Hex(session.verifier.w0, 32), Hex(w0, 32)) << "armed from the normalised code";

    /* A damaged file is not even looked at while a verifier is armed. */
    PlaceFile(Bytes(122, 0));
    log.lines.clear();
    ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&session), 0);
    // The salt belongs to the armed verifier and stays the same from session to session; it is not
    // drawn anew by BeginSession.
    EXPECT_EQ(Bytes(session.verifier.salt, session.verifier.salt + 16), armedSalt);
    EXPECT_EQ(OwnerTrust_Passcode_IsProvisioned(), 1);
    EXPECT_TRUE(log.lines.empty());

    /* Disarmed, the file is what counts again. */
    OwnerTrustVerifier fileRecord = Record(kSalt32);
    // The 32-byte salt tells this verifier apart from the armed one, whose salt has 16 bytes.
    PlaceFile(PythonFile(fileRecord));
    OwnerTrust_Passcode_DisarmSessionVerifier();
    EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 0);
    ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&session), 0);
    EXPECT_EQ(Hex(session.verifier.salt, 32), kSalt32);

    struct {
        const char *what;
        const char *text;
        uint32_t iterations;
    } refusals[] = {{"no text", nullptr, 10000}, {"9999 iterations", kCode, 9999}, {"17 characters", "ABCDEFGHJKMNPQRST", 10000}};
    for (const auto &r : refusals) {
        EXPECT_EQ(OwnerTrust_Passcode_ArmFromCode(r.text, r.iterations), -1) << r.what;
        // Asks about the armed verifier and not IsProvisioned, because the valid file placed above
        // would make the unit count as provisioned anyway.
        EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 0) << r.what;
    }
    OwnerTrustVerifier invalid = fileRecord;
    invalid.L[0] = 0x03;
    EXPECT_EQ(OwnerTrust_Passcode_ArmSessionVerifier(&invalid), -1);
    EXPECT_EQ(log.Count(NLOG_LEVEL_ERR, "OwnerTrust", "Refusing to arm an invalid session verifier (-7)"), 1);
    EXPECT_EQ(OwnerTrust_Passcode_SessionVerifierArmed(), 0);
}

/* The whole exchange with the app-side prover: it derives from the code,
 * binds to this controller's short id and checks cB; the controller checks
 * cA; both reach the same session key. With another code the controller
 * refuses the prover's confirmation. */
TEST_F(Passcode, ExchangeWithTheProverReachesTheSameSessionKey)
{
    // Armed once for both rounds; each round begins its own session from it, so a refused exchange
    // does not use up the verifier.
    ASSERT_EQ(OwnerTrust_Passcode_ArmFromCode(kTypedCode, 10000), 0);
    struct {
        const char *proverCode;
        bool accepted;
    } cases[] = {{kCode, true}, {"ABCDEFGHJKMNPQRT", false}};
    for (const auto &c : cases) {
        OwnerTrustPasscodeSession session;
        ASSERT_EQ(OwnerTrust_Passcode_BeginSession(&session), 0);
        Bytes salt(session.verifier.salt, session.verifier.salt + session.verifier.saltLength);
        // The fixed x goes to both prover runs, since confirm has to work from the same secret
        // that produced the X sent by share.
        std::string args = ProverArguments(c.proverCode, salt, 10000, deviceId) + " --x 1d2c3b4a";
        auto share = RunProver("share " + args);
        // Checked before any confirmation, so a difference in how the identity is bound shows up
        // here and not as an unexplained mismatch later.
        EXPECT_EQ(share["context"], Hex(session.contextHash, 32)) << "both bind the exchange alike";
        Bytes X = FromHex(share["X"]);
        ASSERT_EQ(X.size(), 65u);

        uint8_t pake2[OWNERTRUST_PASSCODE_STEP_MAX];
        size_t length = 0;
        // Succeeds in both rounds: the share alone does not tell the controller that the prover
        // used another code. The 97 bytes are the controller's 65-byte share followed by its
        // 32-byte confirmation cB.
        ASSERT_EQ(OwnerTrust_Passcode_Step(&session, X.data(), X.size(), pake2, &length), 0);
        ASSERT_EQ(length, 97u);
        EXPECT_EQ(session.state, OWNERTRUST_PASSCODE_ANSWERED);

        int status = -1;
        // With --no-check the prover still ends with status 0 and gives its cA when cB does not
        // match. The refused round needs that cA to send to the controller.
        auto confirm = RunProver("confirm " + args + " --no-check --pake2 " + Hex(pake2, 97), &status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(confirm["cb_ok"], c.accepted ? "1" : "0") << c.proverCode;
        Bytes cA = FromHex(confirm["cA"]);
        ASSERT_EQ(cA.size(), 32u);
        log.lines.clear();
        uint8_t key[32];
        if (c.accepted) {
            // The last step has nothing to send, so length drops from 97 to 0.
            ASSERT_EQ(OwnerTrust_Passcode_Step(&session, cA.data(), cA.size(), pake2, &length), 0);
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(session.state, OWNERTRUST_PASSCODE_CONFIRMED);
            ASSERT_EQ(OwnerTrust_Passcode_SessionKey(&session, key), 0);
            EXPECT_EQ(Hex(key, 32), confirm["session_key"]);
        } else {
            // -6 is for a confirmation of the right length at the right moment whose value is
            // wrong; a wrong length or moment gives -4.
            EXPECT_EQ(OwnerTrust_Passcode_Step(&session, cA.data(), cA.size(), pake2, &length), -6);
            EXPECT_EQ(session.state, OWNERTRUST_PASSCODE_POISONED);
            EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "OwnerTrust", "PAKE: prover confirmation mismatch — session refused"),
                      1);
            EXPECT_TRUE(AllZero(&session.pake, sizeof(session.pake)) && AllZero(session.verifier.w0, 32) &&
                        AllZero(session.verifier.L, 65))
                << "the key material is wiped";
            // No key can be had from a poisoned session, whichever way it was poisoned.
            EXPECT_EQ(OwnerTrust_Passcode_SessionKey(&session, key), -4);
        }
        OwnerTrust_Passcode_EndSession(&session);
        EXPECT_TRUE(AllZero(&session, sizeof(session)));
    }
}

/* Each state against each input length; the prover here is the C one, with
 * the record's own w1, since what is tested is the session's bookkeeping. */
TEST_F(Passcode, StepAcceptsOnlyTheExpectedInputInEachState)
{
    // Must come before reach is used, because it also fills the w1 that the prover there works
    // with.
    OwnerTrustVerifier record = Record();
    uint8_t otherPoint[65], scalar[32] = {0};
    scalar[31] = 9;
    ASSERT_EQ(MatterCrypto_P256_MulG(scalar, otherPoint), 0);

    /* Brings a session to the state, returning a valid X and its cA. */
    auto reach = [&](OwnerTrustPasscodeSession *s, int state, Bytes *cA) {
        // Takes the record directly, so neither an armed verifier nor a file plays a part in this
        // test.
        EXPECT_EQ(OwnerTrust_Passcode_BeginSessionWith(s, &record), 0);
        Spake2pProver p;
        uint8_t X[65], answer[97], a[32];
        size_t n = 0;
        // The prover borrows the session's own context hash, so both sides agree on the context
        // and only the input and the state decide the outcome.
        Spake2p_Prover_Begin(&p, s->contextHash, record.w0, w1.data());
        Spake2p_Prover_MakeShare(&p, nullptr, X);
        if (state >= OWNERTRUST_PASSCODE_ANSWERED) {
            EXPECT_EQ(OwnerTrust_Passcode_Step(s, X, 65, answer, &n), 0);
            EXPECT_EQ(Spake2p_Prover_Process(&p, answer, answer + 65, a), 0);
            cA->assign(a, a + 32);
        }
        if (state == OWNERTRUST_PASSCODE_CONFIRMED) {
            EXPECT_EQ(OwnerTrust_Passcode_Step(s, a, 32, answer, &n), 0);
        }
        if (state == OWNERTRUST_PASSCODE_POISONED) {
            // 64 bytes fit neither the 65-byte share nor the 32-byte confirmation, so this poisons
            // the session whether or not it has already answered.
            EXPECT_EQ(OwnerTrust_Passcode_Step(s, X, 64, answer, &n), -4);
        }
        return Bytes(X, X + 65);
    };
    // Wrong input poisons a session that is still under way. A confirmed session refuses more
    // input but stays confirmed, so a late message cannot undo a finished exchange.
    struct {
        const char *what;
        int state;
        size_t length;
        int expected;
        int after;
    } cases[] = {
        {"share of 64", OWNERTRUST_PASSCODE_BEGUN, 64, -4, OWNERTRUST_PASSCODE_POISONED},
        {"share of 66", OWNERTRUST_PASSCODE_BEGUN, 66, -4, OWNERTRUST_PASSCODE_POISONED},
        {"confirmation before the share", OWNERTRUST_PASSCODE_BEGUN, 32, -4, OWNERTRUST_PASSCODE_POISONED},
        {"confirmation of 31", OWNERTRUST_PASSCODE_ANSWERED, 31, -4, OWNERTRUST_PASSCODE_POISONED},
        {"confirmation of 33", OWNERTRUST_PASSCODE_ANSWERED, 33, -4, OWNERTRUST_PASSCODE_POISONED},
        {"a second share", OWNERTRUST_PASSCODE_ANSWERED, 65, -4, OWNERTRUST_PASSCODE_POISONED},
        {"anything once confirmed", OWNERTRUST_PASSCODE_CONFIRMED, 32, -4, OWNERTRUST_PASSCODE_CONFIRMED},
        {"anything once poisoned", OWNERTRUST_PASSCODE_POISONED, 65, -4, OWNERTRUST_PASSCODE_POISONED},
    };
    for (const auto &c : cases) {
        OwnerTrustPasscodeSession s;
        Bytes cA;
        Bytes X = reach(&s, c.state, &cA);
        // A 32-byte input is the genuine cA where there is one, so the confirmed row is refused
        // for its state and not for a bad value. The other rows use X, cut or padded to length: 31
        // keeps its first 31 bytes, 66 adds one byte of 0x04.
        Bytes input = c.length == 32 && !cA.empty() ? cA : X;
        input.resize(c.length, 0x04);
        uint8_t out[97];
        // Starts at a value no step returns, so the zero below shows that a refusal also resets
        // the length.
        size_t n = 99;
        EXPECT_EQ(OwnerTrust_Passcode_Step(&s, input.data(), input.size(), out, &n), c.expected) << c.what;
        EXPECT_EQ(s.state, c.after) << c.what;
        EXPECT_EQ(n, 0u) << c.what;
        if (c.after == OWNERTRUST_PASSCODE_POISONED) {
            EXPECT_TRUE(AllZero(&s.pake, sizeof(s.pake))) << c.what;
        }
    }

    OwnerTrustPasscodeSession s;
    uint8_t out[97];
    size_t n = 0;
    memset(&s, 0, sizeof(s));
    // A zeroed session is in the state NONE. It refuses even a valid point, and it stays NONE
    // instead of becoming poisoned.
    EXPECT_EQ(OwnerTrust_Passcode_Step(&s, otherPoint, 65, out, &n), -4) << "never begun";
    EXPECT_EQ(s.state, OWNERTRUST_PASSCODE_NONE);

    ASSERT_EQ(OwnerTrust_Passcode_BeginSessionWith(&s, &record), 0);
    Bytes offCurve(otherPoint, otherPoint + 65);
    offCurve[64] ^= 1;
    log.lines.clear();
    // The length and the state are right and only the point is bad, hence -5 and a warning, where
    // a wrong length gives -4.
    EXPECT_EQ(OwnerTrust_Passcode_Step(&s, offCurve.data(), 65, out, &n), -5);
    EXPECT_EQ(s.state, OWNERTRUST_PASSCODE_POISONED);
    EXPECT_EQ(log.Count(NLOG_LEVEL_WRN, "OwnerTrust", "PAKE: the prover share was rejected"), 1);

    // A poisoned session can be begun again; it is then as good as new.
    ASSERT_EQ(OwnerTrust_Passcode_BeginSessionWith(&s, &record), 0);
    // Null arguments are refused with -1 before the state is touched, unlike bad input, which
    // poisons. The valid point makes the null the only fault in each call.
    EXPECT_EQ(OwnerTrust_Passcode_Step(nullptr, otherPoint, 65, out, &n), -1);
    EXPECT_EQ(OwnerTrust_Passcode_Step(&s, nullptr, 65, out, &n), -1);
    EXPECT_EQ(OwnerTrust_Passcode_Step(&s, otherPoint, 65, out, nullptr), -1);
    EXPECT_EQ(s.state, OWNERTRUST_PASSCODE_BEGUN) << "bad arguments change nothing";
    uint8_t key[32];
    EXPECT_EQ(OwnerTrust_Passcode_SessionKey(&s, key), -4) << "not confirmed";

    OwnerTrustVerifier invalid = record;
    invalid.kind = 0;
    // s was in the state BEGUN until now. A begin that fails leaves it at NONE, so the earlier
    // session cannot be carried on by mistake.
    EXPECT_EQ(OwnerTrust_Passcode_BeginSessionWith(&s, &invalid), -3);
    EXPECT_EQ(s.state, OWNERTRUST_PASSCODE_NONE);
}
