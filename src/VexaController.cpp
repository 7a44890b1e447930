/* The controller application: start-up, the controller service and the
 * network-interface helpers. */
#include "VexaController.h"

#include "ControllerEnroll.h"
#include "ControllerModule.h"
#include "FactoryReset.h"
#include "McuInstall.h"
#include "Storage_Migrate.h"
#include "VaruRori.h"

#include "Libs/Alarms/Alarms.h"
#include "Libs/Bash/Bash.h"
#include "Libs/Bundles/Bundles.h"
#include "Libs/Daemon/Args.h"
#include "Libs/Daemon/Daemon.h"
#include "Libs/Hardware/Hardware.h"
#include "Libs/Hardware/HardwareService.h"
#include "Libs/Linux/StatusLed.h"
#include "Libs/Logics/LogicsService.h"
#include "Libs/Mcp/McpService.h"
#include "Libs/Metrics/MetricsService.h"
#include "Libs/Modbus/ModbusService.h"
#include "Libs/NLog/NLog.h"
#include "Libs/NLog/WCom/NLogWCom.h"
#include "Libs/Notification/NotificationService.h"
#include "Libs/Progress/ProgressService.h"
#include "Libs/Replay/Replay.h"
#include "Libs/Quintara/Oled/OledService.h"
#include "Libs/Report/ReportService.h"
#include "Libs/Shelly/ShellyService.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/Spotprice/SpotpriceService.h"
#include "Libs/TimeSeries/TimeSeriesRegistry.h"
#include "Libs/VirtualDevice/VirtualManager.h"
#include "Libs/Weather/WeatherService.h"
#include "Libs/ota/OTA.h"
#include "Platform/Platform.h"

#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

static const char *TAG = "VexaController";

static const int32_t VEXACONTROLLER_LED_GPIO[3] = {22, 18, 23};
static const int32_t VEXACONTROLLER_BUTTON_GPIO = 24;
static const uint64_t VEXACONTROLLER_BUTTON_RELEASE = 500;

/* A route table line holds at most 256 characters. */
static const size_t ROUTE_LINE_SIZE = 256 + 2;

VexaController g_VexaController;

/* The terminal standard input had before the loop put it in raw mode; the
 * signal guard reads it, so it is set before the guard is installed and
 * never changed while the console is open. */
static struct termios s_ConsoleSaved;
static volatile sig_atomic_t s_ConsoleOpen;

/* Signals that end the program (the faults among them when sent). */
static const int CONSOLE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
static const size_t CONSOLE_SIGNAL_COUNT = sizeof(CONSOLE_SIGNALS) / sizeof(CONSOLE_SIGNALS[0]);
static int s_ConsoleSignal[CONSOLE_SIGNAL_COUNT];
static struct sigaction s_ConsolePrevious[CONSOLE_SIGNAL_COUNT];
static size_t s_ConsoleGuarded;

static void Console_RestoreTerminal(void)
{
    if (!s_ConsoleOpen)
        return;
    tcsetattr(STDIN_FILENO, TCSANOW, &s_ConsoleSaved);
    s_ConsoleOpen = 0;
}

/* Restores the terminal, then hands the signal to whoever had it before
 * (the time-series flush, or the default end): raised again, it waits until
 * the guard returns and then meets the previous action. */
static void Console_SignalGuard(int signal)
{
    Console_RestoreTerminal();
    for (size_t i = 0; i < s_ConsoleGuarded; i++) {
        if (s_ConsoleSignal[i] != signal)
            continue;
        sigaction(signal, &s_ConsolePrevious[i], NULL);
        raise(signal);
        return;
    }
}

/* An ignored signal does not end the program and keeps its action. */
static void Console_GuardSignal(int signal)
{
    struct sigaction previous;
    if (sigaction(signal, NULL, &previous) != 0)
        return;
    if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
        return;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = Console_SignalGuard;
    sigemptyset(&action.sa_mask);
    s_ConsoleSignal[s_ConsoleGuarded] = signal;
    s_ConsolePrevious[s_ConsoleGuarded] = previous;
    s_ConsoleGuarded++;
    sigaction(signal, &action, NULL);
}

static void Console_Unguard(void)
{
    while (s_ConsoleGuarded > 0) {
        s_ConsoleGuarded--;
        sigaction(s_ConsoleSignal[s_ConsoleGuarded], &s_ConsolePrevious[s_ConsoleGuarded], NULL);
    }
}

