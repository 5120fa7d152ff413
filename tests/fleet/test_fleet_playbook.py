"""The playbook of the installed collection corvana.fleet (fleet/fleet-check.yml) run by the real
ansible-playbook against an inventory of local hosts, each
checking another machine dump (corvana_lspci) with the host build of corvana-check, plus hosts that
give no JSON and one that cannot be reached. The report is compared with a table written by hand
from the chipset rules and the dumps' bytes, not from corvana-check's output."""
from __future__ import annotations

import csv
import dataclasses
import json
import os
import pathlib
import re
import shutil
import socket

import pytest
import yaml

from harness.check_json import valid_report
from harness.fleet_playbook import installed_collection, profile_row, run_fleet_check
from harness.places import PROFILES, ROOT, SAVED_MACHINES
from harness.profiles import PROFILE

CHECK = pathlib.Path(os.environ.get("CORVANA_CHECK", ROOT / "build" / "host" / "cli" / "corvana-check"))
# The playbook as installed, which the runs below run, and the task files it includes.
PLAYBOOK = installed_collection().playbook
TASK_FILES = sorted((PLAYBOOK.parent / "tasks").glob("*.yml"))
REPORT_COLUMNS = ["host", "status", "chipset", "model", "revision", "ports", "drives", "verdict", "problem"]


@dataclasses.dataclass(frozen=True)
class Host:
    name: str
    dump: str  # "profiles/NAME", "corpus/NAME", "made/NAME" (written by the test) or "" (none)
    # The expected row: chipset, revision, ports with a device, verdict, and the problem as a
    # regular expression (the whole cell).
    status: str
    chipset: str = ""
    revision: str = ""
    ports: str = ""
    verdict: str = ""
    problem: str = ""
    variables: tuple = ()  # more host variables
    model: str = ""  # the model the LPC controller 00:1f.0 names (bytes 2-3): 1c44 Z68, 1c5c H61


def profile_host(name: str, profile: str) -> Host:
    """A host whose dump is a machine profile, with the row the profiles' table gives it."""
    return Host(name, f"profiles/{profile}.txt", **profile_row(profile), model=PROFILE[profile].model)


# In inventory order, which is not the report's. Worked out by hand: the SMBus controller 00:1f.3
# must read 8086:1c22 and the LPC bridge 00:1f.0 a revision of at most 04 for the ports to matter;
# devices only on ports 1-2 are OK, only on ports 3-6 "move", both or none "not recommended". The
# machine profiles' rows are worked out in their table (tests/machine/profiles/expected.table).
HOSTS = [
    # Ports 1 and 2.
    profile_host("pc-lake", "affected-ports-1-2"),
    # H61 board of the corpus, revision 05: fixed.
    Host("pc-h61", "corpus/h61-desktop-a.txt", "not-affected", "8086:1c22", "05", model="H61"),
    # Ports 1 and 4.
    profile_host("pc-quill", "affected-ports-1-4"),
    # A port the playbook cannot reach: SSH to a closed port.
    Host("pc-down", "", "unreachable", problem=r"not reached: .*Connection refused.*"),
    # 7 Series SMBus controller 8086:1e22: not a 6 Series, so its revision is not read.
    Host("pc-h77", "corpus/other-h77-desktop.txt", "not-affected", "8086:1e22"),
    # Port 3.
    profile_host("pc-oslo", "affected-disk-port3"),
    # The dump named does not exist: corvana-check refuses it with exit code 64 and no JSON.
    Host(
        "pc-nodump",
        "made/missing.txt",
        "no-report",
        problem=r"no corvana-check JSON \(exit code 64\): corvana-check: cannot read .*missing\.txt",
    ),
    # The affected ports-1-4 profile whose 00:1f.2 holds only its first 64 bytes, as lspci shows
    # them to a user who is not root: the port word at 0x90 is missing.
    Host(
        "pc-kappa",
        "made/ports-1-4-first-64-bytes.txt",
        "could-not-check",
        PROFILE["affected-ports-1-4"].smbus,
        PROFILE["affected-ports-1-4"].revision,
        problem=r".*0x90 of 00:1f\.2.*",
        model=PROFILE["affected-ports-1-4"].model,
    ),
    # AMD board: no device 00:1f.3, no Intel PCH.
    Host("pc-amd", "corpus/other-amd-a75-desktop.txt", "not-affected", problem=r".*00:1f\.3.*"),
    # Nothing on any port.
    profile_host("pc-mira", "affected-no-device"),
    # corvana-check is not where the host's variable says.
    Host(
        "pc-noprogram",
        "profiles/affected-ports-1-4.txt",
        "no-report",
        problem=r"corvana-check did not run: .*No such file or directory.*",
        variables=(("corvana_check_path", "/nonexistent/corvana-check"),),
    ),
    # Port 5 on the second controller.
    profile_host("pc-nadir", "affected-port5-second-controller"),
]

