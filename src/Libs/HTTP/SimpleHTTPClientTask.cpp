/* The request's task: one state action per turn, at most one transport
 * call per turn. */
#include "Libs/HTTP/SimpleHTTPClient.h"

#include "Libs/Codec/hex.h"
#include "Libs/HTTP/HTTPText.h"
#include "Libs/HTTP/SimpleHTTPAuth.h"
#include "Libs/HTTP/SimpleHTTPClientInternal.h"
#include "Libs/NLog/NLog.h"
#include "Libs/StateMachineWorker/StateMachineWorker.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/StringHelpers.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

static const uint32_t CHUNK_LINE_MAX = 1024;      /* a size line with its extensions */
static const uint32_t CHUNK_SIZE_DIGITS = 8;

static void SimpleHTTPClient_Fail(SimpleHTTPClient *c, int32_t error)
{
    c->error = error;
    c->state = SimpleHTTPClient_State_Error;
}

static void SimpleHTTPClient_Progress(SimpleHTTPClient *c)
{
    if (c->callback && c->contentLength > 0)
        c->callback(c->context, SimpleHTTPClient_Event_Progress, c);
}

/* Room for n more bytes and a NUL after the content, growing at least by
 * doubling so that a body of many reads costs few copies, but never past
 * what the largest header and in-memory body need. 0, -1. */
static int SimpleHTTPClient_Reserve(Buffer *b, uint32_t n)
{
    static const uint64_t ceiling = (uint64_t)SimpleHTTPClient_MAX_HEADER_BYTES + SimpleHTTPClient_HEADER_READ +
                                    SimpleHTTPClient_MAX_MEMORY_BODY + 1;
    uint64_t need = (uint64_t)b->length + n + 1;
    if (need <= b->capacity)
        return 0;
    uint64_t doubled = (uint64_t)b->capacity * 2;
    if (doubled > ceiling)
        doubled = ceiling;
    uint64_t want = doubled > need ? doubled : need;
    if (want > UINT32_MAX)
        return -1;
    return Buffer_ExpandTo(b, (uint32_t)want) == 0 ? 0 : -1;
}

/* Drops the bytes already read so that a buffer that is never emptied
 * does not grow with them. */
static void SimpleHTTPClient_Compact(Buffer *b)
{
    if (b->readPtr == b->data)
        return;
    uint32_t unread = b->unread;
    memmove(b->data, b->readPtr, unread);
    Buffer_Reset(b);
    Buffer_ForwardWrite(b, unread);
}

/* ---- sending ---- */

static void SimpleHTTPClient_RefillUpload(SimpleHTTPClient *c)
{
    if (c->uploadRemaining == 0) {
        fclose(c->file);
        c->file = NULL;
        return;
    }
    uint32_t want = c->uploadRemaining < SimpleHTTPClient_BODY_READ ? c->uploadRemaining : SimpleHTTPClient_BODY_READ;
    Buffer_Reset(&c->request);
    if (Buffer_ExpandTo(&c->request, want) != 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    /* Exactly the announced size goes out: a file that shrank since is an
     * error, bytes it gained are not sent. */
    size_t got = fread(c->request.data, 1, want, c->file);
    if (got != want) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_WriteFailed);
        return;
    }
    Buffer_ForwardWrite(&c->request, (uint32_t)got);
    c->uploadRemaining -= (uint32_t)got;
}

static void SimpleHTTPClient_StepSend(SimpleHTTPClient *c, uint64_t now)
{
    Buffer *r = &c->request;
    if (r->unread > 0) {
        int n = c->transport.Write(c->transport.ctx, r->readPtr, (int)r->unread);
        if (n < 0) {
            SimpleHTTPClient_Fail(c, c->anySent ? SimpleHTTPClient_Error_WriteFailed
                                                : SimpleHTTPClient_Error_ConnectionFailed);
            return;
        }
        if (n == 0)
            return;
        Buffer_ForwardRead(r, (uint32_t)n);
        c->transferred += (uint32_t)n;
        c->lastActivity = now;
        c->anySent = 1;
        if (c->headerSent)
            SimpleHTTPClient_Progress(c);
        return;
    }
    if (!c->headerSent) {
        c->headerSent = 1;
        c->transferred = 0;
        c->requestHeaderLength = 0;
    }
    if (c->bodyDirection == 1 && c->file) {
        SimpleHTTPClient_RefillUpload(c);
        return;
    }
    Buffer_Reset(r);
    c->state = SimpleHTTPClient_State_ReadHeader;
}

