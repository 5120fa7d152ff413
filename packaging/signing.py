#!/usr/bin/env python3
"""Authenticode signing of the release's files, and the throwaway identity of lab releases.

    signing.py sign FILE

signs one file in place with a SHA-256 signature (a PE image or a cabinet) and checks the
result: the signature verifies against the given roots and, for a PE image, the header checksum
is the image's. The release calls sign_file() for every file it signs; NSIS runs this command
(Signer.command()) for the installer and the uninstaller it writes. Who signs a release is
decided here too: signer_for() takes a lab release's throwaway identity, or a certificate only
after checking that it is valid for code signing under the roots trusted for it (nothing else
carries the plain signed name). From the environment:

    CORVANA_SIGN_CERT           the PKCS#12 file with the signing key and certificate (chain)
    CORVANA_SIGN_PASSWORD_FILE  the file holding its password (never the password itself)
    CORVANA_SIGN_CA             the root certificates the signature must verify against
    CORVANA_SIGN_TIMESTAMP      optional: an RFC 3161 timestamp server's URL
"""
from __future__ import annotations

import base64
import contextlib
import dataclasses
import os
import pathlib
import re
import shutil
import sys
import tempfile

from . import command, pe_image, processes
from .command import Failure, UsageError


# Runs this module from any folder (tools/packaging signing sign FILE).
WRAPPER = pathlib.Path(__file__).resolve().parents[1] / "tools" / "packaging"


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

    def command(self) -> str:
        """The command line that signs a file given after it as this signer, with environment()
        (for NSIS, which signs the installer and the uninstaller it writes)."""
        return f'"{WRAPPER}" signing sign'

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


def refusal(path: str | pathlib.Path, roots: str | pathlib.Path) -> str:
    """ "" when the file's Authenticode signature verifies against the roots; otherwise what
    osslsigncode said, which names the reason (the time, the chain, the digest)."""
    done = processes.run(["osslsigncode", "verify", "-CAfile", roots, "-in", path])
    return "" if done.status == 0 else f"osslsigncode verify ended with {done.status}:\n{done.said}"


def verifies(path: str, roots: str) -> bool:
    """The file's Authenticode signature verifies against the roots."""
    return refusal(path, roots) == ""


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


# ---- who signs a release: the certificate checked for code signing ------------------------------

# Debian's bundles of the roots trusted for TLS servers: no evidence of trust for code signing.
TLS_BUNDLES = [pathlib.Path("/etc/ssl/certs/ca-certificates.crt"), pathlib.Path("/usr/lib/ssl/cert.pem")]

PEM_BLOCK = re.compile(r"-----BEGIN (TRUSTED )?CERTIFICATE-----.*?-----END (TRUSTED )?CERTIFICATE-----", re.S)
CODE_SIGNING = "Code Signing"  # how OpenSSL's text output names the codeSigning purpose
ANY_PURPOSE = "Any Extended Key Usage"


def pkcs12_certificates(cert: str, password_file: str, which: list[str], out: pathlib.Path) -> bool:
    """Writes the certificates of a PKCS#12 file (all, or -clcerts / -cacerts) to out, PEM."""
    for legacy in ([], ["-legacy"]):
        read = ["openssl", "pkcs12", *legacy, *which, "-in", cert, "-passin", f"file:{password_file}", "-nokeys"]
        if processes.run([*read, "-out", out]).status == 0:
            return True
    return False


def certificate_texts(bundle: pathlib.Path) -> list[str]:
    """openssl's text of each certificate of a PEM bundle, in order (trust settings included)."""
    if not bundle.is_file():
        return []
    texts = []
    for block in PEM_BLOCK.finditer(bundle.read_text(errors="replace")):
        shown = processes.run(["openssl", "x509", "-noout", "-text", "-nameopt", "oneline"], input=block.group(0))
        texts.append(shown.out if shown.status == 0 else "")
    return texts


def text_field(text: str, heading: str) -> str | None:
    """The line after `heading` in a certificate's text ("X509v3 Extended Key Usage:"), or None."""
    lines = text.splitlines()
    for at, line in enumerate(lines):
        if line.strip().startswith(heading) and at + 1 < len(lines):
            return lines[at + 1].strip()
    return None


