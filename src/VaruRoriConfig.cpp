/* The device configuration document "config.json" and its companions.
 *
 * The card may lose power at any moment, so the primary is only ever
 * replaced by renaming a complete, synced ".tmp" over it, and loading falls
 * back to ".tmp" and ".bak" instead of losing the settings silently. */
#include "VaruRori.h"

#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/JSON/JSON.h"
#include "Libs/NLog/NLog.h"
#include "Libs/SystemTime/SystemTime.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *TAG = "VaruRori";

static const char *CONFIG_PRIMARY = "config.json";
static const char *CONFIG_TMP = "config.json.tmp";
static const char *CONFIG_BAK = "config.json.bak";
static const char *CONFIG_CORRUPT = "config.json.corrupt";

static const char *CONFIG_DEFAULT_NAME = "RZB01";
static const json_int_t CONFIG_DEFAULT_AREA = 4;
static const char *CONFIG_DEFAULT_CHANNEL = "stable";
static const char *CONFIG_DEFAULT_LEVEL = "WRN";

int (*g_VaruRori_ConfigSync)(int fd) = fsync;

/* lstat, so that a link in the primary's place counts as a primary and is
 * moved aside, never followed. */
static int Config_Exists(const char *path)
{
    struct stat status;
    return lstat(Folder_GetFullPath(path), &status) == 0;
}

/* Renames are only durable once the folder that holds the names is on the
 * medium too. */
static void Config_SyncFolder(void)
{
    int fd = open(Folder_GetFullPath("."), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        NLOG_WRN(TAG, "Could not open the config folder to sync it: %s", strerror(errno));
        return;
    }
    if (g_VaruRori_ConfigSync(fd) != 0)
        NLOG_WRN(TAG, "fsync of the config folder failed: %s", strerror(errno));
    close(fd);
}

static void Config_SetNetworkUuid(const struct uuid *id)
{
    char text[64];
    snprintf(text, sizeof(text), "UUID(%s)", id->text);
    if (ComValue_Parse(text, &g_VaruRori.networkId) < 0)
        ComValue_Clear(&g_VaruRori.networkId);
}

static json_t *Config_DefaultSoftware(void)
{
    return json_pack("{s:I, s:s}", "version", (json_int_t)VARURORI_SOFTWARE_VERSION, "channel", CONFIG_DEFAULT_CHANNEL);
}

static json_t *Config_Level(const char *name)
{
    return json_pack("{s:s}", "level", name);
}

json_t *VaruRori_DefaultConfig(void)
{
    if (g_VaruRori.networkId.type != UUID) {
        struct uuid id;
        uuid_Generate(&id);
        Config_SetNetworkUuid(&id);
    }
    json_t *doc = json_object();
    if (!doc)
        return NULL;
    int failed = json_object_set_new(doc, "version", json_integer(1));
    failed |= json_object_set_new(doc, "id", json_string(ComID_ToString(&g_VaruRori.deviceId)));
    failed |= json_object_set_new(doc, "network", json_string(ComValue_ToString(&g_VaruRori.networkId)));
    failed |= json_object_set_new(doc, "name", json_string(CONFIG_DEFAULT_NAME));
    failed |= json_object_set_new(doc, "location", json_null());
    failed |= json_object_set_new(doc, "area", json_integer(CONFIG_DEFAULT_AREA));
    if (failed) {
        json_decref(doc);
        return NULL;
    }
    return doc;
}

int VaruRori_LoadConfigFile(const char *path, json_t **out)
{
    if (out)
        *out = NULL;
    FILE *file = fopen(Folder_GetFullPath(path), "r");
    if (!file) {
        if (errno == ENOENT)
            return 1;
        NLOG_ERR(TAG, "Could not open \"%s\": %s — NOT treating it as absent", path, strerror(errno));
        return -2;
    }
    json_error_t error;
    json_t *doc = json_loadf(file, 0, &error);
    fclose(file);
    if (!doc) {
        NLOG_ERR(TAG, "\"%s\" exists but does not parse: %s (line %i)", path, error.text, error.line);
        return -1;
    }
    /* Every reader and repair below expects an object; a top-level array is
     * as unusable as a truncated file. */
    if (!json_is_object(doc)) {
        json_decref(doc);
        NLOG_ERR(TAG, "\"%s\" exists but does not parse: %s (line %i)", path, "not a JSON object", 1);
        return -1;
    }
    if (out)
        *out = doc;
    else
        json_decref(doc);
    return 0;
}

