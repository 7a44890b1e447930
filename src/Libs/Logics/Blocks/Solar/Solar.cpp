/* Solar: sunrise, sunset and night at a place, for the clock's instant or
 * the one on "Time". The next-event outputs and the times left count from
 * the clock also when "Time" gives the date. An instant that is not a
 * finite number leaves every output as it was. */
#include "Libs/Logics/Blocks/Solar/Clock.h"
#include "Libs/Logics/Blocks/Solar/Sun.h"
#include "Libs/SystemTime/SystemTime.h"
#include "Libs/WAllocator/WAllocator.h"

#include <math.h>

// Work runs the sun computation for one instant and fills the ports from it. It first decides
// night and day at two separately shifted instants, then finds the start of the UTC day and lets
// Solar_Event work out sunset and sunrise from there. The time passed to Work is ignored; the
// clock is read directly. Event outputs are seconds since 1970, the times left are seconds, and -1
// in all three outputs of a kind says that the day has no such event.
typedef struct Logics_Solar {
    LogicBlock *block;
    double *timeIn, *latitudeIn, *longitudeIn, *nightOffsetIn, *dayOffsetIn;
    double latitude, longitude, nightOffset, dayOffset;
    double systemTime;                  /* "SystemTime" */
    double todaysSunset, nextSunset, timeToNextSunset;
    double todaysSunrise, nextSunrise, timeToNextSunrise;
    uint8_t isNight;                    /* "IsNight" */
    uint8_t isDay;                      /* "IsDay" */
} Logics_Solar;

static const LogicPort s_Outputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "SystemTime", Logics_Solar, systemTime),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TodaysSunset", Logics_Solar, todaysSunset),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "NextSunset", Logics_Solar, nextSunset),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToNextSunset", Logics_Solar, timeToNextSunset),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TodaysSunrise", Logics_Solar, todaysSunrise),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "NextSunrise", Logics_Solar, nextSunrise),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "TimeToNextSunrise", Logics_Solar, timeToNextSunrise),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "IsNight", Logics_Solar, isNight),
    LOGIC_PORT(LOGICBLOCK_KIND_BOOL, "IsDay", Logics_Solar, isDay),
};
static const LogicPort s_Inputs[] = {
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Time", Logics_Solar, timeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Latitude", Logics_Solar, latitudeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "Longitude", Logics_Solar, longitudeIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "IsNightOffset", Logics_Solar, nightOffsetIn),
    LOGIC_PORT(LOGICBLOCK_KIND_DEC, "IsDayOffset", Logics_Solar, dayOffsetIn),
};

int Logics_Solar_Initialize(LogicBlock *block, void **instance)
{
    // Coordinates and offsets keep their initial value when the block has no constant of that
    // name, which is why the instance is allocated cleared.
    Logics_Solar *self = (Logics_Solar *)WAllocator_Calloc(sizeof(Logics_Solar));
    if (!self)
        return -1;
    self->block = block;
    LogicBlock_GetConstant_WLDEC(block, "Latitude", &self->latitude);
    LogicBlock_GetConstant_WLDEC(block, "Longitude", &self->longitude);
    LogicBlock_GetConstant_WLDEC(block, "IsNightOffset", &self->nightOffset);
    LogicBlock_GetConstant_WLDEC(block, "IsDayOffset", &self->dayOffset);
    block->divider = 1;
    LOGICS_BLOCK_BIND(block, Solar);
    *instance = self;
    return 0;
}

int Logics_Solar_GetOutputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Outputs, instance, kind, name, address);
}

int Logics_Solar_GetInputPtr(void *instance, const char *kind, const char *name, void **address)
{
    return LogicPort_Find(s_Inputs, instance, kind, name, address);
}

/* One kind of event (rise 1 sunrise, 0 sunset) on the day starting at
 * midnight and the next, into its three outputs. */
static void Solar_Event(Logics_Solar *self, int rise, double now, double midnight, double *today, double *next,
                        double *timeTo)
{
    int32_t year, month, day, hour, minute, second;
    int h, m, s;
    Clock_PrintDate(midnight, &year, &month, &day, &hour, &minute, &second);
    // The hours come back in UTC, which fits because midnight is the start of a UTC day; they can
    // be added without a zone.
    if (sunTime(year, month, day, self->latitude, self->longitude, rise, &h, &m, &s) != 0) {
        *today = *next = *timeTo = -1.0;
        return;
    }
    *today = h * 3600 + midnight + m * 60 + s;
    // An event at exactly this second still counts as the next one, with 0 seconds left. With a
    // sunset at 18:00, a clock of 17:00 gives 3600 left, and one of 18:01 moves on to the
    // following day.
    if (*today >= now) {
        *next = *today;
    } else {
        // The fraction of a second that midnight may carry from "Time" is cut off here, so
        // tomorrow's event falls on a whole second.
        double tomorrow = trunc(midnight + 86400.0);
        Clock_PrintDate(tomorrow, &year, &month, &day, &hour, &minute, &second);
        if (sunTime(year, month, day, self->latitude, self->longitude, rise, &h, &m, &s) != 0)
            return;
        *next = h * 3600 + m * 60 + s + tomorrow;
    }
    *timeTo = *next - now;
}

void Logics_Solar_Work(void *instance, double, int32_t)
{
    Logics_Solar *self = (Logics_Solar *)instance;
    double now = (double)SystemTime();
    double t = self->timeIn ? *self->timeIn : now;
    // This test has to stay ahead of the first assignment to an output. An infinite or NaN "Time"
    // would otherwise reach the date conversion, which clamps it to some valid day and would yield
    // plausible but meaningless events.
    if (!isfinite(t))
        return;
    self->systemTime = now;
    // Coordinates and offsets are taken before the sun is computed, so that night, day and both
    // events of a pass rest on the same values.
    LogicPort_Take(&self->latitude, self->latitudeIn);
    LogicPort_Take(&self->longitude, self->longitudeIn);
    LogicPort_Take(&self->nightOffset, self->nightOffsetIn);
    LogicPort_Take(&self->dayOffset, self->dayOffsetIn);
    // Night and day are judged at different instants, so they need not be opposites. With sunset
    // at 18:00, a night offset of 1800 and a day offset of 0, at 17:45 the night test sees 18:15
    // and the day test 17:45, and both outputs are 1.
    self->isNight = isNightPeriod(t + self->nightOffset, self->latitude, self->longitude) == 1;
    self->isDay = isNightPeriod(t + self->dayOffset, self->latitude, self->longitude) == 0;
    int32_t year, month, day, hour, minute, second;
    Clock_PrintDate(t, &year, &month, &day, &hour, &minute, &second);
    // Just whole seconds are subtracted, so a fraction in t stays in midnight and in today's
    // events.
    double midnight = t - hour * 3600 - minute * 60 - second;
    Solar_Event(self, 0, now, midnight, &self->todaysSunset, &self->nextSunset, &self->timeToNextSunset);
    Solar_Event(self, 1, now, midnight, &self->todaysSunrise, &self->nextSunrise, &self->timeToNextSunrise);
}

void Logics_Solar_Dispose(void *instance)
{
    WAllocator_Free(instance);
}