def subject_of(text: str) -> str:
    return next(
        (line.split("Subject:", 1)[1].strip() for line in text.splitlines() if line.strip().startswith("Subject:")), ""
    )


def usages(field: str | None) -> set[str]:
    return {usage.strip() for usage in field.split(",")} if field else set()


def trusted_for_code_signing(text: str) -> bool:
    """A root of the code-signing bundle counts unless its own trust settings (an OpenSSL
    "TRUSTED CERTIFICATE") leave code signing out or reject it."""
    if "Trusted Uses:" not in text and "Rejected Uses:" not in text:
        return True
    return CODE_SIGNING in usages(text_field(text, "Trusted Uses:")) and CODE_SIGNING not in usages(
        text_field(text, "Rejected Uses:")
    )


def allows_code_signing(text: str) -> bool:
    """A certificate's extended key usage, where it has one, includes code signing."""
    if "X509v3 Extended Key Usage" not in text:
        return True
    found = usages(text_field(text, "X509v3 Extended Key Usage"))
    return CODE_SIGNING in found or ANY_PURPOSE in found


def code_signing_roots(bundle: pathlib.Path, out: pathlib.Path) -> int:
    """Writes to out, as plain certificates, the roots of the bundle trusted for code signing;
    returns how many."""
    kept = []
    for block, text in zip(PEM_BLOCK.finditer(bundle.read_text(errors="replace")), certificate_texts(bundle)):
        if text and trusted_for_code_signing(text):
            plain = processes.run(["openssl", "x509"], input=block.group(0))
            if plain.status == 0:
                kept.append(plain.out)
    out.write_text("".join(kept))
    return len(kept)


def untrusted_chain(cert: str, password_file: str, roots: pathlib.Path, work: pathlib.Path) -> str | None:
    """Why the signing certificate is not valid for code signing, or None when it is: its chain
    must lead to a root of the code-signing bundle that is trusted for code signing, its own
    extended key usage must include code signing and no certificate up the chain may leave it
    out. The certificates the file brings besides its own serve as intermediates only."""
    if not roots.is_file():
        return f"no root certificates at {roots}"
    anchors = work / "code-signing-roots.pem"
    if code_signing_roots(roots, anchors) == 0:
        return f"{roots} holds no root trusted for code signing"
    leaf, chain = work / "leaf.pem", work / "chain.pem"
    pkcs12_certificates(cert, password_file, ["-clcerts"], leaf)
    pkcs12_certificates(cert, password_file, ["-cacerts"], chain)
    leaf_text = next(iter(certificate_texts(leaf)), "")
    if "X509v3 Extended Key Usage" not in leaf_text:
        return "the certificate has no extended key usage; code signing needs one that includes codeSigning"
    found = text_field(leaf_text, "X509v3 Extended Key Usage")
    if CODE_SIGNING not in usages(found):
        return f"the certificate's extended key usage ({found}) does not include codeSigning"
    intermediates = ["-untrusted", str(chain)] if chain.is_file() and chain.stat().st_size else []
    # Only the roots trusted for code signing: never the system's CA folder or store besides them.
    verify = ["openssl", "verify", "-show_chain", "-x509_strict", "-nameopt", "oneline", "-no-CApath", "-no-CAstore"]
    verify += ["-CAfile", anchors]
    checked = processes.run([*verify, *intermediates, leaf])
    if checked.status != 0:
        said = [line for line in checked.said.splitlines() if not line.startswith("depth=")]
        return " ".join(" ".join(said).split()) or "openssl verify failed"
    # Every certificate above the signing one in the chain that verified.
    above = [
        line.split(":", 1)[1].removesuffix("(untrusted)").strip()
        for line in checked.out.splitlines()
        if re.match(r"depth=[1-9][0-9]*:", line)
    ]
    candidates = certificate_texts(chain) + certificate_texts(anchors)
    for subject in above:
        matching = [t for t in candidates if subject_of(t) == subject]
        if not matching:
            # A certificate whose usage cannot be read is not taken as allowing code signing.
            return f"{subject} in the chain matches no certificate given, so its extended key usage cannot be checked"
        for text in matching:
            if not allows_code_signing(text):
                found = text_field(text, "X509v3 Extended Key Usage")
                return f"{subject} in the chain limits its extended key usage to {found}, without codeSigning"
    return None


