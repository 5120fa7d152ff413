#!/usr/bin/env python3
"""The launch benchmark's tables from traced runs with known times: the stage breakdown
(breakdown.py) and the stretch-by-stretch comparison of two cases (gap.py).

    bench_tables_test.py BENCH_LAUNCH_DIR
"""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BENCH = Path(sys.argv.pop(1))
EPOCH = 1_800_000_000_000_000  # microseconds; any fixed start


def write_run(path, rows):
    """rows: (ms after the launch, who, stage[, detail]); written shuffled, as two programs
    appending to one file interleave their lines."""
    lines = [f"{EPOCH}\t0\tbench\tlauncher started\n"]
    for row in rows:
        ms, who, stage = row[:3]
        detail = f"\t{row[3]}" if len(row) > 3 else ""
        lines.append(f"{EPOCH + int(ms * 1000)}\t7\t{who}\t{stage}{detail}\n")
    path.write_text("".join(reversed(lines)), encoding="utf-8")


def window_run(shift, init_ms):
    """A launch whose program needs init_ms for its dialog initialisation; shift moves the whole
    run so that the runs differ."""
    return [
        (50 + shift, "Corvana", "process created"),
        (80 + shift, "Corvana", "application object constructed"),
        (81 + shift, "Corvana", "dialog object constructed"),
        (90 + shift, "Corvana", "dialog init begins"),
        (90 + shift + init_ms, "Corvana", "dialog init ends"),
        (93 + shift + init_ms, "X", "window mapped"),
        (900 + shift, "Corvana", "dialog ended"),  # closed by the benchmark: not part of the launch
    ]


def run(script, *args):
    return subprocess.run([sys.executable, str(BENCH / script), *map(str, args)], capture_output=True, text=True)


def table(output):
    """{stretch: (case ms, base ms, extra ms)} from gap.py's output."""
    rows = {}
    for line in output.splitlines()[2:]:
        fields = line.split(None, 3)
        rows[fields[3]] = tuple(float(f) for f in fields[:3])
    return rows


class GapTable(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())

    def test_each_stretch_is_the_difference_of_the_medians(self):
        for i, (shift, init) in enumerate([(0, 10), (5, 12), (40, 30)]):
            write_run(self.folder / f"scanner-window-{i + 1}.trace", window_run(shift, init))
        for i, shift in enumerate([0, 2, 60]):
            write_run(self.folder / f"empty-window-{i + 1}.trace", window_run(shift, 0.1))
        result = run("gap.py", "scanner-window", "empty-window", self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = table(result.stdout)
        self.assertEqual(rows["dialog initialisation"], (12.0, 0.1, 11.9))
        self.assertEqual(rows["launcher, until the program's process exists"], (55.0, 52.0, 3.0))
        self.assertEqual(rows["dialog created from its template"], (9.0, 9.0, 0.0))
        # The launch ends when the window is mapped; the benchmark closing it later is no part.
        self.assertNotIn("until the dialog has ended", rows)
        whole = next(k for k in rows if k.startswith("whole launch"))
        self.assertEqual(rows[whole], (110.0, 95.1, 14.9))
        self.assertIn("ratio 1.16", whole)

    def test_a_milestone_one_case_lacks_is_merged_into_the_next_stretch(self):
        def gone_run(init_ms, ended_ms, gone_ms, without=()):
            rows = [row for row in window_run(0, init_ms) if row[2] not in ("window mapped", "dialog ended", *without)]
            return rows + [(ended_ms, "Corvana", "dialog ended"), (gone_ms, "bench", "scanner gone")]

        write_run(self.folder / "scanner-gone-1.trace", gone_run(20, 115, 120))
        write_run(self.folder / "empty-gone-1.trace", gone_run(1, 95, 100, without=("dialog object constructed",)))
        rows = table(run("gap.py", "scanner-gone", "empty-gone", self.folder).stdout)
        self.assertNotIn("application start-up (instance check, common controls, driver)", rows)
        self.assertEqual(rows["dialog created from its template"], (10.0, 10.0, 0.0))
        self.assertEqual(rows["until the dialog has ended"], (5.0, 4.0, 1.0))
        self.assertEqual(rows["until the process is gone"], (5.0, 5.0, 0.0))

    def test_missing_runs_are_an_error(self):
        write_run(self.folder / "scanner-window-1.trace", window_run(0, 10))
        result = run("gap.py", "scanner-window", "empty-window", self.folder)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no traced runs", result.stderr)


class Breakdown(unittest.TestCase):
    def test_stages_in_time_order_with_steps_and_repeated_stages_numbered(self):
        folder = Path(tempfile.mkdtemp())
        rows = window_run(0, 10) + [(95, "Corvana", "frame decoded"), (97, "Corvana", "frame decoded")]
        write_run(folder / "a-1.trace", rows)
        write_run(folder / "a-2.trace", [(ms + 2, *rest) for ms, *rest in rows])
        result = run("breakdown.py", "a", folder / "a-1.trace", folder / "a-2.trace")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [line.split(None, 3) for line in result.stdout.splitlines()[2:]]
        stages = [line[3] for line in lines]
        self.assertEqual(stages[:6], ["launcher started", "process created", "application object constructed",
                                      "dialog object constructed", "dialog init begins", "frame decoded"])
        self.assertIn("frame decoded #2", stages)
        decoded = next(line for line in lines if line[3].endswith("frame decoded #2"))
        self.assertEqual((float(decoded[0]), float(decoded[1])), (98.0, 2.0))

    def test_a_run_without_its_launch_is_refused(self):
        folder = Path(tempfile.mkdtemp())
        (folder / "x.trace").write_text(f"{EPOCH}\t7\tCorvana\tprocess created\n", encoding="utf-8")
        result = run("breakdown.py", "x", folder / "x.trace")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("has no launch", result.stderr)


if __name__ == "__main__":
    unittest.main()
