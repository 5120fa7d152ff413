"""Publishing a release: the names of a release in its output folder move from the previous
release to the new one all at one instant (one link flip), whatever stops the run; and the
output folder held for one run at a time and cleared of what earlier runs left.

    with publish.staging_folder(out, name) as staging:   # out locked, recovered, a fresh staging folder
        ...                                               # the release made in staging
        publish.publish(staging, name, names)             # the names show it, all at once

CORVANA_DIST_FAULT fails a run at a step of its publishing, for the tests (fault_point).
"""
from __future__ import annotations

import contextlib
import ctypes
import dataclasses
import fcntl
import json
import os
import pathlib
import re
import shutil
import signal
import stat
import tempfile
import time

from .command import Failure

# ---- publishing: one link flip moves every name of the release ---------------------------------
#
# Each run makes its release in a folder of its own in the output folder, .NAME.XXXXXXXX.release
# (its staging folder). The release's names in the output folder are links that all lead through
# one link, .NAME.current, to the folder of the release that stands:
#
#   Corvana-1.0.1-unsigned.zip -> .Corvana-1.0.1-unsigned.current/Corvana-1.0.1-unsigned.zip
#   .Corvana-1.0.1-unsigned.current -> .Corvana-1.0.1-unsigned.k3v9x0qa.release
#
# Publishing replaces .NAME.current by a rename, which is atomic: at every instant, a kill or a
# power cut included, the names show the previous release whole or the new one whole, and no later
# run has anything to undo. One run at a time works in an output folder (a lock on the folder);
# the next one clears away the folders of releases that never stood or no longer stand. Nothing
# found in the output folder is trusted: a name with path parts, a link where a folder belongs, a
# link that leads elsewhere and anything owned by another user is refused and left as it is.

FAULT_VARIABLE = "CORVANA_DIST_FAULT"
# The folder of one release (a staging folder, made by tempfile.mkdtemp) and the link to the one
# that stands.
RELEASE_FOLDER = re.compile(r"\.(?P<release>[^/]+)\.[a-z0-9_]{8}\.release")
CURRENT_SUFFIX = ".current"
RENAME_EXCHANGE = 2  # linux/fs.h
AT_FDCWD = -100


class InjectedFault(Exception):
    """A failure the tests asked for at a step of publishing (CORVANA_DIST_FAULT)."""


def fault_point(step: str) -> None:
    """Fails here when CORVANA_DIST_FAULT names this step: a comma-separated list of STEP:ACTION.
    Steps: staged once the release is checked, link-N before the Nth of its names is made a link,
    flip before the release's names move to the new release, published after it, cleared once the
    previous release is deleted. ACTION is one of raise, sigint, sigterm, sigkill, or stop, which
    stops the run (SIGSTOP) until it is continued."""
    for fault in filter(None, os.environ.get(FAULT_VARIABLE, "").split(",")):
        where, _, action = fault.partition(":")
        if where != step:
            continue
        if action == "raise":
            raise InjectedFault(f"failure injected at {step}")
        if action == "stop":
            os.kill(os.getpid(), signal.SIGSTOP)
            return
        signals = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sigkill": signal.SIGKILL}
        if action in signals:
            os.kill(os.getpid(), signals[action])
            time.sleep(10)  # the signal arrives before this ends
        raise InjectedFault(f"unknown fault action '{action}' at {step}")


def _sync_folder(folder: pathlib.Path) -> None:
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _sync_tree(folder: pathlib.Path) -> None:
    """Makes every file and folder below folder durable, so that a power cut after the flip finds
    the release whole."""
    for directory, _, files in os.walk(folder):
        for file in files:
            descriptor = os.open(os.path.join(directory, file), os.O_RDONLY | os.O_NOFOLLOW)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
        _sync_folder(pathlib.Path(directory))


def _lstat(path: pathlib.Path) -> os.stat_result | None:
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None


