#!/usr/bin/env python3
"""Prints where the start-up time goes, from traced runs of one benchmark case.

    breakdown.py TITLE TRACE_FILE...

Each file holds the lines of one run: the programs' start-up trace (trace/StartupTrace.h) and
the events the benchmark saw from outside, in the same format (time in microseconds since the
epoch, process id, who, stage, optional detail). Times are taken from the run's "launcher
started" line. A stage is the same stage in every run when its program, name, detail and
occurrence match; the table shows its median time over the runs, the median step from the row
before, and the peak working set of each program.
"""
import statistics
import sys
from collections import defaultdict
from pathlib import Path

# The stage names, written once for the trace's tests and this benchmark (tests/harness).
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests"))
from harness import trace_stages  # noqa: E402


def read_run(path):
    lines = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for raw in f:
            fields = raw.rstrip("\r\n").split("\t")
            if len(fields) >= 4 and fields[0].isdigit():
                lines.append((int(fields[0]), fields[1], fields[2], fields[3], fields[4] if len(fields) > 4 else ""))
    lines.sort(key=lambda line: line[0])
    start = next((t for t, _, who, name, _ in lines if who == "bench" and name == trace_stages.LAUNCHER_STARTED), None)
    if start is None:
        sys.exit(f"breakdown: {path} has no launch")
    seen = defaultdict(int)
    stages = {}
    memory = {}
    for t, _, who, name, detail in lines:
        if name == trace_stages.PEAK_WORKING_SET:
            memory[who] = int(detail)
            continue
        key = (who, name, detail)
        stages[key + (seen[key],)] = (t - start) / 1000.0
        seen[key] += 1
    return stages, memory


def main():
    title, paths = sys.argv[1], sys.argv[2:]
    runs = [read_run(p) for p in paths]
    offsets = defaultdict(list)
    memory = defaultdict(list)
    for stages, mem in runs:
        for key, ms in stages.items():
            offsets[key].append(ms)
        for who, size in mem.items():
            memory[who].append(size)
    rows = sorted(((statistics.median(v), k, len(v)) for k, v in offsets.items()), key=lambda r: r[0])
    print(f"{title} (median of {len(runs)} traced runs; ms from the launcher's start)")
    print(f"  {'at ms':>8} {'step':>7}  {'program':<10} stage")
    previous = 0.0
    for at, (who, stage, detail, occurrence), count in rows:
        name = stage + (f" {detail}" if detail else "") + (f" #{occurrence + 1}" if occurrence else "")
        partial = "" if count == len(runs) else f"  (in {count} of {len(runs)} runs)"
        print(f"  {at:8.1f} {at - previous:7.1f}  {who:<10} {name}{partial}")
        previous = at
    for who, sizes in sorted(memory.items()):
        print(f"  peak working set of {who}: {statistics.median(sizes) / 1048576:.1f} MiB")


if __name__ == "__main__":
    main()
