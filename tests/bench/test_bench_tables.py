"""The launch benchmark's tables from traced runs with known times: the stage breakdown
(bench/launch/breakdown.py) and the stretch-by-stretch comparison of two cases (gap.py)."""
from __future__ import annotations

import pathlib
import subprocess
import sys

from harness import trace_stages

BENCH = pathlib.Path(__file__).resolve().parents[2] / "bench" / "launch"
EPOCH = 1_800_000_000_000_000  # microseconds; any fixed start


def write_run(path: pathlib.Path, rows) -> None:
    """rows: (ms after the launch, who, stage[, detail]); written shuffled, as two programs
    appending to one file interleave their lines."""
    lines = [f"{EPOCH}\t0\tbench\t{trace_stages.LAUNCHER_STARTED}\n"]
    for row in rows:
        ms, who, stage = row[:3]
        detail = f"\t{row[3]}" if len(row) > 3 else ""
        lines.append(f"{EPOCH + int(ms * 1000)}\t7\t{who}\t{stage}{detail}\n")
    path.write_text("".join(reversed(lines)), encoding="utf-8")


def window_run(shift, init_ms):
    """A launch whose program needs init_ms for its dialog initialisation; shift moves the whole
    run so that the runs differ."""
    return [
        (50 + shift, "Corvana", trace_stages.PROCESS_CREATED),
        (80 + shift, "Corvana", trace_stages.APPLICATION_OBJECT_CONSTRUCTED),
        (81 + shift, "Corvana", trace_stages.DIALOG_OBJECT_CONSTRUCTED),
        (90 + shift, "Corvana", trace_stages.DIALOG_INIT_BEGINS),
        (90 + shift + init_ms, "Corvana", trace_stages.DIALOG_INIT_ENDS),
        (93 + shift + init_ms, "X", trace_stages.WINDOW_MAPPED),
        (900 + shift, "Corvana", trace_stages.DIALOG_ENDED),  # closed by the benchmark: not part of the launch
    ]


def run(script: str, *args) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(BENCH / script), *map(str, args)], capture_output=True, text=True)


def table(output: str) -> dict[str, tuple[float, float, float]]:
    """{stretch: (case ms, base ms, extra ms)} from gap.py's output."""
    rows = {}
    for line in output.splitlines()[2:]:
        fields = line.split(None, 3)
        rows[fields[3]] = tuple(float(f) for f in fields[:3])
    return rows


def test_each_stretch_is_the_difference_of_the_medians(tmp_path):
    for i, (shift, init) in enumerate([(0, 10), (5, 12), (40, 30)]):
        write_run(tmp_path / f"scanner-window-{i + 1}.trace", window_run(shift, init))
    for i, shift in enumerate([0, 2, 60]):
        write_run(tmp_path / f"empty-window-{i + 1}.trace", window_run(shift, 0.1))
    result = run("gap.py", "scanner-window", "empty-window", tmp_path)
    assert result.returncode == 0, result.stderr
    rows = table(result.stdout)
    assert rows["dialog initialisation"] == (12.0, 0.1, 11.9)
    assert rows["launcher, until the program's process exists"] == (55.0, 52.0, 3.0)
    assert rows["dialog created from its template"] == (9.0, 9.0, 0.0)
    # The launch ends when the window is mapped; the benchmark closing it later is no part.
    assert "until the dialog has ended" not in rows, f"the closing counted in the launch: {rows}"
    whole = next(k for k in rows if k.startswith("whole launch"))
    assert rows[whole] == (110.0, 95.1, 14.9)
    assert "ratio 1.16" in whole, whole


def test_a_milestone_one_case_lacks_is_merged_into_the_next_stretch(tmp_path):
    def gone_run(init_ms, ended_ms, gone_ms, without=()):
        rows = [
            row
            for row in window_run(0, init_ms)
            if row[2] not in (trace_stages.WINDOW_MAPPED, trace_stages.DIALOG_ENDED, *without)
        ]
        return rows + [(ended_ms, "Corvana", trace_stages.DIALOG_ENDED), (gone_ms, "bench", trace_stages.SCANNER_GONE)]

    write_run(tmp_path / "scanner-gone-1.trace", gone_run(20, 115, 120))
    write_run(tmp_path / "empty-gone-1.trace", gone_run(1, 95, 100, without=(trace_stages.DIALOG_OBJECT_CONSTRUCTED,)))
    rows = table(run("gap.py", "scanner-gone", "empty-gone", tmp_path).stdout)
    assert "application start-up (instance check, common controls, driver)" not in rows, rows
    assert rows["dialog created from its template"] == (10.0, 10.0, 0.0)
    assert rows["until the dialog has ended"] == (5.0, 4.0, 1.0)
    assert rows["until the process is gone"] == (5.0, 5.0, 0.0)


def test_missing_runs_are_an_error(tmp_path):
    write_run(tmp_path / "scanner-window-1.trace", window_run(0, 10))
    result = run("gap.py", "scanner-window", "empty-window", tmp_path)
    assert result.returncode != 0, result.stdout
    assert "no traced runs" in result.stderr


def test_stages_in_time_order_with_steps_and_repeated_stages_numbered(tmp_path):
    rows = window_run(0, 10) + [
        (95, "Corvana", trace_stages.FRAME_DECODED),
        (97, "Corvana", trace_stages.FRAME_DECODED),
    ]
    write_run(tmp_path / "a-1.trace", rows)
    write_run(tmp_path / "a-2.trace", [(ms + 2, *rest) for ms, *rest in rows])
    result = run("breakdown.py", "a", tmp_path / "a-1.trace", tmp_path / "a-2.trace")
    assert result.returncode == 0, result.stderr
    lines = [line.split(None, 3) for line in result.stdout.splitlines()[2:]]
    stages = [line[3] for line in lines]
    assert stages[:6] == [
        trace_stages.LAUNCHER_STARTED,
        trace_stages.PROCESS_CREATED,
        trace_stages.APPLICATION_OBJECT_CONSTRUCTED,
        trace_stages.DIALOG_OBJECT_CONSTRUCTED,
        trace_stages.DIALOG_INIT_BEGINS,
        trace_stages.FRAME_DECODED,
    ]
    assert f"{trace_stages.FRAME_DECODED} #2" in stages, stages
    decoded = next(line for line in lines if line[3].endswith(f"{trace_stages.FRAME_DECODED} #2"))
    assert (float(decoded[0]), float(decoded[1])) == (98.0, 2.0)


def test_a_run_without_its_launch_is_refused(tmp_path):
    (tmp_path / "x.trace").write_text(f"{EPOCH}\t7\tCorvana\t{trace_stages.PROCESS_CREATED}\n", encoding="utf-8")
    result = run("breakdown.py", "x", tmp_path / "x.trace")
    assert result.returncode != 0, result.stdout
    assert "has no launch" in result.stderr
