"""corvana-check --json as built for Linux, on every machine profile and corpus dump, dumps whose
LPC controller is changed, dumps saved as Windows tools save them, and runs that cannot check:
each object follows the published schema (cli/corvana-check.schema.json), names the model the
dump's LPC controller gives, and carries the program's version, this host's name and the time."""
from __future__ import annotations

import datetime
import os
import pathlib
import re
import socket
import subprocess
import time

import pytest

from harness.expected import NOTHING_TO_DO
from harness.check_json import schema_errors, valid_report
from harness.places import project_version
from harness.places import CORPUS as SHARED_CORPUS, HOST_CHECK, PROFILES

CORPUS = SHARED_CORPUS / "pci"
CHECK = HOST_CHECK


def check(*args: str, stdin: bytes | None = None) -> subprocess.CompletedProcess:
    return subprocess.run([CHECK, *args], input=stdin, capture_output=True, timeout=60)


def with_lpc(dump: str, device: int, revision: int) -> str:
    """The dump with the first row of 00:1f.0 changed: device id (bytes 2-3), revision (byte 8)."""
    lines = dump.splitlines()
    row = next(i for i, line in enumerate(lines) if line.startswith("00:1f.0 ")) + 1
    cells = lines[row].split()
    cells[3:5] = [f"{device & 0xFF:02x}", f"{device >> 8:02x}"]
    cells[9] = f"{revision:02x}"
    lines[row] = " ".join(cells)
    return "\n".join(lines) + "\n"


def corpus_file(name: str) -> pathlib.Path:
    if not CORPUS.is_dir():
        if os.environ.get("CI") == "true":
            pytest.fail(f"no corpus at {CORPUS}")
        pytest.skip(f"no corpus at {CORPUS}")
    return CORPUS / name


def dumps() -> list[pathlib.Path]:
    files = sorted(PROFILES.glob("*.txt"))
    if CORPUS.is_dir():
        files += sorted(p for p in CORPUS.glob("*.txt"))
    return files


