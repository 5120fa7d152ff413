"""The release that packaging/dist.py makes from the shipped 32-bit tree without a certificate:
the zip holds exactly the release folder's files, the installer carries the same payload, the
project's version and a request for administrator rights, the user guide ships in both and opens
anywhere, and trees whose drivers are not the hardware builds, or whose images are not what ships,
are refused with nothing written."""
from __future__ import annotations

import html.parser
import pathlib
import re
import shutil
import subprocess
import zipfile

import pytest

from packaging import accepted_drivers
from packaging import identity
from packaging import msi
from packaging import pe_image
from packaging import shipped
from harness import expected
from harness.places import project_version, version_numbers
from release.releases import Release, entry_id, files_below, made_release

ENTRIES = shipped.load()
PROGRAMS = [e for e in ENTRIES if e.is_image and e.subsystem != "native"]
DRIVERS = [e for e in ENTRIES if e.subsystem == "native"]
SKINS = [e for e in ENTRIES if e.folder == "image"]
GUIDE = "Guide.html"  # at the top of the release folder and the installation
# The simulated driver names the registry key it serves machines from, as UTF-16.
SIMULATED_MARKER = "VornakSim".encode("utf-16-le")


@pytest.fixture(scope="module")
def release(dist, work, version) -> Release:
    out = work / "out"
    made = made_release(dist("--out", str(out)), out, f"Corvana-{version}-unsigned")  # no certificate given
    for path in (made.zip, made.installer, made.package):
        assert path.is_file(), f"no {path}"
    return made


@pytest.fixture(scope="module")
def setup_files(release, work) -> pathlib.Path:
    """The installer's contents, as 7-Zip unpacks an NSIS installer."""
    target = work / "setup"
    subprocess.run(["7zz", "x", "-y", f"-o{target}", str(release.installer)], check=True, capture_output=True)
    return target


def kind_of(path: pathlib.Path) -> tuple[str, str]:
    headers = pe_image.headers(path.read_bytes())
    return headers.machine_name, headers.subsystem_name


# ---- the zip: exactly the payload, in one folder ------------------------------------------------


def test_zip_holds_exactly_the_shipped_files_in_one_folder(release, entries):
    expected = sorted(f"{release.name}/{e.name}" for e in entries)
    with zipfile.ZipFile(release.zip) as archive:
        listed = sorted(archive.namelist())
    assert listed == expected, f"the zip holds {listed}, expected {expected}"


@pytest.mark.parametrize("entry", PROGRAMS, ids=entry_id)
def test_program_is_the_built_one_without_symbols(release, entry, root, tree):
    shipped_file = release.unzipped / entry.name
    assert shipped_file.is_file(), f"the zip lacks {entry.name}"
    assert kind_of(shipped_file) == (
        entry.machine,
        entry.subsystem,
    ), f"{entry.name} is {kind_of(shipped_file)}, expected {(entry.machine, entry.subsystem)}"
    headers = pe_image.headers(shipped_file.read_bytes())
    # What `nm` reads of a PE image is its COFF symbol table: "no symbols" means the file header
    # points to none. Stripping also drops the debug sections, whose long names need that table.
    assert (headers.symbol_table, headers.symbol_count) == (
        0,
        0,
    ), f"{entry.name} carries a symbol table at {headers.symbol_table} of {headers.symbol_count} symbols"
    debug = [s.name for s in headers.sections if s.name.startswith((".debug", "/"))]
    assert debug == [], f"{entry.name} carries debug sections {debug}"
    built = entry.source(root, tree)
    assert pe_image.section_bytes(shipped_file.read_bytes(), ".text") == pe_image.section_bytes(
        built.read_bytes(), ".text"
    ), f"{entry.name} is not the program built in {tree}"


@pytest.mark.parametrize("entry", DRIVERS, ids=entry_id)
def test_driver_is_the_hardware_build_as_built(release, entry, root, tree):
    shipped_file = release.unzipped / entry.name
    assert kind_of(shipped_file) == (
        entry.machine,
        "native",
    ), f"{entry.name} is {kind_of(shipped_file)}, expected {(entry.machine, 'native')}"
    data = shipped_file.read_bytes()
    assert data == entry.source(root, tree).read_bytes(), f"{entry.name} differs from the hardware build"
    assert SIMULATED_MARKER not in data, f"{entry.name} is the simulated driver"