/* The document in memory that the card has not taken yet: a write the
 * controller made on its own is retried with a back-off, its failure
 * reported by the first try only. */
static FileRetry s_ConfigRetry;
static uint8_t s_ConfigPending;
static int s_ConfigError;               /* errno of the last write that failed */
static uint8_t s_ConfigRetrying;        /* a retry: its failure was reported by the first try */

/* Logged unless a retry of a failure already reported. */
#define CONFIG_ERR(...)                                                                                                \
    do {                                                                                                               \
        if (!s_ConfigRetrying)                                                                                         \
            NLOG_ERR(TAG, __VA_ARGS__);                                                                                \
    } while (0)

static int Config_WriteFile(json_t *doc)
{
    FILE *file = fopen(Folder_GetFullPath(CONFIG_TMP), "w");
    if (!file) {
        s_ConfigError = errno;
        CONFIG_ERR("Could not open \"%s\" for writing: %s — settings will not persist. Is the volume mounted?",
                   CONFIG_TMP, strerror(s_ConfigError));
        return -2;
    }
    s_ConfigError = EIO;
    int failed = 0;
    int dumped = json_dumpf(doc, file, JSON_INDENT(1));
    if (dumped != 0) {
        CONFIG_ERR("Could not serialize the config to \"%s\" (%i)", CONFIG_TMP, dumped);
        failed = 1;
    }
    if (fflush(file) != 0) {
        s_ConfigError = errno;
        CONFIG_ERR("fflush(\"%s\") failed: %s", CONFIG_TMP, strerror(errno));
        failed = 1;
    } else if (g_VaruRori_ConfigSync(fileno(file)) != 0) {
        s_ConfigError = errno;
        CONFIG_ERR("fsync(\"%s\") failed: %s", CONFIG_TMP, strerror(errno));
        failed = 1;
    }
    if (fclose(file) != 0)
        failed = 1;
    if (failed) {
        CONFIG_ERR("Settings will not persist; the stored config is untouched");
        File_Remove(CONFIG_TMP);
        return -2;
    }

    if (Config_Exists(CONFIG_PRIMARY)) {
        File_Remove(CONFIG_BAK);
        if (File_Rename(CONFIG_PRIMARY, CONFIG_BAK) != 0) {
            CONFIG_ERR("Could not demote \"%s\" — settings will not persist", CONFIG_PRIMARY);
            File_Remove(CONFIG_TMP);
            return -2;
        }
    }
    int promoted = File_Rename(CONFIG_TMP, CONFIG_PRIMARY);
    Config_SyncFolder();
    if (promoted != 0) {
        CONFIG_ERR("Could not promote \"%s\" — recovery picks it up on the next boot", CONFIG_TMP);
        return -2;
    }
    return 0;
}

int VaruRori_WriteConfig(json_t *doc)
{
    if (doc) {
        json_incref(doc);
        json_decref(g_VaruRori.config);
        g_VaruRori.config = doc;
    } else if (!g_VaruRori.config) {
        g_VaruRori.config = VaruRori_DefaultConfig();
    }
    if (!g_VaruRori.config)
        return -1;
    int result = Config_WriteFile(g_VaruRori.config);
    s_ConfigPending = result != 0;
    return FileRetry_Report(&s_ConfigRetry, CONFIG_PRIMARY, result, s_ConfigError, SystemMonotonicMS(NULL));
}

void VaruRori_ConfigWork(uint64_t now)
{
    if (!s_ConfigPending || !g_VaruRori.config || !FileRetry_Due(&s_ConfigRetry, now))
        return;
    s_ConfigRetrying = 1;
    int result = Config_WriteFile(g_VaruRori.config);
    s_ConfigRetrying = 0;
    s_ConfigPending = result != 0;
    FileRetry_Report(&s_ConfigRetry, CONFIG_PRIMARY, result, s_ConfigError, now);
}

/* A copy of the in-memory document to change, or of the defaults when
 * there is none; NULL when none can be made. */
