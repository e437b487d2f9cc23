"""Pictures: one RGB Image type, and the formats the tests meet, PNG and XWD.

    Image(width, height, pixels)   .pixel(x, y), .count(colour, region), .bbox(colour, region),
                                   .centroid(colour, region), .colours(region), .rgb_bytes(),
                                   .save_png(path), ==
    read_png(data) -> Image        8-bit RGB or RGBA, any filter, not interlaced; alpha dropped
    read_png_argb(data) -> (width, height, [0xAARRGGBB, ...])   the same PNGs, alpha kept
    png_header(data) -> (width, height, bit depth, colour type)
    write_png(path, width, height, rgb)
    read_xwd(data) -> Image        an ``xwd -silent`` dump of a TrueColor window
"""

import array
import re
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _pack(colour):
    r, g, b = colour
    return (r << 16) | (g << 8) | b


class Image:
    """An RGB picture, `width` x `height`, origin at the upper-left corner, y growing downward.

    Regions are (left, top, right, bottom) in pixels with right and bottom excluded, like
    slices; they are clipped to the picture, and None means the whole picture. Colours are
    exact (r, g, b) tuples.
    """

    def __init__(self, width, height, pixels):
        """`pixels`: an array('I') of width * height values 0xRRGGBB, row by row."""
        self.width = width
        self.height = height
        self.pixels = pixels

    def __eq__(self, other):
        return (isinstance(other, Image) and self.width == other.width
                and self.height == other.height and self.pixels == other.pixels)

    def pixel(self, x, y):
        """The colour (r, g, b) of the pixel in column x, row y."""
        v = self.pixels[y * self.width + x]
        return ((v >> 16) & 255, (v >> 8) & 255, v & 255)

    def _clip(self, region):
        if region is None:
            return 0, 0, self.width, self.height
        left, top, right, bottom = region
        return (max(0, int(left)), max(0, int(top)), min(self.width, int(right)),
                min(self.height, int(bottom)))

    def _rows(self, colour, region):
        """Yields (y, row start, left, right) for every row of the region holding the colour."""
        v = _pack(colour)
        left, top, right, bottom = self._clip(region)
        for y in range(top, bottom):
            start = y * self.width
            if left < right and v in self.pixels[start + left:start + right]:
                yield y, start, left, right

    def _columns(self, v, start, left, right):
        i = start + left
        while True:
            try:
                i = self.pixels.index(v, i, start + right)
            except ValueError:
                return
            yield i - start
            i += 1

    def count(self, colour, region=None):
        """How many pixels of the region have exactly this colour."""
        v = _pack(colour)
        left, top, right, bottom = self._clip(region)
        if left >= right:
            return 0
        w = self.width
        return sum(self.pixels[y * w + left:y * w + right].count(v) for y in range(top, bottom))

    def bbox(self, colour, region=None):
        """(left, top, right, bottom) of the pixels of this colour, right and bottom excluded,
        or None if there are none."""
        v = _pack(colour)
        xs0, xs1, ys = [], [], []
        for y, start, left, right in self._rows(colour, region):
            columns = list(self._columns(v, start, left, right))
            xs0.append(columns[0])
            xs1.append(columns[-1])
            ys.append(y)
        if not ys:
            return None
        return (min(xs0), ys[0], max(xs1) + 1, ys[-1] + 1)

    def centroid(self, colour, region=None):
        """Mean position (x, y) of the pixel centres of this colour, or None if there are none.

        A pixel's centre is at (column + 0.5, row + 0.5), so a shape's centroid is where it lies
        in continuous window coordinates."""
        v = _pack(colour)
        n = sx = sy = 0
        for y, start, left, right in self._rows(colour, region):
            columns = list(self._columns(v, start, left, right))
            n += len(columns)
            sx += sum(columns)
            sy += y * len(columns)
        if n == 0:
            return None
        return (sx / n + 0.5, sy / n + 0.5)

    def colours(self, region=None):
        """The set of colours in the region."""
        left, top, right, bottom = self._clip(region)
        found = set()
        for y in range(top, bottom):
            found.update(self.pixels[y * self.width + left:y * self.width + right])
        return {((v >> 16) & 255, (v >> 8) & 255, v & 255) for v in found}

    def rgb_bytes(self):
        """The pixels as bytes r, g, b, row by row."""
        raw = array.array("I", self.pixels)
        if sys.byteorder == "big":
            raw.byteswap()
        data = raw.tobytes()  # b, g, r, 0 per pixel
        rgb = bytearray(len(self.pixels) * 3)
        rgb[0::3] = data[2::4]
        rgb[1::3] = data[1::4]
        rgb[2::3] = data[0::4]
        return bytes(rgb)

    def save_png(self, path):
        """Writes the picture to `path` as an 8-bit RGB PNG."""
        write_png(path, self.width, self.height, self.rgb_bytes())


