#!/usr/bin/env python3
"""Builds the release of the shipped 32-bit programs: a folder laid out as the installed program,
a zip of that folder, the installer made from it by Corvana.nsi and the Windows Installer package
made from it by msi.py (wixl), every PE file of them and the package signed when a signing
certificate is given, the fleet check as the Ansible collection corvana.fleet
(corvana-fleet-VERSION.tar.gz, collection.py), and with --linux-program the Debian package of
corvana-check for Linux (deb.py). Or, with --driver-submission, the cabinet a publisher submits to have the drivers
signed by Microsoft.

  tools/packaging dist [options]          (./dev dist [options] builds the shipped trees first)
    --tree DIR               the shipped build tree (default: $CORVANA_BUILD_DIR/win32)
    --out DIR                where the release goes (default: $CORVANA_BUILD_DIR/dist)
    --cert FILE              sign with this PKCS#12 certificate ($CORVANA_SIGN_CERT)
    --password-file FILE     the file holding its password ($CORVANA_SIGN_PASSWORD_FILE)
    --code-signing-roots FILE  the roots trusted for code signing that a --cert must chain to
                             ($CORVANA_CODE_SIGNING_ROOTS)
    --timestamp URL          RFC 3161 timestamp server for the signatures ($CORVANA_SIGN_TIMESTAMP)
    --linux-program FILE     also make the Debian package of corvana-check for Linux from this
                             build of it (deb.py; ./dev dist gives build/linux-release's)
                             ($CORVANA_LINUX_PROGRAM)
    --test-signing           sign with a throwaway test certificate, for lab machines only
    --driver-submission      build only the drivers' signing submission cabinet
    --signed-drivers DIR     ship the drivers that came back signed in DIR, after checking them
    --drivers-ca FILE        roots their signatures must verify against ($CORVANA_DRIVERS_CA)

Names: Corvana-VERSION (signed), Corvana-VERSION-testsigned, Corvana-VERSION-unsigned. A --cert
must be valid for code signing: its extended key usage includes codeSigning, no certificate up
its chain leaves that out, and the chain ends at a root of --code-signing-roots that is trusted
for code signing (a root whose OpenSSL trust settings name other uses only does not count, nor
does the system's TLS bundle). Anything else is refused before anything is written, since Windows
would not trust the release. The release is made in a staging folder and takes its names, all
at one instant (one link flip), only when all of it succeeded; one run at a time makes releases in
an output folder.
`./dev dist` builds the trees and then runs this script; README "Releasing" tells the steps.
"""
from __future__ import annotations

import argparse
import base64
import contextlib
import ctypes
import dataclasses
import datetime
import fcntl
import json
import os
import pathlib
import re
import shutil
import signal
import stat
import sys
import tempfile
import time

from . import (
    accepted_drivers,
    collection,
    command,
    deb,
    driver_inf,
    identity,
    msi,
    pe_image,
    processes,
    release_version,
    shipped,
    signing,
)

HERE = pathlib.Path(__file__).resolve().parent

USAGE = __doc__.rstrip("\n")
# Each tool strips the images of its own architecture.
STRIP = {"i386": "i686-w64-mingw32-strip", "amd64": "x86_64-w64-mingw32-strip"}
# The simulated driver is a test fixture: it names the registry key it serves machines from.
SIMULATED_MARKER = "VornakSim".encode("utf-16-le")
# Debian's bundles of the roots trusted for TLS servers: no evidence of trust for code signing.
TLS_BUNDLES = [pathlib.Path("/etc/ssl/certs/ca-certificates.crt"), pathlib.Path("/usr/lib/ssl/cert.pem")]


# The release cannot be made: exit 1 with the message. The command line is wrong: exit
# command.USAGE_ERROR with the message and the usage.
Failure, UsageError = command.Failure, command.UsageError


@dataclasses.dataclass
class Options:
    root: pathlib.Path  # the sources
    tree: pathlib.Path
    out: pathlib.Path
    cert: str
    password_file: str
    timestamp: str
    drivers_ca: str
    code_signing_roots: str = ""
    linux_program: str = ""
    test_signing: bool = False
    submission: bool = False
    signed_drivers: str = ""


# ---- the command line ---------------------------------------------------------------------------


def given(text: str) -> str:
    # An option given an empty value was not given a value (as an empty variable counts as unset).
    if not text:
        raise argparse.ArgumentTypeError("needs a value")
    return text


# The options that take a value, and the variable each falls back on.
VALUE_OPTIONS = {
    "--cert": "CORVANA_SIGN_CERT",
    "--password-file": "CORVANA_SIGN_PASSWORD_FILE",
    "--timestamp": "CORVANA_SIGN_TIMESTAMP",
    "--drivers-ca": "CORVANA_DRIVERS_CA",
    "--code-signing-roots": "CORVANA_CODE_SIGNING_ROOTS",
    "--linux-program": "CORVANA_LINUX_PROGRAM",
    "--signed-drivers": None,
    "--tree": None,
    "--out": None,
}


