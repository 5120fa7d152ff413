"""Checks a start-up trace (trace/StartupTrace.h) against the stages a program must pass, in order.

    problems(trace_path, program, expected)   -> one text per failed check

`expected` lists the stages as (stage, detail) pairs, detail "" when there is none. The program's
lines must be whole (time, process id, program, stage[, detail]), come from one process, carry
exactly the expected stages in that order, and have times that never go back ("process created"
is the system's time of the process's creation, before everything else). The playback thread's
"frame shown" lines come at the animation's own pace, beside the start-up's: they are left out.
"""
from harness import trace_stages as trace_stage


PLAYBACK = {trace_stage.FRAME_SHOWN}


def read_trace(trace_path):
    """The trace's lines as (time, process id, program, stage, detail), and the malformed ones."""
    lines, malformed = [], []
    with open(trace_path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            fields = raw.rstrip("\n").split("\t")
            if len(fields) not in (4, 5) or not fields[0].isdigit() or not fields[1].isdigit():
                malformed.append(f"line {number} is not a trace line: {raw!r}")
                continue
            lines.append((int(fields[0]), fields[1], fields[2], fields[3], fields[4] if len(fields) == 5 else ""))
    return lines, malformed


def problems(trace_path, program, expected):
    lines, found = read_trace(trace_path)
    lines = [
        (t, pid, stage, detail) for t, pid, name, stage, detail in lines if name == program and stage not in PLAYBACK
    ]
    if len({pid for _, pid, _, _ in lines}) > 1:
        found.append(f"{program}: lines of more than one process")
    got = [(stage, detail) for _, _, stage, detail in lines]
    # Only the presence of the working set's figure is fixed, not the figure.
    got = [(s, "BYTES" if s == trace_stage.PEAK_WORKING_SET and d.isdigit() and int(d) > 0 else d) for s, d in got]
    if got != list(expected):
        found.append(f"{program}: stages differ from the expected ones:\n  got      {got}\n  expected {list(expected)}")
    times = [t for t, _, _, _ in lines]
    if any(later < earlier for earlier, later in zip(times, times[1:])):
        found.append(f"{program}: times go back: {times}")
    return found