# The report's order: warning, could-not-check, unreachable, no-report, ok, not-affected; by host
# name within each.
EXPECTED_ORDER = [
    "pc-mira",
    "pc-nadir",
    "pc-oslo",
    "pc-quill",
    "pc-kappa",
    "pc-down",
    "pc-nodump",
    "pc-noprogram",
    "pc-lake",
    "pc-amd",
    "pc-h61",
    "pc-h77",
]
SUMMARY = (
    "12 hosts: 4 warning, 1 could-not-check, 1 unreachable, 2 no-report, 1 ok, 3 not-affected; "
    "8 need action or could not be checked."
)


@dataclasses.dataclass(frozen=True)
class PlaybookRun:
    code: int
    log: str
    report: pathlib.Path

    def rows(self) -> list[dict[str, str]]:
        with (self.report / "corvana-fleet.csv").open(newline="", encoding="utf-8") as table:
            reader = csv.DictReader(table)
            assert reader.fieldnames == REPORT_COLUMNS, f"the CSV's columns are {reader.fieldnames}"
            return list(reader)


def closed_port() -> int:
    """A port of 127.0.0.1 that nothing listens on (it was free a moment ago)."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def first_64_bytes_of_sata(profile: pathlib.Path) -> str:
    """The profile with the rows past 0x30 of function 00:1f.2 dropped."""
    lines, in_sata = [], False
    for line in profile.read_text().splitlines():
        if re.match(r"^00:1f\.[0-7] ", line):
            in_sata = line.startswith("00:1f.2 ")
        elif in_sata and re.match(r"^[4-9a-f]0: ", line):
            continue
        lines.append(line)
    return "\n".join(lines) + "\n"


def dump_path(host: Host, corpus: pathlib.Path, made: pathlib.Path) -> pathlib.Path:
    kind, _, name = host.dump.partition("/")
    return {"profiles": PROFILES, "corpus": corpus / "pci", "made": made}[kind] / name


def write_inventory(folder: pathlib.Path, hosts: list[Host], corpus: pathlib.Path) -> pathlib.Path:
    made = folder / "dumps"
    made.mkdir(parents=True, exist_ok=True)
    (made / "ports-1-4-first-64-bytes.txt").write_text(first_64_bytes_of_sata(PROFILES / "affected-ports-1-4.txt"))
    entries = {}
    for host in hosts:
        if host.status == "unreachable":
            entries[host.name] = {
                "ansible_connection": "ssh",
                "ansible_host": "127.0.0.1",
                "ansible_port": closed_port(),
                "ansible_timeout": 5,
            }
            continue
        entries[host.name] = {
            "ansible_connection": "local",
            "ansible_python_interpreter": "/usr/bin/python3",
            "corvana_lspci": str(dump_path(host, corpus, made)),
            **dict(host.variables),
        }
    inventory = {"all": {"hosts": entries, "vars": {"corvana_become": False, "corvana_check_path": str(CHECK)}}}
    path = folder / "inventory.yml"
    path.write_text(json.dumps(inventory, indent=2))  # JSON is YAML
    return path


def run_playbook(folder: pathlib.Path, inventory: pathlib.Path, *extra: str) -> PlaybookRun:
    settings = {"ANSIBLE_REMOTE_TEMP": str(folder / "ansible-remote")}
    return PlaybookRun(*run_fleet_check(folder, inventory, *extra, forks=6, timeout=240, **settings))


@pytest.fixture(scope="module")
def fleet(corpus, tmp_path_factory) -> PlaybookRun:
    """One run of the playbook over every host of the table, with the default corvana_fail_on."""
    assert CHECK.is_file(), f"no corvana-check at {CHECK} (./dev build makes it)"
    folder = tmp_path_factory.mktemp("fleet")
    run = run_playbook(folder, write_inventory(folder, HOSTS, corpus))
    print(run.log)
    return run


def test_every_host_has_one_row_needing_action_first(fleet):
    hosts = [row["host"] for row in fleet.rows()]
    assert hosts == EXPECTED_ORDER, f"the report's rows are {hosts}\n{fleet.log}"


@pytest.mark.parametrize("host", HOSTS, ids=lambda h: h.name)
def test_row_says_what_the_machine_needs(fleet, host):
    row = next((r for r in fleet.rows() if r["host"] == host.name), None)
    assert row is not None, f"no row for {host.name}\n{fleet.log}"
    expected = {
        "status": host.status,
        "chipset": host.chipset,
        "model": host.model,
        "revision": host.revision,
        "ports": host.ports,
        "verdict": host.verdict,
    }
    assert {k: row[k] for k in expected} == expected, f"the row of {host.name}: {row}"
    assert re.fullmatch(
        host.problem, row["problem"]
    ), f"the problem of {host.name} is {row['problem']!r}, expected {host.problem!r}"


def test_every_json_the_hosts_gave_follows_the_schema(fleet):
    results = json.loads((fleet.report / "corvana-fleet.json").read_text(encoding="utf-8"))["hosts"]
    seen = []
    for entry in results:
        stdout = (entry.get("result") or {}).get("stdout") or ""
        if stdout.startswith("{"):
            report = valid_report(stdout)
            assert report["host"], entry["host"]
            seen.append(entry["host"])
    # Every host that ran corvana-check to an answer: all but the unreachable and the no-report ones.
    assert sorted(seen) == sorted(h.name for h in HOSTS if h.status not in ("unreachable", "no-report"))


def test_run_fails_because_hosts_need_action_and_still_writes_the_report(fleet):
    # ansible-playbook ends with 2 for a failed task, 4 for an unreachable host: the unreachable one
    # is ignored, the failure is the playbook's own at the end.
    assert fleet.code == 2, f"ansible-playbook ended with {fleet.code}, expected 2\n{fleet.log}"
    assert "Hosts need action or could not be checked" in fleet.log
    markdown = (fleet.report / "corvana-fleet.md").read_text()
    assert SUMMARY in markdown.splitlines(), f"the summary of the Markdown report:\n{markdown}"
    table = [line.split(" | ")[0].removeprefix("| ") for line in markdown.splitlines() if line.startswith("| pc-")]
    assert table == EXPECTED_ORDER, f"the Markdown table's hosts are {table}"


# corvana_fail_on | exit code of ansible-playbook, for a warning host and an unreachable one
FAIL_ON = [
    pytest.param('{"corvana_fail_on": []}', 0, id="never"),
    pytest.param("corvana_fail_on=warning", 2, id="warning-as-text"),
]


@pytest.mark.parametrize("fail_on, code", FAIL_ON)
def test_fail_on_chooses_which_statuses_fail_the_run(corpus, tmp_path, fail_on, code):
    hosts = [h for h in HOSTS if h.name in ("pc-quill", "pc-down")]
    run = run_playbook(tmp_path, write_inventory(tmp_path, hosts, corpus), "-e", fail_on)
    assert run.code == code, f"ansible-playbook ended with {run.code}, expected {code}\n{run.log}"
    assert [(r["host"], r["status"]) for r in run.rows()] == [("pc-quill", "warning"), ("pc-down", "unreachable")]


# Choices that cannot work are refused per host, before the host is touched, and the row says why.
WRONG_CHOICES = [
    pytest.param((("corvana_collect", "floppy"),), id="unknown-collection"),
    pytest.param((("corvana_collect", "sysfs"), ("corvana_install", True)), id="collect-and-install"),
    pytest.param((("corvana_install", True),), id="install-without-package"),
]


@pytest.mark.parametrize("variables", WRONG_CHOICES)
def test_wrong_choices_give_a_row_that_says_so(corpus, tmp_path, variables):
    quill = next(h for h in HOSTS if h.name == "pc-quill")
    hosts = [dataclasses.replace(quill, variables=variables)]
    run = run_playbook(tmp_path, write_inventory(tmp_path, hosts, corpus))
    rows = run.rows()
    assert [(r["host"], r["status"]) for r in rows] == [("pc-quill", "no-report")], f"{rows}\n{run.log}"
    assert re.fullmatch(
        r"corvana-check did not run: corvana_collect is \"sysfs\" or \"lspci\".*corvana_msi " r"\(Windows\)",
        rows[0]["problem"],
    ), rows[0]["problem"]


def test_a_run_that_writes_no_report_leaves_no_earlier_one_in_its_place(corpus, tmp_path):
    """A report of an earlier run, left where the new one goes, must not pass for it when this
    run's report cannot be written (here: fleet_report.py refuses the statuses it is given)."""
    report = tmp_path / "report"
    report.mkdir()
    for name in ("corvana-fleet.json", "corvana-fleet.csv", "corvana-fleet.md"):
        (report / name).write_text("an earlier run's report\n")
    hosts = [h for h in HOSTS if h.name == "pc-quill"]
    run = run_playbook(tmp_path, write_inventory(tmp_path, hosts, corpus), "-e", "corvana_fail_on=warnings")
    assert run.code == 2, f"ansible-playbook ended with {run.code}, expected 2\n{run.log}"
    assert "unknown statuses in --fail-on: warnings" in run.log
    left = sorted(
        p.name for p in report.iterdir() if p.name.startswith("corvana-fleet.") and p.name != "corvana-fleet.json"
    )
    assert left == [], f"an earlier run's report is still in {report}: {left}"
    assert "an earlier run's report" not in (report / "corvana-fleet.json").read_text()