@pytest.mark.parametrize("entry", SKINS, ids=entry_id)
def test_skin_image_is_the_sources(release, entry, root, tree):
    assert (release.unzipped / entry.name).read_bytes() == entry.source(
        root, tree
    ).read_bytes(), f"{entry.name} differs from the skin"


# ---- the user guide ---------------------------------------------------------------------------------


class GuideReader(html.parser.HTMLParser):
    """The guide's text, the tags and attributes that would need more than a plain browser, its
    link targets and its anchors."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.text, self.active, self.links, self.anchors = [], [], [], set()

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag in ("script", "iframe", "object", "embed", "link", "img"):
            self.active.append(tag)
        self.active += [f"{tag} {name}" for name in attributes if name.startswith("on") or name == "src"]
        if "id" in attributes:
            self.anchors.add(attributes["id"])
        if tag == "a" and "href" in attributes:
            self.links.append(attributes["href"])

    def handle_data(self, data):
        self.text.append(data)


def test_guide_ships_in_the_zip_and_in_the_installer(release, setup_files, root):
    source = (root / "packaging" / GUIDE).read_bytes()
    assert (release.unzipped / GUIDE).is_file(), f"the zip has no {GUIDE} at the top of its folder"
    assert (release.unzipped / GUIDE).read_bytes() == source, f"the zip's {GUIDE} differs from the sources"
    assert (setup_files / GUIDE).is_file(), f"the installer has no {GUIDE}"
    assert (setup_files / GUIDE).read_bytes() == source, f"the installer's {GUIDE} differs from the sources"


def test_guide_opens_anywhere_and_names_what_the_user_sees(release):
    reader = GuideReader()
    reader.feed((release.unzipped / GUIDE).read_text(encoding="utf-8"))
    assert reader.active == [], f"the guide needs more than plain HTML: {reader.active}"
    outside = [link for link in reader.links if not link.startswith("#")]
    assert outside == [], f"the guide links outside itself: {outside}"
    broken = [link for link in reader.links if link[1:] not in reader.anchors]
    assert broken == [], f"the guide's links lead nowhere: {broken}"
    text = " ".join(" ".join(reader.text).split())
    # The texts exactly as the programs show them, so that a user finds what the window says.
    for shown in (
        expected.OK,
        expected.MOVE,
        expected.NOT_RECOMMENDED,
        expected.DRIVER_REFUSED,
        f"corvana-check: {expected.DRIVER_REFUSED}",
        identity.SERVICE_NAME,
        "Run as administrator",
    ):
        assert shown in text, f"the guide does not name {shown!r}"


# ---- the drivers the released programs load ------------------------------------------------------

LOADERS = [e for e in PROGRAMS if e.name in (identity.SCANNER_PROGRAM, identity.CHECK_PROGRAM)]


@pytest.mark.parametrize("entry", LOADERS, ids=entry_id)
def test_released_programs_accept_only_the_drivers_the_release_ships(release, entry, tree):
    accepted = sorted(accepted_drivers.accepted(release.folder / entry.name))
    shipped_digests = sorted(pe_image.digest((release.folder / d.name).read_bytes()) for d in DRIVERS)
    assert accepted == shipped_digests, f"{entry.name} accepts {accepted}, the release ships {shipped_digests}"
    simulated = {pe_image.digest((tree / d.stand_in).read_bytes()) for d in DRIVERS}
    assert not simulated & set(accepted), f"{entry.name} accepts a simulated test driver"


# ---- the installer: the same payload and the uninstaller ------------------------------------------


def test_installer_is_a_32bit_windows_program(release):
    assert kind_of(release.installer) == (
        "i386",
        "windows",
    ), f"the installer is {kind_of(release.installer)}, expected ('i386', 'windows')"


def test_installer_holds_the_payload_and_the_uninstaller(release, entries):
    listing = subprocess.run(
        ["7zz", "l", "-slt", str(release.installer)], check=True, capture_output=True, text=True
    ).stdout
    paths = [line.removeprefix("Path = ") for line in listing.splitlines() if line.startswith("Path = ")]
    listed = sorted(p for p in paths if not p.startswith("$PLUGINSDIR/") and p != str(release.installer))
    expected = sorted([e.name for e in entries] + ["Uninstall.exe"])
    assert listed == expected, f"the installer holds {listed}, expected {expected}"


def test_installer_files_are_the_zip_files(release, setup_files, entries):
    differing = [
        e.name
        for e in entries
        if not (setup_files / e.name).is_file()
        or (setup_files / e.name).read_bytes() != (release.unzipped / e.name).read_bytes()
    ]
    assert differing == [], f"the installer's {differing} differ from the zip's"


def test_installer_carries_the_project_version_and_asks_for_administrator_rights(release):
    expected = version_numbers(project_version())
    data = release.installer.read_bytes()
    info = pe_image.version_info(data)
    assert info is not None, "the installer has no version resource"
    versions = {"file": info.file_version, "product": info.product_version}
    assert versions == {"file": expected, "product": expected}, f"the installer's versions are {versions}"
    assert b'level="requireAdministrator"' in data, "the installer's manifest does not request administrator rights"


@pytest.mark.parametrize("where", ["folder", "zip"])
def test_console_check_carries_the_release_version(release, where):
    """A management tool's detection rule goes by the file version of corvana-check.exe."""
    text = project_version()
    numbers = version_numbers(text)
    program = (release.folder if where == "folder" else release.unzipped) / identity.CHECK_PROGRAM
    info = pe_image.version_info(program.read_bytes())
    assert info is not None, f"{program} has no version resource"
    assert (info.file_version, info.product_version) == (numbers, numbers), info
    said = {k: info.strings.get(k) for k in ("FileVersion", "ProductVersion", "OriginalFilename")}
    assert said == {"FileVersion": text, "ProductVersion": text, "OriginalFilename": identity.CHECK_PROGRAM}, said


