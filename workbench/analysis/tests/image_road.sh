#!/bin/sh
# The "image" board of prepared_board.sh, driven by the command given; after it, the server's dump
# folder must be gone (left_behind.sh), and the pictures the workbench wrote of the two image dumps
# into its folder of pictures must show what the kernel wrote, as the viewer shows a dump: a
# float channel clamped to 0..1 and scaled to 0..255 (dst), one 8-bit channel as grey (grey).
# One step of rounding apart at most: the kernel computes in single precision.
#     image_road.sh COMMAND...
set -eu
/bin/sh "$(dirname "$0")/left_behind.sh" -- image "$@"
exec /usr/bin/python3 - "/tmp/$USER" <<'CHECK'
import glob
import struct
import sys

directory = sys.argv[1]


def pixels(path):
    """The (red, green, blue) rows of a 24- or 32-bit BMP file, top row first."""
    with open(path, "rb") as handle:
        data = handle.read()
    offset = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<ii", data, 18)
    bits = struct.unpack_from("<H", data, 28)[0]
    if bits not in (24, 32):
        raise SystemExit("%s: %d bits per pixel" % (path, bits))
    step = bits // 8
    stride = (width * step + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        start = offset + y * stride
        rows.append([(data[start + x * step + 2], data[start + x * step + 1],
                      data[start + x * step]) for x in range(width)])
    return rows if height < 0 else rows[::-1]


def unit(value):
    return 0 if value <= 0 else 255 if value >= 1 else int(value * 255 + 0.5)


def check(name, expected):
    found = glob.glob("%s/VNPictures/VNDumps*/%s_64_8__48_8__1_1.bmp" % (directory, name))
    if len(found) != 1:
        raise SystemExit("%s: %d pictures of the dump" % (name, len(found)))
    rows = pixels(found[0])
    if (len(rows), len(rows[0])) != (48, 64):
        raise SystemExit("%s: %d x %d pixels" % (name, len(rows[0]), len(rows)))
    wrong = [(x, y, rows[y][x], expected(x, y)) for y in range(48) for x in range(64)
             if any(abs(a - b) > 1 for a, b in zip(rows[y][x], expected(x, y)))]
    if wrong:
        raise SystemExit("%s: %d pixels differ, first %s" % (name, len(wrong), wrong[:4]))
    print("%s: all 3072 pixels as the kernel wrote them" % name)


check("dst", lambda x, y: (unit(x / 63), unit(y / 47), unit(2 - x / 16)))
check("grey", lambda x, y: (unit((x + y) / 110),) * 3)
CHECK
