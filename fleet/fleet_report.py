#!/usr/bin/env python3
"""The fleet report of fleet-check.yml: one row per host, from the results the playbook gathered.

    fleet_report.py RESULTS.json --csv OUT.csv --markdown OUT.md [--fail-on STATUS,...]

RESULTS.json is {"hosts": [{"host": NAME, "platform": "linux" | "windows" | null,
"result": the registered result of the host's corvana-check task, or null}]}. Each row has the
host, its status, the chipset, its model, its revision, the ports with a device, the drives at risk
(those on the SATA 2.0 ports 3-6, as corvana-check on Linux names them) with the defect's signs,
the verdict and the problem. Hosts whose SATA 2.0 ports show signs of the defect come first.

corvana-check's JSON is read as its format version 1 allows: fields this report does not know are
ignored; an object of another version is not read, and its row says so ("no-report"). A
"not-affected" object is taken only with its evidence, a chipset that is not a 6 Series or a fixed
revision; without (as older versions of corvana-check said of an empty input) the row is
"could-not-check".

What each warning host needs is corvana-check's own "advice" (free unaffected ports 1-2 first, an
add-in SATA controller only for what does not fit there): the rule lives there alone.

Statuses: the four of corvana-check ("warning", "could-not-check", "ok", "not-affected") and two of
the fleet: "unreachable" (the host was not reached) and "no-report" (the host was reached but gave
no corvana-check JSON: the program is missing, or it refused its arguments).

Prints a short summary. Exit code 0, or 1 when a row's status is one of --fail-on (the report is
written all the same), 2 when the results cannot be read.
"""
from __future__ import annotations

import argparse
import csv
import dataclasses
import json
import os
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "packaging"))
import identity  # noqa: E402  (packaging/identity.py: the product's names and numbers)

# Rows are sorted by what their machines need, then by host name:
#  - "warning" first: a drive is on a port that should not be used, or no drive is on the SATA 3.0
#    ports at all; someone has to go to that PC;
#  - then the hosts whose state is unknown ("could-not-check", "unreachable", "no-report"): their
#    access or installation has to be fixed and the check run again before anyone knows;
#  - last the hosts with nothing to do ("ok", then "not-affected").
#  - before all of these, the hosts whose drives on the SATA 2.0 ports already show signs of the
#    defect (interface CRC errors, a slowed link, speed-downs by the kernel): their data is at risk now.
ORDER = ("warning", "could-not-check", "unreachable", "no-report", "ok", "not-affected")
# The statuses that need someone to act, which are also those that fail a run unless told otherwise.
NEEDS_ACTION = identity.FLEET_FAIL_STATUSES
CHECK_STATUSES = ("not-affected", "ok", "warning", "could-not-check")
COLUMNS = ("host", "status", "chipset", "model", "revision", "ports", "drives", "verdict", "problem")
HEADINGS = (
    "Host",
    "Status",
    "Chipset",
    "Model",
    "Revision",
    "Ports with a device",
    "Drives at risk and their signs",
    "Verdict",
    "Problem",
)
FORMAT_VERSION = 1
# The affected ports, on every model; drives on ports 1-2 are not at risk from the defect.
AFFECTED_PORTS = ("3", "4", "5", "6")

# What each status asks of the administrator, for the Markdown summary. A warning asks different
# things of different hosts: corvana-check's advice for each.
ADVICE = {
    "warning": "the check warned on these PCs, each asks for:",
    "could-not-check": "corvana-check could not read the chipset: run it with administrator rights "
    "or root, see the problem column",
    "unreachable": "the host was not reached: check that it is on and reachable, then run again",
    "no-report": "the host gave no corvana-check report: check that corvana-check is installed there",
    "ok": "nothing to do: the drives are on the unaffected ports 1 and 2",
    "not-affected": "nothing to do: not an early Intel 6 Series chipset",
}
# What the hosts with signs of the defect ask for; the summary lists them before everything else.
SIGNS_ADVICE = "drives on the SATA 2.0 ports show signs of the defect: back up these drives now, then move them"
# corvana-check's short codes of the signs, as the report names them.
SIGN_NAMES = {"crc-errors": "CRC errors", "slow-link": "slow link", "speed-downs": "speed-downs"}