def read_xwd(data):
    """Parses an XWD dump (``xwd -silent``) of a TrueColor window at 24 or 32 bits per pixel."""
    fields = struct.unpack(">25I", data[:100])
    header_size, version, pixmap_format = fields[0:3]
    width, height = fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    if version != 7 or pixmap_format != 2:
        raise ValueError("not a version 7 ZPixmap XWD dump")
    if bits_per_pixel not in (24, 32):
        raise ValueError("unsupported XWD depth: %d bits per pixel" % bits_per_pixel)
    offset = header_size + 12 * ncolors
    step = bits_per_pixel // 8
    order = "little" if byte_order == 0 else "big"
    shifts = [(m & -m).bit_length() - 1 for m in masks]
    standard = masks == (0xFF0000, 0xFF00, 0xFF) and step == 4
    if standard:
        # Whole rows at C speed: drop the padding byte of each pixel, then read native ints.
        if bytes_per_line == width * 4:
            raw = bytearray(data[offset:offset + height * bytes_per_line])
        else:
            raw = bytearray(b"".join(data[offset + y * bytes_per_line:
                                          offset + y * bytes_per_line + width * 4]
                                     for y in range(height)))
        if len(raw) < width * height * 4:
            raise ValueError("XWD dump is truncated")
        raw[3 if order == "little" else 0::4] = bytes(width * height)
        pixels = array.array("I", bytes(raw))
        if sys.byteorder != order:
            pixels.byteswap()
        return Image(width, height, pixels)
    pixels = array.array("I")
    for y in range(height):
        row = data[offset + y * bytes_per_line:offset + y * bytes_per_line + width * step]
        if len(row) < width * step:
            raise ValueError("XWD dump is truncated")
        for x in range(width):
            v = int.from_bytes(row[x * step:(x + 1) * step], order)
            r, g, b = ((v & m) >> s for m, s in zip(masks, shifts))
            pixels.append((r << 16) | (g << 8) | b)
    return Image(width, height, pixels)


def write_png(path, width, height, rgb):
    """Writes `rgb` (bytes r, g, b, row by row, width * height * 3 of them) as a PNG file."""

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    stride = width * 3
    raw = b"".join(b"\x00" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 6)))
        f.write(chunk(b"IEND", b""))


def _png_chunks(data):
    """Yields (kind, body) of every chunk of a PNG file, checking each CRC."""
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("not a PNG")
    pos = 8
    while pos < len(data):
        if pos + 12 > len(data):
            raise ValueError("PNG is truncated")
        (length,), kind = struct.unpack(">I", data[pos:pos + 4]), data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        crc = data[pos + 8 + length:pos + 12 + length]
        if len(crc) < 4:
            raise ValueError("PNG is truncated")
        if struct.unpack(">I", crc)[0] != zlib.crc32(kind + body) & 0xFFFFFFFF:
            raise ValueError("bad CRC in the PNG chunk %r" % kind)
        yield kind, body
        if kind == b"IEND":
            return
        pos += 12 + length


def png_header(data):
    """(width, height, bit depth, colour type) of a PNG file, from its IHDR chunk."""
    for kind, body in _png_chunks(data):
        if kind == b"IHDR":
            return struct.unpack(">IIBB", body[:10])
        break
    raise ValueError("PNG starts with no IHDR chunk")


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


# A filtered byte that is not 0: the game's pictures are of flat colours, where most are 0.
_NONZERO = re.compile(rb"[^\x00]")


def _next_busy_pixel(row, i, step):
    """The start of the first pixel at or after byte i whose filtered bytes are not all 0."""
    found = _NONZERO.search(row, i)
    if found is None:
        return len(row)
    return found.start() - found.start() % step


