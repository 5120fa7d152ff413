"""Fixtures of the installer tests: the release's NSIS setup and its release folder, as the
shipped tree's release holds them (CORVANA_MSI_RELEASE); the release beside an older version of
the same programs; and `installer`, each of the two installers in turn behind one interface
(harness.installer_kinds), for what both must do."""
from __future__ import annotations

import os
import pathlib
import shutil

import pytest

from packaging import msi  # packaging/msi.py
from packaging import release_version  # packaging/release_version.py
from packaging import shipped
from harness.installer_kinds import (
    MsiInstaller,
    NsisInstaller,
    Places,
    Release,
    places_of,
)
from harness.installers import Msiexec
from release.releases import Dist


def release_out(tree) -> pathlib.Path:
    return pathlib.Path(os.environ.get("CORVANA_MSI_RELEASE") or tree / "tests" / "installer" / "release")


@pytest.fixture(scope="module")
def setup(tree) -> pathlib.Path:
    version = release_version.read(tree)
    path = release_out(tree) / f"Corvana-{version}-unsigned-setup.exe"
    assert path.is_file(), f"no setup {path}: build the shipped tree"
    return path


@pytest.fixture(scope="module")
def release_folder(setup) -> pathlib.Path:
    """What the release's zip holds, unpacked: the files the installers must install."""
    return setup.with_name(setup.name.removesuffix("-setup.exe"))


def release_in(out: pathlib.Path, version: str) -> Release:
    folder = out / f"Corvana-{version}-unsigned"
    release = Release(
        version, folder, folder.with_name(folder.name + "-setup.exe"), folder.with_name(folder.name + ".msi")
    )
    for path in (release.folder, release.setup, release.package):
        assert path.exists(), f"no {path}: build the shipped tree"
    return release


@pytest.fixture(scope="module")
def releases(work, root, tree) -> dict[str, Release]:
    """{"newer": the release, "older": the same programs made here under a lower version}."""
    version = release_version.read(tree)
    major, minor, build = (int(p) for p in version.split("."))
    older_version = (
        f"{major}.{minor}.{build - 1}" if build else f"{major}.{minor - 1}.0" if minor else f"{major - 1}.0.0"
    )
    older_tree = work / "older-tree"
    for path in [e.path for e in shipped.load() if e.root == "tree"] + [msi.CHECK_DLL]:
        (older_tree / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(tree / path, older_tree / path)
    (older_tree / release_version.FILE_NAME).write_text(older_version + "\n")
    made = Dist(root, older_tree)("--out", str(work / "older"))
    assert made.code == 0, f"dist.py of version {older_version} failed:\n{made.log}"
    return {
        "newer": release_in(release_out(tree), version),
        "older": release_in(work / "older", older_version),
    }


@pytest.fixture(scope="module")
def msiexec(windows, agent, work) -> Msiexec:
    return Msiexec(windows, agent, work)


@pytest.fixture(scope="module")
def installer_places(windows, agent) -> Places:
    return places_of(windows, agent)


@pytest.fixture(params=["nsis", "msi"])
def installer(request, windows, agent, releases, installer_places, msiexec):
    """Each installer of the release in turn."""
    if request.param == "nsis":
        return NsisInstaller(windows, agent, releases, installer_places)
    return MsiInstaller(windows, agent, releases, installer_places, msiexec)


@pytest.fixture
def driver_running(stage) -> None:
    """The simulated driver runs as the driver service, as a scanner run leaves it: the released
    scanner loads only the drivers of its release (tests/harness/install.py)."""
    stage("simulated-driver")
