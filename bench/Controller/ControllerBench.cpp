/* The whole controller at rest: the Release program with every service it
 * starts, against the stand-ins "make run" uses (the cloud router and the
 * auth server on loopback, the I/O board and the panel bridge on ptys where
 * the program looks for "/dev/ttyUSB4" and "/dev/ttyUSB3", the status LEDs
 * and the button in a sysfs stand-in under VEXA_ROOT). Measured once on a
 * terminal (standard input a pty, so the loop reads keys) and once off one
 * (standard input /dev/null, the log into a file):
 *  - start to ready: from the start until the router has answered its
 *    heartbeat, the board has been synced and the panel is on (and the auth
 *    session is encrypted, with a build that trusts the auth server);
 *  - once settled, over one window: wake-ups a second (voluntary context
 *    switches) and CPU of the program and everything it started, its resident and
 *    proportional memory;
 * beside, in the same window, a loop that sleeps 20 ms and, when Debian's
 * mosquitto is installed, an idle mosquitto broker (whose start to
 * accepting stands beside start to ready).
 *
 * Everything runs in a network namespace of the benchmark's own, with a
 * dummy "eth0" for the program's MAC, so nothing it does reaches the LAN,
 * and the program runs without the right to set the clock.
 *
 * VEXA_BENCH_PROGRAM runs another build of the program (one that carries a
 * master record), VEXA_BENCH_MASTER_KEY hands the auth server that master
 * key's PEM; --settle=S and --window=S set the seconds (5 and 10). */
#include "BenchSupport.h"
#include "Peers.h"
#include "SystemSupport.h"
#include "TestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

static const char *const kChannels =
    R"([{"type": 3, "direction": 2, "name": "DO1"}, {"type": 2, "direction": 1, "name": "DI1"}])";
static const int kReadyPatienceMs = 60000;
static int s_SettleSeconds = 5, s_WindowSeconds = 10;

static double NowSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* What a process tree costs, summed over the root and its descendants. */
struct Usage {
    double cpuSeconds = 0;      /* on a CPU, from schedstat */
    double switches = 0;        /* voluntary: each one a sleep that ends in a wake-up (being preempted is none) */
    double rssKb = 0, pssKb = 0;
    std::map<std::string, double> switchesByName;     /* by process name, to show who wakes */
};

static std::string FileText(const std::string &path)
{
    return ReadWholeFile(path);
}

static double StatusField(const std::string &text, const char *name)
{
    size_t at = text.find(std::string("\n") + name);
    if (at == std::string::npos && text.rfind(name, 0) == 0)
        at = 0;
    else if (at == std::string::npos)
        return 0;
    return atof(text.c_str() + text.find(':', at) + 1);
}

static void Usage_AddProcess(Usage *usage, pid_t pid)
{
    std::string base = "/proc/" + std::to_string(pid);
    std::string name = FileText(base + "/comm");
    name = name.substr(0, name.find('\n'));
    double switches = usage->switches;
    DIR *tasks = opendir((base + "/task").c_str());
    for (struct dirent *entry; tasks && (entry = readdir(tasks));) {
        if (entry->d_name[0] == '.')
            continue;
        std::string task = base + "/task/" + entry->d_name;
        usage->cpuSeconds += atof(FileText(task + "/schedstat").c_str()) / 1e9;
        std::string status = FileText(task + "/status");
        usage->switches += StatusField(status, "voluntary_ctxt_switches");
    }
    if (tasks)
        closedir(tasks);
    usage->switchesByName[name] += usage->switches - switches;
    usage->rssKb += StatusField(FileText(base + "/status"), "VmRSS");
    usage->pssKb += StatusField(FileText(base + "/smaps_rollup"), "Pss");
}

static Usage Usage_Read(pid_t root)
{
    std::vector<ProcessStat> all = ListProcesses();
    std::set<pid_t> tree = {root};
    for (size_t grown = 1; grown;) {
        grown = 0;
        for (const ProcessStat &p : all)
            if (tree.count(p.parent) && !tree.count(p.pid) && p.state != 'Z' && p.state != 'X')
                grown += tree.insert(p.pid).second;
    }
    Usage usage;
    for (pid_t pid : tree)
        Usage_AddProcess(&usage, pid);
    return usage;
}

/* A peer whose output is kept as it comes, so that it never stalls on a
 * full pipe and its lines can be looked for. */
struct KeptOutput {
    PeerProcess *process;
    std::string text;

    void Take()
    {
        char buffer[4096];
        ssize_t got;
        struct pollfd p = {process->out, POLLIN, 0};
        while (process->out >= 0 && poll(&p, 1, 0) == 1 && (got = read(process->out, buffer, sizeof buffer)) > 0)
            text.append(buffer, (size_t)got);
    }
    bool Has(const std::string &what) { return Take(), text.find(what) != std::string::npos; }
};

