#!/usr/bin/python3
"""Reads the one-time setup code off a picture of the front panel, as a
person would: the PNG the stand-in bridge writes (panel_bridge.py `png`)
is decoded here (zlib, no imaging library), and its lines of lit pixels
are matched against the glyphs of the panel's own fonts, taken from the
table the font generator made (scripts/make-panel-fonts.py wrote
src/Libs/Quintara/Oled/OledFonts.cpp), so the reading follows the fonts
the controller draws with.

  panel_code.py [--fonts OledFonts.cpp] [--lines] frame.png

Prints the code as "XXXX-XXXX-XXXX-XXXX" and exits 0; exits 1 with the
reason on standard error when the panel shows no code. --lines prints
every line of text read, top to bottom, instead.

A code is 16 characters of "0123456789ABCDEFGHJKMNPQRSTVWXYZ" in four
groups of four; the panel may show it on one line or split in two at a
"-".
"""
import argparse
import os
import re
import struct
import sys
import zlib

WIDTH, HEIGHT = 128, 64
FONTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "Libs", "Quintara", "Oled",
                     "OledFonts.cpp")
ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
# The code's characters are tried first, so that a glyph another character
# shares reads as the code's.
CHARSET = ALPHABET + "-" + "".join(chr(c) for c in range(0x20, 0x7F) if chr(c) not in ALPHABET + "-")
CODE = re.compile("^[%s]{4}(-[%s]{4}){3}$" % (ALPHABET, ALPHABET))


class NoCode(Exception):
    pass


# --- PNG -------------------------------------------------------------------

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(kind, line, prior, bpp):
    out = bytearray(line)
    for i in range(len(out)):
        left = out[i - bpp] if i >= bpp else 0
        up = prior[i]
        corner = prior[i - bpp] if i >= bpp else 0
        if kind == 1:
            out[i] = (out[i] + left) & 255
        elif kind == 2:
            out[i] = (out[i] + up) & 255
        elif kind == 3:
            out[i] = (out[i] + ((left + up) >> 1)) & 255
        elif kind == 4:
            out[i] = (out[i] + paeth(left, up, corner)) & 255
        elif kind != 0:
            raise NoCode("bad PNG filter %d" % kind)
    return out


