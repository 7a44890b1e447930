/* What every test shares: a clock it drives by hand and a temporary folder
 * of its own. Tests run in parallel, so nothing here uses a fixed path. */
#pragma once

#include <stdint.h>
#include <sys/types.h>
#include <string>
#include <vector>

/* Installs itself as the clock backend on construction and puts the
 * previous backend back on destruction. Outside a TestClock, test programs
 * read the host's clocks but can never set them. SetTime (settimeofday)
 * moves only the fake wall clock; Sleep advances nothing and only counts. */
struct TestClock {
    TestClock(uint64_t wallMs = 1700000000000ULL, uint64_t monoMs = 1000000ULL);
    ~TestClock();

    void Advance(uint64_t ms) { wall += ms; mono += ms; }
    void SetWall(uint64_t ms) { wall = ms; }
    void SetMono(uint64_t ms) { mono = ms; }

    uint64_t wall;
    uint64_t mono;
    uint64_t cpu = 0;        /* what CLOCK_PROCESS_CPUTIME_ID reads, in ns */
    int setTimeCalls = 0;
    int failSetTime = 0;     /* settimeofday fails with EPERM while set */
    uint64_t sleptMicros = 0;
    int sleeps = 0;
};

/* A fresh folder under $TMPDIR, removed with everything in it at the end. */
struct TempDir {
    TempDir();
    ~TempDir();
    std::string File(const std::string &name) const { return path + "/" + name; }
    std::string path;
};

/* A fresh folder that is the working directory for its lifetime: the
 * controller's relative paths ("sensors", "apps", "TS") land in it. */
struct InTempDir {
    InTempDir();
    ~InTempDir();
    TempDir dir;
    std::string previous;
};

/* Sets VEXA_ROOT to a temporary folder for its lifetime. */
struct SandboxRoot {
    SandboxRoot();
    ~SandboxRoot();
    std::string Path(const std::string &platformPath) const { return dir.path + platformPath; }
    TempDir dir;
    std::string previous;
    bool hadPrevious;
};

/* Whole-file helpers for checking what the code under test wrote. */
std::string ReadWholeFile(const std::string &path);
void WriteWholeFile(const std::string &path, const std::string &data);

/* The emulator this test program runs under, or NULL on the build machine.
 * The board build runs every test under qemu-user, which names itself in
 * VEXA_EMULATOR; a test that needs what user-mode emulation lacks skips
 * itself when this is set. */
const char *Emulator();
#define SKIP_NO_SUBREAPER "user-mode emulation (qemu-user) offers no PR_SET_CHILD_SUBREAPER, " \
    "which the test needs to stay the parent of the daemon's detached processes"

/* execv, through the emulator when there is one: an emulated program cannot
 * start another program built for the board by itself. argv[0] is what the
 * started program sees as its name. Returns only on failure. */
int ExecProgram(const char *path, char *const argv[]);

/* The program file the kernel is running for this process: the test
 * program, or the emulator that runs it. Nobody, root included, can open it
 * for writing while it runs (ETXTBSY). Empty when it cannot be read. */
std::string RunningProgramFile();

/* Runs a shell command and returns its standard output (for oracles such
 * as openssl and Debian's /usr/bin/python3); exitStatus gets the status. */
std::string RunCommand(const std::string &cmd, int *exitStatus = nullptr);

/* The lines of a text, without their line feeds; no line after a final one. */
std::vector<std::string> SplitLines(const std::string &text);

/* One process as /proc/<pid>/stat shows it. */
struct ProcessStat {
    pid_t pid;
    char state;             /* "R", "S", ...; "Z" and "X" have ended */
    pid_t parent;
    pid_t group;            /* its process group */
};

/* Every process the kernel lists at this moment. */
std::vector<ProcessStat> ListProcesses();
