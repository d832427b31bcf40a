#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of test: "test -n x" against C baselines in the same run,
#   empty_main    an empty main (the floor for any dynamically linked program)
#   startup_main  the start-up every program of the package owes: locale, catalogue
#                 binding, an at-exit routine closing the standard streams
# under LC_ALL=C, C.UTF-8, en_US.UTF-8 and de_DE.UTF-8; also "[ -n x ]" when the build
# has the bracket program, and test built with -DBASALT_STATIC_TEST=ON when that tree
# exists. spawn_loop runs all commands round-robin and reports medians; this repeats
# that REPEATS times and prints, per command, the median over the repeats of the ratio
# ours / empty_main with its minimum and maximum (goals: at most 1.03 for the dynamic
# programs, at most 0.85 for the static one). Every program, ours and the baselines, runs
# from a fresh copy in one directory (bench/stage.bash says why); DROP_CACHES=1 (root)
# also drops the page cache before the runs. BASE_TEST_BIN and BASE_STATIC_TEST_BIN add
# the same rows for another build (an earlier commit's, say), timed in the same run.
#   RUNS=1000 REPEATS=7 TEST_BIN=build/bin/test STATIC_TEST_BIN=build-static/bin/test bench/test_startup.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
test_bin=${TEST_BIN:-$top/build/bin/test}
static_bin=${STATIC_TEST_BIN:-$top/build-static/bin/test}
bracket_bin=$(dirname "$test_bin")/[
runs=${RUNS:-1000}
repeats=${REPEATS:-7}
[ -x "$test_bin" ] || { echo "build first: $test_bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=stage.bash
. "$here/stage.bash"
stage_dir=$work/bin
for prog in spawn_loop empty_main startup_main; do
  gcc -O2 -Wall -o "$work/$prog" "$here/$prog.c"
done

names=("test -n x")
commands=("$(stage test "$test_bin")" -n x)
if [ -x "$bracket_bin" ]; then
  names+=("[ -n x ]")
  commands+=(-- "$(stage "[" "$bracket_bin")" -n x "]")
else
  echo "($bracket_bin not built: the bracket row is left out)"
fi
if [ -x "$static_bin" ] && ldd "$static_bin" 2>&1 | grep -q "statically linked"; then
  names+=("static test -n x" "empty_static")
  # The floor of the static row: the empty program, linked static-pie the same way.
  gcc -O2 -Wall -static-pie -o "$work/empty_static" "$here/empty_main.c"
  commands+=(-- "$(stage static_test "$static_bin")" -n x -- "$(stage empty_static "$work/empty_static")")
else
  echo "($static_bin is not a static build: configure one with -DBASALT_STATIC_TEST=ON for that row)"
fi
if [ -n "${BASE_TEST_BIN:-}" ]; then
  names+=("base test -n x")
  commands+=(-- "$(stage base_test "$BASE_TEST_BIN")" -n x)
fi
if [ -n "${BASE_STATIC_TEST_BIN:-}" ]; then
  names+=("base static -n x")
  commands+=(-- "$(stage base_static_test "$BASE_STATIC_TEST_BIN")" -n x)
fi
names+=("startup_main" "empty_main")
commands+=(-- "$(stage startup_main "$work/startup_main")" -- "$(stage empty_main "$work/empty_main")")
settle_stage

echo "test start-up: $repeats x $runs runs each, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d)"
for locale in C C.UTF-8 en_US.UTF-8 de_DE.UTF-8; do
  : >"$work/medians"
  for _ in $(seq "$repeats"); do
    LC_ALL=$locale "$work/spawn_loop" "$runs" "${commands[@]}" | awk '{ printf "%s ", $1 } END { print "" }' >>"$work/medians"
  done
  python3 - "$locale" "$work/medians" "${names[@]}" <<'PY'
import statistics, sys
locale, path, names = sys.argv[1], sys.argv[2], sys.argv[3:]
rows = [[float(x) for x in line.split()] for line in open(path) if line.strip()]
empty = len(names) - 1
print(f"LC_ALL={locale}")
for i, name in enumerate(names[:-1]):
    ratios = [r[i] / r[empty] for r in rows]
    us = statistics.median(r[i] for r in rows)
    print(f"  {name:<18s} {us:8.1f} us  ratio vs empty_main {statistics.median(ratios):.3f} "
          f"(min {min(ratios):.3f}, max {max(ratios):.3f})")
print(f"  {'empty_main':<18s} {statistics.median(r[empty] for r in rows):8.1f} us")
PY
done