@dataclasses.dataclass(frozen=True)
class Row:
    host: str
    status: str
    chipset: str = ""
    model: str = ""
    revision: str = ""
    ports: str = ""
    verdict: str = ""
    problem: str = ""
    drives: str = ""
    signs: bool = False  # a drive on an affected port shows signs of the defect
    advice: str = ""  # what a warning host needs, as corvana-check advised it

    def cells(self) -> list[str]:
        return [getattr(self, column) for column in COLUMNS]


def text_of(value: object) -> str:
    """A text field of corvana-check's JSON: a string as it is, anything else (a host that wrote
    something else there) as nothing."""
    return value if isinstance(value, str) else ""


def first_line(text: object) -> str:
    lines = [line.strip() for line in str(text or "").splitlines() if line.strip()]
    return lines[0] if lines else ""


def check_object(stdout: str) -> dict | None:
    """The corvana-check JSON object of a run's standard output (of any version), or None. The object
    is one line; anything printed before it (a login banner, a warning) is passed over."""
    candidates = [stdout.strip()] + [line.strip() for line in reversed(stdout.splitlines())]
    for text in candidates:
        if not text.startswith("{"):
            continue
        try:
            value = json.loads(text)
        except ValueError:
            continue
        if isinstance(value, dict) and value.get("format") == "corvana-check":
            return value
    return None


def sign_text(sign: object, port: dict) -> str:
    name = SIGN_NAMES.get(str(sign), str(sign))
    if sign == "crc-errors" and type(port.get("crcErrors")) is int:
        return f"{name} ({port['crcErrors']})"
    if sign == "slow-link" and port.get("linkSpeed"):
        return f"{name} ({port['linkSpeed']})"
    if sign == "speed-downs" and type(port.get("speedDowns")) is int:
        return f"{name} ({port['speedDowns']})"
    return name


def drives_at_risk(ports: list) -> tuple[str, bool]:
    """The drives corvana-check names on the SATA 2.0 ports, each with its signs, and whether any
    shows one: "port 3: WDC WD10EZEX (WD-WCC6Y7KP4C2N, /dev/sda): CRC errors (27)". A drive whose
    CRC count is unknown says so rather than "no signs"."""
    parts, any_signs = [], False
    for port in ports:
        drive = port.get("drive") if isinstance(port, dict) else None
        if not isinstance(drive, dict) or str(port.get("port")) not in AFFECTED_PORTS:
            continue
        signs = [sign_text(sign, port) for sign in port.get("defectSigns") or []]
        any_signs = any_signs or bool(signs)
        if signs:
            state = ", ".join(signs)
        elif port.get("crcErrors") is None:
            state = "no signs seen (CRC errors unknown)"
        else:
            state = "no signs"
        who = ", ".join(str(drive.get(key)) for key in ("serial", "device") if drive.get(key))
        name = str(drive.get("model") or "unknown model") + (f" ({who})" if who else "")
        parts.append(f"port {port.get('port')}: {name}: {state}")
    return "; ".join(parts), any_signs


