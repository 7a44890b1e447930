#!/usr/bin/python3
"""Reads a notification body with python's html.parser and checks the
report table in it against the report output it was rendered from.

  html_table.py BODY.html OUTPUT.json

Prints the table as it reads it, one line each:
  title <h2 text>
  generated <text of the "Genererad:" line>
  width <table width px>
  head <th texts joined by |>
  row <cell texts joined by |> ; <bar widths and colours joined by |>
and last "ok", or "mismatch <what>" for the first place where the table
differs from what the output says it must show: the rows that are not
"open", each figure printed with "%g", a bar of |v| / scale * 160 px
(scale the column's largest |v| over the rows shown), red for negative
figures, a dash for a missing one, and no element but the table's own (a
text from the output that was not escaped shows up as one). Texts are
compared after unescaping.
"""

import html.parser
import json
import re
import sys

COLOURS = ["#2563eb", "#0891b2", "#16a34a", "#d97706", "#7c3aed", "#db2777"]


class Table(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.title = ""
        self.generated = ""
        self.width = None
        self.head = []
        self.rows = []
        self.stack = []
        self.cell = None
        self.bars = None
        self.stray = []

    def handle_starttag(self, tag, attrs):
        style = dict(attrs).get("style", "") or ""
        if tag not in ("div", "h2", "table", "thead", "tbody", "tr", "th", "td", "span"):
            self.stray.append(tag)
        self.stack.append((tag, style))
        if tag == "table":
            self.width = int(re.search(r"width:(\d+)px", style).group(1))
        elif tag == "tr" and self.inside("tbody"):
            self.rows.append(([], []))
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag == "span" and "background" in style and self.rows:
            width = int(re.search(r"width:(-?\d+)px", style).group(1))
            colour = re.search(r"background:(#[0-9a-f]{6})", style).group(1)
            self.rows[-1][1].append("%d %s" % (width, colour))

    def inside(self, tag):
        return any(t == tag for t, _ in self.stack)

    def handle_endtag(self, tag):
        while self.stack:
            t, _ = self.stack.pop()
            if t == tag:
                break
        if tag == "th":
            self.head.append(self.cell)
            self.cell = None
        elif tag == "td":
            self.rows[-1][0].append(self.cell)
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif self.stack and self.stack[-1][0] == "h2":
            self.title += data
        elif self.stack and self.stack[-1][0] == "div" and data.startswith("Genererad: "):
            self.generated += data[len("Genererad: "):]


def expected(output):
    columns = output.get("columns", [])
    shown = [r for r in output.get("rows", []) if r.get("state") != "open"]
    scales = []
    for c in range(len(columns)):
        values = [abs(r["values"][c]) for r in shown
                  if c < len(r.get("values", [])) and isinstance(r["values"][c], (int, float))]
        top = max(values) if values else 0
        scales.append(top if c < 32 and top > 0 else 1.0)
    head = ["Period"] + [c.get("label", "") + (" (%s)" % c["unit"] if c.get("unit") else "") for c in columns]
    rows = []
    for r in shown:
        texts, bars = [r["period"]["start"]], []
        for c in range(len(columns)):
            v = r["values"][c] if c < len(r["values"]) else None
            if not isinstance(v, (int, float)):
                texts.append("\u2014")
                continue
            texts.append("%g" % v)
            width = int(abs(v) / scales[c] * 160)
            if width == 0 and v != 0:
                width = 1
            bars.append("%d %s" % (width, "#dc2626" if v < 0 else COLOURS[c % 6]))
        rows.append((texts, bars))
    return head, rows, 170 + 180 * len(columns)


def main():
    body = open(sys.argv[1], encoding="utf-8").read()
    output = json.load(open(sys.argv[2], encoding="utf-8"))
    table = Table()
    table.feed(body)
    print("title " + table.title)
    print("generated " + table.generated)
    print("width %s" % table.width)
    print("head " + "|".join(table.head))
    for texts, bars in table.rows:
        print("row " + "|".join(texts) + " ; " + "|".join(bars))
    head, rows, width = expected(output)
    if table.stray:
        print("mismatch tags " + " ".join(table.stray))
    elif table.title != (output.get("name") or "Report"):
        print("mismatch title")
    elif table.width != width:
        print("mismatch width")
    elif table.head != head:
        print("mismatch head")
    elif [(t, b) for t, b in table.rows] != rows:
        print("mismatch rows")
    else:
        print("ok")


if __name__ == "__main__":
    main()
