"""What packaging/dist.py makes of the shipped tree with and without a signing certificate, with a
timestamp server, with a throwaway test certificate, for the drivers' signing submission and with
drivers that came back signed. Identities are made at test time; nothing needs the network. The
signed programs, the submission's INF and the signed installer run under Wine in the end-to-end
suite (tests/e2e/test_signed_release.py)."""
from __future__ import annotations

import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import zipfile

import pytest

from packaging import identity
from packaging import pe_image
from packaging import shipped
from release.releases import Release, entry_id, files_below, made_release, pe_files
from timestamp_server import TimestampServer

ENTRIES = shipped.load()
IMAGES = [e for e in ENTRIES if e.is_image]
DRIVERS = [e for e in ENTRIES if e.subsystem == "native"]
PE_FILES = pe_files(ENTRIES)
# The submission cabinet's folder and the INF's install-section decoration, per driver machine.
CABINET_FOLDERS = {"i386": ("x86", "NTx86"), "amd64": ("amd64", "NTamd64")}


def verifies(path: pathlib.Path, roots: pathlib.Path) -> bool:
    """The file's Authenticode signature verifies against the roots."""
    return (
        subprocess.run(
            ["osslsigncode", "verify", "-CAfile", str(roots), "-in", str(path)], capture_output=True
        ).returncode
        == 0
    )


def has_signature(path: pathlib.Path, scratch: pathlib.Path) -> bool:
    scratch.unlink(missing_ok=True)
    found = (
        subprocess.run(
            ["osslsigncode", "extract-signature", "-in", str(path), "-out", str(scratch)], capture_output=True
        ).returncode
        == 0
    )
    scratch.unlink(missing_ok=True)
    return found


def checksum_valid(path: pathlib.Path) -> bool:
    return pe_image.checksum_valid(path.read_bytes())


def sign_as(identity, source: pathlib.Path, target: pathlib.Path) -> None:
    """Signs as another party would, e.g. Microsoft's hardware signing."""
    target.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(
        [
            "osslsigncode",
            "sign",
            "-pkcs12",
            str(identity.p12),
            "-readpass",
            str(identity.password),
            "-h",
            "sha256",
            "-in",
            str(source),
            "-out",
            str(target),
        ],
        check=True,
        capture_output=True,
    )


def with_code_byte_changed(source: pathlib.Path, target: pathlib.Path) -> None:
    """A copy with one byte changed in the middle of the code section, where every byte is the program's."""
    data = bytearray(source.read_bytes())
    text = pe_image.headers(bytes(data)).section(".text")
    assert text is not None, f"no code section in {source}"
    at = text.raw_offset + text.data_size // 2
    data[at] ^= 0x01
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(bytes(data))


def images_in(folder: pathlib.Path) -> list[str]:
    """The PE files a release folder holds, found by their file names."""
    return sorted(str(p.relative_to(folder)) for p in files_below(folder, "*.exe", "*.sys"))


# ---- signed with a certificate ---------------------------------------------------------------------


@pytest.fixture(scope="module")
def signed(dist, work, publisher, version) -> tuple[Release, str]:
    out = work / "signed"
    run = dist("--out", str(out), *publisher.dist_options())
    return made_release(run, out, f"Corvana-{version}"), run.log


def test_signed_release_keeps_the_plain_name(signed):
    release, _ = signed
    missing = [str(p) for p in (release.folder, release.installer, release.package, release.zip) if not p.exists()]
    assert missing == [], f"the signed release lacks {missing}"


@pytest.mark.parametrize("where", ["folder", "zip"])
def test_signed_release_holds_every_shipped_image(signed, where):
    release, _ = signed
    folder = release.folder if where == "folder" else release.unzipped
    expected = sorted(e.name for e in IMAGES)
    assert images_in(folder) == expected, f"the {where} holds {images_in(folder)}, expected {expected}"


@pytest.mark.parametrize("where, name", PE_FILES)
def test_signed_file_verifies_against_the_publisher_only(signed, where, name, publisher, stranger):
    path = signed[0].pe_file(where, name)
    assert verifies(path, publisher.root), f"{path} does not verify against the publisher's root"
    assert not verifies(path, stranger.root), f"{path} verifies against another root"
    assert where == "package" or checksum_valid(path), f"{path} has a wrong PE checksum"


