"""The daily check of the Debian package (packaging/debian/): corvana-check.service's command, read
from the unit the package ships and run with the package's own files, writes a saved machine's
metrics into a folder that Debian's prometheus-node-exporter reads with its textfile collector, and
a scrape of the exporter's /metrics carries them. The command leaves the previous file whole when
the check fails or is still running, and refuses folders that others could change. systemd-analyze
accepts the units, and the timer's spread still fits the alert on a check that has not run."""
from __future__ import annotations

import os
import pathlib
import re
import shlex
import shutil
import socket
import stat
import subprocess
import time
import urllib.request

import pytest

from harness.places import PACKAGING, ROOT, SAVED_MACHINES as MACHINES

PROGRAM = pathlib.Path(
    os.environ.get("CORVANA_LINUX_PROGRAM", ROOT / "build" / "linux-release" / "cli" / "corvana-check")
)
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
ALERT_RULES = ROOT / "cli" / "prometheus" / "corvana-check.rules.yml"
UNITS = "lib/systemd/system"
# The units' own dependencies that systemd-analyze verify looks up in the root it checks.
TARGETS = ["sysinit.target", "basic.target", "shutdown.target", "timers.target"]


def run(args: list, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, timeout=120, **kwargs)


@pytest.fixture(scope="module")
def unpacked(tmp_path_factory) -> pathlib.Path:
    """The files of the package made from the linux-release build, as dpkg would install them."""
    assert PROGRAM.is_file(), f"no {PROGRAM}: ./dev build makes the linux-release tree"
    out = tmp_path_factory.mktemp("deb")
    made = run([*PACKAGING, "deb", "--program", PROGRAM, "--out", out])
    assert made.returncode == 0, made.stderr
    folder = tmp_path_factory.mktemp("unpacked")
    extracted = run(["dpkg-deb", "-x", made.stdout.strip(), folder])
    assert extracted.returncode == 0, extracted.stderr
    return folder


def unit_settings(path: pathlib.Path) -> dict[str, list[str]]:
    """Each key of a unit file with its values in order (a key may be given more than once)."""
    settings: dict[str, list[str]] = {}
    for line in path.read_text().splitlines():
        if line and not line.startswith(("#", ";", "[")):
            key, value = line.split("=", 1)
            settings.setdefault(key, []).append(value)
    return settings


@pytest.fixture(scope="module")
def service(unpacked) -> dict[str, list[str]]:
    return unit_settings(unpacked / UNITS / "corvana-check.service")


@pytest.fixture(scope="module")
def timer(unpacked) -> dict[str, list[str]]:
    return unit_settings(unpacked / UNITS / "corvana-check.timer")


def textfile_default() -> str:
    """The folder Debian's node exporter reads text files from, as its --help says."""
    assert os.access(NODE_EXPORTER, os.X_OK), "no prometheus-node-exporter: tools/setup.sh installs Debian's package"
    said = run([NODE_EXPORTER, "--help"])
    found = re.search(r'--collector\.textfile\.directory="([^"]+)"', said.stdout + said.stderr)
    assert found, said.stdout + said.stderr
    return found.group(1)


@pytest.fixture(scope="module")
def command(unpacked, service):
    """command(FILE, *args, program=None): the service's ExecStart with the package's files, writing
    FILE instead of the node exporter's corvana.prom, the check given args (a saved machine) or
    replaced by another program."""
    (start,) = service["ExecStart"]
    writer, target, check, *options = shlex.split(start)

    def make(file: pathlib.Path, *args, program: pathlib.Path | None = None) -> list[str]:
        return [
            str(unpacked / writer.lstrip("/")),
            str(file),
            str(program or unpacked / check.lstrip("/")),
            *options,
            *args,
        ]

    make.target, make.check, make.options = target, check, options
    return make


def saved_machine(name: str) -> list[str]:
    return ["--sysfs", str(MACHINES / name / "sys"), "--smartctl-json", str(MACHINES / name / "smartctl")]


@pytest.fixture
def folder(tmp_path) -> pathlib.Path:
    """A textfile folder as Debian's node exporter package makes it: ours, mode 0755."""
    made = tmp_path / "node-exporter"
    made.mkdir()
    made.chmod(0o755)
    return made


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class NodeExporter:
    """Debian's prometheus-node-exporter on a loopback port with only its textfile collector."""

    def __init__(self, textfiles: pathlib.Path, log: pathlib.Path):
        for _ in range(5):  # another process may take the free port before the exporter does
            self.url = f"http://127.0.0.1:{free_port()}/metrics"
            with open(log, "w") as out:
                self.process = subprocess.Popen(
                    [
                        NODE_EXPORTER,
                        f"--web.listen-address={self.url.split('/')[2]}",
                        "--collector.disable-defaults",
                        "--collector.textfile",
                        f"--collector.textfile.directory={textfiles}",
                    ],
                    stdout=out,
                    stderr=subprocess.STDOUT,
                )
            deadline = time.monotonic() + 20
            while self.process.poll() is None and time.monotonic() < deadline:
                try:
                    self.scrape()
                    return
                except OSError:
                    time.sleep(0.1)
            self.stop()
        pytest.fail(f"prometheus-node-exporter did not serve {self.url}:\n{log.read_text()}")

    def scrape(self) -> str:
        with NO_PROXY.open(self.url, timeout=10) as answer:
            return answer.read().decode()

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