# ---- Windows: the package is installed from a folder only administrators can write -----------------
# No Windows host takes part in these tests: they read the play's tasks and evaluate its checks with
# Ansible's own templating on the values the modules return.

WINDOWS_INSTALL = "Install the Windows Installer package (Windows)"
FRESH_FOLDER = "C:\\Windows\\Temp\\Corvana-0123456789abcdef0123456789abcdef"
SHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"


def windows_install() -> dict:
    tasks = yaml.safe_load((PLAYBOOK.parent / "tasks" / "windows-install.yml").read_text())
    return next(task for task in tasks if task.get("name") == WINDOWS_INSTALL)


def module_of(task: dict) -> str:
    return next(key for key in task if "." in key)


def templar(**variables):
    from ansible.parsing.dataloader import DataLoader
    from ansible.template import Templar

    block = windows_install()
    values = {"corvana_msi": "/srv/corvana/Corvana-1.0.1.msi", "corvana_msi_made": {"output": [FRESH_FOLDER]}}
    values.update(variables)
    # The block's own variables, as Ansible resolves them when a task uses them.
    engine = Templar(loader=DataLoader(), variables=values)
    for name, text in block["vars"].items():
        values[name] = engine.template(text)
    return Templar(loader=DataLoader(), variables=values)


def holds(engine, condition: str) -> bool:
    return engine.template("{% if " + condition + " %}yes{% else %}no{% endif %}") == "yes"


