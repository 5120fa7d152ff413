#!/usr/bin/env python3
"""The fleet report of fleet-check.yml: one row per host, from the results the playbook gathered.

    fleet_report.py RESULTS.json --csv OUT.csv --markdown OUT.md [--fail-on STATUS,...]
                    [--previous EARLIER.json] [--json OUT.json]
    fleet_report.py FOLDER --csv OUT.csv --markdown OUT.md [...]

RESULTS.json is the playbook's corvana-fleet.json: {"format": "corvana-fleet", "version": 1,
"hosts": [{"host": NAME, "platform": "linux" | "windows" | null, "result": the registered result
of the host's corvana-check task, or null}]}. A FOLDER holds instead one `corvana-check --json`
output per host, as an administrator collected them: HOST.json, the host named by the file name.
--json writes what was read as a corvana-fleet.json, for the --previous of a later run. Each row has the
host, its status, the chipset, its model, its revision, the ports with a device, the drives at risk
(those on the SATA 2.0 ports 3-6, as corvana-check on Linux names them) with the defect's signs,
the verdict and the problem. Hosts whose SATA 2.0 ports show signs of the defect come first.

--previous names the corvana-fleet.json of the run before (the playbook keeps it as
corvana-fleet-previous.json): a drive on a SATA 2.0 port whose interface CRC count grew since then
is marked in the drives column with how much it grew, and its host comes before all others. A
count is compared only with the same drive's (by serial number) on the same port: a host new to
the report, another drive on the port, or a count that went down (a new drive) is said as such,
never as growth. A previous report that is missing, cannot be read or is of another format version
is named in the Markdown summary and ignored.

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

# The product's names and numbers, written beside this file when the collection is built.
PRODUCT = json.loads(pathlib.Path(__file__).resolve().with_name("product.json").read_text(encoding="utf-8"))[
    "corvana_product"
]

# Rows are sorted by what their machines need, then by host name:
#  - "warning" first: a drive is on a port that should not be used, or no drive is on the SATA 3.0
#    ports at all; someone has to go to that PC;
#  - then the hosts whose state is unknown ("could-not-check", "unreachable", "no-report"): their
#    access or installation has to be fixed and the check run again before anyone knows;
#  - last the hosts with nothing to do ("ok", then "not-affected").
#  - before all of these, the hosts whose drives on the SATA 2.0 ports already show signs of the
#    defect (interface CRC errors, a slowed link, speed-downs by the kernel): their data is at risk now.
#  - and first of all the hosts whose CRC count on such a drive grew since the previous run: the
#    defect is at work there now.
ORDER = ("warning", "could-not-check", "unreachable", "no-report", "ok", "not-affected")
# The statuses that need someone to act, which are also those that fail a run unless told otherwise.
NEEDS_ACTION = tuple(PRODUCT["fleet_fail_statuses"])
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
# What the playbook writes as corvana-fleet.json (and --json): the results this report reads.
RESULTS_FORMAT, RESULTS_VERSION = "corvana-fleet", 1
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
# What the hosts whose CRC counts grew since the previous run ask for; the summary lists them first.
GROWTH_ADVICE = (
    "the interface CRC errors of drives on the SATA 2.0 ports grew since the previous run: the defect is "
    "at work now; back up these drives now, then move them"
)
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
    # By how much the CRC count of each drive on an affected port grew since the previous run:
    # ((port, grown by), ...).
    growth: tuple[tuple[str, int], ...] = ()
    new_host: bool = False  # not in the previous run's report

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


# What a previous run's report says of a host: the drives it showed on the affected ports, by
# port: (the drive's serial number, else its model; its CRC count or None).
EarlierDrives = dict[str, tuple[str, int | None]]
# A host the previous report does not name.
NEW_HOST = "new host"


def drive_identity(drive: dict) -> str:
    return text_of(drive.get("serial")) or text_of(drive.get("model"))


def crc_count(port: dict) -> int | None:
    count = port.get("crcErrors")
    return count if type(count) is int and count >= 0 else None


def affected_drives(ports: list) -> list[tuple[dict, dict]]:
    """(port, drive) of each drive corvana-check names on an affected port."""
    found = []
    for port in ports:
        drive = port.get("drive") if isinstance(port, dict) else None
        if isinstance(drive, dict) and str(port.get("port")) in AFFECTED_PORTS:
            found.append((port, drive))
    return found


def change_since(port: dict, drive: dict, earlier: EarlierDrives | str | None) -> tuple[str, int]:
    """What became of the drive's CRC count since the previous run, as the report says it, and by
    how much it grew (0 for anything but growth)."""
    if earlier == NEW_HOST:
        return "new host: no earlier CRC count", 0
    if earlier is None:
        return "no earlier CRC count (the host gave no check in the previous run)", 0
    before = earlier.get(str(port.get("port")))
    if before is None:
        return "no drive on this port in the previous run", 0
    was, count_before = before
    if was != drive_identity(drive):
        return f"drive swapped since the previous run (was {was or 'a drive without serial number'})", 0
    count = crc_count(port)
    if count is None:
        return "", 0  # the state says the count is unknown now
    if count_before is None:
        return "no earlier CRC count (unknown in the previous run)", 0
    if count > count_before:
        return f"CRC errors grew by {count - count_before} since the previous run ({count_before} to {count})", (
            count - count_before
        )
    if count < count_before:
        return f"CRC count went down since the previous run ({count_before} to {count}): a new drive, not growth", 0
    return "", 0


def drives_at_risk(ports: list, earlier: EarlierDrives | str | None = None, compare: bool = False):
    """The drives corvana-check names on the SATA 2.0 ports, each with its signs, whether any
    shows one, and (when compare) how each count changed since the previous run and by how much
    each grew: "port 3: WDC WD10EZEX (WD-WCC6Y7KP4C2N, /dev/sda): CRC errors (27)". A drive whose
    CRC count is unknown says so rather than "no signs"."""
    parts, any_signs, growth = [], False, []
    for port, drive in affected_drives(ports):
        signs = [sign_text(sign, port) for sign in port.get("defectSigns") or []]
        any_signs = any_signs or bool(signs)
        if signs:
            state = ", ".join(signs)
        elif port.get("crcErrors") is None:
            state = "no signs seen (CRC errors unknown)"
        else:
            state = "no signs"
        if compare:
            change, grown = change_since(port, drive, earlier)
            state += f", {change}" if change else ""
            if grown:
                growth.append((str(port.get("port")), grown))
        who = ", ".join(str(drive.get(key)) for key in ("serial", "device") if drive.get(key))
        name = str(drive.get("model") or "unknown model") + (f" ({who})" if who else "")
        parts.append(f"port {port.get('port')}: {name}: {state}")
    return "; ".join(parts), any_signs, tuple(growth)


def row_of_check(host: str, report: dict, earlier: EarlierDrives | str | None = None, compare: bool = False) -> Row:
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
    drives, signs, growth = drives_at_risk(ports, earlier, compare)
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
        growth=growth,
        new_host=compare and earlier == NEW_HOST,
    )


@dataclasses.dataclass(frozen=True)
class Previous:
    """The previous run's report as this run compares with it."""

    note: str  # what the summary says of it
    hosts: dict[str, EarlierDrives | None] | None = None  # None: nothing to compare with

    def of(self, host: str) -> EarlierDrives | str | None:
        return self.hosts.get(host) if host in self.hosts else NEW_HOST


