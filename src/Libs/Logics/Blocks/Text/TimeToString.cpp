/* TimeToString: an instant as text by a strftime format, UTC or local.
 * Instants are broken down in 64 bits, so times past 2038 format right
 * also where time_t is 32 bits wide. */
#include "Libs/Logics/Blocks/Solar/Clock.h"
#include "Libs/Logics/Blocks/Text/TextBlocks.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"
#include "Libs/wString/wString.h"

#include <time.h>

// Turns a time into calendar fields and then into text. Work gathers the instant, format and zone
// choice, falling back to the system clock or the held settings, and passes the instant through
// TimeToString_BreakDown to strftime. BreakDown uses the C library only for local time and
// Clock_Fields for everything else, with TimeToString_FromFields adapting the result to struct tm.
typedef struct Logics_TimeToString {
    LogicBlock *block;
    double *timeIn;                     /* "Time" */
    wString *formatIn;                  /* "Format" */
    uint8_t *utcIn;                     /* "UTC" */
    wString format;                     /* held format */
    uint8_t utc;
    wString string;                     /* "String" */
} Logics_TimeToString;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "String", Logics_TimeToString, string),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_TimeToString, timeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_STRING, "Format", Logics_TimeToString, formatIn),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "UTC", Logics_TimeToString, utcIn),
};

static void TimeToString_FromFields(const ClockFields *fields, struct tm *out)
{
    *out = {};
    // struct tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
    out->tm_year = fields->year - 1900;
    out->tm_mon = fields->month - 1;
    out->tm_mday = fields->day;
    out->tm_hour = fields->hour;
    out->tm_min = fields->minute;
    out->tm_sec = fields->second;
    // Weekday and day of year are copied unshifted, so ClockFields must count them as struct tm
    // does, from Sunday 0 and 1 January 0.
    out->tm_wday = fields->weekday;
    out->tm_yday = fields->dayOfYear;
}

int TimeToString_BreakDown(int64_t when, int utc, struct tm *out)
{
    ClockFields fields;
    if (utc) {
        Clock_Fields(when, &fields);
        TimeToString_FromFields(&fields, out);
        return 0;
    }
    /* The zone's offset at that instant, or at the nearest one time_t holds. */
    time_t probe = (time_t)when;
    // The round trip through time_t shows whether the instant fits; where time_t is 64 bits wide
    // it always does.
    if ((int64_t)probe != when)
        probe = when > 0 ? (time_t)INT32_MAX : (time_t)INT32_MIN;
    struct tm local;
    if (!localtime_r(&probe, &local))
        return -1;
    if ((int64_t)probe == when) {
        *out = local;
        return 0;
    }
    // Adding the offset first makes the UTC breakdown yield local fields: 4102444800 with an
    // offset of 3600 gives 01:00 on 1 January 2100. With a 32-bit time_t, that offset is the one
    // in force on 19 January 2038.
    Clock_Fields(when + local.tm_gmtoff, &fields);
    TimeToString_FromFields(&fields, out);
    out->tm_isdst = local.tm_isdst;
    out->tm_gmtoff = local.tm_gmtoff;
    out->tm_zone = local.tm_zone;
    return 0;
}

int Logics_TimeToString_Initialize(LogicBlock *block, void **instance)
{
    Logics_TimeToString *self = (Logics_TimeToString *)WAllocator_Calloc(sizeof(Logics_TimeToString));
    if (!self)
        return -1;
    const char *format = "";
    LogicBlock_GetConstant_STRING(block, "Format", &format);
    LogicBlock_GetConstant_BOOL(block, "UTC", &self->utc);
    // The order matters for the cleanup below: string is set up last, so when a step fails only
    // format may need releasing.
    if (wString_Initialize(&self->format, 32) != 0 || wString_Set(&self->format, format) != 0 ||
        wString_Initialize(&self->string, 32) != 0) {
        wString_Dispose(&self->format);
        WAllocator_Free(self);
        return -1;
    }
    self->block = block;
    block->divider = 1;
    LOGICS_BLOCK_BIND(block, TimeToString);
    *instance = self;
    return 0;
}

int Logics_TimeToString_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_TimeToString_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

void Logics_TimeToString_Work(void *instance, double, int32_t)
{
    Logics_TimeToString *self = (Logics_TimeToString *)instance;
    // The system clock serves only when "Time" is not connected; a connected 0 means 1970.
    int64_t when = self->timeIn ? LogicBlock_DoubleToInt64(*self->timeIn) : (int64_t)SystemTime();
    if (self->formatIn && self->formatIn->text && strcmp(self->formatIn->text, self->format.text) != 0)
        wString_Set(&self->format, self->formatIn->text);
    if (self->utcIn)
        self->utc = *self->utcIn;
    struct tm tm;
    char text[1024];
    // When the breakdown fails, strftime is not reached and tm is not read. strftime returns 0 for
    // an empty result or one that does not fit in 1024 bytes with its terminator, and the buffer
    // is then unspecified, so it is emptied.
    if (TimeToString_BreakDown(when, self->utc == 1, &tm) != 0 || strftime(text, sizeof(text), self->format.text, &tm) == 0)
        text[0] = '\0';
    if (strcmp(text, self->string.text) != 0)
        wString_Set(&self->string, text);
}

void Logics_TimeToString_Dispose(void *instance)
{
    Logics_TimeToString *self = (Logics_TimeToString *)instance;
    // Both texts are owned here, the format being a copy even when it came from the settings.
    wString_Dispose(&self->format);
    wString_Dispose(&self->string);
    WAllocator_Free(self);
}
