"""The release's version: the project's version (CMakeLists.txt project()), which every build
tree writes into its release-version.txt. The release (dist.py) and the Debian package (deb.py)
read it from there, so what they are named for is what the programs were built with."""
from __future__ import annotations

import pathlib
import re

FILE_NAME = "release-version.txt"


class NoVersion(Exception):
    pass


def read(tree: pathlib.Path) -> str:
    """The version the tree was configured with; NoVersion says why there is none."""
    try:
        version = (tree / FILE_NAME).read_text().rstrip("\n")
    except (OSError, UnicodeDecodeError):
        raise NoVersion(f"no release version in {tree} (is the tree {tree} configured?)") from None
    if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version):
        raise NoVersion(f"malformed release version '{version}' in {tree}/{FILE_NAME}")
    return version


def tree_of(path: pathlib.Path) -> pathlib.Path | None:
    """The build tree a built file lies in: the nearest folder above it with a release version."""
    for folder in pathlib.Path(path).resolve().parents:
        if (folder / FILE_NAME).is_file():
            return folder
    return None
