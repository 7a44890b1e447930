/* The sun computation behind the Solar block. */
#include "Libs/Logics/Blocks/Solar/Clock.h"
#include "Libs/Logics/Blocks/Solar/Sun.h"
#include "Libs/SystemTime/SystemTime.h"

#include <math.h>
#include <time.h>

// Finds sunrise and sunset by iterating on a low-precision position of the sun. Time is a number T
// in units of 36524 days from this epoch, and events are hours of UT. CalcTime repeats
// Sun_EventTime until the hour settles, RiseSet fits the hour into the requested day by looking at
// the neighbouring days, and sunTime and isNightPeriod turn that into clock fields or a night
// flag. Two special hours run through the lower layers: 0 for a sun that stays down and 180 for
// one that stays up. RiseSet reports these as 2 and 1.
constexpr double SUN_EPOCH = 946728000.0;              /* 2000-01-01 12:00:00 UTC */
constexpr double SUN_UNIT_SECONDS = 3155673600.0;      /* 36524 days */
constexpr double SUN_UNIT_HOURS = 876576.0;
constexpr double SUN_DAY = 1.0 / 36524.0;
constexpr double SUN_CONVERGED = 0.0016666666666666668; /* 6 s in hours */

double radian(double degrees)
{
    return degrees * M_PI / 180.0;
}

double degree(double radians)
{
    return radians * 180.0 / M_PI;
}

int64_t AbsTime(int year, int month, int day, int hour, int minute)
{
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return my_timegm(&tm);
}

static double Sun_Circle(double angle)
{
    // fmod keeps the sign of its argument, so -30 has to be lifted to 330.
    angle = fmod(angle, 360.0);
    return angle < 0 ? angle + 360.0 : angle;
}

/* One step: the event's UT for the sun's position at T; 0 or 180 for no crossing. */
static double Sun_EventTime(double T, double latitude, double longitude, int rise)
{
    double L = Sun_Circle(280.46 + 35999.7856376 * T);
    double M = Sun_Circle(357.528 + 35998.0653572 * T);
    // lambda is not wrapped to 360, so it stays close to L and their difference E, the equation of
    // time in degrees, stays small all year.
    double lambda = L + 1.915 * sin(radian(M)) + 0.02 * sin(radian(2 * M));
    double epsilon = 23.439 - 0.0146096 * T;
    double y = tan(radian(epsilon / 2));
    y *= y;
    double l = radian(lambda);
    double E = L - degree(l - y * sin(2 * l) + 0.5 * y * y * sin(4 * l));
    double delta = asin(sin(radian(epsilon)) * sin(l));
    // The altitude of the sun's centre at the event, about -0.83 degrees: its apparent radius,
    // which varies with the distance, plus 34 minutes of arc for refraction.
    double h0 = -(0.2666 / (1.00014 - 0.01671 * cos(radian(M)) - 0.00014 * cos(radian(2 * M))) + 0.5666666666666667);
    double cosH = sin(radian(h0)) / (cos(delta) * cos(radian(latitude))) - tan(delta) * tan(radian(latitude));
    double H;
    if (cosH >= 1)
        return 0;
    if (cosH <= -1) {
        H = 180;
    } else {
        H = degree(acos(cosH));
        if (H == 0)
            return 0;
    }
    if (fabs(H) == 180)
        return 180;
    if (!rise)
        H = -H;
    // 15 degrees are one hour and east is positive. With E 0, longitude 15 and H 90, sunrise is 12
    // - 105 / 15 = 5 and sunset, with H negated, 17. Far from Greenwich the result can be below 0
    // or above 24.
    return 12 - (E + longitude + H) / 15;
}

