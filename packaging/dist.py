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
import dataclasses
import datetime
import os
import pathlib
import shutil
import sys
import tempfile

from . import (
    accepted_drivers,
    collection,
    command,
    deb,
    driver_inf,
    identity,
    msi,
    nsis,
    pe_image,
    processes,
    publish,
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


def build_release(options: Options, work: pathlib.Path) -> None:
    root, tree, out = options.root, options.tree, options.out
    signer = signing.signer_for(
        options.cert,
        options.password_file,
        work,
        code_signing_roots=options.code_signing_roots,
        timestamp=options.timestamp,
        test_signing=options.test_signing,
        submission=options.submission,
    )
    version = version_of(tree)
    entries = shipped.load()
    check_inputs(entries, root, tree)
    out.mkdir(parents=True, exist_ok=True)
    if options.submission:
        publish.check_output_folder(out)
        with publish.locked(out):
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
    with publish.staging_folder(out, name) as staging:
        staged = staging / name
        staged.mkdir()
        fill_folder(entries, root, tree, staged, returned)
        if signer:
            for entry in entries:
                if entry.signed and entry.name not in returned:
                    signing.sign_file(str(staged / entry.name), signer)
        write_zip(staging, name)
        check = prepared_check(tree, signer, work)
        nsis.build_installer(entries, staged, staging / installer.name, version, check, signer, work)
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
        publish.publish(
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
    except publish.InjectedFault as error:
        print(f"dist: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("dist: interrupted", file=sys.stderr)
        return 130


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
