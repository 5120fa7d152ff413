"""The start-up trace of the shipped programs: with CORVANA_TRACE naming a file in their folder, the
launcher and the scanner append their stages to it, in the order of the start-up, on an affected machine
(window shown, then closed) and on a machine that needs no check (ends by itself); without the
variable they write nothing: the installation, the folder they are started from and the earlier
trace stay exactly as they were; a file elsewhere (a path a standard user chose) is not written by
the elevated programs."""
import os

import pytest

from packaging import identity
from harness import trace_stages as stage
from harness.profiles import PROFILE
from harness.scanner import exited
from trace_check import problems, read_trace

# The stages every program of ours starts with, and the launcher's whole run.
COMMON_START = [stage.PROCESS_CREATED, stage.APPLICATION_OBJECT_CONSTRUCTED, stage.ENTRY]
# A program's end: the working set's figure (any) and the return from main.
END = [(stage.PEAK_WORKING_SET, "BYTES"), stage.MAIN_RETURNS]
LAUNCHER = COMMON_START + [
    stage.DIALOG_INIT_BEGINS,
    stage.SHELL_REQUEST_BEGINS,
    stage.SHELL_REQUEST_RETURNED,
    stage.DIALOG_INIT_ENDS,
    *END,
]
# The scanner on an affected machine, up to the driver and the dialog's skin.
SCANNER_START = COMMON_START + [
    stage.INSTANCE_MUTEX_TAKEN,
    stage.COMMON_CONTROLS_READY,
    stage.DRIVER_OPEN,
    stage.DIALOG_OBJECT_CONSTRUCTED,
    stage.DIALOG_INIT_BEGINS,
    stage.CONTROLS_BOUND,
    stage.MENU_ICON_AND_TITLE_SET,
    stage.SKIN_LOADED,
    (stage.OUTLINE_BUILT, "1"),
    (stage.OUTLINE_BUILT, "2"),
    stage.CLOSE_BUTTON_SKINNED,
]
# From the verdict on: the animation plays for every verdict but the OK one, and only in a window
# that is shown.
SCANNER_PORTS = [stage.PORT_LINES_STYLED, stage.PORTS_PLACED_AND_SHOWN, stage.VERDICT_SHOWN]
SCANNER_ANIMATION = [
    stage.ANIMATION_RESOURCE_COPIED,
    stage.FRAME_DECODED,
    stage.FRAME_DECODED,
    stage.ANIMATION_LOADED,
    stage.ANIMATION_STARTED,
]
SCANNER_VERDICT = SCANNER_PORTS + SCANNER_ANIMATION + [stage.DIALOG_INIT_ENDS]
SCANNER_END = [stage.DIALOG_ENDED, *END]
# The probe's reads: identification, revision, the two port words.
READS = [(stage.REGISTER_READ, where) for where in ("0xFB:0x00", "0xF8:0x08", "0xFA:0x90", "0xFD:0x90")]
AFFECTED = SCANNER_START + READS + SCANNER_VERDICT + [stage.FIRST_PAINT_BEGINS, stage.FIRST_PAINT_ENDS] + SCANNER_END
# A machine that needs no check: one read, the autostart value goes, the dialog ends unpainted and
# never loads the animation nobody would see.
NOT_AFFECTED = (
    SCANNER_START + READS[:1] + [stage.AUTOSTART_VALUE_REMOVED] + SCANNER_PORTS + [stage.DIALOG_INIT_ENDS] + SCANNER_END
)


def stages(lines):
    """(stage, detail) pairs of a list of stages, each a name or a (name, detail) pair."""
    return [line if isinstance(line, tuple) else (line, "") for line in lines]


def run(desktop, machine, installation, elsewhere, profile, trace):
    """One start through the launcher: on an affected machine until the window shows (then closed),
    on any other until the scanner ends by itself."""
    machine(PROFILE[profile].path)
    launcher = desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere, trace=trace)
    assert exited(launcher), f"{profile}: the launcher has ended"
    if PROFILE[profile].affected:
        desktop.expect_window(profile)
        assert desktop.agent("close").ok, f"{profile}: the window takes the close request"
    assert desktop.wait_for_scanner_exit(20), f"{profile}: the scanner has ended"


# machine, the scanner's stages
TRACED = [("affected-disk-port3", AFFECTED), ("other-chipset", NOT_AFFECTED)]


@pytest.mark.parametrize("profile, scanner_stages", TRACED, ids=[t[0] for t in TRACED])
def test_stages_in_order(profile, scanner_stages, installation, elsewhere, desktop, machine):
    # Our programs run elevated under Wine: their trace goes into their own folder.
    trace = desktop.trace_beside(installation / identity.LAUNCHER_PROGRAM, f"{profile}.trace")
    run(desktop, machine, installation, elsewhere, profile, trace)
    assert problems(trace, "Pellory", stages(LAUNCHER)) == [], "the launcher's stages in order"
    assert problems(trace, "Corvana", stages(scanner_stages)) == [], "the scanner's stages in order"
    # The scanner's process is created while the launcher's shell request runs.
    lines, _ = read_trace(trace)
    at = {(program, name): time for time, _, program, name, _ in lines}
    begun, created, returned = (
        at.get(("Pellory", stage.SHELL_REQUEST_BEGINS)),
        at.get(("Corvana", stage.PROCESS_CREATED)),
        at.get(("Pellory", stage.SHELL_REQUEST_RETURNED)),
    )
    assert (
        None not in (begun, created, returned) and begun <= created <= returned
    ), f"the scanner's process is created during the launcher's shell request: {begun} {created} {returned}"


def test_nothing_written_without_the_variable(work, installation, elsewhere, desktop, machine):
    # Everything the programs could write to: their folder, the folder they start from, the traces.
    def snapshot():
        found = []
        for folder in (installation, elsewhere, work):
            for base, dirs, files in os.walk(folder):
                for name in dirs + files:
                    path = os.path.join(base, name)
                    if path.endswith((".ppm", ".out")):
                        continue  # the harness's own files: Wine's output of a start, screenshots
                    status = os.stat(path)
                    found.append((path, status.st_size, status.st_mtime_ns))
        return sorted(found)

    before = snapshot()
    run(desktop, machine, installation, elsewhere, "affected-disk-port3", trace=False)
    run(desktop, machine, installation, elsewhere, "other-chipset", trace=False)
    assert snapshot() == before, "nothing is written beside the programs, where they start or to a trace"


@pytest.mark.parametrize("place", ["work folder", "where it starts"])
def test_elevated_programs_trace_nowhere_else(place, work, installation, elsewhere, desktop, machine):
    """The variable comes from whoever starts the programs: a standard user's path must not make
    the elevated scanner create or append to a file elsewhere. Under Wine every program of ours is
    elevated, so neither program writes to a path outside its folder; the run itself is unchanged."""
    trace = work / "elsewhere.trace" if place == "work folder" else elsewhere / "start.trace"
    trace.unlink(missing_ok=True)
    run(desktop, machine, installation, elsewhere, "affected-disk-port3", trace)
    assert not trace.exists(), f"a trace at {trace}"
