#!/usr/bin/python3
"""Writes day-ahead price answers as the spot-price service gives them, one
file per local day of Europe/Stockholm, under FOLDER at the service's path
"/api/v1/prices/<year>/<MM>-<DD>_SE<area>.json":

    spotprice_fixture.py FOLDER AREA YYYY-MM-DD [YYYY-MM-DD ...]

Every quarter hour from the local midnight to the next gets a row
{"SEK_per_kWh", "EUR_per_kWh", "EXR", "time_start", "time_end"}, the times
with their UTC offset (so the autumn day has 100 rows and the spring day 92).
Prices repeat now and then, so equal minima occur. For each row it prints
"<unix seconds of time_start> <SEK_per_kWh>", as datetime.fromisoformat reads
the text: the oracle of where each price belongs.
"""
import datetime
import json
import os
import sys
import zoneinfo

ZONE = zoneinfo.ZoneInfo("Europe/Stockholm")
UTC = datetime.timezone.utc


def day_rows(day, area):
    start = datetime.datetime(day.year, day.month, day.day, tzinfo=ZONE).astimezone(UTC)
    nxt = day + datetime.timedelta(days=1)
    end = datetime.datetime(nxt.year, nxt.month, nxt.day, tzinfo=ZONE).astimezone(UTC)
    rows = []
    t = start
    i = 0
    while t < end:
        t_end = t + datetime.timedelta(minutes=15)
        sek = round(0.05 + ((i * 37 + day.toordinal() * 11 + area) % 53) / 40.0, 5)
        rows.append({
            "SEK_per_kWh": sek,
            "EUR_per_kWh": round(sek / 11.1, 5),
            "EXR": 11.1,
            "time_start": t.astimezone(ZONE).isoformat(),
            "time_end": t_end.astimezone(ZONE).isoformat(),
        })
        t = t_end
        i += 1
    return rows


def main():
    if len(sys.argv) < 4:
        raise SystemExit(__doc__)
    folder, area = sys.argv[1], int(sys.argv[2])
    for text in sys.argv[3:]:
        day = datetime.date.fromisoformat(text)
        rows = day_rows(day, area)
        path = os.path.join(folder, "api/v1/prices/%04d/%02d-%02d_SE%d.json" % (day.year, day.month, day.day, area))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            json.dump(rows, f)
        for row in rows:
            print(int(datetime.datetime.fromisoformat(row["time_start"]).timestamp()), row["SEK_per_kWh"])


if __name__ == "__main__":
    main()
