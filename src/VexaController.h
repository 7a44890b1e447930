/* The controller application: it starts the core, registers itself as the
 * service "VexaController" and, when that service starts, brings up every
 * application component in a fixed order; it also holds the software-update
 * start hook and the network-interface helpers other components share. */
#pragma once

#include <stdint.h>

#include "Libs/Button/Button.h"
#include "Libs/Services/Services.h"

struct SimpleHTTPClient;

constexpr const char *VEXACONTROLLER_SERVICE_UUID = "b3c99a29-8a48-4cd1-8236-475447509b44";
constexpr const char *VEXACONTROLLER_SERVICE_NAME = "VexaController";
constexpr const char *VEXACONTROLLER_SERVICE_ICON = "5881095";

constexpr uint32_t VEXACONTROLLER_IFNAME_SIZE = 16;     /* an interface name with its NUL */
constexpr uint32_t VEXACONTROLLER_MAC_SIZE = 6;

typedef struct VexaController {
    Service *service;           /* the controller's own service */
    Button button;              /* the push button on GPIO 24 */
} VexaController;

extern VexaController g_VexaController;

/* The console: standard input in raw mode (single keys, no echo) from
 * OpenConsole until CloseConsole, the exit or a signal that ends the
 * program, each of which restores the terminal as it was. OpenConsole: 0,
 * -1 standard input is no terminal. kbhit: 1 a key waits on the open
 * console (it stays readable; one getchar takes it), else 0; one poll. */
int VexaController_OpenConsole(void);
void VexaController_CloseConsole(void);
int kbhit(void);

/* 0, -1 the controller service cannot be registered; exits the process with
 * status 1 when the MAC address of "eth0" cannot be read. */
int VexaController_Init(void);
/* The interactive loop: Init, passes until "q" or a restart is due (keys
 * 0: no terminal, no keys read), Dispose. 1 when it ended for a restart. */
int VexaController_RunInteractive(int keys);
int VexaController_DaemonWork(void);        /* one pass; 2 once a restart is due, else 0 */
void VexaController_Dispose(void);

/* The controller service's callbacks. */
int VexaController_Start(void *context);    /* 0 */
int VexaController_Work(void *context, uint64_t now);   /* 0: the service task runs at every turn */
int VexaController_Stop(void *context);     /* 0 */

/* The software-update start hook: downloads the program file and checks its
 * MD5; 0 started, -1 the download did not start. */
int VexaController_OTAStart(const char *url, const uint8_t md5[16]);
/* Done: installs the download (VexaController_OTAInstall, checked against
 * the client's digest, or the last start's without a client) and restarts
 * 4000 ms later; an error is logged. */
void VexaController_OTAStartCallback(void *context, int event, struct SimpleHTTPClient *client);
/* Replaces the program by the download so that a power cut leaves the old
 * or the new one whole, the old kept as "<program>.bak". 0; -1 the copy
 * failed; -2 the copy does not match md5; -3 it cannot be made executable;
 * -4 the old one cannot be kept or the new one cannot take its place. In
 * every failure the program is untouched and the copy removed (logged). */
int VexaController_OTAInstall(const char *download, const char *program, const uint8_t md5[16]);
/* At start, with the running program file, when it is in the working
 * directory (where an update puts it): drops a copy that never took the
 * program's place; a run of the ".bak" puts it back under the program's
 * name (the one there set aside), logged once. */
void VexaController_OTARecover(const char *running);
/* Once the controller is up: the program runs, so its ".bak" is dropped. */
void VexaController_OTAConfirm(const char *running);
/* Restart: executes the program (the running file's name without ".bak"),
 * and when that fails its ".bak"; returns only when neither ran. */
void VexaController_OTAExecute(const char *running, char *const argv[]);

/* The interface of the default route from "/proc/net/route" into name
 * (16 bytes); 0, -1 none or the table unreadable. */
int get_default_route_interface(char *name);
/* The hardware address of the interface; 0, -1 no socket or the request failed. */
int get_mac_address(const char *interfaceName, uint8_t *mac);
int get_mac_default_route(uint8_t *mac);    /* 0, -1 either step failed */
