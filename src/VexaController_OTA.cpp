/* stands in until the HTTP client is built */
/* The software-update start hook needs the HTTP client to download the new
 * program file; until then no download starts. The completion callback
 * needs nothing from the client but the event, so it is the real one. */
#include "VexaController.h"

#include "VaruRori.h"

#include "Libs/File/File.h"
#include "Libs/NLog/NLog.h"

#include <stdlib.h>

static const char *TAG = "VexaController";

static const char *OTA_DOWNLOAD_FILE = "/tmp/software.bin";
static const char *OTA_PROGRAM_FILE = "VexaController";
static const uint64_t OTA_RESTART_DELAY = 4000;

/* The download client's events. */
static const int OTA_EVENT_DONE = 0;
static const int OTA_EVENT_ERROR = 1;

int VexaController_OTAStart(const char *url, const uint8_t md5[16])
{
    (void)url;
    (void)md5;
    NLOG_ERR(TAG, "VexaController_OTAStart: SimpleHTTPClient_DOWNLOAD failed: %i", -1);
    return -1;
}

/* Done means the file is complete and matched the digest. A copy that fails
 * puts the old program back; restarting then would only run it again, as
 * if the update had been installed. */
void VexaController_OTAStartCallback(void *context, int event, struct SimpleHTTPClient *client)
{
    (void)context;
    (void)client;
    if (event == OTA_EVENT_ERROR) {
        NLOG_ERR(TAG, "OTA_CheckLatestCallback: HTTP error");
        return;
    }
    if (event != OTA_EVENT_DONE)
        return;
    int result = File_Copy(OTA_DOWNLOAD_FILE, OTA_PROGRAM_FILE);
    if (result != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStartCallback: File_Copy failed: %i", result);
        return;
    }
    if (system("chmod +x VexaController") != 0)
        NLOG_WRN(TAG, "VexaController_OTAStartCallback: chmod +x %s failed", OTA_PROGRAM_FILE);
    VaruRori_Reboot(OTA_RESTART_DELAY, VARURORI_REBOOT_SOFTWARE);
}
