"""The Windows Installer package of a release, made with wixl (Debian's msitools) from the release
folder and the one list of shipped files.

    write_msi(entries, folder, check_dll, msi, version, work)

What the package does, and how it matches the NSIS setup (Corvana.nsi):
  - a 32-bit, per-machine package: its files go to the 32-bit Program Files folder ("Program
    Files (x86)" on 64-bit Windows), in "Corvana", laid out as the release folder;
  - a Start menu shortcut for every file the list gives a shortcut name (the launcher's is
    "Corvana"), working folder the installation;
  - the autostart value "Corvana" = "\"<folder>\\Pellory.exe\"" in HKLM's Run key, which a 32-bit
    package writes in the 32-bit view where the 32-bit scanner reads and deletes it; uninstalling
    removes that value only, the key and other programs' values stay;
  - the public property AUTOSTART chooses that value: 1 (the default) writes it, 0 leaves it out,
    anything else is refused before anything changes. The choice is kept in our own registry
    value (SOFTWARE\\Corvana "Autostart", 32-bit view), which the next version reads back when
    no AUTOSTART is given, so an upgrade keeps it;
  - the driver service (identity.tsv's service name) is stopped and deleted when the package is installed and
    when it is removed (ServiceControl), as the NSIS setup does; removal then deletes the
    scanner's copy of its driver in the native drivers folder (the RemoveFile table, which wixl
    cannot write: added with msibuild);
  - CorvanaSetupCheck.dll (setupcheck/) runs before anything changes, in installs, upgrades and
    removals, and ends them with 1603 while a program of ours runs, and an install while the NSIS
    setup's installation is there (its place in the sequence is checked in the package wixl
    wrote);
  - a repair (msiexec /f...) only by an administrator: it would delete the driver service and
    restore the autostart value, and Windows runs a per-machine package's repair with its own
    rights for any user who asks;
  - a fixed upgrade code: a newer version removes the installed one first (a major upgrade), an
    older one is refused. The product code is derived from the version, so each version has its
    own and every build of one version the same (a rebuilt package of an installed version is
    that version, not a second installation).
The installation folder is fixed: its directory property is private, and unlike the NSIS setup
the package offers no choice of folder.
"""
from __future__ import annotations

import os
import pathlib
import re
import string
import uuid
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape as xml_escape

from . import identity, processes, shipped

UPGRADE_CODE = uuid.UUID(identity.MSI_UPGRADE_CODE)
PRODUCT = identity.PRODUCT_NAME
LAUNCHER = identity.LAUNCHER_PROGRAM
RUN_KEY = identity.RUN_KEY
RUN_VALUE = identity.RUN_VALUE
DRIVER_SERVICE = identity.SERVICE_NAME
# The copy of the checked driver the scanner registers its service for, in the native drivers
# folder (System32\drivers; on 64-bit Windows the 64-bit one), which a property names for the
# RemoveFile table; set after the check, before anything is removed.
DRIVER_COPY = identity.DRIVER_COPY_NAME
DRIVER_COPY_FOLDER = "DRIVERCOPYFOLDER"
DRIVER_COPY_FOLDER_SEQUENCE = 1401
# The installation folder's directory property; mixed case keeps it private.
FOLDER_ID = "CorvanaFolder"
# The custom action that refuses while a program of ours runs, or over the NSIS setup's
# installation (setupcheck/SetupCheck.cpp).
CHECK_DLL = "setupcheck/CorvanaSetupCheck.dll"
CHECK_ENTRY = "CheckSetupMayGoOn"
CHECK_ACTION = "RefuseWhileUnsafe"
# Its place in the installation sequence: after CostFinalize (1000) has resolved the folder,
# before InstallValidate (1400) and the first change, such as a major upgrade's removal of the
# installed version. Given as a number: wixl places an action given as Before="InstallValidate"
# now there, now at the very start of the sequence, where the folder is not yet known.
CHECK_SEQUENCE = 1250
# The public property that chooses the autostart value, and where the choice is kept for the next
# version's installation.
AUTOSTART = "AUTOSTART"
CHOICE_KEY = r"SOFTWARE\Corvana"
CHOICE_VALUE = "Autostart"
# What the last installation chose, read by AppSearch (50) before anything else needs AUTOSTART.
REMEMBERED = "REMEMBERED_AUTOSTART"
# AUTOSTART when not given: the last installation's choice, else 1. Type 51 custom actions (they
# set a property) right after AppSearch, in both sequences: the user interface's hands the value
# on to the execution, a silent installation runs only the latter.
CHOICE_ACTIONS = (
    ("AutostartAsBefore", f"[{REMEMBERED}]", f"NOT {AUTOSTART} AND {REMEMBERED}", 51),
    ("AutostartByDefault", "1", f"NOT {AUTOSTART}", 52),
)
AUTOSTART_COMPONENT = "Autostart"
CHOICE_COMPONENT = "AutostartChoice"
AUTOSTART_CONDITION = f'{AUTOSTART} = "1"'
# What a repair asked for by a user who is not an administrator ends with.
REPAIR_REFUSED = f"Only an administrator can repair {PRODUCT}."


