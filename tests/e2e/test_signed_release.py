"""A release signed with a certificate made here still works, on 32-bit and on 64-bit Windows:
  - its signed launcher and scanner bring up the results window;
  - the INF of the drivers' signing submission installs the driver service under the name the
    loader uses (Wine's setup API), with the simulated driver in place of the hardware one, and the
    scanner then takes that service as its own: it shows its window and leaves the service as the
    INF made it; the INF's uninstall section removes the service again;
  - the release's own scanner and console check, beside the simulated drivers under the shipped
    drivers' names, refuse them: "Driver can't Load !", nothing registered, nothing running;
  - on 32-bit Windows, the release's scanner beside its own driver does not start a stopped
    service under our name, set to start automatically, for another driver file: "Driver can't
    Load !", and the service stays as it was;
  - on 64-bit Windows, the signed installer installs files that all verify, its uninstaller among
    them, and that uninstaller removes them.
The cases build on each other, in this order."""
import os
import shutil
import subprocess

import pytest

from packaging import identity as product
from packaging import release_version
from packaging import shipped
from packaging import signing
from harness.identities import make_identity
from harness.install import SERVICES_KEY, start_driver_natively
from harness.places import PACKAGING, PROFILES, ROOT
from harness.scanner import exited, type_into
from harness.expected import DRIVER_REFUSED, MOVE
from harness.waiting import wait_until

ENTRIES = shipped.load()


@pytest.fixture(scope="module")
def identity(work):
    return make_identity(work / "identity", "Corvana E2E")


@pytest.fixture(scope="module")
def release(work, tree, identity):
    """The signed release folder and its submission cabinet, as `./dev dist` makes them."""
    out = work / "release"
    for extra in ([], ["--driver-submission"]):
        # The identity's root counts as trusted for code signing, as a public authority's does.
        made = subprocess.run(
            [
                *PACKAGING,
                "dist",
                "--tree",
                str(tree),
                "--out",
                str(out),
                *extra,
                *identity.dist_options(),
            ],
            capture_output=True,
            text=True,
            env={**os.environ, "CORVANA_CODE_SIGNING_ROOTS": str(identity.root)},
        )
        assert made.returncode == 0, f"dist {' '.join(extra)} failed:\n{made.stdout}{made.stderr}"
    return out, release_version.read(tree)


@pytest.fixture(autouse=True)
def affected_machine(machine):
    machine(PROFILES / "affected-disk-port3.txt")


def service_state(agent, service_name):
    return agent("service-state", service_name).text.strip()


def service_value(agent, name):
    return agent("reg-get", "64", SERVICES_KEY, name).text.strip()


def test_signed_programs_show_the_window(release, installation, identity, windows, agent, elsewhere, desktop):
    out, version = release
    for program in (product.LAUNCHER_PROGRAM, product.SCANNER_PROGRAM):
        shutil.copyfile(out / f"Corvana-{version}" / program, installation / program)
        assert signing.refusal(installation / program, identity.root) == "", f"{program} is the signed one"
    # The released scanner accepts only the hardware drivers of its release: the simulated one
    # standing in for them runs already, as an earlier run leaves it, and is opened as it is.
    start_driver_natively(windows, agent, installation, on_32bit=True)
    desktop.launch(installation / product.LAUNCHER_PROGRAM, cwd=elsewhere)
    assert desktop.expect_window("signed programs").verdict == MOVE