/* ---- the response header ---- */

static void SimpleHTTPClient_StepReadHeader(SimpleHTTPClient *c, uint64_t now)
{
    Buffer *b = &c->response;
    if (SimpleHTTPClient_Reserve(b, SimpleHTTPClient_HEADER_READ) != 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    int n = c->transport.Read(c->transport.ctx, b->writePtr, (int)SimpleHTTPClient_HEADER_READ);
    if (n < 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_ReadFailed);
        return;
    }
    if (n == 0)
        return;
    Buffer_ForwardWrite(b, (uint32_t)n);
    c->lastActivity = now;
    uint32_t from = b->length > (uint32_t)n + 3 ? b->length - (uint32_t)n - 3 : 0;
    if (memmem(b->data + from, b->length - from, "\r\n\r\n", 4)) {
        c->state = SimpleHTTPClient_State_ParseHeader;
        return;
    }
    if (b->length > SimpleHTTPClient_MAX_HEADER_BYTES)
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_InvalidHeader);
}

/* "HTTP/1.x 200 reason": 0, or the client error. */
static int SimpleHTTPClient_ParseStatusLine(SimpleHTTPClient *c, char *line)
{
    c->statusLine = line;
    if (strncmp(line, "HTTP/1.", 7) != 0)
        return SimpleHTTPClient_Error_InvalidHeader;
    char *code = strchr(line, ' ');
    if (!code)
        return SimpleHTTPClient_Error_InvalidHeader;
    code++;
    for (int i = 0; i < 3; i++)
        if (code[i] < '0' || code[i] > '9')
            return SimpleHTTPClient_Error_InvalidHeader;
    if (code[3] != ' ' && code[3] != 0)
        return SimpleHTTPClient_Error_InvalidHeader;
    int32_t status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    if (!SimpleHTTPClient_HTTPStatusValidateCode(status))
        return SimpleHTTPClient_Error_InvalidCode;
    c->status = status;
    c->reason = code[3] ? code + 4 : code + 3;
    return 0;
}

/* Decimal digits only, within 31 bits; a second, different length is a
 * framing conflict. */
static int SimpleHTTPClient_ParseContentLength(SimpleHTTPClient *c, const char *value)
{
    int64_t length;
    if (HTTPText_ParseDecimal(value, INT32_MAX, &length) != 0)
        return -1;
    if (c->contentLength >= 0 && c->contentLength != (int32_t)length)
        return -1;
    c->contentLength = (int32_t)length;
    return 0;
}

static char *SimpleHTTPClient_TrimValue(char *value)
{
    while (*value == ' ' || *value == '\t')
        value++;
    size_t length = strlen(value);
    while (length > 0 && (value[length - 1] == ' ' || value[length - 1] == '\t'))
        value[--length] = 0;
    return value;
}

/* One "name: value" line: 1 taken, 0 parsing stops here, negative the
 * client error. */
static int SimpleHTTPClient_ParseHeaderLine(SimpleHTTPClient *c, char *line, uint32_t index)
{
    char *colon = strchr(line, ':');
    if (!colon || colon == line)
        return 0;
    *colon = 0;
    if (strpbrk(line, " \t"))
        return 0;
    toLowerCase(line);
    char *value = SimpleHTTPClient_TrimValue(colon + 1);
    if (index < SimpleHTTPClient_MAX_HEADERS) {
        c->responseHeaders[index].name = line;
        c->responseHeaders[index].value = value;
    }
    /* Framing is taken from every line, stored or not: a length that was
     * ignored would cut the body or run into the next response. */
    if (strcmp(line, "content-length") == 0 && SimpleHTTPClient_ParseContentLength(c, value) != 0)
        return -SimpleHTTPClient_Error_InvalidHeader;
    if (strcmp(line, "transfer-encoding") == 0) {
        if (strcasecmp(value, "chunked") != 0)
            return -SimpleHTTPClient_Error_InvalidHeader;
        c->chunked = 1;
    }
    return 1;
}