@pytest.mark.parametrize("entry", IMAGES, ids=entry_id)
def test_one_changed_code_byte_breaks_signature_and_checksum(signed, entry, publisher, work):
    changed = work / "changed" / entry.name
    with_code_byte_changed(signed[0].folder / entry.name, changed)
    assert not verifies(changed, publisher.root), f"{entry.name} with one byte of code changed still verifies"
    assert not checksum_valid(changed), f"{entry.name} with one byte of code changed keeps a valid PE checksum"


def test_signed_release_warns_only_that_the_drivers_need_microsofts_signature(signed):
    _, log = signed
    assert "is not signed" not in log, f"an unsigned warning in:\n{log}"
    assert "carry only the publisher's signature" in log, f"no warning about the drivers' signature in:\n{log}"


# ---- signed with a timestamp -------------------------------------------------------------------------


@pytest.fixture(scope="module")
def timestamped(dist, work, publisher, version, timestamp_server) -> tuple[Release, int]:
    out = work / "timestamped"
    run = dist("--out", str(out), *publisher.dist_options(), "--timestamp", timestamp_server.url)
    return made_release(run, out, f"Corvana-{version}"), timestamp_server.requests


@pytest.mark.parametrize("where, name", [p for p in PE_FILES if p.values[0] != "zip"])
def test_signature_carries_a_timestamp_that_verifies(timestamped, where, name, publisher):
    path = timestamped[0].pe_file(where, name)
    check = subprocess.run(
        [
            "osslsigncode",
            "verify",
            "-CAfile",
            str(publisher.root),
            "-TSA-CAfile",
            str(publisher.root),
            "-in",
            str(path),
        ],
        capture_output=True,
        text=True,
    )
    assert (
        "Timestamp Server Signature verification: ok" in check.stdout
    ), f"{path}: no timestamp that verifies:\n{check.stdout}{check.stderr}"


def test_each_signature_asked_for_one_timestamp(timestamped):
    # Each signed file of the table, then the uninstaller and the installer that NSIS signs, then
    # the package's custom action and the package.
    expected = sum(e.signed for e in ENTRIES) + 4
    assert timestamped[1] == expected, f"{timestamped[1]} timestamps were asked for, expected {expected}"


def test_a_timestamp_server_that_does_not_answer_stops_the_release(dist, work, publisher, stopped_timestamp_server):
    out = work / "no-timestamp"
    run = dist("--out", str(out), *publisher.dist_options(), "--timestamp", stopped_timestamp_server.url)
    assert run.code == 1, f"dist.py ended with exit {run.code}, expected 1:\n{run.log}"
    assert re.search(r"signing .* failed", run.err), f"no 'signing ... failed' in:\n{run.err}"
    assert files_below(out, "*.zip") == [], "a release was left behind"