def exchange(first: pathlib.Path, second: pathlib.Path) -> None:
    """Swaps two names at one instant (renameat2 with RENAME_EXCHANGE): neither is missing at any
    time, whatever each is (a file, a folder, a link)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), str(first), None, str(second))


def check_name(name: object, release: str) -> str:
    """A name of the release: one entry of the output folder, never a path or a hidden name."""
    if not isinstance(name, str) or not name or name in (".", "..") or "/" in name or "\0" in name:
        raise Failure(f"{name!r} is no name of a file of {release}; left as it is")
    if name.startswith("."):
        raise Failure(f"{name!r} is a hidden name, no file of {release}; left as it is")
    return name


def own(path: pathlib.Path, kind: str) -> os.stat_result | None:
    """The status of path (not following a link) when it is a `kind` ("folder", "link", "file" or
    "any") of this user's; None when there is nothing; a Failure for anything else."""
    status = _lstat(path)
    if status is None:
        return None
    mode = status.st_mode
    found = "link" if stat.S_ISLNK(mode) else "folder" if stat.S_ISDIR(mode) else "file" if stat.S_ISREG(mode) else ""
    if kind != "any" and found != kind:
        raise Failure(
            f"{path} is {'a ' + found if found else 'no file, folder or link'} where a {kind} belongs; left as it is"
        )
    if not found:
        raise Failure(f"{path} is no file, folder or link; left as it is")
    if status.st_uid != os.geteuid():
        raise Failure(f"{path} belongs to another user (uid {status.st_uid}); left as it is")
    return status


def remove_own(path: pathlib.Path) -> None:
    """Deletes a file, link or folder of this user's without following any link."""
    status = own(path, "any")
    if status is None:
        return
    if stat.S_ISDIR(status.st_mode):
        shutil.rmtree(path)  # never follows the links it finds below
    else:
        path.unlink()


def current_link(out: pathlib.Path, release: str) -> pathlib.Path:
    return out / f".{release}{CURRENT_SUFFIX}"


def standing(out: pathlib.Path, release: str) -> str | None:
    """The name of the folder of the release that stands under the release's names, after
    checking the link that leads to it; None when none stands."""
    link = current_link(out, release)
    if own(link, "link") is None:
        return None
    target = os.readlink(link)
    found = RELEASE_FOLDER.fullmatch(target)
    if not found or found["release"] != release:
        raise Failure(f"{link} leads to {target!r}, no folder of a release {release}; left as it is")
    if own(out / target, "folder") is None:
        return None  # gone: the names lead nowhere until the next release stands
    return target


def name_link(release: str, name: str) -> str:
    return f".{release}{CURRENT_SUFFIX}/{name}"


def link_release(link: pathlib.Path) -> str | None:
    """The release a link of the output folder shows (its name leads through .RELEASE.current
    to the same name), or None for any other entry."""
    status = _lstat(link)
    if status is None or not stat.S_ISLNK(status.st_mode):
        return None
    target = os.readlink(link)
    head, _, rest = target.partition("/")
    if rest != link.name or not head.startswith(".") or not head.endswith(CURRENT_SUFFIX):
        return None
    return head[1 : -len(CURRENT_SUFFIX)]


def hard_copy(source: pathlib.Path, target: pathlib.Path) -> None:
    """A copy of a file or folder whose files are hard links to the source's: the same bytes,
    without writing them again. A link below it is refused: a release holds none."""
    status = own(source, "any")
    if stat.S_ISLNK(status.st_mode):
        raise Failure(f"{source} is a link; a release holds files and folders only; left as it is")
    if stat.S_ISDIR(status.st_mode):
        target.mkdir()
        for entry in sorted(os.listdir(source)):
            hard_copy(source / entry, target / entry)
        target.chmod(stat.S_IMODE(status.st_mode))
    else:
        os.link(source, target, follow_symlinks=False)


def set_current(out: pathlib.Path, release: str, folder: str) -> None:
    """Points .RELEASE.current at folder in one rename, durably."""
    pending = out / f".{release}{CURRENT_SUFFIX}.new"
    remove_own(pending)
    os.symlink(folder, pending)
    os.replace(pending, current_link(out, release))
    _sync_folder(out)


def adopt_files(out: pathlib.Path, release: str, names: list[str]) -> None:
    """Files and folders of earlier runs that stand under the release's names themselves (as
    releases were published before) become a release folder the names lead to, without any name
    showing anything else at any instant: a copy of them made of hard links stands first, then
    each name is swapped for its link in one step."""
    own_files = [name for name in names if (status := own(out / name, "any")) and not stat.S_ISLNK(status.st_mode)]
    if not own_files:
        return
    live = standing(out, release)
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f".{release}.", suffix=".release", dir=out))
    try:
        folder.chmod(0o755)
        for name in sorted(os.listdir(out / live)) if live else []:
            if name not in own_files:
                hard_copy(out / live / name, folder / name)
        for name in own_files:
            hard_copy(out / name, folder / name)
        _sync_tree(folder)
        set_current(out, release, folder.name)
    except BaseException:
        if standing(out, release) != folder.name:
            shutil.rmtree(folder, ignore_errors=True)
        raise
    for name in own_files:
        replaced = out / f".{release}.replaced"
        remove_own(replaced)
        os.symlink(name_link(release, name), replaced)
        exchange(replaced, out / name)
        remove_own(replaced)
    if live:
        remove_own(out / live)
    _sync_folder(out)