/* Parses the header copy in place: 0, or the client error. */
static int SimpleHTTPClient_ParseHeaderText(SimpleHTTPClient *c, char *text)
{
    char *next = strstr(text, "\r\n");
    if (!next)
        return SimpleHTTPClient_Error_InvalidHeader;
    *next = 0;
    int result = SimpleHTTPClient_ParseStatusLine(c, text);
    if (result != 0)
        return result;
    for (uint32_t index = 0; next;) {
        char *line = next + 2;
        next = strstr(line, "\r\n");
        if (next)
            *next = 0;
        int taken = SimpleHTTPClient_ParseHeaderLine(c, line, index);
        if (taken < 0)
            return -taken;
        if (taken == 0)
            break;
        index++;
    }
    return 0;
}

static int SimpleHTTPClient_HasNoBody(const SimpleHTTPClient *c)
{
    return c->status < 200 || c->status == 204 || c->status == 304;
}

static void SimpleHTTPClient_StepParseHeader(SimpleHTTPClient *c)
{
    Buffer *b = &c->response;
    const uint8_t *end = (const uint8_t *)memmem(b->data, b->length, "\r\n\r\n", 4);
    uint32_t headerLength = (uint32_t)(end - b->data) + 2;   /* through the last line's CRLF */
    c->headerText = (char *)WAllocator_Alloc(headerLength + 1);
    if (!c->headerText) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    memcpy(c->headerText, b->data, headerLength);
    c->headerText[headerLength] = 0;
    c->contentLength = -1;
    c->chunked = 0;
    int result = SimpleHTTPClient_ParseHeaderText(c, c->headerText);
    if (result != 0) {
        SimpleHTTPClient_Fail(c, result);
        return;
    }
    Buffer_SetReadAddress(b, headerLength + 2);
    c->transferred = 0;
    if (c->chunked)
        c->contentLength = -1;
    c->closeFramed = !c->chunked && c->contentLength < 0;
    int success = c->status >= 200 && c->status < 300;
    c->toFile = c->filePath && c->bodyDirection == 0 && success;
    if (SimpleHTTPClient_HasNoBody(c)) {
        c->contentLength = 0;
        c->closeFramed = 0;
        c->chunked = 0;
    }
    if (!c->toFile && c->contentLength > (int32_t)SimpleHTTPClient_MAX_MEMORY_BODY) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    if (!c->toFile && c->contentLength > 0 && Buffer_ExpandTo(b, b->length + (uint32_t)c->contentLength + 1) != 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    if (c->toFile)
        c->state = SimpleHTTPClient_State_OpenFile;
    else
        c->state = c->chunked ? SimpleHTTPClient_State_Chunked : SimpleHTTPClient_State_Body;
}

/* ---- the body ---- */

/* The download goes to a file made anew: whatever sits at the temporary
 * name (a stale file, a planted link) is removed, and O_EXCL with
 * O_NOFOLLOW refuses anything that appears there meanwhile. */
static void SimpleHTTPClient_StepOpenFile(SimpleHTTPClient *c)
{
    size_t length = strlen(c->filePath);
    c->tempPath = (char *)WAllocator_Alloc(length + 5);
    if (!c->tempPath) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    snprintf(c->tempPath, length + 5, "%s.tmp", c->filePath);
    unlink(c->tempPath);
    int fd = open(c->tempPath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    c->file = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (!c->file) {
        if (fd >= 0)
            close(fd);
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to open file (%i): %s", fd, c->tempPath);
        WAllocator_Free(c->tempPath);
        c->tempPath = NULL;
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_FailedOnSave);
        return;
    }
    MD5_Init(&c->fileDigest);
    c->state = c->chunked ? SimpleHTTPClient_State_Chunked : SimpleHTTPClient_State_Body;
}

/* Body bytes to the file or behind the in-memory body: 0 or the error. */
static int SimpleHTTPClient_Sink(SimpleHTTPClient *c, const uint8_t *bytes, uint32_t n)
{
    if (c->toFile) {
        if (fwrite(bytes, 1, n, c->file) != n)
            return SimpleHTTPClient_Error_FailedOnSave;
        MD5_Update(&c->fileDigest, bytes, n);
    } else {
        if (c->transferred + (uint64_t)n > SimpleHTTPClient_MAX_MEMORY_BODY)
            return SimpleHTTPClient_Error_OutOfMemory;
        if (SimpleHTTPClient_Reserve(&c->response, n) != 0 || Buffer_AddBuffer(&c->response, bytes, n) != 0)
            return SimpleHTTPClient_Error_OutOfMemory;
    }
    c->transferred += n;
    return 0;
}

static void SimpleHTTPClient_BodyComplete(SimpleHTTPClient *c);

/* Bytes that came with the header: into the file, a piece per turn, or
 * counted as received (at most the announced length). 1 when some were
 * handled this turn. */
static int SimpleHTTPClient_TakeEarlyBody(SimpleHTTPClient *c)
{
    Buffer *b = &c->response;
    if (!c->toFile) {
        if (c->transferred == 0 && b->unread > 0) {
            if (c->contentLength >= 0 && b->unread > (uint32_t)c->contentLength)
                Buffer_ReverseWrite(b, b->unread - (uint32_t)c->contentLength);
            c->transferred = b->unread;
        }
        return 0;
    }
    if (b->unread == 0)
        return 0;
    uint32_t take = b->unread < SimpleHTTPClient_BODY_READ ? b->unread : SimpleHTTPClient_BODY_READ;
    if (c->contentLength >= 0 && take > (uint32_t)c->contentLength - c->transferred)
        take = (uint32_t)c->contentLength - c->transferred;
    int error = SimpleHTTPClient_Sink(c, b->readPtr, take);
    if (error) {
        SimpleHTTPClient_Fail(c, error);
        return 1;
    }
    Buffer_ForwardRead(b, take);
    if (c->contentLength >= 0 && c->transferred >= (uint32_t)c->contentLength)
        Buffer_Reset(b);
    return 1;
}

static void SimpleHTTPClient_StepBody(SimpleHTTPClient *c, uint64_t now)
{
    if (SimpleHTTPClient_TakeEarlyBody(c))
        return;
    if (c->contentLength >= 0 && c->transferred >= (uint32_t)c->contentLength) {
        SimpleHTTPClient_BodyComplete(c);
        return;
    }
    uint32_t want = SimpleHTTPClient_BODY_READ;
    if (c->contentLength >= 0 && (uint32_t)c->contentLength - c->transferred < want)
        want = (uint32_t)c->contentLength - c->transferred;
    uint8_t piece[SimpleHTTPClient_BODY_READ];
    int n = c->transport.Read(c->transport.ctx, piece, (int)want);
    if (n == SimpleHTTPClient_READ_CLOSED && c->closeFramed) {
        SimpleHTTPClient_BodyComplete(c);
        return;
    }
    if (n < 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_ReadFailed);
        return;
    }
    if (n == 0)
        return;
    int error = SimpleHTTPClient_Sink(c, piece, (uint32_t)n);
    if (error) {
        SimpleHTTPClient_Fail(c, error);
        return;
    }
    c->lastActivity = now;
    SimpleHTTPClient_Progress(c);
}