def test_the_package_is_copied_checked_and_installed_in_that_order_inside_the_fresh_folder():
    tasks = windows_install()["block"]
    modules = [module_of(task) for task in tasks]
    order = [
        "ansible.builtin.stat",  # the control machine's digest
        "ansible.windows.win_powershell",  # the fresh folder
        "ansible.windows.win_copy",
        "ansible.windows.win_stat",  # the copy's digest
        "ansible.builtin.assert",
        "ansible.windows.win_package",
    ]
    positions = []
    for module in order:  # each after the one before
        assert module in modules[positions[-1] + 1 if positions else 0 :], f"the tasks run in the order {modules}"
        positions.append(modules.index(module, positions[-1] + 1 if positions else 0))
    local = tasks[positions[0]]
    assert local.get("delegate_to") == "localhost" and local[order[0]]["checksum_algorithm"] == "sha256"
    assert tasks[positions[3]][order[3]]["checksum_algorithm"] == "sha256"
    # Every path on the host lies inside the folder this run made, none in the shared Temp folder.
    engine = templar()
    paths = [
        engine.template(tasks[positions[2]][order[2]]["dest"]),
        engine.template(tasks[positions[3]][order[3]]["path"]),
        engine.template(tasks[positions[5]][order[5]]["path"]),
        engine.template(tasks[positions[5]][order[5]]["log_path"]),
    ]
    assert all(path.startswith(FRESH_FOLDER + "\\") for path in paths), paths
    assert paths[0] == paths[1] == paths[2] == FRESH_FOLDER + "\\Corvana-1.0.1.msi"
    # The folder is removed afterwards only when this run made it.
    cleanup = next(t for t in windows_install()["always"] if "ansible.windows.win_file" in t)
    assert engine.template(cleanup["ansible.windows.win_file"]["path"]) == FRESH_FOLDER
    assert not holds(templar(corvana_msi_made={"failed": True, "output": []}), cleanup["when"])


