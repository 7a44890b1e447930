/* The libc calls a store reaches the card through, wrapped at link time
 * (-Wl,--wrap, see CMakeLists.txt) so that the same program records on the
 * host and under qemu-user, with no preloaded library. Each call is an
 * observation point: the recorder scans the working directory before and
 * after it, so writes that stdio or a library make inside the C library
 * still show up, at the next wrapped call. */
#include "PowerCutRecord.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" {
// With --wrap=open the linker sends the program's references to open to __wrap_open, and
// __real_open to the C library's own open. Both work on plain symbol names, so the block must stay
// extern "C": a mangled name would not match.
int __real_open(const char *path, int flags, ...);
// The 64 forms are separate symbols. A build with 64-bit file offsets calls open64 where the
// source says open, so wrapping one form alone would let calls pass unobserved.
int __real_open64(const char *path, int flags, ...);
int __real_openat(int dir, const char *path, int flags, ...);
int __real_openat64(int dir, const char *path, int flags, ...);
int __real_creat(const char *path, mode_t mode);
int __real_creat64(const char *path, mode_t mode);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
int __real_fclose(FILE *file);
int __real_fflush(FILE *file);
ssize_t __real_write(int fd, const void *data, size_t count);
ssize_t __real_pwrite(int fd, const void *data, size_t count, off_t offset);
ssize_t __real_pwrite64(int fd, const void *data, size_t count, off64_t offset);
int __real_ftruncate(int fd, off_t length);
int __real_ftruncate64(int fd, off64_t length);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
// The one call here without a result, so its wrapper cannot use POWERCUT_AROUND, which stores and
// returns one.
void __real_sync(void);
int __real_syncfs(int fd);
int __real_close(int fd);
int __real_rename(const char *from, const char *to);
int __real_renameat(int fromDir, const char *from, int toDir, const char *to);
int __real_link(const char *from, const char *to);
int __real_unlink(const char *path);
int __real_unlinkat(int dir, const char *path, int flags);
int __real_remove(const char *path);
int __real_mkdir(const char *path, mode_t mode);
int __real_rmdir(const char *path);
}

/* The mode argument of the open calls is there only with O_CREAT or O_TMPFILE. */
#define POWERCUT_MODE(flags, mode)                                                                                 \
    do {                                                                                                           \
        va_list list;                                                                                              \
        va_start(list, flags);                                                                                     \
        mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(list, int) : 0;                                   \
        va_end(list);                                                                                              \
    } while (0)

/* Around one call: the scan before, the call, what only the call itself
 * tells (a sync and of what), the scan after. */
#define POWERCUT_AROUND(name, path, call, fd)                                                                      \
    PowerCutCall around;                                                                                           \
    int observed = PowerCut_Enter(&around, name, path);                                                            \
    auto result = call;                                                                                            \
    if (observed)                                                                                                  \
        PowerCut_Leave(&around, fd, result == 0);                                                                  \
    return result

extern "C" {

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode;
    // This has to expand in the variadic function itself, because va_start works on that
    // function's own last named parameter. With no mode passed, mode becomes 0 and is handed on
    // all the same.
    POWERCUT_MODE(flags, mode);
    // The __real_ call is pasted in as macro text, so it runs between PowerCut_Enter and
    // PowerCut_Leave; as an argument of a helper function it would run before both scans. The
    // macro ends in a return, so nothing may follow it.
    POWERCUT_AROUND("open", path, __real_open(path, flags, mode), -1);
}

// Reported under the same name as open, so the recording does not depend on which form the build
// picked.
int __wrap_open64(const char *path, int flags, ...)
{
    mode_t mode;
    POWERCUT_MODE(flags, mode);
    POWERCUT_AROUND("open", path, __real_open64(path, flags, mode), -1);
}

int __wrap_openat(int dir, const char *path, int flags, ...)
{
    mode_t mode;
    POWERCUT_MODE(flags, mode);
    // The path is reported as the caller gave it, without dir, so a relative one is relative to
    // dir and not always to the working directory.
    POWERCUT_AROUND("openat", path, __real_openat(dir, path, flags, mode), -1);
}

int __wrap_openat64(int dir, const char *path, int flags, ...)
{
    mode_t mode;
    POWERCUT_MODE(flags, mode);
    POWERCUT_AROUND("openat", path, __real_openat64(dir, path, flags, mode), -1);
}

int __wrap_creat(const char *path, mode_t mode)
{
    POWERCUT_AROUND("creat", path, __real_creat(path, mode), -1);
}

int __wrap_creat64(const char *path, mode_t mode)
{
    POWERCUT_AROUND("creat", path, __real_creat64(path, mode), -1);
}

FILE *__wrap_fopen(const char *path, const char *mode)
{
    // fopen may create or empty the file, depending on mode, and the scans on either side catch
    // either effect.
    POWERCUT_AROUND("fopen", path, __real_fopen(path, mode), -1);
}