def tree_contents(folder: pathlib.Path) -> dict[str, bytes]:
    """Every file below `folder` by its relative path, with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


@pytest.mark.parametrize("previous", [True, False], ids=["over-a-previous-release", "first-release"])
def test_a_timestamp_server_that_stops_halfway_changes_nothing(previous, dist, work, publisher, timestamp_authority):
    out = work / f"halfway-{previous}"
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir()
    if previous:
        made = dist("--out", str(out), *publisher.dist_options())
        assert made.code == 0, made.log
    before, hidden_before = tree_contents(out), sorted(p.name for p in out.iterdir() if p.name.startswith("."))
    with TimestampServer(timestamp_authority, answers=3) as server:
        run = dist("--out", str(out), *publisher.dist_options(), "--timestamp", server.url)
    assert server.failures == [], f"openssl ts could not answer: {server.failures}"
    assert server.requests == 3, (
        f"the server answered {server.requests} requests, expected 3 before it stopped; "
        f"dist.py ended with exit {run.code}:\n{run.log}"
    )
    assert run.code == 1, f"dist.py ended with exit {run.code}, expected 1:\n{run.log}"
    after = tree_contents(out)
    assert sorted(after) == sorted(before), f"files before: {sorted(before)}, after: {sorted(after)}"
    changed = [name for name in before if after[name] != before[name]]
    assert changed == [], f"changed by the failed release: {changed}"
    # Beside the names lies only what the previous release stands on (its folder and the link to it).
    hidden_after = sorted(p.name for p in out.iterdir() if p.name.startswith("."))
    assert hidden_after == hidden_before, f"left in {out}: {sorted(os.listdir(out))}"


# ---- no certificate ----------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def unsigned(dist, work, version) -> tuple[Release, str]:
    out = work / "unsigned"
    run = dist("--out", str(out))
    return made_release(run, out, f"Corvana-{version}-unsigned"), run.err


def test_unsigned_release_is_named_unsigned(unsigned, version):
    release, _ = unsigned
    missing = [str(p) for p in (release.folder, release.installer, release.package, release.zip) if not p.exists()]
    assert missing == [], f"the unsigned release lacks {missing}"
    plain = [
        str(p)
        for p in (
            release.out / f"Corvana-{version}",
            release.out / f"Corvana-{version}-setup.exe",
            release.out / f"Corvana-{version}.msi",
        )
        if p.exists()
    ]
    assert plain == [], f"an unsigned release under the plain name: {plain}"


@pytest.mark.parametrize("where, name", PE_FILES)
def test_unsigned_file_carries_no_signature(unsigned, where, name, work):
    path = unsigned[0].pe_file(where, name)
    assert path.is_file(), f"no {path}"
    assert not has_signature(path, work / "signature.der"), f"{path} carries a signature"


@pytest.mark.parametrize("said", ["64-bit Windows will refuse its driver", "--cert FILE.p12 --password-file FILE"])
def test_unsigned_release_warns_and_says_how_to_sign(unsigned, said):
    assert said in unsigned[1], f"the warning does not say {said!r}:\n{unsigned[1]}"


# ---- refused signing inputs ------------------------------------------------------------------------

# options (WORK, PUBLISHER, STRANGER and WRONG stand for folders and files of this run) | exit | the message
REFUSED_OPTIONS = [
    # a certificate whose root only its own file brings: no machine would trust the release
    (
        "--cert STRANGER/signing.p12 --password-file STRANGER/password",
        1,
        "the certificate in STRANGER/signing.p12 is not valid for code signing under the roots in",
    ),
    (
        "--driver-submission --cert STRANGER/signing.p12 --password-file STRANGER/password",
        1,
        "is not valid for code signing",
    ),
    ("--cert PUBLISHER/signing.p12 --password-file WRONG", 1, "cannot open PUBLISHER/signing.p12"),
    ("--cert PUBLISHER/signing.p12", 64, "--cert needs --password-file"),
    ("--cert WORK/missing.p12 --password-file WRONG", 1, "no certificate file WORK/missing.p12"),
    ("--test-signing --cert PUBLISHER/signing.p12 --password-file PUBLISHER/password", 64, "takes no --cert"),
    ("--signing-key x", 64, "unknown option '--signing-key'"),
]


@pytest.mark.parametrize("options, status, message", REFUSED_OPTIONS, ids=[o for o, _, _ in REFUSED_OPTIONS])
def test_refused_signing_inputs(dist, work, publisher, stranger, options, status, message):
    wrong = work / "wrong-password"
    wrong.write_text("not-the-password\n")
    places = {
        "WORK": str(work),
        "PUBLISHER": str(publisher.folder),
        "STRANGER": str(stranger.folder),
        "WRONG": str(wrong),
    }
    fill = lambda text: re.sub(r"\b(WORK|PUBLISHER|STRANGER|WRONG)\b", lambda m: places[m.group(1)], text)  # noqa: E731
    out = work / "refused"
    shutil.rmtree(out, ignore_errors=True)
    run = dist("--out", str(out), *fill(options).split())
    assert run.code == status, f"exit {run.code}, expected {status}:\n{run.log}"
    assert fill(message) in run.log, f"expected {fill(message)!r} in:\n{run.log}"
    assert not out.exists() or not any(out.iterdir()), f"dist.py wrote into {out}: {list(out.iterdir())}"


# ---- test signing ------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def testsigned(dist, work, version) -> tuple[Release, str, pathlib.Path]:
    out = work / "testsigned"
    run = dist("--out", str(out), "--test-signing")
    release = made_release(run, out, f"Corvana-{version}-testsigned")
    root_pem = work / "test-root.pem"
    subprocess.run(
        ["openssl", "x509", "-inform", "DER", "-in", str(out / f"{release.name}-root.cer"), "-out", str(root_pem)],
        check=True,
        capture_output=True,
    )
    return release, run.log, root_pem


def test_test_signed_release_is_named_so_with_its_root_beside(testsigned):
    release = testsigned[0]
    missing = [
        str(p)
        for p in (release.folder, release.installer, release.package, release.out / f"{release.name}-root.cer")
        if not p.exists()
    ]
    assert missing == [], f"the test-signed release lacks {missing}"


@pytest.mark.parametrize("where, name", PE_FILES)
def test_test_signed_file_verifies_against_the_test_root(testsigned, where, name):
    release, _, root_pem = testsigned
    path = release.pe_file(where, name)
    assert verifies(path, root_pem), f"{path} does not verify against the test root"


@pytest.mark.parametrize("line", ["bcdedit /set testsigning on", "certutil -addstore -f Root {name}-root.cer"])
def test_lab_machine_text_says_how_to_trust_the_release(testsigned, line):
    release = testsigned[0]
    text = (release.out / f"{release.name}-lab-machine.txt").read_text()
    assert line.format(name=release.name) in text, f"{line.format(name=release.name)!r} not in:\n{text}"


def test_no_private_key_or_key_store_is_left(testsigned):
    release, log, _ = testsigned
    holding = [str(p) for p in files_below(release.out, "*") if b"PRIVATE KEY" in p.read_bytes()]
    assert holding == [] and "PRIVATE KEY" not in log, f"a private key in {holding} or the log"
    stores = files_below(release.out, "*.p12", "*.key", "*.pfx")
    assert stores == [], f"key stores left: {stores}"


def test_test_root_is_not_in_the_zip(testsigned):
    with zipfile.ZipFile(testsigned[0].zip) as archive:
        roots = [n for n in archive.namelist() if n.lower().endswith(".cer")]
    assert roots == [], f"the zip holds {roots}"


def test_every_test_signed_release_gets_a_new_root(testsigned, dist, work):
    release = testsigned[0]
    again = work / "testsigned-again"
    run = dist("--out", str(again), "--test-signing")
    assert run.code == 0, f"the second test-signed release failed:\n{run.log}"
    first = hashlib.sha256((release.out / f"{release.name}-root.cer").read_bytes()).hexdigest()
    second = hashlib.sha256((again / f"{release.name}-root.cer").read_bytes()).hexdigest()
    assert first != second, "two test-signed releases share their root"


# ---- the drivers' signing submission ---------------------------------------------------------------


@pytest.fixture(scope="module")
def submission(dist, work, publisher, version) -> tuple[pathlib.Path, pathlib.Path]:
    out = work / "submission"
    run = dist("--out", str(out), "--driver-submission", *publisher.dist_options())
    assert run.code == 0, f"dist.py --driver-submission ended with exit {run.code}:\n{run.log}"
    cabinet = out / f"Corvana-{version}-driver-submission.cab"
    unpacked = work / "cab"
    subprocess.run(["gcab", "-x", "-C", str(unpacked), str(cabinet)], check=True, capture_output=True)
    return cabinet, unpacked


def test_cabinet_holds_a_folder_per_architecture_with_driver_and_inf(submission):
    listing = subprocess.run(["gcab", "-t", str(submission[0])], check=True, capture_output=True, text=True).stdout
    listed = sorted(line.replace("\\", "/") for line in listing.splitlines() if line)
    expected = sorted(f"{CABINET_FOLDERS[d.machine][0]}/{name}" for d in DRIVERS for name in (d.basename, "Vornak.inf"))
    assert listed == expected, f"the cabinet holds {listed}, expected {expected}"


def test_cabinet_signature_verifies(submission, publisher):
    assert verifies(submission[0], publisher.root), "the cabinet's signature does not verify"


def test_no_release_is_built_for_a_submission(submission):
    made = files_below(submission[0].parent, "*.zip", "*-setup.exe")
    assert made == [], f"a submission built {made}"


@pytest.mark.parametrize("entry", DRIVERS, ids=entry_id)
def test_cabinet_driver_is_the_one_built(submission, entry, root, tree):
    packed = submission[1] / CABINET_FOLDERS[entry.machine][0] / entry.basename
    assert packed.read_bytes() == entry.source(root, tree).read_bytes(), f"{packed} is not the driver built"


def inf_expectations() -> list:
    """(driver, what, pattern) for each INF: lines the INF must hold, as regular expressions."""
    cases = []
    for driver in DRIVERS:
        folder, decoration = CABINET_FOLDERS[driver.machine]
        file = re.escape(driver.basename)
        for what, pattern in [
            ("adds the loader's service", r"^AddService = {service},,Vornak\.Service$"),
            ("under the loader's display name", r'^ServiceDisplayName = "{service}"$'),
            ("a kernel driver", r"^ServiceType *= 1 "),
            ("started on demand", r"^StartType *= 3 "),
            ("installs its own file", rf"^ServiceBinary = %12%\\{file}$"),
            ("copies its own file", rf"^{file} = 1$"),
            ("its own architecture's install section", rf"^\[DefaultInstall\.{decoration}\]$"),
            ("the release version", r"^DriverVer *= [0-9/]*,{version}\.0$"),
        ]:
            cases.append(pytest.param(driver, pattern, id=f"{folder}: {what}"))
    return cases


@pytest.mark.parametrize("driver, pattern", inf_expectations())
def test_inf_installs_the_driver_as_the_loaders_service(submission, driver, pattern, root, version):
    service = identity.SERVICE_NAME
    inf = (submission[1] / CABINET_FOLDERS[driver.machine][0] / "Vornak.inf").read_bytes().decode()
    expected = pattern.replace("{service}", re.escape(service)).replace("{version}", re.escape(version))
    assert re.search(expected, inf.replace("\r\n", "\n"), re.MULTILINE), f"no line matching {expected!r} in:\n{inf}"


def test_submission_without_a_certificate_is_built_unsigned(dist, work, publisher, version):
    out = work / "submission-unsigned"
    run = dist("--out", str(out), "--driver-submission")
    assert run.code == 0, f"dist.py --driver-submission without a certificate failed:\n{run.log}"
    cabinet = out / f"Corvana-{version}-driver-submission.cab"
    assert cabinet.is_file() and not verifies(cabinet, publisher.root), "no unsigned cabinet"
    assert "the cabinet is not signed" in run.log, f"no warning that the cabinet is not signed in:\n{run.log}"


# ---- drivers that came back signed -------------------------------------------------------------------


@pytest.fixture(scope="module")
def hardware_signer(identity):
    """Microsoft's part, played by another identity."""
    return identity("Hardware Signer")