def test_no_task_of_the_playbook_uses_a_path_in_the_shared_temp_folder_by_a_name_anyone_can_guess():
    assert TASK_FILES, f"no task files beside {PLAYBOOK}"
    text = "".join(path.read_text() for path in [PLAYBOOK, *TASK_FILES])
    guessable = re.findall(r"(?i)C:\\\\?Windows\\\\?Temp\\\\?\{\{", text)
    assert guessable == [], guessable


# The copy's win_stat result | whether the installation may go on
COPIES = [
    pytest.param({"exists": True, "isdir": False, "islnk": False, "checksum": SHA256}, True, id="the-same-bytes"),
    pytest.param(
        {"exists": True, "isdir": False, "islnk": False, "checksum": SHA256.upper()}, True, id="digest-in-capitals"
    ),
    pytest.param(
        {"exists": True, "isdir": False, "islnk": False, "checksum": SHA256[:-1] + "9"}, False, id="other-bytes"
    ),
    pytest.param({"exists": False}, False, id="no-copy"),
    pytest.param({"exists": True, "isdir": True, "islnk": False}, False, id="a-folder"),
    pytest.param({"exists": True, "isdir": False, "islnk": True, "checksum": SHA256}, False, id="a-link"),
    pytest.param({"exists": True, "isdir": False, "islnk": False}, False, id="no-digest"),
]


@pytest.mark.parametrize("copy, installs", COPIES)
def test_the_copy_is_installed_only_when_it_is_the_control_machines_package(copy, installs):
    tasks = windows_install()["block"]
    check = next(
        t for t in tasks if "ansible.builtin.assert" in t and "corvana_msi_copied" in str(t["ansible.builtin.assert"])
    )
    engine = templar(
        corvana_msi_source={"stat": {"exists": True, "isreg": True, "checksum": SHA256}},
        corvana_msi_copied={"stat": copy},
    )
    verdicts = [holds(engine, condition) for condition in check["ansible.builtin.assert"]["that"]]
    assert all(verdicts) == installs, verdicts


def test_the_fresh_folder_is_made_with_an_access_list_of_system_and_the_administrators_only():
    """What only a real Windows host shows is whether Windows makes the folder as asked; here the
    request itself: the security descriptor and the refusals of a folder that was there."""
    script = next(t for t in windows_install()["block"] if "ansible.windows.win_powershell" in t)
    script = script["ansible.windows.win_powershell"]["script"]
    sddl = re.search(r"'(O:[^']*)'", script).group(1)
    owner = re.match(r"O:(\w\w)", sddl).group(1)
    dacl = re.search(r"D:([A-Z]*)((?:\([^)]*\))+)", sddl)
    aces = re.findall(r"\(([^)]*)\)", dacl.group(2))
    assert owner == "BA", sddl  # BUILTIN\Administrators
    assert "P" in dacl.group(1), f"the access list inherits from the Temp folder: {sddl}"
    assert sorted(ace.split(";")[5] for ace in aces) == ["BA", "SY"], sddl
    assert all(ace.split(";")[0] == "A" for ace in aces), sddl
    # A random name under the system's Temp folder; what is there already is refused, not used.
    assert "NewGuid()" in script
    for refusal in ("exists already", "is a link", "inherits access", "is owned by", "grants access", "is not empty"):
        assert "; it is not used" in script.split(refusal, 1)[1].split("\n", 1)[0], refusal


# ---- two runs: the CRC counts of the drives on the SATA 2.0 ports against the run before -----------
# Real corvana-check runs on copies of a saved machine (tests/cli/drives/machines/ahci-ports-3-5: a
# WDC WD10EZEX-08WN4A0, serial WD-WCC6Y7KP4C2N, on port 3 with 27 CRC errors, a Samsung SSD with
# none on port 5), with port 3's drive's count or serial number changed in its smartctl output.

SAVED_MACHINE = SAVED_MACHINES / "ahci-ports-3-5"
WDC = "port 3: WDC WD10EZEX-08WN4A0"
SAMSUNG = "port 5: Samsung SSD 860 EVO 500GB (S3Z2NB0K123456X, /dev/sdb): no signs"