/* "1a;ext\r\n": hex digits only, at most 8 of them, within 31 bits. */
static int SimpleHTTPClient_ParseChunkSize(const char *line, uint32_t length, uint32_t *size)
{
    uint32_t value = 0, digits = 0, i = 0;
    for (; i < length; i++) {
        int d = hex_DigitValue(line[i]);
        if (d < 0)
            break;
        if (++digits > CHUNK_SIZE_DIGITS)
            return -1;
        value = value * 16 + (uint32_t)d;
    }
    while (i < length && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (digits == 0 || value > INT32_MAX || (i < length && line[i] != ';'))
        return -1;
    *size = value;
    return 0;
}

/* Decodes what the chunk buffer holds: 0 wait for more, 1 body complete,
 * or the client error. */
static int SimpleHTTPClient_DecodeChunks(SimpleHTTPClient *c)
{
    Buffer *k = &c->chunk;
    for (;;) {
        if (c->chunkState == 0) {
            const uint8_t *end = (const uint8_t *)memmem(k->readPtr, k->unread, "\r\n", 2);
            if (!end)
                return k->unread > CHUNK_LINE_MAX ? SimpleHTTPClient_Error_InvalidHeader : 0;
            uint32_t lineLength = (uint32_t)(end - k->readPtr);
            if (SimpleHTTPClient_ParseChunkSize((const char *)k->readPtr, lineLength, &c->chunkSize) != 0)
                return SimpleHTTPClient_Error_InvalidHeader;
            Buffer_ForwardRead(k, lineLength + 2);
            if (c->chunkSize == 0)
                return 1;
            c->chunkDone = 0;
            c->chunkState = 1;
        } else if (c->chunkState == 1) {
            uint32_t take = c->chunkSize - c->chunkDone;
            if (take > k->unread)
                take = k->unread;
            if (take == 0)
                return 0;
            int error = SimpleHTTPClient_Sink(c, k->readPtr, take);
            if (error)
                return error;
            Buffer_ForwardRead(k, take);
            c->chunkDone += take;
            if (c->chunkDone == c->chunkSize)
                c->chunkState = 2;
        } else {
            if (k->unread < 2)
                return 0;
            if (k->readPtr[0] != '\r' || k->readPtr[1] != '\n')
                return SimpleHTTPClient_Error_InvalidHeader;
            Buffer_ForwardRead(k, 2);
            c->chunkState = 0;
        }
    }
}

static int SimpleHTTPClient_StartChunks(SimpleHTTPClient *c)
{
    Buffer *b = &c->response;
    if (Buffer_Allocate(&c->chunk, 256, 1) != 0)
        return -1;
    if (b->unread > 0 && Buffer_AddBuffer(&c->chunk, b->readPtr, b->unread) != 0)
        return -1;
    Buffer_ReverseWrite(b, b->unread);
    return 0;
}

/* 1 when the chunks decoded so far complete the body, 0 not yet; an
 * error ends the request. */
static int SimpleHTTPClient_DecodeBuffered(SimpleHTTPClient *c)
{
    int result = SimpleHTTPClient_DecodeChunks(c);
    if (result == 1) {
        SimpleHTTPClient_BodyComplete(c);
        return 1;
    }
    if (result != 0) {
        SimpleHTTPClient_Fail(c, result);
        return 1;
    }
    if (c->chunk.unread == 0)
        Buffer_Reset(&c->chunk);
    return 0;
}

/* What is buffered is decoded before anything is read, so a body that came
 * whole with the header ends even when the server has closed by then. */
static void SimpleHTTPClient_StepChunked(SimpleHTTPClient *c, uint64_t now)
{
    Buffer *k = &c->chunk;
    if (!k->data && SimpleHTTPClient_StartChunks(c) != 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    if (SimpleHTTPClient_DecodeBuffered(c))
        return;
    SimpleHTTPClient_Compact(k);
    if (SimpleHTTPClient_Reserve(k, SimpleHTTPClient_BODY_READ) != 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    int n = c->transport.Read(c->transport.ctx, k->writePtr, (int)SimpleHTTPClient_BODY_READ);
    if (n < 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_ReadFailed);
        return;
    }
    if (n == 0)
        return;
    Buffer_ForwardWrite(k, (uint32_t)n);
    c->lastActivity = now;
    SimpleHTTPClient_DecodeBuffered(c);
}

/* The file is on the medium before it can be renamed into place. */
static int SimpleHTTPClient_CloseFile(SimpleHTTPClient *c)
{
    int failed = fflush(c->file) != 0 || fsync(fileno(c->file)) != 0;
    failed |= fclose(c->file) != 0;
    c->file = NULL;
    return failed ? -1 : 0;
}

static int SimpleHTTPClient_MayRetryAuth(const SimpleHTTPClient *c)
{
    return c->status == 401 && !c->retried && c->authType != SimpleHTTPClient_Auth_None && c->user;
}

static void SimpleHTTPClient_BodyComplete(SimpleHTTPClient *c)
{
    if (c->toFile && SimpleHTTPClient_CloseFile(c) != 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_FailedOnSave);
        return;
    }
    if (!c->toFile) {
        if (SimpleHTTPClient_Reserve(&c->response, 0) != 0) {
            SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
            return;
        }
        c->response.writePtr[0] = 0;
    }
    if (c->status >= 200 && c->status < 300)
        c->state = SimpleHTTPClient_State_Validate;
    else if (SimpleHTTPClient_MayRetryAuth(c))
        c->state = SimpleHTTPClient_State_AuthRetry;
    else
        SimpleHTTPClient_Fail(c, c->status);
}

/* ---- the end ---- */

static int SimpleHTTPClient_DigestIsSet(const uint8_t md5[16])
{
    for (int i = 0; i < 16; i++)
        if (md5[i])
            return 1;
    return 0;
}

static void SimpleHTTPClient_StepValidate(SimpleHTTPClient *c)
{
    if (!c->toFile) {
        c->state = SimpleHTTPClient_State_Done;
        return;
    }
    if (SimpleHTTPClient_DigestIsSet(c->md5)) {
        uint8_t digest[16];
        if (MD5_Final(digest, &c->fileDigest) != 0) {
            NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to validate file integrity for %s", c->filePath);
            SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_FailedOnSave);
            return;
        }
        if (memcmp(digest, c->md5, sizeof(digest)) != 0) {
            SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_FailedOnSave);
            return;
        }
    }
    /* rename replaces whatever is at the target, a link included, without
     * following it. */
    if (rename(c->tempPath, c->filePath) != 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to open file (%i): %s", -1, c->filePath);
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_FailedOnSave);
        return;
    }
    WAllocator_Free(c->tempPath);
    c->tempPath = NULL;
    c->state = SimpleHTTPClient_State_Done;
}

