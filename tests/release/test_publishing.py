"""Publishing a release moves all its names at one instant: packaging/dist.py failed (an exception),
interrupted (SIGINT), terminated (SIGTERM), killed (SIGKILL) or stopped at each step of its
publishing leaves the names showing the previous release whole or the new one whole, at once and
before any next run; a second run started at each step of the first waits for it, and the two
leave one whole release. What earlier runs left in the output folder is not trusted. Most cases
publish a small fake release through dist.py's own staging and publishing (publish.py); the last ones stop and
kill real runs on the shipped tree."""
from __future__ import annotations

import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import zipfile

import pytest

from release.releases import files_below

RELEASE = "Corvana-9.8.7-unsigned"
# The names a fake release fills, like an unsigned release made with the Debian package.
NAMES = [
    RELEASE,
    f"{RELEASE}.zip",
    f"{RELEASE}-setup.exe",
    f"{RELEASE}.msi",
    "corvana-check_9.8.7_amd64.deb",
    "corvana-fleet-9.8.7.tar.gz",
]
BEFORE_FLIP = ["staged", *(f"link-{n}" for n in range(1, len(NAMES) + 1)), "flip"]
AFTER_FLIP = ["published", "cleared"]

# One run of dist.py's publishing on a fake release whose every file holds CONTENT; with
# "--lacking NAME" the release is made without that name. The scripts run in the sources' root,
# which `python3 -c` puts first on the module path.
PUBLISH = """
import pathlib, sys
from packaging import publish
out, release, content, names = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
lacking = names.pop(names.index("--lacking") + 1) if "--lacking" in names else None
names = [name for name in names if name != "--lacking"]
try:
    with publish.staging_folder(out, release) as staging:
        for name in names:
            files = [staging / name]
            if name == release:
                files = [staging / name / "Corvana.exe", staging / name / "image" / "Main.bmp"]
            for file in files if name != lacking else []:
                file.parent.mkdir(parents=True, exist_ok=True)
                file.write_text(f"{content} {file.name}")
        publish.publish(staging, release, names)
except publish.Failure as failure:
    sys.exit(f"dist: {failure}")
"""
RECOVER = """
import pathlib, sys
from packaging import publish
try:
    publish.recover(pathlib.Path(sys.argv[1]))
except publish.Failure as failure:
    sys.exit(f"dist: {failure}")
"""


def publish_command(root: pathlib.Path, out: pathlib.Path, content: str, names=NAMES) -> list[str]:
    return [sys.executable, "-c", PUBLISH, str(out), RELEASE, content, *names]


def run_publish(root: pathlib.Path, out: pathlib.Path, content: str, fault: str = "", names=NAMES):
    environment = dict(os.environ, CORVANA_DIST_FAULT=fault)
    return subprocess.run(
        publish_command(root, out, content, names),
        capture_output=True,
        text=True,
        env=environment,
        timeout=60,
        cwd=root,
    )


def recover(root: pathlib.Path, out: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-c", RECOVER, str(out)], capture_output=True, text=True, timeout=60, cwd=root
    )


def shown(out: pathlib.Path) -> dict[str, str]:
    """What the names of the output folder show (hidden entries left out, links followed): every
    file by its path, with its text. A name that leads nowhere shows nothing."""
    files = {}
    for name in sorted(os.listdir(out)):
        path = out / name
        if name.startswith("."):
            continue
        if path.is_dir():
            files.update(
                {f"{name}/{p.relative_to(path)}": p.read_text() for p in sorted(path.rglob("*")) if p.is_file()}
            )
        elif path.is_file():
            files[name] = path.read_text()
    return files


def release_of(content: str) -> dict[str, str]:
    """What the names show when a whole fake release of CONTENT stands under them, and nothing else."""
    files = {f"{RELEASE}/Corvana.exe": "Corvana.exe", f"{RELEASE}/image/Main.bmp": "Main.bmp"}
    files.update({name: name for name in NAMES[1:]})
    return {path: f"{content} {name}" for path, name in files.items()}


def hidden(out: pathlib.Path) -> list[str]:
    return sorted(name for name in os.listdir(out) if name.startswith("."))


def assert_one_release_left(out: pathlib.Path, content: str) -> None:
    """The names show the release of CONTENT, and beside it lies only the link to its folder and
    the folder itself."""
    assert shown(out) == release_of(content)
    current = out / f".{RELEASE}.current"
    assert current.is_symlink(), hidden(out)
    assert hidden(out) == sorted([current.name, os.readlink(current)])


@pytest.fixture
def published(root, tmp_path) -> pathlib.Path:
    """An output folder that holds the previous release ("old")."""
    out = tmp_path / "out"
    first = run_publish(root, out, "old")
    assert first.returncode == 0, first.stderr
    assert shown(out) == release_of("old")
    return out


