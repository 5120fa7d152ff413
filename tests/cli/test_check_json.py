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

import pytest

from harness.check_json import schema_errors, valid_report
from harness.places import project_version
from harness.places import ROOT

PROFILES = ROOT / "tests" / "machine" / "profiles"
CORPUS = pathlib.Path(os.environ.get("CORVANA_CORPUS_DIR", ROOT.parent / "shared" / "corpus")) / "pci"
CHECK = os.environ.get("CORVANA_CHECK", str(ROOT / "build" / "host" / "cli" / "corvana-check"))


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


# Real dumps, as found and with their LPC controller changed: model, SATA ports, stepping, note.
# dump, LPC device and revision given to it (None: as found), status, model, ports at 6 Gb/s, stepping,
# whether the report notes that there are no SATA 3.0 ports to move devices to
MODELS = [
    ("h61-desktop-a.txt", None, "not-affected", "H61", 0, "B3", False),
    ("h61-desktop-b.txt", None, "not-affected", "H61", 0, "B3", False),
    ("c206-workstation.txt", None, "not-affected", "C206", 2, "B3", False),
    ("h61-desktop-a.txt", (0x1C5C, 0x04), "warning", "H61", 0, "B2", True),  # port 6 only
    ("h61-desktop-a.txt", (0x1C4A, 0x04), "warning", "H67", 2, "B2", False),
    ("h61-desktop-a.txt", (0x1C50, 0x03), "warning", "B65", 1, None, False),
    ("h61-desktop-a.txt", (0x1C56, 0x02), "warning", "C206", 2, None, False),
    ("c206-workstation.txt", (0x1C5C, 0x04), "ok", "H61", 0, "B2", False),  # port 1 only: nothing to move
    ("c206-workstation.txt", (0x1C42, 0x04), "ok", None, None, "B2", False),  # the family's id, no model
]


@pytest.mark.parametrize("dump, lpc, status, model, sata3, stepping, noted", MODELS)
def test_model_of_a_real_dump(dump, lpc, status, model, sata3, stepping, noted):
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
    assert (report["note"] is not None) == noted, report["note"]
    lines = check("--lspci", "-", stdin=text.encode()).stdout.decode().splitlines()
    model_line = next(line for line in lines if line.startswith("Model: "))
    assert model_line.startswith(f"Model: {model} ") if model else model_line.startswith("Model: not told"), lines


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
def test_objects_of_runs_without_an_answer(tmp_path):
    profile = (PROFILES / "affected-ports-1-4.txt").read_text()
    first_64 = "\n".join(line for line in profile.splitlines() if not re.match(r"^[4-9a-f]0:", line)) + "\n"
    (tmp_path / "empty-tree").mkdir()
    runs = {
        "could-not-check": check("--json", "--lspci", "-", stdin=first_64.encode()),
        "not-affected": check("--json", "--sysfs", str(tmp_path / "empty-tree")),
    }
    for status, run in runs.items():
        report = valid_report(run.stdout.decode())
        assert (report["status"], report["ports"], report["verdict"]) == (status, [], None)
        assert report["problem"], report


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