def row_of_check(host: str, report: dict) -> Row:
    version = report.get("version")
    if type(version) is not int or version != FORMAT_VERSION:
        return Row(
            host,
            "no-report",
            problem=f"corvana-check wrote its JSON in format version {version!r}; this "
            f"report reads version {FORMAT_VERSION} only: use the fleet_report.py "
            "of that corvana-check",
        )
    status = report.get("status")
    if status not in CHECK_STATUSES:
        return Row(host, "no-report", problem=f"corvana-check gave an unknown status: {status!r}")
    chipset = report.get("chipset")
    chipset = chipset if isinstance(chipset, dict) else {}
    vendor, device = text_of(chipset.get("vendor")), text_of(chipset.get("device"))
    revision = chipset.get("revision")
    problem = text_of(report.get("problem"))
    if (
        status == "not-affected"
        and chipset.get("sixSeries") is not False
        and chipset.get("affectedRevision") is not False
    ):
        status = "could-not-check"
        problem = "corvana-check said not affected but showed no chipset to judge by" + (
            f": {problem}" if problem else ""
        )
    ports = report.get("ports")
    ports = [p for p in ports if isinstance(p, dict)] if isinstance(ports, list) else []
    with_device = [str(p.get("port")) for p in ports if p.get("device")]
    drives, signs = drives_at_risk(ports)
    return Row(
        host,
        status,
        chipset=f"{vendor}:{device}" if vendor and device else "",
        model=text_of(chipset.get("model")),
        revision=f"{revision:02x}" if isinstance(revision, int) else "",
        # "none" when the ports were read and all are empty; "" when they were not read.
        ports=" ".join(with_device) if with_device else ("none" if ports else ""),
        verdict=text_of(report.get("verdict")),
        problem=problem,
        advice=text_of(report.get("advice")) or text_of(report.get("verdict")),
        drives=drives,
        signs=signs,
    )


def row_of(entry: dict) -> Row:
    host = str(entry.get("host"))
    result = entry.get("result")
    if not isinstance(result, dict):
        return Row(host, "no-report", problem="the playbook has no result for this host")
    if result.get("unreachable"):
        return Row(host, "unreachable", problem=f"not reached: {first_line(result.get('msg')) or 'no reason given'}")
    if result.get("skipped"):
        return Row(
            host,
            "no-report",
            problem=f"corvana-check was not run: {first_line(result.get('skip_reason') or result.get('msg'))}",
        )
    report = check_object(str(result.get("stdout") or ""))
    if report is not None:
        return row_of_check(host, report)
    said = first_line(result.get("stderr"))
    module_said = first_line(result.get("msg"))
    if not said and not result.get("stdout") and module_said and module_said != "non-zero return code":
        # The module could not start the program (its rc is then the module's, not the program's).
        return Row(host, "no-report", problem=f"corvana-check did not run: {module_said}")
    code = result.get("rc")
    problem = "no corvana-check JSON" + (f" (exit code {code})" if code is not None else "")
    return Row(host, "no-report", problem=problem + (f": {said}" if said else ""))


def guarded_row_of(entry: object) -> Row:
    """row_of, but a host whose result cannot be read gets a row that says so: one bad host never
    keeps the others out of the report."""
    host = str(entry.get("host")) if isinstance(entry, dict) else "?"
    try:
        if not isinstance(entry, dict):
            raise TypeError(f"the entry is {type(entry).__name__}, not an object")
        return row_of(entry)
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        return Row(host, "no-report", problem=f"its result cannot be read: {error}")


def sorted_rows(rows: list[Row]) -> list[Row]:
    return sorted(rows, key=lambda row: (not row.signs, ORDER.index(row.status), row.host))


# A spreadsheet takes a cell that starts with one of these for a formula.
FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def csv_cell(text: str) -> str:
    """A cell a spreadsheet shows as text: one that would start a formula gets a ' before it."""
    return "'" + text if text.startswith(FORMULA_STARTS) else text


