/* Pieces of the schedule documents' text (private to the module). Texts
 * go through the JSON library's own string encoder, so quotes, control
 * characters and whatever else a client put in a title or a name always
 * come out as a valid JSON string. */
#pragma once

#include "Libs/wString/wString.h"

/* A JSON string of text (invalid UTF-8 writes ""); 0, -1 no memory. */
int wScheduleV2Text_AppendString(wString *out, const char *text);
/* "%2.4lf"; a value that is not finite is written as 0.0000, since JSON
 * has no form for it. 0, -1 no memory. */
int wScheduleV2Text_AppendNumber(wString *out, double value);
/* A copy of text cut to at most max bytes, at a UTF-8 character boundary. */
void wScheduleV2Text_CopyName(char *out, const char *text, unsigned max);
/* *field becomes a copy of text (the old one freed); 0, -1 no memory
 * (unchanged). */
int wScheduleV2Text_Replace(char **field, const char *text);
