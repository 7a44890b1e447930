#include "Libs/HTTP/SimpleHTTPAuth.h"

#include "Libs/Checksum/md5.h"
#include "Libs/Checksum/sha256.h"
#include "Libs/Codec/Random.h"
#include "Libs/Codec/base64.h"
#include "Libs/Codec/hex.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static const uint32_t AUTH_BASIC_PAIR_MAX = 159;
static const uint32_t AUTH_BASIC_BASE64_MAX = 255;
static const uint32_t AUTH_REALM_SIZE = 160;
static const uint32_t AUTH_NONCE_SIZE = 300;
static const uint32_t AUTH_QOP_SIZE = 48;
static const uint32_t AUTH_OPAQUE_SIZE = 300;
static const uint32_t AUTH_ALGORITHM_SIZE = 32;
static const uint32_t AUTH_HASH_HEX_MAX = 65;   /* SHA-256 hex and its NUL */

static const char *Text(const char *text)
{
    return text ? text : "";
}

int SimpleHTTPAuth_BuildBasic(const char *user, const char *password, char *out, uint32_t size)
{
    char pair[AUTH_BASIC_PAIR_MAX + 1];
    char encoded[AUTH_BASIC_BASE64_MAX + 1];
    if (!out || size == 0)
        return -1;
    snprintf(pair, sizeof(pair), "%s:%s", Text(user), Text(password));
    if (base64_encode_s(pair, (uint32_t)strlen(pair), encoded, sizeof(encoded)) < 0)
        return -1;
    int written = snprintf(out, size, "Basic %s", encoded);
    if (written < 0 || (uint32_t)written >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

static int Auth_IsNameStart(const char *challenge, const char *at)
{
    return at == challenge || at[-1] == ' ' || at[-1] == ',';
}

/* The value after the name, or NULL when the name is not followed by "=". */
static const char *Auth_ValueAfterName(const char *after)
{
    while (*after == ' ')
        after++;
    if (*after != '=')
        return NULL;
    after++;
    while (*after == ' ')
        after++;
    return after;
}

static int Auth_CopyValue(const char *value, char *out, uint32_t size)
{
    const char *end;
    if (*value == '"') {
        value++;
        end = strchr(value, '"');
        if (!end)
            return -1;
    } else {
        end = value + strcspn(value, " ,\r\n");
    }
    size_t length = (size_t)(end - value);
    if (length > size - 1)
        length = size - 1;
    memcpy(out, value, length);
    out[length] = 0;
    return 0;
}

int SimpleHTTPAuth_DigestParam(const char *challenge, const char *name, char *out, uint32_t size)
{
    if (!challenge || !name || !name[0] || !out || size == 0)
        return -1;
    out[0] = 0;
    size_t nameLength = strlen(name);
    for (const char *at = strstr(challenge, name); at; at = strstr(at + 1, name)) {
        if (!Auth_IsNameStart(challenge, at))
            continue;
        const char *value = Auth_ValueAfterName(at + nameLength);
        if (value)
            return Auth_CopyValue(value, out, size);
    }
    return -1;
}

/* One running digest of either algorithm, fed piece by piece so that no
 * intermediate text has a length limit. */
typedef struct AuthHash {
    int sha256;
    MD5_Context md5;
    sha256_hash_context sha;
} AuthHash;

static void AuthHash_Start(AuthHash *hash, int sha256)
{
    hash->sha256 = sha256;
    if (sha256)
        sha256_hash_init(&hash->sha);
    else
        MD5_Init(&hash->md5);
}

static void AuthHash_Add(AuthHash *hash, const char *text)
{
    uint32_t length = (uint32_t)strlen(text);
    if (hash->sha256)
        sha256_hash_update(&hash->sha, text, length);
    else
        MD5_Update(&hash->md5, text, length);
}

/* The pieces joined by ":" and hashed; the hex digest into out. */
static void AuthHash_Join(int sha256, char out[AUTH_HASH_HEX_MAX], int count, ...)
{
    AuthHash hash;
    uint8_t digest[32];
    AuthHash_Start(&hash, sha256);
    va_list pieces;
    va_start(pieces, count);
    for (int i = 0; i < count; i++) {
        if (i > 0)
            AuthHash_Add(&hash, ":");
        AuthHash_Add(&hash, va_arg(pieces, const char *));
    }
    va_end(pieces);
    int failed = sha256 ? sha256_hash_final(&hash.sha, digest) : MD5_Final(digest, &hash.md5);
    const char *hex = failed ? "" : hex_toString(digest, sha256 ? 32 : 16);
    snprintf(out, AUTH_HASH_HEX_MAX, "%s", hex ? hex : "");
}

void SimpleHTTPAuth_MD5Hex(const char *text, char out[33])
{
    char hex[AUTH_HASH_HEX_MAX];
    AuthHash_Join(0, hex, 1, Text(text));
    memcpy(out, hex, 33);
}

/* 0 MD5, 1 SHA-256; *sess for the -sess forms; -1 any other algorithm. */
static int Auth_Algorithm(const char *algorithm, int *sess)
{
    static const struct {
        const char *name;
        int sha256;
        int sess;
    } known[] = {{"", 0, 0}, {"MD5", 0, 0}, {"MD5-sess", 0, 1}, {"SHA-256", 1, 0}, {"SHA-256-sess", 1, 1}};
    for (const auto &k : known) {
        if (strcasecmp(algorithm, k.name) == 0) {
            *sess = k.sess;
            return k.sha256;
        }
    }
    return -1;
}

/* A value that goes between quotes in the header must not end them or
 * the line. */
static int Auth_Quotable(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p == '"' || *p == '\\' || *p < ' ' || *p == 0x7F)
            return 0;
    return 1;
}

typedef struct DigestChallenge {
    char realm[AUTH_REALM_SIZE];
    char nonce[AUTH_NONCE_SIZE];
    char qop[AUTH_QOP_SIZE];
    char opaque[AUTH_OPAQUE_SIZE];
    char algorithm[AUTH_ALGORITHM_SIZE];
    int hasQop;
} DigestChallenge;

static int DigestChallenge_Parse(const char *challenge, DigestChallenge *c)
{
    const char *space = strchr(challenge, ' ');
    if ((strncmp(challenge, "Digest", 6) == 0 || strncmp(challenge, "digest", 6) == 0) && space)
        challenge = space + 1;
    if (SimpleHTTPAuth_DigestParam(challenge, "realm", c->realm, sizeof(c->realm)) != 0)
        return -1;
    if (SimpleHTTPAuth_DigestParam(challenge, "nonce", c->nonce, sizeof(c->nonce)) != 0)
        return -2;
    c->hasQop = SimpleHTTPAuth_DigestParam(challenge, "qop", c->qop, sizeof(c->qop)) == 0;
    SimpleHTTPAuth_DigestParam(challenge, "opaque", c->opaque, sizeof(c->opaque));
    SimpleHTTPAuth_DigestParam(challenge, "algorithm", c->algorithm, sizeof(c->algorithm));
    return 0;
}

/* Appends to out at *used; -4 when it does not fit. */
static int Auth_Append(char *out, uint32_t size, uint32_t *used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static int Auth_Append(char *out, uint32_t size, uint32_t *used, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int written = vsnprintf(out + *used, size - *used, format, args);
    va_end(args);
    if (written < 0 || (uint32_t)written >= size - *used)
        return -4;
    *used += (uint32_t)written;
    return 0;
}

static int Digest_Write(const DigestChallenge *c, const char *user, const char *uri, const char *response,
                        const char *nc, const char *cnonce, char *out, uint32_t size)
{
    uint32_t used = 0;
    int result = Auth_Append(out, size, &used,
                             "Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"", user,
                             c->realm, c->nonce, uri, response);
    if (result == 0 && c->hasQop)
        result = Auth_Append(out, size, &used, ", qop=auth, nc=%s, cnonce=\"%s\"", nc, cnonce);
    if (result == 0 && c->opaque[0])
        result = Auth_Append(out, size, &used, ", opaque=\"%s\"", c->opaque);
    if (result == 0 && c->algorithm[0])
        result = Auth_Append(out, size, &used, ", algorithm=%s", c->algorithm);
    if (result != 0)
        out[0] = 0;
    return result;
}

int SimpleHTTPAuth_BuildDigestEx(const char *user, const char *password, const char *method, const char *uri,
                                 const char *challenge, uint32_t nonceCount, const char *cnonce, char *out,
                                 uint32_t size)
{
    DigestChallenge c;
    memset(&c, 0, sizeof(c));
    if (!out || size == 0)
        return -4;
    out[0] = 0;
    int result = DigestChallenge_Parse(Text(challenge), &c);
    if (result != 0)
        return result;
    int sess = 0;
    int sha256 = Auth_Algorithm(c.algorithm, &sess);
    if (sha256 < 0)
        return -3;
    user = Text(user);
    uri = Text(uri);
    cnonce = Text(cnonce);
    if (!Auth_Quotable(user) || !Auth_Quotable(uri) || !Auth_Quotable(cnonce))
        return -5;

    char nc[9], ha1[AUTH_HASH_HEX_MAX], ha2[AUTH_HASH_HEX_MAX], response[AUTH_HASH_HEX_MAX];
    snprintf(nc, sizeof(nc), "%08x", nonceCount ? nonceCount : 1);
    AuthHash_Join(sha256, ha1, 3, user, c.realm, Text(password));
    if (sess)
        AuthHash_Join(sha256, ha1, 3, ha1, c.nonce, cnonce);
    AuthHash_Join(sha256, ha2, 2, Text(method), uri);
    if (c.hasQop)
        AuthHash_Join(sha256, response, 6, ha1, c.nonce, nc, cnonce, "auth", ha2);
    else
        AuthHash_Join(sha256, response, 3, ha1, c.nonce, ha2);
    return Digest_Write(&c, user, uri, response, nc, cnonce, out, size);
}

/* The client nonce is random for every answer: a predictable one would
 * let a server or a listener precompute responses. */
int SimpleHTTPAuth_BuildDigest(const char *user, const char *password, const char *method, const char *uri,
                               const char *challenge, uint32_t nonceCount, char *out, uint32_t size)
{
    uint8_t random[SimpleHTTPAuth_CNONCE_DIGITS / 2];
    char cnonce[SimpleHTTPAuth_CNONCE_DIGITS + 1];
    generateRandom(random, sizeof(random));
    snprintf(cnonce, sizeof(cnonce), "%s", hex_toString(random, sizeof(random)));
    return SimpleHTTPAuth_BuildDigestEx(user, password, method, uri, challenge, nonceCount, cnonce, out, size);
}
