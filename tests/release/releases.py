"""What the release tests share: packaging/dist.py run on the shipped tree, and what it made.

    run = dist("--out", str(out), "--test-signing")     # DistRun(code, out, err)
    made = Release(out, "Corvana-1.0.1-testsigned")     # its folder, zip, installer, package, unzipped copy
"""
from __future__ import annotations

import dataclasses
import functools
import os
import pathlib
import subprocess
import zipfile

import pytest

from packaging import release_version  # packaging/release_version.py: what a build tree was configured with
from packaging import shipped  # packaging/shipped.py: the one list of what ships

# Variables that would make dist.py sign or check drivers whatever the test asks for.
SIGNING_VARIABLES = (
    "CORVANA_SIGN_CERT",
    "CORVANA_SIGN_PASSWORD_FILE",
    "CORVANA_SIGN_TIMESTAMP",
    "CORVANA_SIGN_CA",
    "CORVANA_DRIVERS_CA",
    "CORVANA_CODE_SIGNING_ROOTS",
)


@dataclasses.dataclass(frozen=True)
class DistRun:
    code: int
    out: str
    err: str

    @property
    def log(self) -> str:
        return self.out + self.err


class Dist:
    """packaging/dist.py of the sources, on the given tree (by default the shipped one). With
    trusted_roots, those are the roots trusted for code signing (CORVANA_CODE_SIGNING_ROOTS)."""

    def __init__(self, root: pathlib.Path, tree: pathlib.Path, trusted_roots: pathlib.Path | None = None):
        self.command = [str(root / "tools" / "packaging"), "dist"]
        self.tree = tree
        self.trusted_roots = trusted_roots

    def __call__(self, *args: str, tree: pathlib.Path | None = None, extra_environment: dict | None = None) -> DistRun:
        environment = {k: v for k, v in os.environ.items() if k not in SIGNING_VARIABLES}
        environment.update(extra_environment or {})
        if self.trusted_roots:
            environment["CORVANA_CODE_SIGNING_ROOTS"] = str(self.trusted_roots)
        done = subprocess.run(
            [*self.command, "--tree", str(tree or self.tree), *args],
            capture_output=True,
            text=True,
            errors="replace",
            env=environment,
            timeout=600,
        )
        return DistRun(done.returncode, done.stdout, done.stderr)


@dataclasses.dataclass(frozen=True)
class Release:
    """The files one dist.py run wrote into out under one name."""

    out: pathlib.Path
    name: str

    @property
    def folder(self) -> pathlib.Path:
        return self.out / self.name

    @property
    def zip(self) -> pathlib.Path:
        return self.out / f"{self.name}.zip"

    @property
    def installer(self) -> pathlib.Path:
        return self.out / f"{self.name}-setup.exe"

    @property
    def package(self) -> pathlib.Path:
        """The Windows Installer package."""
        return self.out / f"{self.name}.msi"

    @functools.cached_property
    def unzipped(self) -> pathlib.Path:
        """The release folder as the zip holds it, unpacked beside the release."""
        target = self.out / "unzipped"
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(target)
        return target / self.name

    def pe_file(self, where: str, name: str | None) -> pathlib.Path:
        """A signed file of the release: ("folder" | "zip", file name), ("installer", None) or
        ("package", None), the Windows Installer package (no PE file, signed all the same)."""
        if where == "installer":
            return self.installer
        if where == "package":
            return self.package
        return (self.folder if where == "folder" else self.unzipped) / name


def pe_files(entries: list[shipped.ShippedFile]) -> list:
    """Every file a release signs, as pytest parameters: the PE files of the folder and the zip,
    the installer and the Windows Installer package."""
    images = [e.name for e in entries if e.is_image]
    return (
        [pytest.param("folder", n, id=f"folder/{n}") for n in images]
        + [pytest.param("zip", n, id=f"zip/{n}") for n in images]
        + [pytest.param("installer", None, id="installer"), pytest.param("package", None, id="package")]
    )


def made_release(run: DistRun, out: pathlib.Path, name: str) -> Release:
    """The release of a run that had to succeed."""
    assert run.code == 0, f"dist.py ended with exit {run.code}, expected 0:\n{run.log}"
    return Release(out, name)


def files_below(folder: pathlib.Path, *patterns: str) -> list[pathlib.Path]:
    return sorted(p for pattern in patterns for p in folder.rglob(pattern) if p.is_file()) if folder.exists() else []


def entry_id(entry: shipped.ShippedFile) -> str:
    return entry.name


# ---- fixtures (tests/conftest.py takes them in as a plugin) ------------------------------------


@pytest.fixture(scope="session")
def dist(root, tree) -> Dist:
    return Dist(root, tree)


@pytest.fixture(scope="session")
def version(tree) -> str:
    """The release version the shipped tree was configured with."""
    return release_version.read(tree)


@pytest.fixture(scope="session")
def entries() -> list[shipped.ShippedFile]:
    return shipped.load()
