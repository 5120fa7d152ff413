"""Fixtures of the tests of what ships. `./dev test` provides the build, a private X display with
a black root window and no window manager, the Wine prefix of each Windows configuration and
its persistent wineserver; ctest names the configuration of a run (CORVANA_WINDOWS).

    build_dir, tree, root      the build tree, the shipped 32-bit tree, the sources
    display                    the private X display
    windows                    the Windows configuration of this run (tools.winekit.Windows)
    agent                      the long-lived helper inside its prefix (harness.agent.Agent)
    work                       a fresh folder of the build tree for this test file
    dist, version, entries     dist.py on the shipped tree, its version, the shipped list
                               (release/releases.py)
    stage, installation        staged installations of the shipped programs: stage(name), and one
                               for the whole file
    desktop                    starts our programs and reads the screen; ends them afterwards
    machine                    machine(path): the simulated driver serves that machine
    run_key                    the "Corvana" autostart value and another program's value
    corpus                     the shared corpus folder (skips, or fails under CI, without it)
"""
from __future__ import annotations

import os
import pathlib
import shutil

import pytest

from harness.agent import Agent
from harness.install import SERVICE, start_driver_natively, stage_install
from harness.places import CORPUS, ROOT
from harness.run_key import KEPT_VALUE, RunKey
from harness.scanner import Desktop
from tools.winekit import Windows

# The release tests' fixtures (dist, version, entries), which the signing tests share.
pytest_plugins = ["release.releases"]


@pytest.fixture(scope="session")
def root() -> pathlib.Path:
    return ROOT


@pytest.fixture(scope="session")
def build_dir() -> pathlib.Path:
    return pathlib.Path(os.environ.get("CORVANA_BUILD_DIR", ROOT / "build"))


@pytest.fixture(scope="session")
def tree(build_dir) -> pathlib.Path:
    return pathlib.Path(os.environ.get("CORVANA_WIN_TREE", build_dir / "win32"))


@pytest.fixture(scope="session")
def display():
    """The private display of ./dev test, which starts the X servers of a run (and ends them):
    each prefix's desktop is held on its display before any test starts. A configuration whose
    tests run beside another's has a display of its own (CORVANA_DISPLAY_CONFIG), as
    tools/bin/wine does for the programs it starts."""
    own = os.environ.get(f"CORVANA_DISPLAY_{os.environ.get('CORVANA_WINDOWS', '')}")
    if own:
        os.environ["DISPLAY"] = own
    if not (os.environ.get("CORVANA_PRIVATE_DISPLAY") and os.environ.get("DISPLAY")):
        pytest.fail("no private display: run through ./dev test, which starts one for each Windows configuration")
    return os.environ["DISPLAY"]


@pytest.fixture(scope="session")
def windows(build_dir, display) -> Windows:
    config = os.environ.get("CORVANA_WINDOWS")
    if not config:
        pytest.fail("CORVANA_WINDOWS names no Windows configuration (win32 or wow64): run through ./dev test")
    windows = Windows(config, build_dir)
    if not windows.ready:
        pytest.fail(f"no Wine prefix {windows.prefix}: run through ./dev test")
    if not windows.dialog_font_pinned:
        pytest.fail(
            f"the Wine prefix {windows.prefix} lacks Wine's Tahoma, so its dialogs' size follows the "
            "machine's fonts: run through ./dev test, which puts it there"
        )
    # A persistent server makes each Wine process start in a fraction of a second.
    windows.server("-p")
    # The desktop stays up between test files (tools.winekit.Windows.hold_desktop).
    windows.hold_desktop()
    return windows


@pytest.fixture(scope="session")
def agent(windows, tree):
    helper = Agent(windows, tree / "tools" / "corvana-inspect.exe")
    yield helper
    helper.close()


@pytest.fixture(scope="module")
def work(request, build_dir) -> pathlib.Path:
    """A fresh folder of the build tree for this test file: CORVANA_RELEASE_WORK when ctest names
    one, else one per Windows configuration (or of the release tests, which need no Wine)."""
    name = pathlib.Path(request.module.__file__).stem.removeprefix("test_")
    config = os.environ.get("CORVANA_WINDOWS")
    default = build_dir / "e2e" / config / name if config else build_dir / "release-tests" / name
    folder = pathlib.Path(os.environ.get("CORVANA_RELEASE_WORK") or default)
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


@pytest.fixture(scope="module")
def stage(work, tree, windows, agent):
    """stage(name): the shipped programs staged afresh under work/NAME, the driver service ready
    for them (on 64-bit Windows started beforehand, see start_driver_natively)."""

    def staged(name: str) -> pathlib.Path:
        folder = stage_install(work / name, tree)
        start_driver_natively(windows, agent, folder)
        return folder

    return staged


@pytest.fixture(scope="module")
def installation(stage) -> pathlib.Path:
    """The shipped programs staged under work/install."""
    return stage("install")


@pytest.fixture(scope="module")
def elsewhere(work) -> pathlib.Path:
    """A folder users start our programs from."""
    folder = work / "elsewhere"
    folder.mkdir(exist_ok=True)
    return folder


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failed case that started our programs reports what they left: the message box, the
    prefix's processes, their start-up traces and a screenshot."""
    outcome = yield
    report = outcome.get_result()
    desk = getattr(item, "funcargs", {}).get("desktop")
    if report.when == "call" and report.failed and desk is not None:
        try:
            report.sections.append(("what the programs left", desk.explain(item.name)))
        except Exception as error:  # the explanation must not hide the failure itself
            report.sections.append(("what the programs left", f"could not be gathered: {error!r}"))


@pytest.fixture
def desktop(windows, agent, work):
    desk = Desktop(windows, agent, work)
    desk.end_scanners()
    yield desk
    desk.end_scanners()
    desk.end_started()


@pytest.fixture
def machine(windows, agent):
    def load(path) -> None:
        answer = agent("load-machine", windows.win_path(pathlib.Path(path).resolve()))
        assert answer.ok, f"cannot load the machine {path}: {answer.text}"

    return load


@pytest.fixture
def run_key(windows, agent):
    key = RunKey(windows, agent)
    yield key
    key.delete(KEPT_VALUE)
    key.delete("Corvana")


@pytest.fixture(scope="session")
def corpus() -> pathlib.Path:
    folder = CORPUS
    if not (folder / "pci").is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"the shared corpus is missing: {folder}")
        pytest.skip(f"the shared corpus is not at {folder}")
    return folder


@pytest.fixture(scope="session")
def service_name() -> str:
    return SERVICE