/* The stand-ins of one run. */
struct StandIns {
    TempDir dir;
    std::string work = dir.File("work"), root = dir.File("root");
    PeerProcess router, auth;
    KeptOutput routerOut{&router, ""}, authOut{&auth, ""};
    ControlledPeer board, panel;
    int port = 0;
    bool trusted = false;       /* the auth server signs with a master key the program trusts */

    bool Gpio()
    {
        std::string folder = root + "/sys/class/gpio";
        for (const std::string &d : {root, root + "/sys", root + "/sys/class", folder, root + "/dev"})
            mkdir(d.c_str(), 0755);
        WriteWholeFile(folder + "/export", "");
        for (int gpio : {22, 18, 23, 24}) {
            std::string line = folder + "/gpio" + std::to_string(gpio);
            mkdir(line.c_str(), 0755);
            WriteWholeFile(line + "/direction", "in");
            WriteWholeFile(line + "/active_low", "0");
            WriteWholeFile(line + "/value", "0");
        }
        return mkdir(work.c_str(), 0755) == 0;
    }
    bool Cloud()
    {
        std::string peers = std::string(VEXA_SOURCE_DIR) + "/tests/peers/";
        if (!router.Start({"/usr/bin/python3", peers + "cloud_router.py", "--port", "0"}))
            return false;
        std::string line = router.WaitForLine("port ", 10000);
        port = line.empty() ? 0 : atoi(line.c_str() + 5);
        std::vector<std::string> args = {"/usr/bin/python3", peers + "auth_server.py", "--router-port",
                                         std::to_string(port)};
        const char *master = getenv("VEXA_BENCH_MASTER_KEY");
        trusted = master && master[0];
        if (trusted) {
            args.push_back("--master-key");
            args.push_back(master);
        }
        return port > 0 && auth.Start(args) && !auth.WaitForLine("ready", 10000).empty();
    }
    bool Serial()
    {
        return board.Start("io_board.py", dir.File("board.sock"), {"--real-clock", "--channels", kChannels}) &&
               panel.Start("panel_bridge.py", dir.File("panel.sock")) &&
               symlink(board.pty.c_str(), (root + "/dev/ttyUSB4").c_str()) == 0 &&
               symlink(panel.pty.c_str(), (root + "/dev/ttyUSB3").c_str()) == 0;
    }
    bool Start() { return Gpio() && Cloud() && Serial(); }

    /* The first step of being ready that has not come yet; "" when all have. */
    std::string Missing()
    {
        if (!routerOut.Has("\nheartbeat "))
            return "the router has seen no heartbeat";
        std::string stats = board.Command("stats");
        if (stats.find("\"Peripheral\": 2") == std::string::npos || stats.find("\"bad\": 0") == std::string::npos)
            return "the I/O board is not synced";
        if (panel.Command("stats").find("display=on") == std::string::npos)
            return "the panel is not on";
        if (trusted && !authOut.Has("encrypt ok "))
            return "the auth session is not encrypted";
        authOut.Take();
        return "";
    }
};

/* The program, as a user starts it on a terminal or a service manager
 * does without one. */
struct Program {
    pid_t pid = -1;
    int terminal = -1;      /* the pty master on a terminal */
    std::string log;

    bool Start(StandIns &peers, bool onTerminal)
    {
        const char *other = getenv("VEXA_BENCH_PROGRAM");
        std::string program = other && other[0] ? other : VEXA_CONTROLLER_PROGRAM;
        int slave = -1;
        if (onTerminal && openpty(&terminal, &slave, nullptr, nullptr, nullptr) != 0)
            return false;
        std::string logPath = peers.dir.File("program.log");
        pid = fork();
        if (pid == 0)
            Exec(peers, program, slave, logPath);
        if (slave >= 0)
            close(slave);
        if (terminal >= 0)
            fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
        return pid > 0;
    }
    [[noreturn]] void Exec(StandIns &peers, const std::string &program, int slave, const std::string &logPath)
    {
        setsid();
        if (slave >= 0) {
            ioctl(slave, TIOCSCTTY, 0);
            dup2(slave, 0);
            dup2(slave, 1);
        } else {
            dup2(open("/dev/null", O_RDONLY), 0);
            dup2(open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        }
        dup2(1, 2);
        for (int fd = 3; fd < 1024; fd++)
            close(fd);
        if (chdir(peers.work.c_str()) != 0 || systemtest::DropClockRight() != 0)
            _exit(126);
        setenv("VEXA_ROOT", peers.root.c_str(), 1);
        std::string port = "rp-router-port=" + std::to_string(peers.port);
        char *argv[] = {(char *)program.c_str(), (char *)"rp-router=127.0.0.1", (char *)port.c_str(), nullptr};
        ExecProgram(argv[0], argv);     /* under the board's emulator when this runs under it */
        _exit(127);
    }
    /* Keeps the terminal read, as a user's terminal would. */
    void Take()
    {
        char buffer[4096];
        ssize_t got;
        while (terminal >= 0 && (got = read(terminal, buffer, sizeof buffer)) > 0)
            log.append(buffer, (size_t)got);
    }
    bool Running() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
    /* Waits ms while reading the terminal. */
    void Idle(double seconds)
    {
        double end = NowSeconds() + seconds;
        while (NowSeconds() < end) {
            Take();
            usleep(50000);
        }
    }
    void Stop()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
                Idle(0.05);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
        if (terminal >= 0)
            close(terminal);
        terminal = -1;
    }
    ~Program() { Stop(); }
};

