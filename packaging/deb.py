#!/usr/bin/env python3
"""Builds the Debian package of corvana-check for Linux from a built program.

  tools/packaging deb --program PATH --out DIR [--tree DIR]

writes DIR/corvana-check_VERSION_amd64.deb and prints its path. VERSION is the release's version,
from the build tree the program lies in (its release-version.txt, as packaging/dist.py reads it;
--tree names the tree otherwise). The program must be an x86-64 build without sanitizers: the
linux-release preset (`cmake --preset linux-release`, build/linux-release/cli/corvana-check),
which `./dev build` and `./dev dist` make. The package holds the program, stripped, as
/usr/bin/corvana-check, its manual page corvana-check(1) (cli/corvana-check.1), the JSON Schema of
its --json output (/usr/share/corvana-check/corvana-check.schema.json), the user guide
(packaging/Guide.html, as /usr/share/doc/corvana-check/Guide.html, where the manual page points),
example Prometheus alert rules for its --prometheus output (/usr/share/doc/corvana-check/examples/),
a systemd timer and service that write the --prometheus metrics for the node exporter's textfile
collector once a day (packaging/debian/: the units, the script that writes the file, and the
maintainer scripts that enable the timer on installation), the copyright file in Debian's
machine-readable format and changelog.Debian.gz; its Depends come from dpkg-shlibdeps.
"""
from __future__ import annotations

import datetime
import hashlib
import os
import pathlib
import re
import sys
import tempfile

from . import command, processes, release_version

HERE = pathlib.Path(__file__).resolve().parent

SOURCES = HERE.parent
PACKAGE = "corvana-check"
ARCHITECTURE = "amd64"
MAINTAINER = "Corvana developers <developers@corvana.example.org>"
MAN_PAGE = SOURCES / "cli" / "corvana-check.1"
# The JSON Schema of --json, for the tools that read the output.
SCHEMA = SOURCES / "cli" / "corvana-check.schema.json"
# The user guide that ships beside the Windows programs: one page, no pictures of its own.
GUIDE = SOURCES / "packaging" / "Guide.html"
# Alert rules on the --prometheus metrics, for admins to copy into their Prometheus.
ALERT_RULES = SOURCES / "cli" / "prometheus" / "corvana-check.rules.yml"
# The daily check for the node exporter's textfile collector: the units, the script their service
# runs, and the maintainer scripts that enable and start the timer (dh_installsystemd's way).
DEBIAN_FILES = SOURCES / "packaging" / "debian"
UNITS = ["corvana-check.service", "corvana-check.timer"]
TEXTFILE_WRITER = "prometheus-textfile"
MAINTAINER_SCRIPTS = ["postinst", "prerm", "postrm"]
# Runtimes of the sanitizers: the test tree's build links them, and it must never ship.
SANITIZER_RUNTIMES = re.compile(r"lib(asan|ubsan|tsan|lsan|hwasan)\.so")

DESCRIPTION = """\
SATA port check for early Intel 6 Series chipsets
 Early revisions of the Intel 6 Series platform controller hub have SATA 2.0
 ports that should not be used. corvana-check reads the chipset's PCI
 configuration registers and tells which SATA ports have a device attached
 and whether the cabling is acceptable: a short report, or one JSON object,
 and an exit code that scripts and configuration management can rely on."""

COPYRIGHT = """\
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: corvana-check
Upstream-Contact: {maintainer}

Files: *
Copyright: 2026 Corvana developers
License: Corvana
 Corvana and corvana-check may be used and copied freely, unchanged, to check
 the SATA ports of computers. All other rights are reserved by the Corvana
 developers.
"""

CHANGELOG = """\
{package} ({version}) stable; urgency=medium

  * Release {version} of Corvana: corvana-check for Linux.

 -- {maintainer}  {date}
"""


class PackageError(Exception):
    """The package cannot be made: the message says why."""


def tool(args: list[str], **options) -> str | bytes:
    """A tool's standard output; PackageError with all it wrote when it fails."""
    try:
        return processes.checked(args, **options)
    except processes.ToolFailed as failed:
        raise PackageError(f"{' '.join(failed.command)} failed:\n{failed.said}") from None


def needed_libraries(program: pathlib.Path) -> list[str]:
    """The shared libraries the program's dynamic section names (NEEDED)."""
    dynamic = tool(["readelf", "--dynamic", "--wide", str(program)])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def check_program(program: pathlib.Path) -> None:
    if not program.is_file():
        raise PackageError(f"no program {program}")
    header = tool(["readelf", "--file-header", str(program)])
    if not re.search(r"Machine:\s+Advanced Micro Devices X86-64", header):
        raise PackageError(f"{program} is not an x86-64 program")
    sanitizers = [library for library in needed_libraries(program) if SANITIZER_RUNTIMES.search(library)]
    if sanitizers:
        raise PackageError(
            f"{program} is linked with sanitizer runtimes ({', '.join(sanitizers)}); package the "
            "linux-release build (cmake --preset linux-release)"
        )


def sources_date() -> datetime.datetime:
    """The time of the sources' last commit (so the same sources give the same package), else now."""
    log = processes.run(["git", "-C", SOURCES, "log", "-1", "--format=%ct"])
    if log.status == 0 and log.out.strip().isdigit():
        return datetime.datetime.fromtimestamp(int(log.out.strip()), datetime.timezone.utc)
    return datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)


def gzipped(source: bytes) -> bytes:
    """gzip -9n: the smallest, without a name or time in its header."""
    return tool(["gzip", "-9n"], input=source, binary=True)


