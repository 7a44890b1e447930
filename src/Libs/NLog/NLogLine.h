/* What the local sinks share about turning an entry into the bytes they keep
 * or print. Private to the logger. */
#pragma once

#include "Libs/NLog/NLog.h"

#include <stddef.h>

/* The entry's line: the formatted line in buffer, or the message itself of a
 * raw (tag-less) entry. Its length goes to *length. */
const char *NLog_EntryLine(const NLogEntry *entry, char *buffer, size_t size, size_t *length);

/* Copies a line for a terminal or a file: "\n" becomes "\\n", every other byte
 * below 0x20 and DEL becomes "\\xNN", so text from outside (a method name, a
 * source id) can never start a line of its own. A trailing "\n" or "\r\n" is
 * the line's end, not its text, and is left out; the sink writes its own.
 * Cut to size without splitting an escape; returns the length written. */
size_t NLog_EscapeLine(const char *line, size_t length, char *out, size_t size);

/* The record rings of the RAM ring and the log session sink keep records
 * [level: 1][length: 2, low byte first][line, no terminator] end to end
 * around a buffer of size bytes; a record may wrap past the end. */
constexpr uint32_t NLOG_RECORD_HEADER = 3;
void NLogRing_Put(uint8_t *ring, uint32_t size, uint32_t offset, const uint8_t *bytes, uint32_t count);
void NLogRing_Get(const uint8_t *ring, uint32_t size, uint32_t offset, uint8_t *bytes, uint32_t count);
uint32_t NLogRing_LineLength(const uint8_t *ring, uint32_t size, uint32_t offset);   /* of the record at offset */
/* Writes the record of a line at offset (at most 65535 bytes of it). */
void NLogRing_PutRecord(uint8_t *ring, uint32_t size, uint32_t offset, int32_t level, const char *line,
                        uint32_t length);
