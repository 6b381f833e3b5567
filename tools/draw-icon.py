#!/usr/bin/env python3
"""Draws the application icon: a dark tile with the warning sign's yellow
arrow pointing up (an update) above a grey mixer with two knobs and a fader.

    python3 tools/draw-icon.py [output-folder]

Writes icon-SIZE.png for every size of the hicolor theme the tool installs
and icon.svg, all from the same shapes, into packaging/icons/ (or the given
folder). Standard library only, like draw-warning.py: each pixel is sampled
on a fine grid for anti-aliased edges, and the PNG chunks are written by hand.
"""

import os
import struct
import sys
import zlib

SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
CANVAS = 256.0  # the shapes' own units; every size is a scaled copy
SUBSAMPLES = 6  # per axis, per pixel

TILE = (46, 52, 60)
YELLOW = (225, 208, 64)     # the warning sign's face
MIXER = (234, 234, 234)     # the window's background grey
KNOB = (46, 52, 60)

# Rounded rectangles as (left, top, right, bottom, radius), circles as
# (centre x, centre y, radius), the arrow as its head and shaft.
TILE_RECT = (16, 16, 240, 240, 44)
ARROW_HEAD = ((128, 36), (200, 116), (56, 116))
ARROW_SHAFT = (100, 114, 156, 164, 0)
MIXER_RECT = (40, 178, 216, 228, 14)
KNOBS = ((72, 203, 12), (112, 203, 12))
FADER_SLOT = (140, 199, 200, 207, 4)
FADER_CAP = (160, 189, 176, 217, 3)

# Back to front: later layers cover earlier ones.
LAYERS = (("rect", TILE_RECT, TILE),
          ("triangle", ARROW_HEAD, YELLOW),
          ("rect", ARROW_SHAFT, YELLOW),
          ("rect", MIXER_RECT, MIXER),
          ("circle", KNOBS[0], KNOB),
          ("circle", KNOBS[1], KNOB),
          ("rect", FADER_SLOT, KNOB),
          ("rect", FADER_CAP, YELLOW))


def in_rect(shape, x, y):
    left, top, right, bottom, radius = shape
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_circle(shape, x, y):
    cx, cy, radius = shape
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def in_triangle(shape, x, y):
    (ax, ay), (bx, by), (cx, cy) = shape

    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)

    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)


TESTS = {"rect": in_rect, "circle": in_circle, "triangle": in_triangle}


def sample(x, y):
    colour = None
    for kind, shape, fill in LAYERS:
        if TESTS[kind](shape, x, y):
            colour = fill
    return colour


def render(size):
    scale = CANVAS / size
    n = SUBSAMPLES
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour = sample((px + (sx + 0.5) / n) * scale, (py + (sy + 0.5) / n) * scale)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        covered += 1
            if covered == 0:
                row += bytes(4)
            else:
                row += bytes((round(r / covered), round(g / covered), round(b / covered),
                              round(255 * covered / (n * n))))
        rows.append(bytes(row))
    return rows


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def encode_png(rows, size):
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"tEXt", b"Software\x00tools/draw-icon.py")
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def svg():
    def colour(c):
        return "#%02x%02x%02x" % c

    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">']
    for kind, shape, fill in LAYERS:
        if kind == "rect":
            left, top, right, bottom, radius = shape
            parts.append('  <rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>'
                         % (left, top, right - left, bottom - top, radius, colour(fill)))
        elif kind == "circle":
            parts.append('  <circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (shape + (colour(fill),)))
        else:
            points = " ".join("%g,%g" % p for p in shape)
            parts.append('  <polygon points="%s" fill="%s"/>' % (points, colour(fill)))
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    if len(sys.argv) > 1:
        folder = sys.argv[1]
    else:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        folder = os.path.join(root, "packaging", "icons")
    os.makedirs(folder, exist_ok=True)
    for size in SIZES:
        with open(os.path.join(folder, "icon-%d.png" % size), "wb") as f:
            f.write(encode_png(render(size), size))
    with open(os.path.join(folder, "icon.svg"), "w", encoding="ascii") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