def parse_arguments(argv: list[str], environ=os.environ) -> Options | None:
    """The options of argv over those of the environment; None when help was asked for."""
    parser = command.ArgumentParser(prog="dist.py", add_help=False, allow_abbrev=False)
    parser.add_argument("-h", "--help", action="store_true")
    for option in VALUE_OPTIONS:
        parser.add_argument(option, type=given)
    parser.add_argument("--test-signing", action="store_true")
    parser.add_argument("--driver-submission", dest="submission", action="store_true")
    found, unknown = parser.parse_known_args(argv)
    if found.help:
        return None
    if unknown:
        raise UsageError(f"unknown option '{unknown[0]}'")
    root = pathlib.Path(environ.get("CORVANA_ROOT") or HERE.parent)
    build = pathlib.Path(environ.get("CORVANA_BUILD_DIR") or root / "build")
    # What the command line leaves out comes from the environment; an empty variable counts as
    # unset, as everywhere in ./dev.
    values = {"tree": build / "win32", "out": build / "dist", "signed_drivers": ""}
    values.update(
        {
            option[2:].replace("-", "_"): environ.get(variable, "")
            for option, variable in VALUE_OPTIONS.items()
            if variable
        }
    )
    values.update({name: value for name, value in vars(found).items() if value is not None and name != "help"})
    values["tree"], values["out"] = pathlib.Path(values["tree"]), pathlib.Path(values["out"])
    return Options(root=root, **values)


# ---- output ------------------------------------------------------------------------------------


def indented(text: str) -> str:
    return "".join("  " + line + "\n" for line in text.splitlines())


def size(path: pathlib.Path) -> int:
    return path.stat().st_size


# ---- the signing identity ----------------------------------------------------------------------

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


def signer_for(options: Options, work: pathlib.Path) -> signing.Signer | None:
    """Who signs this release, after checking that its certificate opens; None for no signing."""
    cert, password_file = options.cert, options.password_file
    if options.test_signing:
        if cert:
            raise UsageError("--test-signing signs with a throwaway certificate; it takes no --cert")
        if options.submission:
            raise UsageError("--test-signing makes a release for lab machines, not a submission")
        lab_identity = work / "test-identity"
        signing.make_test_identity(lab_identity, "Corvana")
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
    if options.test_signing:
        # A lab release verifies against the throwaway root its certificate file brings.
        return signing.Signer(cert, password_file, str(work / "all.pem"), options.timestamp)
    # Anything else carries the plain signed name, so its signatures must verify for code signing
    # against the roots trusted for it, never against a root the certificate file brings along
    # with itself, nor against roots trusted for TLS servers only.
    if not options.code_signing_roots:
        raise UsageError(
            "--cert needs --code-signing-roots FILE (or CORVANA_CODE_SIGNING_ROOTS): the root "
            "certificates trusted for code signing"
        )
    trusted = pathlib.Path(options.code_signing_roots)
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
    return signing.Signer(cert, password_file, str(work / "code-signing-roots.pem"), options.timestamp)


# ---- checks on the inputs, before anything is written -------------------------------------------


def version_of(tree: pathlib.Path) -> str:
    """The project's version (CMakeLists.txt), which every build tree writes down."""
    try:
        return release_version.read(tree)
    except release_version.NoVersion as error:
        raise Failure(str(error)) from None


def check_inputs(entries: list[shipped.ShippedFile], root: pathlib.Path, tree: pathlib.Path) -> None:
    for entry in entries:
        path = entry.source(root, tree)
        if not path.is_file():
            if entry.root == "tree":
                raise Failure(f"missing {path} (is the tree {tree} built?)")
            raise Failure(f"missing {'skin image' if entry.folder == 'image' else 'file'} {path}")
    for entry in (e for e in entries if e.is_image):
        path = entry.source(root, tree)
        kind, expected = pe_image.kind(path.read_bytes()), pe_image.named_kind(entry.machine, entry.subsystem)
        if kind != expected:
            raise Failure(f"{path} is a {kind} image where {expected} (machine/subsystem) ships")
    for entry in drivers_of(entries):
        path = entry.source(root, tree)
        if SIMULATED_MARKER in path.read_bytes():
            raise Failure(f"{path} is the simulated driver, which never ships")
    check = tree / msi.CHECK_DLL
    if not check.is_file():
        raise Failure(f"missing {check} (is the tree {tree} built?)")
    # The package is a 32-bit one, and Windows Installer runs its custom action in a 32-bit process.
    data = check.read_bytes()
    if not pe_image.is_i386(data):
        raise Failure(
            f"{check} is a {pe_image.kind(data)} image where a {pe_image.machine_code('i386'):04x} (i386) "
            "one goes into the Windows Installer package"
        )


def drivers_of(entries: list[shipped.ShippedFile]) -> list[shipped.ShippedFile]:
    return [e for e in entries if e.subsystem == "native"]


# ---- the drivers' signing submission -----------------------------------------------------------


def driver_date(root: pathlib.Path) -> str:
    """The driver's date: that of the sources it was built from."""
    log = processes.run(["git", "-C", root, "log", "-1", "--format=%cs"])
    if log.status == 0 and log.out.strip():
        return log.out.strip()
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d")


def build_submission(entries, root, tree, out, work, version, signer) -> None:
    """A folder per architecture with the driver and the INF that installs it as our service; the
    publisher signs the cabinet and uploads it, and gets the drivers back signed by Microsoft."""
    if not shutil.which("gcab"):
        raise Failure("the submission cabinet needs gcab (tools/setup.sh installs it)")
    cabinet = out / f"Corvana-{version}-driver-submission.cab"
    cabinet.unlink(missing_ok=True)
    stage = work / "submission"
    date = driver_date(root)
    members = []
    for driver in drivers_of(entries):
        arch = driver_inf.FOLDERS[driver.machine]
        (stage / arch).mkdir(parents=True, exist_ok=True)
        shutil.copy(driver.source(root, tree), stage / arch / driver.basename)
        inf = driver_inf.inf_text(arch, driver.basename, version, date)
        (stage / arch / "Vornak.inf").write_bytes(inf.encode("ascii"))
        members += [f"{arch}/Vornak.inf", f"{arch}/{driver.basename}"]
    partial = pathlib.Path(f"{cabinet}.tmp")
    processes.shown(["gcab", "-c", "-z", partial.resolve(), *members], cwd=stage)
    os.replace(partial, cabinet)
    if signer:
        signing.sign_file(str(cabinet), signer)
    print(f"dist: driver submission {cabinet} ({size(cabinet)} bytes, {'signed' if signer else 'unsigned'})")
    listing = processes.checked(["gcab", "-t", cabinet])
    print(indented(listing.replace("\\", "/")), end="", flush=True)
    if not signer:
        print(
            "dist: WARNING: the cabinet is not signed; the signing portal takes only cabinets signed with\n"
            "  the publisher's certificate: --cert FILE --password-file FILE (./dev dist --help).",
            file=sys.stderr,
        )


