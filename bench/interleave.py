#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Times commands against each other in the same run, interleaved: every round runs each
command once (each leading a round in turn), with a preparation command before every
timed run and outside the timing. Prints each command's median wall time and, for every
pair of commands, the ratio of the earlier over the later: the ratio of the medians and
the spread of the per-round ratios (minimum, quartiles, maximum).

  interleave.py ROUNDS PREPARE LABELS -- COMMAND [ARG...] [-- COMMAND [ARG...]]...

LABELS names the commands in order, separated by commas.
PREPARE is run by /bin/sh; the commands are started directly (no shell) and must exit
with status 0. A command given as a single word starting with '@' is read from that
file, one argument per line (for argument lists too long to show)."""
import statistics
import subprocess
import sys
import time


def split_commands(words):
    commands, current = [], []
    for w in words:
        if w == "--":
            commands.append(current)
            current = []
        else:
            current.append(w)
    commands.append(current)
    out = []
    for c in commands:
        if len(c) == 1 and c[0].startswith("@"):
            with open(c[0][1:]) as f:
                c = f.read().split("\n")
                c = [a for a in c if a != ""]
        out.append(c)
    return out


def quartiles(values):
    v = sorted(values)
    if len(v) < 4:
        return v[0], statistics.median(v), v[-1]
    q = statistics.quantiles(v, n=4)
    return q[0], q[1], q[2]


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    rounds = int(sys.argv[1])
    prepare = sys.argv[2]
    labels = sys.argv[3].split(",")
    commands = split_commands(sys.argv[5:])
    if len(labels) != len(commands):
        print("interleave.py: one label per command", file=sys.stderr)
        return 2
    times = [[] for _ in commands]
    for r in range(rounds):
        for k in range(len(commands)):
            c = (r + k) % len(commands)
            subprocess.run(["/bin/sh", "-c", prepare], check=True)
            start = time.perf_counter()
            status = subprocess.run(commands[c], stdout=subprocess.DEVNULL).returncode
            times[c].append(time.perf_counter() - start)
            if status != 0:
                print(f"interleave.py: {labels[c]} ({commands[c][0]}) failed with status {status}", file=sys.stderr)
                return 1
    medians = [statistics.median(t) for t in times]
    for label, m in zip(labels, medians):
        print(f"  {label:<12s} median {m * 1e3:9.2f} ms")
    for a in range(len(commands)):
        for b in range(a + 1, len(commands)):
            per_round = [x / y for x, y in zip(times[a], times[b])]
            lo, mid, hi = quartiles(per_round)
            print(f"  ratio {labels[a]} / {labels[b]}: {medians[a] / medians[b]:.3f} (per round: "
                  f"min {min(per_round):.3f}, quartiles {lo:.3f} {mid:.3f} {hi:.3f}, max {max(per_round):.3f}; "
                  f"{rounds} rounds)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
