/* The shared 4096-byte scratch text. Formatting helpers (ComValue_ToString,
 * hex_toString, key-file paths) return their result in
 * it; a result is valid until the next call that writes the area, so a
 * caller that needs two at once copies the first. */
#pragma once

constexpr unsigned STRING_BUFFER_SIZE = 4096;

extern char g_StringBuffer[STRING_BUFFER_SIZE];