double CalcTime(double T, double latitude, double longitude, int rise, double firstGuess)
{
    double previous = firstGuess, UT = firstGuess;
    for (int i = 0; i < 10; i++) {
        UT = Sun_EventTime(T, latitude, longitude, rise);
        if (UT == 0 || UT == 180)
            return UT;
        double step = UT - previous;
        // T moves by the change of the hour, so the next round uses the sun's position at the
        // event instead of at the first guess.
        T += step / SUN_UNIT_HOURS;
        previous = UT;
        if (fabs(step) < SUN_CONVERGED)
            break;
    }
    return UT;
}

/* The sun is up all day at this date: the day before's event may still
 * fall on this local day. */
static int RiseSet_AllDay(double T, double latitude, double longitude, int rise, double zone, double guess,
                          double *out)
{
    double before = CalcTime(T - SUN_DAY, latitude, longitude, rise, guess);
    if (before == 0)
        return 2;
    if (fabs(before) == 180)
        return 1;
    // An hour of 24 or more belongs to the day after the one it was computed for, which is the day
    // asked for here.
    if (zone + before >= 24) {
        *out = zone + before - 24;
        return 0;
    }
    return 1;
}

int RiseSet(int year, int month, int day, double latitude, double longitude, double *out, int rise, double zone)
{
    double guess = 12 - longitude / 15;
    double T = ((double)AbsTime(year, month, day, (int)guess, 0) - SUN_EPOCH) / SUN_UNIT_SECONDS;
    double x = CalcTime(T, latitude, longitude, rise, guess);
    if (x == 0)
        return 2;
    if (fabs(x) == 180)
        return RiseSet_AllDay(T, latitude, longitude, rise, zone, guess, out);
    double t = zone + x;
    // The event falls on the next day, so the one of the day before may fall on this day. If that
    // one came before its own midnight, this day has none: without a sunrise the sun counts as up,
    // without a sunset as down.
    if (t > 24) {
        double before = CalcTime(T - SUN_DAY, latitude, longitude, rise, guess);
        if (before == 0)
            return 2;
        if (fabs(before) == 180)
            return 1;
        if (zone + before < 24)
            return rise ? 1 : 2;
        t = zone + before;
    } else if (t < 0) {
        double after = CalcTime(T + SUN_DAY, latitude, longitude, rise, guess);
        if (zone + after > 0)
            return rise ? 1 : 2;
        t = zone + after;
    }
    while (t >= 24)
        t -= 24;
    while (t < 0)
        t += 24;
    *out = t;
    return 0;
}

int sunTime(int year, int month, int day, double latitude, double longitude, int rise, int *hour, int *minute,
            int *second)
{
    double hours = 0;
    int result = RiseSet(year, month, day, latitude, longitude, &hours, rise, 0);
    *hour = *minute = *second = 0;
    // The codes are swapped for the caller: here 2 means up all day and 1 down all day.
    if (result == 1)
        return 2;
    if (result == 2)
        return 1;
    int s = (int)(hours * 3600);
    *hour = s / 3600;
    *minute = (s - *hour * 3600) / 60;
    *second = s % 60;
    if (*hour == 24)
        *hour = 0;
    return 0;
}

int isNightPeriod(double instant, double latitude, double longitude)
{
    int32_t year, month, day, hour, minute, second;
    Clock_PrintDate(instant, &year, &month, &day, &hour, &minute, &second);
    double sunrise = 0, sunset = 0;
    int result = RiseSet(year, month, day, latitude, longitude, &sunrise, 1, 0);
    if (result != 0)
        return result == 2;
    result = RiseSet(year, month, day, latitude, longitude, &sunset, 0, 0);
    if (result != 0)
        return result == 2;
    double r = minute / 60.0 + hour + second / 3600.0;
    // In UTC the daylight can span midnight. With sunrise 6 and sunset 18, night lies outside the
    // two; with sunset 0.3 and sunrise 12.5 it lies between them, so 5 is night and 13 is day. The
    // moment of sunset counts as night, that of sunrise as day.
    if (sunrise < sunset)
        return r < sunrise || r >= sunset;
    return sunset <= r && r < sunrise;
}
