"""The fleet playbook (fleet/fleet-check.yml) run by ansible-playbook as the fleet tests run it: no
colours, retry files or host key questions, Ansible's temporary folders inside the run's folder,
and the report written into FOLDER/report.

    code, log, report = run_fleet_check(folder, inventory, "-e", "corvana_fail_on=", forks=6, timeout=240)
"""

from __future__ import annotations

import os
import pathlib
import shutil
import subprocess

from harness.places import ROOT

PLAYBOOK = ROOT / "fleet" / "fleet-check.yml"


def run_fleet_check(
    folder: pathlib.Path, inventory: pathlib.Path, *extra: str, forks: int, timeout: float, **settings: str
) -> tuple[int, str, pathlib.Path]:
    """(exit code, all it wrote, the report folder) of one run; settings are further ANSIBLE_*
    variables of the run."""
    playbook = shutil.which("ansible-playbook")
    assert playbook, "ansible-playbook is not installed (tools/setup.sh installs Debian's ansible)"
    report = folder / "report"
    environment = dict(
        os.environ,
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_RETRY_FILES_ENABLED="0",
        ANSIBLE_HOST_KEY_CHECKING="0",
        ANSIBLE_LOCAL_TEMP=str(folder / "ansible-local"),
        ANSIBLE_FORKS=str(forks),
        **settings,
    )
    done = subprocess.run(
        [playbook, "-i", str(inventory), str(PLAYBOOK), "-e", f"corvana_report_dir={report}", *extra],
        cwd=folder,
        env=environment,
        capture_output=True,
        text=True,
        timeout=timeout,
    )
    return done.returncode, done.stdout + done.stderr, report