@pytest.fixture
def exporter(folder, tmp_path):
    started = NodeExporter(folder, tmp_path / "node-exporter.log")
    yield started
    started.stop()


SAMPLE = re.compile(r"^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$")
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)",?')


def samples(text: str, prefix: str) -> dict[tuple[str, frozenset], float]:
    """The samples whose name starts with prefix: (name, labels) -> value."""
    found = {}
    for line in text.splitlines():
        if line.startswith(prefix):
            name, labels, value = SAMPLE.match(line).groups()
            found[(name, frozenset(LABEL.findall(labels or "")))] = float(value)
    return found


def key(name: str, **labels: str) -> tuple[str, frozenset]:
    return name, frozenset(labels.items())


def statuses(found: dict) -> dict[str, float]:
    return {dict(labels)["status"]: v for (name, labels), v in found.items() if name == "corvana_check_status"}


def test_the_service_writes_where_the_node_exporter_reads(command, unpacked):
    assert command.target == f"{textfile_default()}/corvana.prom"
    assert command.check == "/usr/bin/corvana-check" and command.options == ["--prometheus"]
    assert os.access(unpacked / "usr/bin/corvana-check", os.X_OK)


def test_the_node_exporter_serves_the_metrics_of_each_run(command, folder, exporter, tmp_path):
    """A warning (exit code 1) and then a tree that cannot be checked (2): each run's metrics replace
    the last ones, with the drives' CRC counts, models and serials of the saved machine."""
    written = run(command(folder / "corvana.prom", *saved_machine("ahci-ports-3-5")))
    assert (written.returncode, written.stderr) == (0, "")
    assert sorted(os.listdir(folder)) == ["corvana.prom"]
    assert stat.S_IMODE((folder / "corvana.prom").stat().st_mode) == 0o644  # the exporter runs as prometheus

    scraped = exporter.scrape()
    print("".join(line + "\n" for line in scraped.splitlines() if re.match(r"(corvana_|node_textfile_)", line)))
    found = samples(scraped, "corvana_")
    crc = {(n, labels): v for (n, labels), v in found.items() if n == "corvana_port_crc_errors"}
    assert crc == {
        key("corvana_port_crc_errors", port="3", model="WDC WD10EZEX-08WN4A0", serial="WD-WCC6Y7KP4C2N"): 27,
        key("corvana_port_crc_errors", port="5", model="Samsung SSD 860 EVO 500GB", serial="S3Z2NB0K123456X"): 0,
    }
    assert statuses(found) == {"not-affected": 0, "ok": 0, "warning": 1, "could-not-check": 0}
    assert found[key("corvana_check_exit_code")] == 1
    assert found[key("corvana_port_defect_signs", port="3")] == 1
    assert abs(found[key("corvana_check_timestamp_seconds")] - time.time()) < 120
    collector = samples(scraped, "node_textfile_")
    assert collector[key("node_textfile_scrape_error")] == 0
    assert key("node_textfile_mtime_seconds", file=str(folder / "corvana.prom")) in collector

    (tmp_path / "empty-tree").mkdir()
    written = run(command(folder / "corvana.prom", "--sysfs", tmp_path / "empty-tree"))
    assert (written.returncode, written.stderr) == (0, "")
    found = samples(exporter.scrape(), "corvana_")
    assert statuses(found) == {"not-affected": 0, "ok": 0, "warning": 0, "could-not-check": 1}
    assert found[key("corvana_check_exit_code")] == 2
    assert not any(name.startswith("corvana_port_") for name, _ in found), found


