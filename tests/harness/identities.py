"""Throwaway signing identities for the signing tests, made at test time with openssl.

    identity = make_identity(folder, "Corvana Publisher")   # folder/root.pem, signing.p12, password
    tsa = make_timestamp_authority(folder, identity)        # a time-stamping certificate of its root

"""
from __future__ import annotations

import dataclasses
import pathlib
import subprocess


@dataclasses.dataclass(frozen=True)
class Identity:
    folder: pathlib.Path

    @property
    def root(self) -> pathlib.Path:
        """The self-signed root, PEM: what signatures are verified against."""
        return self.folder / "root.pem"

    @property
    def p12(self) -> pathlib.Path:
        """The code-signing certificate the root issued, with its key and the root."""
        return self.folder / "signing.p12"

    @property
    def password(self) -> pathlib.Path:
        return self.folder / "password"

    @property
    def root_key(self) -> pathlib.Path:
        return self.folder / "root.key"

    def dist_options(self) -> list[str]:
        return ["--cert", str(self.p12), "--password-file", str(self.password)]


class IdentityError(RuntimeError):
    pass


def _openssl(folder: pathlib.Path, *args: str) -> str:
    done = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise IdentityError(f"openssl {' '.join(args)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def make_identity(folder: pathlib.Path, name: str) -> Identity:
    """A root valid for two days and a code-signing certificate it issued, fresh keys each time."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "password").write_text(_openssl(folder, "rand", "-hex", "16"))
    _openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
             "-days", "2", "-sha256", "-subj", f"/CN={name} Root", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    _openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "signing.key", "-out", "signing.csr",
             "-subj", f"/CN={name} Signing")
    (folder / "ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=codeSigning\n")
    _openssl(folder, "x509", "-req", "-in", "signing.csr", "-CA", "root.pem", "-CAkey", "root.key",
             "-CAcreateserial", "-out", "signing.pem", "-days", "2", "-extfile", "ext")
    _openssl(folder, "pkcs12", "-export", "-out", "signing.p12", "-inkey", "signing.key", "-in", "signing.pem",
             "-certfile", "root.pem", "-passout", "file:password")
    return Identity(folder)


def make_timestamp_authority(folder: pathlib.Path, identity: Identity) -> pathlib.Path:
    """A time-stamping certificate issued by the identity's root, with the `openssl ts`
    configuration that answers with it (tsa.key, tsa.pem, ts.cnf in folder)."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    _openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "tsa.key", "-out", "tsa.csr",
             "-subj", "/CN=Test Timestamps")
    (folder / "ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                "extendedKeyUsage=critical,timeStamping\n")
    _openssl(folder, "x509", "-req", "-in", "tsa.csr", "-CA", str(identity.root), "-CAkey", str(identity.root_key),
             "-CAcreateserial", "-out", "tsa.pem", "-days", "2", "-extfile", "ext")
    (folder / "serial").write_text("01\n")
    (folder / "ts.cnf").write_text(
        "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
        f"serial = {folder / 'serial'}\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
        "digests = sha256, sha1\naccuracy = secs:1\ness_cert_id_alg = sha256\n")
    return folder
