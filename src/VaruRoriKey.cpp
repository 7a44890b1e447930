/* The device key pair: loaded and checked at every start, made new only
 * when there is none. A key pair that cannot be used is set aside under a
 * new name rather than deleted, and a fault that may pass (a file or wrap
 * key that cannot be read) leaves everything as it is, so the controller
 * never loses its identity to a bad moment of the card or the flash. */
#include "VaruRori.h"

#include "Libs/Auth/Auth_Client.h"
#include "Libs/Communication/ComPrivateKey.h"
#include "Libs/Communication/ComPublicKey.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/wrap_key/wrap_key.h"

#include <errno.h>
#include <fcntl.h>
#include <mbedtls/platform_util.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char *TAG = "VaruRori";

static const int VARURORI_KEY_SIZE_INDEX = 2;       /* 2048 bits */
static const uint8_t VARURORI_KEY_TYPE_DEVICE = 1;
/* Set-aside copies kept of one key file; the last one is reused after. */
static const int VARURORI_ASIDE_MAX = 10;
static const size_t VARURORI_KEY_PATH_SIZE = 512;

typedef enum {
    KeyFile_MISSING = 0,
    KeyFile_READABLE = 1,
    KeyFile_UNREADABLE = 2,     /* there, but it does not open: may pass */
} KeyFileState;

static KeyFileState VaruRori_KeyFileState(const char *path)
{
    int fd = open(Folder_GetFullPath(path), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return KeyFile_READABLE;
    }
    return errno == ENOENT ? KeyFile_MISSING : KeyFile_UNREADABLE;
}

/* "<path>.old", else "<path>.old1" ... the first free name. */
static void VaruRori_SetAsideFile(const char *path)
{
    if (VaruRori_KeyFileState(path) == KeyFile_MISSING)
        return;
    char aside[VARURORI_KEY_PATH_SIZE];
    for (int i = 0; i < VARURORI_ASIDE_MAX; i++) {
        if (i == 0)
            snprintf(aside, sizeof(aside), "%s.old", path);
        else
            snprintf(aside, sizeof(aside), "%s.old%i", path, i);
        if (VaruRori_KeyFileState(aside) == KeyFile_MISSING)
            break;
    }
    if (File_Rename(path, aside) == 0)
        NLOG_ERR(TAG, "The device key file \"%s\" cannot be used; set aside as \"%s\"", path, aside);
}

static void VaruRori_SetAsideKeyPair(const char *id)
{
    char privatePath[VARURORI_KEY_PATH_SIZE], publicPath[VARURORI_KEY_PATH_SIZE];
    snprintf(privatePath, sizeof(privatePath), "%s", ComPrivateKey_GetPath(id));
    snprintf(publicPath, sizeof(publicPath), "%s", ComPublicKey_GetPath(id));
    VaruRori_SetAsideFile(privatePath);
    VaruRori_SetAsideFile(publicPath);
}

/* A new 2048-bit pair: the public record fresh (no signature, expiry or
 * mail of an earlier one), the private record written only locked. */
