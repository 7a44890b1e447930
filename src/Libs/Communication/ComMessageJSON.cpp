/* The JSON body codec of ComMessage: short texts as text and NUL, longer
 * ones as 00, the text length (32-bit big-endian) and a zlib stream at
 * level 6. zlib's blocks come from the program's allocator. */
#include "Libs/Communication/ComMessage.h"

#include "Libs/NLog/NLog.h"
#include "Libs/WAllocator/WAllocator.h"

#include <jansson.h>
#include <string.h>
#include <zlib.h>

static const char *const TAG = "ComMessage";
// Only the compressing side uses the level; inflating needs none, so changing it does not affect
// what receivers can read.
static constexpr int COMMESSAGE_JSON_LEVEL = 6;

static voidpf ComMessage_ZAlloc(voidpf opaque, uInt items, uInt size)
{
    (void)opaque;
    // One factor is widened before multiplying, so with a 64-bit size_t the product of two 32-bit
    // counts cannot wrap.
    return miniz_walloc((size_t)items * size);
}

static void ComMessage_ZFree(voidpf opaque, voidpf block)
{
    (void)opaque;
    miniz_wfree(block);
}

static void ComMessage_ZStreamInit(z_stream *stream)
{
    // zlib reads next_in, avail_in and opaque during initialisation, so they must be defined. The
    // zeroed total_out also gives ComMessage_ReadCompressed a size of 0 when inflateInit fails.
    memset(stream, 0, sizeof *stream);
    stream->zalloc = ComMessage_ZAlloc;
    stream->zfree = ComMessage_ZFree;
}

/* jansson's dump comes from its own allocator, whichever was installed. */
static void ComMessage_FreeDump(char *text)
{
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    release(text);
}

/* The zlib stream of text into out (room bytes): its size, or the negative
 * zlib code (never Z_OK) when compressing fails. */
static long ComMessage_Deflate(const char *text, uint32_t length, uint8_t *out, uint32_t room)
{
    z_stream stream;
    ComMessage_ZStreamInit(&stream);
    int code = deflateInit(&stream, COMMESSAGE_JSON_LEVEL);
    // Callers read any non-negative result as a size, so a positive zlib code is turned into a
    // negative one here and after deflate.
    if (code != Z_OK)
        return code < 0 ? code : Z_STREAM_ERROR;
    stream.next_in = (Bytef *)text;
    stream.avail_in = length;
    stream.next_out = out;
    stream.avail_out = room;
    // The whole text is compressed in one call. Anything but Z_STREAM_END means the stream is
    // incomplete, for instance because the room ran out.
    code = deflate(&stream, Z_FINISH);
    long size = (long)stream.total_out;
    deflateEnd(&stream);
    if (code != Z_STREAM_END)
        return code < 0 ? code : Z_BUF_ERROR;
    return size;
}

static int ComMessage_AppendCompressed(ComMessage *message, const char *text, uint32_t length)
{
    // The worst-case size for this length, so incompressible text also fits in the single deflate
    // call.
    uLong bound = compressBound(length);
    uint8_t *stream = (uint8_t *)WAllocator_Alloc(bound);
    if (!stream)
        return -3;
    long size = ComMessage_Deflate(text, length, stream, (uint32_t)bound);
    if (size < 0) {
        NLOG_ERR(TAG, "Compression failed! Code: %i", (int)size);
        WAllocator_Free(stream);
        return -4;
    }
    Buffer *body = &message->body;
    // Remembered for undoing a partial append. With 10 bytes before and the stream refused after
    // the flag and length, the body stands at 15 and 5 bytes are taken back.
    uint32_t before = body->length;
    int result = 0;
    if (Buffer_AddUInt8(body, 0) != 0 || Buffer_AddUInt32(body, length) != 0 ||
        Buffer_AddBuffer(body, stream, (uint32_t)size) != 0) {
        /* A prefix without its stream would read as a broken body. */
        Buffer_ReverseWrite(body, body->length - before);
        result = -2;
    }
    WAllocator_Free(stream);
    return result;
}

