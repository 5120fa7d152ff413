"""Publishing a release is all or nothing: packaging/dist.py failed (an exception), interrupted
(SIGINT), terminated (SIGTERM) or killed (SIGKILL) at each rename of its publishing step leaves the previous release
whole under the release's names, at once or once the next run has recovered it, and the next run
publishes the new release. Most cases swap a small fake release through dist.py's own staging and
publishing; the last ones kill and interrupt real runs on the shipped tree."""
from __future__ import annotations

import os
import pathlib
import shutil
import signal
import subprocess
import sys

import pytest

from release.releases import files_below

RELEASE = "Corvana-9.8.7-unsigned"
# The names a release owns; the fake one, like an unsigned release, has no lab-machine files.
NAMES = [
    RELEASE,
    f"{RELEASE}.zip",
    f"{RELEASE}-setup.exe",
    f"{RELEASE}.msi",
    "corvana-check_9.8.7_amd64.deb",
    f"{RELEASE}-root.cer",
    f"{RELEASE}-lab-machine.txt",
]
PRESENT = 5  # the names a fake release fills: so five renames a phase
FAULT_STEPS = [f"aside-{n}" for n in range(1, PRESENT + 1)] + [f"new-{n}" for n in range(1, PRESENT + 1)] + ["commit"]

# One run of dist.py's publishing on a fake release whose every file holds CONTENT.
PUBLISH = """
import pathlib, sys
sys.path.insert(0, sys.argv[1])
import dist
out, release, content, names = pathlib.Path(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
with dist.staging_folder(out, release) as staging:
    for name in names[:5]:
        files = [staging / name]
        if name == release:
            files = [staging / name / "Corvana.exe", staging / name / "image" / "Main.bmp"]
        for file in files:
            file.parent.mkdir(parents=True, exist_ok=True)
            file.write_text(f"{content} {file.name}")
    dist.publish(out, release, names)
"""
RECOVER = "import pathlib, sys; sys.path.insert(0, sys.argv[1]); import dist; dist.recover(pathlib.Path(sys.argv[2]))"


def run_publish(root: pathlib.Path, out: pathlib.Path, content: str, fault: str = "") -> subprocess.CompletedProcess:
    environment = dict(os.environ, CORVANA_DIST_FAULT=fault)
    return subprocess.run(
        [sys.executable, "-c", PUBLISH, str(root / "packaging"), str(out), RELEASE, content, *NAMES],
        capture_output=True,
        text=True,
        env=environment,
        timeout=60,
    )


def recover(root: pathlib.Path, out: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", RECOVER, str(root / "packaging"), str(out)], capture_output=True, text=True, timeout=60
    )


def contents(out: pathlib.Path) -> dict[str, str]:
    """Every file in out (hidden ones included) by its relative path, with its text."""
    return {str(p.relative_to(out)): p.read_text() for p in sorted(out.rglob("*")) if p.is_file()}


def release_of(content: str) -> dict[str, str]:
    """What out holds when a whole fake release of CONTENT stands under its names, and nothing else."""
    files = {f"{RELEASE}/Corvana.exe": "Corvana.exe", f"{RELEASE}/image/Main.bmp": "Main.bmp"}
    files.update({name: name for name in NAMES[1:PRESENT]})
    return {path: f"{content} {name}" for path, name in files.items()}


@pytest.fixture
def published(root, tmp_path) -> pathlib.Path:
    """An output folder that holds the previous release ("old")."""
    out = tmp_path / "out"
    first = run_publish(root, out, "old")
    assert first.returncode == 0, first.stderr
    assert contents(out) == release_of("old")
    return out


def test_publishing_replaces_the_previous_release_and_leaves_nothing_else(root, published):
    done = run_publish(root, published, "new")
    assert done.returncode == 0, done.stderr
    assert contents(published) == release_of("new")
    assert sorted(os.listdir(published)) == sorted(NAMES[:PRESENT])


# SIGTERM ends a run as Ctrl-C does: Python's KeyboardInterrupt, so the exit of SIGINT.
FAILED_EXIT = {"raise": 1, "sigint": -signal.SIGINT, "sigterm": -signal.SIGINT, "sigkill": -signal.SIGKILL}


@pytest.mark.parametrize("action", ["raise", "sigint", "sigterm", "sigkill"])
@pytest.mark.parametrize("step", FAULT_STEPS)
def test_publishing_stopped_at_a_rename_leaves_the_previous_release(root, published, step, action):
    stopped = run_publish(root, published, "new", fault=f"{step}:{action}")
    assert stopped.returncode == FAILED_EXIT[action], f"exit {stopped.returncode}:\n{stopped.stderr}"
    if action != "sigkill":
        # Rolled back before the program ended, and nothing of the swap is left.
        assert contents(published) == release_of("old")
    else:
        # The kill left the swap halfway; the previous release's files are all still there.
        files = {
            path.split("/", 1)[1] if path.startswith(".") else path: text
            for path, text in contents(published).items()
            if "old" in text
        }
        assert files == release_of("old"), f"after the kill: {sorted(contents(published))}"
        recovered = recover(root, published)
        assert recovered.returncode == 0, recovered.stderr
        assert "is back under its names" in recovered.stdout
        assert contents(published) == release_of("old")
    # The next run publishes the new release.
    again = run_publish(root, published, "new")
    assert again.returncode == 0, again.stderr
    assert contents(published) == release_of("new")


