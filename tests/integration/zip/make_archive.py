#!/usr/bin/env python3
"""Writes the zip archive named by a recipe, for the extraction tests.

usage: make_archive.py RECIPE OUT.zip
       make_archive.py --all DIR      (every recipe, as DIR/RECIPE.zip)

Python's zipfile lets a test choose what Info-ZIP zip will not: the host
system, raw external attributes, DOS fields, extra blocks, hostile names.
Damaged recipes patch the written bytes at offsets zipfile reports.
"""
import io
import random
import stat
import struct
import sys
import warnings
import zipfile
import zlib

DOS, UNIX = 0, 3


def item(name, host=DOS, attr=0x20, date=(2001, 2, 3, 4, 5, 6), extra=b"", method=zipfile.ZIP_STORED):
    info = zipfile.ZipInfo(name, date_time=date)
    info.create_system = host
    info.external_attr = attr
    info.extra = extra
    info.compress_type = method
    return info


def ut_block(flags, *times):
    data = bytes([flags]) + b"".join(struct.pack("<i", t) for t in times)
    return struct.pack("<HH", 0x5455, len(data)) + data


def text(seed, n):
    """n bytes that deflate shrinks but not to nothing."""
    return bytes(random.Random(seed).choices(b"abcdefgh \n", k=n))


def write(out, entries):
    with zipfile.ZipFile(out, "w") as z:
        for info, data in entries:
            z.writestr(info, data)


def data_offset(out, index):
    with zipfile.ZipFile(out) as z:
        info = z.infolist()[index]
    with open(out, "rb") as f:
        f.seek(info.header_offset + 26)
        name_len, extra_len = struct.unpack("<HH", f.read(4))
    return info.header_offset + 30 + name_len + extra_len


def patch(out, offset, new_bytes):
    with open(out, "r+b") as f:
        f.seek(offset)
        f.write(new_bytes)


def central_entry_offset(out, index):
    with open(out, "rb") as f:
        blob = f.read()
    pos = blob.rfind(b"PK\x05\x06")
    (cd_offset,) = struct.unpack("<I", blob[pos + 16:pos + 20])
    for _ in range(index):
        n, m, k = struct.unpack("<HHH", blob[cd_offset + 28:cd_offset + 34])
        cd_offset += 46 + n + m + k
    return cd_offset


def recipe_names(out):
    names = ["../x", "..\\..\\y", "D:\\windows\\x", "/etc/a", "a/b/../c.txt", "a\\b\\d.txt", "C:/../D:\\..\\z"]
    write(out, [(item(n), n.encode()) for n in names])


def recipe_escapes(out):
    # Names that still name the base's parent after cleaning.
    write(out, [(item("ok.txt"), b"ok"), (item(".."), b"up"), (item("a/.."), b"up")])


def recipe_escapes_dir(out):
    write(out, [(item("ok/", attr=0x10), b""), (item("../../", attr=0x10), b""), (item("..", attr=0x10), b"")])


def recipe_dos_attrs(out):
    write(out, [
        (item("normal.txt", attr=0x20), b"n"),
        (item("readonly.txt", attr=0x21), b"r"),
        (item("hidden.txt", attr=0x22 | 0x04), b"h"),
        (item("sub/", attr=0x10), b""),
        (item("ntfs-ro.txt", host=11, attr=0x01), b"o"),
    ])


def recipe_times(out):
    write(out, [
        (item("dos.txt", date=(2001, 2, 3, 4, 5, 6)), b"d"),
        (item("ut1.txt", date=(2001, 2, 3, 4, 5, 6), extra=ut_block(1, 1234567890)), b"u"),
        (item("ut3.txt", extra=ut_block(3, 1000000000, 1100000000)), b"v"),
        (item("baddate.txt", date=(1990, 13, 31, 4, 5, 6)), b"b"),
    ])


def recipe_unix_dir_zero(out):
    write(out, [(item("before.txt", host=UNIX, attr=0o100644 << 16), b"b"),
                (item("d/", host=UNIX, attr=0), b""),
                (item("w\\", attr=0), b""),
                (item("after.txt", host=UNIX, attr=0o100644 << 16), b"a")])


