"""The simulated machines (tests/machine/profiles) and what each should give, read from the one
table beside them, expected.table. Python tests import it; CMake runs it to write the same table
as a C++ header for the C++ tests:

    from harness.profiles import PROFILE, AFFECTED
    PROFILE["affected-disk-port3"].verdict      # the verdict text, None where not affected
    python3 -m harness.profiles header OUT.h    # from tests/: the C++ header (ExpectedProfiles.h)

Every profile of the folder must have its row and every row its profile, so a new machine cannot
go untested. The header is written only when its text changes, so that an unchanged table
rebuilds nothing.
"""
from __future__ import annotations

import dataclasses
import pathlib
import sys

from harness.places import PROFILES
from harness.expected import MOVE, NOT_RECOMMENDED, OK

TABLE = PROFILES / "expected.table"
COLUMNS = ("profile", "smbus", "model", "revision", "w1", "w2", "ports", "verdict")
VERDICTS = {"ok": OK, "move": MOVE, "not-recommended": NOT_RECOMMENDED, "-": None}
# corvana-check's status and exit code of each verdict ("-": not an affected chipset).
STATUSES = {"ok": ("ok", 0), "move": ("warning", 1), "not-recommended": ("warning", 1), "-": ("not-affected", 0)}


class TableError(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Profile:
    name: str  # the file's name without ".txt"
    smbus: str  # "8086:1c22"
    model: str  # "Z68"
    revision: str  # two hex digits, "04"
    w1: int  # the port words: dwords at 0x90 of 00:1f.2 and 00:1f.5
    w2: int
    ports: list[int] | None  # ports with a device; None where the chipset is not affected
    verdict: str | None  # the verdict's text; None where the chipset is not affected
    status: str  # corvana-check's: "ok", "warning" or "not-affected"
    exit_code: int

    @property
    def path(self) -> pathlib.Path:
        return PROFILES / f"{self.name}.txt"

    @property
    def affected(self) -> bool:
        return self.verdict is not None

    @property
    def identification(self) -> int:
        """The identification dword of the SMBus controller: device ID above vendor ID."""
        vendor, device = (int(part, 16) for part in self.smbus.split(":"))
        return device << 16 | vendor


def _ports(text: str, where: str) -> list[int] | None:
    if text == "-":
        return None
    if text == "none":
        return []
    ports = [int(port) for port in text.split(",")]
    if ports != sorted(set(ports)) or not all(1 <= port <= 6 for port in ports):
        raise TableError(f"{where}: ports '{text}' are not ascending ports 1-6")
    return ports


def load(table: pathlib.Path = TABLE) -> dict[str, Profile]:
    profiles: dict[str, Profile] = {}
    for number, line in enumerate(table.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.split()
        where = f"{table.name}:{number}"
        if len(fields) != len(COLUMNS):
            raise TableError(f"{where}: {len(fields)} fields, expected {', '.join(COLUMNS)}")
        name, smbus, model, revision, w1, w2, ports, verdict = fields
        if name in profiles:
            raise TableError(f"{where}: {name} again")
        if verdict not in VERDICTS:
            raise TableError(f"{where}: verdict '{verdict}', expected one of {', '.join(VERDICTS)}")
        if (ports == "-") != (verdict == "-"):
            raise TableError(f"{where}: ports and verdict are '-' together, for a chipset that is not affected")
        status, exit_code = STATUSES[verdict]
        profiles[name] = Profile(
            name,
            smbus,
            model,
            revision,
            int(w1, 16),
            int(w2, 16),
            _ports(ports, where),
            VERDICTS[verdict],
            status,
            exit_code,
        )
    files = {path.stem for path in table.parent.glob("*.txt")}
    if files != set(profiles):
        raise TableError(
            f"{table.name}: no row for {sorted(files - set(profiles))}, no profile for {sorted(set(profiles) - files)}"
        )
    return profiles


PROFILE = load()
AFFECTED = [profile for profile in PROFILE.values() if profile.affected]
NOT_AFFECTED = [profile for profile in PROFILE.values() if not profile.affected]


def _c_string(text: str | None) -> str:
    return "nullptr" if text is None else '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# The header's names of the verdict texts.
VERDICT_CONSTANTS = {
    OK: "kProfileVerdictOk",
    MOVE: "kProfileVerdictMove",
    NOT_RECOMMENDED: "kProfileVerdictNotRecommended",
    None: "nullptr",
}


def header(profiles: dict[str, Profile]) -> str:
    rows = []
    for p in profiles.values():
        ports = p.ports or []
        rows.append(
            f'    {{"{p.name}.txt", L"{p.name}.txt", "{p.smbus}", 0x{p.identification:08X}u, 0x{p.revision}u, '
            f"0x{p.w1:08X}u, 0x{p.w2:08X}u, {'true' if p.affected else 'false'}, "
            f"{{{', '.join(map(str, ports + [0] * (6 - len(ports))))}}}, {len(ports)}u, "
            f'{VERDICT_CONSTANTS[p.verdict]}, "{p.status}", {p.exit_code}}},'
        )
    return "\n".join(
        [
            f"// Generated by tests/harness/profiles.py from tests/machine/profiles/{TABLE.name}: what each",
            "// machine profile should give. Change the table, not this file.",
            "#pragma once",
            "",
            "#include <array>",
            "#include <cstddef>",
            "#include <cstdint>",
            "#include <cstdlib>",
            "#include <set>",
            "#include <string_view>",
            "",
            "struct ExpectedProfile {",
            '  const char* file;  // "affected-disk-port3.txt"',
            "  const wchar_t* wideFile;",
            '  const char* smbus;  // "8086:1c22"',
            "  uint32_t identification;  // the SMBus controller's dword at offset 0",
            "  uint32_t revision;  // the LPC controller's revision ID",
            "  uint32_t w1, w2;  // the port words",
            "  bool affected;",
            "  std::array<int, 6> ports;  // ports with a device, the first portCount of them",
            "  std::size_t portCount;",
            "  const char* verdict;  // nullptr: not affected",
            '  const char* status;  // corvana-check\'s: "ok", "warning", "not-affected"',
            "  int exitCode;",
            "",
            "  std::set<int> PortSet() const { return {ports.begin(), ports.begin() + portCount}; }",
            "};",
            "",
            "// The verdict texts (tests/harness/expected.py), each translation unit its own copy.",
            f"constexpr char kProfileVerdictOk[] = {_c_string(OK)};",
            f"constexpr char kProfileVerdictMove[] = {_c_string(MOVE)};",
            f"constexpr char kProfileVerdictNotRecommended[] = {_c_string(NOT_RECOMMENDED)};",
            "",
            "constexpr ExpectedProfile kExpectedProfiles[] = {",
            *rows,
            "};",
            "",
            '// The row of `file` ("affected-disk-port3.txt"). A name without a row is a typo of the test: it stops.',
            "inline const ExpectedProfile& ExpectedProfileOf(std::string_view file) {",
            "  for (const ExpectedProfile& profile : kExpectedProfiles)",
            "    if (file == profile.file) return profile;",
            "  std::abort();",
            "}",
            "",
        ]
    )


def write_if_changed(path: pathlib.Path, text: str) -> None:
    if not path.exists() or path.read_text(encoding="utf-8") != text:
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


def main(argv: list[str]) -> int:
    if len(argv) != 2 or argv[0] != "header":
        print("usage: python3 -m harness.profiles header OUT.h", file=sys.stderr)
        return 64
    write_if_changed(pathlib.Path(argv[1]), header(PROFILE))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
