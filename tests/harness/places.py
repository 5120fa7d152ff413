"""Where the tests find the sources and what they read from them."""
from __future__ import annotations

import os
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The simulated machines the driver serves (tests/machine/profiles).
PROFILES = ROOT / "tests" / "machine" / "profiles"
# Copies of machines' /sys with drives on the ports, and their smartctl outputs (make_machines.py).
SAVED_MACHINES = ROOT / "tests" / "cli" / "drives" / "machines"
# Runs a module of the release's scripts (packaging/) from any folder: [*PACKAGING, "deb", ...].
PACKAGING = [str(ROOT / "tools" / "packaging")]
# The shared corpus of real machines' data (PCI dumps, GIFs, smartctl outputs), beside the project
# or where CORVANA_CORPUS_DIR says; read at test time, never copied in.
CORPUS = pathlib.Path(os.environ.get("CORVANA_CORPUS_DIR", ROOT.parent / "shared" / "corpus"))
# The corvana-check of the host build, or the one CORVANA_CHECK names (CTest gives the built one).
HOST_CHECK = os.environ.get("CORVANA_CHECK", str(ROOT / "build" / "host" / "cli" / "corvana-check"))


def project_version() -> str:
    """The project's version as CMakeLists.txt declares it: the tests' own reading, against which
    they check what the build and the release made of it."""
    found = re.search(r"project\(Corvana VERSION ([0-9]+\.[0-9]+\.[0-9]+)", (ROOT / "CMakeLists.txt").read_text())
    assert found, "no project version in CMakeLists.txt"
    return found.group(1)


def version_numbers(version: str) -> tuple[int, int, int, int]:
    """The four numbers of a Windows version resource for a "1.0.1" version: (1, 0, 1, 0)."""
    return (*(int(part) for part in version.split(".")), 0)