def test_publishing_replaces_the_previous_release_and_leaves_nothing_else(root, published):
    done = run_publish(root, published, "new")
    assert done.returncode == 0, done.stderr
    assert_one_release_left(published, "new")
    assert sorted(n for n in os.listdir(published) if not n.startswith(".")) == sorted(NAMES)


# SIGTERM ends a run as Ctrl-C does: Python's KeyboardInterrupt, so the exit of SIGINT.
FAILED_EXIT = {"raise": 1, "sigint": -signal.SIGINT, "sigterm": -signal.SIGINT, "sigkill": -signal.SIGKILL}


@pytest.mark.parametrize("action", ["raise", "sigint", "sigterm", "sigkill"])
@pytest.mark.parametrize("step", BEFORE_FLIP + AFTER_FLIP)
def test_publishing_stopped_at_a_step_leaves_one_whole_release_before_any_next_run(root, published, step, action):
    stopped = run_publish(root, published, "new", fault=f"{step}:{action}")
    assert stopped.returncode == FAILED_EXIT[action], f"exit {stopped.returncode}:\n{stopped.stderr}"
    # No later run has anything to undo: the names already show one release whole.
    assert shown(published) == release_of("old" if step in BEFORE_FLIP else "new")
    again = run_publish(root, published, "newer")
    assert again.returncode == 0, again.stderr
    assert_one_release_left(published, "newer")


@pytest.mark.parametrize("action", ["raise", "sigkill"])
@pytest.mark.parametrize("step", BEFORE_FLIP)
def test_a_first_release_stopped_before_it_stands_takes_no_name(root, tmp_path, step, action):
    out = tmp_path / "first"
    stopped = run_publish(root, out, "new", fault=f"{step}:{action}")
    assert stopped.returncode == FAILED_EXIT[action], stopped.stderr
    assert shown(out) == {}, "names taken by a release that never stood"
    recovered = recover(root, out)
    assert recovered.returncode == 0, recovered.stderr
    assert os.listdir(out) == [], "left behind by a release that never stood"
    again = run_publish(root, out, "new")
    assert again.returncode == 0, again.stderr
    assert_one_release_left(out, "new")


def stopped(process: subprocess.Popen) -> bool:
    """Whether the process has stopped itself (SIGSTOP): its state in /proc is T."""
    stat = pathlib.Path(f"/proc/{process.pid}/stat").read_text()
    return stat.rsplit(")", 1)[1].split()[0] == "T"


def wait_for(condition, what: str, timeout: float = 30) -> None:
    deadline = time.monotonic() + timeout
    while not condition():
        assert time.monotonic() < deadline, f"waited {timeout} s for {what}"
        time.sleep(0.05)


