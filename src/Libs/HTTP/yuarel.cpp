/*
 * Takes a URL apart by writing NULs over its separators, so the parts are plain C strings inside
 * one buffer. yuarel_init duplicates the text, lets yuarel_parse cut the duplicate and then fills
 * in a default port; after yuarel_dispose the parts may no longer be used. The path and query
 * splitters cut those parts further in the same way, so a part that is still needed whole must be
 * copied first.
 */
#include "Libs/HTTP/yuarel.h"

#include "Libs/HTTP/HTTPText.h"

#include "Libs/WAllocator/WAllocator.h"

#include <stdlib.h>
#include <string.h>

static const int32_t YUAREL_PORT_HTTP = 80;
static const int32_t YUAREL_PORT_HTTPS = 443;
static const size_t YUAREL_MIN_LENGTH = 9;

char *find_and_terminate(char *text, char c)
{
    char *at = strchr(text, c);
    if (!at)
        return NULL;
    *at = 0;
    return at + 1;
}

/* Control characters and spaces have no place in a URL; in a request line
 * they would end it or open a header. */
static int yuarel_HasUnsafeCharacter(const char *text)
{
    // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and count as
    // control characters.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p == 0x7F)
            return 1;
    return 0;
}

/* Decimal digits only, 1 to 65535: "8o" is no port 8. */
static int yuarel_ParsePort(const char *text, int32_t *port)
{
    int64_t value;
    if (HTTPText_ParseDecimal(text, 65535, &value) != 0 || value == 0)
        return -1;
    *port = (int32_t)value;
    return 0;
}

/* "user:password@" before the host: both or neither. */
static int yuarel_SplitUserInfo(yuarel *url, char *hostPart)
{
    char *at = strchr(hostPart, '@');
    if (!at) {
        url->host = hostPart;
        return 0;
    }
    if (at == hostPart)
        return -1;
    *at = 0;
    // The "@" is already cut, so this cannot find the colon before the port.
    char *colon = strchr(hostPart, ':');
    if (!colon)
        return -1;
    *colon = 0;
    url->username = hostPart;
    url->password = colon + 1;
    url->host = at + 1;
    return 0;
}

static int yuarel_SplitHost(yuarel *url, char *hostPart)
{
    if (yuarel_SplitUserInfo(url, hostPart) != 0)
        return -1;
    if (!url->host[0])
        return -1;
    char *port = find_and_terminate(url->host, ':');
    if (!port)
        return 0;
    // Checked again because cutting off the port can leave nothing, as in ":80".
    if (!url->host[0])
        return -1;
    return yuarel_ParsePort(port, &url->port);
}

int yuarel_parse(yuarel *url, char *text)
{
    if (!url || !text || yuarel_HasUnsafeCharacter(text))
        return -1;
    // The fragment goes first, so a "?" behind the "#" stays in it; the query goes next, so a "/"
    // in it does not start a path.
    url->fragment = find_and_terminate(text, '#');
    url->query = find_and_terminate(text, '?');
    if (text[0] == '/') {
        url->path = text + 1;
        return 0;
    }
    char *colon = strchr(text, ':');
    if (!colon || colon == text)
        return -1;
    *colon = 0;
    url->scheme = text;
    char *rest = colon + 1;
    if (rest[0] != '/' || rest[1] != '/' || !rest[2])
        return -1;
    rest += 2;
    url->path = find_and_terminate(rest, '/');
    return yuarel_SplitHost(url, rest);
}

int yuarel_init(yuarel *url, const char *text)
{
    if (!url)
        return -1;
    // yuarel_parse leaves fields it finds no part for untouched, so they must be NULL or 0
    // beforehand.
    memset(url, 0, sizeof(*url));
    if (!text)
        return -1;
    size_t length = strlen(text);
    if (length < YUAREL_MIN_LENGTH)
        return -2;
    url->url = (char *)WAllocator_Alloc(length + 1);
    if (!url->url)
        return -3;
    memcpy(url->url, text, length + 1);
    if (yuarel_parse(url, url->url) != 0) {
        yuarel_dispose(url);
        return -4;
    }
    // yuarel_ParsePort refuses 0, so 0 still means that no port was given.
    if (url->port == 0)
        url->port = url->scheme && strcmp(url->scheme, "https") == 0 ? YUAREL_PORT_HTTPS : YUAREL_PORT_HTTP;
    return 0;
}

void yuarel_dispose(yuarel *url)
{
    if (!url)
        return;
    WAllocator_Free(url->url);
    memset(url, 0, sizeof(*url));
}

int yuarel_split_path(char *path, char **parts, int max)
{
    if (!path || !path[0])
        return -1;
    int count = 0;
    char *segment = path;
    while (segment && count < max) {
        char *next = find_and_terminate(segment, '/');
        // Empty segments are skipped: "a//b/" gives "a" and "b", count 2.
        if (segment[0])
            parts[count++] = segment;
        segment = next;
    }
    return count;
}

int yuarel_parse_query(char *query, char delimiter, yuarel_param *params, int max)
{
    if (!query || !query[0])
        return -1;
    int count = 0;
    char *pair = query;
    while (pair && count < max) {
        char *next = find_and_terminate(pair, delimiter);
        params[count].key = pair;
        // Empty pairs count: "a=1&&b" gives three, the second with an empty key.
        params[count].val = find_and_terminate(pair, '=');
        count++;
        pair = next;
    }
    return count;
}
