"""The Debian package of corvana-check (packaging/deb.py) made from the linux-release build:
installed and removed by dpkg in a throwaway root whose package database holds the host's C and
C++ runtimes, the installed program run on the corpus's real machine dumps and on an affected
profile, its manual page, its dynamic section, the daily timer its maintainer scripts enable and
lintian's verdict. (tests/packaging/test_daily_metrics.py runs the timer's service.)"""
from __future__ import annotations

import gzip
import os
import pathlib
import re
import subprocess
import time

import pytest

from harness.expected import NOTHING_TO_DO
from harness import places
from harness.profiles import PROFILE

PROGRAM = pathlib.Path(os.environ.get("CORVANA_LINUX_PROGRAM", "build/linux-release/cli/corvana-check"))
# The host tree's build, with AddressSanitizer and UBSan: it must never be packaged.
SANITIZED = os.environ.get("CORVANA_SANITIZED_PROGRAM", "")
RUNTIMES = ["libc6", "libgcc-s1", "libstdc++6"]

NOT_AFFECTED = NOTHING_TO_DO + "\n"
SIX_SERIES = "Chipset: SMBus controller 8086:1c22 (Intel 6 Series PCH)"


def six_series(model: str, lpc: str) -> str:
    """The chipset, model and revision lines of a fixed (revision 05) 6 Series PCH."""
    ports = (
        "4 SATA ports (1, 2, 5, 6), none at 6 Gb/s"
        if lpc == "1c5c"
        else "6 SATA ports, 2 of them at 6 Gb/s (ports 1 and 2)"
    )
    model_line = f"Model: {model}, LPC controller 8086:{lpc}; {ports}"
    return f"{SIX_SERIES}\n{model_line}\nRevision: 05 (LPC controller 00:1f.0), stepping B3"


AMD = (
    "Chipset: the dump has no device 00:1f.3; none of the 3 functions shown on bus 0 is of an Intel 6 Series PCH "
    "(not an Intel 6 Series PCH)"
)


def other(device: str) -> str:
    return f"Chipset: SMBus controller 8086:{device} (not an Intel 6 Series PCH)"


# Each real dump of the corpus with the chipset lines its own title lines give; none is affected.
# The laptop's dump shows a 6 Series function (00:1f.2, 8086:1c01) but not the SMBus controller: it
# cannot be checked (exit code 2).
LAPTOP = "mobile-6series-sata-only-64b.txt"
CORPUS_DUMPS = {
    "c206-workstation.txt": six_series("C206 Chipset", "1c56"),
    "h61-desktop-a.txt": six_series("H61 Express Chipset", "1c5c"),
    "h61-desktop-b.txt": six_series("H61 Express Chipset", "1c5c"),
    LAPTOP: "Could not check: 00:1f.2 (8086:1c01) is a function of an Intel 6 Series PCH, but the dump has no device "
    "00:1f.3;",
    "other-amd-a75-desktop.txt": AMD,
    "other-h55-desktop.txt": other("3b30"),
    "other-h77-desktop.txt": other("1e22"),
    "other-hm55-laptop.txt": other("3b30"),
    "other-ich9m-laptop.txt": other("2930"),
}


def run(args: list, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, errors="replace", **kwargs)


@pytest.fixture(scope="module")
def project_version() -> str:
    return places.project_version()


@pytest.fixture(scope="module")
def package(root, tmp_path_factory, project_version) -> pathlib.Path:
    assert PROGRAM.is_file(), f"no {PROGRAM}: ./dev build makes the linux-release tree"
    out = tmp_path_factory.mktemp("deb")
    made = run([*places.PACKAGING, "deb", "--program", PROGRAM, "--out", out])
    assert made.returncode == 0, made.stderr
    path = pathlib.Path(made.stdout.strip())
    assert path == out / f"corvana-check_{project_version}_amd64.deb", made.stdout
    assert sorted(os.listdir(out)) == [path.name], "deb.py left more than the package in its output folder"
    return path


