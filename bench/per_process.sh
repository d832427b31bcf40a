#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One install process per file, as make runs it: install -m 644 f dir/ against two
# baselines, started round-robin by spawn_loop under LC_ALL=C and C.UTF-8:
#   copy_one      the start-up every program of the package owes (setlocale,
#                 bindtextdomain, textdomain, closing the streams at exit) and the copy
#                 (open, create 0600 exclusively, copy_file_range, fchmod, close)
#   copy_one_acl  the same program linked against libacl, which it loads and never
#                 calls: install links it so, and its common path calls it no more
# Goal: install at most 1.05 times copy_one_acl in both locales. The same run times
# install -b and install -o USER -g GROUP (the caller's names), which print nothing and
# should cost no more than the run without them. Each locale's run is
# repeated REPEATS times; a ratio is the median of the per-repeat ratios, with their
# minimum and maximum. With valgrind, each program's user-mode instructions of one run
# (callgrind) are counted too: they do not depend on the machine's load.
#   RUNS=2000 REPEATS=7 INSTALL_BIN=build/bin/install bench/per_process.sh
# Pin it (taskset -c 2,3 bench/per_process.sh) on a shared machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
install_bin=${INSTALL_BIN:-$top/build/bin/install}
runs=${RUNS:-2000}
repeats=${REPEATS:-7}
[ -x "$install_bin" ] || { echo "build first: $install_bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'cd /; rm -rf "$work"' EXIT
# shellcheck source=stage.bash
. "$here/stage.bash"
stage_dir=$work/bin
gcc -O2 -Wall -o "$work/spawn_loop" "$here/spawn_loop.c"
gcc -O2 -Wall -o "$work/copy_one" "$here/copy_one.c"
gcc -O2 -Wall -o "$work/copy_one_acl" "$here/copy_one.c" -Wl,--no-as-needed -lacl
# Every timed program runs from a fresh copy in one directory (bench/stage.bash says why).
install_bin=$(stage install "$install_bin")
for prog in copy_one copy_one_acl; do
  stage "$prog" "$work/$prog" >/dev/null
done
settle_stage

cd "$work"
mkdir out
head -c 4096 /dev/urandom >f1
echo "install -m 644 f dir/, one process per file: $repeats x $runs runs of each, $(nproc) CPUs to run on," \
  "kernel $(uname -r), $(date -u +%Y-%m-%d), $(stat -f -c %T .), load $(cut -d' ' -f1-3 /proc/loadavg)"
user=$(id -un)
group=$(id -gn)
for locale in C C.UTF-8; do
  : >"$work/medians"
  for _ in $(seq "$repeats"); do
    LC_ALL=$locale "$work/spawn_loop" -u "$work/out/f1" "$runs" "$install_bin" -m 644 f1 out/ \
      -- "$install_bin" -b -m 644 f1 out/ -- "$install_bin" -o "$user" -g "$group" -m 644 f1 out/ \
      -- "$stage_dir/copy_one" f1 out -- "$stage_dir/copy_one_acl" f1 out |
      awk '{ printf "%s ", $1 } END { print "" }' >>"$work/medians"
  done
  python3 - "$locale" "$work/medians" <<'PY'
import statistics, sys
locale, path = sys.argv[1], sys.argv[2]
rows = [[float(x) for x in line.split()] for line in open(path) if line.strip()]
names = ["install", "install -b", "install -o -g", "copy_one", "copy_one_acl"]
def ratio(a, b):
    r = [row[a] / row[b] for row in rows]
    return f"{statistics.median(r):.3f} ({min(r):.3f}-{max(r):.3f})"
us = [statistics.median(row[i] for row in rows) for i in range(len(names))]
print(f"LC_ALL={locale}: " + ", ".join(f"{n} {u:.1f} us" for n, u in zip(names, us)))
print(f"  install / copy_one_acl {ratio(0, 4)}   install / copy_one {ratio(0, 3)}"
      f"   copy_one_acl / copy_one {ratio(4, 3)}")
print(f"  install -b / install {ratio(1, 0)}   install -o -g / install {ratio(2, 0)}")
PY
  if command -v valgrind >/dev/null; then
    printf '  user-mode instructions of one run:'
    for cmd in "$install_bin -m 644" "$stage_dir/copy_one" "$stage_dir/copy_one_acl"; do
      rm -f out/f1
      # shellcheck disable=SC2086
      n=$(LC_ALL=$locale valgrind --tool=callgrind --callgrind-out-file=/dev/null $cmd f1 out/ 2>&1 |
        awk '/Collected/ { print $NF }')
      printf ' %s %s' "$(basename "${cmd%% *}")" "$n"
    done
    echo
  fi
done