/* The anchors: a loop that sleeps 20 ms, and mosquitto idle. */
static pid_t StartSleepLoop()
{
    pid_t pid = fork();
    if (pid == 0) {
        struct timespec pause = {0, 20 * 1000 * 1000};
        for (;;)
            nanosleep(&pause, nullptr);
    }
    return pid;
}

static bool Accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, (struct sockaddr *)&to, sizeof to) == 0;
    close(fd);
    return ok;
}

/* Seconds from its start until it accepts a connection; -1 not installed
 * or it never did. */
static double StartMosquitto(const TempDir &dir, PeerProcess *broker)
{
    if (access("/usr/sbin/mosquitto", X_OK) != 0)
        return -1;
    int port = Peers_FreePort(SOCK_STREAM);
    std::string config = dir.File("mosquitto.conf");
    WriteWholeFile(config, "listener " + std::to_string(port) +
                               " 127.0.0.1\nallow_anonymous true\npersistence false\nlog_dest none\n");
    double start = NowSeconds();
    if (!broker->Start({"/usr/sbin/mosquitto", "-c", config}))
        return -1;
    while (NowSeconds() - start < 10) {
        if (Accepts(port))
            return NowSeconds() - start;
        usleep(1000);
    }
    return -1;
}

struct Window {
    double seconds = 0;
    Usage before, after;
    double Cpu() const { return seconds > 0 ? 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds : 0; }
    double Wakeups() const { return seconds > 0 ? (after.switches - before.switches) / seconds : 0; }
};

struct Run {
    double ready = -1;
    Window program, loop, broker;
    std::string missing;
};

static bool WaitReady(StandIns &peers, Program &program, Run *run, double start)
{
    while (NowSeconds() - start < kReadyPatienceMs / 1000.0) {
        program.Take();
        if (!program.Running()) {
            run->missing = "the program ended";
            return false;
        }
        run->missing = peers.Missing();
        if (run->missing.empty()) {
            run->ready = NowSeconds() - start;
            return true;
        }
        program.Idle(0.05);
    }
    return false;
}

static void Measure(StandIns &peers, Program &program, pid_t loop, pid_t broker, Run *run)
{
    run->program.before = Usage_Read(program.pid);
    run->loop.before = Usage_Read(loop);
    if (broker > 0)
        run->broker.before = Usage_Read(broker);
    double start = NowSeconds();
    while (NowSeconds() - start < s_WindowSeconds) {
        program.Idle(0.5);
        peers.routerOut.Take();
        peers.authOut.Take();
    }
    double seconds = NowSeconds() - start;
    run->program.after = Usage_Read(program.pid);
    run->loop.after = Usage_Read(loop);
    if (broker > 0)
        run->broker.after = Usage_Read(broker);
    run->program.seconds = run->loop.seconds = seconds;
    run->broker.seconds = broker > 0 ? seconds : 0;
}

static bool RunOnce(bool onTerminal, pid_t loop, pid_t broker, Run *run)
{
    StandIns peers;
    if (!peers.Start()) {
        run->missing = "the stand-ins did not start";
        return false;
    }
    Program program;
    double start = NowSeconds();
    /* The program drains the panel's line when it opens it, whenever that
     * is: the bridge greets until the program answers. */
    if (!program.Start(peers, onTerminal) || peers.panel.Command("greet") != "ok" ||
        !WaitReady(peers, program, run, start)) {
        fprintf(stderr, "%s: not ready (%s); its output:\n%s%s\n", onTerminal ? "on a terminal" : "off a terminal",
                run->missing.c_str(), program.log.c_str(), ReadWholeFile(peers.dir.File("program.log")).c_str());
        return false;
    }
    program.Idle(s_SettleSeconds);
    Measure(peers, program, loop, broker, run);
    if (!program.Running()) {
        run->missing = "the program ended while measured";
        return false;
    }
    return true;
}

