#!/usr/bin/env python3
"""same-layout.py SCREEN REFERENCE

Exit 0 when a grab of the tool's window at any display scaling, brought back
to the reference's size, lays the screen out as the reference does: each line
of text (a band of rows with dark ink outside the controls and the warning
sign) starts within 4 rows and 6 columns of one on the other, both ways, and
the warning sign is shown on both or on neither. 1 otherwise (the difference
is printed), 2 when a file cannot be read. ImageMagick reads the files."""

import subprocess
import sys

WIDTH, HEIGHT = 426, 176
ICON = (20, 15, 64, 64)


def read(path):
    return subprocess.run(["convert", path, "-alpha", "off", "-resize", f"{WIDTH}x{HEIGHT}!",
                           "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout


def pixel(data, x, y):
    i = (y * WIDTH + x) * 3
    return data[i], data[i + 1], data[i + 2]


def yellow(p):
    return p[0] > 190 and p[1] > 170 and p[2] < 110


def icon_shown(data):
    x0, y0, w, h = ICON
    count = sum(yellow(pixel(data, x, y)) for y in range(y0, y0 + h) for x in range(x0, x0 + w))
    return count > w * h // 5


def lines(data):
    excluded = [(16, 74, 394, 28), (0, HEIGHT - 44, WIDTH, 44)]
    if icon_shown(data):
        excluded.append((18, 13, 68, 68))
    bands = []
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if any(ex <= x < ex + ew and ey <= y < ey + eh for ex, ey, ew, eh in excluded):
                continue
            r, g, b = pixel(data, x, y)
            if (0.241 * r * r + 0.691 * g * g + 0.068 * b * b) ** 0.5 / 255 < 0.5:
                if bands and bands[-1][1] == y - 1:
                    bands[-1] = [bands[-1][0], y, min(bands[-1][2], x)]
                else:
                    bands.append([y, y, x])
                break
    return [b for b in bands if b[1] - b[0] >= 3]


def compare(a, b, what):
    for top, bottom, left in a:
        near = [o[2] for o in b if abs(o[0] - top) <= 4 or o[0] <= top <= o[1]]
        if not near:
            return f"{what}: a line at rows {top}-{bottom} and none near it on the other"
        if abs(min(near) - left) > 6:
            return f"{what}: the line at row {top} starts at x {left}, the other's at {min(near)}"
    return None


def main():
    try:
        screen, reference = read(sys.argv[1]), read(sys.argv[2])
    except (subprocess.CalledProcessError, IndexError):
        return 2
    if icon_shown(screen) != icon_shown(reference):
        print("the warning sign is on one and not on the other")
        return 1
    a, b = lines(screen), lines(reference)
    problem = compare(a, b, "screen") or compare(b, a, "reference")
    if problem or not b:
        print(problem or "no text on the reference")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