def released_beside_the_simulated_driver(out, version, tree, folder, program):
    """The release's own program in a folder of its own, with the simulated drivers (and the skin)
    under the names of the drivers the release ships."""
    folder.mkdir(parents=True, exist_ok=True)
    shutil.copyfile(out / f"Corvana-{version}" / program, folder / program)
    for entry in ENTRIES:
        if entry.subsystem == "native":
            shutil.copyfile(tree / entry.stand_in, folder / entry.name)
        elif not entry.is_image:
            (folder / entry.name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(entry.source(ROOT, tree), folder / entry.name)
    return folder


def refusals(trace):
    return sum(1 for line in trace.read_text(encoding="utf-8").splitlines() if "\tdriver file refused" in line)


def refusing(release, work, tree, agent, service_name, program):
    """(folder, trace file): the release's program beside the simulated drivers, with no driver
    service, and where its start-up trace goes."""
    out, version = release
    name = "refusing-" + program.split(".")[0].lower()
    folder = released_beside_the_simulated_driver(out, version, tree, work / name, program)
    assert agent("service-remove", service_name).ok
    trace = folder / f"{name}.trace"  # the elevated programs write their trace only beside them
    trace.unlink(missing_ok=True)
    return folder, trace


def test_released_scanner_refuses_a_driver_it_was_not_released_with(release, work, tree, agent, desktop, service_name):
    folder, trace = refusing(release, work, tree, agent, service_name, product.SCANNER_PROGRAM)
    scanner = desktop.launch(folder / product.SCANNER_PROGRAM, cwd=folder, trace=trace)
    assert wait_until(30, lambda: desktop.message() is not None), "no message"
    assert desktop.message() == DRIVER_REFUSED
    assert desktop.window() is None, "no results window"
    assert refusals(trace) == 4, "each of the four attempts refuses the driver file"
    assert agent("service-state", service_name).text.strip() == "absent", "no service is registered"
    assert not agent("device").ok, "no driver runs"
    assert wait_until(10, lambda: bool(desktop.x_windows("^Corvana$"))), "the message box is on the screen"
    type_into(desktop.x_windows("^Corvana$")[0], "Return")
    assert exited(scanner), "the scanner ends once the message is answered"


def test_released_check_refuses_a_driver_it_was_not_released_with(release, work, tree, windows, agent, service_name):
    folder, trace = refusing(release, work, tree, agent, service_name, product.CHECK_PROGRAM)
    result = windows.run(folder / product.CHECK_PROGRAM, cwd=folder, env={"CORVANA_TRACE": windows.win_path(trace)})
    assert result.code == 2, f"exit {result.code}: {result.out}{result.err}"
    assert result.err.startswith(f"corvana-check: {DRIVER_REFUSED}\n"), result.err
    assert refusals(trace) == 4, "each of the four attempts refuses the driver file"
    assert agent("service-state", service_name).text.strip() == "absent", "no service is registered"
    assert not agent("device").ok, "no driver runs"


def test_released_scanner_leaves_a_service_for_another_driver_file_stopped(
    release, work, tree, windows, agent, elsewhere, desktop, service_name
):
    """32-bit Windows: the release's scanner beside the release's own driver, with a stopped
    service under our name, set to start automatically, for another driver file (the simulated
    one, which would start and serve it)."""
    if windows.config != "win32":
        pytest.skip("the scanner installs its driver itself on 32-bit Windows")
    out, version = release
    folder = work / "released-with-foreign-service"
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(out / f"Corvana-{version}", folder)
    other = windows.win_path(tree / "driver" / "sim" / product.DRIVER_FILE_X86)
    assert agent("service-remove", service_name).ok
    made = windows.run("sc", "create", service_name, "type=", "kernel", "start=", "auto", "binpath=", other)
    assert service_state(agent, service_name) == "STOPPED", f"sc create said {made.out.strip()!r}"
    before = {name: service_value(agent, name) for name in ("Type", "Start", "ImagePath", "ErrorControl")}
    trace = folder / "released-with-foreign-service.trace"
    trace.unlink(missing_ok=True)
    try:
        scanner = desktop.launch(folder / product.SCANNER_PROGRAM, cwd=folder, trace=trace)
        assert wait_until(30, lambda: desktop.message() is not None), "no message"
        assert desktop.message() == DRIVER_REFUSED
        assert desktop.window() is None, "no results window"
        assert (
            sum(1 for line in trace.read_text(encoding="utf-8").splitlines() if "\tdriver service not ours" in line)
            == 4
        ), "each of the four attempts leaves the service alone"
        assert wait_until(10, lambda: bool(desktop.x_windows("^Corvana$"))), "the message box is on the screen"
        type_into(desktop.x_windows("^Corvana$")[0], "Return")
        assert exited(scanner), "the scanner ends once the message is answered"
        assert service_state(agent, service_name) == "STOPPED", "the service was started"
        assert {name: service_value(agent, name) for name in before} == before, "the service was changed"
        assert not agent("device").ok, "a driver runs"
    finally:
        desktop.end_scanners()
        agent("service-remove", service_name)


def test_submission_inf_installs_the_service_the_scanner_uses(
    release, work, tree, windows, agent, installation, elsewhere, desktop, service_name
):
    out, version = release
    arch, driver, decoration = (
        ("amd64", product.DRIVER_FILE_X64, "NTamd64")
        if windows.config == "wow64"
        else ("x86", product.DRIVER_FILE_X86, "NTx86")
    )
    cab = work / "cab"
    subprocess.run(
        ["gcab", "-x", "-C", str(cab), str(out / f"Corvana-{version}-driver-submission.cab")],
        check=True,
        capture_output=True,
    )
    inf_dir = cab / arch
    shutil.copyfile(tree / "driver" / "sim" / driver, inf_dir / driver)  # the hardware driver cannot run here
    inf = windows.win_path(inf_dir / "Vornak.inf")
    drivers_dir = windows.prefix / "drive_c" / "windows" / "system32" / "drivers"
    assert agent("service-remove", service_name).ok
    try:
        # On 64-bit Windows the x64 driver is installed by the 64-bit setup API (rundll32 of
        # system32), as an administrator's command prompt would.
        windows.run64("rundll32", "setupapi.dll,InstallHinfSection", f"DefaultInstall.{decoration}", "128", inf)
        assert service_value(agent, "Type") == "0x1", "the service is a kernel driver"
        assert service_value(agent, "Start") == "0x3", "started on demand"
        assert service_value(agent, "DisplayName") == service_name, "under the loader's display name"
        assert (
            service_value(agent, "ImagePath") == f"C:\\windows\\system32\\drivers\\{driver}"
        ), "for the driver in the system's drivers folder"
        assert (drivers_dir / driver).read_bytes() == (inf_dir / driver).read_bytes(), "the driver file is copied there"
        windows.run64("sc", "start", service_name)
        assert wait_until(
            10, lambda: service_state(agent, service_name) == "RUNNING"
        ), f"the service starts ({service_state(agent, service_name)})"

        desktop.launch(installation / product.LAUNCHER_PROGRAM, cwd=elsewhere)
        assert desktop.expect_window("INF service").verdict == MOVE
        desktop.end_scanners()
        assert (
            service_value(agent, "ImagePath") == f"C:\\windows\\system32\\drivers\\{driver}"
        ), "the scanner leaves the service as the INF made it"
        assert service_state(agent, service_name) == "RUNNING", "the service still runs"

        # A running driver's file cannot be deleted: the administrator stops it first.
        assert agent("service-stop", service_name).ok, "the service stops"
        windows.run64("rundll32", "setupapi.dll,InstallHinfSection", f"DefaultUninstall.{decoration}", "128", inf)
        assert wait_until(
            10, lambda: service_state(agent, service_name) == "absent"
        ), f"uninstall removes the service ({service_state(agent, service_name)})"
        assert not (drivers_dir / driver).exists(), "uninstall removes the driver file"
    finally:
        agent("service-remove", service_name)


def test_signed_installer_on_64bit_windows(release, windows, identity):
    if windows.config != "wow64":
        pytest.skip("the installer's own test runs on 64-bit Windows")
    out, version = release
    installed = windows.prefix / "drive_c" / "Program Files (x86)" / "Corvana"
    try:
        assert windows.run(out / f"Corvana-{version}-setup.exe", "/S").code == 0, "the installer ends with exit code 0"
        for entry in ENTRIES:
            if entry.signed:
                assert signing.refusal(installed / entry.name, identity.root) == "", f"installed {entry.name}"
        assert signing.refusal(installed / "Uninstall.exe", identity.root) == "", "installed Uninstall.exe"
        # The uninstaller runs from a copy of itself in the temporary folder, and this one ends at once.
        windows.run(installed / "Uninstall.exe", "/S")
        assert wait_until(
            30, lambda: not (installed / product.SCANNER_PROGRAM).exists()
        ), "its uninstaller removes the programs"
    finally:
        shutil.rmtree(installed, ignore_errors=True)