# ---- drivers that came back signed ---------------------------------------------------------------


def signed_copy(folder: str, built: pathlib.Path, tree: pathlib.Path, drivers_ca: str) -> pathlib.Path | None:
    """The signed copy of the built driver in folder (any depth, any case of its name), after
    checking that its signature verifies and that, apart from it, it is the driver we built;
    None when the folder holds none."""
    name = built.name
    found = sorted(
        os.path.join(directory, file)
        for directory, _, files in os.walk(folder)
        for file in files
        if file.lower() == name.lower()
        and os.path.isfile(os.path.join(directory, file))
        and not os.path.islink(os.path.join(directory, file))
    )
    if len(found) > 1:
        raise Failure(f"{folder} holds {len(found)} files named {name}:\n" + "\n".join(found))
    if not found:
        return None
    copy = found[0]
    verified = processes.run(["osslsigncode", "verify", "-CAfile", drivers_ca, "-in", copy])
    if verified.status != 0:
        print(indented(verified.said), end="", file=sys.stderr)
        raise Failure(f"the signature of {copy} does not verify against {drivers_ca}")
    try:
        theirs = pe_image.digest(pathlib.Path(copy).read_bytes())
    except (OSError, pe_image.NotAnImage):
        raise Failure(f"{copy} is not a PE image") from None
    ours = pe_image.digest(built.read_bytes())
    if theirs != ours:
        raise Failure(f"{copy} is not the driver built in {tree} (code digest {theirs}, ours {ours})")
    return pathlib.Path(copy)


def returned_drivers(entries, root, tree, options: Options) -> dict[str, pathlib.Path]:
    """Release name -> signed copy, for the drivers that came back signed. Each must carry a
    signature that verifies and be, apart from its signature, the driver we built: the same
    digest of code and headers. The x64 driver is needed (64-bit Windows loads only signed
    drivers); a signed 32-bit driver is taken when it is there."""
    folder = options.signed_drivers
    if not folder:
        return {}
    if not os.path.isdir(folder):
        raise Failure(f"no folder {folder}")
    if not options.drivers_ca:
        raise UsageError(
            "--signed-drivers needs --drivers-ca: the roots of the drivers' signatures "
            "(for Microsoft's signing, its root certificate)"
        )
    if not os.path.isfile(options.drivers_ca):
        raise Failure(f"no root certificate file {options.drivers_ca}")
    returned = {}
    for driver in sorted(drivers_of(entries), key=lambda d: d.machine != "amd64"):
        copy = signed_copy(folder, driver.source(root, tree), tree, options.drivers_ca)
        if copy is None and driver.machine == "amd64":
            raise Failure(f"no signed {driver.basename} in {folder}")
        if copy is not None:
            returned[driver.name] = copy
    return returned


# ---- the release folder, its zip and the installer ---------------------------------------------


def fill_folder(entries, root, tree, folder: pathlib.Path, returned: dict[str, pathlib.Path]) -> None:
    for entry in entries:
        target = folder / entry.name
        target.parent.mkdir(parents=True, exist_ok=True)
        if entry.name in returned:
            # The drivers ship as they came back signed...
            shutil.copy(returned[entry.name], target)
        elif entry.is_image and entry.subsystem != "native":
            # Symbols and debug sections of the programs are of no use to a user.
            processes.shown([STRIP[entry.machine], "-o", target, entry.source(root, tree)])
        else:
            # ... or as the driver build makes them; the skin as it is.
            shutil.copy(entry.source(root, tree), target)
    # The programs that load a driver accept only the drivers this release ships: the build's
    # table also names its simulated test drivers (driver/AcceptedDrivers.h).
    shipped_drivers = [folder / d.name for d in drivers_of(entries)]
    for entry in entries:
        if entry.is_image and entry.subsystem != "native" and accepted_drivers.has_table(folder / entry.name):
            accepted_drivers.write(folder / entry.name, shipped_drivers)


def write_zip(out: pathlib.Path, name: str) -> None:
    """The zip holds the folder itself, so that unpacking it yields one folder; no directory entries."""
    files = sorted(str(path.relative_to(out)) for path in (out / name).rglob("*") if path.is_file())
    processes.shown(["zip", "-q", "-X", "-D", f"{name}.zip", "-@"], cwd=out, input="".join(f + "\n" for f in files))


def nsis_string(text: str) -> str:
    if '"' in text:
        raise Failure(f"cannot name {text} in the installer")
    return '"' + text.replace("$", "$$") + '"'


