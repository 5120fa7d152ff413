"""Throwaway signing identities for the signing tests, made at test time with openssl.

    identity = make_identity(folder, "Corvana Publisher")   # folder/root.pem, signing.p12, password
    tls_only = make_identity(folder2, "Web", leaf_usage="serverAuth")  # or an intermediate's usage
    bundle = trusted_root(identity, path, "codeSigning")     # the root with OpenSSL trust settings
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


def _issue(folder: pathlib.Path, stem: str, subject: str, extensions: str, issuer: str, issuer_key: str) -> None:
    """A fresh key (STEM.key) and a certificate for it (STEM.pem) with the given extensions,
    issued by the issuer's certificate and key, valid for two days."""
    _openssl(folder, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{stem}.key", "-out", f"{stem}.csr",
             "-subj", f"/CN={subject}")  # fmt: skip
    (folder / f"{stem}.ext").write_text(extensions)
    _openssl(folder, "x509", "-req", "-in", f"{stem}.csr", "-CA", issuer, "-CAkey", issuer_key, "-CAcreateserial",
             "-out", f"{stem}.pem", "-days", "2", "-extfile", f"{stem}.ext")  # fmt: skip


def _usage(usage: str | None) -> str:
    return f"extendedKeyUsage={usage}\n" if usage else ""


def make_identity(
    folder: pathlib.Path,
    name: str,
    leaf_usage: str = "codeSigning",
    intermediate_usage: str | None = None,
    root_usage: str = "",
    root_name: str = "",
) -> Identity:
    """A root valid for two days and a signing certificate under it, fresh keys each time. The
    signing certificate's extended key usage is leaf_usage ("" for none). With intermediate_usage
    the root issues an intermediate CA with that extended key usage ("" for none), which issues
    the signing certificate and goes into the PKCS#12 file with the root. root_usage gives the
    root an extended key usage too; root_name its common name instead of "NAME Root"."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "password").write_text(_openssl(folder, "rand", "-hex", "16"))
    _openssl(folder, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
             "-days", "2", "-sha256", "-subj", f"/CN={root_name or name + ' Root'}",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             *(["-addext", f"extendedKeyUsage={root_usage}"] if root_usage else []))  # fmt: skip
    issuer, issuer_key, bundle = "root.pem", "root.key", "root.pem"
    if intermediate_usage is not None:
        authority = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
        _issue(
            folder, "intermediate", f"{name} Intermediate", authority + _usage(intermediate_usage), issuer, issuer_key
        )
        (folder / "chain.pem").write_text((folder / "intermediate.pem").read_text() + (folder / "root.pem").read_text())
        issuer, issuer_key, bundle = "intermediate.pem", "intermediate.key", "chain.pem"
    signer = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
    _issue(folder, "signing", f"{name} Signing", signer + _usage(leaf_usage), issuer, issuer_key)
    _openssl(folder, "pkcs12", "-export", "-out", "signing.p12", "-inkey", "signing.key", "-in", "signing.pem",
             "-certfile", bundle, "-passout", "file:password")  # fmt: skip
    return Identity(folder)


def trusted_root(identity: Identity, target: pathlib.Path, *uses: str) -> pathlib.Path:
    """The identity's root with OpenSSL trust settings that trust it for `uses` only (e.g.
    "serverAuth", "codeSigning"), as a bundle of trusted certificates carries them."""
    trust = [arg for use in uses for arg in ("-addtrust", use)]
    _openssl(identity.folder, "x509", "-in", str(identity.root), *trust, "-trustout", "-out", str(target))
    return target


def make_timestamp_authority(folder: pathlib.Path, identity: Identity) -> pathlib.Path:
    """A time-stamping certificate issued by the identity's root, with the `openssl ts`
    configuration that answers with it (tsa.key, tsa.pem, ts.cnf in folder)."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    timestamps = (
        "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n"
    )
    _issue(folder, "tsa", "Test Timestamps", timestamps, str(identity.root), str(identity.root_key))
    (folder / "serial").write_text("01\n")
    (folder / "ts.cnf").write_text(
        "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\n"
        f"serial = {folder / 'serial'}\nsigner_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
        "digests = sha256, sha1\naccuracy = secs:1\ness_cert_id_alg = sha256\n"
    )
    return folder
