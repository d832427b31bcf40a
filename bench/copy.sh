#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copy benchmarks for install, each a ratio against a baseline C program in the same run,
# on an ext4 loop image (needs root):
#   1. one 1 GiB file            vs copy_range (one copy_file_range loop)
#   2. a 1 GiB sparse file with 16 MiB of data vs copy_range --extents
#   3. 2,000 files of 4 KiB into one directory vs many_files (open, copy, fchmod, close)
#   4. a 512 MiB file on a btrfs loop image, which install clones, vs copy_one --clone (the
#      start-up every program of the package owes, then one FICLONE)
# It also reports the peak resident memory of install in each case and the system calls
# per file of case 3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
install_bin=${INSTALL_BIN:-$top/build/bin/install}
[ -x "$install_bin" ] || { echo "build first: $install_bin missing" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "copy.sh needs root (loop mount)" >&2; exit 1; }

work=$(mktemp -d)
mnt=$work/mnt
cleanup() {
  cd /
  umount "$mnt" 2>/dev/null || true
  umount "$work/btrfs" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
gcc -O2 -o "$work/copy_range" "$here/copy_range.c"
gcc -O2 -o "$work/many_files" "$here/many_files.c"
gcc -O2 -o "$work/copy_one" "$here/copy_one.c"

truncate -s 4G "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img"
mkdir "$mnt"
mount -o loop "$work/ext4.img" "$mnt"
cd "$mnt"

head -c 1G /dev/urandom > big
truncate -s 1G sparse
for i in $(seq 0 15); do
  dd if=/dev/urandom of=sparse bs=1M count=1 seek=$((i * 64)) conv=notrunc status=none
done
mkdir small out-small
for i in $(seq 1 2000); do head -c 4096 /dev/urandom > "small/f$i"; done
sync

ratio() { # json -> "median_ours median_base ratio"
  python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
a, b = r[0]["median"], r[1]["median"]
print(f"{a:.4f}s {b:.4f}s ratio {a / b:.3f}")
PY
}
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

echo "1 GiB file:"
hyperfine -N -w 2 -r 15 --export-json "$work/big.json" \
  --prepare "sh -c 'rm -f $mnt/dst; sync'" "$install_bin -m 755 $mnt/big $mnt/dst" \
  --prepare "sh -c 'rm -f $mnt/dst; sync'" "$work/copy_range $mnt/big $mnt/dst" >/dev/null
echo "  $(ratio "$work/big.json")"
rm -f dst; echo "  install peak RSS: $(peak "$install_bin" big dst) KiB"

echo "1 GiB sparse file, 16 MiB of data:"
hyperfine -N -w 2 -r 20 --export-json "$work/sparse.json" \
  --prepare "sh -c 'rm -f $mnt/dst; sync'" "$install_bin -m 755 $mnt/sparse $mnt/dst" \
  --prepare "sh -c 'rm -f $mnt/dst; sync'" "$work/copy_range $mnt/sparse $mnt/dst --extents" >/dev/null
echo "  $(ratio "$work/sparse.json")"
rm -f dst; "$install_bin" sparse dst
echo "  allocated blocks: source $(stat -c %b sparse), copy $(stat -c %b dst)"
rm -f dst; echo "  install peak RSS: $(peak "$install_bin" sparse dst) KiB"

echo "2,000 files of 4 KiB:"
hyperfine -N -w 2 -r 20 --export-json "$work/small.json" \
  --prepare "sh -c 'rm -rf $mnt/out-small; mkdir $mnt/out-small; sync'" "$install_bin -t $mnt/out-small $(echo "$mnt"/small/*)" \
  --prepare "sh -c 'rm -rf $mnt/out-small; mkdir $mnt/out-small; sync'" "$work/many_files $mnt/out-small $(echo "$mnt"/small/*)" >/dev/null
echo "  $(ratio "$work/small.json")"
rm -rf out-small; mkdir out-small
echo "  install peak RSS: $(peak "$install_bin" -t out-small small/*) KiB"
rm -rf out-small; mkdir out-small
strace -c -o "$work/strace.txt" "$install_bin" -t out-small small/*
echo "  system calls per file (strace -c, 2,000 files):"
python3 - "$work/strace.txt" <<'PY'
import sys
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 5 and f[0].replace('.', '').isdigit() and f[-1] != "total":
        calls = int(f[3]); name = f[-1]
        if calls >= 2000:
            print(f"    {name:20s} {calls / 2000:.2f}")
PY

echo "512 MiB file cloned on btrfs:"
truncate -s 2G "$work/btrfs.img"
mkfs.btrfs -q -f "$work/btrfs.img" >/dev/null
mkdir "$work/btrfs"
mount -o loop "$work/btrfs.img" "$work/btrfs"
b=$work/btrfs
head -c 512M /dev/urandom >"$b/big"
mkdir "$b/out"
sync
hyperfine -N -w 2 -r 30 --export-json "$work/clone.json" \
  --prepare "sh -c 'rm -f $b/out/big; sync'" "$install_bin -m 644 $b/big $b/out/" \
  --prepare "sh -c 'rm -f $b/out/big; sync'" "$work/copy_one --clone $b/big $b/out" >/dev/null
echo "  $(ratio "$work/clone.json")"
rm -f "$b/out/big"
"$install_bin" -m 644 "$b/big" "$b/out/"
sync
echo "  extents of the copy marked shared: $(filefrag -v "$b/out/big" | grep -c shared) of $(filefrag "$b/out/big" | awk '{print $2}')"
