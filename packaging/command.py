"""What the release's scripts share on their command lines: a wrong command line ends each of
them with USAGE_ERROR, after the usage and what was wrong.

    parser = command.ArgumentParser(prog="deb.py", description=...)
    try:
        options = parser.parse_args(argv)
    except command.UsageError as error:
        return command.refuse(parser, error)
"""
from __future__ import annotations

import argparse
import sys

# EX_USAGE of sysexits.h, as corvana-check ends on a usage error.
USAGE_ERROR = 64


class UsageError(Exception):
    """The command line is wrong."""


class Failure(Exception):
    """What the script was asked for cannot be done: exit 1 with this message."""


class ArgumentParser(argparse.ArgumentParser):
    """Reports a wrong command line as UsageError, where argparse would end the process with 2."""

    def error(self, message: str):
        raise UsageError(message)


def refuse(parser: argparse.ArgumentParser, error: UsageError) -> int:
    """Says what was wrong as argparse does (the usage, then PROG: error: ...); USAGE_ERROR."""
    print(f"{parser.format_usage()}{parser.prog}: error: {error}", file=sys.stderr)
    return USAGE_ERROR