def saved_machine(folder: pathlib.Path, crc: int = 27, serial: str | None = None) -> pathlib.Path:
    """A copy of the saved machine whose drive on port 3 counted crc CRC errors, under another
    serial number when one is given (then smartctl alone names the drive, as for a drive whose
    IDENTIFY words the kernel does not show)."""
    shutil.copytree(SAVED_MACHINE, folder, symlinks=True)
    answer = folder / "smartctl" / "sda.json"
    data = json.loads(answer.read_text())
    crc_attribute = next(a for a in data["ata_smart_attributes"]["table"] if a["id"] == 199)
    crc_attribute["raw"] = {"value": crc, "string": str(crc)}
    if serial:
        data["serial_number"] = serial
        next(folder.glob("sys/devices/pci0000:00/0000:00:1f.2/ata3/link3/dev3.0/ata_device/dev3.0/id")).unlink()
    answer.write_text(json.dumps(data, indent=2))
    return folder


def write_machines_inventory(folder: pathlib.Path, machines: dict[str, pathlib.Path]) -> pathlib.Path:
    entries = {
        name: {
            "ansible_connection": "local",
            "ansible_python_interpreter": "/usr/bin/python3",
            "corvana_check_args": ["--sysfs", str(machine / "sys"), "--smartctl-json", str(machine / "smartctl")],
        }
        for name, machine in machines.items()
    }
    inventory = {"all": {"hosts": entries, "vars": {"corvana_become": False, "corvana_check_path": str(CHECK)}}}
    path = folder / "inventory.yml"
    path.write_text(json.dumps(inventory, indent=2))  # JSON is YAML
    return path


def test_second_run_marks_the_count_that_grew_and_tells_a_swapped_drive_and_a_new_host(tmp_path):
    first = tmp_path / "first"
    machines = {
        "pc-grows": saved_machine(first / "pc-grows", crc=20),
        "pc-swaps": saved_machine(first / "pc-swaps"),
    }
    run = run_playbook(tmp_path, write_machines_inventory(first, machines))
    assert run.code == 2, f"the hosts warn: ansible-playbook ended with {run.code}\n{run.log}"
    previous = run.report / "corvana-fleet-previous.json"
    assert f"No previous run's report to compare with: {previous} does not exist." in run.log
    assert [(r["host"], r["drives"]) for r in run.rows()] == [
        ("pc-grows", f"{WDC} (WD-WCC6Y7KP4C2N, /dev/sda): CRC errors (20); {SAMSUNG}"),
        ("pc-swaps", f"{WDC} (WD-WCC6Y7KP4C2N, /dev/sda): CRC errors (27); {SAMSUNG}"),
    ]
    first_results = (run.report / "corvana-fleet.json").read_bytes()

    # A week later: pc-grows counted 7 more, pc-swaps has another drive on port 3 (3 errors: fewer
    # than the old one had, and no count that went down), pc-new joined the inventory.
    second = tmp_path / "second"
    machines = {
        "pc-grows": saved_machine(second / "pc-grows", crc=27),
        "pc-swaps": saved_machine(second / "pc-swaps", crc=3, serial="WD-WX41D95NEW1"),
        "pc-new": saved_machine(second / "pc-new"),
    }
    run = run_playbook(tmp_path, write_machines_inventory(second, machines))
    markdown = (run.report / "corvana-fleet.md").read_text()
    print(markdown)
    assert run.code == 2, f"the hosts warn: ansible-playbook ended with {run.code}\n{run.log}"
    assert previous.read_bytes() == first_results, "the first run's results were not kept as the previous ones"
    assert [(r["host"], r["status"], r["drives"]) for r in run.rows()] == [
        (
            "pc-grows",
            "warning",
            f"{WDC} (WD-WCC6Y7KP4C2N, /dev/sda): CRC errors (27), CRC errors grew by 7 since the previous run "
            f"(20 to 27); {SAMSUNG}",
        ),
        (
            "pc-new",
            "warning",
            f"{WDC} (WD-WCC6Y7KP4C2N, /dev/sda): CRC errors (27), new host: no earlier CRC count; {SAMSUNG}, new "
            "host: no earlier CRC count",
        ),
        (
            "pc-swaps",
            "warning",
            f"{WDC} (WD-WX41D95NEW1, /dev/sda): CRC errors (3), drive swapped since the previous run "
            f"(was WD-WCC6Y7KP4C2N); {SAMSUNG}",
        ),
    ]
    lines = markdown.splitlines()
    bullets = [line for line in lines if line.startswith("- ")]
    assert bullets[0].startswith("- **CRC errors grew** (1): ") and bullets[0].endswith(": pc-grows (port 3: +7)")
    assert "- **new hosts** (1): not in the previous run's report: pc-new" in bullets
    assert "CRC errors grew on pc-grows: port 3: +7" in run.log
    assert "Compared with the previous run's report " in markdown
