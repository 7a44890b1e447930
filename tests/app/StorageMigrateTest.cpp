#include "Storage_Migrate.h"

#include "NetNamespace.h"
#include "LogCapture.h"
#include "TestSupport.h"

#include "Libs/File/File.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

const char *MAC = "02:11:22:33:44:55";
/* The device id with that MAC and index 0, as the card names its files. */
const std::string ID = "a3d1e733-0000-0000-0000-021122334455";

/* The owner store's CRC as its format states it: the reflected register
 * (polynomial 0x8408) from the seed, stored as seed AND NOT register. */
uint16_t StoreCrc(const std::string &bytes, uint16_t seed = 0x5A5A)
{
    uint16_t reg = seed;
    for (unsigned char b : bytes) {
        reg ^= b;
        for (int i = 0; i < 8; i++)
            reg = (reg & 1) ? (uint16_t)((reg >> 1) ^ 0x8408) : (uint16_t)(reg >> 1);
    }
    return (uint16_t)(seed & ~reg);
}

/* An empty record of version 2 (108 bytes) with the given sequence. */
std::string OwnerStore(uint8_t sequence)
{
    std::string record = "OTR1";
    record += std::string("\x02\x00\x00\x00", 4);
    record += std::string(7, '\0') + (char)sequence;
    record += std::string(16, '\0');
    record += std::string("\x00\x00\x00\x00\x00\x40\x00\x00\x00\x00", 10);
    record += std::string(64, '\0');
    uint16_t crc = StoreCrc(record.substr(4));
    record += (char)(crc >> 8);
    record += (char)(crc & 0xFF);
    return record;
}

struct MigrateTest : ::testing::Test {
    std::unique_ptr<SandboxRoot> root{new SandboxRoot};

    /* A new, empty platform root in place of the current one. */
    void FreshRoot()
    {
        root.reset();
        root.reset(new SandboxRoot);
    }

    void SetUp() override
    {
        if (NetNamespace_Run(nullptr, [] { return 0; }) != 0)
            GTEST_SKIP() << NETNS_SKIP_MESSAGE;
    }
    std::string At(const std::string &platformPath) const { return root->Path(platformPath); }
    void Put(const std::string &platformPath, const std::string &data)
    {
        std::string path = At(platformPath);
        RunCommand("mkdir -p '" + path.substr(0, path.rfind('/')) + "'");
        WriteWholeFile(path, data);
    }
    bool Exists(const std::string &platformPath) const { return access(At(platformPath).c_str(), F_OK) == 0; }
    std::string Read(const std::string &platformPath) const { return ReadWholeFile(At(platformPath)); }
    mode_t Mode(const std::string &platformPath) const
    {
        struct stat status;
        return lstat(At(platformPath).c_str(), &status) == 0 ? status.st_mode : 0;
    }
    /* Names in a folder that end in ".part". */
    std::string Leftovers() const { return RunCommand("find '" + root->dir.path + "' -name '*.part'"); }

    /* One start's migration, in a namespace whose eth0 has the MAC (no eth0
     * for nullptr); files larger than fileLimit cannot be written. The log
     * lines it wrote. */
    std::vector<std::string> Run(const char *mac, rlim_t fileLimit = RLIM_INFINITY)
    {
        std::string logPath = root->dir.File("migrate.log");
        int status = NetNamespace_Run(mac, [&] {
            struct rlimit unlimited;
            getrlimit(RLIMIT_FSIZE, &unlimited);
            std::vector<std::string> lines;
            {
                LogCapture log;
                if (fileLimit != RLIM_INFINITY) {
                    signal(SIGXFSZ, SIG_IGN);
                    struct rlimit limited = {fileLimit, unlimited.rlim_max};
                    setrlimit(RLIMIT_FSIZE, &limited);
                }
                if (Storage_Migrate_Run() != 0)
                    return 3;
                setrlimit(RLIMIT_FSIZE, &unlimited);
                lines = log.Texts();
            }
            std::string text;
            for (const std::string &line : lines)
                text += line + "\n";
            WriteWholeFile(logPath, text);
            return 0;
        });
        EXPECT_EQ(status, 0);
        std::vector<std::string> lines = SplitLines(ReadWholeFile(logPath));
        unlink(logPath.c_str());
        return lines;
    }
};

