"""The playbook of the installed collection corvana.fleet (fleet/fleet-check.yml) run by the real
ansible-playbook over SSH against test hosts made on this machine (ssh_hosts.py): each a network
namespace with Debian's sshd, a user who becomes root through sudo, no interpreter named (Ansible
discovers the host's Python), and its own machine under /sys/bus/pci/devices, built from a machine
dump; one more host's sshd is down.

The playbook runs in each of its ways to check a host:
  - on-host: the host runs corvana-check (the host build, which every host sees at its path);
  - install: corvana_install puts the Debian package (packaging/deb.py) on each host first, and
    the host runs the installed program;
  - sysfs, lspci: hosts that must not get software; the playbook fetches their configuration and
    the control machine's corvana-check reads it.
The report's rows must match a table worked out by hand from the dumps' bytes and the chipset rules."""
from __future__ import annotations

import csv
import dataclasses
import json
import os
import pathlib
import re
import subprocess

import pytest

from harness.fleet_playbook import profile_row, run_fleet_check
from harness.places import PACKAGING, PROFILES, ROOT
from ssh_hosts import USER, HostSetup, SshHosts, why_hosts_cannot_run

DEB_MAKER = ROOT / "packaging" / "deb.py"
CHECK = pathlib.Path(os.environ.get("CORVANA_CHECK", ROOT / "build" / "host" / "cli" / "corvana-check"))
# The release build the Debian package is made from (the test tree's build links the sanitizers).
RELEASE_CHECK = pathlib.Path(
    os.environ.get("CORVANA_LINUX_PROGRAM", ROOT / "build" / "linux-release" / "cli" / "corvana-check")
)
MODES = ["on-host", "sysfs", "lspci", "install"]


@dataclasses.dataclass(frozen=True)
class Host:
    name: str
    dump: str  # "profiles/NAME", "corpus/NAME" or "" (the host is down)
    status: str
    chipset: str = ""
    revision: str = ""
    ports: str = ""
    verdict: str = ""
    problem: str = ""  # a regular expression for the whole cell
    become: bool = True
    # Where the row differs by the way the host is checked: {mode: (status, problem)}.
    otherwise: tuple = ()

    def expected(self, mode: str) -> dict[str, str]:
        status, problem = dict(self.otherwise).get(mode, (self.status, self.problem))
        same = status == self.status
        return {
            "status": status,
            "chipset": self.chipset if same else "",
            "revision": self.revision if same else "",
            "ports": self.ports if same else "",
            "verdict": self.verdict if same else "",
            "problem": problem,
        }


def profile_host(name: str, profile: str) -> Host:
    """A host whose dump is a machine profile, with the row the profiles' table gives it."""
    return Host(name, f"profiles/{profile}.txt", **profile_row(profile))


# Worked out by hand: the SMBus controller 00:1f.3 must read 8086:1c22 and the LPC bridge 00:1f.0
# a revision of at most 04 for the ports to matter. The machine profiles' rows are worked out in
# their table (tests/machine/profiles/expected.table).
HOSTS = [
    # Ports 1 and 4.
    profile_host("ssh-quill", "affected-ports-1-4"),
    # Port 3.
    profile_host("ssh-oslo", "affected-disk-port3"),
    # Ports 1 and 2.
    profile_host("ssh-lake", "affected-ports-1-2"),
    # The corpus's H61 board, revision 05: fixed.
    Host("ssh-h61", "corpus/h61-desktop-a.txt", "not-affected", "8086:1c22", "05"),
    # The corpus's AMD board: no function 00:1f.* at all, and none of its three of a 6 Series PCH.
    Host(
        "ssh-amd",
        "corpus/other-amd-a75-desktop.txt",
        "not-affected",
        problem=r"(no device|the dump has no device) 00:1f\.3.*; "
        r"none of the 3 functions shown on bus 0 is of an Intel 6 Series PCH",
    ),
    # The affected ports-1-4 machine checked without become: the configuration files are root's.
    Host(
        "ssh-user",
        "profiles/affected-ports-1-4.txt",
        "could-not-check",
        problem=r".*00:1f\.3/config: Permission denied.*sudo.*",
        become=False,
        otherwise=(
            (
                "sysfs",
                (
                    "no-report",
                    r".*not collected: only root may read "
                    r"/sys/bus/pci/devices/0000:00:1f\.0/config, .*corvana_become.*",
                ),
            ),
            # lspci shows the titles alone, with a warning that it cannot read the bytes.
            (
                "lspci",
                ("no-report", r".*not collected: pcilib: Cannot open " r"/sys/bus/pci/devices/0000:00:1f\.0/config"),
            ),
        ),
    ),
    # sshd is down: nothing listens in its namespace, so the connection is closed at once.
    Host(
        "ssh-down",
        "",
        "unreachable",
        problem=r"not reached: Failed to connect to the host via ssh: .*Connection (refused|closed by remote host).*",
    ),
]
# The report's order: warning, could-not-check, unreachable, no-report, ok, not-affected; by name.
STATUS_ORDER = ["warning", "could-not-check", "unreachable", "no-report", "ok", "not-affected"]


