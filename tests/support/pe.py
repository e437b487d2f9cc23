"""A small reader of Windows programs and DLLs (PE files) and of icon files, enough for the
tests of the Windows build: the subsystem, the security flags, the imports and exports, the
icon groups with their images and the version resource.

    pe = PE("tolvane.exe")
    pe.dll_characteristics & DYNAMIC_BASE
    pe.icon_groups()      {name or id: [Icon(width, height, bit_count, data), ...]}
    pe.version()          Version(file_version, product_version, strings) or None
    read_ico("tolvane.ico")  [Icon, ...]
"""

import collections
import hashlib
import struct

# IMAGE_DLLCHARACTERISTICS_*: ASLR, ASLR with 64-bit addresses, DEP.
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
SECURITY_FLAGS = {"HIGH_ENTROPY_VA": HIGH_ENTROPY_VA, "DYNAMIC_BASE": DYNAMIC_BASE,
                  "NX_COMPAT": NX_COMPAT}

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16

Icon = collections.namedtuple("Icon", "width height bit_count data")
Version = collections.namedtuple("Version", "file_version product_version strings")


class FormatError(ValueError):
    pass


def image_size(data):
    """(width, height) of an icon image from its own header: a PNG, or a BMP without its file
    header, whose height counts the AND mask too."""
    if data[:8] == b"\x89PNG\r\n\x1a\n":
        return struct.unpack_from(">II", data, 16)
    size, width, height = struct.unpack_from("<Iii", data, 0)
    if size < 40:
        raise FormatError("icon image is neither PNG nor BMP")
    return width, height // 2


class PE:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        try:
            self._read_headers()
        except struct.error as e:
            raise FormatError("%s: truncated headers: %s" % (path, e))

    def _read_headers(self):
        data = self.data
        if data[:2] != b"MZ":
            raise FormatError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise FormatError("no PE signature")
        self.machine, n_sections = struct.unpack_from("<HH", data, pe + 4)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        opt = pe + 24
        magic, = struct.unpack_from("<H", data, opt)
        if magic == 0x20B:  # PE32+
            directories, self.thunk_size, self.ordinal_flag = opt + 112, 8, 1 << 63
        elif magic == 0x10B:  # PE32
            directories, self.thunk_size, self.ordinal_flag = opt + 96, 4, 1 << 31
        else:
            raise FormatError("unknown optional header 0x%x" % magic)
        self.is_64 = magic == 0x20B
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", data, opt + 68)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i)
                            for i in range(3)]  # export, import, resource
        self.sections = []
        for i in range(n_sections):
            s = opt + optional_size + 40 * i
            vsize, vaddr, rsize, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((vaddr, max(vsize, rsize), raw))

    def offset(self, rva):
        for vaddr, size, raw in self.sections:
            if vaddr <= rva < vaddr + size:
                return rva - vaddr + raw
        raise FormatError("RVA 0x%x lies in no section" % rva)

    def _c_string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def missing_flags(self):
        """The names of the security flags that DllCharacteristics lacks."""
        return sorted(name for name, bit in SECURITY_FLAGS.items()
                      if not self.dll_characteristics & bit)

    def imports(self):
        """{DLL name in lower case: set of the names imported from it}."""
        data, found = self.data, {}
        rva = self.directories[1][0]
        if not rva:
            return found
        entry = self.offset(rva)
        while True:
            lookup, _, _, name_rva, address = struct.unpack_from("<IIIII", data, entry)
            if name_rva == 0:
                return found
            names = found.setdefault(self._c_string(name_rva).lower(), set())
            thunk = self.offset(lookup or address)
            while True:
                value = int.from_bytes(data[thunk:thunk + self.thunk_size], "little")
                if value == 0:
                    break
                if not value & self.ordinal_flag:
                    names.add(self._c_string((value & 0x7FFFFFFF) + 2))  # past the hint
                thunk += self.thunk_size
            entry += 20

    def exports(self):
        rva = self.directories[0][0]
        if not rva:
            return set()
        n_names, = struct.unpack_from("<I", self.data, self.offset(rva) + 24)
        names_rva, = struct.unpack_from("<I", self.data, self.offset(rva) + 32)
        return {self._c_string(struct.unpack_from("<I", self.data,
                                                  self.offset(names_rva) + 4 * i)[0])
                for i in range(n_names)}

    def resources(self):
        """{type: {name: {language: bytes}}}; a name is an int (an id) or a str."""
        rva, size = self.directories[2]
        if not rva:
            return {}
        base, data = self.offset(rva), self.data

        def directory(offset, depth):
            if depth > 2:
                raise FormatError("resource tree deeper than type, name, language")
            named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
            result = {}
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
                if name & 0x80000000:
                    at = base + (name & 0x7FFFFFFF)
                    length, = struct.unpack_from("<H", data, at)
                    name = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    result[name] = directory(target & 0x7FFFFFFF, depth + 1)
                elif depth != 2:
                    raise FormatError("resource data above the language level")
                else:
                    data_rva, data_size = struct.unpack_from("<II", data, base + target)
                    start = self.offset(data_rva)
                    result[name] = data[start:start + data_size]
            return result

        try:
            return directory(0, 0)
        except struct.error as e:
            raise FormatError("broken resource tree: %s" % e)

    def icon_groups(self):
        """{group name or id: [Icon, ...]} with each image's data from its RT_ICON resource."""
        resources = self.resources()
        images = {name: next(iter(langs.values()))
                  for name, langs in resources.get(RT_ICON, {}).items()}
        groups = {}
        for name, langs in resources.get(RT_GROUP_ICON, {}).items():
            try:
                groups[name] = self._icon_group(name, next(iter(langs.values())), images)
            except struct.error as e:
                raise FormatError("icon group %r is cut short: %s" % (name, e))
        return groups

    @staticmethod
    def _icon_group(name, group, images):
        """The images of one RT_GROUP_ICON resource."""
        reserved, kind, count = struct.unpack_from("<HHH", group, 0)
        if kind != 1:
            raise FormatError("icon group %r is of type %d" % (name, kind))
        icons = []
        for i in range(count):
            _, _, _, _, _, bits, _, image_id = struct.unpack_from("<BBBBHHIH", group,
                                                                  6 + 14 * i)
            if image_id not in images:
                raise FormatError("icon group %r names a missing image %d"
                                  % (name, image_id))
            data = images[image_id]
            icons.append(Icon(*image_size(data), bits, data))
        return icons

    def version(self):
        """The first version resource: its fixed file and product versions (four numbers
        each) and its strings (of the first string table), or None."""
        langs = next(iter(self.resources().get(RT_VERSION, {}).values()), None)
        if not langs:
            return None
        return parse_version(next(iter(langs.values())))