def payload_include(entries: list[shipped.ShippedFile]) -> str:
    """The installer's file list: PayloadFiles runs ACTION with each file's subfolder ("" or
    "\\sub", as NSIS writes paths) and name, PayloadFolders with each subfolder, deepest first, so
    that removing them in that order can empty each before its parent, and PayloadShortcuts with
    the name of each Start menu shortcut and the file it opens ("\\Pellory.exe")."""
    lines = [
        "; The release's files, from packaging/shipped-files.tsv. Written by packaging/dist.py.",
        "!macro PayloadFiles ACTION",
    ]
    folders = set()
    for entry in entries:
        sub = "\\" + entry.folder.replace("/", "\\") if entry.folder else ""
        lines.append(f"  !insertmacro ${{ACTION}} {nsis_string(sub)} {nsis_string(entry.basename)}")
        parts = entry.folder.split("/") if entry.folder else []
        folders.update("\\" + "\\".join(parts[:depth]) for depth in range(1, len(parts) + 1))
    lines += ["!macroend", "!macro PayloadFolders ACTION"]
    for sub in sorted(folders, key=lambda f: (-f.count("\\"), f)):
        lines.append(f"  !insertmacro ${{ACTION}} {nsis_string(sub)}")
    lines += ["!macroend", "!macro PayloadShortcuts ACTION"]
    for entry in entries:
        if entry.shortcut:
            target = "\\" + entry.name.replace("/", "\\")
            lines.append(f"  !insertmacro ${{ACTION}} {nsis_string(entry.shortcut)} {nsis_string(target)}")
    lines.append("!macroend")
    return "\n".join(lines) + "\n"


def prepared_check(tree, signer, work) -> pathlib.Path:
    """The installers' check (setupcheck/): the NSIS setup and its uninstaller carry it and call it,
    the Windows Installer package runs it as its custom action. It is no file of the installation;
    it is stripped and signed as the programs are before it goes into either."""
    check = work / "check" / pathlib.Path(msi.CHECK_DLL).name
    check.parent.mkdir(parents=True, exist_ok=True)
    processes.shown([STRIP["i386"], "-o", check, tree / msi.CHECK_DLL])
    if signer:
        signing.sign_file(str(check), signer)
    return check


def build_installer(entries, folder, installer, version, check, signer, work) -> None:
    include = work / "payload-files.nsh"
    include.write_text(payload_include(entries))
    names = work / "identity.nsh"
    names.write_text(identity.nsis_text(identity.ENTRIES))
    defines = [
        f"-DPAYLOAD={folder.resolve()}",
        f"-DOUTFILE={installer.resolve()}",
        f"-DVERSION={version}",
        f"-DPAYLOAD_FILES={include.resolve()}",
        f"-DSETUP_CHECK={check.resolve()}",
        f"-DPACKAGE_UPGRADE_CODE={msi.guid(msi.UPGRADE_CODE)}",
        f"-DIDENTITY={names.resolve()}",
    ]
    environment = dict(os.environ)
    if signer:
        # NSIS signs the installer and the uninstaller it writes through this command.
        defines.append(f'-DSIGN_COMMAND="{HERE.parent / "tools" / "packaging"}" signing sign')
        environment.update(signer.environment())
    processes.shown(["makensis", "-V2", *defines, HERE / "Corvana.nsi"], env=environment)


def build_msi(entries, folder, package, version, check, signer, work) -> None:
    """The Windows Installer package of the release folder (msi.py), with the installers' check as
    its custom action; then the package itself is signed."""
    if not shutil.which("wixl"):
        raise Failure("the Windows Installer package needs wixl (tools/setup.sh installs it)")
    source = work / "msi"
    source.mkdir(parents=True, exist_ok=True)
    try:
        msi.write_msi(entries, folder, check, package, version, source)
    except msi.MsiError as error:
        raise Failure(str(error)) from None
    if signer:
        signing.sign_file(str(package), signer)


LAB_MACHINE_TEXT = """\
{name} is signed with a throwaway test certificate. It is for lab machines only:
never give it to users. On the lab machine, in an administrator's command prompt:

  bcdedit /set testsigning on
  certutil -addstore -f Root {name}-root.cer

then restart the machine. The first lets 64-bit Windows load the test-signed driver, the
second makes the machine trust the signatures of the programs, the drivers and the installer.
To undo: bcdedit /set testsigning off, and remove the "Corvana Test Root" certificate from
the trusted roots (certutil -delstore Root "Corvana Test Root").
"""


def write_lab_files(out: pathlib.Path, name: str, work: pathlib.Path) -> None:
    """For lab machines: the test root and how to trust it (CRLF, for Notepad)."""
    shutil.copy(work / "test-identity" / "root.cer", out / f"{name}-root.cer")
    (out / f"{name}-lab-machine.txt").write_bytes(LAB_MACHINE_TEXT.format(name=name).replace("\n", "\r\n").encode())


def warning(options: Options, signer: signing.Signer | None, name: str, x64_returned: bool) -> str | None:
    """What the release still lacks."""
    if not signer and not x64_returned:
        return f"""\
dist: WARNING: {name} is not signed. 64-bit Windows will refuse its driver, and the scanner
  will end with "Driver can't Load !" there; Windows will also warn about the programs and the
  installer. To sign: ./dev dist --cert FILE.p12 --password-file FILE --code-signing-roots FILE,
  with the drivers signed by Microsoft (--driver-submission, then --signed-drivers DIR); see
  ./dev dist --help and README."""
    if not signer:
        return f"""\
dist: WARNING: {name} has signed drivers, but its programs and installer are not signed, so
  Windows will warn before running them. Sign them with --cert FILE.p12 --password-file FILE
  --code-signing-roots FILE."""
    if not options.test_signing and not x64_returned:
        return f"""\
dist: WARNING: the drivers of {name} carry only the publisher's signature; 64-bit Windows 10 and
  later load kernel drivers signed by Microsoft. Submit them (--driver-submission) and build the
  release with the drivers that come back (--signed-drivers DIR)."""
    return None


