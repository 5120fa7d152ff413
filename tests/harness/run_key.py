"""The scanner's autostart value and a value of another program, which must survive whatever
our programs do to the Run key.

    run_key = RunKey(windows, agent)
    run_key.set_up(installation / "Pellory.exe")
    assert run_key.kept_present()
"""
from __future__ import annotations

import pathlib

from harness.install import RUN_KEY

KEPT_VALUE = "CorvanaE2EOther"  # a Run value of another program, which must survive


class RunKey:
    """The values in the view the 32-bit scanner and the installer use (on 64-bit Windows a key
    of its own)."""

    def __init__(self, windows, agent, view: str = "32"):
        self.windows, self.agent, self.view = windows, agent, view

    def set_up(self, launcher: pathlib.Path) -> None:
        self.set("Corvana", f'"{self.windows.win_path(launcher)}"')
        self.set(KEPT_VALUE, r"C:\Tools\other.exe")

    def set(self, name: str, data: str, view: str | None = None) -> None:
        answer = self.agent("reg-set", view or self.view, RUN_KEY, name, data)
        assert answer.ok, f"cannot set the Run value {name}"

    def get(self, name: str, view: str | None = None) -> str | None:
        answer = self.agent("reg-get", view or self.view, RUN_KEY, name)
        return answer.text.strip() if answer.ok else None

    def delete(self, name: str, view: str | None = None) -> None:
        self.agent("reg-delete", view or self.view, RUN_KEY, name)

    def autostart_present(self) -> bool:
        return self.get("Corvana") is not None

    def kept_present(self) -> bool:
        return self.get(KEPT_VALUE) is not None
