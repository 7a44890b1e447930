/* The program's command-line arguments, parsed once at start into a list of
 * named values that any component can query.
 *
 * An argument is name=value or name:value, split at its first "=", or, when
 * it has none, at its first ":"; a bare word is a flag whose value is the
 * empty text. The first program argument is listed twice: as the value of
 * "app_path" and as an entry named after itself.
 *
 * The parser copies: the caller's argument strings are never changed, so the
 * same vector can be handed to execv when the program restarts itself. */
#pragma once

#include <stdint.h>

#include "Libs/LinkedList/LinkedList.h"

/* One allocation: this header followed by the name and the value texts. */
typedef struct ArgsEntry {
    const char *name;
    const char *value;
} ArgsEntry;

typedef struct Args {
    char empty[1];          /* "" returned for absent arguments and flags */
    LinkedList entries;     /* of ArgsEntry, in the order given */
} Args;

extern Args g_Args;

/* 0; -1 no memory (the entries made so far stay). A list built earlier is
 * disposed first. */
int Args_Init(int count, char *const values[]);

const char *Args_Read(const char *name);        /* value of the first entry, or "" (never NULL) */
int Args_Exist(const char *name);               /* 1 an entry with that name exists, else 0 */
ArgsEntry *Args_Get(const char *name);          /* first entry with that name, or NULL */
int Args_Add(const char *name, const char *value);  /* NULL value: a flag; 0, -1 no memory */
void Args_Dispose(void);