int VexaController_OpenConsole(void)
{
    if (s_ConsoleOpen)
        return 0;
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0)
        return -1;
    struct termios raw = saved;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    /* One read per key: a key typed with the next one behind it would else
     * sit in the stream's buffer where poll cannot see it. */
    setvbuf(stdin, NULL, _IONBF, 0);
    s_ConsoleSaved = saved;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0)
        return -1;
    s_ConsoleOpen = 1;
    static int exitHooked;
    if (!exitHooked && atexit(Console_RestoreTerminal) == 0)
        exitHooked = 1;
    for (int signal : CONSOLE_SIGNALS)
        Console_GuardSignal(signal);
    return 0;
}

void VexaController_CloseConsole(void)
{
    Console_Unguard();
    Console_RestoreTerminal();
}

int kbhit(void)
{
    if (!s_ConsoleOpen)
        return 0;
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) == 1 && (input.revents & POLLIN) ? 1 : 0;
}

int VexaController_Init(void)
{
    NLOG_WRN(TAG, "VexaController %u starting", VARURORI_SOFTWARE_VERSION);
    Storage_Migrate_Run();

    uint8_t mac[VEXACONTROLLER_MAC_SIZE];
    if (get_mac_address("eth0", mac) != 0) {
        NLOG_ERR(TAG, "Failed to get MAC from eth0.");
        NLog_FlushAll();
        exit(1);
    }
    VaruRori_Init(mac, Args_Read("app_path"));

    Bash_Init();
    NLog_Sink_WCom_Start();
    ProgressService_Start();

    int result = Services_Register(VEXACONTROLLER_SERVICE_UUID, VEXACONTROLLER_SERVICE_NAME,
                                   VEXACONTROLLER_SERVICE_ICON, 1, &g_VexaController.service);
    if (result != 0) {
        NLOG_ERR(TAG, "Services_Register: Failed to initialize Service. Errorocode: %i", result);
        return -1;
    }
    ServiceCallbacks *callbacks = &g_VexaController.service->callbacks;
    callbacks->OnStart = VexaController_Start;
    callbacks->OnWork = VexaController_Work;
    callbacks->OnStop = VexaController_Stop;
    if (g_OTA)
        g_OTA->Start = VexaController_OTAStart;
    /* the program an update installed has come up: the one before it goes */
    VexaController_OTAConfirm(Daemon_RememberProgramFile());
    return 0;
}

static void VexaController_HandleKey(int key)
{
    if (key == 'c') {
        if (system("clear") == -1)
            NLOG_WRN(TAG, "clear failed");
    } else if (key == 's') {
        StateMachineWorker_ToggleStats();
    }
}

/* Without a terminal there are no keys to read: the loop then never
 * touches standard input, so an end of file cannot turn it into a read on
 * every pass. The time-series registry exists before the console guards
 * the signals: it takes only signals nobody handles yet, and the guard
 * hands them on to it once the terminal is restored. */
int VexaController_RunInteractive(int keys)
{
    int restart = 0;
    VexaController_Init();
    if (keys) {
        TimeSeriesRegistry_Initialize();
        VexaController_OpenConsole();
    }
    for (;;) {
        VaruRori_Work();
        restart = g_VaruRori.restartFlag;
        if (keys && kbhit()) {
            int key = getchar();
            if (key == 'q')
                break;
            VexaController_HandleKey(key);
        }
        if (restart)
            break;
    }
    VexaController_CloseConsole();
    VexaController_Dispose();
    return restart;
}

int VexaController_DaemonWork(void)
{
    VaruRori_Work();
    return g_VaruRori.restartFlag ? 2 : 0;
}

void VexaController_Dispose(void)
{
    Bash_Dispose();
    ProgressService_Dispose();
    NLog_Sink_WCom_Dispose();
    VaruRori_Dispose();
    NLOG_WRN(TAG, "VexaController stopped");
    NLog_FlushAll();
}

/* The order matters: every component that registers a device model starts
 * after the device manager, and the services registered here start in the
 * same walk of the registry. */
