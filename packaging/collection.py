#!/usr/bin/env python3
"""Builds the fleet check (fleet/) as the Ansible collection corvana.fleet, the release file
corvana-fleet-VERSION.tar.gz that `ansible-galaxy collection install` takes.

  tools/packaging collection --out DIR [--version VERSION]

writes DIR/corvana-fleet-VERSION.tar.gz and prints its path; VERSION is the project's version
(CMakeLists.txt) unless given. The collection holds:

    playbooks/fleet_check.yml     fleet/fleet-check.yml (ansible-playbook corvana.fleet.fleet_check)
    playbooks/tasks/*.yml         fleet/tasks/: each way of checking a host, which the playbook includes
    plugins/modules/pci_bus0.py   fleet/modules/pci_bus0.py: collects a host's bus-0 configuration
    files/fleet_report.py         the report writer, fleet/fleet_report.py
    files/fleet_collected.py      fleet/fleet_collected.py: checks the collected hosts on the control machine
    files/inventory.example.ini   fleet/inventory.example.ini
    files/product.json            the product's names the two need (programs, install folders,
                                  package file names, the failing statuses), from identity.py
    README.md                     fleet/README.md with those names filled in
    galaxy.yml, meta/runtime.yml

It needs no build tree: packaging/dist.py calls build() for every release, and the fleet tests
build and install the collection they run.
"""
from __future__ import annotations

import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from . import command, deb, identity

HERE = pathlib.Path(__file__).resolve().parent

SOURCES = HERE.parent
NAMESPACE, NAME = "corvana", "fleet"
# The collection's files, by their place in it, and where the sources hold each.
FILES = {
    "playbooks/fleet_check.yml": "fleet/fleet-check.yml",
    "playbooks/tasks/linux-check.yml": "fleet/tasks/linux-check.yml",
    "playbooks/tasks/linux-install.yml": "fleet/tasks/linux-install.yml",
    "playbooks/tasks/windows-check.yml": "fleet/tasks/windows-check.yml",
    "playbooks/tasks/windows-install.yml": "fleet/tasks/windows-install.yml",
    "playbooks/tasks/collect-sysfs.yml": "fleet/tasks/collect-sysfs.yml",
    "playbooks/tasks/collect-lspci.yml": "fleet/tasks/collect-lspci.yml",
    "plugins/modules/pci_bus0.py": "fleet/modules/pci_bus0.py",
    "files/fleet_report.py": "fleet/fleet_report.py",
    "files/fleet_collected.py": "fleet/fleet_collected.py",
    "files/inventory.example.ini": "fleet/inventory.example.ini",
}
README = SOURCES / "fleet" / "README.md"
# The Ansible the playbook is written for (Debian 12's ansible-core).
REQUIRES_ANSIBLE = ">=2.14.0"
PLACEHOLDER = re.compile(r"@([a-z_]+)@")


class CollectionError(Exception):
    pass


def file_name(version: str) -> str:
    """What ansible-galaxy names the collection's archive."""
    return f"{NAMESPACE}-{NAME}-{version}.tar.gz"


def project_version() -> str:
    found = re.search(r"project\(Corvana VERSION ([0-9]+\.[0-9]+\.[0-9]+)", (SOURCES / "CMakeLists.txt").read_text())
    if not found:
        raise CollectionError("no project version in CMakeLists.txt")
    return found.group(1)


def product(version: str) -> dict:
    """The names the playbook and the report writer use, as the release of this version has them."""
    program = identity.CHECK_PROGRAM
    folder = identity.PRODUCT_NAME
    return {
        "name": identity.PRODUCT_NAME,
        "version": version,
        # The Debian package installs the program under its Windows name without ".exe".
        "linux_check_program": program.removesuffix(".exe"),
        "windows_check_program": program,
        # Where both installers put the 32-bit programs: the 32-bit Program Files folder.
        "windows_check_exe_64bit": f"C:\\Program Files (x86)\\{folder}\\{program}",
        "windows_check_exe_32bit": f"C:\\Program Files\\{folder}\\{program}",
        "deb_file": f"{deb.PACKAGE}_{version}_{deb.ARCHITECTURE}.deb",
        "msi_files": {
            signature: identity.release_name(version, signature) + ".msi" for signature in identity.RELEASE_SUFFIXES
        },
        "fleet_fail_statuses": list(identity.FLEET_FAIL_STATUSES),
    }


