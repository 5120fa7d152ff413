"""Fixtures of the release tests: root, tree and build_dir come from tests/conftest.py; work,
dist, version and entries from release/releases.py."""
from release.releases import dist, entries, version, work  # noqa: F401  (fixtures)