def dump_of(host: Host, corpus: pathlib.Path) -> pathlib.Path | None:
    kind, _, name = host.dump.partition("/")
    return {"profiles": PROFILES, "corpus": corpus / "pci"}[kind] / name if kind else None


@pytest.fixture(scope="module")
def hosts(corpus, tmp_path_factory):
    reason = why_hosts_cannot_run()
    if reason:
        pytest.skip(reason)
    folder = tmp_path_factory.mktemp("ssh-hosts")
    setups = [HostSetup(h.name, dump_of(h, corpus), sshd=h.status != "unreachable") for h in HOSTS]
    with SshHosts(folder, setups) as made:
        yield made


def ssh(hosts: SshHosts, name: str, command: str) -> subprocess.CompletedProcess:
    """A command run on a test host as its user, over SSH."""
    return subprocess.run(
        [
            "ssh",
            "-i",
            str(hosts.key),
            "-o",
            "BatchMode=yes",
            "-o",
            "StrictHostKeyChecking=no",
            "-o",
            "UserKnownHostsFile=/dev/null",
            "-o",
            "LogLevel=ERROR",
            "-o",
            f"ProxyCommand={hosts.proxy(name)}",
            f"{USER}@127.0.0.1",
            command,
        ],
        capture_output=True,
        text=True,
        timeout=60,
    )