@pytest.mark.parametrize("action", ["raise", "sigkill"])
def test_publishing_stopped_once_the_new_release_stands_is_finished_by_the_next_run(root, published, action):
    stopped = run_publish(root, published, "new", fault=f"published:{action}")
    assert stopped.returncode == FAILED_EXIT[action], stopped.stderr
    names = {path: text for path, text in contents(published).items() if not path.startswith(".")}
    assert names == release_of("new")
    again = run_publish(root, published, "newer")
    assert again.returncode == 0, again.stderr
    assert "finished the publishing an earlier run began" in again.stdout
    assert contents(published) == release_of("newer")


# A roll-back killed itself: at its first, a middle and its last rename.
@pytest.mark.parametrize(
    "faults",
    [
        "new-3:raise,restore-1:sigkill",
        "new-3:raise,restore-3:sigkill",
        "commit:raise,restore-10:sigkill",
        "aside-4:sigint,restore-2:sigkill",
    ],
)
def test_a_roll_back_that_is_killed_is_completed_by_the_next_run(root, published, faults):
    stopped = run_publish(root, published, "new", fault=faults)
    assert stopped.returncode == -signal.SIGKILL, stopped.stderr
    again = run_publish(root, published, "new")
    assert again.returncode == 0, again.stderr
    assert "is back under its names" in again.stdout
    assert contents(published) == release_of("new")


@pytest.mark.parametrize("action", ["raise", "sigkill"])
def test_a_first_release_stopped_halfway_leaves_no_name_taken(root, tmp_path, action):
    out = tmp_path / "first"
    stopped = run_publish(root, out, "new", fault=f"new-3:{action}")
    assert stopped.returncode == FAILED_EXIT[action], stopped.stderr
    recover(root, out)
    taken = [name for name in os.listdir(out) if not name.startswith(".")]
    assert taken == [], f"names taken by a release that never stood: {taken}"
    again = run_publish(root, out, "new")
    assert again.returncode == 0, again.stderr
    assert contents(out) == release_of("new")


def test_a_previous_release_left_by_an_older_staging_layout_is_put_back(root, published):
    """Earlier versions moved the previous release into the staging folder before publishing."""
    aside = published / f".{RELEASE}.staging" / ".previous"
    aside.mkdir(parents=True)
    for name in NAMES[:PRESENT]:
        (published / name).rename(aside / name)
    recovered = recover(root, published)
    assert recovered.returncode == 0, recovered.stderr
    names = {path: text for path, text in contents(published).items() if not path.startswith(".")}
    assert names == release_of("old")


# ---- real runs of dist.py on the shipped tree -------------------------------------------------------


def snapshot(out: pathlib.Path) -> dict[str, bytes]:
    return {str(p.relative_to(out)): p.read_bytes() for p in sorted(out.rglob("*")) if p.is_file()}


def dist_as_dev_does(dist, out: pathlib.Path, fault: str = ""):
    """dist.py as ./dev dist runs it, with the Debian package, failing where fault says."""
    program = os.environ["CORVANA_LINUX_PROGRAM"]
    return dist("--out", str(out), "--linux-program", program, extra_environment={"CORVANA_DIST_FAULT": fault})


@pytest.fixture(scope="module")
def real_release(dist, work, version) -> tuple[pathlib.Path, str, dict[str, bytes]]:
    """A release as ./dev dist makes it, with the Debian package of the linux-release build."""
    program = pathlib.Path(os.environ.get("CORVANA_LINUX_PROGRAM", ""))
    assert program.is_file(), f"no linux-release build of corvana-check at {program} (./dev build makes it)"
    out = work / "real"
    made = dist_as_dev_does(dist, out)
    assert made.code == 0, made.log
    assert (out / f"corvana-check_{version}_amd64.deb").is_file(), sorted(os.listdir(out))
    return out, f"Corvana-{version}-unsigned", snapshot(out)


def test_a_real_release_interrupted_while_publishing_is_left_as_it_was(dist, real_release):
    out, name, before = real_release
    run = dist_as_dev_does(dist, out, fault="new-2:sigint")
    assert run.code == 130, run.log
    assert "dist: interrupted" in run.err
    assert snapshot(out) == before


def test_a_real_release_killed_while_publishing_is_recovered_by_the_next_run(dist, real_release):
    out, name, before = real_release
    killed = dist_as_dev_does(dist, out, fault="new-3:sigkill")
    assert killed.code == -signal.SIGKILL, killed.log
    # Halfway: the folder and the zip are the new ones, the installer still aside, whole.
    assert not (out / f"{name}-setup.exe").exists()
    assert (out / f".{name}.previous" / f"{name}-setup.exe").read_bytes() == before[f"{name}-setup.exe"]
    again = dist_as_dev_does(dist, out)
    assert again.code == 0, again.log
    assert "an earlier run stopped while publishing" in again.out
    after = snapshot(out)
    assert sorted(after) == sorted(before), f"before: {sorted(before)}\nafter: {sorted(after)}"
    shipped_files = sorted(str(p.relative_to(out / name)) for p in files_below(out / name, "*"))
    unzipped = subprocess.run(["unzip", "-Z1", str(out / f"{name}.zip")], capture_output=True, text=True, check=True)
    assert sorted(f"{name}/{f}" for f in shipped_files) == sorted(unzipped.stdout.split())
    shutil.rmtree(out)