class MsiError(Exception):
    pass


def product_code(version: str) -> uuid.UUID:
    return uuid.uuid5(UPGRADE_CODE, f"product {version}")


def component_guid(name: str) -> uuid.UUID:
    """One component per installed file, its GUID fixed by the file's place in the installation,
    so that every version's component of a file is the same component."""
    return uuid.uuid5(UPGRADE_CODE, f"component {name.lower()}")


def guid(value: uuid.UUID) -> str:
    return "{" + str(value).upper() + "}"


def identifier(prefix: str, number: int, name: str) -> str:
    """A Windows Installer identifier (letters, digits, underscores and dots, at most 72)."""
    return f"{prefix}{number}_{re.sub(r'[^A-Za-z0-9_.]', '_', name)}"[:72]


def component_identifier(number: int, entry: shipped.ShippedFile) -> str:
    return identifier("C", number, entry.name)


def msi_version(version: str) -> str:
    major, minor, build = (int(part) for part in version.split("."))
    if major > 255 or minor > 255 or build > 65535:
        raise MsiError(f"version {version} does not fit a Windows Installer product version (255.255.65535)")
    return version


TEMPLATE = pathlib.Path(__file__).with_name("Corvana.wxs.in")


TEMPLATE = pathlib.Path(__file__).with_name("Corvana.wxs.in")


def wxs_text(
    entries: list[shipped.ShippedFile], folder: pathlib.Path, check_dll: pathlib.Path, version: str, base: pathlib.Path
) -> str:
    """The WiX source of the package, to be written into the folder `base`: the template filled in,
    with every file of the list from `folder` (the release folder)."""

    def relative(path: pathlib.Path) -> str:
        # wixl finds files only relative to its source's folder.
        return os.path.relpath(path.resolve(), base.resolve())

    if not any(e.name == LAUNCHER for e in entries):
        raise MsiError(f"the list of shipped files has no {LAUNCHER}, which the autostart value starts")
    files, file_refs, launcher_file = installed_files(entries, folder, relative)
    (as_before, as_before_value, as_before_condition, as_before_sequence), by_default = CHOICE_ACTIONS
    values = {
        "product_code": guid(product_code(version)),
        "product": PRODUCT,
        "msi_version": msi_version(version),
        "version": version,
        "upgrade_code": guid(UPGRADE_CODE),
        "repair_refused": REPAIR_REFUSED,
        "check_dll": relative(check_dll),
        "check_action": CHECK_ACTION,
        "check_entry": CHECK_ENTRY,
        "check_sequence": CHECK_SEQUENCE,
        "driver_copy_folder": DRIVER_COPY_FOLDER,
        "driver_copy_folder_sequence_64": DRIVER_COPY_FOLDER_SEQUENCE,
        "driver_copy_folder_sequence_32": DRIVER_COPY_FOLDER_SEQUENCE + 1,
        "folder_id": FOLDER_ID,
        "autostart": AUTOSTART,
        "autostart_allowed": f'{AUTOSTART} = "0" OR {AUTOSTART} = "1"',
        "remembered": REMEMBERED,
        "choice_key": CHOICE_KEY,
        "choice_value": CHOICE_VALUE,
        "autostart_component": AUTOSTART_COMPONENT,
        "choice_component": CHOICE_COMPONENT,
        "run_value_guid": guid(component_guid("registry run value")),
        "choice_guid": guid(component_guid("registry autostart choice")),
        "run_key": RUN_KEY,
        "run_value": RUN_VALUE,
        "launcher_file": launcher_file,
        "as_before": as_before,
        "as_before_value": as_before_value,
        "as_before_condition": as_before_condition,
        "as_before_sequence": as_before_sequence,
        "by_default": by_default[0],
        "by_default_value": by_default[1],
        "by_default_condition": by_default[2],
        "by_default_sequence": by_default[3],
    }
    escaped = {name: xml_escape(str(value), {'"': "&quot;"}) for name, value in values.items()}
    return string.Template(TEMPLATE.read_text(encoding="utf-8")).substitute(escaped, files=files, file_refs=file_refs)


