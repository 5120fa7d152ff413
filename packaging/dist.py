#!/usr/bin/env python3
"""Builds the release of the shipped 32-bit programs: a folder laid out as the installed program,
a zip of that folder, the installer made from it by Corvana.nsi and the Windows Installer package
made from it by msi.py (wixl), every PE file of them and the package signed when a signing
certificate is given, and with --linux-program the Debian package of corvana-check for Linux
(deb.py). Or, with --driver-submission, the cabinet a publisher submits to have the drivers
signed by Microsoft.

  packaging/dist.py [options]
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
at once, only when all of it succeeded; a run stopped while publishing is rolled back by the next.
`./dev dist` builds the trees and then runs this script; README "Releasing" tells the steps.
"""
from __future__ import annotations

import argparse
import contextlib
import dataclasses
import datetime
import json
import os
import pathlib
import re
import shutil
import signal
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import accepted_drivers  # noqa: E402  (modules beside this file)
import deb  # noqa: E402
import driver_inf  # noqa: E402
import identity  # noqa: E402
import msi  # noqa: E402
import pe_image  # noqa: E402
import processes  # noqa: E402
import release_version  # noqa: E402
import shipped  # noqa: E402
import signing  # noqa: E402

USAGE = __doc__.rstrip("\n")
# Each tool strips the images of its own architecture.
STRIP = {"i386": "i686-w64-mingw32-strip", "amd64": "x86_64-w64-mingw32-strip"}
# The simulated driver is a test fixture: it names the registry key it serves machines from.
SIMULATED_MARKER = "VornakSim".encode("utf-16-le")
# Debian's bundles of the roots trusted for TLS servers: no evidence of trust for code signing.
TLS_BUNDLES = [pathlib.Path("/etc/ssl/certs/ca-certificates.crt"), pathlib.Path("/usr/lib/ssl/cert.pem")]


class Failure(Exception):
    """The release cannot be made: exit 1 with this message."""


class UsageError(Exception):
    """The command line is wrong: exit 2 with this message and the usage."""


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


class ArgumentParser(argparse.ArgumentParser):
    """Reports a wrong command line as UsageError, so that main prints it with the whole usage."""

    def error(self, message: str):
        raise UsageError(message)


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
    parser = ArgumentParser(prog="dist.py", add_help=False, allow_abbrev=False)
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
    verify = ["openssl", "verify", "-show_chain", "-x509_strict", "-nameopt", "oneline", "-CAfile", anchors]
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
        for text in (t for t in candidates if subject_of(t) == subject):
            if not allows_code_signing(text):
                found = text_field(text, "X509v3 Extended Key Usage")
                return f"{subject} in the chain limits its extended key usage to {found}, without codeSigning"
    return None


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
    if trusted.resolve() in {path.resolve() for path in TLS_BUNDLES if path.exists()}:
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
        defines.append(f'-DSIGN_COMMAND="{sys.executable}" "{HERE / "signing.py"}" sign')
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


# ---- publishing: the release's names take the new files all at once ----------------------------
#
# The previous release and the new one are swapped by renames inside the output folder, guided by
# a journal (.NAME.publish) that says how far the swap got:
#   "aside": the previous release's files are being moved into .NAME.previous;
#   "new":   all of them are there, and the new files are being moved from .NAME.staging;
#   "done":  the new release stands; what is left is clearing away the previous one.
# Until the journal says "done", a failure, Ctrl-C or kill rolls back to the previous release
# (at once, or when the next run finds the journal); after it, the swap is finished. The previous
# release never lies inside a folder that anything deletes before "done".

FAULT_VARIABLE = "CORVANA_DIST_FAULT"


class InjectedFault(Exception):
    """A failure the tests asked for at a step of publishing (CORVANA_DIST_FAULT)."""


def fault_point(step: str) -> None:
    """Fails here when CORVANA_DIST_FAULT names this step: a comma-separated list of STEP:ACTION.
    Steps: aside-N and new-N before the Nth rename of each phase, commit before the journal says
    done, published after it, restore-N before the Nth rename of a roll-back. ACTION is one of
    raise, sigint, sigterm, sigkill."""
    for fault in filter(None, os.environ.get(FAULT_VARIABLE, "").split(",")):
        where, _, action = fault.partition(":")
        if where != step:
            continue
        if action == "raise":
            raise InjectedFault(f"failure injected at {step}")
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


def _present(path: pathlib.Path) -> bool:
    return path.exists() or path.is_symlink()


