/*
 * Copies the wrap key, certificates and owner stores from the card to the flash, then makes sure
 * two flash paths are listed in the upgrade configuration. Storage_Migrate_Run prepares the
 * certificate folder and, while no marker exists, lets Migrate_FromCard try the copies; the
 * failures reported back from there decide whether the marker is written. Each copy passes through
 * Migrate_CopyIfAbsent and Migrate_CopyFile, which build a part file, sync it and rename it. The
 * order is fixed: copies first, then folder syncs, then the marker.
 */
#include "Storage_Migrate.h"

#include "VaruRori.h"
#include "VexaController.h"

#include "Libs/Checksum/crc16.h"
#include "Libs/Communication/ComID.h"
#include "Libs/File/File.h"
#include "Libs/Folder/Folder.h"
#include "Libs/NLog/NLog.h"
#include "Libs/uuid/uuid.h"
#include "Platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *TAG = "Storage";

constexpr size_t MIGRATE_PATH_SIZE = 512;
constexpr size_t MIGRATE_BLOCK = 1024;
// Counts the text alone; the reading buffer adds two bytes, for the line feed and the terminating
// zero.
constexpr size_t MIGRATE_CONF_LINE = 511;
constexpr const char *MIGRATE_PART_SUFFIX = ".part";
constexpr const char *MIGRATE_CONF = "/etc/sysupgrade.conf";

/* The owner store's frame: "OTR1", a CRC-16 seeded 0x5A5A over everything
 * from the version byte to the CRC, big-endian at the end. */
constexpr size_t MIGRATE_STORE_MIN = 42;
constexpr size_t MIGRATE_STORE_MAX = 16384;
constexpr uint16_t MIGRATE_STORE_SEED = 0x5A5A;

static const char *const MIGRATE_OWNER_FILES[] = {"owner.trust", "owner.trust.bak", "owner.trust.tmp"};

/* ---- files ---- */

static int Migrate_Map(const char *path, char *mapped)
{
    // The buffer behind mapped must hold MIGRATE_PATH_SIZE bytes, since its size is not passed in.
    // Callers own their buffers, so a mapped path is not overwritten by later calls as one from
    // Platform_Path would be.
    return Platform_PathBuffer(path, mapped, MIGRATE_PATH_SIZE);
}

int Migrate_FileExists(const char *path)
{
    char mapped[MIGRATE_PATH_SIZE];
    struct stat status;
    // A path too long to map counts as no file.
    if (path == nullptr || Migrate_Map(path, mapped) != 0)
        return 0;
    return stat(mapped, &status) == 0 && S_ISREG(status.st_mode);
}

/* Copies in to out up to the end of in: 0, -3 read failed, -4 write
 * failed (logged with the platform paths). */
static int Migrate_CopyBlocks(int in, int out, const char *source, const char *destination)
{
    uint8_t block[MIGRATE_BLOCK];
    for (;;) {
        ssize_t count = read(in, block, sizeof(block));
        // A signal that interrupts the read before any data arrived is no failure, so the read is
        // repeated.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            NLOG_ERR(TAG, "migrate: read %s failed errno=%d", source, errno);
            return -3;
        }
        if (count == 0)
            return 0;
        if (File_WriteAllFd(out, block, (size_t)count) != 0) {
            NLOG_ERR(TAG, "migrate: write %s failed errno=%d", destination, errno);
            return -4;
        }
    }
}

/* The copy goes to "<destination>.part", created afresh (never through
 * whatever already has that name), and only a complete, synced copy is
 * renamed into place. */
static int Migrate_CopyToPart(int in, const char *source, const char *destination, const char *part)
{
    unlink(part);       /* a stale one from a start that lost power */
    // O_EXCL fails on an existing name, which is why the unlink has to come first.
    int out = open(part, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        NLOG_ERR(TAG, "migrate: create %s failed errno=%d", destination, errno);
        return -2;
    }
    // The process's umask can take bits away from the mode given to open; fchmod sets exactly 0600
    // regardless of it.
    int result = fchmod(out, 0600) == 0 ? 0 : -2;
    if (result != 0)
        NLOG_ERR(TAG, "migrate: create %s failed errno=%d", destination, errno);
    if (result == 0)
        result = Migrate_CopyBlocks(in, out, source, destination);
    // The sync must precede the caller's rename. Otherwise the new name could reach the medium
    // before the data, and after a power cut an incomplete file would count as already migrated.
    if (result == 0 && g_File_Sync(out) != 0) {
        NLOG_ERR(TAG, "migrate: fsync %s failed errno=%d", destination, errno);
        result = -5;
    }
    close(out);
    return result;
}

