#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up cost of test: "test -n x" against two C baselines in the same run,
#   empty_main    an empty main (the floor for any dynamically linked program)
#   startup_main  the start-up every program of the package owes: locale, catalogue
#                 binding, an at-exit routine closing the standard streams
# under LC_ALL=C and LC_ALL=C.UTF-8. spawn_loop runs the three round-robin and reports
# medians; the ratios printed are ours over each baseline (goal: at most 1.05 against
# startup_main in both locales).
#   RUNS=3000 TEST_BIN=build/bin/test bench/test_startup.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
test_bin=${TEST_BIN:-$top/build/bin/test}
runs=${RUNS:-3000}
[ -x "$test_bin" ] || { echo "build first: $test_bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for prog in spawn_loop empty_main startup_main; do
  gcc -O2 -Wall -o "$work/$prog" "$here/$prog.c"
done

echo "test start-up: $runs runs each, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d)"
for locale in C C.UTF-8; do
  out=$(LC_ALL=$locale "$work/spawn_loop" "$runs" \
          "$test_bin" -n x -- "$work/startup_main" -- "$work/empty_main")
  read -r ours _ _ <<<"$(sed -n 1p <<<"$out")"
  read -r startup _ _ <<<"$(sed -n 2p <<<"$out")"
  read -r empty _ _ <<<"$(sed -n 3p <<<"$out")"
  awk -v l="$locale" -v o="$ours" -v s="$startup" -v e="$empty" 'BEGIN {
    printf "LC_ALL=%-8s median us: test %.1f, startup_main %.1f, empty_main %.1f; ratio vs startup_main %.3f, vs empty_main %.3f\n",
           l, o, s, e, o / s, o / e }'
done
