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
import uuid
import xml.etree.ElementTree as ET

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
WIX_NAMESPACE = "http://schemas.microsoft.com/wix/2006/wi"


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


def machine_value(component: ET.Element, key: str, name: str, value: str) -> None:
    """A string value of HKLM that the component writes, as its key path."""
    ET.SubElement(
        component, "RegistryValue", Root="HKLM", Key=key, Name=name, Type="string", Value=value, KeyPath="yes"
    )


def wxs_text(
    entries: list[shipped.ShippedFile], folder: pathlib.Path, check_dll: pathlib.Path, version: str, base: pathlib.Path
) -> str:
    """The WiX source of the package, to be written into the folder `base`: every file of the list
    from `folder` (the release folder)."""

    def relative(path: pathlib.Path) -> str:
        # wixl finds files only relative to its source's folder.
        return os.path.relpath(path.resolve(), base.resolve())

    if not any(e.name == LAUNCHER for e in entries):
        raise MsiError(f"the list of shipped files has no {LAUNCHER}, which the autostart value starts")
    E = ET.Element
    wix = E("Wix", xmlns=WIX_NAMESPACE)
    product = ET.SubElement(
        wix,
        "Product",
        Id=guid(product_code(version)),
        Name=PRODUCT,
        Language="1033",
        Version=msi_version(version),
        Manufacturer=PRODUCT,
        UpgradeCode=guid(UPGRADE_CODE),
    )
    ET.SubElement(
        product,
        "Package",
        InstallerVersion="200",
        Compressed="yes",
        InstallScope="perMachine",
        Manufacturer=PRODUCT,
        Description=f"{PRODUCT} SATA port check {version}",
    )
    ET.SubElement(product, "Media", Id="1", Cabinet="corvana.cab", EmbedCab="yes")
    ET.SubElement(product, "MajorUpgrade", DowngradeErrorMessage=f"A newer version of {PRODUCT} is already installed.")
    # Programs and Features offers removal only, as for the NSIS setup.
    for name in ("ARPNOMODIFY", "ARPNOREPAIR"):
        ET.SubElement(product, "Property", Id=name, Value="1")
    # A per-machine package's repair runs with the installer's rights whoever asks for it, and a
    # repair stops and deletes the driver service and writes the autostart value again, which
    # the administrator or the scanner may have removed. So only an administrator repairs: with
    # this property AdminUser tells the user's real rights, not the installer's.
    ET.SubElement(product, "Property", Id="MSIUSEREALADMINDETECTION", Value="1")
    ET.SubElement(product, "Condition", Message=REPAIR_REFUSED).text = "NOT REINSTALL OR AdminUser"

    ET.SubElement(product, "Binary", Id="SetupCheck", SourceFile=relative(check_dll))
    ET.SubElement(
        product,
        "CustomAction",
        Id=CHECK_ACTION,
        BinaryKey="SetupCheck",
        DllEntry=CHECK_ENTRY,
        Execute="immediate",
        Return="check",
    )
    sequence = ET.SubElement(product, "InstallExecuteSequence")
    ET.SubElement(sequence, "Custom", Action=CHECK_ACTION, Sequence=str(CHECK_SEQUENCE))
    for number, (bits, folder_property) in enumerate(((64, "System64Folder"), (32, "SystemFolder"))):
        action = f"DriverCopyFolder{bits}"
        ET.SubElement(
            product, "CustomAction", Id=action, Property=DRIVER_COPY_FOLDER, Value=f"[{folder_property}]drivers\\"
        )
        ET.SubElement(sequence, "Custom", Action=action, Sequence=str(DRIVER_COPY_FOLDER_SEQUENCE + number)).text = (
            "VersionNT64" if bits == 64 else "NOT VersionNT64"
        )

    target = ET.SubElement(product, "Directory", Id="TARGETDIR", Name="SourceDir")
    program_files = ET.SubElement(target, "Directory", Id="ProgramFilesFolder")
    ET.SubElement(target, "Directory", Id="ProgramMenuFolder")
    directories = {"": ET.SubElement(program_files, "Directory", Id=FOLDER_ID, Name=PRODUCT)}

    def directory(sub: str) -> ET.Element:
        if sub not in directories:
            parent, _, name = sub.rpartition("/")
            directories[sub] = ET.SubElement(
                directory(parent), "Directory", Id=identifier("D", len(directories), sub), Name=name
            )
        return directories[sub]

    feature = ET.SubElement(product, "Feature", Id="Complete", Title=PRODUCT, Level="1")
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
        ET.SubElement(feature, "ComponentRef", Id=component_id)
    autostart(product, directories[""], feature, launcher_file)
    ET.indent(wix)
    return '<?xml version="1.0" encoding="utf-8"?>\n' + ET.tostring(wix, encoding="unicode") + "\n"


def autostart(product: ET.Element, folder: ET.Element, feature: ET.Element, launcher_file: str) -> None:
    """The autostart value in a component of its own, which only AUTOSTART=1 installs (the
    condition is set after wixl, see choose_autostart), and the remembered choice."""
    ET.SubElement(
        product, "Condition", Message=f"{AUTOSTART} must be 0 or 1."
    ).text = f'{AUTOSTART} = "0" OR {AUTOSTART} = "1"'
    remembered = ET.SubElement(product, "Property", Id=REMEMBERED)
    ET.SubElement(
        remembered,
        "RegistrySearch",
        Id="RememberedAutostart",
        Root="HKLM",
        Key=CHOICE_KEY,
        Name=CHOICE_VALUE,
        Type="raw",
    )
    for name, value, _, _ in CHOICE_ACTIONS:
        ET.SubElement(product, "CustomAction", Id=name, Property=AUTOSTART, Value=value)
    for table in ("InstallUISequence", "InstallExecuteSequence"):
        sequence = product.find(table)
        if sequence is None:
            sequence = ET.SubElement(product, table)
        for name, _, condition, number in CHOICE_ACTIONS:
            ET.SubElement(sequence, "Custom", Action=name, Sequence=str(number)).text = condition

    # The check runs at every logon until the scanner finds a machine that needs none and deletes
    # this value itself. Its component's key path becomes the folder, so a value the scanner has
    # deleted leaves the installation whole.
    run = ET.SubElement(folder, "Component", Id=AUTOSTART_COMPONENT, Guid=guid(component_guid("registry run value")))
    machine_value(run, RUN_KEY, RUN_VALUE, f'"[#{launcher_file}]"')
    choice = ET.SubElement(
        folder, "Component", Id=CHOICE_COMPONENT, Guid=guid(component_guid("registry autostart choice"))
    )
    machine_value(choice, CHOICE_KEY, CHOICE_VALUE, f"[{AUTOSTART}]")
    for component in (AUTOSTART_COMPONENT, CHOICE_COMPONENT):
        ET.SubElement(feature, "ComponentRef", Id=component)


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
