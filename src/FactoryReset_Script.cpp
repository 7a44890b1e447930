/* The factory reset's second half: a shell script that outlives the
 * controller. It is written into a fresh private folder (no fixed name in
 * the shared temp folder another user could plant first) and started in
 * its own session so that stopping the controller does not stop it. */
#include "FactoryReset.h"

#include "Libs/NLog/NLog.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const char *TAG = "FactoryReset";

static constexpr size_t SCRIPT_MAX = 8192;
static constexpr size_t QUOTED_MAX = 2 * FACTORYRESET_PATH_SIZE;
static constexpr int FD_LIMIT = 65536;

static char s_Shell[256] = "/bin/sh";
static char s_Folder[FACTORYRESET_PATH_SIZE];

/* Every step carries on past a failure, and the unit always reboots. */
static const char *const SCRIPT_BODY =
    "umask 077\n"
    "log() {\n"
    "    logger -t vexa-factory-reset \"$1\"\n"
    "    echo \"vexa-factory-reset: $1\" 2>/dev/null >>\"$CONSOLE\"\n"
    "}\n"
    "led() {\n"
    "    echo \"$1\" 2>/dev/null >\"$GPIO/gpio22/value\"\n"
    "}\n"
    "cd / || true\n"
    "echo 22 2>/dev/null >\"$GPIO/export\"\n"
    "echo out 2>/dev/null >\"$GPIO/gpio22/direction\"\n"
    "led 1\n"
    "\n"
    "KEEP=\"\"\n"
    "for p in etc/vexa etc/wrap.key etc/sysupgrade.conf usr/bin/UpdateSoftware usr/bin/UpdateOS; do\n"
    "    if [ -e \"$ROOT$p\" ]; then KEEP=\"${KEEP:+$KEEP }$p\"; fi\n"
    "done\n"
    "rm -f \"$ARCHIVE\"\n"
    "SAVED=0\n"
    "# shellcheck disable=SC2086 # the keep set is a list of names\n"
    "if [ -n \"$KEEP\" ] && tar -czf \"$ARCHIVE\" -C \"$ROOT\" $KEEP && [ -s \"$ARCHIVE\" ]; then\n"
    "    SAVED=1\n"
    "    log \"keep set saved ($KEEP)\"\n"
    "else\n"
    "    log \"keep set NOT saved, the OS overlay will not be reset\"\n"
    "    rm -f \"$ARCHIVE\"\n"
    "fi\n"
    "\n"
    "log \"stopping controller\"\n"
    "\"$INIT\" stop\n"
    "n=0\n"
    "while [ \"$n\" -lt 15 ] && pgrep VaruRori >/dev/null; do\n"
    "    sleep 1\n"
    "    n=$((n + 1))\n"
    "done\n"
    "PIDS=\"$(pgrep VaruRoriHealth) $(pgrep VexaController)\"\n"
    "# shellcheck disable=SC2086 # a list of process ids\n"
    "if [ -n \"${PIDS# }\" ]; then kill -9 $PIDS; fi\n"
    "\n"
    "sync\n"
    "fuser -km \"$CARD\"\n"
    "sleep 1\n"
    "if ! umount \"$CARD\"; then\n"
    "    sleep 2\n"
    "    if ! umount \"$CARD\"; then umount -l \"$CARD\"; fi\n"
    "fi\n"
    "sleep 1\n"
    "\n"
    "log \"formatting $DISK\"\n"
    "FORMATTED=0\n"
    "if OUT=$(mkfs.ext4 -F -L Vexa \"$DISK\" 2>&1); then\n"
    "    FORMATTED=1\n"
    "else\n"
    "    log \"mkfs: $OUT\"\n"
    "    sleep 3\n"
    "    if OUT=$(mkfs.ext4 -F -F -L Vexa \"$DISK\" 2>&1); then FORMATTED=1; fi\n"
    "fi\n"
    "if [ \"$FORMATTED\" = 1 ]; then\n"
    "    mkdir -p \"$CARD\"\n"
    "    mount -t ext4 \"$DISK\" \"$CARD\"\n"
    "    cp \"$BIN\" \"$CARD/VexaController\"\n"
    "    chmod 755 \"$CARD/VexaController\"\n"
    "    rm -rf \"$CARD/lost+found\"\n"
    "    sync\n"
    "    umount \"$CARD\"\n"
    "    log \"card formatted, shipped binary restored\"\n"
    "else\n"
    "    log \"mkfs failed: $OUT (the card is left as it is, firstRun.sh retries on the next boot)\"\n"
    "    led 0\n"
    "fi\n"
    "\n"
    "if [ \"$SAVED\" = 1 ]; then\n"
    "    log \"resetting the OS overlay\"\n"
    "    if jffs2reset -y; then\n"
    "        cp \"$ARCHIVE\" \"$OVERLAY/sysupgrade.tgz\"\n"
    "        sync\n"
    "        if [ -s \"$OVERLAY/sysupgrade.tgz\" ]; then\n"
    "            log \"overlay reset, keep set staged for the next boot\"\n"
    "        else\n"
    "            log \"keep set could NOT be staged, the identity will be lost\"\n"
    "        fi\n"
    "    else\n"
    "        log \"jffs2reset failed, OS settings are left as they are\"\n"
    "    fi\n"
    "fi\n"
    "\n"
    "log \"done, rebooting\"\n"
    "sync\n"
    "sleep 1\n"
    "reboot\n";

