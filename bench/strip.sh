#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The cost of install -s, one process per file (as make runs it), against a baseline
# install built from another commit (by default 6b77f66, before the strip program got a
# private copy), both timed in the same spawn_loop run:
#   1. install -s prog out/   with the system strip, prog a real program of about 1 MiB
#                             (code, data, symbols and debugging information)
#   2. the same with TMPDIR on another file system than out/ (ELSEWHERE, by default
#                             /dev/shm; skipped when it is out/'s own), so that the strip
#                             program gets a private copy, not a link
#   3. install -m 644 prog out/  the same file without -s: the rows that must not change
# Goal: rows 1 and 2 within 1.10 of the baseline. Every timed program runs from a fresh
# copy in one directory (bench/stage.bash); DROP_CACHES=1 (root) also drops the page cache.
#   RUNS=200 REPEATS=7 BASELINE_COMMIT=6b77f66 INSTALL_BIN=build/bin/install bench/strip.sh
#   BASELINE_INSTALL=path/to/install bench/strip.sh     (an already built baseline)
#   TMPDIR=/dev/shm ELSEWHERE=/var/tmp bench/strip.sh  (out/ on tmpfs, the copy on disk)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
install_bin=${INSTALL_BIN:-$top/build/bin/install}
runs=${RUNS:-200}
repeats=${REPEATS:-7}
commit=${BASELINE_COMMIT:-6b77f66}
[ -x "$install_bin" ] || { echo "build first: $install_bin missing" >&2; exit 1; }
command -v strip >/dev/null || { echo "strip.sh needs the system strip (binutils)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=stage.bash
. "$here/stage.bash"
stage_dir=$work/bin
gcc -O2 -Wall -o "$work/spawn_loop" "$here/spawn_loop.c"

baseline=${BASELINE_INSTALL:-}
if [ -z "$baseline" ]; then
  echo "building the baseline install of $commit..."
  mkdir "$work/base"
  git -C "$top" archive "$commit" | tar -x -C "$work/base"
  cmake -S "$work/base" -B "$work/base/build" -G Ninja -DBASALT_TESTS=OFF >/dev/null
  ninja -C "$work/base/build" install_program >/dev/null
  baseline=$work/base/build/bin/install
fi
install_bin=$(stage install "$install_bin")
baseline=$(stage baseline "$baseline")

# A real program of about 1 MiB: 4,000 functions and a table of initialised data, built
# with debugging information, so that strip has symbols and sections to take away.
{
  echo '#include <stdio.h>'
  for i in $(seq 1 4000); do echo "int f$i(int x) { return x * $i + $((i % 7)); }"; done
  echo 'static const int table[65536] = {1, 2, 3};'
  echo 'int main(int argc, char **argv) { (void)argv; int s = table[argc];'
  for i in $(seq 1 4000 | awk 'NR % 400 == 1'); do echo "  s += f$i(argc);"; done
  echo '  printf("%d\n", s); return 0; }'
} >"$work/prog.c"
gcc -O0 -g -o "$work/prog" "$work/prog.c"
settle_stage

cd "$work"
mkdir out
echo "install -s, one process per file: $(stat -c %s prog) bytes, $repeats x $runs runs each, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d)"
"$install_bin" -s prog out/ && echo "  stripped to $(stat -c %s out/prog) bytes, and it runs: $(out/prog)"
rm -f out/prog

measure() { # title install-args...
  local title=$1
  shift
  : >"$work/medians"
  for _ in $(seq "$repeats"); do
    "$work/spawn_loop" -u "$work/out/prog" "$runs" "$install_bin" "$@" prog out/ -- "$baseline" "$@" prog out/ |
      awk '{ printf "%s ", $1 } END { print "" }' >>"$work/medians"
  done
  python3 - "$work/medians" "$title" <<'PY'
import statistics, sys
rows = [[float(x) for x in line.split()] for line in open(sys.argv[1]) if line.strip()]
ratios = [r[0] / r[1] for r in rows]
print(f"  {sys.argv[2]}: ours {statistics.median(r[0] for r in rows):.1f} us, baseline "
      f"{statistics.median(r[1] for r in rows):.1f} us: ratio {statistics.median(ratios):.3f} "
      f"(min {min(ratios):.3f}, max {max(ratios):.3f}; {len(rows)} repeats)")
PY
}
measure "install -s prog out/" -s
elsewhere=${ELSEWHERE:-/dev/shm}
if [ -d "$elsewhere" ] && [ -w "$elsewhere" ] && [ "$(stat -c %d "$elsewhere")" != "$(stat -c %d "$work")" ]; then
  TMPDIR=$elsewhere measure "install -s prog out/, TMPDIR=$elsewhere (a private copy)" -s
fi
measure "install -m 644 prog out/" -m 644