@pytest.mark.parametrize("step", BEFORE_FLIP + AFTER_FLIP)
def test_a_second_run_started_at_each_step_of_the_first_waits_and_one_whole_release_stands(
    root, published, tmp_path, step
):
    environment = dict(os.environ, CORVANA_DIST_FAULT=f"{step}:stop")
    first = subprocess.Popen(
        publish_command(root, published, "first"),
        cwd=root,
        env=environment,
        text=True,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    second = None
    try:
        wait_for(lambda: first.poll() is not None or stopped(first), f"the first run to stop at {step}")
        assert first.poll() is None, first.communicate()
        log = tmp_path / "second.log"
        with open(log, "w") as output:
            second = subprocess.Popen(
                publish_command(root, published, "second"),
                cwd=root,
                stdout=output,
                stderr=output,
                env=dict(os.environ, CORVANA_DIST_FAULT=""),
            )
        wait_for(lambda: "waiting for another dist.py run" in log.read_text(), "the second run to wait")
        time.sleep(0.5)  # a second run that went on regardless would change the names by now
        assert second.poll() is None, log.read_text()
        assert shown(published) == release_of("old" if step in BEFORE_FLIP else "first")
    finally:
        first.send_signal(signal.SIGCONT)
    out, err = first.communicate(timeout=60)
    assert first.returncode == 0, err
    assert second.wait(timeout=60) == 0, log.read_text()
    assert_one_release_left(published, "second")


def test_a_release_that_lacks_a_name_is_not_published(root, published):
    run = run_publish(root, published, "new", names=[*NAMES, "--lacking", f"{RELEASE}.msi"])
    assert run.returncode == 1
    assert f"{RELEASE} lacks {RELEASE}.msi; nothing was published" in run.stderr
    assert_one_release_left(published, "old")


# ---- what earlier runs left is not trusted --------------------------------------------------------


def journal(out: pathlib.Path, names: list[str], phase: str = "new", release: str = RELEASE) -> pathlib.Path:
    """The journal an earlier version of dist.py wrote while it swapped the release's names."""
    path = out / f".{release}.publish"
    path.write_text(json.dumps({"release": release, "names": names, "phase": phase}))
    return path


def older_layout(out: pathlib.Path, content: str) -> None:
    """A release as earlier versions published it: the files themselves under the names."""
    for path, text in release_of(content).items():
        (out / path).parent.mkdir(parents=True, exist_ok=True)
        (out / path).write_text(text)


def test_a_release_published_by_an_earlier_version_is_replaced_whole(root, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    older_layout(out, "old")
    done = run_publish(root, out, "new")
    assert done.returncode == 0, done.stderr
    assert_one_release_left(out, "new")


@pytest.mark.parametrize("step", ["staged", "link-1", "flip"])
def test_a_release_of_an_earlier_version_stays_whole_when_the_run_stops(root, tmp_path, step):
    out = tmp_path / "out"
    out.mkdir()
    older_layout(out, "old")
    run = run_publish(root, out, "new", fault=f"{step}:sigkill")
    assert run.returncode == -signal.SIGKILL, run.stderr
    assert shown(out) == release_of("old")


def test_a_swap_an_earlier_version_left_halfway_is_rolled_back(root, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    older_layout(out, "old")
    previous, staging = out / f".{RELEASE}.previous", out / f".{RELEASE}.staging"
    previous.mkdir()
    staging.mkdir()
    for name in NAMES:  # all moved aside, then two new files moved in
        (out / name).rename(previous / name)
    for name in NAMES[:2]:
        (out / name).write_text("new") if name != RELEASE else (out / name).mkdir()
    journal(out, NAMES, "new")
    again = run_publish(root, out, "newer")
    assert again.returncode == 0, again.stderr
    assert "is back under its names" in again.stdout
    assert_one_release_left(out, "newer")


def outside(tmp_path: pathlib.Path) -> pathlib.Path:
    """A folder outside the output folder that nothing may change."""
    folder = tmp_path / "elsewhere"
    folder.mkdir()
    (folder / RELEASE).write_text("not ours to move")
    (folder / "keep.txt").write_text("keep")
    return folder


def snapshot_of(folder: pathlib.Path) -> dict[str, str]:
    return {str(p.relative_to(folder)): p.read_text() for p in sorted(folder.rglob("*")) if p.is_file()}


def journal_with_path_parts(out, elsewhere):
    journal(out, [f"../{elsewhere.name}/{RELEASE}", RELEASE])
    (out / f".{RELEASE}.previous").mkdir()
    return "is no name of a file of"


def previous_that_is_a_link(out, elsewhere):
    journal(out, NAMES)
    (out / f".{RELEASE}.previous").symlink_to(elsewhere)
    return "is a link where a folder belongs"


def previous_of_another_user(out, elsewhere):
    journal(out, NAMES)
    (out / f".{RELEASE}.previous").mkdir()
    (out / f".{RELEASE}.previous" / RELEASE).write_text("someone else's")
    os.chown(out / f".{RELEASE}.previous", 65534, 65534)
    return "belongs to another user"


def journal_of_another_user(out, elsewhere):
    os.chown(journal(out, NAMES), 65534, 65534)
    return "belongs to another user"


def journal_naming_another_release(out, elsewhere):
    journal(out, NAMES).rename(out / ".Corvana-0.0.1.publish")
    return "not its own"


def current_leading_elsewhere(out, elsewhere):
    (out / f".{RELEASE}.current").symlink_to(elsewhere)
    return "no folder of a release"


def release_folder_of_another_user(out, elsewhere):
    (out / f".{RELEASE}.abcdefgh.release").mkdir()
    os.chown(out / f".{RELEASE}.abcdefgh.release", 65534, 65534)
    return "belongs to another user"


def name_that_is_someone_elses_link(out, elsewhere):
    (out / f"{RELEASE}.msi").symlink_to(elsewhere / "keep.txt")
    return "is no part of a release made here"


# Each plants what an earlier run (or another user) might have left, and says what the refusal says.
PLANTED = [
    journal_with_path_parts,
    previous_that_is_a_link,
    previous_of_another_user,
    journal_of_another_user,
    journal_naming_another_release,
    current_leading_elsewhere,
    release_folder_of_another_user,
    name_that_is_someone_elses_link,
]


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file to another user needs root")
@pytest.mark.parametrize("plant", PLANTED, ids=lambda plant: plant.__name__)
def test_what_an_earlier_run_left_is_refused_and_left_as_it_is(root, tmp_path, plant):
    out = tmp_path / "out"
    out.mkdir()
    elsewhere = outside(tmp_path)
    said = plant(out, elsewhere)
    before, outside_before = sorted(os.listdir(out)), snapshot_of(elsewhere)
    run = run_publish(root, out, "new")
    assert run.returncode == 1, f"exit {run.returncode}:\n{run.stdout}{run.stderr}"
    assert said in run.stderr and "left as it is" in run.stderr, run.stderr
    assert sorted(os.listdir(out)) == before, "the run changed the output folder"
    assert snapshot_of(elsewhere) == outside_before, "the run changed a folder outside the output folder"


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a folder to another user needs root")
def test_an_output_folder_of_another_user_is_refused(root, tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    os.chown(out, 65534, 65534)
    run = run_publish(root, out, "new")
    assert run.returncode == 1
    assert "belongs to another user" in run.stderr
    assert os.listdir(out) == []


# ---- real runs of dist.py on the shipped tree -------------------------------------------------------


def snapshot(out: pathlib.Path) -> dict[str, bytes]:
    """What the names of the output folder show, byte for byte (links followed, hidden entries left out)."""
    files = {}
    for name in sorted(n for n in os.listdir(out) if not n.startswith(".")):
        path = out / name
        below = sorted(p for p in path.rglob("*") if p.is_file()) if path.is_dir() else [path]
        files.update({str(p.relative_to(out)): p.read_bytes() for p in below})
    return files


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
    assert (out / f"corvana-fleet-{version}.tar.gz").is_file(), sorted(os.listdir(out))
    return out, f"Corvana-{version}-unsigned", snapshot(out)


def test_a_real_release_interrupted_while_publishing_is_left_as_it_was(dist, real_release):
    out, name, before = real_release
    run = dist_as_dev_does(dist, out, fault="flip:sigint")
    assert run.code == 130, run.log
    assert "dist: interrupted" in run.err
    assert snapshot(out) == before


def test_a_real_release_killed_while_publishing_stays_whole_and_the_next_run_replaces_it(dist, real_release):
    out, name, before = real_release
    killed = dist_as_dev_does(dist, out, fault="link-3:sigkill")
    assert killed.code == -signal.SIGKILL, killed.log
    assert snapshot(out) == before, "the names changed before the release could stand"
    again = dist_as_dev_does(dist, out)
    assert again.code == 0, again.log
    after = snapshot(out)
    assert sorted(after) == sorted(before), f"before: {sorted(before)}\nafter: {sorted(after)}"
    shipped_files = sorted(str(p.relative_to(out / name)) for p in files_below(out / name, "*"))
    unzipped = subprocess.run(["unzip", "-Z1", str(out / f"{name}.zip")], capture_output=True, text=True, check=True)
    assert sorted(f"{name}/{f}" for f in shipped_files) == sorted(unzipped.stdout.split())
    # Only the release that stands is left beside the names.
    hidden_entries = sorted(n for n in os.listdir(out) if n.startswith("."))
    assert hidden_entries == sorted([f".{name}.current", os.readlink(out / f".{name}.current")])


def test_two_overlapping_real_runs_leave_one_whole_release(dist, real_release, tmp_path):
    """Two runs into one output folder at once, as two ./dev dist started together: the second
    waits for the first, and the names show the second's release whole."""
    out, name, before = real_release
    program = os.environ["CORVANA_LINUX_PROGRAM"]
    command = [
        *dist.command,
        "--tree",
        str(dist.tree),
        "--out",
        str(out),
        "--linux-program",
        program,
    ]
    environment = {k: v for k, v in os.environ.items() if not k.startswith("CORVANA_SIGN")}
    environment.pop("CORVANA_DIST_FAULT", None)
    runs = [
        subprocess.Popen(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        for _ in range(2)
    ]
    logs = [run.communicate(timeout=600)[0] for run in runs]
    assert [run.returncode for run in runs] == [0, 0], "\n".join(logs)
    assert any("waiting for another dist.py run" in log for log in logs), "\n".join(logs)
    after = snapshot(out)
    assert sorted(after) == sorted(before)
    shipped_files = sorted(str(p.relative_to(out / name)) for p in files_below(out / name, "*"))
    unzipped = subprocess.run(["unzip", "-Z1", str(out / f"{name}.zip")], capture_output=True, text=True, check=True)
    assert sorted(f"{name}/{f}" for f in shipped_files) == sorted(unzipped.stdout.split())
    # The zip holds the very files of the folder.
    with zipfile.ZipFile(out / f"{name}.zip") as archive:
        for file in shipped_files:
            assert archive.read(f"{name}/{file}") == (out / name / file).read_bytes(), file
    hidden_entries = sorted(n for n in os.listdir(out) if n.startswith("."))
    assert hidden_entries == sorted([f".{name}.current", os.readlink(out / f".{name}.current")])
    shutil.rmtree(out)
