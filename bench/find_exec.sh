#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# test as scripts run it: "find DIR -type f -exec test -f {} \;" over 10,000 files, one
# process per file, against the same find running an empty C program (empty_main.c), in
# the same run, interleaved round by round; also the static build when it exists.
# Goal: at most 1.03 (the static build: below 1).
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
gcc -O2 -Wall -o "$work/empty_main" "$here/empty_main.c"
mkdir "$work/tree"
(cd "$work/tree" && seq 1 "$files" | sed 's/^/f/' | xargs touch)

labels=test
cmds=(/usr/bin/find "$work/tree" -type f -exec "$test_bin" -f {} ";")
if [ -x "$static_bin" ] && ldd "$static_bin" 2>&1 | grep -q "statically linked"; then
  labels+=,static_test
  cmds+=(-- /usr/bin/find "$work/tree" -type f -exec "$static_bin" -f {} ";")
fi
labels+=,empty_main
cmds+=(-- /usr/bin/find "$work/tree" -type f -exec "$work/empty_main" {} ";")
echo "find -exec over $files files: $rounds rounds, $(nproc) cores, kernel $(uname -r), $(date -u +%Y-%m-%d)"
python3 "$here/interleave.py" "$rounds" "true" "$labels" -- "${cmds[@]}"
