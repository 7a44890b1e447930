/* A report output (ReportDefinition.h) rendered as the HTML table of a
 * notification's mail body: one row per period that is not "open", one
 * column per report column, each cell its figure and a bar scaled to the
 * largest figure of its column. Every text taken from the output is
 * HTML-escaped. Inline styles only, as mail readers want. */
#pragma once

#include <jansson.h>

struct wString;

/* Appends the table to text: 0, -1 no output or no text. */
int NotificationReport_RenderHtmlTable(json_t *output, struct wString *text);
/* 1 when the row's "state" is the text "open", else 0. */
int NotificationReport_RowIsOpen(json_t *row);
/* Appends source with &quot; &amp; &#39; &lt; &gt; in place of the five
 * signs; every other byte as it is. NULL appends nothing. */
void NotificationReport_AppendEscaped(struct wString *text, const char *source);
/* A period or generation time for the table into a 32-byte buffer: a text
 * as it is (at most 31 characters), epoch ms as UTC "%Y-%m-%d %H:%M", ""
 * for none or another type. */
void NotificationReport_TimeToStr(json_t *value, char buffer[32]);