int Migrate_CopyFile(const char *source, const char *destination)
{
    char from[MIGRATE_PATH_SIZE], to[MIGRATE_PATH_SIZE], part[MIGRATE_PATH_SIZE];
    if (source == nullptr || destination == nullptr || Migrate_Map(source, from) != 0)
        return -1;
    // snprintf returns the length it wanted to write, so a result equal to the buffer size already
    // means a truncated name. With 512 bytes and a five-character suffix, the mapped destination
    // may have at most 506 characters.
    if (Migrate_Map(destination, to) != 0 || snprintf(part, sizeof(part), "%s%s", to, MIGRATE_PART_SUFFIX) >=
                                                 (int)sizeof(part)) {
        NLOG_ERR(TAG, "migrate: create %s failed errno=%d", destination, ENAMETOOLONG);
        return -2;
    }
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        NLOG_ERR(TAG, "migrate: open %s failed errno=%d", source, errno);
        return -1;
    }
    int result = Migrate_CopyToPart(in, source, destination, part);
    close(in);
    // The part file lies in the destination's own folder, so the rename replaces the name in one
    // step. It would also replace an existing destination; keeping a file that is already there is
    // up to Migrate_CopyIfAbsent.
    if (result == 0 && rename(part, to) != 0) {
        NLOG_ERR(TAG, "migrate: rename %s failed errno=%d", destination, errno);
        result = -6;
    }
    // After -2 no data has been copied, and the part name is left as it is; the unlink at the
    // start of the next attempt clears it.
    if (result != 0 && result != -2)
        unlink(part);
    return result;
}

int Migrate_CopyIfAbsent(const char *source, const char *destination)
{
    // Both cases report success, so a file that is not on the card does not hold back the marker.
    if (Migrate_FileExists(destination) || !Migrate_FileExists(source))
        return 0;
    if (Migrate_CopyFile(source, destination) == 0)
        return 0;
    NLOG_ERR(TAG, "migrate: copy %s -> %s FAILED (SD copy left in place, will retry next start)", source, destination);
    return -1;
}

// A rename is durable only once the folder holding the name is synced as well. Failures are merely
// logged, and the caller is not told.
void Migrate_SyncDir(const char *folder)
{
    char mapped[MIGRATE_PATH_SIZE];
    if (folder == nullptr || Migrate_Map(folder, mapped) != 0)
        return;
    int fd = open(mapped, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        NLOG_WRN(TAG, "migrate: fsync dir %s: open failed errno=%d", folder, errno);
        return;
    }
    if (g_File_Sync(fd) != 0)
        NLOG_WRN(TAG, "migrate: fsync dir %s failed errno=%d", folder, errno);
    close(fd);
}

/* ---- owner stores ---- */

/* Reads the whole file when its size could be a store: 1 read, 0 size out
 * of range, -1 unreadable. */
