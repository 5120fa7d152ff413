"""Where the tests find the sources and what they read from them."""
from __future__ import annotations

import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The simulated machines the driver serves (tests/machine/profiles).
PROFILES = ROOT / "tests" / "machine" / "profiles"
# Runs a module of the release's scripts (packaging/) from any folder: [*PACKAGING, "deb", ...].
PACKAGING = [str(ROOT / "tools" / "packaging")]


def project_version() -> str:
    """The project's version as CMakeLists.txt declares it: the tests' own reading, against which
    they check what the build and the release made of it."""
    found = re.search(r"project\(Corvana VERSION ([0-9]+\.[0-9]+\.[0-9]+)", (ROOT / "CMakeLists.txt").read_text())
    assert found, "no project version in CMakeLists.txt"
    return found.group(1)


def version_numbers(version: str) -> tuple[int, int, int, int]:
    """The four numbers of a Windows version resource for a "1.0.1" version: (1, 0, 1, 0)."""
    return (*(int(part) for part in version.split(".")), 0)