static void SimpleHTTPClient_StepError(SimpleHTTPClient *c)
{
    if (!c->quiet)
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Error occurred: %i (%s)", (int)c->error,
                 SimpleHTTPClient_GetErrorString(c));
    if (c->file) {
        fclose(c->file);
        c->file = NULL;
    }
    SimpleHTTPClient_RemoveTemp(c);
    c->state = SimpleHTTPClient_State_Dispose;
    if (c->callback)
        c->callback(c->context, SimpleHTTPClient_Event_Error, c);
}

/* ---- the authorization retry ---- */

/* The Authorization value answering the stored challenge: 0, 1 nothing
 * may answer it, or the builder's negative code. */
static int SimpleHTTPClient_BuildRetryAuthorization(SimpleHTTPClient *c, const char *uri, char *value)
{
    const char *challenge = SimpleHTTPClient_GetHeader(c, "www-authenticate");
    int digest = challenge && (strstr(challenge, "Digest") || strstr(challenge, "digest"));
    if (digest)
        return SimpleHTTPAuth_BuildDigest(c->user, c->password, "GET", uri, challenge, 1, value,
                                          SimpleHTTPClient_AUTH_SIZE);
    if (c->authType == SimpleHTTPClient_Auth_Digest)
        return 1;
    return SimpleHTTPAuth_BuildBasic(c->user, c->password, value, SimpleHTTPClient_AUTH_SIZE);
}

