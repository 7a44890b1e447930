/* Saves that the system refuses, by strace fault injection into the very
 * calls the store makes, and saves cut short by SIGKILL. */
#include "OwnerTrustTestSupport.h"

#include <random>
#include <signal.h>
#include <sys/wait.h>

using namespace ot;

namespace {

int Add(const Bytes &bytes)
{
    Record key(bytes);
    return OwnerTrust_AddOwner(key.record);
}

// Reads any environment variable, the operation name as well as the directory. An unset one gives
// an empty string, since a std::string must not be built from null.
std::string Folder(const char *variable)
{
    const char *value = getenv(variable);
    return value ? value : "";
}

} // namespace

/* Run by FaultedSavesRollBack under strace: one change from the stored
 * state, its code and what RAM holds afterwards on standard output. */
TEST(OwnerTrustFault, DISABLED_Child)
{
    // The DISABLED_ prefix keeps this out of normal runs, where the directory is not set; the
    // parent enables it by flag and filter.
    std::string dir = Folder("OT_FAULT_DIR");
    ASSERT_FALSE(dir.empty());
    Bytes master = ReadBytes(dir + "/master");
    // No Trust object is built here, because the child has to work on the parent's stored state.
    // The master record and device ID are therefore set by hand, before the store is loaded.
    ComPublicKey_SetMasterRecord(master.data(), (uint32_t)master.size());
    ASSERT_EQ(1, ComID_Parse(DEVICE_ID, &g_VaruRori.deviceId));
    ASSERT_EQ(0, OwnerTrust_Initialize());
    std::string op = Folder("OT_FAULT_OP");
    // Stays 99 for an unknown operation, which matches none of the codes the parent expects.
    int code = 99;
    if (op == "add")
        code = Add(ReadBytes(dir + "/key"));
    else if (op == "remove")
        code = OwnerTrust_RemoveOwner(U(OWNER_A));
    else if (op == "rights")
        code = OwnerTrust_Rights_SetString((std::string(STRANGER) + "#LRWCD;").c_str());
    else if (op == "show") {
        printf("snapshot %s\n", Snapshot().c_str());
        return;
    }
    // The parent finds this line by its first word and reads four integers in this order, so both
    // format strings must change together.
    printf("result %d %d %d %d\n", code, OwnerTrust_OwnerCount(), OwnerTrust_GetState(), g_OwnerTrust.saveError);
}

TEST(OwnerTrustFault, FaultedSavesRollBackAndTheFilesAgreeWithRam)
{
    // Tries strace on a harmless command first; anything but exit code 0 skips the test.
    int probe = -1;
    RunCommand("strace -qq -o /dev/null true 2>/dev/null", &probe);
    if (probe != 0)
        GTEST_SKIP() << "strace cannot trace here (no ptrace under user-mode emulation)";
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    ASSERT_EQ(0, Add(OwnerCert(OWNER_A, 1)));
    WriteBytes(trust.place.scratch.File("master"), MasterRecord());
    WriteBytes(trust.place.scratch.File("key"), OwnerKey(OWNER_B, 2));
    // Every case is compared with these bytes, and each one starts from them because the case
    // before was rolled back.
    Bytes stored = ReadBytes(trust.Store());
    std::string tmp = trust.Store(".tmp"), primary = trust.Store();
    // The path picks the file whose calls strace touches, so faults miss the rest of the program.
    // A rename that names the primary could be the move to .bak or a later one; when=1 fails just
    // the first.
    struct Case {
        const char *name, *op, *path, *inject;
        int code;
    } cases[] = {
        {"fsync of the scratch file", "add", "tmp", "fsync:error=EIO", -8},
        {"scratch file cannot be created", "add", "tmp", "openat:error=EACCES", -8},
        {"primary cannot become .bak", "remove", "primary", "rename:error=EIO:when=1", -8},
        {"scratch cannot become the primary", "add", "tmp", "rename:error=EIO", -8},
        {"rights not stored", "rights", "tmp", "fsync:error=EIO", -3},
    };
    /* The child is this very test program; under user-mode emulation it is
     * run through the emulator, whose system calls strace then sees. */
    std::string self = Emulator() ? std::string(Emulator()) + " " + program_invocation_name
                                  : "/proc/" + std::to_string(getpid()) + "/exe";
    for (const Case &c : cases) {
        // Standard error is merged in, so a failed case can show everything the child and strace
        // said.
        std::string command = std::string("OT_FAULT_DIR=") + trust.place.scratch.path + " OT_FAULT_OP=" + c.op +
                              " strace -f -qq -o /dev/null -P " + (std::string(c.path) == "tmp" ? tmp : primary) +
                              " -e trace=openat,fsync,rename,renameat,renameat2 -e inject=" + c.inject + " " +
                              self + " --gtest_also_run_disabled_tests " +
                              "--gtest_filter=OwnerTrustFault.DISABLED_Child 2>&1";
        int status = -1;
        std::string out = RunCommand(command, &status);
        // The test framework prints its own lines before the result, so the position has to be
        // searched for.
        size_t at = out.find("result ");
        ASSERT_NE(std::string::npos, at) << c.name << "\n" << out;
        int code, count, state, saveError;
        ASSERT_EQ(4, sscanf(out.c_str() + at, "result %d %d %d %d", &code, &count, &state, &saveError)) << c.name;
        EXPECT_EQ(c.code, code) << c.name << "\n" << out;
        // One owner is right for both directions: a failed add must not leave two, nor a failed
        // removal none.
        EXPECT_EQ(1, count) << c.name;
        EXPECT_EQ(OWNERTRUST_STATE_OWNED, state) << c.name;
        EXPECT_EQ(0, saveError) << c.name << ": a rolled-back change leaves no retry";
        /* The files still hold exactly what RAM holds. */
        EXPECT_EQ(Hex(stored), Hex(ReadBytes(primary))) << c.name;
        EXPECT_FALSE(keyrecord::Exists(tmp)) << c.name;
        // The child changed nothing in this process's RAM, so the state is dropped and read back
        // to prove that the files load; loading must not alter the primary either.
        OwnerTrust_Dispose();
        ASSERT_EQ(0, OwnerTrust_Initialize()) << c.name;
        EXPECT_EQ(1, OwnerTrust_OwnerCount()) << c.name;
        EXPECT_EQ(Hex(stored), Hex(ReadBytes(primary))) << c.name;
    }
}