static json_t *Config_CopyCurrent(void)
{
    return g_VaruRori.config ? json_deep_copy(g_VaruRori.config) : VaruRori_DefaultConfig();
}

int VaruRori_UpdateConfig(json_t *doc)
{
    if (!doc)
        return -1;
    json_t *copy = Config_CopyCurrent();
    if (!copy)
        return -1;
    if (jansson_update(doc, copy) != 0) {
        json_decref(copy);
        return -1;
    }
    int result = VaruRori_WriteConfig(copy);
    json_decref(copy);
    return result;
}

/* Puts the previous document back after a write that failed; previous
 * carries the reference taken before the write. */
static void Config_Restore(json_t *previous)
{
    json_decref(g_VaruRori.config);
    g_VaruRori.config = previous;
}

int VaruRori_SetLogLevel(int32_t level)
{
    if (level < NLOG_COMPILE_LEVEL || level > NLOG_LEVEL_FTL)
        return -1;
    json_t *copy = Config_CopyCurrent();
    if (!copy || json_object_set_new(copy, "log", Config_Level(NLog_LevelString(level))) != 0) {
        json_decref(copy);
        return -3;
    }
    json_t *previous = json_incref(g_VaruRori.config);
    int result = VaruRori_WriteConfig(copy);
    json_decref(copy);
    if (result != 0) {
        NLOG_ERR(TAG, "Log level not persisted (%i) — keeping the current level", result);
        Config_Restore(previous);
        return result;
    }
    json_decref(previous);
    NLog_SetGlobalLevel(level);
    return 0;
}

int VaruRori_SetNetworkId(const struct uuid *id)
{
    if (!id || uuid_IsEmpty(id->data))
        return -1;
    ComValue savedNetwork = g_VaruRori.networkId;
    Config_SetNetworkUuid(id);
    json_t *copy = Config_CopyCurrent();
    if (!copy || json_object_set_new(copy, "network", json_string(ComValue_ToString(&g_VaruRori.networkId))) != 0) {
        json_decref(copy);
        g_VaruRori.networkId = savedNetwork;
        return -3;
    }
    json_t *previous = json_incref(g_VaruRori.config);
    int result = VaruRori_WriteConfig(copy);
    json_decref(copy);
    if (result != 0) {
        NLOG_ERR(TAG, "Network change not persisted (%i) — keeping the current network", result);
        Config_Restore(previous);
        g_VaruRori.networkId = savedNetwork;
        return result;
    }
    json_decref(previous);
    return 0;
}

/* Moves a damaged primary out of the way, replacing an older quarantined
 * copy; 0 or the rename's result. */
static int Config_Quarantine(void)
{
    File_Remove(CONFIG_CORRUPT);
    int result = File_Rename(CONFIG_PRIMARY, CONFIG_CORRUPT);
    Config_SyncFolder();
    return result;
}

/* "config.json.tmp" renamed into place; 0 or the rename's result. */
static int Config_Promote(void)
{
    int result = File_Rename(CONFIG_TMP, CONFIG_PRIMARY);
    Config_SyncFolder();
    return result;
}

/* The repairs and migrations of a loaded document, in their order; 1 when
 * the document was changed. */
static int Config_Repair(json_t *doc)
{
    int changed = 0;
    json_t *index = json_object_get(doc, "index");
    g_VaruRori.deviceId.index = json_is_integer(index) ? (uint16_t)json_integer_value(index) : 0;

    const char *idText = ComID_ToString(&g_VaruRori.deviceId);
    const char *storedId = json_string_value(json_object_get(doc, "id"));
    if (!storedId || strcmp(storedId, idText) != 0) {
        NLOG_WRN(TAG, "Warning! Device ID in config.json does not match the current device ID!");
        json_object_set_new(doc, "id", json_string(idText));
        changed = 1;
    }

    ComValue network;
    int parsed = ComValue_ParseJSON(doc, "network", &network);
    if (parsed >= 0 && network.type == UUID) {
        g_VaruRori.networkId = network;
    } else {
        NLOG_WRN(TAG, "Warning! Not a valid network id! (%i)", parsed);
        ComValue_Clear(&g_VaruRori.networkId);
        changed = 1;
    }

    if (json_object_get(doc, "mail")) {
        json_object_del(doc, "mail");
        changed = 1;
    }
    if (json_object_get(doc, "firmware")) {
        json_object_set_new(doc, "software", Config_DefaultSoftware());
        json_object_del(doc, "firmware");
        changed = 1;
    } else if (!json_object_get(doc, "software")) {
        json_object_set_new(doc, "software", Config_DefaultSoftware());
        changed = 1;
    }

    json_t *log = json_object_get(doc, "log");
    const char *levelName = json_is_object(log) ? json_string_value(json_object_get(log, "level")) : NULL;
    int32_t level;
    if (!levelName || NLog_LevelFromString(levelName, &level) != 0 || level > NLOG_LEVEL_FTL) {
        json_object_set_new(doc, "log", Config_Level(CONFIG_DEFAULT_LEVEL));
        level = NLOG_LEVEL_WRN;
        changed = 1;
    }
    NLog_SetGlobalLevel(level < NLOG_COMPILE_LEVEL ? NLOG_COMPILE_LEVEL : level);
    return changed;
}

