#!/usr/bin/env python3
"""focus-ring.py PICTURE

Prints where the tool's focus ring is in a picture of its window's client
area (426 x 176): "right" (the right-hand button), "left" (the left-hand
button), "language" (the language choice), several of them, or "none".
The ring runs 1 to 3 pixels outside a control in the blue of a pressed
button; the pixel two above the middle of a control's top edge lies on it."""

import subprocess
import sys

RING = (82, 156, 231)
# The pixel two above the middle of each control's top edge.
PLACES = {"language": (213, 76), "left": (246, 134), "right": (356, 134)}


def pixel(path, x, y):
    out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "+repage", "-depth", "8",
                          "-alpha", "off", "rgb:-"], check=True, capture_output=True).stdout
    return tuple(out[:3])


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = [name for name, (x, y) in PLACES.items()
             if max(abs(a - b) for a, b in zip(pixel(sys.argv[1], x, y), RING)) <= 40]
    print(" ".join(found) if found else "none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