def earlier_drives(entry: dict) -> EarlierDrives | None:
    """The drives a host of the previous report showed on the affected ports, or None when it gave
    no check of this format then."""
    result = entry.get("result")
    if not isinstance(result, dict) or result.get("unreachable"):
        return None
    report = check_object(str(result.get("stdout") or ""))
    if report is None or type(report.get("version")) is not int or report["version"] != FORMAT_VERSION:
        return None
    ports = report.get("ports")
    ports = ports if isinstance(ports, list) else []
    return {str(port.get("port")): (drive_identity(drive), crc_count(port)) for port, drive in affected_drives(ports)}


def read_previous(path: pathlib.Path) -> Previous:
    """The previous run's report; one that is missing, cannot be read or is of another format
    version gives nothing to compare with and a note that says why."""
    ignored = "it was ignored, so no growth is shown"
    try:
        data = json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return Previous(f"No previous run's report to compare with: {path} does not exist.")
    except (OSError, UnicodeDecodeError, ValueError) as error:
        return Previous(f"The previous run's report {path} cannot be read ({error}); {ignored}.")
    found = (data.get("format"), data.get("version")) if isinstance(data, dict) else (None, None)
    if found[0] != RESULTS_FORMAT or type(found[1]) is not int or found[1] != RESULTS_VERSION:
        return Previous(
            f"The previous run's report {path} is of another format ({found[0]!r} version {found[1]!r}; "
            f"this report reads {RESULTS_FORMAT} version {RESULTS_VERSION}); {ignored}."
        )
    hosts = data.get("hosts")
    if not isinstance(hosts, list):
        return Previous(f"The previous run's report {path} cannot be read (it lists no hosts); {ignored}.")
    compared: dict[str, EarlierDrives | None] = {}
    for entry in hosts:
        if isinstance(entry, dict) and isinstance(entry.get("host"), str):
            try:
                compared[entry["host"]] = earlier_drives(entry)
            except (ValueError, KeyError, TypeError, AttributeError):
                compared[entry["host"]] = None  # nothing of it to compare with
    return Previous(f"Compared with the previous run's report {path}.", compared)