int FactoryReset_SetShell(const char *path)
{
    if (!path || !path[0] || strlen(path) >= sizeof(s_Shell))
        return -1;
    snprintf(s_Shell, sizeof(s_Shell), "%s", path);
    return 0;
}

const char *FactoryReset_ScriptFolder(void)
{
    return s_Folder;
}

/* The text in single quotes, each quote in it closed, escaped and reopened:
 * 0, -1 when it does not fit. */
static int FactoryReset_Quote(const char *text, char *out, size_t size)
{
    size_t at = 0;
    if (size < 3)
        return -1;
    out[at++] = '\'';
    for (const char *c = text; *c; c++) {
        const char *piece = *c == '\'' ? "'\\''" : nullptr;
        size_t length = piece ? 4 : 1;
        if (at + length + 2 > size)
            return -1;
        if (piece)
            memcpy(out + at, piece, length);
        else
            out[at] = *c;
        at += length;
    }
    out[at++] = '\'';
    out[at] = 0;
    return 0;
}

/* One "NAME='value'" line of the script's header: 0, -1 it does not fit. */
static int FactoryReset_Assign(char *out, size_t size, size_t *at, const char *name, const char *value)
{
    char quoted[QUOTED_MAX];
    if (!value[0] || FactoryReset_Quote(value, quoted, sizeof(quoted)) != 0)
        return -1;
    int n = snprintf(out + *at, size - *at, "%s=%s\n", name, quoted);
    if (n < 0 || (size_t)n >= size - *at)
        return -1;
    *at += (size_t)n;
    return 0;
}

static int FactoryReset_AssignPath(char *out, size_t size, size_t *at, const char *name, const char *path)
{
    char local[FACTORYRESET_PATH_SIZE];
    if (Platform_PathBuffer(path, local, sizeof(local)) != 0)
        return -1;
    return FactoryReset_Assign(out, size, at, name, local);
}

int FactoryReset_ScriptText(const char *folder, char *out, size_t size)
{
    char root[FACTORYRESET_PATH_SIZE], archive[FACTORYRESET_PATH_SIZE];
    if (!folder || !out || Platform_PathBuffer("/", root, sizeof(root) - 1) != 0)
        return -1;
    if (root[strlen(root) - 1] != '/')
        strcat(root, "/");
    int n = snprintf(archive, sizeof(archive), "%s/vexa-factory-keep.tgz", folder);
    if (n < 0 || (size_t)n >= sizeof(archive))
        return -1;
    size_t at = 0;
    n = snprintf(out, size, "#!/bin/sh\n# The unit's factory reset, after the controller has let go.\n");
    if (n < 0 || (size_t)n >= size)
        return -1;
    at = (size_t)n;
    if (FactoryReset_Assign(out, size, &at, "ROOT", root) || FactoryReset_Assign(out, size, &at, "ARCHIVE", archive) ||
        FactoryReset_AssignPath(out, size, &at, "CARD", "/mnt/Vexa") ||
        FactoryReset_AssignPath(out, size, &at, "DISK", "/dev/sda1") ||
        FactoryReset_AssignPath(out, size, &at, "OVERLAY", "/overlay") ||
        FactoryReset_AssignPath(out, size, &at, "GPIO", "/sys/class/gpio") ||
        FactoryReset_AssignPath(out, size, &at, "INIT", "/etc/init.d/VexaController") ||
        FactoryReset_AssignPath(out, size, &at, "BIN", "/usr/bin/VexaController") ||
        FactoryReset_AssignPath(out, size, &at, "CONSOLE", "/dev/console"))
        return -1;
    size_t body = strlen(SCRIPT_BODY);
    if (at + body + 1 > size)
        return -1;
    memcpy(out + at, SCRIPT_BODY, body + 1);
    return (int)(at + body);
}

