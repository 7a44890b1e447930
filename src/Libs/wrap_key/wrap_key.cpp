#include "Libs/wrap_key/wrap_key.h"

#include "Libs/Encryption/ComKey.h"
#include "Libs/Encryption/KeyFile.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"

#include <errno.h>
#include <fcntl.h>
#include <mbedtls/platform_util.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const WRAP_KEY_PATH = "/etc/wrap.key";

static const char *const TAG = "wrap_key";
static const char WRAP_KEY_SUFFIX[] = ".key";

int File_Exist(const char *path)
{
    if (!path || !path[0])
        return 0;
    const char *mapped = Folder_GetFullPath(path);
    struct stat status;
    return mapped && mapped[0] && stat(mapped, &status) == 0 ? 1 : 0;
}

/* "<name>.key" in the working folder; 0, -1 no name or too long. */
static int wrap_key_DevicePath(const char *name, char *out, size_t size)
{
    if (!name || !name[0])
        return -1;
    return snprintf(out, size, "%s%s", name, WRAP_KEY_SUFFIX) < (int)size ? 0 : -1;
}

static int wrap_key_ReadFile(const char *path, uint8_t out[WRAP_KEY_SIZE])
{
    int fd = open(Folder_GetFullPath(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        NLOG_ERR(TAG, "Failed to open wrap key file \"%s\": %i", path, errno);
        return -3;
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0 || status.st_size != (off_t)WRAP_KEY_SIZE) {
        NLOG_ERR(TAG, "Invalid wrap key file size for \"%s\": %i", path, (int)status.st_size);
        close(fd);
        return -2;
    }
    size_t done = 0;
    while (done < WRAP_KEY_SIZE) {
        ssize_t n = read(fd, out + done, WRAP_KEY_SIZE - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    int cause = errno;
    close(fd);
    if (done != WRAP_KEY_SIZE) {
        mbedtls_platform_zeroize(out, WRAP_KEY_SIZE);
        NLOG_ERR(TAG, "Failed to read wrap key file \"%s\": %i", path, cause);
        return -4;
    }
    return 0;
}

int wrap_key_read(const char *name, uint8_t out[32])
{
    if (!out)
        return -4;
    if (File_Exist(WRAP_KEY_PATH))
        return wrap_key_ReadFile(WRAP_KEY_PATH, out);
    char device[FOLDER_BUFFER_SIZE];
    if (wrap_key_DevicePath(name, device, sizeof(device)) == 0 && File_Exist(device))
        return wrap_key_ReadFile(device, out);
    return 1;
}

/* The device-specific file, made only when the global one cannot be. */
static int wrap_key_WriteDevice(const char *name, const uint8_t key[WRAP_KEY_SIZE])
{
    char device[FOLDER_BUFFER_SIZE];
    if (wrap_key_DevicePath(name, device, sizeof(device)) != 0) {
        NLOG_ERR(TAG, "Failed to create wrap key file \"%s\": %i", name ? name : "", -1);
        return -1;
    }
    /* Exclusive as well: a private key may be locked under the key already
     * in this file, and replacing it would lose that key. */
    int result = KeyFile_Write(device, key, WRAP_KEY_SIZE, 1);
    if (result == 1) {
        NLOG_WRN(TAG, "WARNING: Found existing wrap key file at \"%s\". Will not overwrite it!", device);
        return 1;
    }
    if (result == -2 || result == -3) {
        NLOG_ERR(TAG, "Failed to write wrap key file \"%s\": %i", device, errno);
        return -2;
    }
    if (result != 0) {
        NLOG_ERR(TAG, "Failed to create wrap key file \"%s\": %i", device, errno);
        return -1;
    }
    return 0;
}

int wrap_key_write(const char *name, const uint8_t key[32])
{
    if (!key)
        return -1;
    int result = KeyFile_Write(WRAP_KEY_PATH, key, WRAP_KEY_SIZE, 1);
    if (result == 0)
        return 0;
    if (result == 1) {
        NLOG_WRN(TAG, "WARNING: Found existing global wrap key file at \"%s\". Will not overwrite it!",
                 WRAP_KEY_PATH);
        return 1;
    }
    if (result == -2 || result == -3) {
        NLOG_ERR(TAG, "Failed to write wrap key file \"%s\": %i", WRAP_KEY_PATH, errno);
        return -2;
    }
    NLOG_WRN(TAG,
             "Failed to create global wrap key file at \"%s\". Will attempt to create device-specific file instead. "
             "Error: %i",
             WRAP_KEY_PATH, errno);
    return wrap_key_WriteDevice(name, key);
}

int wrap_key_generate(const char *name, uint8_t out[32])
{
    if (!out)
        return -1;
    if (wrap_key_read(name, out) == 0)
        return 0;
    s_read_YRL_ChosenRandomFunc(out, WRAP_KEY_SIZE);
    return 1;
}
