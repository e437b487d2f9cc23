"""Unit tests of the PE reader of tests/support, on small Windows files made here: the security
flags, the resource tree with named and numbered entries, icon groups, version resources as the
different resource compilers lay them out, icon files, and damaged files.

    PYTHONPATH=tests python3 tests/unit/test_pe.py [PeTest.test_flags]
"""

import os
import struct
import tempfile
import unittest

from support import pe, runner

SECTION_RVA = 0x1000
RAW = 0x200


def padded(data):
    return bytes(data) + bytes(-len(data) % 4)


def resources(tree, rva=SECTION_RVA):
    """A .rsrc section of {type: {name: {language: bytes}}}; names are ints or strs."""
    buf = bytearray()

    def directory(node, depth):
        at = len(buf)
        named = sorted(k for k in node if isinstance(k, str))
        ids = sorted(k for k in node if isinstance(k, int))
        buf.extend(struct.pack("<IIHHHH", 0, 0, 0, 0, len(named), len(ids)))
        slots = len(buf)
        buf.extend(bytes(8 * (len(named) + len(ids))))
        for i, key in enumerate(named + ids):
            name = key
            if isinstance(key, str):
                name = 0x80000000 | len(buf)
                buf.extend(padded(struct.pack("<H", len(key)) + key.encode("utf-16-le")))
            if depth < 2:
                target = 0x80000000 | directory(node[key], depth + 1)
            else:
                target = len(buf)
                buf.extend(struct.pack("<IIII", rva + target + 16, len(node[key]), 0, 0))
                buf.extend(padded(node[key]))
            struct.pack_into("<II", buf, slots + 8 * i, name, target)
        return at

    directory(tree, 0)
    return bytes(buf)


def pe_file(tree=None, flags=0x0160, resource_rva=None):
    """A PE32+ file with one section, .rsrc, holding the tree; resource_rva overrides the data
    directory's address."""
    section = resources(tree) if tree else b"\0" * 16
    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<HH", optional, 68, 3, flags)
    struct.pack_into("<I", optional, 108, 16)
    if tree or resource_rva:
        struct.pack_into("<II", optional, 112 + 16,
                         SECTION_RVA if resource_rva is None else resource_rva, len(section))
    header = bytearray(b"MZ" + bytes(0x3A) + struct.pack("<I", 0x40))
    header += b"PE\0\0" + struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional), 0x22)
    header += optional
    header += struct.pack("<8sIIIIIIHHI", b".rsrc", len(section), SECTION_RVA, len(section),
                          RAW, 0, 0, 0, 0, 0x40000040)
    return bytes(header.ljust(RAW, b"\0")) + section


def bmp(width, height, pixels=None):
    """An icon image as a BMP without its file header: 32-bit BGRA rows from the bottom."""
    pixels = pixels or bytes(4 * width * height)
    return (struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0, len(pixels), 0, 0, 0, 0)
            + pixels + bytes(4 * height))  # the AND mask, rows of 32 bits


def png(width, height):
    """Enough of a PNG for its size to be read: the signature and the header chunk."""
    return (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR"
            + struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0) + bytes(4))


def group(*images):
    """An icon group naming (image id, width, height) entries."""
    body = struct.pack("<HHH", 0, 1, len(images))
    for image_id, width, height in images:
        body += struct.pack("<BBBBHHIH", width % 256, height % 256, 0, 0, 1, 32, 0, image_id)
    return body


def node(key, value=None, children=(), text=False, count_bytes=False, slack=0):
    """A node of a version resource, of text type or binary, with a value or none: a text
    value's length in characters (or, as some compilers write it, in bytes); slack zero bytes
    after the last child within its length."""
    name = (key + "\0").encode("utf-16-le")
    if value is None:
        value, value_length = b"", 0
    elif text:
        value = (value + "\0").encode("utf-16-le")
        value_length = len(value) if count_bytes else len(value) // 2
    else:
        value_length = len(value)
    body = padded(bytes(6) + name) + value
    for child in children:
        body = padded(body) + child
    body += bytes(slack)
    return struct.pack("<HHH", len(body), value_length, 1 if text else 0) + body[6:]


def version(file_version, product_version, strings, **layout):
    def ms_ls(numbers):
        a, b, c, d = numbers
        return a << 16 | b, c << 16 | d

    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, *ms_ls(file_version),
                        *ms_ls(product_version), 0x3F, 0, 0x40004, 1, 0, 0, 0)
    table = node("040904b0", children=[node(k, v, text=True, **layout)
                                       for k, v in strings.items()], slack=layout.get("slack", 0))
    return node("VS_VERSION_INFO", fixed, [node("StringFileInfo", children=[table], text=True),
                                           node("VarFileInfo")])