def _version_node(data, at):
    """One node of a version resource: (key, value, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if kind == 1 and value_length:
        # Text, up to its terminator: the length counts characters, but some writers count bytes.
        text_end = value_at
        while text_end < end and data[text_end:text_end + 2] != b"\0\0":
            text_end += 2
        value = data[value_at:text_end].decode("utf-16-le")
        value_end = text_end + 2
    elif kind == 1:
        value, value_end = "", value_at
    else:
        value = data[value_at:value_at + value_length]
        value_end = value_at + value_length
    children, child = [], (value_end + 3) & ~3
    # A node of no length ends the children: zeros within the parent's length, or a damaged
    # resource, which would be read for ever.
    while child + 6 <= end and struct.unpack_from("<H", data, child)[0]:
        node = _version_node(data, child)
        children.append(node)
        child = (node[3] + 3) & ~3
    return key, value, children, end


def parse_version(data):
    try:
        key, fixed, children, _ = _version_node(data, 0)
    except (struct.error, UnicodeDecodeError) as e:
        raise FormatError("broken version resource: %s" % e)
    if key != "VS_VERSION_INFO" or len(fixed) < 52:
        raise FormatError("no VS_VERSION_INFO with its fixed part")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        raise FormatError("fixed version part has signature 0x%x" % signature)

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo" and tables:
            strings = {k: v for k, v, _, _ in tables[0][2]}
    return Version(four(file_ms, file_ls), four(product_ms, product_ls), strings)


def digests(icons):
    """[(width, height, SHA-256 of the image)]: icons to compare, and to print when they differ."""
    return [(i.width, i.height, hashlib.sha256(i.data).hexdigest()[:16]) for i in icons]


def argb(icon):
    """The pixels of a 32-bit BMP icon image as 0xAARRGGBB numbers, row by row from the top,
    as X's _NET_WM_ICON holds them."""
    header, width, height, _, bits = struct.unpack_from("<IiiHH", icon.data, 0)
    if icon.data[:8] == b"\x89PNG\r\n\x1a\n" or bits != 32:
        raise FormatError("not a 32-bit BMP image")
    row = 4 * width
    pixels = icon.data[header:header + row * (height // 2)]
    found = []
    for top in range(height // 2 - 1, -1, -1):  # BMP rows go from the bottom
        for b, g, r, a in struct.iter_unpack("4B", pixels[top * row:(top + 1) * row]):
            found.append(a << 24 | r << 16 | g << 8 | b)
    return found


def read_ico(path):
    """The images of an .ico file, in its order."""
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise FormatError("%s is not an icon file" % path)
    icons = []
    for i in range(count):
        _, _, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        image = data[offset:offset + size]
        icons.append(Icon(*image_size(image), bits, image))
    return icons
