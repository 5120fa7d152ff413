"""How the shipped 32-bit scanner brings in its driver on 32-bit Windows, started through the
launcher as at logon:
  - from nothing: it copies the Vornak.sys beside it, once checked, into the system's drivers
    folder under the service's name (identity.DRIVER_COPY_NAME), registers the service (kernel
    driver, demand start) for that copy by a path without a drive letter, starts it and shows its
    window;
  - with the driver already running from another folder: the window shows and the service is left
    as it was;
  - with its stopped service (as after a reboot): the copy is written anew from the driver beside
    this scanner and the service started as it is;
  - with a stopped service under its name, set to start automatically, for another driver file:
    that service is not started or changed, and the user sees "Driver can't Load !";
  - with its driver file missing: after four attempts (at least 600 ms of pauses) it says "Driver
    can't Load !", ends with exit code 0 once the message is answered, and leaves no service behind.
The cases build on each other, in this order."""
import time

import pytest

from packaging import identity
from harness.install import SERVICES_KEY
from harness.places import PROFILES
from harness.scanner import exited, type_into
from harness.expected import DRIVER_REFUSED, MOVE
from harness.waiting import wait_until


@pytest.fixture(scope="module", autouse=True)
def only_on_32bit_windows(windows):
    assert windows.config == "win32", "these cases run on 32-bit Windows (win32)"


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


def service_config(agent, service_name) -> dict[str, str]:
    return {name: service_value(agent, service_name, name) for name in ("Type", "Start", "ImagePath", "ErrorControl")}


# Where the scanner puts the checked driver for the kernel, and how it registers it.
REGISTERED_IMAGE = identity.DRIVER_IMAGE_PATH


def driver_copy(windows):
    return windows.prefix / "drive_c" / "windows" / "system32" / "drivers" / identity.DRIVER_COPY_NAME


def answer_message(desktop):
    """Answers the message box as a user answers it: Enter, once it is on the screen and in front."""
    assert wait_until(10, lambda: bool(desktop.x_windows("^Corvana$"))), "the message box is on the screen"
    type_into(desktop.x_windows("^Corvana$")[0], "Return")


def start_and_check(desktop, folder, elsewhere, what):
    desktop.launch(folder / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
    window = desktop.expect_window(what)
    assert window.verdict == MOVE, f"{what}: the window shows the verdict"


def test_from_nothing(first, elsewhere, windows, agent, desktop, service_name):
    assert agent("service-remove", service_name).ok, "could not remove the service left from before"
    start_and_check(desktop, first, elsewhere, "from nothing")
    assert service_state(agent, service_name) == "RUNNING"
    assert (
        service_value(agent, service_name, "ImagePath") == REGISTERED_IMAGE
    ), "the service is for the copy in the drivers folder"
    assert (
        driver_copy(windows).read_bytes() == (first / identity.DRIVER_FILE_X86).read_bytes()
    ), "the copy holds the driver beside the scanner"
    assert service_value(agent, service_name, "Type") == "0x1", "a kernel driver"
    assert service_value(agent, service_name, "Start") == "0x3", "started on demand"
    desktop.end_scanners()
    assert service_state(agent, service_name) == "RUNNING", "the service stays after the scanner has ended"


def test_driver_already_running(first, second, elsewhere, windows, agent, desktop, service_name):
    before = service_config(agent, service_name)
    start_and_check(desktop, second, elsewhere, "already running")
    assert service_config(agent, service_name) == before, "the service is left as it was"
    assert service_state(agent, service_name) == "RUNNING"


def test_stopped_service_of_ours(second, elsewhere, windows, agent, desktop, service_name):
    assert agent("service-stop", service_name).ok, "could not stop the service"
    driver_copy(windows).write_bytes(b"Not the driver the scanner checked.\r\n")
    start_and_check(desktop, second, elsewhere, "stale service")
    assert service_value(agent, service_name, "ImagePath") == REGISTERED_IMAGE
    assert (
        driver_copy(windows).read_bytes() == (second / identity.DRIVER_FILE_X86).read_bytes()
    ), "the copy is written anew from the checked driver"
    assert service_state(agent, service_name) == "RUNNING"


def test_stopped_auto_start_service_for_another_driver_file(
    first, stage, elsewhere, windows, agent, desktop, service_name
):
    other = stage("other")
    assert agent("service-remove", service_name).ok, "could not remove the service"
    # A released driver that would start and serve the scanner, were the service started.
    made = windows.run(
        "sc",
        "create",
        service_name,
        "type=",
        "kernel",
        "start=",
        "auto",
        "binpath=",
        windows.win_path(other / identity.DRIVER_FILE_X86),
    )
    assert service_state(agent, service_name) == "STOPPED", f"sc create said {made.out.strip()!r}"
    before = service_config(agent, service_name)
    assert before["Start"] == "0x2" and before["ImagePath"] == windows.win_path(other / identity.DRIVER_FILE_X86)
    try:
        desktop.launch(first / identity.LAUNCHER_PROGRAM, cwd=elsewhere)
        assert wait_until(30, lambda: desktop.message() is not None), "no message"
        assert desktop.message() == DRIVER_REFUSED
        assert desktop.window() is None, "no results window"
        answer_message(desktop)
        assert desktop.wait_for_scanner_exit(10), "the scanner ends once the message is answered"
        assert service_state(agent, service_name) == "STOPPED", "the service was started"
        assert service_config(agent, service_name) == before, "the service was changed"
        assert not agent("device").ok, "a driver runs"
    finally:
        desktop.end_scanners()
        agent("service-remove", service_name)


def test_driver_file_missing(stage, agent, desktop, service_name):
    missing = stage("missing")
    (missing / identity.DRIVER_FILE_X86).unlink()
    assert agent("service-remove", service_name).ok, "could not remove the service"
    started = time.monotonic()
    scanner = desktop.launch(missing / identity.SCANNER_PROGRAM, cwd=missing)
    assert wait_until(20, lambda: desktop.message() is not None), "no message"
    waited_ms = (time.monotonic() - started) * 1000
    assert desktop.message() == DRIVER_REFUSED
    assert waited_ms >= 600, f"the message came after {waited_ms:.0f} ms, before four attempts could have been made"
    assert desktop.window() is None, "no results window"
    answer_message(desktop)
    assert exited(scanner, 10), "the scanner still runs after the message was answered"
    assert scanner.returncode == 0, "exit code once the message is answered"
    assert service_state(agent, service_name) == "absent", "no service left behind"
    assert service_value(agent, service_name, "ImagePath") == "absent", "no service entry left behind"
