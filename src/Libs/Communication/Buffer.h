/* The byte buffer through which every wire and file codec reads and writes:
 * message bodies, link frames, key records, HTTP traffic, replay frames.
 *
 * One contiguous storage with separate read and write positions. Content is
 * the first `length` bytes; the read position walks through it, appends go
 * at data + length. Multi-byte values are appended big-endian.
 *
 * A buffer either wraps memory its caller owns (Buffer_Set: never grows,
 * never frees) or owns storage from WAllocator (Buffer_Allocate: expand step
 * 64, growing when auto-expand is on). A full growing buffer grows by the
 * larger of what is being appended and the expand step.
 *
 * Reads give 0, or 1 when too few bytes are unread (nothing consumed).
 * Every bounds check is done in 64 bits, so an offset and size from a peer
 * can never wrap past the capacity.
 *
 * Single thread; a buffer belongs to its owner. */
#pragma once

#include <stdint.h>

struct ComValue;
struct ComID;

constexpr uint32_t BUFFER_EXPAND_SIZE = 64;     /* growth step of allocated buffers */

typedef struct Buffer {
    uint8_t *data;              /* start of the storage */
    uint32_t capacity;          /* bytes of storage */
    uint8_t *writePtr;          /* always data + length */
    uint8_t *readPtr;           /* next byte to read */
    uint32_t length;            /* bytes of content */
    uint32_t unread;            /* data + length - readPtr */
    uint8_t owned;              /* storage from Buffer_Allocate: freed and growable */
    uint8_t autoExpand;         /* appends and offset writes may grow the storage */
    uint32_t littleEndian;      /* 16/32/64-bit and float reads little-endian; nothing sets it */
    uint32_t expandSize;        /* minimum growth (64 allocated, 0 wrapped) */
} Buffer;

/* Life and storage */
int Buffer_Allocate(Buffer *buffer, uint32_t size, uint8_t autoExpand);   /* 0, -1 no memory */
int Buffer_Set(Buffer *buffer, void *data, uint32_t capacity);            /* 0, -2 no data */
void Buffer_Free(Buffer *buffer);              /* frees owned storage; empties a wrapped one */
void Buffer_Reset(Buffer *buffer);             /* no content, storage kept */
void Buffer_ResetRead(Buffer *buffer);         /* reread from the start */
void Buffer_SetExandSize(Buffer *buffer, uint32_t step);
/* Grows by max(n, expand step): 0, -2 not owned, -1 no memory (or the
 * capacity would pass 32 bits); the old storage is kept on failure. */
int Buffer_Expand(Buffer *buffer, uint32_t n);
int Buffer_ExpandTo(Buffer *buffer, uint32_t size);                       /* 0 or Buffer_Expand's */
/* 0 when offset + n fits (growing by the shortfall under auto-expand);
 * -1 when it does not and cannot. */
int Buffer_ValidateSize(Buffer *buffer, uint32_t offset, uint32_t n);

/* Reading: 0, or 1 when too few bytes are unread (nothing consumed). */
int Buffer_ReadUInt8(Buffer *buffer, uint8_t *out);
int Buffer_ReadInt8(Buffer *buffer, int8_t *out);
int Buffer_ReadUInt16(Buffer *buffer, uint16_t *out);
int Buffer_ReadInt16(Buffer *buffer, int16_t *out);
int Buffer_ReadUInt32(Buffer *buffer, uint32_t *out);
int Buffer_ReadInt32(Buffer *buffer, int32_t *out);
int Buffer_ReadUInt64(Buffer *buffer, uint64_t *out);
int Buffer_ReadInt64(Buffer *buffer, int64_t *out);
int Buffer_ReadBool(Buffer *buffer, uint8_t *out);          /* out 1 only for the byte 1 */
int Buffer_ReadFloat(Buffer *buffer, float *out);
int Buffer_ReadDouble(Buffer *buffer, double *out);         /* always big-endian */
/* Copies min(n, unread) bytes out and returns that count; _Peek does not
 * consume. */
uint32_t Buffer_ReadBuffer(Buffer *buffer, void *out, uint32_t n);
uint32_t Buffer_ReadBuffer_Peek(Buffer *buffer, void *out, uint32_t n);
/* *text = the read position, consumed through the first NUL: 0. No NUL in
 * the content: all consumed, *text NULL, 1. */
int Buffer_ReadString(Buffer *buffer, char **text);
/* Copies into out (size bytes) up to and including a NUL: 0. A text that
 * does not fit (or no NUL) is cut and terminated: 1, its rest stays unread.
 * A size of 0 copies nothing and gives 1. */
int Buffer_ReadStringBuffer(Buffer *buffer, char *out, uint32_t size);
/* One wire ComValue: 0; -2 nothing unread; -3 type code above 17; 1 a
 * number cut short or a BUFFER count above 129 (refused, the value holds
 * no data); -1 any other value cut short. */
int Buffer_ReadComValue(Buffer *buffer, struct ComValue *value);
/* The value part of a wire ComValue whose type is already in value->type:
 * the codes of Buffer_ReadComValue. */
int Buffer_LoadFromBuffer(Buffer *buffer, struct ComValue *value);
/* The 16-byte packed ComID: 0, -1 fewer than 16 bytes unread, -3 refused. */
int Buffer_ReadComID(Buffer *buffer, struct ComID *id);

/* Read position */
uint8_t *Buffer_GetReadPtr(Buffer *buffer);
uint32_t Buffer_GetReadAddress(Buffer *buffer);
/* 0; -1 before the start, -2 past the content, -3 content empty and the
 * address not the start. Nothing changes on failure. */
