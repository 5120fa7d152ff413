"""Where the tests find the sources and what they read from them."""
from __future__ import annotations

import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The simulated machines the driver serves (tests/machine/profiles).
PROFILES = ROOT / "tests" / "machine" / "profiles"
