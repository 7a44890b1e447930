/* Values of the HTTP Authorization header: Basic credentials and Digest
 * answers to a server's WWW-Authenticate challenge. Pure text builders:
 * credentials and challenge in, a NUL-terminated header value out.
 *
 * Digest answers with the algorithm the server names: MD5 (also when it
 * names none), SHA-256, or their "-sess" forms; any other algorithm is
 * refused rather than answered with a hash the server cannot check. The
 * quality of protection is always "auth". A value that does not fit the
 * output is an error, never a cut-off header. A missing user or password
 * counts as an empty text. */
#pragma once

#include <stdint.h>

constexpr uint32_t SimpleHTTPAuth_CNONCE_DIGITS = 16;   /* hex digits of a client nonce */

/* 0; -1 the credentials do not fit (Base64 of 256 characters or more, or
 * the output). */
int SimpleHTTPAuth_BuildBasic(const char *user, const char *password, char *out, uint32_t size);

/* With a fresh random client nonce. The codes of SimpleHTTPAuth_BuildDigestEx. */
int SimpleHTTPAuth_BuildDigest(const char *user, const char *password, const char *method, const char *uri,
                               const char *challenge, uint32_t nonceCount, char *out, uint32_t size);
/* 0; -1 no realm; -2 no nonce; -3 an algorithm other than MD5, SHA-256 and
 * their -sess forms; -4 the header does not fit the output; -5 the user
 * name or URI holds a quote, a backslash or a control character. A nonce
 * count of 0 counts as 1. */
int SimpleHTTPAuth_BuildDigestEx(const char *user, const char *password, const char *method, const char *uri,
                                 const char *challenge, uint32_t nonceCount, const char *cnonce, char *out,
                                 uint32_t size);

/* The value of a challenge parameter, found only where its name starts the
 * text or follows a space or comma ("nonce" is not inside "cnonce"); a
 * quoted value runs to the next quote, an unquoted one to a space, comma,
 * CR, LF or the end. At most size - 1 characters are copied.
 * 0; -1 not found or its quote not closed. */
int SimpleHTTPAuth_DigestParam(const char *challenge, const char *name, char *out, uint32_t size);

/* The MD5 of the text as 32 lower-case hex digits; "" when it cannot be made. */
void SimpleHTTPAuth_MD5Hex(const char *text, char out[33]);