# The scanner carries the release's version as four numbers; the launcher keeps its own fixed 1.0.0.1.
WINDOWED_PROGRAMS = [(identity.SCANNER_PROGRAM, None), (identity.LAUNCHER_PROGRAM, (1, 0, 0, 1))]


@pytest.mark.parametrize("name, fixed_version", WINDOWED_PROGRAMS, ids=[p[0] for p in WINDOWED_PROGRAMS])
def test_windowed_programs_name_themselves_in_their_version_resource(release, name, fixed_version):
    """Explorer's properties and a management tool's inventory show these strings."""
    numbers = fixed_version or version_numbers(project_version())
    info = pe_image.version_info((release.folder / name).read_bytes())
    assert info is not None, f"{name} has no version resource"
    assert (info.file_version, info.product_version) == (numbers, numbers), info
    said = {k: info.strings.get(k) for k in ("FileVersion", "InternalName", "OriginalFilename", "CompanyName")}
    text = ".".join(map(str, numbers))
    expected = {
        "FileVersion": text,
        "InternalName": name,
        "OriginalFilename": name,
        "CompanyName": identity.PRODUCT_NAME,
    }
    assert said == expected, said


# ---- the Windows Installer package: the same files as the zip and the installer ----------------------


@pytest.fixture(scope="module")
def package_files(release, work) -> pathlib.Path:
    """The package's files as msitools unpacks them, laid out under their installation folder."""
    target = work / "package"
    subprocess.run(["msiextract", "-C", str(target), str(release.package)], check=True, capture_output=True)
    return target / "Program Files" / "Corvana"


def files_in(folder: pathlib.Path) -> list[str]:
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())


def test_list_zip_installer_and_package_hold_the_same_files(release, setup_files, package_files, entries):
    listed = sorted(e.name for e in entries)
    held = {
        "zip": files_in(release.unzipped),
        "package": files_in(package_files),
        # the installer also holds its uninstaller and the plug-ins it runs
        "installer": [f for f in files_in(setup_files) if f != "Uninstall.exe" and not f.startswith("$PLUGINSDIR")],
    }
    assert held == {where: listed for where in held}, f"the list names {listed}"
    differing = [
        (e.name, where)
        for e in entries
        for where, folder in (("installer", setup_files), ("package", package_files))
        if (folder / e.name).read_bytes() != (release.unzipped / e.name).read_bytes()
    ]
    assert differing == [], f"files differing from the zip's: {differing}"


