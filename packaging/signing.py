#!/usr/bin/env python3
"""Authenticode signing of the release's files, and the throwaway identity of lab releases.

    signing.py sign FILE

signs one file in place with a SHA-256 signature (a PE image or a cabinet) and checks the
result: the signature verifies against the given roots and, for a PE image, the header checksum
is the image's. The release calls sign_file() for every file it signs; NSIS runs this command
for the installer and the uninstaller it writes. From the environment:

    CORVANA_SIGN_CERT           the PKCS#12 file with the signing key and certificate (chain)
    CORVANA_SIGN_PASSWORD_FILE  the file holding its password (never the password itself)
    CORVANA_SIGN_CA             the root certificates the signature must verify against
    CORVANA_SIGN_TIMESTAMP      optional: an RFC 3161 timestamp server's URL
"""
from __future__ import annotations

import dataclasses
import os
import pathlib
import sys
import tempfile

from . import command, pe_image, processes


class SigningError(Exception):
    """A signature that could not be made or checked: the tool's output and what failed."""

    def __init__(self, message: str, detail: str = "", who: str = "sign"):
        super().__init__(message)
        self.detail, self.who = detail, who

    def report(self) -> str:
        """As the command line prints it: the tool's output indented, then one line of ours."""
        indented = "".join("  " + line + "\n" for line in self.detail.splitlines())
        return f"{indented}{self.who}: {self}"


@dataclasses.dataclass(frozen=True)
class Signer:
    cert: str  # PKCS#12 file
    password_file: str
    ca_bundle: str  # roots the signatures must verify against
    timestamp: str = ""  # RFC 3161 server URL, or none

    @classmethod
    def from_environment(cls, environ=os.environ) -> "Signer":
        def required(variable: str, what: str) -> str:
            value = environ.get(variable, "")
            if not value:
                raise SigningError(f"{variable}: {what}")
            return value

        return cls(
            required("CORVANA_SIGN_CERT", "no signing certificate"),
            required("CORVANA_SIGN_PASSWORD_FILE", "no password file"),
            required("CORVANA_SIGN_CA", "no root certificates to verify against"),
            environ.get("CORVANA_SIGN_TIMESTAMP", ""),
        )

    def environment(self) -> dict[str, str]:
        """The variables that let `signing.py sign` sign as this signer (for NSIS)."""
        return {
            "CORVANA_SIGN_CERT": self.cert,
            "CORVANA_SIGN_PASSWORD_FILE": self.password_file,
            "CORVANA_SIGN_CA": self.ca_bundle,
            "CORVANA_SIGN_TIMESTAMP": self.timestamp,
        }


def sign_file(path: str, signer: Signer) -> None:
    """Signs path in place; on any failure the file stays as it was and SigningError says why."""
    if not os.path.isfile(path):
        raise SigningError(f"no file {path}")
    # The signed file is written beside the original and then takes its place.
    handle, signed = tempfile.mkstemp(prefix=os.path.basename(path) + ".signing.", dir=os.path.dirname(path) or ".")
    os.close(handle)
    os.unlink(signed)  # osslsigncode writes it anew
    try:
        args = ["osslsigncode", "sign", "-pkcs12", signer.cert, "-readpass", signer.password_file]
        args += ["-h", "sha256", "-n", "Corvana"]
        if signer.timestamp:
            args += ["-ts", signer.timestamp]
        made = processes.run(args + ["-in", path, "-out", signed])
        if made.status != 0:
            raise SigningError(f"signing {path} failed", made.said)
        checked = processes.run(
            ["osslsigncode", "verify", "-CAfile", signer.ca_bundle, "-TSA-CAfile", signer.ca_bundle, "-in", signed]
        )
        if checked.status != 0:
            raise SigningError(f"the signature of {path} does not verify", checked.said)
        data = pathlib.Path(signed).read_bytes()
        if pe_image.is_image(data):
            computed, stored = pe_image.checksum(data)
            if computed != stored:
                raise SigningError(
                    f"{path}: wrong PE checksum after signing", "stored %08X, computed %08X" % (stored, computed)
                )
        os.replace(signed, path)
    finally:
        if os.path.exists(signed):
            os.unlink(signed)


def verifies(path: str, roots: str) -> bool:
    """The file's Authenticode signature verifies against the roots."""
    return processes.run(["osslsigncode", "verify", "-CAfile", roots, "-in", path]).status == 0


def make_test_identity(folder: pathlib.Path, name: str) -> None:
    """A throwaway signing identity for lab machines: a self-signed root and a code-signing
    certificate issued by it, valid for 30 days, with fresh keys every time. Writes root.crt
    (PEM), root.cer (DER, for certutil), signing.p12 (key and chain) and signing.password (a
    random password); the keys never leave the folder, which the caller removes when done."""
    folder.mkdir(parents=True, exist_ok=True)
    folder.chmod(0o700)

    def openssl(*args: str) -> str:
        try:
            return processes.checked(["openssl", *args], cwd=folder)
        except processes.ToolFailed as failed:
            raise SigningError(f"failed: openssl {args[0]}", failed.said, who="test-certificate") from None

    (folder / "signing.password").write_text(openssl("rand", "-hex", "24"))
    # The command lines keep each option beside its value.
    openssl("req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout", "root.key", "-out", "root.crt",
            "-days", "30", "-sha256", "-subj", f"/CN={name} Test Root",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")  # fmt: skip
    openssl("req", "-newkey", "rsa:3072", "-nodes", "-keyout", "signing.key", "-out", "signing.csr",
            "-subj", f"/CN={name} Test Signing")  # fmt: skip
    (folder / "signing.ext").write_text(
        "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
        "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
    )
    serial = openssl("rand", "-hex", "16").strip()
    openssl("x509", "-req", "-in", "signing.csr", "-CA", "root.crt", "-CAkey", "root.key", "-set_serial",
            f"0x{serial}", "-out", "signing.crt", "-days", "30", "-sha256", "-extfile", "signing.ext")  # fmt: skip
    openssl("pkcs12", "-export", "-out", "signing.p12", "-inkey", "signing.key", "-in", "signing.crt",
            "-certfile", "root.crt", "-passout", "file:signing.password")  # fmt: skip
    openssl("x509", "-in", "root.crt", "-outform", "DER", "-out", "root.cer")
    for leftover in ("root.key", "signing.key", "signing.csr", "signing.ext", "root.srl"):
        (folder / leftover).unlink(missing_ok=True)


def main(argv: list[str]) -> int:
    parser = command.ArgumentParser(prog="signing.py", usage="signing.py sign FILE", description=__doc__)
    parser.add_argument("action", choices=["sign"])
    parser.add_argument("file")
    try:
        options = parser.parse_args(argv)
    except command.UsageError as error:
        return command.refuse(parser, error)
    try:
        sign_file(options.file, Signer.from_environment())
    except SigningError as error:
        print(error.report(), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
