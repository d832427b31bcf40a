#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The per-file cost of install, each a ratio against a C baseline in the same run,
# interleaved round by round (needs root: it mounts an ext4 loop image and a tmpfs):
#   1. 2,000 files of 4 KiB, one process      vs bare_loop (open, create 0600 exclusively,
#                                                copy_file_range, fchmod, close)
#   2. 10,000 empty files, one process        vs bare_loop
#   3. 2,000 files of 4 KiB from tmpfs to ext4 vs bare_loop --rw (reads and writes)
# Goals: 1.10, 1.15 and 1.15 (one process per file is bench/per_process.sh). With FLOOR=1 (the default) each one-process case also
# runs our_calls, a C program making exactly the calls install makes per file, which is
# the floor for install without changing what it checks. Every timed program runs from a
# fresh copy in one directory (bench/stage.bash); DROP_CACHES=1 also drops the page cache.
#   ROUNDS=15 INSTALL_BIN=build/bin/install bench/per_file.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
install_bin=${INSTALL_BIN:-$top/build/bin/install}
rounds=${ROUNDS:-15}
floor=${FLOOR:-1}
[ -x "$install_bin" ] || { echo "build first: $install_bin missing" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "per_file.sh needs root (loop mount)" >&2; exit 1; }

work=$(mktemp -d)
mnt=$work/ext4
tmp=$work/tmpfs
cleanup() {
  cd /
  umount "$mnt" 2>/dev/null || true
  umount "$tmp" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=stage.bash
. "$here/stage.bash"
stage_dir=$work/bin
for prog in bare_loop our_calls; do
  gcc -O2 -Wall -o "$work/$prog" "$here/$prog.c"
done
# Every timed program runs from a fresh copy in one directory (bench/stage.bash says why).
install_bin=$(stage install "$install_bin")
for prog in bare_loop our_calls; do
  stage "$prog" "$work/$prog" >/dev/null
done
settle_stage

truncate -s 1G "$work/ext4.img"
mkfs.ext4 -q -F "$work/ext4.img"
mkdir "$mnt" "$tmp"
mount -o loop "$work/ext4.img" "$mnt"
mount -t tmpfs -o size=64m none "$tmp"

mkdir "$mnt/small" "$mnt/empty" "$tmp/small"
for i in $(seq 1 2000); do head -c 4096 /dev/urandom >"$mnt/small/f$i"; done
for i in $(seq 1 10000); do : >"$mnt/empty/e$i"; done
cp "$mnt"/small/* "$tmp/small/"
sync

# Argument files for interleave.py: one argument per line.
args_file() { # name program args...
  local name=$1
  shift
  printf '%s\n' "$@" >"$work/$name.args"
  echo "@$work/$name.args"
}

echo "install per file: $rounds rounds, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d)"
cd "$mnt"
prepare="rm -rf $mnt/out && mkdir $mnt/out && sync"
one_process() { # title sources... (relative to $PWD); baseline flags in $base_flags
  local title=$1
  shift
  echo "$title:"
  local labels=install cmds=("$(args_file ours "$install_bin" -t "$mnt/out" "$@")")
  if [ "$floor" = 1 ]; then
    labels+=,our_calls
    cmds+=(-- "$(args_file floor "$stage_dir/our_calls" "$mnt/out" "$@")")
  fi
  labels+=,bare_loop
  cmds+=(-- "$(args_file base "$stage_dir/bare_loop" $base_flags "$mnt/out" "$@")")
  python3 "$here/interleave.py" "$rounds" "$prepare" "$labels" -- "${cmds[@]}"
  count_instructions "$#" "$labels" "${cmds[@]}"
}

# Instructions are counted, not timed: they do not depend on what else the machine runs,
# so they show where a ratio comes from (user mode: the program around the calls; kernel
# mode: the calls). One run of each command after the same preparation, with perf.
count_instructions() { # files labels commands... (as given to interleave.py)
  command -v perf >/dev/null || { echo "  (perf missing: no instruction counts)"; return 0; }
  local files=$1 labels=$2 label i=0
  shift 2
  local IFS=,
  read -r -a names <<<"$labels"
  IFS=' '
  local cmd=()
  for word in "$@" --; do
    if [ "$word" != -- ]; then
      cmd+=("$word")
      continue
    fi
    label=${names[$i]}
    i=$((i + 1))
    sh -c "$prepare"
    local args=("${cmd[@]}")
    if [ "${#args[@]}" = 1 ] && [ "${args[0]#@}" != "${args[0]}" ]; then
      mapfile -t args <"${args[0]#@}"
    fi
    perf stat -x, -e instructions:u,instructions:k -o "$work/perf.$label" "${args[@]}"
    awk -F, -v label="$label" -v n="$files" '
      /instructions:u/ { u = $1 } /instructions:k/ { k = $1 }
      END { printf "  %-10s instructions per file: user %8.0f, kernel %8.0f\n", label, u / n, k / n }' "$work/perf.$label"
    cmd=()
  done
}

base_flags=""
one_process "2,000 files of 4 KiB, ext4 to ext4" small/*
one_process "10,000 empty files, ext4 to ext4" empty/*
cd "$tmp"
base_flags="--rw"
one_process "2,000 files of 4 KiB, tmpfs to ext4" small/*

