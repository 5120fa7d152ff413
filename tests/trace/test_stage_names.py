"""The trace's table of stage names (tests/harness/trace_stages.py) against the programs' sources:
every name a program writes is in the table and every name of the table is written somewhere, so
a stage renamed in the code cannot leave the tests and the benchmark waiting for the old name."""
from __future__ import annotations

import re

from harness import trace_stages
from harness.places import ROOT

# The folders whose code writes the trace: the programs, their libraries and the benchmark's.
SOURCES = ["classlib", "controls", "driver", "launcher", "scanner", "trace", "bench/launch"]
# trace::Mark("stage"...), trace::MarkOnce("stage"), and the trace's own Write(time, "stage", ...).
CALL = re.compile(r"\b(?:trace::Mark|trace::MarkOnce|Write)\(([^;]*)\);")
LITERAL_OR_COMMA = re.compile(r'"((?:[^"\\]|\\.)*)"|(,)')


def first_argument_literals(arguments: str, skip: int) -> list[str]:
    """The string literals of the argument after `skip` others (both of a `cond ? "a" : "b"`)."""
    found, commas = [], 0
    for literal, comma in LITERAL_OR_COMMA.findall(arguments):
        if comma:
            commas += 1
            if commas > skip:
                break
        elif commas == skip:
            found.append(literal)
    return found


def written_stages() -> dict[str, list[str]]:
    """Each stage name the sources write, with the files that write it."""
    stages: dict[str, list[str]] = {}
    for folder in SOURCES:
        for source in sorted((ROOT / folder).rglob("*.cpp")):
            for call in CALL.finditer(source.read_text(encoding="utf-8")):
                skip = 1 if call.group(0).startswith("Write(") else 0
                for stage in first_argument_literals(call.group(1), skip):
                    stages.setdefault(stage, []).append(str(source.relative_to(ROOT)))
    return stages


def test_the_reading_of_the_sources():
    assert first_argument_literals('ownName ? "a b" : "c, d"', 0) == ["a b", "c, d"]
    assert first_argument_literals('"outline built", "1"', 0) == ["outline built"]
    assert first_argument_literals('UnixMicros(created), "process created", nullptr', 1) == ["process created"]


def test_every_stage_written_is_in_the_table_and_every_one_of_the_table_is_written():
    written = written_stages()
    assert sorted(written.keys() - trace_stages.PROGRAM_STAGES) == [], "written, but not in the table"
    assert sorted(trace_stages.PROGRAM_STAGES - written.keys()) == [], "in the table, but written nowhere"
