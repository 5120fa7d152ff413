"""The one list of what a release ships (shipped-files.tsv beside this file). The table names our
programs and drivers by identity's names ("{launcher_program}"), never again by hand.

    from packaging.shipped import load
    for entry in load():
        entry.name, entry.source(root, tree), entry.stand_in_source(root, tree)
    tools/packaging shipped table      # name, root and path of each file, for CMake
"""
from __future__ import annotations

import dataclasses
import pathlib
import re
import sys

from . import command, identity

TABLE = pathlib.Path(__file__).with_name("shipped-files.tsv")
COLUMNS = ("name", "root", "path", "machine", "subsystem", "signed", "stand_in", "shortcut")
# The last column may be left out of a line: a file without a shortcut.
OPTIONAL_COLUMNS = 1


@dataclasses.dataclass(frozen=True)
class ShippedFile:
    name: str  # place in the release folder, forward slashes
    root: str  # "tree" or "source"
    path: str  # place under that root
    machine: str | None  # "i386", "amd64" or None for files that are not PE images
    subsystem: str | None  # "windows", "console", "native" or None
    signed: bool
    stand_in: str | None  # tree path of the file test installations use instead
    shortcut: str | None = None  # name of its Start menu shortcut (without ".lnk"), or none

    @property
    def is_image(self) -> bool:
        return self.machine is not None

    @property
    def folder(self) -> str:
        """The release subfolder ("" for the top), forward slashes."""
        return self.name.rpartition("/")[0]

    @property
    def basename(self) -> str:
        return self.name.rpartition("/")[2]

    def source(self, root: pathlib.Path, tree: pathlib.Path) -> pathlib.Path:
        """Where the build (tree) or the sources (root) hold the shipped file."""
        return (tree if self.root == "tree" else root) / self.path

    def stand_in_source(self, root: pathlib.Path, tree: pathlib.Path) -> pathlib.Path:
        """The file a test installation holds under this name."""
        return tree / self.stand_in if self.stand_in else self.source(root, tree)


def _optional(value: str) -> str | None:
    return None if value == "-" else value


_REFERENCE = re.compile(r"\{([a-z0-9_]+)\}")


def _with_names(text: str, where: str) -> str:
    """`text` with each "{name}" replaced by identity's text of that name."""
    texts = {entry.name: entry.value for entry in identity.ENTRIES if entry.kind in ("text", "ascii")}

    def expand(match: re.Match) -> str:
        if match.group(1) not in texts:
            raise ValueError(f"{where}: {{{match.group(1)}}} is no text of identity.tsv")
        return texts[match.group(1)]

    return _REFERENCE.sub(expand, text)


def load(table: pathlib.Path = TABLE) -> list[ShippedFile]:
    entries = []
    for number, line in enumerate(table.read_text(encoding="utf-8").splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = _with_names(line, f"{table}:{number}").split("\t")
        if not len(COLUMNS) - OPTIONAL_COLUMNS <= len(fields) <= len(COLUMNS):
            raise ValueError(
                f"{table}:{number}: {len(fields)} fields, expected "
                f"{len(COLUMNS) - OPTIONAL_COLUMNS} to {len(COLUMNS)}"
            )
        fields += ["-"] * (len(COLUMNS) - len(fields))
        name, root, path, machine, subsystem, signed, stand_in, shortcut = fields
        if root not in ("tree", "source") or signed not in ("yes", "no"):
            raise ValueError(f"{table}:{number}: root must be tree or source, signed yes or no")
        if shortcut != "-" and (not shortcut.strip() or any(c in shortcut for c in '\\/:*?"<>|')):
            raise ValueError(f"{table}:{number}: '{shortcut}' cannot name a shortcut")
        entries.append(
            ShippedFile(
                name,
                root,
                path,
                _optional(machine),
                _optional(subsystem),
                signed == "yes",
                _optional(stand_in),
                _optional(shortcut),
            )
        )
    return entries


def main(argv: list[str]) -> int:
    parser = command.ArgumentParser(prog="shipped.py", usage="shipped.py table", description=__doc__)
    parser.add_argument("what", choices=["table"])
    try:
        parser.parse_args(argv)
    except command.UsageError as error:
        return command.refuse(parser, error)
    try:
        entries = load()
    except ValueError as error:
        print(f"shipped.py: {error}", file=sys.stderr)
        return 1
    # One line a file, the fields CMake needs, tab-separated.
    for entry in entries:
        print(f"{entry.name}\t{entry.root}\t{entry.path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
