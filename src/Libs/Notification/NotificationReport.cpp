/*
 * Builds an HTML table from a JSON report and appends it to a text the caller owns.
 * RenderHtmlTable first finds the largest figure of each scaled column, because the bar widths
 * depend on it, then writes heading, rows and closing tags in that order. Head leaves the div,
 * table and tbody open for RenderHtmlTable to close. Texts from the report go through
 * AppendEscaped, while the formatted appends get numbers and fixed strings.
 */
#include "Libs/Notification/NotificationReport.h"

#include "Libs/wString/wString.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

constexpr int NOTIFICATIONREPORT_SCALED_COLUMNS = 32;
constexpr int NOTIFICATIONREPORT_PERIOD_WIDTH = 170;
constexpr int NOTIFICATIONREPORT_COLUMN_WIDTH = 180;
constexpr double NOTIFICATIONREPORT_BAR_WIDTH = 160.0;

static const char *const NOTIFICATIONREPORT_COLOURS[6] = {"#2563eb", "#0891b2", "#16a34a",
                                                          "#d97706", "#7c3aed", "#db2777"};

// Unchanged bytes are gathered into a run and appended in one piece when a special sign or the end
// is reached. R&D gives the run "R", the entity, then "D". Bytes above 127 match none of the five
// signs, so UTF-8 text passes through whole.
void NotificationReport_AppendEscaped(wString *text, const char *source)
{
    if (!text || !source)
        return;
    const char *run = source;
    for (const char *c = source; *c; c++) {
        const char *entity = *c == '"' ? "&quot;" : *c == '&' ? "&amp;" : *c == '\'' ? "&#39;"
                           : *c == '<' ? "&lt;" : *c == '>' ? "&gt;" : nullptr;
        if (!entity)
            continue;
        if (c > run)    /* a count of 0 would append the whole rest */
            wString_Append(text, run, (uint32_t)(c - run));
        wString_Put(text, entity);
        run = c + 1;
    }
    wString_Put(text, run);
}

int NotificationReport_RowIsOpen(json_t *row)
{
    const char *state = json_string_value(json_object_get(row, "state"));
    return state && strcmp(state, "open") == 0;
}

void NotificationReport_TimeToStr(json_t *value, char buffer[32])
{
    buffer[0] = 0;
    if (json_is_string(value)) {
        snprintf(buffer, 32, "%.31s", json_string_value(value));
        return;
    }
    if (!json_is_integer(value))
        return;
    unsigned long long ms = (unsigned long long)json_integer_value(value);
    time_t seconds = (time_t)(ms / 1000);
    struct tm tm;
    // The plain number is shown when time_t cannot hold the seconds, gmtime_r refuses them or the
    // text does not fit, as strftime leaves the buffer undefined then. Seconds are cut, not
    // rounded: 59999 ms shows as 00:00.
    if ((unsigned long long)seconds != ms / 1000 || !gmtime_r(&seconds, &tm) ||
        strftime(buffer, 32, "%Y-%m-%d %H:%M", &tm) == 0)
        snprintf(buffer, 32, "%llu", ms);
}

// Tells a real figure from a missing one, which json_number_value alone would turn into 0. NULL is
// no number either, and *v is set only when the result is 1.
static int NotificationReport_IsNumber(json_t *value, double *v)
{
    if (!json_is_integer(value) && !json_is_real(value))
        return 0;
    *v = json_number_value(value);
    return 1;
}

// Takes the largest absolute figure per column, so -50 and 20 give the scale 50. Open rows are
// left out because Rows does not draw them.
static void NotificationReport_Scales(json_t *rows, double scales[NOTIFICATIONREPORT_SCALED_COLUMNS])
{
    for (int i = 0; i < NOTIFICATIONREPORT_SCALED_COLUMNS; i++)
        scales[i] = 0.0;
    size_t index;
    json_t *row;
    json_array_foreach(rows, index, row) {
        if (NotificationReport_RowIsOpen(row))
            continue;
        json_t *values = json_object_get(row, "values");
        for (size_t c = 0; c < json_array_size(values) && c < NOTIFICATIONREPORT_SCALED_COLUMNS; c++) {
            double v;
            if (NotificationReport_IsNumber(json_array_get(values, c), &v) && fabs(v) > scales[c])
                scales[c] = fabs(v);
        }
    }
    // A column with no figures or only zeros gets 1.0, so Cell does not divide by zero.
    for (int i = 0; i < NOTIFICATIONREPORT_SCALED_COLUMNS; i++)
        if (!(scales[i] > 0.0))
            scales[i] = 1.0;
}