def row_of(entry: dict, previous: Previous | None = None) -> Row:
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
        compare = previous is not None and previous.hosts is not None
        return row_of_check(host, report, previous.of(host) if compare else None, compare)
    said = first_line(result.get("stderr"))
    module_said = first_line(result.get("msg"))
    if not said and not result.get("stdout") and module_said and module_said != "non-zero return code":
        # The module could not start the program (its rc is then the module's, not the program's).
        return Row(host, "no-report", problem=f"corvana-check did not run: {module_said}")
    code = result.get("rc")
    problem = "no corvana-check JSON" + (f" (exit code {code})" if code is not None else "")
    return Row(host, "no-report", problem=problem + (f": {said}" if said else ""))


def guarded_row_of(entry: object, previous: Previous | None = None) -> Row:
    """row_of, but a host whose result cannot be read gets a row that says so: one bad host never
    keeps the others out of the report."""
    host = str(entry.get("host")) if isinstance(entry, dict) else "?"
    try:
        if not isinstance(entry, dict):
            raise TypeError(f"the entry is {type(entry).__name__}, not an object")
        row = row_of(entry, previous)
    except (ValueError, KeyError, TypeError, AttributeError) as error:
        row = Row(host, "no-report", problem=f"its result cannot be read: {error}")
    if previous is not None and previous.hosts is not None and host not in previous.hosts:
        row = dataclasses.replace(row, new_host=True)
    return row


def sorted_rows(rows: list[Row]) -> list[Row]:
    return sorted(rows, key=lambda row: (not row.growth, not row.signs, ORDER.index(row.status), row.host))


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


def growth_text(row: Row) -> str:
    return ", ".join(f"port {port}: +{grown}" for port, grown in row.growth)


def write_markdown(rows: list[Row], path: pathlib.Path, previous: Previous | None = None) -> None:
    lines = ["# Corvana fleet check", "", summary_line(rows), ""]
    if previous is not None:
        lines += [markdown_cell(previous.note), ""]
    if grown := [f"{markdown_cell(row.host)} ({growth_text(row)})" for row in rows if row.growth]:
        lines.append(f"- **CRC errors grew** ({len(grown)}): {GROWTH_ADVICE}: {', '.join(grown)}")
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
    if new_hosts := [markdown_cell(row.host) for row in rows if row.new_host]:
        lines.append(f"- **new hosts** ({len(new_hosts)}): not in the previous run's report: {', '.join(new_hosts)}")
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


