#include "Libs/Bundles/Bundles.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/uuid/uuid.h"

#include <jansson.h>
#include <stdio.h>
#include <string.h>

static const char *TAG = "Bundles";

int Bundles_WriteFactoryMarker(const char *uuid, const char *version)
{
    json_t *marker = json_pack("{s:s, s:s}", "uuid", uuid ? uuid : "", "version", version ? version : "");
    int result = marker ? jansson_dump_file_atomic(marker, BUNDLES_FACTORY_MARKER, JSON_INDENT(2)) : -1;
    json_decref(marker);
    return result;
}

static int Bundles_StageBlob(const uint8_t *blob, uint32_t size, int *written)
{
    FILE *file = NULL;
    *written = 0;
    if (File_Open(&file, BUNDLES_FACTORY_STAGING, "wb") != 0) {
        NLOG_ERR(TAG, "factory default: cannot open \"%s\" for writing", BUNDLES_FACTORY_STAGING);
        return -4;
    }
    while ((uint32_t)*written < size) {
        uint32_t piece = size - (uint32_t)*written > 512 ? 512 : size - (uint32_t)*written;
        if (File_WriteAll(file, blob + *written, piece) != (int64_t)piece)
            break;
        *written += (int)piece;
    }
    File_Close(file);
    if ((uint32_t)*written != size) {
        NLOG_ERR(TAG, "factory default: wrote %i of %u bytes to \"%s\"", *written, size, BUNDLES_FACTORY_STAGING);
        File_Remove(BUNDLES_FACTORY_STAGING);
        return -5;
    }
    return 0;
}

static void Bundles_LogUnreadableBlob(int peek, const uint8_t *blob, uint32_t size, int written)
{
    uint8_t head[4] = {0, 0, 0, 0};
    FILE *file = NULL;
    int read = 0;
    if (File_Open(&file, BUNDLES_FACTORY_STAGING, "rb") == 0) {
        read = (int)File_Read(file, head, sizeof(head));
        File_Close(file);
    }
    uint8_t b[4] = {0, 0, 0, 0};
    memcpy(b, blob, size < 4 ? size : 4);
    NLOG_ERR(TAG, "factory default: no readable manifest (peek=%i). Staged file starts %02X %02X %02X %02X (%i bytes "
                  "read), embedded blob starts %02X %02X %02X %02X, wrote %i of %u. A zip must start 50 4B 03 04.",
             peek, head[0], head[1], head[2], head[3], read, b[0], b[1], b[2], b[3], written, size);
}

/* 1 when the marker names this uuid at the blob's version or later. */
static int Bundles_MarkerCovers(const char *uuid, const char *version)
{
    json_t *marker = json_load_file(Folder_GetFullPath(BUNDLES_FACTORY_MARKER), 0, NULL);
    const char *id = json_string_value(json_object_get(marker, "uuid"));
    const char *seen = json_string_value(json_object_get(marker, "version"));
    int covers = id && strcmp(id, uuid) == 0 && Bundles_CompareVersions(seen, version) >= 0;
    json_decref(marker);
    return covers;
}

static void Bundles_MarkFactory(const char *uuid, const char *version)
{
    if (Bundles_WriteFactoryMarker(uuid, version) != 0)
        NLOG_WRN(TAG, "factory default: could not write \"%s\" — the seed will run again next boot",
                 BUNDLES_FACTORY_MARKER);
}

int Bundles_SeedFactoryDefault(const uint8_t *blob, uint32_t size)
{
    if (!blob || size == 0)
        return -1;
    const char *folders[] = {BUNDLES_FOLDER, BUNDLES_STAGING_FOLDER};
    for (int i = 0; i < 2; i++)
        if (Folder_Create(folders[i]) < 0) {
            NLOG_ERR(TAG, "factory default: cannot create \"%s\"", folders[i]);
            return -2 - i;
        }
    int written = 0;
    int result = Bundles_StageBlob(blob, size, &written);
    if (result != 0)
        return result;
    char text[64], version[32];
    int peek = Bundles_PeekManifestIdentity(BUNDLES_FACTORY_STAGING, text, sizeof(text), version, sizeof(version));
    struct uuid parsed;
    if (peek == 0 && (!uuid_Validate(text) || !uuid_tryParse(&parsed, text)))
        peek = -5;
    const char *uuid = parsed.text;
    if (peek != 0) {
        Bundles_LogUnreadableBlob(peek, blob, size, written);
        File_Remove(BUNDLES_FACTORY_STAGING);
        return -6;
    }
    if (Bundles_MarkerCovers(uuid, version)) {
        File_Remove(BUNDLES_FACTORY_STAGING);
        return 1;
    }
    char installed[128], installedVersion[32];
    snprintf(installed, sizeof(installed), "%s/%s.bundle", BUNDLES_FOLDER, uuid);
    FILE *file = NULL;
    int64_t length = File_Open(&file, installed, "rb") == 0 ? File_GetSize(file) : 0;
    File_Close(file);
    if (length > 0 && Bundles_PeekManifestIdentity(installed, NULL, 0, installedVersion, sizeof(installedVersion)) == 0 &&
        Bundles_CompareVersions(installedVersion, version) >= 0) {
        File_Remove(BUNDLES_FACTORY_STAGING);
        Bundles_MarkFactory(uuid, installedVersion);
        return 1;
    }
    File_Remove(installed);
    if (File_Move(BUNDLES_FACTORY_STAGING, installed) != 0) {
        NLOG_ERR(TAG, "factory default: File_Move(\"%s\" -> \"%s\") failed", BUNDLES_FACTORY_STAGING, installed);
        File_Remove(BUNDLES_FACTORY_STAGING);
        return -7;
    }
    Bundles_MarkFactory(uuid, version);
    return 0;
}
