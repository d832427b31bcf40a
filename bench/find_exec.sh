#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test as scripts run it: "find DIR -type f -exec test -f {} \;" over 10,000 files, one
# process per file, against the same find running an empty C program (empty_main.c), in
# the same run, interleaved round by round; also the static build when it exists, and the
# floor: test_f_calls.c, a C program making exactly the calls test -f makes (a stat of the
# operand, then closing standard output and error). Goal: at most 1.03 (the static build:
# below 1). Every program runs from a fresh copy in one directory (bench/stage.bash says
# why); DROP_CACHES=1 (root) also drops the page cache before the rounds.
#   ROUNDS=7 FILES=10000 TEST_BIN=build/bin/test STATIC_TEST_BIN=build-static/bin/test bench/find_exec.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
test_bin=${TEST_BIN:-$top/build/bin/test}
static_bin=${STATIC_TEST_BIN:-$top/build-static/bin/test}
rounds=${ROUNDS:-7}
files=${FILES:-10000}
[ -x "$test_bin" ] || { echo "build first: $test_bin missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=stage.bash
. "$here/stage.bash"
stage_dir=$work/bin
for prog in empty_main test_f_calls; do
  gcc -O2 -Wall -o "$work/$prog" "$here/$prog.c"
done
mkdir "$work/tree"
(cd "$work/tree" && seq 1 "$files" | sed 's/^/f/' | xargs touch)

labels=test
cmds=(/usr/bin/find "$work/tree" -type f -exec "$(stage test "$test_bin")" -f {} ";")
if [ -x "$static_bin" ] && ldd "$static_bin" 2>&1 | grep -q "statically linked"; then
  labels+=,static_test
  cmds+=(-- /usr/bin/find "$work/tree" -type f -exec "$(stage static_test "$static_bin")" -f {} ";")
fi
labels+=,test_f_calls,empty_main
cmds+=(-- /usr/bin/find "$work/tree" -type f -exec "$(stage test_f_calls "$work/test_f_calls")" -f {} ";")
cmds+=(-- /usr/bin/find "$work/tree" -type f -exec "$(stage empty_main "$work/empty_main")" {} ";")
settle_stage
echo "find -exec over $files files: $rounds rounds, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d)"
python3 "$here/interleave.py" "$rounds" "true" "$labels" -- "${cmds[@]}"
