#!/usr/bin/env python3
"""Writes the C++ source of the window's icon from PNG pictures of it.

    icon_pixels.py OUTPUT.cpp ICON-16.png ICON-32.png ...

Each picture becomes its width, its height and its pixels as 0xAARRGGBB, rows from the top, the
layout of X's _NET_WM_ICON; the pictures follow one another in the order given. The PNGs are
rsvg-convert's: 8 bits a channel, RGB or RGBA, not interlaced.
"""

import struct
import sys
import zlib


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def argb_pixels(path):
    """(width, height, [0xAARRGGBB, ...]) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("%s: not a PNG file" % path)
    at, header, idat = 8, None, b""
    while at + 8 <= len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if header is None:
        sys.exit("%s: no IHDR chunk" % path)
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit("%s: depth %d, colour type %d, interlace %d: only 8-bit RGB or RGBA, not "
                 "interlaced" % (path, depth, colour, interlace))
    step = 4 if colour == 6 else 3
    stride = width * step
    raw = zlib.decompress(idat)
    if len(raw) != height * (stride + 1):
        sys.exit("%s: %d bytes of pixels, not %d" % (path, len(raw), height * (stride + 1)))
    pixels, prior = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - step] if i >= step else 0
            upper_left = prior[i - step] if i >= step else 0
            if kind == 1:
                row[i] = (row[i] + left) & 255
            elif kind == 2:
                row[i] = (row[i] + prior[i]) & 255
            elif kind == 3:
                row[i] = (row[i] + ((left + prior[i]) >> 1)) & 255
            elif kind == 4:
                row[i] = (row[i] + paeth(left, prior[i], upper_left)) & 255
            elif kind != 0:
                sys.exit("%s: bad filter %d in row %d" % (path, kind, y))
        for x in range(0, stride, step):
            r, g, b = row[x:x + 3]
            a = row[x + 3] if step == 4 else 255
            pixels.append(a << 24 | r << 16 | g << 8 | b)
        prior = row
    return width, height, pixels


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out, pngs = sys.argv[1], sys.argv[2:]
    items = []
    for png in pngs:
        width, height, pixels = argb_pixels(png)
        items += [width, height] + pixels
    lines = ["// Made by platform/x11/icon_pixels.py from the game's icon; do not edit.",
             '#include "WindowIcon.h"', "",
             "const std::uint32_t windowIcon[] = {"]
    for i in range(0, len(items), 8):
        lines.append("    " + ", ".join("0x%08x" % n for n in items[i:i + 8]) + ",")
    lines += ["};", "const std::size_t windowIconLength = %d;" % len(items), ""]
    with open(out, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