def _unfilter_sub(row, step):
    """Sub: each byte plus the one a pixel to its left. A pixel of zeros repeats the one
    before it, so that a run of them is copied at once."""
    out = bytearray(row)
    stride = len(row)
    i = step
    while i < stride:
        busy = _next_busy_pixel(row, i, step)
        if busy > i:
            out[i:busy] = out[i - step:i] * ((busy - i) // step)
            i = busy
            if i >= stride:
                break
        for k in range(i, i + step):
            out[k] = (row[k] + out[k - step]) & 255
        i += step
    return out


def _unfilter_paeth(row, prior, step):
    """Paeth. Where the pixel to the left equals the one above it, the prediction is the pixel
    above: so from there a pixel of zeros is the one above, and a run of them is copied at
    once; only the pixels from a busy one until the row meets the one above again are worked
    out byte by byte."""
    out = bytearray(len(row))
    stride = len(row)
    i = 0
    level = True  # the pixel to the left of i equals the one above it (0 at the row's start)
    while i < stride:
        if level:
            busy = _next_busy_pixel(row, i, step)
            if busy > i:
                out[i:busy] = prior[i:busy]
                i = busy
                if i >= stride:
                    break
        for k in range(i, i + step):
            left = out[k - step] if k >= step else 0
            upper_left = prior[k - step] if k >= step else 0
            out[k] = (row[k] + _paeth(left, prior[k], upper_left)) & 255
        level = out[i:i + step] == prior[i:i + step]
        i += step
    return out


def _png_rows(data):
    """(width, height, bytes a pixel, the unfiltered pixel bytes) of an 8-bit RGB or RGBA PNG."""
    header, idat = None, []
    for kind, body in _png_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
    if header is None:
        raise ValueError("PNG has no IHDR chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("unsupported PNG: depth %d, colour type %d, interlace %d"
                         % (depth, colour, interlace))
    step = 3 if colour == 2 else 4
    stride = width * step
    raw = zlib.decompress(b"".join(idat))
    if len(raw) < height * (stride + 1):
        raise ValueError("PNG image data is truncated")
    rows = bytearray()
    prior = bytearray(stride)
    low = int.from_bytes(b"\x7f" * stride, "big")
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 1:
            row = _unfilter_sub(row, step)
        elif kind == 2:
            # Byte-wise sums modulo 256 of the whole row at once: the low seven bits of each
            # byte are added without carrying into the next, then the top bits are put back.
            a, b = int.from_bytes(row, "big"), int.from_bytes(prior, "big")
            row = bytearray(((((a & low) + (b & low)) ^ ((a ^ b) & ~low))).to_bytes(stride, "big"))
        elif kind == 3:
            for i in range(stride):
                left = row[i - step] if i >= step else 0
                row[i] = (row[i] + ((left + prior[i]) >> 1)) & 255
        elif kind == 4:
            row = _unfilter_paeth(row, prior, step)
        elif kind != 0:
            raise ValueError("bad PNG filter %d" % kind)
        rows += row
        prior = row
    return width, height, step, rows


def read_png(data):
    """An 8-bit RGB or RGBA PNG (not interlaced) as an Image; alpha is dropped."""
    width, height, step, rows = _png_rows(data)
    # Pack r, g, b into 0xRRGGBB words as Image keeps them.
    padded = bytearray(width * height * 4)
    if sys.byteorder == "little":
        padded[2::4], padded[1::4], padded[0::4] = rows[0::step], rows[1::step], rows[2::step]
    else:
        padded[1::4], padded[2::4], padded[3::4] = rows[0::step], rows[1::step], rows[2::step]
    return Image(width, height, array.array("I", bytes(padded)))


def read_png_argb(data):
    """(width, height, pixels) of an 8-bit RGB or RGBA PNG, its pixels as 0xAARRGGBB numbers
    row by row from the top, as X's _NET_WM_ICON holds them; RGB is opaque."""
    width, height, step, rows = _png_rows(data)
    alpha = rows[3::4] if step == 4 else b"\xff" * (width * height)
    return width, height, [a << 24 | r << 16 | g << 8 | b for r, g, b, a in
                           zip(rows[0::step], rows[1::step], rows[2::step], alpha)]