@pytest.mark.parametrize("dump", dumps(), ids=lambda p: p.stem)
def test_every_dump_gives_an_object_that_follows_the_schema(dump):
    run = check("--json", "--lspci", str(dump))
    report = valid_report(run.stdout.decode())
    assert run.returncode == report["exitCode"], run.stderr
    assert report["programVersion"] == project_version()
    assert report["host"] == socket.gethostname()
    ran = datetime.datetime.strptime(report["time"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
    assert abs((datetime.datetime.now(datetime.timezone.utc) - ran).total_seconds()) < 120, report["time"]


# Real dumps, as found and with their LPC controller changed: model, SATA ports, stepping, the
# ports' labels and the advice. h61-desktop-a at revision 04 shows a device on port 6 alone, so the
# advice is to move it to a free unaffected port, 1 or 2, on every model (never to an add-in card);
# the ports run at 3 Gb/s on an H61 (which has the chipset's ports 0, 1, 4 and 5), port 2 on a B65.
TO_1_OR_2 = "move the device on port 6 to one of the free unaffected ports 1 and 2"
# dump, LPC device and revision given to it (None: as found), status, model, ports at 6 Gb/s, stepping,
# speeds of ports 1-6 (0: the model has no such port; None: not known), advice
MODELS = [
    ("h61-desktop-a.txt", None, "not-affected", "H61", 0, "B3", None, None),
    ("h61-desktop-b.txt", None, "not-affected", "H61", 0, "B3", None, None),
    ("c206-workstation.txt", None, "not-affected", "C206", 2, "B3", None, None),
    (
        "h61-desktop-a.txt",
        (0x1C5C, 0x04),
        "warning",
        "H61",
        0,
        "B2",
        (3, 3, 0, 0, 3, 3),
        TO_1_OR_2 + " (ports 1 and 2 run at 3 Gb/s on the H61, but are not affected)",
    ),
    ("h61-desktop-a.txt", (0x1C4A, 0x04), "warning", "H67", 2, "B2", (6, 6, 3, 3, 3, 3), TO_1_OR_2),
    (
        "h61-desktop-a.txt",
        (0x1C50, 0x03),
        "warning",
        "B65",
        1,
        None,
        (6, 3, 3, 3, 3, 3),
        TO_1_OR_2 + " (port 2 runs at 3 Gb/s on the B65, but is not affected)",
    ),
    ("h61-desktop-a.txt", (0x1C56, 0x02), "warning", "C206", 2, None, (6, 6, 3, 3, 3, 3), TO_1_OR_2),
    ("c206-workstation.txt", (0x1C5C, 0x04), "ok", "H61", 0, "B2", (3, 3, 0, 0, 3, 3), None),  # port 1: fine
    ("c206-workstation.txt", (0x1C42, 0x04), "ok", None, None, "B2", (None,) * 6, None),  # the family's id
]


@pytest.mark.parametrize("dump, lpc, status, model, sata3, stepping, speeds, advice", MODELS)
def test_model_of_a_real_dump(dump, lpc, status, model, sata3, stepping, speeds, advice):
    text = corpus_file(dump).read_text()
    if lpc:
        text = with_lpc(text, *lpc)
    report = valid_report(check("--json", "--lspci", "-", stdin=text.encode()).stdout.decode())
    chipset = report["chipset"]
    assert (report["status"], chipset["model"], chipset["sata6GbpsPorts"], chipset["stepping"]) == (
        status,
        model,
        sata3,
        stepping,
    )
    assert (report["advice"], report["note"]) == (advice, None)
    if speeds:
        # Ports 1-2 unaffected on every model; "SATA 3.0" only for a port that runs at 6 Gb/s.
        got = [
            (p["port"], p["affected"], p["speedGbps"] or (0 if p["inModel"] is False else None))
            for p in report["ports"]
        ]
        assert got == [(n, n > 2, speed) for n, speed in enumerate(speeds, 1)]
        assert all(p["kind"] == "SATA 3.0" for p in report["ports"] if p["speedGbps"] == 6)
        assert all(p["kind"] == "SATA 2.0" for p in report["ports"] if p["speedGbps"] == 3)
    lines = check("--lspci", "-", stdin=text.encode()).stdout.decode().splitlines()
    model_line = next(line for line in lines if line.startswith("Model: "))
    assert model_line.startswith(f"Model: {model} ") if model else model_line.startswith("Model: not told"), lines
    assert (f"Advice: {advice}." in lines) if advice else not any(line.startswith("Advice:") for line in lines)


# The same dump saved as Windows tools save it gives the same answer as the plain file.
ENCODINGS = [
    pytest.param(lambda text: b"\xef\xbb\xbf" + text.encode(), id="utf-8-with-mark"),
    pytest.param(lambda text: text.replace("\n", "\r\n").encode("utf-16"), id="utf-16-le-with-mark-crlf"),
    pytest.param(lambda text: b"\xfe\xff" + text.encode("utf-16-be"), id="utf-16-be-with-mark"),
]


@pytest.mark.parametrize("encode", ENCODINGS)
@pytest.mark.parametrize("dump", ["h61-desktop-b.txt", "c206-workstation.txt", "other-h77-desktop.txt"])
def test_dump_saved_by_a_windows_tool(tmp_path, dump, encode):
    text = corpus_file(dump).read_text()
    plain = check("--lspci", str(CORPUS / dump))
    saved = tmp_path / dump
    saved.write_bytes(encode(text))
    run = check("--lspci", str(saved))
    assert run.returncode == plain.returncode, run.stderr

    def body(out: bytes) -> str:
        return out.decode().split("\n", 1)[1]  # past the source line, which names the file

    assert body(run.stdout) == body(plain.stdout)
    report = valid_report(check("--json", "--lspci", "-", stdin=encode(text)).stdout.decode())
    assert report["status"] == valid_report(check("--json", "--lspci", str(CORPUS / dump)).stdout.decode())["status"]


def test_utf16_without_a_mark_stays_refused_at_the_line_at_fault():
    # Line 1 "#\0 \0s\0..." still starts like a comment; line 2 starts with a NUL byte.
    run = check("--lspci", "-", stdin=corpus_file("h61-desktop-b.txt").read_text().encode("utf-16-le"))
    assert run.returncode == 64
    assert run.stdout == b""
    assert run.stderr.decode().startswith("corvana-check: -:2: not a device title, data row or comment"), run.stderr


# Objects of runs that could not check, or found no 6 Series at all.
def test_objects_of_runs_without_an_answer():
    profile = (PROFILES / "affected-ports-1-4.txt").read_text()
    first_64 = "\n".join(line for line in profile.splitlines() if not re.match(r"^[4-9a-f]0:", line)) + "\n"
    runs = {
        "could-not-check": check("--json", "--lspci", "-", stdin=first_64.encode()),
        "not-affected": check("--json", "--lspci", str(corpus_file("other-amd-a75-desktop.txt"))),
    }
    for status, run in runs.items():
        report = valid_report(run.stdout.decode())
        assert (report["status"], report["ports"], report["verdict"], report["advice"]) == (status, [], None, None)
        assert report["problem"], report


def without_function(dump: str, title: str) -> str:
    """The dump without one function's block: its title line and rows, up to the next blank line."""
    blocks = dump.split("\n\n")
    kept = [block for block in blocks if not any(line.startswith(title) for line in block.splitlines())]
    assert len(kept) == len(blocks) - 1, f"no block {title}"
    return "\n\n".join(kept)


def input_of(case: str, tmp_path: pathlib.Path) -> tuple[list[str], bytes | None]:
    """The arguments and standard input of a fail-closed case."""
    if case == "empty-file":
        (tmp_path / "empty.txt").write_bytes(b"")
        return ["--lspci", str(tmp_path / "empty.txt")], None
    if case == "comments-only":
        return ["--lspci", "-"], b"# lspci -xxx printed nothing: sudo failed\n#\n"
    if case == "empty-stdin":
        return ["--lspci", "-"], b""
    if case == "empty-sysfs-tree":
        (tmp_path / "tree").mkdir()
        return ["--sysfs", str(tmp_path / "tree")], None
    if case == "affected-dump-without-00:1f.3":
        return ["--lspci", "-"], without_function(
            (PROFILES / "affected-disk-port3.txt").read_text(), "00:1f.3 "
        ).encode()
    return ["--lspci", str(corpus_file(case))], None


NO_DEVICE = "the input shows no PCI device at all, so nothing tells which chipset this is"
# case | exit code and status | what the problem names (a regular expression), or for the dumps of
# other chipsets the evidence: the JSON's sixSeries is false
FAIL_CLOSED = [
    ("empty-file", 2, "could-not-check", re.escape(NO_DEVICE)),
    ("comments-only", 2, "could-not-check", re.escape(NO_DEVICE)),
    ("empty-stdin", 2, "could-not-check", re.escape(NO_DEVICE)),
    ("empty-sysfs-tree", 2, "could-not-check", re.escape(NO_DEVICE)),
    # A real 6 Series laptop (00:1f.2 is 8086:1c01) whose dump holds 64 bytes of 00:1f.2 alone.
    (
        "mobile-6series-sata-only-64b.txt",
        2,
        "could-not-check",
        r"00:1f\.2 \(8086:1c01\) is a function of an Intel 6 Series PCH, but the dump has no device 00:1f\.3; "
        r"the dump has no device 00:1f\.0; the dump holds no bytes at offset 0x90 of 00:1f\.2 .*sudo lspci -xxx\)",
    ),
    (
        "affected-dump-without-00:1f.3",
        2,
        "could-not-check",
        r"00:1f\.0 \(8086:1c44\) is a function of an Intel 6 Series PCH, but the dump has no device 00:1f\.3",
    ),
    ("other-amd-a75-desktop.txt", 0, "not-affected", None),
    ("other-h55-desktop.txt", 0, "not-affected", None),
    ("other-h77-desktop.txt", 0, "not-affected", None),
    ("other-hm55-laptop.txt", 0, "not-affected", None),
    ("other-ich9m-laptop.txt", 0, "not-affected", None),
]


@pytest.mark.parametrize("case, code, status, problem", FAIL_CLOSED, ids=[c[0] for c in FAIL_CLOSED])
def test_not_affected_only_from_evidence(tmp_path, case, code, status, problem):
    args, stdin = input_of(case, tmp_path)
    text = check(*args, stdin=stdin)
    assert text.returncode == code, text.stdout.decode() + text.stderr.decode()
    assert (NOTHING_TO_DO in text.stdout.decode()) == (code == 0), text.stdout
    report = valid_report(check("--json", *args, stdin=stdin).stdout.decode())
    assert (report["exitCode"], report["status"]) == (code, status)
    if problem:
        assert re.fullmatch(problem, report["problem"]), report["problem"]
        assert report["chipset"]["sixSeries"] is not False, report
    else:
        assert report["chipset"]["sixSeries"] is False, report


def test_input_larger_than_any_dump_is_refused_at_once():
    """/dev/zero as the file and as endless standard input: refused past 16 MiB at once. This build
    runs with the sanitizers, and other tests may run beside it: the release program's one second
    is checked in tests/release/test_debian_package.py."""
    for args, stdin in ((["--lspci", "/dev/zero"], subprocess.DEVNULL), (["--lspci", "-"], open("/dev/zero", "rb"))):
        started = time.monotonic()
        run = subprocess.run([CHECK, "--json", *args], stdin=stdin, capture_output=True, timeout=60)
        took = time.monotonic() - started
        assert took < 5, f"{args} took {took:.1f} s"
        assert (run.returncode, run.stdout) == (64, b""), run.stderr
        assert run.stderr.decode() == (
            f"corvana-check: {args[1]}: more than 16 MiB, larger than any lspci dump: give the output of lspci -xxx\n"
        )


# The schema is not one that takes anything: broken objects are refused.
BROKEN = [
    pytest.param(lambda r: r.pop("host"), id="host-missing"),
    pytest.param(lambda r: r.update(version=2), id="another-version"),
    pytest.param(lambda r: r.update(exitCode=0), id="warning-with-exit-code-0"),
    pytest.param(lambda r: r.update(ports=r["ports"][:5]), id="five-ports"),
    pytest.param(lambda r: r.update(time="16.12.2026 09:30"), id="time-not-rfc3339"),
    pytest.param(lambda r: r["chipset"].update(lpcDevice="1C5C"), id="id-in-capitals"),
    pytest.param(lambda r: r["chipset"].pop("model"), id="model-missing"),
    pytest.param(lambda r: r.update(verdict=None), id="warning-without-verdict"),
]


@pytest.mark.parametrize("breaks", BROKEN)
def test_schema_refuses_broken_objects(breaks):
    report = valid_report(check("--json", "--lspci", str(PROFILES / "affected-ports-1-4.txt")).stdout.decode())
    report["unknownField"] = "new fields may appear"
    assert schema_errors(report) == [], "fields the schema does not name are allowed"
    breaks(report)
    assert schema_errors(report), "the schema took a broken object"