def installed_files(entries: list[shipped.ShippedFile], folder: pathlib.Path, relative) -> tuple[str, str, str]:
    """The installation folder's contents as WiX elements (a component a file, subfolders as
    directories, the shortcuts and, with the launcher, the driver service's control), the feature's
    references to them, and the launcher's file id."""
    root = ET.Element("Directory")
    directories = {"": root}

    def directory(sub: str) -> ET.Element:
        if sub not in directories:
            parent, _, name = sub.rpartition("/")
            directories[sub] = ET.SubElement(
                directory(parent), "Directory", Id=identifier("D", len(directories), sub), Name=name
            )
        return directories[sub]

    refs = ET.Element("Feature")
    launcher_file = ""
    for number, entry in enumerate(entries, 1):
        source = folder / entry.name
        if not source.is_file():
            raise MsiError(f"missing {source}")
        component_id = component_identifier(number, entry)
        component = ET.SubElement(
            directory(entry.folder), "Component", Id=component_id, Guid=guid(component_guid(entry.name))
        )
        file_id = identifier("F", number, entry.name)
        ET.SubElement(component, "File", Id=file_id, Name=entry.basename, Source=relative(source), KeyPath="yes")
        if entry.shortcut:
            ET.SubElement(
                component,
                "Shortcut",
                Id=identifier("S", number, entry.name),
                Directory="ProgramMenuFolder",
                Name=entry.shortcut,
                Target=f"[#{file_id}]",
                WorkingDirectory=FOLDER_ID,
            )
        if entry.name == LAUNCHER:
            launcher_file = file_id
            # The service the scanner creates on its first run and leaves installed: stopped (its
            # driver unloaded, its file free) and deleted on install and on removal; the next
            # scanner run installs it afresh from the new files.
            ET.SubElement(
                component,
                "ServiceControl",
                Id="DriverService",
                Name=DRIVER_SERVICE,
                Stop="both",
                Remove="both",
                Wait="yes",
            )
        ET.SubElement(refs, "ComponentRef", Id=component_id)
    return _children_text(root, 5), _children_text(refs, 3), launcher_file


def _children_text(parent: ET.Element, level: int) -> str:
    """The element's children as XML, indented to the template's level (two spaces a level)."""
    ET.indent(parent, space="  ", level=level - 1)
    for child in parent:
        child.tail = None
    return "\n".join("  " * level + ET.tostring(child, encoding="unicode") for child in parent)


def msibuild(msi: pathlib.Path, args: list, what: str) -> None:
    """Changes the package with msibuild; MsiError says what could not be done."""
    try:
        processes.checked(["msibuild", msi, *args])
    except processes.ToolFailed as failed:
        raise MsiError(f"msibuild could not {what}:\n" + failed.said.rstrip()) from None


def msi_query(msi: pathlib.Path, query: str) -> None:
    msibuild(msi, ["-q", query], f"change {msi.name} ({query})")


def exported(msi: pathlib.Path, table: str) -> list[list[str]]:
    """The rows of a table of the package, as msitools reads it back (below its three lines of
    column names, types and keys)."""
    try:
        text = processes.checked(["msiinfo", "export", msi, table])
    except processes.ToolFailed as failed:
        raise MsiError(f"msiinfo cannot read the table {table} of {msi.name}:\n{failed.said.rstrip()}") from None
    return [line.split("\t") for line in text.splitlines()[3:]]


def property_table(msi: pathlib.Path) -> dict[str, str]:
    """The package's properties: name -> value."""
    return dict(row[:2] for row in exported(msi, "Property") if len(row) >= 2)


def sequence(msi: pathlib.Path, table: str) -> dict[str, tuple[str, int]]:
    """A sequence table of the package: action -> (condition, number)."""
    return {row[0]: (row[1], int(row[2])) for row in exported(msi, table) if len(row) == 3}


def choose_autostart(msi: pathlib.Path) -> None:
    """What wixl cannot write: the condition of the autostart value's component, its key path (the
    folder, not the value), and AUTOSTART among the properties a managed installation hands on
    to the server."""
    msi_query(
        msi, f"UPDATE Component SET Condition = '{AUTOSTART_CONDITION}' WHERE Component = '{AUTOSTART_COMPONENT}'"
    )
    # Attributes 0: no registry key path; an empty KeyPath makes the component's folder its key.
    msi_query(msi, f"UPDATE Component SET KeyPath = '', Attributes = 0 WHERE Component = '{AUTOSTART_COMPONENT}'")
    properties = property_table(msi)
    secure = [p for p in properties.get("SecureCustomProperties", "").split(";") if p]
    if AUTOSTART not in secure:
        value = ";".join(secure + [AUTOSTART])
        if secure:
            msi_query(msi, f"UPDATE Property SET Value = '{value}' WHERE Property = 'SecureCustomProperties'")
        else:
            msi_query(msi, f"INSERT INTO Property (Property, Value) VALUES ('SecureCustomProperties', '{value}')")


