"""DLLs planted beside our programs never run in them. Windows looks for a DLL that is not a
KnownDLL in the program's own folder first, and our programs may lie in a folder a user can write
(the zip unpacked in Downloads) while an administrator starts them. Here Wine prefers a DLL it
finds on disk to its built-in one (WINEDLLOVERRIDES "n,b", as Windows would take the planted
file), and a DLL that notes every process loading it lies beside the programs under the names of
the system DLLs they or the system's DLLs could look for there: the Common Controls, the DLLs
user32, comctl32 and advapi32 load later, and the two that setup's check DLL uses. Then:
  - the launcher started from another folder, and the scanner it starts, show the results
    window; the scanner started directly from its own folder shows it too;
  - the console check runs its check from its own folder;
  - setup's check DLL, loaded from a folder holding the planted DLLs by a host in that folder
    (as an installer loads it from its plugins folder), runs both its checks;
and none of them has loaded a planted DLL."""
import shutil
import subprocess

import pytest

from packaging import identity
from harness.places import PROFILES
from harness.scanner import exited
from tools.winekit import DLL_OVERRIDES

# Not version.dll: Wine's own user32 imports it, so Wine finds it beside any program that imports
# user32 before a line of that program runs. Windows' user32 is a KnownDLL, which imports no
# DLL from a program's folder.
PLANTED = ["COMCTL32.DLL", "uxtheme.dll", "dwmapi.dll", "cryptbase.dll", "msi.dll", "RstrtMgr.dll"]
# Wine takes each of these names from disk first, where a program's search finds one.
NATIVE_FIRST = {"WINEDLLOVERRIDES": f"{DLL_OVERRIDES};{','.join(n.rsplit('.', 1)[0].lower() for n in PLANTED)}=n,b"}
MARKER = "planted-dll-loaded.txt"
PROFILE = "affected-disk-port3"


def plant(folder, tree):
    for name in PLANTED:
        shutil.copyfile(tree / "tools" / "corvana-planted.dll", folder / name)
    (folder / MARKER).unlink(missing_ok=True)


def loads(folder) -> str:
    """What the planted DLLs noted: one line per load ("NAME<tab>PROGRAM"), empty when none."""
    marker = folder / MARKER
    return marker.read_text(encoding="utf-8", errors="replace") if marker.exists() else ""


@pytest.fixture(scope="module")
def planted(stage, tree):
    folder = stage("planted")
    plant(folder, tree)
    return folder


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / f"{PROFILE}.txt")


@pytest.fixture(autouse=True)
def no_earlier_loads(planted, work):
    """Each case reads only the loads of its own starts."""
    for folder in (planted, work / "plugins"):
        (folder / MARKER).unlink(missing_ok=True)


@pytest.fixture(autouse=True)
def no_scanner_left(desktop):
    yield
    desktop.end_scanners()


# case, the program started (the scanner is started through the launcher or directly), from where
STARTS = [
    ("launcher from another folder", identity.LAUNCHER_PROGRAM, "elsewhere"),
    ("scanner directly", identity.SCANNER_PROGRAM, "beside"),
]


@pytest.mark.parametrize("case, program, start_in", STARTS, ids=[s[1] for s in STARTS])
def test_programs_load_no_planted_dll(case, program, start_in, planted, elsewhere, desktop):
    started = desktop.launch(planted / program, cwd=elsewhere if start_in == "elsewhere" else planted, env=NATIVE_FIRST)
    desktop.expect_window(case)
    assert desktop.agent("close").ok, f"{case}: the window takes the close request"
    assert desktop.wait_for_scanner_exit(20), f"{case}: the scanner has ended"
    assert exited(started), f"{case}: the program started has ended"
    assert loads(planted) == "", f"{case}: planted DLLs were loaded"


def test_console_check_loads_no_planted_dll(planted, windows):
    result = windows.run(planted / identity.CHECK_PROGRAM, cwd=planted, env=NATIVE_FIRST)
    assert result.code == 1, f"exit {result.code}: {result.out}{result.err}"
    assert "SATA 2.0" in result.out, result.out
    assert loads(planted) == "", "planted DLLs were loaded"


def test_setup_check_loads_no_planted_dll(work, tree, windows):
    plugins = work / "plugins"
    shutil.rmtree(plugins, ignore_errors=True)
    plugins.mkdir()
    for built in (tree / "setupcheck" / "CorvanaSetupCheck.dll", tree / "tools" / "corvana-setup-check-host.exe"):
        shutil.copyfile(built, plugins / built.name)
    plant(plugins, tree)
    try:
        result = windows.run(
            plugins / "corvana-setup-check-host.exe",
            windows.win_path(plugins / "CorvanaSetupCheck.dll"),
            windows.win_path(plugins),
            cwd=plugins,
            env=NATIVE_FIRST,
            timeout=60,
        )
    except subprocess.TimeoutExpired:
        pytest.fail(f"the checks did not end; the planted DLLs noted: {loads(plugins)!r}")
    assert result.code == 0, f"exit {result.code}: {result.out}{result.err}"
    lines = result.out.splitlines()
    assert lines[0].startswith("running 0 no program of ours runs"), result.out
    # Without an installation session the package's check cannot read its folder, and goes on.
    assert lines[1] == "package 0", result.out
    assert loads(plugins) == "", "planted DLLs were loaded"