def shlib_depends(program: pathlib.Path, work: pathlib.Path) -> str:
    """The Depends of the libraries the program links, as dpkg-shlibdeps works them out."""
    (work / "debian").mkdir(exist_ok=True)
    (work / "debian" / "control").write_text(f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: {ARCHITECTURE}\n")
    said = tool(["dpkg-shlibdeps", "-O", f"-e{program}"], cwd=work)
    found = re.search(r"^shlibs:Depends=(.*)$", said, re.M)
    if not found or not found.group(1).strip():
        raise PackageError(f"dpkg-shlibdeps found no dependencies of {program}:\n{said}")
    return found.group(1).strip()


def write_file(path: pathlib.Path, data: bytes, mode: int = 0o644) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    path.chmod(mode)


def installed_size(root: pathlib.Path) -> int:
    """In KiB, as dpkg counts it: each file rounded up, and each folder."""
    total = 0
    for path in root.rglob("*"):
        if "DEBIAN" in path.relative_to(root).parts:
            continue
        total += 1 if path.is_dir() else -(-path.stat().st_size // 1024)
    return total


def build(program: pathlib.Path, out: pathlib.Path, version: str) -> pathlib.Path:
    """Writes out/corvana-check_VERSION_amd64.deb (whole or not at all) and returns its path."""
    check_program(program)
    date = sources_date()
    out.mkdir(parents=True, exist_ok=True)
    target = out / f"{PACKAGE}_{version}_{ARCHITECTURE}.deb"
    with tempfile.TemporaryDirectory(prefix="deb-") as scratch:
        work = pathlib.Path(scratch)
        root = work / "root"
        binary = root / "usr" / "bin" / PACKAGE
        binary.parent.mkdir(parents=True)
        # Without symbols, notes and compiler comments, as Debian's packages install programs.
        tool(
            ["strip", "--strip-unneeded", "--remove-section=.comment", "--remove-section=.note", "-o", binary, program]
        )
        binary.chmod(0o755)
        write_file(root / "usr" / "share" / "man" / "man1" / f"{PACKAGE}.1.gz", gzipped(MAN_PAGE.read_bytes()))
        write_file(root / "usr" / "share" / PACKAGE / SCHEMA.name, SCHEMA.read_bytes())
        doc = root / "usr" / "share" / "doc" / PACKAGE
        write_file(doc / "copyright", COPYRIGHT.format(maintainer=MAINTAINER).encode())
        write_file(doc / GUIDE.name, GUIDE.read_bytes())
        write_file(doc / "examples" / ALERT_RULES.name, ALERT_RULES.read_bytes())
        for unit in UNITS:
            write_file(root / "lib" / "systemd" / "system" / unit, (DEBIAN_FILES / unit).read_bytes())
        writer = DEBIAN_FILES / TEXTFILE_WRITER
        write_file(root / "usr" / "libexec" / PACKAGE / TEXTFILE_WRITER, writer.read_bytes(), 0o755)
        changelog = CHANGELOG.format(
            package=PACKAGE, version=version, maintainer=MAINTAINER, date=date.strftime("%a, %d %b %Y %H:%M:%S +0000")
        )
        write_file(doc / "changelog.Debian.gz", gzipped(changelog.encode()))
        for folder in [root, *(p for p in root.rglob("*") if p.is_dir())]:
            folder.chmod(0o755)

        control = root / "DEBIAN"
        control.mkdir()
        control.chmod(0o755)
        sums = "".join(
            f"{hashlib.md5(p.read_bytes()).hexdigest()}  {p.relative_to(root)}\n"
            for p in sorted(root.rglob("*"))
            if p.is_file() and control not in p.parents
        )
        write_file(control / "md5sums", sums.encode())
        for script in MAINTAINER_SCRIPTS:
            write_file(control / script, (DEBIAN_FILES / script).read_bytes(), 0o755)
        fields = {
            "Package": PACKAGE,
            "Version": version,
            "Architecture": ARCHITECTURE,
            "Maintainer": MAINTAINER,
            "Installed-Size": str(installed_size(root)),
            "Depends": shlib_depends(binary, work),
            # smartctl gives the drives' interface CRC error counts; without it they stay unknown.
            "Recommends": "smartmontools",
            # The daily timer writes its metrics for the node exporter's textfile collector.
            "Suggests": "prometheus-node-exporter",
            "Section": "admin",
            "Priority": "optional",
            "Description": DESCRIPTION,
        }
        write_file(control / "control", "".join(f"{k}: {v}\n" for k, v in fields.items()).encode())

        partial = out / f".{target.name}.partial"
        environment = dict(os.environ, SOURCE_DATE_EPOCH=str(int(date.timestamp())))
        try:
            tool(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, partial], env=environment)
            os.replace(partial, target)
        finally:
            partial.unlink(missing_ok=True)
    return target


def main(argv: list[str]) -> int:
    parser = command.ArgumentParser(prog="deb.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", type=pathlib.Path, required=True, help="the built corvana-check")
    parser.add_argument("--out", type=pathlib.Path, required=True, help="where the package goes")
    parser.add_argument("--tree", type=pathlib.Path, help="the build tree whose release version it carries")
    try:
        options = parser.parse_args(argv)
    except command.UsageError as error:
        return command.refuse(parser, error)
    program = options.program
    tree = options.tree or release_version.tree_of(program)
    try:
        if tree is None:
            raise PackageError(f"{program} lies in no build tree with a release version; give --tree DIR")
        version = release_version.read(tree)
        print(build(program, options.out, version))
    except (PackageError, release_version.NoVersion) as error:
        print(f"deb: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