def test_package_is_a_32bit_per_machine_package_of_the_project_version(release):
    summary = subprocess.run(
        ["msiinfo", "suminfo", str(release.package)], check=True, capture_output=True, text=True
    ).stdout
    assert re.search(r"^Template: Intel;1033$", summary, re.MULTILINE), f"not a 32-bit package:\n{summary}"
    properties = msi.property_table(release.package)
    assert (properties.get("ALLUSERS"), properties.get("ProductVersion")) == (
        "1",
        project_version(),
    ), f"ALLUSERS {properties.get('ALLUSERS')}, version {properties.get('ProductVersion')}"


# ---- trees that must not ship ------------------------------------------------------------------------


def simulated_drivers(tree: pathlib.Path) -> dict[str, pathlib.Path | None]:
    """Every file with a stand-in (the drivers) replaced by it: the simulated drivers."""
    return {e.name: tree / e.stand_in for e in ENTRIES if e.stand_in}


def x86_driver_as_x64(tree: pathlib.Path) -> dict[str, pathlib.Path | None]:
    x86 = next(d for d in DRIVERS if d.machine == "i386")
    return {d.name: tree / x86.path for d in DRIVERS if d.machine == "amd64"}


def console_program_as_windows_one(tree: pathlib.Path) -> dict[str, pathlib.Path | None]:
    console = next(p for p in PROGRAMS if p.subsystem == "console")
    return {p.name: tree / console.path for p in PROGRAMS if p.subsystem == "windows"}


def program_missing(tree: pathlib.Path) -> dict[str, pathlib.Path | None]:
    return {PROGRAMS[-1].name: None}


def setup_check_missing(tree: pathlib.Path) -> dict[str, pathlib.Path | None]:
    return {msi.CHECK_DLL: None}


# case | the tree's files that differ from the built ones | what the refusal says
REFUSED_TREES = [
    pytest.param(simulated_drivers, r"/driver/hw/\S+ is the simulated driver, which never ships", id="simulated"),
    pytest.param(
        x86_driver_as_x64, r"is a 014c/0001 image where 8664/0001 \(machine/subsystem\) ships", id="x86-driver-as-x64"
    ),
    pytest.param(
        console_program_as_windows_one,
        r"is a 014c/0003 image where 014c/0002 \(machine/subsystem\) ships",
        id="console-as-windows-program",
    ),
    pytest.param(program_missing, r"missing \S+ \(is the tree \S+ built\?\)", id="missing-program"),
    pytest.param(
        setup_check_missing,
        r"missing \S+/CorvanaSetupCheck\.dll \(is the tree \S+ built\?\)",
        id="missing-package-check",
    ),
]


@pytest.mark.parametrize("changes, refusal", REFUSED_TREES)
def test_tree_that_must_not_ship_is_refused(dist, work, root, tree, changes, refusal, request):
    fake = work / f"refused-tree-{request.node.callspec.id}"
    fake.mkdir(parents=True)
    shutil.copy(tree / "release-version.txt", fake)
    replaced = changes(tree)
    # The tree's files: the shipped ones by their names, the package's check by its path.
    files = [(e.name, e.path) for e in ENTRIES if e.root == "tree"] + [(msi.CHECK_DLL, msi.CHECK_DLL)]
    for name, path in files:
        source = replaced.get(name, tree / path)
        if source is not None:
            (fake / path).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy(source, fake / path)
    out = work / f"refused-{request.node.callspec.id}"
    run = dist("--out", str(out), tree=fake)
    assert run.code == 1, f"dist.py ended with exit {run.code}, expected 1:\n{run.log}"
    assert re.search(
        r"^dist: .*" + refusal, run.err, re.MULTILINE
    ), f"expected a refusal matching {refusal!r}, dist.py said:\n{run.err}"
    left = files_below(out, "*.zip", "*.exe", "*.msi")
    assert left == [], f"dist.py left a release of a refused tree: {left}"
