/* Storage migration: copies the identity files that older installations
 * kept on the card ("/mnt/Vexa") to the flash ("/etc/vexa", "/etc/wrap.key")
 * and keeps the flash copies in the system-upgrade list. Runs first thing
 * at start-up, before the core reads any of them; never fails the start.
 *
 * It never deletes or overwrites: a file already on the flash wins, and the
 * card copies stay where they are. It takes from the card only once: after
 * a run in which every copy it had to make was made, a marker on the flash
 * ends it for good, so that files later found on a card (a stale owner
 * store after a factory reset, another unit's card) are never adopted. An
 * owner store is adopted only when its magic and checksum hold. Copies are
 * written to a ".part" file, synced and renamed into place with mode 0600,
 * so a power cut never leaves a cut-off identity file that would then win. */
#pragma once

/* The flash file whose presence ends all copying from the card. */
constexpr const char *STORAGE_MIGRATE_MARKER = "/etc/vexa/.card-migrated";

int Storage_Migrate_Run(void);                                      /* 0 */

/* Paths are platform paths; each function maps them itself. */
int Migrate_FileExists(const char *path);                           /* 1 a regular file, else 0 */
/* 0 copied or nothing to do (destination there, or no source), -1 the copy
 * failed (logged; retried at the next start). */
int Migrate_CopyIfAbsent(const char *source, const char *destination);
/* 0, -1 source cannot be opened, -2 destination cannot be created, -3 read
 * failed, -4 write failed, -5 sync failed, -6 rename into place failed.
 * Nothing is left at the destination on failure. */
int Migrate_CopyFile(const char *source, const char *destination);
void Migrate_SyncDir(const char *folder);
/* 0 present or appended, -1 the file cannot be opened for appending, -2 the
 * append was short. */
int Migrate_EnsureConfLine(const char *line);
/* 1 the file holds an owner store whose magic and checksum hold, 0 it does
 * not, -1 it cannot be read. */
int Migrate_IsOwnerStore(const char *path);