@dataclasses.dataclass
class Swap:
    """The swap of one release's names in the output folder, and its journal."""

    out: pathlib.Path
    release: str
    names: list[str]

    @property
    def journal(self) -> pathlib.Path:
        return self.out / f".{self.release}.publish"

    @property
    def staging(self) -> pathlib.Path:
        return self.out / f".{self.release}.staging"

    @property
    def previous(self) -> pathlib.Path:
        return self.out / f".{self.release}.previous"

    def record(self, phase: str) -> None:
        """Writes the journal whole or not at all, and makes it and the renames before it durable."""
        partial = self.journal.with_name(self.journal.name + ".partial")
        with open(partial, "w") as journal:
            json.dump({"release": self.release, "names": self.names, "phase": phase}, journal)
            journal.flush()
            os.fsync(journal.fileno())
        os.replace(partial, self.journal)
        _sync_folder(self.out)

    def phase(self) -> str:
        return json.loads(self.journal.read_text())["phase"]

    @classmethod
    def from_journal(cls, journal: pathlib.Path) -> "Swap":
        recorded = json.loads(journal.read_text())
        return cls(journal.parent, recorded["release"], list(recorded["names"]))

    def roll_back(self) -> None:
        """Puts the previous release back under its names. Each step can be repeated, so a
        roll-back that is itself interrupted is completed by the next run."""
        if not self.journal.exists():
            return  # stopped before the journal was written: nothing was moved
        renames = 0
        if self.phase() == "new":
            # Every name in the output folder now holds a new file: back into the staging folder.
            self.staging.mkdir(exist_ok=True)
            for name in self.names:
                if _present(self.out / name) and not _present(self.staging / name):
                    renames += 1
                    fault_point(f"restore-{renames}")
                    (self.out / name).rename(self.staging / name)
            self.record("aside")
        for name in self.names:
            if _present(self.previous / name) and not _present(self.out / name):
                renames += 1
                fault_point(f"restore-{renames}")
                (self.previous / name).rename(self.out / name)
        if self.previous.exists():
            try:
                self.previous.rmdir()
            except OSError:
                # Not ours to delete: it stays, and so does the journal that points at it.
                raise Failure(
                    f"{self.previous} holds files that are no part of {self.release}; " "left as it is"
                ) from None
        self.journal.unlink()
        _sync_folder(self.out)

    def finish(self) -> None:
        """After "done": clears away the previous release, then the journal."""
        shutil.rmtree(self.previous, ignore_errors=True)
        shutil.rmtree(self.staging, ignore_errors=True)
        self.journal.unlink()
        _sync_folder(self.out)


def recover(out: pathlib.Path) -> None:
    """Completes the publishing of a run that was killed halfway: rolled back to the previous
    release, or finished when the new one already stood."""
    for journal in sorted(out.glob(".*.publish")):
        swap = Swap.from_journal(journal)
        if swap.phase() == "done":
            swap.finish()
            print(f"dist: {out}/{swap.release}: finished the publishing an earlier run began", flush=True)
        else:
            swap.roll_back()
            shutil.rmtree(swap.staging, ignore_errors=True)  # that run's new release, never published
            print(
                f"dist: {out}/{swap.release}: an earlier run stopped while publishing; the release it "
                "replaced is back under its names",
                flush=True,
            )
    for leftover in out.glob(".*.publish.partial"):
        leftover.unlink()
    # Earlier versions of this script kept the previous release inside the staging folder.
    for aside in out.glob(".*.staging/.previous"):
        for entry in sorted(aside.iterdir()):
            if not _present(out / entry.name):
                entry.rename(out / entry.name)
                print(f"dist: {out}/{entry.name}: put back from {aside}", flush=True)


def publish(out: pathlib.Path, release: str, names: list[str]) -> None:
    """Replaces the release's files in `out` by those made in its staging folder (the same file
    system, so each move is a rename), all of them or none."""
    swap = Swap(out, release, list(names))
    swap.record("aside")
    try:
        swap.previous.mkdir(exist_ok=True)
        renames = 0
        for name in names:
            if _present(out / name):
                renames += 1
                fault_point(f"aside-{renames}")
                (out / name).rename(swap.previous / name)
        swap.record("new")
        renames = 0
        for name in names:
            if _present(swap.staging / name):
                renames += 1
                fault_point(f"new-{renames}")
                (swap.staging / name).rename(out / name)
        fault_point("commit")
        swap.record("done")
    except BaseException:
        swap.roll_back()
        raise
    fault_point("published")
    swap.finish()


def interrupt(number, frame) -> None:
    raise KeyboardInterrupt


@contextlib.contextmanager
def staging_folder(out: pathlib.Path, release: str):
    """A fresh staging folder for the release in `out`, after completing any publishing an
    earlier run left halfway; removed again however the block ends."""
    out.mkdir(parents=True, exist_ok=True)
    recover(out)
    staging = Swap(out, release, []).staging
    # Holds no more than a release that was never published: publishing moves nothing into it.
    shutil.rmtree(staging, ignore_errors=True)
    staging.mkdir()
    # A termination request ends the run as Ctrl-C does, so publishing rolls back first.
    terminate = signal.signal(signal.SIGTERM, interrupt)
    try:
        yield staging
    finally:
        signal.signal(signal.SIGTERM, terminate)
        shutil.rmtree(staging, ignore_errors=True)


def build_release(options: Options, work: pathlib.Path) -> None:
    root, tree, out = options.root, options.tree, options.out
    signer = signer_for(options, work)
    version = version_of(tree)
    entries = shipped.load()
    check_inputs(entries, root, tree)
    out.mkdir(parents=True, exist_ok=True)
    if options.submission:
        build_submission(entries, root, tree, out, work, version, signer)
        return
    returned = returned_drivers(entries, root, tree, options)
    linux_program = pathlib.Path(options.linux_program) if options.linux_program else None
    if linux_program:
        try:
            deb.check_program(linux_program)
        except deb.PackageError as error:
            raise Failure(str(error)) from None

    suffix = "-testsigned" if options.test_signing else "" if signer else "-unsigned"
    name = f"Corvana-{version}{suffix}"
    folder, zipfile, installer = out / name, out / f"{name}.zip", out / f"{name}-setup.exe"
    package = out / f"{name}.msi"
    debian = out / f"{deb.PACKAGE}_{version}_{deb.ARCHITECTURE}.deb"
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
        publish(
            out,
            name,
            [
                folder.name,
                zipfile.name,
                installer.name,
                package.name,
                f"{name}-root.cer",
                f"{name}-lab-machine.txt",
                *([debian.name] if linux_program else []),
            ],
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
        return 2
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
