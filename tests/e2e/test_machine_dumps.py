"""Machines given as lspci dumps. The main job (tools/run_scanner.py, what `./dev run` runs) with
its default machine and with a machine that needs no check: its report, its screenshot, and no
process left behind. Whole-machine `lspci -vvv -xxxx` dumps made from real chipset bytes, checked
against oracle.py, which works the result out from the dump's bytes. Malformed dumps: refused with
the line at fault, nothing started."""
import shutil
import subprocess

import pytest

from packaging import identity
from harness import pixels
from harness.places import PROFILES, ROOT
from harness.scanner import exited
from harness.expected import MOVE
from harness.waiting import wait_until
import make_lspci_xxxx
import oracle

GOOD = PROFILES / "affected-disk-port3.txt"


def run_job(windows, *args):
    """The main job as `./dev run` runs it, in this test's Windows configuration."""
    return subprocess.run(
        ["python3", str(ROOT / "tools" / "run_scanner.py"), *map(str, args)],
        env=windows.env(),
        capture_output=True,
        text=True,
        timeout=300,
    )


def report_lines(output: str) -> list[str]:
    return [line for line in output.splitlines() if line.startswith("  ")]


def test_main_job_default_machine(windows, work, desktop):
    shot = work / "run.png"
    job = run_job(windows, "--report", "--screenshot", shot)
    assert job.returncode == 0, f"the main job failed: {job.stdout}{job.stderr}"
    assert report_lines(job.stdout) == [
        "  window stayed open: yes",
        f"  verdict: {MOVE}",
        "  port pictures shown: 3",
        '  autostart value "Corvana": present',
    ]
    # The whole screen, with the window on it: the red verdict text is there (the key colour of the
    # skin itself is cut out of the window).
    size = subprocess.run(["identify", "-format", "%w %h", shot], capture_output=True, text=True).stdout
    histogram = subprocess.run(
        ["convert", shot, "-format", "%c", "histogram:info:-"], capture_output=True, text=True
    ).stdout
    red = sum(int(line.split(":")[0]) for line in histogram.splitlines() if "#FF0000 " in line)
    assert size == "1280 1024" and red >= 200, f"a screenshot of the screen with the window ({red} red pixels)"
    assert not desktop.scanner_running(), "the main job ends the scanner"
    assert not desktop.launcher_running(), "no launcher left"


def test_main_job_machine_that_needs_no_check(windows, desktop):
    job = run_job(windows, "--machine", PROFILES / "other-chipset.txt", "--report")
    assert job.returncode == 0, f"the main job failed: {job.stdout}{job.stderr}"
    assert report_lines(job.stdout) == ["  window stayed open: no", '  autostart value "Corvana": removed']
    assert not desktop.scanner_running(), "nothing left running"


# name, corpus dump, revision given to the chipset (None: as found)
DUMPS = [("h61-b-revision-04", "h61-desktop-b.txt", "04"), ("h61-a-as-found", "h61-desktop-a.txt", None)]


@pytest.mark.parametrize("name, source, revision", DUMPS, ids=[d[0] for d in DUMPS])
def test_whole_machine_lspci_xxxx_dump(
    name, source, revision, corpus, work, installation, elsewhere, desktop, machine, run_key
):
    dump = work / f"{name}.txt"
    make_lspci_xxxx.main([str(corpus / "pci" / source), str(dump)] + (["--revision", revision] if revision else []))
    expected = oracle.expect(oracle.read_dump(dump))
    print(f"oracle: {expected}")
    machine(dump)
    run_key.set_up(installation / identity.LAUNCHER_PROGRAM)
    launcher = desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
    assert exited(launcher), "the launcher has ended"
    if expected is None:
        assert wait_until(15, lambda: not desktop.scanner_running()), "the scanner ends by itself"
        assert desktop.x_windows("^Corvana$") == [], "no window"
        assert not run_key.autostart_present(), "the autostart value is deleted"
        return
    pictures, verdict, colour = expected
    window = desktop.expect_window(name)
    assert window.verdict == verdict
    cx, cy, cw, ch = window.client
    seen = pixels.examine(desktop.screenshot(name), cx, cy, cw, ch, desktop.children())
    assert seen.shown_ports() == pictures, f"device pictures on the screen: {seen.ports}"
    if colour == "red":
        assert seen.red >= 200 and seen.black == 0, f"verdict not red ({seen.red} red, {seen.black} black)"
    else:
        assert seen.black >= 200 and seen.red == 0, f"verdict not black ({seen.red} red, {seen.black} black)"
    assert seen.animation == ("changed" if colour == "red" else "skin"), "the warning animation"
    assert run_key.autostart_present(), "the autostart value stays"


def malformed(name: str) -> tuple[str, int]:
    """A dump with one fault, and the line the error must name."""
    lines = GOOD.read_text().splitlines(keepends=True)
    if name == "short-row":  # a byte missing from a row
        assert lines[29].endswith(" 00\n")
        return "".join(lines[:29] + [lines[29][:-4] + "\n"] + lines[30:]), 30
    if name == "not-hex":  # a byte that is not hex
        assert lines[9].startswith("50: 00")
        return "".join(lines[:9] + ["50: zz" + lines[9][6:]] + lines[10:]), 10
    if name == "row-first":  # a row before any title
        return "".join(lines[4:]), 1
    assert name == "twice"  # a function twice
    return "".join(lines + ["\n"] + lines[3:21]), len(lines) + 2


MALFORMED_FROM_CORPUS = [("6series-smbus-register-table.txt", 4), ("z68-hwinfo-raw-64b.txt", 4)]


def check_refused(windows, build_dir, desktop, file, line):
    staged = build_dir / "run" / windows.config  # the job's folder in this configuration
    shutil.rmtree(staged, ignore_errors=True)
    job = run_job(windows, "--machine", file, "--report")
    output = job.stdout + job.stderr
    assert job.returncode == 2, f"refused: {output}"
    assert f"{file}, line {line}:" in output, f"the error names line {line}: {output}"
    assert "nothing was started" in output
    assert (
        not desktop.scanner_running() and not desktop.launcher_running() and not staged.exists()
    ), "nothing was started or installed"


@pytest.mark.parametrize("name", ["short-row", "not-hex", "row-first", "twice"])
def test_malformed_dump_refused(name, windows, work, build_dir, desktop):
    text, line = malformed(name)
    file = work / "malformed" / f"{name}.txt"
    file.parent.mkdir(exist_ok=True)
    file.write_text(text)
    check_refused(windows, build_dir, desktop, file, line)


@pytest.mark.parametrize("name, line", MALFORMED_FROM_CORPUS, ids=[m[0] for m in MALFORMED_FROM_CORPUS])
def test_malformed_corpus_dump_refused(name, line, corpus, windows, build_dir, desktop):
    check_refused(windows, build_dir, desktop, corpus / "pci" / "other-formats" / name, line)
