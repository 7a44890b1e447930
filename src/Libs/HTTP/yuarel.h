/* URL splitter: cuts a private copy of an absolute or relative URL in place
 * into scheme, user, password, host, port, path, query and fragment, and
 * points into it; nothing is copied per part.
 *
 * Parts never hold a control character or a space: a URL carrying CR, LF,
 * TAB or a space anywhere is refused, so no part of it can end a request
 * line or start a header of its own. A port is 1 to 65535 in decimal
 * digits only. Single thread; the record owns its copy. */
#pragma once

#include <stdint.h>

typedef struct yuarel {
    char *scheme;       /* without ":"; NULL for a relative URL */
    char *username;
    char *password;
    char *host;
    int32_t port;       /* 0 until a port or the default is set */
    char *path;         /* without its leading "/"; NULL when there is none */
    char *query;        /* without "?" */
    char *fragment;     /* without "#" */
    char *url;          /* the private copy the parts point into (WAllocator) */
} yuarel;

typedef struct yuarel_param {
    char *key;
    char *val;          /* NULL when the pair has no "=" */
} yuarel_param;

/* Clears the record, copies the text and splits the copy; without a port
 * "https" gets 443 and every other scheme 80.
 * 0; -1 no text; -2 shorter than 9 characters; -3 no memory; -4 refused. */
int yuarel_init(yuarel *url, const char *text);
void yuarel_dispose(yuarel *url);                 /* frees the copy; safe twice */

/* Splits text (the caller's, cut in place): 0, -1 refused. */
int yuarel_parse(yuarel *url, char *text);

/* Cuts the path at every "/" and keeps the non-empty segments, at most
 * max: the count, -1 for an empty path. */
int yuarel_split_path(char *path, char **parts, int max);
/* Cuts the query at each delimiter into at most max pairs, each split at
 * its first "=": the count, -1 for an empty query. */
int yuarel_parse_query(char *query, char delimiter, yuarel_param *params, int max);

/* What follows the first c in text, which becomes a NUL; NULL when there
 * is no c. */
char *find_and_terminate(char *text, char c);
