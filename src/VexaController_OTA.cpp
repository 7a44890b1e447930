/* The software-update hook: the download of a new program file and its
 * installation. A program image is code that will run as the controller,
 * so only one fetched over https (the TLS client always verifies the
 * server) with a digest to match is taken; the download client syncs it
 * and renames it into place only once it is complete and matches.
 *
 * The program file is only ever replaced whole: the new program is copied
 * beside it as "<program>.new", synced, checked against the digest once
 * more and made executable; the old program gets a second name
 * "<program>.bak"; only then does the new one take the program's name by a
 * rename, and the folder is synced. A power cut at any point leaves the old
 * program or the new one under the name, never part of one. The ".bak"
 * stays until the new program has started (VexaController_OTAConfirm); a
 * restart that cannot execute the program runs the ".bak"
 * (VexaController_OTAExecute), which puts itself back under the program's
 * name (VexaController_OTARecover). */
#include "VexaController.h"

#include "VaruRori.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/HTTP/SimpleHTTPClient.h"
#include "Libs/NLog/NLog.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *TAG = "VexaController";

static const char *OTA_DOWNLOAD_FILE = "/tmp/software.bin";
static const char *OTA_PROGRAM_FILE = "VexaController";
static const char *OTA_NEW_SUFFIX = ".new";
static const char *OTA_BACKUP_SUFFIX = ".bak";
static const uint64_t OTA_RESTART_DELAY = 4000;
static const uint64_t OTA_DOWNLOAD_TIMEOUT = 30000;

/* The digest of the download under way, checked once more on the copy. */
static uint8_t s_OTADigest[16];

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
    memcpy(s_OTADigest, md5, sizeof(s_OTADigest));
    int result = SimpleHTTPClient_DOWNLOAD(&config);
    if (result != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStart: SimpleHTTPClient_DOWNLOAD failed: %i", result);
        return -1;
    }
    return 0;
}

/* path + suffix into out (FOLDER_BUFFER_SIZE bytes); 0, -1 too long. */
static int OTA_Name(char *out, const char *path, const char *suffix)
{
    return snprintf(out, FOLDER_BUFFER_SIZE, "%s%s", path, suffix) < (int)FOLDER_BUFFER_SIZE ? 0 : -1;
}

static int OTA_Unlink(const char *path)
{
    const char *mapped = Folder_GetFullPath(path);
    return mapped[0] && (unlink(mapped) == 0 || errno == ENOENT) ? 0 : -1;
}

/* The download into a file made for it (never one already there), synced
 * before it is closed. 0, -1. */
static int OTA_CopyTo(const char *download, const char *copy)
{
    FILE *in;
    if (File_Open(&in, download, "r") != 0)
        return -1;
    int out = open(Folder_GetFullPath(copy), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    int result = out < 0 ? -1 : 0;
    uint8_t chunk[4096];
    size_t got;
    while (result == 0 && (got = fread(chunk, 1, sizeof(chunk), in)) > 0)
        result = File_WriteAllFd(out, chunk, got) == 0 ? 0 : -1;
    if (result == 0 && (ferror(in) || g_File_Sync(out) != 0))
        result = -1;
    if (out >= 0 && close(out) != 0)
        result = -1;
    fclose(in);
    return result;
}

/* The copy beside the program, synced, the same bytes as the download was
 * checked for, and executable. 0, -1, -2, -3 as VexaController_OTAInstall. */
static int OTA_PrepareCopy(const char *download, const char *copy, const uint8_t md5[16])
{
    if (OTA_Unlink(copy) != 0 || OTA_CopyTo(download, copy) != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStartCallback: File_Copy failed: the program is not replaced (%s)",
                 strerror(errno));
        OTA_Unlink(copy);
        return -1;
    }
    uint8_t digest[16];
    if (File_Hash(NULL, copy, digest) != 0 || memcmp(digest, md5, sizeof(digest)) != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStartCallback: the copy of the new program does not match its digest: "
                      "the program is not replaced");
        OTA_Unlink(copy);
        return -2;
    }
    if (File_Executable(copy) != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStartCallback: chmod +x %s failed", copy);
        OTA_Unlink(copy);
        return -3;
    }
    return 0;
}

/* The program as it is becomes the ".bak": a second name for the same
 * file, so keeping it costs no copy. No program yet: nothing to keep. */
static int OTA_KeepPrevious(const char *program, const char *backup)
{
    char mapped[FOLDER_BUFFER_SIZE];
    snprintf(mapped, sizeof(mapped), "%s", Folder_GetFullPath(program));
    if (access(mapped, F_OK) != 0)
        return 0;
    if (OTA_Unlink(backup) != 0)
        return -1;
    return link(mapped, Folder_GetFullPath(backup)) == 0 ? 0 : -1;
}