static void NotificationReport_Head(json_t *output, json_t *columns, wString *text)
{
    const char *name = json_string_value(json_object_get(output, "name"));
    char generated[32];
    NotificationReport_TimeToStr(json_object_get(output, "generated"), generated);
    wString_Put(text, "<div style=\"font-family:Arial,Helvetica,sans-serif;color:#222222\">");
    wString_Put(text, "<h2 style=\"margin:0 0 4px 0;font-size:18px\">");
    NotificationReport_AppendEscaped(text, name ? name : "Report");
    wString_Put(text, "</h2>");
    wString_Put(text, "<div style=\"font-size:12px;color:#666666;margin-bottom:10px\">Genererad: ");
    NotificationReport_AppendEscaped(text, generated);
    wString_Put(text, "</div>");
    // The fixed layout needs the total width: three columns give 3 * 180 + 170 = 710 px.
    int count = (int)json_array_size(columns);
    wString_sprintf(text,
                    "<table cellspacing=\"0\" cellpadding=\"6\" style=\"border-collapse:collapse;font-size:13px;"
                    "table-layout:fixed;width:%dpx\">",
                    count * NOTIFICATIONREPORT_COLUMN_WIDTH + NOTIFICATIONREPORT_PERIOD_WIDTH);
    wString_Put(text, "<thead><tr style=\"background:#f0f0f0\">");
    wString_sprintf(text, "<th style=\"border:1px solid #dddddd;text-align:left;width:%dpx\">Period</th>",
                    NOTIFICATIONREPORT_PERIOD_WIDTH);
    size_t index;
    json_t *column;
    json_array_foreach(columns, index, column) {
        wString_sprintf(text, "<th style=\"border:1px solid #dddddd;text-align:left;width:%dpx\">",
                        NOTIFICATIONREPORT_COLUMN_WIDTH);
        NotificationReport_AppendEscaped(text, json_string_value(json_object_get(column, "label")));
        const char *unit = json_string_value(json_object_get(column, "unit"));
        if (unit && unit[0]) {
            wString_Put(text, " (");
            NotificationReport_AppendEscaped(text, unit);
            wString_Put(text, ")");
        }
        wString_Put(text, "</th>");
    }
    wString_Put(text, "</tr></thead><tbody>");
}

static void NotificationReport_Cell(json_t *value, size_t column, double scale, wString *text)
{
    wString_Put(text, "<td style=\"border:1px solid #eeeeee;white-space:nowrap\">");
    double v;
    // A missing or non-numeric value shows a dash and no bar, which keeps it apart from a real 0.
    if (!NotificationReport_IsNumber(value, &v)) {
        wString_Put(text, "&mdash;");
        wString_Put(text, "</td>");
        return;
    }
    char figure[48];
    snprintf(figure, sizeof(figure), "%g", v);
    wString_sprintf(text, "<span style=\"display:block;margin-bottom:3px\">%s</span>", figure);
    // 50 on a scale of 200 gives a bar of 40 px. The sign does not count here; the colour shows
    // it.
    double ratio = fabs(v) / scale * NOTIFICATIONREPORT_BAR_WIDTH;
    /* Columns past the scaled ones use 1.0: a huge figure must not overflow the width. */
    int width = ratio < 2147483647.0 ? (int)ratio : 2147483647;
    // A small figure must still be visible: 1 on a scale of 1000 gives 0.16, cut to 0 and raised
    // to 1. A true 0 keeps width 0.
    if (width == 0 && v != 0.0)
        width = 1;
    const char *colour = v < 0 ? "#dc2626" : NOTIFICATIONREPORT_COLOURS[column % 6];
    wString_sprintf(text,
                    "<span style=\"display:block;background:%s;height:9px;width:%ipx;border-radius:2px\"></span>",
                    colour, width);
    wString_Put(text, "</td>");
}

static void NotificationReport_Rows(json_t *rows, size_t columns, const double *scales, wString *text)
{
    size_t index;
    json_t *row;
    json_array_foreach(rows, index, row) {
        if (NotificationReport_RowIsOpen(row))
            continue;
        wString_sprintf(text, "<tr style=\"background:%s\">", index % 2 ? "#fafafa" : "#ffffff");
        char start[32];
        NotificationReport_TimeToStr(json_object_get(json_object_get(row, "period"), "start"), start);
        wString_Put(text, "<td style=\"border:1px solid #eeeeee;white-space:nowrap\">");
        NotificationReport_AppendEscaped(text, start);
        wString_Put(text, "</td>");
        json_t *values = json_object_get(row, "values");
        // The headings decide the number of cells. A shorter row is filled with dashes, since
        // json_array_get returns NULL past the end, and surplus values are not shown.
        for (size_t c = 0; c < columns; c++)
            NotificationReport_Cell(json_array_get(values, c), c, c < NOTIFICATIONREPORT_SCALED_COLUMNS ? scales[c] : 1.0,
                                    text);
        wString_Put(text, "</tr>");
    }
}

int NotificationReport_RenderHtmlTable(json_t *output, wString *text)
{
    if (!output || !text)
        return -1;
    json_t *columns = json_object_get(output, "columns");
    json_t *rows = json_object_get(output, "rows");
    double scales[NOTIFICATIONREPORT_SCALED_COLUMNS];
    // Missing rows count as an empty array: all scales become 1.0 and the table has only its
    // heading.
    NotificationReport_Scales(rows, scales);
    NotificationReport_Head(output, json_is_array(columns) ? columns : nullptr, text);
    NotificationReport_Rows(rows, json_array_size(columns), scales, text);
    wString_Put(text, "</tbody></table></div>");
    return 0;
}
