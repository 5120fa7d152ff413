"""Machines that need no check, started through the launcher: the scanner removes its "Corvana"
autostart value (and nothing else of the Run key), shows no window and ends by itself. On 64-bit
Windows the 32-bit scanner deletes the value in the 32-bit registry view, where the installer
writes it; a value of the same name in the native view is another program's and stays."""

import pytest

from packaging import identity
from harness.profiles import NOT_AFFECTED
from harness.scanner import ENDS_WITHIN, exited
from harness.waiting import wait_until

NATIVE_VALUE = r"C:\Tools\native.exe"


@pytest.mark.parametrize("profile", NOT_AFFECTED, ids=lambda p: p.name)
def test_ends_silently_and_removes_its_autostart_value(
    profile, windows, installation, elsewhere, desktop, machine, run_key
):
    machine(profile.path)
    run_key.set_up(installation / identity.LAUNCHER_PROGRAM)
    assert run_key.autostart_present(), "could not set up the autostart value"
    wow64 = windows.config == "wow64"
    if wow64:
        run_key.set("Corvana", NATIVE_VALUE, view="64")
    try:
        launcher = desktop.launch(installation / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
        # Watched from the start until the scanner has ended, every 50 ms. Wine's dialog manager
        # maps a modal dialog whose initialisation ended it for a few tens of milliseconds before
        # destroying it (Windows destroys it unseen; the launcher's own dialog does the same under
        # Wine), so one sample may catch that; a window that stays longer (3 samples in a row) is
        # shown.
        samples = {"in a row": 0, "longest": 0}

        def sampled_until_ended() -> bool:
            samples["in a row"] = samples["in a row"] + 1 if desktop.x_windows("^Corvana$") else 0
            samples["longest"] = max(samples["longest"], samples["in a row"])
            return launcher.poll() is not None and not desktop.scanner_running()

        wait_until(2 * ENDS_WITHIN, sampled_until_ended, 0.05)
        longest = samples["longest"]
        assert exited(launcher), "the launcher has ended"
        assert not desktop.scanner_running(), "the scanner has ended by itself"
        assert longest < 3, f"a scanner window showed while it ran ({longest} samples in a row)"
        assert not run_key.autostart_present(), 'the autostart value "Corvana" is deleted'
        assert run_key.kept_present(), "the other value of the Run key stays"
        if wow64:
            assert run_key.get("Corvana", view="64") == NATIVE_VALUE, 'the native view\'s "Corvana" value stays'
    finally:
        if wow64:
            run_key.delete("Corvana", view="64")