# ---- publishing: one link flip moves every name of the release ---------------------------------
#
# Each run makes its release in a folder of its own in the output folder, .NAME.XXXXXXXX.release
# (its staging folder). The release's names in the output folder are links that all lead through
# one link, .NAME.current, to the folder of the release that stands:
#
#   Corvana-1.0.1-unsigned.zip -> .Corvana-1.0.1-unsigned.current/Corvana-1.0.1-unsigned.zip
#   .Corvana-1.0.1-unsigned.current -> .Corvana-1.0.1-unsigned.k3v9x0qa.release
#
# Publishing replaces .NAME.current by a rename, which is atomic: at every instant, a kill or a
# power cut included, the names show the previous release whole or the new one whole, and no later
# run has anything to undo. One run at a time works in an output folder (a lock on the folder);
# the next one clears away the folders of releases that never stood or no longer stand. Nothing
# found in the output folder is trusted: a name with path parts, a link where a folder belongs, a
# link that leads elsewhere and anything owned by another user is refused and left as it is.

FAULT_VARIABLE = "CORVANA_DIST_FAULT"
# The folder of one release (a staging folder, made by tempfile.mkdtemp) and the link to the one
# that stands.
RELEASE_FOLDER = re.compile(r"\.(?P<release>[^/]+)\.[a-z0-9_]{8}\.release")
CURRENT_SUFFIX = ".current"
RENAME_EXCHANGE = 2  # linux/fs.h
AT_FDCWD = -100


class InjectedFault(Exception):
    """A failure the tests asked for at a step of publishing (CORVANA_DIST_FAULT)."""


def fault_point(step: str) -> None:
    """Fails here when CORVANA_DIST_FAULT names this step: a comma-separated list of STEP:ACTION.
    Steps: staged once the release is checked, link-N before the Nth of its names is made a link,
    flip before the release's names move to the new release, published after it, cleared once the
    previous release is deleted. ACTION is one of raise, sigint, sigterm, sigkill, or stop, which
    stops the run (SIGSTOP) until it is continued."""
    for fault in filter(None, os.environ.get(FAULT_VARIABLE, "").split(",")):
        where, _, action = fault.partition(":")
        if where != step:
            continue
        if action == "raise":
            raise InjectedFault(f"failure injected at {step}")
        if action == "stop":
            os.kill(os.getpid(), signal.SIGSTOP)
            return
        signals = {"sigint": signal.SIGINT, "sigterm": signal.SIGTERM, "sigkill": signal.SIGKILL}
        if action in signals:
            os.kill(os.getpid(), signals[action])
            time.sleep(10)  # the signal arrives before this ends
        raise InjectedFault(f"unknown fault action '{action}' at {step}")


def _sync_folder(folder: pathlib.Path) -> None:
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def _sync_tree(folder: pathlib.Path) -> None:
    """Makes every file and folder below folder durable, so that a power cut after the flip finds
    the release whole."""
    for directory, _, files in os.walk(folder):
        for file in files:
            descriptor = os.open(os.path.join(directory, file), os.O_RDONLY | os.O_NOFOLLOW)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)
        _sync_folder(pathlib.Path(directory))


def _lstat(path: pathlib.Path) -> os.stat_result | None:
    try:
        return os.lstat(path)
    except FileNotFoundError:
        return None


def exchange(first: pathlib.Path, second: pathlib.Path) -> None:
    """Swaps two names at one instant (renameat2 with RENAME_EXCHANGE): neither is missing at any
    time, whatever each is (a file, a folder, a link)."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(first), AT_FDCWD, os.fsencode(second), RENAME_EXCHANGE) != 0:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error), str(first), None, str(second))


def check_name(name: object, release: str) -> str:
    """A name of the release: one entry of the output folder, never a path or a hidden name."""
    if not isinstance(name, str) or not name or name in (".", "..") or "/" in name or "\0" in name:
        raise Failure(f"{name!r} is no name of a file of {release}; left as it is")
    if name.startswith("."):
        raise Failure(f"{name!r} is a hidden name, no file of {release}; left as it is")
    return name


def own(path: pathlib.Path, kind: str) -> os.stat_result | None:
    """The status of path (not following a link) when it is a `kind` ("folder", "link", "file" or
    "any") of this user's; None when there is nothing; a Failure for anything else."""
    status = _lstat(path)
    if status is None:
        return None
    mode = status.st_mode
    found = "link" if stat.S_ISLNK(mode) else "folder" if stat.S_ISDIR(mode) else "file" if stat.S_ISREG(mode) else ""
    if kind != "any" and found != kind:
        raise Failure(
            f"{path} is {'a ' + found if found else 'no file, folder or link'} where a {kind} belongs; left as it is"
        )
    if not found:
        raise Failure(f"{path} is no file, folder or link; left as it is")
    if status.st_uid != os.geteuid():
        raise Failure(f"{path} belongs to another user (uid {status.st_uid}); left as it is")
    return status


def remove_own(path: pathlib.Path) -> None:
    """Deletes a file, link or folder of this user's without following any link."""
    status = own(path, "any")
    if status is None:
        return
    if stat.S_ISDIR(status.st_mode):
        shutil.rmtree(path)  # never follows the links it finds below
    else:
        path.unlink()


def current_link(out: pathlib.Path, release: str) -> pathlib.Path:
    return out / f".{release}{CURRENT_SUFFIX}"


def standing(out: pathlib.Path, release: str) -> str | None:
    """The name of the folder of the release that stands under the release's names, after
    checking the link that leads to it; None when none stands."""
    link = current_link(out, release)
    if own(link, "link") is None:
        return None
    target = os.readlink(link)
    found = RELEASE_FOLDER.fullmatch(target)
    if not found or found["release"] != release:
        raise Failure(f"{link} leads to {target!r}, no folder of a release {release}; left as it is")
    if own(out / target, "folder") is None:
        return None  # gone: the names lead nowhere until the next release stands
    return target