def folder_hosts(folder: pathlib.Path) -> list[dict]:
    """The hosts of a folder of `corvana-check --json` outputs, HOST.json each, as the playbook
    gathers them: the file's text stands for the program's standard output."""
    hosts = []
    for path in sorted(folder.glob("*.json")):
        if path.name.startswith(".") or not path.is_file():
            continue
        try:
            result = {"stdout": path.read_text(encoding="utf-8", errors="replace")}
        except OSError as error:
            result = {"stdout": "", "stderr": f"cannot read {path.name}: {error.strerror or error}"}
        hosts.append({"host": path.name.removesuffix(".json"), "platform": None, "result": result})
    return hosts


def results_of(path: pathlib.Path) -> list:
    """The hosts of the playbook's results file, or of a folder of corvana-check outputs."""
    if path.is_dir():
        return folder_hosts(path)
    hosts = json.loads(path.read_text(encoding="utf-8"))["hosts"]
    if not isinstance(hosts, list):
        raise TypeError(f"its hosts are {type(hosts).__name__}, not a list")
    return hosts


def write_results(hosts: list, path: pathlib.Path) -> None:
    """The hosts as the playbook's corvana-fleet.json, which a later run compares with."""
    data = {"format": RESULTS_FORMAT, "version": RESULTS_VERSION, "hosts": hosts}
    path.write_text(json.dumps(data, indent=2) + "\n", encoding="utf-8")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("results", type=pathlib.Path, help="corvana-fleet.json, or a folder of HOST.json outputs")
    parser.add_argument("--csv", type=pathlib.Path, required=True)
    parser.add_argument("--markdown", type=pathlib.Path, required=True)
    parser.add_argument(
        "--fail-on",
        default=",".join(NEEDS_ACTION),
        help="comma-separated statuses that give exit code 1 (empty: never)",
    )
    parser.add_argument("--previous", type=pathlib.Path, help="the previous run's corvana-fleet.json, to compare with")
    parser.add_argument("--json", type=pathlib.Path, help="also write the results read as a corvana-fleet.json")
    args = parser.parse_args(argv)
    fail_on = {s.strip() for s in args.fail_on.split(",") if s.strip()}
    unknown = fail_on - set(ORDER)
    if unknown:
        print(f"fleet_report: unknown statuses in --fail-on: {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    outputs = [args.csv, args.markdown] + ([args.json] if args.json else [])
    previous = read_previous(args.previous) if args.previous else None
    try:
        hosts = results_of(args.results)
        rows = sorted_rows([guarded_row_of(entry, previous) for entry in hosts])
    except (OSError, ValueError, KeyError, TypeError, AttributeError) as error:
        print(f"fleet_report: cannot read {args.results}: {error}", file=sys.stderr)
        remove_stale(*outputs)
        return 2
    try:
        write_whole(args.csv, write_csv, rows)
        write_whole(args.markdown, lambda rows, path: write_markdown(rows, path, previous), rows)
        if args.json:
            write_whole(args.json, lambda rows, path: write_results(hosts, path), rows)
    except OSError as error:
        print(f"fleet_report: cannot write the report: {error}", file=sys.stderr)
        remove_stale(*outputs)
        return 2
    print(summary_line(rows))
    if previous is not None:
        print(previous.note)
    for row in rows:
        if row.growth:
            print(f"CRC errors grew on {row.host}: {growth_text(row)}")
    print(f"Report: {args.csv} and {args.markdown}")
    failing = [row.host for row in rows if row.status in fail_on]
    return 1 if failing else 0


if __name__ == "__main__":
    sys.exit(main())