int VexaController_Start(void *context)
{
    (void)context;
    if (TimeSeriesRegistry_Initialize() < 0)
        NLOG_ERR(TAG, "TimeSeriesRegistry_Initialize failed — no point can log until a series is acquired");
    if (Alarms_Initialize() < 0)
        NLOG_ERR(TAG, "Alarms_Initialize failed — no alarm is watched this run");
    /* after the registry: the replay service reads the series it holds */
    if (Replay_Initialize() < 0)
        NLOG_ERR(TAG, "Replay_Initialize failed — no memory for the replay service");
    int manager = VirtualManager_Initialize();
    if (manager < 0)
        NLOG_ERR(TAG, "VirtualManager_Initialize failed (%i) — no device model this run", manager);
    HardwareService_Initialize();
    McuInstall_Initialize(g_Hardware);
    LogicsService_Initialize();
    OledService_Initialize();
    Bundles_Initialize();
    SpotpriceService_Initialize();
    WeatherService_Initialize();
    MetricsService_Initialize();
    ReportService_Initialize();
    NotificationService_Initialize();
    McpService_Initialize();
    ModbusService_Initialize();
    ShellyService_Initialize();
    ControllerModule_Register();
    StatusLed_Initiate(VEXACONTROLLER_LED_GPIO[0], VEXACONTROLLER_LED_GPIO[1], VEXACONTROLLER_LED_GPIO[2]);

    Button *button = &g_VexaController.button;
    int result = Button_InitiateLinux(button, VEXACONTROLLER_BUTTON_GPIO, VEXACONTROLLER_BUTTON_RELEASE, 1);
    if (result != 0)
        NLOG_ERR(TAG, "Button_InitiateLinux(gpio%i) failed (%i) — the button will never fire and UM can never open",
                 VEXACONTROLLER_BUTTON_GPIO, result);
    Button_Attach(button, VexaController_ButtonEvent, NULL);
    result = VaruRori_RegisterButton(button);
    if (result != 0)
        NLOG_ERR(TAG, "VaruRori_RegisterButton failed (%i) — the button is unpumped and UM can never open", result);

    ControllerEnroll_Initialize();
    return 0;
}

int VexaController_Work(void *context, uint64_t now)
{
    (void)context;
    VaruRori_ConfigWork(now);
    ControllerEnroll_Work(now);
    StatusLed_Work(now);
    FactoryResetMcu_Work(now);
    McuInstall_Work(now);
    return 0;
}

int VexaController_Stop(void *context)
{
    (void)context;
    ControllerEnroll_Dispose();
    VaruRori_UnregisterButton(&g_VexaController.button);
    Button_Dispose(&g_VexaController.button);
    StatusLed_Dispose();
    McpService_Dispose();
    NotificationService_Dispose();
    ReportService_Dispose();
    MetricsService_Dispose();
    WeatherService_Dispose();
    SpotpriceService_Dispose();
    OledService_Dispose();
    LogicsService_Dispose();
    ShellyService_Dispose();
    /* Its devices' objects and daemons go while the device manager still
     * holds the devices that own them. */
    ModbusService_Dispose();
    /* The device manager goes after every component that owns a model,
     * then the alarms; the time-series registry last. */
    VirtualManager_Dispose();
    Alarms_Dispose();
    TimeSeriesRegistry_Dispose();
    return 0;
}

/* One line into line; 1 read, 0 longer than the buffer (skipped up to its
 * end, so its tail is never taken for a line of its own), -1 end of file. */
static int Route_ReadLine(FILE *file, char *line, size_t size)
{
    if (!fgets(line, (int)size, file))
        return -1;
    if (strchr(line, '\n') || feof(file))
        return 1;
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n')
        ;
    return 0;
}

int get_default_route_interface(char *name)
{
    if (!name)
        return -1;
    FILE *file = fopen(Platform_Path("/proc/net/route"), "r");
    if (!file)
        return -1;
    char line[ROUTE_LINE_SIZE];
    char interfaceName[ROUTE_LINE_SIZE];
    int result = -1;
    int header = 1;
    int read;
    while (result != 0 && (read = Route_ReadLine(file, line, sizeof(line))) >= 0) {
        unsigned long destination;
        if (header || read == 0) {
            header = 0;
            continue;
        }
        if (sscanf(line, "%257s %lx", interfaceName, &destination) != 2 || destination != 0)
            continue;
        /* No interface has a longer name; such a field is not one. */
        if (strlen(interfaceName) >= VEXACONTROLLER_IFNAME_SIZE)
            continue;
        memcpy(name, interfaceName, strlen(interfaceName) + 1);
        result = 0;
    }
    fclose(file);
    return result;
}

int get_mac_address(const char *interfaceName, uint8_t *mac)
{
    if (!interfaceName || !mac)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct ifreq request;
    memset(&request, 0, sizeof(request));
    memcpy(request.ifr_name, interfaceName, strnlen(interfaceName, IFNAMSIZ - 1));
    int result = ioctl(fd, SIOCGIFHWADDR, &request);
    close(fd);
    if (result != 0)
        return -1;
    memcpy(mac, request.ifr_hwaddr.sa_data, VEXACONTROLLER_MAC_SIZE);
    return 0;
}

int get_mac_default_route(uint8_t *mac)
{
    char name[VEXACONTROLLER_IFNAME_SIZE];
    if (get_default_route_interface(name) != 0)
        return -1;
    return get_mac_address(name, mac);
}