def recipe_unix_backslash_file(out):
    write(out, [(item("before.txt", host=UNIX, attr=0o100644 << 16), b"b"),
                (item("u\\", host=UNIX, attr=0o100644 << 16), b"u")])


def recipe_deflated_folder(out):
    # As Go's archive/zip writes a folder: deflated, an empty stream, a data
    # descriptor (zipfile writes one when the output cannot seek).
    class NoSeek(io.RawIOBase):
        def __init__(self, f):
            self.f = f
        def writable(self):
            return True
        def write(self, b):
            return self.f.write(b)
    with open(out, "wb") as f, zipfile.ZipFile(NoSeek(f), "w") as z:
        for name, data in (("dir/", b""), ("dir/a.txt", b"in dir")):
            info = item(name, attr=0)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w") as w:
                w.write(data)


def recipe_cd_count_short(out):
    # The end record counts one item of three.
    write(out, [(item("a.txt"), b"a"), (item("b.txt"), b"b"), (item("c.txt"), b"c")])
    with open(out, "rb") as f:
        blob = f.read()
    pos = blob.rfind(b"PK\x05\x06")
    patch(out, pos + 8, struct.pack("<HH", 1, 1))


def recipe_empty(out):
    write(out, [])


def recipe_empty_item(out):
    write(out, [(item("empty.txt"), b""), (item("deflated-empty.txt", method=zipfile.ZIP_DEFLATED), b""),
                (item("full.txt"), b"full")])


def recipe_five_bad_third(out):
    write(out, [(item("f%d.txt" % i, method=zipfile.ZIP_DEFLATED), text(i, 50000)) for i in range(1, 6)])
    with zipfile.ZipFile(out) as z:
        size = z.infolist()[2].compress_size
    off = data_offset(out, 2) + size // 2
    with open(out, "rb") as f:
        f.seek(off)
        b = f.read(1)
    patch(out, off, bytes([b[0] ^ 0x55]))


def recipe_bad_crc(out):
    write(out, [(item("ok.txt"), b"fine"), (item("bad.txt"), b"x" * 5000)])
    # A stored item whose checksum is wrong in both headers.
    with zipfile.ZipFile(out) as z:
        header = z.infolist()[1].header_offset
    patch(out, header + 14, b"\0\0\0\0")
    patch(out, central_entry_offset(out, 1) + 16, b"\0\0\0\0")


def recipe_cd_size_lies(out):
    # Both headers claim more data than the item's stream holds.
    write(out, [(item("short.txt", method=zipfile.ZIP_DEFLATED), b"s" * 1000)])
    patch(out, 22, struct.pack("<I", 2000))
    patch(out, central_entry_offset(out, 0) + 24, struct.pack("<I", 2000))


def recipe_cd_offset_lies(out):
    write(out, [(item("a.txt"), b"a" * 100), (item("b.txt"), b"b" * 100)])
    patch(out, central_entry_offset(out, 1) + 42, struct.pack("<I", 7))


def recipe_cd_count_lies(out):
    write(out, [(item("a.txt"), b"a"), (item("b.txt"), b"b")])
    with open(out, "rb") as f:
        blob = f.read()
    pos = blob.rfind(b"PK\x05\x06")
    patch(out, pos + 8, struct.pack("<HH", 3, 3))


def recipe_lzma(out):
    write(out, [(item("ok.txt"), b"ok"), (item("packed.txt", method=zipfile.ZIP_LZMA), b"l" * 1000)])


def recipe_ppmd(out):
    # Method 98 in both headers: data no reader here knows.
    write(out, [(item("ok.txt"), b"ok"), (item("packed.txt"), b"p" * 100)])
    with zipfile.ZipFile(out) as z:
        header = z.infolist()[1].header_offset
    patch(out, header + 8, struct.pack("<H", 98))
    patch(out, central_entry_offset(out, 1) + 10, struct.pack("<H", 98))