TEST(MigrateStoreCrc, MatchesTheFormatsCheckValue)
{
    EXPECT_EQ(StoreCrc("abc"), 0x5808);
    EXPECT_EQ(OwnerStore(1).size(), 108u);
}

TEST_F(MigrateTest, FirstStartTakesTheCardsIdentityWithMode0600AndNeverAgain)
{
    Put("/mnt/Vexa/" + ID + ".key", std::string(32, 'k'));
    Put("/mnt/Vexa/certs/" + ID + ".private", "private record");
    Put("/mnt/Vexa/certs/" + ID + ".public", "public record");
    Put("/mnt/Vexa/certs/ca.public", "ca record");
    Put("/mnt/Vexa/certs/.hidden", "not copied");
    Put("/mnt/Vexa/certs/sub/inner", "folders are not files");
    Put("/mnt/Vexa/owner.trust", OwnerStore(5));
    Put("/mnt/Vexa/owner.trust.bak", OwnerStore(4));

    std::vector<std::string> log = Run(MAC);
    EXPECT_EQ(log, std::vector<std::string>{});
    struct Copy {
        const char *flash;
        std::string content;
    };
    const Copy copies[] = {
        {"/etc/wrap.key", std::string(32, 'k')},
        {"/etc/vexa/certs/a3d1e733-0000-0000-0000-021122334455.private", "private record"},
        {"/etc/vexa/certs/a3d1e733-0000-0000-0000-021122334455.public", "public record"},
        {"/etc/vexa/certs/ca.public", "ca record"},
        {"/etc/vexa/owner.trust", OwnerStore(5)},
        {"/etc/vexa/owner.trust.bak", OwnerStore(4)},
    };
    for (const Copy &c : copies) {
        EXPECT_EQ(Read(c.flash), c.content) << c.flash;
        EXPECT_EQ(Mode(c.flash), (mode_t)(S_IFREG | 0600)) << c.flash;
    }
    EXPECT_FALSE(Exists("/etc/vexa/certs/.hidden"));
    EXPECT_FALSE(Exists("/etc/vexa/certs/sub"));
    EXPECT_FALSE(Exists("/etc/vexa/owner.trust.tmp"));
    EXPECT_EQ(Leftovers(), "");
    EXPECT_TRUE(Exists(STORAGE_MIGRATE_MARKER));
    EXPECT_EQ(Read("/etc/sysupgrade.conf"), "/etc/vexa/\n/etc/wrap.key\n");
    EXPECT_EQ(Read("/mnt/Vexa/owner.trust"), OwnerStore(5)) << "the card copy stays";

    /* A factory reset removed the flash's backup store and wrap key; the
     * card still has the old owner's files. They are not taken back. */
    ASSERT_EQ(unlink(At("/etc/vexa/owner.trust.bak").c_str()), 0);
    ASSERT_EQ(unlink(At("/etc/wrap.key").c_str()), 0);
    Put("/mnt/Vexa/owner.trust.tmp", OwnerStore(9));
    EXPECT_EQ(Run(MAC), std::vector<std::string>{});
    EXPECT_FALSE(Exists("/etc/vexa/owner.trust.bak"));
    EXPECT_FALSE(Exists("/etc/vexa/owner.trust.tmp"));
    EXPECT_FALSE(Exists("/etc/wrap.key"));
    EXPECT_EQ(Read("/etc/sysupgrade.conf"), "/etc/vexa/\n/etc/wrap.key\n") << "the list is still kept";
}

TEST_F(MigrateTest, FlashCopiesWinAndTheDevicePrivateKeyStopsTheCertificates)
{
    Put("/etc/vexa/owner.trust", OwnerStore(1));
    Put("/etc/vexa/certs/" + ID + ".private", "on flash");
    Put("/mnt/Vexa/owner.trust", OwnerStore(7));
    Put("/mnt/Vexa/certs/" + ID + ".public", "card public");
    Put("/mnt/Vexa/certs/ca.public", "card ca");
    Put("/mnt/Vexa/" + ID + ".key", "wrap");
    Run(MAC);
    EXPECT_EQ(Read("/etc/vexa/owner.trust"), OwnerStore(1));
    EXPECT_FALSE(Exists("/etc/vexa/certs/" + ID + ".public"));
    EXPECT_FALSE(Exists("/etc/vexa/certs/ca.public"));
    EXPECT_EQ(Read("/etc/wrap.key"), "wrap");
    EXPECT_TRUE(Exists(STORAGE_MIGRATE_MARKER));
}

