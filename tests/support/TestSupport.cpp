/*
 * Gives tests a clock they control, throwaway folders, and helpers for files and child programs. A
 * guard installed at static initialization blocks clock setting; a TestClock swaps in its own
 * hooks and puts the earlier ones back when it ends. The hooks take no context, so they find the
 * live TestClock through s_Clock. The folder classes change process-wide state (working directory,
 * VEXA_ROOT) and restore it in their destructors, so they must end in reverse order of creation.
 */
#include "TestSupport.h"

#include "Platform/Platform.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Null outside a TestClock's lifetime. This and s_SavedClock are single slots, so only one
// TestClock may live at a time.
static TestClock *s_Clock;

/* CI runs as root, where settimeofday would succeed: outside a TestClock a
 * test program may never step the host's clock, whatever the code under
 * test asks for. */
static int TestSupport_RefuseHostClock(const struct timeval *)
{
    errno = EPERM;
    return -1;
}

static struct TestSupportGuard {
    TestSupportGuard() { g_PlatformClock.SetTime = TestSupport_RefuseHostClock; }
} s_Guard;

static PlatformClock s_SavedClock;

static int TestClock_GetTime(clockid_t clock, struct timespec *ts)
{
    // wall and mono count milliseconds, cpu nanoseconds; v is always nanoseconds. A wall of 1500
    // gives 1500000000, so 1 s and 500000000 ns. Any clock id not named here reads mono.
    uint64_t v;
    if (clock == CLOCK_REALTIME)
        v = s_Clock->wall * 1000000ULL;
    else if (clock == CLOCK_PROCESS_CPUTIME_ID)
        v = s_Clock->cpu;
    else
        v = s_Clock->mono * 1000000ULL;
    ts->tv_sec = (time_t)(v / 1000000000ULL);
    ts->tv_nsec = (long)(v % 1000000000ULL);
    return 0;
}

static int TestClock_SetTime(const struct timeval *tv)
{
    // Counted before the failure check, so refused attempts count too.
    s_Clock->setTimeCalls++;
    if (s_Clock->failSetTime) {
        errno = EPERM;
        return -1;
    }
    // Microseconds below a full millisecond are dropped: 2 s and 1999 us set wall to 2001.
    s_Clock->wall = (uint64_t)tv->tv_sec * 1000ULL + (uint64_t)tv->tv_usec / 1000ULL;
    return 0;
}

// Returns at once and moves no clock: a loop waiting for time to pass ends only if the test
// advances wall or mono.
static void TestClock_Sleep(uint32_t micros)
{
    s_Clock->sleptMicros += micros;
    s_Clock->sleeps++;
}

TestClock::TestClock(uint64_t wallMs, uint64_t monoMs) : wall(wallMs), mono(monoMs)
{
    s_Clock = this;
    s_SavedClock = g_PlatformClock;
    g_PlatformClock.GetTime = TestClock_GetTime;
    g_PlatformClock.SetTime = TestClock_SetTime;
    g_PlatformClock.Sleep = TestClock_Sleep;
}

TestClock::~TestClock()
{
    // Also brings back the guard's refusal to set the host's clock.
    g_PlatformClock = s_SavedClock;
    s_Clock = nullptr;
}

InTempDir::InTempDir()
{
    char *cwd = getcwd(NULL, 0);
    previous = cwd ? cwd : ".";
    free(cwd);
    if (chdir(dir.path.c_str()) != 0)
        ADD_FAILURE() << "cannot enter " << dir.path;
}

InTempDir::~InTempDir()
{
    // Runs before the members are destroyed, so the process has left the folder by the time dir
    // goes.
    if (chdir(previous.c_str()) != 0)
        ADD_FAILURE() << "cannot return to " << previous;
}

TempDir::TempDir()
{
    const char *base = getenv("TMPDIR");
    std::string templ = std::string(base && base[0] ? base : "/tmp") + "/vexa-test-XXXXXX";
    char buf[512];
    snprintf(buf, sizeof(buf), "%s", templ.c_str());
    // mkdtemp fills in the X's in place, hence the writable buffer. A TMPDIR too long for it loses
    // the X's, and mkdtemp then fails.
    if (!mkdtemp(buf))
        abort();
    path = buf;
}

static int RemoveEntry(const char *p, const struct stat *, int, struct FTW *)
{
    return remove(p);
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder's contents before the folder, which remove needs empty; FTW_PHYS
    // removes symbolic links without following them.
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

SandboxRoot::SandboxRoot()
{
    const char *p = getenv("VEXA_ROOT");
    // Keeps an unset variable apart from an empty one. The value is copied because setenv may
    // invalidate getenv's pointer.
    hadPrevious = p != nullptr;
    if (p)
        previous = p;
    setenv("VEXA_ROOT", dir.path.c_str(), 1);
}

SandboxRoot::~SandboxRoot()
{
    if (hadPrevious)
        setenv("VEXA_ROOT", previous.c_str(), 1);
    else
        unsetenv("VEXA_ROOT");
}

// A file that cannot be opened reads as empty. Reading to the end, not by size, also suits /proc
// files, which report size 0.
std::string ReadWholeFile(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

void WriteWholeFile(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

const char *Emulator()
{
    const char *emulator = getenv("VEXA_EMULATOR");
    return emulator && *emulator ? emulator : nullptr;
}

// Returns only on failure, as execv does. Under an emulator, argv {"a", "b"} becomes emulator -0 a
// path b, so the program still sees its own argv[0]. argv must hold at least one entry.
int ExecProgram(const char *path, char *const argv[])
{
    const char *emulator = Emulator();
    if (!emulator)
        return execv(path, argv);
    std::vector<char *> args = {(char *)emulator, (char *)"-0", argv[0], (char *)path};
    for (char *const *a = argv + 1; *a; a++)
        args.push_back(*a);
    args.push_back(nullptr);
    return execv(emulator, args.data());
}

std::string RunningProgramFile()
{
    if (Emulator())
        return Emulator();
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0)
        return "";
    // readlink adds no terminator, so the length is passed explicitly.
    return std::string(path, (size_t)n);
}

std::string RunCommand(const std::string &cmd, int *exitStatus)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        if (exitStatus)
            *exitStatus = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (exitStatus)
        *exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// A final newline adds no empty line, but inner ones count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::vector<ProcessStat> ListProcesses()
{
    std::vector<ProcessStat> processes;
    DIR *proc = opendir("/proc");
    if (!proc)
        return processes;
    while (struct dirent *entry = readdir(proc)) {
        pid_t pid = (pid_t)atoi(entry->d_name);
        // atoi gives 0 for names that are not numbers, such as "self".
        if (pid <= 0)
            continue;
        std::string stat = ReadWholeFile("/proc/" + std::string(entry->d_name) + "/stat");
        size_t close = stat.rfind(')');    /* the name may hold spaces and parentheses */
        // A process may exit after readdir listed it; its stat then reads as empty and it is
        // skipped.
        if (close == std::string::npos)
            continue;
        ProcessStat p = {pid, 0, 0, 0};
        int parent = 0, group = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d %d", &p.state, &parent, &group) != 3)
            continue;
        p.parent = (pid_t)parent;
        p.group = (pid_t)group;
        processes.push_back(p);
    }
    closedir(proc);
    return processes;
}
