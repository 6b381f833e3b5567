#!/usr/bin/env python3
"""Draws the warning sign shown beside error texts and writes it as a PNG.

    python3 tools/draw-warning.py [output.png]

Without an argument it writes source/resources/warning.png next to this
script's project. Standard library only: the shapes are described by distance
functions, each pixel is sampled on a fine grid for anti-aliased edges, and
the PNG chunks are written by hand.
"""

import math
import os
import struct
import sys
import zlib

WIDTH, HEIGHT = 56, 55
SUBSAMPLES = 8  # per axis, per pixel

CENTRE_X = WIDTH / 2.0

YELLOW = (225, 208, 64)
HIGHLIGHT = (246, 228, 70)   # the lit inner edge of the yellow face
BLACK = (0, 0, 0)
RIM_INNER = 130              # grey of the rim next to the black border
RIM_OUTER = 121              # grey at its outer edge

# The outline of the whole sign, as a sharp triangle that the corner radius
# then rounds: apex above the canvas so the rounded tip meets row 0, base
# corners beyond the sides so the rounded base reaches both edges.
APEX_Y = -5.5
BASE_Y = 54.6  # the bottom row is the rim's soft outer edge
BASE_OVERHANG = 4.0
OUTER_RADIUS = 5.0

# Layer insets from the outline: (slanted sides, base).
RIM_WIDTH = (2.5, 1.6)       # grey rim: rows 53-54 along the base
BORDER_WIDTH = (3.0, 4.0)    # black border: rows 49-52 along the base
HIGHLIGHT_WIDTH = 0.9


def outline_lines():
    """The three edge lines of the sharp outline as (nx, ny, c), with unit
    normals pointing inward: a point is inside where nx*x + ny*y + c >= 0."""
    apex = (CENTRE_X, APEX_Y)
    left = (-BASE_OVERHANG, BASE_Y)
    right = (WIDTH + BASE_OVERHANG, BASE_Y)

    def line_through(p, q, inside):
        nx, ny = q[1] - p[1], p[0] - q[0]
        length = math.hypot(nx, ny)
        nx, ny = nx / length, ny / length
        c = -(nx * p[0] + ny * p[1])
        if nx * inside[0] + ny * inside[1] + c < 0:
            nx, ny, c = -nx, -ny, -c
        return (nx, ny, c)

    centre = (CENTRE_X, BASE_Y - 10.0)
    return [line_through(apex, left, centre),
            line_through(apex, right, centre),
            (0.0, -1.0, BASE_Y)]  # base: inside where y <= BASE_Y


def intersect(a, b):
    det = a[0] * b[1] - a[1] * b[0]
    x = (a[1] * b[2] - a[2] * b[1]) / det
    y = (a[2] * b[0] - a[0] * b[2]) / det
    return (x, y)


class RoundedTriangle:
    """A triangle whose edges lie `insets` inside the outline (sides, base),
    with corners rounded to `radius`: the points within `radius` of a core
    triangle that lies a further `radius` inside."""

    def __init__(self, insets, radius):
        side, base = insets
        lines = outline_lines()
        amounts = [side + radius, side + radius, base + radius]
        self.core = [(nx, ny, c - amount) for (nx, ny, c), amount in zip(lines, amounts)]
        self.corners = [intersect(self.core[0], self.core[1]),
                        intersect(self.core[1], self.core[2]),
                        intersect(self.core[2], self.core[0])]
        self.radius = radius

    def distance(self, x, y):
        """Signed distance to the rounded edge, negative inside."""
        sides = [nx * x + ny * y + c for nx, ny, c in self.core]
        if min(sides) >= 0:
            return -min(sides) - self.radius
        best = float("inf")
        for i in range(3):
            ax, ay = self.corners[i]
            bx, by = self.corners[(i + 1) % 3]
            dx, dy = bx - ax, by - ay
            t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
            t = max(0.0, min(1.0, t))
            best = min(best, math.hypot(x - (ax + t * dx), y - (ay + t * dy)))
        return best - self.radius


OUTLINE = RoundedTriangle((0.0, 0.0), OUTER_RADIUS)
BORDER = RoundedTriangle(RIM_WIDTH, OUTER_RADIUS - RIM_WIDTH[0])
FACE = RoundedTriangle((RIM_WIDTH[0] + BORDER_WIDTH[0], RIM_WIDTH[1] + BORDER_WIDTH[1]),
                       max(1.0, OUTER_RADIUS - RIM_WIDTH[0] - BORDER_WIDTH[0]))


def in_exclamation(x, y):
    """The bar (rows 13-38: round top, 8 px wide, tapering to 2 px at its
    foot) and the round dot (rows 42-47), centred on the vertical middle."""
    dx = abs(x - CENTRE_X)
    cap_centre, cap_radius = 17.0, 4.0
    taper_top, foot = 23.5, 39.0
    if cap_centre - cap_radius <= y < cap_centre:
        return math.hypot(dx, y - cap_centre) <= cap_radius
    if cap_centre <= y <= taper_top:
        return dx <= cap_radius
    if taper_top < y <= foot:
        half = cap_radius - (cap_radius - 1.0) * (y - taper_top) / (foot - taper_top)
        return dx <= half
    return math.hypot(dx, y - 45.0) <= 3.0


def sample(x, y):
    """Colour of one sub-sample, or None outside the sign."""
    outline = OUTLINE.distance(x, y)
    if outline > 0:
        return None
    if BORDER.distance(x, y) > 0:
        across = min(1.0, -outline / RIM_WIDTH[0])
        grey = round(RIM_OUTER + (RIM_INNER - RIM_OUTER) * across)
        return (grey, grey, grey)
    face = FACE.distance(x, y)
    if face > 0 or in_exclamation(x, y):
        return BLACK
    if face > -HIGHLIGHT_WIDTH and y < BASE_Y - 12:
        return HIGHLIGHT
    return YELLOW


def render():
    rows = []
    n = SUBSAMPLES
    step = 1.0 / n
    for py in range(HEIGHT):
        row = bytearray()
        for px in range(WIDTH):
            r = g = b = covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour = sample(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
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


def encode_png(rows):
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
            + chunk(b"sBIT", bytes((8, 8, 8, 8)))
            + chunk(b"pHYs", struct.pack(">IIB", 2834, 2834, 1))
            + chunk(b"tEXt", b"Software\x00tools/draw-warning.py")
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    if len(sys.argv) > 1:
        output = sys.argv[1]
    else:
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        output = os.path.join(root, "source", "resources", "warning.png")
    with open(output, "wb") as f:
        f.write(encode_png(render()))


if __name__ == "__main__":
    main()
