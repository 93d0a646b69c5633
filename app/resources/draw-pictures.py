#!/usr/bin/env python3
"""Draws the program's pictures: the clock-face icon (PNGs and a Windows .ico)
and the Ombrix banner (500 x 100, 24-bit BMP).

Run from anywhere: python3 app/resources/draw-pictures.py
The outputs are committed, so a build never needs to run this. The icon is
drawn with the Python standard library only; the banner's lettering is
rasterised by ImageMagick's `convert` with the DejaVu Sans Bold font
(Debian packages imagemagick and fonts-dejavu-core). Same inputs, same bytes.
"""

import math
import os
import struct
import subprocess
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICON_SIZES = (16, 24, 32, 48, 256)
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Palette (straight RGB, 0..255).
BEZEL_TOP = (0x2B, 0x7F, 0xDB)
BEZEL_BOTTOM = (0x0B, 0x45, 0x96)
FACE = (0xFF, 0xFF, 0xFF)
FACE_EDGE = (0xDD, 0xE6, 0xF0)
INK = (0x1C, 0x2A, 0x3A)
TICK = (0x5A, 0x6B, 0x7E)
ACCENT = (0xF2, 0x7A, 0x1A)
WORDMARK = (0x0F, 0x3E, 0x7C)
SUBTITLE = (0x6A, 0x7A, 0x8C)


# ---------------------------------------------------------------- geometry

def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def seg_dist(px, py, ax, ay, bx, by):
    """Distance from point P to segment AB."""
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def polar(cx, cy, r, clock_deg):
    """Point at radius r, angle measured clockwise from 12 o'clock (y down)."""
    a = math.radians(clock_deg)
    return cx + r * math.sin(a), cy - r * math.cos(a)