static int Migrate_ReadStore(const char *path, uint8_t *bytes, size_t *size)
{
    char mapped[MIGRATE_PATH_SIZE];
    if (Migrate_Map(path, mapped) != 0)
        return -1;
    int fd = open(mapped, O_RDONLY | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || fstat(fd, &status) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    int result = 1;
    // This range check protects the caller's buffer of MIGRATE_STORE_MAX bytes and guarantees that
    // the magic and checksum offsets used later exist.
    if (status.st_size < (off_t)MIGRATE_STORE_MIN || status.st_size > (off_t)MIGRATE_STORE_MAX)
        result = 0;
    *size = result ? (size_t)status.st_size : 0;
    size_t held = 0;
    // A read may deliver less than asked, so the loop goes on until the size from fstat is
    // reached. If the file ends earlier, because it shrank meanwhile, the result is -1.
    while (result == 1 && held < *size) {
        ssize_t count = read(fd, bytes + held, *size - held);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            result = -1;
        else
            held += (size_t)count;
    }
    close(fd);
    return result;
}

int Migrate_IsOwnerStore(const char *path)
{
    // Static to keep 16 KB off the stack; each call overwrites it, so two threads must not run
    // this at once.
    static uint8_t bytes[MIGRATE_STORE_MAX];
    size_t size = 0;
    int loaded = Migrate_ReadStore(path, bytes, &size);
    if (loaded != 1)
        return loaded;
    if (memcmp(bytes, "OTR1", 4) != 0)
        return 0;
    uint16_t stored = (uint16_t)((bytes[size - 2] << 8) | bytes[size - 1]);
    // The six bytes left out are the four of the magic and the two of the checksum. For a 42-byte
    // store the sum covers 36 bytes, offsets 4 to 39, and the stored value is at 40 and 41.
    return crc16(MIGRATE_STORE_SEED, bytes + 4, (uint32_t)(size - 6)) == stored;
}

/* A damaged or foreign store is skipped for good rather than retried: it
 * will not become valid. */
static int Migrate_CopyStoreIfAbsent(const char *source, const char *destination)
{
    // Tested before validation, because a missing source would make Migrate_IsOwnerStore return -1
    // and count as a failed copy.
    if (Migrate_FileExists(destination) || !Migrate_FileExists(source))
        return 0;
    int valid = Migrate_IsOwnerStore(source);
    if (valid == 0) {
        NLOG_ERR(TAG, "migrate: %s is not a valid owner store, not copied", source);
        return 0;
    }
    if (valid < 0) {
        NLOG_ERR(TAG, "migrate: open %s failed errno=%d", source, errno);
        return -1;
    }
    return Migrate_CopyIfAbsent(source, destination);
}

/* ---- the run ---- */

/* The device id of the core (device-type prefix and MAC) with index 0: the
 * name the card's wrap key and key pair carry. */
static void Migrate_DeviceIdText(const uint8_t *mac, char *text, size_t size)
{
    // Builds the id from the same parts as VaruRori_BuildDeviceId does with a MAC. The two must
    // stay in step, or the file names looked for here would not match the device's id.
    struct uuid type;
    ComID id;
    uuid_Parse(&type, VARURORI_DEVICE_TYPE);
    ComID_Clear(&id);
    memcpy(id.prefix, type.data, sizeof(id.prefix));
    memcpy(id.address, mac, sizeof(id.address));
    snprintf(text, size, "%s", ComID_ToString(&id));
}

static int Migrate_Certificates(void)
{
    FolderIterator listing;
    if (Folder_Open(&listing, "/mnt/Vexa/certs") != 0) {
        NLOG_ERR(TAG, "migrate: opendir /mnt/Vexa/certs failed errno=%d", errno);
        return -1;
    }
    int result = 0;
    FolderItem item;
    char destination[MIGRATE_PATH_SIZE];
    for (; Folder_HasNext(&listing); Folder_Next(&listing)) {
        // The dot test drops hidden files along with the "." and ".." entries.
        if (Folder_ReadItem(&listing, &item) != 0 || item.name[0] == '.')
            continue;
        snprintf(destination, sizeof(destination), "/etc/vexa/certs/%s", item.name);
        // One failed copy marks the whole result but does not end the loop, so the remaining files
        // still get their chance in this run.
        if (Migrate_FileExists(item.path) && Migrate_CopyIfAbsent(item.path, destination) != 0)
            result = -1;
    }
    Folder_Close(&listing);
    return result;
}

/* The uuid-named files: the wrap key, and the key pair and certificates
 * unless the device's private key is on the flash already. */
static int Migrate_DeviceFiles(const uint8_t *mac)
{
    char id[COMID_STRING_SIZE], source[MIGRATE_PATH_SIZE], privateKey[MIGRATE_PATH_SIZE];
    Migrate_DeviceIdText(mac, id, sizeof(id));
    snprintf(source, sizeof(source), "/mnt/Vexa/%s.key", id);
    int result = Migrate_CopyIfAbsent(source, "/etc/wrap.key");
    snprintf(privateKey, sizeof(privateKey), "/etc/vexa/certs/%s.private", id);
    // A card without a certs folder is no failure, whereas a folder that exists but cannot be
    // listed is one and keeps the marker from being written.
    if (!Migrate_FileExists(privateKey) && Folder_Exists("/mnt/Vexa/certs") && Migrate_Certificates() != 0)
        result = -1;
    return result;
}

/* 0 every copy there was to make was made. */
static int Migrate_FromCard(void)
{
    int result = 0;
    uint8_t mac[VEXACONTROLLER_MAC_SIZE];
    // Without the MAC the id in the file names cannot be formed. The run counts as incomplete and
    // is repeated at the next start, but the owner stores below have fixed names and are still
    // tried.
    if (get_mac_address("eth0", mac) != 0) {
        NLOG_ERR(TAG, "migrate: no MAC on eth0 — skipping the uuid-named files (wrap key, cert check)");
        result = -1;
    } else if (Migrate_DeviceFiles(mac) != 0) {
        result = -1;
    }
    char source[MIGRATE_PATH_SIZE], destination[MIGRATE_PATH_SIZE];
    for (const char *name : MIGRATE_OWNER_FILES) {
        snprintf(source, sizeof(source), "/mnt/Vexa/%s", name);
        snprintf(destination, sizeof(destination), "/etc/vexa/%s", name);
        if (Migrate_CopyStoreIfAbsent(source, destination) != 0)
            result = -1;
    }
    return result;
}

static void Migrate_WriteMarker(void)
{
    char mapped[MIGRATE_PATH_SIZE];
    if (Migrate_Map(STORAGE_MIGRATE_MARKER, mapped) != 0)
        return;
    // With O_NOFOLLOW a symbolic link under the marker's name makes the open fail instead of
    // writing through it.
    int fd = open(mapped, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        NLOG_ERR(TAG, "migrate: create %s failed errno=%d", STORAGE_MIGRATE_MARKER, errno);
        return;
    }
    static const char text[] = "identity files taken from the card\n";
    // The marker works by its presence, not its text, so a failure here is only logged.
    if (File_WriteAllFd(fd, (const uint8_t *)text, sizeof(text) - 1) != 0 || g_File_Sync(fd) != 0)
        NLOG_ERR(TAG, "migrate: write %s failed errno=%d", STORAGE_MIGRATE_MARKER, errno);
    close(fd);
    Migrate_SyncDir("/etc/vexa");
}

int Storage_Migrate_Run(void)
{
    if (Folder_Create("/etc/vexa/certs", 0700) < 0) {
        NLOG_ERR(TAG, "migrate: cannot create /etc/vexa/certs — flash not writable? Skipping file migration");
    } else if (!Migrate_FileExists(STORAGE_MIGRATE_MARKER)) {
        int complete = Migrate_FromCard() == 0;
        Migrate_SyncDir("/etc/vexa/certs");
        Migrate_SyncDir("/etc/vexa");
        Migrate_SyncDir("/etc");
        /* After the folders: the marker must never be on the medium while
         * a copy's directory entry is not. */
        if (complete)
            Migrate_WriteMarker();
    }
    // Runs at each start, even with the marker present or the flash folder not created, so an
    // entry that has vanished from the list is put back. The results are not used, as this
    // function returns 0 in any case.
    Migrate_EnsureConfLine("/etc/vexa/");
    Migrate_EnsureConfLine("/etc/wrap.key");
    return 0;
}

/* ---- the upgrade list ---- */

static void Migrate_TrimLine(char *line)
{
    size_t length = strlen(line);
    while (length > 0 && strchr(" \t\r\n", line[length - 1]) != nullptr)
        line[--length] = '\0';
    size_t start = strspn(line, " \t");
    // The ranges overlap, hence memmove; the extra byte is the terminating zero. For "  /etc/vexa/
    // \n" the loop cuts 14 characters to 12, start is 2, and 11 bytes move.
    memmove(line, line + start, length - start + 1);
}

/* 1 the line is in the file, 0 not; *endsWithNewline tells whether the
 * file's last byte is a line feed (a missing or empty file counts as one).
 * A line longer than the limit is passed over whole: a piece of it is no
 * line of the file. */
static int Migrate_ConfHasLine(const char *mapped, const char *wanted, int *endsWithNewline)
{
    *endsWithNewline = 1;
    FILE *file = fopen(mapped, "r");
    if (file == nullptr)
        return 0;
    char line[MIGRATE_CONF_LINE + 2];
    int found = 0, overlong = 0;
    while (!found && fgets(line, sizeof(line), file) != nullptr) {
        size_t length = strlen(line);
        int whole = length > 0 && line[length - 1] == '\n';
        *endsWithNewline = whole;
        // The last line may lack a line feed and is still compared, because feof is then set. A
        // 600-character line arrives as pieces of 512 and 88 characters plus line feed: the first
        // sets overlong, the second is skipped because of it and clears it again.
        if (!overlong && (whole || feof(file))) {
            Migrate_TrimLine(line);
            found = strcmp(line, wanted) == 0;
        }
        overlong = !whole && !feof(file);
    }
    fclose(file);
    return found;
}

int Migrate_EnsureConfLine(const char *wanted)
{
    char mapped[MIGRATE_PATH_SIZE];
    int endsWithNewline = 1;
    if (wanted == nullptr || Migrate_Map(MIGRATE_CONF, mapped) != 0)
        return -1;
    // When the line is found, reading stopped early and endsWithNewline describes that line, not
    // the file's end; it is used only when the search ran through the file.
    if (Migrate_ConfHasLine(mapped, wanted, &endsWithNewline))
        return 0;
    int fd = open(mapped, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        NLOG_ERR(TAG, "migrate: open %s for append failed errno=%d", MIGRATE_CONF, errno);
        return -1;
    }
    char text[MIGRATE_PATH_SIZE];
    // Without the leading line feed, a file ending in "/etc/foo" would end up with the single
    // entry "/etc/foo/etc/wrap.key".
    int length = snprintf(text, sizeof(text), "%s%s\n", endsWithNewline ? "" : "\n", wanted);
    if (length < 0 || length >= (int)sizeof(text) || write(fd, text, (size_t)length) != length) {
        NLOG_ERR(TAG, "migrate: append to %s failed errno=%d", MIGRATE_CONF, errno);
        close(fd);
        return -2;
    }
    // The line is already in the file at this point, so a failed sync gives a warning and the
    // result stays 0.
    if (g_File_Sync(fd) != 0)
        NLOG_WRN(TAG, "migrate: fsync %s failed errno=%d", MIGRATE_CONF, errno);
    close(fd);
    return 0;
}