def name_link(release: str, name: str) -> str:
    return f".{release}{CURRENT_SUFFIX}/{name}"


def link_release(link: pathlib.Path) -> str | None:
    """The release a link of the output folder shows (its name leads through .RELEASE.current
    to the same name), or None for any other entry."""
    status = _lstat(link)
    if status is None or not stat.S_ISLNK(status.st_mode):
        return None
    target = os.readlink(link)
    head, _, rest = target.partition("/")
    if rest != link.name or not head.startswith(".") or not head.endswith(CURRENT_SUFFIX):
        return None
    return head[1 : -len(CURRENT_SUFFIX)]


def hard_copy(source: pathlib.Path, target: pathlib.Path) -> None:
    """A copy of a file or folder whose files are hard links to the source's: the same bytes,
    without writing them again. A link below it is refused: a release holds none."""
    status = own(source, "any")
    if stat.S_ISLNK(status.st_mode):
        raise Failure(f"{source} is a link; a release holds files and folders only; left as it is")
    if stat.S_ISDIR(status.st_mode):
        target.mkdir()
        for entry in sorted(os.listdir(source)):
            hard_copy(source / entry, target / entry)
        target.chmod(stat.S_IMODE(status.st_mode))
    else:
        os.link(source, target, follow_symlinks=False)


def set_current(out: pathlib.Path, release: str, folder: str) -> None:
    """Points .RELEASE.current at folder in one rename, durably."""
    pending = out / f".{release}{CURRENT_SUFFIX}.new"
    remove_own(pending)
    os.symlink(folder, pending)
    os.replace(pending, current_link(out, release))
    _sync_folder(out)


def adopt_files(out: pathlib.Path, release: str, names: list[str]) -> None:
    """Files and folders of earlier runs that stand under the release's names themselves (as
    releases were published before) become a release folder the names lead to, without any name
    showing anything else at any instant: a copy of them made of hard links stands first, then
    each name is swapped for its link in one step."""
    own_files = [name for name in names if (status := own(out / name, "any")) and not stat.S_ISLNK(status.st_mode)]
    if not own_files:
        return
    live = standing(out, release)
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f".{release}.", suffix=".release", dir=out))
    try:
        folder.chmod(0o755)
        for name in sorted(os.listdir(out / live)) if live else []:
            if name not in own_files:
                hard_copy(out / live / name, folder / name)
        for name in own_files:
            hard_copy(out / name, folder / name)
        _sync_tree(folder)
        set_current(out, release, folder.name)
    except BaseException:
        if standing(out, release) != folder.name:
            shutil.rmtree(folder, ignore_errors=True)
        raise
    for name in own_files:
        replaced = out / f".{release}.replaced"
        remove_own(replaced)
        os.symlink(name_link(release, name), replaced)
        exchange(replaced, out / name)
        remove_own(replaced)
    if live:
        remove_own(out / live)
    _sync_folder(out)


def check_staged(staging: pathlib.Path, release: str, names: list[str]) -> None:
    """The staging folder holds every name of the release and nothing else, and no links."""
    for name in names:
        check_name(name, release)
    present = sorted(os.listdir(staging))
    missing = [name for name in names if name not in present]
    if missing:
        raise Failure(f"{release} lacks {', '.join(missing)}; nothing was published")
    extra = [name for name in present if name not in names]
    if extra:
        raise Failure(f"{staging} holds {', '.join(extra)}, no part of {release}; nothing was published")
    for directory, folders, files in os.walk(staging):
        for entry in folders + files:
            if os.path.islink(os.path.join(directory, entry)):
                raise Failure(f"{os.path.join(directory, entry)} is a link; a release holds files and folders only")


def publish(staging: pathlib.Path, release: str, names: list[str]) -> None:
    """Makes the release made in staging (a folder of the output folder, from staging_folder) the
    one the release's names show, all of them at one instant; deletes the previous one after."""
    out = staging.parent
    check_staged(staging, release, names)
    fault_point("staged")
    adopt_files(out, release, names)
    previous = standing(out, release)
    # A name new with this release leads nowhere until the flip; one that shows another release
    # (the Debian package of a version, which every build of it makes) keeps showing it until then.
    for name in names:
        if link_release(out / name) is None and _lstat(out / name) is not None:
            raise Failure(f"{out / name} is no part of a release made here; left as it is")
    for number, name in enumerate(names, 1):
        fault_point(f"link-{number}")
        if _lstat(out / name) is None:
            os.symlink(name_link(release, name), out / name)
    staging.chmod(0o755)
    _sync_tree(staging)
    fault_point("flip")
    set_current(out, release, staging.name)
    fault_point("published")
    for name in names:
        if link_release(out / name) != release:
            own(out / name, "link")
            pending = out / f".{release}.link.new"
            remove_own(pending)
            os.symlink(name_link(release, name), pending)
            os.replace(pending, out / name)
    # Names of the previous release that this one lacks now lead nowhere.
    for entry in sorted(os.listdir(out)):
        if entry not in names and link_release(out / entry) == release:
            remove_own(out / entry)
    if previous and previous != staging.name:
        remove_own(out / previous)
    _sync_folder(out)
    fault_point("cleared")