class Canvas:
    """Premultiplied RGBA float canvas with 'over' compositing of coverage."""

    def __init__(self, w, h, bg=None):
        self.w, self.h = w, h
        if bg is None:
            self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]
        else:
            self.px = [[bg[0] / 255, bg[1] / 255, bg[2] / 255, 1.0] for _ in range(w * h)]

    def over(self, x, y, rgb, alpha):
        if alpha <= 0.0:
            return
        p = self.px[y * self.w + x]
        k = 1.0 - alpha
        p[0] = rgb[0] / 255 * alpha + p[0] * k
        p[1] = rgb[1] / 255 * alpha + p[1] * k
        p[2] = rgb[2] / 255 * alpha + p[2] * k
        p[3] = alpha + p[3] * k

    def shape(self, dist, color, box=None, opacity=1.0, feather=1.0):
        """Fills where the signed distance dist(x, y) (pixels) is below 0.
        color is an RGB tuple or a function of (x, y)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                cov = clamp01(0.5 - dist(cx, cy) / feather)
                if cov > 0.0:
                    c = color(cx, cy) if callable(color) else color
                    self.over(x, y, c, cov * opacity)

    def rgba_bytes(self):
        out = bytearray()
        for r, g, b, a in self.px:
            if a <= 0.0:
                out += b"\0\0\0\0"
                continue
            out += bytes((round(clamp01(r / a) * 255), round(clamp01(g / a) * 255),
                          round(clamp01(b / a) * 255), round(clamp01(a) * 255)))
        return bytes(out)

    def rgb_bytes(self):
        """Flattened onto white."""
        out = bytearray()
        for r, g, b, a in self.px:
            k = 1.0 - a
            out += bytes((round(clamp01(r + k) * 255), round(clamp01(g + k) * 255),
                          round(clamp01(b + k) * 255)))
        return bytes(out)


def mix(c0, c1, t):
    t = clamp01(t)
    return tuple(c0[i] + (c1[i] - c0[i]) * t for i in range(3))


def px_width(size, frac, minimum):
    return max(size * frac, minimum)


def draw_clock(cv, cx, cy, radius, detail):
    """A clock face showing 10:09, centred at (cx, cy), outer radius in pixels.
    detail: 0 = tiny (16-24 px), 1 = small (32-48 px), 2 = large."""
    size = radius * 2
    ring = px_width(size, 0.085, 1.8 if detail == 0 else 2.0)
    face_r = radius - ring
    box = (cx - radius - 2, cy - radius - 2, cx + radius + 4, cy + radius + 4)

    if detail == 2:  # soft shadow under the whole face
        cv.shape(lambda x, y: math.hypot(x - cx, y - cy - size * 0.018) - radius,
                 (0, 0, 0), box, opacity=0.28, feather=size * 0.03)

    def bezel(x, y):
        return mix(BEZEL_TOP, BEZEL_BOTTOM, (y - (cy - radius)) / size)

    cv.shape(lambda x, y: math.hypot(x - cx, y - cy) - radius, bezel, box)

    def face(x, y):
        # A faint shading towards the bottom right edge gives the face depth.
        if detail == 0:
            return FACE
        d = math.hypot(x - cx, y - cy) / face_r
        return mix(FACE, FACE_EDGE, (d - 0.7) / 0.3)

    cv.shape(lambda x, y: math.hypot(x - cx, y - cy) - face_r, face, box)

    # Hour marks: four below 48 px, twelve otherwise (quarters bolder).
    if detail == 0 or size < 44:
        marks = [(h * 90, True) for h in range(4)]
    else:
        marks = [(h * 30, h % 3 == 0) for h in range(12)]
    for deg, major in marks:
        if detail == 0:
            w, r0, r1 = 1.25, face_r * 0.74, face_r * 0.98
        elif major:
            w, r0, r1 = px_width(size, 0.035, 1.6), face_r * 0.76, face_r * 0.92
        else:
            w, r0, r1 = px_width(size, 0.016, 1.0), face_r * 0.80, face_r * 0.92
        ax, ay = polar(cx, cy, r0, deg)
        bx, by = polar(cx, cy, r1, deg)
        cv.shape(lambda x, y, ax=ax, ay=ay, bx=bx, by=by, w=w:
                 seg_dist(x, y, ax, ay, bx, by) - w / 2,
                 INK if major and detail else TICK if detail else INK, box)

    # Hands at 10:09.
    hour_deg, minute_deg = 304.5, 54.0
    hands = [
        (hour_deg, face_r * (0.52 if detail else 0.58), px_width(size, 0.058, 1.7)),
        (minute_deg, face_r * (0.80 if detail else 0.86), px_width(size, 0.040, 1.35)),
    ]
    for deg, length, w in hands:
        bx, by = polar(cx, cy, length, deg)
        cv.shape(lambda x, y, bx=bx, by=by, w=w:
                 seg_dist(x, y, cx, cy, bx, by) - w / 2, INK, box)

    if detail >= 1:  # second hand with a short tail, in the accent colour
        w = px_width(size, 0.016, 1.0)
        ax, ay = polar(cx, cy, -face_r * 0.18, 205)
        bx, by = polar(cx, cy, face_r * 0.88, 205)
        cv.shape(lambda x, y: seg_dist(x, y, ax, ay, bx, by) - w / 2, ACCENT, box)

    hub = px_width(size, 0.045, 1.2)
    cv.shape(lambda x, y: math.hypot(x - cx, y - cy) - hub,
             ACCENT if detail >= 1 else INK, box)
    if detail == 2:
        cv.shape(lambda x, y: math.hypot(x - cx, y - cy) - hub * 0.4, FACE, box)


def draw_icon(size):
    cv = Canvas(size, size)
    detail = 0 if size <= 24 else 1 if size <= 48 else 2
    margin = {16: 0.25, 24: 0.5, 32: 1.0, 48: 1.5}.get(size, size * 0.04)
    draw_clock(cv, size / 2, size / 2, size / 2 - margin, detail)
    return cv.rgba_bytes()


def clock_svg(size=256):
    """The large icon as SVG, with the same geometry as draw_clock (detail 2)."""
    c, radius = size / 2, size / 2 - size * 0.04
    d = radius * 2
    ring = d * 0.085
    face_r = radius - ring
    hex_ = lambda rgb: "#%02x%02x%02x" % tuple(round(v) for v in rgb)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
           % (size, size, size, size),
           '<defs><linearGradient id="bezel" x1="0" y1="0" x2="0" y2="1">'
           '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
           % (hex_(BEZEL_TOP), hex_(BEZEL_BOTTOM)),
           '<radialGradient id="face"><stop offset="0.7" stop-color="%s"/>'
           '<stop offset="1" stop-color="%s"/></radialGradient>'
           % (hex_(FACE), hex_(FACE_EDGE)),
           '<filter id="shadow" x="-10%%" y="-10%%" width="120%%" height="120%%">'
           '<feGaussianBlur stdDeviation="%.2f"/></filter></defs>' % (d * 0.012),
           '<circle cx="%.2f" cy="%.2f" r="%.2f" fill="#000" opacity="0.28" filter="url(#shadow)"/>'
           % (c, c + d * 0.018, radius),
           '<circle cx="%.2f" cy="%.2f" r="%.2f" fill="url(#bezel)"/>' % (c, c, radius),
           '<circle cx="%.2f" cy="%.2f" r="%.2f" fill="url(#face)"/>' % (c, c, face_r)]

    def line(a, b, w, rgb):
        out.append('<line x1="%.2f" y1="%.2f" x2="%.2f" y2="%.2f" stroke="%s" '
                   'stroke-width="%.2f" stroke-linecap="round"/>' % (a + b + (hex_(rgb), w)))

    for h in range(12):
        major = h % 3 == 0
        r0, w, rgb = (0.76, d * 0.035, INK) if major else (0.80, d * 0.016, TICK)
        line(polar(c, c, face_r * r0, h * 30), polar(c, c, face_r * 0.92, h * 30), w, rgb)
    line((c, c), polar(c, c, face_r * 0.52, 304.5), d * 0.058, INK)
    line((c, c), polar(c, c, face_r * 0.80, 54.0), d * 0.040, INK)
    line(polar(c, c, -face_r * 0.18, 205), polar(c, c, face_r * 0.88, 205), d * 0.016, ACCENT)
    out.append('<circle cx="%.2f" cy="%.2f" r="%.2f" fill="%s"/>' % (c, c, d * 0.045, hex_(ACCENT)))
    out.append('<circle cx="%.2f" cy="%.2f" r="%.2f" fill="%s"/>' % (c, c, d * 0.018, hex_(FACE)))
    out.append("</svg>\n")
    return "\n".join(out).encode()


# ---------------------------------------------------------------- file formats

def png_bytes(w, h, rgba):
    def chunk(tag, data):
        return (struct.pack(">I", len(data)) + tag + data +
                struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + rgba[y * w * 4:(y + 1) * w * 4] for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def dib_icon_bytes(size, rgba):
    """32-bit BGRA icon image: BITMAPINFOHEADER (double height), bottom-up
    pixels, then the 1-bit AND mask (set where fully transparent)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         size * size * 4, 0, 0, 0, 0)
    pixels = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b, a = rgba[(y * size + x) * 4:(y * size + x) * 4 + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for y in range(size - 1, -1, -1):
        row = bytearray(mask_stride)
        for x in range(size):
            if rgba[(y * size + x) * 4 + 3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(pixels) + bytes(mask)


def ico_bytes(images):
    """images: list of (size, data, is_png)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data, _ in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def bmp24_bytes(w, h, rgb):
    stride = (w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray()
        for x in range(w):
            r, g, b = rgb[(y * w + x) * 3:(y * w + x) * 3 + 3]
            row += bytes((b, g, r))
        pixels += row + bytes(stride - len(row))
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return head + info + bytes(pixels)


# ---------------------------------------------------------------- banner

def text_mask(text, pointsize):
    """Rasterises text with ImageMagick; returns (w, h, coverage bytes), trimmed."""
    pgm = subprocess.run(
        ["convert", "-background", "black", "-fill", "white", "-font", FONT,
         "-pointsize", str(pointsize), "-density", "72", "label:" + text,
         "-trim", "+repage", "-depth", "8", "pgm:-"],
        check=True, stdout=subprocess.PIPE).stdout
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maxval
        while pgm[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not pgm[end:end + 1].isspace():
            end += 1
        fields.append(pgm[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    return w, h, pgm[pos + 1:pos + 1 + w * h]


def stamp(cv, mask, left, top, color):
    w, h, cov = mask
    for y in range(h):
        for x in range(w):
            a = cov[y * w + x]
            if a:
                cv.over(left + x, top + y, color, a / 255)


def draw_banner():
    W, H = 500, 100
    cv = Canvas(W, H, bg=(255, 255, 255))
    word = text_mask("Ombrix", 58)
    sub = text_mask("ONLINE CHARTS", 13)
    mark_r = 36
    gap = 18
    total = 2 * mark_r + gap + max(word[0], sub[0])
    left = (W - total) // 2
    draw_clock(cv, left + mark_r, H / 2, mark_r, 1)
    tx = left + 2 * mark_r + gap
    block = word[1] + 10 + sub[1]
    top = (H - block) // 2
    stamp(cv, word, tx, top, WORDMARK)
    stamp(cv, sub, tx + 2, top + word[1] + 10, SUBTITLE)
    # A thin accent rule runs from the subtitle's end to the wordmark's end.
    rule_y = top + word[1] + 10 + sub[1] / 2
    x0, x1 = tx + 2 + sub[0] + 8, tx + word[0]
    cv.shape(lambda x, y: max(abs(y - rule_y) - 1.0, x0 - x, x - x1),
             ACCENT, (x0 - 1, rule_y - 3, x1 + 1, rule_y + 3))
    return W, H, cv.rgb_bytes()


# ---------------------------------------------------------------- main

def write(path, data):
    full = os.path.join(HERE, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)
    print("wrote", os.path.relpath(full), len(data), "bytes")


def main():
    images = []
    for size in ICON_SIZES:
        rgba = draw_icon(size)
        png = png_bytes(size, size, rgba)
        write("icons/tempovar-%d.png" % size, png)
        images.append((size, png if size >= 256 else dib_icon_bytes(size, rgba), size >= 256))
    write("tempovar.ico", ico_bytes(images))
    write("tempovar.svg", clock_svg())
    w, h, rgb = draw_banner()
    write("banner.bmp", bmp24_bytes(w, h, rgb))


if __name__ == "__main__":
    main()
