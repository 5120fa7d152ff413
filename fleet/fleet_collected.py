#!/usr/bin/env python3
"""Checks on the control machine what the fleet check collected from hosts that must not get
software: one run for every collecting host of the play, instead of several tasks per host.

    fleet_collected.py < HOSTS.json > RESULTS.json

HOSTS.json: {"collected_dir": FOLDER, "hosts": [{"host": NAME, "source": "sysfs" | "lspci",
"program": the control machine's corvana-check, "args": [more arguments], "collected": the
registered result of the host's collecting task}]}.

For each host it empties FOLDER/NAME, keeps there what the host gave (the config file of each
bus-0 function as FOLDER/NAME/0000:00:DD.F/config, or lspci's output as FOLDER/NAME/lspci-xxx.txt)
and runs `corvana-check --json --sysfs FOLDER/NAME` or `--lspci FOLDER/NAME/lspci-xxx.txt` on it,
several hosts at once (one per processor of the control machine). It prints one JSON object, the
result of each host by name, shaped as Ansible's command module registers it (rc, stdout, stderr,
msg, failed); a host that was not reached keeps its unreachable result, and a host whose
configuration could not be collected a failure that says why. Exit code 0, or 2 when the input
cannot be read.
"""
from __future__ import annotations

import base64
import binascii
import concurrent.futures
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

# The folder names of bus-0 functions under /sys/bus/pci/devices; nothing else is written.
FUNCTION = re.compile(r"0000:00:[0-9a-f]{2}\.[0-7]")
LSPCI_FILE = "lspci-xxx.txt"
NOT_COLLECTED = "the PCI configuration was not collected: "


def failure(msg: str) -> dict:
    return {"failed": True, "msg": msg}


def collect_problems(source: str, collected: dict) -> list[str]:
    """Why the host's configuration cannot be checked: a file only root may read, a read error,
    or lspci failing (it shows the titles of functions whose configuration it cannot open, with a
    warning)."""
    if source == "sysfs":
        problems = []
        unreadable = collected.get("unreadable") or []
        if unreadable:
            problems.append(f"only root may read {', '.join(unreadable)} (keep corvana_become true)")
        problems += [str(error) for error in collected.get("errors") or []]
        if not isinstance(collected.get("functions"), dict):
            problems.append(str(collected.get("msg") or "the host gave no configuration"))
        return problems
    stdout = str(collected.get("stdout") or "")
    if collected.get("rc", -1) != 0 or "Cannot show hex-dump" in stdout:
        return [str(collected.get("stderr") or "").strip() or str(collected.get("msg") or "lspci failed")]
    return []


def empty(folder: pathlib.Path) -> None:
    """The host's folder, emptied of an earlier run's bytes: a function the host does not have now
    stays missing, as in the host's own tree."""
    if folder.is_symlink() or folder.is_file():
        folder.unlink()
    elif folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(mode=0o755, parents=True)


def keep(folder: pathlib.Path, source: str, collected: dict) -> list[str]:
    """Writes what the host gave into its emptied folder; returns the check's input arguments."""
    if source == "lspci":
        (folder / LSPCI_FILE).write_text(str(collected.get("stdout") or "") + "\n", encoding="utf-8")
        return ["--lspci", str(folder / LSPCI_FILE)]
    for name, data in collected["functions"].items():
        if not FUNCTION.fullmatch(name):
            raise ValueError(f"the host named a function {name!r}, not one of bus 0")
        (folder / name).mkdir()
        (folder / name / "config").write_bytes(base64.b64decode(data, validate=True))
    return ["--sysfs", str(folder)]


def run_check(argv: list[str]) -> dict:
    """corvana-check's result as Ansible's command module registers it."""
    try:
        done = subprocess.run(argv, capture_output=True, text=True, errors="replace", stdin=subprocess.DEVNULL)
    except OSError as error:
        return {"failed": True, "cmd": argv, "rc": error.errno or 2, "stdout": "", "stderr": "", "msg": str(error)}
    return {
        "changed": False,
        "failed": False,
        "cmd": argv,
        "rc": done.returncode,
        "stdout": done.stdout.rstrip("\r\n"),
        "stderr": done.stderr.rstrip("\r\n"),
        "msg": "" if done.returncode == 0 else "non-zero return code",
    }


def check_host(collected_dir: pathlib.Path, entry: dict) -> dict:
    host, source = str(entry["host"]), entry["source"]
    collected = entry.get("collected")
    # The host's folder is a single name inside the collected folder.
    if host in ("", ".", "..") or "/" in host or "\0" in host:
        return failure(f"{NOT_COLLECTED}the host name {host!r} cannot name a folder")
    try:
        empty(collected_dir / host)
    except OSError as error:
        return failure(f"{NOT_COLLECTED}its folder on the control machine cannot be emptied: {error}")
    if not isinstance(collected, dict):
        return failure(NOT_COLLECTED + "the playbook has no collecting result for this host")
    if collected.get("unreachable"):
        return collected
    problems = collect_problems(source, collected)
    if problems:
        return failure(NOT_COLLECTED + "; ".join(problems))
    try:
        arguments = keep(collected_dir / host, source, collected)
    except (OSError, ValueError, binascii.Error) as error:
        return failure(f"{NOT_COLLECTED}it could not be kept on the control machine: {error}")
    return run_check([entry["program"], "--json", *arguments, *[str(a) for a in entry.get("args") or []]])


def main() -> int:
    try:
        request = json.load(sys.stdin)
        collected_dir = pathlib.Path(request["collected_dir"])
        hosts = list(request["hosts"])
    except (ValueError, KeyError, TypeError) as error:
        print(f"fleet_collected: cannot read the collected hosts: {error}", file=sys.stderr)
        return 2
    collected_dir.mkdir(parents=True, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        results = pool.map(lambda entry: check_host(collected_dir, entry), hosts)
        json.dump({str(entry["host"]): result for entry, result in zip(hosts, results)}, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