static void Config_SetCurrent(json_t *doc)
{
    json_decref(g_VaruRori.config);
    g_VaruRori.config = doc;
}

static void Config_Load(void)
{
    s_ConfigPending = 0;
    s_ConfigRetry = FileRetry();
    json_t *doc = NULL;
    int primary = VaruRori_LoadConfigFile(CONFIG_PRIMARY, &doc);
    int tmp = 1;
    int bak = 1;
    if (primary != 0) {
        tmp = VaruRori_LoadConfigFile(CONFIG_TMP, &doc);
        if (tmp != 0)
            bak = VaruRori_LoadConfigFile(CONFIG_BAK, &doc);
    }
    int writable = 1;
    int changed = 0;

    if (primary == 0) {
        File_Remove(CONFIG_TMP);
    } else if (doc) {
        NLOG_ERR(TAG, "Recovered the config from a fallback copy (primary was %s) — rewriting the primary",
                 primary == 1 ? "missing" : "damaged");
        changed = 1;
        /* The rewrite demotes whatever primary exists into ".bak"; a damaged
         * one would then replace the good backup it was just recovered from.
         * It goes to ".corrupt" first, and without that the copies stay as
         * they are this boot. */
        if (primary != 1) {
            if (Config_Quarantine() == 0) {
                NLOG_ERR(TAG, "The damaged primary is preserved as \"%s\"", CONFIG_CORRUPT);
            } else {
                NLOG_ERR(TAG, "Could not quarantine the damaged primary — the stored copies are left as they are");
                writable = 0;
            }
        }
        /* A complete ".tmp" becomes the primary by a rename: rewriting it
         * would first truncate the only good copy, and a cut then would
         * fall back to the older ".bak". */
        if (writable && tmp == 0) {
            if (Config_Promote() == 0)
                changed = 0;
            else
                writable = 0;
        }
    } else if (primary == -2 || tmp == -2 || bak == -2) {
        /* A copy that exists but cannot be read may still be the good one;
         * writing now could replace it. */
        NLOG_ERR(TAG, "Config unreadable this boot — running on RAM defaults, stored config left untouched");
        writable = 0;
        doc = VaruRori_DefaultConfig();
    } else {
        if (primary == -1) {
            if (Config_Quarantine() == 0)
                NLOG_ERR(TAG, "Config damaged with no usable backup — preserved as \"%s\", regenerating (NEW network id)",
                         CONFIG_CORRUPT);
            else
                NLOG_ERR(TAG, "Config damaged with no usable backup, quarantine rename failed — regenerating (NEW network id)");
        }
        ComValue_Clear(&g_VaruRori.networkId);
        doc = VaruRori_DefaultConfig();
        Config_SetCurrent(doc);
        if (doc)
            VaruRori_WriteConfig(NULL);
    }

    if (doc != g_VaruRori.config)
        Config_SetCurrent(doc);
    if (!doc)
        return;
    changed |= Config_Repair(doc);
    if (changed && writable)
        VaruRori_WriteConfig(NULL);
}

int VaruRori_ReadConfig(json_t **out)
{
    if (out && g_VaruRori.config) {
        *out = json_incref(g_VaruRori.config);
        return 0;
    }
    Config_Load();
    if (out)
        *out = json_incref(g_VaruRori.config);
    return 0;
}