def database(folder: pathlib.Path, runtimes: list[str]) -> None:
    """An empty dpkg database under folder, holding the given runtime packages at the versions
    this machine has installed (only their records: the files stay the machine's)."""
    admin = folder / "var" / "lib" / "dpkg"
    for sub in ("info", "updates", "triggers", "alternatives"):
        (admin / sub).mkdir(parents=True, exist_ok=True)
    (admin / "available").write_text("")
    records = []
    for name in runtimes:
        version = run(["dpkg-query", "-W", "-f", "${Version}", f"{name}:amd64"])
        assert version.returncode == 0 and version.stdout, f"{name} is not installed here: {version.stderr}"
        records.append(
            f"Package: {name}\nStatus: install ok installed\nPriority: optional\nMaintainer: host\n"
            f"Architecture: amd64\nMulti-Arch: same\nVersion: {version.stdout}\n"
            f"Description: the host's {name}\n"
        )
    (admin / "status").write_text("\n".join(records))


def dpkg(folder: pathlib.Path, *args) -> subprocess.CompletedProcess:
    """dpkg on the throwaway root. The maintainer scripts run without a chroot (the root holds no
    shell), with DPKG_ROOT naming the root, so deb-systemd-helper works there and nowhere else."""
    return run(["dpkg", f"--root={folder}", "--log=/dev/null", "--force-script-chrootless", *args])


@pytest.fixture(scope="module")
def installed(package, tmp_path_factory) -> pathlib.Path:
    """A throwaway root with the package installed by dpkg."""
    folder = tmp_path_factory.mktemp("root")
    database(folder, RUNTIMES)
    done = dpkg(folder, "--install", package)
    assert done.returncode == 0, done.stdout + done.stderr
    return folder


def test_package_installs_the_program_manual_and_documents(installed):
    listed = dpkg(installed, "--listfiles", "corvana-check")
    assert listed.returncode == 0, listed.stderr
    files = sorted(p for p in listed.stdout.split() if (installed / p.lstrip("/")).is_file())
    assert files == [
        "/lib/systemd/system/corvana-check.service",
        "/lib/systemd/system/corvana-check.timer",
        "/usr/bin/corvana-check",
        "/usr/libexec/corvana-check/prometheus-textfile",
        "/usr/share/corvana-check/corvana-check.schema.json",
        "/usr/share/doc/corvana-check/Guide.html",
        "/usr/share/doc/corvana-check/changelog.Debian.gz",
        "/usr/share/doc/corvana-check/copyright",
        "/usr/share/doc/corvana-check/examples/corvana-check.rules.yml",
        "/usr/share/man/man1/corvana-check.1.gz",
    ]
    assert os.access(installed / "usr/bin/corvana-check", os.X_OK)
    assert os.access(installed / "usr/libexec/corvana-check/prometheus-textfile", os.X_OK)
    guide = places.ROOT / "packaging" / "Guide.html"
    assert (installed / "usr/share/doc/corvana-check/Guide.html").read_bytes() == guide.read_bytes()
    status = dpkg(installed, "--status", "corvana-check")
    assert "Status: install ok installed" in status.stdout, status.stdout


def test_installed_alert_rules_are_the_tested_ones(installed, root):
    shipped = installed / "usr/share/doc/corvana-check/examples/corvana-check.rules.yml"
    assert shipped.read_bytes() == (root / "cli" / "prometheus" / "corvana-check.rules.yml").read_bytes()


def test_installed_program_prints_its_version(installed, project_version):
    said = run([installed / "usr/bin/corvana-check", "--version"])
    assert (said.returncode, said.stdout, said.stderr) == (0, f"corvana-check {project_version}\n", "")


@pytest.mark.parametrize("dump", sorted(CORPUS_DUMPS))
def test_installed_program_checks_the_corpus_dumps(installed, corpus, dump):
    said = run([installed / "usr/bin/corvana-check", "--lspci", corpus / "pci" / dump])
    if dump == LAPTOP:
        assert said.returncode == 2, said.stdout + said.stderr
        assert CORPUS_DUMPS[dump] in said.stdout and NOT_AFFECTED not in said.stdout, said.stdout
        return
    assert said.returncode == 0, said.stdout + said.stderr
    assert f"{CORPUS_DUMPS[dump]}\n" in said.stdout and said.stdout.endswith(NOT_AFFECTED), said.stdout


