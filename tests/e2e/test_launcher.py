"""The launcher as users start it: from another current directory, under another file name, from
a folder whose path has spaces and non-ASCII characters, with arguments, and with the scanner
missing. The scanner it starts must be the one beside it, started with that folder current (so its
skins are found) and with no arguments; the launcher itself always closes."""
import shutil

import pytest

from packaging import identity
from harness import pixels
from harness.places import PROFILES
from harness.scanner import exited


@pytest.fixture(scope="module")
def start_folder(work, tree):
    """A folder the user starts from, holding a Corvana.exe of its own without skins: the launcher
    must not start that one."""
    folder = work / "elsewhere"
    folder.mkdir(exist_ok=True)
    shutil.copyfile(tree / "scanner" / identity.SCANNER_PROGRAM, folder / identity.SCANNER_PROGRAM)
    return folder


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def split_command_line(line: str) -> tuple[str, str]:
    """The program, quoted or not, and whatever follows it."""
    if line.startswith('"'):
        program, _, rest = line[1:].partition('"')
    else:
        program, _, rest = line.partition(" ")
    return program, rest.strip()


# case, folder under the work folder, the launcher's file name, arguments
CASES = [
    (
        "from another folder, with arguments",
        "install",
        identity.LAUNCHER_PROGRAM,
        ["/quiet", "two words", "--machine=x"],
    ),
    ("renamed launcher", "renamed", "Start Port Check.exe", []),
    ("folder with spaces and non-ASCII characters", "Prüfung Übersicht/端口 检查 ñ", identity.LAUNCHER_PROGRAM, []),
]


@pytest.mark.parametrize("name, folder, launcher_name, args", CASES, ids=[c[1] for c in CASES])
def test_starts_the_scanner_beside_it(
    name, folder, launcher_name, args, stage, windows, agent, start_folder, desktop, run_key
):
    install = stage(folder)
    if launcher_name != identity.LAUNCHER_PROGRAM:
        (install / identity.LAUNCHER_PROGRAM).rename(install / launcher_name)
    run_key.set_up(install / launcher_name)
    launcher = desktop.launch(install / launcher_name, *args, cwd=start_folder)
    assert exited(launcher), f"{name}: the launcher has ended"
    window = desktop.expect_window(name)

    program, rest = split_command_line(agent("cmdline").text.strip())
    assert (
        program.lower() == windows.win_path(install / identity.SCANNER_PROGRAM).lower()
    ), f"{name}: the scanner beside the launcher runs"
    assert rest == "", f"{name}: no arguments reach the scanner"
    cx, cy, cw, ch = window.client
    seen = pixels.examine(desktop.screenshot(), cx, cy, cw, ch, desktop.children())
    assert seen.wrong == [], f"{name}: the skin is found (window shape and background): {seen.wrong[:5]}"


def test_scanner_missing(stage, start_folder, desktop):
    install = stage("missing")
    (install / identity.SCANNER_PROGRAM).unlink()
    assert desktop.wait_for_scanner_exit(), "no scanner of an earlier case is left before the launch"
    launcher = desktop.launch(install / identity.LAUNCHER_PROGRAM, cwd=start_folder)
    assert exited(launcher), "the launcher still closes"
    assert desktop.scanner_pids() == [], "no scanner started"
    titles = [desktop.window_name(w) for w in desktop.x_windows(".")]
    assert [t for t in titles if t] == [], "no window left"