TEST_F(MigrateTest, WithoutAMacTheOwnerStoreMovesAndALaterStartFinishes)
{
    Put("/mnt/Vexa/" + ID + ".key", "wrap");
    Put("/mnt/Vexa/certs/ca.public", "card ca");
    Put("/mnt/Vexa/owner.trust", OwnerStore(3));
    std::vector<std::string> log = Run(nullptr);
    EXPECT_EQ(log, std::vector<std::string>{
                       "Storage: migrate: no MAC on eth0 — skipping the uuid-named files (wrap key, cert check)"});
    EXPECT_EQ(Read("/etc/vexa/owner.trust"), OwnerStore(3));
    EXPECT_FALSE(Exists("/etc/wrap.key"));
    EXPECT_FALSE(Exists("/etc/vexa/certs/ca.public"));
    EXPECT_EQ(Read("/etc/sysupgrade.conf"), "/etc/vexa/\n/etc/wrap.key\n");
    EXPECT_FALSE(Exists(STORAGE_MIGRATE_MARKER)) << "the uuid-named files are still to come";

    Run(MAC);
    EXPECT_EQ(Read("/etc/wrap.key"), "wrap");
    EXPECT_EQ(Read("/etc/vexa/certs/ca.public"), "card ca");
    EXPECT_TRUE(Exists(STORAGE_MIGRATE_MARKER));
}

struct StoreCase {
    const char *name;
    std::string bytes;
};

TEST_F(MigrateTest, OwnerStoresAreAdoptedOnlyWhenMagicAndChecksumHold)
{
    std::string badMagic = OwnerStore(2);
    badMagic[3] = '2';
    std::string badCrc = OwnerStore(2);
    badCrc[20] ^= 1;
    std::string tooLong = "OTR1" + std::string(16379, 'x');
    uint16_t crc = StoreCrc(tooLong.substr(4));
    tooLong += (char)(crc >> 8);
    tooLong += (char)(crc & 0xFF);
    const StoreCase cases[] = {
        {"magic", badMagic},
        {"checksum", badCrc},
        {"41 bytes", OwnerStore(2).substr(0, 41)},
        {"16385 bytes", tooLong},
        {"empty", ""},
    };
    for (const StoreCase &c : cases) {
        FreshRoot();
        Put("/mnt/Vexa/owner.trust", c.bytes);
        Put("/mnt/Vexa/owner.trust.bak", OwnerStore(2));
        std::vector<std::string> log = Run(MAC);
        EXPECT_EQ(log, std::vector<std::string>{
                           "Storage: migrate: /mnt/Vexa/owner.trust is not a valid owner store, not copied"})
            << c.name;
        EXPECT_FALSE(Exists("/etc/vexa/owner.trust")) << c.name;
        EXPECT_EQ(Read("/etc/vexa/owner.trust.bak"), OwnerStore(2)) << c.name;
        EXPECT_TRUE(Exists(STORAGE_MIGRATE_MARKER)) << c.name << ": a damaged store is not retried";
    }
}

/* The flash refuses to hold more than 1500 bytes of a file: the copy fails
 * while writing, nothing is left at the destination, and the next start
 * tries again. */
TEST_F(MigrateTest, FailedCopyLeavesNoDestinationAndIsRetried)
{
    std::string big(3000, 'c');
    Put("/mnt/Vexa/certs/ca.public", big);
    Put("/mnt/Vexa/owner.trust", OwnerStore(6));
    std::vector<std::string> log = Run(MAC, 1500);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Storage: migrate: write /etc/vexa/certs/ca.public failed errno=27",
                       "Storage: migrate: copy /mnt/Vexa/certs/ca.public -> /etc/vexa/certs/ca.public FAILED (SD copy "
                       "left in place, will retry next start)"}));
    EXPECT_FALSE(Exists("/etc/vexa/certs/ca.public"));
    EXPECT_EQ(Leftovers(), "");
    EXPECT_EQ(Read("/mnt/Vexa/certs/ca.public"), big);
    EXPECT_EQ(Read("/etc/vexa/owner.trust"), OwnerStore(6)) << "the other files still move";
    EXPECT_FALSE(Exists(STORAGE_MIGRATE_MARKER));

    EXPECT_EQ(Run(MAC), std::vector<std::string>{});
    EXPECT_EQ(Read("/etc/vexa/certs/ca.public"), big);
    EXPECT_TRUE(Exists(STORAGE_MIGRATE_MARKER));
}