int ComMessage_SetJSON(ComMessage *message, json_t *value)
{
    char *dumped = NULL;
    if (value) {
        dumped = json_dumps(value, JSON_COMPACT);
        if (!dumped) {
            NLOG_ERR(TAG, "Failed to dump JSON data!");
            return -1;
        }
    }
    // A NULL value uses the literal, which must not reach ComMessage_FreeDump; that is why dumped
    // stays a separate pointer.
    const char *text = dumped ? dumped : "{}";
    size_t length = strlen(text);
    int result;
    // The length excludes the NUL: 499 characters go out as text, 500 are compressed.
    if (length <= COMMESSAGE_JSON_PLAIN_MAX)
        result = Buffer_AddString(&message->body, text) == 0 ? 0 : -2;
    else if (length > UINT32_MAX)
        result = -2;
    else
        result = ComMessage_AppendCompressed(message, text, (uint32_t)length);
    if (dumped)
        ComMessage_FreeDump(dumped);
    // Content changes only once the body holds the JSON, so a failed call does not relabel the
    // message.
    if (result == 0)
        message->content = ComMessage_Content_JSON;
    return result;
}

/* Logs by length only: a body may be a decrypted secret. */
static json_t *ComMessage_Parse(const char *text, size_t length, const char *failure)
{
    // Filled by jansson but kept out of the log, since its message can quote the input.
    json_error_t error;
    json_t *value = json_loadb(text, length, 0, &error);
    if (!value)
        NLOG_ERR(TAG, "%s (%u bytes)", failure, (uint32_t)length);
    return value;
}

static json_t *ComMessage_ReadPlain(Buffer *body)
{
    const char *text = (const char *)Buffer_GetReadPtr(body);
    const void *nul = memchr(text, 0, body->unread);
    // A text without its NUL is taken up to the end of the unread bytes; "{}" and its NUL make 3
    // unread bytes and a length of 2. The read position is not moved past the text.
    size_t length = nul ? (size_t)((const char *)nul - text) : body->unread;
    return ComMessage_Parse(text, length, "Failed to parse JSON (uncompressed) data from message!");
}

static json_t *ComMessage_ReadCompressed(Buffer *body)
{
    uint32_t declared;
    if (Buffer_ReadUInt32(body, &declared) != 0) {
        NLOG_ERR(TAG, "Failed to read original JSON size from message!");
        return NULL;
    }
    // Checked before the allocation, because the number comes from the body itself: 1048576 is
    // accepted, 1048577 refused.
    if (declared > COMMESSAGE_JSON_INFLATED_MAX) {
        NLOG_ERR(TAG, "Compressed JSON size %u exceeds the limit of %u!", declared, COMMESSAGE_JSON_INFLATED_MAX);
        return NULL;
    }
    char *text = (char *)WAllocator_Alloc((size_t)declared + 1);
    if (!text) {
        NLOG_ERR(TAG, "Failed to allocate memory for decompression!");
        return NULL;
    }
    z_stream stream;
    ComMessage_ZStreamInit(&stream);
    int code = inflateInit(&stream);
    if (code == Z_OK) {
        stream.next_in = Buffer_GetReadPtr(body);
        stream.avail_in = body->unread;
        stream.next_out = (Bytef *)text;
        // The extra byte allocated for the NUL is not offered to zlib. A stream holding more than
        // the declared length therefore cannot reach Z_STREAM_END and is refused.
        stream.avail_out = declared;
        code = inflate(&stream, Z_FINISH);
    }
    // Read before inflateEnd, while the stream state still stands.
    uLong inflated = stream.total_out;
    inflateEnd(&stream);
    json_t *value = NULL;
    if (code != Z_STREAM_END) {
        NLOG_ERR(TAG, "Decompression failed! Code: %i", code);
    } else if (inflated != declared) {
        /* The stated length is the peer's claim; a stream that ends
         * elsewhere is not the body that was sent. */
        NLOG_ERR(TAG, "Decompressed JSON size %u differs from the stated %u!", (uint32_t)inflated, declared);
    } else {
        text[inflated] = 0;
        value = ComMessage_Parse(text, inflated, "Failed to parse JSON (compressed) data from message!");
    }
    WAllocator_Free(text);
    return value;
}

json_t *ComMessage_ReadJSON(ComMessage *message)
{
    if (message->content != ComMessage_Content_JSON) {
        NLOG_ERR(TAG, "Message content is not JSON!");
        return NULL;
    }
    Buffer *body = &message->body;
    uint8_t flag;
    if (Buffer_ReadUInt8(body, &flag) != 0) {
        NLOG_ERR(TAG, "Failed to read JSON flag from message!");
        return NULL;
    }
    if (flag == 0)
        return ComMessage_ReadCompressed(body);
    // A non-zero flag was the first character of a plain text, such as '{', so it is put back
    // before parsing.
    Buffer_ReverseRead(body, 1);
    return ComMessage_ReadPlain(body);
}
