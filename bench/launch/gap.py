#!/usr/bin/env python3
"""Prints where one benchmark case spends more time than another, stretch by stretch.

    gap.py CASE BASE TRACE_DIR

Reads TRACE_DIR/CASE-*.trace and TRACE_DIR/BASE-*.trace (the traced runs of launch_bench.py).
A stretch runs from one milestone to the next; the milestones are the stages that every run of
both cases passes (the launch, the program's process, its application object, the dialog's
creation and initialisation, the window's mapping or the program's end). For each stretch the
table shows the median duration over the runs of each case and the difference of the medians;
the last line compares the whole launch (until the window is mapped, when it is).
"""
import statistics
import sys
from pathlib import Path

from breakdown import read_run, trace_stages  # the stage names (tests/harness/trace_stages.py)

# (who, stage), in the order a launch passes them; "Corvana" is the started program, whichever
# build it is. Stretches between milestones a case lacks are merged with the next one.
MILESTONES = [
    ("bench", trace_stages.LAUNCHER_STARTED, "launch"),
    ("Corvana", trace_stages.PROCESS_CREATED, "launcher, until the program's process exists"),
    ("Corvana", trace_stages.APPLICATION_OBJECT_CONSTRUCTED, "process start: loader, imports, static objects"),
    (
        "Corvana",
        trace_stages.DIALOG_OBJECT_CONSTRUCTED,
        "application start-up (instance check, common controls, driver)",
    ),
    ("Corvana", trace_stages.DIALOG_INIT_BEGINS, "dialog created from its template"),
    ("Corvana", trace_stages.DIALOG_INIT_ENDS, "dialog initialisation"),
    ("X", trace_stages.WINDOW_MAPPED, "until the window is mapped"),
    ("Corvana", trace_stages.DIALOG_ENDED, "until the dialog has ended"),
    ("bench", trace_stages.SCANNER_GONE, "until the process is gone"),
]


def milestone_times(path):
    stages, _ = read_run(path)
    times = {}
    for (who, stage, _detail, occurrence), ms in stages.items():
        if occurrence == 0:
            times[(who, stage)] = ms
    return times


def main():
    case, base, folder = sys.argv[1], sys.argv[2], Path(sys.argv[3])
    runs = {name: [milestone_times(p) for p in sorted(folder.glob(f"{name}-*.trace"))] for name in (case, base)}
    if not runs[case] or not runs[base]:
        sys.exit(f"gap: no traced runs of {case} or {base} in {folder}")
    present = [m for m in MILESTONES if all((m[0], m[1]) in run for name in runs for run in runs[name])]
    # A launch that shows the window ends there; what comes after is the benchmark closing it.
    mapped = [i for i, m in enumerate(present) if m[1] == trace_stages.WINDOW_MAPPED]
    if mapped:
        present = present[: mapped[0] + 1]
    print(f"{case} (case) against {base} (base): median ms over {len(runs[case])} and {len(runs[base])} traced runs")
    print(f"  {'case':>8} {'base':>8} {'extra':>7}  stretch")
    for before, after in zip(present, present[1:]):
        medians = [statistics.median(run[after[:2]] - run[before[:2]] for run in runs[name]) for name in (case, base)]
        print(f"  {medians[0]:8.1f} {medians[1]:8.1f} {medians[0] - medians[1]:7.1f}  {after[2]}")
    last = present[-1][:2]
    totals = [statistics.median(run[last] for run in runs[name]) for name in (case, base)]
    difference, ratio = totals[0] - totals[1], totals[0] / totals[1]
    print(f"  {totals[0]:8.1f} {totals[1]:8.1f} {difference:7.1f}  whole launch, ratio {ratio:.2f}")


if __name__ == "__main__":
    main()
