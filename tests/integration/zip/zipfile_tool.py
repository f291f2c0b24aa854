#!/usr/bin/env python3
"""Python's zipfile as a writer and as a peer reader of the writers' test.

usage: zipfile_tool.py write OUT.zip|- [METHOD]
                                          the tree below the current folder,
                                          deflated (or METHOD: stored, bzip2,
                                          lzma); "-" streams to stdout (data
                                          descriptors, no seeking)
       zipfile_tool.py raw METHOD OUT.zip  the tree with each file packed by
                                          METHOD (zstd: 93, xz: 95), which
                                          zipfile cannot write itself
       zipfile_tool.py extract ZIP DIR    every item into DIR, names as the
                                          archive's bytes (UTF-8 flagged or
                                          not); exit 3 when zipfile cannot
                                          read an item's method

The reader names files by the bytes the archive holds, as unzip does on
Linux, rather than by zipfile's cp437 reading of unflagged names.
"""
import os
import struct
import subprocess
import sys
import zipfile
import zlib


def tree():
    """(name, data or None for a folder) below ".", folders first, sorted."""
    out = []
    for root, dirs, files in os.walk("."):
        dirs.sort()
        rel = os.path.relpath(root, ".")
        prefix = "" if rel == "." else rel + "/"
        if prefix:
            out.append((prefix, None))
        for f in sorted(files):
            with open(os.path.join(root, f), "rb") as fh:
                out.append((prefix + f, fh.read()))
    return out


METHODS = {"deflated": zipfile.ZIP_DEFLATED, "stored": zipfile.ZIP_STORED, "bzip2": zipfile.ZIP_BZIP2,
           "lzma": zipfile.ZIP_LZMA}


def write(out, method="deflated"):
    target = sys.stdout.buffer if out == "-" else out
    with zipfile.ZipFile(target, "w", METHODS[method]) as z:
        for name, data in tree():
            if data is None:
                z.mkdir(name) if hasattr(z, "mkdir") else z.writestr(name, b"")
            elif out == "-":
                with z.open(name, "w") as w:  # a stream: sizes after the data
                    w.write(data)
            else:
                z.writestr(name, data)


def pack(method, data):
    if method == 93:
        return subprocess.run(["zstd", "-q", "-c", "-19"], input=data, stdout=subprocess.PIPE, check=True).stdout
    if method == 95:
        return subprocess.run(["xz", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout
    sys.exit("no packer for method %d" % method)


def raw(method, out):
    """A plain archive, version 6.3, Unix host, UTF-8 names."""
    body, directory = bytearray(), bytearray()
    entries = tree()
    for name, data in entries:
        encoded = name.encode()
        folder = data is None
        m = 0 if folder or not data else method
        packed = b"" if folder else (pack(m, data) if m else data)
        crc = 0 if folder else zlib.crc32(data)
        size = 0 if folder else len(data)
        attrs = (0o40755 << 16 | 0x10) if folder else 0o100644 << 16
        offset = len(body)
        body += struct.pack("<IHHHHHIIIHH", 0x04034b50, 63, 0x800, m, 0, 0x5a21, crc, len(packed), size,
                            len(encoded), 0) + encoded + packed
        directory += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 3 << 8 | 63, 63, 0x800, m, 0, 0x5a21, crc,
                                 len(packed), size, len(encoded), 0, 0, 0, 0, attrs, offset) + encoded
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, len(entries), len(entries), len(directory), len(body), 0)
    with open(out, "wb") as f:
        f.write(body + directory + end)


def extract(zip_path, dest):
    os.makedirs(dest, exist_ok=True)
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            raw_name = info.filename.encode("utf-8" if info.flag_bits & 0x800 else "cp437")
            parts = [p for p in raw_name.split(b"/") if p not in (b"", b".")]
            path = os.path.join(os.fsencode(dest), *parts) if parts else os.fsencode(dest)
            if info.is_dir():
                os.makedirs(path, exist_ok=True)
                continue
            try:
                data = z.read(info)
            except NotImplementedError as e:
                print(e, file=sys.stderr)
                sys.exit(3)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "write":
        write(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "raw":
        raw(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "extract":
        extract(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