static void SimpleHTTPClient_ResetExchange(SimpleHTTPClient *c)
{
    Buffer_Reset(&c->request);
    Buffer_Reset(&c->response);
    Buffer_Free(&c->chunk);
    memset(&c->chunk, 0, sizeof(c->chunk));
    memset(c->responseHeaders, 0, sizeof(c->responseHeaders));
    WAllocator_Free(c->headerText);
    c->headerText = c->statusLine = c->reason = NULL;
    c->retried = 1;
    c->contentLength = 0;
    c->transferred = 0;
    c->requestHeaderLength = 0;
    c->chunked = 0;
    c->chunkState = 0;
    c->closeFramed = 0;
    c->headerSent = 0;
    c->anySent = 0;
}

static void SimpleHTTPClient_StepAuthRetry(SimpleHTTPClient *c, uint64_t now)
{
    const yuarel *u = &c->url;
    char uri[SimpleHTTPClient_URL_SIZE + 2];
    char value[SimpleHTTPClient_AUTH_SIZE];
    snprintf(uri, sizeof(uri), "/%s%s%s", u->path ? u->path : "", u->query ? "?" : "", u->query ? u->query : "");
    int result = SimpleHTTPClient_BuildRetryAuthorization(c, uri, value);
    if (result == 1) {
        SimpleHTTPClient_Fail(c, c->status);
        return;
    }
    if (result != 0) {
        NLOG_ERR(SimpleHTTPClient_TAG, "SimpleHTTPClient: Failed to build auth header (%i)", result);
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_InvalidHeader);
        return;
    }
    if (SimpleHTTPClient_SetupTransport(c) != 0) {
        memset(value, 0, sizeof(value));
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_ConnectionFailed);
        return;
    }
    SimpleHTTPClient_ResetExchange(c);
    result = Buffer_Addsprintf(&c->request, "GET %s HTTP/1.1\r\nHost: %s\r\nAuthorization: %s\r\n\r\n", uri,
                               u->host ? u->host : "", value);
    memset(value, 0, sizeof(value));
    if (result < 0) {
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_OutOfMemory);
        return;
    }
    c->lastActivity = now;
    c->state = SimpleHTTPClient_State_Prepare;
}