def recover(out: pathlib.Path) -> None:
    """Clears away what earlier runs left: the folders of releases that never stood or no longer
    stand, links on their way to their place, names that lead nowhere; and puts back a previous
    release that the swap of earlier versions of this script left aside."""
    recover_journals(out)
    standing_folders = set()
    for link in sorted(out.glob(f".*{CURRENT_SUFFIX}")):
        live = standing(out, link.name[1 : -len(CURRENT_SUFFIX)])
        if live:
            standing_folders.add(live)
    for entry in sorted(os.listdir(out)):
        path = out / entry
        found = RELEASE_FOLDER.fullmatch(entry)
        if found and entry not in standing_folders:
            remove_own(path)
            print(f"dist: {out}: removed {entry}, the folder of a release that no longer stands", flush=True)
        elif entry.startswith(".") and entry.endswith((f"{CURRENT_SUFFIX}.new", ".link.new", ".replaced")):
            remove_own(path)
        elif not entry.startswith("."):
            release = link_release(path)
            if release is not None and not (out / entry).exists() and _lstat(current_link(out, release)) is None:
                remove_own(path)  # made for a first release that never stood


# ---- what earlier versions of this script left ---------------------------------------------------
#
# They swapped the previous release and the new one by renames inside the output folder, guided by
# a journal (.NAME.publish): "aside" while the previous release's files were moved into
# .NAME.previous, "new" while the new ones were moved in from .NAME.staging, "done" once the new
# release stood. A run they left halfway is rolled back (or finished after "done") before anything
# else, and only through entries that are what that swap made: no name with path parts, no link
# where a folder belongs, nothing of another user's.


@dataclasses.dataclass
class Swap:
    """The swap of one release's names by an earlier version of this script, and its journal."""

    out: pathlib.Path
    release: str
    names: list[str]
    phase: str

    @property
    def journal(self) -> pathlib.Path:
        return self.out / f".{self.release}.publish"

    @property
    def staging(self) -> pathlib.Path:
        return self.out / f".{self.release}.staging"

    @property
    def previous(self) -> pathlib.Path:
        return self.out / f".{self.release}.previous"

    @classmethod
    def from_journal(cls, journal: pathlib.Path) -> "Swap":
        own(journal, "file")
        try:
            recorded = json.loads(journal.read_text())
            release, names, phase = recorded["release"], recorded["names"], recorded["phase"]
        except (ValueError, KeyError, TypeError):
            raise Failure(f"{journal} is no journal of a release's publishing; left as it is") from None
        if not isinstance(release, str) or journal.name != f".{release}.publish" or "/" in release:
            raise Failure(f"{journal} names the release {release!r}, not its own; left as it is")
        if not isinstance(names, list) or phase not in ("aside", "new", "done"):
            raise Failure(f"{journal} is no journal of a release's publishing; left as it is")
        swap = cls(journal.parent, release, [check_name(name, release) for name in names], phase)
        own(swap.previous, "folder")
        own(swap.staging, "folder")
        return swap

    def roll_back(self) -> None:
        """Puts the previous release back under its names; each step can be repeated."""
        if self.phase == "new":
            # The names hold new files: back into the staging folder, never to stand.
            self.staging.mkdir(exist_ok=True)
            for name in self.names:
                if _lstat(self.out / name) is not None and _lstat(self.staging / name) is None:
                    (self.out / name).rename(self.staging / name)
        for name in self.names:
            if _lstat(self.previous / name) is not None and _lstat(self.out / name) is None:
                (self.previous / name).rename(self.out / name)
        if self.previous.exists():
            try:
                self.previous.rmdir()
            except OSError:
                raise Failure(
                    f"{self.previous} holds files that are no part of {self.release}; left as it is"
                ) from None
        remove_own(self.staging)
        self.journal.unlink()
        _sync_folder(self.out)

    def finish(self) -> None:
        """After "done": clears away the previous release, then the journal."""
        remove_own(self.previous)
        remove_own(self.staging)
        self.journal.unlink()
        _sync_folder(self.out)


def recover_journals(out: pathlib.Path) -> None:
    for journal in sorted(out.glob(".*.publish")):
        swap = Swap.from_journal(journal)
        if swap.phase == "done":
            swap.finish()
            print(f"dist: {out}/{swap.release}: finished the publishing an earlier run began", flush=True)
        else:
            swap.roll_back()
            print(
                f"dist: {out}/{swap.release}: an earlier run stopped while publishing; the release it "
                "replaced is back under its names",
                flush=True,
            )
    for leftover in out.glob(".*.publish.partial"):
        remove_own(leftover)
    # Still earlier versions kept the previous release inside the staging folder.
    for staging in sorted(out.glob(".*.staging")):
        if own(staging, "folder") is None or own(staging / ".previous", "folder") is None:
            continue
        aside = staging / ".previous"
        for entry in sorted(os.listdir(aside)):
            name = check_name(entry, staging.name)
            if _lstat(out / name) is None:
                (aside / name).rename(out / name)
                print(f"dist: {out}/{name}: put back from {aside}", flush=True)


# ---- the output folder ---------------------------------------------------------------------------


def interrupt(number, frame) -> None:
    raise KeyboardInterrupt


def check_output_folder(out: pathlib.Path) -> None:
    """The output folder must be this user's and not writable by everyone: whoever can change its
    entries could change the release between the checks and the flip."""
    status = os.stat(out)
    if status.st_uid != os.geteuid():
        raise Failure(f"{out} belongs to another user (uid {status.st_uid}); make the release in a folder of your own")
    if status.st_mode & stat.S_IWOTH:
        raise Failure(f"{out} is writable by every user; make the release in a folder of your own")


@contextlib.contextmanager
def locked(out: pathlib.Path):
    """Holds the output folder for this run: another run into it waits until this one ends (the
    lock goes with the process, however it ends)."""
    descriptor = os.open(out, os.O_RDONLY | os.O_DIRECTORY)
    try:
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print(f"dist: {out}: waiting for another dist.py run that makes a release there", flush=True)
            fcntl.flock(descriptor, fcntl.LOCK_EX)
        yield
    finally:
        os.close(descriptor)


