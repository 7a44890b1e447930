/* The factory console: line commands that provision a unit during
 * manufacture. It reads out the device public key, stores the maker-signed
 * device certificate, writes the commissioning verifier (its only writer),
 * runs a SPAKE2+ exchange end to end and wipes the ownership state. Nothing
 * in the controller calls it; the manufacturing rig does.
 *
 * A reply is "OK", "OK <text>" or "ERR <code>"; the code is also returned:
 * 0; -1 empty or too long line, or a missing argument; -2 unknown command;
 * -3 refused by the unit's state; -4 bad argument; -5 the operation
 * failed. */
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr size_t OWNERTRUST_FACTORY_LINE_MAX = 2048;       /* characters */
constexpr size_t OWNERTRUST_FACTORY_BLOB_MAX = 1024;       /* decoded bytes */
/* The "factory.verifier" argument: kind, salt length, u32 iterations, w0,
 * L, salt, little-endian. */
constexpr size_t OWNERTRUST_FACTORY_VERIFIER_FIXED = 103;

int OwnerTrust_Factory_Execute(const char *line, char *reply, size_t replySize);
int OwnerTrust_Factory_WipedThisBoot(void);                /* 1 a wipe ran since start, else 0 */
