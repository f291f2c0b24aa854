#!/usr/bin/env bash
# Fills DIR with archives to start fuzzing from: every make_archive.py recipe
# and what Info-ZIP zip and 7-Zip make of a small tree in their various forms.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
out=$(cd "$out" && pwd)
python3 "$here/make_archive.py" --all "$out"
src=$(mktemp -d)
trap 'rm -rf "$src"' EXIT
cd "$src"
mkdir -p a/b
printf 'deep\n' > a/b/c.txt
printf '#!/bin/sh\necho hi\n' > run.sh && chmod 755 run.sh
printf 'read only\n' > ro.txt && chmod 444 ro.txt
head -c 3000 /dev/urandom > noise.bin
ln -s a/b/c.txt link
zip -q -r -y "$out/tree.zip" a run.sh ro.txt link
zip -q -P secret "$out/encrypted.zip" run.sh
zip -q -Z bzip2 "$out/bzip2.zip" a/b/c.txt run.sh
zip -q -fz "$out/zip64.zip" noise.bin ro.txt
zip -q -0 "$out/stored.zip" noise.bin run.sh
zip -q - a/b/c.txt noise.bin | cat > "$out/streamed.zip"
# Every method read here, and one that is not (PPMd), small enough for the
# fuzzer's input limit.
seq 1 1500 > seq.txt
for m in Deflate64 BZip2 LZMA XZ PPMd; do
  7zz a -bd -bso0 -tzip -mm="$m" "$out/7z-$m.zip" a/b/c.txt seq.txt run.sh
done
mkdir packed && cp seq.txt run.sh packed/
(cd packed && python3 "$here/zipfile_tool.py" raw 93 "$out/zstd.zip" && python3 "$here/zipfile_tool.py" raw 95 "$out/xz.zip")