def write_csv(rows: list[Row], path: pathlib.Path) -> None:
    with path.open("w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out)
        writer.writerow(COLUMNS)
        writer.writerows([csv_cell(cell) for cell in row.cells()] for row in rows)


def counts(rows: list[Row]) -> dict[str, int]:
    return {status: n for status in ORDER if (n := sum(row.status == status for row in rows))}


def summary_line(rows: list[Row]) -> str:
    parts = ", ".join(f"{n} {status}" for status, n in counts(rows).items())
    needing = sum(row.status in NEEDS_ACTION for row in rows)
    return f"{len(rows)} hosts: {parts or 'none'}; {needing} need action or could not be checked."


# What Markdown would read as emphasis, code, a link, an image, strike-through or the end of a
# cell; the characters of HTML tags and entities become entities, which every renderer shows.
MARKDOWN_SPECIALS = re.compile(r"([\\`*_\[\]!~|])")
HTML_ENTITIES = {"&": "&amp;", "<": "&lt;", ">": "&gt;"}


def markdown_cell(text: str) -> str:
    """Text shown as it is in a Markdown table, whatever a host wrote: line breaks as spaces, no
    markup and no HTML."""
    text = " ".join(text.splitlines())
    text = re.sub(r"[&<>]", lambda found: HTML_ENTITIES[found.group(0)], text)
    return MARKDOWN_SPECIALS.sub(r"\\\1", text)


def write_markdown(rows: list[Row], path: pathlib.Path) -> None:
    lines = ["# Corvana fleet check", "", summary_line(rows), ""]
    if with_signs := [markdown_cell(row.host) for row in rows if row.signs]:
        lines.append(f"- **signs of the defect** ({len(with_signs)}): {SIGNS_ADVICE}: {', '.join(with_signs)}")
    for status, n in counts(rows).items():
        lines.append(f"- **{status}** ({n}): {ADVICE[status]}")
        if status == "warning":
            # Hosts that need the same, on one line, in the order they first come.
            advised = {}
            for row in rows:
                if row.status == "warning":
                    advised.setdefault(markdown_cell(row.advice), []).append(markdown_cell(row.host))
            lines += [f"  - {', '.join(hosts)}: {advice}" for advice, hosts in advised.items()]
    lines += ["", "| " + " | ".join(HEADINGS) + " |", "|" + "---|" * len(HEADINGS)]
    lines += ["| " + " | ".join(markdown_cell(cell) for cell in row.cells()) + " |" for row in rows]
    path.write_text("\n".join(lines) + "\n", encoding="utf-8")


def write_whole(path: pathlib.Path, write, rows: list[Row]) -> None:
    """Writes the file beside its place and puts it there in one rename: a reader finds the whole
    new report or the old one, never half of one."""
    partial = path.with_name(f".{path.name}.partial")
    try:
        write(rows, partial)
        os.replace(partial, path)
    finally:
        partial.unlink(missing_ok=True)


def remove_stale(*paths: pathlib.Path) -> None:
    """No report could be made from these results: an earlier one left in its place would be
    taken for this run's."""
    for path in paths:
        try:
            path.unlink(missing_ok=True)
        except OSError as error:
            print(f"fleet_report: cannot remove the earlier report {path}: {error}", file=sys.stderr)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", type=pathlib.Path)
    parser.add_argument("--csv", type=pathlib.Path, required=True)
    parser.add_argument("--markdown", type=pathlib.Path, required=True)
    parser.add_argument(
        "--fail-on",
        default=",".join(NEEDS_ACTION),
        help="comma-separated statuses that give exit code 1 (empty: never)",
    )
    args = parser.parse_args(argv)
    fail_on = {s.strip() for s in args.fail_on.split(",") if s.strip()}
    unknown = fail_on - set(ORDER)
    if unknown:
        print(f"fleet_report: unknown statuses in --fail-on: {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    try:
        hosts = json.loads(args.results.read_text(encoding="utf-8"))["hosts"]
        if not isinstance(hosts, list):
            raise TypeError(f"its hosts are {type(hosts).__name__}, not a list")
        rows = sorted_rows([guarded_row_of(entry) for entry in hosts])
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        print(f"fleet_report: cannot read {args.results}: {error}", file=sys.stderr)
        remove_stale(args.csv, args.markdown)
        return 2
    try:
        write_whole(args.csv, write_csv, rows)
        write_whole(args.markdown, write_markdown, rows)
    except OSError as error:
        print(f"fleet_report: cannot write the report: {error}", file=sys.stderr)
        remove_stale(args.csv, args.markdown)
        return 2
    print(summary_line(rows))
    print(f"Report: {args.csv} and {args.markdown}")
    failing = [row.host for row in rows if row.status in fail_on]
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