def check_staged(staging: pathlib.Path, release: str, names: list[str]) -> None:
    """The staging folder holds every name of the release and nothing else, and no links."""
    for name in names:
        check_name(name, release)
    present = sorted(os.listdir(staging))
    missing = [name for name in names if name not in present]
    if missing:
        raise Failure(f"{release} lacks {', '.join(missing)}; nothing was published")
    extra = [name for name in present if name not in names]
    if extra:
        raise Failure(f"{staging} holds {', '.join(extra)}, no part of {release}; nothing was published")
    for directory, folders, files in os.walk(staging):
        for entry in folders + files:
            if os.path.islink(os.path.join(directory, entry)):
                raise Failure(f"{os.path.join(directory, entry)} is a link; a release holds files and folders only")


def publish(staging: pathlib.Path, release: str, names: list[str]) -> None:
    """Makes the release made in staging (a folder of the output folder, from staging_folder) the
    one the release's names show, all of them at one instant; deletes the previous one after."""
    out = staging.parent
    check_staged(staging, release, names)
    fault_point("staged")
    adopt_files(out, release, names)
    previous = standing(out, release)
    # A name new with this release leads nowhere until the flip; one that shows another release
    # (the Debian package of a version, which every build of it makes) keeps showing it until then.
    for name in names:
        if link_release(out / name) is None and _lstat(out / name) is not None:
            raise Failure(f"{out / name} is no part of a release made here; left as it is")
    for number, name in enumerate(names, 1):
        fault_point(f"link-{number}")
        if _lstat(out / name) is None:
            os.symlink(name_link(release, name), out / name)
    staging.chmod(0o755)
    _sync_tree(staging)
    fault_point("flip")
    set_current(out, release, staging.name)
    fault_point("published")
    for name in names:
        if link_release(out / name) != release:
            own(out / name, "link")
            pending = out / f".{release}.link.new"
            remove_own(pending)
            os.symlink(name_link(release, name), pending)
            os.replace(pending, out / name)
    # Names of the previous release that this one lacks now lead nowhere.
    for entry in sorted(os.listdir(out)):
        if entry not in names and link_release(out / entry) == release:
            remove_own(out / entry)
    if previous and previous != staging.name:
        remove_own(out / previous)
    _sync_folder(out)
    fault_point("cleared")


def recover(out: pathlib.Path) -> None:
    """Clears away what earlier runs left: the folders of releases that never stood or no longer
    stand, links on their way to their place, names that lead nowhere; and puts back a previous
    release that the swap of earlier versions of this script left aside."""
    recover_journals(out)
    standing_folders = set()
    for link in sorted(out.glob(f".*{CURRENT_SUFFIX}")):
        live = standing(out, link.name[1 : -len(CURRENT_SUFFIX)])
        if live:
            standing_folders.add(live)
    for entry in sorted(os.listdir(out)):
        path = out / entry
        found = RELEASE_FOLDER.fullmatch(entry)
        if found and entry not in standing_folders:
            remove_own(path)
            print(f"dist: {out}: removed {entry}, the folder of a release that no longer stands", flush=True)
        elif entry.startswith(".") and entry.endswith((f"{CURRENT_SUFFIX}.new", ".link.new", ".replaced")):
            remove_own(path)
        elif not entry.startswith("."):
            release = link_release(path)
            if release is not None and not (out / entry).exists() and _lstat(current_link(out, release)) is None:
                remove_own(path)  # made for a first release that never stood


# ---- what earlier versions of this script left ---------------------------------------------------
#
# They swapped the previous release and the new one by renames inside the output folder, guided by
# a journal (.NAME.publish): "aside" while the previous release's files were moved into
# .NAME.previous, "new" while the new ones were moved in from .NAME.staging, "done" once the new
# release stood. A run they left halfway is rolled back (or finished after "done") before anything
# else, and only through entries that are what that swap made: no name with path parts, no link
# where a folder belongs, nothing of another user's.