@contextlib.contextmanager
def staging_folder(out: pathlib.Path, release: str):
    """A fresh staging folder for the release in `out`, with the output folder locked and cleared
    of what earlier runs left; removed again unless it became the release that stands."""
    out.mkdir(parents=True, exist_ok=True)
    check_output_folder(out)
    with locked(out):
        recover(out)
        staging = pathlib.Path(tempfile.mkdtemp(prefix=f".{release}.", suffix=".release", dir=out))
        # A termination request ends the run as Ctrl-C does, so the staging folder goes too.
        terminate = signal.signal(signal.SIGTERM, interrupt)
        try:
            yield staging
        finally:
            signal.signal(signal.SIGTERM, terminate)
            link = current_link(out, release)
            if _lstat(link) is None or os.readlink(link) != staging.name:
                shutil.rmtree(staging, ignore_errors=True)


def build_release(options: Options, work: pathlib.Path) -> None:
    root, tree, out = options.root, options.tree, options.out
    signer = signer_for(options, work)
    version = version_of(tree)
    entries = shipped.load()
    check_inputs(entries, root, tree)
    out.mkdir(parents=True, exist_ok=True)
    if options.submission:
        check_output_folder(out)
        with locked(out):
            build_submission(entries, root, tree, out, work, version, signer)
        return
    returned = returned_drivers(entries, root, tree, options)
    linux_program = pathlib.Path(options.linux_program) if options.linux_program else None
    if linux_program:
        try:
            deb.check_program(linux_program)
        except deb.PackageError as error:
            raise Failure(str(error)) from None

    name = identity.release_name(version, "test-signed" if options.test_signing else "signed" if signer else "unsigned")
    folder, zipfile, installer = out / name, out / f"{name}.zip", out / f"{name}-setup.exe"
    package = out / f"{name}.msi"
    debian = out / f"{deb.PACKAGE}_{version}_{deb.ARCHITECTURE}.deb"
    fleet = out / collection.file_name(version)
    # Everything is made and signed in a staging folder beside the release and moved under the
    # release's names only once all of it succeeded: a failure halfway (a signature, a
    # timestamp, the installer) leaves the previous release of this version as it was.
    with staging_folder(out, name) as staging:
        staged = staging / name
        staged.mkdir()
        fill_folder(entries, root, tree, staged, returned)
        if signer:
            for entry in entries:
                if entry.signed and entry.name not in returned:
                    signing.sign_file(str(staged / entry.name), signer)
        write_zip(staging, name)
        check = prepared_check(tree, signer, work)
        build_installer(entries, staged, staging / installer.name, version, check, signer, work)
        build_msi(entries, staged, staging / package.name, version, check, signer, work)
        if options.test_signing:
            write_lab_files(staging, name, work)
        if linux_program:
            try:
                deb.build(linux_program, staging, version)
            except deb.PackageError as error:
                raise Failure(str(error)) from None
        try:
            collection.build(staging, version)
        except collection.CollectionError as error:
            raise Failure(str(error)) from None
        lab_files = [f"{name}-root.cer", f"{name}-lab-machine.txt"] if options.test_signing else []
        debian_package = [debian.name] if linux_program else []
        publish(
            staging,
            name,
            [folder.name, zipfile.name, installer.name, package.name, *lab_files, *debian_package, fleet.name],
        )

    def signature(came_back: bool, signed: bool = True) -> str:
        if came_back:
            return "signed (came back signed)"
        if not signer or not signed:
            return "unsigned"
        return "test-signed" if options.test_signing else "signed"

    print(f"dist: release {folder}")
    for entry in (e for e in entries if e.is_image):
        came_back = entry.name in returned
        print(f"  {entry.name:<34} {size(folder / entry.name):>10} bytes  {signature(came_back, entry.signed)}")
    print(f"  {zipfile.name:<34} {size(zipfile):>10} bytes  ")
    print(f"  {installer.name:<34} {size(installer):>10} bytes  {signature(False)}")
    print(f"  {package.name:<34} {size(package):>10} bytes  {signature(False)}")
    if linux_program:
        print(f"  {debian.name:<34} {size(debian):>10} bytes  (Debian package of corvana-check for Linux)")
    print(f"  {fleet.name:<34} {size(fleet):>10} bytes  (Ansible collection corvana.fleet, the fleet check)")
    if options.test_signing:
        print(f"dist: for lab machines only: trust {out}/{name}-root.cer as {out}/{name}-lab-machine.txt says")
    x64_returned = any(d.machine == "amd64" and d.name in returned for d in drivers_of(entries))
    lacking = warning(options, signer, name, x64_returned)
    if lacking:
        print(lacking, file=sys.stderr, flush=True)


def main(argv: list[str]) -> int:
    # Our lines and the tools' lines reach a pipe in the order they were written.
    sys.stdout.reconfigure(line_buffering=True)
    try:
        options = parse_arguments(argv)
        if options is None:
            print(USAGE)
            return 0
        with tempfile.TemporaryDirectory() as work:
            build_release(options, pathlib.Path(work))
        return 0
    except UsageError as error:
        print(f"dist: {error}\n{USAGE}", file=sys.stderr)
        return command.USAGE_ERROR
    except Failure as error:
        sys.stdout.flush()
        print(f"dist: {error}", file=sys.stderr)
        return 1
    except signing.SigningError as error:
        sys.stdout.flush()
        print(error.report(), file=sys.stderr)
        return 1
    except processes.ToolFailed as failed:
        # The tool has said why, unless we caught what it wrote.
        print(failed.said, end="", file=sys.stderr)
        return failed.status
    except InjectedFault as error:
        print(f"dist: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("dist: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