def test_a_run_in_progress_leaves_the_last_metrics_in_place(command, unpacked, folder, exporter, tmp_path):
    """While the check has printed only half of its text, the collector still reads the whole
    previous file; the new one appears at once, whole."""
    assert run(command(folder / "corvana.prom", *saved_machine("ahci-ports-3-5"))).returncode == 0
    previous = (folder / "corvana.prom").read_bytes()
    text = run([unpacked / "usr/bin/corvana-check", "--prometheus", *saved_machine("ahci-addin-first")]).stdout
    half, rest = text[: len(text) // 2], text[len(text) // 2 :]
    go = tmp_path / "go"
    slow = tmp_path / "slow-check"
    slow.write_text(
        "#!/bin/sh\n"
        f"printf '%s' {shlex.quote(half)}\n"
        f"while [ ! -e {shlex.quote(str(go))} ]; do sleep 0.05; done\n"
        f"printf '%s' {shlex.quote(rest)}\n"
        "exit 1\n"
    )
    slow.chmod(0o755)
    writing = subprocess.Popen(command(folder / "corvana.prom", program=slow), stderr=subprocess.PIPE, text=True)
    try:
        deadline = time.monotonic() + 20
        partial = []
        while not partial and time.monotonic() < deadline:
            partial = [
                p for p in folder.iterdir() if p.name != "corvana.prom" and p.stat().st_size == len(half.encode())
            ]
            time.sleep(0.05)
        assert partial, sorted(os.listdir(folder))
        assert not partial[0].name.endswith(".prom"), partial  # the collector reads *.prom only
        assert (folder / "corvana.prom").read_bytes() == previous
        scraped = samples(exporter.scrape(), "corvana_port_crc_errors")
        assert {dict(labels)["model"] for _, labels in scraped} == {"WDC WD10EZEX-08WN4A0", "Samsung SSD 860 EVO 500GB"}
    finally:
        go.touch()
        _, said = writing.communicate(timeout=60)
    assert writing.returncode == 0, said
    assert (folder / "corvana.prom").read_text() == text
    assert sorted(os.listdir(folder)) == ["corvana.prom"]
    models = {dict(labels)["model"] for _, labels in samples(exporter.scrape(), "corvana_port_crc_errors")}
    assert models == {"CT500MX500SSD1", "ST2000VN004-2E4164"}


# Checks that give no metrics: what the program does, and what the command's message says.
FAILING = {
    "crash-after-half-the-text": ("head -c 300 {metrics}; kill -SEGV $$", "exited with 139"),
    "killed-after-half-the-text": ("head -c 300 {metrics}; kill -KILL $$", "exited with 137"),
    "usage-error": ("echo 'corvana-check: unknown argument: --x' >&2; exit 64", "exited with 64"),
    "nothing-printed": ("exit 0", "printed nothing"),
    "nothing-printed-could-not-check": ("exit 2", "printed nothing"),
}


@pytest.fixture
def previous(command, folder) -> bytes:
    """corvana.prom of an earlier run of the real check."""
    assert run(command(folder / "corvana.prom", *saved_machine("ide-mode"))).returncode == 0
    return (folder / "corvana.prom").read_bytes()


@pytest.mark.parametrize("case", sorted(FAILING))
def test_a_failed_check_leaves_the_previous_file(command, folder, previous, tmp_path, case):
    script, message = FAILING[case]
    (tmp_path / "metrics").write_bytes(previous)
    failing = tmp_path / "corvana-check"
    failing.write_text("#!/bin/sh\n" + script.format(metrics=shlex.quote(str(tmp_path / "metrics"))) + "\n")
    failing.chmod(0o755)
    said = run(command(folder / "corvana.prom", program=failing))
    assert said.returncode == 1
    assert message in said.stderr and "corvana.prom left as it was" in said.stderr, said.stderr
    assert (folder / "corvana.prom").read_bytes() == previous
    assert sorted(os.listdir(folder)) == ["corvana.prom"]


def test_a_missing_program_leaves_the_previous_file(command, folder, previous, tmp_path):
    said = run(command(folder / "corvana.prom", program=tmp_path / "no-such-program"))
    assert said.returncode == 1 and "exited with 127" in said.stderr, said.stderr
    assert (folder / "corvana.prom").read_bytes() == previous
    assert sorted(os.listdir(folder)) == ["corvana.prom"]


def test_a_missing_folder_is_made(command, tmp_path):
    target = tmp_path / "var" / "node-exporter" / "corvana.prom"
    said = subprocess.run(
        command(target, *saved_machine("ahci-ports-3-5")),
        capture_output=True,
        text=True,
        preexec_fn=lambda: os.umask(0o077),
    )
    assert (said.returncode, said.stderr) == (0, "")
    assert stat.S_IMODE(target.parent.stat().st_mode) == 0o755
    assert stat.S_IMODE(target.stat().st_mode) == 0o644
    assert "corvana_check_exit_code 1\n" in target.read_text()


def test_a_link_at_the_file_is_replaced_not_followed(command, folder, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.write_text("not the metrics\n")
    (folder / "corvana.prom").symlink_to(elsewhere)
    assert run(command(folder / "corvana.prom", *saved_machine("ahci-ports-3-5"))).returncode == 0
    assert elsewhere.read_text() == "not the metrics\n"
    assert not (folder / "corvana.prom").is_symlink()
    assert "corvana_check_exit_code 1\n" in (folder / "corvana.prom").read_text()


def foreign_owner(folder: pathlib.Path) -> None:
    if os.geteuid() != 0:
        pytest.skip("only root can give the folder to another user")
    os.chown(folder, 65534, 65534)


# Folders the command must not write into, for root: others could swap its files for links there.
UNSAFE = {
    "group-writable": lambda folder, tmp: folder.chmod(0o775),
    "writable-by-anyone": lambda folder, tmp: folder.chmod(0o1777),
    "another-users": lambda folder, tmp: foreign_owner(folder),
    "a-link-to-a-folder": lambda folder, tmp: (folder.rmdir(), (tmp / "real").mkdir(), folder.symlink_to(tmp / "real")),
}


@pytest.mark.parametrize("case", sorted(UNSAFE))
def test_unsafe_folders_are_refused(command, folder, tmp_path, case):
    UNSAFE[case](folder, tmp_path)
    said = run(command(folder / "corvana.prom", *saved_machine("ahci-ports-3-5")))
    assert said.returncode == 1 and "nothing written" in said.stderr, said.stderr
    assert os.listdir(folder) == []


def test_systemd_analyze_accepts_the_units(unpacked, tmp_path):
    """Checked in a root holding the package's files, the commands the service starts and the
    targets the units depend on, so that systemd-analyze also finds each command there."""
    machine = tmp_path / "root"
    shutil.copytree(unpacked, machine, symlinks=True)
    (machine / "bin").symlink_to("usr/bin")
    shutil.copy2("/usr/bin/mkdir", machine / "usr" / "bin" / "mkdir")
    for target in TARGETS:
        shutil.copy2(pathlib.Path("/lib/systemd/system") / target, machine / UNITS / target)
    units = [machine / UNITS / "corvana-check.service", machine / UNITS / "corvana-check.timer"]
    checked = verify(machine, units)
    assert (checked.returncode, checked.stdout, checked.stderr) == (0, "", "")

    # The same check on a unit with a setting that systemd ignores with a warning.
    (machine / UNITS / "corvana-check.timer").write_text(units[1].read_text().replace("OnCalendar=", "OnCalender="))
    broken = verify(machine, units)
    assert "Unknown key 'OnCalender'" in broken.stderr, broken.stderr


def verify(machine: pathlib.Path, units: list[pathlib.Path]) -> subprocess.CompletedProcess:
    analyze = shutil.which("systemd-analyze")
    assert analyze, "no systemd-analyze: Debian's package systemd has it (tools/setup.sh installs it)"
    return run(
        [analyze, "verify", f"--root={machine}", *units], env=dict(os.environ, MANPATH=str(machine / "usr/share/man"))
    )


def seconds(span: str) -> float:
    """A systemd time span in seconds, as systemd-analyze reads it."""
    said = run(["systemd-analyze", "timespan", span])
    return int(re.search(r"μs: (\d+)", said.stdout).group(1)) / 1e6


def test_the_timer_runs_daily_spread_and_never_on_each_boot(timer, service):
    assert timer["OnCalendar"] == ["daily"] and timer["Persistent"] == ["true"]
    assert timer["WantedBy"] == ["timers.target"]
    assert not {"OnBootSec", "OnStartupSec", "OnActiveSec", "OnUnitActiveSec"} & timer.keys(), timer
    spread = seconds(timer["RandomizedDelaySec"][0])
    assert spread >= 3600, "runs spread over less than an hour of the day"
    # Two runs lie at most a day and the spread apart: less than the age CorvanaCheckNotRun allows.
    allowed = re.search(r"time\(\) - corvana_check_timestamp_seconds > (\d+) \* 86400", ALERT_RULES.read_text())
    assert allowed, "the rule CorvanaCheckNotRun changed"
    assert 86400 + spread < int(allowed.group(1)) * 86400


def test_the_service_may_write_only_the_textfile_folder(service, command):
    folder = command.target.rsplit("/", 1)[0]
    assert service["ProtectSystem"] == ["strict"] and service["ReadWritePaths"] == [folder]
    # Made before the sandbox is set up, which needs the folder to exist; mkdir -p leaves one alone.
    assert service["ExecStartPre"] == [f"+/bin/mkdir -p {folder}"]
    for setting in ("NoNewPrivileges", "ProtectHome", "PrivateTmp"):
        assert service[setting] == ["yes"], setting
    # Root, the drives and /sys as they are: smartctl needs the block devices and raw commands, the
    # PCI configuration past 64 bytes needs root. Each of these would take one of them away.
    for setting in (
        "User",
        "DynamicUser",
        "PrivateDevices",
        "DevicePolicy",
        "DeviceAllow",
        "ProtectClock",
        "CapabilityBoundingSet",
        "PrivateUsers",
    ):
        assert setting not in service, setting