@dataclasses.dataclass
class Swap:
    """The swap of one release's names by an earlier version of this script, and its journal."""

    out: pathlib.Path
    release: str
    names: list[str]
    phase: str

    @property
    def journal(self) -> pathlib.Path:
        return self.out / f".{self.release}.publish"

    @property
    def staging(self) -> pathlib.Path:
        return self.out / f".{self.release}.staging"

    @property
    def previous(self) -> pathlib.Path:
        return self.out / f".{self.release}.previous"

    @classmethod
    def from_journal(cls, journal: pathlib.Path) -> "Swap":
        own(journal, "file")
        try:
            recorded = json.loads(journal.read_text())
            release, names, phase = recorded["release"], recorded["names"], recorded["phase"]
        except (ValueError, KeyError, TypeError):
            raise Failure(f"{journal} is no journal of a release's publishing; left as it is") from None
        if not isinstance(release, str) or journal.name != f".{release}.publish" or "/" in release:
            raise Failure(f"{journal} names the release {release!r}, not its own; left as it is")
        if not isinstance(names, list) or phase not in ("aside", "new", "done"):
            raise Failure(f"{journal} is no journal of a release's publishing; left as it is")
        swap = cls(journal.parent, release, [check_name(name, release) for name in names], phase)
        own(swap.previous, "folder")
        own(swap.staging, "folder")
        return swap

    def roll_back(self) -> None:
        """Puts the previous release back under its names; each step can be repeated."""
        if self.phase == "new":
            # The names hold new files: back into the staging folder, never to stand.
            self.staging.mkdir(exist_ok=True)
            for name in self.names:
                if _lstat(self.out / name) is not None and _lstat(self.staging / name) is None:
                    (self.out / name).rename(self.staging / name)
        for name in self.names:
            if _lstat(self.previous / name) is not None and _lstat(self.out / name) is None:
                (self.previous / name).rename(self.out / name)
        if self.previous.exists():
            try:
                self.previous.rmdir()
            except OSError:
                raise Failure(
                    f"{self.previous} holds files that are no part of {self.release}; left as it is"
                ) from None
        remove_own(self.staging)
        self.journal.unlink()
        _sync_folder(self.out)

    def finish(self) -> None:
        """After "done": clears away the previous release, then the journal."""
        remove_own(self.previous)
        remove_own(self.staging)
        self.journal.unlink()
        _sync_folder(self.out)


def recover_journals(out: pathlib.Path) -> None:
    for journal in sorted(out.glob(".*.publish")):
        swap = Swap.from_journal(journal)
        if swap.phase == "done":
            swap.finish()
            print(f"dist: {out}/{swap.release}: finished the publishing an earlier run began", flush=True)
        else:
            swap.roll_back()
            print(
                f"dist: {out}/{swap.release}: an earlier run stopped while publishing; the release it "
                "replaced is back under its names",
                flush=True,
            )
    for leftover in out.glob(".*.publish.partial"):
        remove_own(leftover)
    # Still earlier versions kept the previous release inside the staging folder.
    for staging in sorted(out.glob(".*.staging")):
        if own(staging, "folder") is None or own(staging / ".previous", "folder") is None:
            continue
        aside = staging / ".previous"
        for entry in sorted(os.listdir(aside)):
            name = check_name(entry, staging.name)
            if _lstat(out / name) is None:
                (aside / name).rename(out / name)
                print(f"dist: {out}/{name}: put back from {aside}", flush=True)


# ---- the output folder ---------------------------------------------------------------------------


def interrupt(number, frame) -> None:
    raise KeyboardInterrupt


def check_output_folder(out: pathlib.Path) -> None:
    """The output folder must be this user's and not writable by everyone: whoever can change its
    entries could change the release between the checks and the flip."""
    status = os.stat(out)
    if status.st_uid != os.geteuid():
        raise Failure(f"{out} belongs to another user (uid {status.st_uid}); make the release in a folder of your own")
    if status.st_mode & stat.S_IWOTH:
        raise Failure(f"{out} is writable by every user; make the release in a folder of your own")


@contextlib.contextmanager
def locked(out: pathlib.Path):
    """Holds the output folder for this run: another run into it waits until this one ends (the
    lock goes with the process, however it ends)."""
    descriptor = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"dist: {out}: waiting for another dist.py run that makes a release there", flush=True)
            fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield
    finally:
        os.close(descriptor)


@contextlib.contextmanager
def staging_folder(out: pathlib.Path, release: str):
    """A fresh staging folder for the release in `out`, with the output folder locked and cleared
    of what earlier runs left; removed again unless it became the release that stands."""
    out.mkdir(parents=True, exist_ok=True)
    check_output_folder(out)
    with locked(out):
        recover(out)
        staging = pathlib.Path(tempfile.mkdtemp(prefix=f".{release}.", suffix=".release", dir=out))
        # A termination request ends the run as Ctrl-C does, so the staging folder goes too.
        terminate = signal.signal(signal.SIGTERM, interrupt)
        try:
            yield staging
        finally:
            signal.signal(signal.SIGTERM, terminate)
            link = current_link(out, release)
            if _lstat(link) is None or os.readlink(link) != staging.name:
                shutil.rmtree(staging, ignore_errors=True)
