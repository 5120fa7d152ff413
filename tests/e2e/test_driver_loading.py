"""How the shipped 32-bit scanner brings in its driver on 32-bit Windows, started through the
launcher as at logon:
  - from nothing: it registers the service (kernel driver, demand start) for the Vornak.sys beside
    it, starts it and shows its window;
  - with the driver already running from another folder: the window shows and the service is left
    as it was;
  - with a stopped service of another folder (as after a reboot): the service is registered again
    for this folder and started;
  - with its driver file missing: after four attempts (at least 600 ms of pauses) it says "Driver
    can't Load !", ends with exit code 0 once the message is answered, and leaves no service behind.
The cases build on each other, in this order."""
import subprocess
import time

import pytest

from conftest import PROFILES
from harness.install import SERVICES_KEY
from harness.scanner import type_into, wait_until
from harness.verdicts import MOVE


@pytest.fixture(scope="module", autouse=True)
def only_on_32bit_windows(windows):
    if windows.config != "win32":
        pytest.fail("these cases run on 32-bit Windows (win32)")


@pytest.fixture(scope="module")
def first(stage):
    return stage("first")


@pytest.fixture(scope="module")
def second(stage):
    return stage("second")


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def service_state(agent, service_name) -> str:
    return agent("service-state", service_name).text.strip()


def service_value(agent, service_name, name) -> str:
    return agent("reg-get", "64", SERVICES_KEY, name).text.strip()


def start_and_check(desktop, folder, elsewhere, what):
    desktop.launch(folder / "Pellory.exe", cwd=elsewhere)
    window = desktop.expect_window(what)
    assert window.verdict == MOVE, f"{what}: the window shows the verdict"


def test_from_nothing(first, elsewhere, windows, agent, desktop, service_name):
    assert agent("service-remove", service_name).ok, "could not remove the service left from before"
    start_and_check(desktop, first, elsewhere, "from nothing")
    assert service_state(agent, service_name) == "RUNNING"
    assert service_value(agent, service_name, "ImagePath") == windows.win_path(first / "Vornak.sys"), \
        "the service is for the driver beside the scanner"
    assert service_value(agent, service_name, "Type") == "0x1", "a kernel driver"
    assert service_value(agent, service_name, "Start") == "0x3", "started on demand"
    desktop.end_scanners()
    assert service_state(agent, service_name) == "RUNNING", "the service stays after the scanner has ended"


def test_driver_already_running(first, second, elsewhere, windows, agent, desktop, service_name):
    start_and_check(desktop, second, elsewhere, "already running")
    assert service_value(agent, service_name, "ImagePath") == windows.win_path(first / "Vornak.sys"), \
        "the service is left for the first folder"
    assert service_state(agent, service_name) == "RUNNING"


def test_stopped_service_of_another_folder(second, elsewhere, windows, agent, desktop, service_name):
    assert agent("service-stop", service_name).ok, "could not stop the service"
    start_and_check(desktop, second, elsewhere, "stale service")
    assert service_value(agent, service_name, "ImagePath") == windows.win_path(second / "Vornak.sys"), \
        "registered again for this folder"
    assert service_state(agent, service_name) == "RUNNING"


def test_driver_file_missing(stage, agent, desktop, service_name):
    missing = stage("missing")
    (missing / "Vornak.sys").unlink()
    assert agent("service-remove", service_name).ok, "could not remove the service"
    started = time.monotonic()
    scanner = desktop.launch(missing / "Corvana.exe", cwd=missing)
    assert wait_until(20, lambda: desktop.message() is not None), "no message"
    waited_ms = (time.monotonic() - started) * 1000
    assert desktop.message() == "Driver can't Load !"
    assert waited_ms >= 600, f"the message came after {waited_ms:.0f} ms, before four attempts could have been made"
    assert desktop.window() is None, "no results window"
    # Answered as a user answers it: Enter, once the box is on the screen and in front.
    assert wait_until(10, lambda: bool(desktop.x_windows("^Corvana$"))), "the message box is on the screen"
    type_into(desktop.x_windows("^Corvana$")[0], "Return")
    try:
        code = scanner.wait(timeout=10)
    except subprocess.TimeoutExpired:
        pytest.fail("the scanner still runs after the message was answered")
    assert code == 0, "exit code once the message is answered"
    assert service_state(agent, service_name) == "absent", "no service left behind"
    assert service_value(agent, service_name, "ImagePath") == "absent", "no service entry left behind"