int VexaController_OTAInstall(const char *download, const char *program, const uint8_t md5[16])
{
    char copy[FOLDER_BUFFER_SIZE], backup[FOLDER_BUFFER_SIZE];
    if (!download || !program || !md5 || OTA_Name(copy, program, OTA_NEW_SUFFIX) != 0 ||
        OTA_Name(backup, program, OTA_BACKUP_SUFFIX) != 0)
        return -1;
    int result = OTA_PrepareCopy(download, copy, md5);
    if (result != 0)
        return result;
    if (OTA_KeepPrevious(program, backup) != 0 || File_Rename(copy, program) != 0) {
        NLOG_ERR(TAG, "VexaController_OTAStartCallback: %s cannot take the place of %s (%s): the program is not "
                      "replaced",
                 copy, program, strerror(errno));
        OTA_Unlink(copy);
        return -4;
    }
    File_SyncFolder(Folder_GetFullPath(program));
    return 0;
}

/* The program's own name for a running file: a ".bak" run is the program's
 * backup. Into out (FOLDER_BUFFER_SIZE bytes). */
static void OTA_ProgramOf(const char *running, char *out)
{
    snprintf(out, FOLDER_BUFFER_SIZE, "%s", running);
    size_t length = strlen(out), suffix = strlen(OTA_BACKUP_SUFFIX);
    if (length > suffix && strcmp(out + length - suffix, OTA_BACKUP_SUFFIX) == 0)
        out[length - suffix] = 0;
}

static int OTA_RunsBackup(const char *running)
{
    char program[FOLDER_BUFFER_SIZE];
    OTA_ProgramOf(running, program);
    return strcmp(program, running) != 0;
}

void VexaController_OTAExecute(const char *running, char *const argv[])
{
    char program[FOLDER_BUFFER_SIZE], backup[FOLDER_BUFFER_SIZE];
    OTA_ProgramOf(running, program);
    execv(program, argv);
    int cause = errno;
    if (OTA_Name(backup, program, OTA_BACKUP_SUFFIX) != 0 || access(backup, X_OK) != 0)
        return;
    NLOG_ERR(TAG, "execv %s failed (%s): running the previous program %s", program, strerror(cause), backup);
    NLog_FlushAll();
    execv(backup, argv);
}

/* The running file's name in the working directory, where an update puts
 * the program and its ".bak", into out (FOLDER_BUFFER_SIZE bytes); -1 when
 * it runs from elsewhere. Relative names are the working directory's own
 * and are not mapped as platform paths. */
static int OTA_LocalName(const char *running, char *out)
{
    const char *slash = strrchr(running, '/');
    snprintf(out, FOLDER_BUFFER_SIZE, "%s", slash ? slash + 1 : running);
    struct stat mine, local;
    if (!out[0] || stat(running, &mine) != 0 || stat(out, &local) != 0)
        return -1;
    return mine.st_ino == local.st_ino && mine.st_dev == local.st_dev ? 0 : -1;
}

void VexaController_OTARecover(const char *running)
{
    char local[FOLDER_BUFFER_SIZE], program[FOLDER_BUFFER_SIZE], copy[FOLDER_BUFFER_SIZE];
    if (OTA_LocalName(running, local) != 0)
        return;
    OTA_ProgramOf(local, program);
    /* a copy that never took the program's place */
    if (OTA_Name(copy, program, OTA_NEW_SUFFIX) == 0)
        unlink(copy);
    if (!OTA_RunsBackup(local))
        return;
    struct stat mine, named;
    if (stat(local, &mine) != 0 || (stat(program, &named) == 0 && named.st_ino == mine.st_ino))
        return;
    if (access(program, F_OK) == 0 && File_SetAside(program, "the updated program could not be started") != 0)
        return;
    if (link(local, program) != 0) {
        NLOG_ERR(TAG, "%s cannot be put back as %s: %s", local, program, strerror(errno));
        return;
    }
    File_SyncFolder(program);
    NLOG_ERR(TAG, "The updated program could not be started: the previous one runs and is %s again", program);
}

void VexaController_OTAConfirm(const char *running)
{
    char local[FOLDER_BUFFER_SIZE], backup[FOLDER_BUFFER_SIZE];
    if (OTA_LocalName(running, local) != 0 || OTA_RunsBackup(local) ||
        OTA_Name(backup, local, OTA_BACKUP_SUFFIX) != 0 || access(backup, F_OK) != 0)
        return;
    if (unlink(backup) == 0)
        File_SyncFolder(backup);
}

/* Done means the file is complete and matched the digest. The copy is
 * checked once more where it lands; one that fails leaves the old program
 * in place, and restarting then would only run it again, as if the update
 * had been installed. */
void VexaController_OTAStartCallback(void *context, int event, struct SimpleHTTPClient *client)
{
    (void)context;
    if (event == OTA_EVENT_ERROR) {
        NLOG_ERR(TAG, "OTA_CheckLatestCallback: HTTP error");
        return;
    }
    if (event != OTA_EVENT_DONE)
        return;
    if (VexaController_OTAInstall(OTA_DOWNLOAD_FILE, OTA_PROGRAM_FILE, client ? client->md5 : s_OTADigest) != 0)
        return;
    VaruRori_Reboot(OTA_RESTART_DELAY, VARURORI_REBOOT_SOFTWARE);
}