/* A writer killed at random moments of its saves always leaves the newest
 * record it finished (or a newer complete one) loadable. */
TEST(OwnerTrustFault, KilledWhileSavingTheNewestCompleteRecordLoads)
{
    Trust trust;
    ASSERT_EQ(0, OwnerTrust_Initialize());
    ASSERT_EQ(0, Add(OwnerCert(OWNER_A, 1)));
    // A fixed seed repeats the same delays on each run, though where a kill lands still depends on
    // timing.
    std::mt19937 random(2222);
    for (int round = 0; round < 12; round++) {
        // Stands as the newest known record if the child is killed before it reports a single
        // save.
        uint64_t start = g_OwnerTrust.sequence;
        int pipes[2];
        ASSERT_EQ(0, pipe(pipes));
        // Output still buffered would be copied into the child and could appear twice.
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            close(pipes[0]);
            // The counter makes each rights string different, 00000000-..., then 00000001-..., so
            // every save stores new content.
            for (uint32_t n = 0;; n++) {
                char rights[64];
                snprintf(rights, sizeof(rights), "%08x-0000-4000-8000-000000000000#LRWCD;", n);
                if (OwnerTrust_Rights_SetString(rights) != 0)
                    _exit(3);
                // Reported only after the save has returned. A write this small to a pipe is not
                // split, so the kill cannot leave half a number for the parent.
                uint64_t done = g_OwnerTrust.sequence;
                if (write(pipes[1], &done, sizeof(done)) != (ssize_t)sizeof(done))
                    _exit(4);
            }
        }
        // While the parent held this end open, the reading loop below would never see the end of
        // the pipe.
        close(pipes[1]);
        // Waits between 2 and just under 42 milliseconds.
        usleep(2000 + random() % 40000);
        kill(child, SIGKILL);
        int status;
        // Once the child has been reaped the files no longer change, so the load below sees a
        // settled state.
        waitpid(child, &status, 0);
        uint64_t acknowledged = start, value;
        while (read(pipes[0], &value, sizeof(value)) == (ssize_t)sizeof(value))
            acknowledged = value;
        close(pipes[0]);
        OwnerTrustStoreRecord record;
        uint8_t *buffer = nullptr;
        ASSERT_EQ(0, OwnerTrust_Store_Load(&record, &buffer)) << round;
        EXPECT_GE(record.sequence, acknowledged) << round;
        // The kill can fall between a completed save and its report. If 7 was the last number
        // reported, the store may hold 7 or 8, but neither 6 nor 9.
        EXPECT_LE(record.sequence, acknowledged + 1) << round;
        EXPECT_EQ(1, record.ownerCount) << round;
        OwnerTrust_Store_DisposeBuffer(&buffer);
        /* The parent goes on from what is on the flash now. */
        OwnerTrust_Dispose();
        // Also brings the sequence in RAM up to the stored one, which the next round takes as its
        // start.
        ASSERT_EQ(0, OwnerTrust_Initialize()) << round;
    }
}
