# SPDX-License-Identifier: MIT
# Sourced by the benchmark scripts (not run on its own, hence not *.sh).
#
# Identical bytes do not start equally fast: how an executable's file came into the page
# cache changes what exec and its page faults cost. On the benchmark machine one and the
# same static test binary started in 839 us as the build left it, in 716 us as a fresh
# copy and in 805 us once the cache was dropped and it was read back from disk, while the
# empty program it was measured against sat in yet another state. A ratio between two
# programs must not measure the history of their files, so every script stages each
# program it times, ours and the baselines alike, by writing a fresh copy of it into one
# directory the same way, and runs the copies.
#
#   stage_dir=$work/bin          (once, before the first stage call)
#   path=$(stage NAME FILE)      copies FILE to $stage_dir/NAME, prints the new path
#   settle_stage                 with DROP_CACHES=1 (root): writes everything back and drops
#                                the page cache, so that every staged program is read from
#                                disk alike on its first run

stage() {
  local name=$1 file=$2
  mkdir -p "$stage_dir"
  cat "$file" >"$stage_dir/$name"
  chmod 755 "$stage_dir/$name"
  printf '%s\n' "$stage_dir/$name"
}

settle_stage() {
  sync
  if [ "${DROP_CACHES:-0}" = 1 ]; then
    echo 3 >/proc/sys/vm/drop_caches
  fi
}
