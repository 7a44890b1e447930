/* The factory console against outside oracles: arguments Base64-encoded by
 * python, the verifier file compared with one packed by python's struct and
 * crcmod, the exchange driven by the app-side prover, the certificate
 * packed and signed by openssl under the test master key. */
#include "OwnerTrustTestSupport.h"

#include "EnrolOracle.h"
#include "LogCapture.h"

#include "Libs/OwnerTrust/OwnerTrust_Factory.h"
#include "Libs/OwnerTrust/OwnerTrust_Module.h"
#include "Libs/OwnerTrust/OwnerTrust_Passcode.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

using namespace ot;

namespace {

// Sixteen characters; the exchange test's wrong code differs from this one in the last character
// alone.
const char *kCode = "ABCDEFGHJKMNPQRS";
// Hex text: 32 digits stand for 16 salt bytes, which is why Verifier halves its length.
const char *kSalt = "00112233445566778899aabbccddeeff";

/* The console's argument and the file it must leave, from the same fields:
 * kind saltLength iterations w0 L salt. */
const char *kVerifierScript =
    "import base64,struct,sys,crcmod\n"
    "k,s,it=map(int,sys.argv[1:4])\n"
    "w0,L,salt=(bytes.fromhex(a) for a in sys.argv[4:7])\n"
    "arg=struct.pack('<BBI32s65s',k,s,it,w0,L)+salt\n"
    "body=struct.pack('<BBBBI32s65s',1,k,s,0,it,w0,L)+salt\n"
    "reg=crcmod.mkCrcFun(0x11021,initCrc=0x5AC3,rev=True,xorOut=0)(body)\n"
    "print('arg', base64.b64encode(arg).decode())\n"
    "print('file', (body+struct.pack('<H',0x5AC3 & ~reg & 0xFFFF)).hex())\n";

// Encodes through python, so the console's own decoder is not checked against itself. An empty
// input is passed as a quoted empty argument, because without it the script would have no argv[1].
std::string B64(const Bytes &bytes)
{
    std::string out = RunCommand("/usr/bin/python3 -c \"import base64,sys;print(base64.b64encode(bytes.fromhex("
                                 "sys.argv[1])).decode())\" " + (bytes.empty() ? std::string("''") : Hex(bytes)));
    // The newline that print adds has to go: the result is pasted into console lines and compared
    // with whole replies.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

Bytes FromB64(const std::string &text)
{
    // The text goes into the shell line unquoted, so it must be plain Base64, whose alphabet holds
    // no character special to the shell.
    return FromHex(RunCommand("/usr/bin/python3 -c \"import base64,sys;print(base64.b64decode(sys.argv[1]).hex())\" " +
                              text));
}

// The module callbacks are plain functions that ignore their argument, so the answer they give
// travels through this static. RegisterModule sets it before registering.
int s_Consent;
int Consent(void *) { return s_Consent; }

// Fixture for console tests. Each command goes through Execute, which returns the code and leaves
// the text in reply, so a test must read reply before its next command. The trust folder holds the
// files that commands write, scratch holds the python script, and log collects messages for
// counting.
struct FactoryConsole : ::testing::Test {
    void SetUp() override
    {
        // Module registration, the armed verifier and the console session are process-wide state
        // that could leak from one test into the next, so they are cleared before the test, and
        // the first two again afterwards.
        OwnerTrust_Module_ResetForTest();
        OwnerTrust_Passcode_DisarmSessionVerifier();
        OwnerTrust_Factory_Initialize();
        Execute("factory.pake.begin");   /* ends any session a test left */
        // The packed form of the device ID is what the prover receives, as hex, in the exchange
        // test.
        uint8_t packed[COMID_PACKED_SIZE];
        ComID_Pack(&g_VaruRori.deviceId, packed);
        deviceId.assign(packed, packed + COMID_PACKED_SIZE);
    }
    void TearDown() override
    {
        OwnerTrust_Module_ResetForTest();
        OwnerTrust_Passcode_DisarmSessionVerifier();
    }

    int Execute(const std::string &line)
    {
        // Emptied first, so a command that wrote nothing cannot pass on the text of the one before
        // it.
        reply[0] = 0;
        return OwnerTrust_Factory_Execute(line.c_str(), reply, sizeof(reply));
    }

    /* The prover's derivation of kCode: the console argument and the file
     * bytes python packs for it (iterations and salt length overridable). */
    std::map<std::string, std::string> Verifier(uint32_t iterations = 10000, int saltLength = -1)
    {
        // The prover prints named values; w0 and L are handed to the packing script as hex.
        auto d = RunProver("derive --code " + std::string(kCode) + " --salt " + kSalt + " --iterations " +
                           std::to_string(iterations));
        WriteWholeFile(scratch.File("v.py"), kVerifierScript);
        // A negative length means the true one, 32 / 2 = 16.
        int s = saltLength < 0 ? (int)strlen(kSalt) / 2 : saltLength;
        // The result has two entries. With a 16-byte salt "arg" encodes 1 + 1 + 4 + 32 + 65 + 16 =
        // 119 bytes, and "file" is a 121-byte body followed by a 2-byte checksum, 123 in all.
        return ParseNamedLines(RunCommand("/usr/bin/python3 " + scratch.File("v.py") + " 1 " + std::to_string(s) +
                                          " " + std::to_string(iterations) + " " + d["w0"] + " " + d["L"] + " " +
                                          kSalt));
    }

    // Goes through both steps of taking ownership: the owner's bare key as pending, then the
    // certificate of the same owner as verified. An ASSERT that fails here leaves this helper but
    // not the calling test.
    void Own()
    {
        Record key(OwnerKey(OWNER_A, 1)), cert(OwnerCert(OWNER_A, 1));
        ASSERT_EQ(0, OwnerTrust_SetPendingOwner(key.record));
        ASSERT_EQ(0, OwnerTrust_SetVerifiedOwner(cert.record));
        ASSERT_EQ(OWNERTRUST_STATE_OWNED, OwnerTrust_GetState());
    }

    // Registers a module whose two callbacks both answer with the given value. The struct is
    // zeroed first, so fields not set here stay null or 0.
    void RegisterModule(int consent)
    {
        s_Consent = consent;
        OwnerTrustModule m;
        memset(&m, 0, sizeof m);
        ASSERT_EQ(0, uuid_Parse(&m.deviceType, VARURORI_DEVICE_TYPE));
        m.admit = Consent;
        m.resetAllowed = Consent;
        ASSERT_EQ(0, OwnerTrust_RegisterModule(&m));
    }

    std::string VerifierFile() const { return trust.place.root.Path(OWNERTRUST_VERIFIER_PATH); }
    // Any stat failure counts as absent.
    bool Exists(const std::string &path) const
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    Trust trust;
    TempDir scratch;
    LogCapture log;
    Bytes deviceId;
    char reply[2048];
};

} // namespace

TEST_F(FactoryConsole, LinesAreTrimmedAndMatchedByWholeCommandWords)
{
    const std::string audit =
        "OK audit secure_boot=0 secure_boot_release=0 flash_enc=0 flash_enc_mode=HOST flash_enc_release=0";
    // Code -1 means that there is no command, that its argument is missing or that the line is too
    // long; -2 means an unknown word. A tab ends the word just as a space does. "factory.audit"
    // has 13 characters, so the last two rows are lines of exactly 2048 and 2049 characters: the
    // second is refused although trimming would make it short, so the limit applies to the
    // untrimmed line.
    struct {
        std::string line;
        int code;
        std::string reply;
    } cases[] = {
        {"factory.audit", 0, audit},
        {" \tfactory.audit \t\r\n", 0, audit},
        {"factory.audit\tignored", 0, audit},
        {"factory.auditx", -2, "ERR -2"},
        {"factory", -2, "ERR -2"},
        {"FACTORY.AUDIT", -2, "ERR -2"},
        {"", -1, "ERR -1"},
        {" \t\r\n", -1, "ERR -1"},
        {"factory.cert", -1, "ERR -1"},
        {"factory.cert \t \r\n", -1, "ERR -1"},
        {"factory.verifier", -1, "ERR -1"},
        {"factory.pake.step", -1, "ERR -1"},
        {"factory.audit" + std::string(2048 - 13, ' '), 0, audit},
        {"factory.audit" + std::string(2049 - 13, ' '), -1, "ERR -1"},
    };
    for (const auto &c : cases) {
        // The message shows at most 40 characters, since two of the lines are about 2 KB long.
        EXPECT_EQ(c.code, Execute(c.line)) << "[" << c.line.substr(0, 40) << "]";
        EXPECT_EQ(c.reply, reply) << "[" << c.line.substr(0, 40) << "]";
    }
    EXPECT_EQ(-1, OwnerTrust_Factory_Execute(nullptr, reply, sizeof(reply)));
    EXPECT_EQ(0, Execute("?"));
    std::string help = reply;
    EXPECT_EQ(0, Execute("help"));
    EXPECT_EQ(help, reply);
    for (const char *word : {"factory.pubkey", "factory.root", "factory.cert", "factory.verifier",
                             "factory.pake.begin", "factory.pake.step", "factory.wipe", "factory.audit"})
        EXPECT_NE(std::string::npos, help.find(word)) << word;
    // Four bytes hold "ERR" and its terminator. The returned code is still the full -2, so a
    // caller with a short buffer loses text but not the result.
    char tiny[4];
    EXPECT_EQ(-2, OwnerTrust_Factory_Execute("nope", tiny, sizeof(tiny)));
    EXPECT_STREQ("ERR", tiny) << "a short reply buffer is cut, not overrun";
}

TEST_F(FactoryConsole, IdentityCommandsReadTheDeviceKeyAndTheMasterKey)
{
    // Answered before any device is installed: the master key's ID does not depend on the device
    // key.
    EXPECT_EQ(0, Execute("factory.root"));
    EXPECT_EQ(std::string("OK ") + MASTER_ID, reply);
    EXPECT_EQ(-5, Execute("factory.pubkey")) << "no device key yet";
    EXPECT_STREQ("ERR -5", reply);

    InstallDevice(trust.place, DeviceCert());
    // The device files are put in place first, since this call is what takes them up.
    ASSERT_EQ(0, OwnerTrust_Attest_Initialize());
    EXPECT_EQ(0, Execute("factory.pubkey"));
    EXPECT_EQ("OK " + B64(DeviceCert()), reply);

    // The master record is set through a global call, not held by the fixture, so it is put back
    // below. The check in between is an EXPECT, so a failure there still reaches the restoring
    // line.
    ComPublicKey_SetMasterRecord(nullptr, 0);
    EXPECT_EQ(-5, Execute("factory.root"));
    ComPublicKey_SetMasterRecord(MasterRecord().data(), (uint32_t)MasterRecord().size());
}

TEST_F(FactoryConsole, CertificateIsStoredOnlyWhenItIsThisUnitsMasterSignedOne)
{
    // Starts from a device without a certificate, so a file found later can only have come from
    // the command.
    InstallDevice(trust.place, Bytes());
    ASSERT_NE(0, OwnerTrust_Attest_Initialize());
    std::string good = B64(DeviceCert());
    // Code -4 means that the argument cannot be decoded: a foreign character, a length that is no
    // multiple of four, a space inside, or 1025 decoded bytes. Code -5 means that it decodes but
    // the certificate is not accepted.
    struct {
        std::string argument;
        int code;
    } cases[] = {
        {"not*base64", -4},
        {good.substr(0, good.size() - 1), -4},
        {good.substr(0, 8) + " " + good.substr(8), -4},
        {B64(Bytes(1025, 0x41)), -4},
        {B64(DeviceCert(STRANGER)), -5},
        {B64(Pack(DEVICE_ID, "", 1, 3, 0, DeviceKey(), &Key(2048, 2), STRANGER)), -5},
        {B64(DeviceCert(DEVICE_ID, 6)), -5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.code, Execute("factory.cert " + c.argument)) << c.argument.substr(0, 20);
        EXPECT_FALSE(Exists(trust.place.Public(DEVICE_ID)));
    }
    // Succeeds straight after seven refusals, so a refusal leaves nothing behind that blocks a
    // good certificate.
    EXPECT_EQ(0, Execute("factory.cert " + good));
    EXPECT_STREQ("OK", reply);
    EXPECT_EQ(Hex(DeviceCert()), Hex(ToBytes(ReadWholeFile(trust.place.Public(DEVICE_ID)))));
    // Attestation failed to initialize at the start and is not initialized again here, so the
    // command itself must have made it valid.
    EXPECT_EQ(1, OwnerTrust_Attest_IsValid());
}

TEST_F(FactoryConsole, VerifierIsWrittenInTheFileFormatOnceUntilWiped)
{
    auto v = Verifier();
    EXPECT_EQ(0, Execute("factory.verifier " + v["arg"]));
    EXPECT_STREQ("OK", reply);
    // The whole file is compared, including the header bytes and the checksum that the argument
    // does not contain.
    EXPECT_EQ(v["file"], Hex(ToBytes(ReadWholeFile(VerifierFile()))));

    // Even the identical argument is refused while a verifier is stored; the wipe below makes the
    // command usable again.
    EXPECT_EQ(-3, Execute("factory.verifier " + v["arg"]));
    EXPECT_EQ(1, log.Count(NLOG_LEVEL_ERR, "OwnerTrust",
                           "factory.verifier: refused — this unit is already provisioned (run factory.wipe first; "
                           "re-commissioning is re-manufacture, PP §14)"));
    EXPECT_EQ(0, Execute("factory.wipe"));
    EXPECT_FALSE(Exists(VerifierFile()));
    EXPECT_EQ(0, Execute("factory.verifier " + v["arg"]));

    // Removing the file directly leaves the armed code as the one remaining reason to refuse, so
    // the -3 below cannot come from a stored verifier.
    unlink(VerifierFile().c_str());
    ASSERT_EQ(0, OwnerTrust_Passcode_ArmFromCode(kCode, 10000));
    EXPECT_EQ(-3, Execute("factory.verifier " + v["arg"])) << "an open claim window counts as provisioned";
    EXPECT_FALSE(Exists(VerifierFile()));
}

TEST_F(FactoryConsole, MalformedVerifiersAreRefusedBeforeAnythingIsWritten)
{
    Bytes good = FromB64(Verifier()["arg"]);
    // Fixed fields of 103 bytes plus 16 of salt. The edits below rely on this layout: the salt
    // length is byte 1 and w0 starts at byte 6.
    ASSERT_EQ(119u, good.size());
    Bytes longSalt = good, shortSalt = good, bigSalt = good, smallSalt = good;
    longSalt.push_back(0x77);                         /* 120 bytes, salt length still 16 */
    shortSalt.pop_back();                             /* 118 bytes */
    // Length byte and total size agree here, 103 + 33 = 136, so the refusal comes from the upper
    // limit on the salt and not from a size mismatch.
    bigSalt[1] = 33;
    bigSalt.resize(103 + 33, 0x55);                   /* 136 bytes */
    smallSalt[1] = 15;
    smallSalt.resize(119, 0);                         /* salt 15 but 119 bytes */
    Bytes zeroW0 = good;
    memset(zeroW0.data() + 6, 0, 32);
    // Code -4 stands for a wrong shape, -5 for a well-formed argument with an unacceptable value.
    // 9999 iterations is one below the count that the other tests use successfully.
    struct {
        const char *name;
        std::string argument;
        int code;
    } cases[] = {
        {"not Base64", "@@@@", -4},
        {"length beside the salt", B64(longSalt), -4},
        {"too short", B64(shortSalt), -4},
        {"salt over 32", B64(bigSalt), -4},
        {"salt under 16", B64(smallSalt), -4},
        {"too few iterations", Verifier(9999)["arg"], -5},
        {"w0 all zero", B64(zeroW0), -5},
    };
    // The cases need no wipe between them because none may write a file; if one did, the next
    // would answer -3 instead of its own code.
    for (const auto &c : cases) {
        EXPECT_EQ(c.code, Execute("factory.verifier " + c.argument)) << c.name;
        EXPECT_FALSE(Exists(VerifierFile())) << c.name;
    }
}

TEST_F(FactoryConsole, ExchangeRunsToOkWithTheProverAndEndsOnAnyRefusal)
{
    EXPECT_EQ(-5, Execute("factory.pake.begin")) << "no verifier yet";
    ASSERT_EQ(0, Execute("factory.verifier " + Verifier()["arg"]));
    struct {
        const char *proverCode;
        bool accepted;
    } cases[] = {{kCode, true}, {"ABCDEFGHJKMNPQRT", false}};
    for (const auto &c : cases) {
        // Both outcomes end the session, so each case has to begin its own.
        ASSERT_EQ(0, Execute("factory.pake.begin"));
        // The same arguments, with the same fixed x, go to both prover calls. They are separate
        // processes, and confirm has to continue from the share that the first one produced.
        std::string args = std::string("--code ") + c.proverCode + " --salt " + kSalt +
                           " --iterations 10000 --device-id " + Hex(deviceId) + " --x 1d2c3b4a";
        auto share = RunProver("share " + args);
        ASSERT_EQ(0, Execute("factory.pake.step " + B64(FromHex(share["X"]))));
        ASSERT_EQ(0, strncmp(reply, "OK ", 3));
        // Skips the "OK " in front of the Base64 text.
        Bytes pake2 = FromB64(reply + 3);
        ASSERT_EQ(97u, pake2.size());
        // For the wrong code the device's confirmation does not match and cb_ok is 0. With
        // --no-check the prover still gives its cA, so the refusal can be seen on the device's
        // side too.
        auto confirm = RunProver("confirm " + args + " --no-check --pake2 " + Hex(pake2));
        EXPECT_EQ(c.accepted ? "1" : "0", confirm["cb_ok"]);
        int code = Execute("factory.pake.step " + B64(FromHex(confirm["cA"])));
        EXPECT_EQ(c.accepted ? 0 : -5, code) << c.proverCode;
        EXPECT_STREQ(c.accepted ? "OK" : "ERR -5", reply);
        // Repeats the very value that was just accepted or refused; after either outcome there is
        // no session left to take it.
        EXPECT_EQ(-5, Execute("factory.pake.step " + B64(FromHex(confirm["cA"])))) << "the session is over";
    }
    ASSERT_EQ(0, Execute("factory.pake.begin"));
    EXPECT_EQ(-4, Execute("factory.pake.step ###"));
    EXPECT_EQ(-4, Execute("factory.pake.step " + B64(Bytes(1025, 1))));
    EXPECT_EQ(-5, Execute("factory.pake.step " + B64(Bytes(64, 4)))) << "a share of the wrong length";
    // The same kind of share is accepted right after a begin in the loop above, so its refusal
    // here shows that the session did not outlive the failed steps.
    auto share = RunProver(std::string("share --code ") + kCode + " --salt " + kSalt +
                           " --iterations 10000 --device-id " + Hex(deviceId) + " --x 1d2c3b4a");
    EXPECT_EQ(-5, Execute("factory.pake.step " + B64(FromHex(share["X"])))) << "ended by the refusal";
}

TEST_F(FactoryConsole, WipeNeedsUnownedOrTheModulesConsentAndKeepsTheDeviceCertificate)
{
    InstallDevice(trust.place, DeviceCert());
    auto v = Verifier();
    // The module's answer is a truth value: 2 consents just as 1 does. Without a module an owned
    // unit cannot be wiped, while an unowned one needs no consent.
    struct {
        const char *name;
        bool owned;
        int module;      /* -1 none, else its consent */
        int code;
    } cases[] = {
        {"unowned, no module", false, -1, 0},
        {"owned, no module", true, -1, -3},
        {"owned, module refuses", true, 0, -3},
        {"owned, module consents", true, 1, 0},
        {"owned, module answers 2", true, 2, 0},
    };
    for (const auto &c : cases) {
        // Drops the previous case's module, and the initialization after it clears the wiped flag,
        // so each case starts without either.
        OwnerTrust_Module_ResetForTest();
        OwnerTrust_Factory_Initialize();
        if (c.module >= 0)
            RegisterModule(c.module);
        if (c.owned)
            Own();
        // A refused wipe leaves the verifier in place, and writing it again would answer -3, so it
        // is written only when missing.
        if (!Exists(VerifierFile())) {
            ASSERT_EQ(0, Execute("factory.verifier " + v["arg"])) << c.name;
        }
        // Plays the part of a save cut short: a wipe has to remove this scratch file along with
        // the verifier.
        WriteWholeFile(VerifierFile() + ".tmp", "partial");
        // Makes the count of refusal messages below belong to this case alone.
        log.lines.clear();
        EXPECT_EQ(c.code, Execute("factory.wipe")) << c.name;
        bool wiped = c.code == 0;
        EXPECT_EQ(wiped, OwnerTrust_Factory_WipedThisBoot() == 1) << c.name;
        EXPECT_EQ(wiped ? OWNERTRUST_STATE_UNOWNED : OWNERTRUST_STATE_OWNED, OwnerTrust_GetState()) << c.name;
        EXPECT_EQ(!wiped, Exists(VerifierFile())) << c.name;
        EXPECT_EQ(!wiped, Exists(VerifierFile() + ".tmp")) << c.name;
        EXPECT_TRUE(Exists(trust.place.Public(DEVICE_ID))) << c.name;
        EXPECT_EQ(wiped ? 0 : 1,
                  log.Count(NLOG_LEVEL_ERR, "OwnerTrust",
                            "factory.wipe: refused — the module's reset conditions are not met (PP §13)"))
            << c.name;
        // A refused case is still owned, so ownership is dropped here before the next case sets
        // its own.
        if (!wiped) {
            OwnerTrust_Reset();
        }
    }
    // The last case did wipe, so the flag was set until this call; initializing again acts as a
    // new boot.
    OwnerTrust_Factory_Initialize();
    EXPECT_EQ(0, OwnerTrust_Factory_WipedThisBoot());
}
