/* The program entry: the argument list and the logger, then the controller
 * either under the daemon supervisor ("daemon") or interactively, reading
 * single keys between passes: "q" quits, "c" clears the screen, "s" toggles
 * the task statistics. A requested restart replaces the process by the
 * same program with the same arguments. */
#include "VaruRori.h"
#include "VexaController.h"

#include "Libs/Daemon/Args.h"
#include "Libs/Daemon/Daemon.h"
#include "Libs/NLog/NLog.h"
#include "Libs/NLog/WCom/NLogWCom.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

static const char *TAG = "main";

/* In the working directory: one card holds one controller. */
static const char *MAIN_LOCK_FILE = "VexaController.lock";

static int main_DaemonInit(void *context)
{
    (void)context;
    return VexaController_Init();
}

static int main_DaemonWork(void *context)
{
    (void)context;
    return VexaController_DaemonWork();
}

static void main_DaemonDispose(void *context)
{
    (void)context;
    VexaController_Dispose();
}

[[noreturn]] static void main_Exit(int status)
{
    Args_Dispose();
    NLog_FlushAll();
    exit(status);
}

/* The arguments are parsed into copies, so argv is still the vector the
 * program was started with. A program an update left that cannot be
 * executed gives way to the one it replaced. */
[[noreturn]] static void main_Restart(char **argv)
{
    NLog_FlushAll();
    VexaController_OTAExecute(Daemon_RememberProgramFile(), argv);
    NLOG_ERR(TAG, "execv failed, falling back to exit");
    main_Exit(1);
}

static void main_RunDaemon(void)
{
    DaemonConfig config = {};
    config.name = "VaruRori";
    config.timeout = 0;
    config.onInit = main_DaemonInit;
    config.onWork = main_DaemonWork;
    config.onDispose = main_DaemonDispose;
    int result = Daemon_Init(&config);
    if (result < 0) {
        NLOG_ERR(TAG, "Daemon_Init: Failed to initialize daemon");
        main_Exit(1);
    }
    Daemon_Dispose();
    if (result != 1)
        main_Exit(0);
}

/* Two controllers on one card would both write config.json and the log.
 * The lock is taken on the working directory itself, which needs nothing
 * written and so holds on a card that has turned read-only; the lock file,
 * the lock of controllers before this one, is locked as well where it can
 * be opened, so that one of those is seen too. The locks go with the
 * descriptors: a daemon's supervisor and worker share them, and a
 * restart's exec releases them (close-on-exec) for the new program, which
 * takes them again. */
[[noreturn]] static void main_ExitLocked(void)
{
    NLOG_ERR(TAG, "Another VexaController runs in this working directory (\"%s\" is locked): exiting",
             MAIN_LOCK_FILE);
    main_Exit(1);
}

static void main_LockWorkingDirectory(void)
{
    int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        NLOG_ERR(TAG, "Cannot open the working directory: %s", strerror(errno));
        main_Exit(1);
    }
    if (flock(directory, LOCK_EX | LOCK_NB) != 0)
        main_ExitLocked();
    struct statvfs card;
    int readOnly = fstatvfs(directory, &card) == 0 && (card.f_flag & ST_RDONLY);
    if (readOnly)
        NLOG_ERR(TAG, "The card is read-only: the controller runs with what it can read, and each store that "
                      "cannot be written says so once");
    int fd = readOnly ? -1 : open(MAIN_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int cause = errno;
    if (fd < 0)
        fd = open(MAIN_LOCK_FILE, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (!readOnly)
            NLOG_WRN(TAG, "Cannot open the lock file \"%s\" (%s): the working directory alone is locked",
                     MAIN_LOCK_FILE, strerror(cause));
        return;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
        main_ExitLocked();
}

int main(int argc, char **argv)
{
    Daemon_RememberProgramFile();
    /* Log lines reach a pipe (a service manager, a test) as they are written. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    Args_Init(argc, argv);
    NLog_Initialize();
    NLog_Sink_Stdout_Initialize(NLOG_LEVEL_TRC);
    /* Before the log file, which a second controller must not touch. */
    main_LockWorkingDirectory();
    NLog_Sink_RamRing_Initialize(NLOG_LEVEL_TRC);
    NLog_Sink_File_Initialize(NLOG_LEVEL_INF);
    NLog_Sink_WCom_Initialize(NLOG_LEVEL_TRC);
    VexaController_OTARecover(Daemon_RememberProgramFile());

    if (Args_Exist("daemon"))
        main_RunDaemon();
    else if (!VexaController_RunInteractive(isatty(STDIN_FILENO)))
        main_Exit(0);
    main_Restart(argv);
}