def read_png(data):
    """(width, height, rows): each row a list of brightness 0..255."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise NoCode("not a PNG")
    at, header, idat = 8, None, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if not header:
        raise NoCode("PNG without a header")
    width, height, depth, colour, _, _, interlace = header
    channels = {0: 1, 2: 3, 4: 2, 6: 4}.get(colour)
    if depth != 8 or not channels or interlace:
        raise NoCode("PNG of a kind the panel does not write (depth %d, colour %d)" % (depth, colour))
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prior = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        line = unfilter(raw[start], raw[start + 1:start + 1 + stride], prior, channels)
        prior = line
        colours = 1 if channels < 3 else 3
        rows.append([sum(line[x * channels:x * channels + colours]) // colours for x in range(width)])
    return width, height, rows


def panel_columns(width, height, rows):
    """The panel's 128 columns as bit masks of their 64 pixels (bit 0 the
    top row), one pixel sampled in the middle of each scaled cell."""
    scale = width // WIDTH
    if scale < 1 or width != WIDTH * scale or height != HEIGHT * scale:
        raise NoCode("a %d x %d picture is not the panel's 128 x 64" % (width, height))
    columns = [0] * WIDTH
    for y in range(HEIGHT):
        row = rows[y * scale + scale // 2]
        for x in range(WIDTH):
            if row[x * scale + scale // 2] >= 128:
                columns[x] |= 1 << y
    return columns


# --- fonts -----------------------------------------------------------------

class Font:
    """One font record: header (widest, height, first code, count), four
    bytes a character (offset big-endian or 0xFFFF, byte count, advance),
    then the glyphs column by column, bit 0 at the top."""

    def __init__(self, name, record):
        self.name = name
        self.height = record[1]
        first, count = record[2], record[3]
        rows = (self.height + 7) // 8
        data = record[4 + 4 * count:]
        self.glyphs = {}
        for code in range(first, first + count):
            entry = record[4 + 4 * (code - first):8 + 4 * (code - first)]
            offset, size, advance = (entry[0] << 8) | entry[1], entry[2], entry[3]
            columns = []
            if offset != 0xFFFF:
                for i in range(size):
                    if i // rows >= len(columns):
                        columns.append(0)
                    columns[i // rows] |= data[offset + i] << (8 * (i % rows))
            self.glyphs[chr(code)] = (advance, columns)


def load_fonts(path):
    with open(path) as f:
        text = f.read()
    fonts = []
    for name, body in re.findall(r"const uint8_t (\w+)\[\d+\] = \{(.*?)\};", text, re.S):
        fonts.append(Font(name, [int(b, 16) for b in re.findall(r"0x([0-9A-Fa-f]{2})", body)]))
    if not fonts:
        raise NoCode("no font table in %s" % path)
    return fonts


# --- reading ---------------------------------------------------------------

def bands(columns):
    """(top, bottom) of each run of rows that hold a lit pixel."""
    lit = 0
    for c in columns:
        lit |= c
    out, y = [], 0
    while y < HEIGHT:
        if lit >> y & 1:
            top = y
            while y < HEIGHT and lit >> y & 1:
                y += 1
            out.append((top, y - 1))
        else:
            y += 1
    return out


class Line:
    """The frame's columns cut to one font's cell at row top, and the
    search for the text that draws exactly those pixels."""

    def __init__(self, font, columns, top):
        self.font = font
        self.top = top
        keep = ((1 << font.height) - 1) << top if top >= 0 else (1 << (font.height + top)) - 1
        self.keep = keep & ((1 << HEIGHT) - 1)
        self.frame = [self.cut(c) for c in columns]

    def cut(self, column):
        column &= self.keep
        return column >> self.top if self.top >= 0 else column << -self.top

    def glyph(self, columns):
        """A glyph's columns as they land in the cell (clipped to the panel)."""
        return [self.cut(c << self.top if self.top >= 0 else c >> -self.top) for c in columns]

    def read(self, start):
        return self.extend(start, "", {})

    def extend(self, cursor, text, drawn):
        """Depth first: the text from here on, or None."""
        if text and all(self.frame[x] == drawn.get(x, 0) for x in range(max(cursor, 0), WIDTH)):
            return text
        if cursor >= WIDTH:
            return None
        for ch in CHARSET:
            advance, columns = self.font.glyphs.get(ch, (0, []))
            if advance == 0:
                continue
            placed = dict(drawn)
            for i, c in enumerate(self.glyph(columns)):
                placed[cursor + i] = placed.get(cursor + i, 0) | c
            end = min(cursor + advance, WIDTH)
            if all(self.frame[x] == placed.get(x, 0) for x in range(max(cursor, 0), end)):
                found = self.extend(cursor + advance, text + ch, placed)
                if found:
                    return found
        return None


def read_band(fonts, columns, top, bottom):
    """The band's text; a reading in the code's characters wins over one
    in others (a glyph may be drawn alike by two characters set apart by
    their bearings)."""
    lit = [x for x in range(WIDTH) if columns[x] >> top & ((1 << (bottom - top + 1)) - 1)]
    other = None
    for font in fonts:
        if bottom - top + 1 > font.height:
            continue
        lead = max((next((i for i, col in enumerate(cols) if col), 0) for _, cols in font.glyphs.values() if cols),
                   default=0)
        for cell in range(bottom - font.height + 1, top + 1):
            line = Line(font, columns, cell)
            for start in range(lit[0], lit[0] - lead - 1, -1):
                text = line.read(start)
                if text and re.fullmatch("[%s-]+" % ALPHABET, text.rstrip()):
                    return text.rstrip()
                other = other or (text and text.rstrip())
    return other


def read_lines(columns, fonts):
    """The text of every line that reads whole in one of the fonts."""
    lines = []
    for top, bottom in bands(columns):
        text = read_band(fonts, columns, top, bottom)
        if text is not None:
            lines.append(text)
    return lines


def find_code(lines):
    joined = "-".join(line for line in lines if re.fullmatch("[%s-]+" % ALPHABET, line))
    if CODE.match(joined):
        return joined
    raise NoCode("no setup code on the panel (read: %s)" % (" | ".join(lines) if lines else "nothing"))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("frame")
    parser.add_argument("--fonts", default=FONTS)
    parser.add_argument("--lines", action="store_true")
    args = parser.parse_args()
    try:
        with open(args.frame, "rb") as f:
            columns = panel_columns(*read_png(f.read()))
        lines = read_lines(columns, load_fonts(args.fonts))
        if args.lines:
            for line in lines:
                print(line)
            return 0
        print(find_code(lines))
        return 0
    except (NoCode, OSError, zlib.error) as error:
        print("panel_code: %s" % error, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