/* ---- the task ---- */

static void SimpleHTTPClient_StepConnect(SimpleHTTPClient *c)
{
    int result = c->transport.Connect(c->transport.ctx);
    if (result == 0)
        c->state = SimpleHTTPClient_State_Connected;
    else if (result == 3)
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_ConnectionFailed);
}

static void SimpleHTTPClient_StepDone(SimpleHTTPClient *c)
{
    c->state = SimpleHTTPClient_State_Dispose;
    if (c->callback)
        c->callback(c->context, SimpleHTTPClient_Event_Done, c);
}

static void SimpleHTTPClient_Step(SimpleHTTPClient *c, uint64_t now)
{
    switch (c->state) {
    case SimpleHTTPClient_State_New: c->state = SimpleHTTPClient_State_Prepare; break;
    case SimpleHTTPClient_State_Prepare:
        c->requestHeaderLength = c->request.length;
        c->state = SimpleHTTPClient_State_Connect;
        break;
    case SimpleHTTPClient_State_Connect: SimpleHTTPClient_StepConnect(c); break;
    case SimpleHTTPClient_State_Connected: c->state = SimpleHTTPClient_State_Send; break;
    case SimpleHTTPClient_State_Send: SimpleHTTPClient_StepSend(c, now); break;
    case SimpleHTTPClient_State_ReadHeader: SimpleHTTPClient_StepReadHeader(c, now); break;
    case SimpleHTTPClient_State_ParseHeader: SimpleHTTPClient_StepParseHeader(c); break;
    case SimpleHTTPClient_State_OpenFile: SimpleHTTPClient_StepOpenFile(c); break;
    case SimpleHTTPClient_State_Body: SimpleHTTPClient_StepBody(c, now); break;
    case SimpleHTTPClient_State_Chunked: SimpleHTTPClient_StepChunked(c, now); break;
    case SimpleHTTPClient_State_Validate: SimpleHTTPClient_StepValidate(c); break;
    case SimpleHTTPClient_State_Done: SimpleHTTPClient_StepDone(c); break;
    case SimpleHTTPClient_State_Error: SimpleHTTPClient_StepError(c); break;
    case SimpleHTTPClient_State_AuthRetry: SimpleHTTPClient_StepAuthRetry(c, now); break;
    default: SimpleHTTPClient_Dispose(c); break;
    }
}

int SimpleHTTPClient_TaskFunc(StateMachineTask *task, uint64_t now)
{
    SimpleHTTPClient *c = (SimpleHTTPClient *)task->ctx;
    if (c->state != SimpleHTTPClient_State_Error && c->state != SimpleHTTPClient_State_Dispose &&
        now >= c->lastActivity + c->timeout)
        SimpleHTTPClient_Fail(c, SimpleHTTPClient_Error_Timeout);
    SimpleHTTPClient_Step(c, now);
    return 0;
}
