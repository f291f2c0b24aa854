#!/usr/bin/env bash
# Fills DIR with archives to start fuzzing from: every make_archive.py recipe
# and what Info-ZIP zip makes of a small tree in its various forms.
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