def certificates_of(bundle: pathlib.Path) -> set[bytes]:
    """The certificates of a PEM bundle as their DER bytes, whatever the comments, line breaks or
    order around them."""
    try:
        text = bundle.read_text(errors="replace")
    except OSError:
        return set()
    found = set()
    for block in PEM_BLOCK.finditer(text):
        body = "".join(line.strip() for line in block.group(0).splitlines()[1:-1] if ":" not in line)
        with contextlib.suppress(ValueError):
            found.add(base64.b64decode(body, validate=True))
    return found


def is_tls_bundle(bundle: pathlib.Path) -> bool:
    """Whether the bundle holds every root of one of the system's bundles of roots trusted for TLS
    servers (a copy of it, or one with more roots added), wherever it lies."""
    given = certificates_of(bundle)
    system = TLS_BUNDLES + ([pathlib.Path(os.environ["SSL_CERT_FILE"])] if os.environ.get("SSL_CERT_FILE") else [])
    return any((roots := certificates_of(path)) and roots <= given for path in system)


def signer_for(
    cert: str,
    password_file: str,
    work: pathlib.Path,
    *,
    code_signing_roots: str = "",
    timestamp: str = "",
    test_signing: bool = False,
    submission: bool = False,
) -> Signer | None:
    """Who signs a release (dist.py's --cert, --password-file, --code-signing-roots, --timestamp,
    --test-signing; work a private folder of the run), after checking that its certificate opens
    and is valid for code signing; None for no signing."""
    if test_signing:
        if cert:
            raise UsageError("--test-signing signs with a throwaway certificate; it takes no --cert")
        if submission:
            raise UsageError("--test-signing makes a release for lab machines, not a submission")
        lab_identity = work / "test-identity"
        make_test_identity(lab_identity, "Corvana")
        cert, password_file = str(lab_identity / "signing.p12"), str(lab_identity / "signing.password")
    if not cert:
        return None
    if not os.path.isfile(cert):
        raise Failure(f"no certificate file {cert}")
    if not password_file:
        raise UsageError("--cert needs --password-file (or CORVANA_SIGN_PASSWORD_FILE)")
    if not os.path.isfile(password_file):
        raise Failure(f"no password file {password_file}")
    if not shutil.which("osslsigncode"):
        raise Failure("signing needs osslsigncode (tools/setup.sh installs it)")
    if not pkcs12_certificates(cert, password_file, [], work / "all.pem"):
        raise Failure(f"cannot open {cert} with the password in {password_file}")
    if test_signing:
        # A lab release verifies against the throwaway root its certificate file brings.
        return Signer(cert, password_file, str(work / "all.pem"), timestamp)
    # Anything else carries the plain signed name, so its signatures must verify for code signing
    # against the roots trusted for it, never against a root the certificate file brings along
    # with itself, nor against roots trusted for TLS servers only.
    if not code_signing_roots:
        raise UsageError(
            "--cert needs --code-signing-roots FILE (or CORVANA_CODE_SIGNING_ROOTS): the root "
            "certificates trusted for code signing"
        )
    trusted = pathlib.Path(code_signing_roots)
    if is_tls_bundle(trusted):
        raise Failure(
            f"{trusted} is the system's bundle of roots trusted for TLS servers, not for code signing; "
            "give the roots Windows trusts for code signing (README, Releasing)"
        )
    problem = untrusted_chain(cert, password_file, trusted, work)
    if problem:
        raise Failure(
            f"""the certificate in {cert} is not valid for code signing under the roots in {trusted}:
  {problem}
  Windows would not trust a release signed with it. Sign with a code-signing certificate that an
  authority trusted for code signing issued, or make a release for lab machines with --test-signing."""
        )
    return Signer(cert, password_file, str(work / "code-signing-roots.pem"), timestamp)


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
