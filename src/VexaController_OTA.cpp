/* stands in until the HTTP client is built */
/* The software-update start hook needs the HTTP client to download the new
 * program file; until then no download starts and the program file is
 * never replaced. */
#include "VexaController.h"

#include "Libs/NLog/NLog.h"

static const char *TAG = "VexaController";

int VexaController_OTAStart(const char *url, const uint8_t md5[16])
{
    (void)url;
    (void)md5;
    NLOG_ERR(TAG, "VexaController_OTAStart: SimpleHTTPClient_DOWNLOAD failed: %i", -1);
    return -1;
}

void VexaController_OTAStartCallback(void *context, int event, struct SimpleHTTPClient *client)
{
    (void)context;
    (void)event;
    (void)client;
}
