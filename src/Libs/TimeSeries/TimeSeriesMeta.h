/* The side file of a series: "TS/<uuid>.json", a JSON object beside the
 * series file with its display name, description, chart placement
 * ("insights" {"x", "y"}) and visual style. Every key is optional and keys
 * this code does not know survive every rewrite.
 *
 * A side file is replaced whole: dumped to "<name>.tmp", synced, renamed
 * over the old one and the folder synced, so a power cut leaves either
 * document, never half of one. One that does not load is set aside as
 * "<name>.corrupt" (one ERR line), never written over; a whole ".tmp" left
 * beside it is the newest copy and takes its place.
 *
 * Every operation takes the series uuid text first; a text that is not a
 * uuid gives -1, and the file name is always the uuid's own lower-case
 * text, so nothing from outside shapes the path. */
#pragma once

#include <jansson.h>

/* (uuid text, name or NULL, description or NULL, user data); the texts are
 * freed after the call. */
typedef void (*TimeSeriesMetaCallback)(const char *uuidText, const char *name, const char *description,
                                       void *user);

/* Sets or, when empty or NULL, removes "name" and "description".
 * The write's result, -1 not a uuid, -3 no memory. */
int TimeSeriesMeta_Set(const char *uuidText, const char *name, const char *description);
/* Copies (WAllocator_Free them) of the strings that exist; both NULL first.
 * 0, 1 no side file, -1 not a uuid, -2 it does not load (logged). */
int TimeSeriesMeta_Get(const char *uuidText, char **name, char **description);
int TimeSeriesMeta_Delete(const char *uuidText);   /* 0 removed, 1 none, -1, -2 removal failed (logged) */

int TimeSeriesMeta_SetInsights(const char *uuidText, double x, double y);   /* the write's, -1, -3 */
/* Both 0.0 first; 0 read ("x"/"y" integer or real, a missing one 0.0),
 * 1 no side file or no "insights" object, -1. */
int TimeSeriesMeta_GetInsights(const char *uuidText, double *x, double *y);
/* 1 nothing to clear; else the write's result, or Delete's when the
 * document is left empty. */
int TimeSeriesMeta_ClearInsights(const char *uuidText);

/* An empty or NULL style clears (ClearVisual's result, 1 given as 0). */
int TimeSeriesMeta_SetVisual(const char *uuidText, const char *style);
int TimeSeriesMeta_GetVisual(const char *uuidText, char **style);   /* 0 a copy of a non-empty style, 1 none */
int TimeSeriesMeta_ClearVisual(const char *uuidText);               /* as ClearInsights */

/* Calls back for every "<uuid>.json" file in "TS" whose series file exists
 * and whose side file loads, in listing order. 0, -1 no callback, -2 the
 * folder cannot be opened. */
int TimeSeriesMeta_EnumerateAll(TimeSeriesMetaCallback callback, void *user);

/* The document (one reference for the caller), or NULL when there is no
 * file, it does not load (logged) or is not an object. */
json_t *TimeSeriesMeta_LoadObject(const char *uuidText);
/* 0, -1 not a uuid, -2 "TS" cannot be made, -4 dump or write failed, -5 sync
 * or rename failed (both logged). */
int TimeSeriesMeta_WriteObject(const char *uuidText, json_t *document);