int Buffer_SetReadPtr(Buffer *buffer, uint8_t *address);
int Buffer_SetReadAddress(Buffer *buffer, uint32_t offset);  /* 0, -1 past the length */
int Buffer_ForwardRead(Buffer *buffer, uint32_t n);          /* 0, 1 fewer unread */
int Buffer_ReverseRead(Buffer *buffer, uint32_t n);          /* 0; stops at the start */
/* Moves the read position to the first match of text among the unread
 * bytes and returns it; NULL (nothing changes) when there is none. */
uint8_t *Buffer_FindString(Buffer *buffer, const char *text);
int Buffer_EndsWith(Buffer *buffer, const void *bytes, uint32_t n);  /* 1 or 0 */

/* Appending: 0; -1 full and not growable (or growth failed for the
 * fixed-width appends); -2 growth failed (AddBuffer, AddString). The
 * content is unchanged on failure. */
int Buffer_AddBuffer(Buffer *buffer, const void *data, uint32_t n);
int Buffer_AddBuffer_Debug(Buffer *buffer, const void *data, uint32_t n, const char *caller);
int Buffer_AddString(Buffer *buffer, const char *text);                  /* with its NUL */
int Buffer_AddString_Debug(Buffer *buffer, const char *text, const char *caller);
uint32_t Buffer_AddBufferFill(Buffer *buffer, const void *data, uint32_t n);  /* bytes taken; never grows */
int Buffer_AddUInt8(Buffer *buffer, uint8_t value);
int Buffer_AddUChar(Buffer *buffer, uint8_t value);
int Buffer_AddInt8(Buffer *buffer, int8_t value);
int Buffer_AddChar(Buffer *buffer, char value);
int Buffer_AddBool(Buffer *buffer, uint8_t value);                       /* 1 for 1, else 0 */
int Buffer_AddUInt16(Buffer *buffer, uint16_t value);
int Buffer_AddInt16(Buffer *buffer, int16_t value);
int Buffer_AddUInt32(Buffer *buffer, uint32_t value);
int Buffer_AddInt32(Buffer *buffer, int32_t value);
int Buffer_AddUInt64(Buffer *buffer, uint64_t value);
int Buffer_AddInt64(Buffer *buffer, int64_t value);
int Buffer_AddFloat(Buffer *buffer, float value);
int Buffer_AddDouble(Buffer *buffer, double value);
/* printf text without its NUL: its length; -1 format failed, -2 does not
 * fit and cannot grow, -3 growth failed, -4 second format failed. */
int Buffer_Addsprintf(Buffer *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* One wire ComValue: 0, -1 type byte (or BUFFER count) refused, else the
 * append result. */
int Buffer_AddComValue(Buffer *buffer, const struct ComValue *value);
int Buffer_AddComID(Buffer *buffer, const struct ComID *id);             /* as Buffer_AddBuffer */

/* Write position */
int Buffer_ForwardWrite(Buffer *buffer, uint32_t n);     /* 0, -1 past the capacity */
int Buffer_ReverseWrite(Buffer *buffer, uint32_t n);     /* 0, -1 more than the length */
/* Inserts n zero bytes before the content: 0, -1 full and fixed, -2 growth
 * failed. The read position keeps its offset. */
int Buffer_PushDataForward(Buffer *buffer, uint32_t n);
uint32_t Buffer_GetWriteAddress(Buffer *buffer);          /* the length */

/* Offset writes: the bytes written, or -1 when the area does not fit and
 * cannot grow. Positions, length and unread never change. */
int Buffer_WriteBuffer(Buffer *buffer, uint32_t offset, const void *data, uint32_t n);
int Buffer_WriteString(Buffer *buffer, uint32_t offset, const char *text);   /* with its NUL */
int Buffer_WriteChar(Buffer *buffer, uint32_t offset, char value);
int Buffer_WriteUChar(Buffer *buffer, uint32_t offset, uint8_t value);
int Buffer_WriteUInt8(Buffer *buffer, uint32_t offset, uint8_t value);
int Buffer_WriteInt8(Buffer *buffer, uint32_t offset, int8_t value);
int Buffer_WriteBool(Buffer *buffer, uint32_t offset, uint8_t value);
int Buffer_WriteUInt16(Buffer *buffer, uint32_t offset, uint16_t value);
int Buffer_WriteInt16(Buffer *buffer, uint32_t offset, int16_t value);
int Buffer_WriteUInt32(Buffer *buffer, uint32_t offset, uint32_t value);
int Buffer_WriteInt32(Buffer *buffer, uint32_t offset, int32_t value);
int Buffer_WriteUInt64(Buffer *buffer, uint32_t offset, uint64_t value);
int Buffer_WriteInt64(Buffer *buffer, uint32_t offset, int64_t value);
int Buffer_WriteFloat(Buffer *buffer, uint32_t offset, float value);
int Buffer_WriteDouble(Buffer *buffer, uint32_t offset, double value);

/* Whole buffer */
int Buffer_GetHash(Buffer *buffer, uint8_t out[16]);      /* MD5 of the content: 0, -1 */
void Buffer_Print(Buffer *buffer);                        /* hex dump hook: writes nothing */
/* The path is used as given. 0; -1 open, -2 close, -3 the file took no
 * more bytes. */
int Buffer_WriteToFile(Buffer *buffer, const char *path);
/* Appends the file's bytes: 0; -1 open ("r+b"), -2 close, -3 a read or an
 * append stopped (the chunks appended so far stay). */
int Buffer_ReadFromFile(Buffer *buffer, const char *path);
