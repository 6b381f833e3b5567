#!/usr/bin/env python3
"""same-picture.py A B [TOLERANCE] [MAX_BEYOND]

Exit 0 when two pictures of the same size differ per colour channel by at
most TOLERANCE (default 32) in all but MAX_BEYOND pixels (default 0.2 % of
them); 1 otherwise, 2 when a file cannot be read. ImageMagick's convert
reads the files, so any format it knows will do."""

import subprocess
import sys


def read_ppm(path):
    data = subprocess.run(["convert", path, "-depth", "8", "-alpha", "off", "ppm:-"],
                          check=True, capture_output=True).stdout
    # P6 header: magic, width, height, maximum, each after whitespace.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[pos + 1:pos + 1 + width * height * 3]


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        wa, ha, a = read_ppm(sys.argv[1])
        wb, hb, b = read_ppm(sys.argv[2])
    except (subprocess.CalledProcessError, ValueError, IndexError) as e:
        print(f"cannot read: {e}", file=sys.stderr)
        return 2
    tolerance = int(sys.argv[3]) if len(sys.argv) > 3 else 32
    max_beyond = int(sys.argv[4]) if len(sys.argv) > 4 else wa * ha // 500
    if (wa, ha) != (wb, hb):
        print(f"sizes differ: {wa}x{ha} and {wb}x{hb}")
        return 1
    beyond = sum(1 for i in range(0, len(a), 3)
                 if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > tolerance)
    print(f"{beyond} of {wa * ha} pixels differ by more than {tolerance}")
    return 0 if beyond <= max_beyond else 1


if __name__ == "__main__":
    sys.exit(main())