def debian_package(out: pathlib.Path) -> pathlib.Path:
    """The Debian package made from the release build into the folder out, as ./dev dist makes it;
    skips the case when this tree cannot make one."""
    if not DEB_MAKER.is_file():
        pytest.skip(f"no {DEB_MAKER.relative_to(ROOT)} in this tree: the Debian package cannot be made")
    made = subprocess.run(
        [*PACKAGING, "deb", "--program", str(RELEASE_CHECK), "--out", str(out)],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert made.returncode == 0, f"deb.py failed:\n{made.stdout}{made.stderr}"
    package = pathlib.Path(made.stdout.strip().splitlines()[-1])
    assert re.fullmatch(r"corvana-check_[0-9.]+_amd64\.deb", package.name) and package.is_file(), made.stdout
    return package


@dataclasses.dataclass(frozen=True)
class FleetRun:
    mode: str
    code: int
    log: str
    report: pathlib.Path
    control_package_before: str = ""

    def rows(self) -> list[dict[str, str]]:
        with (self.report / "corvana-fleet.csv").open(newline="", encoding="utf-8") as table:
            return list(csv.DictReader(table))

    def results(self) -> dict[str, dict]:
        """What the playbook gathered for each host (corvana-fleet.json)."""
        hosts = json.loads((self.report / "corvana-fleet.json").read_text())["hosts"]
        return {entry["host"]: entry["result"] for entry in hosts}


def write_inventory(folder: pathlib.Path, hosts: SshHosts, mode: str, package: pathlib.Path | None) -> pathlib.Path:
    entries = {}
    for host in HOSTS:
        # No ansible_python_interpreter: the playbook's first module on the host discovers it.
        entry = {
            "ansible_host": "127.0.0.1",
            "ansible_user": USER,
            "ansible_timeout": 10,
            "ansible_ssh_common_args": f"-o ProxyCommand='{hosts.proxy(host.name)}'",
        }
        if not host.become:
            entry["corvana_become"] = False
        entries[host.name] = entry
    variables = {"ansible_ssh_private_key_file": str(hosts.key)}
    if mode == "on-host":
        variables["corvana_check_path"] = str(CHECK)
    elif mode in ("sysfs", "lspci"):
        variables.update(corvana_collect=mode, corvana_control_check=str(CHECK))
    else:
        variables.update(corvana_install=True, corvana_deb=str(package))
    path = folder / "inventory.yml"
    path.write_text(json.dumps({"all": {"hosts": entries, "vars": variables}}, indent=2))  # JSON is YAML
    return path


def run_playbook(folder: pathlib.Path, inventory: pathlib.Path) -> FleetRun:
    settings = {
        "ANSIBLE_SSH_CONTROL_PATH_DIR": str(folder / "ssh-control"),
        # No master connection outlives the run (the hosts end with the test).
        "ANSIBLE_SSH_ARGS": "-o ControlMaster=no -o UserKnownHostsFile=/dev/null",
    }
    return FleetRun(folder.name, *run_fleet_check(folder, inventory, forks=7, timeout=600, **settings))


@pytest.fixture(scope="module")
def run_in(hosts, tmp_path_factory):
    """The run of the playbook over SSH over every host of the table in one way of checking, made
    on first use."""
    assert CHECK.is_file(), f"no corvana-check at {CHECK} (./dev build makes it)"
    runs: dict[str, FleetRun] = {}

    def run(mode: str) -> FleetRun:
        if mode not in runs:
            package = debian_package(tmp_path_factory.mktemp("deb")) if mode == "install" else None
            folder = tmp_path_factory.mktemp(mode)
            before = control_machine_package()
            done = run_playbook(folder, write_inventory(folder, hosts, mode, package))
            print(done.log)
            runs[mode] = dataclasses.replace(done, mode=mode, control_package_before=before)
        return runs[mode]

    return run


@pytest.fixture(params=MODES)
def fleet(request, run_in) -> FleetRun:
    return run_in(request.param)


def test_host_python_was_discovered_and_become_went_through_sudo(run_in, hosts):
    # The check is the first module on a host that runs it there.
    fleet = run_in("on-host")
    results = fleet.results()
    for host in (h for h in HOSTS if h.status != "unreachable"):
        facts = results[host.name].get("ansible_facts") or {}
        assert facts.get("discovered_interpreter_python", "").startswith(
            "/usr/bin/python3"
        ), f"{host.name}: no discovered interpreter in {results[host.name]}"
    # The configuration files are root's alone: only a check that went through sudo read them
    # (ssh-user, without become, could not), and sudo logged nothing but our user's commands.
    assert ssh(hosts, "ssh-quill", "test -r /sys/bus/pci/devices/0000:00:1f.2/config").returncode == 1
    assert ssh(hosts, "ssh-quill", "sudo -n test -r /sys/bus/pci/devices/0000:00:1f.2/config").returncode == 0


# Before the installing run: the hosts hold no package yet.
@pytest.mark.parametrize("mode", ["sysfs", "lspci"])
def test_collecting_hosts_get_no_software_and_their_bytes_are_kept(run_in, hosts, mode):
    fleet = run_in(mode)
    collected = fleet.report / "collected"
    assert sorted(p.name for p in collected.iterdir()) == sorted(h.name for h in HOSTS), list(collected.iterdir())
    quill = collected / "ssh-quill"
    if fleet.mode == "sysfs":
        assert sorted(p.name for p in quill.iterdir()) == [f"0000:00:1f.{n}" for n in "0235"]
        # 00:1f.2 as the host shows it to root: the port byte 0x93 = 09.
        assert (quill / "0000:00:1f.2" / "config").read_bytes()[0x93] == 0x09
        # Every function of bus 0: the AMD board's show that it has no 6 Series PCH.
        assert sorted(p.name for p in (collected / "ssh-amd").iterdir()) == [
            "0000:00:11.0",
            "0000:00:14.0",
            "0000:00:14.3",
        ]
    else:
        assert re.search(r"^90: 00 00 3f 09 ", (quill / "lspci-xxx.txt").read_text(), re.M)
    for host in (h for h in HOSTS if h.status != "unreachable"):
        found = ssh(hosts, host.name, "command -v corvana-check; dpkg-query -W corvana-check")
        assert found.stdout == "" and "no packages found" in found.stderr, f"{host.name}: {found.stdout!r}"


@pytest.mark.parametrize("host", HOSTS, ids=lambda h: h.name)
def test_row_says_what_the_machine_needs(fleet, host):
    row = next((r for r in fleet.rows() if r["host"] == host.name), None)
    assert row is not None, f"no row for {host.name}\n{fleet.log}"
    expected = host.expected(fleet.mode)
    problem = expected.pop("problem")
    assert {k: row[k] for k in expected} == expected, f"the row of {host.name}: {row}\n{fleet.log}"
    assert re.fullmatch(
        problem, row["problem"]
    ), f"the problem of {host.name} is {row['problem']!r}, expected {problem!r}"


def test_rows_need_action_first_and_the_run_fails_for_them(fleet):
    rows = [(r["host"], r["status"]) for r in fleet.rows()]
    expected = sorted(
        ((h.name, h.expected(fleet.mode)["status"]) for h in HOSTS),
        key=lambda row: (STATUS_ORDER.index(row[1]), row[0]),
    )
    assert rows == expected, f"the report's rows: {rows}\n{fleet.log}"
    assert fleet.code == 2, f"ansible-playbook ended with {fleet.code}\n{fleet.log}"
    assert "Hosts need action or could not be checked" in fleet.log


def test_installed_package_is_on_each_reached_host_only(run_in, hosts):
    fleet = run_in("install")
    for host in (h for h in HOSTS if h.status != "unreachable"):
        state = ssh(hosts, host.name, "dpkg-query -W -f '${Status}' corvana-check; command -v corvana-check")
        assert state.stdout.split("\n") == [
            "install ok installed/usr/bin/corvana-check",
            "",
        ], f"{host.name}: {state.stdout!r} {state.stderr!r}"
    assert control_machine_package() == fleet.control_package_before, "the control machine's packages changed"


def control_machine_package() -> str:
    """The state of the package corvana-check on this machine, as dpkg has it."""
    return subprocess.run(
        ["dpkg-query", "-W", "-f", "${Status} ${Version}", "corvana-check"], capture_output=True, text=True
    ).stdout
