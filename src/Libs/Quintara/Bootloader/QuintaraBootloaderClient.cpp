/* stands in until the MCU bootloader client is built: the client keeps its
 * identity record and state, stays Idle, takes no message and sends none,
 * so the board link runs as with a board that never needs other firmware. */
#include "Libs/Quintara/Bootloader/QuintaraBootloaderClient.h"

#include "Libs/Communication/ComMessage.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <stdio.h>
#include <string.h>

static const char *TAG = "QuintaraBootloaderClient";

static const char *const STATE_TEXT[QuintaraBootloaderClient_State_COUNT] = {
    "Idle",   "GetLatest",  "GettingLatest", "Starting", "DownloadFirmware", "DownloadingFirmware", "Parse",
    "Erase",  "Erasing",    "InitProgram",   "Program",  "Programing",       "Verify",              "Veryfing",
    "Restart", "Restarting", "ERROR",        "ERRORWAIT", "SPRCHALT"};

void QuintaraBootloader_HWInfo_Clear(QuintaraBootloader_HWInfo *info)
{
    if (info)
        memset(info, 0, sizeof(*info));
}

const char *QuintaraBootloaderClient_State_Str(int32_t state)
{
    if (state < 0 || state >= QuintaraBootloaderClient_State_COUNT)
        return "";
    return STATE_TEXT[state];
}

static char *QuintaraBootloaderClient_CopyText(const char *text)
{
    size_t length = text ? strlen(text) : 0;
    char *copy = (char *)WAllocator_Alloc(length + 1);
    if (copy) {
        memcpy(copy, text ? text : "", length);
        copy[length] = 0;
    }
    return copy;
}

int QuintaraBootloaderClient_Initialize(const char *folder, const char *baseUrl, struct wComSession *session,
                                        ComValue *destination, QuintaraBootloader_HWInfo *mcuInfo,
                                        QuintaraBootloaderClient **out)
{
    if (!out)
        return -1;
    *out = NULL;
    if (Folder_Create(folder) < 0)
        return -2;
    QuintaraBootloaderClient *client = (QuintaraBootloaderClient *)WAllocator_Calloc(sizeof(*client));
    if (!client)
        return -1;
    client->folder = QuintaraBootloaderClient_CopyText(folder);
    client->baseUrl = QuintaraBootloaderClient_CopyText(baseUrl);
    if (!client->folder || !client->baseUrl || Buffer_Allocate(&client->file, 1024, 1) != 0) {
        QuintaraBootloaderClient_Dispose(&client);
        return -1;
    }
    client->session = session;
    if (destination)
        client->destination = *destination;
    ComValue_SetString(&client->function, "QRA-BTL", 0);
    ComValue_SetString(&client->channel, "BTL", 0);
    client->mcuInfo = mcuInfo;
    client->state = QuintaraBootloaderClient_State_Idle;
    *out = client;
    return 0;
}

void QuintaraBootloaderClient_Dispose(QuintaraBootloaderClient **client)
{
    if (!client || !*client)
        return;
    Buffer_Free(&(*client)->file);
    WAllocator_Free((*client)->folder);
    WAllocator_Free((*client)->baseUrl);
    WAllocator_Free(*client);
    *client = NULL;
}

void QuintaraBootloaderClient_Work(QuintaraBootloaderClient *, uint64_t) {}

int QuintaraBootloaderClient_MessageReceived(QuintaraBootloaderClient *, struct ComMessage *, uint64_t)
{
    return 0;
}

int QuintaraBootloaderClient_NextMessage(QuintaraBootloaderClient *, struct ComMessage *, uint64_t)
{
    return 0;
}

int QuintaraBootloaderClient_StartUpdate(QuintaraBootloaderClient *client, uint32_t version)
{
    if (!client)
        return -1;
    NLOG_WRN(TAG, "QuintaraBootloaderClient_StartUpdate: not available in this build (version=%u)", version);
    return 0;
}

int QuintaraBootloaderClient_EraseApp(QuintaraBootloaderClient *client)
{
    if (!client)
        return -1;
    NLOG_WRN(TAG, "QuintaraBootloaderClient_EraseApp: not available in this build");
    return -3;
}

int QuintaraBootloaderClient_StartUpdateFromFile(QuintaraBootloaderClient *client, const char *path, uint32_t)
{
    if (!client)
        return -1;
    if (!path || !path[0])
        return -4;
    NLOG_WRN(TAG, "QuintaraBootloaderClient_StartUpdateFromFile: not available in this build");
    return -3;
}

void QuintaraBootloaderClient_HoldUpdates(QuintaraBootloaderClient *client, uint8_t hold)
{
    if (client)
        client->hold = hold ? 1 : 0;
}

void QuintaraBootloaderClient_SetRomLookup(QuintaraBootloaderClient *client, QuintaraRomLookup function, void *context)
{
    if (!client)
        return;
    client->romLookup = function;
    client->romLookupContext = context;
}
