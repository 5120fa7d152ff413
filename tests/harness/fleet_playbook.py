"""The fleet check as it ships, the Ansible collection corvana.fleet: built from the sources by
packaging/collection.py (as ./dev dist builds it), installed with ansible-galaxy into a folder of
its own, and its playbook run by ansible-playbook as the fleet tests run it: no colours, retry
files or host key questions, Ansible's temporary folders inside the run's folder, and the report
written into FOLDER/report.

    collection = installed_collection()      # .path, .playbook, .report_writer (built once)
    code, log, report = run_fleet_check(folder, inventory, "-e", "corvana_fail_on=", forks=6, timeout=240)
    profile_row("affected-ports-1-4")        # a profile host's expected report cells
"""

from __future__ import annotations

import atexit
import dataclasses
import functools
import importlib.util
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import types

from harness.places import project_version
from harness.profiles import PROFILE
from packaging import collection

PLAYBOOK_NAME = "corvana.fleet.fleet_check"


def profile_row(name: str) -> dict[str, str]:
    """The report's cells of a host whose dump is the machine profile `name`, as the profiles' table
    gives them: status, chipset, revision (not read for another chipset than the 6 Series), the
    ports with a device ("1 4", "none") and the verdict."""
    profile = PROFILE[name]
    ports = "" if profile.ports is None else " ".join(map(str, profile.ports)) or "none"
    return {
        "status": profile.status,
        "chipset": profile.smbus,
        "revision": profile.revision if profile.smbus == "8086:1c22" else "",
        "ports": ports,
        "verdict": profile.verdict or "",
    }


@dataclasses.dataclass(frozen=True)
class InstalledCollection:
    paths: pathlib.Path  # the collections folder it was installed into (ANSIBLE_COLLECTIONS_PATH)
    archive: pathlib.Path  # the built corvana-fleet-VERSION.tar.gz

    @property
    def path(self) -> pathlib.Path:
        return self.paths / "ansible_collections" / collection.NAMESPACE / collection.NAME

    @property
    def playbook(self) -> pathlib.Path:
        return self.path / "playbooks" / "fleet_check.yml"

    @property
    def report_writer(self) -> pathlib.Path:
        return self.path / "files" / "fleet_report.py"

    def import_report_writer(self) -> types.ModuleType:
        """The installed fleet_report.py as the module fleet_report."""
        spec = importlib.util.spec_from_file_location("fleet_report", self.report_writer)
        module = importlib.util.module_from_spec(spec)
        sys.modules["fleet_report"] = module
        spec.loader.exec_module(module)
        return module


@functools.cache
def installed_collection() -> InstalledCollection:
    """The collection of the sources at the project's version, built and installed once per test
    process into a folder removed when the process ends."""
    galaxy = shutil.which("ansible-galaxy")
    assert galaxy, "ansible-galaxy is not installed (tools/setup.sh installs Debian's ansible)"
    folder = pathlib.Path(tempfile.mkdtemp(prefix="corvana-fleet-collection."))
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    archive = collection.build(folder / "built", project_version())
    paths = folder / "collections"
    done = subprocess.run(
        [galaxy, "collection", "install", str(archive), "-p", str(paths)], capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, f"ansible-galaxy collection install failed:\n{done.stdout}{done.stderr}"
    installed = InstalledCollection(paths, archive)
    assert installed.playbook.is_file() and installed.report_writer.is_file(), sorted(installed.path.rglob("*"))
    return installed


def run_fleet_check(
    folder: pathlib.Path, inventory: pathlib.Path, *extra: str, forks: int, timeout: float, **settings: str
) -> tuple[int, str, pathlib.Path]:
    """(exit code, all it wrote, the report folder) of one run of the installed collection's
    playbook; settings are further ANSIBLE_* variables of the run."""
    playbook = shutil.which("ansible-playbook")
    assert playbook, "ansible-playbook is not installed (tools/setup.sh installs Debian's ansible)"
    installed = installed_collection()
    report = folder / "report"
    environment = dict(
        os.environ,
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_RETRY_FILES_ENABLED="0",
        ANSIBLE_HOST_KEY_CHECKING="0",
        ANSIBLE_LOCAL_TEMP=str(folder / "ansible-local"),
        ANSIBLE_FORKS=str(forks),
        ANSIBLE_COLLECTIONS_PATH=str(installed.paths),
        **settings,
    )
    done = subprocess.run(
        [playbook, "-i", str(inventory), PLAYBOOK_NAME, "-e", f"corvana_report_dir={report}", *extra],
        cwd=folder,
        env=environment,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    return done.returncode, done.stdout + done.stderr, report
