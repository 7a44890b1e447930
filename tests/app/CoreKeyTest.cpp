/* The device key pair at start-up: made once, kept while it is in order,
 * set aside (never deleted) when it cannot be used, and left alone when it
 * only cannot be read this time. */
#include "AppFixture.h"

#include "../Libs/Communication/KeyRecordTestSupport.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/wrap_key/wrap_key.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Damages the files of a device key pair in chosen ways and checks what VaruRori_InitializeKey()
// does with them. SetUp() lets a full start make the first pair, and the tests then call the
// function directly, so it acts on files from an earlier start. It returns 0 when a usable pair is
// in place, kept or new, and a negative value when the wrap key or private key cannot be read, in
// which case nothing may be moved. ExpectUsablePair() reloads the result from disk, and byte
// comparisons show whether the old files were kept.
class CoreKeyTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        Boot();     /* a fresh card and flash: the first pair */
        Shutdown();
        // Start-up lines are dropped so that later log checks see only what the test itself
        // causes.
        log.lines.clear();
    }
    void TearDown() override
    {
        Auth_Client_DisposeGlobal();
        AppTest::TearDown();
    }
    std::string Cert(const std::string &suffix) const { return root.Path("/etc/vexa/certs/") + kDeviceId + suffix; }
    bool Has(const std::string &path) const { return access(path.c_str(), F_OK) == 0; }

    /* The stored pair as the next start will read it. */
    void ExpectUsablePair(const char *why)
    {
        ComPrivateKey privateKey = {};
        ASSERT_EQ(1, ComPrivateKey_Initialize(&privateKey, kDeviceId, 1)) << why;
        // Tested on the record as loaded, before the soft unlock below, so it speaks of what is on
        // disk.
        EXPECT_EQ(ComPrivateKey_Lock_WRAP, privateKey.lockType) << why << ": stored only locked";
        EXPECT_NE(nullptr, ComPrivateKey_SoftUnlock(&privateKey)) << why;
        EXPECT_EQ(ComKey_Size_2048, privateKey.sizeIndex) << why;
        ComPrivateKey_Dispose(&privateKey);
        ComPublicKey publicKey = {};
        ASSERT_EQ(1, ComPublicKey_Initialize(&publicKey, kDeviceId, 1)) << why;
        EXPECT_STREQ("", publicKey.mail) << why;
        EXPECT_EQ(0u, publicKey.expiry) << why;
        EXPECT_EQ(0, publicKey.isSigned) << why;
        EXPECT_EQ(ComKey_Size_2048, publicKey.sizeIndex) << why;
        ComPublicKey_Dispose(&publicKey);
    }
};

}  // namespace

TEST_F(CoreKeyTest, AFreshStartMakesAPairThatLaterStartsKeep)
{
    ExpectUsablePair("first start");
    EXPECT_TRUE(Has(root.Path("/etc/wrap.key")));
    std::string before = ReadWholeFile(Cert(".private")) + ReadWholeFile(Cert(".public"));
    EXPECT_EQ(0, VaruRori_InitializeKey());
    EXPECT_EQ(before, ReadWholeFile(Cert(".private")) + ReadWholeFile(Cert(".public")));
    EXPECT_FALSE(Has(Cert(".private.old")));
}