class PeTest(unittest.TestCase):
    def read(self, data):
        with tempfile.NamedTemporaryFile(suffix=".exe", delete=False) as f:
            f.write(data)
        self.addCleanup(os.remove, f.name)
        return pe.PE(f.name)

    def test_flags(self):
        """Each security flag missing from DllCharacteristics is named; other bits do not
        count."""
        for flags, missing in [(0x0160, []), (0x8160, []), (0x0140, ["HIGH_ENTROPY_VA"]),
                               (0x0060, ["NX_COMPAT"]), (0x0120, ["DYNAMIC_BASE"]),
                               (0x8000, ["DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"])]:
            with self.subTest(flags=hex(flags)):
                self.assertEqual(self.read(pe_file(flags=flags)).missing_flags(), missing)

    def test_icon_groups(self):
        """Named groups come before numbered ones, as Windows orders them; each image has the
        size its own header gives, BMP or PNG, and its bytes."""
        small, large = bmp(16, 16), png(256, 256)
        tree = {pe.RT_ICON: {1: {0x409: small}, 2: {0x409: large}},
                pe.RT_GROUP_ICON: {7: {0x409: group((1, 16, 16))},
                                   "GLUT_ICON": {0x409: group((1, 16, 16), (2, 256, 256))}}}
        groups = self.read(pe_file(tree)).icon_groups()
        self.assertEqual(list(groups), ["GLUT_ICON", 7])
        self.assertEqual([(i.width, i.height, i.bit_count, i.data) for i in groups["GLUT_ICON"]],
                         [(16, 16, 32, small), (256, 256, 32, large)])

    def test_group_naming_a_missing_image(self):
        tree = {pe.RT_ICON: {1: {0: bmp(16, 16)}}, pe.RT_GROUP_ICON: {1: {0: group((2, 16, 16))}}}
        with self.assertRaises(pe.FormatError):
            self.read(pe_file(tree)).icon_groups()

    def test_version(self):
        """The fixed numbers and the strings, whichever way the text lengths are counted and
        whether a node's length takes in zeros after its last child, which would read as
        nodes of no length."""
        strings = {"CompanyName": "the tolvane authors", "FileVersion": "1.2.3",
                   "Empty": "", "LegalCopyright": "Copyright \u00a9 2026"}
        for layout in [{}, {"count_bytes": True}, {"slack": 8}, {"count_bytes": True, "slack": 8}]:
            with self.subTest(**layout):
                tree = {pe.RT_VERSION: {1: {0x409: version((1, 2, 3, 4), (5, 6, 7, 8), strings,
                                                           **layout)}}}
                found = self.read(pe_file(tree)).version()
                self.assertEqual(found, pe.Version((1, 2, 3, 4), (5, 6, 7, 8), strings))

    def test_no_resources(self):
        found = self.read(pe_file())
        self.assertEqual((found.resources(), found.icon_groups(), found.version()),
                         ({}, {}, None))

    def test_damaged_files(self):
        """A damaged file is a FormatError, never another exception or a wrong answer."""
        good = pe_file({pe.RT_ICON: {1: {0: bmp(16, 16)}}})
        bad_version = {pe.RT_VERSION: {1: {0: node("VS_VERSION_INFO", b"\0" * 52)}}}
        cases = {"no MZ": b"ZM" + good[2:], "no PE signature": good[:0x40] + b"XX" + good[0x42:],
                 "cut in the headers": good[:0x60],
                 "resources outside every section": pe_file(resource_rva=0x9000),
                 "a version of a wrong signature": pe_file(bad_version),
                 "an icon group cut short": pe_file(
                     {pe.RT_ICON: {1: {0: bmp(16, 16)}},
                      pe.RT_GROUP_ICON: {1: {0: group((1, 16, 16))[:-4]}}})}
        for name, data in cases.items():
            with self.subTest(case=name):
                with self.assertRaises(pe.FormatError):
                    found = self.read(data)
                    found.icon_groups()
                    found.version()

    def test_ico_and_pixels(self):
        """An .ico file's images in its order, and a BMP image's pixels from the top row down,
        as 0xAARRGGBB."""
        # 2 x 2, bottom row first: blue, green; then the top row: red, white half transparent.
        pixels = bytes([255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128])
        images = [bmp(2, 2, pixels), png(256, 256)]
        data = struct.pack("<HHH", 0, 1, len(images))
        offset = 6 + 16 * len(images)
        for image in images:
            data += struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(image), offset)
            offset += len(image)
        data += b"".join(images)
        with tempfile.NamedTemporaryFile(suffix=".ico", delete=False) as f:
            f.write(data)
        self.addCleanup(os.remove, f.name)
        icons = pe.read_ico(f.name)
        self.assertEqual([(i.width, i.height, i.data) for i in icons],
                         [(2, 2, images[0]), (256, 256, images[1])])
        self.assertEqual(pe.argb(icons[0]), [0xFFFF0000, 0x80FFFFFF, 0xFF0000FF, 0xFF00FF00])
        with self.assertRaises(pe.FormatError):
            pe.argb(icons[1])


if __name__ == "__main__":
    runner.main()