static int FactoryReset_WriteAll(int fd, const char *text, size_t length)
{
    while (length) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        text += n;
        length -= (size_t)n;
    }
    return 0;
}

/* The script in a new private folder: 0 and its path; -1 or -2 as RunScript. */
static int FactoryReset_WriteScript(char *path, size_t size)
{
    char folder[FACTORYRESET_PATH_SIZE];
    if (Platform_PathBuffer("/tmp/vexa-factory-reset.XXXXXX", folder, sizeof(folder)) != 0 || !mkdtemp(folder)) {
        NLOG_ERR(TAG, "cannot create %s: errno=%d", Platform_Path("/tmp/vexa-factory-reset.XXXXXX"), errno);
        return -1;
    }
    snprintf(path, size, "%s/vexa-factory-reset.sh", folder);
    char *text = (char *)malloc(SCRIPT_MAX);
    int length = text ? FactoryReset_ScriptText(folder, text, SCRIPT_MAX) : -1;
    int fd = length > 0 ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700) : -1;
    if (fd < 0) {
        NLOG_ERR(TAG, "cannot create %s: errno=%d", path, errno);
        free(text);
        rmdir(folder);
        return -1;
    }
    int written = FactoryReset_WriteAll(fd, text, (size_t)length);
    free(text);
    if (written != 0) {
        NLOG_ERR(TAG, "write %s failed: errno=%d", path, errno);
        close(fd);
        unlink(path);
        rmdir(folder);
        return -2;
    }
    if (fchmod(fd, 0700) != 0)
        NLOG_WRN(TAG, "fchmod %s failed: errno=%d", path, errno);
    if (fsync(fd) != 0)
        NLOG_WRN(TAG, "fsync %s failed: errno=%d", path, errno);
    close(fd);
    snprintf(s_Folder, sizeof(s_Folder), "%s", folder);
    return 0;
}

/* The grandchild: a clean slate, then the shell; only returns by exiting. */
static void FactoryReset_Exec(const char *path, int report)
{
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
    }
    struct rlimit limit;
    int top = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t)FD_LIMIT ? (int)limit.rlim_cur
                                                                                         : FD_LIMIT;
    for (int fd = 3; fd < top; fd++)
        if (fd != report)
            close(fd);
    static const int SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD};
    for (int sig : SIGNALS)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execl(s_Shell, "sh", path, (char *)nullptr);
    unsigned char code = (unsigned char)(errno ? errno : 1);
    ssize_t ignored = write(report, &code, 1);
    (void)ignored;
    _exit(127);
}

static void FactoryReset_Launcher(const char *path, int fds[2])
{
    close(fds[0]);
    if (setsid() < 0)
        _exit(126);
    pid_t pid = fork();
    if (pid < 0)
        _exit(126);
    if (pid == 0)
        FactoryReset_Exec(path, fds[1]);
    _exit(0);
}

/* Waits for the launcher and reads the exec's report: 0 or -3. */
static int FactoryReset_Collect(pid_t pid, int fd, const char *path)
{
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        NLOG_ERR(TAG, "waitpid failed: errno=%d", errno);
        return -3;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        NLOG_ERR(TAG, "launcher child failed: status=0x%x", (unsigned)status);
        return -3;
    }
    unsigned char code = 0;
    ssize_t n;
    while ((n = read(fd, &code, 1)) < 0 && errno == EINTR) {
    }
    if (n == 1) {
        NLOG_ERR(TAG, "exec %s %s failed: errno=%d", s_Shell, path, (int)code);
        return -3;
    }
    return 0;
}

int VexaController_FactoryReset_RunScript(void)
{
    char path[FACTORYRESET_PATH_SIZE + 32];
    int result = FactoryReset_WriteScript(path, sizeof(path));
    if (result != 0)
        return result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        NLOG_ERR(TAG, "pipe failed: errno=%d", errno);
        return -3;
    }
    pid_t pid = fork();
    if (pid < 0) {
        NLOG_ERR(TAG, "fork failed: errno=%d", errno);
        close(fds[0]);
        close(fds[1]);
        return -3;
    }
    if (pid == 0)
        FactoryReset_Launcher(path, fds);
    close(fds[1]);
    result = FactoryReset_Collect(pid, fds[0], path);
    close(fds[0]);
    return result;
}
