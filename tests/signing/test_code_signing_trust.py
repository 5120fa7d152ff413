"""Which signing certificates packaging/dist.py takes for a release under the plain name: one
valid for code signing only. Its extended key usage must include codeSigning, no certificate up
its chain may leave it out, and the chain must end at a root of the code-signing roots that is
trusted for code signing. The decision is checked on certificates made here with openssl, first
as signing.py's own check, then as the command refuses them before it writes anything."""
from __future__ import annotations

import pathlib
import shutil
import subprocess

import pytest

from packaging import signing
from harness.identities import Identity, make_identity, trusted_root
from release.releases import Dist

# name | how the identity is made | which roots count (ROOT: its own root as a plain certificate, or
# OpenSSL trust settings on it) | the reason dist.py gives, None when the certificate is taken
CASES = [
    ("code-signing", {}, "ROOT", None),
    ("intermediate-for-code-signing", {"intermediate_usage": "codeSigning"}, "ROOT", None),
    ("intermediate-without-usage", {"intermediate_usage": ""}, "ROOT", None),
    ("root-trusted-for-code-signing", {}, "codeSigning", None),
    ("root-trusted-for-tls-and-code-signing", {}, "serverAuth codeSigning", None),
    (
        "tls-server-certificate",
        {"leaf_usage": "serverAuth"},
        "ROOT",
        "extended key usage (TLS Web Server Authentication) does not include codeSigning",
    ),
    ("tls-and-client-certificate", {"leaf_usage": "serverAuth,clientAuth"}, "ROOT", "does not include codeSigning"),
    ("no-extended-key-usage", {"leaf_usage": ""}, "ROOT", "the certificate has no extended key usage"),
    ("any-usage-only", {"leaf_usage": "anyExtendedKeyUsage"}, "ROOT", "does not include codeSigning"),
    (
        "intermediate-for-tls-only",
        {"intermediate_usage": "serverAuth"},
        "ROOT",
        "CN = Intermediate-For-Tls-Only Intermediate in the chain limits its extended key usage to "
        "TLS Web Server Authentication, without codeSigning",
    ),
    (
        "root-for-tls-only",
        {"root_usage": "serverAuth"},
        "ROOT",
        "CN = Root-For-Tls-Only Root in the chain limits its extended key usage",
    ),
    # openssl verify notes " (untrusted)" after a name in the chain it prints; a root whose own name
    # ends so must not slip through the check of the chain's usages.
    (
        "root-named-like-a-note",
        {"root_usage": "serverAuth", "root_name": "Odd Root (untrusted)"},
        "ROOT",
        "in the chain matches no certificate given, so its extended key usage cannot be checked",
    ),
    ("root-trusted-for-tls-only", {}, "serverAuth", "holds no root trusted for code signing"),
    ("root-trusted-for-email-only", {}, "emailProtection", "holds no root trusted for code signing"),
]


@pytest.fixture(scope="module")
def made(work):
    """made(case) -> (identity, roots bundle), each made once."""
    cache: dict[str, tuple[Identity, pathlib.Path]] = {}

    def make(name: str, how: dict, roots: str) -> tuple[Identity, pathlib.Path]:
        if name not in cache:
            identity = make_identity(work / name, name.title(), **how)
            bundle = (
                identity.root
                if roots == "ROOT"
                else trusted_root(identity, work / name / "trusted.pem", *roots.split())
            )
            cache[name] = (identity, bundle)
        return cache[name]

    return make


@pytest.mark.parametrize("name, how, roots, reason", CASES, ids=[c[0] for c in CASES])
def test_certificate_is_taken_only_when_valid_for_code_signing(made, work, name, how, roots, reason):
    identity, bundle = made(name, how, roots)
    scratch = work / f"check-{name}"
    shutil.rmtree(scratch, ignore_errors=True)
    scratch.mkdir()
    said = signing.untrusted_chain(str(identity.p12), str(identity.password), bundle, scratch)
    if reason is None:
        assert said is None, f"refused: {said}"
    else:
        assert said is not None and reason in said, f"expected {reason!r}, got {said!r}"


def test_a_root_that_only_its_own_file_brings_is_not_trusted(made, work):
    ours, _ = made("code-signing", {}, "ROOT")
    theirs, their_roots = made("tls-server-certificate", {"leaf_usage": "serverAuth"}, "ROOT")
    scratch = work / "stranger"
    scratch.mkdir(exist_ok=True)
    said = signing.untrusted_chain(str(ours.p12), str(ours.password), their_roots, scratch)
    assert said is not None and "self-signed certificate in certificate chain" in said, said


def test_a_root_in_the_systems_ca_folder_is_not_trusted(made, work, monkeypatch):
    """openssl looks into the system's CA folder (SSL_CERT_DIR) besides -CAfile unless told not to."""
    ours, _ = made("code-signing", {}, "ROOT")
    _, their_roots = made("intermediate-without-usage", {"intermediate_usage": ""}, "ROOT")
    system_folder = work / "system-ca-folder"
    shutil.rmtree(system_folder, ignore_errors=True)
    system_folder.mkdir()
    shutil.copy(ours.root, system_folder / "ours.pem")
    subprocess.run(["openssl", "rehash", str(system_folder)], check=True, capture_output=True)
    monkeypatch.setenv("SSL_CERT_DIR", str(system_folder))
    scratch = work / "system-ca-folder-check"
    scratch.mkdir(exist_ok=True)
    said = signing.untrusted_chain(str(ours.p12), str(ours.password), their_roots, scratch)
    assert said is not None and "self-signed certificate in certificate chain" in said, said


# ---- the command refuses before writing anything -----------------------------------------------------

SYSTEM_TLS_BUNDLE = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
# The system's bundle of roots trusted for TLS servers, as given: where it lies, copied elsewhere,
# copied with a root of our own added.
TLS_BUNDLES = ["system-tls-bundle", "copied-system-tls-bundle", "system-tls-bundle-with-our-root"]
REFUSED = [name for name, _, _, reason in CASES if reason] + TLS_BUNDLES + ["no-roots-given"]


def tls_bundle(name: str, folder: pathlib.Path, own_root: pathlib.Path) -> pathlib.Path:
    if name == "system-tls-bundle":
        return SYSTEM_TLS_BUNDLE
    copy = folder / f"{name}.pem"
    copy.write_text(SYSTEM_TLS_BUNDLE.read_text() + (own_root.read_text() if name.endswith("our-root") else ""))
    return copy


@pytest.mark.parametrize("name", REFUSED)
def test_dist_refuses_a_certificate_not_valid_for_code_signing(made, work, root, tree, name):
    case = next((c for c in CASES if c[0] == name), ("code-signing", {}, "ROOT", None))
    identity, bundle = made(*case[:3])
    roots = (
        tls_bundle(name, work, identity.root) if name in TLS_BUNDLES else None if name == "no-roots-given" else bundle
    )
    out = work / f"out-{name}"
    run = Dist(root, tree, trusted_roots=roots)("--out", str(out), *identity.dist_options())
    expected = {name: (1, "is the system's bundle of roots trusted for TLS servers") for name in TLS_BUNDLES}
    expected = {**expected, "no-roots-given": (64, "--cert needs --code-signing-roots FILE")}.get(name, (1, case[3]))
    assert (run.code, expected[1] in run.err) == (expected[0], True), f"exit {run.code}:\n{run.log}"
    assert not out.exists() or not any(out.iterdir()), f"dist.py wrote into {out}: {list(out.iterdir())}"
