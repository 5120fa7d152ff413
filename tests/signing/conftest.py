"""Fixtures of the signing tests: throwaway signing identities made at test time, dist.py trusting
their root, and a local timestamp authority (the release fixtures come from release/releases.py)."""
from __future__ import annotations

import pathlib

import pytest

from harness.identities import Identity, make_identity, make_timestamp_authority
from release.releases import Dist
from timestamp_server import TimestampServer


@pytest.fixture(scope="module")
def identity(work):
    """identity(name): a throwaway identity under work/identities, made once per name."""
    made: dict[str, Identity] = {}

    def make(name: str) -> Identity:
        if name not in made:
            made[name] = make_identity(work / "identities" / name.replace(" ", "-").lower(), name)
        return made[name]

    return make


@pytest.fixture(scope="module")
def publisher(identity) -> Identity:
    return identity("Corvana Publisher")


@pytest.fixture(scope="module")
def stranger(identity) -> Identity:
    """An identity whose root no machine trusts: only its own certificate file brings it."""
    return identity("Someone Else")


@pytest.fixture(scope="module")
def dist(root, tree, publisher) -> Dist:
    """dist.py with the publisher's root among the roots trusted for code signing, as the root
    of a public code-signing authority is."""
    return Dist(root, tree, trusted_roots=publisher.root)


@pytest.fixture(scope="module")
def timestamp_authority(work, publisher) -> pathlib.Path:
    """A time-stamping certificate of the publisher's root (so its roots check both)."""
    return make_timestamp_authority(work / "tsa", publisher)


@pytest.fixture(scope="module")
def timestamp_server(timestamp_authority):
    with TimestampServer(timestamp_authority) as server:
        yield server


@pytest.fixture
def stopped_timestamp_server(timestamp_authority) -> TimestampServer:
    """A timestamp server that has answered nothing and no longer listens."""
    with TimestampServer(timestamp_authority) as server:
        pass
    return server
