/* The software-update hook: the download of a new program file and its
 * installation. A program image is code that will run as the controller,
 * so only one fetched over https (the TLS client always verifies the
 * server) with a digest to match is taken; the download client syncs it
 * and renames it into place only once it is complete and matches. */
#include "VexaController.h"

#include "VaruRori.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char *TAG = "VexaController";

static const char *OTA_DOWNLOAD_FILE = "/tmp/software.bin";
static const char *OTA_PROGRAM_FILE = "VexaController";
static const uint64_t OTA_RESTART_DELAY = 4000;
static const uint64_t OTA_DOWNLOAD_TIMEOUT = 30000;

/* The download client's events. */
static const int OTA_EVENT_DONE = 0;
static const int OTA_EVENT_ERROR = 1;

/* 0 when the request may fetch a program: https, a URL that fits whole
 * (a cut one names another file) and a digest to check. */
static int VexaController_OTACheckRequest(const char *url, const uint8_t md5[16])
{
    static const uint8_t none[16] = {0};
    if (!url || strncmp(url, "https://", 8) != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStart: refused, the image must come over https");
        return -1;
    }
    if (strlen(url) >= SimpleHTTPClient_URL_SIZE) {
        NLOG_ERR(TAG, "VexaController_OTAStart: refused, the URL is too long");
        return -1;
    }
    if (!md5 || memcmp(md5, none, sizeof(none)) == 0) {
        NLOG_ERR(TAG, "VexaController_OTAStart: refused, no digest to check the image against");
        return -1;
    }
    return 0;
}

int VexaController_OTAStart(const char *url, const uint8_t md5[16])
{
    if (VexaController_OTACheckRequest(url, md5) != 0)
        return -1;
    /* Whatever sits at the download name (an old image, a planted link) is
     * removed, never followed; a completed download is renamed there. */
    const char *mapped = Folder_GetFullPath(OTA_DOWNLOAD_FILE);
    if (!mapped[0] || (unlink(mapped) != 0 && errno != ENOENT)) {
        NLOG_ERR(TAG, "VexaController_OTAStart: cannot clear %s", OTA_DOWNLOAD_FILE);
        return -1;
    }
    SimpleHTTPClientConfig config;
    memset(&config, 0, sizeof(config));
    snprintf(config.url, sizeof(config.url), "%s", url);
    config.callback = VexaController_OTAStartCallback;
    config.timeout = OTA_DOWNLOAD_TIMEOUT;
    snprintf(config.filePath, sizeof(config.filePath), "%s", OTA_DOWNLOAD_FILE);
    memcpy(config.md5, md5, sizeof(config.md5));
    int result = SimpleHTTPClient_DOWNLOAD(&config);
    if (result != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStart: SimpleHTTPClient_DOWNLOAD failed: %i", result);
        return -1;
    }
    return 0;
}

/* Done means the file is complete and matched the digest. A copy that fails
 * puts the old program back; restarting then would only run it again, as
 * if the update had been installed. A program that could not be made
 * executable would not start at all, so that is no restart either. */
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
    if (system("chmod +x VexaController") != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStartCallback: chmod +x %s failed", OTA_PROGRAM_FILE);
        return;
    }
    VaruRori_Reboot(OTA_RESTART_DELAY, VARURORI_REBOOT_SOFTWARE);
}
