#!/usr/bin/env python3
"""Writes zip64 archives past 4 GiB with Python's zipfile, in little time and
disk: the items hold zeros but for a few markers, runs of zeros become holes
in the archive (a sparse file) where they are stored, and deflate to almost
nothing where they are not.

usage: make_large_archive.py KIND [SIZE] OUT.zip
  stored_past_4gib   big.bin (4 GiB + 300 MiB, stored), then after.txt, whose
                     local header lies past 4 GiB
  deflated_2gib      two.bin (2 GiB, deflated, with zip64 headers)
  deflated SIZE      odd.bin (SIZE bytes, deflated, with zip64 headers)
  stored SIZE        odd.bin (SIZE bytes, stored, with zip64 headers)
  five_gib           the benchmark's: big.bin (5 GiB, stored), 200 small text
                     items past it, and tail.bin (300 MiB of text, deflated)

Markers: "BEGIN" at offset 0, "4GIB" at 4 GiB where the item is that long,
"END" as its last three bytes.
"""
import random
import sys
import zipfile

MIB = 1 << 20
GIB = 1 << 30
ZEROS = bytes(MIB)


class Sparse:
    """A file for zipfile to write to, turning whole MiB of zeros into holes."""

    def __init__(self, path):
        self.f = open(path, "wb")

    def write(self, data):
        if len(data) == MIB and data == ZEROS:
            self.f.seek(MIB, 1)
            return MIB
        return self.f.write(data)

    def tell(self):
        return self.f.tell()

    def seek(self, *args):
        return self.f.seek(*args)

    def flush(self):
        self.f.flush()

    def close(self):
        self.f.close()


def markers(size):
    found = {0: b"BEGIN", size - 3: b"END"}
    if size > 4 * GIB + 4:
        found[4 * GIB] = b"4GIB"
    return found


def big_item(z, name, size):
    """An item of `size` bytes, compressed as the archive's default says."""
    marks = markers(size)
    with z.open(name, "w", force_zip64=True) as w:
        for start in range(0, size, MIB):
            n = min(MIB, size - start)
            inside = [(at, text) for at, text in marks.items() if start <= at < start + n]
            if n == MIB and not inside:
                w.write(ZEROS)
                continue
            chunk = bytearray(n)
            for at, text in inside:
                chunk[at - start:at - start + len(text)] = text
            w.write(bytes(chunk))


def text(seed, size):
    """Text-like bytes that deflate about tenfold."""
    r = random.Random(seed)
    words = [b"launcher ", b"zumra ", b"client ", b"patch ", b"level ", b"data\n", b"0123 ", b"map "]
    block = b"".join(r.choice(words) for _ in range(100000))
    out = bytearray()
    while len(out) < size:
        at = r.randrange(len(block))
        out += block[at:] + block[:at]
    return bytes(out[:size])


def main():
    if len(sys.argv) == 4 and sys.argv[1] in ("deflated", "stored"):
        out = Sparse(sys.argv[3])
        method = zipfile.ZIP_DEFLATED if sys.argv[1] == "deflated" else zipfile.ZIP_STORED
        with zipfile.ZipFile(out, "w", method, compresslevel=1) as z:
            big_item(z, "odd.bin", int(sys.argv[2]))
        out.close()
        return
    if len(sys.argv) != 3 or sys.argv[1] not in ("stored_past_4gib", "deflated_2gib", "five_gib"):
        sys.exit(__doc__)
    out = Sparse(sys.argv[2])
    if sys.argv[1] == "five_gib":
        with zipfile.ZipFile(out, "w") as z:
            big_item(z, "big.bin", 5 * GIB)
            for i in range(200):
                z.writestr("after/%03d.txt" % i, text(i, 3000), zipfile.ZIP_DEFLATED)
            z.writestr("tail.bin", text(999, 300 * MIB), zipfile.ZIP_DEFLATED)
    elif sys.argv[1] == "stored_past_4gib":
        with zipfile.ZipFile(out, "w") as z:
            big_item(z, "big.bin", 4 * GIB + 300 * MIB)
            z.writestr("after.txt", b"after")
    else:
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
            big_item(z, "two.bin", 2 * GIB)
    out.close()


if __name__ == "__main__":
    main()