@pytest.fixture(scope="module")
def came_back(work, hardware_signer, root, tree) -> pathlib.Path:
    """Our drivers as the hardware signer returns them, a folder per architecture."""
    back = work / "back"
    for driver in DRIVERS:
        sign_as(hardware_signer, driver.source(root, tree), back / CABINET_FOLDERS[driver.machine][0] / driver.basename)
    return back


@pytest.fixture(scope="module")
def with_signed_drivers(dist, work, publisher, hardware_signer, came_back, version) -> tuple[Release, str]:
    out = work / "with-signed-drivers"
    run = dist(
        "--out",
        str(out),
        *publisher.dist_options(),
        "--signed-drivers",
        str(came_back),
        "--drivers-ca",
        str(hardware_signer.root),
    )
    return made_release(run, out, f"Corvana-{version}"), run.log


@pytest.mark.parametrize("entry", DRIVERS, ids=entry_id)
def test_release_ships_the_driver_as_it_came_back(with_signed_drivers, came_back, entry):
    returned = came_back / CABINET_FOLDERS[entry.machine][0] / entry.basename
    assert (
        with_signed_drivers[0].folder / entry.name
    ).read_bytes() == returned.read_bytes(), f"{entry.name} is not the driver that came back"


@pytest.mark.parametrize("entry", DRIVERS, ids=entry_id)
def test_returned_driver_keeps_the_hardware_signature_only(with_signed_drivers, entry, hardware_signer, publisher):
    shipped_file = with_signed_drivers[0].folder / entry.name
    assert verifies(shipped_file, hardware_signer.root), f"{entry.name} does not verify against the hardware signer"
    assert not verifies(shipped_file, publisher.root), f"{entry.name} was signed again by the publisher"