def test_every_corpus_dump_has_an_expected_result(corpus):
    dumps = sorted(p.name for p in (corpus / "pci").iterdir() if p.is_file())
    assert dumps == sorted(CORPUS_DUMPS)


def test_installed_program_warns_on_an_affected_machine(installed):
    expected = PROFILE["affected-ports-1-4"]
    said = run([installed / "usr/bin/corvana-check", "--lspci", expected.path])
    assert said.returncode == expected.exit_code, said.stdout + said.stderr
    for port in expected.ports:
        kind = "unaffected, 6 Gb/s" if port <= 2 else "affected, 3 Gb/s"
        assert f"Port {port} ({kind}): device present\n" in said.stdout
    assert said.stdout.endswith(
        f"Verdict: {expected.verdict}\nAdvice: move the device on port 4 to the free unaffected port 2.\n"
    ), said.stdout


def test_installed_program_refuses_endless_input_within_a_second(installed):
    program = installed / "usr/bin/corvana-check"
    for args, stdin in ((["--lspci", "/dev/zero"], subprocess.DEVNULL), (["--lspci", "-"], open("/dev/zero", "rb"))):
        started = time.monotonic()
        said = subprocess.run([str(program), *args], stdin=stdin, capture_output=True, text=True, timeout=60)
        took = time.monotonic() - started
        assert (said.returncode, said.stdout) == (64, ""), said.stderr
        assert "more than 16 MiB, larger than any lspci dump" in said.stderr, said.stderr
        assert took < 1, f"{args} took {took:.2f} s"


def test_installed_manual_page_opens(installed):
    page = installed / "usr/share/man/man1/corvana-check.1.gz"
    source = gzip.decompress(page.read_bytes()).decode()
    assert source.startswith("'\\\" t\n.TH CORVANA-CHECK 1"), source[:80]  # the port table needs tbl
    shown = run(["man", "--warnings", "-l", page], env=dict(os.environ, MANWIDTH="80"))
    assert shown.returncode == 0 and shown.stderr == "", shown.stderr
    text = re.sub(".\b", "", shown.stdout)  # without the overstrike of bold and underlined letters
    for part in (
        "corvana-check - check the SATA ports",
        "--version",
        "EXIT STATUS",
        "VERDICTS",
        NOTHING_TO_DO,
        "Could not check:",
        "Port 3          port 2    SATA2_2, SATA3G_3    yes",
        "/usr/share/doc/corvana-check/Guide.html",
        "larger than 16 MiB",
        "/lib/systemd/system/corvana-check.timer",
    ):
        assert part in text, f"{part!r} not in the manual page:\n{text}"


def test_installed_program_links_no_sanitizer_and_only_the_runtimes(installed):
    dynamic = run(["readelf", "--dynamic", "--wide", installed / "usr/bin/corvana-check"])
    needed = sorted(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic.stdout))
    assert needed and set(needed) <= {"libc.so.6", "libm.so.6", "libstdc++.so.6", "libgcc_s.so.1"}, needed


def test_package_depends_on_the_runtimes_it_links(package):
    depends = run(["dpkg-deb", "--field", package, "Depends"]).stdout.strip()
    names = sorted(re.findall(r"([a-z0-9.+-]+) \(>= [^)]+\)", depends))
    assert names == sorted(RUNTIMES), depends


def test_package_recommends_smartmontools_for_the_drives_counts(package):
    assert run(["dpkg-deb", "--field", package, "Recommends"]).stdout.strip() == "smartmontools"
    assert run(["dpkg-deb", "--field", package, "Suggests"]).stdout.strip() == "prometheus-node-exporter"


TIMER_LINK = "etc/systemd/system/timers.target.wants/corvana-check.timer"
HELPER_STATE = "var/lib/systemd/deb-systemd-helper-enabled"
METRICS = "var/lib/prometheus/node-exporter"