/* "what  ours N unit, anchor N unit, ours/anchor = R", with the
 * precision small figures need (an idle broker uses thousandths of a
 * percent of a core). */
static void PrintFigure(const char *where, const char *what, double ours, double theirs, const char *unit,
                        const char *anchor)
{
    std::string label = std::string(where) + ": " + what;
    printf("%-36s ours %10.3f %s, %s %10.3f %s, ours/%s = %.2f\n", label.c_str(), ours, unit, anchor, theirs, unit,
           anchor, theirs > 0 ? ours / theirs : 0);
}

static void PrintWhoWakes(const char *where, const Window &window)
{
    printf("%s: wake-ups a second by process:", where);
    for (const auto &entry : window.after.switchesByName) {
        auto before = window.before.switchesByName.find(entry.first);
        double start = before == window.before.switchesByName.end() ? 0 : before->second;
        printf(" %s %.1f", entry.first.c_str(), (entry.second - start) / window.seconds);
    }
    printf("\n");
}

static void PrintRun(const char *where, const Run &run, double brokerStart)
{
    bool broker = run.broker.seconds > 0;
    const Window &anchor = broker ? run.broker : run.loop;
    const char *name = broker ? "mosquitto" : "loop20ms";
    PrintFigure(where, "wake-ups", run.program.Wakeups(), anchor.Wakeups(), "/s", name);
    PrintFigure(where, "CPU", run.program.Cpu(), anchor.Cpu(), "% of a core", name);
    if (broker) {
        PrintFigure(where, "wake-ups", run.program.Wakeups(), run.loop.Wakeups(), "/s", "loop20ms");
        PrintFigure(where, "CPU", run.program.Cpu(), run.loop.Cpu(), "% of a core", "loop20ms");
    }
    PrintFigure(where, "resident", run.program.after.rssKb / 1024, anchor.after.rssKb / 1024, "MB", name);
    PrintFigure(where, "proportional", run.program.after.pssKb / 1024, anchor.after.pssKb / 1024, "MB", name);
    if (brokerStart > 0)
        PrintFigure(where, "start to ready", run.ready, brokerStart, "s", "mosquitto");
    else
        printf("%-36s ours %10.3f s (no mosquitto here to stand beside it)\n",
               (std::string(where) + ": start to ready").c_str(), run.ready);
    PrintWhoWakes(where, run.program);
}

static bool Figures(const Run &run)
{
    return run.ready > 0 && run.program.Wakeups() > 0 && run.program.Cpu() > 0 && run.program.after.rssKb > 0 &&
           run.loop.Wakeups() > 0;
}

static void ReadOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--settle=", 9) == 0)
            s_SettleSeconds = atoi(argv[i] + 9);
        else if (strncmp(argv[i], "--window=", 9) == 0)
            s_WindowSeconds = atoi(argv[i] + 9);
    }
    if (s_WindowSeconds < 1)
        s_WindowSeconds = 1;
}

static bool OwnNetwork()
{
    return NetNamespace_Enter() == 0 && system("ip link set lo up") == 0 && NetNamespace_AddEth0("02:11:22:33:44:55") == 0;
}

int main(int argc, char **argv)
{
    ReadOptions(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    if (!OwnNetwork()) {
        fprintf(stderr, "no network namespace of our own can be made here: the controller is not started\n");
        return 1;
    }
    TempDir anchors;
    pid_t loop = StartSleepLoop();
    PeerProcess broker;
    double brokerStart = StartMosquitto(anchors, &broker);
    pid_t brokerPid = brokerStart > 0 ? broker.pid : -1;
    if (brokerStart <= 0)
        printf("no mosquitto here: the loop sleeping 20 ms stands beside the program\n");
    Run terminal, detached;
    bool ok = RunOnce(true, loop, brokerPid, &terminal) && RunOnce(false, loop, brokerPid, &detached);
    kill(loop, SIGKILL);
    waitpid(loop, nullptr, 0);
    if (!ok || !Figures(terminal) || !Figures(detached)) {
        fprintf(stderr, "the controller was not measured: %s\n",
                !terminal.missing.empty() ? terminal.missing.c_str() : detached.missing.c_str());
        return 1;
    }
    printf("the whole controller at rest (settled %d s, measured over %d s each):\n", s_SettleSeconds,
           s_WindowSeconds);
    PrintRun("on a terminal", terminal, brokerStart);
    PrintRun("off a terminal", detached, brokerStart);
    return 0;
}
