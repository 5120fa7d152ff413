"""Fixtures of the installer tests: the release's NSIS setup and its release folder, as the
shipped tree's release holds them (CORVANA_MSI_RELEASE)."""
from __future__ import annotations

import os
import pathlib

import pytest

from packaging import release_version  # packaging/release_version.py


@pytest.fixture(scope="module")
def setup(tree) -> pathlib.Path:
    version = release_version.read(tree)
    release = pathlib.Path(os.environ.get("CORVANA_MSI_RELEASE") or tree / "tests" / "installer" / "release")
    path = release / f"Corvana-{version}-unsigned-setup.exe"
    assert path.is_file(), f"no setup {path}: build the shipped tree"
    return path


@pytest.fixture(scope="module")
def release_folder(setup) -> pathlib.Path:
    """What the release's zip holds, unpacked: the files the installers must install."""
    return setup.with_name(setup.name.removesuffix("-setup.exe"))
