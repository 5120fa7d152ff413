"""Running the tools a release is made with (openssl, osslsigncode, wixl, gcab, dpkg-deb, ...).

    finished = processes.run(["openssl", "verify", ...])   # never raises for the tool's status
    text = processes.checked(["readelf", "-h", path])      # its standard output, or ToolFailed
    processes.shown(["makensis", ...])                     # its output is ours; ToolFailed on failure

Each tool's failure carries the command, its exit status and all it wrote, so that the caller can
report it in its own words.
"""

from __future__ import annotations

import dataclasses
import os
import subprocess
import sys


@dataclasses.dataclass(frozen=True)
class Finished:
    """A tool that ran to its end: its exit status and what it wrote."""

    args: list[str]
    status: int
    out: str | bytes  # its standard output
    err: str | bytes  # its standard error

    @property
    def said(self) -> str:
        """All it wrote, for a message: standard output, then standard error."""
        if isinstance(self.out, bytes):
            return (self.out + self.err).decode(errors="replace")
        return self.out + self.err


class ToolFailed(Exception):
    """A tool ended with a failure status."""

    def __init__(self, args: list[str], status: int, said: str = ""):
        super().__init__(f"{' '.join(args)} failed (exit {status})")
        self.command, self.status, self.said = args, status, said


def _words(args: list) -> list[str]:
    return [os.fspath(arg) for arg in args]


def run(args: list, *, cwd=None, env=None, input: str | bytes | None = None, binary: bool = False) -> Finished:
    """Runs a tool to its end and catches what it writes, as text unless binary."""
    text = {} if binary else {"text": True, "errors": "replace"}
    done = subprocess.run(_words(args), cwd=cwd, env=env, input=input, capture_output=True, **text)
    return Finished(_words(args), done.returncode, done.stdout, done.stderr)


def checked(args: list, **options) -> str | bytes:
    """A tool's standard output; ToolFailed, with all it wrote, when it fails."""
    finished = run(args, **options)
    if finished.status != 0:
        raise ToolFailed(finished.args, finished.status, finished.said)
    return finished.out


def shown(args: list, *, cwd=None, env=None, input: str | None = None) -> None:
    """Runs a tool that reports its own progress and errors on our output; ToolFailed when it fails."""
    # Our lines come before the tool's, in the order they were written.
    sys.stdout.flush()
    sys.stderr.flush()
    done = subprocess.run(_words(args), cwd=cwd, env=env, input=input, text=input is not None)
    if done.returncode != 0:
        raise ToolFailed(_words(args), done.returncode)
