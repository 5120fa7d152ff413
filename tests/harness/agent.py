"""One long-lived helper program per prefix (the inspector in its `serve` mode) that answers
requests on its standard input: the scanner's window, message boxes, registry values, the driver
service, the simulated machine. A Wine process start costs up to a second under an emulator;
a request to the agent costs a pipe round trip.

    agent = Agent(windows, inspector_exe)
    answer = agent("reg-get", "32", key, "Corvana")   # Answer(code, text)
"""
from __future__ import annotations

import dataclasses
import os
import selectors
import subprocess
import time

SEPARATOR = "\x1e"


@dataclasses.dataclass
class Answer:
    code: int
    text: str

    @property
    def ok(self) -> bool:
        return self.code == 0

    def lines(self) -> list[str]:
        return self.text.splitlines()

    def field(self, name: str) -> str | None:
        """The rest of the first line starting with "NAME:" or "NAME ", stripped."""
        for line in self.lines():
            for separator in (":", " "):
                if line.startswith(name + separator):
                    return line[len(name) + 1 :].strip()
        return None


class AgentError(RuntimeError):
    pass


class Agent:
    def __init__(self, windows, exe, timeout: float = 60):
        self.windows = windows
        self.exe = exe
        self.timeout = timeout
        self.process: subprocess.Popen | None = None
        self.pending = b""

    def _start(self) -> None:
        self.process = self.windows.start(
            self.exe, "serve", stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
        )
        os.set_blocking(self.process.stdout.fileno(), False)
        self.pending = b""

    def close(self) -> None:
        if self.process is None:
            return
        try:
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.process = None

    def __call__(self, verb: str, *args, timeout: float | None = None) -> Answer:
        """The agent's answer to one request, within `timeout` seconds (its default otherwise)."""
        try:
            return self._ask_running(verb, args, timeout or self.timeout)
        except (BrokenPipeError, ConnectionResetError, EOFError):
            # The prefix's server was restarted under it: one new agent, once.
            self.process = None
            return self._ask_running(verb, args, timeout or self.timeout)

    def _ask_running(self, verb: str, args, timeout: float) -> Answer:
        if self.process is None or self.process.poll() is not None:
            self._start()
        return self._ask(verb, [str(a) for a in args], timeout)

    def _ask(self, verb: str, args: list[str], timeout: float) -> Answer:
        if any("\t" in a or "\n" in a for a in args):
            raise AgentError(f"an argument of {verb} holds a tab or a line break: {args}")
        self.process.stdin.write(("\t".join([verb, *args]) + "\n").encode("utf-8"))
        self.process.stdin.flush()
        with selectors.DefaultSelector() as selector:
            selector.register(self.process.stdout, selectors.EVENT_READ)
            data, deadline = self.pending, time.monotonic() + timeout
            while not _complete(data):
                left = deadline - time.monotonic()
                if left <= 0:
                    self.process.kill()
                    self.process = None
                    raise AgentError(f"the agent did not answer '{verb}' within {timeout} s")
                if self.process.poll() is not None:
                    raise EOFError  # ended, though a child of its may still hold its output open
                if selector.select(min(left, 0.5)):
                    chunk = self.process.stdout.read()
                    if chunk == b"":
                        raise EOFError
                    data += chunk or b""
        at = data.index(SEPARATOR.encode())
        end = data.index(b"\n", at)
        text, code, self.pending = data[:at], int(data[at + 1 : end]), data[end + 1 :]
        return Answer(code, text.decode("utf-8", "replace").replace("\r", ""))


def _complete(data: bytes) -> bool:
    """An answer has arrived: the separator and the line with the exit code after it."""
    at = data.find(SEPARATOR.encode())
    return at >= 0 and data.find(b"\n", at) >= 0