static int VaruRori_GenerateKeyPair(const char *id, const uint8_t wrap[WRAP_KEY_SIZE])
{
    /* Initialize keeps a record's heap flag: the records start cleared. */
    ComPrivateKey privateKey;
    ComPublicKey publicKey;
    memset(&privateKey, 0, sizeof(privateKey));
    memset(&publicKey, 0, sizeof(publicKey));
    int result = ComPrivateKey_Initialize(&privateKey, NULL, VARURORI_KEY_TYPE_DEVICE);
    if (result < 0) {
        NLOG_ERR(TAG, "ComPrivateKey_Initialize failed with error code: %i", result);
        return -3;
    }
    int code = 0;
    result = ComPrivateKey_Generate(&privateKey, VARURORI_KEY_SIZE_INDEX, id, VARURORI_KEY_TYPE_DEVICE);
    if (result != 0) {
        NLOG_ERR(TAG, "ComPrivateKey_Generate failed with error code: %i", result);
        code = -4;
    }
    if (code == 0 && (result = ComPublicKey_Initialize(&publicKey, NULL, VARURORI_KEY_TYPE_DEVICE)) < 0) {
        NLOG_ERR(TAG, "ComPublicKey_InitializePtr failed with error code: %i", result);
        code = -5;
    }
    if (code == 0 && (result = ComPrivateKey_ExportPublicKey(&privateKey, &publicKey)) != 0) {
        NLOG_ERR(TAG, "ComPrivateKey_ExportPublicKey failed with error code: %i", result);
        code = -6;
    }
    if (code == 0) {
        ComPrivateKey_SetMail(&privateKey, "");
        ComPublicKey_SetMail(&publicKey, "");
        if ((result = ComPublicKey_Save(&publicKey)) != 0) {
            NLOG_ERR(TAG, "ComPublicKey_Save failed with error code: %i", result);
            code = -8;
        }
    }
    /* 1: a wrap key is there already and stays; the lock reads that one. */
    if (code == 0 && (result = wrap_key_write(id, wrap)) < 0) {
        NLOG_ERR(TAG, "Failed to write wrap key: %i", result);
        code = -9;
    }
    if (code == 0 && ((result = ComPrivateKey_Lock(&privateKey)) != 0 || (result = ComPrivateKey_Save(&privateKey)) != 0)) {
        NLOG_ERR(TAG, "ComPrivateKey_Save failed with error code: %i", result);
        code = -10;
    }
    ComPublicKey_Dispose(&publicKey);
    ComPrivateKey_Dispose(&privateKey);
    return code;
}

/* 0 the stored pair is in order, 1 it must be made anew (set aside
 * first), -2 its file cannot be read now (left untouched). */
static int VaruRori_CheckStoredKey(const char *id)
{
    KeyFileState state = VaruRori_KeyFileState(ComPrivateKey_GetPath(id));
    if (state == KeyFile_UNREADABLE) {
        NLOG_ERR(TAG, "The device key file \"%s\" cannot be opened (%s); the key pair is left untouched this start",
                 ComPrivateKey_GetPath(id), strerror(errno));
        return -2;
    }
    if (state == KeyFile_MISSING) {
        VaruRori_SetAsideKeyPair(id);       /* a public record without its private half */
        return 1;
    }
    ComPrivateKey record;
    memset(&record, 0, sizeof(record));
    int result = ComPrivateKey_Initialize(&record, id, VARURORI_KEY_TYPE_DEVICE);
    int verdict = 1;
    if (result != 1) {
        NLOG_ERR(TAG, "ComPrivateKey_InitializePtr failed with error code: %i", result);
    } else if (!ComPrivateKey_SoftUnlock(&record)) {
        NLOG_ERR(TAG, "Failed to unlock private key. Wrong wrap key or corrupted key file.");
    } else if (record.sizeIndex != VARURORI_KEY_SIZE_INDEX) {
        NLOG_ERR(TAG, "Private key is not 2048 bits. Regenerating key pair.");
    } else {
        verdict = 0;
    }
    ComPrivateKey_Dispose(&record);
    if (verdict == 1)
        VaruRori_SetAsideKeyPair(id);
    return verdict;
}

int VaruRori_InitializeKey(void)
{
    char id[UUID_STRING_SIZE];
    snprintf(id, sizeof(id), "%s", ComID_ToString(&g_VaruRori.deviceId));
    uint8_t wrap[WRAP_KEY_SIZE];
    int result = wrap_key_read(id, wrap);
    int code = 0;
    if (result < 0) {
        NLOG_ERR(TAG, "Failed to get wrap key: %i", result);
        code = -1;
    } else if (result == 1) {
        /* Without the wrap key no stored private key can be unlocked. */
        VaruRori_SetAsideKeyPair(id);
        wrap_key_generate(id, wrap);
        code = VaruRori_GenerateKeyPair(id, wrap);
    } else if (result != 0) {
        NLOG_WRN(TAG, "wrap_key_read returned unexpected value: %i", result);
        code = -11;
    } else {
        code = VaruRori_CheckStoredKey(id);
        if (code == 1)
            code = VaruRori_GenerateKeyPair(id, wrap);
    }
    Auth_Client_AddKey(id, VARURORI_KEY_TYPE_DEVICE, NULL);
    mbedtls_platform_zeroize(wrap, sizeof(wrap));
    return code;
}
