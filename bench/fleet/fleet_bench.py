#!/usr/bin/env python3
"""How long the fleet check takes against Ansible itself: `ansible all -m ping` and the installed
collection's playbook (corvana.fleet.fleet_check) over the same SSH test hosts of this machine
(tests/fleet/ssh_hosts.py: network namespaces, sshd, sudo), 4 and 8 of them, with Ansible's default
SSH settings (ControlMaster and ControlPersist; a fresh control folder for every run) and as many
forks as hosts. A benchmark, run by hand as root; not a test.

    sudo tools/bin/python3 bench/fleet/fleet_bench.py [--hosts 4,8] [--modes on-host,sysfs,lspci] [--rounds 1]

Prints one row per host count and way of checking: the seconds of the ping, of the playbook, and
their ratio (the median of the rounds when there are several). on-host runs the host build of
corvana-check (build/host) on each host; sysfs and lspci collect the configuration and check it on
the control machine.
"""
from __future__ import annotations

import argparse
import json
import os
import pathlib
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(ROOT / "tests"), str(ROOT / "tests" / "fleet")]
from harness.fleet_playbook import PLAYBOOK_NAME, installed_collection  # noqa: E402
from harness.places import PROFILES  # noqa: E402
from ssh_hosts import USER, HostSetup, SshHosts, why_hosts_cannot_run  # noqa: E402

CHECK = pathlib.Path(os.environ.get("CORVANA_CHECK", ROOT / "build" / "host" / "cli" / "corvana-check"))
DUMPS = ["affected-ports-1-4.txt", "affected-disk-port3.txt", "affected-ports-1-2.txt", "revision-5.txt"]


def write_inventory(path: pathlib.Path, hosts: SshHosts, names: list[str], mode: str) -> pathlib.Path:
    entries = {
        name: {
            "ansible_host": "127.0.0.1",
            "ansible_user": USER,
            "ansible_ssh_common_args": f"-o ProxyCommand='{hosts.proxy(name)}'",
        }
        for name in names
    }
    variables = {"ansible_ssh_private_key_file": str(hosts.key)}
    if mode == "on-host":
        variables["corvana_check_path"] = str(CHECK)
    else:
        variables.update(corvana_collect=mode, corvana_control_check=str(CHECK))
    path.write_text(json.dumps({"all": {"hosts": entries, "vars": variables}}))  # JSON is YAML
    return path


def children_cpu() -> float:
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    return used.ru_utime + used.ru_stime


def timed(command: list[str], folder: pathlib.Path, forks: int, codes: tuple[int, ...]) -> tuple[float, float]:
    """Seconds and control-machine processor seconds of one Ansible run (its workers and ssh
    clients; not the master connections that outlive it) with a control folder of its own; its
    output goes to a file (master connections that persist keep no pipe of ours open)."""
    control = pathlib.Path(tempfile.mkdtemp(prefix="cp.", dir=folder))
    environment = dict(
        os.environ,
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_RETRY_FILES_ENABLED="0",
        ANSIBLE_HOST_KEY_CHECKING="0",
        ANSIBLE_FORKS=str(forks),
        ANSIBLE_SSH_CONTROL_PATH_DIR=str(control),
        ANSIBLE_LOCAL_TEMP=str(folder / "ansible-local"),
        ANSIBLE_COLLECTIONS_PATH=str(installed_collection().paths),
    )
    log = folder / "last-run.log"
    with log.open("w") as out:
        start, cpu = time.monotonic(), children_cpu()
        code = subprocess.run(command, cwd=folder, env=environment, stdout=out, stderr=subprocess.STDOUT).returncode
        seconds, cpu = time.monotonic() - start, children_cpu() - cpu
    if code not in codes:
        raise SystemExit(f"{' '.join(command)} ended with {code}:\n{log.read_text()}")
    return seconds, cpu


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--hosts", default="4,8", help="host counts, comma-separated")
    parser.add_argument("--modes", default="on-host,sysfs,lspci", help="ways of checking, comma-separated")
    parser.add_argument("--rounds", type=int, default=1)
    args = parser.parse_args()
    counts = [int(n) for n in args.hosts.split(",")]
    modes = args.modes.split(",")
    reason = why_hosts_cannot_run()
    if reason:
        print(f"fleet_bench: {reason}", file=sys.stderr)
        return 2
    if not CHECK.is_file():
        print(f"fleet_bench: no corvana-check at {CHECK} (build the host tree)", file=sys.stderr)
        return 2
    installed_collection()  # built and installed before any time is taken
    folder = pathlib.Path(tempfile.mkdtemp(prefix="corvana-fleet-bench."))
    names = [f"bench-{n:02d}" for n in range(max(counts))]
    setups = [HostSetup(name, PROFILES / DUMPS[n % len(DUMPS)]) for n, name in enumerate(names)]
    rows = []
    try:
        with SshHosts(folder / "hosts", setups) as hosts:
            for count in counts:
                run_folder = folder / f"{count}-hosts"
                run_folder.mkdir()
                inventories = {
                    mode: write_inventory(run_folder / f"{mode}.json", hosts, names[:count], mode) for mode in modes
                }
                for mode in modes:
                    pings, plays, cpus = [], [], []
                    for _ in range(args.rounds):
                        ping = ["ansible", "all", "-i", str(inventories[mode]), "-m", "ping"]
                        pings.append(timed(ping, run_folder, count, (0,))[0])
                        report = run_folder / "report"
                        play = ["ansible-playbook", "-i", str(inventories[mode]), PLAYBOOK_NAME]
                        play += ["-e", f"corvana_report_dir={report}", "-e", '{"corvana_fail_on": []}']
                        seconds, cpu = timed(play, run_folder, count, (0,))
                        plays.append(seconds)
                        cpus.append(cpu)
                        # Every host gave its row: the run measured checks, not failures.
                        rows_found = (report / "corvana-fleet.csv").read_text().splitlines()[1:]
                        assert len(rows_found) == count and "no-report" not in "".join(rows_found), rows_found
                    ping, play = statistics.median(pings), statistics.median(plays)
                    rows.append((count, mode, ping, play, statistics.median(cpus)))
                    print(f"{count} hosts, {mode}: ping {ping:.1f} s, playbook {play:.1f} s", file=sys.stderr)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{'hosts':>5}  {'way':<8} {'ping s':>7} {'playbook s':>10} {'ratio':>6} {'playbook cpu s':>14}")
    for count, mode, ping, play, cpu in rows:
        print(f"{count:>5}  {mode:<8} {ping:>7.1f} {play:>10.1f} {play / ping:>5.1f}x {cpu:>14.1f}")
    # What one more host costs: the difference between the smallest and the largest fleet.
    if len(counts) > 1:
        low, high = min(counts), max(counts)
        for mode in modes:
            few, many = (next(r for r in rows if r[0] == n and r[1] == mode) for n in (low, high))
            per_host = [(many[i] - few[i]) / (high - low) for i in (2, 3, 4)]
            print(
                f"each further host, {mode}: ping {per_host[0]:.2f} s, playbook {per_host[1]:.2f} s "
                f"and {per_host[2]:.2f} processor s of the control machine"
            )
    return 0


if __name__ == "__main__":
    sys.exit(main())