def test_programs_beside_returned_drivers_are_the_publishers(with_signed_drivers, publisher):
    unsigned = [
        e.name
        for e in IMAGES
        if e.subsystem != "native" and not verifies(with_signed_drivers[0].folder / e.name, publisher.root)
    ]
    assert unsigned == [], f"{unsigned} do not verify against the publisher's root"


def test_no_warning_with_returned_drivers(with_signed_drivers):
    assert "WARNING" not in with_signed_drivers[1], f"a warning in:\n{with_signed_drivers[1]}"


def test_without_a_returned_x86_driver_the_built_one_ships_signed_by_the_publisher(
    dist, work, publisher, hardware_signer, came_back, version
):
    x64_only = work / "back-x64-only"
    for driver in (d for d in DRIVERS if d.machine == "amd64"):
        target = x64_only / "amd64" / driver.basename
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(came_back / "amd64" / driver.basename, target)
    out = work / "x64-only"
    run = dist(
        "--out",
        str(out),
        *publisher.dist_options(),
        "--signed-drivers",
        str(x64_only),
        "--drivers-ca",
        str(hardware_signer.root),
    )
    release = made_release(run, out, f"Corvana-{version}")
    for driver in (d for d in DRIVERS if d.machine == "i386"):
        assert verifies(
            release.folder / driver.name, publisher.root
        ), f"{driver.name} does not verify against the publisher's root"


