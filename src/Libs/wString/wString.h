/* A growable text: built piece by piece, read from and written to files.
 *
 * The buffer always holds capacity + 1 bytes and the text is NUL-terminated
 * at length; the bytes past the text are zero after a growth. Growth adds
 * whole multiples of the step given to wString_Initialize, so many small
 * appends cost few reallocations. A text may hold any byte; most operations
 * treat it as a C string. */
#pragma once

#include <stdint.h>
#include <stdio.h>

typedef struct wString {
    char *text;            /* owned; NULL after Dispose or a failed Initialize */
    uint32_t capacity;     /* usable bytes, without the terminator */
    uint32_t growthStep;   /* the initial capacity */
    uint32_t length;
    FILE *lineFile;        /* opened by wString_OpenFile for wString_ReadLine */
    int32_t encoding;      /* 1: the text is ISO-8859-1 that wString_ConvertEncoding may turn into UTF-8 */
} wString;

/* Life and content: 0 done, -1 no memory unless noted. */
int wString_Initialize(wString *string, uint32_t capacity);   /* 0, -1 (text NULL) */
void wString_Dispose(wString *string);                         /* the line file is left alone */
int wString_ExtendBuffer(wString *string, uint32_t wanted);    /* 0, -1 */
/* count 0 appends the whole C string; a NULL source appends nothing (0). */
int wString_Append(wString *string, const void *bytes, uint32_t count);
int wString_Put(wString *string, const char *text);
int wString_Concat(wString *string, const wString *other);
int wString_Set(wString *string, const char *text);            /* NULL: unchanged, 0 */
int wString_SetBuffer(wString *string, const void *bytes, uint32_t count);
void wString_Clear(wString *string);
int wString_sprintf(wString *string, const char *format, ...)  /* 0, -1, -2 formatting failed */
    __attribute__((format(printf, 2, 3)));
void wString_TrimStart(wString *string, uint32_t count);
void wString_TrimEnd(wString *string, uint32_t count);

/* Searching and comparing; none changes the string. */
int32_t wString_FindChar(const wString *string, char c);       /* index, -1 none */
int wString_Contains(const wString *string, const char *text);   /* 1, 0 */
int wString_StartsWith(const wString *string, const char *text); /* 1, 0 */
int wString_EndsWith(const wString *string, const char *text);   /* 1, 0 */
int wString_Compare(const wString *string, const char *text);    /* strcmp order */
/* 0 when the first strlen(text) bytes match ignoring ASCII case, else the
 * 1-based position of the first difference. */
int wString_CaseCompare(const wString *string, const char *text);
int32_t wString_SplitCount(const wString *string, const char *separator); /* 1 + occurrences, overlapping */
/* A script's "var <name> = \"...\";" / "var <name> = <number>;": 0 found, 1 not found. */
int wString_GetJSStringValue(const wString *string, const char *name, wString *result);
int wString_GetJSIntValue(const wString *string, const char *name, int32_t *result);

/* Rewriting. */
/* *result: an array of count new strings (step 64) the caller disposes and
 * frees with WAllocator_Free. The count, -1 no memory for the array, -2 a
 * piece could not be made (nothing handed over). */
int32_t wString_Split(const wString *string, const char *separator, wString **result);
/* which 0: every occurrence, returns how many; n > 0: only the n-th, < 0:
 * only the last; those return its index or -1. */
int32_t wString_ReplaceChar(wString *string, char c, char replacement, int32_t which);
int32_t wString_ReplaceAll(wString *string, const char *search, const char *replacement); /* replacements made, -1 */
int wString_ToJSONSafe(wString *string);                       /* 0, -1 (unchanged) */
void wString_RemoveJSONUnsafe(wString *string);
int wString_AppendAsBase64(wString *string, const void *bytes, uint32_t count); /* 0, -1 */
/* 0, -1 no memory, or the decoder's negative code. */
int wString_AppendBase64(wString *string, const char *base64, uint32_t count);
int32_t wString_toLower(wString *string);                      /* characters changed */
int32_t wString_toUpper(wString *string);
/* encoding 1 and flag 0: ISO-8859-1 to UTF-8 in place, 0 or -1; else 1. */
int wString_ConvertEncoding(wString *string, int32_t flag);

/* Files. Paths go through Folder_GetFullPath; seconds is the time limit on
 * the monotonic clock, 0 meaning 5. */
int wString_SaveToFile(const wString *string, const char *path, uint32_t seconds);   /* 0, -2 cannot open, -3 write failed, -4 time limit */
int wString_AppendToFile(const wString *string, const char *path, uint32_t seconds); /* as SaveToFile */
int wString_SaveToFilename(const wString *string, const char *folder, const char *name, uint32_t seconds);
int wString_ReadFromFile(wString *string, const char *path, uint32_t seconds);       /* 0, -1 cannot open, -2 empty or no memory, -3 read failed, -4 time limit */
int wString_ReadFromFilename(wString *string, const char *folder, const char *name, uint32_t seconds);
int wString_OpenFile(wString *string, const char *path);       /* 0, 1 already open, -1 cannot open */
int32_t wString_ReadLine(wString *string);                     /* bytes appended, -1 end of file, -2 read error or no memory */
int wString_CloseFile(wString *string);                        /* 0, 1 none open */

void wString_Print(const wString *string);                     /* no effect */