def misplaced_autostart(msi: pathlib.Path) -> str | None:
    """What is wrong with the autostart choice in the package, as msitools reads it back."""
    components = {row[0]: row for row in exported(msi, "Component") if len(row) == 6}
    run = components.get(AUTOSTART_COMPONENT)
    if run is None or run[3:] != ["0", AUTOSTART_CONDITION, ""]:
        return f"the autostart value's component as {run}"
    if components.get(CHOICE_COMPONENT, [""] * 6)[4] != "":
        return "a condition on the component that keeps the autostart choice"
    properties = property_table(msi)
    if AUTOSTART in properties:
        return f"a fixed {AUTOSTART} of {properties[AUTOSTART]!r}, which would hide the remembered choice"
    if AUTOSTART not in properties.get("SecureCustomProperties", "").split(";"):
        return f"{AUTOSTART} not among the SecureCustomProperties"
    for table in ("InstallUISequence", "InstallExecuteSequence"):
        actions = sequence(msi, table)
        appsearch = actions.get("AppSearch", ("", 0))[1]
        for name, _, condition, number in CHOICE_ACTIONS:
            if actions.get(name) != (condition, number) or not appsearch or appsearch >= number:
                return f"{name} at {actions.get(name)} in the {table}, AppSearch at {appsearch}"
        if actions.get("LaunchConditions", ("", 0))[1] <= CHOICE_ACTIONS[-1][3]:
            return f"LaunchConditions before AUTOSTART is settled in the {table}"
    return None


def write_msi(
    entries, folder: pathlib.Path, check_dll: pathlib.Path, msi: pathlib.Path, version: str, work: pathlib.Path
) -> None:
    source = work / "Corvana.wxs"
    source.write_text(wxs_text(entries, folder, check_dll, version, work), encoding="utf-8")
    made = processes.run(["wixl", "--arch", "x86", "-o", msi, source])
    # wixl reports some faults of its input only as warnings ("CRITICAL", "WARNING") and still
    # writes a package; such a package is not the one described.
    if made.status != 0 or re.search(r"CRITICAL|WARNING", made.said):
        msi.unlink(missing_ok=True)
        raise MsiError(f"wixl could not build {msi.name}:\n" + made.said.rstrip())
    try:
        add_driver_copy_removal(entries, msi, work)
        choose_autostart(msi)
        problem = misplaced_check(msi) or misplaced_autostart(msi)
        if problem:
            raise MsiError(f"wixl built {msi.name} with {problem}")
    except MsiError:
        # Half a package is none.
        msi.unlink(missing_ok=True)
        raise


def add_driver_copy_removal(entries, msi: pathlib.Path, work: pathlib.Path) -> None:
    """The scanner's copy of its driver, deleted on removal with the launcher's component (whose
    ServiceControl deletes the service before RemoveFiles runs)."""
    number = next(n for n, e in enumerate(entries, 1) if e.name == LAUNCHER)
    table = work / "RemoveFile.idt"
    table.write_text(
        "FileKey\tComponent_\tFileName\tDirProperty\tInstallMode\n"
        "s72\ts72\tL255\ts72\ti2\n"
        "RemoveFile\tFileKey\n"
        f"DriverCopy\t{component_identifier(number, entries[number - 1])}\t{DRIVER_COPY}\t"
        f"{DRIVER_COPY_FOLDER}\t2\n",
        encoding="utf-8",
    )
    msibuild(msi, ["-i", table], f"add the driver copy's removal to {msi.name}")


def misplaced_check(msi: pathlib.Path) -> str | None:
    """What is wrong with the place of the check in the package's installation sequence, as
    msitools reads it back; None when it runs after CostFinalize and before every change."""
    actions = sequence(msi, "InstallExecuteSequence")
    if actions.get(CHECK_ACTION) != ("", CHECK_SEQUENCE):
        return f"its check at {actions.get(CHECK_ACTION)}, not unconditionally at {CHECK_SEQUENCE}"
    changes = [
        name
        for name, (_, number) in actions.items()
        if number < CHECK_SEQUENCE
        and name
        not in (
            "FindRelatedProducts",
            "LaunchConditions",
            "ValidateProductID",
            "CostInitialize",
            "FileCost",
            "CostFinalize",
            "MigrateFeatureStates",
            "AppSearch",
            *(action[0] for action in CHOICE_ACTIONS),
        )
    ]
    if "CostFinalize" not in actions or actions["CostFinalize"][1] > CHECK_SEQUENCE or changes:
        return f"its check before CostFinalize or after {changes}"
    return None