/* Faults that may pass leave every file as it was. */
TEST_F(CoreKeyTest, AKeyOrWrapKeyThatCannotBeReadNowIsLeftUntouched)
{
    std::string privateBytes = ReadWholeFile(Cert(".private")), publicBytes = ReadWholeFile(Cert(".public"));
    std::string wrap = ReadWholeFile(root.Path("/etc/wrap.key"));

    // 31 bytes is one short of the 32 a wrap key has. Taking it as a lost key would condemn a good
    // pair, so the call must fail and leave the pair alone.
    WriteWholeFile(root.Path("/etc/wrap.key"), wrap.substr(0, 31));
    EXPECT_EQ(-1, VaruRori_InitializeKey()) << "a wrap key of 31 bytes";
    EXPECT_EQ(privateBytes, ReadWholeFile(Cert(".private")));
    WriteWholeFile(root.Path("/etc/wrap.key"), wrap);

    /* A private-key file that is there but does not open (ELOOP). */
    std::string moved = Cert(".private.keep");
    ASSERT_EQ(0, rename(Cert(".private").c_str(), moved.c_str()));
    // The link's relative target is its own name in the same folder, so opening it loops and fails
    // although the entry exists.
    ASSERT_EQ(0, symlink((std::string(kDeviceId) + ".private").c_str(), Cert(".private").c_str()));
    EXPECT_EQ(-2, VaruRori_InitializeKey());
    EXPECT_TRUE(log.Contains("cannot be opened"));
    EXPECT_EQ(publicBytes, ReadWholeFile(Cert(".public")));
    EXPECT_FALSE(Has(Cert(".public.old")));
    ASSERT_EQ(0, unlink(Cert(".private").c_str()));
    ASSERT_EQ(0, rename(moved.c_str(), Cert(".private").c_str()));
    EXPECT_EQ(0, VaruRori_InitializeKey());
    EXPECT_EQ(privateBytes, ReadWholeFile(Cert(".private")));
}

/* A pair that cannot be used goes aside whole and a new one takes its place. */
TEST_F(CoreKeyTest, AnUnusablePairIsSetAsideAndReplaced)
{
    struct Case {
        const char *what;
        std::function<void()> damage;
    } cases[] = {
        {"a damaged private-key file", [&] { WriteWholeFile(Cert(".private"), "not a key record"); }},
        {"a 1024-bit key",
         [&] {
             ComPrivateKey small = {};
             keyrecord::FillPrivate(&small, keyrecord::Key(1024), kDeviceId, 1);
             ASSERT_EQ(0, ComPrivateKey_Lock(&small));
             ASSERT_EQ(0, ComPrivateKey_Save(&small));
             ComPrivateKey_Dispose(&small);
         }},
        {"a key locked with another wrap key",
         [&] {
             // This key has the full length, so it reads well and fails only when it is used to
             // open the private key, unlike the 31-byte one above that stops the call with -1.
             std::string wrap(32, 'w');
             WriteWholeFile(root.Path("/etc/wrap.key"), wrap);
         }},
        {"no wrap key at all", [&] { unlink(root.Path("/etc/wrap.key").c_str()); }},
        {"a public record without its private half",
         [&] {
             unlink(Cert(".private").c_str());
             ComPublicKey old = {};
             keyrecord::FillPublic(&old, keyrecord::Key(2048, 3), kDeviceId, "former@example.com", 1, 3);
             old.expiry = 1234;
             ASSERT_EQ(0, ComPublicKey_Save(&old));
             ComPublicKey_Dispose(&old);
         }},
    };
    // The cases share one folder: each starts from the pair the one before it left behind, which
    // ExpectUsablePair() has just confirmed.
    for (const Case &c : cases) {
        // Earlier copies are removed first, because a taken ".old" name would send the next copy
        // to ".old1" and the checks below read ".old".
        for (const char *suffix : {".private.old", ".public.old"})
            unlink(Cert(suffix).c_str());
        c.damage();
        std::string privateBefore = Has(Cert(".private")) ? ReadWholeFile(Cert(".private")) : "";
        log.lines.clear();
        EXPECT_EQ(0, VaruRori_InitializeKey()) << c.what;
        ExpectUsablePair(c.what);
        EXPECT_TRUE(Has(Cert(".public.old"))) << c.what << ": the old public record is kept aside";
        if (!privateBefore.empty()) {
            EXPECT_EQ(privateBefore, ReadWholeFile(Cert(".private.old"))) << c.what << ": kept aside as it was";
        }
        EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "VaruRori", "set aside")) << c.what;
    }
}

TEST_F(CoreKeyTest, SettingAsideNeverReplacesAnEarlierCopy)
{
    // The taken name holds "first", so the damaged file must go to the next free one, ".old1", and
    // both texts survive.
    WriteWholeFile(Cert(".private.old"), "first");
    WriteWholeFile(Cert(".private"), "damaged");
    EXPECT_EQ(0, VaruRori_InitializeKey());
    EXPECT_EQ("first", ReadWholeFile(Cert(".private.old")));
    EXPECT_EQ("damaged", ReadWholeFile(Cert(".private.old1")));
    ExpectUsablePair("after the second set-aside");
}