X64 = next(d for d in DRIVERS if d.machine == "amd64")


def fill_returned(case: str, bad: pathlib.Path, came_back, identity, root, tree) -> None:
    """A returned-drivers folder that must be refused, for each case."""
    built = X64.source(root, tree)
    returned = came_back / "amd64" / X64.basename
    target = bad / "amd64" / X64.basename
    target.parent.mkdir(parents=True, exist_ok=True)
    if case == "stranger":
        sign_as(identity("Someone Else"), built, target)
    elif case == "other-code":
        sign_as(identity("Hardware Signer"), tree / X64.stand_in, target)
    elif case == "changed":
        with_code_byte_changed(returned, target)
    elif case == "unsigned":
        shutil.copy(built, target)
    elif case == "twice":
        shutil.copy(returned, target)
        (bad / "again").mkdir()
        shutil.copy(returned, bad / "again" / X64.basename)
    else:
        assert case == "missing", f"unknown case {case}"


# what the returned folder holds | the message naming the fault
REFUSED_RETURNS = [
    ("stranger", "does not verify against"),
    ("other-code", "is not the driver built in"),
    ("changed", "does not verify against"),
    ("unsigned", "does not verify against"),
    ("missing", f"no signed {X64.basename} in"),
    ("twice", f"holds 2 files named {X64.basename}"),
]


@pytest.mark.parametrize("case, message", REFUSED_RETURNS, ids=[c for c, _ in REFUSED_RETURNS])
def test_returned_drivers_that_must_not_ship_are_refused(
    dist, work, publisher, hardware_signer, came_back, identity, root, tree, case, message
):
    bad = work / f"bad-{case}"
    fill_returned(case, bad, came_back, identity, root, tree)
    out = work / f"refused-back-{case}"
    run = dist(
        "--out",
        str(out),
        *publisher.dist_options(),
        "--signed-drivers",
        str(bad),
        "--drivers-ca",
        str(hardware_signer.root),
    )
    assert run.code == 1, f"exit {run.code}, expected 1:\n{run.log}"
    assert message in run.err, f"expected {message!r} in:\n{run.err}"
    assert files_below(out, "*.zip") == [], "a release was left behind"


def test_returned_drivers_need_the_roots_to_check_them_against(dist, work, came_back):
    run = dist("--out", str(work / "no-ca"), "--signed-drivers", str(came_back))
    assert run.code == 64, f"exit {run.code}, expected 64:\n{run.log}"
    assert "--signed-drivers needs --drivers-ca" in run.err, f"no such refusal in:\n{run.err}"
