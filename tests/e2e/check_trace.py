#!/usr/bin/env python3
"""Checks a start-up trace (trace/StartupTrace.h) against the stages a program must pass, in order.

    check_trace.py TRACE PROGRAM EXPECTED_FILE

EXPECTED_FILE lists the stages, one a line: a stage name, optionally a tab and its detail.
Prints one line per failed check and exits 1 when any failed: the program's lines must be whole
(time, process id, program, stage[, detail]), come from one process, carry exactly the expected
stages in that order, and have times that never go back ("process created" is the system's
time of the process's creation, before everything else).
"""
import sys


def main():
    trace_path, program, expected_path = sys.argv[1:4]
    with open(expected_path, encoding="utf-8") as f:
        expected = [tuple(line.rstrip("\n").split("\t", 1)) if "\t" in line else (line.rstrip("\n"), "")
                    for line in f if line.strip()]
    problems = []
    lines = []
    with open(trace_path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            fields = raw.rstrip("\n").split("\t")
            if len(fields) not in (4, 5) or not fields[0].isdigit() or not fields[1].isdigit():
                problems.append(f"line {number} is not a trace line: {raw!r}")
                continue
            if fields[2] == program:
                lines.append((int(fields[0]), fields[1], fields[3], fields[4] if len(fields) == 5 else ""))
    if len({pid for _, pid, _, _ in lines}) > 1:
        problems.append(f"{program}: lines of more than one process")
    got = [(stage, detail) for _, _, stage, detail in lines]
    # Only the presence of the working set's figure is fixed, not the figure.
    got = [(s, "BYTES" if s == "peak working set" and d.isdigit() and int(d) > 0 else d) for s, d in got]
    if got != expected:
        problems.append(f"{program}: stages differ from the expected ones:\n  got      {got}\n  expected {expected}")
    times = [t for t, _, _, _ in lines]
    if any(later < earlier for earlier, later in zip(times, times[1:])):
        problems.append(f"{program}: times go back: {times}")
    for p in problems:
        print(p)
    sys.exit(1 if problems else 0)


main()