FILE *__wrap_fopen64(const char *path, const char *mode)
{
    POWERCUT_AROUND("fopen", path, __real_fopen64(path, mode), -1);
}

int __wrap_fclose(FILE *file)
{
    // Closing writes out what stdio still buffers, so the file can change here long after the last
    // fwrite. A stream carries no path, hence nullptr.
    POWERCUT_AROUND("fclose", nullptr, __real_fclose(file), -1);
}

int __wrap_fflush(FILE *file)
{
    // A flush only hands the buffer to the kernel, whose cache a power cut loses; it therefore
    // counts as no sync, -1.
    POWERCUT_AROUND("fflush", nullptr, __real_fflush(file), -1);
}

ssize_t __wrap_write(int fd, const void *data, size_t count)
{
    // Neither data, count nor offset is reported: what changed comes from comparing the files, so
    // short writes need no special handling.
    POWERCUT_AROUND("write", nullptr, __real_write(fd, data, count), -1);
}

ssize_t __wrap_pwrite(int fd, const void *data, size_t count, off_t offset)
{
    POWERCUT_AROUND("pwrite", nullptr, __real_pwrite(fd, data, count, offset), -1);
}

ssize_t __wrap_pwrite64(int fd, const void *data, size_t count, off64_t offset)
{
    POWERCUT_AROUND("pwrite", nullptr, __real_pwrite64(fd, data, count, offset), -1);
}

int __wrap_ftruncate(int fd, off_t length)
{
    // The new length is not passed on; it shows in the file's size at the scan after the call.
    POWERCUT_AROUND("ftruncate", nullptr, __real_ftruncate(fd, length), -1);
}

int __wrap_ftruncate64(int fd, off64_t length)
{
    POWERCUT_AROUND("ftruncate", nullptr, __real_ftruncate64(fd, length), -1);
}

int __wrap_fsync(int fd)
{
    // The descriptor goes along with the outcome: fsync(7) returning 0 ends in
    // PowerCut_Leave(&around, 7, 1), a failing one in PowerCut_Leave(&around, 7, 0), so that a
    // failed sync is not taken for a durable one.
    POWERCUT_AROUND("fsync", nullptr, __real_fsync(fd), fd);
}

int __wrap_fdatasync(int fd)
{
    // Reported like fsync. fdatasync may leave out metadata such as times, but not the data or the
    // length needed to read it back.
    POWERCUT_AROUND("fdatasync", nullptr, __real_fdatasync(fd), fd);
}

// Written out by hand as POWERCUT_AROUND would do it. sync cannot report failure, so ok is always
// 1.
void __wrap_sync(void)
{
    PowerCutCall around;
    int observed = PowerCut_Enter(&around, "sync", nullptr);
    __real_sync();
    if (observed)
        PowerCut_Leave(&around, POWERCUT_SYNC_ALL, 1);
}

int __wrap_syncfs(int fd)
{
    // syncfs flushes the whole file system that holds fd, not just that file, so it is reported as
    // syncing every file.
    POWERCUT_AROUND("syncfs", nullptr, __real_syncfs(fd), POWERCUT_SYNC_ALL);
}

int __wrap_close(int fd)
{
    // Closing a descriptor does not sync its file, hence -1. Afterwards the number is free, and a
    // later open may get it for another file.
    POWERCUT_AROUND("close", nullptr, __real_close(fd), -1);
}

int __wrap_rename(const char *from, const char *to)
{
    // Only the target name is reported; the old name's disappearance is left to the scans. A
    // rename is not durable by itself, so it carries no sync.
    POWERCUT_AROUND("rename", to, __real_rename(from, to), -1);
}

int __wrap_renameat(int fromDir, const char *from, int toDir, const char *to)
{
    // As with openat, the target is given without its folder, toDir.
    POWERCUT_AROUND("renameat", to, __real_renameat(fromDir, from, toDir, to), -1);
}

int __wrap_link(const char *from, const char *to)
{
    POWERCUT_AROUND("link", to, __real_link(from, to), -1);
}

int __wrap_unlink(const char *path)
{
    // -1 here as well: the removal can be undone by a cut until the folder is synced.
    POWERCUT_AROUND("unlink", path, __real_unlink(path), -1);
}

int __wrap_unlinkat(int dir, const char *path, int flags)
{
    POWERCUT_AROUND("unlinkat", path, __real_unlinkat(dir, path, flags), -1);
}

int __wrap_remove(const char *path)
{
    // Needs its own wrapper, since remove reaches unlink or rmdir inside the C library. Should
    // such an inner call be wrapped too, PowerCut_Enter returns 0 for it and the pair is recorded
    // once.
    POWERCUT_AROUND("remove", path, __real_remove(path), -1);
}

int __wrap_mkdir(const char *path, mode_t mode)
{
    POWERCUT_AROUND("mkdir", path, __real_mkdir(path, mode), -1);
}

int __wrap_rmdir(const char *path)
{
    POWERCUT_AROUND("rmdir", path, __real_rmdir(path), -1);
}
}
