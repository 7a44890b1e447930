#!/usr/bin/python3
"""Writes a forecast answer as the forecast service gives it for
"timeformat=unixtime":

    weather_fixture.py OUT CURRENT_TIME HOURS OFFSET [INTERVAL]

"current" holds the twelve variables at CURRENT_TIME (interval INTERVAL,
default 900, or none with "-"); "hourly" holds HOURS hourly times from the
UTC hour before CURRENT_TIME and a value of every variable per hour, with
gaps (null) now and then and "rain" null for the whole second local day;
"utc_offset_seconds" is OFFSET. The values follow simple formulas, so that
the day figures differ from day to day.
"""
import json
import sys

NAMES = ["temperature_2m", "apparent_temperature", "relative_humidity_2m", "pressure_msl", "rain", "snowfall",
         "wind_speed_10m", "wind_direction_10m", "visibility", "cloud_cover", "uv_index",
         "precipitation_probability"]


def value(v, i):
    return round(((i * (v + 3) * 7) % 41) * 0.5 - 5.0 + v, 2)


def main():
    if len(sys.argv) not in (5, 6):
        raise SystemExit(__doc__)
    out, now, hours, offset = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    interval = sys.argv[5] if len(sys.argv) == 6 else "900"
    first = now - now % 3600 - 3600
    times = [first + 3600 * i for i in range(hours)]
    day0 = (times[0] + offset) // 86400
    hourly = {"time": times}
    for v, name in enumerate(NAMES):
        series = []
        for i, t in enumerate(times):
            gap = (i + v) % 11 == 0 or (name == "rain" and (t + offset) // 86400 == day0 + 1)
            series.append(None if gap else value(v, i))
        hourly[name] = series
    current = {"time": now - now % 900}
    if interval != "-":
        current["interval"] = int(interval)
    for v, name in enumerate(NAMES):
        current[name] = round(100.0 + v * 1.5, 2)
    answer = {"latitude": 59.33, "longitude": 18.07, "utc_offset_seconds": offset, "timezone": "Europe/Stockholm",
              "current": current, "hourly": hourly}
    with open(out, "w") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()