def systemd_files(folder: pathlib.Path) -> list[str]:
    """What the root holds of systemd's configuration and state and of the metrics folder."""
    return sorted(
        str(p.relative_to(folder))
        for top in ("etc/systemd", "var/lib/systemd", METRICS)
        for p in (folder / top).rglob("*")
        if not p.is_dir()
    )


def test_installation_enables_the_timer_and_purge_forgets_it(package, tmp_path):
    """As debhelper's scripts do it: enabled on installation; after a removal the units are gone and
    the link points at nothing (kept for a new installation); a purge removes the link and the
    record. The metrics the service wrote go on removal, other collectors' files stay."""
    host_link = pathlib.Path("/") / TIMER_LINK
    host_had_link = host_link.is_symlink()
    database(tmp_path, RUNTIMES)
    installed = dpkg(tmp_path, "--install", package)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    assert os.readlink(tmp_path / TIMER_LINK) == "/lib/systemd/system/corvana-check.timer"
    assert (tmp_path / "lib/systemd/system/corvana-check.timer").is_file()
    assert f"{HELPER_STATE}/timers.target.wants/corvana-check.timer" in systemd_files(tmp_path)
    assert host_link.is_symlink() == host_had_link, "the installation enabled the timer of this machine"

    (tmp_path / METRICS).mkdir(parents=True)
    for name in ("corvana.prom", "other.prom"):
        (tmp_path / METRICS / name).write_text("written by a collector's job\n")
    (tmp_path / "var/lib/systemd/timers").mkdir(parents=True)
    (tmp_path / "var/lib/systemd/timers/stamp-corvana-check.timer").touch()

    assert dpkg(tmp_path, "--remove", "corvana-check").returncode == 0
    assert not (tmp_path / "lib/systemd/system/corvana-check.timer").exists()
    assert TIMER_LINK in systemd_files(tmp_path) and f"{METRICS}/corvana.prom" not in systemd_files(tmp_path)

    purged = dpkg(tmp_path, "--purge", "corvana-check")
    assert purged.returncode == 0, purged.stderr
    assert systemd_files(tmp_path) == [f"{METRICS}/other.prom"]


def test_dpkg_refuses_it_without_the_runtimes(package, tmp_path):
    database(tmp_path, [])
    refused = dpkg(tmp_path, "--install", package)
    assert refused.returncode != 0
    assert "dependency problems" in refused.stderr and "libc6" in refused.stderr, refused.stderr
    assert "Status: install ok installed" not in dpkg(tmp_path, "--status", "corvana-check").stdout


def test_removal_leaves_nothing_of_the_package(package, tmp_path):
    database(tmp_path, RUNTIMES)
    assert dpkg(tmp_path, "--install", package).returncode == 0
    removed = dpkg(tmp_path, "--purge", "corvana-check")
    assert removed.returncode == 0, removed.stderr
    left = sorted(
        str(p.relative_to(tmp_path))
        for top in ("usr", "lib", "etc")
        for p in (tmp_path / top).rglob("*")
        if not p.is_dir()
    )
    assert left == [], left
    assert dpkg(tmp_path, "--status", "corvana-check").returncode != 0


def test_lintian_reports_no_error(package):
    checked = run(["lintian", "--fail-on", "error", "--no-tag-display-limit", package])
    errors = [line for line in checked.stdout.splitlines() if line.startswith("E:")]
    assert checked.returncode == 0 and errors == [], checked.stdout + checked.stderr


def test_a_sanitized_build_is_refused(root, tmp_path):
    assert SANITIZED and pathlib.Path(SANITIZED).is_file(), f"no sanitized build at {SANITIZED!r}"
    refused = run([*places.PACKAGING, "deb", "--program", SANITIZED, "--out", tmp_path / "out"])
    assert refused.returncode == 1
    assert "is linked with sanitizer runtimes (libasan.so" in refused.stderr, refused.stderr
    assert not (tmp_path / "out").exists() or list((tmp_path / "out").iterdir()) == []