def readme_text(names: dict) -> str:
    """fleet/README.md with @name@ replaced by the product's names (@msi_signed@ and the like for
    the package files by signature)."""
    values = {key: value for key, value in names.items() if isinstance(value, str)}
    values.update({f"msi_{signature.replace('-', '_')}": value for signature, value in names["msi_files"].items()})
    values["fleet_fail_statuses"] = ", ".join(names["fleet_fail_statuses"])
    text = README.read_text(encoding="utf-8")
    unknown = sorted({key for key in PLACEHOLDER.findall(text) if key not in values})
    if unknown:
        raise CollectionError(f"{README} names no product name {', '.join(unknown)}")
    return PLACEHOLDER.sub(lambda found: values[found.group(1)], text)


def license_text() -> str:
    """The Debian package's copyright and licence, as a plain text."""
    fields = deb.COPYRIGHT.split("\n\n", 1)[1]
    holder = re.search(r"^Copyright: (.*)$", fields, re.M).group(1)
    terms = fields.split("\nLicense: ", 1)[1].splitlines()[1:]
    return f"Copyright {holder}\n\n" + "\n".join(line.strip() for line in terms if line.strip()) + "\n"


def galaxy(version: str) -> dict:
    return {
        "namespace": NAMESPACE,
        "name": NAME,
        "version": version,
        "readme": "README.md",
        "authors": [deb.MAINTAINER],
        "description": f"Checks the SATA ports of every host of an inventory with {identity.PRODUCT_NAME}'s "
        "corvana-check and writes one fleet report",
        "license_file": "LICENSE",
        "tags": ["hardware", "sata", "inventory"],
        "dependencies": {},
        "build_ignore": [],
    }


def stage(folder: pathlib.Path, version: str) -> None:
    """Lays the collection's files out in folder."""
    names = product(version)
    for place, source in FILES.items():
        target = folder / place
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(SOURCES / source, target)
    (folder / "files" / "product.json").write_text(
        json.dumps({"corvana_product": names}, indent=2) + "\n", encoding="utf-8"
    )
    (folder / "README.md").write_text(readme_text(names), encoding="utf-8")
    (folder / "LICENSE").write_text(license_text(), encoding="utf-8")
    # JSON is YAML.
    (folder / "galaxy.yml").write_text(json.dumps(galaxy(version), indent=2) + "\n", encoding="utf-8")
    (folder / "meta").mkdir()
    (folder / "meta" / "runtime.yml").write_text(f'requires_ansible: "{REQUIRES_ANSIBLE}"\n', encoding="utf-8")


def build(out: pathlib.Path, version: str) -> pathlib.Path:
    """Writes out/corvana-fleet-VERSION.tar.gz with ansible-galaxy and returns its path."""
    galaxy_program = shutil.which("ansible-galaxy")
    if not galaxy_program:
        raise CollectionError("ansible-galaxy is not installed (tools/setup.sh installs Debian's ansible)")
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        folder = pathlib.Path(work) / NAME
        folder.mkdir()
        stage(folder, version)
        made = subprocess.run(
            [galaxy_program, "collection", "build", str(folder), "--output-path", str(out), "--force"],
            capture_output=True,
            text=True,
            timeout=300,
        )
    archive = out / file_name(version)
    if made.returncode != 0 or not archive.is_file():
        raise CollectionError(f"ansible-galaxy collection build failed:\n{made.stdout}{made.stderr}")
    return archive


def main(argv: list[str]) -> int:
    parser = command.ArgumentParser(prog="collection.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--version")
    try:
        args = parser.parse_args(argv)
    except command.UsageError as error:
        return command.refuse(parser, error)
    try:
        version = args.version or project_version()
        if not re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version):
            raise CollectionError(f"'{version}' is no version of three numbers")
        print(build(args.out, version))
    except (CollectionError, OSError) as error:
        print(f"collection.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
