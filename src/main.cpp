/* The program entry while the controller application is being assembled:
 * the logger with its local sinks and the task worker's loop. "q" quits,
 * "s" toggles the task statistics, "c" clears the screen. */
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

static const char *TAG = "main";

/* Reads one key without waiting; 0 when none. Without a terminal the loop
 * does not read keys at all, so it neither spins on EOF nor blocks. */
static int main_ReadKey(void)
{
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return 0;
    unsigned char c;
    return read(STDIN_FILENO, &c, 1) == 1 ? c : 0;
}

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    NLog_Initialize();
    NLog_Sink_Stdout_Initialize(0);
    NLog_Sink_RamRing_Initialize(0);
    NLog_Sink_File_Initialize(2);

    StateMachineWorker_Initialize();
    StateMachineWorker_SetThrottle(1, 50, 5, 10, 1000);
    NLOG_WRN(TAG, "VexaController started (q quits)");

    int interactive = isatty(STDIN_FILENO);
    struct termios saved;
    if (interactive && tcgetattr(STDIN_FILENO, &saved) == 0) {
        struct termios raw = saved;
        raw.c_lflag &= ~(ICANON | ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    } else {
        interactive = 0;
    }

    for (;;) {
        uint64_t now = StateMachineWorker_Work(NULL);
        NLog_Sink_File_Work(now);
        int key = interactive ? main_ReadKey() : 0;
        if (key == 'q')
            break;
        if (key == 'c' && system("clear") == -1)
            NLOG_WRN(TAG, "clear failed");
        if (key == 's')
            StateMachineWorker_ToggleStats();
    }

    if (interactive)
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    NLOG_WRN(TAG, "VexaController stopped");
    StateMachineWorker_Dispose();
    NLog_FlushAll();
    return 0;
}