/* Something planted at a destination name (a link pointing elsewhere) is
 * replaced by the copy, never written through. */
TEST_F(MigrateTest, LinkAtTheDestinationIsReplacedNotFollowed)
{
    Put("/mnt/Vexa/owner.trust.tmp", OwnerStore(8));
    Put("/etc/vexa/keep", "");
    ASSERT_EQ(symlink(At("/victim").c_str(), At("/etc/vexa/owner.trust.tmp").c_str()), 0);
    Run(MAC);
    EXPECT_FALSE(Exists("/victim"));
    EXPECT_EQ(Mode("/etc/vexa/owner.trust.tmp"), (mode_t)(S_IFREG | 0600));
    EXPECT_EQ(Read("/etc/vexa/owner.trust.tmp"), OwnerStore(8));
}

TEST_F(MigrateTest, UnwritableFlashSkipsTheFilesAndLogsWhy)
{
    Put("/etc", "a file where the folder should be");
    Put("/mnt/Vexa/owner.trust", OwnerStore(1));
    std::vector<std::string> log = Run(MAC);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Storage: migrate: cannot create /etc/vexa/certs — flash not writable? Skipping file migration"),
              log.end());
    EXPECT_EQ(Read("/etc"), "a file where the folder should be");
}

struct ConfCase {
    const char *name;
    const char *before;         /* nullptr: no file */
    std::string after;
};

TEST(MigrateUpgradeList, LinesAreEnsuredOnceWithTheirOwnLineFeed)
{
    /* 512 characters, then the wanted text: a reader that cuts lines at
     * its buffer would see "/etc/vexa/" alone. */
    std::string longLine = std::string(512, 'x') + "/etc/vexa/\n";
    const ConfCase cases[] = {
        {"missing", nullptr, "/etc/vexa/\n/etc/wrap.key\n"},
        {"empty", "", "/etc/vexa/\n/etc/wrap.key\n"},
        {"last line without line feed", "/etc/config\n/root", "/etc/config\n/root\n/etc/vexa/\n/etc/wrap.key\n"},
        {"present with blanks", "  /etc/vexa/ \t\r\n", "  /etc/vexa/ \t\r\n/etc/wrap.key\n"},
        {"both present", "/etc/wrap.key\n\t/etc/vexa/", "/etc/wrap.key\n\t/etc/vexa/"},
        {"a longer path is another line", "/etc/vexa/certs\n", "/etc/vexa/certs\n/etc/vexa/\n/etc/wrap.key\n"},
        {"a piece of an over-long line is no line", longLine.c_str(),
         longLine + "/etc/vexa/\n/etc/wrap.key\n"},
    };
    for (const ConfCase &c : cases) {
        SandboxRoot root;
        ASSERT_EQ(mkdir(root.Path("/etc").c_str(), 0755), 0);
        if (c.before)
            WriteWholeFile(root.Path("/etc/sysupgrade.conf"), c.before);
        EXPECT_EQ(Migrate_EnsureConfLine("/etc/vexa/"), 0) << c.name;
        EXPECT_EQ(Migrate_EnsureConfLine("/etc/wrap.key"), 0) << c.name;
        EXPECT_EQ(ReadWholeFile(root.Path("/etc/sysupgrade.conf")), c.after) << c.name;
    }
    SandboxRoot noFolder;
    LogCapture log;
    EXPECT_EQ(Migrate_EnsureConfLine("/etc/vexa/"), -1);
    EXPECT_TRUE(log.Contains(NLOG_LEVEL_ERR, "Storage", "migrate: open /etc/sysupgrade.conf for append failed errno="));
}

} // namespace