def recipe_long_names(out):
    # A file name may have 255 bytes here: 259 in all needs a directory.
    write(out, [(item("n" * 200 + "/" + "n" * 58), b"259"), (item("m" * 200 + "/" + "m" * 59), b"260")])


def recipe_overlap_same_header(out):
    # A second record for the first item's header and data, which it agrees with.
    write(out, [(item("a.txt"), b"same" * 25), (item("b.txt"), b"same" * 25)])
    patch(out, central_entry_offset(out, 1) + 42, struct.pack("<I", 0))


def recipe_overlap_inside_data(out):
    # The second record points at a whole item hidden in the first one's data.
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as z:
        z.writestr(item("b.txt"), b"inner" * 20)
    blob = inner.getvalue()
    name_len, extra_len = struct.unpack("<HH", blob[26:30])
    (size,) = struct.unpack("<I", blob[18:22])
    hidden = blob[:30 + name_len + extra_len + size]
    pad = b"p" * 64
    write(out, [(item("a.txt"), pad + hidden), (item("b.txt"), b"inner" * 20)])
    patch(out, central_entry_offset(out, 1) + 42, struct.pack("<I", data_offset(out, 0) + len(pad)))


def declare_less(out, index, declared, data):
    """Both headers of item `index` declare only the first `declared` bytes of
    `data`, with their checksum: a reader that stops at the declared size sees
    nothing wrong."""
    crc = struct.pack("<I", zlib.crc32(data[:declared]))
    with zipfile.ZipFile(out) as z:
        header = z.infolist()[index].header_offset
    record = central_entry_offset(out, index)
    for at in (header + 14, record + 16):
        patch(out, at, crc)
    for at in (header + 22, record + 24):
        patch(out, at, struct.pack("<I", declared))


def recipe_longer_than_declared(out):
    data = text(7, 5000)
    write(out, [(item("ok.txt"), b"ok"), (item("long.txt", method=zipfile.ZIP_DEFLATED), data)])
    declare_less(out, 1, 1000, data)


def recipe_stored_longer_than_declared(out):
    data = text(8, 5000)
    write(out, [(item("ok.txt"), b"ok"), (item("long.txt"), data)])
    declare_less(out, 1, 1000, data)


def recipe_zip64_forced(out):
    # zip64 blocks in the local headers of small items, as zipfile writes them
    # for a stream of unknown length.
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in (("big.bin", b"q" * 300000), ("small.txt", b"small")):
            with z.open(name, "w", force_zip64=True) as w:
                w.write(data)


def recipe_hopping_folders(out):
    # Items that go back and forth between folders, deeper and up again.
    names = ["a/1", "b/1", "a/2", "a/b/1", "a/b/c/1", "b/2", "a/1", "a/./b//2", "top", "a\\b\\3", "b/c/1"]
    warnings.simplefilter("ignore")  # "a/1" twice, on purpose
    write(out, [(item(n), ("%d:%s" % (i, n)).encode()) for i, n in enumerate(names)])


def special(mode):
    def make(out):
        regular = (stat.S_IFREG | 0o644) << 16
        write(out, [(item("ok.txt", host=UNIX, attr=regular), b"ok"),
                    (item("special", host=UNIX, attr=(mode | 0o644) << 16), b""),
                    (item("after.txt", host=UNIX, attr=regular), b"after")])
    return make


RECIPES = {name[len("recipe_"):]: f for name, f in globals().items() if name.startswith("recipe_")}
RECIPES.update({"special_fifo": special(stat.S_IFIFO), "special_socket": special(stat.S_IFSOCK),
                "special_char_device": special(stat.S_IFCHR), "special_block_device": special(stat.S_IFBLK)})

if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--all":
        for name, make in sorted(RECIPES.items()):
            make("%s/%s.zip" % (sys.argv[2], name))
        sys.exit(0)
    if len(sys.argv) != 3 or sys.argv[1] not in RECIPES:
        sys.exit("usage: make_archive.py {%s} OUT.zip" % ",".join(sorted(RECIPES)))
    RECIPES[sys.argv[1]](sys.argv[2])
